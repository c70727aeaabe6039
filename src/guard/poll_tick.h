#pragma once

#include <cstdint>
#include <filesystem>

#include "guard/guard_host.h"
#include "guard/guard_pass.h"
#include "guard/tcp_table.h"

namespace tq {

// Wiring, as the window does it (tqtool's guard command does the same headless):
//   provider   = platform::makeSystemTcpProvider()
//   log        = ConnectionLog(folder / "connlog.txt", *provider, options, clock, platform::systemFileOps(), &status)
//   pass       = GuardPass(*provider, table, options, status, counter, notice, clock, log)
//   poll       = PollTick(*provider, pass, folder / "unhide", window)
//   poll timer -> poll.tick() every 2 ms, enabled by the first load
//   a load     -> reloadBlocklist(...) marks only its filling of the table through
//                 ReloadHost::fillBegins/fillEnds -> poll.beginLoad()/endLoad() (or
//                 LoadScope around a whole load that never yields, as in tqtool); its
//                 own pass runs through ReloadHost::runGuardPass
//   View Log   -> log.setPendingCount(1); log.flush(); then open the file
//   quitting   -> log.flush() before the settings are saved

// What one tick of the poll timer does. The app calls tick() from a QTimer
// (2 ms); tqtool calls it from a plain loop.
class PollTick {
public:
    static constexpr int kUnhideTicks = 900;

    // unhideFile is the signal file "unhide" in the program folder; empty for a
    // guard without a window to show (tqtool).
    PollTick(TcpTableProvider& provider, GuardPass& pass, std::filesystem::path unhideFile, ShowTarget& show);

    // One tick: pollTcpTable, then the tick counting with the check of the signal
    // file on every 900th tick. While a load is in progress the tick is skipped
    // whole: no pass runs against a half-filled table.
    void tick();
    // The same tick whether or not a load is in progress: for a load that cannot go
    // on (it waits for a dialog the user opened meanwhile); the pass then works with
    // the rows loaded so far, each of them complete.
    void tickDuringLoad();

    // Reads the table (unsorted, for its count) and runs a pass when it holds any row.
    // When the provider's change mark has not moved since the last read and the pass is
    // settled, neither the read nor the pass could give anything new: both are left out.
    void pollTcpTable();

    // The provider's change mark at the last read (none yet: false).
    bool lastMark(std::uint64_t& mark) const {
        mark = mark_;
        return marked_;
    }
    bool passSettled() const { return pass_.settled(); }

    // The signal-file check of every 900th tick: a file with a length above 0 shows the
    // window and icon; the file is taken away either way. A folder where the file cannot
    // be reached changes nothing.
    void checkUnhide();

    // Loads mark themselves while they run (loads can nest); see LoadScope.
    void beginLoad() { ++loads_; }
    void endLoad() {
        if (loads_ > 0) --loads_;
    }
    bool loadInProgress() const { return loads_ > 0; }

    int tickCount() const { return ticks_; }
    // Counts n ticks that had nothing to do and were not run (a watched poll leaves them out);
    // the signal-file check stays with the next tick run.
    void countIdleTicks(int n) { ticks_ = n >= kUnhideTicks - 1 - ticks_ ? kUnhideTicks - 1 : ticks_ + n; }

private:
    TcpTableProvider& provider_;
    GuardPass& pass_;
    std::filesystem::path unhide_;
    ShowTarget& show_;
    MIB_TCPTABLE rows_;
    std::uint64_t mark_ = 0; // the provider's change mark at the last read
    bool marked_ = false;
    int ticks_ = 0;
    int loads_ = 0;
};

// Marks a load for as long as it lives: wrap every call of reloadBlocklist in one.
class LoadScope {
public:
    explicit LoadScope(PollTick& poll) : poll_(poll) { poll_.beginLoad(); }
    ~LoadScope() { poll_.endLoad(); }
    LoadScope(const LoadScope&) = delete;
    LoadScope& operator=(const LoadScope&) = delete;

private:
    PollTick& poll_;
};

} // namespace tq
