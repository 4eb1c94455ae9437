#pragma once
// The metafile player: QPainter draws the records. It lives apart from the core library
// because loading Qt's GUI libraries costs more than converting a small picture: the
// window links it, the batch converter loads it only when it meets a metafile.
#include <string>

#include "formats/MetafileReader.h"

namespace vornelle {

// Reads an enhanced or placeable Windows metafile and plays it into target.
void PlayMetafileInto(const std::string& path, Bitmap& target);
// Makes the table's metafile reader (readMetafile) use this player.
void InstallMetafilePlayer();

}  // namespace vornelle
