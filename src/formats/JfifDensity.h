#pragma once
// The resolution held in a JPEG file's JFIF header (or, failing that, its Exif header),
// and the orientation its Exif header gives.
#include <memory>
#include <string>

#include "graphics/Bitmap.h"

namespace vornelle {

// Dots per inch of a JPEG file: the JFIF density (unit 2 counts centimetres), below 2
// gives 1.0; without JFIF the Exif resolution; with neither 72. The file is opened for
// reading only; a file that cannot be opened throws Error.
double ReadJfifDensity(const std::string& fileName);
// The Exif Orientation of a JPEG file (1 to 8: how its stored rows and columns lie; 1 is
// upright), 1 when it has none or an invalid one. Throws Error when the file cannot be
// opened.
int ReadExifOrientation(const std::string& fileName);
// Writes dpi (low 16 bits) as both densities with unit 1 into an existing JPEG file's
// JFIF header; without "JFIF\0" in the first 50 bytes nothing changes. Throws Error when
// the file cannot be opened.
void WriteJfifDensity(const std::string& fileName, int dpi);

}  // namespace vornelle
