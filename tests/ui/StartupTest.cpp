// Start-up: the forms in order, the first argument, the zoom on show and activation, the
// fatal path; and the resize dialog reached from the main window.
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include "common/DocumentAccess.h"
#include "common/TestData.h"
#include "ui/Startup.h"
#include "ui/TForm1.h"
#include "ui/TOKBottomDlg.h"
#include "ui/TSpinEdit.h"
#include "ui/UiSupport.h"

using namespace vornelle;
using namespace vornelle::ui;
using namespace uitest;

namespace {

class StartupTest : public UiTest {
  protected:
    vtest::TempDir dir;
};

}  // namespace

TEST_F(StartupTest, WithoutAPictureTheWindowOpensEmpty) {
    for (const QStringList& arguments : {QStringList{"vornelle"}, QStringList{"vornelle", ""}}) {
        MainForms forms = createForms(arguments);
        TForm1& form = *forms.form1;
        EXPECT_EQ(Form1, &form);
        ASSERT_NE(form.OKBottomDlg, nullptr);
        EXPECT_EQ(form.OKBottomDlg->parent(), &form);
        EXPECT_TRUE(form.Document.WorkBitmap().isEmpty());
        EXPECT_EQ(form.Document.Resolution(), 0.0);
        EXPECT_EQ(form.Document.PixelsPerCm(), 0.0);
        EXPECT_FALSE(form.SelectionShown);
        form.show();
        (void)QTest::qWaitForWindowActive(&form, 2000);
        EXPECT_EQ(form.TrackBar1->value(), 100);
        EXPECT_TRUE(form.Document.ViewBitmap().isEmpty());
        // The resize command refuses: there is no picture.
        form.redim->trigger();
        EXPECT_TRUE(form.OKBottomDlg->isHidden());
    }
    ASSERT_EQ(script.boxes.size(), 2u);  // only the two refusals of the resize command
    EXPECT_EQ(script.boxes[0].kind, BoxKind::Error);
    EXPECT_FALSE(terminateRequested());
}

TEST_F(StartupTest, APictureThatCannotBeReadIsReportedAndStartUpGoesOn) {
    MainForms forms = createForms({"vornelle", QString::fromStdString((dir / "x.bmp").string())});
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].kind, BoxKind::Error);
    EXPECT_TRUE(script.boxes[0].text.startsWith("Erreur !\n"));
    EXPECT_EQ(script.beeps.size(), 1u);
    EXPECT_FALSE(terminateRequested());
    EXPECT_TRUE(forms.form1->Document.WorkBitmap().isEmpty());
}

TEST_F(StartupTest, AFailureThatEscapesTheLoadIsFatal) {
    // The error box of the load itself fails: what escapes ends the program.
    script.onBox = [](const Shown& shown) {
        if (shown.text.startsWith("Erreur !")) throw std::runtime_error("boîte indisponible");
    };
    MainForms forms = createForms({"vornelle", QString::fromStdString((dir / "x.bmp").string())});
    ASSERT_EQ(script.boxes.size(), 2u);
    EXPECT_EQ(script.boxes[1].text,
              "Erreur fatale !\nNe peut ouvrir ce fichier !!\nboîte indisponible");
    EXPECT_TRUE(terminateRequested());
}

TEST_F(StartupTest, APictureOnTheCommandLineIsShownAtTheFitZoom) {
    const auto path = dir / "paysage.bmp";
    if (!writeLoadableBmp(path, coordPicture(1000, 600)))
        GTEST_SKIP() << "this build cannot load BMP files yet";
    MainForms forms = createForms({"vornelle", QString::fromStdString(path.string())});
    TForm1& form = *forms.form1;
    EXPECT_TRUE(script.boxes.empty());
    EXPECT_EQ(form.Document.WorkBitmap().width(), 1000);
    EXPECT_EQ(form.TrackBar1->value(), 50);
    EXPECT_EQ(form.Label2->text(), "Largeur : 1000 pixels soit 35,28 cm");
    EXPECT_EQ(form.Document.BaseName(), (dir / "paysage").string());

    // Showing sets 100, the first activation the fit zoom again.
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 2000));
    EXPECT_EQ(form.TrackBar1->value(), 50);
    EXPECT_EQ(form.Document.ViewBitmap().width(), 500);
    // Later activations leave the zoom alone.
    form.TrackBar1->setValue(120);
    QWidget other;
    other.show();
    other.activateWindow();
    (void)QTest::qWaitForWindowActive(&other, 2000);
    form.activateWindow();
    (void)QTest::qWaitForWindowActive(&form, 2000);
    EXPECT_EQ(form.TrackBar1->value(), 120);
}

TEST_F(StartupTest, ResizeFromTheMainWindowRefreshesViewAndReadouts) {
    MainForms forms = createForms({"vornelle"});
    TForm1& form = *forms.form1;
    DocumentTestAccess::setWorkBitmap(form.Document, coordPicture(1000, 800));
    DocumentTestAccess::setResolution(form.Document, 72);
    form.TrackBar1->setValue(50);
    QTimer::singleShot(0, [&] {
        form.OKBottomDlg->SpinEdit1->setValue(500);
        form.OKBottomDlg->OKBtn->click();
    });
    form.redim->trigger();
    EXPECT_EQ(form.Document.WorkBitmap().width(), 500);
    EXPECT_EQ(form.Document.ViewBitmap().width(), 250);
    EXPECT_EQ(form.Label2->text(), "Largeur : 500 pixels soit 17,64 cm");
}

// Opening a picture from the command line, showing the window and its first activation
// are three changes: the view is made once for each (fit zoom, 100, fit zoom again).
TEST_F(StartupTest, StartUpBuildsTheViewOncePerChange) {
    const auto path = dir / "photo.bmp";
    if (!writeLoadableBmp(path, coordPicture(2000, 1500)))
        GTEST_SKIP() << "this build cannot load BMP files yet";
    TForm1 form;
    std::vector<std::pair<Change, int>> built;  // each view made, with its zoom
    form.Document.setChangeListener([&](const DocumentChange& change) {
        if (change.viewBuilt) built.emplace_back(change.kind, form.Document.zoom());
        form.DocumentChanged(change);
    });
    form.FormCreate(QString::fromStdString(path.string()));
    form.show();
    form.activateWindow();  // as the program does, also without a window manager
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 2000));
    EXPECT_EQ(built, (std::vector<std::pair<Change, int>>{
                         {Change::Load, 25}, {Change::Zoom, 100}, {Change::Zoom, 25}}));
    EXPECT_EQ(form.Document.ViewBitmap().width(), 500);
    EXPECT_EQ(form.Label1->text(), "Zoom : 25 %");
}

// A confirmed resize makes the view once; a cancelled one makes none, yet the window
// shows the zoom the track bar has (the zoom field loses what was typed and not applied).
TEST_F(StartupTest, ResizeBuildsTheViewOnceAndCancelNone) {
    MainForms forms = createForms({"vornelle"});
    TForm1& form = *forms.form1;
    form.Document.paste(coordPicture(1000, 800));
    form.TrackBar1->setValue(50);
    int builds = 0;
    form.Document.setChangeListener([&](const DocumentChange& change) {
        builds += change.viewBuilt;
        form.DocumentChanged(change);
    });

    QTimer::singleShot(0, [&] {
        form.OKBottomDlg->SpinEdit1->setValue(500);
        form.OKBottomDlg->OKBtn->click();
    });
    form.redim->trigger();
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(form.Document.ViewBitmap().width(), 250);

    form.Edit1->setText("75");
    QTimer::singleShot(0, [&] { form.OKBottomDlg->CancelBtn->click(); });
    form.redim->trigger();
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(form.Edit1->text(), "50");
    EXPECT_EQ(form.Label2->text(), "Largeur : 500 pixels soit 17,64 cm");
}

// The windows carry the program's icon, compiled in at each size of the installed one.
TEST_F(StartupTest, TheWindowsCarryTheProgramsIcon) {
    MainForms forms = createForms({"vornelle"});
    const QIcon icon = forms.form1->windowIcon();
    ASSERT_FALSE(icon.isNull()) << "the icon's resource is not linked into the program";
    for (int size : {16, 32, 48, 256}) {
        const QImage image = icon.pixmap(size, size).toImage();
        ASSERT_EQ(image.size(), QSize(size, size));
        // The icon's blue background shows at its left edge, half way down.
        EXPECT_EQ(image.pixelColor(size / 16, size / 2).rgb() & 0xFFFFFF, 0x2b5f9eu) << size;
    }
}
