// The window's commands beyond its buttons and menus (undo, redo, turns and mirrors, from
// the keyboard and the picture's menu), the question before unsaved work is let go, and
// the load's messages shown while its work runs.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>

#include "common/DocumentAccess.h"
#include "common/TestData.h"
#include "ui/BackgroundWork.h"
#include "ui/TForm1.h"
#include "ui/TOKBottomDlg1.h"
#include "ui/UiSupport.h"

using namespace vornelle;
using namespace vornelle::ui;
using namespace uitest;
namespace fs = std::filesystem;

namespace {

// This is the exact text that the unsaved-work question must show.
const QString kQuestion = QStringLiteral("L'image a été modifiée. Voulez-vous l'enregistrer ?");

// Since form is declared after tmp, the window is destroyed before its temporary folder.
class WindowCommandsTest : public UiTest {
  protected:
    // A window showing a picture as a load of photo.bmp leaves it, at `zoom`.
    void open(const Bitmap& picture, int zoom) {
        // The resolution of 72 gives the centimetre readouts: 1000 pixels / 72 × 2.54 = 35.28 cm.
        DocumentTestAccess::setLoaded(form.Document, picture);
        DocumentTestAccess::setResolution(form.Document, 72);
        DocumentTestAccess::setFile(form.Document, (tmp / "photo").string(), ".bmp", kFormatBmp);
        form.UpdateSizeLabels();
        form.TrackBar1->setValue(zoom);
        // The change handler is called directly, so the view is laid out at the new zoom before
        // the test continues.
        form.TrackBar1Change();
    }
    void drag(QPoint from, QPoint to) {
        // A single press, move and release in view coordinates selects the rectangle between the
        // two points.
        form.PaintBox1MouseDown(Qt::LeftButton, from.x(), from.y());
        form.PaintBox1MouseMove(to.x(), to.y());
        form.PaintBox1MouseUp(Qt::LeftButton, to.x(), to.y());
    }
    const Bitmap& work() const { return form.Document.WorkBitmap(); }

    vtest::TempDir tmp;
    TForm1 form;
};

}  // namespace

TEST_F(WindowCommandsTest, TextsShortcutsAndPlaceAfterThePictureMenusOwnItems) {
    struct Command {
        QAction* action;
        const char* text;
        QList<QKeySequence> keys;
    };
    const Command commands[] = {
        {form.annuler_modif, "Annuler la dernière modification", {QKeySequence("Ctrl+Z")}},
        {form.retablir, "Rétablir", {QKeySequence("Ctrl+Y"), QKeySequence("Ctrl+Shift+Z")}},
        {form.pivoter_droite, "Faire pivoter à droite", {QKeySequence("Ctrl+R")}},
        {form.pivoter_gauche, "Faire pivoter à gauche", {QKeySequence("Ctrl+L")}},
        {form.pivoter_180, "Faire pivoter de 180°", {QKeySequence("Ctrl+Shift+R")}},
        {form.retourner_h, "Retourner horizontalement", {QKeySequence("Ctrl+Shift+H")}},
        {form.retourner_v, "Retourner verticalement", {QKeySequence("Ctrl+Shift+V")}},
    };
    QList<QAction*> menu;
    for (QAction* a : form.PopupMenu1->actions())
        if (!a->isSeparator()) menu << a;
    // The picture's menu holds its own crop item and "Annuler", followed by the seven commands,
    // with separators not counted.
    ASSERT_EQ(menu.size(), 2 + int(std::size(commands)));
    EXPECT_EQ(menu[0], form.recadrer);
    EXPECT_EQ(menu[1]->text(), "Annuler");
    for (size_t i = 0; i < std::size(commands); ++i) {
        const Command& c = commands[i];
        EXPECT_EQ(c.action->text(), c.text);
        EXPECT_EQ(c.action->shortcuts(), c.keys) << c.text;
        // Each action must belong to the window itself, so its shortcut works even when the menu
        // is closed.
        EXPECT_TRUE(form.actions().contains(c.action)) << c.text << ": a shortcut of the window";
        EXPECT_EQ(menu[2 + int(i)], c.action) << c.text;
    }
    // Nothing to undo, redo or turn in an empty window.
    for (const Command& c : commands) EXPECT_FALSE(c.action->isEnabled()) << c.text;
}

TEST_F(WindowCommandsTest, UndoRedoAndTurnsRefreshTheReadoutsAndTheView) {
    // At 50 %, the 1000 × 800 picture shows at 500 × 400.
    open(coordPicture(1000, 800), 50);
    EXPECT_TRUE(form.pivoter_droite->isEnabled());
    EXPECT_FALSE(form.annuler_modif->isEnabled());
    // At 50 %, a drag from (10, 20) to (110, 220) covers 100 × 200 on screen, which is 200 × 400
    // of the picture starting at (20, 40).
    drag(QPoint(10, 20), QPoint(110, 220));
    form.recadrer->trigger();  // 200 x 400
    EXPECT_TRUE(form.annuler_modif->isEnabled());

    form.annuler_modif->trigger();
    EXPECT_EQ(work().width(), 1000);
    EXPECT_EQ(form.Label2->text(), "Largeur : 1000 pixels soit 35,28 cm");
    EXPECT_EQ(form.PaintBox1->size(), QSize(500, 400));
    EXPECT_TRUE(form.retablir->isEnabled());
    EXPECT_FALSE(form.annuler_modif->isEnabled());

    form.retablir->trigger();
    EXPECT_EQ(work().width(), 200);
    EXPECT_EQ(form.Label3->text(), "Hauteur : 400 pixels soit 14,11 cm");
    EXPECT_FALSE(form.retablir->isEnabled());

    // A quarter turn to the right: the top-left pixel comes from the bottom-left one.
    form.pivoter_droite->trigger();
    EXPECT_EQ(work().width(), 400);
    // The crop's bottom-left pixel is (0, 399), which came from (20, 40 + 399) = (20, 439) of the
    // original picture.
    EXPECT_EQ(work().pixel(0, 0), coordColor(20, 439));
    EXPECT_EQ(form.Label2->text(), "Largeur : 400 pixels soit 14,11 cm");
    // The turned picture is 400 × 200, so it shows at 200 × 100 at 50 %.
    EXPECT_EQ(form.PaintBox1->size(), QSize(200, 100));
    EXPECT_EQ(form.Label1->text(), "Zoom : 50 %");

    form.retourner_h->trigger();
    // A horizontal mirror moves column 0 to column 399 of the 400-pixel width.
    EXPECT_EQ(work().pixel(399, 0), coordColor(20, 439));
    form.annuler_modif->trigger();
    // The two undos take back the mirror and then the turn.
    form.annuler_modif->trigger();
    EXPECT_EQ(work().width(), 200);

    // The menu's own "Annuler" still does nothing.
    form.PopupMenu1->actions()[1]->trigger();
    EXPECT_EQ(work().width(), 200);
    EXPECT_TRUE(script.boxes.empty());
}

// The shortcuts reach the window's commands, except where a text field has its own: in the
// zoom field Ctrl+Z undoes the typing, not the picture.
TEST_F(WindowCommandsTest, CtrlZUndoesThePictureUnlessTheZoomFieldHasTheFocus) {
    open(coordPicture(100, 80), 100);
    form.show();
    form.activateWindow();
    // Key shortcuts only reach an active window, so the test stops if the window never becomes
    // active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.ScrollBox1->setFocus();
    QTest::keyClick(form.ScrollBox1, Qt::Key_R, Qt::ControlModifier);
    // A quarter turn makes the 100 × 80 picture 80 pixels wide.
    ASSERT_EQ(work().width(), 80) << "Ctrl+R turned the picture";

    form.Edit1->setFocus();
    QTest::keyClick(form.Edit1, Qt::Key_Z, Qt::ControlModifier);
    // The line edit consumes its own Ctrl+Z, so the picture keeps its turn.
    EXPECT_EQ(work().width(), 80);
    form.ScrollBox1->setFocus();
    QTest::keyClick(form.ScrollBox1, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(work().width(), 100);
    QTest::keyClick(form.ScrollBox1, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(work().width(), 80);
}

// --- the question before unsaved work is let go ----------------------------------------------

namespace {

// Close, Open and Drop are three ways the current picture can be let go: closing the window,
// opening another file, or dropping one on the window.
enum class Leave { Close, Open, Drop };

struct Reply {
    const char* name;
    bool changed;            // the picture was turned after it was opened
    Answer answer;           // to the question, if asked
    bool saveAsChoosesName;  // Oui: the Save As dialog gives a name (else it is cancelled)
    bool goesOn;             // the window closes, the other picture opens
};

void PrintTo(const Reply& r, std::ostream* os) {
    *os << r.name;
}

const char* nameOf(Leave l) {
    return l == Leave::Close ? "Close" : l == Leave::Open ? "Open" : "Drop";
}

void PrintTo(Leave l, std::ostream* os) {
    *os << nameOf(l);
}

// In the last row, Oui is answered but the Save As dialog is cancelled, so nothing is let go.
const Reply kReplies[] = {
    {"UnchangedAsksNothing", false, Answer::No, false, true},
    {"AnnulerKeepsAll", true, Answer::Cancel, false, false},
    {"NonLetsItGo", true, Answer::No, false, true},
    {"OuiSavesItFirst", true, Answer::Yes, true, true},
    {"OuiThenNoSaveKeepsAll", true, Answer::Yes, false, false},
};

class UnsavedWork : public WindowCommandsTest,
                    public ::testing::WithParamInterface<std::tuple<Reply, Leave>> {};

}  // namespace

TEST_P(UnsavedWork, IsAskedAboutBeforeItIsLetGo) {
    const auto& [reply, leave] = GetParam();
    const fs::path other = tmp / "autre.bmp";
    // The Open and Drop cases need a second file that loads, so the whole case is skipped without
    // one.
    if (!writeLoadableBmp(other, coordPicture(30, 20)))
        GTEST_SKIP() << "this build cannot load BMP files yet";
    open(coordPicture(100, 80), 100);
    // The turn is what marks the document as modified; the unchanged row must see no question at
    // all.
    if (reply.changed) form.pivoter_droite->trigger();
    TOKBottomDlg1 save(form.Document, &form);
    // The pointer is cleared again after the switch, because save is a local that dies before the
    // fixture's form.
    form.OKBottomDlg1 = &save;
    script.questionAnswers = {reply.answer};
    const fs::path saved = tmp / "sauvé.png";
    if (reply.saveAsChoosesName) {
        script.saveAnswers = {QString::fromStdString(saved.string())};
        // With a zero delay, this runs once events are processed, as they are while the save
        // dialog waits for its answer. It then picks PNG and presses OK.
        QTimer::singleShot(0, &save, [&] {
            save.setItemIndex(kFormatPng);
            save.OKBtn->click();
        });
    }

    bool wentOn = false;
    switch (leave) {
        case Leave::Close:
            form.show();
            // close() reports whether the window actually closed.
            wentOn = form.close();
            break;
        case Leave::Open:
            script.openAnswers = {QString::fromStdString(other.string())};
            form.ouvrirExecute();
            // A width of 30 shows that the 30 × 20 file replaced the 80-pixel-wide turned picture.
            wentOn = work().width() == 30;
            break;
        case Leave::Drop:
            form.FormDropFiles({QString::fromStdString(other.string())});
            wentOn = work().width() == 30;
            break;
    }
    form.OKBottomDlg1 = nullptr;

    EXPECT_EQ(wentOn, reply.goesOn);
    if (!reply.changed) {
        EXPECT_TRUE(script.questions.empty());
        return;
    }
    ASSERT_EQ(script.questions.size(), 1u);
    EXPECT_EQ(script.questions[0].title, "Vornelle");
    EXPECT_EQ(script.questions[0].text, kQuestion);
    // A saved PNG exists only when the Save As dialog was given a name.
    EXPECT_EQ(fs::exists(saved), reply.saveAsChoosesName);
    if (!reply.goesOn) {
        EXPECT_EQ(work().width(), 80) << "the turned picture stays";
        EXPECT_TRUE(form.Document.modified());
    }
}

// All five replies are combined with all three ways, giving fifteen cases named like
// "NonLetsItGoDrop".
INSTANTIATE_TEST_SUITE_P(Replies, UnsavedWork,
                         ::testing::Combine(::testing::ValuesIn(kReplies),
                                            ::testing::Values(Leave::Close, Leave::Open,
                                                              Leave::Drop)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    nameOf(std::get<1>(info.param));
                         });

// A TIFF reader's message comes up on the window's thread while the load's work runs,
// and the load ends after it.
TEST_F(WindowCommandsTest, ALoadsMessagesShowWhileItsWorkRuns) {
    // This eight-byte .tif file is one on which the load is expected to show a message box.
    vtest::writeFileBytes(tmp / "court.tif", {'I', 'I', 42, 0, 200, 0, 0, 0});
    bool running = false, onWindowThread = false;
    // The hook records the state at the moment the box appears, before the scripted answer is
    // returned.
    script.onBox = [&](const Shown&) {
        running = backgroundWorkRunning();
        onWindowThread = QThread::currentThread() == qApp->thread();
    };
    form.LoadPicture(QString::fromStdString((tmp / "court.tif").string()));
    ASSERT_FALSE(script.boxes.empty());
    EXPECT_EQ(script.boxes[0].kind, BoxKind::Plain);
    EXPECT_TRUE(running);
    EXPECT_TRUE(onWindowThread);
    // After LoadPicture returns, no background work is left running.
    EXPECT_FALSE(backgroundWorkRunning());
}
