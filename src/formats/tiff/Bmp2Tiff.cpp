// The TIFF writer: little-endian, uncompressed, the whole picture in one strip and one
// image file directory, placed at the end of the file.
//
// Layout. Header (8 bytes): "II", 42, the directory's offset (written as 8 and patched
// last). Blocks follow each other with no fill bytes, so the directory may start at an
// odd offset. By bits per pixel:
//   1          bilevel  header | rows | XRes | YRes | Software | directory (14 entries)
//   4, 8       palette  header | colour map | XRes | YRes | Software | rows | directory (15)
//   15 to 32   RGB      header | XRes | YRes | BitsPerSample | Software | rows | directory (15)
// Directory: entry count (16 bits), 12-byte entries in ascending tag order (tag, type,
// count, value or offset as 32 bits), next-directory offset 0. Resolutions are the
// RATIONAL 877/10 per inch; Software is the ten bytes "Zelbo soft" without a zero byte.
// The colour map holds 2^bits reds, then greens, then blues, each component times 256.
#include "formats/tiff/Bmp2Tiff.h"

#include <array>
#include <cstring>
#include <vector>

#include "formats/FileIO.h"
#include "graphics/Errors.h"

namespace vornelle {

namespace {

enum : uint16_t { kAscii = 2, kShort = 3, kLong = 4, kRational = 5 };
enum : uint16_t {
    kNewSubfileType = 254,
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kPhotometric = 262,
    kStripOffsets = 273,
    kSamplesPerPixel = 277,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kXResolution = 282,
    kYResolution = 283,
    kPlanarConfiguration = 284,
    kResolutionUnit = 296,
    kSoftware = 305,
    kColorMap = 320,
};

constexpr char kSoftwareText[] = "Zelbo soft";
constexpr size_t kSoftwareLength = sizeof kSoftwareText - 1;  // no terminating zero
constexpr uint64_t kMaxOffset = 0xFFFFFFFFu;

struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;
};

void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Offsets are the output's positions; the size check up front keeps them within 32 bits.
uint32_t here(const OutputFile& out) {
    return uint32_t(out.position());
}

uint32_t writeResolution(OutputFile& out) {
    uint8_t r[8];
    put32(r, 877);
    put32(r + 4, 10);
    uint32_t at = here(out);
    out.write(r, sizeof r);
    return at;
}

uint32_t writeSoftware(OutputFile& out) {
    uint32_t at = here(out);
    out.write(kSoftwareText, kSoftwareLength);
    return at;
}

void writeDirectory(OutputFile& out, const std::vector<Entry>& entries) {
    std::vector<uint8_t> dir(2 + 12 * entries.size() + 4, 0);
    put16(dir.data(), uint32_t(entries.size()));
    uint8_t* p = dir.data() + 2;
    for (const Entry& e : entries) {
        put16(p, e.tag);
        put16(p + 2, e.type);
        put32(p + 4, e.count);
        put32(p + 8, e.value);
        p += 12;
    }
    uint32_t at = here(out);
    out.write(dir.data(), dir.size());
    uint8_t offset[4];
    put32(offset, at);
    out.writeAt(4, offset, sizeof offset);
}

// Colour-table entry i; entries the table does not define are black.
Rgb tableColor(const Bitmap& picture, int i) {
    const std::vector<Rgb>& table = picture.palette();
    return size_t(i) < table.size() ? table[size_t(i)] : kBlack;
}

int lightness(Rgb c) {
    return 299 * redOf(c) + 587 * greenOf(c) + 114 * blueOf(c);
}

void writeRows(OutputFile& out, const Bitmap& picture, size_t rowBytes) {
    for (int y = 0; y < picture.height(); ++y) out.write(picture.scanLine(y), rowBytes);
}

// Pixels become red, green, blue in a row buffer; the picture is never touched.
void writeRgbRows(OutputFile& out, const Bitmap& picture) {
    const int w = picture.width();
    const int bits = picture.bitsPerPixel();
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int y = 0; y < picture.height(); ++y) {
        const uint8_t* s = picture.scanLine(y);
        uint8_t* d = row.data();
        if (bits == 32) {
            for (int x = 0; x < w; ++x, s += 4, d += 3) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
        } else if (bits == 24) {
            for (int x = 0; x < w; ++x, s += 3, d += 3) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
        } else {
            // 15 and 16 bits: the picture knows how its words widen to 8 bits a channel.
            for (int x = 0; x < w; ++x, d += 3) {
                Rgb c = picture.pixel(x, y);
                d[0] = uint8_t(redOf(c));
                d[1] = uint8_t(greenOf(c));
                d[2] = uint8_t(blueOf(c));
            }
        }
        out.write(row.data(), row.size());
    }
}

}  // namespace

void SaveTiff(const std::string& fileName, const Bitmap& picture) {
    OutputFile out(fileName);
    WriteTiff(out, picture);
    out.commit();
}

void WriteTiff(OutputFile& out, const Bitmap& picture) {
    if (picture.isEmpty() || picture.width() <= 0 || picture.height() <= 0) return;

    const uint32_t w = uint32_t(picture.width());
    const uint32_t h = uint32_t(picture.height());
    const int bits = picture.bitsPerPixel();
    const bool bilevel = bits == 1;
    const bool palette = bits == 4 || bits == 8;

    const uint64_t rowBytes = bilevel     ? (uint64_t(w) + 7) / 8
                              : bits == 4 ? (uint64_t(w) + 1) / 2
                              : bits == 8 ? uint64_t(w)
                                          : uint64_t(w) * 3;
    const uint64_t strip = rowBytes * h;
    const uint32_t colours = palette ? 1u << bits : 0;
    const uint64_t colourMapBytes = 6ull * colours;
    const uint64_t fileSize = bilevel   ? 208 + strip
                              : palette ? 220 + colourMapBytes + strip
                                        : 226 + strip;
    if (fileSize > kMaxOffset) throw Error("Image trop grande pour le format TIFF");

    uint8_t header[8] = {'I', 'I'};
    put16(header + 2, 42);
    put32(header + 4, 8);
    out.write(header, sizeof header);

    // Pictures beyond 65535 pixels need LONG dimensions; the others keep SHORT.
    const uint16_t dimType = (w > 0xFFFF || h > 0xFFFF) ? kLong : kShort;
    std::vector<Entry> entries;

    if (bilevel) {
        uint32_t stripAt = here(out);
        writeRows(out, picture, size_t(rowBytes));
        uint32_t xRes = writeResolution(out);
        uint32_t yRes = writeResolution(out);
        uint32_t software = writeSoftware(out);
        // Say which value is white so that the picture reads back with its own colours.
        bool zeroIsWhite = lightness(tableColor(picture, 0)) > lightness(tableColor(picture, 1));
        entries = {
            {kNewSubfileType, kLong, 1, 0},
            {kImageWidth, dimType, 1, w},
            {kImageLength, dimType, 1, h},
            {kBitsPerSample, kShort, 1, 1},
            {kCompression, kShort, 1, 1},
            {kPhotometric, kShort, 1, zeroIsWhite ? 0u : 1u},
            {kStripOffsets, kLong, 1, stripAt},
            {kSamplesPerPixel, kShort, 1, 1},
            {kRowsPerStrip, kLong, 1, h},
            {kStripByteCounts, kLong, 1, uint32_t(strip)},
            {kXResolution, kRational, 1, xRes},
            {kYResolution, kRational, 1, yRes},
            {kResolutionUnit, kShort, 1, 2},
            {kSoftware, kAscii, uint32_t(kSoftwareLength), software},
        };
    } else if (palette) {
        std::array<uint16_t, 256> reds{}, greens{}, blues{};
        for (uint32_t i = 0; i < colours; ++i) {
            Rgb c = tableColor(picture, int(i));
            reds[i] = uint16_t(redOf(c) << 8);
            greens[i] = uint16_t(greenOf(c) << 8);
            blues[i] = uint16_t(blueOf(c) << 8);
        }
        std::array<uint8_t, 6 * 256> map;
        uint8_t* p = map.data();
        for (const auto* channel : {&reds, &greens, &blues}) {
            for (uint32_t i = 0; i < colours; ++i, p += 2) put16(p, (*channel)[i]);
        }
        uint32_t mapAt = here(out);
        out.write(map.data(), size_t(colourMapBytes));
        uint32_t xRes = writeResolution(out);
        uint32_t yRes = writeResolution(out);
        uint32_t software = writeSoftware(out);
        uint32_t stripAt = here(out);
        writeRows(out, picture, size_t(rowBytes));
        entries = {
            {kNewSubfileType, kLong, 1, 0},
            {kImageWidth, dimType, 1, w},
            {kImageLength, dimType, 1, h},
            {kBitsPerSample, kShort, 1, uint32_t(bits)},
            {kCompression, kShort, 1, 1},
            {kPhotometric, kShort, 1, 3},
            {kStripOffsets, kLong, 1, stripAt},
            {kSamplesPerPixel, kShort, 1, 1},
            {kRowsPerStrip, kLong, 1, h},
            {kStripByteCounts, kLong, 1, uint32_t(strip)},
            {kXResolution, kRational, 1, xRes},
            {kYResolution, kRational, 1, yRes},
            {kResolutionUnit, kShort, 1, 2},
            {kSoftware, kAscii, uint32_t(kSoftwareLength), software},
            {kColorMap, kShort, 3 * colours, mapAt},
        };
    } else {
        uint32_t xRes = writeResolution(out);
        uint32_t yRes = writeResolution(out);
        uint8_t samples[6];
        put16(samples, 8);
        put16(samples + 2, 8);
        put16(samples + 4, 8);
        uint32_t samplesAt = here(out);
        out.write(samples, sizeof samples);
        uint32_t software = writeSoftware(out);
        uint32_t stripAt = here(out);
        writeRgbRows(out, picture);
        entries = {
            {kNewSubfileType, kLong, 1, 0},
            {kImageWidth, dimType, 1, w},
            {kImageLength, dimType, 1, h},
            {kBitsPerSample, kShort, 3, samplesAt},
            {kCompression, kShort, 1, 1},
            {kPhotometric, kShort, 1, 2},
            {kStripOffsets, kLong, 1, stripAt},
            {kSamplesPerPixel, kShort, 1, 3},
            {kRowsPerStrip, kLong, 1, h},
            {kStripByteCounts, kLong, 1, uint32_t(strip)},
            {kXResolution, kRational, 1, xRes},
            {kYResolution, kRational, 1, yRes},
            {kPlanarConfiguration, kShort, 1, 1},
            {kResolutionUnit, kShort, 1, 2},
            {kSoftware, kAscii, uint32_t(kSoftwareLength), software},
        };
    }
    writeDirectory(out, entries);
}

}  // namespace vornelle
