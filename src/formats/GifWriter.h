#pragma once
// GIF encoding through giflib.
#include "formats/FormatTable.h"
#include "graphics/Bitmap.h"

namespace vornelle {

// Table writer. One image: 1/4/8-bit pictures keep table and indices, deeper ones take the
// fixed 216-colour cube; the transparent-mark variant writes GIF89a.
void writeGif(OutputFile& out, const Bitmap& picture, const SaveOptions& options);

}  // namespace vornelle
