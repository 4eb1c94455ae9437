#pragma once
// BMP files: reading (every header kind, RLE4/RLE8, bit fields, both row orders) and
// writing (40-byte header, or the older 12-byte one for pictures read from such files).
#include <string>

#include "graphics/Bitmap.h"

namespace vornelle {

class OutputFile;

// Reads a BMP file; the picture takes the file's pixel format, colour table and header
// kind. Throws Error with a French message on a malformed file, OutOfMemoryError when
// the picture cannot fit.
Bitmap ReadBmp(const std::string& path);
// Same, from bytes in memory.
Bitmap ReadBmpBytes(const uint8_t* data, size_t size);

// Writes the picture as a BMP file (safe write: the old file stays on failure).
void SaveBmp(const std::string& path, const Bitmap& picture);
// Writes the BMP bytes into an open output file.
void WriteBmp(OutputFile& out, const Bitmap& picture);

}  // namespace vornelle
