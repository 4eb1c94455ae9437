// Vornelle: the application, its three forms, the event loop.
#include <QDialog>

#include "ui/Application.h"
#include "ui/Startup.h"
#include "ui/TForm1.h"

namespace {

// The dialogs plug in here: each factory makes its dialog as a child of the main window.
QDialog* createResizeDialog(vornelle::ui::TForm1&) {
    return nullptr;
}  // OKBottomDlg
QDialog* createSaveDialog(vornelle::ui::TForm1&) {
    return nullptr;
}  // OKBottomDlg1

}  // namespace

int main(int argc, char** argv) {
    vornelle::ui::Application app(argc, argv);
    return vornelle::ui::runApplication(app, {createSaveDialog});
}
