#pragma once
// Row work spread over a few threads for big pictures: the work is memory-bound and each
// core brings its own bandwidth.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace vornelle {

// Starts a thread running `work`; throws (std::system_error) when none can be had.
using ThreadStarter = std::thread (*)(std::function<void()> work);
inline std::thread startThread(std::function<void()> work) {
    return std::thread(std::move(work));
}

// Runs fn(first, last) over bands of the rows [y0, y1): the first band on the calling
// thread, the others on threads of their own when the picture has at least `pixels` of
// 2^20 and the machine several cores. A band whose thread cannot be started runs on the
// calling thread instead; every started thread is joined before returning.
template <class Fn>
void forRowBands(int y0, int y1, size_t pixels, Fn fn, ThreadStarter start = &startThread) {
    const unsigned n = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
    if (pixels < (size_t(1) << 20) || n < 2 || y1 - y0 < 2 * int(n)) {
        fn(y0, y1);
        return;
    }
    struct Joiner {
        std::vector<std::thread> threads;
        ~Joiner() {
            for (auto& t : threads)
                if (t.joinable()) t.join();
        }
    } pool;
    pool.threads.reserve(n - 1);
    std::vector<std::pair<int, int>> inline_;
    const int band = (y1 - y0 + int(n) - 1) / int(n);
    for (unsigned i = 1; i < n; ++i) {
        const int a = y0 + int(i) * band, b = std::min(y1, a + band);
        if (a >= b) continue;
        try {
            pool.threads.push_back(start([fn, a, b] { fn(a, b); }));
        } catch (...) {
            inline_.emplace_back(a, b);
        }
    }
    fn(y0, std::min(y1, y0 + band));
    for (const auto& [a, b] : inline_) fn(a, b);
}

}  // namespace vornelle
