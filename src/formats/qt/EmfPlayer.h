#pragma once
// Enhanced metafiles played with QPainter.
//
// Layout (little-endian): a sequence of records, each a u32 type, a u32 size in bytes
// (a multiple of 4, at least 8) and its parameters. The first is the header (type 1):
// bounds (4 x i32), frame in hundredths of a millimetre (4 x i32), signature " EMF" at 40,
// version, total bytes, record count, handles (u16), reserved, description, palette
// entries, reference device size in pixels at 72 and in millimetres at 80. Type 14 ends.
#include "formats/qt/MetafileCanvas.h"

namespace vornelle::metafile {

struct EmfInfo {
    int32_t frame[4];
    double devPerMmX, devPerMmY;
};

// The header's frame and reference device; throws Error("MetaFichier incorrect") for a
// header that is not one.
EmfInfo emfHeader(const Reader& r);

// Plays the records into a target of w x h pixels that shows the header's frame.
void playEmf(const Reader& r, const EmfInfo& info, Canvas& canvas, int w, int h);

}  // namespace vornelle::metafile
