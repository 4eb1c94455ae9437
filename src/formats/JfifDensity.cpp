// Not written yet: placeholder so that everything links.
#include "formats/JfifDensity.h"

#include "graphics/Errors.h"

namespace vornelle {

double ReadJfifDensity(const std::string&) { throw Error("Format pas encore disponible"); }
void WriteJfifDensity(const std::string&, int) { throw Error("Format pas encore disponible"); }

}  // namespace vornelle
