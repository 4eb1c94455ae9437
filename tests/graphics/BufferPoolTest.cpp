#include "graphics/BufferPool.h"

#include <gtest/gtest.h>

#include <cstring>

#include "graphics/Bitmap.h"

namespace {

using namespace vornelle;

// A big picture's buffer comes back from the pool with the last picture's bytes in it:
// the padding of its rows must not carry them into files.
TEST(BufferPool, ReusedBufferRowPaddingIsZero) {
    const int w = 1001, h = 2100;  // 8 bits: 3 bytes of padding a row, above 2 MiB
    {
        Bitmap old;
        old.create(w, h, PixelFormat::Bit8);
        std::memset(old.mutableBits(), 0xAB, old.byteCount());
    }
    Bitmap fresh;
    fresh.create(w, h, PixelFormat::Bit8);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = fresh.scanLine(y);
        for (size_t i = size_t(w); i < fresh.stride(); ++i) ASSERT_EQ(row[i], 0) << "row " << y;
    }
}

// At exit the pool lets its blocks go, and after that frees what it is handed at once.
TEST(BufferPool, ClosedPoolKeepsNothing) {
    {
        Bitmap big;
        big.create(1024, 1024, PixelFormat::Bit32);
    }
    EXPECT_GT(buffers::keptBytes(), 0u);
    buffers::close();
    EXPECT_EQ(buffers::keptBytes(), 0u);
    {
        Bitmap big;
        big.create(1024, 1024, PixelFormat::Bit32);
    }
    EXPECT_EQ(buffers::keptBytes(), 0u);
}

}  // namespace
