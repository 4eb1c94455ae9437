// The open and save-picture dialogs as the user meets them: Qt's real file dialog, opened
// by the window's commands, read from a timer and closed. Each offers its one filter entry
// with its patterns and lists only the files it matches (and folders); the save dialog
// asks nothing when an existing file is chosen and adds no extension.
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <functional>

#include "common/DocumentAccess.h"
#include "common/TestData.h"
#include "ui/TForm1.h"
#include "ui/UiSupport.h"

using namespace vornelle;
using namespace vornelle::ui;
using namespace uitest;
namespace fs = std::filesystem;

namespace {

// The real file dialogs; message boxes stay scripted.
class RealFileDialogs : public ScriptedInteraction {
  public:
    QString openFileName(QWidget* parent, const QString& selected, const QString& folder,
                         const QString& filter) override {
        return real.openFileName(parent, selected, folder, filter);
    }
    QString saveFileName(QWidget* parent, const QString& selected, const QString& folder,
                         const QString& filter) override {
        return real.saveFileName(parent, selected, folder, filter);
    }
    QtInteraction real;
};

// What an open file dialog showed once its folder was listed.
struct Seen {
    QStringList filters;      // the name filters
    QStringList typeEntries;  // the "Fichiers de type" list
    QStringList listed;       // names in the folder, sorted
    bool confirmOverwrite = true;
    QString defaultSuffix;
    bool resizable = false;
};

class FileDialogTest : public UiTest {
  protected:
    void SetUp() override {
        UiTest::SetUp();
        setInteraction(&dialogs);
        fs::create_directories(dir);
        for (const char* name :
             {"photo.jpg", "dessin.PNG", "logo.ico", "scan.tiff", "vieux.gif", "plan.bmp",
              "vecteur.wmf", "trace.emf", "notes.txt", "page.pdf", "sans extension"})
            vtest::writeFileBytes(dir / name, {1});
        fs::create_directory(dir / "dossier");
    }
    void TearDown() override {
        setInteraction(nullptr);
        UiTest::TearDown();
    }

    // Runs `command`; when its file dialog has listed the folder (every `expected` name
    // shown, or 5 s gone by), reads it and lets `finish` close it. Every other modal
    // window that appears meanwhile is recorded and closed.
    Seen run(const std::function<void()>& command, const QStringList& expected,
             const std::function<void(QFileDialog&)>& finish) {
        Seen seen;
        int ticks = 0;
        bool done = false;
        // Two timers: a timer does not fire again while its own handler runs, and a box
        // may open inside the handler that closes the dialog.
        QTimer boxes;
        QObject::connect(&boxes, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                questions << box->text();
                box->reject();
            }
        });
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            if (done) {  // `finish` did not close it (a question answered Non)
                dialog->reject();
                return;
            }
            auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
            if (!view || !view->model()) return;
            QStringList names;
            const QAbstractItemModel* model = view->model();
            for (int r = 0; r < model->rowCount(view->rootIndex()); ++r)
                names << model->index(r, 0, view->rootIndex()).data().toString();
            const bool all = std::all_of(expected.begin(), expected.end(),
                                         [&](const QString& n) { return names.contains(n); });
            if (!all && ++ticks < 250) return;
            names.sort();
            seen.listed = names;
            seen.filters = dialog->nameFilters();
            if (auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
                for (int i = 0; i < types->count(); ++i) seen.typeEntries << types->itemText(i);
            seen.confirmOverwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
            seen.defaultSuffix = dialog->defaultSuffix();
            seen.resizable =
                dialog->isSizeGripEnabled() && dialog->minimumSize() != dialog->maximumSize();
            done = true;
            finish(*dialog);
        });
        boxes.start(20);
        watch.start(20);
        command();
        watch.stop();
        boxes.stop();
        return seen;
    }

    vtest::TempDir tmp;
    fs::path dir = tmp / "images";
    RealFileDialogs dialogs;
    QStringList questions;
    TForm1 form;
};

QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

}  // namespace

TEST_F(FileDialogTest, OpenListsEveryPictureFormat) {
    form.OpenDialogFileName = QString::fromStdString((dir / "photo.jpg").string());
    const QStringList pictures = {"dessin.PNG", "dossier",   "logo.ico",    "photo.jpg", "plan.bmp",
                                  "scan.tiff",  "trace.emf", "vecteur.wmf", "vieux.gif"};
    const Seen seen =
        run([&] { form.ouvrirExecute(); }, pictures, [](QFileDialog& dialog) { dialog.reject(); });
    const QString entry =
        "Image (*.ico *.tif *.tiff *.jpg *.jpeg *.bmp *.jpe *.gif *.png *.wmf *.emf)";
    EXPECT_EQ(seen.filters, QStringList{entry});
    EXPECT_EQ(seen.typeEntries, QStringList{entry});
    EXPECT_EQ(seen.listed, sorted(pictures));
    EXPECT_TRUE(questions.isEmpty());
}

TEST_F(FileDialogTest, SaveAsListsTheSavedFormatsAndAsksNothingOverAnExistingFile) {
    DocumentTestAccess::setWorkBitmap(form.Document, coordPicture(8, 6));
    DocumentTestAccess::setFile(form.Document, (dir / "photo").string(), ".jpg", kFormatJpeg);
    form.TrackBar1Change();  // the view: Save As needs a picture shown
    const QStringList pictures = {"dessin.PNG", "dossier",   "logo.ico", "photo.jpg",
                                  "plan.bmp",   "scan.tiff", "vieux.gif"};
    // The user picks an existing picture and confirms.
    const Seen seen =
        run([&] { form.save_asExecute(); }, pictures,
            [](QFileDialog& dialog) {
                if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    name->setText(QStringLiteral("plan.bmp"));
                QMetaObject::invokeMethod(&dialog, "accept");  // the Enregistrer button
            });
    const QString entry =
        "Images JPEG, Bitmap et GIF (*.ico *.tif *.tiff *.jpg *.jpeg *.bmp *.jpe *.gif *.png)";
    EXPECT_EQ(seen.filters, QStringList{entry});
    EXPECT_EQ(seen.typeEntries, QStringList{entry});
    EXPECT_EQ(seen.listed, sorted(pictures));
    EXPECT_FALSE(seen.confirmOverwrite);
    EXPECT_TRUE(seen.defaultSuffix.isEmpty());
    EXPECT_TRUE(seen.resizable);
    EXPECT_TRUE(questions.isEmpty()) << questions.join(" / ").toStdString();
    EXPECT_EQ(form.Document.BaseName(), (dir / "plan").string());
}
