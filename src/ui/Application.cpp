#include "ui/Application.h"

#include <exception>

#include "formats/qt/MetafilePlayer.h"
#include "ui/messages.h"

namespace vornelle::ui {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(kAppTitle);
    setApplicationDisplayName(kAppTitle);
    InstallMetafilePlayer();
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        reportException(QString::fromUtf8(e.what()));
    } catch (...) {
        reportException(QStringLiteral("Exception inconnue"));
    }
    return false;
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
