// Opening a 6000 x 4000 uncompressed RGB TIFF, against its floors, in one run:
//   readTiff into a display picture   vs read the file's bytes with plain I/O + one pass
//                                        (into fresh memory, and into a reused buffer)
//                                     vs Pillow's Image.open(...).load() (if present)
// Usage: bench_tiff_read [rows per strip, default 3 (about 54 KB strips)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "formats/tiff/TiffReader.h"
#include "graphics/Bitmap.h"

using namespace vornelle;
using Clock = std::chrono::steady_clock;

// Writes a 6000 x 4000 uncompressed RGB TIFF with the chosen rows per strip, then times readTiff
// against reading the file and summing it as 8-byte words, once into fresh memory and once into a
// buffer touched beforehand, and against Pillow in a Python process when one answers. Each figure
// is the median of nine runs; median takes element size/2 of a sorted copy and needs a non-empty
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

// A little-endian RGB TIFF: pixels in strips, then the directory.
static void writeTiff(const std::string& path, int w, int h, uint32_t rowsPerStrip) {
    // 18,000 bytes a row at 6000 pixels.
    const size_t row = size_t(w) * 3;
    // Rounded up: 4000 rows at 3 a strip make 1334 strips, the last holding 1 row.
    const uint32_t strips = uint32_t((h + rowsPerStrip - 1) / rowsPerStrip);
    // Little-endian II and 42; bytes 4 to 7 hold the directory's offset and are patched once it is
    // known.
    std::vector<uint8_t> b = {'I', 'I', 42, 0, 0, 0, 0, 0};
    auto u16 = [&](uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto u32 = [&](uint32_t v) {
        b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    };
    // Pixels, plus 4 bytes of offset and 4 of count per strip, with 256 to spare for the bits and
    // the directory.
    b.reserve(8 + row * h + strips * 8 + 256);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            b.push_back(uint8_t(x * 7 + y));
            b.push_back(uint8_t(y * 3 + x / 5));
            b.push_back(uint8_t((x ^ y) + 40));
        }
    }
    const uint32_t offsetsAt = uint32_t(b.size());
    // Pixels start right after the 8-byte header, so at 3 rows a strip, strip 1 starts at 8 + 3 x
    // 18,000 = 54,008.
    for (uint32_t s = 0; s < strips; ++s) u32(uint32_t(8 + s * rowsPerStrip * row));
    const uint32_t countsAt = uint32_t(b.size());
    for (uint32_t s = 0; s < strips; ++s) {
        // The last strip takes what is left: 4000 - 1333 x 3 = 1 row, 18,000 bytes.
        const uint32_t rows = std::min<uint32_t>(rowsPerStrip, uint32_t(h) - s * rowsPerStrip);
        u32(uint32_t(rows * row));
    }
    // A single strip's offset and byte count sit in the entries themselves.
    const uint32_t offsetsValue = strips == 1 ? 8 : offsetsAt;
    const uint32_t countsValue = strips == 1 ? uint32_t(row * h) : countsAt;
    // BitsPerSample has three 16-bit values, six bytes, too many for the entry itself, so they are
    // stored here and the entry points to them.
    const uint32_t bitsAt = uint32_t(b.size());
    u16(8), u16(8), u16(8);
    const uint32_t ifdAt = uint32_t(b.size());
    std::memcpy(&b[4], &ifdAt, 4);
    struct E {
        uint16_t tag, type;
        uint32_t count, value;
    };
    // TIFF tags in ascending order: width, length, bits per sample, compression 1 (none),
    // photometric 2 (RGB), strip offsets, samples per pixel, rows per strip, strip byte counts;
    // type 3 is SHORT and 4 is LONG.
    const E entries[] = {{256, 4, 1, uint32_t(w)},
                         {257, 4, 1, uint32_t(h)},
                         {258, 3, 3, bitsAt},
                         {259, 3, 1, 1},
                         {262, 3, 1, 2},
                         {273, 4, strips, offsetsValue},
                         {277, 3, 1, 3},
                         {278, 4, 1, rowsPerStrip},
                         {279, 4, strips, countsValue}};
    u16(sizeof entries / sizeof entries[0]);
    for (const E& e : entries) {
        u16(e.tag), u16(e.type), u32(e.count);
        // A lone SHORT sits in the first two bytes of the 4-byte value field, padded with a zero
        // SHORT.
        if (e.type == 3 && e.count == 1) {
            u16(e.value), u16(0);
        } else {
            u32(e.value);
        }
    }
    // A next-directory offset of 0 makes this the only directory.
    u32(0);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size()) std::abort();
    std::fclose(f);
}

// Pillow's open + load of the file, timed inside the interpreter; negative if unavailable.
static double pillowMs(const std::string& path, int reps) {
    // The Python loop opens and loads the file reps times and prints the median in milliseconds;
    // stderr is dropped, so when Python or PIL is missing fscanf finds no number and -1 comes
    // back.
    const std::string cmd =
        "/usr/bin/python3 -c \"import sys, time\nfrom PIL import Image\nt = []\n"
        "for i in range(" +
        std::to_string(reps) +
        "):\n a = time.perf_counter(); im = Image.open(sys.argv[1]); im.load(); "
        "t.append(time.perf_counter() - a); del im\nt.sort(); print(t[len(t) // 2] * 1000)\" '" +
        path + "' 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    double ms = -1;
    if (std::fscanf(p, "%lf", &ms) != 1) ms = -1;
    ::pclose(p);
    return ms;
}

int main(int argc, char** argv) {
    const int W = 6000, H = 4000, reps = 9;
    // atoi of the first argument, else 3 rows a strip.
    const uint32_t rowsPerStrip = argc > 1 ? uint32_t(std::atoi(argv[1])) : 3;
    const std::string dir = "/tmp/vornelle-bench";
    ::mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/rgb.tif";
    writeTiff(path, W, H, rowsPerStrip);

    size_t messages = 0;
    // Counts every message readTiff reports; any message at all aborts the run once the timing is
    // done.
    const MessageSink sink = [&](const std::string&) { ++messages; };
    const double ours = timeIt(reps, [&] {
        Bitmap b;
        ReadContext context;
        context.messages = sink;
        readTiff(path, b, context);
        if (b.width() != W || b.height() != H) std::abort();
        asm volatile("" : : "r"(b.bits()) : "memory");
    });
    if (messages) std::abort();

    // A new buffer each run, one read of the whole file, then one pass summing 8-byte words;
    // memcpy loads them at any alignment and the last n mod 8 bytes are skipped.
    const double floor = timeIt(reps, [&] {
        int fd = ::open(path.c_str(), O_RDONLY);
        struct stat st {};
        ::fstat(fd, &st);
        const size_t n = size_t(st.st_size);
        auto* p = new uint8_t[n];
        if (::read(fd, p, n) != ssize_t(n)) std::abort();
        ::close(fd);
        uint64_t sum = 0;
        for (size_t i = 0; i + 8 <= n; i += 8) {
            uint64_t v;
            std::memcpy(&v, p + i, 8);
            sum += v;
        }
        asm volatile("" : : "r"(sum) : "memory");
        delete[] p;
    });
    // The same with a buffer already touched: most of the floor above is the first write
    // to fresh memory, which this leaves out.
    std::vector<uint8_t> warm(size_t(W) * H * 3 + 65536, 1);
    // warm holds 72,065,536 bytes, all written before timing; at 3 rows a strip the file is
    // 72,010,800 bytes and fits, and a larger file is read only up to warm's size.
    const double warmFloor = timeIt(reps, [&] {
        int fd = ::open(path.c_str(), O_RDONLY);
        struct stat st {};
        ::fstat(fd, &st);
        const size_t n = std::min(size_t(st.st_size), warm.size());
        if (::read(fd, warm.data(), n) != ssize_t(n)) std::abort();
        ::close(fd);
        uint64_t sum = 0;
        for (size_t i = 0; i + 8 <= n; i += 8) {
            uint64_t v;
            std::memcpy(&v, warm.data() + i, 8);
            sum += v;
        }
        asm volatile("" : : "r"(sum) : "memory");
    });
    const double pillow = pillowMs(path, reps);

    std::printf("rows per strip %u\n", rowsPerStrip);
    std::printf("%-36s %9.2f ms\n", "readTiff 6000x4000 RGB", ours);
    std::printf("%-36s %9.2f ms  ratio %5.2f  (target <= 1.3)\n", "read + one pass", floor,
                ours / floor);
    std::printf("%-36s %9.2f ms  ratio %5.2f  (for information)\n",
                "read + one pass, buffer reused", warmFloor, ours / warmFloor);
    // Pillow's line appears only when pillowMs found a positive number.
    if (pillow > 0) {
        std::printf("%-36s %9.2f ms  ratio %5.2f  (target <= 1.0)\n", "Pillow open + load", pillow,
                    ours / pillow);
    } else {
        std::printf("Pillow not available\n");
    }
    std::remove(path.c_str());
    return 0;
}
