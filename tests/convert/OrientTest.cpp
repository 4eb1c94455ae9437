// vornelle-convert's turns: --auto-orient on JPEGs of each Exif Orientation (made with
// Pillow, compared with Pillow's own exif_transpose), and --rotate and --flip, which come
// before --crop.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "common/TestData.h"

namespace fs = std::filesystem;

namespace {

const std::string kConverter = std::string(VORNELLE_BUILD_DIR) + "/vornelle-convert";

std::string q(const fs::path& p) {
    std::string quoted = "'";
    quoted.append(p.string()).append("'");
    return quoted;
}

// Runs the converter; its standard error goes to *err.
int convert(const vtest::TempDir& tmp, const std::string& args, std::string* err) {
    const fs::path errFile = tmp / "stderr.txt";
    const int status = vtest::runCommand("'" + kConverter + "' " + args + " 2>" + q(errFile));
    const auto bytes = vtest::readFileBytes(errFile);
    err->assign(bytes.begin(), bytes.end());
    return status;
}

// Runs a Python script with Pillow.
void python(const vtest::TempDir& tmp, const std::string& script) {
    const fs::path py = tmp / "make.py";
    vtest::writeFileBytes(py, std::vector<uint8_t>(script.begin(), script.end()));
    ASSERT_EQ(vtest::runCommand("/usr/bin/python3 " + q(py)), 0) << script;
}

// Sums the absolute difference of every byte of a against the byte at the same place in b and
// divides by a's byte count. For example, a byte of 220 against 214 adds 6. The caller checks both
// pictures' sizes before calling.
double meanDifference(const vtest::PillowImage& a, const vtest::PillowImage& b) {
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(a.pixels[i] - b.pixels[i]);
    return sum / double(a.pixels.size());
}

// The upright picture: four quadrants of their own colour, 60 x 40.
const char* kUpright =
    "from PIL import Image, ImageOps\n"
    "T = Image.Transpose\n"
    "up = Image.new('RGB', (60, 40))\n"
    "up.paste((220, 30, 30), (0, 0, 30, 20))\n"
    "up.paste((30, 200, 40), (30, 0, 60, 20))\n"
    "up.paste((30, 40, 220), (0, 20, 30, 40))\n"
    "up.paste((230, 220, 30), (30, 20, 60, 40))\n";

// Each quadrant's centre point and the colour expected there. The red quadrant spans x 0 to 30 and
// y 0 to 20, so its centre is (15, 10).
struct Quadrant {
    int x, y, r, g, b;
};
// Same order as kUpright's pastes: top-left, top-right, bottom-left, bottom-right.
const Quadrant kQuadrants[] = {
    {15, 10, 220, 30, 30}, {45, 10, 30, 200, 40}, {15, 30, 30, 40, 220}, {45, 30, 230, 220, 30}};

}  // namespace

// Each stored JPEG is the upright picture turned the way its Orientation says, so that a
// viewer that follows the tag shows it upright again.
TEST(AutoOrient, EachOfTheEightExifOrientationsComesOutUpright) {
    if (!vtest::havePillow()) GTEST_SKIP() << "Pillow (/usr/bin/python3 with PIL) not installed";
    vtest::TempDir tmp;
    // The script writes o1.jpg to o8.jpg, each with the upright picture turned as the table says
    // and its Orientation tag. It also writes Pillow's corrected o<n>.ref.png for each, and only
    // for 6 a PNG with the same tag, used further down.
    python(tmp,
           std::string(kUpright) +
               "stored = {1: None, 2: T.FLIP_LEFT_RIGHT, 3: T.ROTATE_180, 4: T.FLIP_TOP_BOTTOM,\n"
               "          5: T.TRANSPOSE, 6: T.ROTATE_90, 7: T.TRANSVERSE, 8: T.ROTATE_270}\n"
               "for o, t in stored.items():\n"
               "    im = up if t is None else up.transpose(t)\n"
               "    exif = Image.Exif()\n"
               "    exif[0x0112] = o\n"
               "    name = '" +
               tmp.path().string() +
               "/o%d' % o\n"
               "    im.save(name + '.jpg', quality=95, exif=exif.tobytes())\n"
               "    ImageOps.exif_transpose(Image.open(name + '.jpg')).save(name + '.ref.png')\n"
               "    if o == 6:\n"
               "        im.save(name + '.png', exif=exif.tobytes())\n");
    // o1.jpg ... o8.jpg (and their references o1.ref.png ...)
    const auto named = [](int o, const char* ext) {
        std::string name = "o";
        name.append(std::to_string(o)).append(ext);
        return name;
    };
    std::string inputs;
    // All eight JPEGs go through one converter run, and the out folder receives each under its
    // base name with a .png extension.
    for (int o = 1; o <= 8; ++o) inputs.append(" ").append(q(tmp / named(o, ".jpg")));
    std::string err;
    ASSERT_EQ(convert(tmp, "--auto-orient -t png -o " + q(tmp / "out") + inputs, &err), 0) << err;

    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE("Orientation " + std::to_string(o));
        const auto ours = vtest::pillowDecode(tmp / "out" / named(o, ".png"));
        const auto pillow = vtest::pillowDecode(tmp / named(o, ".ref.png"));
        ASSERT_TRUE(ours && pillow);
        // Orientations 5 to 8 are stored 40 x 60, so coming out 60 x 40 shows the turn swapped
        // width and height.
        ASSERT_EQ(ours->width, 60);
        ASSERT_EQ(ours->height, 40);
        ASSERT_EQ(pillow->width, 60);
        // The reference decodes the same JPEG, so an average of at most 2 per byte leaves room
        // only for small differences in decoding and rounding.
        EXPECT_LE(meanDifference(*ours, *pillow), 2.0);
        for (const Quadrant& c : kQuadrants) {
            // Three bytes per pixel, row after row, 60 pixels wide: centre (45, 30) starts at byte
            // (30 * 60 + 45) * 3 = 5535.
            const uint8_t* p = &ours->pixels[(size_t(c.y) * 60 + c.x) * 3];
            // A tolerance of 12 absorbs JPEG colour loss yet still tells the quadrants apart,
            // since any two of them differ by at least 170 in some channel.
            EXPECT_NEAR(p[0], c.r, 12) << c.x << "," << c.y;
            EXPECT_NEAR(p[1], c.g, 12) << c.x << "," << c.y;
            EXPECT_NEAR(p[2], c.b, 12) << c.x << "," << c.y;
        }
    }

    // Without the option a JPEG stays as stored; with it, another format stays too.
    for (const auto& [options, input] :
         {std::pair("", "o6.jpg"), std::pair("--auto-orient", "o6.png")}) {
        SCOPED_TRACE(input);
        // Each case writes into its own folder named after the input, such as o6.jpg.out, so the
        // two results never mix.
        const fs::path out = tmp / (std::string(input) + ".out");
        ASSERT_EQ(convert(tmp, std::string(options) + " -t bmp -o " + q(out) + " " + q(tmp / input),
                          &err),
                  0)
            << err;
        // Both inputs hold the picture as stored for Orientation 6, 40 x 60. Keeping that size
        // shows no turn was applied.
        const auto stored = vtest::pillowDecode(out / "o6.bmp");
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->width, 40);
        EXPECT_EQ(stored->height, 60);
    }
}

namespace {

struct TurnCase {
    const char* name;
    const char* options;
    // A Python expression whose value replaces im in the script.
    const char* pillow;  // the same done by Pillow on the input `im`
};

// Makes gtest print just the case name when it reports a parameter.
void PrintTo(const TurnCase& c, std::ostream* os) {
    *os << c.name;
}

class RotateAndFlip : public ::testing::TestWithParam<TurnCase> {};

}  // namespace

TEST_P(RotateAndFlip, SameAsPillowsTurnsAndCropsTheTurnedPicture) {
    if (!vtest::havePillow()) GTEST_SKIP() << "Pillow (/usr/bin/python3 with PIL) not installed";
    const TurnCase& c = GetParam();
    vtest::TempDir tmp;
    // The odd pixel at (1, 2) breaks the symmetry inside the red quadrant. A result that places
    // the quadrants right but mirrors within them still fails the exact comparison.
    python(tmp, std::string(kUpright) + "up.putpixel((1, 2), (5, 6, 7))\n" + "up.save('" +
                    (tmp / "in.bmp").string() + "')\n" + "im = up\nim = " + c.pillow + "\n" +
                    "im.save('" + (tmp / "expected.png").string() + "')\n");
    std::string err;
    ASSERT_EQ(
        convert(tmp,
                std::string(c.options) + " -t png -o " + q(tmp / "out") + " " + q(tmp / "in.bmp"),
                &err),
        0)
        << err;
    const auto ours = vtest::pillowDecode(tmp / "out" / "in.png");
    const auto expected = vtest::pillowDecode(tmp / "expected.png");
    ASSERT_TRUE(ours && expected);
    ASSERT_EQ(ours->width, expected->width);
    ASSERT_EQ(ours->height, expected->height);
    // Exact equality holds because BMP and PNG are lossless and these turns, crops and
    // nearest-neighbour resizes only move pixels.
    EXPECT_EQ(ours->pixels, expected->pixels);
}

// The converter's --rotate turns clockwise, while Pillow's ROTATE_ constants turn
// counterclockwise, hence --rotate 90 pairs with ROTATE_270. The crop is given as x, y, width,
// height, so 3,4,10,7 becomes Pillow's box (3, 4, 3 + 10, 4 + 7).
INSTANTIATE_TEST_SUITE_P(
    Converter, RotateAndFlip,
    ::testing::Values(
        TurnCase{"Rotate90", "--rotate 90", "im.transpose(T.ROTATE_270)"},
        TurnCase{"Rotate180", "--rotate=180", "im.transpose(T.ROTATE_180)"},
        TurnCase{"Rotate270", "--rotate 270", "im.transpose(T.ROTATE_90)"},
        TurnCase{"FlipH", "--flip h", "im.transpose(T.FLIP_LEFT_RIGHT)"},
        TurnCase{"FlipV", "--flip V", "im.transpose(T.FLIP_TOP_BOTTOM)"},
        // Whatever their order on the command line: rotate, then flip.
        TurnCase{"FlipThenRotateGiven", "--flip v --rotate 90",
                 "im.transpose(T.ROTATE_270).transpose(T.FLIP_TOP_BOTTOM)"},
        // The crop rectangle is in the turned picture's pixels; the resize comes last.
        TurnCase{"CropAfterTheTurn", "--crop 3,4,10,7 --rotate 90",
                 "im.transpose(T.ROTATE_270).crop((3, 4, 13, 11))"},
        TurnCase{"ResizeLast", "--resize 20x30 --rotate 270",
                 "im.transpose(T.ROTATE_90).resize((20, 30), Image.Resampling.NEAREST)"}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// Each parameter is the whole argument string handed to the converter.
class TurnUsage : public ::testing::TestWithParam<const char*> {};

}  // namespace

// A mistake in the turns is one on the command line: status 2 and the usage text.
TEST_P(TurnUsage, ExitsWithTwoAndTheUsage) {
    vtest::TempDir tmp;
    std::string err;
    // The cases cover an angle other than 90, 180 or 270, a repeated --rotate, an unknown or
    // missing flip direction, a value given to --auto-orient, and a turn combined with --info.
    EXPECT_EQ(convert(tmp, GetParam(), &err), 2);
    // An rfind starting at position 0 matches only at the start, so this checks that the message
    // begins with the program's prefix.
    EXPECT_EQ(err.rfind("vornelle-convert: ", 0), 0u) << err;
    EXPECT_NE(err.find("Usage : vornelle-convert -t FORMAT"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Converter, TurnUsage,
                         ::testing::Values("-t bmp --rotate 45 a.bmp",
                                           "-t bmp --rotate 90 --rotate 90 a.bmp",
                                           "-t bmp --flip x a.bmp", "-t bmp --flip a.bmp",
                                           "-t bmp --auto-orient=1 a.bmp",
                                           "--info --rotate 90 a.bmp"),
                         [](const auto& info) {
                             // The arguments, letters and digits only: "t_bmp_rotate_45_a_bmp".
                             std::string name;
                             // Each run of other characters becomes one underscore, and leading
                             // ones are dropped while the name is still empty. For example, the
                             // leading "-" of "-t" adds nothing.
                             for (const char* c = info.param; *c; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                                 else if (!name.empty() && name.back() != '_')
                                     name += '_';
                             }
                             return name;
                         });
