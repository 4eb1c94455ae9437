#pragma once
// How pixels are packed in a Bitmap's rows, and the 15/16-bit colour conversions.
//
// Rows hold 1- and 4-bit indices from the most significant bit, 8-bit indices one a
// byte, 15/16-bit little-endian words (5-5-5 or 5-6-5), 24-bit blue-green-red and 32-bit
// blue-green-red-x. A "raw value" is what one pixel stores: an index, a word, or the
// bytes of a deep pixel read as a little-endian number.
#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/Bitmap.h"
#include "graphics/LittleEndian.h"

namespace vornelle::pixels {

inline bool isPaletted(PixelFormat f) {
    return f == PixelFormat::Bit1 || f == PixelFormat::Bit4 || f == PixelFormat::Bit8;
}
inline bool is32(PixelFormat f) {
    return f == PixelFormat::Device || f == PixelFormat::Bit32;
}

// Channels of 5 or 6 bits widen by repeating their top bits.
inline Rgb from555(uint16_t v) {
    int r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
    return makeRgb((r << 3) | (r >> 2), (g << 3) | (g >> 2), (b << 3) | (b >> 2));
}
inline Rgb from565(uint16_t v) {
    int r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
    return makeRgb((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2));
}
inline uint16_t to555(Rgb c) {
    return uint16_t(((redOf(c) >> 3) << 10) | ((greenOf(c) >> 3) << 5) | (blueOf(c) >> 3));
}
inline uint16_t to565(Rgb c) {
    return uint16_t(((redOf(c) >> 3) << 11) | ((greenOf(c) >> 2) << 5) | (blueOf(c) >> 3));
}

inline uint32_t readRaw(const uint8_t* row, int x, int bits) {
    switch (bits) {
        case 1:
            return (row[x >> 3] >> (7 - (x & 7))) & 1;
        case 4:
            return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
        case 8:
            return row[x];
        case 16:
            return le::get16(row + 2 * x);
        case 24: {
            const uint8_t* p = row + 3 * x;
            return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
        }
        default: {
            uint32_t v;
            std::memcpy(&v, row + 4 * size_t(x), 4);
            return v;
        }
    }
}

inline void writeRaw(uint8_t* row, int x, int bits, uint32_t v) {
    switch (bits) {
        case 1: {
            uint8_t m = uint8_t(0x80 >> (x & 7));
            if (v & 1)
                row[x >> 3] |= m;
            else
                row[x >> 3] &= uint8_t(~m);
            break;
        }
        case 4: {
            uint8_t& b = row[x >> 1];
            if (x & 1)
                b = uint8_t((b & 0xF0) | (v & 0x0F));
            else
                b = uint8_t((b & 0x0F) | ((v & 0x0F) << 4));
            break;
        }
        case 8:
            row[x] = uint8_t(v);
            break;
        case 16:
            le::put16(row + 2 * x, uint16_t(v));
            break;
        case 24: {
            uint8_t* p = row + 3 * x;
            p[0] = uint8_t(v);
            p[1] = uint8_t(v >> 8);
            p[2] = uint8_t(v >> 16);
            break;
        }
        default:
            std::memcpy(row + 4 * size_t(x), &v, 4);
            break;
    }
}

// Colour of a raw value in a format; indices past the colour table are black.
inline Rgb rawToRgb(uint32_t v, PixelFormat f, const std::vector<Rgb>& pal) {
    switch (f) {
        case PixelFormat::Bit1:
        case PixelFormat::Bit4:
        case PixelFormat::Bit8:
            return v < pal.size() ? pal[v] : kBlack;
        case PixelFormat::Bit15:
            return from555(uint16_t(v));
        case PixelFormat::Bit16:
            return from565(uint16_t(v));
        default:
            return v & 0xFFFFFF;
    }
}

}  // namespace vornelle::pixels
