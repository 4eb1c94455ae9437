/*
 * Plays the records of an enhanced metafile onto a Canvas. emfHeader checks the header and reads
 * the frame and the reference device's pixels per millimetre. playEmf builds an EmfPlayer, whose
 * constructor turns that frame into a device-to-target transform; play then walks the records in
 * order and record dispatches each one by type. The player keeps the mapping state and rebuilds
 * the painter transform through update after every change to it. Pens, brushes, paths and the
 * current point live on the shared Canvas.
 */
#include "formats/qt/EmfPlayer.h"

#include <map>
#include <vector>

namespace vornelle::metafile {

EmfInfo emfHeader(const Reader& r) {
    // The record type at 0 and the signature at 40 are checked before any other field is trusted.
    // The declared total size must fit the buffer, cover the 88-byte header and be a multiple of
    // 4; invalid() throws otherwise.
    if (!r.has(0, 88) || r.u32(0) != 1 || r.u32(40) != 0x464D4520) invalid();
    uint32_t size = r.u32(4);
    if (size < 88 || size > r.n || size % 4) invalid();
    EmfInfo h{};
    for (int i = 0; i < 4; ++i) h.frame[i] = r.i32(24 + 4 * i);
    int32_t devW = r.i32(72), devH = r.i32(76), mmW = r.i32(80), mmH = r.i32(84);
    // Pixels per millimetre come from the reference size in pixels (at 72) over its size in
    // millimetres (at 80), so 1920 px over 508 mm gives about 3.78. A zero or negative size falls
    // back to the screen resolution per millimetre.
    h.devPerMmX = (devW > 0 && mmW > 0) ? double(devW) / mmW : kScreenDpi / 25.4;
    h.devPerMmY = (devH > 0 && mmH > 0) ? double(devH) / mmH : kScreenDpi / 25.4;
    return h;
}

namespace {

class EmfPlayer {
  public:
    // For a frame of 0 to 10000 hundredths of a millimetre at 3.78 px/mm, fx1 is 378, and a
    // 500-pixel target gives sx of about 1.32. An empty or reversed frame keeps a scale of 1. The
    // final update() installs the transform before any record plays.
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

    // Stops at type 14, at the buffer's end, or at a size below 8, not a multiple of 4 or past the
    // buffer. It also stops after ten million records. Each handler gets a Reader over only its
    // own record, so its offsets count from the type field and its range checks end at the record.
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
    // box takes two corners (left, top, right, bottom), so its extent can come out negative;
    // Canvas normalizes it.
    QPointF pt(const Reader& r, size_t off) const { return QPointF(r.i32(off), r.i32(off + 4)); }
    QPointF pt16(const Reader& r, size_t off) const { return QPointF(r.i16(off), r.i16(off + 2)); }
    QRectF box(const Reader& r, size_t off) const {
        return QRectF(QPointF(r.i32(off), r.i32(off + 4)),
                      QPointF(r.i32(off + 8), r.i32(off + 12)));
    }

    // Points of a POLY* record: bounds (16 bytes), count, points (32- or 16-bit).
    std::optional<QPolygonF> points(const Reader& r, bool small) const {
        // A count whose points would run past the record is refused: a 44-byte record of 32-bit
        // points holds (44 - 28) / 8 = 2 points. Dividing the room, rather than multiplying the
        // count, cannot overflow.
        uint32_t n = r.u32(24);
        size_t each = small ? 4 : 8;
        if (n > (r.n - 28) / each) return std::nullopt;
        QPolygonF poly;
        poly.reserve(int(n));
        for (uint32_t i = 0; i < n; ++i)
            poly << (small ? pt16(r, 28 + i * each) : pt(r, 28 + i * each));
        return poly;
    }

    // The counts table starts at 32 and the points follow it, with k running through the shared
    // point array. For polygons of 3 and 4 points, the points start at 40 and the second polygon
    // starts at k = 3. Closed polygons are gathered into one path, so the fill rule applies across
    // all of them. Open ones are drawn one by one.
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
            // An over-long count ends the record: closed polygons gathered so far are dropped,
            // while open ones already drawn stay.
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
        // ux and uy are device pixels per logical unit. Modes 2 to 6 derive them from pixels per
        // millimetre and negate y so it grows upward; mode 2 at 3.78 px/mm gives 0.378 and -0.378.
        // Modes 7 and 8 use viewport over window extents. Any other mode keeps 1.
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
                // Both axes take the smaller magnitude but keep their own signs, so a window of
                // 1000 x 1000 over a viewport of 500 x -250 gives 0.25 and -0.25.
                if (mapMode_ == 7) {
                    double m = std::min(std::fabs(ux), std::fabs(uy));
                    ux = ux < 0 ? -m : m;
                    uy = uy < 0 ? -m : m;
                }
                break;
            default:
                break;
        }
        // The window origin lands on the viewport origin. In Qt's row-vector order, the world
        // transform applies first, then page, then device-to-target.
        page =
            QTransform(ux, 0, 0, uy, vpOrg_.x() - winOrg_.x() * ux, vpOrg_.y() - winOrg_.y() * uy);
        c_.apply(world_ * page * deviceToTarget_);
    }

    // Each 16-bit variant shares its handler with the 32-bit one through points(r, true). Bezier
    // types 5 and 88 continue from the current point; types 2 and 85 start at their own first
    // point. Unlisted types are skipped.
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
                // Only the mapping state, pen and brush are saved. The fill rule, text colour,
                // font height and any open path are not.
                saved_.push_back(
                    {world_, winOrg_, winExt_, vpOrg_, vpExt_, mapMode_, c_.pen_, c_.brush_});
                break;
            case 34:
                // A restore with nothing saved is ignored.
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
                // Mode 2 applies x before the current world transform, and mode 3 applies it
                // after. Any other mode value leaves the world transform unchanged but still
                // rebuilds the transform.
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
                // Stock ids never reach the table, and an unknown handle is ignored. Selecting
                // copies the pen, brush or height onto the canvas, so deleting the object later
                // keeps the selection.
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
                // Opens an empty path bracket. Shapes drawn until it ends are collected instead of
                // painted, and a second opening discards the first.
                c_.path_ = QPainterPath();
                break;
            case 61:
                if (c_.path_) c_.path_->closeSubpath();
                break;
            case 62:
                // Fills only here; type 63 fills and strokes, type 64 only strokes. Nothing
                // happens if no path is open.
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

    // Offsets are relative to the record. A zero information size means the record carries no
    // bitmap, and either range running past the record yields nothing.
    std::optional<QImage> dibAt(const Reader& r, uint32_t offBmi, uint32_t cbBmi, uint32_t offBits,
                                uint32_t cbBits) const {
        if (!cbBmi || !r.has(offBmi, cbBmi) || !r.has(offBits, cbBits)) return std::nullopt;
        return dibImage(r.p + offBmi, cbBmi, r.p + offBits, cbBits);
    }

    // Without a bitmap, only BLACKNESS, WHITENESS and PATCOPY paint. The stretching form reads
    // source extents at 100 and 104; the other form copies a source area the size of the
    // destination.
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
        // The destination extent sits at 72 and 76, apart from its origin; the raster operation is
        // at 68.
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
        // Always flips the rows as for a bottom-up picture and always copies.
        double ys = img->height() - r.i32(36) - ch;
        c_.image(dst, *img, QRectF(r.i32(32), ys, cw, ch), 0x00CC0020);
    }

    // The point is at 36, the count at 44 and the string offset at 48. Strings over 100000 units
    // or running past the record are dropped.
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
    // Extents start at 1, so modes 7 and 8 scale by 1 until they are set. mapMode_ 1 takes
    // update's default of one unit per device pixel.
    QPointF winOrg_{0, 0}, winExt_{1, 1}, vpOrg_{0, 0}, vpExt_{1, 1};
    int mapMode_ = 1;
    double devPerMmX_ = 1, devPerMmY_ = 1;
    std::map<uint32_t, Object> objects_;
    std::vector<Saved> saved_;
};

}  // namespace

// The player lasts only this call, but the pen, brush and other state it set stay on the canvas.
void playEmf(const Reader& r, const EmfInfo& info, Canvas& canvas, int w, int h) {
    EmfPlayer player(r, info, canvas, w, h);
    player.play();
}

}  // namespace vornelle::metafile
