#include "graphics/Limits.h"

#include <unistd.h>

#include "graphics/Bitmap.h"
#include "graphics/Errors.h"

namespace vornelle::limits {

uint64_t memoryBudget() {
    static const uint64_t budget = [] {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long page = ::sysconf(_SC_PAGESIZE);
        const uint64_t phys =
            (pages > 0 && page > 0) ? uint64_t(pages) * uint64_t(page) : (uint64_t(8) << 30);
        return phys / 2;
    }();
    return budget;
}

size_t pictureBytes(int w, int h, int bits) {
    if (w <= 0 || h <= 0) return 0;
    const size_t stride = rowStride(w, bits);
    if (size_t(h) > (SIZE_MAX / 4) / stride) throw OutOfMemoryError();
    const size_t bytes = stride * size_t(h);
    if (bytes > memoryBudget()) throw OutOfMemoryError();
    return bytes;
}

void checkBuffer(uint64_t n) {
    if (n > memoryBudget() || n > SIZE_MAX / 4) throw OutOfMemoryError();
}

}  // namespace vornelle::limits
