// JPEG decoding through libjpeg (libjpeg-turbo, jpeg62 API).
//
// Errors follow the policy for the C libraries (ARCHITECTURE.md): error_exit jumps back
// to the setjmp of the small step function that called libjpeg, which owns nothing with a
// destructor; back in C++ frames the error code becomes an Error with a French message.
// The decoder's guard always destroys the decompressor (libjpeg frees its pools there).
//
// The usual case, a colour JPEG loaded into a 24- or 32-bit picture, is decoded straight
// into the target's rows in the target's own byte order (libjpeg-turbo's BGR/BGRX output),
// so no whole intermediate picture and no conversion pass is needed. Greyscale and CMYK
// go through one row buffer; only targets of 15/16 bits or with a colour table take an
// intermediate picture that is then drawn (which maps it to the target's colours).
#include "formats/JpegReader.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "formats/FileIO.h"
#include "formats/JfifDensity.h"
#include "graphics/Errors.h"
#include "graphics/Limits.h"
#include "graphics/Progress.h"

namespace vornelle {
namespace {

[[noreturn]] void throwJpegError(int code, int parameter) {
    char text[200];
    switch (code) {
        case JERR_OUT_OF_MEMORY:
            throw OutOfMemoryError();
        case JERR_INPUT_EMPTY:
            throw Error("Le fichier JPEG est vide.");
        case JERR_NO_SOI:
            throw Error("Ce fichier n'est pas une image JPEG.");
        case JERR_INPUT_EOF:
            throw Error("Le fichier JPEG est tronqué.");
        case JERR_BAD_PRECISION:
            std::snprintf(text, sizeof text,
                          "Image JPEG de %d bits par échantillon : format non pris en charge.",
                          parameter);
            throw Error(text);
        case JERR_CONVERSION_NOTIMPL:
            throw Error("Espace de couleurs JPEG non pris en charge.");
        case JERR_EMPTY_IMAGE:
        case JERR_IMAGE_TOO_BIG:
            throw Error("Dimensions de l'image JPEG incorrectes.");
        case JERR_NO_IMAGE:
            throw Error("Le fichier JPEG ne contient aucune image.");
        default:
            std::snprintf(text, sizeof text,
                          "Image JPEG endommagée ou non prise en charge (erreur JPEG n° %d).",
                          code);
            throw Error(text);
    }
}

// The error manager: libjpeg's, the jump back and what went wrong. It lives in the
// decoder object, outside the frames the jump leaves.
struct ErrorTrap {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    int code;
    int parameter;
};

[[noreturn]] void errorExit(j_common_ptr cinfo) {
    auto* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
    trap->code = cinfo->err->msg_code;
    trap->parameter = cinfo->err->msg_parm.i[0];
    std::longjmp(trap->jump, 1);
}
// Warnings (a truncated file, corrupt data) are not errors: libjpeg goes on with what it has.
void silentOutput(j_common_ptr) {}

// Source manager reading the file in blocks through positioned reads.
struct FileSource {
    jpeg_source_mgr pub;
    const InputFile* file;
    int64_t offset;
    bool started;
    JOCTET buffer[64 * 1024];
};

void initSource(j_decompress_ptr) {}

boolean fillInputBuffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<FileSource*>(cinfo->src);
    size_t n = src->file->readAt(src->offset, src->buffer, sizeof src->buffer);
    if (n == 0) {
        if (!src->started) {
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        }
        // Past the end: a fake end-of-image marker lets libjpeg finish with what it has.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->offset += int64_t(n);
    src->started = true;
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = n;
    return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    auto* src = reinterpret_cast<FileSource*>(cinfo->src);
    if (size_t(count) <= src->pub.bytes_in_buffer) {
        src->pub.next_input_byte += count;
        src->pub.bytes_in_buffer -= size_t(count);
    } else {
        src->offset += int64_t(size_t(count) - src->pub.bytes_in_buffer);
        src->pub.bytes_in_buffer = 0;
    }
}

void termSource(j_decompress_ptr) {}

// CMYK as JPEG files store it (inverted, the Adobe convention) to blue-green-red,
// with the same arithmetic as the usual reference decoders.
inline uint8_t inkToChannel(int storedInk, int storedBlack) {
    const int ink = 255 - storedInk;
    int t = ink * storedBlack + 128;
    return uint8_t(storedBlack - (((t >> 8) + t) >> 8));
}

void cmykRowToBgr(const uint8_t* in, uint8_t* out, int width, int outBytes) {
    for (int x = 0; x < width; ++x, in += 4, out += outBytes) {
        out[0] = inkToChannel(in[2], in[3]);
        out[1] = inkToChannel(in[1], in[3]);
        out[2] = inkToChannel(in[0], in[3]);
        if (outBytes == 4) out[3] = 0xFF;
    }
}

void indexRowToBgr(const uint8_t* in, uint8_t* out, int width, int outBytes,
                   const uint8_t* levels) {
    for (int x = 0; x < width; ++x, out += outBytes) {
        const uint8_t v = levels[in[x]];
        out[0] = out[1] = out[2] = v;
        if (outBytes == 4) out[3] = 0xFF;
    }
}

enum class Kind { Colour, Grey, Cmyk };

struct Decoder {
    jpeg_decompress_struct cinfo{};
    ErrorTrap trap{};
    FileSource source{};
    bool created = false;

    explicit Decoder(const InputFile& file) {
        cinfo.err = jpeg_std_error(&trap.mgr);
        trap.mgr.error_exit = errorExit;
        trap.mgr.output_message = silentOutput;
        created = create(cinfo, trap);
        if (!created) {
            jpeg_destroy_decompress(&cinfo);  // frees whatever was made before the failure
            fail();
        }
        source.pub.init_source = initSource;
        source.pub.fill_input_buffer = fillInputBuffer;
        source.pub.skip_input_data = skipInputData;
        source.pub.resync_to_restart = jpeg_resync_to_restart;
        source.pub.term_source = termSource;
        source.file = &file;
        cinfo.src = &source.pub;
    }
    ~Decoder() { jpeg_destroy_decompress(&cinfo); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    [[noreturn]] void fail() const { throwJpegError(trap.code, trap.parameter); }

    // The steps, each a small function where libjpeg may jump back to; none owns
    // anything with a destructor.
    static bool create(jpeg_decompress_struct& c, ErrorTrap& t) noexcept {
        if (setjmp(t.jump)) return false;
        jpeg_create_decompress(&c);
        return true;
    }
    static bool header(jpeg_decompress_struct& c, ErrorTrap& t) noexcept {
        if (setjmp(t.jump)) return false;
        jpeg_read_header(&c, TRUE);
        return true;
    }
    static bool start(jpeg_decompress_struct& c, ErrorTrap& t) noexcept {
        if (setjmp(t.jump)) return false;
        jpeg_start_decompress(&c);
        return true;
    }
    static bool scanlines(jpeg_decompress_struct& c, ErrorTrap& t, JSAMPROW* rows, int n,
                          int& got) noexcept {
        if (setjmp(t.jump)) return false;
        got = int(jpeg_read_scanlines(&c, rows, JDIMENSION(n)));
        return true;
    }

    void readHeader() {
        if (!header(cinfo, trap)) fail();
    }
    // After the header: whether entropy-coded data follows the first scan's header, rather
    // than the end of the file or another marker (a file cut after its headers).
    bool hasScanData() const {
        const int64_t at = source.offset - int64_t(source.pub.bytes_in_buffer);
        uint8_t next[2] = {0, 0};
        const size_t n = at >= 0 ? source.file->readAt(at, next, 2) : 0;
        if (n == 0) return false;
        return next[0] != 0xFF || (n == 2 && next[1] == 0x00);
    }
    void startDecompress() {
        if (!start(cinfo, trap)) fail();
    }
    int readScanlines(JSAMPROW* rows, int n) {
        int got = 0;
        if (!scanlines(cinfo, trap, rows, n, got)) fail();
        return got;
    }

    // Decodes every row into rows of an image whose first row is at base, stride apart,
    // as bytesPerPixel-byte pixels (3: BGR, 4: BGRX) or, for bytesPerPixel 1, as the
    // quantizer's indices. rowsDone tells how far it got if an exception stops it.
    void readRows(Kind kind, uint8_t* base, size_t stride, int bytesPerPixel, int& rowsDone) {
        const int width = int(cinfo.output_width);
        const int height = int(cinfo.output_height);
        const bool direct = kind == Kind::Colour || bytesPerPixel == 1;
        std::vector<uint8_t> rowBuffer;
        uint8_t levels[256] = {};
        if (!direct) {
            rowBuffer.resize(size_t(width) * size_t(cinfo.output_components));
            if (kind == Kind::Grey) {
                for (int i = 0; i < cinfo.actual_number_of_colors; ++i)
                    levels[i] = cinfo.colormap[0][i];
            }
        }
        constexpr int kBatch = 16;
        JSAMPROW rows[kBatch];
        while (int(cinfo.output_scanline) < height) {
            const int y = int(cinfo.output_scanline);
            int got;
            if (direct) {
                const int n = std::min(kBatch, height - y);
                for (int i = 0; i < n; ++i) rows[i] = base + size_t(y + i) * stride;
                got = readScanlines(rows, n);
            } else {
                rows[0] = rowBuffer.data();
                got = readScanlines(rows, 1);
                if (got == 1) {
                    uint8_t* out = base + size_t(y) * stride;
                    if (kind == Kind::Cmyk)
                        cmykRowToBgr(rowBuffer.data(), out, width, bytesPerPixel);
                    else
                        indexRowToBgr(rowBuffer.data(), out, width, bytesPerPixel, levels);
                }
            }
            rowsDone = y + got;
            reportRows(rowsDone, height);
            if (got == 0) break;  // suspension cannot happen with a file source
        }
    }
};

}  // namespace

JpegLoadResult ReadJpegInto(const std::string& path, Bitmap& target) {
    InputFile file(path);
    Decoder dec(file);
    jpeg_decompress_struct& cinfo = dec.cinfo;
    dec.readHeader();
    if (!dec.hasScanData()) throw Error("Le fichier JPEG est tronqué.");

    JpegLoadResult result;
    result.progressive = jpeg_has_multiple_scans(&cinfo);
    const int width = int(cinfo.image_width);
    const int height = int(cinfo.image_height);

    Kind kind = Kind::Colour;
    if (cinfo.jpeg_color_space == JCS_GRAYSCALE) {
        kind = Kind::Grey;
        cinfo.out_color_space = JCS_GRAYSCALE;
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = 236;
        cinfo.dither_mode = JDITHER_FS;
        cinfo.two_pass_quantize = FALSE;
    } else if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
        kind = Kind::Cmyk;
        cinfo.out_color_space = JCS_CMYK;
    }

    // Refuse what cannot fit before anything big is allocated: the target, the
    // intermediate picture if any, and libjpeg's whole-image coefficient buffer that a
    // multi-scan file needs (up to 2 bytes per sample).
    const PixelFormat sizedFormat = target.pixelFormat();
    const int targetBits = bitsOf(sizedFormat);
    const bool intoTarget = targetBits == 24 || targetBits == 32;
    limits::pictureBytes(width, height, targetBits);
    if (!intoTarget) limits::pictureBytes(width, height, kind == Kind::Grey ? 8 : 24);
    // libjpeg's coefficients of a multi-scan file take their share of the memory budget
    // while the decoder lives.
    limits::Reservation coefficients;
    if (result.progressive) {
        coefficients =
            limits::Reservation(limits::pictureBytes(width, height, 16 * cinfo.num_components));
    }

    if (kind == Kind::Colour)
        cinfo.out_color_space = intoTarget && targetBits == 32 ? JCS_EXT_BGRX : JCS_EXT_BGR;
    dec.startDecompress();

    int rowsDone = 0;
    if (intoTarget) {
        target.renew(width, height, sizedFormat);
        uint8_t* base = target.mutableBits();
        try {
            dec.readRows(kind, base, target.stride(), targetBits / 8, rowsDone);
        } catch (...) {
            // What a stopped load leaves: the rows decoded so far, white below them.
            for (int y = rowsDone; y < height; ++y)
                std::memset(base + size_t(y) * target.stride(), 0xFF, target.stride());
            throw;
        }
    } else {
        Bitmap picture;
        if (kind == Kind::Grey) {
            std::vector<Rgb> greys;
            for (int i = 0; i < cinfo.actual_number_of_colors; ++i) {
                const int v = cinfo.colormap[0][i];
                greys.push_back(makeRgb(v, v, v));
            }
            picture.create(width, height, PixelFormat::Bit8, std::move(greys));
            dec.readRows(kind, picture.mutableBits(), picture.stride(), 1, rowsDone);
        } else {
            picture.create(width, height, PixelFormat::Bit24);
            dec.readRows(kind, picture.mutableBits(), picture.stride(), 3, rowsDone);
        }
        target.setWidth(width);
        target.setHeight(height);
        target.draw(0, 0, picture);
    }
    // Every row is in; whatever follows the last scan does not matter, so the decoder is
    // dropped (by the guard) rather than finished.
    return result;
}

void readJpeg(const std::string& path, Bitmap& target, ReadContext& context) {
    try {
        context.resolution = ReadJfifDensity(path);
    } catch (const std::exception&) {
        context.resolution = 72.0;
    }
    context.progressive = ReadJpegInto(path, target).progressive;
}

}  // namespace vornelle
