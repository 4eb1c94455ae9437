#pragma once
// Placeable Windows metafiles played with QPainter.
//
// Layout: a 22-byte header (key 0x9AC6CDD7, handle, bounding box as 4 x i16, units per
// inch, reserved, checksum), an 18-byte header (type, header words, version, size in
// words, object count, largest record, 0), then records: u32 size in 16-bit words, u16
// function, parameters (16-bit words, coordinates usually in y, x order).
#include <QRectF>

#include "formats/qt/MetafileCanvas.h"

namespace vornelle::metafile {

// Plays the records from `at` into a target of w x h pixels that shows the bounding box;
// the metafile declares `objects` object slots.
void playWmf(const Reader& r, Canvas& canvas, int w, int h, QRectF bbox, size_t at, size_t objects);

}  // namespace vornelle::metafile
