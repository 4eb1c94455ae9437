// Not written yet: placeholder so that everything links.
#include "formats/GifWriter.h"

#include "graphics/Errors.h"

namespace vornelle {

void SaveGif(const std::string&, const Bitmap&) { throw Error("Format pas encore disponible"); }

}  // namespace vornelle
