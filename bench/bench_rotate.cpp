// Quarter turns and mirrors of a 6000 x 4000 picture at 24 and 32 bits, against the floor
// of a plain copy of its pixels into a new picture of the same size (the target: a 90-degree
// turn within 3 x that copy).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "graphics/Bitmap.h"
#include "graphics/Rotate.h"

using namespace vornelle;
using Clock = std::chrono::steady_clock;

// Times each of five turns of a 6000 x 4000 picture, first at 24 and then at 32 bits, against a
// plain copy into a new picture, reporting the median of nine runs and the ratio to the copy.
// median sorts a copy and returns element size/2, index 4 for nine runs; it needs a non-empty
// vector.
static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

static double timeIt(int reps, const std::function<void()>& f) {
    std::vector<double> t;
    for (int i = 0; i < reps; ++i) {
        auto a = Clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    }
    return median(t);
}

int main() {
    const int W = 6000, H = 4000, reps = 9;
    for (PixelFormat f : {PixelFormat::Bit24, PixelFormat::Bit32}) {
        Bitmap pic;
        pic.create(W, H, f);
        for (int y = 0; y < H; ++y) {
            uint8_t* r = pic.mutableScanLine(y);
            // Every byte up to the stride is filled, so no row is uniform.
            for (size_t i = 0; i < pic.stride(); ++i) r[i] = uint8_t(i * 7 + size_t(y) * 3);
        }
        // Creating the target picture is inside the timed code, as building the result of turned
        // is below.
        const double copy = timeIt(reps, [&] {
            Bitmap b;
            b.create(W, H, f);
            std::memcpy(b.mutableBits(), pic.bits(), pic.byteCount());
        });
        const int bits = pic.bitsPerPixel();
        std::printf("%d bits: plain copy %8.2f ms\n", bits, copy);
        const struct {
            const char* name;
            Turn turn;
        } turns[] = {{"turn right", Turn::Right},
                     {"turn left", Turn::Left},
                     {"half turn", Turn::Half},
                     {"mirror horizontally", Turn::MirrorHorizontal},
                     {"mirror vertically", Turn::MirrorVertical}};
        for (const auto& t : turns) {
            // b is destroyed inside the timed code, so freeing the turned picture is counted too.
            const double ms = timeIt(reps, [&] { Bitmap b = turned(pic, t.turn); });
            // Only the quarter turns carry a target.
            std::printf("%d bits: %-20s %8.2f ms  ratio to copy %5.2f%s\n", bits, t.name, ms,
                        ms / copy,
                        t.turn == Turn::Right || t.turn == Turn::Left ? "  (target <= 3)" : "");
        }
    }
}
