// Not written yet: placeholder so that everything links.
#include "formats/IconFile.h"

#include "graphics/Errors.h"

namespace vornelle {

void Icon::SaveToFile(const std::string&) const { throw Error("Format pas encore disponible"); }
std::unique_ptr<Icon> BitmapToIcon(const Bitmap&) { throw Error("Format pas encore disponible"); }

}  // namespace vornelle
