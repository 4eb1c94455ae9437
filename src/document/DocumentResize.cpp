// Stretching the picture to a new size, for the resize dialog and the batch converter.
#include <algorithm>
#include <cmath>

#include "document/ImageDocument.h"

#include "graphics/Errors.h"

namespace vornelle {

namespace {

// Rows stretched between two reports of progress: enough pixels for the stretch to
// spread each band over the cores.
int bandRows(int width) {
    constexpr int kBandPixels = 1 << 22;
    return std::max(16, kBandPixels / std::max(1, width));
}

}  // namespace

void ImageDocument::stretchTo(int width, int height) {
    if (workBitmap_.isEmpty()) throw Error("Il n'ya pas d'image !");
    width = std::clamp(width, kMinSide, kMaxSide);
    height = std::clamp(height, kMinSide, kMaxSide);

    // The new picture is built aside so that a failure leaves WorkBitmap whole. It keeps
    // the format, colour table and transparency of the old one; the stretch overwrites
    // every pixel, so it starts uninitialised rather than white.
    Bitmap resized;
    resized.create(width, height, workBitmap_.pixelFormat(), workBitmap_.palette());
    resized.setTransparent(workBitmap_.transparent());
    if (workBitmap_.hasExplicitTransparentColor())
        resized.setTransparentColor(workBitmap_.transparentColor());
    resized.setFileTraits(workBitmap_.fileTraits());

    // The transparent mark says how the picture is drawn elsewhere, not which pixels it
    // has: the stretch carries every pixel across.
    Bitmap source = workBitmap_;
    source.setTransparent(false);
    // Band by band, each row being made from the source alone: the same pixels as one
    // stretch of the whole.
    run(WorkKind::Resize, [&](const WorkContext& work) {
        const int band = bandRows(width);
        for (int y = 0; y < height; y += band) {
            const int end = std::min(height, y + band);
            resized.stretchDraw(Rect{0, 0, width, height}, source, y, end);
            if (work.progress) work.progress(end, height);
        }
    });

    PictureState before = currentState();
    resizeSource_ = workBitmap_;
    workBitmap_ = std::move(resized);
    pictureChanged(std::move(before), Change::Resize);
}

std::pair<int, int> ImageDocument::keptProportions(int width, int height, double aspectRatio) {
    const auto inRange = [](int side) { return side >= kMinSide && side <= kMaxSide; };
    if ((inRange(width) && inRange(height)) || !(aspectRatio > 0)) return {width, height};
    // Nearest whole side, ties to even, held within range.
    const auto side = [](double v) {
        return int(std::nearbyint(std::clamp(v, double(kMinSide), double(kMaxSide))));
    };
    if (!inRange(width)) {
        width = std::clamp(width, kMinSide, kMaxSide);
        const double h = width * aspectRatio;
        if (h <= kMaxSide) return {width, side(h)};
        return {side(kMaxSide / aspectRatio), kMaxSide};
    }
    height = std::clamp(height, kMinSide, kMaxSide);
    const double w = height / aspectRatio;
    if (w <= kMaxSide) return {side(w), height};
    return {kMaxSide, side(kMaxSide * aspectRatio)};
}

}  // namespace vornelle
