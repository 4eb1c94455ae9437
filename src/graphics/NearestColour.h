#pragma once
// Colours to colour-table entries and to raw pixel values.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "graphics/Bitmap.h"

namespace vornelle::pixels {

// Finds the nearest colour-table entry of a colour (exact match first, then the least
// squared distance, the first entry winning ties); remembers answers so that whole
// pictures map quickly. Colours are bucketed at 6 bits a channel after an exact lookup.
class NearestMapper {
  public:
    explicit NearestMapper(const std::vector<Rgb>& pal);
    int map(Rgb c);
    int search(Rgb c) const;

  private:
    const std::vector<Rgb>& pal_;
    std::unordered_map<Rgb, int> exact_;
    std::vector<int16_t> table_;
};

// Turns colours into raw values of a format (nearest table entry for 8 bits or fewer).
class Encoder {
  public:
    Encoder(PixelFormat f, const std::vector<Rgb>& pal) : f_(f), mapper_(pal) {}
    uint32_t operator()(Rgb c);

  private:
    PixelFormat f_;
    NearestMapper mapper_;
};

}  // namespace vornelle::pixels
