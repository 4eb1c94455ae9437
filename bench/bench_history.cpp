// The undo history of a 6000 x 4000 picture at 24 bits, opened from a BMP file: the memory
// its steps keep of their own after each change (the rest they share with the document),
// and how long an undo and a redo take (the view at the fit zoom made again), beside the
// change itself.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "document/ImageDocument.h"

using namespace vornelle;
using Clock = std::chrono::steady_clock;

// Builds a 24-bit 6000 x 4000 picture, saves it as BMP through a hidden document, then times
// opening that file in a second document and applying five changes, each to the result of the one
// before. After each change it prints the time, the history's pixel cost and its step count. It
// then undoes and redoes all five changes five times and prints the median and slowest of each.
static double ms(const std::function<void()>& f) {
    const auto a = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - a).count();
}

// 1 << 20 is 1,048,576, so 72,000,000 bytes print as 68.7 MiB.
static double mib(size_t bytes) {
    return double(bytes) / (1 << 20);
}

int main() {
    const int W = 6000, H = 4000;
    Bitmap picture;
    picture.create(W, H, PixelFormat::Bit24);
    for (int y = 0; y < H; ++y) {
        uint8_t* r = picture.mutableScanLine(y);
        // Every byte up to the stride is set, padding included, from a pattern that wraps modulo
        // 256.
        for (size_t i = 0; i < picture.stride(); ++i) r[i] = uint8_t(i * 7 + size_t(y) * 3);
    }
    // The process id keeps two concurrent runs from sharing the file.
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("bench_history_" + std::to_string(getpid()) + ".bmp"))
                                 .string();
    {
        ImageDocument writer(ViewMode::Hidden);
        writer.paste(picture);
        writer.writeTo(kFormatBmp, file);
    }
    ImageDocument doc;
    const double load = ms([&] { doc.LoadPicture(file); });
    std::filesystem::remove(file);
    std::printf("open: %.1f ms (fit zoom %d %%)\n", load, doc.zoom());
    // Recomputed on each call, against the document's work, loaded and resize-source bitmaps as
    // they are at that moment.
    const auto cost = [&] {
        return doc.history().cost({&doc.WorkBitmap(), &doc.LoadedBitmap(), &doc.ResizeSource()});
    };
    std::printf("picture: %.1f MiB\n", mib(picture.byteCount()));
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"crop to 5000 x 3500",
         [&] {
             doc.cropPicture(Rect{500, 250, 5500, 3750});
         }},
        {"turn right", [&] { doc.rotate(Turn::Right); }},
        {"resize to 3000 x 2000", [&] { doc.stretchTo(3000, 2000); }},
        {"mirror horizontally", [&] { doc.rotate(Turn::MirrorHorizontal); }},
        {"half turn", [&] { doc.rotate(Turn::Half); }},
    };
    for (const auto& c : changes) {
        const double t = ms(c.change);
        std::printf("%-24s %8.1f ms   history's own pixels %7.1f MiB in %zu steps\n", c.name, t,
                    mib(cost()), doc.history().undoSteps());
    }
    std::vector<double> undo, redo;
    // Each round undoes all five steps, then redoes them, leaving the document where the changes
    // left it; 25 samples each, so the median is element 12 of the sorted list.
    for (int round = 0; round < 5; ++round) {
        for (size_t i = 0; i < std::size(changes); ++i) undo.push_back(ms([&] { doc.undo(); }));
        for (size_t i = 0; i < std::size(changes); ++i) redo.push_back(ms([&] { doc.redo(); }));
    }
    std::sort(undo.begin(), undo.end());
    std::sort(redo.begin(), redo.end());
    std::printf("undo: median %.2f ms, slowest %.2f ms; redo: median %.2f ms, slowest %.2f ms\n",
                undo[undo.size() / 2], undo.back(), redo[redo.size() / 2], redo.back());
}
