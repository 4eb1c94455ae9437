// One libFuzzer entry point per reader: the input becomes a file with the format's
// extension, the document loads it as the program does (the reader chosen by extension)
// and, when it loads, saves it again in the same format. A refusal must be an Error with
// a message; anything else that escapes, and every sanitizer report, is a finding.
//
// Built once per format by fuzz/CMakeLists.txt with VORNELLE_FUZZ_EXT (the extension
// written) and VORNELLE_FUZZ_FORMAT (the format saved).
#include <QGuiApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "document/ImageDocument.h"
#include "formats/FormatTable.h"
#include "formats/MetafileReader.h"
#include "formats/qt/MetafilePlayer.h"
#include "graphics/Errors.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFormat = VORNELLE_FUZZ_FORMAT;
constexpr bool kMetafile = kFormat == vornelle::kFormatEmf || kFormat == vornelle::kFormatWmf;

fs::path workDir;

void removeWorkDir() {
    std::error_code ec;
    fs::remove_all(workDir, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // One folder per process (fork mode runs several): the input and the saved copy.
    std::string templ = (fs::temp_directory_path() / "vornelle-fuzz-XXXXXX").string();
    if (!::mkdtemp(templ.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    workDir = templ;
    std::atexit(removeWorkDir);
    // Metafiles are played as the window plays them, text included (fonts need a GUI
    // application; off-screen, never destroyed, like the converter's module).
    vornelle::InstallMetafilePlayer();
    if (kMetafile) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        new QGuiApplication(*argc, *argv);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path input = workDir / ("input" VORNELLE_FUZZ_EXT);
    const fs::path output = workDir / ("output" VORNELLE_FUZZ_EXT);
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
        if (!out) std::abort();
    }
    vornelle::ImageDocument document(vornelle::ViewMode::Hidden);
    try {
        document.LoadPicture(input.string());
        document.writeTo(kFormat, output.string());
    } catch (const vornelle::Error& e) {
        // A refusal: fine, as long as it says something.
        if (e.what()[0] == '\0') std::abort();
    }
    std::error_code ec;
    fs::remove(output, ec);
    return 0;
}
