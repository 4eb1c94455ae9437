// Metafiles: reading and playing enhanced metafiles (EMF) and placeable Windows
// metafiles (WMF) into a picture, with QPainter doing the drawing.
//
// EMF layout (little-endian): a sequence of records, each a u32 type, a u32 size in bytes
// (a multiple of 4, at least 8) and its parameters. The first is the header (type 1):
// bounds (4 x i32), frame in hundredths of a millimetre (4 x i32), signature " EMF" at 40,
// version, total bytes, record count, handles (u16), reserved, description, palette
// entries, reference device size in pixels at 72 and in millimetres at 80. Type 14 ends.
//
// Placeable WMF: a 22-byte header (key 0x9AC6CDD7, handle, bounding box as 4 x i16,
// units per inch, reserved, checksum), an 18-byte header (type, header words, version,
// size in words, object count, largest record, 0), then records: u32 size in 16-bit
// words, u16 function, parameters (16-bit words, coordinates usually in y, x order).
//
// Only the records that draw a picture are played: mapping, transforms, pens, brushes,
// lines, polygons, rectangles, ellipses, paths, bitmaps and (when a GUI is running) text.
// Everything else is skipped. Every count and offset is checked against its record.
#include "formats/qt/MetafilePlayer.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "formats/Bmp.h"
#include "formats/FileIO.h"
#include "graphics/Errors.h"

namespace vornelle {

namespace {

const char* const kInvalidMetafile = "MetaFichier incorrect";
[[noreturn]] void invalid() {
    throw Error(kInvalidMetafile);
}

constexpr int kScreenDpi = 96;

struct Reader {
    const uint8_t* p;
    size_t n;
    bool has(size_t off, size_t len) const { return off <= n && len <= n - off; }
    uint16_t u16(size_t off) const {
        return has(off, 2) ? uint16_t(p[off] | (p[off + 1] << 8)) : 0;
    }
    int16_t i16(size_t off) const { return int16_t(u16(off)); }
    uint32_t u32(size_t off) const {
        return has(off, 4) ? uint32_t(p[off]) | (uint32_t(p[off + 1]) << 8) |
                                 (uint32_t(p[off + 2]) << 16) | (uint32_t(p[off + 3]) << 24)
                           : 0;
    }
    int32_t i32(size_t off) const { return int32_t(u32(off)); }
    float f32(size_t off) const {
        uint32_t v = u32(off);
        float f;
        std::memcpy(&f, &v, 4);
        return std::isfinite(f) ? f : 0.0f;
    }
};

QColor colorRef(uint32_t c) {
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// A packed device-independent bitmap as a picture (through the BMP reader, which knows
// every header kind, bit fields and RLE).
std::optional<QImage> dibToImage(const uint8_t* bmi, size_t bmiSize, const uint8_t* bits,
                                 size_t bitsSize) {
    if (bmiSize < 12) return std::nullopt;
    std::vector<uint8_t> file(14 + bmiSize + bitsSize);
    file[0] = 'B';
    file[1] = 'M';
    uint32_t total = uint32_t(file.size()), offset = uint32_t(14 + bmiSize);
    for (int i = 0; i < 4; ++i) {
        file[2 + i] = uint8_t(total >> (8 * i));
        file[10 + i] = uint8_t(offset >> (8 * i));
    }
    std::memcpy(file.data() + 14, bmi, bmiSize);
    if (bitsSize) std::memcpy(file.data() + 14 + bmiSize, bits, bitsSize);
    try {
        Bitmap b = ReadBmpBytes(file.data(), file.size());
        b.setPixelFormat(PixelFormat::Device);
        QImage img(b.width(), b.height(), QImage::Format_RGB32);
        for (int y = 0; y < b.height(); ++y)
            std::memcpy(img.scanLine(y), b.scanLine(y), size_t(b.width()) * 4);
        return img;
    } catch (const Error&) {
        return std::nullopt;
    }
}

// Bytes of the header and colour table of a packed DIB.
size_t packedDibHeaderSize(const Reader& r, size_t at) {
    uint32_t hs = r.u32(at);
    if (hs == 12) {
        int bits = r.u16(at + 10);
        return 12 + (bits <= 8 ? 3 * (size_t(1) << bits) : 0);
    }
    if (hs < 40 || !r.has(at, hs)) return 0;
    int bits = r.u16(at + 14);
    uint32_t comp = r.u32(at + 16), used = r.u32(at + 32);
    size_t entries = bits <= 8 ? (used && used < (1u << bits) ? used : (size_t(1) << bits)) : used;
    if (entries > 256) entries = 256;
    size_t masks = (hs == 40 && (comp == 3 || comp == 6)) ? (comp == 6 ? 16 : 12) : 0;
    return hs + masks + 4 * entries;
}

QPainter::CompositionMode ropMode(uint32_t rop, bool& fill, QColor& fillColor) {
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

QPen makePen(uint32_t style, double width, uint32_t color) {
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

// --- EMF ----------------------------------------------------------------------------------

struct EmfInfo {
    int32_t frame[4];
    double devPerMmX, devPerMmY;
};

EmfInfo emfHeader(const Reader& r) {
    if (!r.has(0, 88) || r.u32(0) != 1 || r.u32(40) != 0x464D4520) invalid();
    uint32_t size = r.u32(4);
    if (size < 88 || size > r.n || size % 4) invalid();
    EmfInfo h{};
    for (int i = 0; i < 4; ++i) h.frame[i] = r.i32(24 + 4 * i);
    int32_t devW = r.i32(72), devH = r.i32(76), mmW = r.i32(80), mmH = r.i32(84);
    h.devPerMmX = (devW > 0 && mmW > 0) ? double(devW) / mmW : kScreenDpi / 25.4;
    h.devPerMmY = (devH > 0 && mmH > 0) ? double(devH) / mmH : kScreenDpi / 25.4;
    return h;
}

class EmfPlayer {
  public:
    EmfPlayer(const Reader& r, const EmfInfo& h, Canvas& c, int w, int hgt) : r_(r), c_(c) {
        // Reference-device pixels of the frame onto the target rectangle.
        double fx0 = h.frame[0] / 100.0 * h.devPerMmX, fy0 = h.frame[1] / 100.0 * h.devPerMmY;
        double fx1 = h.frame[2] / 100.0 * h.devPerMmX, fy1 = h.frame[3] / 100.0 * h.devPerMmY;
        double sx = fx1 > fx0 ? w / (fx1 - fx0) : 1, sy = fy1 > fy0 ? hgt / (fy1 - fy0) : 1;
        deviceToTarget_ = QTransform(sx, 0, 0, sy, -fx0 * sx, -fy0 * sy);
        devPerMmX_ = h.devPerMmX;
        devPerMmY_ = h.devPerMmY;
        update();
    }

    void play() {
        size_t at = 0;
        for (int guard = 0; guard < 10000000; ++guard) {
            if (!r_.has(at, 8)) return;
            uint32_t type = r_.u32(at), size = r_.u32(at + 4);
            if (size < 8 || size % 4 || !r_.has(at, size)) return;
            Reader rec{r_.p + at, size};
            if (type == 14) return;  // EOF
            record(type, rec);
            at += size;
        }
    }

  private:
    QPointF pt(const Reader& r, size_t off) const { return QPointF(r.i32(off), r.i32(off + 4)); }
    QPointF pt16(const Reader& r, size_t off) const { return QPointF(r.i16(off), r.i16(off + 2)); }
    QRectF box(const Reader& r, size_t off) const {
        return QRectF(QPointF(r.i32(off), r.i32(off + 4)),
                      QPointF(r.i32(off + 8), r.i32(off + 12)));
    }

    // Points of a POLY* record: bounds (16 bytes), count, points (32- or 16-bit).
    std::optional<QPolygonF> points(const Reader& r, bool small) const {
        uint32_t n = r.u32(24);
        size_t each = small ? 4 : 8;
        if (n > (r.n - 28) / each) return std::nullopt;
        QPolygonF poly;
        poly.reserve(int(n));
        for (uint32_t i = 0; i < n; ++i)
            poly << (small ? pt16(r, 28 + i * each) : pt(r, 28 + i * each));
        return poly;
    }

    void polyPoly(const Reader& r, bool small, bool closed) {
        uint32_t polys = r.u32(24), total = r.u32(28);
        size_t each = small ? 4 : 8;
        if (polys > (r.n - 32) / 4) return;
        size_t ptsAt = 32 + size_t(polys) * 4;
        if (total > (r.n - ptsAt) / each) return;
        size_t k = 0;
        QPainterPath all;
        for (uint32_t i = 0; i < polys; ++i) {
            uint32_t cnt = r.u32(32 + 4 * i);
            if (cnt > total - k) return;
            QPolygonF poly;
            for (uint32_t j = 0; j < cnt; ++j, ++k)
                poly << (small ? pt16(r, ptsAt + k * each) : pt(r, ptsAt + k * each));
            if (closed)
                all.addPolygon(poly), all.closeSubpath();
            else
                c_.polyline(poly);
        }
        if (closed) {
            if (c_.path_) {
                c_.path_->addPath(all);
            } else {
                all.setFillRule(c_.fillRule_);
                c_.painter().setPen(c_.pen_);
                c_.painter().setBrush(c_.brush_);
                c_.painter().drawPath(all);
            }
        }
    }

    void update() {
        // Page space to device space.
        QTransform page;
        double ux = 1, uy = 1;
        switch (mapMode_) {
            case 2:
                ux = 0.1 * devPerMmX_, uy = -0.1 * devPerMmY_;
                break;
            case 3:
                ux = 0.01 * devPerMmX_, uy = -0.01 * devPerMmY_;
                break;
            case 4:
                ux = 0.254 * devPerMmX_, uy = -0.254 * devPerMmY_;
                break;
            case 5:
                ux = 0.0254 * devPerMmX_, uy = -0.0254 * devPerMmY_;
                break;
            case 6:
                ux = 25.4 / 1440 * devPerMmX_, uy = -25.4 / 1440 * devPerMmY_;
                break;
            case 7:
            case 8:
                ux = winExt_.x() ? vpExt_.x() / winExt_.x() : 1;
                uy = winExt_.y() ? vpExt_.y() / winExt_.y() : 1;
                if (mapMode_ == 7) {
                    double m = std::min(std::fabs(ux), std::fabs(uy));
                    ux = ux < 0 ? -m : m;
                    uy = uy < 0 ? -m : m;
                }
                break;
            default:
                break;
        }
        page =
            QTransform(ux, 0, 0, uy, vpOrg_.x() - winOrg_.x() * ux, vpOrg_.y() - winOrg_.y() * uy);
        c_.apply(world_ * page * deviceToTarget_);
    }

    void record(uint32_t type, const Reader& r) {
        switch (type) {
            case 2:
                if (auto p = points(r, false)) c_.bezier(*p, false);
                break;
            case 85:
                if (auto p = points(r, true)) c_.bezier(*p, false);
                break;
            case 5:
                if (auto p = points(r, false)) c_.bezier(*p, true);
                break;
            case 88:
                if (auto p = points(r, true)) c_.bezier(*p, true);
                break;
            case 3:
                if (auto p = points(r, false)) c_.polygon(*p);
                break;
            case 86:
                if (auto p = points(r, true)) c_.polygon(*p);
                break;
            case 4:
                if (auto p = points(r, false)) c_.polyline(*p);
                break;
            case 87:
                if (auto p = points(r, true)) c_.polyline(*p);
                break;
            case 6:
            case 89:
                if (auto p = points(r, type == 89)) {
                    for (auto& q : *p) c_.lineTo(q);
                }
                break;
            case 7:
                polyPoly(r, false, false);
                break;
            case 90:
                polyPoly(r, true, false);
                break;
            case 8:
                polyPoly(r, false, true);
                break;
            case 91:
                polyPoly(r, true, true);
                break;
            case 9:
                winExt_ = pt(r, 8);
                update();
                break;
            case 10:
                winOrg_ = pt(r, 8);
                update();
                break;
            case 11:
                vpExt_ = pt(r, 8);
                update();
                break;
            case 12:
                vpOrg_ = pt(r, 8);
                update();
                break;
            case 17:
                mapMode_ = int(r.u32(8));
                update();
                break;
            case 19:
                c_.fillRule_ = r.u32(8) == 2 ? Qt::WindingFill : Qt::OddEvenFill;
                break;
            case 24:
                c_.textColor_ = colorRef(r.u32(8));
                break;
            case 27:
                c_.moveTo(pt(r, 8));
                break;
            case 54:
                c_.lineTo(pt(r, 8));
                break;
            case 33:
                saved_.push_back(
                    {world_, winOrg_, winExt_, vpOrg_, vpExt_, mapMode_, c_.pen_, c_.brush_});
                break;
            case 34:
                if (!saved_.empty()) {
                    auto s = saved_.back();
                    saved_.pop_back();
                    world_ = s.world, winOrg_ = s.winOrg, winExt_ = s.winExt, vpOrg_ = s.vpOrg;
                    vpExt_ = s.vpExt, mapMode_ = s.mapMode, c_.pen_ = s.pen, c_.brush_ = s.brush;
                    update();
                }
                break;
            case 35:
                world_ =
                    QTransform(r.f32(8), r.f32(12), r.f32(16), r.f32(20), r.f32(24), r.f32(28));
                update();
                break;
            case 36: {
                QTransform x(r.f32(8), r.f32(12), r.f32(16), r.f32(20), r.f32(24), r.f32(28));
                switch (r.u32(32)) {
                    case 1:
                        world_ = QTransform();
                        break;
                    case 2:
                        world_ = x * world_;
                        break;
                    case 3:
                        world_ = world_ * x;
                        break;
                    case 4:
                        world_ = x;
                        break;
                    default:
                        break;
                }
                update();
                break;
            }
            case 37: {
                uint32_t id = r.u32(8);
                if (stockObject(id, c_)) break;
                auto it = objects_.find(id);
                if (it == objects_.end()) break;
                if (it->second.kind == Object::Pen) c_.pen_ = it->second.pen;
                if (it->second.kind == Object::Brush) c_.brush_ = it->second.brush;
                if (it->second.kind == Object::Font) c_.fontHeight_ = it->second.fontHeight;
                break;
            }
            case 38: {
                Object o;
                o.kind = Object::Pen;
                o.pen = makePen(r.u32(12), r.i32(16), r.u32(24));
                objects_[r.u32(8)] = o;
                break;
            }
            case 95: {
                Object o;
                o.kind = Object::Pen;
                o.pen = makePen(r.u32(28), r.u32(32), r.u32(40));
                objects_[r.u32(8)] = o;
                break;
            }
            case 39: {
                Object o;
                o.kind = Object::Brush;
                o.brush = makeBrush(r.u32(12), r.u32(16));
                objects_[r.u32(8)] = o;
                break;
            }
            case 82: {
                Object o;
                o.kind = Object::Font;
                o.fontHeight = r.i32(12);
                objects_[r.u32(8)] = o;
                break;
            }
            case 40:
                objects_.erase(r.u32(8));
                break;
            case 42:
                c_.ellipse(box(r, 8));
                break;
            case 43:
                c_.rect(box(r, 8));
                break;
            case 44:
                c_.rect(box(r, 8), r.i32(24), r.i32(28));
                break;
            case 59:
                c_.path_ = QPainterPath();
                break;
            case 61:
                if (c_.path_) c_.path_->closeSubpath();
                break;
            case 62:
                c_.endPath(true, false);
                break;
            case 63:
                c_.endPath(true, true);
                break;
            case 64:
                c_.endPath(false, true);
                break;
            case 76:
            case 77:
                blt(r, type == 77);
                break;
            case 80:
                setDibits(r);
                break;
            case 81:
                stretchDibits(r);
                break;
            case 84:
                textW(r);
                break;
            default:
                break;
        }
    }

    std::optional<QImage> dibAt(const Reader& r, uint32_t offBmi, uint32_t cbBmi, uint32_t offBits,
                                uint32_t cbBits) const {
        if (!cbBmi || !r.has(offBmi, cbBmi) || !r.has(offBits, cbBits)) return std::nullopt;
        return dibToImage(r.p + offBmi, cbBmi, r.p + offBits, cbBits);
    }

    void blt(const Reader& r, bool stretch) {
        QRectF dst(r.i32(24), r.i32(28), r.i32(32), r.i32(36));
        uint32_t rop = r.u32(40);
        double xs = r.i32(44), ys = r.i32(48);
        auto img = dibAt(r, r.u32(84), r.u32(88), r.u32(92), r.u32(96));
        if (!img) {
            bool fill;
            QColor fc;
            ropMode(rop, fill, fc);
            if (fill)
                c_.painter().fillRect(dst, fc);
            else if (rop == 0x00F00021)
                c_.painter().fillRect(dst, c_.brush_);  // PATCOPY
            return;
        }
        double cw = stretch ? r.i32(100) : dst.width(), ch = stretch ? r.i32(104) : dst.height();
        c_.image(dst, *img, QRectF(xs, ys, cw, ch), rop);
    }

    void stretchDibits(const Reader& r) {
        QRectF dst(r.i32(24), r.i32(28), r.i32(72), r.i32(76));
        double xs = r.i32(32), ys = r.i32(36), cw = r.i32(40), ch = r.i32(44);
        auto img = dibAt(r, r.u32(48), r.u32(52), r.u32(56), r.u32(60));
        if (!img) return;
        // The source rectangle counts rows from the bottom of a bottom-up picture.
        int32_t dibHeight = r.has(r.u32(48) + 8, 4) ? r.i32(r.u32(48) + 8) : 1;
        if (dibHeight > 0) ys = img->height() - ys - ch;
        c_.image(dst, *img, QRectF(xs, ys, cw, ch), r.u32(68));
    }

    void setDibits(const Reader& r) {
        auto img = dibAt(r, r.u32(48), r.u32(52), r.u32(56), r.u32(60));
        if (!img) return;
        double cw = r.i32(40), ch = r.i32(44);
        QRectF dst(r.i32(24), r.i32(28), cw, ch);
        double ys = img->height() - r.i32(36) - ch;
        c_.image(dst, *img, QRectF(r.i32(32), ys, cw, ch), 0x00CC0020);
    }

    void textW(const Reader& r) {
        QPointF at = pt(r, 36);
        uint32_t n = r.u32(44), off = r.u32(48);
        if (n > 100000 || !r.has(off, size_t(n) * 2)) return;
        QString s;
        for (uint32_t i = 0; i < n; ++i) s.append(QChar(r.u16(off + 2 * i)));
        c_.text(at, s);
    }

    struct Saved {
        QTransform world;
        QPointF winOrg, winExt, vpOrg, vpExt;
        int mapMode;
        QPen pen;
        QBrush brush;
    };

    const Reader& r_;
    Canvas& c_;
    QTransform deviceToTarget_, world_;
    QPointF winOrg_{0, 0}, winExt_{1, 1}, vpOrg_{0, 0}, vpExt_{1, 1};
    int mapMode_ = 1;
    double devPerMmX_ = 1, devPerMmY_ = 1;
    std::map<uint32_t, Object> objects_;
    std::vector<Saved> saved_;
};

// --- WMF ----------------------------------------------------------------------------------

class WmfPlayer {
  public:
    WmfPlayer(const Reader& r, Canvas& c, int w, int h, QRectF bbox) : r_(r), c_(c), w_(w), h_(h) {
        winOrg_ = bbox.topLeft();
        winExt_ = QPointF(bbox.width(), bbox.height());
        update();
    }

    void play(size_t at, size_t objectCount) {
        objects_.assign(std::min<size_t>(objectCount, 65535), Object());
        for (int guard = 0; guard < 10000000; ++guard) {
            if (!r_.has(at, 6)) return;
            uint64_t words = r_.u32(at);
            uint16_t fn = r_.u16(at + 4);
            if (words < 3 || !r_.has(at, size_t(words) * 2)) return;
            if (fn == 0) return;
            Reader rec{r_.p + at + 6, size_t(words) * 2 - 6};
            record(fn, rec);
            at += size_t(words) * 2;
        }
    }

  private:
    QPointF yx(const Reader& r, size_t off) const { return QPointF(r.i16(off + 2), r.i16(off)); }
    QRectF ltrb(const Reader& r, size_t off) const {  // bottom, right, top, left
        return QRectF(QPointF(r.i16(off + 6), r.i16(off + 4)), QPointF(r.i16(off + 2), r.i16(off)));
    }
    void update() {
        double sx = winExt_.x() ? w_ / winExt_.x() : 1, sy = winExt_.y() ? h_ / winExt_.y() : 1;
        c_.apply(QTransform(sx, 0, 0, sy, -winOrg_.x() * sx, -winOrg_.y() * sy));
    }
    void add(const Object& o) {
        for (auto& slot : objects_) {
            if (slot.kind == Object::None) {
                slot = o;
                return;
            }
        }
    }
    std::optional<QPolygonF> poly(const Reader& r, size_t countAt) const {
        uint16_t n = r.u16(countAt);
        if (!r.has(countAt + 2, size_t(n) * 4)) return std::nullopt;
        QPolygonF p;
        for (uint16_t i = 0; i < n; ++i)
            p << QPointF(r.i16(countAt + 2 + 4 * i), r.i16(countAt + 4 + 4 * i));
        return p;
    }
    // A bitmap record: its destination, source and packed DIB at `dibAt`.
    void dib(const Reader& r, QRectF dst, QRectF src, size_t dibAt, uint32_t rop) {
        if (!r.has(dibAt, 40) && !r.has(dibAt, 12)) return;
        size_t head = packedDibHeaderSize(r, dibAt);
        if (!head || !r.has(dibAt, head)) return;
        auto img = dibToImage(r.p + dibAt, head, r.p + dibAt + head, r.n - dibAt - head);
        if (!img) return;
        int32_t dibHeight = r.u32(dibAt) == 12 ? r.i16(dibAt + 6) : r.i32(dibAt + 8);
        if (dibHeight > 0) src.moveTop(img->height() - src.top() - src.height());
        c_.image(dst, *img, src, rop);
    }
    void record(uint16_t fn, const Reader& r) {
        switch (fn) {
            case 0x020B:
                winOrg_ = yx(r, 0);
                update();
                break;
            case 0x020C:
                winExt_ = yx(r, 0);
                update();
                break;
            case 0x0209:
                c_.textColor_ = colorRef(r.u32(0));
                break;
            case 0x0106:
                c_.fillRule_ = r.u16(0) == 2 ? Qt::WindingFill : Qt::OddEvenFill;
                break;
            case 0x0214:
                c_.moveTo(yx(r, 0));
                break;
            case 0x0213:
                c_.lineTo(yx(r, 0));
                break;
            case 0x041B:
                c_.rect(ltrb(r, 0));
                break;
            case 0x0418:
                c_.ellipse(ltrb(r, 0));
                break;
            case 0x061C:
                c_.rect(ltrb(r, 4), r.i16(2), r.i16(0));
                break;
            case 0x0324:
                if (auto p = poly(r, 0)) c_.polygon(*p);
                break;
            case 0x0325:
                if (auto p = poly(r, 0)) c_.polyline(*p);
                break;
            case 0x0538: {
                uint16_t n = r.u16(0);
                if (!r.has(2, size_t(n) * 2)) break;
                size_t at = 2 + size_t(n) * 2;
                QPainterPath all;
                for (uint16_t i = 0; i < n; ++i) {
                    uint16_t cnt = r.u16(2 + 2 * i);
                    if (!r.has(at, size_t(cnt) * 4)) return;
                    QPolygonF p;
                    for (uint16_t j = 0; j < cnt; ++j)
                        p << QPointF(r.i16(at + 4 * j), r.i16(at + 4 * j + 2));
                    all.addPolygon(p);
                    all.closeSubpath();
                    at += size_t(cnt) * 4;
                }
                all.setFillRule(c_.fillRule_);
                c_.painter().setPen(c_.pen_);
                c_.painter().setBrush(c_.brush_);
                c_.painter().drawPath(all);
                break;
            }
            case 0x02FA: {
                Object o;
                o.kind = Object::Pen;
                o.pen = makePen(r.u16(0), r.i16(2), r.u32(6));
                add(o);
                break;
            }
            case 0x02FC: {
                Object o;
                o.kind = Object::Brush;
                o.brush = makeBrush(r.u16(0), r.u32(2));
                add(o);
                break;
            }
            case 0x02FB: {
                Object o;
                o.kind = Object::Font;
                o.fontHeight = r.i16(0);
                add(o);
                break;
            }
            case 0x00F7:  // palette
            case 0x0142:  // pattern brushes
            case 0x01F9:
            case 0x06FF: {  // region
                Object o;
                o.kind = fn == 0x0142 || fn == 0x01F9 ? Object::Brush : Object::Other;
                o.brush = QBrush(Qt::gray);
                add(o);
                break;
            }
            case 0x012D: {
                uint16_t i = r.u16(0);
                if (i >= objects_.size()) break;
                const Object& o = objects_[i];
                if (o.kind == Object::Pen) c_.pen_ = o.pen;
                if (o.kind == Object::Brush) c_.brush_ = o.brush;
                if (o.kind == Object::Font) c_.fontHeight_ = o.fontHeight;
                break;
            }
            case 0x01F0: {
                uint16_t i = r.u16(0);
                if (i < objects_.size()) objects_[i] = Object();
                break;
            }
            case 0x0F43: {  // STRETCHDIB
                uint32_t rop = r.u32(0);
                QRectF src(r.i16(12), r.i16(10), r.i16(8), r.i16(6));
                QRectF dst(r.i16(20), r.i16(18), r.i16(16), r.i16(14));
                dib(r, dst, src, 22, rop);
                break;
            }
            case 0x0B41: {  // DIBSTRETCHBLT
                uint32_t rop = r.u32(0);
                if (r.n <= 20) break;
                QRectF src(r.i16(10), r.i16(8), r.i16(6), r.i16(4));
                QRectF dst(r.i16(18), r.i16(16), r.i16(14), r.i16(12));
                dib(r, dst, src, 20, rop);
                break;
            }
            case 0x0940: {  // DIBBITBLT
                uint32_t rop = r.u32(0);
                if (r.n <= 18) break;
                QRectF dst(r.i16(14), r.i16(12), r.i16(10), r.i16(8));
                QRectF src(r.i16(6), r.i16(4), r.i16(10), r.i16(8));
                dib(r, dst, src, 16, rop);
                break;
            }
            case 0x0A32: {  // EXTTEXTOUT
                QPointF at(r.i16(2), r.i16(0));
                uint16_t n = r.u16(4), opts = r.u16(6);
                size_t s = 8 + ((opts & 0x0006) ? 8 : 0);
                if (!r.has(s, n)) break;
                c_.text(at, QString::fromLatin1(reinterpret_cast<const char*>(r.p + s), n));
                break;
            }
            case 0x0521: {  // TEXTOUT
                uint16_t n = r.u16(0);
                size_t padded = (size_t(n) + 1) & ~size_t(1);
                if (!r.has(2, padded + 4)) break;
                QPointF at(r.i16(2 + padded + 2), r.i16(2 + padded));
                c_.text(at, QString::fromLatin1(reinterpret_cast<const char*>(r.p + 2), n));
                break;
            }
            default:
                break;
        }
    }

    const Reader& r_;
    Canvas& c_;
    int w_, h_;
    QPointF winOrg_, winExt_;
    std::vector<Object> objects_;
};

}  // namespace

void PlayMetafileInto(const std::string& path, Bitmap& target) {
    InputFile file(path);
    if (file.size() > (int64_t(256) << 20)) invalid();
    std::vector<uint8_t> bytes = file.readAll();
    Reader r{bytes.data(), bytes.size()};

    const bool emf = r.has(0, 88) && r.u32(0) == 1 && r.u32(40) == 0x464D4520;
    const bool wmf = r.has(0, 40) && r.u32(0) == 0x9AC6CDD7;
    if (!emf && !wmf) invalid();

    int w = 0, h = 0;
    std::optional<EmfInfo> info;
    QRectF bbox;
    if (emf) {
        info = emfHeader(r);
        // Width and height in screen pixels from the frame in hundredths of a millimetre.
        w = int(std::lround(double(info->frame[2] - info->frame[0]) * kScreenDpi / 2540.0));
        h = int(std::lround(double(info->frame[3] - info->frame[1]) * kScreenDpi / 2540.0));
    } else {
        int16_t l = r.i16(6), t = r.i16(8), rr = r.i16(10), b = r.i16(12);
        uint16_t inch = r.u16(14);
        if (inch == 0 || rr <= l || b <= t) invalid();
        uint16_t type = r.u16(22), headerWords = r.u16(24);
        if ((type != 1 && type != 2) || headerWords != 9) invalid();
        bbox = QRectF(l, t, rr - l, b - t);
        w = int(std::lround(double(rr - l) * kScreenDpi / inch));
        h = int(std::lround(double(b - t) * kScreenDpi / inch));
    }
    if (w <= 0 || h <= 0) invalid();
    Bitmap::checkedByteCount(w, h, 32);

    target.setHeight(h);
    target.setWidth(w);

    // Play into a display-format copy of the target, then draw it back: what the
    // metafile does not paint keeps the previous pixels.
    Bitmap canvasBits = target;
    canvasBits.setPixelFormat(PixelFormat::Device);
    QImage image(canvasBits.mutableBits(), w, h, int(canvasBits.stride()), QImage::Format_RGB32);
    {
        const bool text = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
        Canvas canvas(image, text);
        if (emf) {
            EmfPlayer player(r, *info, canvas, w, h);
            player.play();
        } else {
            WmfPlayer player(r, canvas, w, h, bbox);
            player.play(22 + size_t(r.u16(24)) * 2, r.u16(22 + 10));
        }
    }
    if (target.pixelFormat() == PixelFormat::Device)
        target = canvasBits;
    else
        target.draw(0, 0, canvasBits);
}

void InstallMetafilePlayer() {
    setMetafilePlayer(&PlayMetafileInto);
}

}  // namespace vornelle
