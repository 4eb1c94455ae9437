// Metafiles: reading and playing enhanced metafiles (EMF) and placeable Windows
// metafiles (WMF) into a picture, with QPainter doing the drawing.
//
// Only the records that draw a picture are played: mapping, transforms, pens, brushes,
// lines, polygons, rectangles, ellipses, paths, bitmaps and (when a GUI is running) text.
// Everything else is skipped. Every count and offset is checked against its record.
// The players are EmfPlayer.cpp and WmfPlayer.cpp; their shared drawing state is
// MetafileCanvas.
#include "formats/qt/MetafilePlayer.h"

#include <QGuiApplication>
#include <QImage>

#include <climits>
#include <cmath>
#include <optional>
#include <vector>

#include "formats/FileIO.h"
#include "formats/qt/EmfPlayer.h"
#include "formats/qt/WmfPlayer.h"
#include "graphics/Errors.h"
#include "graphics/Limits.h"

namespace vornelle {

using metafile::EmfInfo;
using metafile::invalid;
using metafile::kScreenDpi;

namespace {

// Screen pixels of a length in file units at `perInch` units to the inch, in 64 bits from
// the two 32-bit ends (any pair of ends, INT32_MIN to INT32_MAX, is defined); 0 when it
// is empty, reversed or beyond what a picture's side can be.
int pixelsOf(int64_t from, int64_t to, double perInch) {
    const double px = std::round(double(to - from) * kScreenDpi / perInch);
    return px >= 1 && px <= double(INT_MAX) ? int(px) : 0;
}

}  // namespace

void PlayMetafileInto(const std::string& path, Bitmap& target) {
    InputFile file(path);
    if (file.size() > (int64_t(256) << 20)) invalid();
    const limits::Reservation bytesShare(uint64_t(file.size()));
    std::vector<uint8_t> bytes = file.readAll();
    metafile::Reader r{bytes.data(), bytes.size()};

    const bool emf = r.has(0, 88) && r.u32(0) == 1 && r.u32(40) == 0x464D4520;
    const bool wmf = r.has(0, 40) && r.u32(0) == 0x9AC6CDD7;
    if (!emf && !wmf) invalid();

    int w = 0, h = 0;
    std::optional<EmfInfo> info;
    QRectF bbox;
    if (emf) {
        info = metafile::emfHeader(r);
        // Width and height in screen pixels from the frame in hundredths of a millimetre.
        w = pixelsOf(info->frame[0], info->frame[2], 2540.0);
        h = pixelsOf(info->frame[1], info->frame[3], 2540.0);
    } else {
        int16_t l = r.i16(6), t = r.i16(8), rr = r.i16(10), b = r.i16(12);
        uint16_t inch = r.u16(14);
        if (inch == 0 || rr <= l || b <= t) invalid();
        uint16_t type = r.u16(22), headerWords = r.u16(24);
        if ((type != 1 && type != 2) || headerWords != 9) invalid();
        bbox = QRectF(l, t, rr - l, b - t);
        w = pixelsOf(l, rr, inch);
        h = pixelsOf(t, b, inch);
    }
    if (w <= 0 || h <= 0) invalid();
    // A frame absurd for the records that draw it is a bad file, not a picture to allocate.
    if (!limits::metafileCanHold(uint64_t(w) * uint64_t(h), bytes.size())) invalid();
    limits::pictureBytes(w, h, 32);

    target.setHeight(h);
    target.setWidth(w);

    // The records draw into the target itself when it has the display format; another
    // format is played into a display-format copy that is then drawn back. Either way
    // what the metafile does not paint keeps the previous pixels.
    const bool direct = target.pixelFormat() == PixelFormat::Device;
    Bitmap copy;
    if (!direct) {
        copy = target;
        copy.setPixelFormat(PixelFormat::Device);
    }
    Bitmap& canvasBits = direct ? target : copy;
    QImage image(canvasBits.mutableBits(), w, h, int(canvasBits.stride()), QImage::Format_RGB32);
    {
        const bool text = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
        metafile::Canvas canvas(image, text);
        if (emf) {
            metafile::playEmf(r, *info, canvas, w, h);
        } else {
            metafile::playWmf(r, canvas, w, h, bbox, 22 + size_t(r.u16(24)) * 2, r.u16(22 + 10));
        }
    }
    if (!direct) target.draw(0, 0, copy);
}

void InstallMetafilePlayer() {
    setMetafilePlayer(&PlayMetafileInto);
}

}  // namespace vornelle
