#include "ui/Application.h"

#include <exception>

#include <QIcon>
#include <QWidget>

#include "formats/qt/MetafilePlayer.h"
#include "ui/FrenchLocale.h"
#include "ui/messages.h"

namespace vornelle::ui {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(kAppTitle);
    // No display name: on X11, Qt appends it to every window's title ("Redimensionnement —
    // Vornelle"), while each window shows exactly its own caption.
    // The desktop entry installed with the program, and its icon on every window.
    setDesktopFileName(QStringLiteral("vornelle"));
    setWindowIcon(applicationIcon());
    installFrench(*this);
    InstallMetafilePlayer();
}

namespace {

// A modal window that closes gives the focus back to the window it was opened over. A
// window manager would otherwise choose where the focus goes, and after two modal windows
// closing one after the other (a message box over a dialog) it may leave it nowhere, so
// that the main window's shortcuts do nothing until a click.
void focusBackAfterHiding(QWidget* closed) {
    if (!closed->isWindow() || !closed->testAttribute(Qt::WA_ShowModal)) return;
    QWidget* active = QApplication::activeWindow();
    if (active && active != closed) return;  // the focus is already elsewhere
    QWidget* under = closed->parentWidget() ? closed->parentWidget()->window() : nullptr;
    if (under && under->isVisible() && !under->isMinimized()) under->activateWindow();
}

}  // namespace

bool Application::notify(QObject* receiver, QEvent* event) {
    if (event->type() == QEvent::Hide && receiver->isWidgetType())
        focusBackAfterHiding(static_cast<QWidget*>(receiver));
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        reportException(QString::fromUtf8(e.what()));
    } catch (...) {
        reportException(QStringLiteral("Exception inconnue"));
    }
    return false;
}

QIcon Application::applicationIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/vornelle-%1.png").arg(size), QSize(size, size));
    return icon;
}

QString Application::reportText(const QString& message) {
    if (!message.isEmpty() && message.back() > u'.') return message + u'.';
    return message;
}

void Application::reportException(const QString& message) {
    // The report itself must never throw back into the event loop.
    try {
        interaction().showBox(BoxKind::Error, kAppTitle, reportText(message));
    } catch (...) {
    }
}

}  // namespace vornelle::ui
