#pragma once
// PNG encoding: the chunks written here, the image data compressed by ParallelDeflate.
#include "formats/FormatTable.h"
#include "graphics/Bitmap.h"

namespace vornelle {

// Table writer: IHDR, PLTE below 16 bits, tRNS with the transparent mark, IDAT, IEND;
// filter Sub on every row; one zlib stream in IDAT chunks of 65535 bytes, the last one
// shorter. An empty picture throws Error("Il n'ya pas d'image !"); pictures wider or
// taller than 1,000,000 pixels are refused (Error).
void writePng(OutputFile& out, const Bitmap& picture, const SaveOptions& options);

}  // namespace vornelle
