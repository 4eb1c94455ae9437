/*
 * Tests the PNG reader in two ways: against Pillow's decode of the pngsuite files, and against
 * small PNGs built here byte by byte. buildPng writes the signature, IHDR, an optional PLTE and
 * tRNS, one zlib-compressed IDAT of unfiltered rows, and IEND, each chunk with its CRC. The tests
 * write such bytes to a temporary directory and call ReadPngInto, either into an empty Bitmap or
 * into one already filled. They then check the pixel format, the palette, the transparency mark
 * and the pixels. pillowDecodeAll decodes every suite file in one Python run, and
 * compareWithPillow composites Pillow's RGBA over white before comparing.
 */
#include "formats/PngReader.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "common/TestData.h"
#include "graphics/Errors.h"

namespace fs = std::filesystem;
using namespace vornelle;

namespace {

// --- small PNG files built byte by byte -----------------------------------------------

void put32(std::vector<uint8_t>& out, uint32_t v) {
    // Writes v big-endian, most significant byte first, as PNG lengths and CRCs need: 13 becomes
    // 00 00 00 0D.
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

// Appends one chunk: the data length only, then the type, the data, and a CRC over the type and
// the data but not the length.
void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put32(out, uint32_t(data.size()));
    // start marks where the type begins, so the CRC covers exactly the type and the data.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// The IHDR fields plus optional PLTE and tRNS payloads; rows are written as given, so a test must
// pack its samples to match depth and colourType itself.
struct PngLayout {
    uint32_t width = 0, height = 0;
    int depth = 8, colorType = 0;
    std::vector<uint8_t> plte;  // r,g,b triples
    std::vector<uint8_t> trns;
    std::vector<std::vector<uint8_t>> rows;  // packed samples, without filter byte
};

// Only the IHDR fields are set; palette, tRNS and rows stay empty until the caller fills them.
PngLayout layout(uint32_t width, uint32_t height, int depth, int colorType) {
    PngLayout s;
    s.width = width, s.height = height, s.depth = depth, s.colorType = colorType;
    return s;
}

std::vector<uint8_t> buildPng(const PngLayout& s) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr;
    put32(ihdr, s.width);
    put32(ihdr, s.height);
    // Compression, filter and interlace methods are all 0, so no file built here is interlaced.
    ihdr.insert(ihdr.end(), {uint8_t(s.depth), uint8_t(s.colorType), 0, 0, 0});
    chunk(out, "IHDR", ihdr);
    // PLTE and tRNS are written only when given, in that order and before IDAT.
    if (!s.plte.empty()) chunk(out, "PLTE", s.plte);
    if (!s.trns.empty()) chunk(out, "tRNS", s.trns);
    std::vector<uint8_t> raw;
    for (const auto& r : s.rows) {
        // Filter byte 0 (None) before each row, so the inflated data is the rows exactly as the
        // test wrote them.
        raw.push_back(0);
        raw.insert(raw.end(), r.begin(), r.end());
    }
    // compressBound sizes the buffer for the worst case; compress shrinks zlen to the real length,
    // which the resize then keeps.
    std::vector<uint8_t> z(compressBound(uLong(raw.size())));
    uLongf zlen = uLongf(z.size());
    compress(z.data(), &zlen, raw.data(), uLong(raw.size()));
    z.resize(zlen);
    chunk(out, "IDAT", z);
    // An empty IEND: length 0, the type and the CRC of the type alone.
    chunk(out, "IEND", {});
    return out;
}

// A picture of the given size and format with every pixel c, standing for the earlier picture that
// the reader replaces or blends over.
Bitmap filled(int w, int h, PixelFormat f, Rgb c) {
    Bitmap b;
    b.create(w, h, f);
    b.fill(c);
    return b;
}

// With corrupt true, returns the .png files whose name starts with 'x'; with corrupt false, all
// the others. The result is sorted because directory_iterator gives no fixed order.
std::vector<fs::path> suiteFiles(bool corrupt) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(vtest::testDataDir() / "pngsuite")) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() != ".png") continue;
        // The comparison of two bools keeps a file only when "starts with x" and corrupt agree.
        if ((name[0] == 'x') == corrupt) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Pillow's RGBA pixels of many files from one interpreter run; files it refuses are absent.
std::map<std::string, vtest::PillowImage> pillowDecodeAll(const std::vector<fs::path>& files) {
    // The temporary directory holds the script and one raw RGBA file per decoded index; all of it
    // is removed when the function returns.
    vtest::TempDir tmp;
    // For each file, the script records the mode before converting to RGBA, writes the bytes to a
    // file named by the argument's index, and prints "index mode width height". Any exception
    // skips the file, so a refused file prints nothing.
    std::string script =
        "import sys, os\n"
        "from PIL import Image\n"
        "out = sys.argv[1]\n"
        "for i, f in enumerate(sys.argv[2:]):\n"
        "    try:\n"
        "        im = Image.open(f); im.load(); mode = im.mode\n"
        "        im = im.convert('RGBA')\n"
        "        open(os.path.join(out, str(i)), 'wb').write(im.tobytes())\n"
        "        print(i, mode, im.size[0], im.size[1])\n"
        "    except Exception:\n"
        "        pass\n";
    vtest::writeFileBytes(tmp / "decode.py", std::vector<uint8_t>(script.begin(), script.end()));
    std::string cmd =
        "/usr/bin/python3 '" + (tmp / "decode.py").string() + "' '" + tmp.path().string() + "'";
    for (const fs::path& f : files) cmd += " '" + f.string() + "'";
    std::string listing;
    std::map<std::string, vtest::PillowImage> images;
    // If the interpreter fails, the map comes back empty and every later lookup fails its
    // assertion; stderr is thrown away.
    if (vtest::runCommand(cmd + " 2>/dev/null", &listing) != 0) return images;
    std::istringstream lines(listing);
    size_t index;
    vtest::PillowImage img;
    // One printed line per decoded file; the index maps back to files through at(), which throws
    // on an index out of range.
    while (lines >> index >> img.mode >> img.width >> img.height) {
        // Always 4 channels, since the script converts every file to RGBA.
        img.channels = 4;
        img.pixels = vtest::readFileBytes(tmp / std::to_string(index));
        images[files.at(index).filename().string()] = img;
    }
    return images;
}

// Composites channel c at alpha a over white and rounds to nearest: a = 255 gives c itself, a = 0
// gives 255, and c = 0, a = 128 gives (32385 + 127) / 255 = 127.
int overWhite(int c, int a) {
    return (c * a + 255 * (255 - a) + 127) / 255;
}

// Pixels of b against Pillow's RGBA: every pixel composited over white, or (onlyOpaque)
// just the fully opaque ones. Returns the first difference, or "".
std::string compareWithPillow(const Bitmap& b, const vtest::PillowImage& ref, bool onlyOpaque) {
    // The sizes are checked first so that the indexing below stays within both pictures.
    if (b.width() != ref.width || b.height() != ref.height) return "size differs";
    for (int y = 0; y < ref.height; ++y) {
        for (int x = 0; x < ref.width; ++x) {
            // Pillow's bytes are row-major RGBA, 4 per pixel.
            const uint8_t* p = &ref.pixels[(size_t(y) * ref.width + x) * 4];
            // Used when reading into an existing picture, whose old pixels show through any pixel
            // that is not fully opaque.
            if (onlyOpaque && p[3] != 255) continue;
            const Rgb want =
                makeRgb(overWhite(p[0], p[3]), overWhite(p[1], p[3]), overWhite(p[2], p[3]));
            if (b.pixel(x, y) != want) {
                char msg[120];
                std::snprintf(msg, sizeof msg, "at (%d,%d): %06X, Pillow %06X", x, y, b.pixel(x, y),
                              want);
                return msg;
            }
        }
    }
    // An empty string means every compared pixel matched; otherwise EXPECT_EQ prints the first
    // mismatch.
    return "";
}

}  // namespace

// Each valid suite file is read twice: into an empty bitmap, comparing every pixel over white, and
// into a 3x2 white Bit24 bitmap, comparing opaque pixels only. Both reads must give the same pixel
// format.
TEST(PngReader, SuiteMatchesPillowIntoEmptyAndExistingPictures) {
    VTEST_REQUIRE_TESTDATA();
    if (!vtest::havePillow()) GTEST_SKIP() << "Pillow not available";
    const std::vector<fs::path> files = suiteFiles(false);
    const auto pillow = pillowDecodeAll(files);
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        auto ref = pillow.find(file.filename().string());
        // Every valid suite file must have a Pillow decode; a missing one fails here rather than
        // being skipped.
        ASSERT_NE(ref, pillow.end());
        const vtest::PillowImage& img = ref->second;
        Bitmap empty;
        ASSERT_NO_THROW(ReadPngInto(file.string(), empty));
        // An empty bitmap takes the format the PNG sets before its size, white, so whatever
        // is transparent shows white.
        // Pillow clips 16-bit grey to 255 instead of keeping the high byte: sizes only.
        if (img.mode == "I" || img.mode == "I;16") {
            EXPECT_EQ(empty.width(), img.width);
            EXPECT_EQ(empty.height(), img.height);
            continue;
        }
        EXPECT_EQ(compareWithPillow(empty, img, false), "");
        // Into a picture that has a format of its own: the PNG's format rules apply and
        // the indexed paths run.
        Bitmap existing = filled(3, 2, PixelFormat::Bit24, kWhite);
        ASSERT_NO_THROW(ReadPngInto(file.string(), existing));
        EXPECT_EQ(compareWithPillow(existing, img, true), "");
        // The format follows the PNG and not the picture's earlier Bit24.
        EXPECT_EQ(empty.pixelFormat(), existing.pixelFormat());
    }
}

// Every file named with 'x' must throw Error with a non-empty message; a normal return fails as
// "accepted", and any other exception type fails the test.
TEST(PngReader, CorruptSuiteFilesAreRefused) {
    VTEST_REQUIRE_TESTDATA();
    for (const fs::path& file : suiteFiles(true)) {
        SCOPED_TRACE(file.filename().string());
        Bitmap b;
        try {
            ReadPngInto(file.string(), b);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()), "");
        }
    }
}

// Maps depth and colour type to the resulting format, palette size and mark. For example, 2-bit
// grey and 2-bit palette both become Bit4 with 16 entries, and 8- or 16-bit grey becomes Bit24
// with no palette.
TEST(PngReader, PixelFormatFollowsThePng) {
    VTEST_REQUIRE_TESTDATA();
    struct Case {
        const char* file;
        PixelFormat format;
        size_t paletteSize;
        bool transparent;
    };
    const Case cases[] = {
        {"basn0g01.png", PixelFormat::Bit1, 2, false},
        {"basn0g02.png", PixelFormat::Bit4, 16, false},
        {"basn0g04.png", PixelFormat::Bit4, 16, false},
        {"basn0g08.png", PixelFormat::Bit24, 0, false},
        {"basn0g16.png", PixelFormat::Bit24, 0, false},
        {"basn2c16.png", PixelFormat::Bit24, 0, false},
        {"basn3p01.png", PixelFormat::Bit1, 2, false},
        {"basn3p02.png", PixelFormat::Bit4, 16, false},
        {"basn3p04.png", PixelFormat::Bit4, 16, false},
        {"basi3p08.png", PixelFormat::Bit8, 256, false},
        {"basn4a08.png", PixelFormat::Bit24, 0, false},
        {"basn6a16.png", PixelFormat::Bit24, 0, false},
        {"tm3n3p02.png", PixelFormat::Bit24, 0, false},  // translucent palette entries
        {"tbbn0g04.png", PixelFormat::Bit4, 16, true},
        {"tbrn2c08.png", PixelFormat::Bit24, 0, true},
        {"tbwn0g16.png", PixelFormat::Bit24, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The picture starts in Device format, so each expected format must come from the PNG
        // alone.
        Bitmap b = filled(5, 5, PixelFormat::Device, kWhite);
        ReadPngInto((vtest::testDataDir() / "pngsuite" / c.file).string(), b);
        EXPECT_EQ(b.pixelFormat(), c.format);
        EXPECT_EQ(b.palette().size(), c.paletteSize);
        EXPECT_EQ(b.transparent(), c.transparent);
    }
}

TEST(PngReader, TwoBitPaletteFillsTheStartOfASixteenEntryTable) {
    PngLayout s = layout(4, 1, 2, 3);
    s.plte = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    // Two bits per pixel, high bits first: 00, 01, 10 and 11 are indices 0 to 3 for x = 0 to 3, so
    // rawPixel(x, 0) must equal x.
    s.rows = {{0b00011011}};
    vtest::TempDir dir;
    vtest::writeFileBytes(dir / "p.png", buildPng(s));
    Bitmap b = filled(1, 1, PixelFormat::Bit24, kWhite);
    ReadPngInto((dir / "p.png").string(), b);
    ASSERT_EQ(b.pixelFormat(), PixelFormat::Bit4);
    ASSERT_EQ(b.palette().size(), 16u);
    // Index 3 is the fourth triple of plte; the remaining twelve entries of the 16-entry table are
    // beyond what the file gives.
    EXPECT_EQ(b.palette()[3], makeRgb(100, 110, 120));
    for (int x = 0; x < 4; ++x) EXPECT_EQ(b.rawPixel(x, 0), uint32_t(x));
}

// Which palette tRNS counts as one transparent colour: exactly one entry not opaque, and
// that entry fully transparent. Anything else with a non-opaque entry is alpha.
TEST(PngReader, PaletteTransparencyKinds) {
    // tRNS bytes for a three-entry palette of red, green and blue, the expected format, and
    // whether a transparent colour is marked.
    struct Case {
        std::vector<uint8_t> trns;
        PixelFormat format;
        bool mark;
    };
    const Case cases[] = {
        {{255, 0, 255}, PixelFormat::Bit8, true},
        {{255, 0}, PixelFormat::Bit8, true},  // entries past tRNS are opaque
        {{255, 255, 255}, PixelFormat::Bit8, false},
        {{255, 128, 255}, PixelFormat::Bit24, false},
        {{0, 0, 255}, PixelFormat::Bit24, false},
    };
    const Rgb red = makeRgb(255, 0, 0), green = makeRgb(0, 255, 0), blue = makeRgb(0, 0, 255);
    const Rgb old = makeRgb(100, 100, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.trns));
        // A 3x1, 8-bit indexed image whose row is 0, 1, 2, so pixel x uses palette entry x.
        PngLayout s = layout(3, 1, 8, 3);
        s.plte = {255, 0, 0, 0, 255, 0, 0, 0, 255};
        s.trns = c.trns;
        s.rows = {{0, 1, 2}};
        vtest::TempDir dir;
        vtest::writeFileBytes(dir / "t.png", buildPng(s));
        // A grey 100 picture of the same size gives the background that non-opaque entries blend
        // over.
        Bitmap b = filled(3, 1, PixelFormat::Bit24, old);
        ReadPngInto((dir / "t.png").string(), b);
        EXPECT_EQ(b.pixelFormat(), c.format);
        EXPECT_EQ(b.transparent(), c.mark);
        if (c.mark) {
            // The marked colour is the palette colour of the single clear entry, green at index 1
            // in both marked cases.
            EXPECT_EQ(b.transparentColor(), green);
            // Undrawn: the old colour, as near as the PNG's table can show it.
            EXPECT_EQ(b.pixel(1, 0), b.palette()[size_t(b.nearestIndex(old))]);
        }
        // Blends over old with the same rounding as overWhite. Red at alpha 128 gives red (32640 +
        // 12700 + 127) / 255 = 178, and green and blue (12700 + 127) / 255 = 50.
        auto blendOld = [&](Rgb c, int a) {
            auto ch = [&](int s, int d) { return (s * a + d * (255 - a) + 127) / 255; };
            return makeRgb(ch(redOf(c), redOf(old)), ch(greenOf(c), greenOf(old)),
                           ch(blueOf(c), blueOf(old)));
        };
        // Entries beyond a short tRNS are opaque, so their alpha is 255 and blendOld gives the
        // palette colour itself.
        const int alphas[3] = {c.trns[0], c.trns.size() > 1 ? c.trns[1] : 255,
                               c.trns.size() > 2 ? c.trns[2] : 255};
        EXPECT_EQ(b.pixel(0, 0), blendOld(red, alphas[0]));
        // In the marked cases pixel (1, 0) was checked above against the nearest palette colour,
        // not a blend.
        if (!c.mark) {
            EXPECT_EQ(b.pixel(1, 0), blendOld(green, alphas[1]));
        }
        EXPECT_EQ(b.pixel(2, 0), blendOld(blue, alphas[2]));
    }
}

// Pixel 0 equals the 16-bit key exactly and keeps the old (1, 2, 3). Pixel 1 differs from the key
// only in red's low byte (0x1235), so it is drawn as the key's high bytes. Pixel 2 is drawn as
// pure green. The 2x2 Device picture becomes 3x1 Bit24.
TEST(PngReader, TransparentColourLeavesPixelsAndSetsTheMark) {
    // 16-bit RGB whose tRNS matches only the exact 16-bit value, not its high byte.
    PngLayout s = layout(3, 1, 16, 2);
    s.trns = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    s.rows = {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x12, 0x35, 0x56, 0x78, 0x9A, 0xBC, 0, 0, 0xFF,
               0xFF, 0, 0}};
    vtest::TempDir dir;
    vtest::writeFileBytes(dir / "k.png", buildPng(s));
    Bitmap b = filled(2, 2, PixelFormat::Device, makeRgb(1, 2, 3));
    ReadPngInto((dir / "k.png").string(), b);
    EXPECT_EQ(b.pixelFormat(), PixelFormat::Bit24);
    EXPECT_EQ(b.width(), 3);
    EXPECT_EQ(b.height(), 1);
    EXPECT_TRUE(b.transparent());
    EXPECT_EQ(b.transparentColor(), makeRgb(0x12, 0x56, 0x9A));
    EXPECT_EQ(b.pixel(0, 0), makeRgb(1, 2, 3));
    EXPECT_EQ(b.pixel(1, 0), makeRgb(0x12, 0x56, 0x9A));
    EXPECT_EQ(b.pixel(2, 0), makeRgb(0, 0xFF, 0));
}

// Pixel (0, 0) is red at alpha 128 over the old blue 200: red is (32640 + 127) / 255 = 128 and
// blue is (25400 + 127) / 255 = 100. Pixels with x or y at 1 lie beyond the old 1x1 picture and
// blend over white: black at alpha 64 gives (48705 + 127) / 255 = 191.
TEST(PngReader, AlphaBlendsOverThePreviousPictureAndWhiteBeyondIt) {
    PngLayout s = layout(2, 2, 8, 6);
    s.rows = {{255, 0, 0, 128, 0, 0, 255, 0}, {0, 255, 0, 255, 0, 0, 0, 64}};
    vtest::TempDir dir;
    vtest::writeFileBytes(dir / "a.png", buildPng(s));
    Bitmap b = filled(1, 1, PixelFormat::Bit24, makeRgb(0, 0, 200));
    ReadPngInto((dir / "a.png").string(), b);
    EXPECT_EQ(b.pixel(0, 0), makeRgb(128, 0, 100));  // over the old blue
    EXPECT_EQ(b.pixel(1, 0), kWhite);                // fully transparent over white
    EXPECT_EQ(b.pixel(0, 1), makeRgb(0, 255, 0));
    EXPECT_EQ(b.pixel(1, 1), makeRgb(191, 191, 191));
    // Blending alpha into the pixels leaves no transparent-colour mark.
    EXPECT_FALSE(b.transparent());
}

TEST(PngReader, BadFilesThrowAndHugeHeadersAreRefusedBeforeDecoding) {
    // A valid 4x4 8-bit RGB file, each row 12 bytes of 7; cut.png drops its last 20 bytes, which
    // are IEND's 12 and the last 8 of IDAT.
    PngLayout good = layout(4, 4, 8, 2);
    good.rows.assign(4, std::vector<uint8_t>(12, 7));
    const std::vector<uint8_t> bytes = buildPng(good);

    PngLayout huge = layout(1000000, 1000000, 8, 6);
    // One empty row, so the IDAT holds a single filter byte; the 1000000 by 1000000 header alone
    // must cause the refusal.
    huge.rows = {{}};
    vtest::TempDir dir;
    vtest::writeFileBytes(dir / "huge.png", buildPng(huge));
    vtest::writeFileBytes(dir / "cut.png",
                          {bytes.begin(), bytes.begin() + long(bytes.size()) - 20});
    vtest::writeFileBytes(dir / "empty.png", {});
    vtest::writeFileBytes(dir / "text.png", {'h', 'e', 'l', 'l', 'o'});

    Bitmap b = filled(2, 2, PixelFormat::Bit24, makeRgb(9, 9, 9));
    EXPECT_THROW(ReadPngInto((dir / "huge.png").string(), b), OutOfMemoryError);
    // The size and old pixels show that the refusal came before the picture was resized or drawn.
    EXPECT_EQ(b.width(), 2);  // refused before the picture was touched
    EXPECT_EQ(b.pixel(1, 1), makeRgb(9, 9, 9));
    // missing.png is never written, so the open itself fails.
    for (const char* name : {"cut.png", "empty.png", "text.png", "missing.png"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(ReadPngInto((dir / name).string(), b), Error);
    }
}
