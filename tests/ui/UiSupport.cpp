/*
 * Provides the shared pieces of the window tests: one application object made on first use, a
 * scripted UserInteraction that records every box, question and file dialog and replies from
 * queues filled in by the test, a fixture that installs that script with the French locale around
 * each test, and pictures whose colours encode pixel coordinates. The global environment and the
 * fixture both call app(), so the application object exists before any widget is built.
 * writeLoadableBmp writes a file and then reads it back through a document, so a test can skip
 * when BMP reading is unavailable.
 */
#include "ui/UiSupport.h"

#include <QLocale>

#include "document/ImageDocument.h"
#include "formats/Bmp.h"
#include "ui/Application.h"

namespace uitest {

vornelle::ui::Application& app() {
    // argc and argv are static so that they outlive the application object, which receives them by
    // reference.
    static int argc = 1;
    static char name[] = "test_ui";
    static char* argv[] = {name, nullptr};
    // Never destroyed: widgets of failed tests may outlive the test body.
    static auto* application = new vornelle::ui::Application(argc, argv);
    return *application;
}

namespace {

// Made before any test runs, so that every test of this program, whoever wrote it, meets
// the program's own application object.
class ApplicationEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { app(); }
};

// Google Test takes ownership of the environment and runs its SetUp before the first test.
[[maybe_unused]] auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace

bool ScriptedInteraction::showBox(BoxKind kind, const QString& title, const QString& text) {
    boxes.push_back({kind, title, text});
    // A throwing onBox leaves before any queued answer is used, so that answer stays for the next
    // box.
    if (onBox) onBox(boxes.back());
    // With no scripted answer, every box is accepted.
    if (answers.empty()) return true;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
}

vornelle::ui::Answer ScriptedInteraction::askYesNoCancel(const QString& title,
                                                         const QString& text) {
    questions.push_back({BoxKind::Confirm, title, text});
    if (onQuestion) onQuestion(questions.back());
    // With no scripted answer, every question gets Non.
    if (questionAnswers.empty()) return vornelle::ui::Answer::No;
    const vornelle::ui::Answer answer = questionAnswers.front();
    questionAnswers.pop_front();
    return answer;
}

QString ScriptedInteraction::openFileName(QWidget*, const QString& selected, const QString& folder,
                                          const QString& filter) {
    opens.push_back({selected, folder, filter});
    // An empty name is what a cancelled dialog returns.
    if (openAnswers.empty()) return {};
    QString answer = openAnswers.front();
    openAnswers.pop_front();
    return answer;
}

QString ScriptedInteraction::saveFileName(QWidget*, const QString& selected, const QString& folder,
                                          const QString& filter) {
    saves.push_back({selected, folder, filter});
    if (saveAnswers.empty()) return {};
    QString answer = saveAnswers.front();
    saveAnswers.pop_front();
    return answer;
}

void UiTest::SetUp() {
    app();
    // The French locale makes the size readouts use a decimal comma, such as "35,28 cm".
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    vornelle::ui::setInteraction(&script);
    vornelle::ui::clearTerminateRequest();
}

void UiTest::TearDown() {
    // The interaction is uninstalled before the fixture's script member is destroyed.
    vornelle::ui::setInteraction(nullptr);
    vornelle::ui::clearTerminateRequest();
    QLocale::setDefault(QLocale::c());
}

Rgb coordColor(int x, int y) {
    // Red and green are the low bytes of x and y. Blue packs their high bits, so every pixel below
    // 4096 in both directions gets its own colour. For example, (20, 439) gives red 20, green 183
    // and blue 1.
    return vornelle::makeRgb(x & 255, y & 255, ((x >> 8) << 4) | (y >> 8));
}

Bitmap coordPicture(int w, int h) {
    Bitmap b;
    b.create(w, h, vornelle::PixelFormat::Device);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.setPixel(x, y, coordColor(x, y));
    return b;
}

bool writeLoadableBmp(const std::filesystem::path& path, const Bitmap& picture) {
    // Only the read-back is guarded, so an exception thrown while saving still reaches the test.
    vornelle::SaveBmp(path.string(), picture);
    try {
        vornelle::ImageDocument probe;
        probe.LoadPicture(path.string());
        // A matching width is taken as proof that the file was read back.
        return probe.WorkBitmap().width() == picture.width();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace uitest
