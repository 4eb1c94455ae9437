// The view, crop, clipboard and readout operations of the document.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <QLocale>

#include "document/ImageDocument.h"
#include "graphics/Errors.h"

namespace vornelle {

namespace {

// Real to whole pixels: nearest, ties to even.
int roundEven(double v) {
    return int(std::nearbyint(v));
}

// A real number with the default locale's decimal separator and no digit grouping.
std::string formatFixed(double v, int decimals) {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(v, 'f', decimals).toStdString();
}

// Pixels per centimetre for the readouts: 72 dots per inch until a file was loaded.
double labelPixelsPerCm(double pixelsPerCm) {
    return pixelsPerCm > 0 ? pixelsPerCm : 72.0 / 2.54;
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
           formatFixed(pixels / labelPixelsPerCm(pixelsPerCm), 2) + " cm";
}

}  // namespace

int ImageDocument::fitZoom() const {
    int z = 100;
    const int w = WorkBitmap.width(), h = WorkBitmap.height();
    if (w > 0 && h > 0) {
        z = h < w ? roundEven(50000.0 / w) : roundEven(40000.0 / h);
        if (z >= 100) z = 100;
    }
    return z;
}

void ImageDocument::rebuildView(int percent) {
    const double s = percent / 100.0;
    const int w = roundEven(WorkBitmap.width() * s);
    const int h = roundEven(s * WorkBitmap.height());
    if (WorkBitmap.isEmpty() || w <= 0 || h <= 0) {
        ViewBitmap.clear();
        return;
    }
    const bool transparent = WorkBitmap.transparent();
    if (w == WorkBitmap.width() && h == WorkBitmap.height() && !transparent) {
        // Full size: the view shares the picture's pixels.
        ViewBitmap = WorkBitmap;
        return;
    }
    // The stretch writes every pixel, so the view is not filled first, except where the
    // picture's transparent colour leaves it alone: there it shows white.
    ViewBitmap.clear();  // the old view's memory goes back before the new one is taken
    ViewBitmap.create(w, h, WorkBitmap.pixelFormat(), WorkBitmap.palette());
    if (transparent) ViewBitmap.fill(kWhite);
    ViewBitmap.stretchDraw(Rect{0, 0, w, h}, WorkBitmap);
}

void ImageDocument::crop(const Rect& viewRect) {
    const double ax = divide(WorkBitmap.width(), ViewBitmap.width());
    const double ay = divide(WorkBitmap.height(), ViewBitmap.height());
    // Clamped to the picture: what lies outside it has no pixels to keep.
    const auto clampX = [&](double v) { return std::clamp(roundEven(v), 0, WorkBitmap.width()); };
    const auto clampY = [&](double v) { return std::clamp(roundEven(v), 0, WorkBitmap.height()); };
    const Rect r{clampX(viewRect.left * ax), clampY(viewRect.top * ay), clampX(ax * viewRect.right),
                 clampY(ay * viewRect.bottom)};
    const Bitmap source = WorkBitmap;
    const int w = std::max(0, r.width()), h = std::max(0, r.height());
    WorkBitmap.setSize(w, h);
    if (w > 0 && h > 0) WorkBitmap.copyRect(Rect{0, 0, w, h}, source, r);
    ViewBitmap = WorkBitmap;
}

void ImageDocument::reset() {
    WorkBitmap = LoadedBitmap;
}

void ImageDocument::paste(const Bitmap& picture) {
    WorkBitmap = picture;
    ViewBitmap = WorkBitmap;
}

std::string ImageDocument::widthLabel() const {
    return sizeLabel("Largeur : ", WorkBitmap.width(), PixelsPerCm);
}

std::string ImageDocument::heightLabel() const {
    return sizeLabel("Hauteur : ", WorkBitmap.height(), PixelsPerCm);
}

std::string ImageDocument::pointerText(int viewX, int viewY) const {
    if (ViewBitmap.isEmpty() || WorkBitmap.isEmpty()) return "Pas d'image";
    const double fx = double(viewX) / ViewBitmap.width();
    const double fy = double(viewY) / ViewBitmap.height();
    const int px = roundEven(WorkBitmap.width() * fx);
    const int py = roundEven(WorkBitmap.height() * fy);
    double cx = 0, cy = 0;
    if (PixelsPerCm > 0) {
        cx = px / PixelsPerCm;
        cy = py / PixelsPerCm;
    }
    return "Coordonnées réelles : x = " + std::to_string(px) + " y = " + std::to_string(py) +
           "\r soit x=" + formatFixed(cx, 1) + " cm y=" + formatFixed(cy, 1) + " cm";
}

}  // namespace vornelle
