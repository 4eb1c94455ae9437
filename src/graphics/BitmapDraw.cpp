// Drawing one Bitmap into another: nearest-neighbour stretch (with the transparent mark
// and the 1-bit "black wins" rule), drawing at a point, and rectangle copies.
#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/Bitmap.h"
#include "graphics/NearestColour.h"
#include "graphics/PixelPacking.h"
#include "graphics/RowBands.h"

namespace vornelle {

using pixels::Encoder;
using pixels::is32;
using pixels::isPaletted;
using pixels::rawToRgb;
using pixels::readRaw;
using pixels::writeRaw;

namespace {

// Source coordinate of a destination coordinate: the centre of the destination pixel
// mapped back, rounded down.
inline int mapCoord(int d, int srcLen, int dstLen) {
    return int((int64_t(2 * d + 1) * srcLen) / (int64_t(2) * dstLen));
}

// One destination row of a same-format stretch of B bytes per pixel: `xm` holds the source
// byte offset of each of the `n` destination pixels, `lastFull` how many of the first
// pixels may be moved as 4 bytes (an overlapping load and store whose fourth byte the next
// pixel overwrites), the rest byte by byte. No call per pixel.
template <int B>
void stretchRow(uint8_t* d, const uint8_t* s, const size_t* xm, int n, int lastFull) {
    int i = 0;
    if constexpr (B == 3) {
        for (; i < lastFull; ++i) {
            uint32_t v;
            std::memcpy(&v, s + xm[i], 4);
            std::memcpy(d + size_t(i) * 3, &v, 4);
        }
    }
    for (; i < n; ++i) {
        uint8_t* o = d + size_t(i) * B;
        const uint8_t* p = s + xm[i];
        for (int k = 0; k < B; ++k) o[k] = p[k];
    }
}

// Runs `row(y, sourceRow)` for the destination rows [ya, yb) and copies a row whose source
// row is that of the row above instead (an enlarged picture repeats its rows).
template <class Row>
void stretchRows(int ya, int yb, int top, int sh, int dh, uint8_t* out, size_t stride, size_t left,
                 size_t bytes, Row&& row) {
    int previous = -1;
    for (int y = ya; y < yb; ++y) {
        const int sy = mapCoord(y - top, sh, dh);
        uint8_t* d = out + size_t(y) * stride + left;
        if (sy == previous)
            std::memcpy(d, d - stride, bytes);
        else
            row(d, sy);
        previous = sy;
    }
}

}  // namespace

// --- drawing ------------------------------------------------------------------------------

void Bitmap::draw(int x, int y, const Bitmap& src) {
    stretchDraw(Rect{x, y, x + src.width(), y + src.height()}, src);
}

void Bitmap::stretchDraw(const Rect& dst, const Bitmap& src, int firstRow, int endRow) {
    if (!store_ || src.isEmpty() || dst.width() <= 0 || dst.height() <= 0) return;
    const int dw = dst.width(), dh = dst.height(), sw = src.width_, sh = src.height_;
    const int x0 = std::max(dst.left, 0), x1 = std::min(dst.right, width_);
    const int y0 = std::max({dst.top, 0, firstRow});
    const int y1 = std::min({dst.bottom, height_, endRow});
    if (x0 >= x1 || y0 >= y1) return;

    const Bitmap source = src;  // keeps the source alive and stable if src is *this
    uint8_t* out = mutableBits();
    const int sbits = source.bitsPerPixel(), dbits = bitsPerPixel();
    const bool keyed = source.transparent_;
    const Rgb key = keyed ? source.transparentColor() : 0;
    const bool blackWins = source.format_ == PixelFormat::Bit1 && (dw < sw || dh < sh);

    std::vector<int> xmap(size_t(x1 - x0));
    for (int x = x0; x < x1; ++x) xmap[size_t(x - x0)] = mapCoord(x - dst.left, sw, dw);

    // Fast paths: 32-bit to 32-bit and same-format copies without a colour key.
    if (!keyed && !blackWins && is32(source.format_) && is32(format_)) {
        const uint32_t orMask =
            format_ == PixelFormat::Device && source.format_ != format_ ? 0xFF000000u : 0;
        const size_t pixels = size_t(x1 - x0) * size_t(y1 - y0);
        forRowBands(y0, y1, pixels, [&](int ya, int yb) {
            const int* xm = xmap.data();
            const int n = x1 - x0;
            stretchRows(ya, yb, dst.top, sh, dh, out, stride_, size_t(x0) * 4, size_t(n) * 4,
                        [&](uint8_t* row, int sy) {
                            const auto* s = reinterpret_cast<const uint32_t*>(source.scanLine(sy));
                            auto* d = reinterpret_cast<uint32_t*>(row);
                            if (dw == sw && orMask == 0) {
                                std::memcpy(d, s + xm[0], size_t(n) * 4);
                            } else if (dw * 2 == sw) {
                                const uint32_t* s2 = s + xm[0];
                                for (int i = 0; i < n; ++i) d[i] = s2[2 * i] | orMask;
                            } else {
                                for (int i = 0; i < n; ++i) d[i] = s[xm[i]] | orMask;
                            }
                        });
        });
        return;
    }
    if (!keyed && !blackWins && source.format_ == format_ && !isPaletted(format_)) {
        const int bpp = sbits / 8;
        const int n = x1 - x0;
        // Source byte offsets; the pixels that may move as 4 bytes are those whose source
        // pixel is not the row's last (its fourth byte may lie past the row) and whose
        // destination is not the last (its fourth byte is the next pixel's or the padding).
        std::vector<size_t> offsets(static_cast<size_t>(n));
        int lastFull = n - 1;
        for (int i = 0; i < n; ++i) {
            offsets[size_t(i)] = size_t(xmap[size_t(i)]) * size_t(bpp);
            if (xmap[size_t(i)] >= sw - 1) lastFull = std::min(lastFull, i);
        }
        forRowBands(y0, y1, size_t(n) * size_t(y1 - y0), [&](int ya, int yb) {
            stretchRows(ya, yb, dst.top, sh, dh, out, stride_, size_t(x0) * size_t(bpp),
                        size_t(n) * size_t(bpp), [&](uint8_t* d, int sy) {
                            const uint8_t* s = source.scanLine(sy);
                            if (dw == sw) {
                                std::memcpy(d, s + offsets[0], size_t(n) * size_t(bpp));
                            } else if (bpp == 3) {
                                stretchRow<3>(d, s, offsets.data(), n, lastFull);
                            } else if (bpp == 2) {
                                stretchRow<2>(d, s, offsets.data(), n, 0);
                            } else if (bpp == 1) {
                                stretchRow<1>(d, s, offsets.data(), n, 0);
                            } else {
                                stretchRow<4>(d, s, offsets.data(), n, 0);
                            }
                        });
        });
        return;
    }

    // General path: source raw value -> colour (through a table for palette sources)
    // -> destination raw value.
    const bool samePalette =
        isPaletted(source.format_) && isPaletted(format_) && source.palette_ == palette_;
    std::vector<uint32_t> lut;  // source index -> destination raw value
    Encoder enc(format_, palette_);
    if (isPaletted(source.format_)) {
        size_t n = size_t(1) << sbits;
        lut.resize(n);
        for (size_t i = 0; i < n; ++i) {
            Rgb c = i < source.palette_.size() ? source.palette_[i] : kBlack;
            lut[i] = samePalette ? uint32_t(i) : enc(c);
        }
    }
    std::vector<int> xend;
    if (blackWins) {
        xend.resize(size_t(x1 - x0));
        for (int x = x0; x < x1; ++x) {
            int e = int((int64_t(x - dst.left + 1) * sw) / dw);
            xend[size_t(x - x0)] = e;
        }
    }
    for (int y = y0; y < y1; ++y) {
        uint8_t* d = out + size_t(y) * stride_;
        if (blackWins) {
            int ys = int((int64_t(y - dst.top) * sh) / dh);
            int ye = std::max(ys + 1, int((int64_t(y - dst.top + 1) * sh) / dh));
            ye = std::min(ye, sh);
            for (int x = x0; x < x1; ++x) {
                int xs = int((int64_t(x - dst.left) * sw) / dw);
                int xe = std::min(std::max(xs + 1, xend[size_t(x - x0)]), sw);
                uint32_t v = 1;
                for (int yy = ys; yy < ye && v; ++yy) {
                    const uint8_t* s = source.scanLine(yy);
                    for (int xx = xs; xx < xe; ++xx) {
                        if (!readRaw(s, xx, 1)) {
                            v = 0;
                            break;
                        }
                    }
                }
                if (keyed && rawToRgb(v, source.format_, source.palette_) == key) continue;
                writeRaw(d, x, dbits, lut[v]);
            }
            continue;
        }
        const uint8_t* s = source.scanLine(mapCoord(y - dst.top, sh, dh));
        for (int x = x0; x < x1; ++x) {
            uint32_t raw = readRaw(s, xmap[size_t(x - x0)], sbits);
            Rgb c = 0;
            if (keyed || lut.empty()) c = rawToRgb(raw, source.format_, source.palette_);
            if (keyed && c == key) continue;
            writeRaw(d, x, dbits, lut.empty() ? enc(c) : lut[raw]);
        }
    }
}

void Bitmap::copyRect(const Rect& dst, const Bitmap& src, const Rect& srcRect) {
    if (!store_ || src.isEmpty()) return;
    const Bitmap source = src;
    const int w = std::min(dst.width(), srcRect.width());
    const int h = std::min(dst.height(), srcRect.height());
    if (w <= 0 || h <= 0) return;
    uint8_t* out = mutableBits();
    const int sbits = source.bitsPerPixel(), dbits = bitsPerPixel();
    // Same format: raw values (indices included) are copied as they are.
    const bool sameRaw = source.format_ == format_;
    Encoder enc(format_, palette_);
    for (int j = 0; j < h; ++j) {
        int sy = srcRect.top + j, dy = dst.top + j;
        if (sy < 0 || sy >= source.height_ || dy < 0 || dy >= height_) continue;
        int xs = 0, xe = w;
        xs = std::max({xs, -srcRect.left, -dst.left});
        xe = std::min({xe, source.width_ - srcRect.left, width_ - dst.left});
        if (xs >= xe) continue;
        const uint8_t* s = source.scanLine(sy);
        uint8_t* d = out + size_t(dy) * stride_;
        if (sameRaw && sbits >= 8) {
            const int bpp = sbits / 8;
            std::memcpy(d + size_t(dst.left + xs) * bpp, s + size_t(srcRect.left + xs) * bpp,
                        size_t(xe - xs) * bpp);
            continue;
        }
        for (int x = xs; x < xe; ++x) {
            uint32_t raw = readRaw(s, srcRect.left + x, sbits);
            uint32_t v = sameRaw ? raw : enc(rawToRgb(raw, source.format_, source.palette_));
            writeRaw(d, dst.left + x, dbits, v);
        }
    }
}

}  // namespace vornelle
