// A zoom change in the real window, end to end, against the document's view rebuild alone.
//
// The window is the program's own TForm1 on an X server (Xvfb), holding a 6000 x 4000 picture
// loaded from a JPEG (a 32-bit picture) or from a 24-bit BMP, both generated at run time. The
// zoom field gets the zoom and Enter; the time runs until the window's new frame is on the X
// server: the paint box has painted, the backing store has been flushed, and a pixel read
// back from the window (a round trip, so every request before it is done) shows the new view.
// Beside it, ImageDocument::setZoom alone from the same zoom on the same picture.
//
// Each case runs in processes of its own, so that its first change meets fresh memory (no
// buffer kept from an earlier case): the first change after the load is reported apart from
// the median of the changes that follow (each from the fit zoom back to the zoom measured);
// the window's and the rebuild's processes take turns, and the medians over them are shown.
// The window's time is cut into: the view rebuild (Enter to the document's notification),
// the window's update (readouts, paint box resize, scroll area layout), the wait for the
// paint, and the paint with its flush to the X server.
//
// Usage: bench_zoom_window [runs]   (starts itself under xvfb-run when DISPLAY is not set)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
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
constexpr int kZooms[] = {50, 100, 200};
constexpr int kProcesses = 5;

double ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long rssKiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// --- the pictures ------------------------------------------------------------------------

// A photograph-like picture, so that nothing is uniform: red, green, blue of a pixel.
void colourAt(int x, int y, uint8_t* rgb) {
    rgb[0] = uint8_t(x * 7 + y);
    rgb[1] = uint8_t(y * 3 + x / 5);
    rgb[2] = uint8_t((x ^ y) + 40);
}

void writeJpeg(const std::string& path) {
    bench::writeJpeg(path, kWidth, kHeight, colourAt);
}

void put32(std::ofstream& out, uint32_t v) {
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.write(b, 4);
}

void put16(std::ofstream& out, uint16_t v) {
    const char b[2] = {char(v), char(v >> 8)};
    out.write(b, 2);
}

// A 24-bit BMP: BITMAPFILEHEADER, BITMAPINFOHEADER, rows bottom-up, blue-green-red.
void writeBmp24(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    const uint32_t stride = (uint32_t(kWidth) * 3 + 3) & ~3u;
    const uint32_t imageBytes = stride * kHeight;
    out.write("BM", 2);
    put32(out, 54 + imageBytes);
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);
    put32(out, kWidth);
    put32(out, kHeight);
    put16(out, 1);
    put16(out, 24);
    put32(out, 0);
    put32(out, imageBytes);
    put32(out, 2835);
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    std::vector<char> row(stride, 0);
    for (int y = kHeight - 1; y >= 0; --y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t rgb[3];
            colourAt(x, y, rgb);
            row[size_t(x) * 3] = char(rgb[2]);
            row[size_t(x) * 3 + 1] = char(rgb[1]);
            row[size_t(x) * 3 + 2] = char(rgb[0]);
        }
        out.write(row.data(), stride);
    }
}

// --- one case, in a process of its own ------------------------------------------------------

struct Times {
    double total = 0, rebuild = 0, update = 0, wait = 0, paint = 0;
};

// Watches the paint box's paints.
class PaintWatch : public QObject {
  public:
    int paints = 0;
    Clock::time_point lastStart;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            if (paints++ == 0) lastStart = Clock::now();
        }
        return false;
    }
};

// The window's pixel at a point of the form, read back from the X server (a round trip).
uint32_t serverPixel(const ui::TForm1& form, QPoint at) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    xcb_get_image_cookie_t cookie =
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_window_t(form.winId()), int16_t(at.x()),
                      int16_t(at.y()), 1, 1, ~0u);
    xcb_get_image_reply_t* reply = xcb_get_image_reply(c, cookie, nullptr);
    uint32_t v = 0;
    if (reply) {
        const uint8_t* d = xcb_get_image_data(reply);
        v = uint32_t(d[2]) << 16 | uint32_t(d[1]) << 8 | d[0];
        std::free(reply);
    }
    return v;
}

// Events processed until the paint box has painted (or nothing more comes), then the
// frame's arrival on the server made sure of.
void settle(ui::TForm1& form, PaintWatch& watch, bool expectPaint) {
    QElapsedTimer guard;
    guard.start();
    while (expectPaint && watch.paints == 0 && guard.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    QCoreApplication::processEvents();
    serverPixel(form, QPoint(0, 0));
}

// What the viewport's top-left pixel must show: the view's pixel at the scroll position.
bool frameShowsView(ui::TForm1& form) {
    const Bitmap& view = form.Document.ViewBitmap();
    const int x = form.ScrollBox1->horizontalScrollBar()->value();
    const int y = form.ScrollBox1->verticalScrollBar()->value();
    if (view.isEmpty() || x >= view.width() || y >= view.height()) return false;
    const QPoint at = form.ScrollBox1->viewport()->mapTo(&form, QPoint(0, 0));
    return serverPixel(form, at) == (view.pixel(x, y) & 0xFFFFFFu);
}

void typeZoom(ui::TForm1& form, int percent) {
    form.Edit1->setText(QString::number(percent));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QCoreApplication::sendEvent(form.Edit1, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QCoreApplication::sendEvent(form.Edit1, &release);
}

std::vector<Times> windowCase(const std::string& path, int zoom, int runs, long& rssRise,
                              bool& framesRight) {
    ui::TForm1 form(QString::fromStdString(path));
    PaintWatch watch;
    form.PaintBox1->installEventFilter(&watch);
    form.show();
    QElapsedTimer shown;
    shown.start();
    while (shown.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const int fit = form.Document.fitZoom();
    // The listener is the form's own, with the moment the view is rebuilt noted.
    Clock::time_point rebuilt, updated;
    form.Document.setChangeListener([&](const DocumentChange& change) {
        rebuilt = Clock::now();
        form.DocumentChanged(change);
        updated = Clock::now();
    });
    std::vector<Times> times;
    framesRight = true;
    for (int i = 0; i < runs; ++i) {
        if (form.Document.zoom() != fit) {
            watch.paints = 0;
            typeZoom(form, fit);
            settle(form, watch, true);
        }
        const long rss = rssKiB();
        watch.paints = 0;
        const auto start = Clock::now();
        typeZoom(form, zoom);
        settle(form, watch, true);
        const auto end = Clock::now();
        if (i == 0) rssRise = rssKiB() - rss;
        framesRight = framesRight && watch.paints > 0 && frameShowsView(form);
        times.push_back(Times{ms(start, end), ms(start, rebuilt), ms(rebuilt, updated),
                              ms(updated, watch.lastStart), ms(watch.lastStart, end)});
    }
    return times;
}

std::vector<Times> rebuildCase(const std::string& path, int zoom, int runs, long& rssRise) {
    ImageDocument doc;
    doc.LoadPicture(path);
    const int fit = doc.fitZoom();
    std::vector<Times> times;
    for (int i = 0; i < runs; ++i) {
        doc.setZoom(fit);
        const long rss = rssKiB();
        const auto start = Clock::now();
        doc.setZoom(zoom);
        const auto end = Clock::now();
        if (i == 0) rssRise = rssKiB() - rss;
        times.push_back(Times{ms(start, end), ms(start, end), 0, 0, 0});
    }
    return times;
}

// Prints "first repeated rebuild update wait paint rss framesRight".
int runCase(const std::string& path, bool window, int zoom, int runs) {
    int argc = 1;
    char name[] = "bench_zoom_window";
    char* argv[] = {name, nullptr};
    ui::Application app(argc, argv);
    long rss = 0;
    bool right = true;
    const std::vector<Times> t =
        window ? windowCase(path, zoom, runs, rss, right) : rebuildCase(path, zoom, runs, rss);
    std::vector<double> total, rebuild, update, wait, paint;
    for (size_t i = 1; i < t.size(); ++i) {
        total.push_back(t[i].total);
        rebuild.push_back(t[i].rebuild);
        update.push_back(t[i].update);
        wait.push_back(t[i].wait);
        paint.push_back(t[i].paint);
    }
    std::printf("%.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %ld %d\n", t[0].total,
                median(total), t[0].rebuild, t[0].update, t[0].wait, t[0].paint, median(rebuild),
                median(update), median(wait), median(paint), rss / 1024, right ? 1 : 0);
    return 0;
}

struct CaseResult {
    double first = 0, repeated = 0;
    double rebuild0 = 0, update0 = 0, wait0 = 0, paint0 = 0;
    double rebuild = 0, update = 0, wait = 0, paint = 0;
    long rssMiB = 0;
    int right = 0;
};

CaseResult childCase(const std::string& self, const std::string& path, bool window, int zoom,
                     int runs) {
    const std::string command = "'" + self + "' --case '" + path + "' " +
                                (window ? "window " : "rebuild ") + std::to_string(zoom) + " " +
                                std::to_string(runs);
    CaseResult r;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char line[512] = {};
    while (std::fgets(line, sizeof line, p)) {
        CaseResult c;
        if (std::sscanf(line, "%lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %ld %d", &c.first,
                        &c.repeated, &c.rebuild0, &c.update0, &c.wait0, &c.paint0, &c.rebuild,
                        &c.update, &c.wait, &c.paint, &c.rssMiB, &c.right) == 12)
            r = c;
    }
    pclose(p);
    return r;
}

// Each figure the median of the processes' figures.
CaseResult medianCase(const std::vector<CaseResult>& cases) {
    const auto m = [&](double CaseResult::*field) {
        std::vector<double> v;
        for (const CaseResult& c : cases) v.push_back(c.*field);
        return median(v);
    };
    CaseResult r;
    r.first = m(&CaseResult::first);
    r.repeated = m(&CaseResult::repeated);
    r.rebuild0 = m(&CaseResult::rebuild0);
    r.update0 = m(&CaseResult::update0);
    r.wait0 = m(&CaseResult::wait0);
    r.paint0 = m(&CaseResult::paint0);
    r.rebuild = m(&CaseResult::rebuild);
    r.update = m(&CaseResult::update);
    r.wait = m(&CaseResult::wait);
    r.paint = m(&CaseResult::paint);
    r.right = 1;
    for (const CaseResult& c : cases) {
        r.rssMiB = std::max(r.rssMiB, c.rssMiB);
        r.right = r.right && c.right;
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    if (argc >= 6 && std::strcmp(argv[1], "--case") == 0)
        return runCase(argv[2], std::strcmp(argv[3], "window") == 0, std::atoi(argv[4]),
                       std::max(2, std::atoi(argv[5])));
    const int runs = argc > 1 ? std::max(2, std::atoi(argv[1])) : 7;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        const std::string command =
            "xvfb-run -a -s '-screen 0 1280x1024x24' '" + self + "' " + std::to_string(runs);
        return std::system(command.c_str()) == 0 ? 0 : 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");

    const fs::path dir =
        fs::temp_directory_path() / ("vornelle-bench-zoom-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string jpeg = (dir / "photo.jpg").string();
    const std::string bmp = (dir / "photo24.bmp").string();
    writeJpeg(jpeg);
    writeBmp24(bmp);

    std::printf(
        "6000 x 4000, %d processes of %d changes per case; ms, first change | median of "
        "the repeated changes; RSS: the first change's rise\n",
        kProcesses, runs);
    std::printf("%-16s %5s  %17s  %17s  %11s  %s\n", "picture", "zoom", "window",
                "rebuildView alone", "ratio",
                "window's repeated change: rebuild/update/wait/paint");
    for (const auto& [label, path] : {std::pair{"JPEG (32-bit)", jpeg}, {"BMP 24-bit", bmp}}) {
        for (int zoom : kZooms) {
            // The first change depends on how the kernel finds fresh memory at that moment:
            // each side runs in several processes, in turn, and the medians are shown.
            std::vector<CaseResult> ws, rs;
            for (int p = 0; p < kProcesses; ++p) {
                ws.push_back(childCase(self, path, true, zoom, runs));
                rs.push_back(childCase(self, path, false, zoom, runs));
            }
            const CaseResult w = medianCase(ws), r = medianCase(rs);
            const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
            std::printf(
                "%-16s %4d%%  %7.1f | %7.1f  %7.2f | %7.2f  %5.2f | %5.2f  "
                "%.1f/%.1f/%.1f/%.1f | %.1f/%.1f/%.1f/%.1f ms, RSS +%ld MiB (alone +%ld)%s\n",
                label, zoom, w.first, w.repeated, r.first, r.repeated, ratio(w.first, r.first),
                ratio(w.repeated, r.repeated), w.rebuild0, w.update0, w.wait0, w.paint0, w.rebuild,
                w.update, w.wait, w.paint, w.rssMiB, r.rssMiB, w.right ? "" : "  FRAME NOT SHOWN");
            std::fflush(stdout);
        }
    }
    fs::remove_all(dir);
    return 0;
}
