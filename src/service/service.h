#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "core/flow_counter.h"
#include "core/merge_ranges.h"
#include "core/policy.h"
#include "ipc/protocol.h"
#include "platform/linux/enforce_backend.h"
#include "platform/linux/unix_channel.h"
#include "service/state_file.h"

namespace tq::service {

struct ServiceConfig {
    // Members of this group (and root) may change the list; anyone may read status
    // and events. Unset: root only.
    std::optional<gid_t> listGroup;
    // Connections of peers that may not change the list, together; root and the group's
    // members may take reservedClients more, so readers can never lock them out.
    std::size_t maxClients = 64;
    std::size_t reservedClients = 16;
    // Connections of one user who may not change the list: one user cannot take every seat.
    std::size_t maxClientsPerUser = 16;
    // A connection that has not said hello this long after it was accepted is closed: a
    // seat is for a client that speaks.
    int helloTimeoutMs = 5000;
    // Lines about one user's connections (hellos, refusals, bad frames) the log takes in a
    // window of time; the rest are counted, not written. A user connecting in a loop must not
    // fill the journal, nor make it drop the lines that say who changed what is in force.
    unsigned peerLogLines = 20;
    int peerLogWindowMs = 60000;
    // A client that lets this much wait unread is dropped (events are not worth a
    // service that blocks or grows without end). Counted as the memory the queued frames take.
    std::size_t maxQueuedBytes = 1u << 20;
    // Mode of the socket file: the socket is the door, the peer check is the lock.
    unsigned socketMode = 0666;
    // Where the system list is kept between runs (system.list, and system.list.prev, the
    // one before it); empty: nowhere.
    std::string stateDir;
    // A list the previous run left in force (pinned) with no system list kept was a
    // window's: it stays this long for the window to hand its list over again.
    int adoptedGraceMs = 10000;
    // Every refusal (a flow's repeats too, for its count), with the range's name from the
    // list in force, for a record such as the refusal history; it must not wait for a disk.
    // Unset: none.
    std::function<void(const enforce::BlockEvent& refusal, std::string_view name)> onRefusal;
};

// Closes the connections the policy now in force refuses (connections made before the
// list was), appending one event per closed connection.
using Sweeper = std::function<void(const Policy& policy, std::vector<enforce::BlockEvent>& closed)>;

// Lines for the service's log (standard error, which the journal keeps).
using ServiceLog = std::function<void(const std::string& line)>;

// thornquilld's heart: one thread, one epoll loop over the listening socket, the
// clients, the backend's event descriptor and a stop descriptor.
//
// Two slots hold lists: the system list (set by an administrator) and a session list
// (a window's). The session list is in force while its client stays connected and
// goes when it leaves, unless it asked to be kept (then it becomes the system list);
// with no session list the system list is in force. Refusals are counted per flow and
// go to the client whose list made them, and to those who asked for all.
class Service {
public:
    Service(std::unique_ptr<enforce::Backend> backend, std::vector<std::string> whyNot, ServiceConfig config,
            Sweeper sweeper, ServiceLog log);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    bool listen(const std::string& socketPath, std::string& error);
    // Puts the system list kept in the state folder in force (before listen, so it holds
    // before anyone can ask), replacing in one step what the previous run left in force. A
    // damaged file is reported and the one before it used.
    void restoreSystemList();
    // Whether the list in force stays in the kernel after run() returns.
    bool listOutlivesStop() const { return backend_ && backend_->persistent(); }
    // Serves until stopFd becomes readable (a signalfd, an eventfd, a pipe). Removes
    // what the backend installed before it returns. Returns false on a loop failure.
    bool run(int stopFd);

    // The loop in steps, for a caller that drives it itself (run() is start, turns until
    // Stop or Failed, finish). stopFd may be -1.
    enum class Turn { Idle, Worked, Stop, Failed };
    bool start(int stopFd);
    // Waits at most maxWaitMs (-1: until something happens or a timer of the service's own
    // is due) and handles what is ready.
    Turn turn(int maxWaitMs);
    // Closes every client and removes what the backend installed unless it outlives the service.
    void finish();

    const char* backendName() const { return backend_ ? backend_->name() : "none"; }
    std::size_t clientCount() const { return clients_.size(); }
    // Bytes waiting unread in the clients' queues, all together (each stays within maxQueuedBytes).
    std::size_t queuedBytes() const {
        std::size_t n = 0;
        for (const auto& entry : clients_) n += entry.second.queued;
        return n;
    }

private:
    struct Client {
        platform::UniqueFd fd;
        platform::PeerCredentials cred;
        bool mayChangeList = false;
        bool helloDone = false;
        std::string agent; // what it said it is, for the log
        bool subscribed = false;
        bool subscribedAll = false;
        std::deque<std::vector<std::uint8_t>> out;
        std::size_t queued = 0;
        bool wantsWrite = false;
        std::int64_t helloDueMs = 0; // monotonic; closed then unless hello came
    };

    void acceptClients();
    // Why a new peer gets no seat (empty: it gets one).
    std::string seatRefusal(const Client& newcomer) const;
    // Closes the connections whose hello is overdue; the time until the next is due (-1: none waits).
    std::int64_t dropSilentClients();
    void readClient(Client& c);
    // Handles one decoded record; false closes the connection.
    bool handle(Client& c, const ipc::Message& m, std::vector<platform::UniqueFd>& fds);
    void handleSetList(Client& c, const ipc::SetList& m, int listFd);
    void send(Client& c, const ipc::Message& m);
    void flush(Client& c);
    void drop(int fd, const std::string& why);
    void handleWithdraw(Client& c, const ipc::Withdraw& m);
    void broadcast(const std::vector<enforce::BlockEvent>& events);
    ipc::Status statusFor(const Client& c) const;
    void updateInterest(Client& c);

    // A list in a slot and who set it.
    // (The part a system list keeps on disk, and who holds it now.)
    struct SlotList : SavedList {
        std::uint32_t pid = 0;
        std::string agent; // of the client that set it; empty: not known (kept on disk, or taken over)
        int ownerFd = -1; // the session's client; -1 for the system list
        bool keep = false;
    };
    // The row and name of the piece of list that holds address (row 0: none).
    static void nameFromList(const SlotList& list, std::uint32_t address, ipc::BlockEvent& m);
    const SlotList* inForce() const { return session_ ? &*session_ : system_ ? &*system_ : nullptr; }
    // Puts what the slots say in force.
    bool applySlots(std::string& error);
    // Closes the open connections the list in force refuses.
    void sweep();
    void clientGone(int fd);
    void tellEveryone();
    // Writes the system list to the state folder (or removes it there when there is none).
    void saveSystemList();
    void endAdoptedGrace();
    // "N pieces, revision R", and who set it, for the lines that say what changed.
    static std::string listText(const SlotList& list);
    // What is in force after a change, for the end of its line.
    std::string inForceText() const;
    // The earliest end of an allow still held by a list in a slot (seconds since 1970; 0: none).
    std::int64_t nextAllowEnd() const;
    // Drops the allows that have ended and puts the lists without them in force.
    void allowsEnded();

    // Writes a line about a peer's connection within its user's budget (see peerLogLines).
    void peerLog(uid_t uid, const std::string& line);
    struct LogBudget {
        std::int64_t windowStartMs = 0;
        unsigned lines = 0;
        unsigned leftOut = 0;
    };
    std::map<uid_t, LogBudget> logBudget_;

    std::unique_ptr<enforce::Backend> backend_;
    std::vector<std::string> whyNot_;
    ServiceConfig config_;
    Sweeper sweeper_;
    ServiceLog log_;
    platform::UniqueFd listen_;
    platform::UniqueFd epoll_;
    std::string socketPath_;
    std::map<int, Client> clients_;
    std::vector<int> doomed_;
    std::optional<SlotList> system_;
    // Until when a list adopted from the previous run waits for its window (0: none waits).
    std::int64_t adoptedUntilMs_ = 0;
    // When the kernel refused the list without the allows that ended: not before this (monotonic
    // ms) is it tried again, and the refusal is logged once.
    std::int64_t allowEndRetryMs_ = 0;
    bool allowEndRefused_ = false;
    // Memory let go since the allocator was last asked to return what it keeps (bytes, roughly).
    std::size_t freedBytes_ = 0;
    std::optional<SlotList> session_;
    FlowCounter flows_;
    std::vector<enforce::BlockEvent> events_;
    std::vector<std::uint8_t> recvBuffer_;
    std::vector<std::uint8_t> sendBuffer_;
    ipc::Message eventMessage_ = ipc::BlockEvent{}; // the refusal being sent, reused
};

} // namespace tq::service
