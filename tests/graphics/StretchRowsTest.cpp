// The stretch's row moves (enlarged rows copied from the row above, 24-bit pixels moved four
// bytes at a time) give each pixel the nearest source pixel, leave what lies beside the
// target rectangle alone and keep the rows' padding zero.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "graphics/Bitmap.h"

using namespace vornelle;

namespace {

struct RowsCase {
    const char* name;
    PixelFormat format;
    int sw, sh;   // source
    int w, h;     // target picture
    Rect target;  // where the source is stretched
};

void PrintTo(const RowsCase& c, std::ostream* os) {
    *os << c.name;
}

// The nearest source coordinate: the centre of the target pixel mapped back, rounded down.
int nearest(int d, int srcLen, int dstLen) {
    return int((int64_t(2 * d + 1) * srcLen) / (int64_t(2) * dstLen));
}

class StretchRows : public ::testing::TestWithParam<RowsCase> {};

TEST_P(StretchRows, NearestPixelsOnlyInsideTheTarget) {
    const RowsCase& c = GetParam();
    Bitmap src;
    src.create(c.sw, c.sh, c.format);
    for (int y = 0; y < c.sh; ++y)
        for (int x = 0; x < c.sw; ++x) src.setPixel(x, y, makeRgb(x * 8, y * 8, (x * 3 + y) * 4));
    Bitmap dst;
    dst.create(c.w, c.h, c.format);
    constexpr Rgb kAround = 0x102030;
    dst.fill(kAround);
    const Bitmap before = dst;  // keeps the pixels as filled (copy on write)
    dst.stretchDraw(c.target, src);

    const Rect& t = c.target;
    for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
            const bool inside = x >= t.left && x < t.right && y >= t.top && y < t.bottom;
            if (inside) {
                const uint32_t expected = src.rawPixel(nearest(x - t.left, c.sw, t.width()),
                                                       nearest(y - t.top, c.sh, t.height()));
                ASSERT_EQ(dst.rawPixel(x, y), expected) << x << "," << y;
            } else {
                ASSERT_EQ(dst.rawPixel(x, y), before.rawPixel(x, y)) << x << "," << y;
            }
        }
        const int used = (c.w * dst.bitsPerPixel() + 7) / 8;
        for (int i = used; i < int(dst.stride()); ++i)
            ASSERT_EQ(dst.scanLine(y)[i], 0) << "padding of row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, StretchRows,
    ::testing::Values(
        // 4 pixels of 3 bytes: rows without padding, so nothing may be read past a row.
        RowsCase{"Bits24EnlargedUnpadded", PixelFormat::Bit24, 4, 3, 12, 7, Rect{0, 0, 12, 7}},
        RowsCase{"Bits24EnlargedPadded", PixelFormat::Bit24, 5, 4, 11, 9, Rect{0, 0, 11, 9}},
        RowsCase{"Bits24Shrunk", PixelFormat::Bit24, 13, 11, 6, 5, Rect{0, 0, 6, 5}},
        RowsCase{"Bits24InsideLargerPicture", PixelFormat::Bit24, 3, 3, 10, 8, Rect{2, 1, 8, 7}},
        RowsCase{"Bits16Enlarged", PixelFormat::Bit16, 3, 2, 7, 6, Rect{1, 0, 7, 5}},
        RowsCase{"Device32EnlargedInside", PixelFormat::Device, 3, 2, 9, 7, Rect{1, 2, 8, 7}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
