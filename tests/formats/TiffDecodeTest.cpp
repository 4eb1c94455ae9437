// The TIFF decoder: real files against Pillow, and small files built here for the
// messages, the row layout and the colour tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "formats/CodecTestSupport.h"
#include "document/ImageDocument.h"
#include "formats/tiff/TiffReader.h"
#include "graphics/Errors.h"

using namespace vornelle;
namespace fs = std::filesystem;

namespace {

// Compared with Error::what() for the width and page-count range errors below.
const std::string kRangeError = "Erreur de vérification d'étendue";

// The message the reader gives for a compressed page of the given kind; the carriage returns are
// part of the expected text.
std::string compressed(const std::string& kind) {
    return "Cant read compressed " + kind +
           "\r\rfeel free to implement this type of image\rand send it back to "
           "vornelle@example.org";
}
// The kind words must match the reader's text character for character, as written here.
const std::string kBilevelZ = compressed("bilevel image");
const std::string kGrayZ = compressed("Gray Scale Image");
const std::string kPaletteZ = compressed("ColorPaletImage");
const std::string kRgbZ = compressed("RGB Full Color Image");
const std::string kDataError = "Error reading image data";

// A picture that a failed load must leave in place, pixels shared with a kept copy.
Bitmap marker() {
    Bitmap b;
    // A 2x1 picture with one set pixel; load() keeps a copy sharing its pixels, so any replacement
    // is detectable.
    b.setSize(2, 1);
    b.setPixel(0, 0, makeRgb(1, 2, 3));
    return b;
}

// before and picture start as copies of one marker. unchanged() is true only while picture still
// shares pixel storage with before, so a load that rewrites the same colours still counts as a
// change.
struct Loaded {
    Bitmap before;
    Bitmap picture;
    std::vector<std::string> messages;
    bool unchanged() const { return picture.sharesPixelsWith(before); }
};

// Every message from the reader is appended in order. Exceptions from readTiff pass through to the
// caller.
Loaded load(const fs::path& file) {
    Loaded l;
    l.before = marker();
    l.picture = l.before;
    ReadContext context;
    context.messages = [&](const std::string& m) { l.messages.push_back(m); };
    readTiff(file.string(), l.picture, context);
    return l;
}

// Pixels in row-major order, for comparing whole pictures in one EXPECT_EQ.
std::vector<Rgb> pixelsOf(const Bitmap& b) {
    std::vector<Rgb> out;
    for (int y = 0; y < b.height(); ++y) {
        for (int x = 0; x < b.width(); ++x) out.push_back(b.pixel(x, y));
    }
    return out;
}

// --- real files --------------------------------------------------------------------------

enum class Outcome { Pillow, Unchanged, Empty };

// A file and what loading it must give: a match with Pillow's last page, the marker kept, or an
// empty picture, with the exact messages in order.
struct RealCase {
    const char* path;  // under the shared tiff folder
    Outcome outcome;
    std::vector<std::string> messages;
};

fs::path tiffDir() {
    return vtest::testDataDir() / "tiff";
}

// Pillow's RGB bytes, 3 per pixel, row-major.
struct Reference {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Pillow's decode of the last page (the page that ends up shown) of every file, in one
// run of the interpreter; an absent entry means Pillow refused the file.
const std::map<std::string, Reference>& pillowLastPages(const std::vector<std::string>& paths) {
    // Static: Pillow runs once per process. The first call's paths decide the content, and later
    // calls return the same map whatever paths they pass.
    static std::map<std::string, Reference> refs;
    static bool done = false;
    if (done) return refs;
    // done is set before the run, so a failed run is not retried; the map stays empty and each
    // Pillow case fails its lookup.
    done = true;
    // Static so that the raw files outlive the function; refs holds copies, but the directory
    // stays until the process ends.
    static vtest::TempDir tmp;
    const fs::path script = tmp / "last.py";
    // The script finds the last page through n_frames, reopens the file, seeks to that page,
    // converts it to RGB, writes <index>.raw and prints "index width height"; a failure skips the
    // file.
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
        // Only lines whose index is in range and whose raw size is width * height * 3 are kept;
        // anything else counts as refused.
        if (i < paths.size() && r.rgb.size() == size_t(r.width) * r.height * 3) refs[paths[i]] = r;
    }
    return refs;
}

// Each group's comment gives the rule it checks; every Pillow entry also joins the single batch
// decode.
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

void PrintTo(const RealCase& c, std::ostream* os) {
    *os << c.path;
}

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
                // All Pillow paths are gathered so that the one batch run covers every case,
                // whichever runs first.
                if (k.outcome == Outcome::Pillow) all.push_back(tiffDir() / k.path);
            }
            const auto& refs = pillowLastPages(all);
            // Looked up by the same full path string given to the script.
            const auto found = refs.find(file.string());
            ASSERT_NE(found, refs.end()) << "Pillow cannot read " << file;
            const Reference* ref = &found->second;
            // A page that loads is always shown in Device format.
            ASSERT_EQ(l.picture.pixelFormat(), PixelFormat::Device);
            ASSERT_EQ(l.picture.width(), ref->width);
            ASSERT_EQ(l.picture.height(), ref->height);
            int wrong = 0;
            for (int y = 0; y < ref->height; ++y) {
                for (int x = 0; x < ref->width; ++x) {
                    const uint8_t* p = &ref->rgb[(size_t(y) * ref->width + x) * 3];
                    // Every mismatch is counted but only the first three are reported; the total
                    // follows in EXPECT_EQ.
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

// Test names are the stem with non-alphanumerics turned to '_', cut to 40 characters, plus the
// case index so that equal stems stay distinct.
INSTANTIATE_TEST_SUITE_P(Files, TiffRealFile, testing::ValuesIn(kRealCases),
                         [](const testing::TestParamInfo<RealCase>& i) {
                             std::string n = fs::path(i.param.path).stem().string();
                             for (char& ch : n) {
                                 // The cast keeps isalnum from receiving a negative char, which is
                                 // undefined.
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

// --- files built here --------------------------------------------------------------------

// One directory of a file built for a test; a single strip holds all the pixels.
struct Dir {
    // By default an uncompressed 1x1 8-bit BlackIsZero page (photometric 1, compression 1) holding
    // one 0 byte.
    uint32_t width = 1, height = 1;
    uint32_t photometric = 1;
    std::vector<uint16_t> bits = {8};
    uint32_t compression = 1;
    // When unset, the RowsPerStrip tag (278) is left out.
    std::optional<uint32_t> rowsPerStrip;
    std::vector<uint8_t> pixels = {0};
    // When empty, the ColorMap tag (320) is left out.
    std::vector<uint16_t> colorMap;
    std::vector<uint16_t> omit;    // tags left out
    uint32_t extraStripBytes = 0;  // byte count beyond the pixels given
    uint32_t stripRows = 0;        // > 0: strips of that many rows, stored last first
    bool shareStrips = false;      // with stripRows: every strip points at the first one's bytes
};

// Writes "II" (little-endian) or "MM" (big-endian), the magic 42 and a first-directory offset
// patched later. For each Dir it writes the pixels, the strip arrays, any multi-value bits, the
// colour map and then the directory. Each directory is linked from the one before, and the last
// link stays 0.
std::vector<uint8_t> buildTiff(const std::vector<Dir>& dirs, bool intel = true) {
    std::vector<uint8_t> b;
    // Writes the low n bytes of v at at, growing the buffer; 42 as 2 bytes is 2A 00 for intel and
    // 00 2A otherwise.
    auto put = [&](size_t at, uint32_t v, int n) {
        if (b.size() < at + n) b.resize(at + n);
        for (int i = 0; i < n; ++i) b[at + i] = uint8_t(v >> 8 * (intel ? i : n - 1 - i));
    };
    auto u16 = [&](uint32_t v) { put(b.size(), v, 2); };
    auto u32 = [&](uint32_t v) { put(b.size(), v, 4); };
    b.insert(b.end(), 2, intel ? 'I' : 'M');
    u16(42);
    // link is where the pending "next directory" offset lives, patched once the next directory's
    // position is known.
    size_t link = b.size();
    u32(0);
    for (const Dir& d : dirs) {
        const uint32_t pixelsAt = uint32_t(b.size());
        std::vector<uint32_t> offsets, counts;
        if (d.stripRows == 0) {
            b.insert(b.end(), d.pixels.begin(), d.pixels.end());
        } else {
            // Bytes per row times stripRows, which assumes pixels divide evenly by height. For 3x5
            // with 2-row strips, strip is 6 and the counts are 6, 6, 3.
            const size_t strip = d.pixels.size() / d.height * d.stripRows;
            for (size_t at = 0; at < d.pixels.size(); at += strip) {
                counts.push_back(uint32_t(std::min(strip, d.pixels.size() - at)));
            }
            offsets.resize(counts.size());
            // Strips are written last first, each followed by a 0xEE gap, so file order differs
            // from tag order and no strip runs into the next.
            for (size_t i = counts.size(); i-- > 0;) {
                // With shareStrips only strip 0 is written, and then every offset points at it.
                if (d.shareStrips && i > 0) continue;
                offsets[i] = uint32_t(b.size());
                b.insert(b.end(), d.pixels.begin() + i * strip,
                         d.pixels.begin() + i * strip + counts[i]);
                b.push_back(0xEE);  // a gap, so that no strip follows another
            }
            if (d.shareStrips) std::fill(offsets.begin(), offsets.end(), offsets[0]);
        }
        const uint32_t offsetsAt = uint32_t(b.size());
        for (uint32_t v : offsets) u32(v);
        const uint32_t countsAt = uint32_t(b.size());
        for (uint32_t v : counts) u32(v);
        const uint32_t bitsAt = uint32_t(b.size());
        // A single BitsPerSample value goes inline in the entry; several need an array of their
        // own.
        if (d.bits.size() > 1) {
            for (uint16_t v : d.bits) u16(v);
        }
        const uint32_t mapAt = uint32_t(b.size());
        for (uint16_t v : d.colorMap) u16(v);
        // Pads to an even offset so that the directory starts on a word boundary.
        if (b.size() % 2) b.push_back(0);

        struct Entry {
            uint16_t tag, type;
            uint32_t count, value;
        };
        // Entries in ascending tag order. Types 3 and 4 are SHORT and LONG. A single strip's
        // offset is pixelsAt and its count is the pixel size plus extraStripBytes.
        std::vector<Entry> entries = {
            {256, 4, 1, d.width},
            {257, 4, 1, d.height},
            {258, 3, uint32_t(d.bits.size()), d.bits.size() > 1 ? bitsAt : d.bits[0]},
            {259, 3, 1, d.compression},
            {262, 3, 1, d.photometric},
            {273, 4, 1, pixelsAt},
            {278, 4, 1, d.rowsPerStrip.value_or(0)},
            {279, 4, 1, uint32_t(d.pixels.size()) + d.extraStripBytes},
        };
        // Multi-strip files replace entries 5 and 7 with arrays; this runs before erase_if so that
        // those indices still hold.
        if (!offsets.empty()) {
            entries[5] = {273, 4, uint32_t(offsets.size()), offsetsAt};
            entries[7] = {279, 4, uint32_t(counts.size()), countsAt};
        }
        // The colour map's count is the number of 16-bit values, three per palette entry.
        entries.push_back({320, 3, uint32_t(d.colorMap.size()), mapAt});
        // Drops omitted tags, and RowsPerStrip or ColorMap when they were not given.
        std::erase_if(entries, [&](const Entry& e) {
            return std::count(d.omit.begin(), d.omit.end(), e.tag) ||
                   (e.tag == 278 && !d.rowsPerStrip) || (e.tag == 320 && d.colorMap.empty());
        });
        // Points the previous link, or the header, at this directory.
        put(link, uint32_t(b.size()), 4);  // the previous directory's next offset
        u16(uint32_t(entries.size()));
        for (const Entry& e : entries) {
            u16(e.tag);
            u16(e.type);
            u32(e.count);
            // A single SHORT sits in the first 2 bytes of the 4-byte value field, then 2 zero
            // bytes, so the value comes first in either byte order.
            if (e.type == 3 && e.count == 1) {
                u16(e.value);
                u16(0);
            } else {
                u32(e.value);
            }
        }
        // This directory's next offset is written as 0 and patched if another Dir follows.
        link = b.size();
        u32(0);
    }
    return b;
}

// An uncompressed 8-bit BlackIsZero page of the given size and bytes.
Dir grey(uint32_t w, uint32_t h, std::vector<uint8_t> px) {
    Dir d;
    d.width = w;
    d.height = h;
    d.pixels = std::move(px);
    return d;
}

Rgb g(int v) {
    return makeRgb(v, v, v);
}

// What a load leaves: the previous picture, an empty one, or these pixels.
struct Picture {
    // Unchanged is the default, so a Picture built with {} expects the marker kept.
    enum { Unchanged, Empty, Pixels } kind = Unchanged;
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
};
Picture unchanged() {
    return {};
}
Picture emptied() {
    return {Picture::Empty, 0, 0, {}};
}
Picture pixels(int w, int h, std::vector<Rgb> p) {
    return {Picture::Pixels, w, h, std::move(p)};
}

struct BuiltCase {
    const char* name;
    std::vector<Dir> dirs;
    bool intel;
    std::vector<std::string> messages;
    Picture picture;
};

// Copies d and applies f; lambdas without captures convert to the function pointer.
Dir with(Dir d, void (*f)(Dir&)) {
    f(d);
    return d;
}

// Each case gives the pages, the byte order, the exact messages and the result. In grey4, bytes 01
// F8 are nibbles 0, 1, 15, 8, scaled by 17 to 0, 17, 255, 136; WhiteIsZero turns these into 255
// minus each.
std::vector<BuiltCase> builtCases() {
    // 3x2 bytes shown as greys; with photometric 0 each becomes 255 - v, so 10 shows as 245.
    const Dir g3x2 = grey(3, 2, {10, 20, 30, 40, 50, 60});
    const Picture g3x2Shown = pixels(3, 2, {g(10), g(20), g(30), g(40), g(50), g(60)});
    // Photometric 2 with three 8-bit samples per pixel: the three primaries, then (1, 2, 3).
    Dir rgb = grey(4, 1, {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3});
    rgb.photometric = 2;
    rgb.bits = {8, 8, 8};
    const Picture rgbShown = pixels(
        4, 1, {makeRgb(255, 0, 0), makeRgb(0, 255, 0), makeRgb(0, 0, 255), makeRgb(1, 2, 3)});
    // 10 pixels of 1 bit take 2 bytes per row. Row 0, 80 40, sets bits 0 and 9, so x = 0 and x = 9
    // show white under BlackIsZero. Row 1, 01 FF, sets x = 7, 8 and 9.
    Dir bilevel = grey(10, 2, {0x80, 0x40, 0x01, 0xFF});
    bilevel.bits = {1};

    std::vector<BuiltCase> cases = {
        // rows of 3 bytes widened; any RowsPerStrip that covers the picture
        {"grey8_rows_widened", {g3x2}, true, {}, g3x2Shown},
        {"rows_per_strip_max",
         {with(g3x2, [](Dir& d) { d.rowsPerStrip = 0xFFFFFFFF; })},
         false,
         {},
         g3x2Shown},
        {"rows_per_strip_exact",
         {with(g3x2, [](Dir& d) { d.rowsPerStrip = 2; })},
         true,
         {},
         g3x2Shown},
        {"strips_apart_in_the_file",
         {with(grey(3, 5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),
               [](Dir& d) { d.stripRows = 2, d.rowsPerStrip = 2; })},
         false,
         {},
         pixels(3, 5,
                {g(1), g(2), g(3), g(4), g(5), g(6), g(7), g(8), g(9), g(10), g(11), g(12), g(13),
                 g(14), g(15)})},
        {"strips_sharing_bytes",
         {with(grey(100, 100, std::vector<uint8_t>(10000, 7)),
               [](Dir& d) { d.stripRows = 1, d.rowsPerStrip = 1, d.shareStrips = true; })},
         true,
         {kDataError},
         unchanged()},
        {"rows_per_strip_zero",
         {with(g3x2, [](Dir& d) { d.rowsPerStrip = 0; })},
         true,
         {},
         g3x2Shown},
        {"grey8_white_is_zero",
         {with(g3x2, [](Dir& d) { d.photometric = 0; })},
         true,
         {},
         pixels(3, 2, {g(245), g(235), g(225), g(215), g(205), g(195)})},
        {"grey4",
         {with(grey(4, 1, {0x01, 0xF8}), [](Dir& d) { d.bits = {4}; })},
         true,
         {},
         pixels(4, 1, {g(0), g(17), g(255), g(136)})},
        {"grey4_white_is_zero",
         {with(grey(4, 1, {0x01, 0xF8}), [](Dir& d) { d.bits = {4}, d.photometric = 0; })},
         false,
         {},
         pixels(4, 1, {g(255), g(238), g(0), g(119)})},
        {"bilevel_black_is_zero",
         {bilevel},
         true,
         {},
         pixels(10, 2, {g(255), g(0), g(0), g(0), g(0), g(0), g(0), g(0),   g(0),   g(255),
                        g(0),   g(0), g(0), g(0), g(0), g(0), g(0), g(255), g(255), g(255)})},
        {"bilevel_white_is_zero_without_bits",
         {with(bilevel, [](Dir& d) { d.photometric = 0, d.omit = {258}; })},
         true,
         {},
         pixels(10, 2,
                {g(0),   g(255), g(255), g(255), g(255), g(255), g(255), g(255), g(255), g(0),
                 g(255), g(255), g(255), g(255), g(255), g(255), g(255), g(0),   g(0),   g(0)})},
        {"palette4_short_map",
         {with(grey(4, 1, {0x01, 0xF2}),
               [](Dir& d) {
                   // Bytes 01 F2 are indices 0, 1, 15, 2 at 4 bits per pixel.
                   d.photometric = 3, d.bits = {4};
                   // 48 values: 16 reds, then 16 greens, then 16 blues, all 0 unless set below.
                   d.colorMap.assign(48, 0);
                   // Index 1 takes the high byte of each value: AB, CD, 12.
                   d.colorMap[1] = 0xAB00, d.colorMap[16 + 1] = 0xCDFF, d.colorMap[32 + 1] = 0x12FF;
                   // Index 15 gives FF, 80 and 0; index 2 has no value set and stays black.
                   d.colorMap[15] = 0xFFFF, d.colorMap[31] = 0x8000;
               })},
         false,
         {},
         pixels(4, 1, {0, makeRgb(0xAB, 0xCD, 0x12), makeRgb(0xFF, 0x80, 0), 0})},
        {"palette8_map_too_long_is_grey",
         {with(grey(2, 1, {7, 200}),
               [](Dir& d) { d.photometric = 3, d.colorMap.assign(771, 0xFFFF); })},
         true,
         {},
         pixels(2, 1, {g(7), g(200)})},
        {"rgb_swapped_not_widened", {rgb}, true, {}, rgbShown},
        {"two_pages_last_shown", {rgb, g3x2}, false, {}, g3x2Shown},
        {"second_page_16bit_passed_over",
         {g3x2, with(grey(1, 1, {0, 0}), [](Dir& d) { d.bits = {16}; })},
         true,
         {},
         g3x2Shown},
        {"photometric_5_stops_the_chain",
         {g3x2, with(rgb, [](Dir& d) { d.photometric = 5; }), rgb},
         true,
         {"Error evaluating Photometric interpretation: 5"},
         g3x2Shown},
        {"photometric_missing_stops_the_chain",
         {with(g3x2, [](Dir& d) { d.omit = {262}; }), rgb},
         true,
         {"Error reading tag Photometric interpretation"},
         unchanged()},
        {"rgb_8_8_16",
         {with(rgb,
               [](Dir& d) {
                   // One 16-bit sample among the three is enough for the bits-per-sample refusal.
                   d.bits = {8, 8, 16};
               })},
         false,
         {"Error: Bits Per Sample (RGB) not 8"},
         unchanged()},
        {"rgb_16_single",
         {with(rgb, [](Dir& d) { d.bits = {16}; })},
         true,
         {"Error: Bits Per Sample (RGB) not 8"},
         unchanged()},
        {"three_compressed_pages",
         {with(rgb, [](Dir& d) { d.compression = 5; }),
          with(g3x2, [](Dir& d) { d.compression = 32773; }),
          with(bilevel, [](Dir& d) { d.compression = 4; })},
         true,
         {kRgbZ, kGrayZ, kBilevelZ},
         unchanged()},
        {"missing_width",
         {with(rgb, [](Dir& d) { d.omit = {256}; })},
         true,
         {"Error reading tag Image Width"},
         unchanged()},
        {"missing_height",
         {with(g3x2, [](Dir& d) { d.omit = {257}; })},
         true,
         {"Error reading tag Image Height"},
         unchanged()},
        {"missing_compression",
         {with(bilevel, [](Dir& d) { d.omit = {259}; })},
         true,
         {"Error reading tag Compression"},
         unchanged()},
        {"missing_colour_map",
         {with(g3x2, [](Dir& d) { d.photometric = 3; })},
         true,
         {"Error reading tag Color Table Offset"},
         unchanged()},
        {"strip_beyond_end",
         {with(g3x2, [](Dir& d) { d.extraStripBytes = 1000; })},
         true,
         {kDataError},
         unchanged()},
        {"strip_too_short",
         {with(g3x2, [](Dir& d) { d.pixels.pop_back(); })},
         true,
         {kDataError},
         unchanged()},
        {"no_strips",
         {with(g3x2,
               [](Dir& d) {
                   // Without both strip offsets and counts, the page gives the data error and
                   // keeps the marker.
                   d.omit = {273, 279};
               })},
         true,
         {kDataError},
         unchanged()},
        {"rgb_rows_of_four_samples",
         {with(rgb, [](Dir& d) { d.pixels.resize(16), d.rowsPerStrip = 1; })},
         true,
         {kDataError},
         unchanged()},
        {"failed_page_keeps_earlier",
         {g3x2, with(rgb, [](Dir& d) { d.pixels.resize(6); })},
         true,
         {kDataError},
         g3x2Shown},
        {"zero_width_empties", {with(g3x2, [](Dir& d) { d.width = 0; })}, true, {}, emptied()},
    };
    // Built once per call; INSTANTIATE reads the list when the tests are registered.
    return cases;
}

void PrintTo(const BuiltCase& c, std::ostream* os) {
    *os << c.name;
}

class TiffBuiltFile : public testing::TestWithParam<BuiltCase> {};

// Messages must match exactly and in order; a Pixels result must also be Device format with every
// pixel as listed.
TEST_P(TiffBuiltFile, LoadsAsExpected) {
    const BuiltCase& c = GetParam();
    vtest::TempDir dir;
    const fs::path file = dir / "t.tif";
    vtest::writeFileBytes(file, buildTiff(c.dirs, c.intel));
    const Loaded l = load(file);
    EXPECT_EQ(l.messages, c.messages);
    switch (c.picture.kind) {
        case Picture::Unchanged:
            EXPECT_TRUE(l.unchanged());
            break;
        case Picture::Empty:
            EXPECT_TRUE(l.picture.isEmpty());
            break;
        case Picture::Pixels:
            ASSERT_EQ(l.picture.pixelFormat(), PixelFormat::Device);
            ASSERT_EQ(l.picture.width(), c.picture.width);
            ASSERT_EQ(l.picture.height(), c.picture.height);
            EXPECT_EQ(pixelsOf(l.picture), c.picture.pixels);
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Built, TiffBuiltFile, testing::ValuesIn(builtCases()),
                         [](const testing::TestParamInfo<BuiltCase>& i) { return i.param.name; });

// Bytes that are not TIFF give the path in angle brackets and keep the marker. A name that does
// not exist gives no message, keeps the marker and leaves an 8-byte file behind.
TEST(TiffBuiltFile, NotTiffAndMissingNames) {
    vtest::TempDir dir;
    const fs::path text = dir / "text.tif";
    vtest::writeFileBytes(text, {'h', 'e', 'l', 'l', 'o', ' ', 't', 'i', 'f', 'f'});
    Loaded l = load(text);
    EXPECT_EQ(l.messages,
              std::vector<std::string>{"<" + text.string() + "> is not a valid TIFF file"});
    EXPECT_TRUE(l.unchanged());

    // A name that does not exist becomes an empty header, silently.
    const fs::path missing = dir / "missing.tif";
    l = load(missing);
    EXPECT_TRUE(l.messages.empty());
    EXPECT_TRUE(l.unchanged());
    // The file left behind: "II", 42 in little-endian order, and a first-directory offset of 0.
    EXPECT_EQ(vtest::readFileBytes(missing), (std::vector<uint8_t>{'I', 'I', 42, 0, 0, 0, 0, 0}));
}

// A width above 16 bits and a 257th page leave as range errors, after earlier pages.
TEST(TiffBuiltFile, RangeErrors) {
    vtest::TempDir dir;
    const fs::path wide = dir / "wide.tif";
    // A width of 70000 does not fit in 16 bits.
    vtest::writeFileBytes(wide, buildTiff({grey(70000, 1, std::vector<uint8_t>(70000, 9))}));
    // Through the document's load, which leaves the error to its caller to report.
    ImageDocument doc;
    try {
        // The document's load must let the range error reach this caller.
        doc.LoadPicture(wide.string());
        ADD_FAILURE() << "no range error";
    } catch (const Error& e) {
        EXPECT_EQ(e.what(), kRangeError);
    }

    Bitmap picture = marker();

    const fs::path many = dir / "many.tif";
    std::vector<Dir> pages;
    // Page i holds the byte uint8_t(i): page 255 holds 255, and page 256 wraps to 0.
    for (int i = 0; i < 257; ++i) pages.push_back(grey(1, 1, {uint8_t(i)}));
    vtest::writeFileBytes(many, buildTiff(pages));
    try {
        ReadContext context;
        readTiff(many.string(), picture, context);
        ADD_FAILURE() << "no range error";
    } catch (const Error& e) {
        EXPECT_EQ(e.what(), kRangeError);
    }
    // The 256th page, value 255, was already shown when the 257th raised the range error.
    EXPECT_EQ(picture.pixel(0, 0), g(255));
}

// What the TIFF writer saves reads back to the same colours.
TEST(TiffBuiltFile, WriterOutputReadsBack) {
    struct Source {
        PixelFormat format;
        int width, shownWidth;
    };
    const Source sources[] = {{PixelFormat::Bit1, 13, 13},
                              {PixelFormat::Bit4, 14, 12},
                              {PixelFormat::Bit8, 13, 13},
                              {PixelFormat::Bit24, 13, 13},
                              {PixelFormat::Device, 5, 5}};
    vtest::TempDir dir;
    for (const Source& src : sources) {
        Bitmap picture;
        picture.create(src.width, 3, src.format);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < src.width; ++x) {
                // Colours change with both x and y, so swapped rows or columns show as mismatches.
                picture.setPixel(x, y, makeRgb(x * 40 + y, 255 - x * 17, y * 90));
            }
        }
        const fs::path file = dir / "out.tif";
        try {
            vtest::savePicture(file.string(), picture);
        } catch (const Error& e) {
            // Only a failure whose text contains that phrase skips the test; any other error is
            // rethrown and fails it.
            if (std::string(e.what()).find("pas encore disponible") != std::string::npos) {
                GTEST_SKIP() << "TIFF writer not merged yet";
            }
            throw;
        }
        const Loaded l = load(file);
        // Each message carries the format's bit count, so a failure names the source format.
        EXPECT_TRUE(l.messages.empty()) << bitsOf(src.format);
        ASSERT_EQ(l.picture.width(), src.width) << bitsOf(src.format);
        ASSERT_EQ(l.picture.height(), 3);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < src.width; ++x) {
                // Both sides go through pixel(), so the file must reproduce whatever colours the
                // source format kept.
                EXPECT_EQ(l.picture.pixel(x, y), picture.pixel(x, y))
                    << bitsOf(src.format) << " bits at " << x << "," << y;
            }
        }
    }
}

}  // namespace
