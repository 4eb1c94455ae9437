// PNG decoding through libpng.
//
// libpng reports a fatal problem through its error callback, which here throws a C++
// exception; the library's C frames carry unwind tables, and the guard in ReadPngInto
// always destroys the read structures.
//
// The picture's format follows the PNG: 24 bits when it has alpha (an alpha channel or a
// palette with translucent entries), else 1 bit for 1-bit PNGs, 4 bits for 2- and 4-bit
// ones, 8 bits for 8-bit palettes and 24 bits for the rest. Palette formats take the
// PNG's palette (a grey ramp for 1-, 2- and 4-bit grey), padded with black to the full
// table of their depth.
//
// Transparency comes in three kinds:
//   - alpha: blended over what the target held;
//   - one transparent colour: a tRNS colour for grey and RGB PNGs, or a palette tRNS in
//     which exactly one entry is not opaque and that entry is fully transparent. Those
//     pixels are left as the target held them and the target gets the transparent mark
//     with that colour. A palette with one translucent (not fully transparent) entry,
//     or with several non-opaque entries, is alpha instead: one colour cannot express it;
//   - none.
// Rows are decoded one at a time straight into the target; an interlaced PNG needs the
// whole picture decoded first, so it goes through one buffer.
#include "formats/PngReader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include <png.h>

#include "formats/FileIO.h"
#include "graphics/Errors.h"

namespace vornelle {
namespace {

constexpr const char* kTruncated = "vornelle: truncated";

[[noreturn]] void errorFn(png_structp, png_const_charp message) {
    std::string m = message ? message : "";
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::tolower(c); });
    if (m == kTruncated) throw Error("Le fichier PNG est tronqué.");
    if (m.find("not a png file") != std::string::npos ||
        m.find("ascii conversion") != std::string::npos)
        throw Error("Ce fichier n'est pas une image PNG.");
    if (m.find("memory") != std::string::npos) throw OutOfMemoryError();
    if (m.find("crc error") != std::string::npos)
        throw Error("Image PNG endommagée : somme de contrôle incorrecte.");
    throw Error("Image PNG incorrecte ou endommagée.");
}

void warningFn(png_structp, png_const_charp) {}

struct Source {
    const InputFile* file;
    int64_t offset;
};

void readFn(png_structp png, png_bytep data, size_t length) {
    auto* src = static_cast<Source*>(png_get_io_ptr(png));
    const size_t got = src->file->readAt(src->offset, data, length);
    src->offset += int64_t(got);
    if (got != length) png_error(png, kTruncated);
}

// The format a size change gives target after setPixelFormat(f).
PixelFormat formatAfterSizing(const Bitmap& target, PixelFormat f) {
    if (!target.isEmpty()) return f;
    Bitmap probe = target;
    probe.setPixelFormat(f);
    probe.setSize(1, 1);
    return probe.pixelFormat();
}

// Gives target a new w x h picture of format f, every pixel of which the caller writes,
// keeping transparency and file traits as a size change does.
void renewForOverwrite(Bitmap& target, int w, int h, PixelFormat f) {
    const bool transparent = target.transparent();
    const bool explicitColour = target.hasExplicitTransparentColor();
    const Rgb colour = explicitColour ? target.transparentColor() : kWhite;
    const int headerSize = target.bmpHeaderSize();
    const bool masks = target.hasChannelMasks();
    std::vector<Rgb> palette = target.palette();
    target.clear();
    target.create(w, h, f, std::move(palette));
    target.setTransparent(transparent);
    if (explicitColour) target.setTransparentColor(colour);
    target.setBmpHeaderSize(headerSize);
    target.setChannelMasks(masks);
}

enum class Transparency { None, Colour, Alpha };

struct ReadStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadStructs() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void packIndices(const uint8_t* indices, uint8_t* row, int width, int bits, size_t stride) {
    if (bits == 8) {
        std::memcpy(row, indices, size_t(width));
        return;
    }
    std::memset(row, 0, stride);
    const int perByte = 8 / bits;
    for (int x = 0; x < width; ++x) {
        const int shift = 8 - bits * (x % perByte + 1);
        row[x / perByte] |= uint8_t(indices[x] << shift);
    }
}

inline uint8_t blend(int src, int dst, int alpha) {
    return uint8_t((src * alpha + dst * (255 - alpha) + 127) / 255);
}

}  // namespace

void ReadPngInto(const std::string& path, Bitmap& target) {
    InputFile file(path);
    Source source{&file, 0};
    ReadStructs rs;
    rs.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, errorFn, warningFn);
    if (!rs.png) throw OutOfMemoryError();
    rs.info = png_create_info_struct(rs.png);
    if (!rs.info) throw OutOfMemoryError();
    png_structp png = rs.png;
    png_infop info = rs.info;
    png_set_read_fn(png, &source, readFn);
    png_read_info(png, info);

    png_uint_32 pngWidth = 0, pngHeight = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &pngWidth, &pngHeight, &bitDepth, &colorType, &interlace, nullptr,
                 nullptr);
    const int width = int(pngWidth), height = int(pngHeight);  // libpng caps them at 10^6

    png_colorp plte = nullptr;
    int paletteSize = 0;
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_get_PLTE(png, info, &plte, &paletteSize);
    png_bytep transAlpha = nullptr;
    int transCount = 0;
    png_color_16p transColour = nullptr;
    const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) &&
                         png_get_tRNS(png, info, &transAlpha, &transCount, &transColour);

    // Which kind of transparency, and for one colour which index or sample value.
    Transparency kind = Transparency::None;
    int keyIndex = -1;
    const int sampleMax = (1 << bitDepth) - 1;
    if (colorType & PNG_COLOR_MASK_ALPHA) {
        kind = Transparency::Alpha;
    } else if (hasTrns && colorType == PNG_COLOR_TYPE_PALETTE) {
        int nonOpaque = 0;
        for (int i = 0; i < std::min(transCount, paletteSize); ++i) {
            if (transAlpha[i] != 255) {
                ++nonOpaque;
                keyIndex = i;
            }
        }
        if (nonOpaque == 1 && transAlpha[keyIndex] == 0)
            kind = Transparency::Colour;
        else if (nonOpaque > 0)
            kind = Transparency::Alpha;
    } else if (hasTrns && transColour) {
        const bool inRange =
            colorType == PNG_COLOR_TYPE_GRAY
                ? transColour->gray <= sampleMax
                : std::max({transColour->red, transColour->green, transColour->blue}) <= sampleMax;
        if (inRange) kind = Transparency::Colour;
        if (colorType == PNG_COLOR_TYPE_GRAY) keyIndex = transColour->gray;
    }

    PixelFormat format;
    if (kind == Transparency::Alpha)
        format = PixelFormat::Bit24;
    else if (bitDepth == 1)
        format = PixelFormat::Bit1;
    else if (bitDepth < 8)
        format = PixelFormat::Bit4;
    else if (colorType == PNG_COLOR_TYPE_PALETTE)
        format = PixelFormat::Bit8;
    else
        format = PixelFormat::Bit24;
    // An empty target becomes a display-format picture whatever format it was given, so
    // indices are kept only when the target really ends up with a colour table.
    const PixelFormat sizedFormat = formatAfterSizing(target, format);
    const int targetBits = bitsOf(sizedFormat);
    const bool indexed = format != PixelFormat::Bit24 && sizedFormat == format;

    Rgb keyColour = kWhite;
    if (kind == Transparency::Colour) {
        const int shift = bitDepth == 16 ? 8 : 0;
        if (colorType == PNG_COLOR_TYPE_PALETTE) {
            keyColour = makeRgb(plte[keyIndex].red, plte[keyIndex].green, plte[keyIndex].blue);
        } else if (colorType == PNG_COLOR_TYPE_GRAY) {
            const int g =
                bitDepth < 8 ? transColour->gray * 255 / sampleMax : transColour->gray >> shift;
            keyColour = makeRgb(g, g, g);
        } else {
            keyColour = makeRgb(transColour->red >> shift, transColour->green >> shift,
                                transColour->blue >> shift);
        }
    }

    std::vector<Rgb> table;
    if (indexed) {
        if (colorType == PNG_COLOR_TYPE_PALETTE) {
            for (int i = 0; i < paletteSize; ++i)
                table.push_back(makeRgb(plte[i].red, plte[i].green, plte[i].blue));
        } else {
            for (int v = 0; v <= sampleMax; ++v) {
                const int g = v * 255 / sampleMax;
                table.push_back(makeRgb(g, g, g));
            }
        }
        table.resize(size_t(1) << bitsOf(format), kBlack);
        png_set_packing(png);  // one byte per index
    } else {
        if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
        if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
        // The transparent colour becomes alpha 0 (compared at the file's own depth).
        if (hasTrns && kind != Transparency::None) png_set_tRNS_to_alpha(png);
        if (bitDepth == 16) png_set_strip_16(png);
        if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
        png_set_bgr(png);
        if (kind == Transparency::None) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    if (rowBytes != size_t(width) * (indexed ? 1 : 4))
        throw Error("Image PNG incorrecte ou endommagée.");

    // Refuse what cannot fit before anything big is allocated.
    Bitmap::checkedByteCount(width, height, targetBits);
    std::vector<uint8_t> whole;
    std::vector<png_bytep> rowPointers;
    if (passes > 1) {
        Bitmap::checkedByteCount(width, height, indexed ? 8 : 32);
        whole.resize(rowBytes * size_t(height));
        rowPointers.resize(size_t(height));
        for (int y = 0; y < height; ++y) rowPointers[size_t(y)] = whole.data() + rowBytes * y;
        png_read_image(png, rowPointers.data());
    }

    // Shape the target: a picture fully overwritten starts fresh; one that keeps pixels
    // where the PNG is transparent goes through the usual format and size changes.
    Bitmap before;  // what an indexed target showed, for the pixels left undrawn
    if (kind == Transparency::None) {
        const bool formatChanges = !target.isEmpty() && target.pixelFormat() != format;
        renewForOverwrite(target, width, height, sizedFormat);
        if (formatChanges) target.setChannelMasks(false);
    } else {
        target.setPixelFormat(format);
        target.setWidth(width);
        target.setHeight(height);
        if (indexed) before = target;
    }
    if (indexed) target.setPalette(table);

    std::vector<uint8_t> rowBuffer(passes > 1 ? 0 : rowBytes);
    std::vector<uint8_t> indices(indexed ? size_t(width) : 0);
    const int bytesPerPixel = targetBits / 8;
    int y = 0;
    try {
        for (; y < height; ++y) {
            uint8_t* in;
            if (passes > 1) {
                in = rowPointers[size_t(y)];
            } else {
                png_read_row(png, rowBuffer.data(), nullptr);
                in = rowBuffer.data();
            }
            uint8_t* out = target.mutableScanLine(y);
            if (indexed) {
                const uint8_t* src = in;
                if (kind == Transparency::Colour) {
                    for (int x = 0; x < width; ++x) {
                        indices[size_t(x)] = in[x] == keyIndex
                                                 ? uint8_t(target.nearestIndex(before.pixel(x, y)))
                                                 : in[x];
                    }
                    src = indices.data();
                }
                packIndices(src, out, width, targetBits, target.stride());
                continue;
            }
            for (int x = 0; x < width; ++x, in += 4, out += bytesPerPixel) {
                const int a = in[3];
                if (kind == Transparency::None || a == 255) {
                    out[0] = in[0];
                    out[1] = in[1];
                    out[2] = in[2];
                    if (bytesPerPixel == 4) out[3] = 0xFF;
                } else if (a != 0 && kind == Transparency::Alpha) {
                    out[0] = blend(in[0], out[0], a);
                    out[1] = blend(in[1], out[1], a);
                    out[2] = blend(in[2], out[2], a);
                }
            }
        }
    } catch (...) {
        // A picture made to be overwritten gets white below the rows decoded so far.
        if (kind == Transparency::None) {
            if (indexed) std::fill(indices.begin(), indices.end(), target.nearestIndex(kWhite));
            for (; y < height; ++y) {
                uint8_t* out = target.mutableScanLine(y);
                if (indexed)
                    packIndices(indices.data(), out, width, targetBits, target.stride());
                else
                    std::memset(out, 0xFF, target.stride());
            }
        }
        throw;
    }
    if (kind == Transparency::Colour) {
        target.setTransparent(true);
        target.setTransparentColor(keyColour);
    }
}

}  // namespace vornelle
