// The save dialog: what it shows, and what OK does with each answer.
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "common/DocumentAccess.h"
#include "common/TestData.h"
#include "document/ImageDocument.h"
#include "ui/TForm1.h"
#include "ui/TOKBottomDlg1.h"
#include "ui/UiSupport.h"

using namespace vornelle;
using namespace vornelle::ui;
using namespace uitest;
namespace fs = std::filesystem;

namespace {

class SaveDialogTest : public UiTest {
  protected:
    // The members are built in declaration order, so `tmp` and `doc` exist before `dlg` takes
    // `doc` and before `prepare` uses `tmp.path()`; reordering the fields would break both.
    SaveDialogTest() : dlg(doc) { prepare(doc); }
    // A 40 x 30 picture opened from photo.PNG at 300 dots per inch.
    void prepare(ImageDocument& d) {
        DocumentTestAccess::setWorkBitmap(d, coordPicture(40, 30));
        DocumentTestAccess::setResolution(d, 300);
        // The base name carries no extension and the extension is stored upper case, so later
        // checks can tell an extension the dialog rewrote (".bmp") from one it left alone
        // (".PNG").
        DocumentTestAccess::setFile(d, (tmp.path() / "photo").string(), ".PNG", kFormatPng);
    }
    vtest::TempDir tmp;
    ImageDocument doc;
    TOKBottomDlg1 dlg;
};

}  // namespace

TEST_F(SaveDialogTest, ShowingPreselectsTheFormatAndResetsTheQuality) {
    // The label follows the slider at once, even before FormShow, which must then put both back to
    // 100.
    dlg.TrackBar1->setValue(10);
    EXPECT_EQ(dlg.Label1->text(), "Qualité (si format JPEG) : 10 %");
    // The base name and the ".PNG" extension stay as they are and only the format becomes EMF, so
    // the preselection on show has to come from the format and not from the extension.
    DocumentTestAccess::setFile(doc, doc.BaseName(), doc.SourceExt(),
                                kFormatEmf);  // a WMF or EMF opened
    dlg.FormShow();
    EXPECT_EQ(dlg.ItemIndex(), kFormatEmf);
    EXPECT_EQ(dlg.TrackBar1->value(), 100);
    EXPECT_EQ(dlg.Label1->text(), "Qualité (si format JPEG) : 100 %");
    EXPECT_EQ(dlg.windowTitle(), "Enregistrement");
    EXPECT_EQ(dlg.size(), QSize(360, 305));
    // The items, by format index.
    QStringList items;
    // For each of the eight indices exactly one checked button is collected, so the list order
    // gives the mapping: index 0 is JPEG, 1 is BMP, 7 is WMF.
    for (int i = 0; i < 8; ++i) {
        dlg.setItemIndex(i);
        for (const QRadioButton* b : dlg.RadioGroup1->findChildren<QRadioButton*>())
            if (b->isChecked()) items << b->text();
        EXPECT_EQ(dlg.ItemIndex(), i);
    }
    EXPECT_EQ(items, QStringList({"JPEG", "BMP", "GIF", "PNG", "TIF", "ICO", "EMF", "WMF"}));
}

// OK comes first in the tab order and has the focus when the dialog opens: Space saves.
TEST_F(SaveDialogTest, OpensWithTheFocusOnOkAndSpaceSaves) {
    QWidget* focused = nullptr;
    // The zero-delay timer fires once exec runs its loop; Space goes to whatever holds the focus,
    // and only a focused OK turns it into an accepted save.
    QTimer::singleShot(0, &dlg, [&] {
        if (!QTest::qWaitForWindowActive(&dlg)) return;
        focused = QApplication::focusWidget();
        if (focused) QTest::keyClick(focused, Qt::Key_Space);
    });
    // If Space did not close the dialog, this rejects it, so exec returns with Rejected and the
    // test fails instead of blocking.
    QTimer::singleShot(5000, &dlg, [&] { dlg.reject(); });  // never hang
    dlg.exec();
    EXPECT_EQ(focused, static_cast<QWidget*>(dlg.OKBtn))
        << (focused ? focused->metaObject()->className() : "nothing");
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // The format stays PNG, so the file keeps the document's own ".PNG" extension.
    EXPECT_TRUE(fs::exists(tmp / "photo.PNG"));
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].text, "Enregistré !");
}

TEST_F(SaveDialogTest, OkWritesTheChosenFormatAndConfirms) {
    dlg.FormShow();
    dlg.setItemIndex(kFormatBmp);
    dlg.OKBtnClick();
    // Choosing BMP writes a lower-case ".bmp" beside the same base name, and the document adopts
    // that extension.
    EXPECT_TRUE(fs::exists(tmp / "photo.bmp"));
    EXPECT_EQ(doc.SourceExt(), ".bmp");
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].kind, BoxKind::Info);
    EXPECT_EQ(script.boxes[0].text, "Enregistré !");
    EXPECT_EQ(script.beeps, std::vector<BeepKind>{BeepKind::Info});
}

TEST_F(SaveDialogTest, DecliningTheGifQuestionWritesNothing) {
    dlg.setItemIndex(kFormatGif);
    // The one queued answer is a "no" to the GIF confirmation.
    script.answers = {false};
    dlg.OKBtnClick();
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].kind, BoxKind::Confirm);
    EXPECT_EQ(script.boxes[0].text,
              "Attention ! En enregistrant au format GIF vous perdrez beaucoup en nuances de "
              "couleurs !\rVoulez-vous tout de même enregistrer au format GIF ?");
    EXPECT_FALSE(fs::exists(tmp / "photo.gif"));
    EXPECT_EQ(doc.SourceExt(), ".gif") << "the extension changes before the question";
}

TEST_F(SaveDialogTest, NoFormatSelected) {
    // With index -1 no button is checked; OK only reports the error, and the empty folder shows
    // that no partial file was left behind.
    dlg.setItemIndex(-1);
    dlg.OKBtnClick();
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].text, "Erreur !\nPas de format sélectionné !");
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(SaveDialogTest, AFailedWriteGoesToTheErrorReportAndKeepsTheOldFile) {
    // A folder named photo.bmp makes creating the file fail, and photo.png holds three known bytes
    // that must survive the failure.
    vtest::writeFileBytes(tmp / "photo.png", {1, 2, 3});
    fs::create_directory(tmp / "photo.bmp");  // a folder where the file should go
    dlg.setItemIndex(kFormatBmp);
    dlg.OKBtnClick();
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].kind, BoxKind::Error);
    EXPECT_EQ(script.boxes[0].title, "Vornelle");
    EXPECT_TRUE(script.boxes[0].text.startsWith("Impossible de créer le fichier \""));
    EXPECT_TRUE(script.boxes[0].text.endsWith("."));
    EXPECT_EQ(vtest::readFileBytes(tmp / "photo.png"), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(SaveDialogTest, TheQualityReachesTheEncoder) {
    std::vector<uintmax_t> sizes;
    // Both passes overwrite the same photo.jpg; each size is read straight after its save, so
    // quality 10 has to give the smaller file.
    for (int q : {10, 100}) {
        dlg.setItemIndex(kFormatJpeg);
        dlg.TrackBar1->setValue(q);
        dlg.OKBtnClick();
        sizes.push_back(fs::file_size(tmp / "photo.jpg"));
    }
    EXPECT_LT(sizes[0], sizes[1]);
}

TEST_F(SaveDialogTest, SaveAsCutsTheChosenNameAndCancelChangesNothing) {
    TForm1 form;
    // The form's document is prepared exactly like `doc`, in the same folder, so its base name can
    // be compared with `doc.BaseName()`.
    prepare(form.Document);
    form.TrackBar1Change();  // the view
    TOKBottomDlg1 save(form.Document, &form);
    form.OKBottomDlg1 = &save;
    // No file name is queued yet, so the file dialog is cancelled; the call is still recorded with
    // the base name preselected.
    form.save_as->trigger();  // cancelled
    EXPECT_EQ(form.Document.BaseName(), doc.BaseName());
    ASSERT_EQ(script.saves.size(), 1u);
    EXPECT_EQ(script.saves[0].selected.toStdString(), doc.BaseName());
    EXPECT_EQ(script.saves[0].filter,
              "Images JPEG, Bitmap et GIF|*.ico;*.tif;*.tiff;*.jpg;*.jpeg;*.bmp;*.jpe;*.gif;*.png");

    // The chosen name has two dots: only ".png" is cut, so the base name becomes holiday.final.
    script.saveAnswers = {QString::fromStdString((tmp.path() / "holiday.final.png").string())};
    // The save dialog opened by Save As is rejected as soon as its loop runs, so nothing is
    // written, yet the base name has already changed.
    QTimer::singleShot(0, &save, [&] { save.reject(); });
    form.save_as->trigger();
    EXPECT_EQ(form.Document.BaseName(), (tmp.path() / "holiday.final").string());
    EXPECT_EQ(form.Document.SourceExt(), ".PNG") << "Save As leaves the extension alone";
    // `save` is declared after `form` and is destroyed first, so the form's pointer is cleared
    // before it would dangle.
    form.OKBottomDlg1 = nullptr;
}
