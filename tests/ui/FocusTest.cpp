// The keyboard focus under a window manager: after the modal windows the commands open one
// inside another (the save dialog, then "Enregistré !"; the resize dialog, then its
// question answered Non), the main window has the focus again, so that Ctrl+C copies
// without a click first. The test starts this test program again under a virtual X server
// with openbox; there the program's forms are made as at start-up and a driver thread
// types real keys with xdotool, asking the window's thread what it shows between keys.
// Each round's outcome goes to a file that the test reads back.
#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "common/TestData.h"
#include "ui/Startup.h"
#include "ui/TForm1.h"
#include "ui/TOKBottomDlg.h"
#include "ui/TOKBottomDlg1.h"
#include "ui/UiSupport.h"

namespace fs = std::filesystem;
using namespace vornelle::ui;

namespace {

constexpr const char* kProbeVariable = "VORNELLE_FOCUS_PROBE";
constexpr int kRounds = 4;

// Runs f on the window's thread and returns what it returns.
template <typename F>
auto onGui(F f) {
    decltype(f()) result{};
    QMetaObject::invokeMethod(
        qApp, [&] { result = f(); }, Qt::BlockingQueuedConnection);
    return result;
}

bool waitUntil(const std::function<bool()>& condition, int ms = 5000) {
    for (int waited = 0; waited < ms; waited += 25) {
        if (onGui(condition)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

void keys(const std::string& which) {
    std::system(("xdotool key --delay 40 " + which).c_str());
}

// On the window's thread: the class of the active window ("none" without one).
std::string activeClassNow() {
    QWidget* w = QApplication::activeWindow();
    return w ? w->metaObject()->className() : "none";
}

// From the driver.
std::string activeClass() {
    return onGui(activeClassNow);
}

bool waitForActive(const char* className) {
    return waitUntil([className] { return activeClassNow() == className; });
}

// Inside the program started by the test.
void probe(const std::string& outPath) {
    std::ofstream out(outPath);
    vtest::TempDir dir;
    vornelle::Bitmap picture;
    picture.create(300, 200, vornelle::PixelFormat::Device);
    picture.fill(0x2060C0);
    if (!uitest::writeLoadableBmp(dir / "bleu.bmp", picture)) return;
    MainForms forms = createForms(
        {QStringLiteral("vornelle"), QString::fromStdString((dir / "bleu.bmp").string())});
    TForm1& form = *forms.form1;
    form.show();
    form.activateWindow();
    if (!QTest::qWaitForWindowActive(&form, 10000)) {
        out << "start\tthe main window never became active\n";
        return;
    }
    // Screenshots to look at by hand, when VORNELLE_FOCUS_SHOTS names a folder: the active
    // window (Xvfb's root dump misses the dialogs' contents), else the whole screen.
    const char* shots = std::getenv("VORNELLE_FOCUS_SHOTS");
    const auto shot = [&](const std::string& name) {
        if (!shots) return;
        const std::string file = std::string(shots) + "/" + name + ".xwd";
        std::system(("w=$(xdotool getactivewindow 2>/dev/null) && xwd -silent -id \"$w\" > '" +
                     file + "' || xwd -root -silent > '" + file + "'")
                        .c_str());
    };

    QEventLoop loop;
    std::thread driver([&] {
        // After the modal windows of a command have closed, as a user would: a moment,
        // then Ctrl+C, which copies the picture when the main window has the focus.
        const auto focusBack = [&](const std::string& round) {
            if (!waitUntil([] { return QApplication::activeModalWidget() == nullptr; })) {
                out << round << "\ta modal window stayed open\n";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            shot(round);
            onGui([] {
                QGuiApplication::clipboard()->clear();
                return true;
            });
            keys("ctrl+c");
            const bool copied = waitUntil(
                [] {
                    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
                    return data && data->hasImage();
                },
                2000);
            out << round << "\t" << (copied ? "copied" : "not copied")
                << " (active: " << activeClass() << ")\n";
        };

        for (int round = 1; round <= kRounds; ++round) {
            const std::string n = std::to_string(round);
            // Save: Ctrl+S, then OK, then the confirmation closed with Enter.
            keys("ctrl+s");
            if (!waitForActive("vornelle::ui::TOKBottomDlg1")) {
                out << "save " << n << "\tno save dialog (active: " << activeClass() << ")\n";
                break;
            }
            const bool okFocused =
                onGui([&] { return QApplication::focusWidget() == form.OKBottomDlg1->OKBtn; });
            out << "save focus " << n << "\t" << (okFocused ? "OK" : "elsewhere") << "\n";
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // painted
            shot("save-dialog-" + n);
            keys("Return");
            if (!waitForActive("QMessageBox")) {
                out << "save " << n << "\tno confirmation (active: " << activeClass() << ")\n";
                break;
            }
            keys("Return");
            focusBack("save " + n);

            // Resize: the dialog, OK, then Non to its question.
            QMetaObject::invokeMethod(
                &form, [&] { form.redim->trigger(); }, Qt::QueuedConnection);
            if (!waitForActive("TOKBottomDlg")) {
                out << "resize " << n << "\tno resize dialog (active: " << activeClass() << ")\n";
                break;
            }
            keys("Return");
            if (!waitForActive("QMessageBox")) {
                out << "resize " << n << "\tno question (active: " << activeClass() << ")\n";
                break;
            }
            keys("Escape");
            focusBack("resize " + n);
        }
        out.flush();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    driver.join();
}

}  // namespace

TEST(RealWindowFocus, MainWindowHasTheFocusAfterNestedModalWindows) {
    if (const char* out = std::getenv(kProbeVariable)) {
        probe(out);
        return;
    }
    if (vtest::runCommand("command -v xvfb-run >/dev/null && command -v openbox >/dev/null && "
                          "command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "xvfb-run, openbox or xdotool is not installed";

    vtest::TempDir dir;
    const fs::path result = dir / "focus.txt";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string display = std::to_string(100 + getpid() % 800);
    // The window manager first, ready once it answers for the desktop; then the program.
    const std::string inner =
        "openbox --sm-disable >/dev/null 2>&1 & "
        "for i in $(seq 100); do xdotool get_desktop >/dev/null 2>&1 && break; sleep 0.1; done; "
        "\"$0\" --gtest_filter=RealWindowFocus.*";
    const std::string command =
        std::string("env -i PATH=\"$PATH\" HOME=\"$HOME\" LANG=C.UTF-8 ") + kProbeVariable + "='" +
        result.string() + "' " +
        (std::getenv("VORNELLE_FOCUS_SHOTS")
             ? std::string("VORNELLE_FOCUS_SHOTS='") + std::getenv("VORNELLE_FOCUS_SHOTS") + "' "
             : std::string()) +
        "timeout 120 xvfb-run -a -n " + display + " -s '-screen 0 1280x1024x24' sh -c '" + inner +
        "' '" + self + "' 2>&1";
    std::string output;
    vtest::runCommand(command, &output);

    std::ifstream in(result);
    std::string line;
    int copies = 0, okFocus = 0;
    std::ostringstream seen;
    while (std::getline(in, line)) {
        seen << line << '\n';
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string what = line.substr(0, tab), outcome = line.substr(tab + 1);
        if (what.rfind("save focus", 0) == 0) {
            okFocus += outcome == "OK";
            EXPECT_EQ(outcome, "OK") << what << ": the save dialog opened without OK focused";
        } else {
            copies += outcome.rfind("copied", 0) == 0;
            EXPECT_EQ(outcome.rfind("copied", 0), 0u) << what;
        }
    }
    EXPECT_EQ(copies, 2 * kRounds) << seen.str() << output;
    EXPECT_EQ(okFocus, kRounds) << seen.str();
}
