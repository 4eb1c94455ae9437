// Bitmap and BMP figures against their floors, in one run:
//   allocate and fill a 6000 x 4000 32-bit picture     vs new[] filled the same way
//   read / write a 6000 x 4000 24-bit BMP              vs plain read / write of the same bytes
//   copy the picture                                   (shared until written)
//   nearest-neighbour stretch to 50 % and 200 %        vs QImage::scaled(FastTransformation)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <QImage>

#include "formats/Bmp.h"
#include "graphics/Bitmap.h"

using namespace vornelle;
using Clock = std::chrono::steady_clock;

// Times Bitmap work on a 6000 x 4000 picture against a floor measured in the same run, printing
// for each figure ours, the floor and their ratio from the median of seven runs. The BMP write
// floor has to run before the read floor, because the read floor reads back the raw.bin file that
// only the write floor creates. median sorts its own copy and takes element size/2, so for seven
// times it is index 3 and for an even count the upper middle; it needs a non-empty vector.
static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Each call of f is timed alone on the steady clock in milliseconds; taking the median keeps one
// run slowed by page faults or scheduling from moving the figure.
static double timeIt(int reps, const std::function<void()>& f) {
    std::vector<double> t;
    for (int i = 0; i < reps; ++i) {
        auto a = Clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    }
    return median(t);
}

// The ratio is ours / floor, so below 1 means faster than the floor; the target string is printed
// as given and never checked.
static void report(const char* what, double ours, double floor, const char* target) {
    std::printf("%-34s %9.2f ms  floor %9.2f ms  ratio %5.2f  (target %s)\n", what, ours, floor,
                ours / floor, target);
}

int main() {
    const int W = 6000, H = 4000, reps = 7;
    const std::string dir = "/tmp/vornelle-bench";
    ::mkdir(dir.c_str(), 0755);

    // Allocation and fill.
    double ours = timeIt(reps, [&] {
        Bitmap b;
        b.setSize(W, H);
    });
    double floor = timeIt(reps, [&] {
        // 6000 x 4000 x 4 = 96,000,000 bytes, multiplied in size_t.
        size_t n = size_t(W) * H * 4;
        auto* p = new uint8_t[n];
        std::memset(p, 0xFF, n);
        // The empty asm takes p as input and clobbers memory, so the compiler has to keep the
        // allocation and the memset.
        asm volatile("" : : "r"(p) : "memory");
        delete[] p;
    });
    report("allocate+fill 6000x4000x32", ours, floor, "< 0.3");

    // A photograph-like 24-bit picture.
    Bitmap pic;
    pic.create(W, H, PixelFormat::Bit24);
    for (int y = 0; y < H; ++y) {
        uint8_t* r = pic.mutableScanLine(y);
        for (int x = 0; x < W; ++x) {
            // Bytes wrap modulo 256: at x = 100, y = 0 the first byte is 700 mod 256 = 188.
            r[3 * x] = uint8_t(x * 7 + y);
            r[3 * x + 1] = uint8_t(y * 3 + x / 5);
            r[3 * x + 2] = uint8_t((x ^ y) + 40);
        }
    }
    const std::string bmp = dir + "/pic.bmp", raw = dir + "/raw.bin";
    // This first save makes the file whose bytes, read back below, are what the floors write and
    // read.
    SaveBmp(bmp, pic);
    std::vector<uint8_t> bytes;
    {
        FILE* f = std::fopen(bmp.c_str(), "rb");
        std::fseek(f, 0, SEEK_END);
        bytes.resize(size_t(std::ftell(f)));
        std::fseek(f, 0, SEEK_SET);
        if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) return 1;
        std::fclose(f);
    }
    ours = timeIt(reps, [&] { SaveBmp(bmp, pic); });
    floor = timeIt(reps, [&] {
        // The floor writes the same byte count to raw.bin in one write call and aborts on a short
        // write.
        int fd = ::open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::abort();
        ::close(fd);
    });
    report("write 24-bit BMP", ours, floor, "<= 1.3");
    ours = timeIt(reps, [&] {
        Bitmap b = ReadBmp(bmp);
        asm volatile("" : : "r"(b.bits()) : "memory");
    });
    floor = timeIt(reps, [&] {
        int fd = ::open(raw.c_str(), O_RDONLY);
        auto* p = new uint8_t[bytes.size()];
        if (::read(fd, p, bytes.size()) != ssize_t(bytes.size())) std::abort();
        ::close(fd);
        asm volatile("" : : "r"(p) : "memory");
        delete[] p;
    });
    report("read 24-bit BMP", ours, floor, "<= 1.3");

    ours = timeIt(reps, [&] {
        Bitmap c = pic;
        asm volatile("" : : "r"(c.bits()) : "memory");
    });
    std::printf("%-34s %9.4f ms  (shared until written)\n", "copy 6000x4000", ours);

    // Stretch of a 32-bit picture.
    Bitmap dev = pic;
    dev.setPixelFormat(PixelFormat::Device);
    QImage q(W, H, QImage::Format_RGB32);
    // Each row is copied as W x 4 bytes, so the Device rows are taken as four bytes a pixel.
    for (int y = 0; y < H; ++y) std::memcpy(q.scanLine(y), dev.scanLine(y), size_t(W) * 4);
    for (double s : {0.5, 2.0}) {
        // 0.5 gives 3000 x 2000, 2.0 gives 12000 x 8000.
        int w = int(W * s), h = int(H * s);
        ours = timeIt(reps, [&] {
            Bitmap v;
            // The target is made inside the timed code, as QImage::scaled makes its result, so
            // both figures include the allocation.
            v.create(w, h, PixelFormat::Device);
            v.stretchDraw(Rect{0, 0, w, h}, dev);
            asm volatile("" : : "r"(v.bits()) : "memory");
        });
        floor = timeIt(reps, [&] {
            QImage r = q.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
            asm volatile("" : : "r"(r.constBits()) : "memory");
        });
        report(s < 1 ? "stretch to 50%" : "stretch to 200%", ours, floor,
               s < 1 ? "<= 1.0" : "<= 0.3");
    }
    // Only the two files are removed; the folder stays.
    std::remove(bmp.c_str());
    std::remove(raw.c_str());
    return 0;
}
