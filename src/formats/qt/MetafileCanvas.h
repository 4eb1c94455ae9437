#pragma once
// The drawing state both players share (QPainter with the metafile's pen, brush, path
// and text settings), the objects a metafile creates, and its bitmaps as QImages.
#include <QBrush>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "formats/qt/MetafileRecords.h"

namespace vornelle::metafile {

// The composition of a raster operation; BLACKNESS and WHITENESS are fills instead.
QPainter::CompositionMode ropMode(uint32_t rop, bool& fill, QColor& fillColor);

// A packed device-independent bitmap of a record: its information (header, masks, colour
// table) at `bmi`, and its pixels, either at `bits` (bitsSize bytes) or, when bits is
// null, right after the colour table within the bmiSize bytes. Nothing for a bitmap that
// cannot be read.
std::optional<QImage> dibImage(const uint8_t* bmi, size_t bmiSize, const uint8_t* bits,
                               size_t bitsSize);

// Drawing state shared by both players.
class Canvas {
  public:
    Canvas(QImage& image, bool text) : text_(text), painter_(&image) {
        painter_.setRenderHint(QPainter::Antialiasing, false);
        pen_ = QPen(Qt::black, 0);
        pen_.setCosmetic(true);
        brush_ = QBrush(Qt::white);
    }
    QPainter& painter() { return painter_; }
    QPen pen_;
    QBrush brush_;
    Qt::FillRule fillRule_ = Qt::OddEvenFill;
    QPointF current_;
    QColor textColor_ = Qt::black;
    double fontHeight_ = 12;
    bool text_;
    std::optional<QPainterPath> path_;
    QPainterPath recorded_;

    void apply(const QTransform& t) { painter_.setTransform(t); }
    void polygon(const QPolygonF& poly) {
        if (path_) {
            path_->addPolygon(poly);
            path_->closeSubpath();
            return;
        }
        painter_.setPen(pen_);
        painter_.setBrush(brush_);
        painter_.drawPolygon(poly, fillRule_);
    }
    void polyline(const QPolygonF& poly) {
        if (poly.isEmpty()) return;
        if (path_) {
            path_->moveTo(poly.first());
            for (int i = 1; i < poly.size(); ++i) path_->lineTo(poly[i]);
            return;
        }
        painter_.setPen(pen_);
        painter_.setBrush(Qt::NoBrush);
        painter_.drawPolyline(poly);
    }
    void lineTo(QPointF p) {
        if (path_) {
            if (path_->elementCount() == 0) path_->moveTo(current_);
            path_->lineTo(p);
        } else {
            painter_.setPen(pen_);
            painter_.drawLine(current_, p);
        }
        current_ = p;
    }
    void moveTo(QPointF p) {
        current_ = p;
        if (path_) path_->moveTo(p);
    }
    void rect(const QRectF& r, double rx = 0, double ry = 0) {
        if (path_) {
            path_->addRect(r.normalized());
            return;
        }
        painter_.setPen(pen_);
        painter_.setBrush(brush_);
        if (rx > 0 || ry > 0)
            painter_.drawRoundedRect(r.normalized(), rx / 2, ry / 2);
        else
            painter_.drawRect(r.normalized());
    }
    void ellipse(const QRectF& r) {
        if (path_) {
            path_->addEllipse(r.normalized());
            return;
        }
        painter_.setPen(pen_);
        painter_.setBrush(brush_);
        painter_.drawEllipse(r.normalized());
    }
    void bezier(const QPolygonF& pts, bool fromCurrent) {
        QPainterPath pp;
        int i = 0;
        if (fromCurrent) {
            pp.moveTo(current_);
        } else {
            if (pts.isEmpty()) return;
            pp.moveTo(pts[0]);
            i = 1;
        }
        for (; i + 2 < pts.size(); i += 3) pp.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
        if (!pts.isEmpty()) current_ = pts.last();
        if (path_) {
            path_->addPath(pp);
            return;
        }
        painter_.setPen(pen_);
        painter_.setBrush(Qt::NoBrush);
        painter_.drawPath(pp);
    }
    void endPath(bool fill, bool stroke) {
        if (!path_) return;
        QPainterPath p = *path_;
        path_.reset();
        p.setFillRule(fillRule_);
        painter_.setPen(stroke ? pen_ : QPen(Qt::NoPen));
        painter_.setBrush(fill ? brush_ : QBrush(Qt::NoBrush));
        painter_.drawPath(p);
    }
    void image(const QRectF& dst, const QImage& img, const QRectF& src, uint32_t rop) {
        bool fill;
        QColor fc;
        auto mode = ropMode(rop, fill, fc);
        painter_.save();
        if (fill) {
            painter_.fillRect(dst, fc);
        } else {
            painter_.setCompositionMode(mode);
            painter_.drawImage(dst, img, src);
        }
        painter_.restore();
    }
    void text(QPointF at, const QString& s) {
        if (!text_ || s.isEmpty()) return;
        // Text stays upright whatever the mapping: place it in target pixels.
        const QTransform t = painter_.transform();
        const QPointF where = t.map(at);
        const double scale = std::sqrt(std::fabs(t.determinant()));
        painter_.save();
        painter_.resetTransform();
        QFont f;
        f.setPixelSize(std::max(1, int(std::lround(std::fabs(fontHeight_) * scale))));
        painter_.setFont(f);
        painter_.setPen(textColor_);
        QFontMetricsF m(f);
        painter_.drawText(where + QPointF(0, m.ascent()), s);
        painter_.restore();
    }

  private:
    QPainter painter_;
};

struct Object {
    enum Kind { None, Pen, Brush, Font, Other } kind = None;
    QPen pen;
    QBrush brush;
    double fontHeight = 12;
};

QPen makePen(uint32_t style, double width, uint32_t color);
QBrush makeBrush(uint32_t style, uint32_t color);
// Selects a stock object (ids with the top bit set); false for any other id.
bool stockObject(uint32_t id, Canvas& c);

}  // namespace vornelle::metafile
