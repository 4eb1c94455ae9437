// Pictures of every pixel format shown on screen and exchanged with the clipboard.
#include <QImage>

#include "graphics/Bitmap.h"
#include "ui/BitmapImage.h"
#include "ui/UiSupport.h"

using namespace vornelle;
using namespace vornelle::ui;

// Each format's picture is converted to a 32-bit screen image; the low 24 bits of every image
// pixel must equal the picture's colour, with the top byte masked off.
TEST(BitmapImage, EveryFormatShowsItsOwnColours) {
    for (PixelFormat format :
         {PixelFormat::Bit1, PixelFormat::Bit4, PixelFormat::Bit8, PixelFormat::Bit15,
          PixelFormat::Bit16, PixelFormat::Bit24, PixelFormat::Bit32, PixelFormat::Device}) {
        // An odd width, so that rows are padded.
        Bitmap picture;
        picture.create(13, 5, format);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 13; ++x)
                picture.setPixel(x, y, makeRgb(x * 19, y * 50, (x * y * 7) & 255));
        const QImage image = toImage(picture);
        ASSERT_EQ(image.format(), QImage::Format_RGB32);
        ASSERT_EQ(image.size(), QSize(13, 5));
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 13; ++x)
                ASSERT_EQ(image.pixel(x, y) & 0xFFFFFF, picture.pixel(x, y))
                    << "bits " << picture.bitsPerPixel() << " at " << x << "," << y;
        // A picture counts as screen format exactly when it has 32 bits per pixel.
        EXPECT_EQ(isScreenFormat(picture), picture.bitsPerPixel() == 32);

        // Converting back always gives a Device picture; only the last pixel, (12,4), is compared.
        const Bitmap back = fromImage(image);
        EXPECT_EQ(back.pixelFormat(), PixelFormat::Device);
        EXPECT_EQ(back.pixel(12, 4), picture.pixel(12, 4));
    }
    // Empty inputs give empty results in both directions.
    EXPECT_TRUE(toImage(Bitmap()).isNull());
    EXPECT_TRUE(fromImage(QImage()).isEmpty());
}

// Painting converts only the exposed part: every format, from offsets that fall inside
// a byte (1 and 4 bits), clipped to the picture.
TEST(BitmapImage, PartsOfEveryFormat) {
    for (PixelFormat format :
         {PixelFormat::Bit1, PixelFormat::Bit4, PixelFormat::Bit8, PixelFormat::Bit15,
          PixelFormat::Bit16, PixelFormat::Bit24, PixelFormat::Bit32, PixelFormat::Device}) {
        Bitmap picture;
        picture.create(13, 5, format);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 13; ++x)
                picture.setPixel(x, y, makeRgb(x * 19, y * 50, (x * y * 7) & 255));
        // The first part lies wholly inside and starts at x=3, mid-byte for 1 and 4 bits; the
        // second, (10,3) sized 10x10, is clipped to 3x2, columns 10–12 and rows 3–4.
        for (const QRect part : {QRect(3, 1, 7, 3), QRect(10, 3, 10, 10)}) {
            const QRect inside = part & QRect(0, 0, 13, 5);
            const QImage image = partImage(picture, part);
            ASSERT_EQ(image.format(), QImage::Format_RGB32);
            ASSERT_EQ(image.size(), inside.size());
            for (int y = 0; y < inside.height(); ++y)
                for (int x = 0; x < inside.width(); ++x)
                    ASSERT_EQ(image.pixel(x, y) & 0xFFFFFF,
                              picture.pixel(inside.left() + x, inside.top() + y))
                        << "bits " << picture.bitsPerPixel() << " at " << x << "," << y;
        }
        // A part starting at x=13, just past the last column, has no pixels inside and yields a
        // null image.
        EXPECT_TRUE(partImage(picture, QRect(13, 0, 4, 4)).isNull());
    }
    EXPECT_TRUE(partImage(Bitmap(), QRect(0, 0, 4, 4)).isNull());
}
