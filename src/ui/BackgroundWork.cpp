#include "ui/BackgroundWork.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include "ui/messages.h"

namespace vornelle::ui {

namespace {

// Work this short runs without an event loop.
constexpr auto kQuietWait = std::chrono::milliseconds(100);
// How often the waiting thread looks at the work once in the event loop.
constexpr int kTickMs = 15;

int g_running = 0;

// What the two threads share.
struct Channel {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    // A function the work asks to run on the waiting thread, until it has run.
    const std::function<void()>* call = nullptr;
    std::exception_ptr callError;
    std::atomic<int> rowsDone{0};
    std::atomic<int> rowsTotal{0};

    bool callPending() const { return call != nullptr; }

    // Runs what the work asked for, if anything. Returns whether the work is over.
    bool serve() {
        std::unique_lock lock(mutex);
        if (call) {
            const std::function<void()>* asked = call;
            lock.unlock();
            std::exception_ptr error;
            try {
                (*asked)();
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            callError = error;
            call = nullptr;
            changed.notify_all();
        }
        return done;
    }
};

bool isUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return true;
        default:
            return false;
    }
}

// Drops the user's input while the work runs, except in a modal box opened since it
// started (a message the work shows); the progress dialog cannot be closed.
class InputHold : public QObject {
  public:
    InputHold() : before_(QApplication::activeModalWidget()) { qApp->installEventFilter(this); }
    ~InputHold() override { qApp->removeEventFilter(this); }
    void setDialog(QWidget* dialog) { dialog_ = dialog; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && watched == dialog_ && event->spontaneous())
            return true;
        if (!isUserInput(event->type())) return false;
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == dialog_ || modal == before_ || !watched->isWidgetType()) return true;
        return static_cast<QWidget*>(watched)->window() != modal;
    }

  private:
    QPointer<QWidget> before_;  // a dialog the work was started from: held back too
    QPointer<QWidget> dialog_;
};

}  // namespace

bool backgroundWorkRunning() {
    return g_running > 0;
}

void runInBackground(QWidget* parent, const QString& label, const Work& work) {
    const auto runOnThisThread = [&work] {
        WorkContext here;
        here.onCaller = [](const std::function<void()>& call) { call(); };
        work(here);
    };
    if (g_running > 0) {
        runOnThisThread();
        return;
    }
    ++g_running;
    struct Running {
        ~Running() { --g_running; }
    } running;

    QElapsedTimer clock;
    clock.start();
    auto channel = std::make_shared<Channel>();
    WorkContext context;
    context.progress = [channel](int done, int total) {
        channel->rowsDone.store(done, std::memory_order_relaxed);
        channel->rowsTotal.store(total, std::memory_order_relaxed);
    };
    context.onCaller = [channel](const std::function<void()>& call) {
        std::unique_lock lock(channel->mutex);
        channel->call = &call;
        channel->changed.notify_all();
        channel->changed.wait(lock, [&] { return !channel->callPending(); });
        if (std::exception_ptr error = std::exchange(channel->callError, nullptr))
            std::rethrow_exception(error);
    };

    std::exception_ptr workError;
    std::thread worker;
    try {
        worker = std::thread([&work, &context, &workError, channel] {
            try {
                work(context);
            } catch (...) {
                workError = std::current_exception();
            }
            std::lock_guard lock(channel->mutex);
            channel->done = true;
            channel->changed.notify_all();
        });
    } catch (const std::system_error&) {
        // No thread to be had: the work runs here, as without a window.
        runOnThisThread();
        return;
    }
    // Should this thread leave early (an exception of its own), the work still gets what it
    // asks for until it is over.
    struct Joiner {
        std::thread& thread;
        Channel& channel;
        ~Joiner() {
            if (!thread.joinable()) return;
            while (!channel.serve()) {
                std::unique_lock lock(channel.mutex);
                channel.changed.wait_for(lock, std::chrono::milliseconds(10));
            }
            thread.join();
        }
    } joiner{worker, *channel};

    // A short while without the event loop.
    const auto quietUntil = std::chrono::steady_clock::now() + kQuietWait;
    for (;;) {
        {
            std::unique_lock lock(channel->mutex);
            channel->changed.wait_until(lock, quietUntil,
                                        [&] { return channel->done || channel->callPending(); });
        }
        if (channel->serve()) break;
        if (std::chrono::steady_clock::now() >= quietUntil) break;
    }

    if (!channel->serve()) {
        // Longer: the windows stay painted, the input is held back, and after a while the
        // busy cursor and the progress dialog show.
        InputHold hold;
        QEventLoop loop;
        QTimer tick;
        std::unique_ptr<QProgressDialog> dialog;
        bool cursor = false;
        bool inTick = false;
        struct Restore {
            bool& cursor;
            ~Restore() {
                if (cursor) QApplication::restoreOverrideCursor();
            }
        } restore{cursor};
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (inTick) return;  // a box or the dialog's own event processing nested it
            inTick = true;
            if (channel->serve()) {
                loop.quit();
                inTick = false;
                return;
            }
            if (!dialog && clock.elapsed() >= kProgressDelayMs) {
                QApplication::setOverrideCursor(Qt::WaitCursor);
                cursor = true;
                dialog = std::make_unique<QProgressDialog>(label, QString(), 0, 0, parent);
                dialog->setWindowTitle(kAppTitle);
                dialog->setWindowModality(Qt::ApplicationModal);
                dialog->setAutoClose(false);
                dialog->setAutoReset(false);
                dialog->setMinimumDuration(0);
                auto* bar = new QProgressBar(dialog.get());
                bar->setFormat(QStringLiteral("%p %"));  // "64 %", as French writes it
                dialog->setBar(bar);
                hold.setDialog(dialog.get());
                dialog->show();
            }
            if (dialog) {
                const int total = channel->rowsTotal.load(std::memory_order_relaxed);
                const int done = channel->rowsDone.load(std::memory_order_relaxed);
                if (total > 0 && dialog->maximum() != total) dialog->setRange(0, total);
                if (total > 0 && dialog->value() != done) dialog->setValue(done);
            }
            inTick = false;
        });
        tick.start(kTickMs);
        // The loop also ends when the application is told to quit: the work is waited for
        // all the same.
        do {
            loop.exec();
        } while (!channel->serve());
    }
    worker.join();
    if (workError) std::rethrow_exception(workError);
}

}  // namespace vornelle::ui
