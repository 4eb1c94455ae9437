// Not written yet: placeholder so that everything links.
#include "formats/Bmp.h"

#include "graphics/Errors.h"

namespace vornelle {

Bitmap ReadBmp(const std::string&) { throw Error("pas encore"); }
Bitmap ReadBmpBytes(const uint8_t*, size_t) { throw Error("pas encore"); }
void SaveBmp(const std::string&, const Bitmap&) { throw Error("pas encore"); }
void WriteBmp(OutputFile&, const Bitmap&) { throw Error("pas encore"); }

}  // namespace vornelle
