#pragma once
// JPEG decoding through libjpeg into the document's picture.
#include <string>

#include "formats/FormatTable.h"
#include "graphics/Bitmap.h"

namespace vornelle {

// Table reader: the resolution from the JFIF (or Exif) header into the context (72 when
// the file cannot give it), then the picture decoded into target as ReadJpegInto does,
// and whether it has more than one scan.
void readJpeg(const std::string& path, Bitmap& target, ReadContext& context);

// Decodes the JPEG file at full size into target: its width and height are set to the
// picture's (keeping target's pixel format, colour table and transparency, as any size
// change does; an empty target becomes a display-format picture) and the decoded picture
// is drawn over it. Colour JPEGs (YCbCr, RGB, CMYK, YCCK) decode as 24-bit colour,
// greyscale ones as 236 grey levels with Floyd-Steinberg dithering (libjpeg's quantizer);
// a target of 8 bits or fewer gets the picture reduced to its colour table. A file cut
// short shows what was decoded (libjpeg fills the rest). Throws Error (French message)
// for a file libjpeg refuses, OutOfMemoryError before decoding when the picture cannot
// fit; a decode stopped half-way leaves target sized, with the rows decoded so far.
struct JpegLoadResult {
    bool progressive = false;  // more than one scan
};
JpegLoadResult ReadJpegInto(const std::string& path, Bitmap& target);

}  // namespace vornelle
