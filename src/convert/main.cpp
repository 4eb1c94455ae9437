// vornelle-convert: converts pictures with the window's readers, document operations and
// writers, several at a time.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include <dlfcn.h>

#include "convert/FileList.h"
#include "convert/Options.h"
#include "convert/Report.h"
#include "convert/Runner.h"
#include "formats/FileIO.h"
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

}  // namespace

int main(int argc, char** argv) {
    // One picture after another needs buffers of the same sizes: keep freed memory in the
    // process rather than handing it back and faulting it in again for the next file
    // (five times less processor time on a folder of small JPEGs).
    mallopt(M_MMAP_THRESHOLD, 512 << 20);
    mallopt(M_TRIM_THRESHOLD, 1024 << 20);
    // An output beyond the file-size limit (ulimit -f) fails with its message, and the
    // batch goes on, instead of the whole converter being killed without a word.
    std::signal(SIGXFSZ, SIG_IGN);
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
                         ec ? systemReason(ec.value()).c_str() : "ce n'est pas un dossier",
                         usage().c_str());
            return 2;
        }
    }
    std::optional<FileList> list;
    if (!options.filesFrom.empty()) {
        try {
            list.emplace(options.filesFrom, options.nulSeparated ? '\0' : '\n');
        } catch (const FileListError& e) {
            std::fprintf(stderr, "vornelle-convert: %s\n", e.what());
            return 2;
        }
    }

    size_t jobs =
        options.jobs > 0 ? size_t(options.jobs) : std::max(1u, std::thread::hardware_concurrency());
    if (!list) jobs = std::min(jobs, options.inputs.size());
    Reporter reporter(!options.quiet && isatty(STDERR_FILENO));
    bool listFailed = false;
    {
        // Metafiles are played by a module that brings Qt's GUI libraries: it is loaded only
        // when an input is a metafile, so other conversions start without them.
        Runner runner(options, reporter, jobs, [&] { loadMetafilePlayer(&argc, argv); });
        for (const std::string& input : options.inputs) runner.add(input);
        try {
            while (list) {
                std::optional<std::string> input = list->next();
                if (!input) break;
                runner.add(std::move(*input));
            }
        } catch (const FileListError& e) {
            reporter.note(std::string("vornelle-convert: ") + e.what() + "\n");
            listFailed = true;
        }
        runner.finish();
    }

    reporter.clearProgress();
    const size_t failed = reporter.failed();
    if (!options.info)
        std::fprintf(stderr, "%s\n", summaryLine(reporter.done() - failed, failed).c_str());
    return failed || listFailed ? 1 : 0;
}
