#include "graphics/RowBands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using vornelle::forRowBands;

// Starts the first helper thread, then fails as a machine out of threads does.
std::atomic<int> starts{0};
std::thread startOnce(std::function<void()> work) {
    if (starts++ > 0)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(work));
}
std::thread startNone(std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

// Every row is done exactly once, whether the bands got threads or not; a thread that
// fails to start neither ends the process nor loses its band.
TEST(RowBands, BandsWhoseThreadsCannotStartRunOnTheCallingThread) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: no helper threads";
    for (vornelle::ThreadStarter start : {&startOnce, &startNone, &vornelle::startThread}) {
        starts = 0;
        std::vector<std::atomic<int>> done(1000);
        forRowBands(
            0, 1000, size_t(1) << 22,
            [&](int a, int b) {
                for (int y = a; y < b; ++y) ++done[size_t(y)];
            },
            start);
        for (size_t y = 0; y < done.size(); ++y) ASSERT_EQ(done[y].load(), 1) << "row " << y;
    }
}

}  // namespace
