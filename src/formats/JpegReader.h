#pragma once
// JPEG decoding through libjpeg into the document's picture.
#include <memory>
#include <string>

#include "graphics/Bitmap.h"

namespace vornelle {

// Decodes the JPEG file at full size into target: its width and height are set to the
// picture's (keeping target's pixel format and colour table, as any size change does) and
// the decoded picture is drawn over it. Colour JPEGs decode as 24-bit colour, greyscale
// ones as 236 grey levels with Floyd-Steinberg dithering; a target of 8 bits or fewer
// gets the picture reduced to its colour table.
struct JpegLoadResult {
    bool progressive = false;  // more than one scan
};
JpegLoadResult ReadJpegInto(const std::string& path, Bitmap& target);

}  // namespace vornelle
