#pragma once
// GIF encoding through giflib.
#include <memory>
#include <string>

#include "graphics/Bitmap.h"

namespace vornelle {

// One image: 1/4/8-bit pictures keep table and indices, deeper ones take the fixed
// 216-colour cube; the transparent-mark variant writes GIF89a. Safe write.
void SaveGif(const std::string& path, const Bitmap& picture);

}  // namespace vornelle
