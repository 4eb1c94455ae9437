#pragma once
// Icon files: our own parser.
#include <memory>
#include <string>

#include "graphics/Bitmap.h"

namespace vornelle {

// Makes target 32 x 32 (the standard icon size) and draws over it, through its mask, the
// icon image nearest that size among those with the most colours.
void ReadIcoInto(const std::string& path, Bitmap& target);

}  // namespace vornelle
