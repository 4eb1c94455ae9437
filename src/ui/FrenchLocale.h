#pragma once
// French whatever the system's language: Qt's own texts (file dialogs, the context menus of
// text fields, standard buttons) through Qt's French translations, plus ours for the few
// that they lack; numbers and dates through the French (France) locale; and file dialogs
// that are Qt's own widgets, which those translations reach (a desktop's native dialog
// would follow the system's language instead).
class QCoreApplication;
class QFileDialog;

namespace vornelle::ui {

// Installs the translations into the application and makes French (France) the default
// locale. Without Qt's French catalogue (Debian's qt6-translations-l10n), ours still goes in.
void installFrench(QCoreApplication& app);

// Makes a file dialog Qt's widget-based one and shows its sizes and dates in French (Qt
// formats them with the system's locale, not the default one).
void frenchFileDialog(QFileDialog& dialog);

}  // namespace vornelle::ui
