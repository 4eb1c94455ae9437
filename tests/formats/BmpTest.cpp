/*
 * Checks the BMP reader and writer: round trips at each depth against the header fields and the
 * file layout, core-header and RLE files that are written back byte for byte until their pixels or
 * palette change, deep pictures that keep their own colour table, bmpsuite files compared with
 * Pillow, and malformed or lying files and failed writes. A picture carries a BmpTraits object,
 * set with setFileTraits and read with BmpTraits::of, that tells the writer how to lay the file
 * out. Files are built in memory or read from the test data folder, whose tests are skipped when
 * it is absent.
 */
#include "formats/Bmp.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

#include "common/TestData.h"
#include "formats/FileIO.h"
#include "graphics/Errors.h"

using namespace vornelle;
namespace fs = std::filesystem;

namespace {

// Reads a little-endian 32-bit value; the vector must hold at least at + 4 bytes.
uint32_t le32(const std::vector<uint8_t>& v, size_t at) {
    return uint32_t(v[at]) | (uint32_t(v[at + 1]) << 8) | (uint32_t(v[at + 2]) << 16) |
           (uint32_t(v[at + 3]) << 24);
}

// The colours depend on both x and y, so a swapped, flipped or shifted row changes the comparison.
Bitmap pattern(PixelFormat f, int w, int h) {
    Bitmap b;
    b.create(w, h, f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.setPixel(x, y, makeRgb(x * 37 + y * 11, x * 5 + 100, y * 29 + 7));
    return b;
}

// An ASSERT here only leaves this helper, and the calling test carries on.
void expectSamePixels(const Bitmap& a, const Bitmap& b) {
    ASSERT_EQ(a.width(), b.width());
    ASSERT_EQ(a.height(), b.height());
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            ASSERT_EQ(a.pixel(x, y), b.pixel(x, y)) << x << "," << y;
}

}  // namespace

// bits is the depth the file must store, and masks tells the writer to add the three channel
// masks.
struct RoundTripCase {
    const char* name;
    PixelFormat format;
    int bits;
    bool masks;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

class BmpRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(BmpRoundTrip, WritesTheLayoutAndReadsBack) {
    const auto c = GetParam();
    vtest::TempDir tmp;
    Bitmap pic = pattern(c.format, 13, 5);
    auto traits = std::make_shared<BmpTraits>();
    traits->channelMasks = c.masks;
    traits->format = pic.pixelFormat();
    pic.setFileTraits(traits);
    SaveBmp((tmp / "a.bmp").string(), pic);
    auto bytes = vtest::readFileBytes(tmp / "a.bmp");
    // Four bytes per entry, 2^bits entries up to 8 bits: 8 bytes at 1 bit, 1024 at 8 bits.
    const size_t table = c.bits <= 8 ? (size_t(4) << c.bits) : 0;
    // A 14-byte file header, a 40-byte info header, 12 bytes of masks when asked for, then the
    // colour table.
    const size_t offset = 14 + 40 + (c.masks ? 12 : 0) + table;
    // Rows are padded to four bytes: 13 pixels at 4 bits are 52 bits, which gives 8 bytes; at 24
    // bits, 312 bits give 40 bytes.
    const size_t stride = ((13 * size_t(c.bits) + 31) / 32) * 4;
    ASSERT_EQ(bytes.size(), offset + stride * 5);
    EXPECT_EQ(bytes[0], 'B');
    // Bytes 2, 10, 14, 28 and 30 hold the file size, pixel offset, header size, depth and
    // compression; compression is 3 with masks and 0 without.
    EXPECT_EQ(le32(bytes, 2), bytes.size());
    EXPECT_EQ(le32(bytes, 10), offset);
    EXPECT_EQ(le32(bytes, 14), 40u);
    EXPECT_EQ(bytes[28], c.bits);
    EXPECT_EQ(le32(bytes, 30), c.masks ? 3u : 0u);
    // The first stored row is the bottom row.
    Bitmap back = ReadBmp((tmp / "a.bmp").string());
    expectSamePixels(back, pic);
    // Bit15 and Bit16 both come back as 16 bits; only Bit16 writes masks.
    EXPECT_EQ(back.bitsPerPixel(), c.bits);
    if (c.format == PixelFormat::Device) {
        // The first pixel's fourth byte in the file is checked.
        EXPECT_EQ(bytes[offset + 3], 0) << "display pixels are written with a zero fourth byte";
    }
    if (vtest::havePillow()) {
        auto ref = vtest::pillowDecode(tmp / "a.bmp");
        ASSERT_TRUE(ref.has_value());
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 13; ++x) {
                // Pillow's pixels are three bytes each, red, green and blue.
                const uint8_t* p = &ref->pixels[size_t(y * 13 + x) * 3];
                Rgb want = pic.pixel(x, y);
                int tol = c.bits == 16 ? 8 : 0;  // Pillow widens 5/6-bit channels its own way
                EXPECT_NEAR(p[0], redOf(want), tol) << x << "," << y;
                EXPECT_NEAR(p[1], greenOf(want), tol) << x << "," << y;
                EXPECT_NEAR(p[2], blueOf(want), tol) << x << "," << y;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Depths, BmpRoundTrip,
    ::testing::Values(RoundTripCase{"bit1", PixelFormat::Bit1, 1, false},
                      RoundTripCase{"bit4", PixelFormat::Bit4, 4, false},
                      RoundTripCase{"bit8", PixelFormat::Bit8, 8, false},
                      RoundTripCase{"bit15", PixelFormat::Bit15, 16, false},
                      RoundTripCase{"bit16WithMasks", PixelFormat::Bit16, 16, true},
                      RoundTripCase{"bit24", PixelFormat::Bit24, 24, false},
                      RoundTripCase{"bit32WithMasks", PixelFormat::Bit32, 32, true},
                      RoundTripCase{"display", PixelFormat::Device, 32, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Bmp, CoreHeaderIsWrittenBackWithThreeByteEntries) {
    // A 12-byte-header picture: 2 x 2 at 1 bit.
    std::vector<uint8_t> f = {'B',  'M', 0, 0,   0,    0,   0, 0, 0, 0, 32, 0, 0, 0,  // file header
                              12,   0,   0, 0,   2,    0,   2, 0, 1, 0, 1,  0,        // core header
                              0,    0,   0, 255, 255,  255,                           // two entries
                              0x40, 0,   0, 0,   0x80, 0,   0, 0};                    // rows
    // The whole file is 40 bytes, so its size fits in the low byte; the pixels start at 32, after
    // 14 + 12 header bytes and two three-byte entries.
    f[2] = uint8_t(f.size());
    Bitmap b = ReadBmpBytes(f.data(), f.size());
    ASSERT_NE(BmpTraits::of(b), nullptr);
    EXPECT_EQ(BmpTraits::of(b)->headerSize, 12);
    // Rows are stored bottom first: the first row, 0x40, gives the bottom row black then white,
    // and 0x80 gives the top row white then black.
    EXPECT_EQ(b.pixel(0, 1), kBlack);
    EXPECT_EQ(b.pixel(1, 1), kWhite);
    EXPECT_EQ(b.pixel(0, 0), kWhite);
    vtest::TempDir tmp;
    SaveBmp((tmp / "c.bmp").string(), b);
    // Identical bytes show that the writer kept the 12-byte header and the three-byte entries.
    EXPECT_EQ(vtest::readFileBytes(tmp / "c.bmp"), f);
}

TEST(Bmp, RleFileUnchangedIsWrittenBackByteForByte) {
    VTEST_REQUIRE_TESTDATA();
    for (const char* name : {"pal8rle.bmp", "pal4rle.bmp"}) {
        fs::path p = vtest::testDataDir() / "bmpsuite/g" / name;
        Bitmap b = ReadBmp(p.string());
        vtest::TempDir tmp;
        SaveBmp((tmp / "out.bmp").string(), b);
        EXPECT_EQ(vtest::readFileBytes(tmp / "out.bmp"), vtest::readFileBytes(p)) << name;
        // Saves the picture and returns the compression field at offset 30.
        const auto compression = [&](const Bitmap& picture) {
            SaveBmp((tmp / "out.bmp").string(), picture);
            return le32(vtest::readFileBytes(tmp / "out.bmp"), 30);
        };
        // A change drops the original bytes: the picture is written uncompressed. A copy
        // that changes leaves the original's bytes to the original.
        Bitmap copy = b;
        copy.setPixel(0, 0, b.pixel(1, 0));
        EXPECT_EQ(compression(copy), 0u) << name;
        // Checked after the copy was changed: b still writes RLE, 1 at 8 bits and 2 at 4 bits, so
        // the copy's edit did not reach b's stored bytes.
        EXPECT_EQ(compression(b), 1u + (b.bitsPerPixel() == 4)) << name;
        Bitmap recoloured = b;
        std::vector<Rgb> table = b.palette();
        table[0] ^= 0x010101;
        recoloured.setPalette(table);
        // A palette change alone is enough to drop the stored bytes.
        EXPECT_EQ(compression(recoloured), 0u) << name;
        b.setPixel(0, 0, b.pixel(1, 0));
        EXPECT_EQ(compression(b), 0u) << name;
    }
}

// A 16- or 24-bit file may carry a colour table of its own: the picture keeps it, and a
// save writes it back after the header (and masks), at most 255 entries.
TEST(Bmp, DeepPictureKeepsItsOwnColourTable) {
    // 2 x 1 at 24 bits with a 3-entry table: the pixels follow the table.
    std::vector<uint8_t> small = {'B', 'M', 0,  0,  0,  0,  0, 0, 0, 0, 66, 0, 0, 0,  // file header
                                  40,  0,   0,  0,  2,  0,  0, 0, 1, 0, 0,  0, 1, 0,
                                  24,  0,   0,  0,  0,  0,  0, 0, 0, 0, 0,  0, 0, 0,
                                  0,   0,   0,  0,  3,  0,  0, 0, 0, 0, 0,  0,  // 3 colours
                                  1,   2,   3,  0,  4,  5,  6, 0, 7, 8, 9,  0,  // the table
                                  10,  20,  30, 40, 50, 60, 0, 0};              // one row
    // 14 + 40 + 12 + 8 = 74 bytes; the pixel offset of 66 includes 12 bytes counted as bit-field
    // masks.
    small[2] = uint8_t(small.size());
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases = {{"24 bits, 3 entries", small}};
    // The bmpsuite files join only when the test data folder exists.
    if (!vtest::testDataDir().empty()) {
        for (const char* name : {"rgb24pal.bmp", "rgb16-565pal.bmp"})
            cases.push_back(
                {name, vtest::readFileBytes(vtest::testDataDir() / "bmpsuite/g" / name)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t>& f = c.bytes;
        // The colours-used field gives the table length; with compression 3 the masks sit between
        // the header and the table.
        const uint32_t count = le32(f, 46);
        const bool masks = le32(f, 30) == 3;
        std::vector<Rgb> table;
        for (uint32_t i = 0; i < count; ++i) {
            const size_t at = 14 + 40 + (masks ? 12 : 0) + 4 * size_t(i);
            // Entries are stored blue, green, red, then a spare byte.
            table.push_back(makeRgb(f[at + 2], f[at + 1], f[at]));
        }
        const Bitmap read = ReadBmpBytes(f.data(), f.size());
        EXPECT_EQ(read.palette(), table);

        vtest::TempDir tmp;
        SaveBmp((tmp / "out.bmp").string(), read);
        const std::vector<uint8_t> out = vtest::readFileBytes(tmp / "out.bmp");
        // The writer keeps at most 255 entries.
        const size_t written = std::min<size_t>(count, 255);
        const size_t tableAt = 14 + 40 + (masks ? 12 : 0);
        ASSERT_GE(out.size(), tableAt + 4 * written);
        EXPECT_EQ(out[28], f[28]) << "the depth";
        EXPECT_EQ(le32(out, 30), le32(f, 30)) << "the compression (bit fields)";
        EXPECT_EQ(le32(out, 46), written) << "colours used";
        // The pixel offset must point just past the entries written.
        EXPECT_EQ(le32(out, 10), tableAt + 4 * written) << "the pixels follow the table";
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + long(tableAt),
                                       out.begin() + long(tableAt + 4 * written)),
                  std::vector<uint8_t>(f.begin() + long(tableAt),
                                       f.begin() + long(tableAt + 4 * written)));
        const Bitmap back = ReadBmp((tmp / "out.bmp").string());
        // The read-back palette is the table cut to the entries written.
        EXPECT_EQ(back.palette(), std::vector<Rgb>(table.begin(), table.begin() + long(written)));
        expectSamePixels(back, read);
    }
}

TEST(Bmp, SuiteGoodFilesMatchPillow) {
    VTEST_REQUIRE_TESTDATA();
    if (!vtest::havePillow()) GTEST_SKIP() << "Pillow not available";
    int checked = 0;
    for (const auto& e : fs::directory_iterator(vtest::testDataDir() / "bmpsuite/g")) {
        if (e.path().extension() != ".bmp") continue;
        SCOPED_TRACE(e.path().filename().string());
        Bitmap b;
        ASSERT_NO_THROW(b = ReadBmp(e.path().string()));
        // Pillow 9 misreads RLE4 runs; the same picture stored plainly is the reference.
        fs::path refPath =
            e.path().filename() == "pal4rle.bmp" ? e.path().parent_path() / "pal4.bmp" : e.path();
        auto ref = vtest::pillowDecode(refPath);
        // Files Pillow cannot decode are skipped and not counted.
        if (!ref) continue;  // Pillow cannot read every valid file (rgb32bf.bmp)
        ASSERT_EQ(b.width(), ref->width);
        ASSERT_EQ(b.height(), ref->height);
        int bad = 0;
        // bad stops the scan after three mismatches so that one file cannot flood the output.
        for (int y = 0; y < b.height() && bad < 3; ++y)
            for (int x = 0; x < b.width() && bad < 3; ++x) {
                const uint8_t* p = &ref->pixels[size_t(y * b.width() + x) * 3];
                Rgb want = makeRgb(p[0], p[1], p[2]);
                Rgb got = b.pixel(x, y);
                // 16-bit channels may differ by the rounding of the 5/6-bit widening.
                int tol = b.bitsPerPixel() == 16 ? 8 : 0;
                if (std::abs(redOf(got) - redOf(want)) > tol ||
                    std::abs(greenOf(got) - greenOf(want)) > tol ||
                    std::abs(blueOf(got) - blueOf(want)) > tol) {
                    ADD_FAILURE() << x << "," << y << " got " << std::hex << got << " want "
                                  << want;
                    ++bad;
                }
            }
        ++checked;
    }
    // At least one file must have been compared.
    EXPECT_GT(checked, 0);
}

TEST(Bmp, BadAndQuestionableFilesNeverCrash) {
    VTEST_REQUIRE_TESTDATA();
    for (const char* dir : {"bmpsuite/b", "bmpsuite/q"}) {
        for (const auto& e : fs::directory_iterator(vtest::testDataDir() / dir)) {
            if (e.path().extension() != ".bmp") continue;
            SCOPED_TRACE(e.path().string());
            // Any Error must carry a message; any other exception fails the test.
            try {
                Bitmap b = ReadBmp(e.path().string());
                if (std::string(dir) == "bmpsuite/b") {
                    // Some "bad" files are only oddly formed; whatever we read is sized right.
                    EXPECT_GT(b.width(), 0);
                }
            } catch (const Error& err) {
                EXPECT_FALSE(std::string(err.what()).empty());
            }
        }
    }
}

TEST(Bmp, LyingHeadersAreRefused) {
    auto base = [] {
        // A 2 x 2, 24-bit file: two rows of 6 bytes, each padded to 8, after 54 header bytes, 70
        // bytes in all. Bytes 18, 22, 26 and 28 are the width, height, planes and depth.
        std::vector<uint8_t> f(14 + 40 + 4 * 4, 0);
        f[0] = 'B', f[1] = 'M';
        f[10] = 54;
        f[14] = 40;
        f[18] = 2, f[22] = 2, f[26] = 1, f[28] = 24;
        return f;
    };
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> edit;
    };
    // Each edit breaks one field: offset 200 lies past the 70 bytes, 60 bytes keep 6 of the 16 row
    // bytes, 0x7F in the top bytes makes width and height about 2^31, 41 is no known header size,
    // and 7 is no depth.
    std::vector<Case> cases = {
        {"offset beyond file", [](auto& f) { f[10] = 200; }},
        {"truncated rows", [](auto& f) { f.resize(60); }},
        {"zero width", [](auto& f) { f[18] = 0; }},
        {"huge picture", [](auto& f) { f[21] = 0x7F, f[25] = 0x7F; }},
        {"unknown header size", [](auto& f) { f[14] = 41; }},
        {"bad depth", [](auto& f) { f[28] = 7; }},
    };
    for (auto& c : cases) {
        auto f = base();
        c.edit(f);
        EXPECT_THROW(ReadBmpBytes(f.data(), f.size()), Error) << c.name;
    }
    auto ok = base();
    // The unedited file must read, so each refusal comes from its own edit.
    EXPECT_NO_THROW(ReadBmpBytes(ok.data(), ok.size()));

    // RLE8 run past the end of its row, and an index beyond a short colour table.
    std::vector<uint8_t> rle = {'B', 'M', 0, 0, 0, 0, 0, 0,   0,   0,   62, 0, 0, 0, 40, 0, 0,
                                0,   2,   0, 0, 0, 1, 0, 0,   0,   1,   0,  8, 0, 1, 0,  0, 0,
                                0,   0,   0, 0, 0, 0, 0, 0,   0,   0,   0,  0, 2, 0, 0,  0, 0,
                                0,   0,   0, 0, 0, 0, 0, 255, 255, 255, 0,  5, 1, 0, 1};
    EXPECT_THROW(ReadBmpBytes(rle.data(), rle.size()), Error);
    rle[rle.size() - 4] = 2;  // a run of 2: fits
    rle[rle.size() - 3] = 7;  // but index 7 is outside the 2-entry table
    EXPECT_THROW(ReadBmpBytes(rle.data(), rle.size()), Error);
    rle[rle.size() - 3] = 1;
    EXPECT_NO_THROW(ReadBmpBytes(rle.data(), rle.size()));
}

TEST(Bmp, FailedWriteKeepsTheOldFile) {
    vtest::TempDir tmp;
    fs::path target = tmp / "keep.bmp";
    vtest::writeFileBytes(target, {1, 2, 3});
    Bitmap empty;
    // An empty picture cannot be written, and the old file keeps its three bytes.
    EXPECT_THROW(SaveBmp(target.string(), empty), Error);
    EXPECT_EQ(vtest::readFileBytes(target), (std::vector<uint8_t>{1, 2, 3}));
    try {
        // A folder that does not exist must give the "cannot create the file" message with the
        // quoted path.
        SaveBmp((tmp / "no/such/folder/x.bmp").string(), pattern(PixelFormat::Bit24, 2, 2));
        FAIL();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("Impossible de créer le fichier \""),
                  std::string::npos);
    }
    for (const auto& e : fs::directory_iterator(tmp.path()))
        EXPECT_EQ(e.path().filename(), "keep.bmp") << "no temporary left behind";
}
