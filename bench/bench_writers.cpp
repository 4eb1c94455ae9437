// Writers against their codec floors on a 6000 x 4000 photograph-like picture.
//
// Each floor uses the same library with the same settings, fed from one reused row
// buffer and writing to a plain file: what any writer of that format has to pay. The
// ratio writer / floor is what the writer adds (conversion, safe write, dispatch; for PNG
// also the joining of the bands compressed on several threads, whose processor time is
// counted whole).
// Usage: bench_writers [folder] (default: the system's temporary folder).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <ctime>
#include <fcntl.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <libdeflate.h>
#include <unistd.h>

#include "formats/Bmp.h"
#include "formats/FileIO.h"
#include "formats/FormatTable.h"
#include "graphics/Bitmap.h"

using namespace vornelle;
namespace fs = std::filesystem;

namespace {

// Writes a picture the way the document does: the format's table writer into one output
// file, committed once.
void saveThroughTable(const std::string& path, const vornelle::Bitmap& picture,
                      vornelle::Format format, const vornelle::SaveOptions& options = {}) {
    vornelle::OutputFile out(path);
    vornelle::formatAt(format)->write(out, picture, options);
    out.commit();
}

constexpr int kW = 6000, kH = 4000;

Bitmap makePhoto() {
    Bitmap b;
    b.create(kW, kH, PixelFormat::Bit24);
    std::mt19937 rng(1);
    for (int y = 0; y < kH; ++y) {
        uint8_t* p = b.mutableScanLine(y);
        for (int x = 0; x < kW; ++x, p += 3) {
            double s = std::sin(x * 0.003) * std::cos(y * 0.004);
            int n = int(rng() % 9) - 4;
            p[0] = uint8_t(std::clamp(int(120 + 100 * s) + n, 0, 255));
            p[1] = uint8_t(std::clamp(int(x * 255 / kW * 0.7 + 40 * s) + n, 0, 255));
            p[2] = uint8_t(std::clamp(int(y * 255 / kH * 0.8 + 30) + n, 0, 255));
        }
    }
    return b;
}

struct Timing {
    double wall = 1e9, cpu = 1e9;  // best of the runs
};

double cpuNow() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Runs writer and floor alternately so that both see the same machine load; the
// machine is shared, so processor time is the figure compared, wall time is shown.
std::pair<Timing, Timing> race(const std::function<void()>& ours,
                               const std::function<void()>& floor, int reps) {
    Timing a, b;
    auto once = [](const std::function<void()>& f, Timing& t) {
        auto w0 = std::chrono::steady_clock::now();
        double c0 = cpuNow();
        f();
        t.cpu = std::min(t.cpu, cpuNow() - c0);
        t.wall = std::min(
            t.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count());
    };
    for (int i = 0; i < reps; ++i) {
        once(ours, a);
        once(floor, b);
    }
    return {a, b};
}

void bareJpeg(const std::string& path, const Bitmap& pic) {
    FILE* f = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = kW;
    c.image_height = kH;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    c.dct_method = JDCT_FLOAT;
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(size_t(kW) * 3);
    for (int y = 0; y < kH; ++y) {
        const uint8_t* s = pic.scanLine(y);
        for (int x = 0; x < kW; ++x) {
            row[3 * x] = s[3 * x + 2];
            row[3 * x + 1] = s[3 * x + 1];
            row[3 * x + 2] = s[3 * x];
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

// The PNG writer's compression alone: the same bands of Sub-filtered rows, compressed by
// libdeflate at the writer's levels (6 and 7 in turn) in one thread, the deflate data
// written as it comes (not joined into one stream, no chunks).
void barePng(const std::string& path, const Bitmap& pic) {
    FILE* f = std::fopen(path.c_str(), "wb");
    const size_t line = 1 + size_t(kW) * 3;
    const int band = int((size_t(1) << 20) / line);
    libdeflate_compressor* levels[2] = {libdeflate_alloc_compressor(6),
                                        libdeflate_alloc_compressor(7)};
    std::vector<uint8_t> rows(line * size_t(band));
    std::vector<uint8_t> out(libdeflate_deflate_compress_bound(levels[1], rows.size()));
    for (int y0 = 0, i = 0; y0 < kH; y0 += band, ++i) {
        const int y1 = std::min(kH, y0 + band);
        for (int y = y0; y < y1; ++y) {
            const uint8_t* s = pic.scanLine(y);
            uint8_t* d = rows.data() + size_t(y - y0) * line;
            *d++ = 1;
            uint8_t r0 = 0, g0 = 0, b0 = 0;
            for (int x = 0; x < kW; ++x, s += 3, d += 3) {
                d[0] = uint8_t(s[2] - r0);
                d[1] = uint8_t(s[1] - g0);
                d[2] = uint8_t(s[0] - b0);
                r0 = s[2];
                g0 = s[1];
                b0 = s[0];
            }
        }
        const size_t n = libdeflate_deflate_compress(
            levels[i % 2], rows.data(), size_t(y1 - y0) * line, out.data(), out.size());
        std::fwrite(out.data(), 1, n, f);
    }
    libdeflate_free_compressor(levels[0]);
    libdeflate_free_compressor(levels[1]);
    std::fclose(f);
}

std::vector<uint8_t> cubeIndices(const Bitmap& pic) {
    std::vector<uint8_t> idx(size_t(kW) * kH);
    for (int y = 0; y < kH; ++y) {
        const uint8_t* s = pic.scanLine(y);
        for (int x = 0; x < kW; ++x, s += 3) {
            idx[size_t(y) * kW + x] =
                uint8_t(36 * ((s[2] + 3) / 51) + 6 * ((s[1] + 3) / 51) + (s[0] + 3) / 51);
        }
    }
    return idx;
}

void bareGif(const std::string& path, const std::vector<uint8_t>& indices) {
    int err = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &err);
    std::vector<GifColorType> colors(256, GifColorType{0, 0, 0});
    for (int i = 0; i < 216; ++i) {
        colors[i] = {GifByteType(51 * (i / 36)), GifByteType(51 * (i / 6 % 6)),
                     GifByteType(51 * (i % 6))};
    }
    ColorMapObject* map = GifMakeMapObject(256, colors.data());
    EGifPutScreenDesc(gif, kW, kH, 8, 0, nullptr);
    EGifPutImageDesc(gif, 0, 0, kW, kH, false, map);
    std::vector<GifPixelType> row(kW);
    for (int y = 0; y < kH; ++y) {
        std::copy_n(indices.data() + size_t(y) * kW, kW, row.data());
        EGifPutLine(gif, row.data(), kW);
    }
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
}

void plainWrite(const std::string& path, const std::vector<uint8_t>& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w <= 0) break;
        done += size_t(w);
    }
    ::close(fd);
}

void report(const char* name, const std::pair<Timing, Timing>& t, double target) {
    std::printf(
        "%-5s writer %7.3f s cpu (%7.3f wall)   floor %7.3f s cpu (%7.3f wall)   ratio %5.2f   "
        "(target %.2f)\n",
        name, t.first.cpu, t.first.wall, t.second.cpu, t.second.wall, t.first.cpu / t.second.cpu,
        target);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const std::string a = (dir / "bench_writers_a").string(),
                      b = (dir / "bench_writers_b").string();
    std::printf("picture %d x %d, 24 bits; files in %s\n", kW, kH, dir.c_str());
    const Bitmap pic = makePhoto();

    report("JPEG",
           race([&] { saveThroughTable(a + ".jpg", pic, vornelle::kFormatJpeg); },
                [&] { bareJpeg(b + ".jpg", pic); }, 5),
           1.1);
    report("PNG",
           race([&] { saveThroughTable(a + ".png", pic, vornelle::kFormatPng); },
                [&] { barePng(b + ".png", pic); }, 3),
           1.15);
    const auto indices = cubeIndices(pic);
    report("GIF",
           race([&] { saveThroughTable(a + ".gif", pic, vornelle::kFormatGif); },
                [&] { bareGif(b + ".gif", indices); }, 5),
           1.1);

    SaveBmp(a + ".bmp", pic);
    std::vector<uint8_t> bmpBytes(fs::file_size(a + ".bmp"));
    {
        FILE* f = std::fopen((a + ".bmp").c_str(), "rb");
        bmpBytes.resize(std::fread(bmpBytes.data(), 1, bmpBytes.size(), f));
        std::fclose(f);
    }
    report("BMP",
           race([&] { SaveBmp(a + ".bmp", pic); }, [&] { plainWrite(b + ".bmp", bmpBytes); }, 9),
           1.3);

    for (const char* ext : {".jpg", ".png", ".gif", ".bmp"}) {
        fs::remove(a + ext);
        fs::remove(b + ext);
    }
    return 0;
}
