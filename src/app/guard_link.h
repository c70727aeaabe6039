#pragma once

namespace tq {

class RangeTable;

// What the main window asks of the guard. The app's adapter drives the Qt-free guard
// (pass, connection log, poll tick); tests put a recorder in its place.
class GuardLink {
public:
    virtual ~GuardLink() = default;
    virtual void runPass() = 0;              // one guard pass
    virtual void tick() = 0;                 // one poll timer tick: pollTcpTable and the unhide count
    // The poll timer's interval while the window guards by itself: 2 ms, or longer for a guard
    // that watches the table on a thread of its own and asks for the ticks that have work.
    virtual int windowPollMs() const { return 2; }
    // A tick while a load is marked but cannot go on (a dialog or a wait runs inside it):
    // the pass works with the rows loaded so far.
    virtual void tickDuringLoad() { tick(); }
    virtual void flushLog() = 0;             // the connection log's pending text to its file
    virtual void resetPendingLogCount() = 0; // the pending entry count back to 1 (View Log)
    virtual void clearCleanAddresses() = 0;  // empty the clean-address buffer
    // A load of the active table starts or ends (loads can nest).
    virtual void beginLoad() {}
    virtual void endLoad() {}
    // Where blocking looks ranges up while the manager holds a draft: a newer active
    // list that waits for the user's answer; nullptr: the active table again.
    virtual void blockFrom(RangeTable* /*table*/) {}
};

} // namespace tq
