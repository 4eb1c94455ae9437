#pragma once
// JPEG encoding through libjpeg.
#include "formats/FormatTable.h"
#include "graphics/Bitmap.h"

namespace vornelle {

// Table writer: the picture encoded afresh as 24-bit RGB (never greyscale) at
// options.quality: libjpeg defaults, baseline quantisation tables, floating-point DCT;
// progressive with optimised Huffman tables when asked. With options.jfifDensity the JFIF
// header says that many dots per inch (its low 16 bits), otherwise libjpeg's unit 0 and
// densities 1. An empty picture throws Error("Il n'ya pas d'image !").
void writeJpeg(OutputFile& out, const Bitmap& picture, const SaveOptions& options);

}  // namespace vornelle
