#pragma once
// GIF decoding through giflib.
#include <memory>
#include <string>

#include "graphics/Bitmap.h"

namespace vornelle {

// The first frame as an 8-bit picture with its colour table, on a white picture of the
// logical screen's size when the frame is smaller; an empty Bitmap for a GIF with no image.
Bitmap ReadGif(const std::string& path);

}  // namespace vornelle
