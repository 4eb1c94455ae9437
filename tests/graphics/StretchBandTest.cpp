// A stretch drawn band by band (as a resize does, to tell its progress) gives the same
// pixels as one stretch of the whole, whichever path the stretch takes.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "graphics/Bitmap.h"

using namespace vornelle;

namespace {

struct BandCase {
    const char* name;
    PixelFormat from, to;
    int sw, sh, dw, dh;
    bool transparent;
};

void PrintTo(const BandCase& c, std::ostream* os) {
    *os << c.name;
}

Bitmap source(const BandCase& c) {
    Bitmap b;
    b.create(c.sw, c.sh, c.from);
    for (int y = 0; y < c.sh; ++y)
        for (int x = 0; x < c.sw; ++x)
            b.setPixel(x, y, (x * 7 + y * 3) % 5 == 0 ? kBlack : makeRgb(x * 9, y * 5, x ^ y));
    b.setTransparent(c.transparent);
    return b;
}

class StretchBands : public ::testing::TestWithParam<BandCase> {};

TEST_P(StretchBands, SameAsOneStretch) {
    const BandCase& c = GetParam();
    const Bitmap src = source(c);
    Bitmap whole, banded;
    whole.create(c.dw, c.dh, c.to);
    whole.fill(kWhite);
    banded = whole;  // the same start, in pixels of its own once drawn
    whole.stretchDraw(Rect{0, 0, c.dw, c.dh}, src);
    for (int y = 0; y < c.dh; y += 7) banded.stretchDraw(Rect{0, 0, c.dw, c.dh}, src, y, y + 7);
    ASSERT_FALSE(banded.sharesPixelsWith(whole));
    for (int y = 0; y < c.dh; ++y)
        for (int x = 0; x < c.dw; ++x)
            ASSERT_EQ(banded.rawPixel(x, y), whole.rawPixel(x, y)) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, StretchBands,
    ::testing::Values(
        BandCase{"Device32Enlarged", PixelFormat::Device, PixelFormat::Device, 13, 9, 40, 31,
                 false},
        BandCase{"Same24Shrunk", PixelFormat::Bit24, PixelFormat::Bit24, 50, 41, 17, 23, false},
        BandCase{"OneBitBlackWins", PixelFormat::Bit1, PixelFormat::Bit1, 61, 47, 20, 15, false},
        BandCase{"EightBitTransparent", PixelFormat::Bit8, PixelFormat::Bit8, 20, 20, 33, 29, true},
        BandCase{"SixteenToFour", PixelFormat::Bit16, PixelFormat::Bit4, 30, 22, 25, 30, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
