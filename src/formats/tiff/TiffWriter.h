#pragma once
// The TIFF writer: little-endian, uncompressed, one strip, one directory.
#include "formats/FormatTable.h"
#include "graphics/Bitmap.h"

namespace vornelle {

// Table writer: the TIFF bytes written into an output file positioned at its start; an
// empty picture writes nothing (an empty file).
void writeTiff(OutputFile& out, const Bitmap& picture, const SaveOptions& options);

}  // namespace vornelle
