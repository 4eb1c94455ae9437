#pragma once
// Decoding of uncompressed TIFF pictures (bilevel, grey, palette, RGB) into a bitmap.
#include <functional>
#include <string>

#include "graphics/Bitmap.h"

namespace vornelle {

// Receives the reader's messages (English, as the reader words them), one at a time.
using TiffMessageSink = std::function<void(const std::string&)>;

// Decodes every directory of the file in chain order into `bitmap` (the last one that
// decodes wins), reporting problems through `messages` and returning normally; a range
// error or exhausted memory leaves as an exception (vornelle::Error).
void LoadTiff(const std::string& fileName, Bitmap& bitmap, const TiffMessageSink& messages);

}  // namespace vornelle
