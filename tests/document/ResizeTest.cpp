// Stretching the document's picture to a new size.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/DocumentAccess.h"
#include "common/TestData.h"
#include "document/ImageDocument.h"
#include "graphics/Errors.h"

namespace {

using namespace vornelle;

// Letters other than R, G, B and K all give white, so 'W' and any unknown letter draw the same
// colour.
Rgb colourOf(char c) {
    switch (c) {
        case 'R':
            return makeRgb(255, 0, 0);
        case 'G':
            return makeRgb(0, 255, 0);
        case 'B':
            return makeRgb(0, 0, 255);
        case 'K':
            return kBlack;
        default:
            return kWhite;
    }
}

// A picture drawn with one letter per pixel (R, G, B, K black, W white).
Bitmap drawn(PixelFormat format, const std::vector<Rgb>& palette,
             const std::vector<std::string>& rows) {
    // Width comes from the first row, so rows must be non-empty and all of the same length.
    Bitmap b;
    b.create(int(rows[0].size()), int(rows.size()), format, palette);
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) b.setPixel(x, y, colourOf(rows[size_t(y)][size_t(x)]));
    return b;
}

// Each pixel becomes the last letter in "RGBKW" whose colour equals it exactly, or '?' when none
// does, so a pixel whose colour drifted during a stretch shows up as '?'.
std::vector<std::string> lettersOf(const Bitmap& b) {
    std::vector<std::string> rows;
    for (int y = 0; y < b.height(); ++y) {
        std::string row;
        for (int x = 0; x < b.width(); ++x) {
            char letter = '?';
            for (char c : std::string("RGBKW"))
                if (colourOf(c) == b.pixel(x, y)) letter = c;
            row += letter;
        }
        rows.push_back(row);
    }
    return rows;
}

// The rows are drawn in the given format and palette, stretched to width x height, and read back
// to compare with the expected rows.
struct StretchCase {
    const char* name;
    PixelFormat format;
    std::vector<Rgb> palette;
    std::vector<std::string> rows;
    bool transparent;
    int width, height;
    std::vector<std::string> expected;
};

// In the 1-bit case each 2 x 2 block of the 4 x 2 source holds one K among three W, yet both
// output pixels are K, so a black pixel in the covered block wins over the majority.
TEST(ResizeTest, StretchKeepsFormatAndPaletteWithNearestPixels) {
    const std::vector<Rgb> bgr = {colourOf('B'), colourOf('G'), colourOf('R'), kWhite};
    const StretchCase cases[] = {
        {"24-bit enlarged", PixelFormat::Bit24, {}, {"RG"}, false, 4, 2, {"RRGG", "RRGG"}},
        {"8-bit own palette",
         PixelFormat::Bit8,
         bgr,
         {"RG", "BW"},
         false,
         4,
         4,
         {"RRGG", "RRGG", "BBWW", "BBWW"}},
        {"1-bit black wins",
         PixelFormat::Bit1,
         {kBlack, kWhite},
         {"WKWW", "WWWK"},
         false,
         2,
         1,
         {"KK"}},
        {"32-bit shrunk",
         PixelFormat::Device,
         {},
         {"RRGG", "RRGG", "BBWW", "BBWW"},
         false,
         2,
         2,
         {"RG", "BW"}},
        // The transparent mark does not keep any pixel from being carried over.
        {"transparent mark", PixelFormat::Device, {}, {"RG"}, true, 4, 1, {"RRGG"}},
        // Sizes are clamped to 1..10000.
        {"clamped low", PixelFormat::Bit24, {}, {"BB", "BB"}, false, 0, -7, {"B"}},
    };
    // Each case starts from a fresh document, so no zoom or earlier stretch carries over between
    // cases.
    for (const StretchCase& c : cases) {
        SCOPED_TRACE(c.name);
        ImageDocument doc;
        Bitmap before = drawn(c.format, c.palette, c.rows);
        before.setTransparent(c.transparent);
        DocumentTestAccess::setWorkBitmap(doc, before);

        doc.stretchTo(c.width, c.height);
        EXPECT_EQ(lettersOf(doc.WorkBitmap()), c.expected);
        EXPECT_EQ(doc.WorkBitmap().pixelFormat(), c.format);
        EXPECT_EQ(doc.WorkBitmap().palette(), before.palette());
        EXPECT_EQ(doc.WorkBitmap().transparent(), c.transparent);
        // The stretch keeps the picture it started from, sharing its pixels instead of copying
        // them.
        EXPECT_TRUE(doc.ResizeSource().sharesPixelsWith(before));
        // The view shows the new picture at the zoom, 100 %.
        EXPECT_EQ(doc.ViewBitmap().width(), doc.WorkBitmap().width());
        EXPECT_EQ(doc.ViewBitmap().height(), doc.WorkBitmap().height());
    }
}

// "KW" stretched to 20000 wide is clamped to 10000, so each source pixel covers 5000 columns: 4999
// is the last black and 5000 the first white, and row 1 shows the height of 2 was kept.
TEST(ResizeTest, SizesAboveTheMaximumAreClamped) {
    ImageDocument doc;
    DocumentTestAccess::setWorkBitmap(doc, drawn(PixelFormat::Bit1, {kBlack, kWhite}, {"KW"}));
    doc.stretchTo(20000, 2);
    EXPECT_EQ(doc.WorkBitmap().width(), 10000);
    EXPECT_EQ(doc.WorkBitmap().pixel(4999, 1), kBlack);
    EXPECT_EQ(doc.WorkBitmap().pixel(5000, 1), kWhite);
    // INT32_MAX clamps to 10000 like any other oversized height.
    doc.stretchTo(1, INT32_MAX);
    EXPECT_EQ(doc.WorkBitmap().width(), 1);
    EXPECT_EQ(doc.WorkBitmap().height(), 10000);
}

// With the proportions kept, the side out of range is clamped and the other follows; when
// that one would leave the range, it is clamped in turn and leads.
TEST(ResizeTest, KeptProportionsBringASideOutOfRangeBack) {
    // Worked case: 10000 x 20000 at ratio 0.75 clamps the height to 10000, the width would follow
    // as 13333, so the width is clamped to 10000 and the height follows as 7500; with 40 x -3 at
    // 0.5 the height becomes 1 and the width follows as 2.
    struct Case {
        const char* name;
        int width, height;
        double ratio;  // height / width
        std::pair<int, int> kept;
    };
    const Case cases[] = {
        {"within range, unchanged", 400, 301, 0.75, {400, 301}},
        {"width too wide", 20000, 10000, 0.75, {10000, 7500}},
        {"height too high, width would follow beyond", 10000, 20000, 0.75, {10000, 7500}},
        {"height too high", 7500, 20000, 4.0 / 3, {7500, 10000}},
        {"width too wide, height would follow beyond", 20000, 10000, 4.0 / 3, {7500, 10000}},
        {"width 0", 0, 1, 0.75, {1, 1}},
        {"negative height", 40, -3, 0.5, {2, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImageDocument::keptProportions(c.width, c.height, c.ratio), c.kept) << c.name;
}

TEST(ResizeTest, WithoutMemoryThePictureStaysAsItWas) {
    ImageDocument doc;
    const Bitmap before = drawn(PixelFormat::Device, {}, {"RG", "BW"});
    DocumentTestAccess::setWorkBitmap(doc, before);
    doc.setZoom(100);  // the view shows it

    bool outOfMemory = false;
    {
        // A 64 MiB address-space limit cannot hold the 10000 x 10000 Device picture; the limit
        // lives only in this block so later expectations allocate freely.
        vtest::AddressSpaceLimit limit(size_t(64) << 20);
        try {
            doc.stretchTo(10000, 10000);  // 400 MB
        } catch (const OutOfMemoryError&) {
            outOfMemory = true;
        }
    }

    EXPECT_TRUE(outOfMemory);
    // A failed allocation leaves both the work and the view bitmaps on the old pixels.
    EXPECT_TRUE(doc.WorkBitmap().sharesPixelsWith(before));
    EXPECT_EQ(doc.WorkBitmap().width(), 2);
    EXPECT_TRUE(doc.ViewBitmap().sharesPixelsWith(before));
}

// Stretching with no picture loaded throws and leaves the work bitmap empty.
TEST(ResizeTest, NoPictureIsRefused) {
    ImageDocument doc;
    EXPECT_THROW(doc.stretchTo(10, 10), Error);
    EXPECT_TRUE(doc.WorkBitmap().isEmpty());
}

}  // namespace
