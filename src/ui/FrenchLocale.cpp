/*
 * Makes the program French whatever the system's language. installFrench sets French (France) as
 * the default locale, turns off native dialogs, installs Qt's French catalogue when it can be
 * loaded, then installs OwnTranslator for the few texts that catalogue leaves in English.
 * frenchFileDialog puts a proxy over a file dialog's model, so the size and date columns are
 * formatted with the default locale.
 */
#include "ui/FrenchLocale.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace vornelle::ui {

namespace {

const QLocale kFrench(QLocale::French, QLocale::France);

// The texts of Qt's own parts that Qt's French catalogue leaves in English.
struct OwnText {
    const char* context;
    const char* source;
    const char* french;
};

constexpr OwnText kOwnTexts[] = {
    // The "Type" column of the file dialogs.
    {"QAbstractFileIconProvider", "Folder", "Dossier"},
    {"QAbstractFileIconProvider", "File Folder", "Dossier"},
    {"QAbstractFileIconProvider", "Drive", "Disque"},
    {"QAbstractFileIconProvider", "Shortcut", "Raccourci"},
    {"QAbstractFileIconProvider", "Unknown", "Inconnu"},
};

class OwnTranslator : public QTranslator {
  public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText, const char*,
                      int) const override {
        // An empty string means no translation here, so the text comes from the next translator or
        // stays as given.
        if (!context || !sourceText) return {};
        for (const OwnText& text : kOwnTexts)
            if (qstrcmp(context, text.context) == 0 && qstrcmp(sourceText, text.source) == 0)
                return QString::fromUtf8(text.french);
        return {};
    }
    // Reports content even though no catalogue file was loaded, since the table above is its
    // content.
    bool isEmpty() const override { return false; }
};

// The file dialog's size and date columns, formatted with the default (French) locale.
class FrenchFileColumns : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role == Qt::DisplayRole && files && index.isValid()) {
            const QModelIndex source = mapToSource(index);
            // A default-constructed QLocale follows QLocale::setDefault, so it is French here once
            // installFrench has run.
            const QLocale locale;
            // Column 1 is the size and column 3 the last change. Folders keep the size column's
            // own text.
            if (index.column() == 1 && !files->isDir(source))
                return locale.formattedDataSize(files->size(source));
            if (index.column() == 3)
                return locale.toString(files->lastModified(source), QLocale::ShortFormat);
        }
        return QIdentityProxyModel::data(index, role);
    }
};

}  // namespace

void installFrench(QCoreApplication& app) {
    QLocale::setDefault(kFrench);
    // A desktop's own dialogs speak the system's language: Qt's are used everywhere.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    auto* qt = new QTranslator(&app);
    // On failure the translator is deleted at once, so it is never left installed without content.
    if (qt->load(kFrench, QStringLiteral("qt"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;
    // Installed last, so searched first.
    QCoreApplication::installTranslator(new OwnTranslator(&app));
}

void frenchFileDialog(QFileDialog& dialog) {
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // The dialog is the proxy's parent and owns it.
    dialog.setProxyModel(new FrenchFileColumns(&dialog));
}

}  // namespace vornelle::ui
