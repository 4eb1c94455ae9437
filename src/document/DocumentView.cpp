// The view, crop, clipboard and readout operations of the document.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "document/ImageDocument.h"
#include "graphics/Errors.h"

namespace vornelle {

namespace {

// Real to whole pixels: nearest, ties to even.
int roundEven(double v) {
    return int(std::nearbyint(v));
}

// A real number as the French readouts show it: a decimal comma, no digit grouping,
// rounded to nearest from the exact binary value. Done here rather than through a locale,
// so that the document layer (and the batch converter built on it) needs no Qt.
std::string formatFixed(double v, int decimals) {
    char text[512];  // room for any double in fixed notation
    const auto [end, ec] =
        std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return "?";
    std::string out(text, end);
    std::replace(out.begin(), out.end(), '.', ',');
    return out;
}

// Dividing real numbers as the user interface expects: by zero is an error.
double divide(double a, double b) {
    if (b == 0) {
        throw Error(a == 0 ? "Opération en virgule flottante incorrecte"
                           : "Division par zéro en virgule flottante");
    }
    return a / b;
}

std::string sizeLabel(const char* head, int pixels, double pixelsPerCm) {
    return std::string(head) + std::to_string(pixels) + " pixels soit " +
           formatFixed(pixels / pixelsPerCm, 2) + " cm";
}

}  // namespace

ImageDocument::ImageDocument(ViewMode viewMode) : viewMode_(viewMode) {}

void ImageDocument::setChangeListener(ChangeListener listener) {
    listener_.call = std::move(listener);
}

void ImageDocument::setWorkRunner(WorkRunner runner) {
    runner_.call = std::move(runner);
}

void ImageDocument::notify(Change kind, bool viewBuilt) const {
    if (listener_.call) listener_.call(DocumentChange{kind, viewBuilt});
}

void ImageDocument::viewChanged(Change kind) {
    // The listener hears of the change also when the view cannot be made (no memory for
    // it): the picture has changed all the same, and the view is left empty.
    try {
        buildView();
    } catch (...) {
        notify(kind, false);
        throw;
    }
    notify(kind, viewMode_ == ViewMode::Shown);
}

double ImageDocument::sizePixelsPerCm() const {
    return pixelsPerCm_ > 0 ? pixelsPerCm_ : kDefaultResolution / 2.54;
}

int ImageDocument::fitZoom() const {
    int z = 100;
    const int w = workBitmap_.width(), h = workBitmap_.height();
    if (w > 0 && h > 0) {
        z = h < w ? roundEven(50000.0 / w) : roundEven(40000.0 / h);
        if (z >= 100) z = 100;
    }
    return z;
}

void ImageDocument::setZoom(int percent) {
    if (percent == zoom_ && viewCurrent_) return;
    zoom_ = percent;
    viewChanged(Change::Zoom);
}

void ImageDocument::buildView() {
    // The old view's memory goes back before the new one is taken.
    viewBitmap_.clear();
    viewCurrent_ = false;
    const double s = zoom_ / 100.0;
    const int w = roundEven(workBitmap_.width() * s);
    const int h = roundEven(s * workBitmap_.height());
    const bool transparent = workBitmap_.transparent();
    if (viewMode_ == ViewMode::Hidden || workBitmap_.isEmpty() || w <= 0 || h <= 0) {
        // Nothing to show.
    } else if (w == workBitmap_.width() && h == workBitmap_.height() && !transparent) {
        // Full size: the view shares the picture's pixels.
        viewBitmap_ = workBitmap_;
    } else {
        // The stretch writes every pixel, so the view is not filled first, except where
        // the picture's transparent colour leaves it alone: there it shows white.
        viewBitmap_.create(w, h, workBitmap_.pixelFormat(), workBitmap_.palette());
        if (transparent) viewBitmap_.fill(kWhite);
        viewBitmap_.stretchDraw(Rect{0, 0, w, h}, workBitmap_);
    }
    viewCurrent_ = true;
}

void ImageDocument::crop(const Rect& viewRect) {
    const double ax = divide(workBitmap_.width(), viewBitmap_.width());
    const double ay = divide(workBitmap_.height(), viewBitmap_.height());
    cropPicture(Rect{roundEven(viewRect.left * ax), roundEven(viewRect.top * ay),
                     roundEven(ax * viewRect.right), roundEven(ay * viewRect.bottom)});
}

void ImageDocument::cropPicture(const Rect& pictureRect) {
    // Clamped to the picture: what lies outside it has no pixels to keep.
    const auto clampX = [&](int v) { return std::clamp(v, 0, workBitmap_.width()); };
    const auto clampY = [&](int v) { return std::clamp(v, 0, workBitmap_.height()); };
    const Rect r{clampX(pictureRect.left), clampY(pictureRect.top), clampX(pictureRect.right),
                 clampY(pictureRect.bottom)};
    PictureState before = currentState();
    const Bitmap& source = before.work;
    const int w = std::max(0, r.width()), h = std::max(0, r.height());
    workBitmap_.setSize(w, h);
    if (w > 0 && h > 0) workBitmap_.copyRect(Rect{0, 0, w, h}, source, r);
    pictureChanged(std::move(before), Change::Crop);
}

void ImageDocument::reset() {
    // Back to the loaded picture, which a file holds. A reset that changes nothing is
    // not a step.
    const Bitmap& w = workBitmap_;
    const Bitmap& l = loadedBitmap_;
    const bool same = (w.isEmpty() && l.isEmpty()) ||
                      (w.sharesPixelsWith(l) && w.palette() == l.palette() &&
                       w.transparent() == l.transparent() &&
                       w.hasExplicitTransparentColor() == l.hasExplicitTransparentColor() &&
                       w.transparentColor() == l.transparentColor());
    PictureState before = currentState();
    workBitmap_ = loadedBitmap_;
    if (same) {
        stateId_ = loadedStateId_;
        viewChanged(Change::Reset);
        return;
    }
    pictureChanged(std::move(before), Change::Reset, loadedStateId_);
}

void ImageDocument::paste(const Bitmap& picture) {
    PictureState before = currentState();
    workBitmap_ = picture;
    pictureChanged(std::move(before), Change::Paste);
}

std::string ImageDocument::widthLabel() const {
    return sizeLabel("Largeur : ", workBitmap_.width(), sizePixelsPerCm());
}

std::string ImageDocument::heightLabel() const {
    return sizeLabel("Hauteur : ", workBitmap_.height(), sizePixelsPerCm());
}

std::string ImageDocument::pointerText(int viewX, int viewY) const {
    if (viewBitmap_.isEmpty() || workBitmap_.isEmpty()) return "Pas d'image";
    const double fx = double(viewX) / viewBitmap_.width();
    const double fy = double(viewY) / viewBitmap_.height();
    const int px = roundEven(workBitmap_.width() * fx);
    const int py = roundEven(workBitmap_.height() * fy);
    double cx = 0, cy = 0;
    if (pixelsPerCm_ > 0) {
        cx = px / pixelsPerCm_;
        cy = py / pixelsPerCm_;
    }
    return "Coordonnées réelles : x = " + std::to_string(px) + " y = " + std::to_string(py) +
           "\r soit x=" + formatFixed(cx, 1) + " cm y=" + formatFixed(cy, 1) + " cm";
}

}  // namespace vornelle
