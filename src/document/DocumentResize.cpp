// Stretching the picture to a new size, for the resize dialog and the batch converter.
#include <algorithm>

#include "document/ImageDocument.h"

#include "graphics/Errors.h"

namespace vornelle {

namespace {
constexpr int kMinSide = 1;
constexpr int kMaxSide = 10000;
}  // namespace

void ImageDocument::stretchTo(int width, int height) {
    if (WorkBitmap.isEmpty()) throw Error("Il n'ya pas d'image !");
    width = std::clamp(width, kMinSide, kMaxSide);
    height = std::clamp(height, kMinSide, kMaxSide);

    // The new picture is built aside so that a failure leaves WorkBitmap whole. It keeps
    // the format, colour table and transparency of the old one; the stretch overwrites
    // every pixel, so it starts uninitialised rather than white.
    Bitmap resized;
    resized.create(width, height, WorkBitmap.pixelFormat(), WorkBitmap.palette());
    resized.setTransparent(WorkBitmap.transparent());
    if (WorkBitmap.hasExplicitTransparentColor())
        resized.setTransparentColor(WorkBitmap.transparentColor());
    resized.setFileTraits(WorkBitmap.fileTraits());

    // The transparent mark says how the picture is drawn elsewhere, not which pixels it
    // has: the stretch carries every pixel across.
    Bitmap source = WorkBitmap;
    source.setTransparent(false);
    resized.stretchDraw(Rect{0, 0, width, height}, source);

    ResizeSource = WorkBitmap;
    WorkBitmap = std::move(resized);
    ViewBitmap = WorkBitmap;
}

}  // namespace vornelle
