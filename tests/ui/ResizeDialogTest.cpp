// The resize dialog on its real widgets: typing and spinning the coupled fields, the
// opening, the buttons and keys that close it, and the resize itself. Message boxes are
// scripted; the dialog is shown without exec() except where closing it is the point.
#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include "common/DocumentAccess.h"
#include "common/TestData.h"

#include "document/ImageDocument.h"
#include "graphics/Errors.h"
#include "ui/TOKBottomDlg.h"
#include "ui/TSpinEdit.h"

namespace {

using vornelle::Bitmap;
using vornelle::PixelFormat;

// Creates the QApplication once for the process; argc and argv are static because Qt needs them
// valid for the application's whole lifetime.
void ensureApp() {
    static int argc = 1;
    static char name[] = "test_ui";
    static char* argv[] = {name, nullptr};
    if (!qApp) new QApplication(argc, argv);
}

// One call to a message routine as recorded by the fixture; the defaulted == lets EXPECT_EQ
// compare whole vectors of them.
struct Box {
    QString kind;  // "confirm", "message" or "error"
    QString text;
    bool beep = false;
    bool operator==(const Box&) const = default;
};

// Lets gtest print a Box readably in failure messages instead of dumping its bytes.
void PrintTo(const Box& b, std::ostream* os) {
    *os << b.kind.toStdString() << " \"" << b.text.toStdString() << "\" beep=" << b.beep;
}

const QString kConfirm =
    QString::fromUtf8("Etes-vous sûr de vouloir redimensionner ainsi l'image ?");

class ResizeDialogTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensureApp(); }

    // The French locale makes the comma the decimal separator for the field texts and for
    // parseReal. The message hooks only record into boxes; confirm returns answer so a test
    // chooses Yes or No. Each call builds a new dialog, so loops call SetUp again to start each
    // case from a fresh one.
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        boxes.clear();
        answer = true;
        ResizeDialogMessages messages;
        messages.confirm = [this](const QString& text, bool beep) {
            boxes.push_back({"confirm", text, beep});
            return answer;
        };
        messages.showMessage = [this](const QString& text) {
            boxes.push_back({"message", text, false});
        };
        messages.errorBox = [this](const QString& text, bool fatal, bool beep) {
            // The dialog is expected never to report a fatal error; a fatal one fails the test
            // here.
            EXPECT_FALSE(fatal);
            boxes.push_back({"error", text, beep});
        };
        dlg = std::make_unique<TOKBottomDlg>(doc, messages);
    }

    // A picture of that size whose pixels tell their position.
    void picture(int w, int h, double dpi, PixelFormat format = PixelFormat::Device) {
        // Only Device pictures get the position-coded pixels; other formats stay as created, which
        // keeps large Bit1 pictures cheap to build.
        Bitmap made;
        made.create(w, h, format);
        if (format == PixelFormat::Device)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) made.setPixel(x, y, vornelle::makeRgb(x, y, 0));
        vornelle::DocumentTestAccess::setWorkBitmap(doc, made);
        vornelle::DocumentTestAccess::setResolution(doc, dpi);
        // original holds the pixels before any resize, so later checks can tell whether the
        // document's picture was replaced.
        original = doc.WorkBitmap();
    }

    // The dialog is shown without exec() and activated so key clicks reach the focused field; an
    // ASSERT failing in this helper only leaves the helper, not the calling test.
    void open() {
        dlg->show();
        dlg->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    }

    // Selects the whole text of a field and types over it.
    static void typeOver(QLineEdit* edit, const QString& keys) {
        // selectAll after setFocus makes the typed keys replace the whole text instead of adding
        // to it.
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, keys);
    }

    // In order: width in pixels, height in pixels, width in cm, height in cm.
    QStringList fields() const {
        return {dlg->SpinEdit1->text(), dlg->SpinEdit2->text(), dlg->Edit1->text(),
                dlg->Edit2->text()};
    }

    // A resize gives the document new pixels, so sharing the original storage with the same width
    // means nothing was resized.
    bool pictureUnchanged() const {
        return doc.WorkBitmap().sharesPixelsWith(original) &&
               doc.WorkBitmap().width() == original.width();
    }

    vornelle::ImageDocument doc;
    Bitmap original;
    std::unique_ptr<TOKBottomDlg> dlg;
    std::vector<Box> boxes;
    bool answer = true;
};

// parseReal accepts only the comma as decimal separator, with surrounding spaces, a sign and an
// exponent; a dot, a lone comma, a grouping space, inf, nan and overflow such as 1e400 give no
// value. roundPixels rounds halves to even (2.5 to 2, -1.5 to -2) and clamps to the int32 range.
TEST_F(ResizeDialogTest, RealsReadWithTheLocaleSeparatorAndPixelsRoundHalfToEven) {
    const std::pair<const char*, std::optional<double>> reals[] = {
        {"12,5", 12.5},        {",5", 0.5},
        {"3,", 3.0},           {" 2 ", 2.0},
        {"-1,25", -1.25},      {"+4", 4.0},
        {"1,5E2", 150.0},      {"1,2,5", std::nullopt},
        {"1.5", std::nullopt}, {",", std::nullopt},
        {"", std::nullopt},    {"e5", std::nullopt},
        {"1e", std::nullopt},  {"inf", std::nullopt},
        {"nan", std::nullopt}, {"1e400", std::nullopt},
        {"12a", std::nullopt}, {"1 000", std::nullopt},
    };
    for (const auto& [text, value] : reals)
        EXPECT_EQ(TOKBottomDlg::parseReal(QString::fromUtf8(text)), value) << '"' << text << '"';

    const std::pair<double, int> rounded[] = {
        {0.5, 0},   {1.5, 2},    {2.5, 2},         {224.5, 224},      {-0.5, 0},
        {-1.5, -2}, {2.4999, 2}, {3e9, INT32_MAX}, {-3e9, INT32_MIN},
    };
    for (const auto& [x, n] : rounded) EXPECT_EQ(TOKBottomDlg::roundPixels(x), n) << x;
}

TEST_F(ResizeDialogTest, FormTabOrderAndFirstFocus) {
    picture(800, 600, 72);
    open();
    EXPECT_EQ(dlg->windowTitle(), "Redimensionnement");
    EXPECT_EQ(dlg->size(), QSize(479, 221));
    EXPECT_TRUE(dlg->CheckBox1->font().bold());
    EXPECT_EQ(dlg->CheckBox1->text(), "Garder les proportions");
    EXPECT_EQ(dlg->Button1->text(), QString::fromUtf8("Rafraîchir les centimètres"));

    // The list starts and ends with OKBtn, so the last Tab checks that focus wraps around from
    // Button1.
    QWidget* expected[] = {dlg->OKBtn,
                           dlg->CancelBtn,
                           dlg->SpinEdit1->lineEdit(),
                           dlg->SpinEdit2->lineEdit(),
                           dlg->CheckBox1,
                           dlg->SpinEdit3->lineEdit(),
                           dlg->Edit1,
                           dlg->Edit2,
                           dlg->Button1,
                           dlg->OKBtn};
    for (QWidget* w : expected) {
        EXPECT_EQ(QApplication::focusWidget(), w);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
}

struct OpenCase {
    const char* name;
    int width, height;
    double dpi;  // 0: no resolution known
    QStringList fields;
};

// Centimetres are pixels / dpi × 2.54: 800 px at 72 dpi gives 28,222 and shows "28,22". At 300
// dpi, 1001 px gives 8,475, shown "8,48", which reads back as 1001,57 and rounds to 1002. At 254
// dpi, 1001 px is exactly 10,01 and stays 1001. A dpi of 0 gives the same fields as 72.
// AspectRatio is always height / width of the opened picture.
TEST_F(ResizeDialogTest, OpeningLoadsThePixelFieldsAndTheirCentimetres) {
    const OpenCase cases[] = {
        {"plain", 800, 600, 72, {"800", "600", "28,22", "21,17"}},
        // Clamped while not ready: the height is not adjusted, the width's cm not written.
        {"beyond the maximum", 12000, 8000, 72, {"10000", "8000", "", "282,22"}},
        // 8,48 cm reads back as 1002 pixels, whose text is again 8,48.
        {"centimetres round back up", 1001, 500, 300, {"1002", "500", "8,48", "4,23"}},
        {"centimetres round back exactly", 1001, 500, 254, {"1001", "500", "10,01", "5,00"}},
        {"no resolution gives 72 dpi", 800, 600, 0, {"800", "600", "28,22", "21,17"}},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();  // a dialog as at start-up
        picture(c.width, c.height, c.dpi, PixelFormat::Bit1);
        open();
        EXPECT_EQ(fields(), c.fields);
        EXPECT_DOUBLE_EQ(dlg->AspectRatio, double(c.height) / c.width);
        EXPECT_TRUE(dlg->Ready);
        EXPECT_TRUE(boxes.empty());
        // Hiding lets the next case's open() show and activate the dialog again.
        dlg->hide();
    }
}

// The enum order matches the edits array below, which is indexed by it.
enum class Field { Width, Height, WidthCm, HeightCm };

struct TypeCase {
    const char* name;
    bool ticked;
    Field field;
    const char* keys;
    bool leave;  // Tab out of the field afterwards
    QStringList fields;
};

// With proportions kept, the other side is width × 0,75 here. For example, 10,5 cm is 297,64 px,
// which rounds to 298; the height is 223,5, which rounds to even 224, and 224 px is 7,90 cm. Typed
// "1a2b" keeps only "12", which is 340,16 px, so 340 × 255, and 255 px is 8,996 cm, shown "9,00".
// 15 cm in height is 425 px, giving a width of 566,67, so 567, or 20,00 cm. The field being typed
// keeps its raw text; an emptied cm field leaves the pixels as they were.
TEST_F(ResizeDialogTest, TypingCouplesTheFields) {
    const TypeCase cases[] = {
        {"width", true, Field::Width, "400", false, {"400", "300", "14,11", "10,58"}},
        {"height", true, Field::Height, "300", false, {"400", "300", "14,11", "10,58"}},
        // At the maximum the width's centimetres keep the previous width's text.
        {"width at maximum",
         true,
         Field::Width,
         "10000",
         false,
         {"10000", "7500", "35,28", "264,58"}},
        // 20000 reads as such while typed; leaving writes 10000 and the height follows.
        {"width beyond maximum",
         true,
         Field::Width,
         "20000",
         true,
         {"10000", "7500", "70,56", "264,58"}},
        // "." typed as ","; 297,64 px gives 298, whose height 223,5 rounds to even.
        {"width in cm", true, Field::WidthCm, "10.5", false, {"298", "224", "10,5", "7,90"}},
        {"letters dropped", true, Field::WidthCm, "1a2b", false, {"340", "255", "12", "9,00"}},
        {"height in cm", true, Field::HeightCm, "15", false, {"567", "425", "20,00", "15"}},
        {"emptied cm field", true, Field::WidthCm, "\b", false, {"800", "600", "", "21,17"}},
        {"unticked width", false, Field::Width, "400", false, {"400", "600", "14,11", "21,17"}},
        {"unticked height", false, Field::Height, "300", false, {"800", "300", "28,22", "10,58"}},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        picture(800, 600, 72);
        open();
        // The box is set before typing, because it decides whether the other side follows.
        dlg->CheckBox1->setChecked(c.ticked);
        QLineEdit* edits[] = {dlg->SpinEdit1->lineEdit(), dlg->SpinEdit2->lineEdit(), dlg->Edit1,
                              dlg->Edit2};
        QLineEdit* edit = edits[int(c.field)];
        typeOver(edit, QString::fromUtf8(c.keys));
        if (c.leave) QTest::keyClick(edit, Qt::Key_Tab);
        EXPECT_EQ(fields(), c.fields);
        EXPECT_TRUE(boxes.empty());
        dlg->hide();
    }
}

// Unlike typed letters, which are dropped, pasted text reaches the field whole; it stays shown, a
// message reports it, and the pixel fields do not change.
TEST_F(ResizeDialogTest, PastedTextThatIsNotANumberIsReportedAndChangesNothing) {
    picture(800, 600, 72);
    open();
    QGuiApplication::clipboard()->setText("1,2,5");
    dlg->Edit1->setFocus();
    dlg->Edit1->selectAll();
    QTest::keyClick(dlg->Edit1, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(fields(), (QStringList{"800", "600", "1,2,5", "21,17"}));
    const Box expected{"message", "'1,2,5' n'est pas une valeur en virgule flottante correcte"};
    EXPECT_EQ(boxes, std::vector<Box>{expected});
}

// After ticking again the ratio is still 600/800: one step up gives 401 × 0,75 = 300,75, so 301,
// not the 601,5 that 400 × 600 proportions would give.
TEST_F(ResizeDialogTest, TickingAgainRecomputesNothingUntilTheNextChange) {
    picture(800, 600, 72);
    open();
    dlg->CheckBox1->setChecked(false);
    typeOver(dlg->SpinEdit1->lineEdit(), "400");
    dlg->CheckBox1->setChecked(true);
    EXPECT_EQ(fields(), (QStringList{"400", "600", "14,11", "21,17"}));
    // The proportions are still those of the picture at opening.
    QTest::keyClick(dlg->SpinEdit1->lineEdit(), Qt::Key_Up);
    EXPECT_EQ(fields(), (QStringList{"401", "301", "14,15", "10,62"}));
}

// With a step of 10, 810 × 0,75 = 607,5 rounds to even 608. The height arrow goes from 608 to 618,
// whose width 618 / 0,75 is 824; clicking that arrow also moves focus to the height field.
TEST_F(ResizeDialogTest, StepFieldSetsTheArrowsStep) {
    picture(800, 600, 72);
    open();
    typeOver(dlg->SpinEdit3->lineEdit(), "10");
    QLineEdit* width = dlg->SpinEdit1->lineEdit();
    width->setFocus();
    QTest::keyClick(width, Qt::Key_Up);
    EXPECT_EQ(fields().mid(0, 2), (QStringList{"810", "608"}));  // 607,5 rounds to even
    QTest::mouseClick(dlg->SpinEdit1->upButton(), Qt::LeftButton);
    EXPECT_EQ(fields().mid(0, 2), (QStringList{"820", "615"}));
    QTest::keyClick(width, Qt::Key_Down);
    EXPECT_EQ(fields().mid(0, 2), (QStringList{"810", "608"}));
    QTest::mouseClick(dlg->SpinEdit2->upButton(), Qt::LeftButton);
    EXPECT_TRUE(dlg->SpinEdit2->Focused());
    EXPECT_EQ(fields().mid(0, 2), (QStringList{"824", "618"}));
}

// Because the dialog object is kept, a cancelled session's box state, step and texts survive
// reopening. Refreshing at 300 dpi gives 800 / 300 × 2,54 = 6,77 cm and 600 px = 5,08 cm.
TEST_F(ResizeDialogTest, ReopeningKeepsFieldsStepAndBoxUntilRefreshed) {
    picture(800, 600, 72);
    open();
    dlg->CheckBox1->setChecked(false);
    typeOver(dlg->SpinEdit3->lineEdit(), "5");
    QTest::mouseClick(dlg->CancelBtn, Qt::LeftButton);
    ASSERT_FALSE(dlg->isVisible());

    // Same pixel size, other resolution: the pixel fields already show it, so no handler
    // runs and the centimetres are those of 72 dpi until refreshed.
    picture(800, 600, 300);
    open();
    EXPECT_EQ(fields(), (QStringList{"800", "600", "28,22", "21,17"}));
    EXPECT_FALSE(dlg->CheckBox1->isChecked());
    EXPECT_EQ(dlg->SpinEdit3->text(), "5");
    EXPECT_EQ(dlg->SpinEdit1->Increment(), 5);
    QTest::mouseClick(dlg->Button1, Qt::LeftButton);
    EXPECT_EQ(fields(), (QStringList{"800", "600", "6,77", "5,08"}));
}

struct CloseCase {
    const char* name;
    std::function<void(TOKBottomDlg&)> act;
    bool answer;
    int width, height;  // of the picture afterwards
    bool confirmed;     // the confirmation was asked
};

// Whatever closes the dialog, the view refresh must run exactly once. Only OK or Enter asks for
// confirmation, and the dialog then ends Accepted even when the answer is No; the picture changes
// only when the answer is Yes. Enter on 0 clamps the width to 1, and the height 0,75 rounds to 1.
// A height of 20000 asks for a width of 26667, so the width is clamped to 10000 and gives the
// height of 7500.
TEST_F(ResizeDialogTest, ClosingRefreshesTheViewAndOnlyAConfirmedOkResizes) {
    auto click = [](QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); };
    auto typeThenEnter = [](TOKBottomDlg& d, bool ticked, const char* width,
                            bool inHeight = false) {
        d.CheckBox1->setChecked(ticked);
        QLineEdit* field = (inHeight ? d.SpinEdit2 : d.SpinEdit1)->lineEdit();
        typeOver(field, width);
        QTest::keyClick(field, Qt::Key_Return);
    };
    const CloseCase cases[] = {
        {"OK then No", [&](TOKBottomDlg& d) { click(d.OKBtn); }, false, 80, 60, true},
        {"Cancel", [&](TOKBottomDlg& d) { click(d.CancelBtn); }, true, 80, 60, false},
        {"Escape in a field", [](TOKBottomDlg& d) { QTest::keyClick(d.Edit1, Qt::Key_Escape); },
         true, 80, 60, false},
        {"close box", [](TOKBottomDlg& d) { d.close(); }, true, 80, 60, false},
        {"OK then Yes", [&](TOKBottomDlg& d) { click(d.OKBtn); }, true, 80, 60, true},
        {"Enter in a field", [&](TOKBottomDlg& d) { typeThenEnter(d, true, "40"); }, true, 40, 30,
         true},
        // Out of range values confirmed before the field is left are clamped.
        {"Enter on 0", [&](TOKBottomDlg& d) { typeThenEnter(d, true, "0"); }, true, 1, 1, true},
        {"Enter on 20000", [&](TOKBottomDlg& d) { typeThenEnter(d, false, "20000"); }, true, 10000,
         60, true},
        // With the proportions kept, the side out of range is clamped and the other follows;
        // a height of 20000 asks for a width beyond the maximum, which then leads.
        {"Enter on 20000, proportions kept",
         [&](TOKBottomDlg& d) { typeThenEnter(d, true, "20000"); }, true, 10000, 7500, true},
        {"Enter on a height of 20000, proportions kept",
         [&](TOKBottomDlg& d) { typeThenEnter(d, true, "20000", true); }, true, 10000, 7500, true},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        picture(80, 60, 72);
        answer = c.answer;
        int refreshed = 0;
        // Both timers belong to the dialog, so the 5 s guard left pending by a case that closed
        // normally dies when the next SetUp replaces the dialog.
        QTimer::singleShot(0, dlg.get(), [&] { c.act(*dlg); });
        QTimer::singleShot(5000, dlg.get(), [&] { dlg->reject(); });  // never hang
        // Execute runs the dialog modally; the zero-delay timer performs the action once its event
        // loop is running.
        dlg->Execute([&] { ++refreshed; });

        EXPECT_FALSE(dlg->isVisible());
        EXPECT_EQ(refreshed, 1);
        EXPECT_EQ(boxes.size(), c.confirmed ? 1u : 0u);
        if (c.confirmed) {
            EXPECT_EQ(boxes[0], (Box{"confirm", kConfirm, true}));
            EXPECT_EQ(dlg->result(), QDialog::Accepted);
        }
        EXPECT_EQ(doc.WorkBitmap().width(), c.width);
        EXPECT_EQ(doc.WorkBitmap().height(), c.height);
        const bool resized = c.confirmed && c.answer;
        EXPECT_EQ(pictureUnchanged(), !resized);
        if (resized) {
            // After a resize the document keeps the original pixels as the resize source, and the
            // view shows the new working picture.
            EXPECT_TRUE(doc.ResizeSource().sharesPixelsWith(original));
            EXPECT_TRUE(doc.ViewBitmap().sharesPixelsWith(doc.WorkBitmap()));
        }
    }
}

TEST_F(ResizeDialogTest, ResizeThenReopenShowsTheNewSizeWithoutRunningHandlers) {
    picture(800, 600, 72);
    open();
    typeOver(dlg->SpinEdit1->lineEdit(), "400");
    QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
    ASSERT_EQ(doc.WorkBitmap().width(), 400);
    ASSERT_EQ(doc.WorkBitmap().height(), 300);
    EXPECT_TRUE(doc.ResizeSource().sharesPixelsWith(original));
    // Edit2 is blanked so that reopening proves no field handler ran; Edit1 still shows the 14,11
    // written while typing 400.
    dlg->Edit2->setText("");  // would be rewritten by any handler
    open();
    EXPECT_EQ(fields(), (QStringList{"400", "300", "14,11", ""}));
}

// The fresh document from SetUp has no picture, so Execute reports the error with a beep, never
// shows the dialog and never calls the refresh.
TEST_F(ResizeDialogTest, NoPictureShowsTheErrorAndNoDialog) {
    int refreshed = 0;
    dlg->Execute([&] { ++refreshed; });
    EXPECT_EQ(boxes, (std::vector<Box>{{"error", "Il n'ya pas d'image !", true}}));
    EXPECT_EQ(refreshed, 0);
    EXPECT_FALSE(dlg->isVisible());
}

TEST_F(ResizeDialogTest, ResizeWithoutMemoryReportsAndKeepsThePicture) {
    picture(800, 600, 72);
    open();
    dlg->CheckBox1->setChecked(false);
    typeOver(dlg->SpinEdit1->lineEdit(), "10000");
    typeOver(dlg->SpinEdit2->lineEdit(), "10000");
    {
        // 10000 × 10000 is 100 million pixels, more than 64 MiB can hold even at one byte each, so
        // the resize cannot allocate. The braces limit the address space only for the click, and
        // the limit is lifted before the checks.
        vtest::AddressSpaceLimit limit(size_t(64) << 20);
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
    }
    // The confirmation is asked first, then the failed allocation is reported as a non-fatal
    // error, and the dialog still closes with the picture kept.
    EXPECT_EQ(boxes,
              (std::vector<Box>{{"confirm", kConfirm, true},
                                {"error", QString::fromUtf8("Mémoire insuffisante"), true}}));
    EXPECT_TRUE(pictureUnchanged());
    EXPECT_FALSE(dlg->isVisible());
}

}  // namespace
