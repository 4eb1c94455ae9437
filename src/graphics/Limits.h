#pragma once
// The limits every reader checks before it allocates, in one place.
//
// A picture or working buffer that this machine could not hold is refused up front with
// OutOfMemoryError ("Mémoire insuffisante") rather than left to the allocator to fail
// late, half-way through a decode. The budget is half the physical memory.
#include <cstddef>
#include <cstdint>

namespace vornelle::limits {

// Bytes of memory one picture or buffer may take.
uint64_t memoryBudget();

// Bytes of a picture of w x h at `bits` per pixel, rows padded to 4 bytes; 0 for an
// empty size. Throws OutOfMemoryError when it is beyond the budget.
size_t pictureBytes(int w, int h, int bits);

// Checks a working buffer of n bytes (a decoder's whole-image buffer, a file read into
// memory) against the same budget. Throws OutOfMemoryError when it is beyond it.
void checkBuffer(uint64_t n);

// The largest file read whole into memory (metafiles, small BMPs, icons' images).
constexpr int64_t kMaxFileInMemory = int64_t(1) << 32;

}  // namespace vornelle::limits
