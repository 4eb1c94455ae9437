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

void PlayMetafileInto(const std::string& path, Bitmap& target) {
    InputFile file(path);
    if (file.size() > (int64_t(256) << 20)) invalid();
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
    limits::pictureBytes(w, h, 32);

    target.setHeight(h);
    target.setWidth(w);

    // Play into a display-format copy of the target, then draw it back: what the
    // metafile does not paint keeps the previous pixels.
    Bitmap canvasBits = target;
    canvasBits.setPixelFormat(PixelFormat::Device);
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
    if (target.pixelFormat() == PixelFormat::Device)
        target = canvasBits;
    else
        target.draw(0, 0, canvasBits);
}

void InstallMetafilePlayer() {
    setMetafilePlayer(&PlayMetafileInto);
}

}  // namespace vornelle
