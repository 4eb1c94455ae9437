/*
 * Plays the records of a placeable Windows metafile into a Canvas. The constructor sets the window
 * to the bounding box, and play walks the records by their size in words. record dispatches on
 * each function number: it moves the window, changes the canvas state or draws. Pens, brushes and
 * font heights made by records sit in an object table that later records select or delete by
 * index. Each window origin or extent record rebuilds the canvas transform through update.
 */
#include "formats/qt/WmfPlayer.h"

#include <vector>

namespace vornelle::metafile {

namespace {

class WmfPlayer {
  public:
    // The window starts as the bounding box, so the w x h target shows that box even when no
    // window record ever comes.
    WmfPlayer(const Reader& r, Canvas& c, int w, int h, QRectF bbox) : r_(r), c_(c), w_(w), h_(h) {
        winOrg_ = bbox.topLeft();
        winExt_ = QPointF(bbox.width(), bbox.height());
        update();
    }

    void play(size_t at, size_t objectCount) {
        // Every slot starts as None, and the table is capped at 65535 slots.
        objects_.assign(std::min<size_t>(objectCount, 65535), Object());
        // Each record moves `at` forward by at least 6 bytes, so the loop ends anyway; the guard
        // also caps the number of records played.
        for (int guard = 0; guard < 10000000; ++guard) {
            if (!r_.has(at, 6)) return;
            uint64_t words = r_.u32(at);
            uint16_t fn = r_.u16(at + 4);
            // A record needs at least 3 words for its size and function. One that reaches past the
            // data stops play rather than being skipped.
            if (words < 3 || !r_.has(at, size_t(words) * 2)) return;
            // Function 0 ends the records.
            if (fn == 0) return;
            // The record's reader covers only its parameters, so reading past them yields 0
            // instead of the next record's bytes.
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
    // Maps the window onto the target. For example, origin (100,200), extent (1000,500), w=500 and
    // h=250 give sx=sy=0.5 and a shift of (-50,-100), so (100,200) lands at (0,0) and (1100,700)
    // at (500,250). A zero extent scales by 1.
    void update() {
        double sx = winExt_.x() ? w_ / winExt_.x() : 1, sy = winExt_.y() ? h_ / winExt_.y() : 1;
        c_.apply(QTransform(sx, 0, 0, sy, -winOrg_.x() * sx, -winOrg_.y() * sy));
    }
    // Takes the lowest free slot. When every slot is taken, the object is not stored.
    void add(const Object& o) {
        for (auto& slot : objects_) {
            if (slot.kind == Object::None) {
                slot = o;
                return;
            }
        }
    }
    // A u16 point count, then x, y pairs. nullopt when the points would run past the record.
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
        if (dibAt >= r.n) return;
        auto img = dibImage(r.p + dibAt, r.n - dibAt, nullptr, 0);
        if (!img) return;
        // A 12-byte header stores the height as i16 at 6; other headers store it as i32 at 8.
        int32_t dibHeight = r.u32(dibAt) == 12 ? r.i16(dibAt + 6) : r.i32(dibAt + 8);
        // A positive height means rows run bottom up, so the source rectangle is flipped. With an
        // image height of 100, a top of 10 and a height of 20, the new top is 70.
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
                // Only 2 selects winding; every other value selects odd-even.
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
                // The two words stored before the rectangle go to rect as its extra arguments, the
                // second one first.
                c_.rect(ltrb(r, 4), r.i16(2), r.i16(0));
                break;
            case 0x0324:
                if (auto p = poly(r, 0)) c_.polygon(*p);
                break;
            case 0x0325:
                if (auto p = poly(r, 0)) c_.polyline(*p);
                break;
            // A polygon count, then one point count per polygon, then all the points. Drawing them
            // as one path lets overlaps follow the fill rule. A point list that overruns the
            // record drops the whole record.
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
            // These objects are not played, but each still takes a slot so that later indices line
            // up. Pattern brushes become a grey brush.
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
                // An index outside the table is ignored. Selecting an Other or empty slot changes
                // nothing.
                if (i >= objects_.size()) break;
                const Object& o = objects_[i];
                if (o.kind == Object::Pen) c_.pen_ = o.pen;
                if (o.kind == Object::Brush) c_.brush_ = o.brush;
                if (o.kind == Object::Font) c_.fontHeight_ = o.fontHeight;
                break;
            }
            case 0x01F0: {
                uint16_t i = r.u16(0);
                // The freed slot is the first candidate for the next add.
                if (i < objects_.size()) objects_[i] = Object();
                break;
            }
            case 0x0F43: {  // STRETCHDIB
                uint32_t rop = r.u32(0);
                // Parameters are stored in reverse, so the rectangle words read backwards. The DIB
                // starts at 22.
                QRectF src(r.i16(12), r.i16(10), r.i16(8), r.i16(6));
                QRectF dst(r.i16(20), r.i16(18), r.i16(16), r.i16(14));
                dib(r, dst, src, 22, rop);
                break;
            }
            case 0x0B41: {  // DIBSTRETCHBLT
                uint32_t rop = r.u32(0);
                // With 20 bytes or fewer there is no bitmap to draw.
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
                // The record gives a single size, so the source reuses the destination's width and
                // height.
                QRectF src(r.i16(6), r.i16(4), r.i16(10), r.i16(8));
                dib(r, dst, src, 16, rop);
                break;
            }
            case 0x0A32: {  // EXTTEXTOUT
                QPointF at(r.i16(2), r.i16(0));
                uint16_t n = r.u16(4), opts = r.u16(6);
                // Either flag in 0x0006 means an 8-byte rectangle comes before the string. The
                // bytes are read as Latin-1.
                size_t s = 8 + ((opts & 0x0006) ? 8 : 0);
                if (!r.has(s, n)) break;
                c_.text(at, QString::fromLatin1(reinterpret_cast<const char*>(r.p + s), n));
                break;
            }
            case 0x0521: {  // TEXTOUT
                uint16_t n = r.u16(0);
                // The string is padded to an even length, and y then x follow it. For n=5, padded
                // is 6, y is at 8 and x at 10.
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

    // Refers to the caller's reader, which must outlive the player; playWmf keeps both on its
    // stack.
    const Reader& r_;
    Canvas& c_;
    int w_, h_;
    QPointF winOrg_, winExt_;
    std::vector<Object> objects_;
};

}  // namespace

void playWmf(const Reader& r, Canvas& canvas, int w, int h, QRectF bbox, size_t at,
             size_t objects) {
    WmfPlayer player(r, canvas, w, h, bbox);
    player.play(at, objects);
}

}  // namespace vornelle::metafile
