#pragma once
// PNG encoding: the chunks written here, the image data compressed by ParallelDeflate.
#include <memory>
#include <string>

#include "graphics/Bitmap.h"

namespace vornelle {

// IHDR, PLTE below 16 bits, tRNS with the transparent mark, IDAT, IEND; filter Sub on
// every row; one zlib stream in IDAT chunks of 65535 bytes, the last one shorter. Pictures
// wider or taller than 1,000,000 pixels are refused (Error). Safe write.
void SavePng(const std::string& path, const Bitmap& picture);

}  // namespace vornelle
