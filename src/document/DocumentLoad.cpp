// Not written yet: placeholder so that everything links.
#include "document/ImageDocument.h"

#include "graphics/Errors.h"

namespace vornelle {

void ImageDocument::LoadPicture(const std::string&, const MessageSink&) { throw Error("Format pas encore disponible"); }

}  // namespace vornelle
