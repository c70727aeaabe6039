#pragma once

#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>

class QWidget;

namespace tq {

// Thrown by work that stops because the user cancelled; the partial result is dropped.
struct WorkCancelled {};

// What work running away from the window thread has of the window: its cancel request,
// a way to hand steps to the window thread, and when a progress point is worth showing.
class WorkContext {
public:
    WorkContext(QObject& receiver, bool throttled) : receiver_(receiver), throttled_(throttled) {}
    bool cancelled() const { return cancel_.load(std::memory_order_relaxed); }
    void cancel() { cancel_.store(true, std::memory_order_relaxed); }
    // Ends the work here when the user has cancelled.
    void stopIfCancelled() const {
        if (cancelled()) throw WorkCancelled{};
    }
    // Runs `step` on the window thread; the steps run in the order given, all of them
    // before the work counts as ended.
    void post(std::function<void()> step) const;
    // Unthrottled (tests): every progress point; otherwise one per kProgressGapNs, so
    // a million rows post a few dozen texts, not tens of thousands.
    bool progressDue();
    static constexpr std::int64_t kProgressGapNs = 15'000'000;

private:
    QObject& receiver_;
    bool throttled_;
    std::int64_t lastNs_ = 0;
    std::atomic<bool> cancel_{false};
};

// Runs `work` on a worker thread and returns when it has ended, the window thread turning
// its event loop meanwhile: paint, timers (the guard's poll ticks) and the steps the work
// posts. User input to every window is dropped until the end, except for the `cancel`
// button, which the strip `progress` shows once the work has taken `progressAfterMs`: so
// no second command starts and nothing edits the table mid-work. Returns false when the
// work stopped for a cancel (it threw WorkCancelled: work that cannot stop midway checks
// cancelled() at its end); any other exception of the work is thrown again here.
bool runWindowWork(const std::function<void(WorkContext&)>& work, bool throttled, QWidget* progress, QObject* cancel,
                   int progressAfterMs);

} // namespace tq
