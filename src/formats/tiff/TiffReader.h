#pragma once
// Decoding of uncompressed TIFF pictures (bilevel, grey, palette, RGB) into a bitmap.
#include <string>

#include "formats/FormatTable.h"
#include "graphics/Bitmap.h"

namespace vornelle {

// Table reader: decodes every directory of the file in chain order into `target` (the last
// one that decodes wins), reporting problems through context.messages (English, as the
// reader words them) and returning normally; a range error or exhausted memory leaves as
// an exception (vornelle::Error).
void readTiff(const std::string& path, Bitmap& target, ReadContext& context);

}  // namespace vornelle
