/*
 * Turns metafile record parameters into Qt drawing objects for Canvas. Raster-operation codes
 * become composition modes or solid fills, and packed or split bitmaps become RGB32 QImages
 * through the dib readers. Pen and brush records become a QPen and a QBrush, and stock-object ids
 * set the canvas's pen or brush directly.
 */
#include "formats/qt/MetafileCanvas.h"

#include <exception>

#include "formats/Dib.h"

namespace vornelle::metafile {

QPainter::CompositionMode ropMode(uint32_t rop, bool& fill, QColor& fillColor) {
    // fill is cleared first, so only the two fill codes set it; unknown codes copy the source.
    fill = false;
    switch (rop) {
        case 0x00CC0020:
            return QPainter::CompositionMode_Source;  // SRCCOPY
        case 0x008800C6:
            return QPainter::RasterOp_SourceAndDestination;  // SRCAND
        case 0x00EE0086:
            return QPainter::RasterOp_SourceOrDestination;  // SRCPAINT
        case 0x00660046:
            return QPainter::RasterOp_SourceXorDestination;  // SRCINVERT
        case 0x00000042:
            fill = true, fillColor = Qt::black;
            break;  // BLACKNESS
        case 0x00FF0062:
            fill = true, fillColor = Qt::white;
            break;  // WHITENESS
        default:
            break;
    }
    return QPainter::CompositionMode_Source;
}

std::optional<QImage> dibImage(const uint8_t* bmi, size_t bmiSize, const uint8_t* bits,
                               size_t bitsSize) {
    try {
        dib::Source src;
        src.mem = bmi;
        src.size = bmiSize;
        Bitmap b;
        if (bits) {
            if (bitsSize == 0) return std::nullopt;
            // The information ends where the record says; the pixels lie elsewhere.
            dib::Info info = dib::readInfo(src, 0, bmiSize);
            dib::Source pixels;
            pixels.mem = bits;
            pixels.size = bitsSize;
            info.pixelsAt = 0;
            b = dib::readPixels(pixels, info, bitsSize, true);
        } else {
            const dib::Info info = dib::readInfo(src, 0);
            // In the packed form the pixels follow the information in the same block; a start past
            // its end yields nothing.
            if (info.pixelsAt > bmiSize) return std::nullopt;
            b = dib::readPixels(src, info, bmiSize - info.pixelsAt, true);
        }
        b.setPixelFormat(PixelFormat::Device);
        QImage img(b.width(), b.height(), QImage::Format_RGB32);
        // Rows are copied one at a time because the QImage's stride can differ from the bitmap's.
        for (int y = 0; y < b.height(); ++y)
            std::memcpy(img.scanLine(y), b.scanLine(y), size_t(b.width()) * 4);
        return img;
    } catch (const Error&) {
        return std::nullopt;
    }
}

QPen makePen(uint32_t style, double width, uint32_t color) {
    // The style is the low four bits. A zero or negative width gives a cosmetic one-pixel pen, and
    // styles outside 1 to 5 draw solid.
    if ((style & 0x0F) == 5) return QPen(Qt::NoPen);  // PS_NULL
    QPen pen(colorRef(color));
    if (width <= 0) {
        pen.setWidth(0);
        pen.setCosmetic(true);
    } else {
        pen.setWidthF(width);
    }
    switch (style & 0x0F) {
        case 1:
            pen.setStyle(Qt::DashLine);
            break;
        case 2:
            pen.setStyle(Qt::DotLine);
            break;
        case 3:
            pen.setStyle(Qt::DashDotLine);
            break;
        case 4:
            pen.setStyle(Qt::DashDotDotLine);
            break;
        default:
            break;
    }
    return pen;
}

QBrush makeBrush(uint32_t style, uint32_t color) {
    if (style == 1) return QBrush(Qt::NoBrush);  // BS_NULL
    return QBrush(colorRef(color));              // solid; hatches drawn solid
}

// Any stock id returns true, even one that changes nothing, so the caller skips its object table.
// Ids 0 to 4 are brushes from white to black, 5 is no brush, 6 and 7 are white and black cosmetic
// pens, and 8 is no pen.
bool stockObject(uint32_t id, Canvas& c) {
    if (!(id & 0x80000000u)) return false;
    switch (id & 0x7FFFFFFF) {
        case 0:
            c.brush_ = QBrush(Qt::white);
            break;
        case 1:
            c.brush_ = QBrush(QColor(192, 192, 192));
            break;
        case 2:
            c.brush_ = QBrush(QColor(128, 128, 128));
            break;
        case 3:
            c.brush_ = QBrush(QColor(64, 64, 64));
            break;
        case 4:
            c.brush_ = QBrush(Qt::black);
            break;
        case 5:
            c.brush_ = QBrush(Qt::NoBrush);
            break;
        case 6:
            c.pen_ = makePen(0, 0, 0xFFFFFF);
            break;
        case 7:
            c.pen_ = makePen(0, 0, 0);
            break;
        case 8:
            c.pen_ = QPen(Qt::NoPen);
            break;
        default:
            break;
    }
    return true;
}

}  // namespace vornelle::metafile
