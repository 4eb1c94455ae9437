#pragma once
// Enhanced and placeable Windows metafiles written through libUEMF.
#include "formats/FormatTable.h"
#include "graphics/Bitmap.h"

namespace vornelle {

// Table writers: the picture recorded drawn at (0, 0) at its size, as an enhanced metafile
// or as a placeable Windows metafile.
void writeEmf(OutputFile& out, const Bitmap& picture, const SaveOptions& options);
void writeWmf(OutputFile& out, const Bitmap& picture, const SaveOptions& options);

}  // namespace vornelle
