// Not written yet: placeholder so that everything links.
#include "document/ImageDocument.h"

#include "graphics/Errors.h"

namespace vornelle {

void ImageDocument::stretchTo(int, int) { throw Error("Format pas encore disponible"); }

}  // namespace vornelle
