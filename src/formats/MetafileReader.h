#pragma once
// Enhanced and placeable Windows metafiles: reading and playing into a picture.
#include <string>

#include "formats/FormatTable.h"
#include "graphics/Bitmap.h"

namespace vornelle {

// Table reader (EMF and WMF alike): gives target the metafile's size in pixels and plays
// the metafile into it; what it does not paint keeps the previous pixels. Throws
// Error("MetaFichier incorrect") for anything but an enhanced or a placeable Windows
// metafile. The work is done by the player installed with setMetafilePlayer (the window
// installs it at start, the batch converter when it meets a metafile); without one it
// throws.
void readMetafile(const std::string& path, Bitmap& target, ReadContext& context);

using MetafilePlayer = void (*)(const std::string& path, Bitmap& target);
void setMetafilePlayer(MetafilePlayer player);

}  // namespace vornelle
