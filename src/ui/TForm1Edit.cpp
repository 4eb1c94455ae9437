// The main window's changes of the picture: crop, copy and paste through the clipboard,
// reset, undo and redo, quarter turns and mirrors.
#include "ui/TForm1.h"

#include <optional>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "ui/BitmapImage.h"
#include "ui/messages.h"

namespace vornelle::ui {

namespace {

// What paste takes from the clipboard: the clipboard's formats in its own order, the first
// picture format deciding. A bitmap is taken; a metafile or GIF offered first cannot become
// one, so nothing is taken; text and other data are passed over.
std::optional<QImage> clipboardBitmap(const QMimeData* data) {
    if (!data) return std::nullopt;
    for (const QString& format : data->formats()) {
        const QString f = format.toLower();
        const bool metafile = f.contains(u"metafile") || f.contains(u"emf") || f.contains(u"wmf") ||
                              f.startsWith(u"image/svg");
        const bool gif = f.contains(u"gif");
        if (metafile || gif) return std::nullopt;
        if (f.startsWith(u"image/") || f == u"application/x-qt-image" || f.contains(u"bitmap")) {
            QImage image = qvariant_cast<QImage>(data->imageData());
            if (image.isNull()) return std::nullopt;
            return image;
        }
    }
    return std::nullopt;
}

}  // namespace

// --- crop ------------------------------------------------------------------------------------

void TForm1::recadrerExecute() {
    if (!SelectionShown) {
        ShowMessage(
            QStringLiteral("Sélectionnez d'abord une zone à recadrer par glisser-déplacer !"));
        return;
    }
    try {
        Document.crop(SelectionRect);  // the readouts and the view follow (DocumentChanged)
        SelectionShown = false;
    } catch (const std::exception& e) {
        ErrorBox(QString::fromUtf8(e.what()), false, true);
    }
}

// --- clipboard and reset ---------------------------------------------------------------------

void TForm1::copierExecute() {
    try {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        if (!Document.WorkBitmap().isEmpty()) clipboard->setImage(toImage(Document.WorkBitmap()));
    } catch (...) {
    }
}

void TForm1::collerExecute() {
    try {
        const std::optional<QImage> image =
            clipboardBitmap(QGuiApplication::clipboard()->mimeData());
        if (image) Document.paste(fromImage(*image));
    } catch (...) {
    }
}

void TForm1::Button4Click() {
    Document.reset();
}

// --- history, rotations and mirrors ----------------------------------------------------------

// The readouts and the view follow each of these (DocumentChanged); a failure (no memory
// for the turned picture or for the view) is reported.
void TForm1::annuler_modifExecute() {
    changePicture([this] { Document.undo(); });
}

void TForm1::retablirExecute() {
    changePicture([this] { Document.redo(); });
}

void TForm1::pivoter_droiteExecute() {
    changePicture([this] { Document.rotate(Turn::Right); });
}

void TForm1::pivoter_gaucheExecute() {
    changePicture([this] { Document.rotate(Turn::Left); });
}

void TForm1::pivoter_180Execute() {
    changePicture([this] { Document.rotate(Turn::Half); });
}

void TForm1::retourner_hExecute() {
    changePicture([this] { Document.rotate(Turn::MirrorHorizontal); });
}

void TForm1::retourner_vExecute() {
    changePicture([this] { Document.rotate(Turn::MirrorVertical); });
}

void TForm1::changePicture(const std::function<void()>& change) {
    try {
        change();
    } catch (const std::exception& e) {
        ErrorBox(QString::fromUtf8(e.what()), false, true);
    }
}

}  // namespace vornelle::ui
