#pragma once
// PNG encoding through libpng.
#include <memory>
#include <string>

#include "graphics/Bitmap.h"

namespace vornelle {

// IHDR, PLTE below 16 bits, tRNS with the transparent mark, IDAT, IEND; filter Sub on
// every row; zlib level 7; IDAT chunks of 65535 bytes. Safe write.
void SavePng(const std::string& path, const Bitmap& picture);

}  // namespace vornelle
