#pragma once
// The TIFF writer: little-endian, uncompressed, one strip, one directory.
#include <string>

#include "graphics/Bitmap.h"

namespace vornelle {

class OutputFile;

// Writes the picture as TIFF to fileName (safe write); an empty picture gives an empty file.
void SaveTiff(const std::string& fileName, const Bitmap& picture);
// Writes the TIFF bytes into an output file positioned at its start.
void WriteTiff(OutputFile& out, const Bitmap& picture);

}  // namespace vornelle
