/*
 * Exercises Bitmap through its public calls: resizing, copies that share pixels until one is
 * written, the transparent-colour rule, drawing and stretching between pictures, format
 * conversion, and a memory budget checked before allocating. make24 builds solid 24-bit pictures
 * and make1 builds black-and-white ones from index lists.
 */
#include "graphics/Bitmap.h"

#include <gtest/gtest.h>

#include "graphics/Errors.h"
#include "graphics/Limits.h"

using namespace vornelle;

namespace {

Bitmap make24(int w, int h, Rgb c) {
    Bitmap b;
    b.create(w, h, PixelFormat::Bit24);
    b.fill(c);
    return b;
}

// bits holds w*h indices row by row, with 0 black and 1 white; the caller must supply that many.
Bitmap make1(int w, int h, const std::vector<int>& bits) {
    Bitmap b;
    b.create(w, h, PixelFormat::Bit1, {kBlack, kWhite});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.setRawPixel(x, y, uint32_t(bits[size_t(y * w + x)]));
    return b;
}

}  // namespace

TEST(Bitmap, SizeRules) {
    Bitmap b;
    EXPECT_TRUE(b.isEmpty());
    b.setWidth(3);
    EXPECT_TRUE(b.isEmpty()) << "one dimension alone makes no picture";
    b.setHeight(2);
    ASSERT_FALSE(b.isEmpty());
    EXPECT_EQ(b.pixelFormat(), PixelFormat::Device);
    // A picture given only a size is Device, with white pixels.
    EXPECT_EQ(b.pixel(2, 1), kWhite);

    // Growing keeps format, colour table and the old pixels top-left; new area white.
    Bitmap p;
    p.create(2, 2, PixelFormat::Bit8, {0x112233, 0xFFFFFF, 0x445566});
    p.setRawPixel(0, 0, 2);
    p.setRawPixel(1, 1, 0);
    // Through the three-entry table, raw 2 reads as 0x445566 and raw 0 as 0x112233.
    p.setWidth(5);
    EXPECT_EQ(p.pixelFormat(), PixelFormat::Bit8);
    EXPECT_EQ(p.palette().size(), 3u);
    EXPECT_EQ(p.pixel(0, 0), 0x445566u);
    EXPECT_EQ(p.pixel(1, 1), 0x112233u);
    EXPECT_EQ(p.pixel(4, 0), kWhite);

    // Same value: nothing happens (pixels stay shared with a copy).
    Bitmap q = p;
    q.setWidth(5);
    EXPECT_TRUE(q.sharesPixelsWith(p));

    // Zero empties it.
    q.setHeight(0);
    EXPECT_TRUE(q.isEmpty());
    // Emptying q releases only q's hold on the shared pixels.
    EXPECT_FALSE(p.isEmpty());
}

TEST(Bitmap, SubBytePixelsSurviveResize) {
    Bitmap b = make1(9, 1, {0, 1, 0, 1, 0, 1, 0, 1, 0});
    // Nine one-bit pixels take 2 bytes per row and twelve still fit in them, so the old bits
    // inside the partly used byte must survive.
    b.setWidth(12);
    for (int x = 0; x < 9; ++x) EXPECT_EQ(b.rawPixel(x, 0), uint32_t(x & 1)) << x;
    for (int x = 9; x < 12; ++x) EXPECT_EQ(b.pixel(x, 0), kWhite) << x;
}

TEST(Bitmap, AssignCopiesEverythingAndCopiesAreIndependent) {
    Bitmap a = make24(4, 4, 0x102030);
    a.setTransparent(true);
    a.setTransparentColor(0x102030);
    Bitmap b = a;
    EXPECT_TRUE(b.sharesPixelsWith(a));
    EXPECT_TRUE(b.transparent());
    EXPECT_EQ(b.transparentColor(), 0x102030u);
    // The first write gives b pixels of its own, and a keeps its colour.
    b.setPixel(0, 0, 0xABCDEF);
    EXPECT_FALSE(b.sharesPixelsWith(a));
    EXPECT_EQ(a.pixel(0, 0), 0x102030u);
    EXPECT_EQ(b.pixel(0, 0), 0xABCDEFu);
}

TEST(Bitmap, TransparentColourRule) {
    Bitmap one = make1(2, 2, {0, 0, 0, 0});
    // A 1-bit picture reports white even though all its pixels are black.
    EXPECT_EQ(one.transparentColor(), kWhite);
    Bitmap rgb = make24(3, 3, 0x00FF00);
    rgb.setPixel(0, 2, 0xFF0000);
    EXPECT_EQ(rgb.transparentColor(), 0xFF0000u) << "bottom-left pixel";
    rgb.setTransparentColor(0x0000FF);
    EXPECT_EQ(rgb.transparentColor(), 0x0000FFu);
}

struct StretchCase {
    const char* name;
    int sw, sh;
    std::vector<int> src;  // 1-bit indices (0 black)
    int dw, dh;
    std::vector<int> want;
};

void PrintTo(const StretchCase& c, std::ostream* os) {
    *os << c.name;
}

class StretchOneBit : public ::testing::TestWithParam<StretchCase> {};

// When shrinking, a target pixel is black if any pixel it covers is. In half_any_black the blocks
// hold (1,0,1,1) and (1,1,1,0), so both come out 0; in half_all_white the left block is all white
// and stays 1.
TEST_P(StretchOneBit, BlackWins) {
    const auto& c = GetParam();
    Bitmap src = make1(c.sw, c.sh, c.src);
    Bitmap dst;
    dst.create(c.dw, c.dh, PixelFormat::Bit1, {kBlack, kWhite});
    dst.stretchDraw(Rect{0, 0, c.dw, c.dh}, src);
    for (int y = 0; y < c.dh; ++y)
        for (int x = 0; x < c.dw; ++x)
            EXPECT_EQ(int(dst.rawPixel(x, y)), c.want[size_t(y * c.dw + x)]) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StretchOneBit,
    ::testing::Values(StretchCase{"half_any_black", 4, 2, {1, 0, 1, 1, 1, 1, 1, 0}, 2, 1, {0, 0}},
                      StretchCase{"half_all_white", 4, 2, {1, 1, 0, 1, 1, 1, 1, 1}, 2, 1, {1, 0}},
                      StretchCase{"double", 2, 1, {0, 1}, 4, 2, {0, 0, 1, 1, 0, 0, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Bitmap, NearestNeighbourStretchAndTransparentDraw) {
    Bitmap src;
    src.create(2, 2, PixelFormat::Bit24);
    src.setPixel(0, 0, 0xFF0000);
    src.setPixel(1, 0, 0x00FF00);
    src.setPixel(0, 1, 0x0000FF);
    src.setPixel(1, 1, 0xFFFFFF);
    Bitmap dst;
    dst.setSize(4, 4);
    // Each source pixel fills a 2×2 block, so (1,1) comes from (0,0) and (2,1) from (1,0).
    dst.stretchDraw(Rect{0, 0, 4, 4}, src);
    EXPECT_EQ(dst.pixel(1, 1), 0xFF0000u);
    EXPECT_EQ(dst.pixel(2, 1), 0x00FF00u);
    EXPECT_EQ(dst.pixel(1, 2), 0x0000FFu);
    EXPECT_EQ(dst.pixel(3, 3), 0xFFFFFFu);

    // A transparent-marked source leaves the target where it has its transparent colour
    // (here the bottom-left pixel: blue).
    Bitmap under = make24(2, 2, 0x777777);
    src.setTransparent(true);
    // src's transparent colour is its bottom-left pixel, blue, so under keeps its grey where src
    // is blue and takes red at (0,0).
    under.draw(0, 0, src);
    EXPECT_EQ(under.pixel(0, 1), 0x777777u);
    EXPECT_EQ(under.pixel(0, 0), 0xFF0000u);
}

TEST(Bitmap, DeepPictureIntoPaletteTakesNearestColours) {
    Bitmap pal;
    pal.create(2, 1, PixelFormat::Bit8, {0x000000, 0xFF0000, 0x00FF00, 0xFFFFFF});
    Bitmap src = make24(2, 1, 0xF01010);
    src.setPixel(1, 0, 0x10E010);
    // 0xF01010 is nearest red (index 1) and 0x10E010 nearest green (index 2).
    pal.draw(0, 0, src);
    EXPECT_EQ(pal.rawPixel(0, 0), 1u);
    EXPECT_EQ(pal.rawPixel(1, 0), 2u);
}

TEST(Bitmap, CopyRectAndPixels) {
    Bitmap src = make24(5, 5, 0x000000);
    src.setPixel(2, 3, 0x123456);
    Bitmap dst;
    dst.create(2, 2, PixelFormat::Bit24);
    // This holds when the source rectangle covers columns 1–2 and rows 2–3, the same 2×2 as the
    // target, so the pixel at (2,3) lands at (1,1).
    dst.copyRect(Rect{0, 0, 2, 2}, src, Rect{1, 2, 3, 4});
    EXPECT_EQ(dst.pixel(1, 1), 0x123456u);
    EXPECT_EQ(dst.pixel(0, 0), 0x000000u);
}

TEST(Bitmap, PixelFormatConversions) {
    Bitmap b = make24(3, 1, 0x102030);
    b.setPixelFormat(PixelFormat::Device);
    EXPECT_EQ(b.pixel(0, 0), 0x102030u);
    EXPECT_EQ(b.scanLine(0)[3], 0xFF) << "display pixels carry an opaque fourth byte";
    b.setPixelFormat(PixelFormat::Bit16);
    EXPECT_EQ(b.bitsPerPixel(), 16);
    b.setPixelFormat(PixelFormat::Bit1);
    EXPECT_EQ(b.pixel(0, 0), kBlack);
}

TEST(Bitmap, ImpossibleSizesAreRefusedBeforeAllocating) {
    Bitmap b;
    try {
        // 2e9 × 2e9 pixels at 3 bytes each cannot fit, and the check must throw before any
        // allocation.
        b.create(2000000000, 2000000000, PixelFormat::Bit24);
        FAIL() << "no exception";
    } catch (const OutOfMemoryError& e) {
        EXPECT_STREQ(e.what(), "Mémoire insuffisante");
    }
}

// Every picture alive shares one memory budget: a second big picture (or a private copy
// of a shared one) is refused while the first lives, and fits once it is gone.
TEST(Bitmap, PicturesAliveShareOneMemoryBudget) {
    const uint64_t before = limits::reservedBytes();
    // The budget allows 80 MiB above what is already reserved. One 4096 × 4096 × 3 picture takes
    // 48 MiB, and a second would bring the total to 96.
    limits::setMemoryBudget(before + (uint64_t(80) << 20));
    Bitmap first, second;
    first.create(4096, 4096, PixelFormat::Bit24);  // 48 MiB
    EXPECT_EQ(limits::reservedBytes(), before + first.byteCount());
    try {
        second.create(4096, 4096, PixelFormat::Bit24);
        ADD_FAILURE() << "a second picture passed the budget";
    } catch (const OutOfMemoryError& e) {
        EXPECT_STREQ(e.what(), "Mémoire insuffisante");
    }
    Bitmap copy = first;
    // The copy shares first's pixels, but writable bits need a private 48 MiB copy, which the
    // budget refuses.
    EXPECT_THROW(copy.mutableBits(), OutOfMemoryError);
    copy.clear();
    first.clear();
    EXPECT_EQ(limits::reservedBytes(), before);
    EXPECT_NO_THROW(second.create(4096, 4096, PixelFormat::Bit24));
    second.clear();
    // Set back to 0 so later tests don't run under this budget.
    limits::setMemoryBudget(0);
}
