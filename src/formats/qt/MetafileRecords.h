#pragma once
// The metafile player's shared pieces: bounds-checked reading of records, and the
// helpers both players use.
//
//
// EMF layout (little-endian): a sequence of records, each a u32 type, a u32 size in bytes
// (a multiple of 4, at least 8) and its parameters. The first is the header (type 1):
// bounds (4 x i32), frame in hundredths of a millimetre (4 x i32), signature " EMF" at 40,
// version, total bytes, record count, handles (u16), reserved, description, palette
// entries, reference device size in pixels at 72 and in millimetres at 80. Type 14 ends.
//
// Placeable WMF: a 22-byte header (key 0x9AC6CDD7, handle, bounding box as 4 x i16,
// units per inch, reserved, checksum), an 18-byte header (type, header words, version,
// size in words, object count, largest record, 0), then records: u32 size in 16-bit
// words, u16 function, parameters (16-bit words, coordinates usually in y, x order).
//
// Only the records that draw a picture are played: mapping, transforms, pens, brushes,
// lines, polygons, rectangles, ellipses, paths, bitmaps and (when a GUI is running) text.
// Everything else is skipped. Every count and offset is checked against its record.
#include "formats/qt/MetafilePlayer.h"
#include <QColor>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "graphics/Errors.h"
#include "graphics/LittleEndian.h"

namespace vornelle::metafile {

inline constexpr const char* kInvalidMetafile = "MetaFichier incorrect";
[[noreturn]] inline void invalid() {
    throw Error(kInvalidMetafile);
}

constexpr int kScreenDpi = 96;

// Bytes of a record, read within its bounds: what lies outside reads as 0.
struct Reader {
    const uint8_t* p;
    size_t n;
    bool has(size_t off, size_t len) const { return off <= n && len <= n - off; }
    uint16_t u16(size_t off) const { return has(off, 2) ? le::get16(p + off) : 0; }
    int16_t i16(size_t off) const { return int16_t(u16(off)); }
    uint32_t u32(size_t off) const { return has(off, 4) ? le::get32(p + off) : 0; }
    int32_t i32(size_t off) const { return int32_t(u32(off)); }
    float f32(size_t off) const {
        uint32_t v = u32(off);
        float f;
        std::memcpy(&f, &v, 4);
        return std::isfinite(f) ? f : 0.0f;
    }
};

inline QColor colorRef(uint32_t c) {
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

}  // namespace vornelle::metafile
