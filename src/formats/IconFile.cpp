// Icons: building one from a picture, and writing the single-image icon file.
//
// File layout (little-endian):
//   0   directory: reserved 0, type 1 (icon), image count 1                     6 bytes
//   6   entry: width mod 256, height mod 256 (1 byte each), colour count byte =
//       bits per pixel D of the colour image, reserved 0, planes 0, bit count 0,
//       image size I + P + M, image offset 22                                    16 bytes
//   22  40-byte device-independent header: width W, height 2H (colour rows and mask
//       rows), 1 plane, D bits, no compression, image size P; then for D <= 8 a
//       colour table of 2^D entries (blue, green, red, 0)                        I bytes
//       colour rows, bottom row first, each padded to 4 bytes                    P bytes
//       mask rows (1 = transparent), bottom row first, each padded to 4 bytes    M bytes
// For 32 bits the fourth byte of each pixel is written as alpha matching the mask (0 where
// transparent, 255 elsewhere), so readers that honour alpha and readers that honour the
// mask show the same icon.
#include "formats/IconFile.h"

#include <cstring>
#include <vector>

#include "formats/Dib.h"
#include "formats/FileIO.h"
#include "graphics/Errors.h"
#include "graphics/LittleEndian.h"

namespace vornelle {

namespace {

using le::put16;
using le::put32;

constexpr size_t kDirectorySize = 22;
constexpr size_t kInfoHeaderSize = 40;

bool maskBit(const uint8_t* row, int x) {
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

void writeIconFile(OutputFile& out, const Bitmap& color, const Bitmap& mask) {
    const int w = color.width();
    const int h = color.height();
    const int depth = color.bitsPerPixel();
    const uint64_t tableEntries = depth <= 8 ? uint64_t(1) << depth : 0;
    const uint64_t infoBytes = kInfoHeaderSize + 4 * tableEntries;
    const uint64_t colorRow = rowStride(w, depth);
    const uint64_t maskRow = rowStride(w, 1);
    const uint64_t colorBytes = colorRow * uint64_t(h);
    const uint64_t imageBytes = infoBytes + colorBytes + maskRow * uint64_t(h);
    if (kDirectorySize + imageBytes > 0xFFFFFFFFu) throw Error(kBadIconText);

    // The directory, then the image's device-independent header: its height counts the
    // colour rows and the mask rows.
    std::vector<uint8_t> head(kDirectorySize, 0);
    uint8_t* p = head.data();
    put16(p + 2, 1);
    put16(p + 4, 1);
    p[6] = uint8_t(w);
    p[7] = uint8_t(h);
    p[8] = uint8_t(depth);
    put32(p + 14, uint32_t(imageBytes));
    put32(p + 18, uint32_t(kDirectorySize));
    dib::HeaderForm form;
    form.height = 2 * h;
    form.imageSize = uint32_t(colorBytes);
    if (tableEntries) {
        form.table = color.palette();
        form.table.resize(size_t(tableEntries), kBlack);
    }
    const std::vector<uint8_t> info = dib::header(color, form);
    head.insert(head.end(), info.begin(), info.end());

    out.write(head.data(), head.size());
    std::vector<uint8_t> row(depth == 32 ? size_t(colorRow) : 0);
    for (int y = h - 1; y >= 0; --y) {
        if (depth != 32) {
            out.write(color.scanLine(y), size_t(colorRow));
            continue;
        }
        const uint8_t* m = mask.scanLine(y);
        std::memcpy(row.data(), color.scanLine(y), row.size());
        for (int x = 0; x < w; ++x) row[size_t(x) * 4 + 3] = maskBit(m, x) ? 0 : 255;
        out.write(row.data(), row.size());
    }
    for (int y = h - 1; y >= 0; --y) out.write(mask.scanLine(y), size_t(maskRow));
}

}  // namespace

void Icon::write(OutputFile& out) const {
    if (empty() || mask_.isEmpty() || mask_.bitsPerPixel() != 1 ||
        mask_.width() != color_.width() || mask_.height() != color_.height()) {
        throw Error(kBadIconText);
    }
    const int depth = color_.bitsPerPixel();
    if (depth == 15 || depth == 16) {
        // The icon file has no use for 16-bit words; widen them.
        Bitmap wide = color_;
        wide.setPixelFormat(PixelFormat::Bit32);
        writeIconFile(out, wide, mask_);
    } else {
        writeIconFile(out, color_, mask_);
    }
}

std::unique_ptr<Icon> BitmapToIcon(const Bitmap& picture) {
    auto icon = std::make_unique<Icon>();
    const int w = picture.width();
    const int h = picture.height();
    if (picture.isEmpty() || w <= 0 || h <= 0) return icon;

    // The working copy: white, in the display's format, with the picture drawn one to one
    // (a picture marked transparent leaves the white where it has its transparent colour).
    Bitmap color;
    color.setWidth(w);
    color.setHeight(h);
    color.draw(0, 0, picture);
    const Rgb t = picture.transparentColor() & 0xFFFFFF;
    color.setTransparentColor(t);

    // Every pixel of colour T turns black and gets a mask bit of 1; the others keep their
    // colour and stay opaque.
    Bitmap mask;
    mask.create(w, h, PixelFormat::Bit1, {kBlack, kWhite});
    const uint8_t tb = uint8_t(blueOf(t)), tg = uint8_t(greenOf(t)), tr = uint8_t(redOf(t));
    for (int y = 0; y < h; ++y) {
        uint8_t* c = color.mutableScanLine(y);
        uint8_t* m = mask.mutableScanLine(y);
        std::memset(m, 0, mask.stride());
        for (int x = 0; x < w; ++x, c += 4) {
            if (c[0] == tb && c[1] == tg && c[2] == tr) {
                c[0] = c[1] = c[2] = 0;
                m[x >> 3] |= uint8_t(0x80 >> (x & 7));
            }
        }
    }
    icon->set(std::move(color), std::move(mask));
    return icon;
}

void writeIco(OutputFile& out, const Bitmap& picture, const SaveOptions&) {
    BitmapToIcon(picture)->write(out);
}

}  // namespace vornelle
