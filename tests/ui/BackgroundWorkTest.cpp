// Long work off the window's thread: nothing new for short work; for long work the busy
// cursor and a progress dialog driven by the rows, windows still painted, the user's input
// held back; what the work asks for runs on the window's thread, in order; its failure
// comes back.
#include <QAction>
#include <QApplication>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "graphics/Errors.h"
#include "ui/BackgroundWork.h"
#include "ui/UiSupport.h"

using namespace vornelle;
using namespace vornelle::ui;

namespace {

QProgressDialog* shownProgressDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QProgressDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
}

// Counts its paints.
class Canvas : public QWidget {
  public:
    int paints = 0;

  protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter(this).fillRect(rect(), Qt::white);
    }
};

// Work that reports half its rows, then waits until the test lets it go (or 30 s pass).
struct HeldWork {
    std::atomic<bool> released{false};
    Work work() {
        return [this](const WorkContext& context) {
            context.progress(50, 100);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!released && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
    }
};

// Runs `whileRunning` on the window's thread once the progress dialog shows, then lets
// the work go.
void whenTheDialogShows(HeldWork& held, QObject* context, std::function<void()> whileRunning) {
    auto* watch = new QTimer(context);
    QObject::connect(watch, &QTimer::timeout, context, [&held, watch, whileRunning] {
        if (!shownProgressDialog()) return;
        watch->stop();
        whileRunning();
        held.released = true;
    });
    watch->start(20);
}

class BackgroundWorkTest : public uitest::UiTest {};

}  // namespace

TEST_F(BackgroundWorkTest, ShortWorkShowsNothingNew) {
    bool dialogSeen = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout,
                     [&] { dialogSeen |= shownProgressDialog() != nullptr; });
    watch.start(1);
    int rows = 0;
    runInBackground(nullptr, QStringLiteral("Ouverture…"),
                    [&](const WorkContext& context) { context.progress(rows = 10, 10); });
    QApplication::processEvents();
    EXPECT_EQ(rows, 10);
    EXPECT_FALSE(dialogSeen);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(backgroundWorkRunning());
}

TEST_F(BackgroundWorkTest, LongWorkShowsTheRowsAndTheBusyCursorWhileWindowsArePainted) {
    Canvas canvas;
    canvas.resize(50, 50);
    canvas.show();
    QApplication::processEvents();
    HeldWork held;
    QString label;
    int value = -1, maximum = -1, paintsBefore = -1;
    bool busyCursor = false, running = false;
    whenTheDialogShows(held, &canvas, [&] {
        QProgressDialog* dialog = shownProgressDialog();
        label = dialog->labelText();
        value = dialog->value();
        maximum = dialog->maximum();
        busyCursor = QApplication::overrideCursor() &&
                     QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        running = backgroundWorkRunning();
        paintsBefore = canvas.paints;
        canvas.update();
        QTest::qWait(100);  // still inside the work
    });
    runInBackground(&canvas, QStringLiteral("Enregistrement…"), held.work());
    EXPECT_EQ(label, "Enregistrement…");
    EXPECT_EQ(maximum, 100);
    EXPECT_EQ(value, 50);
    EXPECT_TRUE(busyCursor);
    EXPECT_TRUE(running);
    EXPECT_GT(canvas.paints, paintsBefore) << "the window was painted during the work";
    EXPECT_EQ(shownProgressDialog(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(backgroundWorkRunning());
}

TEST_F(BackgroundWorkTest, TheUsersInputIsHeldBackDuringTheWork) {
    QWidget window;
    auto* button = new QPushButton(QStringLiteral("Ouvrir"), &window);
    auto* action = new QAction(&window);
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    window.addAction(action);
    int clicks = 0, shortcuts = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    QObject::connect(action, &QAction::triggered, [&] { ++shortcuts; });
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // At the first look the waiting thread gives the events (the window still active, the
    // dialog not yet shown), a click and a shortcut; then the work goes on until the
    // dialog shows.
    HeldWork held;
    QTimer early;
    QObject::connect(&early, &QTimer::timeout, [&] {
        if (!backgroundWorkRunning()) return;
        early.stop();
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    });
    early.start(10);
    whenTheDialogShows(held, &window, [] {});
    runInBackground(&window, QStringLiteral("Ouverture…"), held.work());
    EXPECT_FALSE(early.isActive()) << "the waiting thread never let events in";
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(shortcuts, 0);
    // Once the work is over, both reach their widget again.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(shortcuts, 1);
}

TEST_F(BackgroundWorkTest, WhatTheWorkAsksForRunsHereInOrderAndItsFailureComesBack) {
    std::vector<int> order;
    bool onThisThread = true;
    try {
        runInBackground(nullptr, QStringLiteral("Ouverture…"), [&](const WorkContext& context) {
            for (int i = 1; i <= 3; ++i) {
                context.onCaller([&, i] {
                    order.push_back(i);
                    onThisThread &= QThread::currentThread() == qApp->thread();
                });
            }
            throw Error("Image TIFF endommagée");
        });
        ADD_FAILURE() << "the work's failure did not come back";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Image TIFF endommagée");
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(onThisThread);

    // A failure of what was asked for goes back to the work, which may let it through.
    EXPECT_THROW(runInBackground(nullptr, QStringLiteral("Ouverture…"),
                                 [](const WorkContext& context) {
                                     context.onCaller([] { throw Error("boîte"); });
                                 }),
                 Error);
}
