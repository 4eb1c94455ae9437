// A FIFO or a device opened from the window: refused at once with its message, and the
// picture shown stays (nothing of it is let go for a file that cannot be read).
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "common/DocumentAccess.h"
#include "common/TestData.h"
#include "ui/TForm1.h"
#include "ui/UiSupport.h"

using namespace vornelle;
using namespace vornelle::ui;
using namespace uitest;
namespace fs = std::filesystem;

namespace {

using vtest::SpecialFile;

class OpenSpecialFile : public UiTest, public ::testing::WithParamInterface<SpecialFile> {
  protected:
    TForm1 form;
};

TEST_P(OpenSpecialFile, IsRefusedAndKeepsThePicture) {
    const SpecialFile& c = GetParam();
    vtest::TempDir dir;
    const fs::path path = dir / c.fileName;
    ASSERT_TRUE(vtest::makeSpecialFile(c, path));
    DocumentTestAccess::setLoaded(form.Document, coordPicture(40, 30));

    script.openAnswers = {QString::fromStdString(path.string())};
    form.ouvrirExecute();
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].kind, BoxKind::Error);
    EXPECT_TRUE(script.boxes[0].text.endsWith(
        QString::fromStdString("Impossible d'ouvrir le fichier \"" + path.string() +
                               "\". Le chemin d'accès ne désigne pas un fichier ordinaire.")))
        << script.boxes[0].text.toStdString();
    EXPECT_EQ(form.Document.WorkBitmap().width(), 40);
}

INSTANTIATE_TEST_SUITE_P(Window, OpenSpecialFile,
                         ::testing::Values(SpecialFile{"fifoBmp", "fifo.bmp", true},
                                           SpecialFile{"fifoTiff", "fifo.tif", true},
                                           SpecialFile{"deviceJpeg", "zero.jpg", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
