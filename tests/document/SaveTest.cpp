/*
 * Checks how an ImageDocument names a save per format and which source extension it remembers,
 * that save writes the chosen format under that name as the only file in the folder, that JPEG
 * output carries density, quality and progressive settings, and that a failed save reports the
 * path and leaves the folder as it was. Each test sets the document's file, resolution and picture
 * directly through DocumentTestAccess, then calls saveTarget, prepareSave or save. When Pillow is
 * available, the written pixels are decoded and compared with the picture.
 */
#include <filesystem>
#include <gtest/gtest.h>

#include "common/DocumentAccess.h"
#include "common/TestData.h"
#include "document/ImageDocument.h"
#include "graphics/Errors.h"

using namespace vornelle;
namespace fs = std::filesystem;

namespace {

// One OK in the save dialog: the chosen format, the name it must produce, and the source extension
// the document must hold afterwards.
struct Step {
    int format;
    const char* fileName;
    const char* sourceExtAfter;
};

// The steps run in order on one document, so each step starts from the extension the one before
// left; name becomes the test's suffix through PrintTo and the instantiation lambda.
struct NamingCase {
    const char* name;
    const char* baseName;
    const char* sourceExt;
    std::vector<Step> steps;
};

// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const NamingCase& c, std::ostream* os) {
    *os << c.name;
}

// A 24 x 16 true-colour picture whose red grows with x and green with y, so a shifted, flipped or
// mis-scaled picture shows up in the pixel comparisons.
Bitmap smallPhoto() {
    Bitmap b;
    b.create(24, 16, PixelFormat::Bit24);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) b.setPixel(x, y, makeRgb(x * 10, y * 15, 128));
    return b;
}

// Starts at 2 to step over the two-byte start marker; i + 1 < size keeps f[i + 1] in range.
// Returns the index of the 0xFF byte of the first match, or npos when none is found.
size_t findMarker(const std::vector<uint8_t>& f, uint8_t code) {
    for (size_t i = 2; i + 1 < f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] == code) return i;
    return std::string::npos;
}

}  // namespace

class SaveNaming : public ::testing::TestWithParam<NamingCase> {};

// Each step is one OK in the save dialog; the GIF steps stand for a declined question
// too, since the extension changes before it is asked.
TEST_P(SaveNaming, FileNameAndSourceExtPerFormat) {
    const auto& c = GetParam();
    ImageDocument doc;
    DocumentTestAccess::setFile(doc, c.baseName, c.sourceExt);
    for (const Step& s : c.steps) {
        // saveTarget gives the name and the extension that would be kept; prepareSave then applies
        // them, and SourceExt must match what saveTarget predicted.
        auto target = doc.saveTarget(s.format);
        EXPECT_EQ(target.fileName, s.fileName) << "format " << s.format;
        EXPECT_EQ(target.sourceExt, s.sourceExtAfter) << "format " << s.format;
        EXPECT_EQ(doc.prepareSave(s.format), s.fileName);
        EXPECT_EQ(doc.SourceExt(), s.sourceExtAfter);
        // The base name survives every step; only the extension moves.
        EXPECT_EQ(doc.BaseName(), c.baseName);
    }
}

// From the cases: JPEG keeps an opened JPEG extension with its case (.JPEG, .JPG, .Jpe) and
// otherwise writes .jpg without touching the source extension; TIFF always writes .tif and keeps
// it too; the other formats write their own lower-case extension and adopt it, except that an
// opened extension of the same format keeps its case (.BMP, .WMF). Dots in the base name stay part
// of it, and an empty base gives just the extension.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveNaming,
    ::testing::Values(
        NamingCase{
            "jpegOverOpened", "/d/photo", ".JPEG", {{kFormatJpeg, "/d/photo.JPEG", ".JPEG"}}},
        NamingCase{"pngThenJpegThenBmp",
                   "/d/photo",
                   ".png",
                   {{kFormatJpeg, "/d/photo.jpg", ".png"}, {kFormatBmp, "/d/photo.bmp", ".bmp"}}},
        NamingCase{"tiffAlwaysTif", "/d/scan", ".tiff", {{kFormatTiff, "/d/scan.tif", ".tiff"}}},
        NamingCase{"gifDeclinedThenJpeg",
                   "/d/a",
                   ".jpeg",
                   {{kFormatGif, "/d/a.gif", ".gif"}, {kFormatJpeg, "/d/a.jpg", ".gif"}}},
        NamingCase{"saveAsWithDots",
                   "/img/holiday.final",
                   ".jpg",
                   {{kFormatBmp, "/img/holiday.final.bmp", ".bmp"}}},
        NamingCase{
            "saveAsWithoutDot", "/img/sketch", ".jpg", {{kFormatPng, "/img/sketch.png", ".png"}}},
        NamingCase{
            "openedCaseKeptForJpeg", "/img/y", ".JPG", {{kFormatJpeg, "/img/y.JPG", ".JPG"}}},
        NamingCase{"jpeExtensionKept", "/d/p", ".Jpe", {{kFormatJpeg, "/d/p.Jpe", ".Jpe"}}},
        NamingCase{
            "pastedPicture", "", "", {{kFormatJpeg, ".jpg", ""}, {kFormatPng, ".png", ".png"}}},
        NamingCase{"ownExtensionKeepsItsCase",
                   "/d/p",
                   ".BMP",
                   {{kFormatBmp, "/d/p.BMP", ".BMP"},
                    {kFormatGif, "/d/p.gif", ".gif"},
                    {kFormatGif, "/d/p.gif", ".gif"}}},
        NamingCase{"metafilesAndIcon",
                   "/d/m",
                   ".WMF",
                   {{kFormatWmf, "/d/m.WMF", ".WMF"},
                    {kFormatEmf, "/d/m.emf", ".emf"},
                    {kFormatIco, "/d/m.ico", ".ico"},
                    {kFormatTiff, "/d/m.tif", ".ico"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Save, NoFormatSelectedChangesNothing) {
    ImageDocument doc;
    DocumentTestAccess::setFile(doc, "/d/p", ".png");
    DocumentTestAccess::setWorkBitmap(doc, smallPhoto());
    // -1 and 8 lie outside the known formats; each must throw and leave SourceExt at .png, so a
    // rejected format cannot have changed the naming state.
    for (int format : {-1, 8}) {
        try {
            doc.save(format);
            // Reached only if save returned without throwing.
            ADD_FAILURE() << "no error for " << format;
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "Pas de format sélectionné !");
        }
        EXPECT_EQ(doc.SourceExt(), ".png");
    }
}

struct DispatchCase {
    const char* name;
    int format;
    const char* sourceExt;
    std::vector<uint8_t> magic;
    bool pillow;  // Pillow decodes the pixels (it only reads metafile headers)
};

void PrintTo(const DispatchCase& c, std::ostream* os) {
    *os << c.name;
}

class SaveDispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(SaveDispatch, WritesTheFormatUnderTheNameAndReadsBack) {
    const auto& c = GetParam();
    vtest::TempDir tmp;
    ImageDocument doc;
    DocumentTestAccess::setFile(doc, (tmp / "pic").string(), c.sourceExt);
    DocumentTestAccess::setResolution(doc, 96);
    DocumentTestAccess::setWorkBitmap(doc, smallPhoto());
    // The name is taken before saving, so it is the file save must write; the source extension
    // differs from the format so that the name comes from the format.
    const std::string file = doc.saveTarget(c.format).fileName;
    doc.save(c.format, 95);
    auto bytes = vtest::readFileBytes(file);
    // The file must be at least as long as the expected signature before its first bytes are
    // compared with it.
    ASSERT_GE(bytes.size(), c.magic.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.magic.size()), c.magic);
    // Exactly one entry in the folder: the save leaves no temporary or second file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);

    // Metafiles stop at the signature check, and every pixel check is skipped when Pillow is
    // missing.
    if (!c.pillow || !vtest::havePillow()) return;
    // The decoded pixels are read as four bytes each, red, green, blue and then alpha.
    auto img = vtest::pillowDecode(file, true);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->width, 24);
    ASSERT_EQ(img->height, 16);
    // GIF goes through the colour cube (q(c) is nearly a floor), JPEG is lossy. An icon
    // leaves the picture's transparent colour (its bottom-left pixel's) see-through.
    const int tolerance = c.format == kFormatGif ? 48 : c.format == kFormatJpeg ? 24 : 0;
    // Masked to the low 24 bits so that it compares with plain pixel values.
    const Rgb key = doc.WorkBitmap().transparentColor() & 0xFFFFFF;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) {
            Rgb e = doc.WorkBitmap().pixel(x, y);
            const uint8_t* p = &img->pixels[(size_t(y) * 24 + x) * 4];
            // In an icon, pixels of the key colour must come back fully transparent; every other
            // pixel of every format must be opaque.
            if (c.format == kFormatIco && e == key) {
                ASSERT_EQ(p[3], 0) << x << "," << y;
                continue;
            }
            ASSERT_EQ(p[3], 255) << x << "," << y;
            ASSERT_LE(std::abs(p[0] - redOf(e)), tolerance) << x << "," << y;
            ASSERT_LE(std::abs(p[1] - greenOf(e)), tolerance) << x << "," << y;
            ASSERT_LE(std::abs(p[2] - blueOf(e)), tolerance) << x << "," << y;
        }
}

// Each magic is the start of the written file; the GIF case expects the 87a signature and the TIFF
// case the little-endian "II" order.
INSTANTIATE_TEST_SUITE_P(
    Formats, SaveDispatch,
    ::testing::Values(DispatchCase{"jpeg", kFormatJpeg, ".png", {0xFF, 0xD8, 0xFF}, true},
                      DispatchCase{"bmp", kFormatBmp, ".png", {'B', 'M'}, true},
                      DispatchCase{"gif", kFormatGif, ".png", {'G', 'I', 'F', '8', '7', 'a'}, true},
                      DispatchCase{"png", kFormatPng, ".jpg", {0x89, 'P', 'N', 'G'}, true},
                      DispatchCase{"tiff", kFormatTiff, ".jpg", {'I', 'I', 42, 0}, true},
                      DispatchCase{"ico", kFormatIco, ".jpg", {0, 0, 1, 0}, true},
                      DispatchCase{"emf", kFormatEmf, ".jpg", {1, 0, 0, 0}, false},
                      DispatchCase{"wmf", kFormatWmf, ".jpg", {0xD7, 0xCD, 0xC6, 0x9A}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Save, JpegTakesQualityScanScriptAndDensity) {
    vtest::TempDir tmp;
    ImageDocument doc;
    DocumentTestAccess::setFile(doc, (tmp / "p").string(), ".jpg");
    DocumentTestAccess::setWorkBitmap(doc, smallPhoto());
    struct Case {
        double resolution;
        int density;
    };
    // 72.5 -> 72 and 73.5 -> 74 show that halves go to the even neighbour; 299.72 -> 300.
    for (Case c : {Case{299.72, 300}, Case{72.5, 72}, Case{73.5, 74}, Case{1.0, 1}}) {
        DocumentTestAccess::setResolution(doc, c.resolution);
        // No quality given; each save overwrites p.jpg, which is then reread.
        doc.save(kFormatJpeg);
        auto f = vtest::readFileBytes(tmp / "p.jpg");
        ASSERT_GT(f.size(), 18u);
        // Bytes 13 to 17 are the density unit and the big-endian horizontal and vertical densities
        // of the JFIF header that follows the start marker.
        EXPECT_EQ(f[13], 1) << "dots per inch";
        EXPECT_EQ((f[14] << 8) | f[15], c.density) << c.resolution;
        EXPECT_EQ((f[16] << 8) | f[17], c.density) << c.resolution;
    }

    // The first table value sits five bytes after the 0xFF of the DQT marker, past the two length
    // bytes and the precision and table byte.
    auto firstQuant = [&](int quality) {
        doc.save(kFormatJpeg, quality);
        auto f = vtest::readFileBytes(tmp / "p.jpg");
        return f[findMarker(f, 0xDB) + 5];
    };
    // Quality 100 scales every entry down to 1; at 50 the first entry is 16.
    EXPECT_EQ(firstQuant(100), 1);
    EXPECT_EQ(firstQuant(50), 16);

    // A progressive save must use the progressive frame marker (0xC2) and not the baseline one
    // (0xC0).
    DocumentTestAccess::setProgressive(doc, true);
    doc.save(kFormatJpeg);
    auto f = vtest::readFileBytes(tmp / "p.jpg");
    EXPECT_NE(findMarker(f, 0xC2), std::string::npos);
    EXPECT_EQ(findMarker(f, 0xC0), std::string::npos);
}

class SaveFailure : public ::testing::TestWithParam<int> {};

// A target that cannot be replaced (here a folder) is reported with its path; nothing
// is left behind. A folder that does not exist gives the same message.
TEST_P(SaveFailure, ReportsThePathAndLeavesTheFolderClean) {
    const int format = GetParam();
    vtest::TempDir tmp;
    ImageDocument doc;
    DocumentTestAccess::setFile(doc, (tmp / "p").string(), "");
    DocumentTestAccess::setWorkBitmap(doc, smallPhoto());
    // The name the format gives to base p, with no source extension.
    const std::string target = doc.saveTarget(format).fileName;
    // A folder under the target's name, so the file cannot replace it.
    fs::create_directory(target);
    fs::path inside = fs::path(target) / "keep";
    // A file inside the folder shows afterwards whether the folder was removed or replaced.
    vtest::writeFileBytes(inside, {'K'});
    // First the blocked name, then a base inside a folder that does not exist.
    for (const std::string& base : {doc.BaseName(), (tmp / "missing" / "p").string()}) {
        DocumentTestAccess::setFile(doc, base, "");
        const std::string file = doc.saveTarget(format).fileName;
        try {
            doc.save(format);
            ADD_FAILURE() << "no error for " << file;
        } catch (const Error& e) {
            // rfind from position 0 tests that the message starts with the quoted path.
            EXPECT_EQ(
                std::string(e.what()).rfind("Impossible de créer le fichier \"" + file + "\". ", 0),
                0u)
                << e.what();
        }
    }
    // The folder and its content survive both failed saves.
    EXPECT_EQ(vtest::readFileBytes(inside), (std::vector<uint8_t>{'K'}));
    // The temporary folder still holds only the blocking folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

// Every one of the eight save formats goes through both failures.
INSTANTIATE_TEST_SUITE_P(Formats, SaveFailure,
                         ::testing::Values(kFormatJpeg, kFormatBmp, kFormatGif, kFormatPng,
                                           kFormatTiff, kFormatIco, kFormatEmf, kFormatWmf));
