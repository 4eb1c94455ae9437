// Not written yet: placeholder so that everything links.
#include "formats/GifReader.h"

#include "graphics/Errors.h"

namespace vornelle {

Bitmap ReadGif(const std::string&) { throw Error("Format pas encore disponible"); }

}  // namespace vornelle
