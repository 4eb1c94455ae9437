#pragma once
// Enhanced and placeable Windows metafiles: reading and playing into a picture.
#include <memory>
#include <string>

#include "graphics/Bitmap.h"

namespace vornelle {

// Gives target the metafile's size in pixels and plays the metafile into it; what it
// does not paint keeps the previous pixels. Throws Error("MetaFichier incorrect") for
// anything but an enhanced or a placeable Windows metafile.
void ReadMetafileInto(const std::string& path, Bitmap& target);

}  // namespace vornelle
