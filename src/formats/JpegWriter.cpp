#include "formats/JpegWriter.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <exception>
#include <vector>

#include <jpeglib.h>

#include "formats/FileIO.h"
#include "graphics/Errors.h"
#include "graphics/Progress.h"

namespace vornelle {

namespace {

// Errors follow the policy for the C libraries (ARCHITECTURE.md): libjpeg's error callback
// jumps back to the encoding function, which owns nothing with a destructor; the caller
// then destroys the compressor and throws. C++ exceptions raised inside our own callbacks
// (a failed write) are parked here and rethrown after the jump, so that no exception ever
// unwinds through libjpeg's C frames.
struct Session {
    jpeg_error_mgr err;
    jpeg_destination_mgr dest;
    std::jmp_buf jump;
    OutputFile* out = nullptr;
    std::vector<JOCTET> buffer;
    std::exception_ptr pending;
    char message[JMSG_LENGTH_MAX] = {};
};

constexpr size_t kOutBuffer = 256 * 1024;

Session* sessionOf(j_common_ptr cinfo) {
    return reinterpret_cast<Session*>(cinfo->err);
}

[[noreturn]] void errorExit(j_common_ptr cinfo) {
    Session* s = sessionOf(cinfo);
    (*cinfo->err->format_message)(cinfo, s->message);
    std::longjmp(s->jump, 1);
}

void silentMessage(j_common_ptr, int) {}

void initDestination(j_compress_ptr cinfo) {
    Session* s = sessionOf(reinterpret_cast<j_common_ptr>(cinfo));
    cinfo->dest->next_output_byte = s->buffer.data();
    cinfo->dest->free_in_buffer = s->buffer.size();
}

// Returns false when the write failed; the caller then jumps out.
bool flush(Session* s, size_t n) {
    try {
        s->out->write(s->buffer.data(), n);
        return true;
    } catch (...) {
        s->pending = std::current_exception();
        return false;
    }
}

boolean emptyOutputBuffer(j_compress_ptr cinfo) {
    Session* s = sessionOf(reinterpret_cast<j_common_ptr>(cinfo));
    if (!flush(s, s->buffer.size())) std::longjmp(s->jump, 1);
    cinfo->dest->next_output_byte = s->buffer.data();
    cinfo->dest->free_in_buffer = s->buffer.size();
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
    Session* s = sessionOf(reinterpret_cast<j_common_ptr>(cinfo));
    if (!flush(s, s->buffer.size() - cinfo->dest->free_in_buffer)) std::longjmp(s->jump, 1);
}

// Rows that libjpeg cannot take as they are (palette, 15/16 bits) become BGR.
void toBgr(const Bitmap& picture, int y, JSAMPLE* out) {
    const int w = picture.width();
    const uint8_t* row = picture.scanLine(y);
    const int bits = picture.bitsPerPixel();
    if (bits <= 8) {
        const auto& pal = picture.palette();
        const int perByte = 8 / bits;
        const int mask = (1 << bits) - 1;
        for (int x = 0; x < w; ++x) {
            int shift = 8 - bits * (x % perByte + 1);
            size_t i = (row[x / perByte] >> shift) & mask;
            Rgb c = i < pal.size() ? pal[i] : kBlack;
            out[0] = JSAMPLE(blueOf(c));
            out[1] = JSAMPLE(greenOf(c));
            out[2] = JSAMPLE(redOf(c));
            out += 3;
        }
    } else {
        for (int x = 0; x < w; ++x) {
            Rgb c = picture.pixel(x, y);
            out[0] = JSAMPLE(blueOf(c));
            out[1] = JSAMPLE(greenOf(c));
            out[2] = JSAMPLE(redOf(c));
            out += 3;
        }
    }
}

// Everything between setjmp and the end lives in `s` or in the caller's frame, so the
// jump skips no destructor. Returns false after a libjpeg error.
bool encode(jpeg_compress_struct& cinfo, Session& s, const Bitmap& picture,
            const SaveOptions& options, std::vector<JSAMPLE>& rowBuffer) {
    if (setjmp(s.jump)) return false;
    jpeg_create_compress(&cinfo);
    cinfo.dest = &s.dest;

    const int bits = picture.bitsPerPixel();
    const bool direct24 = bits == 24;
    const bool direct32 = bits == 32;
    cinfo.image_width = JDIMENSION(picture.width());
    cinfo.image_height = JDIMENSION(picture.height());
    cinfo.input_components = direct32 ? 4 : 3;
    cinfo.in_color_space = direct32 ? JCS_EXT_BGRX : JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, std::clamp(options.quality, 1, 100), TRUE);
    cinfo.dct_method = JDCT_FLOAT;
    if (options.progressive) {
        jpeg_simple_progression(&cinfo);
        cinfo.optimize_coding = TRUE;
    }
    if (options.jfifDensity) {
        // The density is part of the bytes written, never patched in afterwards.
        cinfo.density_unit = 1;  // dots per inch
        cinfo.X_density = UINT16(*options.jfifDensity & 0xFFFF);
        cinfo.Y_density = UINT16(*options.jfifDensity & 0xFFFF);
    }
    jpeg_start_compress(&cinfo, TRUE);

    constexpr int kBatch = 16;
    JSAMPROW rows[kBatch];
    const int h = picture.height();
    if (direct24 || direct32) {
        const uint8_t* base = picture.bits();
        const size_t stride = picture.stride();
        for (int y = 0; y < h;) {
            int n = std::min(kBatch, h - y);
            for (int i = 0; i < n; ++i) {
                rows[i] = const_cast<JSAMPROW>(base + size_t(y + i) * stride);
            }
            y += int(jpeg_write_scanlines(&cinfo, rows, JDIMENSION(n)));
            reportRows(y, h);
        }
    } else {
        rows[0] = rowBuffer.data();
        for (int y = 0; y < h; ++y) {
            toBgr(picture, y, rowBuffer.data());
            jpeg_write_scanlines(&cinfo, rows, 1);
            reportRows(y + 1, h);
        }
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

}  // namespace

void writeJpeg(OutputFile& out, const Bitmap& picture, const SaveOptions& options) {
    if (picture.isEmpty()) throw Error("Il n'ya pas d'image !");

    std::vector<JSAMPLE> rowBuffer;
    const int bits = picture.bitsPerPixel();
    if (bits != 24 && bits != 32) rowBuffer.resize(size_t(picture.width()) * 3);

    Session s;
    s.out = &out;
    s.buffer.resize(kOutBuffer);
    jpeg_compress_struct cinfo{};
    cinfo.err = jpeg_std_error(&s.err);
    s.err.error_exit = errorExit;
    s.err.emit_message = silentMessage;
    s.dest.init_destination = initDestination;
    s.dest.empty_output_buffer = emptyOutputBuffer;
    s.dest.term_destination = termDestination;

    bool ok = encode(cinfo, s, picture, options, rowBuffer);
    jpeg_destroy_compress(&cinfo);
    if (!ok) {
        if (s.pending) std::rethrow_exception(s.pending);
        throw Error(std::string("Erreur JPEG : ") + s.message);
    }
}

}  // namespace vornelle
