// Icon files, read by our own parser.
//
// Layout (all little-endian):
//   header    6 bytes: reserved (0), type (1 icon, 2 cursor), entry count
//   entries   16 bytes each: width, height (0 means 256), colour count, reserved,
//             planes, bit count (a cursor's hot spot instead), data size, data offset
//   data      at its offset, either a PNG file (8-byte signature) or a packed DIB
//             (Dib.h, uncompressed): header, colour table, the colour (XOR) rows then
//             the 1-bit AND mask rows, both bottom-up and padded to 4 bytes, the header's
//             height counting both (twice the icon's).
//
// The directory's sizes and bit counts are often wrong (0, or made up), so both come
// from the image data itself; an image wider or higher than 256 pixels, whose directory
// bytes can only hold its size modulo 256 (as ours do), is read at the size its data says.
// Every entry is checked against the file before one is chosen; a PNG entry counts as 32
// bits. A 32-bit image with alpha is blended by its alpha (its AND mask is then redundant
// and often wrong); any other image is drawn where its AND mask is clear, so masked pixels
// keep what the target held. Masked pixels with a colour (the old "invert the screen"
// trick) are treated as transparent too: files written by tools that leave colour under
// the mask are far more common than icons that mean it.
#include "formats/IcoReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "formats/Dib.h"
#include "formats/FileIO.h"
#include "formats/PngDecoder.h"
#include "graphics/Errors.h"
#include "graphics/Limits.h"
#include "graphics/LittleEndian.h"

namespace vornelle {

namespace {

constexpr const char* kBadIcon = "Image icône incorrecte";
constexpr int kIconSize = 32;  // the standard icon size of the display

[[noreturn]] void bad() {
    throw Error(kBadIcon);
}

using le::get16;
using le::get32;

constexpr uint32_t kEmbeddedProfile = 0x4D424544;  // 'MBED'
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// One image of the file, as far as the choice and the drawing need it.
struct IconImage {
    int64_t offset = 0;  // of its data in the file
    uint32_t size = 0;   // bytes of data
    bool png = false;
    int width = 0, height = 0;
    int bits = 0;  // 32 for PNG
    // DIB only: its layout (the colour rows at info.pixelsAt, relative to offset), and
    // where its mask rows lie.
    dib::Info info;
    uint32_t andAt = 0;
    bool hasMask = true;
};

// Reads `n` bytes at `off` of the file; short reads mean the file lies about itself.
std::vector<uint8_t> readExactly(const InputFile& file, int64_t off, size_t n) {
    limits::checkBuffer(n);
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(n);
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError();
    }
    if (file.readAt(off, bytes.data(), n) != n) bad();
    return bytes;
}

// Checks an entry's data and finds what it really holds.
IconImage describe(const InputFile& file, int64_t offset, uint32_t size) {
    IconImage img;
    img.offset = offset;
    img.size = size;
    if (offset < 6 || size < 12 || offset + int64_t(size) > file.size()) bad();
    uint8_t head[124] = {};
    const size_t got = file.readAt(offset, head, std::min<size_t>(sizeof head, size));
    if (got < std::min<size_t>(sizeof head, size)) bad();

    if (std::memcmp(head, kPngSignature, 8) == 0) {
        // Signature, then the IHDR chunk: length 13, type, width, height.
        if (size < 33 || be::get32(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0) bad();
        const uint32_t w = be::get32(head + 16), h = be::get32(head + 20);
        if (w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX) bad();
        img.png = true;
        img.width = int(w);
        img.height = int(h);
        img.bits = 32;
        return img;
    }

    // The colour rows' layout, read from the data alone.
    dib::Source src;
    src.file = &file;
    src.size = uint64_t(offset) + size;
    try {
        img.info = dib::readInfo(src, uint64_t(offset));
    } catch (const dib::InvalidDib&) {
        bad();
    }
    img.info.pixelsAt -= uint64_t(offset);
    const dib::Info& info = img.info;
    // The height counts the colour rows and the mask rows; compressed colour rows are
    // not icon data.
    if (info.topDown || info.compression != dib::kRgb) bad();
    const int64_t w = info.width, h = info.height / 2;
    if (w < 1 || h < 1) bad();
    img.width = int(w);
    img.height = int(h);
    img.bits = info.bits;
    img.info.height = img.height;
    const uint64_t xorAt = info.pixelsAt;
    const uint64_t andAt = xorAt + rowStride(img.width, img.bits) * uint64_t(h);
    const uint64_t end = andAt + rowStride(img.width, 1) * uint64_t(h);
    if (xorAt > size) bad();
    // Some writers put an embedded colour profile straight after the colour rows, where
    // the mask belongs: such an image has no mask and is opaque.
    if (info.headerSize >= 124 && get32(head + 56) == kEmbeddedProfile) {
        const uint64_t at = get32(head + 112), length = get32(head + 116);
        if (at < andAt || at + length > size) bad();
        if (at < end) img.hasMask = false;
    }
    if (img.hasMask && end > size) bad();
    img.andAt = uint32_t(andAt);
    return img;
}

// The image drawn: the most bits, then the nearest to the icon size, then the first.
const IconImage& choose(const std::vector<IconImage>& images) {
    const IconImage* best = nullptr;
    auto distance = [](const IconImage& i) {
        return std::abs(i.width - kIconSize) + std::abs(i.height - kIconSize);
    };
    for (const IconImage& img : images) {
        if (!best || img.bits > best->bits ||
            (img.bits == best->bits && distance(img) < distance(*best))) {
            best = &img;
        }
    }
    return *best;
}

// --- PNG entries ------------------------------------------------------------------------

void setUpRgba(png_structp png, png_infop info, void*) {
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
}

// Decodes into RGBA rows (w * 4 bytes each); any failure makes the icon bad.
void decodePngRgba(const std::vector<uint8_t>& data, std::vector<png_bytep>& rows, int expectW,
                   int expectH) {
    try {
        PngDecoder decoder(data.data(), data.size());
        decoder.readInfo();
        if (int(png_get_image_width(decoder.png(), decoder.info())) != expectW ||
            int(png_get_image_height(decoder.png(), decoder.info())) != expectH) {
            bad();
        }
        decoder.setUp(setUpRgba, nullptr);
        if (png_get_rowbytes(decoder.png(), decoder.info()) != size_t(expectW) * 4) bad();
        decoder.readImage(rows.data());
        // What follows the pixels (text, IEND) is not needed.
    } catch (const Error&) {
        bad();
    }
}

// --- drawing ----------------------------------------------------------------------------

Rgb blend(Rgb src, Rgb dst, int alpha) {
    auto mix = [alpha](int s, int d) { return (s * alpha + d * (255 - alpha) + 127) / 255; };
    return makeRgb(mix(redOf(src), redOf(dst)), mix(greenOf(src), greenOf(dst)),
                   mix(blueOf(src), blueOf(dst)));
}

// Draws the part of an RGBA picture that falls on target, from (0, 0).
void drawRgba(Bitmap& target, const uint8_t* rgba, int w, int h) {
    const int cw = std::min(w, target.width()), ch = std::min(h, target.height());
    for (int y = 0; y < ch; ++y) {
        const uint8_t* p = rgba + size_t(y) * size_t(w) * 4;
        for (int x = 0; x < cw; ++x, p += 4) {
            const int a = p[3];
            if (a == 0) continue;
            const Rgb c = makeRgb(p[0], p[1], p[2]);
            target.setPixel(x, y, a == 255 ? c : blend(c, target.pixel(x, y), a));
        }
    }
}

void drawDib(Bitmap& target, const IconImage& img, const std::vector<uint8_t>& data) {
    dib::Source src;
    src.mem = data.data();
    src.size = data.size();
    Bitmap colours;
    try {
        // Indices past a short colour table are black.
        colours = dib::readPixels(src, img.info, data.size() - img.info.pixelsAt, false);
    } catch (const dib::InvalidDib&) {
        bad();
    }
    const size_t andStride = rowStride(img.width, 1);
    auto andRow = [&](int y) {
        return data.data() + img.andAt + size_t(img.height - 1 - y) * andStride;
    };

    // A 32-bit image whose alpha is all zero predates alpha and relies on its mask.
    bool useAlpha = false;
    if (img.bits == 32) {
        for (int y = 0; y < img.height && !useAlpha; ++y) {
            const uint8_t* r = colours.scanLine(y);
            for (int x = 0; x < img.width; ++x) {
                if (r[x * 4 + 3] != 0) {
                    useAlpha = true;
                    break;
                }
            }
        }
    }

    const int cw = std::min(img.width, target.width()), ch = std::min(img.height, target.height());
    for (int y = 0; y < ch; ++y) {
        const uint8_t* r = colours.scanLine(y);
        const uint8_t* m = img.hasMask ? andRow(y) : nullptr;
        for (int x = 0; x < cw; ++x) {
            const Rgb c = colours.pixel(x, y);
            if (useAlpha) {
                const int a = r[x * 4 + 3];
                if (a == 0) continue;
                target.setPixel(x, y, a == 255 ? c : blend(c, target.pixel(x, y), a));
                continue;
            }
            if (!img.hasMask || !((m[x >> 3] >> (7 - (x & 7))) & 1)) target.setPixel(x, y, c);
        }
    }
}

}  // namespace

void readIco(const std::string& path, Bitmap& target, ReadContext&) {
    InputFile file(path);
    uint8_t header[6];
    if (file.readAt(0, header, 6) != 6) bad();
    const int type = get16(header + 2), count = get16(header + 4);
    if (get16(header) != 0 || (type != 1 && type != 2) || count == 0) bad();

    const std::vector<uint8_t> dir = readExactly(file, 6, size_t(count) * 16);
    std::vector<IconImage> images;
    images.reserve(count);
    for (int i = 0; i < count; ++i) {
        const uint8_t* e = dir.data() + size_t(i) * 16;
        images.push_back(describe(file, get32(e + 12), get32(e + 8)));
    }
    const IconImage& img = choose(images);
    const std::vector<uint8_t> data = readExactly(file, img.offset, img.size);

    // Decode fully before touching the target, so a bad image leaves it as it was.
    limits::Reservation rgbaShare;  // the RGBA rows' share of the memory budget
    std::vector<uint8_t> rgba;
    if (img.png) {
        limits::pictureBytes(img.width, img.height, 32);  // the RGBA rows
        // Its rows take at least one bit a pixel before deflate: data too short for them
        // is a cut image, refused before the rows are allocated.
        const uint64_t packed = uint64_t(img.height) * ((uint64_t(img.width) + 7) / 8 + 1);
        if (limits::minDeflateBytes(packed) > data.size()) bad();
        rgbaShare = limits::Reservation(uint64_t(img.width) * uint64_t(img.height) * 4);
        std::vector<png_bytep> rows(size_t(img.height));
        rgba.resize(size_t(img.width) * size_t(img.height) * 4);
        for (int y = 0; y < img.height; ++y) rows[y] = rgba.data() + size_t(y) * img.width * 4;
        decodePngRgba(data, rows, img.width, img.height);
    }

    target.setWidth(kIconSize);
    target.setHeight(kIconSize);
    if (img.png) {
        drawRgba(target, rgba.data(), img.width, img.height);
    } else {
        drawDib(target, img, data);
    }
}

}  // namespace vornelle
