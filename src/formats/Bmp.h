#pragma once
// BMP files: the 14-byte file header over a device-independent bitmap (Dib.h).
//
// Reading takes the file's pixel format, colour table and header kind. Writing uses the
// 40-byte header, or the older 12-byte one for pictures read from such files; a picture
// read from a run-length-compressed file and not changed since is written back byte for
// byte. What a picture keeps of its BMP file for that is its BmpTraits.
#include <memory>
#include <string>
#include <vector>

#include "formats/FormatTable.h"
#include "graphics/Bitmap.h"

namespace vornelle {

class OutputFile;

// The BMP file a picture was read from, as far as writing it back needs.
struct BmpTraits : FileTraits {
    int headerSize = 0;  // 12 for the older header (written back in that form), else 0
    // 16- and 32-bit pictures whose format carries channel masks: they apply while the
    // picture keeps the format it was read in.
    bool channelMasks = false;
    PixelFormat format = PixelFormat::Device;
    // The file's exact bytes (RLE) and the picture as read: they are written back while
    // the picture still shares its pixels and colour table with that snapshot.
    std::shared_ptr<const std::vector<uint8_t>> pristine;
    Bitmap snapshot;

    // The BMP traits a picture carries, or null.
    static const BmpTraits* of(const Bitmap& picture);
};

// Table reader: target becomes the file's picture. Throws Error("Image bitmap
// incorrecte") on a malformed file, OutOfMemoryError when the picture cannot fit.
void readBmp(const std::string& path, Bitmap& target, ReadContext& context);
// Table writer; an empty picture throws Error("Image bitmap incorrecte").
void writeBmp(OutputFile& out, const Bitmap& picture, const SaveOptions& options);

// Conveniences for tests and tools: a BMP file read into a new picture, from a path or
// from bytes in memory, and a picture written to a path (safe write).
Bitmap ReadBmp(const std::string& path);
Bitmap ReadBmpBytes(const uint8_t* data, size_t size);
void SaveBmp(const std::string& path, const Bitmap& picture);

}  // namespace vornelle
