/*
 * Maps colours to palette indices with an exact hash lookup first. On a miss it uses a lazily
 * built table keyed by the top 6 bits of each channel, which caches the full search for the cell's
 * centre. The palette is held by reference, so it must outlive the mapper. Encoder picks palette
 * mapping or a direct conversion by format.
 */
#include "graphics/NearestColour.h"

#include "graphics/PixelPacking.h"

namespace vornelle::pixels {

NearestMapper::NearestMapper(const std::vector<Rgb>& pal) : pal_(pal) {
    // emplace ignores later duplicates, so a repeated colour maps to its lowest index.
    for (size_t i = 0; i < pal.size(); ++i) exact_.emplace(pal[i], int(i));
}

int NearestMapper::map(Rgb c) {
    if (auto it = exact_.find(c); it != exact_.end()) return it->second;
    // 2^18 slots, one per 6-bit cell, are allocated only on the first non-exact colour; -1 marks
    // an empty slot.
    if (table_.empty()) table_.assign(size_t(1) << 18, int16_t(-1));
    size_t key =
        (size_t(redOf(c) >> 2) << 12) | (size_t(greenOf(c) >> 2) << 6) | size_t(blueOf(c) >> 2);
    int16_t& slot = table_[key];
    // The answer for the cell's centre, so that it does not depend on which colour of
    // the cell came first.
    if (slot < 0)
        slot = int16_t(search(
            makeRgb((redOf(c) & 0xFC) | 2, (greenOf(c) & 0xFC) | 2, (blueOf(c) & 0xFC) | 2)));
    return slot;
}

int NearestMapper::search(Rgb c) const {
    int best = 0;
    long bestD = -1;
    for (size_t i = 0; i < pal_.size(); ++i) {
        long dr = redOf(c) - redOf(pal_[i]), dg = greenOf(c) - greenOf(pal_[i]),
             db = blueOf(c) - blueOf(pal_[i]);
        long d = dr * dr + dg * dg + db * db;
        // A strict < keeps the first entry on ties. An exact hit stops the scan, and an empty
        // palette yields 0.
        if (bestD < 0 || d < bestD) {
            bestD = d;
            best = int(i);
            if (d == 0) break;
        }
    }
    return best;
}

uint32_t Encoder::operator()(Rgb c) {
    switch (f_) {
        case PixelFormat::Bit1:
        case PixelFormat::Bit4:
        case PixelFormat::Bit8:
            return uint32_t(mapper_.map(c));
        case PixelFormat::Bit15:
            return to555(c);
        case PixelFormat::Bit16:
            return to565(c);
        case PixelFormat::Device:
            // Device pixels always get 0xFF as their top byte.
            return c | 0xFF000000u;
        default:
            return c;
    }
}

}  // namespace vornelle::pixels
