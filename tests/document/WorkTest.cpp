// The document's long work: loads, saves and resizes go through its runner, may run on
// another thread, and tell how far their rows have got.
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/TestData.h"
#include "document/ImageDocument.h"
#include "graphics/Errors.h"

using namespace vornelle;

namespace {

Bitmap photo(int w, int h) {
    Bitmap b;
    b.create(w, h, PixelFormat::Bit24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.setPixel(x, y, makeRgb(x * 3, y * 5, (x + y) * 2));
    return b;
}

// Runs each work on a thread of its own, as the window does, and notes what it saw.
struct ThreadRunner {
    struct Seen {
        WorkKind kind;
        std::vector<std::pair<int, int>> rows;  // progress reports, in order
    };
    std::vector<Seen> seen;
    bool inCall = false;  // a function asked for by the work runs

    WorkRunner runner() {
        return [this](WorkKind kind, const Work& work) {
            seen.push_back({kind, {}});
            std::mutex mutex;
            std::exception_ptr error;
            WorkContext context;
            context.progress = [&](int done, int total) {
                std::lock_guard lock(mutex);
                seen.back().rows.emplace_back(done, total);
            };
            context.onCaller = [&](const std::function<void()>& call) {
                std::lock_guard lock(mutex);  // one at a time, in order
                inCall = true;
                call();
                inCall = false;
            };
            std::thread thread([&] {
                try {
                    work(context);
                } catch (...) {
                    error = std::current_exception();
                }
            });
            thread.join();
            if (error) std::rethrow_exception(error);
        };
    }
};

struct FormatCase {
    const char* name;
    int format;
    const char* ext;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class RowProgressOfCodecs : public ::testing::TestWithParam<FormatCase> {};

// Each codec with a row loop reports its rows: a total that is the picture's height, and
// counts that never go back. (A BMP this big is read from the file, not from memory.)
TEST_P(RowProgressOfCodecs, SavesAndLoadsReportTheirRows) {
    const FormatCase& c = GetParam();
    vtest::TempDir tmp;
    ThreadRunner runner;
    ImageDocument doc;
    doc.setWorkRunner(runner.runner());
    doc.paste(photo(1000, 400));
    const std::string file = (tmp / (std::string("photo") + c.ext)).string();
    doc.writeTo(c.format, file);
    doc.LoadPicture(file);
    ASSERT_EQ(runner.seen.size(), 2u);
    EXPECT_EQ(runner.seen[0].kind, WorkKind::Save);
    EXPECT_EQ(runner.seen[1].kind, WorkKind::Load);
    for (const auto& seen : runner.seen) {
        ASSERT_FALSE(seen.rows.empty()) << (seen.kind == WorkKind::Save ? "save" : "load");
        int last = 0;
        for (const auto& [done, total] : seen.rows) {
            EXPECT_EQ(total, 400);
            EXPECT_GE(done, last);
            EXPECT_LE(done, total);
            last = done;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RowProgressOfCodecs,
                         ::testing::Values(FormatCase{"Jpeg", kFormatJpeg, ".jpg"},
                                           FormatCase{"Bmp", kFormatBmp, ".bmp"},
                                           FormatCase{"Gif", kFormatGif, ".gif"},
                                           FormatCase{"Png", kFormatPng, ".png"},
                                           FormatCase{"Tiff", kFormatTiff, ".tif"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The resize is made in bands and tells each; the picture is the one stretch would make.
TEST(Work, ResizeRunsInBandsThroughTheRunner) {
    ThreadRunner runner;
    ImageDocument doc(ViewMode::Hidden);
    doc.setWorkRunner(runner.runner());
    doc.paste(photo(40, 30));
    doc.stretchTo(8000, 1300);  // bands of 524 rows
    ASSERT_EQ(runner.seen.size(), 1u);
    EXPECT_EQ(runner.seen[0].kind, WorkKind::Resize);
    EXPECT_EQ(runner.seen[0].rows,
              (std::vector<std::pair<int, int>>{{524, 1300}, {1048, 1300}, {1300, 1300}}));
    Bitmap expected;
    expected.create(8000, 1300, PixelFormat::Bit24);
    expected.stretchDraw(Rect{0, 0, 8000, 1300}, photo(40, 30));
    for (int y : {0, 523, 524, 1299})
        for (int x : {0, 3999, 7999}) EXPECT_EQ(doc.WorkBitmap().pixel(x, y), expected.pixel(x, y));
}

// The TIFF reader's messages are handed to the runner to run where it wants them (the
// window: on its own thread), before the load ends; a failure of the work comes out of the
// operation with the document as a failed load leaves it.
TEST(Work, MessagesRunOnTheCallerAndFailuresComeOut) {
    vtest::TempDir tmp;
    // A TIFF header whose first directory lies past the end of the file.
    vtest::writeFileBytes(tmp / "short.tif", {'I', 'I', 42, 0, 200, 0, 0, 0});
    ThreadRunner runner;
    ImageDocument doc;
    doc.setWorkRunner(runner.runner());
    int messages = 0;
    doc.LoadPicture((tmp / "short.tif").string(), [&](const std::string&) {
        EXPECT_TRUE(runner.inCall);
        ++messages;
    });
    EXPECT_GT(messages, 0);
    EXPECT_EQ(runner.seen.back().kind, WorkKind::Load);

    std::vector<Change> heard;
    doc.setChangeListener([&](const DocumentChange& c) { heard.push_back(c.kind); });
    EXPECT_THROW(doc.LoadPicture((tmp / "absent.png").string()), Error);
    EXPECT_EQ(heard, std::vector<Change>{Change::LoadFailed});
    EXPECT_EQ(doc.BaseName(), (tmp / "absent.png").string());
}
