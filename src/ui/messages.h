#pragma once
// The message routines through which the whole program talks to the user, and the open
// and save file dialogs. Everything modal goes through one UserInteraction object so
// that tests can replace it with a scripted one and never block on a window.
#include <QString>

class QWidget;

namespace vornelle::ui {

inline const QString kAppTitle = QStringLiteral("Vornelle");
inline const QString kTextOk = QStringLiteral("OK");
inline const QString kTextYes = QStringLiteral("Oui");
inline const QString kTextNo = QStringLiteral("Non");
inline const QString kTextCancel = QStringLiteral("Annuler");

enum class BoxKind {
    Info,     // information icon, OK
    Error,    // error icon, OK
    Confirm,  // question icon, Oui / Non
    Plain,    // no icon, OK, captioned with the application title
};

enum class BeepKind { Info, Error };

// The answers of a question with Oui, Non and Annuler.
enum class Answer { Yes, No, Cancel };

class UserInteraction {
  public:
    virtual ~UserInteraction() = default;
    // Shows a modal box and returns when it is closed: true for OK or Oui, false for Non
    // or a box closed without choosing.
    virtual bool showBox(BoxKind kind, const QString& title, const QString& text) = 0;
    virtual void beep(BeepKind kind) = 0;
    // Shows a modal question with Oui, Non and Annuler and returns the choice; closing the
    // box is Annuler. The real box unless replaced.
    virtual Answer askYesNoCancel(const QString& title, const QString& text);
    // File dialogs: the chosen path, or an empty string on cancel. `selected` is the file
    // the dialog starts on (may be empty), `folder` its initial folder (empty: the
    // platform's choice).
    virtual QString openFileName(QWidget* parent, const QString& selected, const QString& folder,
                                 const QString& filter) = 0;
    virtual QString saveFileName(QWidget* parent, const QString& selected, const QString& folder,
                                 const QString& filter) = 0;
};

// The real boxes and dialogs (QMessageBox with French buttons, QFileDialog).
class QtInteraction : public UserInteraction {
  public:
    bool showBox(BoxKind kind, const QString& title, const QString& text) override;
    void beep(BeepKind kind) override;
    QString openFileName(QWidget* parent, const QString& selected, const QString& folder,
                         const QString& filter) override;
    QString saveFileName(QWidget* parent, const QString& selected, const QString& folder,
                         const QString& filter) override;
};

// The interaction in use; the Qt one unless a test set another.
UserInteraction& interaction();
// Replaces it (not owned); nullptr restores the Qt one.
void setInteraction(UserInteraction* replacement);

void InfoBox(const QString& text, bool beep);
// "Erreur !" or "Erreur fatale !" on the first line, the text on the next. A fatal error
// asks the application to end once the box is closed.
void ErrorBox(const QString& text, bool fatal, bool beep);
// True when the user chose Oui.
bool ConfirmBox(const QString& text, bool beep);
// The plain box captioned with the application title.
void ShowMessage(const QString& text);
// A question captioned with the application title, answered Oui, Non or Annuler.
Answer YesNoCancelBox(const QString& text);
// The user's pictures folder, or an empty string when there is none.
QString MyPicturesFolder();

// Ending the application on a fatal error: the request is remembered (start-up checks it
// before the event loop runs) and the event loop, once running, stops.
void requestTerminate();
bool terminateRequested();
void clearTerminateRequest();  // for tests

}  // namespace vornelle::ui
