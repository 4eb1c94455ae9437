// Not written yet: placeholder so that everything links.
#include "formats/tiff/ReadTiff.h"

#include "graphics/Errors.h"

namespace vornelle {

void LoadTiff(const std::string&, Bitmap&, const TiffMessageSink&) { throw Error("Format pas encore disponible"); }

}  // namespace vornelle
