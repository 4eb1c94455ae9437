/*
 * Implements the program's message boxes, beeps and file dialogs. Every routine goes through
 * interaction(), which returns the test's replacement when one is set and a function-static
 * QtInteraction otherwise. QtInteraction builds a QMessageBox with French buttons, or a
 * QFileDialog through runFileDialog. A fatal ErrorBox sets the shared termination flag and queues
 * an exit that checks the flag again when it runs.
 */
#include "ui/messages.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

#include "ui/FrenchLocale.h"

namespace vornelle::ui {

namespace {

// Not owned; nullptr selects the Qt interaction.
UserInteraction* g_replacement = nullptr;
bool g_terminate = false;

// "Image|*.ico;*.tif" (description|patterns pairs) as a QFileDialog name filter list.
QStringList qtFilters(const QString& filter) {
    // "Image|*.ico;*.tif" gives "Image (*.ico *.tif)"; a trailing description without patterns, as
    // in "A|*.a|B", is dropped by the i + 1 bound.
    QStringList parts = filter.split(u'|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(u';', u' ');
        out << parts[i] + QStringLiteral(" (") + patterns + u')';
    }
    return out;
}

QString runFileDialog(QWidget* parent, QFileDialog::AcceptMode mode, const QString& selected,
                      const QString& folder, const QString& filter) {
    QFileDialog dialog(parent);
    frenchFileDialog(dialog);
    dialog.setAcceptMode(mode);
    // As the platform's picture dialogs: choosing an existing file asks nothing (the
    // program's writers replace files without asking); no default extension is set.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    // Opening requires an existing file; saving accepts any name.
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                       : QFileDialog::AnyFile);
    dialog.setNameFilters(qtFilters(filter));
    // A previous file wins over the initial folder, as with the platform's own dialogs.
    if (!selected.isEmpty()) {
        QFileInfo info(selected);
        // A relative selected path, such as "photo.jpg", only preselects that name in the dialog's
        // default folder.
        if (info.isAbsolute()) dialog.setDirectory(info.absolutePath());
        dialog.selectFile(info.fileName());
    } else if (!folder.isEmpty()) {
        dialog.setDirectory(folder);
    }
    // A cancelled dialog gives an empty string, as the interface promises.
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

}  // namespace

bool QtInteraction::showBox(BoxKind kind, const QString& title, const QString& text) {
    // With no active window the box has no parent and is top-level.
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(title);
    box.setText(text);
    switch (kind) {
        case BoxKind::Info:
            box.setIcon(QMessageBox::Information);
            break;
        case BoxKind::Error:
            box.setIcon(QMessageBox::Critical);
            break;
        case BoxKind::Confirm:
            box.setIcon(QMessageBox::Question);
            break;
        case BoxKind::Plain:
            box.setIcon(QMessageBox::NoIcon);
            break;
    }
    QPushButton* accept = nullptr;
    if (kind == BoxKind::Confirm) {
        accept = box.addButton(kTextYes, QMessageBox::YesRole);
        QPushButton* no = box.addButton(kTextNo, QMessageBox::NoRole);
        box.setDefaultButton(accept);
        // Escape or closing the window counts as Non, so the comparison below returns false.
        box.setEscapeButton(no);  // closing the box means Non
    } else {
        accept = box.addButton(kTextOk, QMessageBox::AcceptRole);
        // With a single OK that is also the escape button, closing the box counts as clicking OK.
        box.setEscapeButton(accept);
    }
    box.exec();
    return box.clickedButton() == accept;
}

Answer UserInteraction::askYesNoCancel(const QString& title, const QString& text) {
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(title);
    box.setText(text);
    box.setIcon(QMessageBox::Question);
    QPushButton* yes = box.addButton(kTextYes, QMessageBox::YesRole);
    QPushButton* no = box.addButton(kTextNo, QMessageBox::NoRole);
    QPushButton* cancel = box.addButton(kTextCancel, QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(cancel);  // closing the box keeps everything as it was
    box.exec();
    // Any other outcome, including Escape through the Annuler button, is Cancel.
    if (box.clickedButton() == yes) return Answer::Yes;
    if (box.clickedButton() == no) return Answer::No;
    return Answer::Cancel;
}

void QtInteraction::beep(BeepKind) {
    QApplication::beep();
}

QString QtInteraction::openFileName(QWidget* parent, const QString& selected, const QString& folder,
                                    const QString& filter) {
    return runFileDialog(parent, QFileDialog::AcceptOpen, selected, folder, filter);
}

QString QtInteraction::saveFileName(QWidget* parent, const QString& selected, const QString& folder,
                                    const QString& filter) {
    return runFileDialog(parent, QFileDialog::AcceptSave, selected, folder, filter);
}

UserInteraction& interaction() {
    // Constructed on first use and kept for the program's lifetime; a replacement only shadows it.
    static QtInteraction qtInteraction;
    return g_replacement ? *g_replacement : qtInteraction;
}

void setInteraction(UserInteraction* replacement) {
    g_replacement = replacement;
}

void InfoBox(const QString& text, bool beep) {
    // The beep comes first, so it sounds as the box appears rather than after it closes.
    if (beep) interaction().beep(BeepKind::Info);
    interaction().showBox(BoxKind::Info, QStringLiteral("Information"), text);
}

void ErrorBox(const QString& text, bool fatal, bool beep) {
    if (beep) interaction().beep(BeepKind::Error);
    const QString head = fatal ? QStringLiteral("Erreur fatale !") : QStringLiteral("Erreur !");
    interaction().showBox(BoxKind::Error, QStringLiteral("Erreur"), head + u'\n' + text);
    // The request is made only after the modal box has been closed.
    if (fatal) requestTerminate();
}

bool ConfirmBox(const QString& text, bool beep) {
    if (beep) interaction().beep(BeepKind::Info);
    return interaction().showBox(BoxKind::Confirm, QStringLiteral("Confirmation"), text);
}

void ShowMessage(const QString& text) {
    interaction().showBox(BoxKind::Plain, kAppTitle, text);
}

Answer YesNoCancelBox(const QString& text) {
    return interaction().askYesNoCancel(kAppTitle, text);
}

QString MyPicturesFolder() {
    const QString path = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // Empty when Qt knows no pictures location or it is not an existing folder; otherwise the path
    // uses the platform's separators.
    if (path.isEmpty() || !QFileInfo(path).isDir()) return {};
    return QDir::toNativeSeparators(path);
}

void requestTerminate() {
    g_terminate = true;
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // Queued so that it also takes effect when asked before the event loop runs.
        QMetaObject::invokeMethod(
            app,
            [] {
                // The flag is checked again when the queued call runs, so a clearTerminateRequest
                // made before then cancels the exit.
                if (g_terminate) QCoreApplication::exit(1);
            },
            Qt::QueuedConnection);
    }
}

bool terminateRequested() {
    return g_terminate;
}

void clearTerminateRequest() {
    // Only the flag is reset; an exit already queued then does nothing because of the check it
    // makes when it runs.
    g_terminate = false;
}

}  // namespace vornelle::ui
