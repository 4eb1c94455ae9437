// The main window's view of a 6000 x 4000 picture, each figure against its floor in the
// same run:
//   zoom change to 50 % and 200 % (ViewBitmap rebuilt)  vs QImage::scaled(FastTransformation)
//   painting the visible part at 200 %                  vs copying those rows with memcpy
//   opening a JPEG from the command line to the first painted frame
//                                                       vs a bare libjpeg decode of it
//
// Usage: bench_view [runs]   (runs offscreen; the JPEG is generated in a temporary folder)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <unistd.h>

#include <QImage>
#include <QPainter>
#include <QSlider>

#include "BenchJpeg.h"
#include "document/ImageDocument.h"
#include "ui/Application.h"
#include "ui/TForm1.h"

namespace fs = std::filesystem;
using namespace vornelle;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double timeIt(int runs, const std::function<void()>& setup, const std::function<void()>& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        if (setup) setup();
        const auto a = Clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    }
    return median(t);
}

void report(const char* what, double ours, double floor, const char* target) {
    std::printf("%-40s %9.2f ms  floor %9.2f ms  ratio %5.2f  (target %s)\n", what, ours, floor,
                ours / floor, target);
}

// A photograph-like picture, so that nothing is uniform.
Bitmap photo() {
    Bitmap b;
    b.create(kWidth, kHeight, PixelFormat::Device);
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(b.mutableScanLine(y));
        for (int x = 0; x < kWidth; ++x)
            row[x] = 0xFF000000u | makeRgb(x * 7 + y, y * 3 + x / 5, (x ^ y) + 40);
    }
    return b;
}

void writeJpeg(const std::string& path, const Bitmap& picture) {
    bench::writeJpeg(path, kWidth, kHeight, [&picture](int x, int y, uint8_t* rgb) {
        const Rgb p = picture.pixel(x, y);
        rgb[0] = uint8_t(redOf(p));
        rgb[1] = uint8_t(greenOf(p));
        rgb[2] = uint8_t(blueOf(p));
    });
}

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

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char name[] = "bench_view";
    char* qtArgv[] = {name, nullptr};
    ui::Application app(qtArgc, qtArgv);

    const Bitmap picture = photo();
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y)
        std::memcpy(image.scanLine(y), picture.scanLine(y), size_t(kWidth) * 4);

    // Zoom changes: the view of the previous zoom is there, as in the window.
    ImageDocument doc;
    doc.paste(picture);
    for (int percent : {50, 200}) {
        const int w = kWidth * percent / 100, h = kHeight * percent / 100;
        const double ours = timeIt(
            runs, [&] { doc.setZoom(percent == 50 ? 49 : 199); }, [&] { doc.setZoom(percent); });
        const double floor = timeIt(runs, nullptr, [&] {
            QImage r = image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
            asm volatile("" : : "r"(r.constBits()) : "memory");
        });
        report(percent == 50 ? "zoom change to 50 %" : "zoom change to 200 %", ours, floor,
               percent == 50 ? "<= 1.0" : "<= 0.3");
    }

    // Painting the visible part of the 200 % view into a window-sized surface.
    {
        ui::TForm1 form;
        form.Document.paste(picture);
        form.TrackBar1->setValue(200);
        const QRect exposed(3000, 2000, 544, 466);
        QImage surface(exposed.size(), QImage::Format_RGB32);
        const double ours = timeIt(runs * 5, nullptr, [&] {
            QPainter p(&surface);
            p.translate(-exposed.topLeft());
            form.PaintBox1Paint(p, exposed);
        });
        const Bitmap& view = form.Document.ViewBitmap();
        const double floor = timeIt(runs * 5, nullptr, [&] {
            for (int y = 0; y < exposed.height(); ++y)
                std::memcpy(surface.scanLine(y),
                            view.scanLine(exposed.top() + y) + size_t(exposed.left()) * 4,
                            size_t(exposed.width()) * 4);
        });
        report("paint visible part at 200 %", ours, floor, "a copy of the visible rows");
    }

    // Opening from the command line to the first painted frame.
    {
        const fs::path dir =
            fs::temp_directory_path() / ("vornelle-bench-view-" + std::to_string(getpid()));
        fs::create_directories(dir);
        const std::string path = (dir / "photo.jpg").string();
        writeJpeg(path, picture);
        const double floor = timeIt(runs, nullptr, [&] {
            volatile unsigned s = bareDecode(path);
            (void)s;
        });
        const double ours = timeIt(runs, nullptr, [&] {
            ui::TForm1 form(QString::fromStdString(path));  // creation loads the picture
            form.FormShow();
            form.FormActivate();
            QImage frame(form.PaintBox1->size(), QImage::Format_RGB32);
            QPainter p(&frame);
            form.PaintBox1Paint(p, QRect(QPoint(0, 0), form.PaintBox1->size()));
        });
        report("open JPEG to first frame", ours, floor, "<= 1.5");
        fs::remove_all(dir);
    }
    return 0;
}
