#pragma once
// Big pixel buffers: 2 MiB-aligned and advised for huge pages. The last few freed ones
// are kept for reuse: a zoom change frees one view and makes another of a similar size,
// and fresh memory costs more to touch than the pixel work itself.
//
// The pool lives as long as the process; at exit the blocks it keeps are released, and
// a buffer handed back after that is freed at once (a leak checker sees nothing).
#include <cstddef>
#include <cstdint>

namespace vornelle::buffers {

constexpr size_t kHugePage = size_t(2) << 20;

// A buffer of at least n bytes (n >= kHugePage is what it is meant for); `capacity`
// receives the size actually held, to be given back with it. Null when memory is short.
uint8_t* take(size_t n, size_t& capacity);
// Hands a buffer back: kept for reuse (at most 3 blocks, 512 MiB) or freed.
void give(uint8_t* p, size_t capacity);
// Bytes kept for reuse now.
size_t keptBytes();
// Frees every kept block and keeps none from then on (what happens at exit).
void close();

}  // namespace vornelle::buffers
