
/*
 * Checks PNG files saved through vtest::savePicture byte by byte: the signature, chunk order and
 * CRCs, the IHDR fields, the PLTE size and the tRNS contents. It also checks that IDAT chunks are
 * full 65535-byte pieces but the last, the zlib level flag and the Sub filter on every row, and
 * finally the pixels through Pillow. chunksOf splits a file into chunks, and the parameterised
 * test joins all IDAT data back into one zlib stream and inflates it. Two more tests cover IDAT
 * splitting on noise and a failed save that must leave the old file alone.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <random>

#include <zlib.h>

#include "common/TestData.h"
#include "formats/CodecTestSupport.h"
#include "graphics/Errors.h"

using namespace vornelle;
namespace fs = std::filesystem;

namespace {

// Reads 4 bytes big-endian at at; there is no bounds check, so callers keep at + 4 within v.
uint32_t be32(const std::vector<uint8_t>& v, size_t at) {
    return (uint32_t(v[at]) << 24) | (uint32_t(v[at + 1]) << 16) | (uint32_t(v[at + 2]) << 8) |
           uint32_t(v[at + 3]);
}

struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

// Starts after the 8-byte signature; each chunk takes 12 bytes besides its data (length, type,
// CRC). Each CRC is checked over the type and the data, and the walk must end exactly at the
// file's end, so trailing or truncated bytes fail.
std::vector<Chunk> chunksOf(const std::vector<uint8_t>& f) {
    std::vector<Chunk> out;
    size_t at = 8;
    while (at + 12 <= f.size()) {
        uint32_t len = be32(f, at);
        // A length that runs past the end stops the walk, and the final EXPECT_EQ then reports it.
        if (at + 12 + len > f.size()) break;
        Chunk c{std::string(f.begin() + at + 4, f.begin() + at + 8),
                std::vector<uint8_t>(f.begin() + at + 8, f.begin() + at + 8 + len)};
        uLong crc = crc32(0, f.data() + at + 4, len + 4);
        EXPECT_EQ(crc, be32(f, at + 8 + len)) << c.type;
        out.push_back(std::move(c));
        at += 12 + len;
    }
    EXPECT_EQ(at, f.size());
    return out;
}

// A table of n colours from the index alone; the test calls it again to find which entry the tRNS
// key points at.
std::vector<Rgb> rainbow(int n) {
    std::vector<Rgb> p(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) p[i] = makeRgb(i * 37, 255 - i * 11, i * 5);
    return p;
}

// Indexed pictures use every table entry; deep ones a gradient.
Bitmap picture(PixelFormat f, int w, int h) {
    Bitmap b;
    // Formats of 8 bits or fewer are indexed with a table of 2^bits entries, and index (x + 3y)
    // mod 2^bits reaches every entry once the width allows.
    int bits = bitsOf(f);
    if (bits <= 8) {
        b.create(w, h, f, rainbow(1 << bits));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) b.setRawPixel(x, y, uint32_t((x + 3 * y) % (1 << bits)));
    } else {
        b.create(w, h, f);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) b.setPixel(x, y, makeRgb(x * 9, y * 13, (x ^ y) * 7));
    }
    return b;
}

}  // namespace

// The expected IHDR depth and colour type, and the expected chunk list, where any run of IDAT
// chunks is shown once.
struct PngCase {
    const char* name;
    PixelFormat format;
    bool transparent;
    int depth, colorType;
    const char* chunks;
    int w = 21, h = 7;  // beyond 1 MiB of rows, the data is compressed in several bands
};

void PrintTo(const PngCase& c, std::ostream* os) {
    *os << c.name;
}

class PngWriterLayout : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngWriterLayout, ChunksFiltersAndPixels) {
    const auto c = GetParam();
    vtest::TempDir tmp;
    const int w = c.w, h = c.h;
    Bitmap pic = picture(c.format, w, h);
    pic.setTransparent(c.transparent);
    // Only the low 24 bits are kept, so the key compares with pixels and with the tRNS bytes
    // below.
    const Rgb key = pic.transparentColor() & 0xFFFFFF;  // the bottom-left pixel's colour
    const fs::path file = tmp / "a.png";
    vtest::savePicture(file.string(), pic);
    auto bytes = vtest::readFileBytes(file);
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
              (std::vector<uint8_t>{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));

    auto chunks = chunksOf(bytes);
    std::string list;
    std::vector<uint8_t> z;
    std::vector<size_t> idatSizes;
    for (const auto& ch : chunks) {
        if (ch.type == "IDAT") {
            z.insert(z.end(), ch.data.begin(), ch.data.end());
            idatSizes.push_back(ch.data.size());
            // A run of IDATs counts once, so the list does not depend on how many pieces the data
            // needed.
            if (!list.ends_with("IDAT ")) list += "IDAT ";
        } else {
            list += ch.type + " ";
        }
    }
    EXPECT_EQ(list, c.chunks);
    // Every IDAT but the last must be exactly 65535 bytes.
    for (size_t i = 0; i + 1 < idatSizes.size(); ++i) EXPECT_EQ(idatSizes[i], 65535u) << i;

    const auto& ihdr = chunks.at(0).data;
    EXPECT_EQ(be32(ihdr, 0), uint32_t(w));
    EXPECT_EQ(be32(ihdr, 4), uint32_t(h));
    EXPECT_EQ(ihdr[8], c.depth);
    EXPECT_EQ(ihdr[9], c.colorType);
    // Compression, filter and interlace methods must all be 0.
    EXPECT_EQ(ihdr[10] | ihdr[11] | ihdr[12], 0);
    if (c.colorType == 3) {
        ASSERT_EQ(chunks.at(1).type, "PLTE");
        // Three bytes per entry and 2^depth entries: depth 4 gives 48 bytes.
        EXPECT_EQ(chunks.at(1).data.size(), size_t(3) << c.depth);
    }
    if (c.transparent) {
        // tRNS comes right after PLTE for indexed files and right after IHDR for RGB.
        const auto& trns = chunks.at(c.colorType == 3 ? 2 : 1);
        ASSERT_EQ(trns.type, "tRNS");
        if (c.colorType == 2) {
            // For RGB, tRNS holds three 16-bit big-endian samples: a zero high byte and the key's
            // 8-bit channel.
            EXPECT_EQ(trns.data,
                      (std::vector<uint8_t>{0, uint8_t(redOf(key)), 0, uint8_t(greenOf(key)), 0,
                                            uint8_t(blueOf(key))}));
        } else {
            // Opaque entries up to the first of the transparent colour, which is clear.
            const auto pal = rainbow(1 << c.depth);
            // The first table index equal to the key; if that is 3, the expected tRNS is 255, 255,
            // 255, 0.
            size_t first = std::find(pal.begin(), pal.end(), key) - pal.begin();
            std::vector<uint8_t> want(first + 1, 255);
            want.back() = 0;
            EXPECT_EQ(trns.data, want);
        }
    }

    // Level 7 (zlib's FLEVEL 3) and filter Sub on every row.
    ASSERT_GE(z.size(), 2u);
    // FLEVEL is the top two bits of the zlib header's second byte.
    EXPECT_EQ(z[1] >> 6, 3);
    // Bytes per row, rounded up: Bit1 at width 21 gives (21 + 7) / 8 = 3, and 8-bit RGB gives 21 *
    // 24 / 8 = 63.
    const size_t rowBytes = (size_t(w) * c.depth * (c.colorType == 2 ? 3 : 1) + 7) / 8;
    // 16 spare bytes let a slightly longer stream still inflate, so the length check below reports
    // it.
    std::vector<uint8_t> raw(h * (rowBytes + 1) + 16);
    uLongf rawLen = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &rawLen, z.data(), z.size()), Z_OK);
    ASSERT_EQ(rawLen, h * (rowBytes + 1));
    // The first byte of each row is its filter type; 1 is Sub.
    for (int y = 0; y < h; ++y) EXPECT_EQ(raw[y * (rowBytes + 1)], 1) << "row " << y;

    // The structural checks above run without Pillow; only the pixel comparison is skipped.
    if (!vtest::havePillow()) GTEST_SKIP() << "Pillow absent";
    auto img = vtest::pillowDecode(file, true);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->width, w);
    ASSERT_EQ(img->height, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Rgb e = pic.pixel(x, y);
            const uint8_t* p = &img->pixels[(size_t(y) * w + x) * 4];
            ASSERT_EQ(makeRgb(p[0], p[1], p[2]), e & 0xFFFFFF) << x << "," << y;
            // Alpha must be 0 exactly where a transparent picture's pixel equals the key, and 255
            // elsewhere.
            ASSERT_EQ(p[3], c.transparent && (e & 0xFFFFFF) == key ? 0 : 255) << x << "," << y;
        }
}

// The band cases all exceed 1 MiB of rows: bit24bands is 1200 rows of 3001 bytes, and bit1bands is
// 2300 rows of 502 bytes.
INSTANTIATE_TEST_SUITE_P(
    Formats, PngWriterLayout,
    ::testing::Values(
        PngCase{"bit1", PixelFormat::Bit1, false, 1, 3, "IHDR PLTE IDAT IEND "},
        PngCase{"bit4", PixelFormat::Bit4, false, 4, 3, "IHDR PLTE IDAT IEND "},
        PngCase{"bit8key", PixelFormat::Bit8, true, 8, 3, "IHDR PLTE tRNS IDAT IEND "},
        PngCase{"bit4key", PixelFormat::Bit4, true, 4, 3, "IHDR PLTE tRNS IDAT IEND "},
        PngCase{"bit15", PixelFormat::Bit15, false, 8, 2, "IHDR IDAT IEND "},
        PngCase{"bit16", PixelFormat::Bit16, false, 8, 2, "IHDR IDAT IEND "},
        PngCase{"bit24", PixelFormat::Bit24, false, 8, 2, "IHDR IDAT IEND "},
        PngCase{"bit24key", PixelFormat::Bit24, true, 8, 2, "IHDR tRNS IDAT IEND "},
        PngCase{"device", PixelFormat::Device, false, 8, 2, "IHDR IDAT IEND "},
        PngCase{"bit32key", PixelFormat::Bit32, true, 8, 2, "IHDR tRNS IDAT IEND "},
        PngCase{"bit1bands", PixelFormat::Bit1, false, 1, 3, "IHDR PLTE IDAT IEND ", 4001, 2300},
        PngCase{"bit4bands", PixelFormat::Bit4, true, 4, 3, "IHDR PLTE tRNS IDAT IEND ", 1999,
                1200},
        PngCase{"bit16bands", PixelFormat::Bit16, false, 8, 2, "IHDR IDAT IEND ", 700, 1100},
        PngCase{"bit24bands", PixelFormat::Bit24, false, 8, 2, "IHDR IDAT IEND ", 1000, 1200}),
    [](const auto& info) { return std::string(info.param.name); });

// 300 rows of 900 random bytes barely compress, so the 270,000 bytes need at least four IDATs,
// since four full ones hold 262,140.
TEST(PngWriter, IdatChunksAre65535BytesButTheLast) {
    vtest::TempDir tmp;
    Bitmap noise;
    noise.create(300, 300, PixelFormat::Bit24);
    std::mt19937 rng(7);
    for (int y = 0; y < 300; ++y) {
        uint8_t* p = noise.mutableScanLine(y);
        // 900 bytes per row: 3 per pixel over 300 pixels.
        for (int i = 0; i < 900; ++i) p[i] = uint8_t(rng());
    }
    vtest::savePicture((tmp / "n.png").string(), noise);
    std::vector<size_t> sizes;
    for (const auto& ch : chunksOf(vtest::readFileBytes(tmp / "n.png")))
        if (ch.type == "IDAT") sizes.push_back(ch.data.size());
    ASSERT_GE(sizes.size(), 4u);
    for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 65535u);
    EXPECT_GT(sizes.back(), 0u);
    EXPECT_LE(sizes.back(), 65535u);
}

// The existing file must keep its three bytes after the failed save.
TEST(PngWriter, EncoderFailureLeavesTheOldFile) {
    vtest::TempDir tmp;
    const fs::path file = tmp / "old.png";
    vtest::writeFileBytes(file, {'O', 'L', 'D'});
    Bitmap wide;
    wide.create(1000001, 1, PixelFormat::Bit8, {kBlack});  // beyond libpng's width limit
    EXPECT_THROW(vtest::savePicture(file.string(), wide), Error);
    EXPECT_EQ(vtest::readFileBytes(file), (std::vector<uint8_t>{'O', 'L', 'D'}));
    // Only the old file is left in the directory, so the failed save leaves no other file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}
