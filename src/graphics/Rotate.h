#pragma once
// Quarter turns and mirrors of a picture, at every pixel format.
#include "graphics/Bitmap.h"

namespace vornelle {

enum class Turn {
    Right,             // 90 degrees clockwise
    Left,              // 90 degrees counter-clockwise
    Half,              // 180 degrees
    MirrorHorizontal,  // left and right exchanged
    MirrorVertical,    // top and bottom exchanged
};

// The picture turned or mirrored. It keeps its pixel format, colour table, transparent mark
// and the file traits a size change keeps; a marked picture whose transparent colour came
// from its bottom-left pixel keeps that colour, so the same pixels stay transparent.
// Throws OutOfMemoryError when the new picture cannot be had.
Bitmap turned(const Bitmap& picture, Turn turn);

}  // namespace vornelle
