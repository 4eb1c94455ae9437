// vornelle-convert, run as a process, its results read back by Pillow.
//
// Each format's reader and writer lands on its own; a conversion that meets a format not
// written yet ("... pas encore disponible") skips instead of failing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "document/ImageDocument.h"
#include "formats/Bmp.h"
#include "graphics/Errors.h"

using namespace vornelle;
namespace fs = std::filesystem;

namespace {

// The converter built alongside the tests; every run below starts it through a shell.
const std::string kConverter = std::string(VORNELLE_BUILD_DIR) + "/vornelle-convert";

// Status is -1 when the shell could not be started or was ended by a signal.
struct Result {
    int status = -1;
    std::string out, err;
};

// Runs from the test process's own working folder, not from tmp. Standard output is captured;
// standard error goes to stderr.txt in tmp and is read back, so each call overwrites the previous
// call's message.
Result convert(const vtest::TempDir& tmp, const std::string& args) {
    Result r;
    const fs::path errFile = tmp / "stderr.txt";
    r.status =
        vtest::runCommand("'" + kConverter + "' " + args + " 2>'" + errFile.string() + "'", &r.out);
    const auto bytes = vtest::readFileBytes(errFile);
    r.err.assign(bytes.begin(), bytes.end());
    return r;
}

// The converter's message for a reader, writer or document operation that does not exist yet
// contains this phrase.
bool pending(const std::string& message) {
    return message.find("pas encore disponible") != std::string::npos;
}

#define SKIP_IF_PENDING(text)                                                             \
    do {                                                                                  \
        if (pending(text))                                                                \
            GTEST_SKIP() << "a reader, writer or document operation is not written yet: " \
                         << (text);                                                       \
    } while (0)

// GTEST_SKIP returns from the calling test, so anything after it runs only when Pillow is
// available.
#define REQUIRE_PILLOW() \
    if (!vtest::havePillow()) GTEST_SKIP() << "Pillow (/usr/bin/python3 with PIL) not installed"

std::string q(const fs::path& p) {
    return "'" + p.string() + "'";
}

// A smooth 24-bit picture, so that lossy formats stay close to it, with a different
// colour at each corner, so that flips and swapped channels show.
void writeSourceBmp(const fs::path& path, int w, int h) {
    // Example on 37 x 23: the values given to makeRgb are (40, 60, 200) at the top left and
    // (40+6120/37, 60+3300/23, 200-4320/37) = (205, 203, 84) at the bottom right, in integer
    // arithmetic.
    Bitmap b;
    b.create(w, h, PixelFormat::Bit24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.setPixel(x, y, makeRgb(40 + 170 * x / w, 60 + 150 * y / h, 200 - 120 * x / w));
    SaveBmp(path.string(), b);
}

// Re-encodes a picture with Pillow: `prepare` may change `im` first, `options` are save()'s.
void pillowSave(const fs::path& src, const fs::path& dst, const std::string& prepare,
                const std::string& options) {
    // Paths become single-quoted Python literals. Example: prepare "im = im.resize((32, 32))" with
    // options "sizes=[(32, 32)]" ends in im.save('…/picture.ico', sizes=[(32, 32)]).
    const std::string script = "from PIL import Image\nim = Image.open(" + q(src) + ")\n" +
                               prepare + "\nim.save(" + q(dst) + (options.empty() ? "" : ", ") +
                               options + ")\n";
    const fs::path py = dst.string() + ".py";
    vtest::writeFileBytes(py, std::vector<uint8_t>(script.begin(), script.end()));
    ASSERT_EQ(vtest::runCommand("/usr/bin/python3 " + q(py)), 0) << script;
}

// This is the mean absolute difference per byte. Callers compare only same-sized decodes, and both
// come from pillowDecode in RGB, so the byte counts match. Example: a total of 7659 over 2553
// bytes gives 3.
double meanDifference(const vtest::PillowImage& a, const vtest::PillowImage& b) {
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(a.pixels[i] - b.pixels[i]);
    return sum / double(a.pixels.size());
}

// The output's size and pixels as Pillow sees them. Pillow plays metafiles only on Windows,
// so those are read back by the converter's own --info.
struct Readback {
    int width = 0, height = 0;
    std::optional<vtest::PillowImage> pixels;
};

Readback readBack(const vtest::TempDir& tmp, const fs::path& file) {
    Readback r;
    const std::string ext = file.extension().string();
    // This branch leaves pixels empty, so for EMF and WMF outputs FormatPair checks sizes only.
    if (ext == ".emf" || ext == ".wmf") {
        const Result info = convert(tmp, "--info " + q(file));
        // --info prints "PATH: W x H pixels, ...", so skipping the path's length lands on the
        // colon. When parsing fails, width and height stay 0.
        std::sscanf(info.out.c_str() + file.string().size(), ": %d x %d", &r.width, &r.height);
        return r;
    }
    // When Pillow refuses the file, width and height stay 0, which then fails the size checks.
    r.pixels = vtest::pillowDecode(file);
    if (r.pixels) {
        r.width = r.pixels->width;
        r.height = r.pixels->height;
    }
    return r;
}

}  // namespace

// --- every input format to every output format -------------------------------------------

struct InputKind {
    const char* ext;
    const char* prepare;  // Pillow's steps before saving; nullptr: made by the converter
    const char* options;
    int width, height;  // what a reader of this format gives for the 37 x 23 source
    double tolerance;   // mean difference that the format's own decoding may add
};

// Every input is made from the same 37 x 23 source. An empty prepare has Pillow save it unchanged,
// a null prepare has the converter write it, and the BMP is copied as is.
const InputKind kInputs[] = {
    {"bmp", "", "", 37, 23, 0},
    {"jpg", "", "quality=95", 37, 23, 3},
    {"png", "", "", 37, 23, 0},
    {"gif", "", "", 37, 23, 0},
    {"tif", "", "", 37, 23, 0},
    // An icon always loads at the standard icon size.
    {"ico", "im = im.resize((32, 32))", "sizes=[(32, 32)]", 32, 32, 0},
    {"emf", nullptr, "", 37, 23, 0},
    {"wmf", nullptr, "", 37, 23, 0},
};

struct OutputKind {
    const char* name;
    double tolerance;  // mean difference that writing this format may add (GIF: the
                       // 216-colour cube, whose steps of 51 round down)
};

void PrintTo(const InputKind& k, std::ostream* os) {
    *os << k.ext;
}
void PrintTo(const OutputKind& k, std::ostream* os) {
    *os << k.name;
}

// A pair may differ by the input's tolerance plus the output's; jpg to gif, for example, allows 3
// + 30 = 33.
const OutputKind kOutputs[] = {
    {"jpg", 6}, {"bmp", 1}, {"gif", 30}, {"png", 1}, {"tif", 1}, {"ico", 1}, {"emf", 1}, {"wmf", 1},
};

class FormatPair : public ::testing::TestWithParam<std::tuple<InputKind, OutputKind>> {};

TEST_P(FormatPair, ConvertsAndReadsBack) {
    REQUIRE_PILLOW();
    const auto [in, out] = GetParam();
    vtest::TempDir tmp;
    const fs::path source = tmp / "source.bmp";
    writeSourceBmp(source, 37, 23);
    const fs::path input = tmp / (std::string("picture.") + in.ext);
    // The converter writes source.emf or source.wmf into made/, and the file is renamed so every
    // input has the stem picture.
    if (!in.prepare) {
        fs::create_directory(tmp / "made");
        const Result made =
            convert(tmp, std::string("-t ") + in.ext + " -o " + q(tmp / "made") + " " + q(source));
        SKIP_IF_PENDING(made.err);
        ASSERT_EQ(made.status, 0) << made.err;
        fs::rename(tmp / "made" / (std::string("source.") + in.ext), input);
    } else if (std::string(in.ext) == "bmp") {
        fs::copy_file(source, input);
    } else {
        pillowSave(source, input, in.prepare, in.options);
    }

    // The output keeps the input's stem, so picture.jpg becomes out/picture.png. With -q, standard
    // error must hold only the final count.
    const Result run =
        convert(tmp, std::string("-q -t ") + out.name + " -o " + q(tmp / "out") + " " + q(input));
    SKIP_IF_PENDING(run.err);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "1 converti, 0 échec\n");
    const fs::path output = tmp / "out" / (std::string("picture.") + out.name);
    ASSERT_TRUE(fs::exists(output));

    const Readback back = readBack(tmp, output);
    // For metafile inputs only the size is checked, within one pixel, and the pixels are not
    // compared.
    if (!in.prepare) {
        // A metafile's size goes through its frame in hundredths of a millimetre.
        EXPECT_NEAR(back.width, in.width, 1);
        EXPECT_NEAR(back.height, in.height, 1);
        return;
    }
    EXPECT_EQ(back.width, in.width);
    EXPECT_EQ(back.height, in.height);
    // The reference is the decoded input, not source.bmp; for the ico input that is the 32 x 32
    // resize, whose size source.bmp would not match.
    const auto reference = vtest::pillowDecode(input);
    if (back.pixels && reference && back.width == reference->width &&
        back.height == reference->height) {
        EXPECT_LE(meanDifference(*back.pixels, *reference), in.tolerance + out.tolerance);
    }
}

// Eight inputs by eight outputs give 64 tests, named like jpg_to_png.
INSTANTIATE_TEST_SUITE_P(Converter, FormatPair,
                         ::testing::Combine(::testing::ValuesIn(kInputs),
                                            ::testing::ValuesIn(kOutputs)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).ext) + "_to_" +
                                    std::get<1>(info.param).name;
                         });

// --- crop and resize ---------------------------------------------------------------------

struct GeometryCase {
    const char* args;
    int width, height;
    int cropX = -1, cropY = -1;  // without a resize: where the output's pixels come from
};

void PrintTo(const GeometryCase& c, std::ostream* os) {
    *os << '"' << c.args << '"';
}

class Geometry : public ::testing::TestWithParam<GeometryCase> {};

// Converts a 40 x 30 source to BMP with the case's options, then checks the size and, for
// crop-only cases, every byte against the source.
TEST_P(Geometry, CropsThenResizes) {
    REQUIRE_PILLOW();
    const auto c = GetParam();
    vtest::TempDir tmp;
    writeSourceBmp(tmp / "a.bmp", 40, 30);
    const Result run = convert(
        tmp, std::string("-t bmp ") + c.args + " -o " + q(tmp / "out") + " " + q(tmp / "a.bmp"));
    SKIP_IF_PENDING(run.err);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto out = vtest::pillowDecode(tmp / "out" / "a.bmp");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, c.width);
    EXPECT_EQ(out->height, c.height);
    // Resize cases leave cropX at -1 and stop after the size check.
    if (c.cropX < 0) return;
    const auto src = vtest::pillowDecode(tmp / "a.bmp");
    ASSERT_TRUE(src);
    // Output pixel (x, y) must equal source pixel (x + cropX, y + cropY), with a row stride of 40
    // and 3 bytes a pixel. For --crop 10,5,20,10, output byte 0 is source byte (5 * 40 + 10) * 3 =
    // 630.
    for (int y = 0; y < out->height; ++y)
        for (int x = 0; x < out->width; ++x)
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(out->pixels[(size_t(y) * out->width + x) * 3 + ch],
                          src->pixels[(size_t(y + c.cropY) * 40 + x + c.cropX) * 3 + ch])
                    << x << "," << y;
}

// On 40 x 30: --crop 30,20,50,50 is cut to 10 x 10; --resize 20 gives 30 * 20 / 40 = 15; --resize
// x10 gives 40 * 10 / 30 = 13.33, so 13; a half such as 4.5 or 1.5 goes to the even neighbour;
// after --crop 0,0,20,10, --resize 5 gives 10 * 5 / 20 = 2.5, so 2.
INSTANTIATE_TEST_SUITE_P(Converter, Geometry,
                         ::testing::Values(GeometryCase{"--crop 10,5,20,10", 20, 10, 10, 5},
                                           // clamped to the picture
                                           GeometryCase{"--crop 30,20,50,50", 10, 10, 30, 20},
                                           GeometryCase{"--crop 0,0,40,30", 40, 30, 0, 0},
                                           GeometryCase{"--resize 16x8", 16, 8},
                                           GeometryCase{"--resize 20", 20, 15},
                                           GeometryCase{"--resize x10", 13, 10},  // 13.33
                                           GeometryCase{"--resize 6", 6, 4},      // 4.5: even
                                           GeometryCase{"--resize 2", 2, 2},      // 1.5: even
                                           GeometryCase{"--resize x1", 1, 1},
                                           // the crop first, then the proportions of what's left
                                           GeometryCase{"--crop 0,0,20,10 --resize 5", 5, 2},
                                           GeometryCase{"--resize 10000x1", 10000, 1}));

// x = 40 is one past the last column, so the rectangle starts outside the picture. The input fails
// with status 1 and nothing is written.
TEST(Converter, CropOutsideThePictureFails) {
    vtest::TempDir tmp;
    writeSourceBmp(tmp / "a.bmp", 40, 30);
    const Result run =
        convert(tmp, "-t bmp --crop 40,0,5,5 -o " + q(tmp / "out") + " " + q(tmp / "a.bmp"));
    SKIP_IF_PENDING(run.err);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("a.bmp: le rectangle de recadrage est hors de l'image (40 x 30 pixels)"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(tmp / "out" / "a.bmp"));
}

// --- --info ------------------------------------------------------------------------------

struct InfoCase {
    const char* name;
    const char* prepare;
    const char* options;
    const char* expected;  // after "PATH: "
    int densityUnit = -1;  // when set, the JFIF unit and density are patched to these
    int density = 0;
};

void PrintTo(const InfoCase& c, std::ostream* os) {
    *os << c.name;
}

class Info : public ::testing::TestWithParam<InfoCase> {};

// Pillow writes the case's file from a 37 x 23 source, its JFIF density may be patched, and the
// whole --info line is compared.
TEST_P(Info, DescribesThePicture) {
    REQUIRE_PILLOW();
    const auto c = GetParam();
    vtest::TempDir tmp;
    writeSourceBmp(tmp / "source.bmp", 37, 23);
    const fs::path file = tmp / c.name;
    pillowSave(tmp / "source.bmp", file, c.prepare, c.options);
    // In the JFIF header, bytes 6-10 hold "JFIF" and its NUL and byte 13 holds the density unit (0
    // none, 1 per inch, 2 per centimetre). Bytes 14-15 hold the horizontal density, high byte
    // first; the vertical density is left as Pillow wrote it.
    if (c.densityUnit >= 0) {
        auto bytes = vtest::readFileBytes(file);
        ASSERT_EQ(std::string(bytes.begin() + 6, bytes.begin() + 11), std::string("JFIF\0", 5));
        bytes[13] = uint8_t(c.densityUnit);
        bytes[14] = uint8_t(c.density >> 8);
        bytes[15] = uint8_t(c.density);
        vtest::writeFileBytes(file, bytes);
    }
    const Result run = convert(tmp, "--info " + q(file));
    SKIP_IF_PENDING(run.err);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, file.string() + ": " + c.expected + "\n");
    EXPECT_EQ(run.err, "");
}

// For dpcm118, unit 2 with density 118 is 118 * 2.54 = 299.72 pixels per inch, printed with a
// decimal comma. For aspect, unit 0 carries no resolution and is reported as 1 ppp.
INSTANTIATE_TEST_SUITE_P(
    Converter, Info,
    ::testing::Values(
        // A JPEG is drawn onto a fresh picture, which has the display's 32 bits.
        InfoCase{"dpi300.jpg", "", "dpi=(300, 300)", "37 x 23 pixels, 32 bits par pixel, 300 ppp"},
        InfoCase{"dpcm118.jpg", "", "", "37 x 23 pixels, 32 bits par pixel, 299,72 ppp", 2, 118},
        InfoCase{"aspect.jpg", "", "", "37 x 23 pixels, 32 bits par pixel, 1 ppp", 0, 1},
        InfoCase{"palette.bmp", "im = im.convert('P')", "",
                 "37 x 23 pixels, 8 bits par pixel, 72 ppp"},
        InfoCase{"plain.bmp", "", "", "37 x 23 pixels, 24 bits par pixel, 72 ppp"}),
    [](const auto& info) {
        // The test name drops the extension (dpi300.jpg becomes dpi300), since a parameterized
        // test's name may not contain '.'.
        std::string n = info.param.name;
        return n.substr(0, n.find('.'));
    });

// --- failures and the command line -------------------------------------------------------

TEST(Converter, BadInputsFailAloneAndTheOthersConvert) {
    // b.bmp is five bytes that start like a BMP, and missing.tif is never created; a.bmp and d.bmp
    // must still convert.
    vtest::TempDir tmp;
    writeSourceBmp(tmp / "a.bmp", 8, 6);
    writeSourceBmp(tmp / "d.bmp", 9, 7);
    vtest::writeFileBytes(tmp / "b.bmp", {'B', 'M', 1, 2, 3});
    const Result run =
        convert(tmp, "-j 2 -t bmp -o " + q(tmp / "out") + " " + q(tmp / "a.bmp") + " " +
                         q(tmp / "b.bmp") + " " + q(tmp / "missing.tif") + " " + q(tmp / "d.bmp"));
    SKIP_IF_PENDING(run.err);
    EXPECT_EQ(run.status, 1);
    // One line per failure, in input order whatever the jobs, then the count.
    const std::string b = (tmp / "b.bmp").string() + ": ";
    const std::string missing = (tmp / "missing.tif").string() + ": Impossible d'ouvrir le fichier";
    ASSERT_EQ(run.err.rfind(b, 0), 0u) << run.err;
    EXPECT_NE(run.err.find("\n" + missing), std::string::npos) << run.err;
    EXPECT_LT(run.err.find(b), run.err.find(missing));
    EXPECT_TRUE(run.err.ends_with("\n2 convertis, 2 échecs\n")) << run.err;
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << "no progress line off a terminal";
    EXPECT_TRUE(fs::exists(tmp / "out" / "a.bmp"));
    EXPECT_TRUE(fs::exists(tmp / "out" / "d.bmp"));
    EXPECT_FALSE(fs::exists(tmp / "out" / "b.bmp"));
    EXPECT_FALSE(fs::exists(tmp / "missing.tif")) << "a missing input is never created";
    // Anything in out/ that is not a .bmp would be a temporary left by the failed inputs.
    for (const auto& e : fs::directory_iterator(tmp / "out"))
        EXPECT_EQ(e.path().extension(), ".bmp") << "temporary left behind: " << e.path();
}

// Both inputs map to out/a.bmp. The first, 8 pixels wide, is written; the second fails and leaves
// that file in place.
TEST(Converter, TwoInputsForOneOutputFailTheSecond) {
    vtest::TempDir tmp;
    fs::create_directory(tmp / "x");
    writeSourceBmp(tmp / "a.bmp", 8, 6);
    writeSourceBmp(tmp / "x" / "a.bmp", 9, 7);
    const Result run = convert(
        tmp, "-t bmp -o " + q(tmp / "out") + " " + q(tmp / "a.bmp") + " " + q(tmp / "x" / "a.bmp"));
    SKIP_IF_PENDING(run.err);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind((tmp / "x" / "a.bmp").string() + ": écrit le même fichier que", 0), 0u)
        << run.err;
    const Bitmap kept = ReadBmp((tmp / "out" / "a.bmp").string());
    EXPECT_EQ(kept.width(), 8);
}

class Usage : public ::testing::TestWithParam<const char*> {};

// Each argument list is a command-line mistake: status 2, a message prefixed with the program
// name, the usage text on standard error and nothing on standard output.
TEST_P(Usage, ExitsWithTwoAndTheUsage) {
    vtest::TempDir tmp;
    writeSourceBmp(tmp / "a.bmp", 4, 4);
    const Result run = convert(tmp, std::string(GetParam()));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("vornelle-convert: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("Usage : vornelle-convert -t FORMAT"), std::string::npos);
    EXPECT_EQ(run.out, "");
}

// The input named is never converted: a.bmp does not exist in the working folder.
INSTANTIATE_TEST_SUITE_P(
    Converter, Usage,
    ::testing::Values("", "a.bmp", "-t", "-t xyz a.bmp", "-t bmp", "-t bmp --crop 1,2,3 a.bmp",
                      "-t bmp --crop 1,2,0,4 a.bmp", "-t bmp --crop -1,2,3,4 a.bmp",
                      "-t bmp --crop 1,2,3,4x a.bmp", "-t bmp --resize 0 a.bmp",
                      "-t bmp --resize 10001 a.bmp", "-t bmp --resize x a.bmp",
                      "-t bmp --resize 5x a.bmp", "-t bmp --quality 0 a.bmp",
                      "-t bmp --quality 101 a.bmp", "-t bmp -j 0 a.bmp", "-t bmp --bogus a.bmp",
                      "--info -t bmp a.bmp", "-qx -t bmp a.bmp", "-t bmp -0 a.bmp",
                      "-t bmp --files-from", "-t bmp --files-from= a.bmp",
                      "-t bmp --files-from a.txt --files-from b.txt a.bmp"));

// --- the window's save, byte for byte ----------------------------------------------------

struct SameAsWindowCase {
    const char* name;
    const char* prepare;  // Pillow's steps; nullptr: our own BMP
    const char* options;
};

void PrintTo(const SameAsWindowCase& c, std::ostream* os) {
    *os << c.name;
}

class SameAsWindow : public ::testing::TestWithParam<SameAsWindowCase> {};

// Saves the picture through ImageDocument as the window does, converts the same input with -t jpg,
// and requires identical bytes.
TEST_P(SameAsWindow, JpegEqualsTheWindowsSave) {
    const auto c = GetParam();
    if (c.prepare) REQUIRE_PILLOW();
    vtest::TempDir tmp;
    fs::create_directory(tmp / "window");
    writeSourceBmp(tmp / "source.bmp", 37, 23);
    const fs::path input = tmp / c.name;
    if (c.prepare)
        pillowSave(tmp / "source.bmp", input, c.prepare, c.options);
    else
        fs::copy_file(tmp / "source.bmp", input);

    // The window: open the picture, Save as JPEG at quality 90.
    const fs::path opened = tmp / "window" / c.name;
    fs::copy_file(input, opened);
    ImageDocument doc;
    try {
        doc.LoadPicture(opened.string());
        doc.save(kFormatJpeg, 90);
    } catch (const Error& e) {
        SKIP_IF_PENDING(std::string(e.what()));
        FAIL() << e.what();
    }
    const fs::path saved = doc.saveTarget(kFormatJpeg).fileName;

    // No --quality is given, so the bytes match only when the converter's default quality equals
    // the window's 90.
    const Result run = convert(tmp, "-t jpg -o " + q(tmp / "out") + " " + q(input));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto bytes = vtest::readFileBytes(tmp / "out" / (input.stem().string() + ".jpg"));
    EXPECT_EQ(bytes, vtest::readFileBytes(saved));
    // Bytes 13-17 are the JFIF unit and the two densities, as laid out in the Info test.
    ASSERT_GT(bytes.size(), 20u);
    // The input's resolution travels: unit 1, the density twice.
    const int dpi = c.prepare ? 300 : 72;
    EXPECT_EQ(bytes[13], 1);
    EXPECT_EQ(bytes[14] << 8 | bytes[15], dpi);
    EXPECT_EQ(bytes[16] << 8 | bytes[17], dpi);
}

// The name depends only on whether Pillow made the input: bmp or progressive_jpeg.
INSTANTIATE_TEST_SUITE_P(
    Converter, SameAsWindow,
    ::testing::Values(SameAsWindowCase{"photo.bmp", nullptr, ""},
                      SameAsWindowCase{"photo.jpg", "", "dpi=(300, 300), progressive=True"}),
    [](const auto& info) { return std::string(info.param.prepare ? "progressive_jpeg" : "bmp"); });
