// Pictures of every pixel format shown on screen and exchanged with the clipboard.
#include <QImage>

#include "graphics/Bitmap.h"
#include "ui/BitmapImage.h"
#include "ui/UiSupport.h"

using namespace vornelle;
using namespace vornelle::ui;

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
        EXPECT_EQ(isScreenFormat(picture), picture.bitsPerPixel() == 32);

        const Bitmap back = fromImage(image);
        EXPECT_EQ(back.pixelFormat(), PixelFormat::Device);
        EXPECT_EQ(back.pixel(12, 4), picture.pixel(12, 4));
    }
    EXPECT_TRUE(toImage(Bitmap()).isNull());
    EXPECT_TRUE(fromImage(QImage()).isEmpty());
}
