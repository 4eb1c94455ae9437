// Loading a file into the document: extension table, names, failures, what each decoder
// leaves in WorkBitmap and the copies taken after it.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <QImage>
#include <cstdio>
#include <filesystem>
#include <functional>

#include <jpeglib.h>

#include "common/DocumentAccess.h"
#include "common/TestData.h"
#include "document/ImageDocument.h"
#include "formats/Bmp.h"
#include "formats/JpegReader.h"
#include "formats/PngReader.h"
#include "graphics/Errors.h"

namespace fs = std::filesystem;
using namespace vornelle;

namespace {

// --- names ----------------------------------------------------------------------------

struct ExtensionCase {
    const char* ext;
    int format;
};

void PrintTo(const ExtensionCase& c, std::ostream* os) {
    *os << '"' << c.ext << "\" -> " << c.format;
}

class ExtensionTable : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(ExtensionTable, FormatOfExtension) {
    EXPECT_EQ(ImageDocument::formatForExtension(GetParam().ext), GetParam().format);
}

INSTANTIATE_TEST_SUITE_P(
    Extensions, ExtensionTable,
    ::testing::Values(ExtensionCase{".jpg", 0}, ExtensionCase{".JPG", 0}, ExtensionCase{".Jpe", 0},
                      ExtensionCase{".jpeg", 0}, ExtensionCase{".bmp", 1}, ExtensionCase{".GIF", 2},
                      ExtensionCase{".png", 3}, ExtensionCase{".tif", 4}, ExtensionCase{".TIFF", 4},
                      ExtensionCase{".ico", 5}, ExtensionCase{".wmf", 6}, ExtensionCase{".EMF", 6},
                      ExtensionCase{".cur", -1}, ExtensionCase{".jp", -1},
                      ExtensionCase{".jpgx", -1}, ExtensionCase{"jpg", -1}, ExtensionCase{"", -1}));

struct NameCase {
    const char* path;
    const char* ext;   // as written
    const char* base;  // cut at the last "." of the whole path
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << '"' << c.path << '"';
}

class PathNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(PathNames, ExtensionAndBaseName) {
    EXPECT_EQ(ImageDocument::extensionOf(GetParam().path), GetParam().ext);
    EXPECT_EQ(ImageDocument::cutAtLastDot(GetParam().path), GetParam().base);
}

INSTANTIATE_TEST_SUITE_P(Paths, PathNames,
                         ::testing::Values(NameCase{"/home/u/Photo.JPG", ".JPG", "/home/u/Photo"},
                                           NameCase{"/home/a.b/picture", "", "/home/a"},
                                           NameCase{"/x/archive.tar.gz", ".gz", "/x/archive.tar"},
                                           NameCase{"picture", "", "picture"},
                                           NameCase{"/x/trailing.", ".", "/x/trailing"},
                                           NameCase{"/x/.hidden", ".hidden", "/x/"}));

// --- fixtures -------------------------------------------------------------------------

Bitmap filled(int w, int h, PixelFormat f, Rgb colour, std::vector<Rgb> palette = {}) {
    Bitmap b;
    b.create(w, h, f, std::move(palette));
    b.fill(colour);
    return b;
}

void writeBmp(const fs::path& p, const Bitmap& b) {
    SaveBmp(p.string(), b);
}

// A 256-colour GIF whose pixels are all index 1 of a grey ramp with red at 1.
std::vector<Rgb> gifTable() {
    std::vector<Rgb> t;
    for (int i = 0; i < 256; ++i) t.push_back(makeRgb(i, i, i));
    t[1] = makeRgb(255, 0, 0);
    return t;
}

void writeGif(const fs::path& p, int w, int h) {
    int err = 0;
    GifFileType* gif = EGifOpenFileName(p.c_str(), false, &err);
    ASSERT_NE(gif, nullptr);
    std::vector<GifColorType> colours;
    for (Rgb c : gifTable()) {
        colours.push_back({GifByteType(redOf(c)), GifByteType(greenOf(c)), GifByteType(blueOf(c))});
    }
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    EGifPutScreenDesc(gif, w, h, 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
    std::vector<GifPixelType> line(size_t(w), 1);
    for (int y = 0; y < h; ++y) EGifPutLine(gif, line.data(), w);
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
}

// A 24-bit 16 x 16 icon of `ink` whose AND mask covers its left half.
std::vector<uint8_t> iconBytes(Rgb ink) {
    const int size = 16;
    const size_t xorStride = rowStride(size, 24), andStride = rowStride(size, 1);
    std::vector<uint8_t> f(6 + 16 + 40 + (xorStride + andStride) * size);
    auto put32 = [&f](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) f[at + k] = uint8_t(v >> (8 * k));
    };
    f[2] = 1;  // type: icon
    f[4] = 1;  // one image
    f[6] = f[7] = size;
    put32(14, uint32_t(f.size() - 22));
    put32(18, 22);
    put32(22, 40);
    put32(26, size);
    put32(30, size * 2);
    f[34] = 1;
    f[36] = 24;
    uint8_t* pixels = f.data() + 62;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            pixels[y * xorStride + x * 3] = uint8_t(blueOf(ink));
            pixels[y * xorStride + x * 3 + 1] = uint8_t(greenOf(ink));
            pixels[y * xorStride + x * 3 + 2] = uint8_t(redOf(ink));
        }
        pixels[xorStride * size + y * andStride] = 0xFF;  // x 0..7 masked
    }
    return f;
}

struct JpegOptions {
    bool grey = false;
    bool progressive = false;
    bool jfif = true;
    int unit = 1;
    int density = 72;
};

// A small JPEG made with libjpeg, with the JFIF header we ask for.
void writeJpeg(const fs::path& p, int w, int h, Rgb colour, const JpegOptions& o = {}) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    FILE* out = std::fopen(p.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    jpeg_stdio_dest(&c, out);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = o.grey ? 1 : 3;
    c.in_color_space = o.grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    c.write_JFIF_header = o.jfif ? TRUE : FALSE;
    c.density_unit = UINT8(o.unit);
    c.X_density = c.Y_density = UINT16(o.density);
    if (o.progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(size_t(w) * c.input_components);
    for (int x = 0; x < w; ++x) {
        if (o.grey) {
            row[x] = JSAMPLE(greenOf(colour));
        } else {
            row[x * 3] = JSAMPLE(redOf(colour));
            row[x * 3 + 1] = JSAMPLE(greenOf(colour));
            row[x * 3 + 2] = JSAMPLE(blueOf(colour));
        }
    }
    JSAMPROW rows[1] = {row.data()};
    for (int y = 0; y < h; ++y) jpeg_write_scanlines(&c, rows, 1);
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(out);
}

void writePng(const fs::path& p, int w, int h, Rgb colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(colour));
    ASSERT_TRUE(image.save(QString::fromStdString(p.string()), "PNG"));
}

// True when `decode` runs a real decoder, false while it is still the placeholder.
bool decoderPresent(const std::function<void()>& decode) {
    try {
        decode();
    } catch (const Error& e) {
        if (std::string(e.what()).find("pas encore disponible") != std::string::npos) return false;
    }
    return true;
}

#define SKIP_UNLESS_DECODER(name, call)                                     \
    do {                                                                    \
        vtest::TempDir probeDir;                                            \
        if (!decoderPresent([&] { call(probeDir); }))                       \
            GTEST_SKIP() << name                                            \
                         << " decoder not merged yet (\"Format pas encore " \
                            "disponible\")";                                \
    } while (0)

void probeJpeg(const vtest::TempDir& d) {
    writeJpeg(d / "p.jpg", 8, 8, kWhite);
    Bitmap b;
    ReadJpegInto((d / "p.jpg").string(), b);
}
void probePng(const vtest::TempDir& d) {
    writePng(d / "p.png", 8, 8, kWhite);
    Bitmap b;
    ReadPngInto((d / "p.png").string(), b);
}

class LoadPicture : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return (tmp / name).string(); }
    vtest::TempDir tmp;
    ImageDocument doc;
};

// --- every load -----------------------------------------------------------------------

// A load records the file's names, format and 72 dpi, and hands the picture to the view
// and reset copies; a dot in a folder name and an upper-case extension are taken as they are.
TEST_F(LoadPicture, RecordsNamesFormatAndCopies) {
    fs::create_directory(tmp / "shots.2024");
    const Bitmap picture = filled(30, 20, PixelFormat::Bit24, 0x102030);
    writeBmp(tmp / "shots.2024" / "Photo.BMP", picture);
    doc.LoadPicture(path("shots.2024/Photo.BMP"));
    EXPECT_EQ(doc.BaseName(), path("shots.2024/Photo"));
    EXPECT_EQ(doc.SourceExt(), ".BMP");
    EXPECT_EQ(doc.FormatIndex(), kFormatBmp);
    EXPECT_EQ(doc.Resolution(), 72.0);
    EXPECT_DOUBLE_EQ(doc.PixelsPerCm(), 72.0 / 2.54);
    ASSERT_EQ(doc.WorkBitmap().width(), 30);
    EXPECT_EQ(doc.WorkBitmap().pixel(29, 19), Rgb(0x102030));
    EXPECT_TRUE(doc.ViewBitmap().sharesPixelsWith(doc.WorkBitmap()));
    EXPECT_TRUE(doc.LoadedBitmap().sharesPixelsWith(doc.WorkBitmap()));

    // Without an extension of its own the file keeps the format before it, and the base
    // name loses what follows the folder's dot.
    writeBmp(tmp / "shots.2024" / "picture", filled(5, 6, PixelFormat::Bit24, kBlack));
    doc.LoadPicture(path("shots.2024/picture"));
    EXPECT_EQ(doc.BaseName(), path("shots"));
    EXPECT_EQ(doc.SourceExt(), "");
    EXPECT_EQ(doc.FormatIndex(), kFormatBmp);
    EXPECT_EQ(doc.WorkBitmap().width(), 5);
}

// An extension outside the table uses the decoder of the previous format.
TEST_F(LoadPicture, UnknownExtensionUsesPreviousDecoder) {
    writeGif(tmp / "a.gif", 4, 3);
    writeBmp(tmp / "b.dat", filled(7, 2, PixelFormat::Bit24, kWhite));
    doc.LoadPicture(path("a.gif"));
    EXPECT_EQ(doc.FormatIndex(), kFormatGif);
    EXPECT_THROW(doc.LoadPicture(path("b.dat")), Error);  // a BMP, read as a GIF
    EXPECT_EQ(doc.FormatIndex(), kFormatGif);
    EXPECT_EQ(doc.SourceExt(), ".dat");

    fs::copy_file(tmp / "a.gif", tmp / "c.DAT");
    doc.LoadPicture(path("c.DAT"));
    EXPECT_EQ(doc.FormatIndex(), kFormatGif);
    EXPECT_EQ(doc.WorkBitmap().width(), 4);
}

// A failed load keeps what was done before the failure: the full path as BaseName, the new
// file's extension, format and 72 dpi; the old PixelsPerCm, view and reset copies.
TEST_F(LoadPicture, FailureLeavesWhatWasDone) {
    writeBmp(tmp / "good.bmp", filled(9, 9, PixelFormat::Bit24, 0x445566));
    doc.LoadPicture(path("good.bmp"));
    DocumentTestAccess::setResolution(doc, 300.0);  // as a JPEG would have left them
    const Bitmap work = doc.WorkBitmap(), view = doc.ViewBitmap(), loaded = doc.LoadedBitmap();

    struct Broken {
        const char* name;
        std::vector<uint8_t> bytes;
        int format;
    };
    const Broken files[] = {
        {"broken.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0}, kFormatGif},
        {"broken.ico", {0, 0, 1, 0, 1, 0}, kFormatIco},
        {"broken.BMP", {'B', 'M', 0, 0}, kFormatBmp},
        {"missing.gif", {}, kFormatGif},
    };
    for (const Broken& f : files) {
        SCOPED_TRACE(f.name);
        if (!f.bytes.empty()) vtest::writeFileBytes(tmp / f.name, f.bytes);
        try {
            doc.LoadPicture(path(f.name));
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_STRNE(e.what(), "");
        }
        EXPECT_EQ(doc.BaseName(), path(f.name));
        EXPECT_EQ(doc.SourceExt(), ImageDocument::extensionOf(f.name));
        EXPECT_EQ(doc.FormatIndex(), f.format);
        EXPECT_EQ(doc.Resolution(), 72.0);
        EXPECT_DOUBLE_EQ(doc.PixelsPerCm(), 300.0 / 2.54);
        EXPECT_TRUE(doc.WorkBitmap().sharesPixelsWith(work));
        EXPECT_TRUE(doc.ViewBitmap().sharesPixelsWith(view));
        EXPECT_TRUE(doc.LoadedBitmap().sharesPixelsWith(loaded));
    }
}

// An icon makes the picture 32 x 32 in its previous format; what the icon leaves
// transparent, and what lies beyond its 16 x 16, still shows the photograph's corner.
TEST_F(LoadPicture, IconDrawnOverPreviousCorner) {
    const Rgb photo = 0x336699, ink = 0xEE1100;
    Bitmap big = filled(200, 100, PixelFormat::Bit24, photo);
    big.setPixel(31, 31, kBlack);
    writeBmp(tmp / "photo.bmp", big);
    vtest::writeFileBytes(tmp / "icon.ico", iconBytes(ink));
    doc.LoadPicture(path("photo.bmp"));
    doc.LoadPicture(path("icon.ico"));
    EXPECT_EQ(doc.FormatIndex(), kFormatIco);
    ASSERT_EQ(doc.WorkBitmap().width(), 32);
    ASSERT_EQ(doc.WorkBitmap().height(), 32);
    EXPECT_EQ(doc.WorkBitmap().pixelFormat(), PixelFormat::Bit24);
    EXPECT_EQ(doc.WorkBitmap().pixel(0, 0), photo);    // masked
    EXPECT_EQ(doc.WorkBitmap().pixel(8, 0), ink);      // drawn
    EXPECT_EQ(doc.WorkBitmap().pixel(20, 20), photo);  // beyond the icon
    EXPECT_EQ(doc.WorkBitmap().pixel(31, 31), kBlack);
    EXPECT_TRUE(doc.LoadedBitmap().sharesPixelsWith(doc.WorkBitmap()));
}

TEST_F(LoadPicture, EmptyGifEmptiesThePicture) {
    writeBmp(tmp / "a.bmp", filled(3, 3, PixelFormat::Bit24, kBlack));
    const std::vector<uint8_t> empty = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0, 0, 0, ';'};
    vtest::writeFileBytes(tmp / "e.gif", empty);
    doc.LoadPicture(path("a.bmp"));
    doc.LoadPicture(path("e.gif"));
    EXPECT_TRUE(doc.WorkBitmap().isEmpty());
    EXPECT_TRUE(doc.LoadedBitmap().isEmpty());
    EXPECT_EQ(doc.BaseName(), path("e"));
}

// --- JPEG and PNG ---------------------------------------------------------------------

struct DensityCase {
    const char* name;
    JpegOptions options;
    double resolution;
};

void PrintTo(const DensityCase& c, std::ostream* os) {
    *os << c.name;
}

class JpegResolution : public ::testing::TestWithParam<DensityCase> {};

TEST_P(JpegResolution, ResolutionAndPixelsPerCm) {
    SKIP_UNLESS_DECODER("JPEG", probeJpeg);
    vtest::TempDir tmp;
    writeJpeg(tmp / "Photo.JPG", 10, 6, 0x808080, GetParam().options);
    ImageDocument doc;
    doc.LoadPicture((tmp / "Photo.JPG").string());
    EXPECT_EQ(doc.FormatIndex(), kFormatJpeg);
    EXPECT_EQ(doc.SourceExt(), ".JPG");
    EXPECT_EQ(doc.BaseName(), (tmp / "Photo").string());
    EXPECT_NEAR(doc.Resolution(), GetParam().resolution, 1e-9);
    EXPECT_NEAR(doc.PixelsPerCm(), GetParam().resolution / 2.54, 1e-9);
    EXPECT_EQ(doc.JpegImage().progressive, GetParam().options.progressive);
    EXPECT_EQ(doc.WorkBitmap().width(), 10);
}

INSTANTIATE_TEST_SUITE_P(
    Densities, JpegResolution,
    ::testing::Values(DensityCase{"dpi", {false, false, true, 1, 300}, 300.0},
                      DensityCase{"dotsPerCm", {false, false, true, 2, 118}, 118 * 2.54},
                      DensityCase{"aspectOnly", {false, false, true, 0, 1}, 1.0},
                      DensityCase{"noJfif", {false, false, false, 1, 300}, 72.0},
                      DensityCase{"progressive", {false, true, true, 1, 96}, 96.0}),
    [](const auto& info) { return std::string(info.param.name); });

// A colour JPEG after a 256-colour GIF takes the GIF's colour table; after a 24-bit
// picture it keeps its colours.
TEST_F(LoadPicture, JpegAfterGifIsReducedToItsTable) {
    SKIP_UNLESS_DECODER("JPEG", probeJpeg);
    writeGif(tmp / "a.gif", 4, 4);
    writeJpeg(tmp / "b.jpg", 12, 8, makeRgb(250, 10, 10));
    writeBmp(tmp / "c.bmp", filled(2, 2, PixelFormat::Bit24, kBlack));
    doc.LoadPicture(path("a.gif"));
    doc.LoadPicture(path("b.jpg"));
    EXPECT_EQ(doc.WorkBitmap().pixelFormat(), PixelFormat::Bit8);
    EXPECT_EQ(doc.WorkBitmap().palette(), gifTable());

    doc.LoadPicture(path("c.bmp"));
    doc.LoadPicture(path("b.jpg"));
    EXPECT_EQ(doc.WorkBitmap().pixelFormat(), PixelFormat::Bit24);
}

// Before any load the format is JPEG, so a file of unknown extension is read as a JPEG.
TEST_F(LoadPicture, FirstUnknownExtensionIsJpeg) {
    SKIP_UNLESS_DECODER("JPEG", probeJpeg);
    writeJpeg(tmp / "x.dat", 5, 5, kWhite);
    doc.LoadPicture(path("x.dat"));
    EXPECT_EQ(doc.FormatIndex(), kFormatJpeg);
    EXPECT_EQ(doc.WorkBitmap().width(), 5);
}

// After a PNG a file of unknown extension is read as a PNG, and refused as one.
TEST_F(LoadPicture, UnknownExtensionAfterPng) {
    SKIP_UNLESS_DECODER("PNG", probePng);
    writePng(tmp / "a.png", 6, 4, 0x00FF00);
    fs::copy_file(tmp / "a.png", tmp / "b.xyz");
    writeGif(tmp / "c.xyz", 3, 3);
    doc.LoadPicture(path("a.png"));
    doc.LoadPicture(path("b.xyz"));
    EXPECT_EQ(doc.FormatIndex(), kFormatPng);
    EXPECT_EQ(doc.WorkBitmap().pixel(5, 3), Rgb(0x00FF00));
    EXPECT_THROW(doc.LoadPicture(path("c.xyz")), Error);
    EXPECT_EQ(doc.FormatIndex(), kFormatPng);
    EXPECT_EQ(doc.BaseName(), path("c.xyz"));
}

}  // namespace
