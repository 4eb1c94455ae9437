// Not written yet: placeholder so that everything links.
#include "formats/JpegWriter.h"

#include "graphics/Errors.h"

namespace vornelle {

void SaveJpeg(const std::string&, const Bitmap&, const JpegWriteOptions&) { throw Error("Format pas encore disponible"); }

}  // namespace vornelle
