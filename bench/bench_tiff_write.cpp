// Writing a 6000 x 4000 32-bit picture as TIFF, against writing the same number of bytes
// with plain file I/O in the same run. Usage: bench_tiff_write [folder] (default: /tmp).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "formats/FileIO.h"
#include "formats/FormatTable.h"
#include "graphics/Bitmap.h"

using namespace vornelle;
using Clock = std::chrono::steady_clock;

namespace {

// Writes a picture the way the document does: the format's table writer into one output
// file, committed once.
void saveThroughTable(const std::string& path, const vornelle::Bitmap& picture,
                      vornelle::Format format, const vornelle::SaveOptions& options = {}) {
    // Fills a 32-bit 6000 x 4000 picture, then in each of fifteen rounds deletes and writes it as
    // TIFF through the format table's writer and an OutputFile, and deletes and writes a buffer of
    // the expected file size with plain write calls, timing each. After the rounds the TIFF must
    // be exactly the expected size, or the run ends with 1. It then prints the best and median
    // times and their ratios.
    vornelle::OutputFile out(path);
    vornelle::formatAt(format)->write(out, picture, options);
    out.commit();
}

// Milliseconds from t0 to now on the steady clock.
double since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Writes in 1 MiB pieces and advances by what write returns, so a short write continues where it
// stopped; an error or a zero-byte write ends the process.
void plainWrite(const std::string& path, const std::vector<uint8_t>& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    const size_t chunk = 1 << 20;
    for (size_t done = 0; done < bytes.size();) {
        ssize_t w = ::write(fd, bytes.data() + done, std::min(chunk, bytes.size() - done));
        if (w <= 0) {
            std::perror(path.c_str());
            std::exit(1);
        }
        done += size_t(w);
    }
    ::close(fd);
}

// Median as element size/2 of a sorted copy; needs a non-empty vector.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path dir = argc > 1 ? argv[1] : "/tmp";
    const std::string tiffPath = (dir / "bench_tiff_write.tif").string();
    const std::string plainPath = (dir / "bench_tiff_write.raw").string();
    const int w = 6000, h = 4000, rounds = 15;

    Bitmap pic;
    pic.create(w, h, PixelFormat::Bit32);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = pic.mutableScanLine(y);
        for (int x = 0; x < w; ++x) {
            row[4 * x] = uint8_t(x);
            row[4 * x + 1] = uint8_t(y);
            row[4 * x + 2] = uint8_t(x ^ y);
            row[4 * x + 3] = 0xFF;
        }
    }
    // 72,000,000 pixel bytes at 3 a pixel plus 226 others; the TIFF check below requires exactly
    // this size, and the plain floor writes the same count.
    const size_t fileBytes = 226 + size_t(w) * h * 3;
    // Only the length of the plain buffer matters, not its content.
    std::vector<uint8_t> plain(fileBytes, 0x5A);

    std::vector<double> tiffMs, plainMs;
    for (int i = 0; i < rounds; ++i) {
        // Both files are removed before each write, so every round creates its file anew.
        fs::remove(tiffPath);
        auto t0 = Clock::now();
        saveThroughTable(tiffPath, pic, vornelle::kFormatTiff);
        tiffMs.push_back(since(t0));

        fs::remove(plainPath);
        t0 = Clock::now();
        plainWrite(plainPath, plain);
        plainMs.push_back(since(t0));
    }
    if (fs::file_size(tiffPath) != fileBytes) {
        std::fprintf(stderr, "unexpected TIFF size %ju\n", uintmax_t(fs::file_size(tiffPath)));
        // Returns before the cleanup, leaving both files in place.
        return 1;
    }
    fs::remove(tiffPath);
    fs::remove(plainPath);

    // The fastest round is the one least disturbed by other work on the machine.
    double t = *std::min_element(tiffMs.begin(), tiffMs.end());
    double p = *std::min_element(plainMs.begin(), plainMs.end());
    std::printf("TIFF %dx%d 32-bit, %zu bytes: best %.1f ms, median %.1f ms (%d rounds)\n", w, h,
                fileBytes, t, median(tiffMs), rounds);
    std::printf("plain write of the same bytes: best %.1f ms, median %.1f ms\n", p,
                median(plainMs));
    std::printf("ratio TIFF / plain: best %.2f, median %.2f\n", t / p,
                median(tiffMs) / median(plainMs));
    return 0;
}
