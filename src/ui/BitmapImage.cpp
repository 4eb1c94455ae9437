/*
 * Converts pictures between the engine's Bitmap and Qt's QImage. wrapNative lays a QImage of the
 * nearest Qt format over the picture's own pixel memory without copying, and gives the indexed
 * formats a colour table built by colorTable. toImage and partImage turn that into Format_RGB32;
 * the 4-bit format, which Qt lacks, is expanded by hand through expand4. For screen-format
 * pictures, partImage only points into the picture's rows. fromImage goes the other way, copying
 * RGB32 rows into a new Device picture.
 */
#include "ui/BitmapImage.h"

#include <cstring>

namespace vornelle::ui {

namespace {

// The colour table as QImage wants it, padded to the depth so that no index is unknown.
QList<QRgb> colorTable(const Bitmap& picture) {
    // One entry per possible index: 2 for 1 bit, 16 for 4 bits, 256 for 8 bits. Entries past the
    // palette's end stay black, palette entries beyond the size are ignored, and each colour's top
    // byte is set to FF, which makes it opaque.
    const int size = 1 << picture.bitsPerPixel();
    QList<QRgb> table(size, qRgb(0, 0, 0));
    const auto& palette = picture.palette();
    for (int i = 0; i < size && i < int(palette.size()); ++i) table[i] = 0xFF000000u | palette[i];
    return table;
}

QImage wrapAs(const Bitmap& picture, QImage::Format format) {
    // This QImage constructor uses the picture's buffer as it is, so the image is valid only while
    // those pixels live.
    return QImage(picture.bits(), picture.width(), picture.height(), qsizetype(picture.stride()),
                  format);
}

}  // namespace

bool isScreenFormat(const Bitmap& picture) {
    return !picture.isEmpty() && (picture.pixelFormat() == PixelFormat::Device ||
                                  picture.pixelFormat() == PixelFormat::Bit32);
}

namespace {

// The picture's pixels as a QImage of the nearest format, no copy; null for 4 bits, which
// Qt has no format for.
QImage wrapNative(const Bitmap& picture) {
    // The Bit4 case leaves this null image to be returned.
    QImage image;
    switch (picture.pixelFormat()) {
        case PixelFormat::Device:
        case PixelFormat::Bit32:
            return wrapAs(picture, QImage::Format_RGB32);
        case PixelFormat::Bit24:
            return wrapAs(picture, QImage::Format_BGR888);
        case PixelFormat::Bit16:
            return wrapAs(picture, QImage::Format_RGB16);
        case PixelFormat::Bit15:
            return wrapAs(picture, QImage::Format_RGB555);
        case PixelFormat::Bit8:
            image = wrapAs(picture, QImage::Format_Indexed8);
            image.setColorTable(colorTable(picture));
            return image;
        case PixelFormat::Bit1:
            image = wrapAs(picture, QImage::Format_Mono);
            image.setColorTable(colorTable(picture));
            return image;
        case PixelFormat::Bit4:
            break;
    }
    return image;
}

// A 4-bit picture's part expanded through its colour table.
QImage expand4(const Bitmap& picture, const QRect& part) {
    const QList<QRgb> table = colorTable(picture);
    QImage out(part.width(), part.height(), QImage::Format_RGB32);
    for (int y = 0; y < part.height(); ++y) {
        const uint8_t* src = picture.scanLine(part.top() + y);
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int i = 0; i < part.width(); ++i) {
            const int x = part.left() + i;
            // Each byte holds two pixels, the high nibble first: x = 5 reads byte 2, low nibble. A
            // nibble is at most 15, so it always falls inside the 16-entry table.
            const uint8_t b = src[x >> 1];
            dst[i] = table[(x & 1) ? (b & 0x0F) : (b >> 4)];
        }
    }
    return out;
}

}  // namespace

QImage toImage(const Bitmap& picture) {
    if (picture.isEmpty()) return {};
    if (picture.pixelFormat() == PixelFormat::Bit4)
        return expand4(picture, QRect(0, 0, picture.width(), picture.height()));
    // Detach from the picture's pixels (and force the fourth byte opaque).
    return wrapNative(picture).convertToFormat(QImage::Format_RGB32).copy();
}

QImage partImage(const Bitmap& picture, const QRect& part) {
    // Clipped to the picture first: part (-10, 0, 50, 50) on a 30×30 picture gives (0, 0, 30, 30).
    const QRect r = part & QRect(0, 0, picture.width(), picture.height());
    if (picture.isEmpty() || r.isEmpty()) return {};
    if (isScreenFormat(picture)) {
        // Four bytes per pixel, hence the left edge times 4. The picture's stride keeps the row
        // spacing, so no pixel is copied.
        return QImage(picture.scanLine(r.top()) + size_t(r.left()) * 4, r.width(), r.height(),
                      qsizetype(picture.stride()), QImage::Format_RGB32);
    }
    if (picture.pixelFormat() == PixelFormat::Bit4) return expand4(picture, r);
    // Cropping before converting means only that part is converted.
    return wrapNative(picture).copy(r).convertToFormat(QImage::Format_RGB32);
}

Bitmap fromImage(const QImage& image) {
    Bitmap picture;
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return picture;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    picture.create(rgb.width(), rgb.height(), PixelFormat::Device);
    // Copied row by row, because the picture's stride may hold padding that the QImage's rows
    // lack.
    const size_t rowBytes = size_t(rgb.width()) * 4;
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(picture.mutableScanLine(y), rgb.constScanLine(y), rowBytes);
    return picture;
}

}  // namespace vornelle::ui
