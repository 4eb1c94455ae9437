/*
 * Checks turned() for every pixel format against a reference mapping written from the definitions
 * of the five turns: each output pixel's raw value must equal the source pixel the reference
 * names. sample fills odd-sized pictures with values that differ between neighbours, so a pixel
 * taken from the wrong place shows up. Further tests check that format, palette and transparency
 * carry over, that row padding is zero, that turns undo each other, which transparent colour a
 * turned picture has, and that empty pictures stay empty.
 */
#include "graphics/Rotate.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

using namespace vornelle;

namespace {

struct FormatCase {
    const char* name;
    PixelFormat format;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

const FormatCase kFormats[] = {
    {"bit1", PixelFormat::Bit1},   {"bit4", PixelFormat::Bit4},     {"bit8", PixelFormat::Bit8},
    {"bit15", PixelFormat::Bit15}, {"bit16", PixelFormat::Bit16},   {"bit24", PixelFormat::Bit24},
    {"bit32", PixelFormat::Bit32}, {"device", PixelFormat::Device},
};

struct TurnCase {
    const char* name;
    Turn turn;
};

void PrintTo(const TurnCase& c, std::ostream* os) {
    *os << c.name;
}

const TurnCase kTurns[] = {
    {"right", Turn::Right},
    {"left", Turn::Left},
    {"half", Turn::Half},
    {"mirrorH", Turn::MirrorHorizontal},
    {"mirrorV", Turn::MirrorVertical},
};

// A stored value for every pixel that differs from its neighbours', within the format.
uint32_t valueAt(int x, int y, PixelFormat f) {
    // Each case below keeps only the bits its format stores.
    const uint32_t v = uint32_t(x * 7919 + y * 104729 + x * y * 31);
    switch (f) {
        case PixelFormat::Bit1:
            return v & 1u;
        case PixelFormat::Bit4:
            return v & 0xFu;
        case PixelFormat::Bit8:
            return v & 0xFFu;
        case PixelFormat::Bit15:
            return v & 0x7FFFu;
        case PixelFormat::Bit16:
            return v & 0xFFFFu;
        case PixelFormat::Bit24:
            return v & 0xFFFFFFu;
        case PixelFormat::Bit32:
            // Multiplying instead of masking makes the high byte vary too.
            return v * 2654435761u;
        case PixelFormat::Device:
            // Device pixels keep their fourth byte at 0xFF.
            return 0xFF000000u | (v & 0xFFFFFFu);
    }
    return 0;
}

// Odd sizes, so that packed rows end inside a byte and rows carry padding.
Bitmap sample(PixelFormat f, int w = 37, int h = 13) {
    Bitmap b;
    b.create(w, h, f);
    // 37 one-bit pixels fill 4 bytes and 5 bits, leaving 3 unused bits in each row's last byte.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.setRawPixel(x, y, valueAt(x, y, f));
    return b;
}

// Where target pixel (x, y) comes from, written from the definitions of the turns.
void reference(Turn t, int w, int h, int x, int y, int& sx, int& sy) {
    switch (t) {
        case Turn::Right:  // the left column becomes the top row, read bottom to top
            // For 37×13, target (0,0) reads source (0,12), the bottom-left pixel, and the target
            // is 13 pixels wide.
            sx = y, sy = h - 1 - x;
            break;
        case Turn::Left:
            sx = w - 1 - y, sy = x;
            break;
        case Turn::Half:
            sx = w - 1 - x, sy = h - 1 - y;
            break;
        case Turn::MirrorHorizontal:
            sx = w - 1 - x, sy = y;
            break;
        case Turn::MirrorVertical:
            sx = x, sy = h - 1 - y;
            break;
    }
}

class TurnEveryFormat : public testing::TestWithParam<std::tuple<FormatCase, TurnCase>> {};

TEST_P(TurnEveryFormat, MovesEveryPixelAndKeepsThePicturesProperties) {
    const auto [fc, tc] = GetParam();
    Bitmap src = sample(fc.format);
    // Indexed formats get a table so the palette comparison below has something to carry over.
    if (src.bitsPerPixel() <= 8) src.setPalette(Bitmap::defaultPalette(src.bitsPerPixel()));
    src.setTransparent(true);
    src.setTransparentColor(0x123456);

    const Bitmap out = turned(src, tc.turn);
    const bool quarter = tc.turn == Turn::Right || tc.turn == Turn::Left;
    ASSERT_EQ(out.width(), quarter ? src.height() : src.width());
    ASSERT_EQ(out.height(), quarter ? src.width() : src.height());
    EXPECT_EQ(out.pixelFormat(), src.pixelFormat());
    EXPECT_EQ(out.palette(), src.palette());
    EXPECT_TRUE(out.transparent());
    EXPECT_EQ(out.transparentColor(), 0x123456u);
    EXPECT_FALSE(out.sharesPixelsWith(src));

    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            int sx = 0, sy = 0;
            reference(tc.turn, src.width(), src.height(), x, y, sx, sy);
            ASSERT_EQ(out.rawPixel(x, y), src.rawPixel(sx, sy)) << "at " << x << "," << y;
        }
    }
    // What follows the last pixel of a row is zero, so written files are the same each time.
    const size_t used = (size_t(out.width()) * size_t(out.bitsPerPixel()) + 7) / 8;
    for (int y = 0; y < out.height(); ++y) {
        const uint8_t* row = out.scanLine(y);
        for (size_t i = used; i < out.stride(); ++i) ASSERT_EQ(row[i], 0) << "row " << y;
        // In that case spare is 3, and the low 3 bits of the second byte must be clear, since
        // pixels fill each byte from its high bits.
        if (out.bitsPerPixel() < 8 && (out.width() * out.bitsPerPixel()) % 8) {
            const int spare = 8 - (out.width() * out.bitsPerPixel()) % 8;
            ASSERT_EQ(row[used - 1] & ((1 << spare) - 1), 0) << "row " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Graphics, TurnEveryFormat,
                         testing::Combine(testing::ValuesIn(kFormats), testing::ValuesIn(kTurns)),
                         [](const testing::TestParamInfo<TurnEveryFormat::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

TEST(Turn, FourQuarterTurnsAndTwoMirrorsGiveThePictureBack) {
    for (const FormatCase& fc : kFormats) {
        const Bitmap src = sample(fc.format, 70, 41);  // crosses tile edges
        Bitmap b = src;
        // Four right turns, and a right turn followed by a left one, give the source back;
        // mirroring both ways must equal a half turn.
        for (int i = 0; i < 4; ++i) b = turned(b, Turn::Right);
        Bitmap m = turned(turned(src, Turn::MirrorHorizontal), Turn::MirrorVertical);
        const Bitmap half = turned(src, Turn::Half);
        const Bitmap rl = turned(turned(src, Turn::Right), Turn::Left);
        for (int y = 0; y < src.height(); ++y) {
            for (int x = 0; x < src.width(); ++x) {
                ASSERT_EQ(b.rawPixel(x, y), src.rawPixel(x, y)) << fc.name;
                ASSERT_EQ(rl.rawPixel(x, y), src.rawPixel(x, y)) << fc.name;
                ASSERT_EQ(m.rawPixel(x, y), half.rawPixel(x, y)) << fc.name;
            }
        }
    }
}

TEST(Turn, AMarkedPictureKeepsTheTransparentColourItHadFromItsCorner) {
    // Without an explicit colour the transparent colour is the bottom-left pixel's; a turn
    // moves another pixel there, so it pins the colour the picture had.
    Bitmap b;
    b.create(2, 2, PixelFormat::Bit24);
    b.setPixel(0, 0, 0xFF0000);
    b.setPixel(1, 0, 0x00FF00);
    b.setPixel(0, 1, 0x0000FF);
    b.setPixel(1, 1, 0xFFFFFF);
    b.setTransparent(true);
    // The source's bottom-left (0,1) is blue. A right turn moves (1,1), white, into the new
    // bottom-left corner, yet the marked picture keeps blue.
    const Bitmap out = turned(b, Turn::Right);
    EXPECT_EQ(out.transparentColor(), 0x0000FFu);

    // An unmarked picture follows the usual rule: its new corner decides.
    b.setTransparent(false);
    EXPECT_EQ(turned(b, Turn::Right).transparentColor(), 0xFFFFFFu);
}

TEST(Turn, AnEmptyPictureStaysEmpty) {
    EXPECT_TRUE(turned(Bitmap(), Turn::Right).isEmpty());
}

}  // namespace
