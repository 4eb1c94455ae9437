#pragma once
// Enhanced and placeable Windows metafiles written through libUEMF.
#include <memory>
#include <string>

#include "graphics/Bitmap.h"

namespace vornelle {

// Records the picture drawn at (0, 0) at its size; ".wmf" (any case) gives a placeable
// Windows metafile, anything else an enhanced metafile. Safe write.
void SaveMetafile(const std::string& path, const Bitmap& picture);

}  // namespace vornelle
