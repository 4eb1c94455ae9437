#pragma once
// PNG encoding through libpng.
#include "formats/FormatTable.h"
#include "graphics/Bitmap.h"

namespace vornelle {

// Table writer: IHDR, PLTE below 16 bits, tRNS with the transparent mark, IDAT, IEND;
// filter Sub on every row; zlib level 7; IDAT chunks of 65535 bytes. An empty picture
// throws Error("Il n'ya pas d'image !").
void writePng(OutputFile& out, const Bitmap& picture, const SaveOptions& options);

}  // namespace vornelle
