// Loading a 6000 x 4000 baseline JPEG into a picture, against the codec's floor: a bare
// libjpeg decode of the same file into one reused row buffer. Also reports the load's
// peak memory above the process's baseline, against the size of the picture's pixels.
//
// Usage: bench_jpeg_load [runs]   (the JPEG is generated in a temporary folder)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <unistd.h>

#include "BenchJpeg.h"
#include "formats/JpegReader.h"
#include "graphics/Bitmap.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

// A photograph-like picture: smooth gradients, large shapes and sensor-like noise, so
// that the entropy decoder has realistic work to do.
void writeTestJpeg(const std::string& path) {
    std::mt19937 rng(42);
    vornelle::bench::writeJpeg(path, kWidth, kHeight, [&rng](int x, int y, uint8_t* rgb) {
        const double u = double(x) / kWidth, v = double(y) / kHeight;
        const double shape = std::sin(u * 17 + std::cos(v * 11) * 3) * 0.5 + 0.5;
        const int noise = int(rng() % 21) - 10;
        const int r = int(255 * (0.6 * u + 0.4 * shape)) + noise;
        const int g = int(255 * (0.5 * v + 0.5 * (1 - shape))) + noise;
        const int b = int(255 * (0.3 + 0.4 * shape * v)) + noise;
        rgb[0] = uint8_t(std::clamp(r, 0, 255));
        rgb[1] = uint8_t(std::clamp(g, 0, 255));
        rgb[2] = uint8_t(std::clamp(b, 0, 255));
    });
}

// The floor: libjpeg's default decode, every row into the same buffer.
unsigned bareDecode(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    std::vector<uint8_t> row(size_t(d.output_width) * size_t(d.output_components));
    unsigned sum = 0;
    while (d.output_scanline < d.output_height) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&d, &r, 1);
        sum += row[0];
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    return sum;
}

long statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
    }
    return -1;
}

bool resetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    return bool(out);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const fs::path dir = fs::temp_directory_path() / ("vornelle-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "photo.jpg").string();
    writeTestJpeg(path);
    std::printf("%d x %d baseline JPEG, %.1f MB\n", kWidth, kHeight, fs::file_size(path) / 1e6);

    // Peak memory of one load into an empty picture, above what the process holds before.
    size_t pixelBytes = 0;
    long baselineKb = 0, peakKb = -1;
    {
        baselineKb = statusKb("VmRSS");
        const bool canReset = resetPeak();
        vornelle::Bitmap picture;
        vornelle::ReadJpegInto(path, picture);
        pixelBytes = picture.byteCount();
        if (canReset) peakKb = statusKb("VmHWM");
    }

    std::vector<double> bare, load;
    unsigned sink = 0;
    sink += bareDecode(path);  // warm-up
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        sink += bareDecode(path);
        auto t1 = Clock::now();
        {
            vornelle::Bitmap picture;
            vornelle::ReadJpegInto(path, picture);
            sink += picture.scanLine(kHeight / 2)[0];
        }
        auto t2 = Clock::now();
        bare.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        load.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    const double b = median(bare), l = median(load);
    std::printf("bare libjpeg decode (row buffer): median %.1f ms, best %.1f ms\n", b,
                *std::min_element(bare.begin(), bare.end()));
    std::printf("ReadJpegInto (new picture):       median %.1f ms, best %.1f ms\n", l,
                *std::min_element(load.begin(), load.end()));
    std::printf(
        "time ratio: %.3f of medians, %.3f of bests (target at most 1.3)\n", l / b,
        *std::min_element(load.begin(), load.end()) / *std::min_element(bare.begin(), bare.end()));
    if (peakKb >= 0) {
        const double above = double(peakKb - baselineKb) * 1024.0;
        std::printf(
            "peak memory above baseline: %.1f MB for %.1f MB of pixels, ratio %.3f "
            "(target at most 1.2)\n",
            above / 1e6, pixelBytes / 1e6, above / double(pixelBytes));
    } else {
        std::printf("peak memory: not measurable here (/proc/self/clear_refs)\n");
    }
    fs::remove_all(dir);
    return sink == 0xFFFFFFFF;  // keeps the decodes from being optimised away
}
