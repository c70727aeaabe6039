#include "app/guard_wiring.h"

#include "app/desktop_notes.h"
#ifdef TQ_HAVE_HISTORY
#include "app/history_window.h"
#endif
#include "app/main_window.h"
#include "core/ip_address.h"

#include <QAbstractEventDispatcher>
#include <QCheckBox>
#include <QDir>
#include <QFile>

#include <chrono>

namespace tq {
namespace {

std::filesystem::path inFolder(const QString& folder, const QString& name) {
    return std::filesystem::path(QFile::encodeName(QDir(folder).filePath(name)).toStdString());
}

[[maybe_unused]] std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The history's size cap: about ten million refusals.
[[maybe_unused]] constexpr std::int64_t kHistoryMaxBytes = 1LL << 30;

} // namespace

GuardWiring::GuardWiring(TcpTableProvider& provider, RangeTable& table, MainWindow& window,
                         const QString& programFolder, const Clock& clock)
    : window_(window),
      table_(table),
      provider_(provider),
      log_(inFolder(programFolder, QStringLiteral("connlog.txt")), provider, *this, clock, window.fileOps(), this),
      pass_(provider, table, *this, *this, *this, *this, clock, log_),
      poll_(provider, pass_, inFolder(programFolder, QStringLiteral("unhide")), *this) {
    // The pass reports each refusal for the history and the notifications.
    pass_.setRecorder(this);
#ifdef TQ_HAVE_HISTORY
    // Every refusal also goes to the history; the database is opened (an older layout
    // upgraded) and old rows go in the background, so the window never waits for them.
    MainWindow* shown = &window_;
    history_ = std::make_unique<history::Writer>(historyFileIn(programFolder), [shown](const std::string& error) {
        const QString line = QStringLiteral("The refusal history is not kept: %1").arg(QString::fromStdString(error));
        QMetaObject::invokeMethod(shown, [shown, line] { shown->appendStatusLine(line); }, Qt::QueuedConnection);
    });
    history_->pruneSoon(nowMs() - history::kDefaultRetentionDays * 86'400'000, kHistoryMaxBytes);
#endif
    if (provider.tellsChanges()) {
        watchContext_ = std::make_unique<QObject>();
        // Whatever the window thread does between its waits (an option, an edit, a load, a pass
        // of its own) may leave the pass unsettled: the watch then asks for ticks again.
        if (auto* dispatcher = QAbstractEventDispatcher::instance())
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, watchContext_.get(), [this] {
                if (!wantTicks_.load(std::memory_order_relaxed) && !poll_.passSettled()) wantTicks_ = true;
            });
        watch_ = std::thread([this] { watchLoop(); });
    }
}

GuardWiring::~GuardWiring() {
    if (!watch_.joinable()) return;
    {
        const std::lock_guard lock(watchMutex_);
        stopWatch_ = true;
    }
    watchStop_.notify_all();
    watch_.join();
}

void GuardWiring::watchLoop() {
    using Steady = std::chrono::steady_clock;
    auto next = Steady::now();
    std::unique_lock lock(watchMutex_);
    for (;;) {
        if (!ticking_ || watchPaused_) {
            // Nothing to watch for (the guard has not started, or the kernel blocks and the
            // window's timer drives the safety pass): sleep until that changes.
            watchStop_.wait(lock, [this] { return stopWatch_ || (ticking_ && !watchPaused_); });
            if (stopWatch_) return;
            next = Steady::now();
        }
        next += std::chrono::milliseconds(kWatchMs);
        const auto now = Steady::now();
        if (next < now) next = now; // a late look is not made up for
        if (watchStop_.wait_until(lock, next, [this] { return stopWatch_; })) return;
        periods_.fetch_add(1, std::memory_order_relaxed);
        if (!ticking_ || watchPaused_ || tickAsked_) continue;
        bool want = wantTicks_ || !marked_;
        if (!want) want = provider_.changeMark() != markAtTick_;
        if (!want) continue;
        tickAsked_ = true;
        QMetaObject::invokeMethod(
            watchContext_.get(),
            [this] {
                tickAsked_ = false;
                if (window_.pollTimer().isActive()) window_.pollTick();
            },
            Qt::QueuedConnection);
    }
}

// What the watch compares with until the next tick: the mark of the last read, and whether
// the pass is settled.
void GuardWiring::publishTick() {
    std::uint64_t mark = 0;
    const bool marked = poll_.lastMark(mark);
    markAtTick_ = mark;
    marked_ = marked;
    wantTicks_ = !poll_.passSettled();
}

void GuardWiring::recordRefusal(const RefusalRecord& r) {
    // The pass sees no process: only a new range makes a note here.
    if (notes_) notes_->refusal(r.remoteAddr, r.name, {});
#ifdef TQ_HAVE_HISTORY
    if (!history_) return;
    history::Refusal row;
    row.timeMs = nowMs();
    row.remoteAddr = r.remoteAddr;
    row.remotePort = static_cast<int>(r.remotePort);
    row.localAddr = r.localAddr;
    row.localPort = static_cast<int>(r.localPort);
    row.name = std::string(r.name);
    history_->add(std::move(row));
#endif
}

bool GuardWiring::blockingOn() const { return window_.optionOn(Option::Blocking); }
bool GuardWiring::logConnections() const { return window_.optionOn(Option::ConnectionLog); }
bool GuardWiring::liveWarnings() const { return window_.optionOn(Option::LiveWarnings); }
bool GuardWiring::allowHttp() const { return window_.optionOn(Option::AllowHttp); }
bool GuardWiring::logPorts() const { return window_.optionOn(Option::LogPorts); }
bool GuardWiring::showChecked() const { return window_.optionOn(Option::ShowChecked); }

void GuardWiring::appendStatus(std::string_view text) { window_.appendStatus(text); }

void GuardWiring::showBlocked(std::uint64_t count) {
    window_.setCounter(2, std::to_string(count));
}

void GuardWiring::showNotice(std::string_view text) {
    window_.showNotice(QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
}

void GuardWiring::showWindowAndIcon() { window_.showAndIcon(); }

void GuardWiring::tick() {
    if (!kernel_) {
        if (!ticking_ && watching()) {
            {
                const std::lock_guard lock(watchMutex_);
                ticking_ = true;
            }
            watchStop_.notify_all();
        }
        ticking_ = true;
        // The periods the watch found nothing to do in count as ticks (the signal-file rhythm).
        if (const int idle = periods_.exchange(0) - 1; idle > 0) poll_.countIdleTicks(idle);
        poll_.tick();
        if (watching()) publishTick();
        return;
    }
    if (poll_.loadInProgress()) return;
    poll_.pollTcpTable();
    if (++safetyTicks_ < kSafetyUnhideTicks) return;
    safetyTicks_ = 0;
    poll_.checkUnhide();
}

void GuardWiring::setKernelBlocking(bool on) {
    kernel_ = on;
    if (watching()) {
        {
            const std::lock_guard lock(watchMutex_);
            watchPaused_ = on;
        }
        watchStop_.notify_all();
    }
    safetyTicks_ = 0;
    pass_.setRightsNotice(!on);
}

void GuardWiring::wake() {
    if (!poll_.loadInProgress()) poll_.pollTcpTable();
}

void GuardWiring::logAllowedConnection(std::uint32_t address, std::uint32_t port) {
    if (!logConnections()) return;
    MIB_TCPROW row{};
    row.dwRemoteAddr = numberToAddrField(address);
    row.dwRemotePort = numberToPortField(port);
    log_.logConnection(row);
}

void GuardWiring::reportKernelBlock(std::uint32_t address, std::uint32_t port, bool inbound,
                                    std::string_view protocol, std::uint32_t pid, std::string_view process,
                                    const std::string* rangeName) {
    const std::string addr = addressText(address);
    // The name in the list that was in force, as the service reports it; without one, as
    // the pass would find it in the table the window shows now.
    const std::string name = rangeName ? *rangeName : std::string(pass_.lookupTable().findRangeName(addr));
    // " [out tcp, curl pid 1234]": direction and protocol, then the process when known.
    std::string addition = inbound ? " [in " : " [out ";
    addition += protocol;
    if (!process.empty() || pid != 0) addition += ',';
    if (!process.empty()) {
        addition += ' ';
        addition += process;
    }
    if (pid != 0) {
        addition += " pid ";
        addition += std::to_string(pid);
    }
    addition += ']';
    pass_.reportBlock(addr, port, name, addition);
    if (notes_) notes_->refusal(address, name, process);
#ifdef TQ_HAVE_HISTORY
    if (history_) {
        history::Refusal row;
        row.timeMs = nowMs();
        row.dir = inbound ? "in" : "out";
        row.proto = std::string(protocol);
        row.remoteAddr = address;
        row.remotePort = static_cast<int>(port);
        row.pid = pid;
        row.comm = std::string(process);
        row.name = name;
        history_->add(std::move(row));
    }
#endif
}

} // namespace tq
