// Not written yet: placeholder so that everything links.
#include "document/ImageDocument.h"

#include "graphics/Errors.h"

namespace vornelle {

ImageDocument::SaveTarget ImageDocument::saveTarget(int) const { throw Error("Format pas encore disponible"); }
void ImageDocument::save(int, int) { throw Error("Format pas encore disponible"); }

}  // namespace vornelle
