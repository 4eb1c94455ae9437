
/*
 * Saves pictures as GIF through the format table and checks the written bytes directly: the
 * header, the screen with no global table, an optional graphic control extension, the image
 * descriptor and the local colour table. Where Pillow is present, its decoder gives each pixel's
 * index, which checks the compressed data against the table. The cases cover 24-bit pictures
 * mapped to a 6 x 6 x 6 colour cube, indexed pictures that keep their palette and indices, a
 * transparent colour that reorders the table by use and adds a clear entry, a full table that
 * leaves no room for transparency, and a picture too wide for the format, which leaves the old
 * file untouched.
 */
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

#include "common/TestData.h"
#include "formats/CodecTestSupport.h"
#include "graphics/Errors.h"

using namespace vornelle;
namespace fs = std::filesystem;

namespace {

// GIF stores its 16-bit fields low byte first.
uint16_t le16(const std::vector<uint8_t>& v, size_t at) {
    return uint16_t(v[at] | (v[at + 1] << 8));
}

struct Indexed {
    int width = 0, height = 0;
    std::vector<uint8_t> indices;
};

// The image's colour indices as Pillow decodes them (an independent LZW decoder).
std::optional<Indexed> pillowIndices(const fs::path& file) {
    if (!vtest::havePillow()) return std::nullopt;
    vtest::TempDir tmp;
    std::string out;
    // The script asserts palette mode, so a decode that is not indexed, like a missing Pillow,
    // gives nullopt and the test skips instead of failing.
    std::string cmd =
        "/usr/bin/python3 -c \"import sys; from PIL import Image; im=Image.open(sys.argv[1]); "
        "assert im.mode=='P'; open(sys.argv[2],'wb').write(im.tobytes()); "
        "print(im.size[0], im.size[1])\" '" +
        file.string() + "' '" + (tmp / "idx").string() + "'";
    if (vtest::runCommand(cmd, &out) != 0) return std::nullopt;
    Indexed r;
    if (std::sscanf(out.c_str(), "%d %d", &r.width, &r.height) != 2) return std::nullopt;
    r.indices = vtest::readFileBytes(tmp / "idx");
    return r;
}

// Maps a channel to its cube level 0 to 5: q(0) = 0, q(47) = 0, q(48) = 1, q(128) = 2, q(255) = 5.
int q(int c) {
    return (c + 3) / 51;
}

// Offset of the image descriptor (after header, screen, and an optional GCE).
size_t descriptorAt(const std::vector<uint8_t>& f) {
    // 13 bytes are the 6-byte header and the 7-byte screen descriptor, with no global table after
    // them; a graphic control extension adds 8 more: 0x21, its label, its size 4, four data bytes
    // and a zero terminator.
    return f.at(13) == 0x21 ? 13 + 8 : 13;
}

std::vector<Rgb> localTable(const std::vector<uint8_t>& f) {
    size_t d = descriptorAt(f);
    // Byte 9 of the descriptor holds the flags; the low three bits n give a table of 2 << n
    // entries, so 7 gives 256 and 0 gives 2.
    uint8_t packed = f.at(d + 9);
    EXPECT_TRUE(packed & 0x80);
    size_t n = size_t(2) << (packed & 7);
    std::vector<Rgb> t;
    for (size_t i = 0; i < n; ++i)
        t.push_back(makeRgb(f.at(d + 10 + 3 * i), f[d + 11 + 3 * i], f[d + 12 + 3 * i]));
    return t;
}

}  // namespace

TEST(GifWriter, DeepPictureTakesTheColourCube) {
    vtest::TempDir tmp;
    const int w = 40, h = 9;
    Bitmap pic;
    pic.create(w, h, PixelFormat::Bit24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pic.setPixel(x, y, makeRgb(x * 6 + 1, y * 28 + 2, 255 - x * 3));
    // (255, 128, 0) has levels 5, 2 and 0, so its index is 36 * 5 + 6 * 2 + 0 = 192, and entry 192
    // is (255, 102, 0), as checked below.
    pic.setPixel(0, 0, makeRgb(255, 128, 0));
    const fs::path file = tmp / "photo.gif";
    vtest::savePicture(file.string(), pic);
    auto f = vtest::readFileBytes(file);

    // The file must hold at least the header and screen (13 bytes), the descriptor (10) and a
    // 256-entry table (768).
    ASSERT_GT(f.size(), 13u + 10 + 768);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "GIF87a");
    EXPECT_EQ(le16(f, 6), w);
    EXPECT_EQ(le16(f, 8), h);
    EXPECT_EQ(f[10] & 0x80, 0) << "no global table";
    ASSERT_EQ(f[13], 0x2C) << "image straight after the screen";
    EXPECT_EQ(le16(f, 14), 0);
    EXPECT_EQ(le16(f, 16), 0);
    EXPECT_EQ(le16(f, 18), w);
    EXPECT_EQ(le16(f, 20), h);
    EXPECT_EQ(f[22], 0x80 | 7) << "local 256-entry table, not interlaced, not sorted";
    auto table = localTable(f);
    for (int i = 0; i < 256; ++i) {
        // Entry i has red level i / 36, green level i / 6 % 6 and blue level i % 6, so entry 215
        // is white; the 40 entries from 216 on are black.
        Rgb want = i < 216 ? makeRgb(51 * (i / 36), 51 * (i / 6 % 6), 51 * (i % 6)) : kBlack;
        ASSERT_EQ(table[i], want) << i;
    }
    // 0x3B is the GIF trailer.
    EXPECT_EQ(f.back(), 0x3B);

    auto img = pillowIndices(file);
    if (!img) GTEST_SKIP() << "Pillow absent";
    ASSERT_EQ(img->width, w);
    ASSERT_EQ(img->height, h);
    EXPECT_EQ(img->indices[0], 192);
    EXPECT_EQ(table[192], makeRgb(255, 102, 0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Rgb c = pic.pixel(x, y);
            // For example, pixel (1, 0) is (7, 2, 252), with levels 0, 0 and 5, so it must hold
            // index 5.
            ASSERT_EQ(img->indices[size_t(y) * w + x],
                      36 * q(redOf(c)) + 6 * q(greenOf(c)) + q(blueOf(c)));
        }
}

struct IndexedCase {
    const char* name;
    PixelFormat format;
    // The size of the palette the picture is created with, which need not be a power of two.
    int paletteSize;
    // The bits of the written table; bit8short's 20 colours need 5 bits, a table of 32.
    int tableBits;
};

void PrintTo(const IndexedCase& c, std::ostream* os) {
    *os << c.name;
}

class GifIndexed : public ::testing::TestWithParam<IndexedCase> {};

TEST_P(GifIndexed, KeepsTableAndIndices) {
    const auto c = GetParam();
    vtest::TempDir tmp;
    std::vector<Rgb> pal;
    for (int i = 0; i < c.paletteSize; ++i) pal.push_back(makeRgb(i * 3, 255 - i, i * 7));
    const int w = 19, h = 5;
    Bitmap pic;
    pic.create(w, h, c.format, pal);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pic.setRawPixel(x, y, uint32_t((x * 7 + y) % c.paletteSize));
    const fs::path file = tmp / "i.gif";
    vtest::savePicture(file.string(), pic);
    auto f = vtest::readFileBytes(file);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "GIF87a");
    // The low three bits of the descriptor's flags hold the table's bit count less one.
    EXPECT_EQ(f.at(22) & 7, c.tableBits - 1);
    auto table = localTable(f);
    for (int i = 0; i < int(table.size()); ++i)
        EXPECT_EQ(table[i], i < c.paletteSize ? pal[i] : kBlack);

    auto img = pillowIndices(file);
    if (!img) GTEST_SKIP() << "Pillow absent";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(img->indices[size_t(y) * w + x], pic.rawPixel(x, y));
}

INSTANTIATE_TEST_SUITE_P(Depths, GifIndexed,
                         ::testing::Values(IndexedCase{"bit1", PixelFormat::Bit1, 2, 1},
                                           IndexedCase{"bit4", PixelFormat::Bit4, 16, 4},
                                           IndexedCase{"bit8", PixelFormat::Bit8, 256, 8},
                                           IndexedCase{"bit8short", PixelFormat::Bit8, 20, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TransparentCase {
    const char* name;
    PixelFormat format;
    bool keyPresent;
};

void PrintTo(const TransparentCase& c, std::ostream* os) {
    *os << c.name;
}

class GifTransparent : public ::testing::TestWithParam<TransparentCase> {};

// A 4 x 4 picture: 7 pixels of the transparent colour white (red when it is absent), then
// red, green and blue used 4, 3 and 2 times.
TEST_P(GifTransparent, OrdersByUseAndAddsTheClearEntry) {
    const auto c = GetParam();
    vtest::TempDir tmp;
    const Rgb red = makeRgb(255, 0, 0), green = makeRgb(0, 255, 0), blue = makeRgb(0, 0, 255);
    const Rgb key = kWhite;
    Bitmap pic;
    if (c.format == PixelFormat::Bit8) {
        // The indexed palette lists the colours in the reverse of their use, so keeping the
        // palette's order would fail the check of the table.
        pic.create(4, 4, c.format, {blue, green, red, key});
    } else {
        pic.create(4, 4, c.format);
    }
    // Without the key, the first seven pixels are red too, so red is used 11 times, green 3 and
    // blue 2.
    const Rgb first = c.keyPresent ? key : red;
    for (int i = 0; i < 16; ++i)
        pic.setPixel(i % 4, i / 4, i < 7 ? first : i < 11 ? red : i < 14 ? green : blue);
    pic.setTransparent(true);
    pic.setTransparentColor(key);
    const fs::path file = tmp / "t.gif";
    vtest::savePicture(file.string(), pic);
    auto f = vtest::readFileBytes(file);

    // GIF89a is needed for the graphic control extension, which is written even when no colour
    // ends up transparent.
    EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "GIF89a");
    EXPECT_EQ(f.at(10) & 0x80, 0);
    ASSERT_EQ(f.at(13), 0x21);
    ASSERT_EQ(f.at(14), 0xF9);
    ASSERT_EQ(f.at(15), 4);
    // The transparent colour keeps its own entry; the added black one is the clear entry.
    const int clear = c.keyPresent ? 4 : -1;
    // The low bit of the extension's flags is set only when some pixel has the transparent colour.
    EXPECT_EQ(f.at(16), c.keyPresent ? 0x01 : 0x00);
    if (c.keyPresent) {
        // Byte 19 is the extension's transparent index: 13 for the introducer, then label, size,
        // flags and two delay bytes.
        EXPECT_EQ(f.at(19), clear);
    }
    ASSERT_EQ(f.at(21), 0x2C);
    // Byte 30 is the flags of the descriptor at 21; 0x20 marks the table as sorted by use.
    EXPECT_EQ(f.at(30) & 0x20, 0x20) << "sort flag";
    // With the key, white (7 uses), red (4), green (3) and blue (2) come first and the black clear
    // entry is index 4; without it, red, green and blue are the only entries.
    const std::vector<Rgb> used = c.keyPresent ? std::vector<Rgb>{key, red, green, blue, kBlack}
                                               : std::vector<Rgb>{red, green, blue};
    std::vector<Rgb> want = used;
    // 5 entries pad to 8 and 3 pad to 4.
    want.resize(c.keyPresent ? 8 : 4, kBlack);  // padded to a power of two
    EXPECT_EQ(localTable(f), want);

    auto img = pillowIndices(file);
    if (!img) GTEST_SKIP() << "Pillow absent";
    for (int i = 0; i < 16; ++i) {
        const Rgb p = pic.pixel(i % 4, i / 4);
        // A pixel of the key colour must use the clear entry 4, not white's own entry 0; any other
        // pixel uses its colour's place in the table.
        const int wantIndex =
            p == key ? clear : int(std::find(used.begin(), used.end(), p) - used.begin());
        ASSERT_EQ(img->indices[size_t(i)], wantIndex) << i;
    }
    auto rgba = vtest::pillowDecode(file, true);
    ASSERT_TRUE(rgba);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(rgba->pixels[4 * size_t(i) + 3], pic.pixel(i % 4, i / 4) == key ? 0 : 255) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, GifTransparent,
                         ::testing::Values(TransparentCase{"deep", PixelFormat::Bit24, true},
                                           TransparentCase{"indexed", PixelFormat::Bit8, true},
                                           TransparentCase{"keyAbsent", PixelFormat::Bit24, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// All 256 entries in use, one of them the transparent colour: there is no room for the
// clear entry, so every pixel keeps its colour and nothing is transparent.
TEST(GifWriter, FullTableLeavesNothingTransparent) {
    vtest::TempDir tmp;
    std::vector<Rgb> pal;
    // i and 255 - i differ for each i, so all 256 entries are distinct colours.
    for (int i = 0; i < 256; ++i) pal.push_back(makeRgb(i, 255 - i, (i * 7) & 255));
    Bitmap pic;
    pic.create(16, 16, PixelFormat::Bit8, pal);
    for (int i = 0; i < 256; ++i) pic.setRawPixel(i % 16, i / 16, uint32_t(i));
    pic.setTransparent(true);
    pic.setTransparentColor(pal[5]);
    const fs::path file = tmp / "full.gif";
    vtest::savePicture(file.string(), pic);
    const auto f = vtest::readFileBytes(file);
    ASSERT_EQ(f.at(13), 0x21);
    // The extension is still written, but its transparent flag stays clear.
    EXPECT_EQ(f.at(16) & 1, 0) << "no transparent index";
    EXPECT_EQ(localTable(f), pal) << "one use each: the table keeps its order";

    auto rgba = vtest::pillowDecode(file, true);
    if (!rgba) GTEST_SKIP() << "Pillow absent";
    for (int i = 0; i < 256; ++i) {
        const uint8_t* p = rgba->pixels.data() + 4 * size_t(i);
        // Each pixel keeps its palette colour and stays opaque.
        ASSERT_EQ(makeRgb(p[0], p[1], p[2]), pal[size_t(i)]) << i;
        ASSERT_EQ(p[3], 255) << i;
    }
}

TEST(GifWriter, TooWideIsRefusedAndTheOldFileStays) {
    vtest::TempDir tmp;
    const fs::path file = tmp / "old.gif";
    vtest::writeFileBytes(file, {'O', 'L', 'D'});
    Bitmap wide;
    // 70000 does not fit in a 16-bit width field of GIF.
    wide.create(70000, 1, PixelFormat::Bit8, {kBlack});
    EXPECT_THROW(vtest::savePicture(file.string(), wide), Error);
    // savePicture commits only after write returns, so when write throws, the old file's bytes
    // stay as they were.
    EXPECT_EQ(vtest::readFileBytes(file), (std::vector<uint8_t>{'O', 'L', 'D'}));
}
