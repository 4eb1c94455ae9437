// vornelle-convert: converts pictures with the window's readers, document operations and
// writers, several at a time.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <dlfcn.h>

#include "convert/Convert.h"
#include "convert/Options.h"
#include "document/ImageDocument.h"
#include "formats/FormatTable.h"
#include "formats/MetafileReader.h"

using namespace vornelle;
using namespace vornelle::convert;
namespace fs = std::filesystem;

namespace {

// Loads vornelle-metafile.so from beside the program; without it metafile inputs fail
// with the reader's own message.
void loadMetafilePlayer(int* argc, char** argv) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    const fs::path module = (ec ? fs::path(argv[0]) : self).parent_path() / "vornelle-metafile.so";
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    using Entry = MetafilePlayer (*)(int*, char**);
    if (auto entry = reinterpret_cast<Entry>(::dlsym(handle, "vornelle_metafile_player")))
        setMetafilePlayer(entry(argc, argv));
}

// Prints each input's lines in input order as soon as everything before it is done, so
// the output reads the same whatever the number of jobs, and keeps the progress line
// (a terminal only) below them.
class Reporter {
  public:
    Reporter(const std::vector<std::string>& inputs, bool progress)
        : inputs_(inputs), outcomes_(inputs.size()), done_(inputs.size()), progress_(progress) {}

    void finished(size_t index, Outcome outcome) {
        std::lock_guard lock(mutex_);
        outcomes_[index] = std::move(outcome);
        done_[index] = true;
        ++count_;
        if (!outcomes_[index].ok) ++failed_;
        clearProgress();
        for (; next_ < inputs_.size() && done_[next_]; ++next_) {
            std::fputs(outcomes_[next_].out.c_str(), stdout);
            std::fputs(outcomes_[next_].err.c_str(), stderr);
            outcomes_[next_] = {};
        }
        std::fflush(stdout);
        if (progress_) {
            std::fprintf(stderr, "[%zu/%zu] %s", count_, inputs_.size(), inputs_[index].c_str());
            shown_ = true;
        }
        std::fflush(stderr);
    }

    void clearProgress() {
        if (shown_) std::fputs("\r\033[K", stderr);
        shown_ = false;
    }

    size_t failed() const { return failed_; }

  private:
    const std::vector<std::string>& inputs_;
    std::vector<Outcome> outcomes_;
    std::vector<bool> done_;
    bool progress_;
    std::mutex mutex_;
    size_t next_ = 0, count_ = 0, failed_ = 0;
    bool shown_ = false;
};

// Whether the input is a metafile (EMF and WMF both load as one).
bool isMetafile(const std::string& path) {
    const FormatInfo* f = formatForExtension(fs::path(path).extension().string());
    return f && f->loadsAs == kFormatEmf;
}

// Inputs whose output an earlier input already writes: converting both would leave only
// one of them, so the later ones fail instead.
std::map<size_t, std::string> clashingOutputs(const std::vector<std::string>& inputs,
                                              const Options& options) {
    std::map<fs::path, size_t> firstFor;
    std::map<size_t, std::string> clashes;
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::error_code ec;
        fs::path out = fs::weakly_canonical(fs::absolute(outputPathFor(inputs[i], options)), ec);
        if (ec) continue;
        const auto [it, fresh] = firstFor.emplace(out, i);
        if (!fresh)
            clashes[i] =
                "writes the same file as " + inputs[it->second] + " (" + out.string() + ")";
    }
    return clashes;
}

}  // namespace

int main(int argc, char** argv) {
    // One picture after another needs buffers of the same sizes: keep freed memory in the
    // process rather than handing it back and faulting it in again for the next file
    // (five times less processor time on a folder of small JPEGs).
    mallopt(M_MMAP_THRESHOLD, 512 << 20);
    mallopt(M_TRIM_THRESHOLD, 1024 << 20);
    Options options;
    try {
        options = parseArguments(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "vornelle-convert: %s\n\n%s", e.what(), usage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    if (!options.info && !options.outputDir.empty()) {
        std::error_code ec;
        fs::create_directories(options.outputDir, ec);
        if (!fs::is_directory(options.outputDir)) {
            std::fprintf(stderr, "vornelle-convert: %s: %s\n\n%s", options.outputDir.c_str(),
                         ec ? ec.message().c_str() : "not a folder", usage().c_str());
            return 2;
        }
    }

    // Metafiles are played by a module that brings Qt's GUI libraries: it is loaded only
    // when an input is a metafile, so other conversions start without them.
    const std::vector<std::string>& inputs = options.inputs;
    if (std::any_of(inputs.begin(), inputs.end(), isMetafile)) loadMetafilePlayer(&argc, argv);

    const std::map<size_t, std::string> clashes =
        options.info ? std::map<size_t, std::string>() : clashingOutputs(inputs, options);
    Reporter reporter(inputs, !options.quiet && isatty(STDERR_FILENO));
    std::atomic<size_t> next{0};
    const auto worker = [&] {
        for (size_t i; (i = next.fetch_add(1)) < inputs.size();) {
            Outcome outcome;
            if (const auto clash = clashes.find(i); clash != clashes.end())
                outcome.err = inputs[i] + ": " + clash->second + "\n";
            else
                outcome = options.info ? describeFile(inputs[i]) : convertFile(inputs[i], options);
            reporter.finished(i, std::move(outcome));
        }
    };
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t jobs = std::min(inputs.size(), options.jobs > 0 ? size_t(options.jobs) : cores);
    std::vector<std::thread> threads;
    for (size_t t = 1; t < jobs; ++t) threads.emplace_back(worker);
    worker();
    for (auto& t : threads) t.join();

    reporter.clearProgress();
    const size_t failed = reporter.failed();
    if (!options.info)
        std::fprintf(stderr, "%zu converted, %zu failed\n", inputs.size() - failed, failed);
    return failed ? 1 : 0;
}
