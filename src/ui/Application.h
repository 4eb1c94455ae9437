#pragma once
// The application object. It is also the default error report: an exception that no
// handler caught is shown where Qt delivers events, and the program goes on, so no
// exception ever crosses Qt's event loop. It speaks French whatever the system's language
// (Qt's own texts and the default locale) and gives every window the program's icon.
#include <QApplication>
#include <QIcon>

namespace vornelle::ui {

class Application : public QApplication {
  public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // The program's icon, compiled in (the same picture as the installed one).
    static QIcon applicationIcon();

    // The message as the report shows it: a "." is added when its last character sorts
    // after ".".
    static QString reportText(const QString& message);
    // Shows an uncaught exception's message in an error box captioned with the title.
    static void reportException(const QString& message);
};

}  // namespace vornelle::ui
