/*
 * Runs one piece of work on a second thread while the calling thread turns a local event loop.
 * What the worker hands back, its end included, is queued to a receiver object on the calling
 * thread, so it arrives in order and the result variables are written there. Meanwhile an
 * application-wide filter drops the listed input events unless their target is the allowed object.
 * Cancelling sets a flag that the work itself has to check.
 */
#include "manager/window_work.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <thread>

namespace tq {

namespace {

// The steady clock does not jump when the system time is set, so gaps measured with it hold.
std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool isUserInput(QEvent::Type t) {
    switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

// Drops user input everywhere but at the cancel button while work runs.
class InputHold final : public QObject {
public:
    explicit InputHold(QObject* allowed) : allowed_(allowed) { qApp->installEventFilter(this); }
    ~InputHold() override { qApp->removeEventFilter(this); }
    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!isUserInput(event->type())) return false;
        return !(allowed_ && watched == allowed_);
    }

private:
    // Becomes null if the object is destroyed during the work; from then on no target is exempt.
    QPointer<QObject> allowed_;
};

} // namespace

void WorkContext::post(std::function<void()> step) const {
    // Queued even when called on the receiver's own thread, so a step never runs inside post()
    // itself.
    QMetaObject::invokeMethod(&receiver_, std::move(step), Qt::QueuedConnection);
}

bool WorkContext::progressDue() {
    if (!throttled_) return true;
    // A refused call leaves lastNs_ alone, so the gap runs from the last accepted point: after one
    // at 0 ms, a call at 10 ms is refused and one at 16 ms accepted. lastNs_ is not atomic, so
    // only one thread may call this.
    const std::int64_t now = steadyNs();
    if (now - lastNs_ < kProgressGapNs) return false;
    lastNs_ = now;
    return true;
}

bool runWindowWork(const std::function<void(WorkContext&)>& work, bool throttled, QWidget* progress, QObject* cancel,
                   int progressAfterMs) {
    QObject receiver; // on this thread: the work's steps and its end are delivered here, in order
    WorkContext context(receiver, throttled);
    QEventLoop loop;
    bool ended = false;
    bool stopped = false; // the work ended because the user cancelled
    std::exception_ptr failure;
    InputHold hold(cancel);
    // A null `cancel`, or one that is not a button, fails the cast and leaves the work without
    // this connection.
    if (auto* button = qobject_cast<QAbstractButton*>(cancel))
        QObject::connect(button, &QAbstractButton::clicked, &receiver, [&context] { context.cancel(); });
    QTimer showProgress;
    showProgress.setSingleShot(true);
    QObject::connect(&showProgress, &QTimer::timeout, &receiver, [progress] {
        if (progress) {
            progress->show();
            progress->raise();
        }
    });
    showProgress.start(progressAfterMs);

    std::thread worker([&] {
        std::exception_ptr e;
        bool cancelled = false;
        // An exception leaving a thread's function would terminate the program, so it is caught
        // here and carried over.
        try {
            work(context);
        } catch (const WorkCancelled&) {
            cancelled = true;
        } catch (...) {
            e = std::current_exception();
        }
        // `e` and `cancelled` are copied because the worker's locals may be gone when this runs.
        // The other captures belong to the caller, which stays in its loop until `ended` is set.
        context.post([&, e, cancelled] {
            failure = e;
            stopped = cancelled;
            ended = true;
            loop.quit();
        });
    });
    // A step that turns the event loop itself (a yield) may deliver the end early: then
    // this loop is not needed.
    while (!ended) loop.exec();
    // A std::thread must be joined before it is destroyed, so this precedes the rethrow below.
    worker.join();
    showProgress.stop();
    if (progress) progress->hide();
    if (failure) std::rethrow_exception(failure);
    return !stopped;
}

} // namespace tq
