// Not written yet: placeholder so that everything links.
#include "formats/JpegReader.h"

#include "graphics/Errors.h"

namespace vornelle {

JpegLoadResult ReadJpegInto(const std::string&, Bitmap&) { throw Error("Format pas encore disponible"); }

}  // namespace vornelle
