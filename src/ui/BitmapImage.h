#pragma once
// Bridge between the picture engine's Bitmap and Qt's QImage, for the screen and the
// clipboard.
#include <QImage>

#include "graphics/Bitmap.h"

namespace vornelle::ui {

// True when the picture's pixels can be shown as QImage::Format_RGB32 as they are.
bool isScreenFormat(const Bitmap& picture);
// A QImage over the picture's own pixels (no copy); only for isScreenFormat pictures.
// The QImage is valid while the picture's pixels are.
QImage wrapPixels(const Bitmap& picture);
// The picture in Format_RGB32, converted as needed; an empty picture gives a null image.
QImage toImage(const Bitmap& picture);
// A QImage as a display-format picture (what the clipboard gives); null gives empty.
Bitmap fromImage(const QImage& image);

}  // namespace vornelle::ui
