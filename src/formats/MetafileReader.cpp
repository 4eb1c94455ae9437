// Not written yet: placeholder so that everything links.
#include "formats/MetafileReader.h"

#include "graphics/Errors.h"

namespace vornelle {

void ReadMetafileInto(const std::string&, Bitmap&) { throw Error("Format pas encore disponible"); }

}  // namespace vornelle
