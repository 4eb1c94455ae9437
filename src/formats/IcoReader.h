#pragma once
// Icon files: our own parser.
#include <string>

#include "formats/FormatTable.h"
#include "graphics/Bitmap.h"

namespace vornelle {

// Table reader: makes target 32 x 32 (the standard icon size) and draws over it, through
// its mask, the icon image nearest that size among those with the most colours.
void readIco(const std::string& path, Bitmap& target, ReadContext& context);

}  // namespace vornelle
