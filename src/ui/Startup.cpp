#include "ui/Startup.h"

#include <QDialog>

#include "ui/Application.h"
#include "ui/TOKBottomDlg.h"
#include "ui/TOKBottomDlg1.h"
#include "ui/TForm1.h"
#include "ui/messages.h"

namespace vornelle::ui {

MainForms createForms(const QStringList& arguments) {
    MainForms forms;
    forms.form1 = std::make_unique<TForm1>(arguments.value(1));
    TForm1& form = *forms.form1;
    form.OKBottomDlg = new TOKBottomDlg(
        form.Document,
        {[](const QString& text, bool beep) { return ConfirmBox(text, beep); },
         [](const QString& text) { ShowMessage(text); },
         [](const QString& text, bool fatal, bool beep) { ErrorBox(text, fatal, beep); }},
        &form);
    form.OKBottomDlg1 = new TOKBottomDlg1(form.Document, &form);
    return forms;
}

int runApplication(Application& app) {
    MainForms forms = createForms(app.arguments());
    // A fatal error during creation ends the program before anything is shown.
    if (terminateRequested()) return 1;
    forms.form1->show();
    // The main window starts as the focused window, also where no window manager gives
    // it the focus (its first activation applies the fit zoom).
    forms.form1->activateWindow();
    return app.exec();
}

}  // namespace vornelle::ui
