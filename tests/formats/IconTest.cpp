/*
 * Checks how a Bitmap becomes an icon through BitmapToIcon and what the icon writer puts on disk.
 * The parameterised transparency cases build tiny pictures, convert them, and compare the colour
 * image (at kDisplayDepth) and the 1-bit mask pixel by pixel with expected grids. The layout cases
 * save icons of several sizes and read the header fields back at fixed byte offsets. One test
 * checks row order and alpha by hand and through Pillow. The last shows that an empty picture
 * gives an icon whose save throws and leaves any file at the path untouched.
 */
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/TestData.h"
#include "formats/FileIO.h"
#include "formats/IconFile.h"
#include "graphics/Bitmap.h"
#include "graphics/Errors.h"

using namespace vornelle;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Writes an icon file the way the ICO writer does: one output file, committed once.
void saveIcon(const Icon& icon, const fs::path& p) {
    // If write throws, commit is never reached; the empty-icon test relies on that leaving no new
    // file and an existing file unchanged.
    OutputFile out(p.string());
    icon.write(out);
    out.commit();
}

uint32_t le16(const Bytes& b, size_t at) {
    // Little-endian read, low byte first: {0x16, 0x00} gives 22. at() throws on a short file, so a
    // truncated icon fails the test instead of reading past the buffer.
    return b.at(at) | (b.at(at + 1) << 8);
}
uint32_t le32(const Bytes& b, size_t at) {
    // Two 16-bit halves, low half at the lower offset, as the icon header stores 32-bit fields.
    return le16(b, at) | (le16(b, at + 2) << 16);
}

constexpr Rgb kRed = makeRgb(255, 0, 0);
constexpr Rgb kBlue = makeRgb(0, 0, 255);
constexpr Rgb kOlive = makeRgb(10, 200, 30);

// A picture from rows of colours, top row first.
Bitmap picture(PixelFormat f, const std::vector<std::vector<Rgb>>& rows,
               std::vector<Rgb> table = {}) {
    Bitmap pic;
    // Width comes from the first row and height from the row count, so all rows must be as long as
    // the first; the table is passed on for palette formats such as the 1-bit case.
    pic.create(int(rows[0].size()), int(rows.size()), f, std::move(table));
    for (size_t y = 0; y < rows.size(); ++y) {
        for (size_t x = 0; x < rows[y].size(); ++x) pic.setPixel(int(x), int(y), rows[y][x]);
    }
    return pic;
}

bool masked(const Bitmap& mask, int x, int y) {
    // Any non-zero raw mask value counts as transparent.
    return mask.rawPixel(x, y) != 0;
}

struct TransparencyCase {
    // Lets gtest print the case by its name rather than as raw bytes.
    friend void PrintTo(const TransparencyCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    // A factory, so each run builds its own fresh Bitmap.
    std::function<Bitmap()> make;
    // Expected colour image, and the pixels the mask makes transparent ('T').
    std::vector<std::vector<Rgb>> color;
    // One string per row; 'T' marks a transparent pixel, any other character an opaque one.
    std::vector<std::string> mask;
};

class IconTransparency : public testing::TestWithParam<TransparencyCase> {};

TEST_P(IconTransparency, ColourOfTBecomesBlackAndTransparent) {
    const TransparencyCase& c = GetParam();
    auto icon = BitmapToIcon(c.make());
    ASSERT_FALSE(icon->empty());
    const Bitmap& color = icon->color();
    const Bitmap& mask = icon->mask();
    EXPECT_EQ(color.bitsPerPixel(), kDisplayDepth);
    EXPECT_EQ(mask.bitsPerPixel(), 1);
    // Heights and widths are asserted first so the loops below never index past the expected
    // grids.
    ASSERT_EQ(color.height(), int(c.color.size()));
    ASSERT_EQ(mask.height(), int(c.mask.size()));
    for (int y = 0; y < color.height(); ++y) {
        ASSERT_EQ(color.width(), int(c.color[size_t(y)].size()));
        ASSERT_EQ(mask.width(), color.width());
        for (int x = 0; x < color.width(); ++x) {
            // Streaming x and y names the failing pixel in the message.
            EXPECT_EQ(color.pixel(x, y), c.color[size_t(y)][size_t(x)]) << x << "," << y;
            EXPECT_EQ(masked(mask, x, y), c.mask[size_t(y)][size_t(x)] == 'T') << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, IconTransparency,
    testing::Values(
        TransparencyCase{
            "BottomLeftRed",
            [] {
                // No transparent colour set, so the bottom-left red is used: every red pixel turns
                // black and masked, while white and blue stay opaque.
                return picture(PixelFormat::Bit24, {{kRed, kOlive, kRed}, {kRed, kWhite, kBlue}});
            },
            {{kBlack, kOlive, kBlack}, {kBlack, kWhite, kBlue}},
            {"T.T", "T.."}},
        TransparencyCase{"BottomLeftBlack",
                         [] {
                             // With black in the bottom-left corner, black pixels are masked and
                             // their colour stays black.
                             return picture(PixelFormat::Device,
                                            {{kBlack, kWhite, kOlive}, {kBlack, kRed, kBlack}});
                         },
                         {{kBlack, kWhite, kOlive}, {kBlack, kRed, kBlack}},
                         {"T..", "T.T"}},
        // 1 bit without a colour of its own: white is transparent, whatever the corner.
        TransparencyCase{"BilevelWhite",
                         [] {
                             // The table gives index 0 to black and index 1 to white; white is
                             // masked even though the bottom-left pixel is black.
                             return picture(PixelFormat::Bit1,
                                            {{kWhite, kBlack, kWhite}, {kBlack, kWhite, kBlack}},
                                            {kBlack, kWhite});
                         },
                         {{kBlack, kBlack, kBlack}, {kBlack, kBlack, kBlack}},
                         {"T.T", ".T."}},
        TransparencyCase{"ExplicitColourWins",
                         [] {
                             Bitmap pic = picture(PixelFormat::Bit24,
                                                  {{kRed, kOlive, kBlue}, {kRed, kWhite, kBlue}});
                             // An explicit colour overrides the corner: only the olive pixel is
                             // masked, and the red corner stays red.
                             pic.setTransparentColor(kOlive);
                             return pic;
                         },
                         {{kRed, kBlack, kBlue}, {kRed, kWhite, kBlue}},
                         {".T.", "..."}},
        // Drawn transparent: its red areas stay white in the copy, so nothing is T.
        TransparencyCase{"MarkedTransparentRed",
                         [] {
                             Bitmap pic = picture(PixelFormat::Bit24,
                                                  {{kRed, kOlive, kWhite}, {kRed, kRed, kBlue}});
                             // The colour is set and the picture marked transparent; per the
                             // expectation, red turns white and the mask stays empty.
                             pic.setTransparentColor(kRed);
                             pic.setTransparent(true);
                             return pic;
                         },
                         {{kWhite, kOlive, kWhite}, {kWhite, kWhite, kBlue}},
                         {"...", "..."}},
        TransparencyCase{"MarkedTransparentWhite",
                         [] {
                             Bitmap pic = picture(PixelFormat::Bit24, {{kWhite, kOlive, kWhite},
                                                                       {kRed, kWhite, kBlue}});
                             // Marked transparent with white as the colour, white pixels turn
                             // black and masked, as in the unmarked cases.
                             pic.setTransparentColor(kWhite);
                             pic.setTransparent(true);
                             return pic;
                         },
                         {{kBlack, kOlive, kBlack}, {kRed, kBlack, kBlue}},
                         {"T.T", ".T."}}),
    [](const testing::TestParamInfo<TransparencyCase>& info) {
        // The case name becomes the test-name suffix.
        return std::string(info.param.name);
    });

struct FileCase {
    int width, height;
    // Expected length of the whole saved file in bytes.
    size_t fileSize;
};

std::string sizeName(const FileCase& c) {
    // Used both as the printed value and as the test-name suffix, e.g. "37x3".
    return std::to_string(c.width) + "x" + std::to_string(c.height);
}

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << sizeName(c);
}

class IconFileLayout : public testing::TestWithParam<FileCase> {};

TEST_P(IconFileLayout, HeaderFields) {
    const FileCase& c = GetParam();
    Bitmap pic;
    // Pixels are left as setSize gives them; only the layout is checked.
    pic.setSize(c.width, c.height);
    vtest::TempDir dir;
    fs::path p = dir / "a.ico";
    saveIcon(*BitmapToIcon(pic), p);
    Bytes b = vtest::readFileBytes(p);
    ASSERT_EQ(b.size(), c.fileSize);
    // 4 bytes per pixel at 32 bits, so colour rows need no padding.
    const uint32_t colorBytes = uint32_t(c.width) * 4 * uint32_t(c.height);
    EXPECT_EQ(le16(b, 0), 0u);
    EXPECT_EQ(le16(b, 2), 1u);
    EXPECT_EQ(le16(b, 4), 1u);
    // The size byte holds the dimension modulo 256: 300 wide gives 44.
    EXPECT_EQ(b[6], c.width % 256);
    EXPECT_EQ(b[7], c.height % 256);
    EXPECT_EQ(b[8], 32) << "colour count byte holds the depth";
    EXPECT_EQ(b[9], 0);
    EXPECT_EQ(le16(b, 10), 0u);
    EXPECT_EQ(le16(b, 12), 0u);
    // Resource size is the file minus the 6-byte header and the 16-byte directory entry, which is
    // also why the resource starts at offset 22.
    EXPECT_EQ(le32(b, 14), c.fileSize - 22);
    EXPECT_EQ(le32(b, 18), 22u);
    EXPECT_EQ(le32(b, 22), 40u);
    EXPECT_EQ(le32(b, 26), uint32_t(c.width));
    // Height is doubled because the bitmap covers the colour rows plus the mask rows.
    EXPECT_EQ(le32(b, 30), uint32_t(2 * c.height));
    EXPECT_EQ(le16(b, 34), 1u);
    EXPECT_EQ(le16(b, 36), 32u);
    EXPECT_EQ(le32(b, 38), 0u);
    // The image-size field counts the colour bytes only, not the mask.
    EXPECT_EQ(le32(b, 42), colorBytes);
}

// Mask rows are 1 bit per pixel padded to 4 bytes: 32 wide gives 4 bytes, so 22+40+4096+128 =
// 4286; 300 wide needs 38 bytes, padded to 40; 37 wide needs 5 bytes, padded to 8.
INSTANTIATE_TEST_SUITE_P(Sizes, IconFileLayout,
                         testing::Values(FileCase{32, 32, 4286},
                                         FileCase{300, 200, 22 + 40 + 240000 + 40 * 200},
                                         FileCase{37, 3, 22 + 40 + 37 * 4 * 3 + 8 * 3}),
                         [](const auto& info) { return sizeName(info.param); });

// Rows go out bottom-up, the mask after the colours, alpha agreeing with the mask; Pillow
// then sees the same pixels and transparency.
TEST(IconFile, ReadBackByPillow) {
    if (!vtest::havePillow()) GTEST_SKIP() << "Pillow not available";
    // A width of 37 makes mask rows need padding (5 bytes rounded to 8).
    const int w = 37, h = 3;
    Bitmap pic;
    pic.create(w, h, PixelFormat::Bit24);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Every third diagonal is red; the other colours cannot equal red because x*6 never
            // reaches 255.
            pic.setPixel(x, y, (x + y) % 3 == 0 ? kRed : makeRgb(x * 6, y * 80, 255 - x));
        }
    }
    pic.setTransparentColor(kRed);
    auto icon = BitmapToIcon(pic);
    vtest::TempDir dir;
    fs::path p = dir / "back.ico";
    saveIcon(*icon, p);

    Bytes b = vtest::readFileBytes(p);
    // Offset of the colour data: the 22-byte file header plus the 40-byte bitmap header.
    const size_t colors = 22 + 40;
    // Top-left is transparent: last colour row in the file, first mask row from the end.
    EXPECT_EQ(Bytes(b.begin() + colors + 2 * w * 4, b.begin() + colors + 2 * w * 4 + 4),
              (Bytes{0, 0, 0, 0}));
    // Mask rows are 8 bytes and stored bottom-up, so the top row is the third at 2*8; bit 0x80 is
    // its leftmost pixel, (0,0), where (0+0)%3 == 0.
    EXPECT_EQ(b[colors + 3 * w * 4 + 2 * 8] & 0x80, 0x80);

    // With alpha, Pillow gives 4 bytes per pixel, RGBA, rows top-down.
    auto img = vtest::pillowDecode(p, /*withAlpha=*/true);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->width, w);
    ASSERT_EQ(img->height, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t* px = &img->pixels[(size_t(y) * w + x) * 4];
            bool transparent = (x + y) % 3 == 0;
            EXPECT_EQ(px[3], transparent ? 0 : 255) << x << "," << y;
            // Transparent pixels come back black; the others keep their drawn colour.
            EXPECT_EQ(makeRgb(px[0], px[1], px[2]), transparent ? kBlack : pic.pixel(x, y))
                << x << "," << y;
        }
    }
}

TEST(IconFile, EmptyPictureGivesAnIconThatCannotBeSaved) {
    // The icon is not null, but it is empty.
    auto icon = BitmapToIcon(Bitmap());
    ASSERT_TRUE(icon);
    EXPECT_TRUE(icon->empty());
    vtest::TempDir dir;
    fs::path fresh = dir / "fresh.ico";
    fs::path old = dir / "old.ico";
    // The old file holds known bytes so any overwrite or truncation shows.
    vtest::writeFileBytes(old, {1, 2, 3});
    for (const fs::path& p : {fresh, old}) {
        try {
            saveIcon(*icon, p);
            ADD_FAILURE() << "saved an empty icon";
        } catch (const Error& e) {
            // The whole message must match, not just a part of it.
            EXPECT_STREQ(e.what(), "Image icône incorrecte");
        }
    }
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(vtest::readFileBytes(old), (Bytes{1, 2, 3}));
}

}  // namespace
