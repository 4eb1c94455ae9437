#pragma once
// The device-independent bitmap: the one reader and writer of its layout, which BMP files,
// icon images and the bitmap records of metafiles all carry.
//
// Layout (all numbers little-endian):
//   information header, its size first (u32):
//     12  (OS/2 core): width u16, height u16, planes u16, bits u16; colour entries of 3 bytes
//     16, 40, 52, 56, 64, 108, 124: width i32, height i32 (negative: rows top-down),
//           planes u16, bits u16, compression u32 (0 RGB, 1 RLE8, 2 RLE4, 3 BITFIELDS,
//           6 ALPHABITFIELDS), image size, x and y pixels per metre, colours used,
//           colours important; 52/56/108/124-byte headers carry the red, green, blue (and
//           alpha) masks at 40; a 40-byte header with BITFIELDS is followed by the three
//           masks (four for 6).
//   colour table: colours-used entries (or 2^bits for 8 bits and fewer), 4 bytes each
//     (blue, green, red, 0); 3 bytes each after a 12-byte header.
//   pixels: rows padded to 4 bytes, bottom row first unless the height is negative;
//     RLE8/RLE4 streams of (count, index) runs and escapes 0 0 (end of line), 0 1 (end of
//     picture), 0 2 dx dy (delta), 0 n (n literal indices, padded to 16 bits).
// In a file the pixels lie at an offset the file gives; a packed DIB (icons, metafiles,
// the clipboard) has them right after its colour table.
#include <cstdint>
#include <vector>

#include "graphics/Bitmap.h"
#include "graphics/Errors.h"

namespace vornelle {

class InputFile;

namespace dib {

inline constexpr const char* kInvalidBitmapText = "Image bitmap incorrecte";

// A malformed device-independent bitmap; its message is kInvalidBitmapText.
class InvalidDib : public Error {
  public:
    InvalidDib() : Error(kInvalidBitmapText) {}
};

enum Compression : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };

// Where the bytes come from: a buffer in memory, or positioned reads on a file.
struct Source {
    const uint8_t* mem = nullptr;
    const InputFile* file = nullptr;
    uint64_t size = 0;
    bool read(uint64_t off, void* buf, size_t n) const;
};

// The information header, masks and colour table, checked.
struct Info {
    uint32_t headerSize = 0;
    int width = 0;
    int height = 0;  // rows
    bool topDown = false;
    int bits = 0;
    uint32_t compression = kRgb;
    uint32_t colorsUsed = 0;
    uint32_t masks[4] = {0, 0, 0, 0};
    std::vector<Rgb> palette;  // 8 bits and fewer
    uint64_t pixelsAt = 0;     // where the pixels start in the source
    // The picture's format, and whether its 16- or 32-bit words keep their channel masks.
    PixelFormat format = PixelFormat::Bit24;
    bool masksKept = false;
};

// Reads the information at `at`. With a pixel offset (a file, a metafile record that
// says where its information ends), the colour table ends there at the latest and the
// pixels lie there; without one (0) the pixels follow the colour table. Throws InvalidDib.
Info readInfo(const Source& src, uint64_t at, uint64_t pixelOffset = 0);

// Decodes the pixels into a picture of the info's format and colour table. `available`
// bytes of pixel data lie at info.pixelsAt. RLE needs the source in memory. With
// strictIndices an index past a short colour table makes the bitmap invalid.
// Throws InvalidDib, or OutOfMemoryError before allocating a picture that cannot fit.
Bitmap readPixels(const Source& src, const Info& info, uint64_t available, bool strictIndices);

// A packed DIB in memory (header, colour table, pixels), read whole.
Bitmap readPacked(const uint8_t* data, size_t size);

// --- writing ----------------------------------------------------------------------------

// How the information header written for a picture looks.
struct HeaderForm {
    bool core = false;        // the 12-byte header with 3-byte colour entries
    bool masks = false;       // BITFIELDS with the picture's three masks (16, 32 bits)
    int32_t height = 0;       // the height field (negative: rows top-down)
    uint32_t imageSize = 0;   // the image size field
    std::vector<Rgb> table;   // colour entries written
    uint32_t colorsUsed = 0;  // the colours-used field
};
// The information header, masks and colour table of a picture in that form.
std::vector<uint8_t> header(const Bitmap& picture, const HeaderForm& form);

// The usual packed DIB of a picture: 40-byte header, the colour table (2, 16 or 256
// entries for 1, 4, 8 bits), rows padded to 4 bytes, bottom-up unless topDown. The display
// format goes out as 32 bits.
std::vector<uint8_t> write(const Bitmap& picture, bool topDown = false);

}  // namespace dib
}  // namespace vornelle
