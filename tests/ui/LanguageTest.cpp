// The real program speaks French whatever the system's language: Qt's own file dialog and
// the context menu of a text field are French, and numbers take the decimal comma, under
// LANG=C and under an English locale. The test starts this test program again under a
// virtual X server with that environment; there it opens the window on a picture, reads
// the open dialog once its folder is listed, then the zoom field's context menu, and writes
// what they show to a file that the test reads back.
#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <unistd.h>

#include "common/TestData.h"
#include "ui/TForm1.h"
#include "ui/UiSupport.h"

namespace fs = std::filesystem;
using vornelle::ui::TForm1;

namespace {

constexpr const char* kProbeVariable = "VORNELLE_LANGUAGE_PROBE";
const QDateTime kPictureDate(QDate(2024, 3, 5), QTime(14, 7));

// What the probe saw: kind -> texts, in order.
using Texts = std::map<std::string, std::vector<std::string>>;

void record(std::ostream& out, const char* kind, QString text) {
    text.replace(u'\n', QStringLiteral("\\n"));
    out << kind << '\t' << text.toStdString() << '\n';
}

// Inside the program started by the test.
void probe(const std::string& outPath) {
    std::ofstream out(outPath);
    vtest::TempDir dir;
    fs::create_directory(dir / "dossier");
    vornelle::Bitmap picture;
    picture.create(1440, 8, vornelle::PixelFormat::Device);
    picture.fill(0xC81E28);
    if (!uitest::writeLoadableBmp(dir / "rouge.bmp", picture)) return;
    {
        QFile file(QString::fromStdString((dir / "rouge.bmp").string()));
        if (file.open(QIODevice::ReadWrite))
            file.setFileTime(kPictureDate, QFileDevice::FileModificationTime);
    }
    TForm1 form(QString::fromStdString((dir / "rouge.bmp").string()));
    record(out, "readout", form.Label2->text());
    form.show();

    // The open dialog, read once its folder is listed (or after 5 s), then closed.
    form.OpenDialogInitialDir = QString::fromStdString(dir.path().string());
    int waited = 0;
    QTimer dialogWatch;
    QObject::connect(&dialogWatch, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        auto* files = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        const QAbstractItemModel* model = files ? files->model() : nullptr;
        if ((!model || model->rowCount(files->rootIndex()) < 2) && ++waited < 100) return;
        dialogWatch.stop();
        record(out, "dialog", dialog->windowTitle());
        for (auto* label : dialog->findChildren<QLabel*>()) record(out, "dialog", label->text());
        for (auto* button : dialog->findChildren<QAbstractButton*>()) {
            if (!button->text().isEmpty()) record(out, "dialog", button->text());
            if (!button->toolTip().isEmpty()) record(out, "dialog", button->toolTip());
        }
        if (model) {
            for (int c = 0; c < model->columnCount(files->rootIndex()); ++c)
                record(out, "dialog", model->headerData(c, Qt::Horizontal).toString());
            for (int r = 0; r < model->rowCount(files->rootIndex()); ++r) {
                QStringList cells;
                for (int c = 0; c < model->columnCount(files->rootIndex()); ++c)
                    cells << model->index(r, c, files->rootIndex()).data().toString();
                record(out, "file", cells.join(u'|'));
            }
        }
        dialog->reject();
    });
    dialogWatch.start(50);
    form.ouvrirExecute();

    // The zoom field's context menu (it pops up without blocking), read and closed.
    QEventLoop wait;
    QTimer::singleShot(5000, &wait, &QEventLoop::quit);
    QTimer menuWatch;
    QObject::connect(&menuWatch, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        menuWatch.stop();
        for (QAction* action : menu->actions())
            if (!action->isSeparator()) record(out, "menu", action->text());
        menu->close();
        wait.quit();
    });
    menuWatch.start(50);
    const QPoint at(5, 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, form.Edit1->mapToGlobal(at));
    QApplication::sendEvent(form.Edit1, &event);
    wait.exec();
}

Texts readTexts(const fs::path& path) {
    Texts texts;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) texts[line.substr(0, tab)].push_back(line.substr(tab + 1));
    }
    return texts;
}

bool has(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

struct SystemLanguage {
    const char* name;
    const char* environment;  // for the program, on top of PATH and HOME only
};

const SystemLanguage kLanguages[] = {
    {"LangC", "LANG=C"},
    {"AmericanEnglish", "LANG=en_US.UTF-8 LANGUAGE=en_US:en LC_ALL=en_US.UTF-8"},
};

void PrintTo(const SystemLanguage& language, std::ostream* os) {
    *os << language.environment;
}

class QtTextsInFrench : public ::testing::TestWithParam<SystemLanguage> {};

}  // namespace

TEST_P(QtTextsInFrench, FileDialogContextMenuAndNumbers) {
    if (const char* out = std::getenv(kProbeVariable)) {
        probe(out);
        return;
    }
    if (vtest::runCommand("command -v xvfb-run >/dev/null") != 0)
        GTEST_SKIP() << "xvfb-run is not installed (package xvfb)";

    vtest::TempDir dir;
    const fs::path result = dir / "texts.txt";
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // Tests run side by side: each looks for a free display from its own number on.
    const std::string display = std::to_string(100 + getpid() % 800);
    const std::string command = std::string("env -i PATH=\"$PATH\" HOME=\"$HOME\" ") +
                                GetParam().environment + " " + kProbeVariable + "='" +
                                result.string() + "' timeout 60 xvfb-run -a -n " + display +
                                " -s '-screen 0 1280x1024x24' '" + self + "' --gtest_filter='" +
                                test->test_suite_name() + "." + test->name() + "' 2>&1";
    std::string output;
    vtest::runCommand(command, &output);
    Texts seen = readTexts(result);
    ASSERT_FALSE(seen.empty()) << output;

    // Numbers: 1440 pixels at 72 dots per inch.
    EXPECT_EQ(seen["readout"], std::vector<std::string>{"Largeur : 1440 pixels soit 50,80 cm"});

    const std::vector<std::string>& dialog = seen["dialog"];
    for (const char* text :
         {"Voir dans :", "&Nom de fichier :", "Fichiers de type :", "&Ouvrir", "Annuler",
          "Précédent", "Dossier parent", "Nom", "Taille", "Dernière modification"})
        EXPECT_TRUE(has(dialog, text)) << "the open dialog lacks \"" << text << "\"\n" << output;

    // The folder's type, and the picture's size and date, in French (name|size|type|date).
    std::map<std::string, std::vector<std::string>> rows;
    for (const std::string& row : seen["file"]) {
        std::vector<std::string> cells;
        std::istringstream in(row);
        for (std::string cell; std::getline(in, cell, '|');) cells.push_back(cell);
        if (cells.size() == 3) cells.emplace_back();  // an empty last cell
        if (cells.size() == 4) rows[cells[0]] = cells;
    }
    ASSERT_TRUE(rows.count("dossier") && rows.count("rouge.bmp"))
        << ::testing::PrintToString(seen["file"]);
    EXPECT_EQ(rows["dossier"][2], "Dossier");
    EXPECT_TRUE(std::regex_match(rows["rouge.bmp"][1], std::regex("[0-9]+,[0-9]+ Kio")))
        << rows["rouge.bmp"][1];
    EXPECT_EQ(rows["rouge.bmp"][3], "05/03/2024 14:07");

    // The context menu of a text field, without its accelerator marks and shortcuts.
    std::vector<std::string> menu;
    for (std::string text : seen["menu"]) {
        text = text.substr(0, text.find('\t'));
        std::erase(text, '&');
        menu.push_back(text);
    }
    EXPECT_EQ(menu, (std::vector<std::string>{"Annuler", "Rétablir", "Couper", "Copier", "Coller",
                                              "Supprimer", "Tout sélectionner"}))
        << output;

    // Nothing of Qt's English is left.
    for (const auto& [kind, texts] : seen)
        for (const std::string& text : texts)
            for (const char* english :
                 {"Look in", "File name", "Files of type", "Cancel", "Open", "Folder", "bytes",
                  "Undo", "Paste", "Select All", "Size", "Date Modified", "Mar "})
                EXPECT_TRUE(text.find(english) == std::string::npos)
                    << "English \"" << english << "\" in " << kind << ": " << text;
}

INSTANTIATE_TEST_SUITE_P(SystemLanguages, QtTextsInFrench, ::testing::ValuesIn(kLanguages),
                         [](const auto& info) { return std::string(info.param.name); });
