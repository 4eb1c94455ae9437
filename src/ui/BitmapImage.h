#pragma once
// Bridge between the picture engine's Bitmap and Qt's QImage, for the screen and the
// clipboard.
#include <QImage>

#include "graphics/Bitmap.h"

namespace vornelle::ui {

// True when the picture's pixels can be shown as QImage::Format_RGB32 as they are.
bool isScreenFormat(const Bitmap& picture);
// The picture in Format_RGB32, converted as needed; an empty picture gives a null image.
QImage toImage(const Bitmap& picture);
// The part of the picture inside `part` in Format_RGB32, for painting: over the picture's
// own pixels when it is in the screen's format (valid while they are), else converted,
// that part only. Null when the part lies outside the picture.
QImage partImage(const Bitmap& picture, const QRect& part);
// A QImage as a display-format picture (what the clipboard gives); null gives empty.
Bitmap fromImage(const QImage& image);

}  // namespace vornelle::ui
