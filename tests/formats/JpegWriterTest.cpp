
/*
 * Checks that saving a picture as JPEG yields exactly the bytes a plain libjpeg encode of the same
 * RGB pixels gives, for several pixel formats with baseline or progressive scans, and that the
 * file decodes back close to the picture. photo builds the input, referenceEncode builds the
 * expected bytes, and findMarker and countMarker inspect the marker layout. Two further tests
 * check that the quality setting reaches the quantisation tables and that a failing encode leaves
 * an existing file in place with nothing else beside it.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include <jpeglib.h>

#include "common/TestData.h"
#include "formats/CodecTestSupport.h"
#include "graphics/Errors.h"

using namespace vornelle;
namespace fs = std::filesystem;

namespace {

// Builds a w x h gradient; the 8-bit format is created with a 256-entry grey palette and the
// others without a palette.
Bitmap photo(PixelFormat f, int w, int h) {
    Bitmap b;
    if (f == PixelFormat::Bit8) {
        std::vector<Rgb> grey(256);
        for (int i = 0; i < 256; ++i) grey[i] = makeRgb(i, i, i);
        b.create(w, h, f, grey);
    } else {
        b.create(w, h, f);
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.setPixel(x, y, makeRgb(x * 4, 60 + y * 3, 200 - x - y));
    return b;
}

// A bare libjpeg encode of the same RGB pixels with the settings the writer promises.
std::vector<uint8_t> referenceEncode(const Bitmap& pic, int quality, bool progressive) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates the output buffer itself, so it is copied into a vector after
    // finishing and then released with free.
    jpeg_mem_dest(&cinfo, &mem, &size);
    cinfo.image_width = JDIMENSION(pic.width());
    cinfo.image_height = JDIMENSION(pic.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // TRUE keeps the quantisation values baseline-compatible; progressive mode adds libjpeg's
    // simple scan script and optimised Huffman tables.
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.dct_method = JDCT_FLOAT;
    if (progressive) {
        jpeg_simple_progression(&cinfo);
        cinfo.optimize_coding = TRUE;
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(size_t(pic.width()) * 3);
    for (int y = 0; y < pic.height(); ++y) {
        for (int x = 0; x < pic.width(); ++x) {
            // Pixels are read back through pic.pixel, so the reference encodes whatever each
            // format stored rather than the colours photo asked for.
            Rgb c = pic.pixel(x, y);
            row[3 * x] = JSAMPLE(redOf(c));
            row[3 * x + 1] = JSAMPLE(greenOf(c));
            row[3 * x + 2] = JSAMPLE(blueOf(c));
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> out(mem, mem + size);
    jpeg_destroy_compress(&cinfo);
    std::free(mem);
    return out;
}

// Offsets of every marker 0xFF <code> before the first scan's data, plus the SOS ones.
size_t countMarker(const std::vector<uint8_t>& f, uint8_t code) {
    size_t n = 0;
    // Counts every adjacent 0xFF, code pair in the whole file; in entropy-coded data a 0xFF is
    // followed by a stuffed 0x00, so a pair with a code such as 0xC0 or 0xDA comes only from a
    // marker.
    for (size_t i = 0; i + 1 < f.size(); ++i) n += f[i] == 0xFF && f[i + 1] == code;
    return n;
}

size_t findMarker(const std::vector<uint8_t>& f, uint8_t code) {
    // Starts at 2 to step over the start-of-image marker; returns npos when the code is absent.
    for (size_t i = 2; i + 1 < f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] == code) return i;
    return std::string::npos;
}

}  // namespace

struct JpegCase {
    const char* name;
    PixelFormat format;
    int quality;
    bool progressive;
};

void PrintTo(const JpegCase& c, std::ostream* os) {
    *os << c.name;
}

class JpegWriterBytes : public ::testing::TestWithParam<JpegCase> {};

// Same bytes as libjpeg fed RGB with defaults, baseline tables, float DCT: this pins the
// input colours, the quality reaching the encoder and the scan script at once.
TEST_P(JpegWriterBytes, MatchesBareLibjpegAndDecodesBack) {
    const auto c = GetParam();
    vtest::TempDir tmp;
    // Neither 37 nor 23 is a multiple of 8, so the encoder has to handle partial edge blocks.
    Bitmap pic = photo(c.format, 37, 23);
    const fs::path file = tmp / "out.jpg";
    vtest::savePicture(file.string(), pic, {c.quality, c.progressive, {}});
    auto bytes = vtest::readFileBytes(file);
    EXPECT_EQ(bytes, referenceEncode(pic, c.quality, c.progressive));

    // JFIF 1.01, density unit 0, 1 x 1; three components even for a grey picture.
    ASSERT_GT(bytes.size(), 20u);
    // Start of image takes bytes 0 and 1, the APP0 marker 2 and 3 and its length 4 and 5, so the
    // identifier sits at 6 to 10, the version at 11 and 12 and the density unit at 13.
    EXPECT_EQ(std::string(bytes.begin() + 6, bytes.begin() + 11), std::string("JFIF\0", 5));
    EXPECT_EQ(bytes[11], 1);
    EXPECT_EQ(bytes[12], 1);
    EXPECT_EQ(bytes[13], 0);
    const size_t sof = findMarker(bytes, c.progressive ? 0xC2 : 0xC0);
    ASSERT_NE(sof, std::string::npos);
    // A frame header holds the marker (2 bytes), length (2), precision (1), height (2) and width
    // (2), so the component count lies 9 bytes after the marker.
    EXPECT_EQ(bytes[sof + 9], 3);
    EXPECT_EQ(countMarker(bytes, c.progressive ? 0xC0 : 0xC2), 0u);
    // Each scan has its own start-of-scan marker, so only a progressive file may have more than
    // one.
    EXPECT_EQ(countMarker(bytes, 0xDA) > 1, c.progressive);

    // Only the decode check needs Pillow; the byte checks above have already run.
    if (!vtest::havePillow()) GTEST_SKIP() << "Pillow absent";
    auto img = vtest::pillowDecode(file);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->width, 37);
    ASSERT_EQ(img->height, 23);
    EXPECT_EQ(img->mode, "RGB");
    double sum = 0;
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
            Rgb e = pic.pixel(x, y);
            const uint8_t* p = &img->pixels[(size_t(y) * 37 + x) * 3];
            sum += std::abs(p[0] - redOf(e)) + std::abs(p[1] - greenOf(e)) +
                   std::abs(p[2] - blueOf(e));
        }
    // Mean absolute error over 37 x 23 x 3 = 2553 samples: at most 3 for quality 90 and above, 12
    // for lower ones such as 75 and 10.
    EXPECT_LT(sum / (37 * 23 * 3), c.quality >= 90 ? 3.0 : 12.0);
}

// One case per pixel format, spanning qualities 10 to 100 and both scan kinds; the lambda names
// each instance after its case.
INSTANTIATE_TEST_SUITE_P(Formats, JpegWriterBytes,
                         ::testing::Values(JpegCase{"bgr24", PixelFormat::Bit24, 90, false},
                                           JpegCase{"device", PixelFormat::Device, 90, true},
                                           JpegCase{"bgrx32", PixelFormat::Bit32, 100, false},
                                           JpegCase{"grey8", PixelFormat::Bit8, 75, true},
                                           JpegCase{"words16", PixelFormat::Bit16, 10, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JpegWriter, QualityChangesTheQuantisationTables) {
    vtest::TempDir tmp;
    Bitmap pic = photo(PixelFormat::Bit24, 16, 16);
    auto firstQ = [&](int q) {
        vtest::savePicture((tmp / "q.jpg").string(), pic, {q, false, {}});
        auto f = vtest::readFileBytes(tmp / "q.jpg");
        size_t dqt = findMarker(f, 0xDB);
        // A quantisation segment is the marker, a 2-byte length and a precision/table byte, so the
        // first table value sits at dqt + 5; -1 means no table was found.
        return dqt == std::string::npos ? -1 : int(f[dqt + 5]);
    };
    EXPECT_EQ(firstQ(100), 1);
    EXPECT_EQ(firstQ(50), 16);  // the standard luminance table
    // Quality 0 must produce the same tables as quality 1.
    EXPECT_EQ(firstQ(0), firstQ(1));
}

TEST(JpegWriter, EncoderFailureLeavesTheOldFile) {
    vtest::TempDir tmp;
    const fs::path file = tmp / "old.jpg";
    vtest::writeFileBytes(file, {'O', 'L', 'D'});
    Bitmap wide;
    wide.create(70000, 1, PixelFormat::Bit24);  // beyond libjpeg's 65500
    EXPECT_THROW(vtest::savePicture(file.string(), wide, {90, false, {}}), Error);
    EXPECT_EQ(vtest::readFileBytes(file), (std::vector<uint8_t>{'O', 'L', 'D'}));
    // The folder must hold one entry, the old file, with no temporary left from the failed save.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}
