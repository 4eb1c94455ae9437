// A FIFO or a device named like a picture: the document's load refuses it at once, as it
// opens it, instead of waiting forever for a writer or reading without end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "common/TestData.h"
#include "document/ImageDocument.h"

using namespace vornelle;
namespace fs = std::filesystem;

namespace {

using vtest::SpecialFile;

class LoadSpecialFile : public ::testing::TestWithParam<SpecialFile> {};

TEST_P(LoadSpecialFile, IsRefusedPromptly) {
    const SpecialFile& c = GetParam();
    vtest::TempDir tmp;
    const fs::path path = tmp / c.fileName;
    ASSERT_TRUE(vtest::makeSpecialFile(c, path));

    auto load = std::async(std::launch::async, [&]() -> std::string {
        ImageDocument doc(ViewMode::Hidden);
        try {
            doc.LoadPicture(path.string());
        } catch (const std::exception& e) {
            return e.what();
        }
        return "loaded";
    });
    if (load.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the load waited on the file";
        // A writer lets a reader stuck in open() go (again at each open), so that the test
        // ends.
        do {
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        } while (load.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready);
        return;
    }
    EXPECT_EQ(load.get(), "Impossible d'ouvrir le fichier \"" + path.string() +
                              "\". Le chemin d'accès ne désigne pas un fichier ordinaire.");
}

INSTANTIATE_TEST_SUITE_P(Document, LoadSpecialFile,
                         ::testing::Values(SpecialFile{"fifoBmp", "fifo.bmp", true},
                                           SpecialFile{"fifoPng", "fifo.png", true},
                                           SpecialFile{"fifoJpeg", "fifo.jpg", true},
                                           SpecialFile{"fifoGif", "fifo.gif", true},
                                           SpecialFile{"fifoIcon", "fifo.ico", true},
                                           SpecialFile{"deviceBmp", "zero.bmp", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
