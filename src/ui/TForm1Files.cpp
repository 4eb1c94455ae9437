// The main window's files: open, drop, save and Save As, resize's dialog, and the question
// asked before unsaved work is let go (on close, open or drop).
#include "ui/TForm1.h"

#include <QCloseEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>

#include "formats/FileIO.h"
#include "ui/BackgroundWork.h"
#include "ui/TOKBottomDlg.h"
#include "ui/TOKBottomDlg1.h"
#include "ui/messages.h"

namespace vornelle::ui {

namespace {

// The dialogs' patterns, from the table of formats, joined by `separator`.
QString patterns(const std::vector<std::string>& list, const QString& separator) {
    QStringList out;
    for (const std::string& p : list) out << QString::fromStdString(p);
    return out.join(separator);
}

// The open dialog's filter: "Image|*.ico;*.tif;...;*.emf".
QString openFilter() {
    return QStringLiteral("Image|") + patterns(openPatterns(), QStringLiteral(";"));
}

// The save dialog's filter, metafiles left out: "Images JPEG, Bitmap et GIF|*.ico;...;*.png".
QString saveFilter() {
    return QStringLiteral("Images JPEG, Bitmap et GIF|") +
           patterns(savePatterns(), QStringLiteral(";"));
}

// The local files of a drop, in the order given (links to other places are passed over).
QStringList droppedFiles(const QMimeData* data) {
    QStringList files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) files << url.toLocalFile();
    return files;
}

// Takes a drop of files as a copy, whatever was proposed: a move would let the program they
// come from delete them.
bool acceptFilesAsCopy(QDropEvent* event) {
    if (droppedFiles(event->mimeData()).isEmpty() || !(event->possibleActions() & Qt::CopyAction))
        return false;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

}  // namespace

// --- closing and the unsaved question ---------------------------------------------------------

void TForm1::closeEvent(QCloseEvent* event) {
    // Nothing closes while work runs on the picture.
    bool CanClose = !backgroundWorkRunning();
    if (CanClose) FormCloseQuery(CanClose);
    if (CanClose)
        event->accept();
    else
        event->ignore();
}

void TForm1::FormCloseQuery(bool& CanClose) {
    CanClose = CanDiscardPicture();
}

bool TForm1::CanDiscardPicture() {
    // An empty picture (a crop to nothing) is nothing to lose.
    if (!Document.modified() || Document.WorkBitmap().isEmpty()) return true;
    switch (YesNoCancelBox(QStringLiteral("L'image a été modifiée. Voulez-vous l'enregistrer ?"))) {
        case Answer::Yes:
            save_asExecute();
            return !Document.modified();  // the save may have been cancelled or failed
        case Answer::No:
            return true;
        case Answer::Cancel:
            break;
    }
    return false;
}

// --- drops -----------------------------------------------------------------------------------

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    acceptFilesAsCopy(event);
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    acceptFilesAsCopy(event);
}

void TForm1::dropEvent(QDropEvent* event) {
    if (!acceptFilesAsCopy(event)) return;
    const QStringList files = droppedFiles(event->mimeData());
    // Opened once the drop is over: a message box shown inside the drop would keep the
    // program the file came from waiting until it is closed.
    QTimer::singleShot(0, this, [this, files] { FormDropFiles(files); });
}

// --- files and dialogs -----------------------------------------------------------------------

void TForm1::ouvrirExecute() {
    QString fileName;
    try {
        fileName = interaction().openFileName(this, OpenDialogFileName, OpenDialogInitialDir,
                                              openFilter());
    } catch (...) {
        return;  // a dialog that fails counts as a cancel
    }
    if (fileName.isEmpty()) return;
    OpenDialogFileName = fileName;
    OpenDialogInitialDir = MyPicturesFolder();
    if (!CanDiscardPicture()) return;
    LoadPicture(fileName);
    ScrollBox1->setFocus();
}

void TForm1::FormDropFiles(const QStringList& fileNames) {
    if (fileNames.isEmpty()) return;
    if (backgroundWorkRunning()) {
        // Came in while the picture is being worked on: opened once that is over.
        QTimer::singleShot(kProgressDelayMs, this, [this, fileNames] { FormDropFiles(fileNames); });
        return;
    }
    if (!CanDiscardPicture()) return;
    LoadPicture(fileNames.first());
    ScrollBox1->setFocus();
}

void TForm1::LoadPicture(const QString& fileName) {
    try {
        // A FIFO or a device is refused before anything of the picture is let go.
        const std::string path = QFile::encodeName(fileName).toStdString();
        refuseSpecialFile(path);
        // The labels, the fit zoom and the view follow once loaded (DocumentChanged).
        Document.LoadPicture(path,
                             [](const std::string& m) { ShowMessage(QString::fromStdString(m)); });
    } catch (const std::exception& e) {
        ErrorBox(QString::fromUtf8(e.what()), false, true);
    }
}

void TForm1::redimExecute() {
    if (!OKBottomDlg) {
        InfoBox(QStringLiteral("Le redimensionnement n'est pas encore disponible."), false);
        return;
    }
    // A resize refreshes the window through DocumentChanged. However the dialog closed,
    // the zoom then applies again: the view is made only should a failed load have left
    // it behind the picture, and the zoom readouts show the track bar's zoom.
    OKBottomDlg->Execute([this] {
        TrackBar1Change();
        showZoom();
    });
}

void TForm1::enregistrerExecute() {
    if (Document.ViewBitmap().isEmpty()) {
        ErrorBox(QStringLiteral("Il n'ya pas d'image !"), false, true);
        return;
    }
    if (OKBottomDlg1) OKBottomDlg1->exec();
}

void TForm1::save_asExecute() {
    if (Document.ViewBitmap().isEmpty()) {
        ErrorBox(QStringLiteral("Il n'ya pas d'image !"), false, true);
        return;
    }
    const QString chosen = interaction().saveFileName(
        this, QString::fromStdString(Document.BaseName()), MyPicturesFolder(), saveFilter());
    if (chosen.isEmpty()) return;
    // The typed extension goes: the format chosen next decides it.
    Document.chooseSaveName(chosen.toStdString());
    if (OKBottomDlg1) OKBottomDlg1->exec();
}

}  // namespace vornelle::ui
