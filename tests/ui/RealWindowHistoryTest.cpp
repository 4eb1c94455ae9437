// The window under a virtual X server, driven by real X input (xdotool): a crop dragged
// with the mouse, Ctrl+Z, Ctrl+Y, Ctrl+R, then closing the window asks about the unsaved
// picture. The test starts this test program again under xvfb-run; there the window is
// driven and what it showed (sizes, the colours read back from the screen, the question)
// is written to a file that the test reads back.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <unistd.h>

#include "common/TestData.h"
#include "ui/TForm1.h"
#include "ui/UiSupport.h"

namespace fs = std::filesystem;
using vornelle::ui::Answer;
using vornelle::ui::TForm1;

namespace {

constexpr const char* kProbeVariable = "VORNELLE_HISTORY_PROBE";
constexpr QRgb kLeft = 0xFFC81E28;   // the picture's left half
constexpr QRgb kRight = 0xFF143CDC;  // and its right half

// Real input through the X server; false when xdotool fails.
bool xdotool(const QStringList& args) {
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

bool click(QWidget* w, QPoint at) {
    const QPoint p = w->mapToGlobal(at);
    return xdotool(
        {"mousemove", "--sync", QString::number(p.x()), QString::number(p.y()), "click", "1"});
}

bool key(const char* keys) {
    return xdotool({"key", "--clearmodifiers", keys});
}

class RealWindowHistory : public uitest::UiTest {
  protected:
    // Inside the program started by the test.
    void probe(const std::string& outPath) {
        std::ofstream out(outPath);
        vtest::TempDir dir;
        vornelle::Bitmap picture;
        picture.create(400, 300, vornelle::PixelFormat::Device);
        picture.fill(kLeft & 0xFFFFFF);
        for (int y = 0; y < 300; ++y)
            for (int x = 200; x < 400; ++x) picture.setPixel(x, y, kRight & 0xFFFFFF);
        if (!uitest::writeLoadableBmp(dir / "deux.bmp", picture)) return;

        TForm1 form(QString::fromStdString((dir / "deux.bmp").string()));
        form.show();
        form.activateWindow();
        if (!QTest::qWaitForWindowActive(&form)) {
            out << "error\twindow not active\n";
            return;
        }
        const auto size = [&] {
            const vornelle::Bitmap& w = form.Document.WorkBitmap();
            return std::to_string(w.width()) + "x" + std::to_string(w.height());
        };
        // Waits until the picture has the given size (or 5 s), then notes it.
        const auto note = [&](const char* step, const std::string& expected) {
            if (!QTest::qWaitFor([&] { return size() == expected; }, 5000))
                out << "error\t" << step << " not seen\n";
            out << step << '\t' << size() << '\n';
        };

        // A drag over the view from (0, 0) to (300, 200), then Recadrer.
        const QPoint from = form.PaintBox1->mapToGlobal(QPoint(0, 0));
        const QPoint to = form.PaintBox1->mapToGlobal(QPoint(300, 200));
        const auto n = [](int v) { return QString::number(v); };
        bool input = xdotool({"mousemove", "--sync", n(from.x()), n(from.y()), "mousedown", "1",
                              "mousemove", "--sync", n(from.x() + 150), n(from.y() + 100),
                              "mousemove", "--sync", n(to.x()), n(to.y()), "mouseup", "1"});
        QTest::qWait(200);
        input = input && click(form.Button7, form.Button7->rect().center());
        note("crop", "300x200");
        input = input && key("ctrl+z");
        note("undo", "400x300");
        input = input && key("ctrl+y");
        note("redo", "300x200");
        input = input && key("ctrl+r");
        note("rotate", "200x300");
        if (!input) out << "error\txdotool failed\n";

        // What the screen shows of the view: red above (the left side turned up), blue below.
        QTest::qWait(300);
        const QPoint view = form.PaintBox1->mapToGlobal(QPoint(0, 0));
        const QImage shot =
            QGuiApplication::primaryScreen()->grabWindow(0, view.x(), view.y(), 200, 300).toImage();
        out << "screen\t" << std::hex << (shot.pixel(100, 50) & 0xFFFFFF) << ' '
            << (shot.pixel(100, 250) & 0xFFFFFF) << std::dec << '\n';

        // Closing asks; Annuler keeps the window, Non lets it close.
        script.questionAnswers = {Answer::Cancel, Answer::No};
        const bool firstClosed = form.close();
        out << "annuler\t" << (firstClosed ? "closed" : "kept") << '\t' << size() << '\n';
        const bool secondClosed = form.close();
        out << "non\t" << (secondClosed ? "closed" : "kept") << '\n';
        for (const uitest::Shown& q : script.questions)
            out << "question\t" << q.text.toStdString() << '\n';
    }
};

}  // namespace

TEST_F(RealWindowHistory, CropUndoRedoRotateThenCloseAsks) {
    if (const char* out = std::getenv(kProbeVariable)) {
        probe(out);
        return;
    }
    if (vtest::runCommand("command -v xvfb-run >/dev/null && command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "xvfb-run or xdotool is not installed (packages xvfb, xdotool)";

    vtest::TempDir dir;
    const fs::path result = dir / "seen.txt";
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // Tests run side by side: each looks for a free display from its own number on.
    const std::string display = std::to_string(300 + getpid() % 600);
    const std::string command = std::string("env -i PATH=\"$PATH\" HOME=\"$HOME\" LANG=C.UTF-8 ") +
                                kProbeVariable + "='" + result.string() +
                                "' timeout 120 xvfb-run -a -n " + display +
                                " -s '-screen 0 1280x1024x24' '" + self + "' --gtest_filter='" +
                                test->test_suite_name() + "." + test->name() + "' 2>&1";
    std::string output;
    vtest::runCommand(command, &output);

    std::map<std::string, std::vector<std::string>> seen;
    {
        std::ifstream in(result);
        for (std::string line; std::getline(in, line);) {
            const size_t tab = line.find('\t');
            if (tab != std::string::npos) seen[line.substr(0, tab)].push_back(line.substr(tab + 1));
        }
    }
    ASSERT_FALSE(seen.empty()) << output;
    EXPECT_EQ(seen["error"], std::vector<std::string>{}) << output;
    EXPECT_EQ(seen["crop"], std::vector<std::string>{"300x200"}) << output;
    EXPECT_EQ(seen["undo"], std::vector<std::string>{"400x300"});
    EXPECT_EQ(seen["redo"], std::vector<std::string>{"300x200"});
    EXPECT_EQ(seen["rotate"], std::vector<std::string>{"200x300"});
    EXPECT_EQ(seen["screen"], std::vector<std::string>{"c81e28 143cdc"});
    EXPECT_EQ(seen["annuler"], std::vector<std::string>{"kept\t200x300"});
    EXPECT_EQ(seen["non"], std::vector<std::string>{"closed"});
    const std::string question = "L'image a été modifiée. Voulez-vous l'enregistrer ?";
    EXPECT_EQ(seen["question"], (std::vector<std::string>{question, question}));
}
