// PNG decoding through libpng.
//
// libpng is driven through PngDecoder, which turns its errors into exceptions once back
// in C++ frames.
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
#include <cstring>
#include <vector>

#include "formats/FileIO.h"
#include "formats/PngDecoder.h"
#include "graphics/Errors.h"
#include "graphics/Limits.h"
#include "graphics/Progress.h"

namespace vornelle {
namespace {

enum class Transparency { None, Colour, Alpha };

// The transforms asked of libpng, set up under the decoder's error trap.
struct Transforms {
    bool indexed;
    int colorType;
    int bitDepth;
    bool trnsToAlpha;
    bool filler;
    int passes;  // out
};

void setUpTransforms(png_structp png, png_infop info, void* arg) {
    auto* t = static_cast<Transforms*>(arg);
    if (t->indexed) {
        png_set_packing(png);  // one byte per index
    } else {
        if (t->colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
        if (t->colorType == PNG_COLOR_TYPE_GRAY && t->bitDepth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        // The transparent colour becomes alpha 0 (compared at the file's own depth).
        if (t->trnsToAlpha) png_set_tRNS_to_alpha(png);
        if (t->bitDepth == 16) png_set_strip_16(png);
        if (!(t->colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
        png_set_bgr(png);
        if (t->filler) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    t->passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
}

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

void readPng(const std::string& path, Bitmap& target, ReadContext&) {
    InputFile file(path);
    PngDecoder decoder(file);
    png_structp png = decoder.png();
    png_infop info = decoder.info();
    decoder.readInfo();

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
    // The picture takes that format (an empty target too), so palette PNGs keep indices.
    const int targetBits = bitsOf(format);
    const bool indexed = format != PixelFormat::Bit24;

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
    }
    Transforms transforms{indexed,
                          colorType,
                          bitDepth,
                          hasTrns && kind != Transparency::None,
                          kind == Transparency::None,
                          1};
    decoder.setUp(setUpTransforms, &transforms);
    const int passes = transforms.passes;
    const size_t rowBytes = png_get_rowbytes(png, info);
    if (rowBytes != size_t(width) * (indexed ? 1 : 4))
        throw Error("Image PNG incorrecte ou endommagée.");

    // Refuse what cannot fit, or what the file is too short for, before anything big is
    // allocated.
    limits::pictureBytes(width, height, targetBits);
    decoder.checkDataLength();
    limits::Reservation wholeShare;  // the interlaced picture's share of the memory budget
    std::vector<uint8_t> whole;
    std::vector<png_bytep> rowPointers;
    if (passes > 1) {
        limits::pictureBytes(width, height, indexed ? 8 : 32);
        wholeShare = limits::Reservation(uint64_t(rowBytes) * uint64_t(height));
        whole.resize(rowBytes * size_t(height));
        rowPointers.resize(size_t(height));
        for (int y = 0; y < height; ++y) rowPointers[size_t(y)] = whole.data() + rowBytes * y;
        decoder.readImage(rowPointers.data());
    }

    // Shape the target: a picture fully overwritten starts fresh; one that keeps pixels
    // where the PNG is transparent goes through the usual format and size changes.
    Bitmap before;  // what an indexed target showed, for the pixels left undrawn
    if (kind == Transparency::None) {
        target.renew(width, height, format);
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
            reportRows(y, height);
            uint8_t* in;
            if (passes > 1) {
                in = rowPointers[size_t(y)];
            } else {
                decoder.readRow(rowBuffer.data());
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
