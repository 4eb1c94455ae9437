/*
 * Holds a process-wide memory budget and a count of reserved bytes, and checks sizes against them.
 * The budget starts at half the physical memory and can be replaced atomically. Reservation adds
 * to the count with a compare-exchange loop and subtracts on release, so concurrent reservations
 * can never together pass the budget. The remaining functions are fixed-ratio tests of announced
 * picture size against file or stream bytes.
 */
#include "graphics/Limits.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "graphics/Bitmap.h"
#include "graphics/Errors.h"

namespace vornelle::limits {

namespace {

uint64_t halfThePhysicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    const uint64_t phys =
        (pages > 0 && page > 0) ? uint64_t(pages) * uint64_t(page) : (uint64_t(8) << 30);
    return phys / 2;
}

std::atomic<uint64_t>& budget() {
    // A function-local static is initialised on first use rather than at program start.
    static std::atomic<uint64_t> b{halfThePhysicalMemory()};
    return b;
}

std::atomic<uint64_t> reserved{0};

}  // namespace

uint64_t memoryBudget() {
    return budget().load(std::memory_order_relaxed);
}

void setMemoryBudget(uint64_t bytes) {
    budget().store(bytes ? bytes : halfThePhysicalMemory(), std::memory_order_relaxed);
}

uint64_t reservedBytes() {
    return reserved.load(std::memory_order_relaxed);
}

size_t pictureBytes(int w, int h, int bits) {
    if (w <= 0 || h <= 0) return 0;
    const size_t stride = rowStride(w, bits);
    // Refuses before multiplying, so stride * h can never exceed SIZE_MAX / 4 or wrap.
    if (size_t(h) > (SIZE_MAX / 4) / stride) throw OutOfMemoryError();
    const size_t bytes = stride * size_t(h);
    if (bytes > memoryBudget()) throw OutOfMemoryError();
    return bytes;
}

void checkBuffer(uint64_t n) {
    if (n > memoryBudget() || n > SIZE_MAX / 4) throw OutOfMemoryError();
}

Reservation::Reservation(uint64_t n) {
    if (n == 0) return;
    const uint64_t limit = memoryBudget();
    uint64_t now = reserved.load(std::memory_order_relaxed);
    do {
        // n > limit is tested first so that limit - n cannot wrap. With limit 10, now 7 and n 4, 7
        // > 6 throws. A failed exchange reloads now and the test runs again.
        if (n > limit || now > limit - n) throw OutOfMemoryError();
    } while (!reserved.compare_exchange_weak(now, now + n, std::memory_order_relaxed));
    // bytes_ is set only after the exchange succeeds, so a throwing constructor leaves nothing to
    // release.
    bytes_ = n;
}

Reservation& Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        release();
        bytes_ = other.bytes_;
        other.bytes_ = 0;
    }
    return *this;
}

void Reservation::release() {
    if (bytes_) reserved.fetch_sub(bytes_, std::memory_order_relaxed);
    bytes_ = 0;
}

bool rleCanHold(uint64_t pixels, uint64_t bytes) {
    // Beyond kFreePixels, 20 Mi pixels need at least 20 Mi / 128 = 163840 bytes.
    return pixels <= kFreePixels || pixels / 128 <= bytes;
}

uint64_t maxLzwPixels(int64_t bytes) {
    const uint64_t codes = uint64_t(std::max<int64_t>(bytes, 0)) * 8;
    const uint64_t growing = std::min<uint64_t>(codes, 4096);
    // The first 4096 codes give 2 + 3 + … + (g + 1) = g(g + 3) / 2 pixels; every later code gives
    // 4096. For one byte, 8 codes give 8 * 11 / 2 = 44 pixels. Negative byte counts count as 0.
    return growing * (growing + 3) / 2 + (codes - growing) * 4096;
}

bool gifScreenFits(uint64_t screenPixels, uint64_t framePixels) {
    return screenPixels <= kFreePixels || screenPixels / 16 <= framePixels;
}

uint64_t minDeflateBytes(uint64_t rawBytes) {
    // Rounds down, so fewer than 1032 raw bytes require no stream bytes.
    return rawBytes / 1032;
}

bool metafileCanHold(uint64_t pixels, uint64_t fileBytes) {
    return pixels <= kFreePixels || pixels / 4096 <= fileBytes;
}

}  // namespace vornelle::limits
