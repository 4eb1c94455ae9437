// Not written yet: placeholder so that everything links.
#include "formats/IcoReader.h"

#include "graphics/Errors.h"

namespace vornelle {

void ReadIcoInto(const std::string&, Bitmap&) { throw Error("Format pas encore disponible"); }

}  // namespace vornelle
