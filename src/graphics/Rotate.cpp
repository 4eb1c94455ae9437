// Quarter turns and mirrors.
//
// Pixels of whole bytes (8, 15/16, 24, 32 bits) are moved as byte groups; a quarter turn
// walks the target in square tiles so that the source columns it reads stay in the cache.
// Packed pixels (1 and 4 bits) go one at a time: such pictures are small.
#include "graphics/Rotate.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

#include "graphics/RowBands.h"

namespace vornelle {

namespace {

constexpr int kTile = 64;

// Packed pixels, most significant bits first.
uint32_t packedAt(const uint8_t* row, int x, int bits) {
    if (bits == 1) return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xFu;
}

void setPackedAt(uint8_t* row, int x, int bits, uint32_t v) {
    if (bits == 1) {
        const uint8_t bit = uint8_t(0x80u >> (x & 7));
        row[x >> 3] = v ? uint8_t(row[x >> 3] | bit) : uint8_t(row[x >> 3] & ~bit);
        return;
    }
    const int shift = (x & 1) ? 0 : 4;
    row[x >> 1] = uint8_t((row[x >> 1] & ~(0xF << shift)) | ((v & 0xF) << shift));
}

// Where target pixel (x, y) comes from in a source of size w x h.
struct SourceOf {
    Turn turn;
    int w, h;
    void operator()(int x, int y, int& sx, int& sy) const {
        switch (turn) {
            case Turn::Right:
                sx = y, sy = h - 1 - x;
                break;
            case Turn::Left:
                sx = w - 1 - y, sy = x;
                break;
            case Turn::Half:
                sx = w - 1 - x, sy = h - 1 - y;
                break;
            case Turn::MirrorHorizontal:
                sx = w - 1 - x, sy = y;
                break;
            case Turn::MirrorVertical:
                sx = x, sy = h - 1 - y;
                break;
        }
    }
};

void turnPacked(const Bitmap& src, Bitmap& dst, Turn turn) {
    const int bits = src.bitsPerPixel();
    const SourceOf from{turn, src.width(), src.height()};
    for (int y = 0; y < dst.height(); ++y) {
        uint8_t* row = dst.mutableScanLine(y);
        for (int x = 0; x < dst.width(); ++x) {
            int sx = 0, sy = 0;
            from(x, y, sx, sy);
            setPackedAt(row, x, bits, packedAt(src.scanLine(sy), sx, bits));
        }
    }
}

// One target row of a quarter turn, columns [x0, x1): B bytes a pixel read down (left
// turn) or up (right turn) one source column. 24-bit pixels are moved as 4-byte words
// where the fourth byte is overwritten by the next pixel or lands in the row's padding.
template <size_t B>
void turnRun(const uint8_t* s, ptrdiff_t step, uint8_t* d, int n, bool wordsSafe) {
    if constexpr (B == 3) {
        if (wordsSafe) {
            for (int i = 0; i + 1 < n; ++i, d += 3, s += step) {
                uint32_t v;
                std::memcpy(&v, s, 4);
                std::memcpy(d, &v, 4);
            }
            if (n > 0) std::memcpy(d, s, 3);
            return;
        }
    }
    for (int i = 0; i < n; ++i, d += B, s += step) std::memcpy(d, s, B);
}

#if defined(__SSE2__)
// A 4 x 4 block of 32-bit pixels: four source rows in, four target rows out.
inline void turnBlock4(const uint8_t* s, ptrdiff_t step, uint8_t* d, size_t dstride,
                       bool clockwise) {
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + step));
    const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * step));
    const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * step));
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
    __m128i c[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1),
                    _mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3)};
    for (int j = 0; j < 4; ++j)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + size_t(j) * dstride),
                         c[clockwise ? j : 3 - j]);
}

// The same for 24-bit pixels, where the processor can shuffle bytes (SSSE3, checked once at
// run time): each source row's 12 bytes are spread to four 32-bit lanes, turned as above,
// and packed back. Loads and stores touch exactly the block's 12-byte runs.
__attribute__((target("ssse3"))) void turnBlock3(const uint8_t* s, ptrdiff_t step, uint8_t* d,
                                                 size_t dstride, bool clockwise) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    __m128i r[4];
    for (int k = 0; k < 4; ++k, s += step) {
        uint32_t tail;
        std::memcpy(&tail, s + 8, 4);
        const __m128i row = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)),
                                               _mm_cvtsi32_si128(int(tail)));
        r[k] = _mm_shuffle_epi8(row, spread);
    }
    const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpacklo_epi32(r[2], r[3]);
    const __m128i t2 = _mm_unpackhi_epi32(r[0], r[1]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
    const __m128i c[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1),
                          _mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3)};
    for (int j = 0; j < 4; ++j, d += dstride) {
        const __m128i out = _mm_shuffle_epi8(c[clockwise ? j : 3 - j], pack);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), out);
        const uint32_t tail = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(out, 8)));
        std::memcpy(d + 8, &tail, 4);
    }
}

bool canShuffleBytes() {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}
#endif

// Target rows [y0, y1) of a quarter turn, walked in square tiles so that the few dozen
// source rows a tile reads stay in the cache for its next target rows.
template <size_t B>
void quarterTurn(const Bitmap& src, uint8_t* d0, const Bitmap& dst, bool clockwise, int y0,
                 int y1) {
    const uint8_t* s0 = src.bits();
    const ptrdiff_t sstride = ptrdiff_t(src.stride());
    const size_t dstride = dst.stride();
    const int w = dst.width(), sw = src.width(), sh = src.height();
    // Right: target (x, y) is source (y, sh - 1 - x); left: source (sw - 1 - y, x).
    const auto sourceOf = [&](int x, int y) {
        return clockwise ? s0 + ptrdiff_t(sh - 1 - x) * sstride + ptrdiff_t(y) * ptrdiff_t(B)
                         : s0 + ptrdiff_t(x) * sstride + ptrdiff_t(sw - 1 - y) * ptrdiff_t(B);
    };
    const ptrdiff_t step = clockwise ? -sstride : sstride;
    const bool padded = size_t(sstride) > size_t(sw) * B;
#if defined(__SSE2__)
    const bool blocks = B == 4 || (B == 3 && canShuffleBytes());
#endif
    for (int ty = y0; ty < y1; ty += kTile) {
        const int yEnd = std::min(ty + kTile, y1);
        for (int tx = 0; tx < w; tx += kTile) {
            const int xEnd = std::min(tx + kTile, w);
            int y = ty;
#if defined(__SSE2__)
            if (blocks) {
                for (; y + 4 <= yEnd; y += 4) {
                    int x = tx;
                    for (; x + 4 <= xEnd; x += 4) {
                        // The block's first source row holds its four source columns in
                        // order: left-to-right for a right turn, reversed for a left one.
                        const uint8_t* s = clockwise ? sourceOf(x, y) : sourceOf(x, y + 3);
                        uint8_t* d = d0 + size_t(y) * dstride + size_t(x) * B;
                        if constexpr (B == 4)
                            turnBlock4(s, step, d, dstride, clockwise);
                        else
                            turnBlock3(s, step, d, dstride, clockwise);
                    }
                    for (int j = 0; j < 4; ++j)
                        turnRun<B>(sourceOf(x, y + j), step,
                                   d0 + size_t(y + j) * dstride + size_t(x) * B, xEnd - x, false);
                }
            }
#endif
            for (; y < yEnd; ++y) {
                // The source column's last byte is followed by another byte of its row
                // unless it is the last column of an unpadded row.
                const int column = clockwise ? y : sw - 1 - y;
                turnRun<B>(sourceOf(tx, y), step, d0 + size_t(y) * dstride + size_t(tx) * B,
                           xEnd - tx, column + 1 < sw || padded);
            }
        }
    }
}

template <size_t B>
void reverseRow(const uint8_t* s, uint8_t* d, int w) {
    const uint8_t* p = s + size_t(w - 1) * B;
    for (int x = 0; x < w; ++x, d += B, p -= B) std::memcpy(d, p, B);
}

// Target rows [y0, y1) of any turn; d0 is the target's pixels, taken once for all bands.
template <size_t B>
void turnWhole(const Bitmap& src, uint8_t* d0, const Bitmap& dst, Turn turn, int y0, int y1) {
    const int w = src.width(), h = src.height();
    const size_t dstride = dst.stride();
    switch (turn) {
        case Turn::Right:
        case Turn::Left:
            quarterTurn<B>(src, d0, dst, turn == Turn::Right, y0, y1);
            return;
        case Turn::MirrorVertical:
            for (int y = y0; y < y1; ++y)
                std::memcpy(d0 + size_t(y) * dstride, src.scanLine(h - 1 - y), size_t(w) * B);
            return;
        case Turn::MirrorHorizontal:
        case Turn::Half:
            for (int y = y0; y < y1; ++y) {
                const int sy = turn == Turn::Half ? h - 1 - y : y;
                reverseRow<B>(src.scanLine(sy), d0 + size_t(y) * dstride, w);
            }
            return;
    }
}

// Whole-byte pixels on a few threads (the work is memory-bound), packed ones on this one.
void turnInto(const Bitmap& src, Bitmap& dst, Turn turn) {
    uint8_t* d0 = dst.mutableBits();
    const auto bands = [&](auto run) {
        forRowBands(0, dst.height(), size_t(dst.width()) * size_t(dst.height()), run);
    };
    switch (src.bitsPerPixel()) {
        case 1:
        case 4:
            turnPacked(src, dst, turn);
            break;
        case 8:
            bands([&](int a, int b) { turnWhole<1>(src, d0, dst, turn, a, b); });
            break;
        case 16:
            bands([&](int a, int b) { turnWhole<2>(src, d0, dst, turn, a, b); });
            break;
        case 24:
            bands([&](int a, int b) { turnWhole<3>(src, d0, dst, turn, a, b); });
            break;
        default:
            bands([&](int a, int b) { turnWhole<4>(src, d0, dst, turn, a, b); });
            break;
    }
}

// What lies after the last pixel of each row is zero, as in any picture we write out.
void clearRowEnds(Bitmap& dst) {
    const int bits = dst.bitsPerPixel();
    const size_t stride = dst.stride();
    uint8_t* d = dst.mutableBits();
    if (bits < 8) {
        std::memset(d, 0, dst.byteCount());
        return;
    }
    const size_t used = size_t(dst.width()) * size_t(bits / 8);
    if (used == stride) return;
    for (int y = 0; y < dst.height(); ++y)
        std::memset(d + size_t(y) * stride + used, 0, stride - used);
}

}  // namespace

Bitmap turned(const Bitmap& picture, Turn turn) {
    if (picture.isEmpty()) return picture;
    const bool quarter = turn == Turn::Right || turn == Turn::Left;
    const int w = quarter ? picture.height() : picture.width();
    const int h = quarter ? picture.width() : picture.height();

    // A copy carries the colour table, transparency and file traits; renew gives it its
    // own pixels of the new size.
    Bitmap out = picture;
    if (picture.transparent() && !picture.hasExplicitTransparentColor())
        out.setTransparentColor(picture.transparentColor());
    out.renew(w, h, picture.pixelFormat());
    clearRowEnds(out);

    turnInto(picture, out, turn);
    return out;
}

}  // namespace vornelle
