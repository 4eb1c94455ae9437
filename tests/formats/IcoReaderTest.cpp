
/*
 * Tests the icon reader by building ICO files in memory from Entry descriptions, each either a DIB
 * (40-byte header, colour table, bottom-up colour rows, then a 1-bit mask) or embedded PNG bytes.
 * Each file is written to a temporary directory and read into a target Bitmap that is usually a 40
 * x 40 kBackground picture, so drawn and untouched pixels can be told apart. The suites check
 * which directory entry is drawn, how mask and alpha combine with the target, empty and paletted
 * targets, icons written from large pictures, and damaged files refused without touching the
 * target. A final test compares the shared test pictures with Pillow's decoding.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <functional>
#include <optional>

#include "common/TestData.h"
#include "formats/CodecTestSupport.h"
#include "graphics/Errors.h"

namespace fs = std::filesystem;
using namespace vornelle;

namespace {

// --- building icon files ----------------------------------------------------------------

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    // Writes little-endian at a fixed offset without growing the vector, so the caller must
    // already have room for the bytes.
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

// One image of a generated icon: a DIB (value gives the raw pixel: an index, 0xRRGGBB or
// 0xAARRGGBB) or, when png is set, those PNG bytes.
struct Entry {
    int width = 0, height = 0, bits = 0;
    std::vector<Rgb> palette = {};
    std::function<uint32_t(int, int)> value = {};
    std::function<bool(int, int)> masked = [](int, int) { return false; };
    std::vector<uint8_t> png = {};
    int directoryBits = -1;  // what the directory claims; -1: the truth
};

// Lays the image out as it sits inside an icon; the total is 40 header bytes, 4 per colour-table
// entry, and xorStride plus andStride bytes for each of the height rows.
std::vector<uint8_t> dibBytes(const Entry& e) {
    const size_t xorStride = rowStride(e.width, e.bits), andStride = rowStride(e.width, 1);
    // The buffer starts zeroed, which the bit packing below relies on because it only ORs bits in.
    std::vector<uint8_t> d(40 + e.palette.size() * 4 + (xorStride + andStride) * e.height);
    put32(d, 0, 40);
    put32(d, 4, uint32_t(e.width));
    // Icon DIB headers count the colour rows and the mask rows together, so twice the picture
    // height is stored.
    put32(d, 8, uint32_t(e.height * 2));
    put16(d, 12, 1);
    put16(d, 14, uint32_t(e.bits));
    // Offset 32 holds the number of colours used, so the reader sees exactly the table written
    // after the header.
    put32(d, 32, uint32_t(e.palette.size()));
    size_t at = 40;
    for (Rgb c : e.palette) {
        put32(d, at, c);
        at += 4;
    }
    // Row y of the picture is stored at row height-1-y, and the mask block begins only after all
    // colour rows.
    for (int y = 0; y < e.height; ++y) {  // bottom-up
        uint8_t* row = d.data() + at + size_t(e.height - 1 - y) * xorStride;
        uint8_t* mask = d.data() + at + xorStride * e.height + size_t(e.height - 1 - y) * andStride;
        for (int x = 0; x < e.width; ++x) {
            const uint32_t v = e.value(x, y);
            switch (e.bits) {
                case 1:
                    // The leftmost pixel takes the high bit; for example x = 9 sets bit 6 of byte
                    // 1.
                    row[x / 8] |= uint8_t((v & 1) << (7 - x % 8));
                    break;
                case 4:
                    // Even columns go to the high nibble and odd columns to the low one.
                    row[x / 2] |= uint8_t((v & 15) << (x % 2 ? 0 : 4));
                    break;
                case 8:
                    row[x] = uint8_t(v);
                    break;
                case 24:
                    // Bytes go low first, so 0xRRGGBB is stored as blue, green, red.
                    for (int k = 0; k < 3; ++k) row[x * 3 + k] = uint8_t(v >> (8 * k));
                    break;
                case 32:
                    for (int k = 0; k < 4; ++k) row[x * 4 + k] = uint8_t(v >> (8 * k));
                    break;
            }
            // A set mask bit marks the pixel as see-through; masked defaults to false, so entries
            // leave the mask clear unless they say otherwise.
            if (e.masked(x, y)) mask[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }
    return d;
}

// The header and every directory slot are allocated first, then each image's bytes are appended in
// entry order; reserved stays 0 and type 1 marks an icon.
std::vector<uint8_t> icoBytes(const std::vector<Entry>& entries) {
    std::vector<uint8_t> f(6 + 16 * entries.size());
    put16(f, 2, 1);
    put16(f, 4, uint32_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const std::vector<uint8_t> data = e.png.empty() ? dibBytes(e) : e.png;
        const size_t dir = 6 + 16 * i;
        f[dir] = uint8_t(e.width);  // 256 wraps to 0, as the format wants
        f[dir + 1] = uint8_t(e.height);
        put16(f, dir + 4, 1);
        // directoryBits lets a case make the directory claim a depth that differs from the image
        // header.
        put16(f, dir + 6, uint32_t(e.directoryBits >= 0 ? e.directoryBits : e.bits));
        put32(f, dir + 8, uint32_t(data.size()));
        // The offset is the file's length before this image is appended, so with one entry its
        // data starts at 6 + 16 = 22, which the damage cases patch.
        put32(f, dir + 12, uint32_t(f.size()));
        f.insert(f.end(), data.begin(), data.end());
    }
    return f;
}

// Encodes the QImage as PNG into memory through a QBuffer.
std::vector<uint8_t> pngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Builds a size x size image of one colour: up to 8 bits it uses a two-entry table with every
// pixel at index 1, at 24 bits it gives the colour directly, and at 32 bits it adds a fully opaque
// alpha byte.
Entry solid(int size, int bits, Rgb colour) {
    Entry e{size, size, bits};
    if (bits <= 8) {
        e.palette = {kBlack, colour};
        e.value = [](int, int) { return 1u; };
    } else {
        e.value = [colour, bits](int, int) { return bits == 32 ? 0xFF000000u | colour : colour; };
    }
    return e;
}

constexpr Rgb kBackground = 0x3C5A78;

// A 24-bit picture larger than an icon, filled with kBackground.
Bitmap background() {
    Bitmap b;
    b.create(40, 40, PixelFormat::Bit24);
    b.fill(kBackground);
    return b;
}

// Forces the ICO reader whatever the extension, and returns the target as the reader left it.
Bitmap loadInto(const std::vector<uint8_t>& file, Bitmap target) {
    vtest::TempDir tmp;
    vtest::writeFileBytes(tmp / "i.ico", file);
    vtest::readPictureAs(kFormatIco, (tmp / "i.ico").string(), target);
    return target;
}

// --- which image is drawn -----------------------------------------------------------------

struct ChoiceCase {
    const char* name;
    std::vector<Entry> entries;
    Rgb drawn;      // the chosen image's colour
    int drawnSize;  // its size: beyond it the background stays
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

class IcoChoice : public ::testing::TestWithParam<ChoiceCase> {};

// The result is always 32 x 32 here; the chosen image is drawn from the top-left corner, so its
// colour must cover the first and last pixels of its square.
TEST_P(IcoChoice, MostColoursThenNearestSize) {
    const ChoiceCase& c = GetParam();
    Bitmap b = loadInto(icoBytes(c.entries), background());
    ASSERT_EQ(b.width(), 32);
    ASSERT_EQ(b.height(), 32);
    EXPECT_EQ(b.pixelFormat(), PixelFormat::Bit24);
    // For drawnSize 16 the last covered pixel is (15, 15), and (16, 16) must still show the
    // background.
    const int edge = std::min(c.drawnSize, 32) - 1;
    EXPECT_EQ(b.pixel(0, 0), c.drawn);
    EXPECT_EQ(b.pixel(edge, edge), c.drawn);
    // Images of 32 or more fill the whole result, leaving no background to check.
    if (c.drawnSize < 32) {
        EXPECT_EQ(b.pixel(c.drawnSize, c.drawnSize), kBackground);
    }
}

const Rgb kA = 0xFF0000, kB = 0x00FF00, kC = 0x0000FF;

// Only the directory's depth changes; the image header still holds the real bits.
Entry lyingBits(Entry e, int claimed) {
    e.directoryBits = claimed;
    return e;
}

// bits 32 only sets the directory field; because png is filled in, icoBytes stores these bytes
// instead of building a DIB.
Entry pngEntry(int size, Rgb colour) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(QColor::fromRgb(0xFF000000u | colour));
    Entry e{size, size, 32};
    e.png = pngBytes(image);
    return e;
}

// For example, moreBitsBeatsBetterSize prefers the 8-bit 16 x 16 image to a 4-bit image of exactly
// 32, tieKeepsFirst keeps the first of two 32-bit images both 16 pixels from 32, and
// directoryBitsIgnored picks the real 24-bit image although its directory claims 1 bit.
INSTANTIATE_TEST_SUITE_P(
    Entries, IcoChoice,
    ::testing::Values(
        ChoiceCase{"moreBitsBeatsBetterSize", {solid(32, 4, kA), solid(16, 8, kB)}, kB, 16},
        ChoiceCase{
            "nearestSize", {solid(16, 24, kA), solid(48, 24, kB), solid(32, 24, kC)}, kC, 32},
        ChoiceCase{"largerIsCut", {solid(16, 8, kA), solid(48, 32, kB)}, kB, 48},
        ChoiceCase{"tieKeepsFirst", {solid(16, 32, kA), solid(48, 32, kB)}, kA, 16},
        ChoiceCase{"equalEntriesKeepFirst", {solid(48, 8, kA), solid(48, 8, kB)}, kA, 48},
        ChoiceCase{"directoryBitsIgnored",
                   {lyingBits(solid(32, 4, kA), 32), lyingBits(solid(20, 24, kB), 1)},
                   kB,
                   20},
        ChoiceCase{"pngCountsAs32Bits", {solid(32, 8, kA), pngEntry(8, kC)}, kC, 8},
        ChoiceCase{"pngAgainst32BitDib", {pngEntry(256, kA), solid(32, 32, kB)}, kB, 32}),
    [](const auto& info) { return std::string(info.param.name); });

// --- how it is drawn --------------------------------------------------------------------------

Rgb blendOver(Rgb src, Rgb dst, int a) {
    // Rounded integer blend; with a = 128, s = 255 and d = 0 it gives (32640 + 127) / 255 = 128.
    auto mix = [a](int s, int d) { return (s * a + d * (255 - a) + 127) / 255; };
    return makeRgb(mix(redOf(src), redOf(dst)), mix(greenOf(src), greenOf(dst)),
                   mix(blueOf(src), blueOf(dst)));
}

struct DrawCase {
    const char* name;
    Entry entry;
    std::function<Rgb(int, int)> expected;  // over kBackground
};

void PrintTo(const DrawCase& c, std::ostream* os) {
    *os << c.name;
}

class IcoDrawing : public ::testing::TestWithParam<DrawCase> {};

// Pixels outside the entry must keep the background, and each pixel may differ from the
// expectation by at most 3 summed over its channels, which leaves room for rounding in blending.
TEST_P(IcoDrawing, MaskAndAlpha) {
    const DrawCase& c = GetParam();
    Bitmap b = loadInto(icoBytes({c.entry}), background());
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const Rgb want =
                x < c.entry.width && y < c.entry.height ? c.expected(x, y) : kBackground;
            const Rgb got = b.pixel(x, y);
            ASSERT_LE(std::abs(redOf(got) - redOf(want)) + std::abs(greenOf(got) - greenOf(want)) +
                          std::abs(blueOf(got) - blueOf(want)),
                      3)
                << "at " << x << "," << y << ": " << std::hex << got << " instead of " << want;
        }
    }
}

const Rgb kInk = 0xC08040;

Entry masked24() {
    Entry e{32, 32, 24};
    // The colour stays kInk under the mask too, so only the mask can make a pixel show the
    // background.
    e.value = [](int x, int y) { return kInk; };  // colour under the mask too
    e.masked = [](int x, int y) { return (x + y) % 3 == 0; };
    return e;
}

Entry alpha32(bool withMask) {
    Entry e{32, 32, 32};
    // Alpha is x * 8, so column 0 is fully transparent and column 31 has alpha 248.
    e.value = [](int x, int y) { return (uint32_t(x * 8) << 24) | kInk; };
    // With withMask every mask bit is set; the alphaOverridesMask case still expects a pure alpha
    // blend.
    e.masked = [withMask](int, int) { return withMask; };
    return e;
}

// No alpha byte is set anywhere, so the zeroAlphaMeansMask case expects the mask to decide
// instead.
Entry noAlpha32() {
    Entry e{16, 16, 32};
    e.value = [](int, int) { return kInk; };
    e.masked = [](int x, int) { return x < 4; };
    return e;
}

// The 1-bit image gets two table entries and the 4- and 8-bit ones four; indices cycle diagonally
// and row 5 is fully masked.
Entry paletted(int bits) {
    Entry e{32, 32, bits};
    e.palette = {0x000000, 0xFFFFFF, 0x123456, 0x654321};
    e.palette.resize(bits == 1 ? 2 : 4);
    // n is captured after the resize, so indices never pass the table's end.
    e.value = [n = e.palette.size()](int x, int y) { return uint32_t((x + y) % n); };
    e.masked = [](int x, int y) { return y == 5; };
    return e;
}

Entry pngAlpha() {
    QImage image(8, 4, QImage::Format_ARGB32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            image.setPixel(x, y, (uint32_t(x * 32 + 31 * (x == 7)) << 24) | kInk);
    // Pixel (0, 0) becomes fully transparent black.
    image.setPixel(0, 0, 0);
    Entry e{8, 4, 32};
    e.png = pngBytes(image);
    return e;
}

std::function<Rgb(int, int)> palettedExpect(int bits) {
    return [bits](int x, int y) {
        const std::vector<Rgb> p = {0x000000, 0xFFFFFF, 0x123456, 0x654321};
        return y == 5 ? kBackground : p[size_t((x + y) % (bits == 1 ? 2 : 4))];
    };
}

INSTANTIATE_TEST_SUITE_P(
    Images, IcoDrawing,
    ::testing::Values(DrawCase{"maskKeepsTarget", masked24(),
                               [](int x, int y) { return (x + y) % 3 == 0 ? kBackground : kInk; }},
                      DrawCase{"alphaBlends", alpha32(false),
                               [](int x, int) {
                                   return x == 0 ? kBackground
                                                 : blendOver(kInk, kBackground, x * 8);
                               }},
                      DrawCase{"alphaOverridesMask", alpha32(true),
                               [](int x, int) {
                                   return x == 0 ? kBackground
                                                 : blendOver(kInk, kBackground, x * 8);
                               }},
                      DrawCase{"zeroAlphaMeansMask", noAlpha32(),
                               [](int x, int) { return x < 4 ? kBackground : kInk; }},
                      DrawCase{"oneBit", paletted(1), palettedExpect(1)},
                      DrawCase{"fourBits", paletted(4), palettedExpect(4)},
                      DrawCase{"eightBits", paletted(8), palettedExpect(8)},
                      DrawCase{"pngAlpha", pngAlpha(),
                               [](int x, int y) {
                                   // Alpha rises by 32 per column, and column 7 gets 31 more so it
                                   // reaches 255; column 0 has alpha 0 and shows the background.
                                   const int a = x * 32 + 31 * (x == 7);
                                   return (x == 0 && y == 0) || a == 0
                                              ? kBackground
                                              : blendOver(kInk, kBackground, a);
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty target becomes a white 32 x 32 picture of the display's format under the icon.
TEST(IcoReader, EmptyTargetBecomesWhiteIconSizedPicture) {
    // masked24 masks (0, 0) because (0 + 0) % 3 == 0, so the white fill shows there, while (1, 0)
    // is drawn in ink.
    Bitmap b = loadInto(icoBytes({masked24()}), Bitmap());
    ASSERT_EQ(b.width(), 32);
    ASSERT_EQ(b.height(), 32);
    EXPECT_EQ(b.pixelFormat(), PixelFormat::Device);
    EXPECT_EQ(b.pixel(0, 0), kWhite);
    EXPECT_EQ(b.pixel(1, 0), kInk);
}

// A paletted target keeps its table: the icon's colours go to its nearest entries.
TEST(IcoReader, PalettedTargetKeepsItsTable) {
    Bitmap target;
    // A 50 x 10 target with a three-colour table; the icon's ink 0xC08040 is nearest to 0xC08000.
    target.create(50, 10, PixelFormat::Bit8, {kBlack, kWhite, 0xC08000});
    target.fill(kWhite);
    Bitmap b = loadInto(icoBytes({masked24()}), target);
    EXPECT_EQ(b.pixelFormat(), PixelFormat::Bit8);
    EXPECT_EQ(b.palette(), target.palette());
    EXPECT_EQ(b.pixel(1, 0), Rgb(0xC08000));
    EXPECT_EQ(b.pixel(0, 0), kWhite);
    EXPECT_EQ(b.pixel(1, 20), kWhite);  // grown part, masked
}

// Icons we write from pictures beyond 256 pixels hold the size modulo 256 in their
// directory (0 for 512); the image's own header gives the real size, and the file opens.
TEST(IcoReader, IconsWrittenFromLargePicturesOpen) {
    struct Size {
        int width, height;
    };
    for (const Size s : {Size{300, 200}, Size{256, 257}, Size{512, 512}, Size{40, 1000}}) {
        SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
        // Colours unique to each pixel: none but the bottom-left one is transparent.
        Bitmap picture;
        picture.create(s.width, s.height, PixelFormat::Bit24);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                picture.setPixel(x, y, makeRgb(x & 255, y & 255, 100 + 8 * (x >> 8) + (y >> 8)));
        vtest::TempDir tmp;
        const fs::path file = tmp / "grand.ico";
        // The picture is saved by extension and read back by the same route, with no forced
        // format.
        vtest::savePicture(file, picture);
        Bitmap back;
        ASSERT_NO_THROW(vtest::readPicture(file, back));
        ASSERT_EQ(back.width(), 32);
        ASSERT_EQ(back.height(), 32);
        // The read-back 32 x 32 picture must equal the top-left 32 x 32 of the source picture.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) ASSERT_EQ(back.pixel(x, y), picture.pixel(x, y));
    }
}

// --- malformed files ------------------------------------------------------------------------

struct Damage {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> apply;
};

void PrintTo(const Damage& c, std::ostream* os) {
    *os << c.name;
}

class IcoDamage : public ::testing::TestWithParam<Damage> {};

// Refused with the icon message, the target left as it was.
TEST_P(IcoDamage, RefusedCleanly) {
    // A single 16 x 16 8-bit entry: the directory entry's size sits at 14 and its offset at 18,
    // and the DIB header begins at 22, so width is at 26, height at 30, bits at 36, compression at
    // 38 and the colours-used count at 54.
    Entry e = solid(16, 8, kA);
    std::vector<uint8_t> f = icoBytes({e});  // image data at 22: header, 2 colours, rows
    GetParam().apply(f);
    vtest::TempDir tmp;
    vtest::writeFileBytes(tmp / "bad.ico", f);
    Bitmap target = background();
    const Bitmap before = target;
    try {
        vtest::readPictureAs(kFormatIco, (tmp / "bad.ico").string(), target);
        ADD_FAILURE() << "accepted";
    } catch (const Error& err) {
        EXPECT_STREQ(err.what(), "Image icône incorrecte");
    }
    // The target must still hold the same pixel storage as the copy taken before the read.
    EXPECT_TRUE(target.sharesPixelsWith(before));
    EXPECT_EQ(target.width(), 40);
}

INSTANTIATE_TEST_SUITE_P(
    Files, IcoDamage,
    ::testing::Values(Damage{"empty", [](auto& f) { f.clear(); }},
                      Damage{"noImages", [](auto& f) { put16(f, 4, 0); }},
                      Damage{"reservedSet", [](auto& f) { put16(f, 0, 1); }},
                      Damage{"unknownType", [](auto& f) { put16(f, 2, 3); }},
                      Damage{"directoryCut", [](auto& f) { put16(f, 4, 200); }},
                      Damage{"offsetPastEnd", [](auto& f) { put32(f, 18, uint32_t(f.size())); }},
                      Damage{"offsetHuge", [](auto& f) { put32(f, 18, 0xFFFFFFF0u); }},
                      Damage{"sizePastEnd", [](auto& f) { put32(f, 14, uint32_t(f.size())); }},
                      Damage{"maskCut",
                             [](auto& f) {
                                 // Dropping the last byte and shrinking the directory size to
                                 // match keeps the entry consistent while the mask rows come up
                                 // short.
                                 f.pop_back();
                                 put32(f, 14, uint32_t(f.size() - 22));
                             }},
                      Damage{"headerSizeZero", [](auto& f) { put32(f, 22, 0); }},
                      Damage{"headerSizeHuge", [](auto& f) { put32(f, 22, 0x7FFFFFFF); }},
                      Damage{"widthZero", [](auto& f) { put32(f, 26, 0); }},
                      Damage{"widthNegative", [](auto& f) { put32(f, 26, uint32_t(-16)); }},
                      Damage{"heightOne", [](auto& f) { put32(f, 30, 1); }},
                      Damage{"bombSize",
                             [](auto& f) {
                                 // A 65535 x 65535 claim in a file of a few hundred bytes.
                                 put32(f, 26, 65535);
                                 put32(f, 30, 65535);
                             }},
                      Damage{"oddBits", [](auto& f) { put16(f, 36, 3); }},
                      Damage{"compressed", [](auto& f) { put32(f, 38, 1); }},
                      Damage{"tooManyColours", [](auto& f) { put32(f, 54, 100000); }},
                      Damage{"brokenPng",
                             [](auto& f) {
                                 // A PNG with its last 20 bytes cut replaces the DIB at offset 22,
                                 // and the directory size is set to the cut length.
                                 std::vector<uint8_t> png = pngEntry(8, kA).png;
                                 png.resize(png.size() - 20);
                                 f.resize(22);
                                 f.insert(f.end(), png.begin(), png.end());
                                 put32(f, 14, uint32_t(png.size()));
                             }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the shared test pictures, against Pillow -------------------------------------------------

// Pillow's RGBA decoding of one directory entry (or of a cursor's only image).
std::optional<vtest::PillowImage> pillowEntry(const fs::path& p, int index) {
    vtest::TempDir tmp;
    const std::string script =
        "import sys, struct\n"
        "from PIL import Image, IcoImagePlugin\n"
        "path, index = sys.argv[1], int(sys.argv[2])\n"
        "if path.endswith('.cur'):\n"
        "    im = Image.open(path)\n"
        "else:\n"
        "    data = open(path, 'rb').read()\n"
        "    offset = struct.unpack_from('<I', data, 6 + 16 * index + 12)[0]\n"
        "    ico = IcoImagePlugin.IcoFile(open(path, 'rb'))\n"
        "    im = ico.frame([e['offset'] for e in ico.entry].index(offset))\n"
        "im = im.convert('RGBA')\n"
        "open(sys.argv[3], 'wb').write(im.tobytes())\n"
        "print(im.size[0], im.size[1])\n";
    vtest::writeFileBytes(tmp / "i.py", std::vector<uint8_t>(script.begin(), script.end()));
    std::string out;
    if (vtest::runCommand("/usr/bin/python3 '" + (tmp / "i.py").string() + "' '" + p.string() +
                              "' " + std::to_string(index) + " '" + (tmp / "px").string() +
                              "' 2>/dev/null",
                          &out) != 0) {
        return std::nullopt;
    }
    vtest::PillowImage img;
    img.channels = 4;
    if (std::sscanf(out.c_str(), "%d %d", &img.width, &img.height) != 2) return std::nullopt;
    img.pixels = vtest::readFileBytes(tmp / "px");
    if (img.pixels.size() != size_t(img.width) * img.height * 4) return std::nullopt;
    return img;
}

struct SharedIcon {
    const char* file;
    int entry;            // the directory entry we must draw; -1: the file must be refused
    bool opaque = false;  // Pillow takes the colour profile lying where a mask goes for one
};

// The chosen entry, drawn over a background, equals Pillow's decoding of that entry
// composited over the same background; the suites' malformed files are refused.
TEST(IcoReader, SharedPicturesMatchPillow) {
    // Needs the shared test data, and skips when Pillow cannot be run.
    VTEST_REQUIRE_TESTDATA();
    if (!vtest::havePillow()) GTEST_SKIP() << "Pillow not available";
    const SharedIcon icons[] = {
        {"image-rs/bmp-24bpp-mask.ico", 0},
        {"image-rs/bmp-32bpp-alpha.ico", 0},
        {"image-rs/bmp-32bpp-conflicting-and-mask.ico", 0},
        {"image-rs/bmp_v5_with_icc.ico", 0, true},
        {"image-rs/lenient-bpp.ico", 0},
        {"image-rs/multiple_entries_with_different_bit_depth.ico", 6},  // 32 x 32, 32 bits
        {"image-rs/png-32bpp-alpha.ico", 0},
        {"image-rs/png_l8.ico", 0},
        {"image-rs/png_rgb8.ico", 0},
        {"image-rs/smile.ico", 0},
        {"image-rs/two-entry-order-test.ico", 0},
        {"image-rs/truncated_mask_32bpp.ico", -1},
        {"pillow/black_and_white.ico", 0},
        {"pillow/hopper.ico", 0},
        {"pillow/hopper_draw.ico", 0},
        {"pillow/pillow.ico", 2},  // 32 x 32 beside a 256 x 256 PNG
        {"pillow/python.ico", 1},
        {"pillow/deerstalker.cur", 0},
        {"pillow/decompression_bomb.ico", -1},
        {"pillow/no_cursors.cur", -1},
    };
    for (const SharedIcon& icon : icons) {
        SCOPED_TRACE(icon.file);
        const fs::path p = vtest::testDataDir() / "ico" / icon.file;
        Bitmap target = background();
        // Files marked for refusal must throw Error and leave the 40-pixel-wide target as it was.
        if (icon.entry < 0) {
            EXPECT_THROW(vtest::readPictureAs(kFormatIco, p.string(), target), Error);
            EXPECT_EQ(target.width(), 40);
            continue;
        }
        std::optional<vtest::PillowImage> ref = pillowEntry(p, icon.entry);
        ASSERT_TRUE(ref);
        vtest::readPictureAs(kFormatIco, p.string(), target);
        ASSERT_EQ(target.width(), 32);
        ASSERT_EQ(target.height(), 32);
        int mismatches = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                Rgb want = kBackground;
                // Pillow's pixel is blended over the background with its own alpha, or as fully
                // opaque for the flagged file.
                if (x < ref->width && y < ref->height) {
                    const uint8_t* q = ref->pixels.data() + (size_t(y) * ref->width + x) * 4;
                    want =
                        blendOver(makeRgb(q[0], q[1], q[2]), kBackground, icon.opaque ? 255 : q[3]);
                }
                const Rgb got = target.pixel(x, y);
                const int diff = std::abs(redOf(got) - redOf(want)) +
                                 std::abs(greenOf(got) - greenOf(want)) +
                                 std::abs(blueOf(got) - blueOf(want));
                // At most three mismatches are reported per file, to keep the log short; any one
                // of them fails the test.
                if (diff > 3 && ++mismatches <= 3) {
                    ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << got
                                  << " instead of " << want;
                }
            }
        }
    }
}

}  // namespace
