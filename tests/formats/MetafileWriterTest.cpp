
/*
 * Saves pictures of several pixel formats, some marked transparent, as EMF and as placeable WMF,
 * then walks each file record by record, checking header fields and replaying every bitmap
 * transfer onto a Canvas through libUEMF's DIB decoding. expectDrawn then compares the Canvas with
 * what the picture should leave: its own pixels, or the background where the transparent colour
 * lies. The WMF output is also rendered by wmf2gd when that tool and Pillow are present, and both
 * kinds are read back through the program's own reader. A last test checks how the frame in
 * hundredths of a millimetre is rounded.
 */
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

#include <uemf.h>
#include <uwmf.h>

#include "common/TestData.h"
#include "formats/CodecTestSupport.h"
#include "formats/MetafileReader.h"
#include "graphics/Errors.h"

using namespace vornelle;
namespace fs = std::filesystem;

namespace {

// The only raster operations Canvas::transfer handles: copy, AND and OR of source into
// destination; any other code fails the test.
constexpr uint32_t kSrcCopy = 0x00CC0020, kSrcAnd = 0x008800C6, kSrcPaint = 0x00EE0086;
// No picture built here uses this colour, since their blue is 90 or at least 128, so unpainted
// pixels can be told apart.
constexpr Rgb kBackground = makeRgb(10, 20, 30);

// Little-endian reads with no bounds check; each caller first asserts that the file is long
// enough.
uint16_t le16(const std::vector<uint8_t>& v, size_t at) {
    return uint16_t(v[at] | (v[at + 1] << 8));
}
uint32_t le32(const std::vector<uint8_t>& v, size_t at) {
    return le16(v, at) | (uint32_t(le16(v, at + 2)) << 16);
}

Bitmap picture(PixelFormat f, int w, int h) {
    Bitmap b;
    if (bitsOf(f) <= 8) {
        std::vector<Rgb> pal;
        const int n = 1 << bitsOf(f);
        for (int i = 0; i < n; ++i)
            pal.push_back(makeRgb(i * 255 / (n - 1), 255 - i * 200 / (n - 1), 90));
        b.create(w, h, f, pal);
        // Blocks, so that a resampling player still shows the colours.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) b.setRawPixel(x, y, uint32_t((x / 10 + y / 10) % n));
    } else {
        b.create(w, h, f);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) b.setPixel(x, y, makeRgb(x * 2, y * 5, 128 + (x ^ y)));
    }
    return b;
}

// Plays the transfers of a recording onto a canvas of the background colour, with the
// raster operations a picture and its mask need.
struct Canvas {
    int width, height;
    std::vector<Rgb> pixels;
    Canvas(int w, int h) : width(w), height(h), pixels(size_t(w) * h, kBackground) {}

    // Requires the DIB to match the canvas size, expands it to RGBA with DIB_to_RGBA, using a
    // palette when numCt is above zero, then combines each pixel into the canvas by rop.
    void transfer(const char* px, const U_RGBQUAD* ct, uint32_t numCt, uint32_t w, uint32_t h,
                  uint32_t colortype, uint32_t invert, uint32_t rop) {
        ASSERT_EQ(int(w), width);
        ASSERT_EQ(int(h), height);
        char* rgba = nullptr;
        ASSERT_EQ(DIB_to_RGBA(px, ct, int(numCt), &rgba, int(w), int(h), colortype, numCt > 0,
                              int(invert)),
                  0);
        for (size_t i = 0; i < pixels.size(); ++i) {
            // The RGBA buffer holds 4 bytes per pixel in canvas order, red, green and blue first.
            const auto* p = reinterpret_cast<const uint8_t*>(rgba + 4 * i);
            Rgb src = makeRgb(p[0], p[1], p[2]);
            Rgb& dst = pixels[i];
            if (rop == kSrcCopy)
                dst = src;
            else if (rop == kSrcAnd)
                dst &= src;
            else if (rop == kSrcPaint)
                dst |= src;
            else
                ADD_FAILURE() << "raster operation " << std::hex << rop;
        }
        // DIB_to_RGBA allocated the buffer, so it is released here.
        std::free(rgba);
    }
};

// What a transfer of the picture should leave: its pixels, or the background where a
// picture marked transparent has its transparent colour.
void expectDrawn(const Canvas& canvas, const Bitmap& pic) {
    // Only the low 24 bits are compared, so the high byte of a stored colour never matters.
    const Rgb key = pic.transparentColor() & 0xFFFFFF;
    for (int y = 0; y < pic.height(); ++y)
        for (int x = 0; x < pic.width(); ++x) {
            Rgb c = pic.pixel(x, y) & 0xFFFFFF;
            Rgb want = pic.transparent() && c == key ? kBackground : c;
            // ASSERT stops at the first mismatch and reports its coordinates.
            ASSERT_EQ(canvas.pixels[size_t(y) * pic.width() + x], want) << x << "," << y;
        }
}

}  // namespace

struct MetafileCase {
    const char* name;
    PixelFormat format;
    bool transparent;
};

void PrintTo(const MetafileCase& c, std::ostream* os) {
    *os << c.name;
}

class MetafileWriter : public ::testing::TestWithParam<MetafileCase> {};

TEST_P(MetafileWriter, EnhancedMetafileDrawsThePicture) {
    const auto c = GetParam();
    vtest::TempDir tmp;
    Bitmap pic = picture(c.format, 100, 50);
    pic.setTransparent(c.transparent);
    const fs::path file = tmp / "a.EMF";
    vtest::savePicture(file.string(), pic);
    auto f = vtest::readFileBytes(file);

    // Long enough for every header field read below, the last ending at offset 84.
    ASSERT_GE(f.size(), 108u);
    EXPECT_EQ(le32(f, 0), 1u);
    EXPECT_EQ(std::string(f.begin() + 40, f.begin() + 44), " EMF");
    // Bounds (0, 0, 99, 49) in pixels, frame 100 x 50 pixels of 2540/96 hundredths of a mm.
    EXPECT_EQ(le32(f, 16), 99u);
    EXPECT_EQ(le32(f, 20), 49u);
    EXPECT_EQ(le32(f, 24), 0u);
    EXPECT_EQ(le32(f, 28), 0u);
    // Frame at 96 pixels per inch: 100 x 2540 / 96 = 2645.8 rounds to 2646, and 50 x 2540 / 96 =
    // 1322.9 to 1323.
    EXPECT_EQ(le32(f, 32), 2646u);
    EXPECT_EQ(le32(f, 36), 1323u);
    // Offset 48 holds the file's total byte count; 60 holds the description length.
    EXPECT_EQ(le32(f, 48), f.size());
    EXPECT_EQ(le32(f, 60), 0u) << "no description";
    // 1920 pixels over 508 mm, which is 20 inches, gives 96 pixels per inch, matching the frame.
    EXPECT_EQ(le32(f, 72), 1920u);
    EXPECT_EQ(le32(f, 80), 508u);

    Canvas canvas(100, 50);
    std::vector<uint32_t> types;
    size_t at = 0;
    // Walks records by their own size field: each must be at least 8 bytes and end inside the
    // file, and the walk must stop exactly at the file's end.
    while (at + 8 <= f.size()) {
        const char* rec = reinterpret_cast<const char*>(f.data() + at);
        uint32_t type = le32(f, at), size = le32(f, at + 4);
        ASSERT_GE(size, 8u);
        ASSERT_LE(at + size, f.size());
        types.push_back(type);
        if (type == U_EMR_STRETCHDIBITS) {
            auto* r = reinterpret_cast<const U_EMRSTRETCHDIBITS*>(rec);
            EXPECT_EQ(r->Dest.x, 0);
            EXPECT_EQ(r->Dest.y, 0);
            // Each transfer must cover the whole 100 x 50 destination so the canvas can take it
            // pixel for pixel.
            EXPECT_EQ(r->cDest.x, 100);
            EXPECT_EQ(r->cDest.y, 50);
            const char* px;
            const U_RGBQUAD* ct;
            uint32_t numCt, w, h, colortype, invert;
            ASSERT_GE(get_DIB_params(rec, r->offBitsSrc, r->offBmiSrc, &px, &ct, &numCt, &w, &h,
                                     &colortype, &invert),
                      0);
            canvas.transfer(px, ct, numCt, w, h, colortype, !invert, r->dwRop);
        }
        at += size;
    }
    EXPECT_EQ(at, f.size());
    const size_t transfers = c.transparent ? 2 : 1;
    // Header, one transfer or two for a transparent picture, then end of file; the header's record
    // count at offset 52 must agree.
    ASSERT_EQ(types.size(), transfers + 2);
    EXPECT_EQ(types.front(), uint32_t(U_EMR_HEADER));
    EXPECT_EQ(types.back(), uint32_t(U_EMR_EOF));
    EXPECT_EQ(le32(f, 52), types.size());
    expectDrawn(canvas, pic);
}

TEST_P(MetafileWriter, PlaceableWindowsMetafileDrawsThePicture) {
    const auto c = GetParam();
    vtest::TempDir tmp;
    Bitmap pic = picture(c.format, 100, 50);
    pic.setTransparent(c.transparent);
    const fs::path file = tmp / "a.wmf";
    vtest::savePicture(file.string(), pic);
    auto f = vtest::readFileBytes(file);

    // 22 bytes of placeable header, then the 18-byte metafile header.
    ASSERT_GE(f.size(), 22u + 18);
    const std::vector<uint8_t> placeable(f.begin(), f.begin() + 22);
    uint16_t sum = 0;
    // The checksum is the XOR of the first ten 16-bit words; besides the first two, only the box
    // values 100 and 50 and the 96 units per inch are non-zero.
    for (int i = 0; i < 10; ++i) sum ^= le16(placeable, 2 * i);
    EXPECT_EQ(placeable, (std::vector<uint8_t>{0xD7,
                                               0xCD,
                                               0xC6,
                                               0x9A,
                                               0,
                                               0,
                                               0,
                                               0,
                                               0,
                                               0,
                                               100,
                                               0,
                                               50,
                                               0,
                                               96,
                                               0,
                                               0,
                                               0,
                                               0,
                                               0,
                                               uint8_t(sum),
                                               uint8_t(sum >> 8)}));
    EXPECT_EQ(sum, 0x9AC6 ^ 0xCDD7 ^ 100 ^ 50 ^ 96);

    // META_HEADER: memory metafile, 9 words, version 0x300, size in words.
    EXPECT_EQ(le16(f, 22), 1);
    EXPECT_EQ(le16(f, 24), 9);
    EXPECT_EQ(le16(f, 26), 0x300);
    // The size counts 16-bit words from the metafile header on, excluding the 22 placeable bytes:
    // a 1000-byte file gives 489.
    EXPECT_EQ(le32(f, 28), (f.size() - 22) / 2);

    Canvas canvas(100, 50);
    std::vector<int> types;
    // Records start at 40, after both headers; largest tracks the biggest record in words for the
    // header field at offset 34.
    size_t at = 22 + 18, largest = 0;
    while (at + 6 <= f.size()) {
        const char* rec = reinterpret_cast<const char*>(f.data() + at);
        // Sizes are in 16-bit words; only the low byte of the function at +4 is read, so the
        // transfer is matched against U_WMR_STRETCHDIB & 0xFF.
        size_t size = size_t(le32(f, at)) * 2;
        ASSERT_GE(size, 6u);
        ASSERT_LE(at + size, f.size());
        largest = std::max(largest, size / 2);
        const int type = f[at + 4];
        types.push_back(type);
        if (type == U_WMR_SETMAPMODE) {
            EXPECT_EQ(le16(f, at + 6), U_MM_ANISOTROPIC);
        }
        if (type == U_WMR_SETWINDOWEXT) {
            U_POINT16 ext;
            U_WMRSETWINDOWEXT_get(rec, &ext);
            EXPECT_EQ(ext.x, 100);
            EXPECT_EQ(ext.y, 50);
        }
        if (type == (U_WMR_STRETCHDIB & 0xFF)) {
            U_POINT16 dst, cDst, src, cSrc;
            uint16_t usage;
            uint32_t rop;
            const char* dib;
            ASSERT_GT(U_WMRSTRETCHDIB_get(rec, &dst, &cDst, &src, &cSrc, &usage, &rop, &dib), 0);
            EXPECT_EQ(dst.x, 0);
            EXPECT_EQ(dst.y, 0);
            EXPECT_EQ(cDst.x, 100);
            EXPECT_EQ(cDst.y, 50);
            const char* px;
            const U_RGBQUAD* ct;
            uint32_t numCt;
            int32_t w, h, colortype, invert;
            ASSERT_GE(wget_DIB_params(dib, &px, &ct, &numCt, &w, &h, &colortype, &invert), 0);
            canvas.transfer(px, ct, numCt, uint32_t(w), uint32_t(h), uint32_t(colortype), !invert,
                            rop);
        }
        at += size;
    }
    EXPECT_EQ(at, f.size());
    EXPECT_EQ(le32(f, 34), largest);
    const std::vector<int> head = {U_WMR_SETMAPMODE, U_WMR_SETWINDOWORG, U_WMR_SETWINDOWEXT};
    // Three setup records, one or two transfers, then end of file.
    ASSERT_EQ(types.size(), head.size() + (c.transparent ? 2 : 1) + 1);
    EXPECT_EQ(std::vector<int>(types.begin(), types.begin() + 3), head);
    EXPECT_EQ(types.back(), U_WMR_EOF);
    expectDrawn(canvas, pic);

    // An independent player: libwmf renders at 72 dpi, so it is asked for the placeable
    // size and resamples; the picture must still come out close.
    if (c.transparent || !vtest::havePillow() ||
        vtest::runCommand("command -v wmf2gd >/dev/null") != 0)
        return;
    const fs::path png = tmp / "a.png";
    ASSERT_EQ(vtest::runCommand("wmf2gd --maxwidth=100 --maxheight=50 --maxsize -t png -o '" +
                                png.string() + "' '" + file.string() + "' >/dev/null 2>&1"),
              0);
    auto img = vtest::pillowDecode(png);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->width, 100);
    ASSERT_EQ(img->height, 50);
    // A pixel is close when no channel is more than 48 off; over 3750 of the 5000 must be, leaving
    // room for resampling.
    int close = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) {
            const uint8_t* p = &img->pixels[(size_t(y) * 100 + x) * 3];
            Rgb e = pic.pixel(x, y);
            close += std::max({std::abs(p[0] - redOf(e)), std::abs(p[1] - greenOf(e)),
                               std::abs(p[2] - blueOf(e))}) <= 48;
        }
    EXPECT_GT(close, 100 * 50 * 3 / 4) << "pixels near their colour";
}

// The program's own metafile player, given the background first, shows the same pixels.
TEST_P(MetafileWriter, OwnReaderPlaysBothKindsBack) {
    const auto c = GetParam();
    vtest::TempDir tmp;
    Bitmap pic = picture(c.format, 100, 50);
    pic.setTransparent(c.transparent);
    for (const char* name : {"b.emf", "b.wmf"}) {
        vtest::savePicture((tmp / name).string(), pic);
        Bitmap shown;
        shown.setSize(100, 50);
        // Filling with the background first means pixels a transparent picture leaves unpainted
        // keep kBackground, as expectDrawn expects.
        shown.fill(kBackground);
        vtest::readPicture((tmp / name).string(), shown);
        ASSERT_EQ(shown.width(), 100) << name;
        ASSERT_EQ(shown.height(), 50) << name;
        Canvas canvas(100, 50);
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 100; ++x)
                canvas.pixels[size_t(y) * 100 + x] = shown.pixel(x, y) & 0xFFFFFF;
        SCOPED_TRACE(name);
        expectDrawn(canvas, pic);
    }
}

// Five opaque formats, plus one direct-colour and one paletted picture with a transparent colour.
INSTANTIATE_TEST_SUITE_P(Formats, MetafileWriter,
                         ::testing::Values(MetafileCase{"bit24", PixelFormat::Bit24, false},
                                           MetafileCase{"device", PixelFormat::Device, false},
                                           MetafileCase{"bit8", PixelFormat::Bit8, false},
                                           MetafileCase{"bit1", PixelFormat::Bit1, false},
                                           MetafileCase{"bit16", PixelFormat::Bit16, false},
                                           MetafileCase{"bit24key", PixelFormat::Bit24, true},
                                           MetafileCase{"bit4key", PixelFormat::Bit4, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MetafileWriterFrame, FrameRoundsToTheNearestHundredthOfAMillimetre) {
    vtest::TempDir tmp;
    Bitmap pic;
    pic.create(12, 1, PixelFormat::Bit24);  // 12 x 2540 / 96 = 317.5: halves to even
    pic.fill(kWhite);
    vtest::savePicture((tmp / "f.emf").string(), pic);
    auto f = vtest::readFileBytes(tmp / "f.emf");
    EXPECT_EQ(le32(f, 32), 318u);
    // Height: 2540 / 96 = 26.46 rounds to 26.
    EXPECT_EQ(le32(f, 36), 26u);
    vtest::savePicture((tmp / "f.wmf").string(), pic);
    auto w = vtest::readFileBytes(tmp / "f.wmf");
    EXPECT_EQ(le16(w, 10), 12);  // 318 x 96 / 2540 = 12.02
    EXPECT_EQ(le16(w, 12), 1);
}
