// Not written yet: placeholder so that everything links.
#include "formats/tiff/Bmp2Tiff.h"

#include "graphics/Errors.h"

namespace vornelle {

void SaveTiff(const std::string&, const Bitmap&) { throw Error("Format pas encore disponible"); }
void WriteTiff(OutputFile&, const Bitmap&) { throw Error("Format pas encore disponible"); }

}  // namespace vornelle
