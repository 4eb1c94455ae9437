#include "ui/BitmapImage.h"

#include <cstring>

namespace vornelle::ui {

namespace {

// The colour table as QImage wants it, padded to the depth so that no index is unknown.
QList<QRgb> colorTable(const Bitmap& picture) {
    const int size = 1 << picture.bitsPerPixel();
    QList<QRgb> table(size, qRgb(0, 0, 0));
    const auto& palette = picture.palette();
    for (int i = 0; i < size && i < int(palette.size()); ++i) table[i] = 0xFF000000u | palette[i];
    return table;
}

QImage wrapAs(const Bitmap& picture, QImage::Format format) {
    return QImage(picture.bits(), picture.width(), picture.height(), qsizetype(picture.stride()),
                  format);
}

}  // namespace

bool isScreenFormat(const Bitmap& picture) {
    return !picture.isEmpty() && (picture.pixelFormat() == PixelFormat::Device ||
                                  picture.pixelFormat() == PixelFormat::Bit32);
}

QImage wrapPixels(const Bitmap& picture) {
    return wrapAs(picture, QImage::Format_RGB32);
}

QImage toImage(const Bitmap& picture) {
    if (picture.isEmpty()) return {};
    QImage image;
    switch (picture.pixelFormat()) {
        case PixelFormat::Device:
        case PixelFormat::Bit32:
            image = wrapAs(picture, QImage::Format_RGB32);
            break;
        case PixelFormat::Bit24:
            image = wrapAs(picture, QImage::Format_BGR888);
            break;
        case PixelFormat::Bit16:
            image = wrapAs(picture, QImage::Format_RGB16);
            break;
        case PixelFormat::Bit15:
            image = wrapAs(picture, QImage::Format_RGB555);
            break;
        case PixelFormat::Bit8:
            image = wrapAs(picture, QImage::Format_Indexed8);
            image.setColorTable(colorTable(picture));
            break;
        case PixelFormat::Bit1:
            image = wrapAs(picture, QImage::Format_Mono);
            image.setColorTable(colorTable(picture));
            break;
        case PixelFormat::Bit4: {
            // Qt has no 4-bit format: expand through the colour table.
            const QList<QRgb> table = colorTable(picture);
            QImage out(picture.width(), picture.height(), QImage::Format_RGB32);
            for (int y = 0; y < picture.height(); ++y) {
                const uint8_t* src = picture.scanLine(y);
                auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
                for (int x = 0; x < picture.width(); ++x) {
                    const uint8_t b = src[x >> 1];
                    dst[x] = table[(x & 1) ? (b & 0x0F) : (b >> 4)];
                }
            }
            return out;
        }
    }
    // Detach from the picture's pixels (and force the fourth byte opaque).
    return image.convertToFormat(QImage::Format_RGB32).copy();
}

Bitmap fromImage(const QImage& image) {
    Bitmap picture;
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return picture;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    picture.create(rgb.width(), rgb.height(), PixelFormat::Device);
    const size_t rowBytes = size_t(rgb.width()) * 4;
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(picture.mutableScanLine(y), rgb.constScanLine(y), rowBytes);
    return picture;
}

}  // namespace vornelle::ui
