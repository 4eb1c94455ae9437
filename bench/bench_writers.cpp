// Writers against their codec floors on a 6000 x 4000 photograph-like picture.
//
// Each floor uses the same library with the same settings, fed from one reused row
// buffer and writing to a plain file: what any writer of that format has to pay. The
// ratio writer / floor is what the writer adds (conversion, safe write, dispatch).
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
#include <png.h>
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

void barePng(const std::string& path, const Bitmap& pic) {
    FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, kW, kH, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 7);
    png_set_compression_buffer_size(png, 65535);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);
    std::vector<png_byte> row(size_t(kW) * 3);
    for (int y = 0; y < kH; ++y) {
        const uint8_t* s = pic.scanLine(y);
        for (int x = 0; x < kW; ++x) {
            row[3 * x] = s[3 * x + 2];
            row[3 * x + 1] = s[3 * x + 1];
            row[3 * x + 2] = s[3 * x];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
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
                [&] { barePng(b + ".png", pic); }, 2),
           1.05);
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
