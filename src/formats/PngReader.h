#pragma once
// PNG decoding through libpng into the document's picture.
#include <memory>
#include <string>

#include "graphics/Bitmap.h"

namespace vornelle {

// Loads a PNG into target: pixel format from the PNG, then its size, then the PNG drawn
// over it (alpha blended over what target held; a single transparent colour sets the
// transparent mark and colour).
void ReadPngInto(const std::string& path, Bitmap& target);

}  // namespace vornelle
