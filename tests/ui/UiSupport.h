#pragma once
// What the window tests share: the application object, a scripted stand-in for every
// box and file dialog, pictures that tell where each pixel came from.
#include <QString>
#include <deque>
#include <filesystem>
#include <functional>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/Bitmap.h"
#include "ui/messages.h"

namespace vornelle::ui {
class Application;
}

// Failures show texts as text (a QStringList prints as a list of them).
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace uitest {

using vornelle::Bitmap;
using vornelle::Rgb;
using vornelle::ui::BeepKind;
using vornelle::ui::BoxKind;

// The one application object of the test program (made on first use).
vornelle::ui::Application& app();

struct Shown {
    BoxKind kind;
    QString title;
    QString text;
};

struct FileDialogCall {
    QString selected;
    QString folder;
    QString filter;
};

class ScriptedInteraction : public vornelle::ui::UserInteraction {
  public:
    std::vector<Shown> boxes;
    std::vector<BeepKind> beeps;
    std::deque<bool> answers;                 // for the next boxes; true when empty
    std::function<void(const Shown&)> onBox;  // may throw, to break a handler
    std::deque<QString> openAnswers;          // for the next open dialogs; cancel when empty
    std::vector<FileDialogCall> opens;

    bool showBox(BoxKind kind, const QString& title, const QString& text) override;
    void beep(BeepKind kind) override { beeps.push_back(kind); }
    QString openFileName(QWidget*, const QString& selected, const QString& folder,
                         const QString& filter) override;
    std::vector<Shown> questions;                      // Oui / Non / Annuler boxes
    std::deque<vornelle::ui::Answer> questionAnswers;  // for the next; Non when empty
    std::function<void(const Shown&)> onQuestion;      // runs before the answer
    vornelle::ui::Answer askYesNoCancel(const QString& title, const QString& text) override;
    std::deque<QString> saveAnswers;  // for the next save dialogs; cancel when empty
    std::vector<FileDialogCall> saves;
    QString saveFileName(QWidget*, const QString& selected, const QString& folder,
                         const QString& filter) override;
};

// Installs a scripted interaction and the French locale for each test.
class UiTest : public ::testing::Test {
  protected:
    UiTest() { app(); }  // before any widget of a derived fixture
    void SetUp() override;
    void TearDown() override;
    ScriptedInteraction script;
};

// A colour that tells where a pixel came from, and a picture made of them.
Rgb coordColor(int x, int y);
Bitmap coordPicture(int w, int h);

// Writes a picture as a BMP file. Returns false (and the test should skip) when this
// build cannot read BMP files back yet.
bool writeLoadableBmp(const std::filesystem::path& path, const Bitmap& picture);

}  // namespace uitest
