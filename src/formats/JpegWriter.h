#pragma once
// JPEG encoding through libjpeg.
#include <memory>
#include <string>

#include "graphics/Bitmap.h"

namespace vornelle {

struct JpegWriteOptions {
    int quality = 90;
    bool progressive = false;
};
// Encodes the picture afresh as 24-bit RGB (never greyscale): libjpeg defaults, baseline
// quantisation tables, floating-point DCT; progressive with optimised Huffman tables
// when asked. Safe write.
void SaveJpeg(const std::string& path, const Bitmap& picture, const JpegWriteOptions& options);

}  // namespace vornelle
