#pragma once
// GIF decoding through giflib.
#include <string>

#include "formats/FormatTable.h"
#include "graphics/Bitmap.h"

namespace vornelle {

// Table reader: target becomes the first frame as an 8-bit picture with its colour table,
// on a white picture of the logical screen's size when the frame is smaller; empty for a
// GIF with no image.
void readGif(const std::string& path, Bitmap& target, ReadContext& context);

}  // namespace vornelle
