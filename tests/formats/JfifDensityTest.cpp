#include "formats/JfifDensity.h"

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "common/TestData.h"
#include "formats/CodecTestSupport.h"
#include "graphics/Errors.h"

namespace fs = std::filesystem;
using namespace vornelle;

namespace {

// SOI, a JFIF APP0 with the given unit and densities, EOI.
std::vector<uint8_t> jfifFile(int unit, int xDensity, int yDensity) {
    return {0xFF,
            0xD8,
            0xFF,
            0xE0,
            0x00,
            0x10,
            'J',
            'F',
            'I',
            'F',
            0,
            1,
            1,
            uint8_t(unit),
            uint8_t(xDensity >> 8),
            uint8_t(xDensity),
            uint8_t(yDensity >> 8),
            uint8_t(yDensity),
            0,
            0,
            0xFF,
            0xD9};
}

struct ExifLayout {
    bool bigEndian = true;
    uint32_t num = 0, den = 1;
    int unit = -1;                // -1: no ResolutionUnit entry
    uint32_t rationalOffset = 0;  // 0: right after IFD0
    int orientation = -1;         // -1: no Orientation entry
};

// SOI, an APP2 to skip, then APP1 Exif with IFD0 holding XResolution (and ResolutionUnit).
std::vector<uint8_t> exifFile(const ExifLayout& s) {
    std::vector<uint8_t> tiff;
    auto put16 = [&](uint32_t v) {
        if (s.bigEndian)
            tiff.insert(tiff.end(), {uint8_t(v >> 8), uint8_t(v)});
        else
            tiff.insert(tiff.end(), {uint8_t(v), uint8_t(v >> 8)});
    };
    auto put32 = [&](uint32_t v) {
        if (s.bigEndian) {
            put16(v >> 16);
            put16(v & 0xFFFF);
        } else {
            put16(v & 0xFFFF);
            put16(v >> 16);
        }
    };
    const int entries = 1 + (s.unit >= 0) + (s.orientation >= 0);
    put16(s.bigEndian ? 0x4D4D : 0x4949);  // "MM" or "II"
    put16(42);
    put32(8);
    put16(uint32_t(entries));
    const uint32_t rational = s.rationalOffset ? s.rationalOffset : 8 + 2 + 12 * entries + 4;
    put16(282), put16(5), put32(1), put32(rational);
    if (s.unit >= 0) put16(296), put16(3), put32(1), put16(uint32_t(s.unit)), put16(0);
    if (s.orientation >= 0)
        put16(274), put16(3), put32(1), put16(uint32_t(s.orientation)), put16(0);
    put32(0);
    put32(s.num), put32(s.den);

    std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xE2, 0x00, 0x04, 'x', 'y'};
    const size_t length = 2 + 6 + tiff.size();
    for (int b : {0xFF, 0xE1, int(length >> 8), int(length & 0xFF), int('E'), int('x'), int('i'),
                  int('f'), 0, 0})
        out.push_back(uint8_t(b));
    for (uint8_t b : tiff) out.push_back(b);
    for (uint8_t b : {0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9}) out.push_back(b);
    return out;
}

}  // namespace

TEST(JfifDensity, ReadsTheJfifHeader) {
    struct Case {
        std::vector<uint8_t> bytes;
        double dpi;
    };
    std::vector<uint8_t> late(50, 0);  // "JFIF\0" past the first 50 bytes is not looked for
    const std::vector<uint8_t> tail = jfifFile(1, 300, 300);
    late.insert(late.end(), tail.begin(), tail.end());
    std::vector<uint8_t> shortFile = jfifFile(1, 300, 300);
    shortFile.resize(14);  // ends inside the density
    const Case cases[] = {
        {jfifFile(1, 300, 300), 300.0},
        {jfifFile(2, 118, 118), 299.72},
        {jfifFile(0, 1, 1), 1.0},
        {jfifFile(0, 72, 72), 72.0},  // the unit is not looked at except for 2
        {jfifFile(1, 0, 0), 1.0},
        {jfifFile(2, 1, 2), 2.54},
        {jfifFile(1, 65535, 1), 65535.0},
        {late, 72.0},
        {shortFile, 72.0},
        {{}, 72.0},
    };
    vtest::TempDir dir;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const fs::path p = dir / "d.jpg";
        vtest::writeFileBytes(p, cases[i].bytes);
        EXPECT_DOUBLE_EQ(ReadJfifDensity(p.string()), cases[i].dpi);
    }
}

TEST(JfifDensity, ExifResolutionWhenThereIsNoJfif) {
    struct Case {
        ExifLayout layout;
        double dpi;
    };
    const Case cases[] = {
        {{true, 300, 1, 2}, 300.0},
        {{false, 300, 1, 2}, 300.0},
        {{true, 200, 1, 3}, 508.0},
        {{false, 1440, 2, -1}, 720.0},  // no unit: inches
        {{true, 300, 1, 1}, 72.0},      // no absolute unit
        {{true, 300, 0, 2}, 72.0},      // zero denominator
        {{true, 1, 1, 2}, 1.0},
        {{true, 300, 1, 2, 0xFFFFFFF0}, 72.0},  // rational outside the segment
        {{true, 300, 1, 2, 42}, 72.0},          // rational cut by the segment's end
    };
    vtest::TempDir dir;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const fs::path p = dir / "e.jpg";
        vtest::writeFileBytes(p, exifFile(cases[i].layout));
        EXPECT_DOUBLE_EQ(ReadJfifDensity(p.string()), cases[i].dpi);
    }
}

// The Orientation of IFD0, also beside a JFIF header; 1 (upright) when it is missing, out of
// 1..8, or when the directory is damaged.
TEST(ExifOrientation, ReadFromIfd0OrUpright) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int orientation;
    };
    const auto exif = [](bool big, int orientation, uint32_t rationalOffset = 0) {
        ExifLayout layout{big, 300, 1, 2, rationalOffset, orientation};
        return exifFile(layout);
    };
    std::vector<uint8_t> withJfif = jfifFile(1, 72, 72);
    const std::vector<uint8_t> app1 = exif(true, 6);
    withJfif.insert(withJfif.end() - 2, app1.begin() + 8, app1.end() - 6);  // after APP0
    const Case cases[] = {
        {"big endian", exif(true, 6), 6},
        {"little endian", exif(false, 8), 8},
        {"after a JFIF header", withJfif, 6},
        {"no entry", exif(true, -1), 1},
        {"zero", exif(true, 0), 1},
        {"nine", exif(true, 9), 1},
        {"damaged directory", exif(true, 3, 0xFFFFFFF0), 1},
        {"no Exif", jfifFile(1, 72, 72), 1},
        {"empty file", {}, 1},
    };
    vtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = dir / "o.jpg";
        vtest::writeFileBytes(p, c.bytes);
        EXPECT_EQ(ReadExifOrientation(p.string()), c.orientation);
    }
    EXPECT_THROW(ReadExifOrientation((dir / "absent.jpg").string()), Error);
}

TEST(JfifDensity, SuiteFilesGiveTheirListedDensities) {
    VTEST_REQUIRE_TESTDATA();
    struct Case {
        const char* file;
        double dpi;
    };
    const Case cases[] = {
        {"pillow/hopper.jpg", 96},
        {"pillow/hopper_gray.jpg", 96},
        {"pillow/rgb.jpg", 300},
        {"pillow/jfif_unit_cm.jpg", 2.54},  // unit 2, density 1: its broken Exif is not used
        {"pillow/app13-multiple.jpg", 72},  // unit 0 with 72:72
        {"pillow/hopper_orientation_6.jpg", 1},
        {"pillow/truncated_jpeg.jpg", 1},
        {"pillow/exif-200dpcm.jpg", 508},
        {"pillow/photoshop-200dpi.jpg", 200},
        {"pillow/iptc.jpg", 300},
        {"pillow/pil_sample_cmyk.jpg", 72},
        {"libjpeg-turbo/testorig.jpg", 1},
        {"libjpeg-turbo/monkey12.jpg", 1},
        {"jpeg-decoder/non-interleaved-mcu.jpg", 300},
        {"jpeg-decoder/invalid-dimensions.jpg", 28 * 2.54},
        {"jpeg-decoder/jpg-gray.jpg", 72},
        {"jpeg-decoder/jpg-size-6x6.jpg", 72},
        {"jpeg-decoder/empty.jpg", 72},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_DOUBLE_EQ(ReadJfifDensity((vtest::testDataDir() / "jpeg" / c.file).string()), c.dpi);
    }
}

TEST(JfifDensity, ReadOnlyFileKeepsItsDensityAndMissingFileThrows) {
    vtest::TempDir dir;
    const fs::path p = dir / "ro.jpg";
    vtest::writeFileBytes(p, jfifFile(1, 300, 300));
    fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_DOUBLE_EQ(ReadJfifDensity(p.string()), 300.0);
    EXPECT_THROW(ReadJfifDensity((dir / "missing.jpg").string()), Error);
}

TEST(JfifDensity, WritePatchesBothDensitiesWithUnitInches) {
    struct Case {
        int dpi;
        uint8_t hi, lo;
    };
    const Case cases[] = {{300, 0x01, 0x2C}, {1, 0, 1}, {70000, 0x11, 0x70}};  // low 16 bits
    vtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        const fs::path p = dir / "w.jpg";
        std::vector<uint8_t> bytes = jfifFile(2, 118, 99);
        vtest::writeFileBytes(p, bytes);
        WriteJfifDensity(p.string(), c.dpi);
        bytes[13] = 1;
        bytes[14] = bytes[16] = c.hi;
        bytes[15] = bytes[17] = c.lo;
        EXPECT_EQ(vtest::readFileBytes(p), bytes);
    }
    EXPECT_DOUBLE_EQ(ReadJfifDensity((dir / "w.jpg").string()), 70000 & 0xFFFF);
}

TEST(JfifDensity, WriteLeavesFilesWithoutJfifAloneAndThrowsWhenItCannotOpen) {
    vtest::TempDir dir;
    const std::vector<uint8_t> exif = exifFile({});
    std::vector<uint8_t> cut = jfifFile(1, 300, 300);
    cut.resize(15);  // "JFIF\0" present but the densities are past the end
    for (const auto& bytes : {exif, cut}) {
        const fs::path p = dir / "n.jpg";
        vtest::writeFileBytes(p, bytes);
        WriteJfifDensity(p.string(), 300);
        EXPECT_EQ(vtest::readFileBytes(p), bytes);
    }
    EXPECT_THROW(WriteJfifDensity((dir / "missing.jpg").string(), 300), Error);
}

// --- the density in a JPEG save ------------------------------------------------------

namespace {

Bitmap smallPhoto() {
    Bitmap pic;
    pic.create(40, 24, PixelFormat::Bit24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 40; ++x) pic.setPixel(x, y, makeRgb(6 * x, 10 * y, 128));
    return pic;
}

struct DensityCase {
    const char* name;
    int dpi;
    int written;  // the 16 bits the header holds
};

void PrintTo(const DensityCase& c, std::ostream* os) {
    *os << c.name;
}

class JfifDensityInSave : public ::testing::TestWithParam<DensityCase> {};

// The density is part of the bytes the encoder writes: the file is the encoding without
// a density but for the five JFIF fields, unit 1 and both densities.
TEST_P(JfifDensityInSave, WrittenWithThePicture) {
    const auto c = GetParam();
    vtest::TempDir tmp;
    const Bitmap pic = smallPhoto();
    vtest::savePicture(tmp / "plain.jpg", pic);
    SaveOptions options;
    options.jfifDensity = c.dpi;
    vtest::savePicture(tmp / "dense.jpg", pic, options);
    const auto plain = vtest::readFileBytes(tmp / "plain.jpg");
    auto dense = vtest::readFileBytes(tmp / "dense.jpg");
    ASSERT_EQ(dense.size(), plain.size());
    const uint8_t hi = uint8_t(c.written >> 8), lo = uint8_t(c.written);
    EXPECT_EQ(std::vector<uint8_t>(dense.begin() + 13, dense.begin() + 18),
              (std::vector<uint8_t>{1, hi, lo, hi, lo}));
    std::copy(plain.begin() + 13, plain.begin() + 18, dense.begin() + 13);
    EXPECT_EQ(dense, plain);
}

INSTANTIATE_TEST_SUITE_P(Densities, JfifDensityInSave,
                         ::testing::Values(DensityCase{"Screen", 72, 72},
                                           DensityCase{"Print", 300, 300},
                                           DensityCase{"LowSixteenBitsOnly", 70000, 70000 - 65536}),
                         [](const auto& info) { return std::string(info.param.name); });

// Files may grow no further than `bytes` while it lives (SIGXFSZ ignored, so a write
// beyond it fails with EFBIG), as on a disk that fills up.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{bytes, saved_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, handler_);
    }

  private:
    rlimit saved_{};
    void (*handler_)(int) = nullptr;
};

// A save that fails on its way to the disk leaves the old file as it was, byte for byte,
// and nothing beside it: there is no later patch of the density on the replaced file.
TEST(JfifDensity, FailedSaveLeavesTheOldFile) {
    vtest::TempDir tmp;
    const fs::path file = tmp / "photo.jpg";
    const std::vector<uint8_t> old = {0xFF, 0xD8, 'O', 'L', 'D', 0xFF, 0xD9};
    vtest::writeFileBytes(file, old);
    SaveOptions options;
    options.jfifDensity = 300;
    {
        FileSizeLimit limit(64);
        EXPECT_THROW(vtest::savePicture(file, smallPhoto(), options), Error);
    }
    EXPECT_EQ(vtest::readFileBytes(file), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
    // Without the limit the same save replaces it, density included.
    vtest::savePicture(file, smallPhoto(), options);
    EXPECT_EQ(ReadJfifDensity(file.string()), 300.0);
}

}  // namespace
