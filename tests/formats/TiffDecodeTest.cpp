// The TIFF decoder: real files against Pillow, and small files built here for the
// messages, the row layout and the colour tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "formats/tiff/ReadTiff.h"
#include "graphics/Errors.h"

using namespace vornelle;
namespace fs = std::filesystem;

namespace {

const std::string kRangeError = "Erreur de vérification d'étendue";

std::string compressed(const std::string& kind) {
    return "Cant read compressed " + kind +
           "\r\rfeel free to implement this type of image\rand send it back to "
           "vornelle@example.org";
}
const std::string kBilevelZ = compressed("bilevel image");
const std::string kGrayZ = compressed("Gray Scale Image");
const std::string kPaletteZ = compressed("ColorPaletImage");
const std::string kRgbZ = compressed("RGB Full Color Image");
const std::string kDataError = "Error reading image data";

// A picture that a failed load must leave in place, pixels shared with a kept copy.
Bitmap marker() {
    Bitmap b;
    b.setSize(2, 1);
    b.setPixel(0, 0, makeRgb(1, 2, 3));
    return b;
}

struct Loaded {
    Bitmap before;
    Bitmap picture;
    std::vector<std::string> messages;
    bool unchanged() const { return picture.sharesPixelsWith(before); }
};

Loaded load(const fs::path& file) {
    Loaded l;
    l.before = marker();
    l.picture = l.before;
    LoadTiff(file.string(), l.picture, [&](const std::string& m) { l.messages.push_back(m); });
    return l;
}

[[maybe_unused]] std::vector<Rgb> pixelsOf(const Bitmap& b) {
    std::vector<Rgb> out;
    for (int y = 0; y < b.height(); ++y) {
        for (int x = 0; x < b.width(); ++x) out.push_back(b.pixel(x, y));
    }
    return out;
}

// --- real files --------------------------------------------------------------------------

enum class Outcome { Pillow, Unchanged, Empty };

struct RealCase {
    const char* path;  // under the shared tiff folder
    Outcome outcome;
    std::vector<std::string> messages;
};

fs::path tiffDir() {
    return vtest::testDataDir() / "tiff";
}

struct Reference {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Pillow's decode of the last page (the page that ends up shown) of every file, in one
// run of the interpreter; an absent entry means Pillow refused the file.
const std::map<std::string, Reference>& pillowLastPages(const std::vector<std::string>& paths) {
    static std::map<std::string, Reference> refs;
    static bool done = false;
    if (done) return refs;
    done = true;
    static vtest::TempDir tmp;
    const fs::path script = tmp / "last.py";
    const std::string code =
        "import sys\n"
        "from PIL import Image\n"
        "for i, p in enumerate(sys.argv[2:]):\n"
        "    try:\n"
        "        last = Image.open(p).n_frames - 1\n"
        "        im = Image.open(p)\n"
        "        im.seek(last)\n"
        "        im = im.convert('RGB')\n"
        "        open('%s/%d.raw' % (sys.argv[1], i), 'wb').write(im.tobytes())\n"
        "        print(i, im.size[0], im.size[1])\n"
        "    except Exception:\n"
        "        pass\n";
    vtest::writeFileBytes(script, std::vector<uint8_t>(code.begin(), code.end()));
    std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" + tmp.path().string() + "'";
    for (const std::string& p : paths) cmd += " '" + p + "'";
    std::string out;
    if (vtest::runCommand(cmd + " 2>/dev/null", &out) != 0) return refs;
    std::istringstream lines(out);
    size_t i;
    Reference r;
    while (lines >> i >> r.width >> r.height) {
        r.rgb = vtest::readFileBytes(tmp / (std::to_string(i) + ".raw"));
        if (i < paths.size() && r.rgb.size() == size_t(r.width) * r.height * 3) refs[paths[i]] = r;
    }
    return refs;
}

const std::vector<RealCase> kRealCases = {
    // bilevel both ways, both byte orders
    {"libtiff/miniswhite-1c-1b.tiff", Outcome::Pillow, {}},
    {"pillow/issue_2278.tif", Outcome::Pillow, {}},
    {"image-tiff/seq-1c-1b-71f6a21a.tiff", Outcome::Pillow, {}},
    // grey, 4 and 8 bits, WhiteIsZero shown as the file means it
    {"pillow/hopper_gray_4bpp.tif", Outcome::Pillow, {}},
    {"pillow/hopper4I.tif", Outcome::Pillow, {}},
    {"libtiffpic/depth/flower-minisblack-04.tif", Outcome::Pillow, {}},
    {"libtiffpic/depth/flower-minisblack-08.tif", Outcome::Pillow, {}},
    {"libtiff/minisblack-1c-8b.tiff", Outcome::Pillow, {}},
    // palette, 1, 4 and 8 bits
    {"libtiff/palette-1c-1b.tiff", Outcome::Pillow, {}},
    {"libtiff/palette-1c-4b.tiff", Outcome::Pillow, {}},
    {"libtiff/palette-1c-8b.tiff", Outcome::Pillow, {}},
    {"libtiffpic/depth/flower-palette-04.tif", Outcome::Pillow, {}},
    {"image-tiff/seq-1c-4b-palette-85108c5a.tiff", Outcome::Pillow, {}},
    {"image-tiff/seq-1c-8b-palette-89b39bc3.tiff", Outcome::Pillow, {}},
    // RGB
    {"libtiff/rgb-3c-8b.tiff", Outcome::Pillow, {}},
    {"pillow/hopper.tif", Outcome::Pillow, {}},
    {"libtiffpic/depth/flower-rgb-contig-08.tif", Outcome::Pillow, {}},
    {"image-tiff/seq-3c-8b-bigendian-8743c999.tiff", Outcome::Pillow, {}},
    {"libtiff/custom_dir_EXIF_GPS.tiff", Outcome::Pillow, {}},
    // several pages: the last one shows; chains that loop end
    {"generated/multipage-3-MM.tif", Outcome::Pillow, {}},
    {"pillow/multipage.tiff", Outcome::Pillow, {}},
    {"pillow/multipage-mmap.tiff", Outcome::Pillow, {}},
    {"image-tiff/seq-1c-8b-multipage-adeefdcc.tiff", Outcome::Pillow, {}},
    {"libtiff/test_two_ifds.tif", Outcome::Pillow, {}},
    {"libtiff/test_ifd_loop_to_first.tif", Outcome::Pillow, {}},
    {"libtiff/test_ifd_loop_to_self.tif", Outcome::Pillow, {}},
    // compressed: one message per page, the previous picture stays
    {"pillow/hopper_lzw.tif", Outcome::Unchanged, {kRgbZ}},
    {"libtiff/quad-lzw-compat.tiff", Outcome::Unchanged, {kRgbZ}},
    {"pillow/hopper_g4.tif", Outcome::Unchanged, {kBilevelZ}},
    {"pillow/g4-multi.tiff", Outcome::Unchanged, {kBilevelZ, kBilevelZ, kBilevelZ}},
    {"image-tiff/seq-1c-8b-packbits-20f3db0c.tiff", Outcome::Unchanged, {kGrayZ}},
    {"libtiffpic/jello.tif", Outcome::Unchanged, {kPaletteZ}},
    {"generated/multipage-2-MM-packbits.tif", Outcome::Unchanged, {kGrayZ, kPaletteZ}},
    // 16-bit grey is passed over without a word
    {"pillow/16bit.cropped.tif", Outcome::Unchanged, {}},
    {"libtiff/minisblack-1c-16b.tiff", Outcome::Unchanged, {}},
    // tiled: no strips
    {"image-tiff/tiled-gray-i1.tif", Outcome::Unchanged, {kDataError}},
    {"libtiffpic/quad-tile.tif", Outcome::Unchanged, {kRgbZ}},
    // rows that are not 8-bit contiguous RGB
    {"libtiff/rgb-3c-16b.tiff", Outcome::Unchanged, {"Error: Bits Per Sample (RGB) not 8"}},
    {"libtiff/32bpp-None.tiff", Outcome::Unchanged, {kDataError}},
    {"libtiffpic/depth/flower-rgb-planar-08.tif", Outcome::Unchanged, {kDataError}},
    // photometric interpretations the reader does not know end the load
    {"libtiffpic/depth/flower-separated-contig-08.tif",
     Outcome::Unchanged,
     {"Error evaluating Photometric interpretation: 5"}},
    {"libtiffpic/quad-jpeg.tif",
     Outcome::Unchanged,
     {"Error evaluating Photometric interpretation: 6"}},
    // a 2-bit palette is no device-independent bitmap: the picture ends up empty
    {"libtiffpic/depth/flower-palette-02.tif", Outcome::Empty, {}},
    // malformed
    {"pillow/libtiff_segfault.tif", Outcome::Unchanged, {kGrayZ}},
    {"pillow/oom-225817ca0f8c663be7ab4b9e717b02c661e66834.tif", Outcome::Unchanged, {}},
};

class TiffRealFile : public testing::TestWithParam<RealCase> {};

TEST_P(TiffRealFile, DecodesAsExpected) {
    VTEST_REQUIRE_TESTDATA();
    const RealCase& c = GetParam();
    const fs::path file = tiffDir() / c.path;
    const Loaded l = load(file);
    EXPECT_EQ(l.messages, c.messages);
    switch (c.outcome) {
        case Outcome::Unchanged:
            EXPECT_TRUE(l.unchanged());
            break;
        case Outcome::Empty:
            EXPECT_TRUE(l.picture.isEmpty());
            break;
        case Outcome::Pillow: {
            if (!vtest::havePillow()) GTEST_SKIP() << "Pillow not available";
            std::vector<std::string> all;
            for (const RealCase& k : kRealCases) {
                if (k.outcome == Outcome::Pillow) all.push_back(tiffDir() / k.path);
            }
            const auto& refs = pillowLastPages(all);
            const auto found = refs.find(file.string());
            ASSERT_NE(found, refs.end()) << "Pillow cannot read " << file;
            const Reference* ref = &found->second;
            ASSERT_EQ(l.picture.pixelFormat(), PixelFormat::Device);
            ASSERT_EQ(l.picture.width(), ref->width);
            ASSERT_EQ(l.picture.height(), ref->height);
            int wrong = 0;
            for (int y = 0; y < ref->height; ++y) {
                for (int x = 0; x < ref->width; ++x) {
                    const uint8_t* p = &ref->rgb[(size_t(y) * ref->width + x) * 3];
                    if (l.picture.pixel(x, y) != makeRgb(p[0], p[1], p[2]) && wrong++ < 3) {
                        ADD_FAILURE() << "pixel " << x << "," << y;
                    }
                }
            }
            EXPECT_EQ(wrong, 0);
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, TiffRealFile, testing::ValuesIn(kRealCases),
                         [](const testing::TestParamInfo<RealCase>& i) {
                             std::string n = fs::path(i.param.path).stem().string();
                             for (char& ch : n) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return n.substr(0, 40) + "_" + std::to_string(i.index);
                         });

// Files that are not classic TIFF are refused with their path in the message.
TEST(TiffRealFile, NotTiffNamesThePath) {
    VTEST_REQUIRE_TESTDATA();
    for (const char* name : {"pillow/hopper_bigtiff.tif", "pillow/seek_too_large.tif"}) {
        const fs::path file = vtest::testDataDir() / "tiff" / name;
        const Loaded l = load(file);
        EXPECT_EQ(l.messages,
                  std::vector<std::string>{"<" + file.string() + "> is not a valid TIFF file"});
        EXPECT_TRUE(l.unchanged());
    }
}

}  // namespace
