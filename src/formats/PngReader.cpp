// Not written yet: placeholder so that everything links.
#include "formats/PngReader.h"

#include "graphics/Errors.h"

namespace vornelle {

void ReadPngInto(const std::string&, Bitmap&) { throw Error("Format pas encore disponible"); }

}  // namespace vornelle
