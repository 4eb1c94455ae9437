/*
 * Checks the TIFF files the picture saver writes by reading their bytes back. Small helpers decode
 * little-endian fields and the single image directory, and makePicture builds patterned pictures
 * in each pixel format. The layout suite pins, for each format, the exact file size, block
 * offsets, tag order and entry values. The plain tests cover RGB byte order, large pictures, the
 * colour map, empty pictures and failed writes. The read-back suite hands each written file to
 * tiffinfo and Pillow and compares what they report with the source picture.
 */
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/resource.h>
#include <vector>

#include <gtest/gtest.h>

#include "common/TestData.h"
#include "formats/CodecTestSupport.h"
#include "formats/FileIO.h"
#include "graphics/Bitmap.h"
#include "graphics/Errors.h"

using namespace vornelle;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// at() throws on a short buffer, so a truncated file fails the test rather than reading past its
// end.
uint32_t le16(const Bytes& b, size_t at) {
    return b.at(at) | (b.at(at + 1) << 8);
}
// Low half first: the bytes 28 00 00 00 give 40.
uint32_t le32(const Bytes& b, size_t at) {
    return le16(b, at) | (le16(b, at + 2) << 16);
}

// One 12-byte directory entry. value holds the data itself when it fits in four bytes, as the
// widths do, and otherwise the file offset of the data, as for the resolutions.
struct Entry {
    uint32_t tag, type, count, value;
    bool operator==(const Entry&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << "{tag " << e.tag << ", type " << e.type << ", count " << e.count << ", value "
              << e.value << "}";
}

// entries is keyed by tag, so a repeated tag would appear twice in tags but only once, last read,
// in entries.
struct Directory {
    uint32_t offset = 0;
    std::vector<uint32_t> tags;  // in file order
    std::map<uint32_t, Entry> entries;
    uint32_t next = 0;
};

// Follows the offset stored at byte 4, reads the 16-bit entry count, then that many 12-byte
// entries, then the next-directory offset. With 14 entries at offset 40, that offset sits at 40 +
// 2 + 168 = 210.
Directory readDirectory(const Bytes& b) {
    Directory d;
    d.offset = le32(b, 4);
    uint32_t n = le16(b, d.offset);
    for (uint32_t i = 0; i < n; ++i) {
        size_t at = d.offset + 2 + 12 * i;
        Entry e{le16(b, at), le16(b, at + 2), le32(b, at + 4), le32(b, at + 8)};
        d.tags.push_back(e.tag);
        d.entries[e.tag] = e;
    }
    d.next = le32(b, d.offset + 2 + 12 * n);
    return d;
}

// Picture with a deterministic pattern; indexed formats get the given table.
Bitmap makePicture(int w, int h, PixelFormat f, std::vector<Rgb> table = {}) {
    Bitmap pic;
    int bits = bitsOf(f);
    // Indexed formats need a table, so an empty one is replaced by the default palette for that
    // depth before the modulo below uses its size.
    if (bits <= 8 && table.empty()) table = Bitmap::defaultPalette(bits);
    pic.create(w, h, f, table);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (bits <= 8) {
                // Pixel (2,1) gets (14 + 13 + 2) % size, which is 1 for a two-colour table.
                pic.setRawPixel(x, y, uint32_t(x * 7 + y * 13 + x * y) % uint32_t(table.size()));
            } else {
                pic.setPixel(x, y, makeRgb(x * 40 + y, 255 - x * 9, y * 50 + x * 3));
            }
        }
    }
    return pic;
}

// The bytes are read before the temporary directory is removed at the end of this scope.
Bytes tiffBytes(const Bitmap& pic) {
    vtest::TempDir dir;
    fs::path p = dir / "out.tif";
    vtest::savePicture(p.string(), pic);
    return vtest::readFileBytes(p);
}

// Expected tag order for each kind of file, ascending as TIFF requires. Palettes add ColorMap
// (320) and RGB adds PlanarConfiguration (284).
const std::vector<uint32_t> kBilevelTags = {254, 256, 257, 258, 259, 262, 273,
                                            277, 278, 279, 282, 283, 296, 305};
const std::vector<uint32_t> kPaletteTags = {254, 256, 257, 258, 259, 262, 273, 277,
                                            278, 279, 282, 283, 296, 305, 320};
const std::vector<uint32_t> kRgbTags = {254, 256, 257, 258, 259, 262, 273, 277,
                                        278, 279, 282, 283, 284, 296, 305};

// fileSize and directory are byte counts and offsets; expected holds the entries checked alongside
// the ones every variant shares.
struct LayoutCase {
    friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::function<Bitmap()> make;
    size_t fileSize;
    uint32_t directory;
    const std::vector<uint32_t>* tags;
    std::vector<Entry> expected;
};

class TiffLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(TiffLayout, BlocksOffsetsAndEntries) {
    const LayoutCase& c = GetParam();
    Bytes b = tiffBytes(c.make());
    // ASSERT, because with a wrong size every offset checked below is meaningless.
    ASSERT_EQ(b.size(), c.fileSize);
    EXPECT_EQ(b[0], 'I');
    EXPECT_EQ(b[1], 'I');
    EXPECT_EQ(le16(b, 2), 42u);
    Directory d = readDirectory(b);
    EXPECT_EQ(d.offset, c.directory);
    // 2 bytes of count, 12 per entry and 4 for the next offset: 40 + 2 + 14 * 12 + 4 = 214 in the
    // bilevel case.
    EXPECT_EQ(d.offset + 2 + 12 * d.tags.size() + 4, b.size()) << "directory ends the file";
    EXPECT_EQ(d.tags, *c.tags);
    EXPECT_EQ(d.next, 0u);
    // entries[] inserts a zeroed entry for a missing tag, so an absent tag fails the comparison.
    for (const Entry& e : c.expected) EXPECT_EQ(d.entries[e.tag], e);

    // Values every variant shares.
    EXPECT_EQ(d.entries[254], (Entry{254, 4, 1, 0}));
    // By the TIFF standard, Compression 1 means uncompressed and ResolutionUnit 2 means inches.
    EXPECT_EQ(d.entries[259], (Entry{259, 3, 1, 1}));
    EXPECT_EQ(d.entries[296], (Entry{296, 3, 1, 2}));
    // RATIONAL (type 5): the entry points at a 4-byte numerator followed by a 4-byte denominator.
    for (uint32_t tag : {282u, 283u}) {
        EXPECT_EQ(d.entries[tag].type, 5u);
        EXPECT_EQ(le32(b, d.entries[tag].value), 877u);
        EXPECT_EQ(le32(b, d.entries[tag].value + 4), 10u);
    }
    // ASCII (type 2) with a count of exactly the 10 text bytes and no terminating zero, which is
    // why the read-back test removes libtiff's warning about it.
    const Entry& sw = d.entries[305];
    EXPECT_EQ(sw.type, 2u);
    ASSERT_EQ(sw.count, 10u);
    EXPECT_EQ(std::string(b.begin() + sw.value, b.begin() + sw.value + 10), "Zelbo soft");
}

// Offsets follow the block order after the 8-byte header. In Palette4Bit7x2, 16 colours × 3 give
// 48 SHORTs, 96 bytes at 8. The rationals follow at 104 and 112, then the text at 120. The strip
// at 130 holds two 4-byte rows, then comes the directory at 138, ending at 138 + 186 = 324.
INSTANTIATE_TEST_SUITE_P(
    Variants, TiffLayout,
    testing::Values(LayoutCase{"Bilevel10x3",
                               [] {
                                   // Black comes first, so PhotometricInterpretation is 1. Each
                                   // 10-pixel row takes 2 bytes, giving a 6-byte strip at 8; the
                                   // rationals follow at 14 and 22, then the text at 30 and the
                                   // directory at 40.
                                   return makePicture(10, 3, PixelFormat::Bit1, {kBlack, kWhite});
                               },
                               214,
                               40,
                               &kBilevelTags,
                               {{256, 3, 1, 10},
                                {257, 3, 1, 3},
                                {258, 3, 1, 1},
                                {262, 3, 1, 1},
                                {273, 4, 1, 8},
                                {277, 3, 1, 1},
                                {278, 4, 1, 3},
                                {279, 4, 1, 6},
                                {282, 5, 1, 14},
                                {283, 5, 1, 22},
                                {305, 2, 10, 30}}},
                    // Odd 4-bit widths keep their last column: rows of (W + 1) / 2 bytes.
                    LayoutCase{"Palette4Bit7x2",
                               [] { return makePicture(7, 2, PixelFormat::Bit4); },
                               324,
                               138,
                               &kPaletteTags,
                               {{256, 3, 1, 7},
                                {258, 3, 1, 4},
                                {262, 3, 1, 3},
                                {273, 4, 1, 130},
                                {279, 4, 1, 8},
                                {282, 5, 1, 104},
                                {283, 5, 1, 112},
                                {305, 2, 10, 120},
                                {320, 3, 48, 8}}},
                    LayoutCase{"Palette4Bit1x1",
                               [] { return makePicture(1, 1, PixelFormat::Bit4); },
                               317,
                               131,
                               &kPaletteTags,
                               {{256, 3, 1, 1}, {273, 4, 1, 130}, {279, 4, 1, 1}}},
                    LayoutCase{"Palette8Bit5x3",
                               [] { return makePicture(5, 3, PixelFormat::Bit8); },
                               1771,
                               1585,
                               &kPaletteTags,
                               {{256, 3, 1, 5},
                                {257, 3, 1, 3},
                                {258, 3, 1, 8},
                                {262, 3, 1, 3},
                                {273, 4, 1, 1570},
                                {277, 3, 1, 1},
                                {278, 4, 1, 3},
                                {279, 4, 1, 15},
                                {282, 5, 1, 1544},
                                {283, 5, 1, 1552},
                                {305, 2, 10, 1560},
                                {320, 3, 768, 8}}},
                    LayoutCase{"Rgb24Bit2x2",
                               [] { return makePicture(2, 2, PixelFormat::Bit24); },
                               238,
                               52,
                               &kRgbTags,
                               {{256, 3, 1, 2},
                                {257, 3, 1, 2},
                                {258, 3, 3, 24},
                                {262, 3, 1, 2},
                                {273, 4, 1, 40},
                                {277, 3, 1, 3},
                                {278, 4, 1, 2},
                                {279, 4, 1, 12},
                                {282, 5, 1, 8},
                                {283, 5, 1, 16},
                                {284, 3, 1, 1},
                                {305, 2, 10, 30}}},
                    LayoutCase{"Rgb16BitIsWrittenAsRgb",
                               [] { return makePicture(2, 2, PixelFormat::Bit16); },
                               238,
                               52,
                               &kRgbTags,
                               {{258, 3, 3, 24}, {262, 3, 1, 2}, {273, 4, 1, 40}, {279, 4, 1, 12}}},
                    // Beyond 65535 pixels the dimensions are LONG.
                    LayoutCase{
                        "WideBilevelUsesLongDimensions",
                        [] {
                            // 70000 one-bit pixels pack into 8750 bytes at offset 8. The 26 bytes
                            // of rationals and text follow, which puts the directory at 8 + 8750 +
                            // 26.
                            return makePicture(70000, 1, PixelFormat::Bit1, {kBlack, kWhite});
                        },
                        208 + 8750,
                        8 + 8750 + 26,
                        &kBilevelTags,
                        {{256, 4, 1, 70000}, {257, 4, 1, 1}, {279, 4, 1, 8750}}}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// Bit24, Bit32 and Device pictures holding the same colours must give identical files.
TEST(TiffWriter, RgbRowsAreRedGreenBlueAndTheSameFrom24And32Bits) {
    const std::vector<Rgb> colours = {makeRgb(0, 0, 255), makeRgb(255, 0, 0), makeRgb(1, 2, 3),
                                      makeRgb(200, 100, 50)};
    std::vector<Bytes> files;
    for (PixelFormat f : {PixelFormat::Bit24, PixelFormat::Bit32, PixelFormat::Device}) {
        Bitmap pic;
        pic.create(2, 2, f);
        for (int i = 0; i < 4; ++i) pic.setPixel(i % 2, i / 2, colours[size_t(i)]);
        // A snapshot of the source buffer, so any conversion the writer makes must not touch the
        // picture.
        Bytes before(pic.bits(), pic.bits() + pic.byteCount());
        files.push_back(tiffBytes(pic));
        EXPECT_EQ(Bytes(pic.bits(), pic.bits() + pic.byteCount()), before)
            << "the picture is left as it was";
    }
    ASSERT_EQ(files[0].size(), 238u);
    // The 2×2 strip occupies bytes 40 to 51, and each pixel is stored red, green, blue: makeRgb(0,
    // 0, 255) becomes 0, 0, 255.
    EXPECT_EQ(Bytes(files[0].begin() + 40, files[0].begin() + 52),
              (Bytes{0, 0, 255, 255, 0, 0, 1, 2, 3, 200, 100, 50}));
    EXPECT_EQ(files[1], files[0]);
    EXPECT_EQ(files[2], files[0]);
}

// Big enough to be converted in several batches, ahead of the writing.
TEST(TiffWriter, LargePictureRowsArriveWholeAndInOrder) {
    // Rows of 2001 × 3 = 6003 bytes, and about 9 MB of strip in all.
    const int w = 2001, h = 1500;
    Bitmap pic;
    pic.create(w, h, PixelFormat::Device);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) pic.setPixel(x, y, makeRgb(x, y, x ^ y) ^ (y << 16));
    }
    Bytes b = tiffBytes(pic);
    // 226 bytes of header, rationals, sample sizes, text and directory, plus 3 bytes a pixel with
    // no row padding.
    ASSERT_EQ(b.size(), 226 + size_t(w) * h * 3);
    const uint8_t* strip = b.data() + 40;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t* px = strip + (size_t(y) * w + x) * 3;
            ASSERT_EQ(makeRgb(px[0], px[1], px[2]), pic.pixel(x, y)) << x << "," << y;
        }
    }
}

TEST(TiffWriter, ColourMapIsComponentTimes256AndZeroBeyondTheTable) {
    Bitmap pic = makePicture(3, 1, PixelFormat::Bit8,
                             {makeRgb(255, 0, 0), makeRgb(0, 128, 0), makeRgb(10, 20, 30)});
    Bytes b = tiffBytes(pic);
    Directory d = readDirectory(b);
    ASSERT_EQ(d.entries[320], (Entry{320, 3, 768, 8}));
    // The colour map is channel-major, all 256 reds, then greens, then blues, as 16-bit values
    // from offset 8.
    auto map = [&](int channel, int i) { return le16(b, 8 + 2 * (256 * channel + i)); };
    // 255 * 256 = 65280: each component is moved into the high byte, not scaled to 65535.
    EXPECT_EQ(map(0, 0), 65280u);
    EXPECT_EQ(map(1, 0), 0u);
    EXPECT_EQ(map(1, 1), 128u * 256);
    EXPECT_EQ(map(0, 2), 10u * 256);
    EXPECT_EQ(map(1, 2), 20u * 256);
    EXPECT_EQ(map(2, 2), 30u * 256);
    for (int channel = 0; channel < 3; ++channel) {
        for (int i = 3; i < 256; ++i) ASSERT_EQ(map(channel, i), 0u) << channel << " " << i;
    }
}

TEST(TiffWriter, EmptyPictureGivesEmptyFileAndReplacesTheOldOne) {
    vtest::TempDir dir;
    fs::path p = dir / "empty.tif";
    // Bytes already present show that saving an empty picture truncates the file rather than
    // leaving or deleting it.
    vtest::writeFileBytes(p, {1, 2, 3});
    vtest::savePicture(p.string(), Bitmap());
    EXPECT_TRUE(fs::exists(p));
    EXPECT_EQ(fs::file_size(p), 0u);
}

// Lowers the file size limit so that writes fail as on a full disk.
class FileSizeLimit {
  public:
    // SIGXFSZ is ignored, so a write past the lowered soft limit fails with an error instead of
    // killing the test process.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old_;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

  private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

TEST(TiffWriter, FailedWriteRaisesAndKeepsThePreviousFile) {
    vtest::TempDir dir;
    fs::path p = dir / "full.tif";
    vtest::writeFileBytes(p, {1, 2, 3});
    // 400 × 400 × 3 = 480000 bytes of pixels, far past the 4096-byte limit.
    Bitmap pic = makePicture(400, 400, PixelFormat::Bit24);
    std::string message;
    {
        // Scoped to the save alone, so the checks below run under the usual limit.
        FileSizeLimit limit(4096);
        try {
            vtest::savePicture(p.string(), pic);
        } catch (const Error& e) {
            message = e.what();
        }
    }
    // message stays empty if nothing was thrown, so this also fails when the save reports no
    // error.
    EXPECT_NE(message.find("Erreur d'écriture"), std::string::npos) << message;
    // The old three bytes remain, so the target is replaced only after a complete write.
    EXPECT_EQ(vtest::readFileBytes(p), (Bytes{1, 2, 3}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "the temporary file is gone";
}

struct ReadBackCase {
    friend void PrintTo(const ReadBackCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::function<Bitmap()> make;
    const char* photometric;  // as tiffinfo words it
};

class TiffReadBack : public testing::TestWithParam<ReadBackCase> {};

TEST_P(TiffReadBack, IndependentReadersSeeTheSamePicture) {
    // Skipped instead of failed where Pillow is missing, since the pixel comparison needs it.
    if (!vtest::havePillow()) GTEST_SKIP() << "Pillow not available";
    const ReadBackCase& c = GetParam();
    Bitmap pic = c.make();
    vtest::TempDir dir;
    fs::path p = dir / "back.tif";
    vtest::savePicture(p.string(), pic);

    std::string info;
    // stderr is merged into info, so libtiff warnings are caught by the checks below.
    ASSERT_EQ(vtest::runCommand("tiffinfo -D '" + p.string() + "' 2>&1", &info), 0) << info;
    // The Software text has no terminating zero byte, which libtiff notes and accepts.
    const std::string note =
        "TIFFFetchNormalTag: Warning, ASCII value for tag \"Software\" does not end in null "
        "byte.\n";
    // Only this one known warning is removed; any other stays and fails the next two checks.
    if (size_t at = info.find(note); at != std::string::npos) info.erase(at, note.size());
    // "arning" and "rror" match both the capitalised and the lower-case forms.
    EXPECT_EQ(info.find("arning"), std::string::npos) << info;
    EXPECT_EQ(info.find("rror"), std::string::npos) << info;
    EXPECT_NE(info.find("Image Width: " + std::to_string(pic.width()) +
                        " Image Length: " + std::to_string(pic.height())),
              std::string::npos)
        << info;
    EXPECT_NE(info.find(c.photometric), std::string::npos) << info;
    EXPECT_NE(info.find("Software: Zelbo soft"), std::string::npos) << info;

    // Pixels come back as three bytes each, red first, in row order.
    auto img = vtest::pillowDecode(p);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->width, pic.width());
    ASSERT_EQ(img->height, pic.height());
    for (int y = 0; y < pic.height(); ++y) {
        for (int x = 0; x < pic.width(); ++x) {
            const uint8_t* px = &img->pixels[(size_t(y) * img->width + x) * 3];
            ASSERT_EQ(makeRgb(px[0], px[1], px[2]), pic.pixel(x, y)) << x << "," << y;
        }
    }
}

// 13 pixels make 1-bit and 4-bit rows end inside a byte.
INSTANTIATE_TEST_SUITE_P(
    Formats, TiffReadBack,
    testing::Values(
        ReadBackCase{"Bilevel",
                     [] {
                         return makePicture(13, 5, PixelFormat::Bit1, {kBlack, kWhite});
                     },
                     "min-is-black"},
        // Colour 0 white: the file says so, and nothing reads back inverted.
        ReadBackCase{"BilevelWhiteFirst",
                     [] {
                         return makePicture(13, 5, PixelFormat::Bit1, {kWhite, kBlack});
                     },
                     "min-is-white"},
        ReadBackCase{"Palette4BitOddWidth", [] { return makePicture(13, 5, PixelFormat::Bit4); },
                     "palette"},
        ReadBackCase{"Palette8Bit", [] { return makePicture(13, 5, PixelFormat::Bit8); },
                     "palette"},
        ReadBackCase{"Rgb15Bit", [] { return makePicture(13, 5, PixelFormat::Bit15); }, "RGB"},
        ReadBackCase{"Rgb16Bit", [] { return makePicture(13, 5, PixelFormat::Bit16); }, "RGB"},
        ReadBackCase{"Rgb24Bit", [] { return makePicture(13, 5, PixelFormat::Bit24); }, "RGB"},
        ReadBackCase{"Rgb32Bit", [] { return makePicture(13, 5, PixelFormat::Bit32); }, "RGB"},
        ReadBackCase{"Display", [] { return makePicture(13, 5, PixelFormat::Device); }, "RGB"}),
    [](const testing::TestParamInfo<ReadBackCase>& info) { return std::string(info.param.name); });

}  // namespace
