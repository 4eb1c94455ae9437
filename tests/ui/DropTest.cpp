// Files dropped on the main window open as the Open command opens them: the same load, the
// same messages, the same fit zoom. Each case opens a file through Open in one window, drops
// files on another, and compares what the user is shown.
#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QSlider>
#include <QTest>
#include <QUrl>

#include "common/TestData.h"
#include "ui/TForm1.h"
#include "ui/UiSupport.h"

using namespace vornelle;
using namespace vornelle::ui;
using namespace uitest;

namespace {

// What the user is shown after opening, and where the document stands.
struct Seen {
    QStringList readouts;  // zoom, zoom field, width, height
    int zoom = 0;
    QSize view;
    std::string baseName;
    int formatIndex = 0;
    QStringList boxes;
    size_t beeps = 0;

    bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
    *os << "{" << s.readouts.join(" | ").toStdString() << "; zoom " << s.zoom << "; view "
        << s.view.width() << "x" << s.view.height() << "; " << s.baseName << " (format "
        << s.formatIndex << "); boxes [" << s.boxes.join(" | ").toStdString() << "]; " << s.beeps
        << " beeps}";
}

struct DropCase {
    const char* name;
    std::vector<const char*> dropped;  // names in the folder, or whole links
    const char* opened;                // what Open is given for the same result
};

const DropCase kCases[] = {
    {"OnePicture", {"paysage.bmp"}, "paysage.bmp"},
    {"SeveralPicturesOpenTheFirst", {"portrait.bmp", "paysage.bmp"}, "portrait.bmp"},
    {"ABrokenPictureIsReportedAsOpenReportsIt", {"casse.bmp", "paysage.bmp"}, "casse.bmp"},
    {"AMissingFileIsReportedAsOpenReportsIt", {"absent.bmp"}, "absent.bmp"},
    {"AWebLinkIsPassedOver", {"https://example.org/photo.bmp", "portrait.bmp"}, "portrait.bmp"},
};

void PrintTo(const DropCase& c, std::ostream* os) {
    *os << c.name;
}

class DropTest : public UiTest, public ::testing::WithParamInterface<DropCase> {
  protected:
    void SetUp() override {
        UiTest::SetUp();
        if (!writeLoadableBmp(dir / "paysage.bmp", coordPicture(1000, 600)) ||
            !writeLoadableBmp(dir / "portrait.bmp", coordPicture(300, 500)))
            GTEST_SKIP() << "this build cannot load BMP files yet";
        vtest::writeFileBytes(dir / "casse.bmp", {'B', 'M', 1, 2, 3});
    }

    QString path(const char* name) const {
        const QString text = QString::fromUtf8(name);
        if (text.contains(u':')) return text;
        return QString::fromStdString((dir / name).string());
    }

    Seen seen(const TForm1& form, size_t boxesBefore, size_t beepsBefore) const {
        Seen s;
        s.readouts = {form.Label1->text(), form.Edit1->text(), form.Label2->text(),
                      form.Label3->text()};
        s.zoom = form.TrackBar1->value();
        s.view = QSize(form.Document.ViewBitmap().width(), form.Document.ViewBitmap().height());
        s.baseName = form.Document.BaseName();
        s.formatIndex = form.Document.FormatIndex();
        for (size_t i = boxesBefore; i < script.boxes.size(); ++i)
            s.boxes << script.boxes[i].title + u'/' + script.boxes[i].text;
        s.beeps = script.beeps.size() - beepsBefore;
        return s;
    }

    Seen throughOpen(const char* name) {
        const size_t boxes = script.boxes.size(), beeps = script.beeps.size();
        TForm1 form;
        script.openAnswers = {path(name)};
        form.ouvrirExecute();
        return seen(form, boxes, beeps);
    }

    // Drags the files over the window and drops them; false when the window refused them.
    static bool dropOn(TForm1& form, const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        const QPoint at(20, 20);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &drop);
        QTest::qWait(50);  // the file opens once the drop is over
        return drop.isAccepted();
    }

    static QList<QUrl> urls(const QStringList& paths) {
        QList<QUrl> list;
        for (const QString& p : paths)
            list << (p.contains(u"://") ? QUrl(p) : QUrl::fromLocalFile(p));
        return list;
    }

    vtest::TempDir dir;
};

}  // namespace

TEST_P(DropTest, OpensTheFirstFileAsOpenDoes) {
    const DropCase& c = GetParam();
    const Seen opened = throughOpen(c.opened);

    const size_t boxes = script.boxes.size(), beeps = script.beeps.size();
    TForm1 form;
    QStringList dropped;
    for (const char* name : c.dropped) dropped << path(name);
    ASSERT_TRUE(dropOn(form, urls(dropped)));
    EXPECT_EQ(seen(form, boxes, beeps), opened);
}

INSTANTIATE_TEST_SUITE_P(, DropTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

using DropActionTest = UiTest;

// Only local files are taken, and always as a copy: a move accepted here would let the
// program the files come from delete them.
TEST_F(DropActionTest, FilesAreTakenAsACopyAndOnlyThem) {
    vtest::TempDir dir;
    if (!writeLoadableBmp(dir / "photo.bmp", coordPicture(40, 30)))
        GTEST_SKIP() << "this build cannot load BMP files yet";
    const QUrl file = QUrl::fromLocalFile(QString::fromStdString((dir / "photo.bmp").string()));
    struct Case {
        const char* name;
        QList<QUrl> urls;
        Qt::DropActions possible;
        Qt::KeyboardModifiers modifiers;
        bool taken;
    };
    const Case cases[] = {
        {"a move proposed", {file}, Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier, true},
        {"a copy proposed", {file}, Qt::CopyAction, Qt::NoModifier, true},
        {"only a move possible", {file}, Qt::MoveAction, Qt::NoModifier, false},
        {"only web links",
         {QUrl("https://example.org/photo.bmp")},
         Qt::CopyAction,
         Qt::NoModifier,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.boxes.clear();
        TForm1 form;
        QMimeData data;
        data.setUrls(c.urls);
        const QPoint at(20, 20);
        QDragEnterEvent enter(at, c.possible, &data, Qt::LeftButton, c.modifiers);
        QApplication::sendEvent(&form, &enter);
        EXPECT_EQ(enter.isAccepted(), c.taken);
        QDropEvent drop(at, c.possible, &data, Qt::LeftButton, c.modifiers);
        QApplication::sendEvent(&form, &drop);
        QTest::qWait(50);
        EXPECT_EQ(drop.isAccepted(), c.taken);
        if (c.taken) {
            EXPECT_TRUE(drop.dropAction() == Qt::CopyAction) << "taken as " << drop.dropAction();
        }
        EXPECT_EQ(form.Document.WorkBitmap().width(), c.taken ? 40 : 0);
        EXPECT_TRUE(script.boxes.empty());
    }
}
