#pragma once
// PNG decoding through libpng into the document's picture.
#include <string>

#include "formats/FormatTable.h"
#include "graphics/Bitmap.h"

namespace vornelle {

// Table reader. target's pixel format is set from the PNG (24 bits with alpha; else 1 for
// 1-bit, 4 for 2- and 4-bit, 8 for 8-bit palettes, 24 for the rest; palette formats take
// the PNG's palette, a grey ramp for low-depth grey), then its size (an empty target
// becomes a display-format picture), then the PNG is drawn over it: alpha is blended over
// what target held; a single transparent colour (a grey or RGB tRNS, or a palette tRNS
// whose only non-opaque entry is fully transparent) leaves those pixels as they were and
// sets target's transparent mark and colour. Throws Error for a file libpng refuses,
// OutOfMemoryError before decoding when the picture cannot fit.
void readPng(const std::string& path, Bitmap& target, ReadContext& context);

// The same without a context, for tests and tools.
inline void ReadPngInto(const std::string& path, Bitmap& target) {
    ReadContext context;
    readPng(path, target, context);
}

}  // namespace vornelle
