// Icon files, read by our own parser.
//
// Layout (all little-endian):
//   header    6 bytes: reserved (0), type (1 icon, 2 cursor), entry count
//   entries   16 bytes each: width, height (0 means 256), colour count, reserved,
//             planes, bit count (a cursor's hot spot instead), data size, data offset
//   data      at its offset, either a PNG file (8-byte signature) or a packed DIB:
//             header (40 bytes or more, or the 12-byte core header), colour table,
//             the colour (XOR) rows then the 1-bit AND mask rows, both bottom-up and
//             padded to 4 bytes, the header's height counting both (twice the icon's).
//
// The directory's sizes and bit counts are often wrong (0, or made up), so both come
// from the image data itself. Every entry is checked against the file before one is
// chosen; a PNG entry counts as 32 bits. A 32-bit image with alpha is blended by its alpha
// (its AND mask is then redundant and often wrong); any other image is drawn where its AND
// mask is clear, so masked pixels keep what the target held. Masked pixels with a colour
// (the old "invert the screen" trick) are treated as transparent too: files written by
// tools that leave colour under the mask are far more common than icons that mean it.
#include "formats/IcoReader.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <new>

#include "formats/FileIO.h"
#include "graphics/Errors.h"

namespace vornelle {

namespace {

constexpr const char* kBadIcon = "Image icône incorrecte";
constexpr int kIconSize = 32;       // the standard icon size of the display
constexpr int kMaxImageSide = 256;  // the largest size a directory entry can state

[[noreturn]] void bad() {
    throw Error(kBadIcon);
}

uint16_t u16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t u32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

constexpr uint32_t kEmbeddedProfile = 0x4D424544;  // 'MBED'
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// One image of the file, as far as the choice and the drawing need it.
struct IconImage {
    int64_t offset = 0;  // of its data in the file
    uint32_t size = 0;   // bytes of data
    bool png = false;
    int width = 0, height = 0;
    int bits = 0;  // 32 for PNG
    // DIB only: where its parts lie, relative to offset.
    uint32_t paletteAt = 0, paletteEntries = 0, paletteEntrySize = 4;
    uint32_t xorAt = 0, andAt = 0;
    bool hasMask = true;
};

// Reads `n` bytes at `off` of the file; short reads mean the file lies about itself.
std::vector<uint8_t> readExactly(const InputFile& file, int64_t off, size_t n) {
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
        if (size < 33 || be32(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0) bad();
        const uint32_t w = be32(head + 16), h = be32(head + 20);
        if (w < 1 || h < 1 || w > kMaxImageSide || h > kMaxImageSide) bad();
        img.png = true;
        img.width = int(w);
        img.height = int(h);
        img.bits = 32;
        return img;
    }

    const uint32_t headerSize = u32(head);
    int64_t w = 0, h2 = 0;
    if (headerSize == 12) {
        w = u16(head + 4);
        h2 = u16(head + 6);
        img.bits = u16(head + 10);
        img.paletteEntrySize = 3;
    } else if (headerSize >= 40 && headerSize <= size) {
        w = int32_t(u32(head + 4));
        h2 = int32_t(u32(head + 8));
        img.bits = u16(head + 14);
        if (u32(head + 16) != 0) bad();  // compressed colour rows are not icon data
        img.paletteEntries = u32(head + 32);
    } else {
        bad();
    }
    // The height counts the colour rows and the mask rows.
    const int64_t h = h2 / 2;
    if (w < 1 || h < 1 || w > kMaxImageSide || h > kMaxImageSide) bad();
    switch (img.bits) {
        case 1:
        case 4:
        case 8:
            if (img.paletteEntries == 0) img.paletteEntries = 1u << img.bits;
            break;
        case 16:
        case 24:
        case 32:
            break;
        default:
            bad();
    }
    if (img.paletteEntries > 256) bad();
    img.width = int(w);
    img.height = int(h);
    img.paletteAt = headerSize;
    const uint64_t xorAt =
        uint64_t(headerSize) + uint64_t(img.paletteEntries) * img.paletteEntrySize;
    const uint64_t andAt = xorAt + rowStride(img.width, img.bits) * uint64_t(h);
    const uint64_t end = andAt + rowStride(img.width, 1) * uint64_t(h);
    // Some writers put an embedded colour profile straight after the colour rows, where
    // the mask belongs: such an image has no mask and is opaque.
    if (headerSize >= 124 && u32(head + 56) == kEmbeddedProfile) {
        const uint64_t at = u32(head + 112), length = u32(head + 116);
        if (at < andAt || at + length > size) bad();
        if (at < end) img.hasMask = false;
    }
    if (img.hasMask && end > size) bad();
    img.xorAt = uint32_t(xorAt);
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

struct PngMemory {
    const uint8_t* data;
    size_t size;
    size_t pos;
    std::jmp_buf jump;
};

void pngRead(png_structp png, png_bytep out, size_t n) {
    auto* m = static_cast<PngMemory*>(png_get_io_ptr(png));
    if (n > m->size - m->pos) png_error(png, "truncated");
    std::memcpy(out, m->data + m->pos, n);
    m->pos += n;
}

void pngFail(png_structp png, png_const_charp) {
    std::longjmp(static_cast<PngMemory*>(png_get_error_ptr(png))->jump, 1);
}

void pngWarn(png_structp, png_const_charp) {}

// Decodes into RGBA rows (w * 4 bytes each). The buffers are the caller's and sized
// before decoding starts, so that a jump out of libpng leaves nothing to unwind here.
bool decodePngRgba(PngMemory& mem, std::vector<uint8_t>& rgba, std::vector<png_bytep>& rows,
                   int expectW, int expectH) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &mem, pngFail, pngWarn);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(mem.jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &mem, pngRead);
    png_read_info(png, info);
    if (int(png_get_image_width(png, info)) != expectW ||
        int(png_get_image_height(png, info)) != expectH) {
        png_error(png, "size");
    }
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(expectW) * 4) png_error(png, "layout");
    png_read_image(png, rows.data());
    // What follows the pixels (text, IEND) is not needed.
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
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
    const uint8_t* pal = data.data() + img.paletteAt;
    std::array<Rgb, 256> table{};  // indices past the colour table are black
    for (uint32_t i = 0; i < img.paletteEntries; ++i) {
        const uint8_t* e = pal + size_t(i) * img.paletteEntrySize;
        table[i] = makeRgb(e[2], e[1], e[0]);
    }
    const size_t xorStride = rowStride(img.width, img.bits);
    const size_t andStride = rowStride(img.width, 1);
    auto xorRow = [&](int y) {
        return data.data() + img.xorAt + size_t(img.height - 1 - y) * xorStride;
    };
    auto andRow = [&](int y) {
        return data.data() + img.andAt + size_t(img.height - 1 - y) * andStride;
    };

    // A 32-bit image whose alpha is all zero predates alpha and relies on its mask.
    bool useAlpha = false;
    if (img.bits == 32) {
        for (int y = 0; y < img.height && !useAlpha; ++y) {
            const uint8_t* r = xorRow(y);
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
        const uint8_t* r = xorRow(y);
        const uint8_t* m = img.hasMask ? andRow(y) : nullptr;
        for (int x = 0; x < cw; ++x) {
            Rgb c = 0;
            switch (img.bits) {
                case 1:
                    c = table[(r[x >> 3] >> (7 - (x & 7))) & 1];
                    break;
                case 4:
                    c = table[(r[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF];
                    break;
                case 8:
                    c = table[r[x]];
                    break;
                case 16: {
                    const uint16_t v = u16(r + x * 2);
                    auto five = [](int f) { return (f << 3) | (f >> 2); };
                    c = makeRgb(five((v >> 10) & 31), five((v >> 5) & 31), five(v & 31));
                    break;
                }
                case 24:
                    c = makeRgb(r[x * 3 + 2], r[x * 3 + 1], r[x * 3]);
                    break;
                case 32:
                    c = makeRgb(r[x * 4 + 2], r[x * 4 + 1], r[x * 4]);
                    break;
            }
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

void ReadIcoInto(const std::string& path, Bitmap& target) {
    InputFile file(path);
    uint8_t header[6];
    if (file.readAt(0, header, 6) != 6) bad();
    const int type = u16(header + 2), count = u16(header + 4);
    if (u16(header) != 0 || (type != 1 && type != 2) || count == 0) bad();

    const std::vector<uint8_t> dir = readExactly(file, 6, size_t(count) * 16);
    std::vector<IconImage> images;
    images.reserve(count);
    for (int i = 0; i < count; ++i) {
        const uint8_t* e = dir.data() + size_t(i) * 16;
        images.push_back(describe(file, u32(e + 12), u32(e + 8)));
    }
    const IconImage& img = choose(images);
    const std::vector<uint8_t> data = readExactly(file, img.offset, img.size);

    // Decode fully before touching the target, so a bad image leaves it as it was.
    std::vector<uint8_t> rgba;
    if (img.png) {
        std::vector<png_bytep> rows(size_t(img.height));
        rgba.resize(size_t(img.width) * size_t(img.height) * 4);
        for (int y = 0; y < img.height; ++y) rows[y] = rgba.data() + size_t(y) * img.width * 4;
        PngMemory mem{data.data(), data.size(), 0, {}};
        if (!decodePngRgba(mem, rgba, rows, img.width, img.height)) bad();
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
