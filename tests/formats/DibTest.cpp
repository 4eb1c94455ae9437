/*
 * Round-trips small pictures through the packed DIB writer and reader, at five pixel formats and
 * in both row orders, and checks that the reader throws on a buffer of zeros and on one whose
 * pixel data falls a byte short.
 */
#include "formats/Dib.h"

#include <gtest/gtest.h>

#include "graphics/Errors.h"

using namespace vornelle;

namespace {

TEST(Dib, PackedFormRoundTrip) {
    for (PixelFormat f : {PixelFormat::Bit1, PixelFormat::Bit4, PixelFormat::Bit8,
                          PixelFormat::Bit24, PixelFormat::Bit32}) {
        Bitmap b;
        // Seven is an odd width, so no row fills a whole number of bytes at the smaller depths and
        // every row needs padding.
        b.create(7, 3, f);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x) b.setPixel(x, y, (x + y) % 2 ? kWhite : kBlack);
        // Each format is written both bottom-up and top-down; the reader has to give the same
        // picture either way.
        for (bool topDown : {false, true}) {
            auto packed = dib::write(b, topDown);
            Bitmap back = dib::readPacked(packed.data(), packed.size());
            ASSERT_EQ(back.width(), 7);
            ASSERT_EQ(back.height(), 3);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 7; ++x) EXPECT_EQ(back.pixel(x, y), b.pixel(x, y));
        }
    }
    std::vector<uint8_t> junk(40, 0);
    EXPECT_THROW(dib::readPacked(junk.data(), junk.size()), Error);
}

// A packed DIB whose pixel rows stop short is refused, not read past its end.
TEST(Dib, PackedFormCutShortIsRefused) {
    Bitmap b;
    b.create(9, 4, PixelFormat::Bit24);
    b.fill(kWhite);
    auto packed = dib::write(b);
    // Dropping the last byte keeps the header whole but leaves the pixel data one byte short of
    // what four rows of a 9-wide 24-bit picture need.
    packed.pop_back();
    EXPECT_THROW(dib::readPacked(packed.data(), packed.size()), dib::InvalidDib);
}

}  // namespace
