// Not written yet: placeholder so that everything links.
#include "formats/MetafileWriter.h"

#include "graphics/Errors.h"

namespace vornelle {

void SaveMetafile(const std::string&, const Bitmap&) { throw Error("Format pas encore disponible"); }

}  // namespace vornelle
