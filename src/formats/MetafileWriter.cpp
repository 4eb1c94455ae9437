#include "formats/MetafileWriter.h"

// An enhanced metafile here is: EMR_HEADER, the bitmap transfer(s), EMR_EOF. A placeable
// Windows metafile is the 22-byte placeable header, META_HEADER, SETMAPMODE (anisotropic),
// SETWINDOWORG, SETWINDOWEXT, the transfer(s) as META_STRETCHDIB, META_EOF.
//
// The reference device is a screen of 1920 x 1080 pixels at 96 dots per inch, that is
// 508 x 285.75 mm: one pixel is 2540 / 96 hundredths of a millimetre on both axes, so a
// picture's frame gives back its exact size in pixels.
//
// A picture marked transparent is drawn through its mask, in two transfers: the mask
// (white where the transparent colour is, black elsewhere) with SRCAND, then the
// picture with those pixels black with SRCPAINT, which leaves them undrawn.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <uemf.h>
#include <uwmf.h>

#include "formats/Dib.h"
#include "formats/FileIO.h"
#include "graphics/Errors.h"

namespace vornelle {

namespace {

constexpr int kScreenWidthPx = 1920;
constexpr int kScreenHeightPx = 1080;
constexpr int kScreenWidthMm = 508;   // 1920 / 96 inches
constexpr int kScreenHeightMm = 286;  // 285.75, as the whole millimetres a screen reports
constexpr int kScreenWidthUm = 508000;
constexpr int kScreenHeightUm = 285750;
constexpr uint32_t kSrcAnd = 0x008800C6;
constexpr uint32_t kSrcPaint = 0x00EE0086;

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};
using Record = std::unique_ptr<char, FreeDeleter>;

Record checked(char* rec) {
    if (!rec) throw OutOfMemoryError();
    return Record(rec);
}

int64_t divRoundHalfEven(int64_t num, int64_t den) {
    int64_t q = num / den, r = num % den;
    if (2 * r > den || (2 * r == den && (q & 1))) ++q;
    return q;
}

// A device-independent bitmap split the way the records want it.
struct Dib {
    std::vector<uint8_t> bytes;  // header, colour table, pixels
    size_t headerSize = 0;       // header + colour table
    const U_BITMAPINFO* info() const { return reinterpret_cast<const U_BITMAPINFO*>(bytes.data()); }
    char* pixels() { return reinterpret_cast<char*>(bytes.data() + headerSize); }
    uint32_t pixelBytes() const { return uint32_t(bytes.size() - headerSize); }
};

Dib makeDib(const Bitmap& picture) {
    Dib d;
    d.bytes = dib::write(picture, false);
    if (d.bytes.size() < 40) throw Error("Image incorrecte");
    uint32_t clrUsed = 0;
    uint16_t bitCount = 0;
    std::memcpy(&bitCount, d.bytes.data() + 14, 2);
    std::memcpy(&clrUsed, d.bytes.data() + 32, 4);
    size_t colors = bitCount <= 8 ? (clrUsed ? clrUsed : (size_t(1) << bitCount)) : clrUsed;
    d.headerSize = 40 + 4 * colors;
    if (d.headerSize > d.bytes.size()) throw Error("Image incorrecte");
    // Some players ignore a colour table whose length is left implicit.
    clrUsed = uint32_t(colors);
    std::memcpy(d.bytes.data() + 32, &clrUsed, 4);
    return d;
}

// The bitmaps to transfer: the picture itself, or mask and masked picture.
struct Transfer {
    Dib dib;
    uint32_t rop;
};

std::vector<Transfer> transfers(const Bitmap& picture) {
    std::vector<Transfer> out;
    const int bits = picture.bitsPerPixel();
    if (!picture.transparent()) {
        if (bits == 15 || bits == 16) {
            Bitmap copy = picture;
            copy.setPixelFormat(PixelFormat::Bit24);
            out.push_back({makeDib(copy), U_SRCCOPY});
        } else {
            out.push_back({makeDib(picture), U_SRCCOPY});
        }
        return out;
    }
    const Rgb key = picture.transparentColor() & 0xFFFFFF;
    const int w = picture.width(), h = picture.height();
    Bitmap mask;
    mask.create(w, h, PixelFormat::Bit1, {kBlack, kWhite});
    Bitmap masked = picture;
    masked.setPixelFormat(PixelFormat::Bit24);
    for (int y = 0; y < h; ++y) {
        uint8_t* m = mask.mutableScanLine(y);
        std::fill(m, m + mask.stride(), 0);
        uint8_t* p = masked.mutableScanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            if (makeRgb(p[2], p[1], p[0]) == key) {
                m[x / 8] |= uint8_t(0x80 >> (x % 8));
                p[0] = p[1] = p[2] = 0;
            }
        }
    }
    out.push_back({makeDib(mask), kSrcAnd});
    out.push_back({makeDib(masked), kSrcPaint});
    return out;
}

void writeEmfRecords(OutputFile& out, const Bitmap& picture, std::vector<Transfer>& parts,
                     int32_t frameW, int32_t frameH) {
    const int32_t w = picture.width(), h = picture.height();
    const U_RECTL bounds{0, 0, w - 1, h - 1};
    const U_RECTL frame{0, 0, frameW, frameH};
    Record header = checked(U_EMRHEADER_set(bounds, frame, nullptr, 0, nullptr,
                                            sizel_set(kScreenWidthPx, kScreenHeightPx),
                                            sizel_set(kScreenWidthMm, kScreenHeightMm), 0));
    std::vector<Record> body;
    for (Transfer& t : parts) {
        body.push_back(checked(U_EMRSTRETCHDIBITS_set(
            bounds, point32_set(0, 0), point32_set(w, h), point32_set(0, 0), point32_set(w, h),
            U_DIB_RGB_COLORS, t.rop, const_cast<U_BITMAPINFO*>(t.dib.info()), t.dib.pixelBytes(),
            t.dib.pixels())));
        t.dib.bytes = {};  // the record holds its own copy
    }
    EMFTRACK track{};
    body.push_back(checked(U_EMREOF_set(0, nullptr, &track)));

    auto sizeOf = [](const Record& r) { return reinterpret_cast<const U_EMR*>(r.get())->nSize; };
    uint64_t total = sizeOf(header);
    for (const Record& r : body) total += sizeOf(r);
    if (total > UINT32_MAX) throw Error("Image trop grande pour le format EMF");
    char* hp = header.get();
    const uint32_t nBytes = uint32_t(total), nRecords = uint32_t(body.size() + 1);
    const uint16_t nHandles = 1;  // handle 0 is the metafile's own
    const uint32_t micrometres[2] = {kScreenWidthUm, kScreenHeightUm};
    std::memcpy(hp + 48, &nBytes, 4);
    std::memcpy(hp + 52, &nRecords, 4);
    std::memcpy(hp + 56, &nHandles, 2);
    if (sizeOf(header) >= 108) std::memcpy(hp + 100, micrometres, 8);

    out.write(hp, sizeOf(header));
    for (const Record& r : body) out.write(r.get(), sizeOf(r));
}

void writeWmfRecords(OutputFile& out, const Bitmap& picture, std::vector<Transfer>& parts,
                     int32_t frameW, int32_t frameH) {
    const int w = picture.width(), h = picture.height();
    const int64_t right = divRoundHalfEven(int64_t(frameW) * 96, 2540);
    const int64_t bottom = divRoundHalfEven(int64_t(frameH) * 96, 2540);
    if (w > 32767 || h > 32767 || right > 32767 || bottom > 32767) {
        throw Error("Image trop grande pour le format WMF");
    }

    std::vector<Record> body;
    body.push_back(checked(U_WMRSETMAPMODE_set(U_MM_ANISOTROPIC)));
    body.push_back(checked(U_WMRSETWINDOWORG_set(point16_set(0, 0))));
    body.push_back(checked(U_WMRSETWINDOWEXT_set(point16_set(int16_t(right), int16_t(bottom)))));
    for (Transfer& t : parts) {
        body.push_back(checked(U_WMRSTRETCHDIB_set(
            point16_set(0, 0), point16_set(int16_t(w), int16_t(h)), point16_set(0, 0),
            point16_set(int16_t(w), int16_t(h)), U_DIB_RGB_COLORS, t.rop, t.dib.info(),
            t.dib.pixelBytes(), t.dib.pixels())));
        t.dib.bytes = {};
    }
    body.push_back(checked(U_WMREOF_set()));

    auto bytesOf = [](const Record& r) {
        return uint64_t(U_wmr_size(reinterpret_cast<const U_METARECORD*>(r.get())));
    };
    constexpr uint32_t kHeaderBytes = 18;
    uint64_t total = kHeaderBytes, largest = 0;
    for (const Record& r : body) {
        total += bytesOf(r);
        largest = std::max(largest, bytesOf(r));
    }
    if (total / 2 > UINT32_MAX) throw Error("Image trop grande pour le format WMF");

    // Placeable header: key, handle, bounding box, units per inch, reserved, checksum.
    uint16_t placeable[11] = {0xCDD7,           0x9AC6, 0, 0, 0, uint16_t(right),
                              uint16_t(bottom), 96,     0, 0, 0};
    for (int i = 0; i < 10; ++i) placeable[10] ^= placeable[i];
    out.write(placeable, sizeof placeable);

    Record header = checked(U_WMRHEADER_set(nullptr, 0));
    const uint32_t totalWords = uint32_t(total / 2), largestWords = uint32_t(largest / 2);
    const uint16_t objects = 0;
    char* hp = header.get();
    std::memcpy(hp + 6, &totalWords, 4);
    std::memcpy(hp + 10, &objects, 2);
    std::memcpy(hp + 12, &largestWords, 4);
    out.write(hp, kHeaderBytes);
    for (const Record& r : body) out.write(r.get(), size_t(bytesOf(r)));
}

void writeMetafile(OutputFile& out, const Bitmap& picture, bool wmf) {
    if (picture.isEmpty()) throw Error("Il n'ya pas d'image !");
    const int32_t frameW = int32_t(
        divRoundHalfEven(int64_t(picture.width()) * 100 * kScreenWidthUm, kScreenWidthPx * 1000LL));
    const int32_t frameH = int32_t(divRoundHalfEven(
        int64_t(picture.height()) * 100 * kScreenHeightUm, kScreenHeightPx * 1000LL));
    if (wmf && (picture.width() > 32767 || picture.height() > 32767)) {
        throw Error("Image trop grande pour le format WMF");
    }
    std::vector<Transfer> parts = transfers(picture);
    if (wmf) {
        writeWmfRecords(out, picture, parts, frameW, frameH);
    } else {
        writeEmfRecords(out, picture, parts, frameW, frameH);
    }
}

}  // namespace

void writeEmf(OutputFile& out, const Bitmap& picture, const SaveOptions&) {
    writeMetafile(out, picture, false);
}

void writeWmf(OutputFile& out, const Bitmap& picture, const SaveOptions&) {
    writeMetafile(out, picture, true);
}

}  // namespace vornelle
