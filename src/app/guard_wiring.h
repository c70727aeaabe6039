#pragma once

#include <functional>

#include "app/guard_link.h"
#include "guard/connection_log.h"
#include "guard/guard_host.h"
#include "guard/guard_pass.h"
#include "guard/poll_tick.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#ifdef TQ_HAVE_HISTORY
#include "history/history_writer.h"
#endif

namespace tq {

class DesktopNotes;
class MainWindow;

// The Qt-free guard wired to the main window: the window's check boxes are the options,
// the status box the status sink, the blocked counter the counter, the block notice the
// notice, the window and its icon the target of the second-start signal.
class GuardWiring final : public GuardLink,
                          private GuardOptions,
                          private StatusSink,
                          private BlockedCounter,
                          private NoticeWindow,
                          private ShowTarget,
                          private RefusalRecorder {
public:
    GuardWiring(TcpTableProvider& provider, RangeTable& table, MainWindow& window, const QString& programFolder,
                const Clock& clock);
    ~GuardWiring() override;
    GuardWiring(const GuardWiring&) = delete;
    GuardWiring& operator=(const GuardWiring&) = delete;

    // With a provider that tells changes, a thread of the guard's own looks at its change mark
    // every 2 ms and asks the window for a tick only when the table may have changed or the
    // last pass left something to do; the window's timer then only keeps the signal-file rhythm.
    static constexpr int kWatchMs = 2;
    static constexpr int kWatchedWindowPollMs = 100;
    int windowPollMs() const override { return watching() ? kWatchedWindowPollMs : 2; }
    bool watching() const { return watch_.joinable(); }

    void runPass() override { pass_.runPass(); }
    void tick() override;
    void tickDuringLoad() override { poll_.tickDuringLoad(); }
    void flushLog() override { log_.flush(); }
    void resetPendingLogCount() override { log_.setPendingCount(1); }
    void clearCleanAddresses() override { pass_.forgetCleanAddresses(); }
    void beginLoad() override { poll_.beginLoad(); }
    void endLoad() override { poll_.endLoad(); }
    void blockFrom(RangeTable* table) override {
        pass_.setLookupTable(table);
        if (blockingTableChanged) blockingTableChanged(table);
    }
    // The kernel's list follows the table blocking looks ranges up in.
    std::function<void(RangeTable*)> blockingTableChanged;

    // The kernel blocks for the window (the service holds the list): the poll timer
    // only drives the one-second safety pass, and the signal-file check keeps its
    // usual rhythm of about two seconds.
    void setKernelBlocking(bool on);
    bool kernelBlocking() const { return kernel_; }
    static constexpr int kSafetyUnhideTicks = 2;
    // A pass now, unless a load is filling the table (the kernel reported something).
    void wake();
    // One refusal the kernel reported (protocol "tcp"/"udp", process may be empty),
    // reported as the pass reports its own blocks with the kernel's details added.
    void reportKernelBlock(std::uint32_t address, std::uint32_t port, bool inbound, std::string_view protocol,
                           std::uint32_t pid, std::string_view process, const std::string* name = nullptr);

    // A connection the kernel let through, logged as the pass logs the connections it sees
    // (with the connection log on).
    void logAllowedConnection(std::uint32_t address, std::uint32_t port);

    // Every refusal, the pass's own and the kernel's, also goes to the desktop
    // notifications (which pick the new ones); none: no notifications.
    void setDesktopNotes(DesktopNotes* notes) { notes_ = notes; }

    GuardPass& pass() { return pass_; }
    ConnectionLog& log() { return log_; }
    PollTick& poll() { return poll_; }

private:
    bool blockingOn() const override;
    bool logConnections() const override;
    bool liveWarnings() const override;
    bool allowHttp() const override;
    bool logPorts() const override;
    bool showChecked() const override;
    void appendStatus(std::string_view text) override;
    void showBlocked(std::uint64_t count) override;
    void showNotice(std::string_view text) override;
    void showWindowAndIcon() override;
    void recordRefusal(const RefusalRecord& refusal) override;

    void watchLoop();
    void publishTick();

    MainWindow& window_;
    RangeTable& table_;
    TcpTableProvider& provider_;
    bool kernel_ = false;
    int safetyTicks_ = 0;
    DesktopNotes* notes_ = nullptr;
    ConnectionLog log_;
    GuardPass pass_;
    PollTick poll_;
    // The watch: what the window thread last saw, and what the thread is told.
    std::unique_ptr<QObject> watchContext_; // ticks asked for die with the wiring
    std::mutex watchMutex_;
    std::condition_variable watchStop_;      // stop, start and pause of the watch
    bool stopWatch_ = false;                 // under watchMutex_
    std::atomic<bool> ticking_{false};       // the window's timer has ticked: the guard runs
    std::atomic<bool> watchPaused_{false};   // the kernel blocks: the window's timer drives the safety pass
    std::atomic<bool> tickAsked_{false};     // a tick is on its way to the window
    std::atomic<bool> wantTicks_{true};      // the pass is not settled
    std::atomic<bool> marked_{false};
    std::atomic<std::uint64_t> markAtTick_{0};
    std::atomic<int> periods_{0};            // watch periods since the last tick run
    std::thread watch_;
#ifdef TQ_HAVE_HISTORY
    std::unique_ptr<history::Writer> history_; // history.sqlite of the program folder, when it opens
#endif
};

} // namespace tq
