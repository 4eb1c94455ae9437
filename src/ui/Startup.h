#pragma once
// Start-up: the forms created in order, then the event loop.
#include <functional>
#include <memory>

#include <QStringList>

class QDialog;

namespace vornelle::ui {

class Application;
class TForm1;

// How the save dialog is made; while it returns null, the save commands say that
// saving is not available yet.
// The main window owns the dialogs (their parent), reachable as form1->OKBottomDlg and
// form1->OKBottomDlg1.
struct MainForms {
    std::unique_ptr<TForm1> form1;
};

// Creates the main window (loading the first argument after the program's name when it
// is not empty), then the resize dialog, then the save dialog.
MainForms createForms(const QStringList& arguments);

// The whole program: the forms, the main window shown, the event loop until it closes.
int runApplication(Application& app);

}  // namespace vornelle::ui
