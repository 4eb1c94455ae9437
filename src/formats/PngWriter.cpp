// Not written yet: placeholder so that everything links.
#include "formats/PngWriter.h"

#include "graphics/Errors.h"

namespace vornelle {

void SavePng(const std::string&, const Bitmap&) { throw Error("Format pas encore disponible"); }

}  // namespace vornelle
