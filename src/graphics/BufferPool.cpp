/*
 * Keeps recently returned huge-page-aligned buffers in a mutex-guarded list for reuse, and
 * allocates fresh aligned memory when none fits. take rounds the request up to whole huge pages
 * and takes the first kept block that covers it without being more than twice as big. give appends
 * a block and drops the oldest ones while the list is over its block count or byte cap. After
 * close, which the static Closer also runs at exit, kept blocks are gone and every returned buffer
 * is freed at once.
 */
#include "graphics/BufferPool.h"

#include <cstdlib>
#include <mutex>
#include <sys/mman.h>
#include <vector>

namespace vornelle::buffers {

namespace {

constexpr size_t kMaxKept = size_t(512) << 20;
constexpr size_t kMaxBlocks = 3;

struct Block {
    uint8_t* data;
    size_t capacity;
};

// Never destroyed, so that buffers freed by other objects' destructors at exit still
// find it; its blocks are released by the Closer below.
struct Pool {
    std::mutex mutex;
    std::vector<Block> free;
    size_t kept = 0;
    bool closed = false;
};

Pool& pool() {
    static Pool* const p = new Pool;
    // Constructed after the pool, so destroyed before it would be: at exit.
    static struct Closer {
        ~Closer() { close(); }
    } closer;
    return *p;
}

}  // namespace

uint8_t* take(size_t n, size_t& capacity) {
    // Rounds up to whole huge pages, for example 3 MiB becomes (3 + 2 - 1) / 2 * 2 = 4 MiB.
    capacity = (n + kHugePage - 1) / kHugePage * kHugePage;
    Pool& p = pool();
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        for (size_t i = 0; i < p.free.size(); ++i) {
            // A 4 MiB request accepts a kept block of 4 to 8 MiB but not 10 MiB. The caller's
            // capacity is then overwritten with the block's real size so that give later subtracts
            // and adds the same amount.
            if (p.free[i].capacity >= capacity && p.free[i].capacity <= 2 * capacity) {
                uint8_t* data = p.free[i].data;
                capacity = p.free[i].capacity;
                p.kept -= capacity;
                p.free.erase(p.free.begin() + long(i));
                return data;
            }
        }
    }
    // aligned_alloc needs a size that is a multiple of the alignment, which the rounding above
    // gives. On failure it returns null and madvise is skipped.
    auto* data = static_cast<uint8_t*>(std::aligned_alloc(kHugePage, capacity));
    if (data) ::madvise(data, capacity, MADV_HUGEPAGE);
    return data;
}

void give(uint8_t* data, size_t capacity) {
    std::vector<uint8_t*> drop;
    Pool& p = pool();
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        if (p.closed) {
            drop.push_back(data);
        } else {
            p.free.push_back({data, capacity});
            p.kept += capacity;
            // Evicts from the front, oldest first. A fourth block pushes out the first, and a
            // single block over 512 MiB is evicted right after being added.
            while (p.free.size() > kMaxBlocks || p.kept > kMaxKept) {
                drop.push_back(p.free.front().data);
                p.kept -= p.free.front().capacity;
                p.free.erase(p.free.begin());
            }
        }
    }
    // Frees happen after the lock is released, so other threads do not wait on free.
    for (auto* d : drop) std::free(d);
}

size_t keptBytes() {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.kept;
}

void close() {
    Pool& p = pool();
    std::vector<Block> drop;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        p.closed = true;
        // The swap empties the list under the lock; its blocks are freed afterwards outside it.
        drop.swap(p.free);
        p.kept = 0;
    }
    for (const Block& b : drop) std::free(b.data);
}

}  // namespace vornelle::buffers
