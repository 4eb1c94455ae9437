// Zoom, fit, crop, reset, paste and the readout texts of the document.
#include <QLocale>
#include <gtest/gtest.h>

#include "common/DocumentAccess.h"
#include "document/ImageDocument.h"
#include "graphics/Errors.h"

using namespace vornelle;

namespace {

// A colour that tells where a pixel came from.
Rgb coordColor(int x, int y) {
    // Red holds the low byte of x and green the low byte of y; blue holds x >> 8 in its high
    // nibble and y >> 8 in its low one, so coordinates below 4096 decode exactly. Example: (283,
    // 10) gives red 27, green 10, blue 0x10.
    return makeRgb(x & 255, y & 255, ((x >> 8) << 4) | (y >> 8));
}

// The inverse of coordColor: (27, 10, 0x10) gives back (283, 10).
std::pair<int, int> coordOf(Rgb c) {
    return {redOf(c) | ((blueOf(c) >> 4) << 8), greenOf(c) | ((blueOf(c) & 15) << 8)};
}

// Every pixel tells its own place, so a test can check where a scaled or cropped pixel came from.
Bitmap coordPicture(int w, int h) {
    Bitmap b;
    b.create(w, h, PixelFormat::Device);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.setPixel(x, y, coordColor(x, y));
    return b;
}

// The picture becomes the loaded one, and the resolution defaults to 72 dots per inch.
ImageDocument documentWith(const Bitmap& picture, double dpi = 72.0) {
    ImageDocument doc;
    DocumentTestAccess::setLoaded(doc, picture);
    DocumentTestAccess::setResolution(doc, dpi);
    return doc;
}

// The French locale gives the labels their decimal comma; TearDown restores the C locale so that
// later tests are unaffected.
class ViewTest : public ::testing::Test {
  protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::French, QLocale::France)); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

}  // namespace

TEST_F(ViewTest, FitZoom) {
    struct Case {
        int w, h, zoom;
    };
    // The fit never enlarges: 300 x 200 and 400 x 200 stay at 100, and so does an empty picture;
    // 3000 x 2000 comes down to 17.
    for (const Case c :
         {Case{1000, 600, 50}, Case{600, 1000, 40}, Case{300, 200, 100}, Case{800, 800, 50},
          Case{3000, 2000, 17}, Case{400, 200, 100}, Case{0, 0, 100}}) {
        ImageDocument doc;
        Bitmap picture;
        // A zero width leaves the bitmap uncreated, that is empty.
        if (c.w > 0) picture.create(c.w, c.h, PixelFormat::Bit1);
        DocumentTestAccess::setWorkBitmap(doc, picture);
        EXPECT_EQ(doc.fitZoom(), c.zoom) << c.w << "x" << c.h;
    }
}

TEST_F(ViewTest, ZoomSizesRoundHalfToEven) {
    struct Case {
        int w, h, percent, vw, vh;
    };
    // 5 x 0.5 = 2.5 -> 2, 7 x 0.5 = 3.5 -> 4; 0 % empties the view.
    for (const Case c :
         {Case{5, 7, 50, 2, 4}, Case{3000, 2000, 200, 6000, 4000}, Case{1000, 800, 50, 500, 400},
          Case{1000, 800, 0, 0, 0}, Case{3, 3, 1, 0, 0}}) {
        // A 3 x 3 picture at 1 % gives 0.03, which rounds to 0, so a zoom above zero can still
        // empty the view.
        ImageDocument doc = documentWith(coordPicture(c.w, c.h));
        doc.setZoom(c.percent);
        EXPECT_EQ(doc.ViewBitmap().width(), c.vw) << c.w << " at " << c.percent;
        EXPECT_EQ(doc.ViewBitmap().height(), c.vh) << c.h << " at " << c.percent;
        EXPECT_EQ(doc.ViewBitmap().isEmpty(), c.vw == 0);
        if (c.vw > 0) {  // the whole picture, corner to corner
            // How many source pixels one view pixel covers, rounded up: 1000 / 500 gives 2, and 5
            // / 2 gives 3. The corner checks accept any source pixel within that span.
            const int bx = (c.w + c.vw - 1) / c.vw, by = (c.h + c.vh - 1) / c.vh;
            const auto [x0, y0] = coordOf(doc.ViewBitmap().pixel(0, 0));
            const auto [x1, y1] = coordOf(doc.ViewBitmap().pixel(c.vw - 1, c.vh - 1));
            EXPECT_TRUE(x0 < bx && y0 < by) << x0 << "," << y0;
            EXPECT_TRUE(x1 >= c.w - bx && y1 >= c.h - by) << x1 << "," << y1;
        }
    }
}

TEST_F(ViewTest, ViewKeepsPaletteAndShowsTransparentPicturesOnWhite) {
    Bitmap gray;
    gray.create(4, 4, PixelFormat::Bit8, {0x000000, 0x808080, 0xFFFFFF});
    gray.fill(0x808080);
    gray.setPixel(0, 0, kBlack);
    ImageDocument doc = documentWith(gray);
    // At 200 %, view pixel (1, 1) comes from source (0, 0), which is black, and (7, 7) from (3,
    // 3), which is gray; the 8-bit format is kept.
    doc.setZoom(200);
    EXPECT_EQ(doc.ViewBitmap().pixelFormat(), PixelFormat::Bit8);
    EXPECT_EQ(doc.ViewBitmap().pixel(1, 1), kBlack);
    EXPECT_EQ(doc.ViewBitmap().pixel(7, 7), 0x808080u);

    // Gray becomes the transparent colour, so the view shows it as white while the black corner
    // stays black.
    gray.setTransparentColor(0x808080);
    gray.setTransparent(true);
    DocumentTestAccess::setWorkBitmap(doc, gray);
    // At 150 % the view is 6 x 6, and pixel (5, 5) comes from a gray source pixel.
    doc.setZoom(150);
    EXPECT_EQ(doc.ViewBitmap().pixel(0, 0), kBlack);
    EXPECT_EQ(doc.ViewBitmap().pixel(5, 5), kWhite);
}

TEST_F(ViewTest, CropMapsViewToPictureAtZoom50) {
    ImageDocument doc = documentWith(coordPicture(1000, 800));
    doc.setZoom(50);
    // At 50 % the view rectangle doubles to picture (20, 40) to (220, 440); the result is 200 x
    // 400 and its last pixel is (219, 439), so the right and bottom edges are not included.
    doc.crop(Rect{10, 20, 110, 220});
    ASSERT_EQ(doc.WorkBitmap().width(), 200);
    ASSERT_EQ(doc.WorkBitmap().height(), 400);
    EXPECT_EQ(doc.WorkBitmap().pixel(0, 0), coordColor(20, 40));
    EXPECT_EQ(doc.WorkBitmap().pixel(199, 399), coordColor(219, 439));
    // The view shows the cropped picture at the zoom.
    EXPECT_EQ(doc.ViewBitmap().width(), 100);
    EXPECT_EQ(doc.ViewBitmap().height(), 200);
    EXPECT_EQ(doc.LoadedBitmap().width(), 1000);  // reset still has the whole picture
}

TEST_F(ViewTest, CropEdges) {
    struct Case {
        const char* what;
        Rect rect;
        int w, h;
        Rgb topLeft;
    };
    // View of a 100 x 80 picture at 100 %.
    for (const Case& c : {
             // x from -10 to 120 is clamped to 0 to 100 and y from 70 to 200 to 70 to 80, which
             // leaves 100 x 10 starting at (0, 70).
             Case{"beyond the picture is clamped", Rect{-10, 70, 120, 200}, 100, 10,
                  coordColor(0, 70)},
             Case{"a click without moving leaves nothing", Rect{30, 30, 30, 30}, 0, 0, 0},
             Case{"wholly outside leaves nothing", Rect{200, 10, 300, 20}, 0, 10, 0},
         }) {
        ImageDocument doc = documentWith(coordPicture(100, 80));
        doc.setZoom(100);
        doc.crop(c.rect);
        EXPECT_EQ(doc.WorkBitmap().width(), c.w) << c.what;
        EXPECT_EQ(doc.WorkBitmap().height(), c.h) << c.what;
        if (c.w > 0 && c.h > 0) {
            EXPECT_EQ(doc.WorkBitmap().pixel(0, 0), c.topLeft) << c.what;
        } else {
            EXPECT_TRUE(doc.WorkBitmap().isEmpty()) << c.what;
        }
    }
}

// A zero zoom leaves no view to map from, so crop throws and the picture keeps its width of 100.
TEST_F(ViewTest, CropWithAnEmptyViewIsAnError) {
    ImageDocument doc = documentWith(coordPicture(100, 80));
    doc.setZoom(0);
    EXPECT_THROW(doc.crop(Rect{0, 0, 10, 10}), Error);
    EXPECT_EQ(doc.WorkBitmap().width(), 100);
}

TEST_F(ViewTest, ResetAndPaste) {
    ImageDocument doc = documentWith(coordPicture(100, 80));
    doc.setZoom(100);
    doc.crop(Rect{10, 10, 20, 20});
    // Reset brings back the whole loaded picture after the crop.
    doc.reset();
    EXPECT_EQ(doc.WorkBitmap().width(), 100);
    EXPECT_EQ(doc.WorkBitmap().pixel(99, 79), coordColor(99, 79));

    // Paste replaces the working picture and its view but leaves the loaded one, which reset
    // returns to.
    doc.paste(coordPicture(7, 5));
    EXPECT_EQ(doc.WorkBitmap().width(), 7);
    EXPECT_EQ(doc.ViewBitmap().width(), 7);
    EXPECT_EQ(doc.LoadedBitmap().width(), 100);

    // Reset with nothing loaded leaves an empty picture and does not throw.
    ImageDocument fresh;
    fresh.reset();
    EXPECT_TRUE(fresh.WorkBitmap().isEmpty());
}

// Centimetres are pixels / dpi x 2.54 with two decimals: 800 / 72 x 2.54 = 28.222 gives "28,22",
// and 300 / 300 x 2.54 gives "2,54".
TEST_F(ViewTest, SizeLabelsInFrench) {
    struct Case {
        int w, h;
        double dpi;
        const char* width;
        const char* height;
    };
    for (const Case& c : {
             Case{800, 600, 72, "Largeur : 800 pixels soit 28,22 cm",
                  "Hauteur : 600 pixels soit 21,17 cm"},
             // Never loaded from a file: counted at 72 dots per inch.
             Case{800, 600, 0, "Largeur : 800 pixels soit 28,22 cm",
                  "Hauteur : 600 pixels soit 21,17 cm"},
             // No digit grouping in large numbers.
             Case{6000, 4000, 72, "Largeur : 6000 pixels soit 211,67 cm",
                  "Hauteur : 4000 pixels soit 141,11 cm"},
             Case{300, 300, 300, "Largeur : 300 pixels soit 2,54 cm",
                  "Hauteur : 300 pixels soit 2,54 cm"},
         }) {
        ImageDocument doc = documentWith(coordPicture(c.w, c.h), c.dpi);
        EXPECT_EQ(doc.widthLabel(), c.width);
        EXPECT_EQ(doc.heightLabel(), c.height);
    }
    ImageDocument empty;
    // An empty document still gives a full label with zeros.
    EXPECT_EQ(empty.widthLabel(), "Largeur : 0 pixels soit 0,00 cm");
}

// View coordinates are divided by the zoom before conversion: at 50 %, (100, 50) becomes (200,
// 100), and 200 / 72 x 2.54 = 7.06 gives "7,1". A resolution of 0 gives 0,0 cm here, unlike the
// size labels, and "\r" separates the two parts.
TEST_F(ViewTest, PointerReadoutInFrench) {
    struct Case {
        int percent, x, y;
        double dpi;
        const char* text;
    };
    for (const Case& c : {
             // 283 / 72 x 2.54 = 9.98, which rounds to "10,0".
             Case{100, 283, 0, 72, "Coordonnées réelles : x = 283 y = 0\r soit x=10,0 cm y=0,0 cm"},
             Case{50, 100, 50, 72,
                  "Coordonnées réelles : x = 200 y = 100\r soit x=7,1 cm y=3,5 cm"},
             Case{100, 283, 10, 0, "Coordonnées réelles : x = 283 y = 10\r soit x=0,0 cm y=0,0 cm"},
             Case{100, -5, 3, 72, "Coordonnées réelles : x = -5 y = 3\r soit x=-0,2 cm y=0,1 cm"},
         }) {
        ImageDocument doc = documentWith(coordPicture(1000, 800), c.dpi);
        doc.setZoom(c.percent);
        EXPECT_EQ(doc.pointerText(c.x, c.y), c.text);
    }
    ImageDocument doc = documentWith(coordPicture(10, 10));
    // An empty view gives the no-picture text instead of coordinates.
    doc.setZoom(0);
    EXPECT_EQ(doc.pointerText(1, 1), "Pas d'image");
}
