#include "service/service.h"

#include "core/folder_policy.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sys/epoll.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <unistd.h>

#include "core/atomic_file.h"
#include "core/folder_policy.h"
#include "core/open_file.h"
#include "platform/file_ops.h"
#include "service/state_file.h"

namespace tq::service {
namespace {

constexpr std::uint64_t kListenTag = ~0ull;
constexpr std::uint64_t kStopTag = ~0ull - 1;
constexpr std::uint64_t kBackendTag = ~0ull - 2;

// Fills m in place: the strings keep their room from one event to the next.
void fillMessage(const enforce::BlockEvent& e, ipc::BlockEvent& m) {
    m.direction = e.direction == enforce::Direction::In ? ipc::Direction::In : ipc::Direction::Out;
    m.protocol = e.protocol == enforce::Protocol::Tcp   ? ipc::Protocol::Tcp
                 : e.protocol == enforce::Protocol::Udp ? ipc::Protocol::Udp
                                                        : ipc::Protocol::Other;
    m.address = e.remote;
    m.port = e.port;
    m.pid = e.pid;
    m.comm = ipc::printable(e.comm, ipc::kMaxComm); // within the string's own room (a process name is short)
    m.row = 0;
    m.listRevision = 0;
    m.count = 1;
    m.name.clear();
    m.allowed = e.allowed;
}

std::int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The service's own timers (hello, grace, retries) count in milliseconds.
std::int64_t monotonicMs() { return monotonicNs() / 1'000'000; }

// What a frame waiting in a client's queue costs: its bytes, their allocation's header and
// rounding, and its slot in the queue. Frames are small (a status, a refusal), so the cost
// beyond their bytes is most of it: a cap on the bytes alone let a client hold nearly twice that.
std::size_t queuedCost(std::size_t frameBytes) {
    return frameBytes + 16 + sizeof(std::vector<std::uint8_t>) + 8;
}

std::string peerText(const platform::PeerCredentials& c) {
    return "pid " + std::to_string(c.pid) + " uid " + std::to_string(c.uid);
}

// Who changed the list, as the journal shows it: "pid P uid U (agent)".
std::string byText(const platform::PeerCredentials& c, const std::string& agent) {
    return peerText(c) + " (" + (agent.empty() ? "no agent given" : agent) + ")";
}

} // namespace

Service::Service(std::unique_ptr<enforce::Backend> backend, std::vector<std::string> whyNot, ServiceConfig config,
                 Sweeper sweeper, ServiceLog log)
    : backend_(std::move(backend)), whyNot_(std::move(whyNot)), config_(config), sweeper_(std::move(sweeper)),
      log_(std::move(log)) {
    if (!log_) log_ = [](const std::string&) {};
}

Service::~Service() {
    if (!socketPath_.empty() && listen_) ::unlink(socketPath_.c_str());
}

void Service::restoreSystemList() {
    if (config_.stateDir.empty()) return;
    const std::filesystem::path dir(config_.stateDir);
    for (const char* name : {"system.list", "system.list.prev"}) {
        const std::filesystem::path file = dir / name;
        std::string bytes;
        if (!readWholeFile(file, bytes)) continue;
        SlotList list;
        std::string error;
        if (!decodeSavedList({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, list, error)) {
            log_("the state file " + file.string() + " cannot be used (" + error + "); trying the one before it");
            continue;
        }
        cutAllows(list, epochNow());
        system_ = std::move(list);
        if (!applySlots(error)) {
            log_("the kernel refused the kept system list: " + error);
            system_.reset();
            return;
        }
        log_("system list of " + std::to_string(system_->policy.pieces.size()) + " pieces in force from " +
             file.string() + " (revision " + std::to_string(system_->revision) + ", set by uid " +
             std::to_string(system_->uid) + ")" +
             (backend_ && backend_->adopted() ? "; it replaces what the previous run left in force" : ""));
        return;
    }
    if (backend_ && backend_->adopted()) {
        // The previous run's list was a window's: it stays a moment for the window to return.
        adoptedUntilMs_ = monotonicMs() + config_.adoptedGraceMs;
        log_("the list the previous run left in force stays for " + std::to_string(config_.adoptedGraceMs / 1000) +
             " s, until its window hands it over again");
    }
}

std::int64_t Service::nextAllowEnd() const {
    std::int64_t next = 0;
    for (const std::optional<SlotList>* slot : {&system_, &session_}) {
        if (!*slot) continue;
        // Ended ones count too: they are still to be taken out.
        for (const TemporaryAllow& a : (*slot)->allows)
            if (next == 0 || a.expiresEpoch < next) next = a.expiresEpoch;
    }
    return next;
}

void Service::allowsEnded() {
    const std::int64_t now = epochNow();
    // The slots as they are, for a kernel that refuses the list without the ended allows: then
    // what the status says must stay what the kernel holds, and the end is tried again.
    std::optional<SlotList> systemBefore = system_;
    std::optional<SlotList> sessionBefore = session_;
    for (std::optional<SlotList>* slot : {&system_, &session_}) {
        if (!*slot || (*slot)->allows.empty()) continue;
        std::erase_if((*slot)->allows, [now](const TemporaryAllow& a) { return a.expiresEpoch <= now; });
        cutAllows(**slot, now);
        if ((*slot)->allows.empty()) {
            // Back to the whole list: nothing is left to cut.
            (*slot)->policy.pieces = std::move((*slot)->wholePieces);
            (*slot)->nameBlob = std::move((*slot)->wholeNameBlob);
            (*slot)->nameStart = std::move((*slot)->wholeNameStart);
            (*slot)->wholePieces.clear();
            (*slot)->wholeNameBlob.clear();
            (*slot)->wholeNameStart.clear();
            if (!(*slot)->policy.blockingOn) (*slot)->policy.pieces.clear();
        }
    }
    std::string error;
    if (!applySlots(error)) {
        system_ = std::move(systemBefore);
        session_ = std::move(sessionBefore);
        allowEndRetryMs_ = monotonicMs() + 1000;
        if (!allowEndRefused_)
            log_("an allow ended, but the kernel refused the list without it: " + error + "; trying again each second");
        allowEndRefused_ = true;
        return;
    }
    allowEndRetryMs_ = 0;
    allowEndRefused_ = false;
    if (system_) saveSystemList();
    const SlotList* list = inForce();
    log_("an allow ended: " + std::to_string(list ? list->policy.pieces.size() : 0) + " pieces in force; " +
         inForceText());
    tellEveryone();
    sweep();
}

void Service::endAdoptedGrace() {
    if (adoptedUntilMs_ == 0) return;
    adoptedUntilMs_ = 0;
    if (session_ || system_) return; // replaced meanwhile
    std::string error;
    if (applySlots(error))
        log_("no window took back the list the previous run left in force: it is withdrawn; " + inForceText());
    else log_("cannot withdraw the list the previous run left in force: " + error);
}

void Service::saveSystemList() {
    if (config_.stateDir.empty()) return;
    const std::string current = config_.stateDir + "/system.list";
    const std::string previous = config_.stateDir + "/system.list.prev";
    FileOps& ops = platform::systemFileOps();
    std::string error;
    if (!system_) {
        removeFile(ops, current, &error);
        removeFile(ops, previous, &error);
        return;
    }
    // The good file before this one stays beside it, for a new one damaged on the disk. It is
    // linked (or copied), not moved, so system.list is there at every moment: the new one
    // replaces it in one rename.
    std::error_code ec;
    if (std::filesystem::exists(current, ec)) {
        std::filesystem::remove(previous, ec);
        ec.clear();
        std::filesystem::create_hard_link(current, previous, ec);
        if (ec) std::filesystem::copy_file(current, previous, std::filesystem::copy_options::overwrite_existing, ec);
    }
    if (!writeFileAtomically(ops, current, encodeSavedList(*system_), {.ownerOnly = true, .sync = true}, &error))
        log_("cannot keep the system list in the state folder: " + error);
}

bool Service::listen(const std::string& socketPath, std::string& error) {
    listen_ = platform::listenUnix(socketPath, config_.socketMode, error);
    if (!listen_) return false;
    socketPath_ = socketPath;
    return true;
}

bool Service::start(int stopFd) {
    epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll_) {
        log_(std::string("epoll: ") + std::strerror(errno));
        return false;
    }
    const auto add = [&](int fd, std::uint64_t tag) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = tag;
        return ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) == 0;
    };
    if (!add(listen_.get(), kListenTag) || (stopFd >= 0 && !add(stopFd, kStopTag))) {
        log_(std::string("epoll_ctl: ") + std::strerror(errno));
        return false;
    }
    if (backend_ && backend_->eventFd() >= 0) add(backend_->eventFd(), kBackendTag);
    return true;
}

Service::Turn Service::turn(int maxWaitMs) {
    int timeoutMs = maxWaitMs;
    const auto atMost = [&timeoutMs](std::int64_t ms) {
        timeoutMs = timeoutMs < 0 ? static_cast<int>(ms) : std::min(timeoutMs, static_cast<int>(ms));
    };
    if (adoptedUntilMs_ != 0) {
        const std::int64_t left = adoptedUntilMs_ - monotonicMs();
        if (left <= 0) endAdoptedGrace();
        else atMost(left);
    }
    // An allow's end is a wall-clock time (it is kept across restarts): look at the
    // clock at least every second while one is pending.
    if (const std::int64_t next = nextAllowEnd(); next != 0) {
        if (epochNow() >= next && monotonicMs() >= allowEndRetryMs_) allowsEnded();
        if (nextAllowEnd() != 0) atMost(1000);
    }
    // A client may be doomed twice. It leaves epoll before its descriptor is closed: a close
    // leaves it there while a copy of the descriptor lives elsewhere (a fork of a process that
    // hosts the service), and the next client given that number would get its events.
    const auto closeDoomed = [this] {
        std::vector<int> gone;
        gone.swap(doomed_);
        for (const int fd : gone) {
            auto it = clients_.find(fd);
            if (it == clients_.end()) continue;
            freedBytes_ += it->second.queued;
            ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
            clients_.erase(it);
            clientGone(fd);
        }
    };
    if (const std::int64_t left = dropSilentClients(); left >= 0) atMost(left + 1);
    closeDoomed(); // the silent ones now, not after a wait
    epoll_event events[32];
    const int n = ::epoll_wait(epoll_.get(), events, 32, timeoutMs);
    if (n < 0) {
        if (errno == EINTR) return Turn::Idle;
        log_(std::string("epoll_wait: ") + std::strerror(errno));
        return Turn::Failed;
    }
    bool stop = false;
    for (int i = 0; i < n; ++i) {
        const std::uint64_t tag = events[i].data.u64;
        if (tag == kStopTag) {
            stop = true;
        } else if (tag == kListenTag) {
            acceptClients();
        } else if (tag == kBackendTag) {
            events_.clear();
            backend_->drainEvents(events_);
            broadcast(events_);
        } else {
            const int fd = static_cast<int>(tag);
            auto it = clients_.find(fd);
            if (it == clients_.end()) continue;
            if (events[i].events & (EPOLLERR | EPOLLHUP)) {
                // Read what is still there first: a closing peer's last record counts.
                readClient(it->second);
                doomed_.push_back(fd);
                continue;
            }
            if (events[i].events & EPOLLIN) readClient(it->second);
            if (events[i].events & EPOLLOUT) flush(it->second);
        }
    }
    closeDoomed();
    // A big list read or replaced, or a big queue dropped, leaves memory the allocator keeps
    // for itself; give it back, so a service that once met a flood does not stay large.
    if (freedBytes_ >= (8u << 20)) {
#ifdef __GLIBC__
        ::malloc_trim(0);
#endif
        freedBytes_ = 0;
    }
    if (stop) return Turn::Stop;
    return n == 0 ? Turn::Idle : Turn::Worked;
}

void Service::finish() {
    clients_.clear();
    // A pinned list stays in force (a restart or an upgrade opens no gap); only a withdraw
    // takes it away.
    if (backend_ && !backend_->persistent()) backend_->remove();
}

bool Service::run(int stopFd) {
    if (!start(stopFd)) return false;
    Turn t;
    do t = turn(-1);
    while (t != Turn::Stop && t != Turn::Failed);
    finish();
    return t == Turn::Stop;
}

void Service::acceptClients() {
    for (;;) {
        platform::UniqueFd fd = platform::acceptUnix(listen_.get());
        if (!fd) return;
        Client c;
        if (!platform::peerCredentials(fd.get(), c.cred)) continue; // unknown peers get nothing
        const bool inGroup = config_.listGroup &&
                             (c.cred.gid == *config_.listGroup ||
                              std::find(c.cred.groups.begin(), c.cred.groups.end(), *config_.listGroup) !=
                                  c.cred.groups.end());
        c.mayChangeList = c.cred.uid == 0 || inGroup;
        if (const std::string why = seatRefusal(c); !why.empty()) {
            peerLog(c.cred.uid, "refused a connection from " + peerText(c.cred) + ": " + why);
            std::vector<std::uint8_t> bytes;
            ipc::encode(ipc::Error{ipc::ErrorCode::Busy, why}, bytes);
            platform::sendRecord(fd.get(), bytes);
            continue;
        }
        c.helloDueMs = monotonicMs() + config_.helloTimeoutMs;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = static_cast<std::uint64_t>(fd.get());
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd.get(), &ev) != 0) continue;
        const int key = fd.get();
        c.fd = std::move(fd);
        clients_.emplace(key, std::move(c));
    }
}

std::string Service::seatRefusal(const Client& newcomer) const {
    // Those who may change the list share every seat; readers only maxClients of them.
    if (newcomer.mayChangeList)
        return clients_.size() < config_.maxClients + config_.reservedClients ? "" : "too many clients";
    std::size_t readers = 0, sameUser = 0;
    for (const auto& [fd, c] : clients_) {
        if (c.mayChangeList) continue;
        ++readers;
        if (c.cred.uid == newcomer.cred.uid) ++sameUser;
    }
    if (sameUser >= config_.maxClientsPerUser) return "too many connections from this user";
    if (readers >= config_.maxClients) return "too many clients";
    return "";
}

std::int64_t Service::dropSilentClients() {
    const std::int64_t now = monotonicMs();
    std::int64_t next = -1;
    for (auto& [fd, c] : clients_) {
        if (c.helloDone) continue;
        if (c.helloDueMs <= now) {
            drop(fd, "no hello within " + std::to_string(config_.helloTimeoutMs) + " ms");
            continue;
        }
        if (next < 0 || c.helloDueMs - now < next) next = c.helloDueMs - now;
    }
    return next;
}

void Service::peerLog(uid_t uid, const std::string& line) {
    const std::int64_t now = monotonicMs();
    if (logBudget_.size() > 256 && !logBudget_.contains(uid))
        std::erase_if(logBudget_, [&](const auto& entry) {
            return now - entry.second.windowStartMs >= config_.peerLogWindowMs;
        });
    auto [entry, fresh] = logBudget_.try_emplace(uid);
    LogBudget& b = entry->second;
    if (fresh) b.windowStartMs = now;
    if (now - b.windowStartMs >= config_.peerLogWindowMs) {
        if (b.leftOut != 0)
            log_(std::to_string(b.leftOut) + " lines about connections of uid " + std::to_string(uid) +
                 " were left out");
        b = LogBudget{now, 0, 0};
    }
    if (b.lines >= config_.peerLogLines) {
        ++b.leftOut;
        return;
    }
    log_(line);
    if (++b.lines == config_.peerLogLines)
        log_("further lines about connections of uid " + std::to_string(uid) + " are left out for up to " +
             std::to_string(config_.peerLogWindowMs / 1000) + " s");
}

void Service::drop(int fd, const std::string& why) {
    auto it = clients_.find(fd);
    if (it == clients_.end()) return;
    peerLog(it->second.cred.uid, "closing client " + peerText(it->second.cred) + ": " + why);
    std::vector<std::uint8_t> bytes;
    if (ipc::encode(ipc::Error{ipc::ErrorCode::BadMessage, why}, bytes)) platform::sendRecord(fd, bytes);
    doomed_.push_back(fd);
}

void Service::readClient(Client& c) {
    const int fd = c.fd.get();
    if (std::find(doomed_.begin(), doomed_.end(), fd) != doomed_.end()) return;
    for (int records = 0; records < 64; ++records) {
        std::vector<platform::UniqueFd> fds;
        const platform::IoStatus st = platform::receiveRecord(fd, ipc::kMaxFrame, recvBuffer_, fds);
        if (st == platform::IoStatus::WouldBlock) return;
        if (st == platform::IoStatus::Closed) {
            doomed_.push_back(fd);
            return;
        }
        if (st == platform::IoStatus::Error) {
            drop(fd, "unreadable or oversized record");
            return;
        }
        const ipc::DecodeResult r = ipc::decode(recvBuffer_);
        if (r.status != ipc::DecodeStatus::Ok) {
            drop(fd, r.status == ipc::DecodeStatus::Bad ? r.error : "truncated record");
            return;
        }
        if (r.consumed != recvBuffer_.size()) {
            drop(fd, "bytes after the frame");
            return;
        }
        if (!handle(c, r.message, fds)) return;
    }
}

bool Service::handle(Client& c, const ipc::Message& m, std::vector<platform::UniqueFd>& fds) {
    const int fd = c.fd.get();
    const bool isSetList = std::holds_alternative<ipc::SetList>(m);
    if (isSetList ? fds.size() != 1 : !fds.empty()) {
        drop(fd, isSetList ? "a list must come with exactly one descriptor" : "unexpected descriptor");
        return false;
    }
    if (!c.helloDone && !std::holds_alternative<ipc::Hello>(m)) {
        drop(fd, "hello expected first");
        return false;
    }
    if (const auto* hello = std::get_if<ipc::Hello>(&m)) {
        if (c.helloDone) {
            drop(fd, "hello twice");
            return false;
        }
        c.helloDone = true;
        c.agent = hello->agent;
        peerLog(c.cred.uid, "client " + byText(c.cred, c.agent) +
             (c.mayChangeList ? " may change the list" : " may read only"));
        send(c, statusFor(c));
    } else if (std::holds_alternative<ipc::GetStatus>(m)) {
        send(c, statusFor(c));
    } else if (const auto* sub = std::get_if<ipc::Subscribe>(&m)) {
        c.subscribed = (sub->events & ipc::kSubscribeBlocks) != 0;
        // Others' refusals name their processes: only those who may change the list see them.
        c.subscribedAll = c.subscribed && (sub->events & ipc::kSubscribeAll) != 0 && c.mayChangeList;
    } else if (const auto* list = std::get_if<ipc::SetList>(&m)) {
        handleSetList(c, *list, fds.front().get());
    } else if (const auto* w = std::get_if<ipc::Withdraw>(&m)) {
        handleWithdraw(c, *w);
    } else {
        drop(fd, "message not for the service");
        return false;
    }
    return true;
}

void Service::handleSetList(Client& c, const ipc::SetList& m, int listFd) {
    ipc::ListResult result;
    result.revision = m.revision;
    if (!c.mayChangeList) {
        result.error = "not allowed: only root and members of the service's group may change the list";
        peerLog(c.cred.uid, "refused a list from " + byText(c.cred, c.agent) + ": not allowed");
        send(c, result);
        return;
    }
    std::vector<std::uint8_t> bytes;
    std::vector<MergedRange> pieces;
    std::string error;
    const std::size_t pieceBytes = std::size_t{m.pieces} * ipc::kPieceBytes;
    const std::size_t allowBytes = std::size_t{m.allows} * ipc::kAllowBytes;
    std::string nameBlob;
    std::vector<std::uint32_t> nameStart;
    std::vector<TemporaryAllow> allows;
    if (!platform::readListFile(listFd, pieceBytes + m.namesBytes + allowBytes, bytes, error) ||
        !ipc::decodePieces(std::span(bytes).first(pieceBytes), m.pieces, pieces, error) ||
        (m.namesBytes != 0 && !ipc::decodeNames(std::span(bytes).subspan(pieceBytes, m.namesBytes), m.pieces,
                                                nameBlob, nameStart, error)) ||
        !ipc::decodeAllows(std::span(bytes).subspan(pieceBytes + m.namesBytes), m.allows, allows, error)) {
        result.error = error;
        peerLog(c.cred.uid, "refused a list from " + byText(c.cred, c.agent) + ": " + error);
        send(c, result);
        return;
    }
    bytes.clear();
    bytes.shrink_to_fit();
    freedBytes_ += pieceBytes + m.namesBytes + allowBytes;

    SlotList list;
    list.policy.pieces = std::move(pieces);
    list.policy.allowHttp = (m.flags & ipc::kListAllowHttp) != 0;
    list.policy.blockingOn = (m.flags & ipc::kListBlockingOn) != 0;
    list.policy.reportAllowed = (m.flags & ipc::kListReportAllowed) != 0;
    if (!list.policy.blockingOn) list.policy.pieces.clear();
    if (list.policy.blockingOn) {
        list.nameBlob = std::move(nameBlob);
        list.nameStart = std::move(nameStart);
    }
    if (list.policy.blockingOn && !allows.empty()) {
        list.allows = std::move(allows);
        list.wholePieces = list.policy.pieces;
        list.wholeNameBlob = list.nameBlob;
        list.wholeNameStart = list.nameStart;
        cutAllows(list, epochNow());
    }
    list.revision = m.revision;
    list.uid = c.cred.uid;
    list.keep = (m.flags & ipc::kListKeep) != 0;
    const bool system = (m.flags & ipc::kListSystem) != 0;
    // A system list outlives the process that set it: only a session names its process.
    list.pid = system ? 0 : static_cast<std::uint32_t>(c.cred.pid);
    list.agent = c.agent;
    if (!system) list.ownerFd = c.fd.get();
    const std::uint32_t count = static_cast<std::uint32_t>(list.policy.pieces.size());

    std::optional<SlotList>& slot = system ? system_ : session_;
    std::optional<SlotList> before = std::move(slot);
    slot = std::move(list);
    if (!applySlots(error)) {
        slot = std::move(before); // the kernel kept the list it had
        result.error = "the kernel refused the list: " + error;
        log_(result.error + " (sent by " + byText(c.cred, c.agent) + "); " + inForceText());
        send(c, result);
        return;
    }
    adoptedUntilMs_ = 0; // the list handed over replaced what the previous run left
    if (system) saveSystemList();
    result.ok = true;
    result.pieces = count;
    // One line a change, naming who made it, so "who turned this off?" has an answer in the journal.
    std::string line = std::string(system ? "system" : "session") + " list of " + std::to_string(count) +
                       " pieces set by " + byText(c.cred, c.agent) + ", revision " + std::to_string(m.revision) +
                       (slot->policy.blockingOn ? "" : ", blocking off");
    if (before && (system || before->ownerFd != c.fd.get()))
        line += "; it replaces the " + std::string(system ? "system" : "session") + " list of " + listText(*before);
    log_(line + "; " + inForceText());
    // The new status first: the sender reads the result knowing whose list is in force.
    tellEveryone();
    send(c, result);
    sweep();
}

void Service::handleWithdraw(Client& c, const ipc::Withdraw& m) {
    ipc::ListResult result;
    if (m.system && !c.mayChangeList) {
        result.error = "not allowed: only root and members of the service's group may withdraw the system list";
        peerLog(c.cred.uid, "refused to withdraw the system list for " + byText(c.cred, c.agent) + ": not allowed");
        send(c, result);
        return;
    }
    std::optional<SlotList>& slot = m.system ? system_ : session_;
    if (!m.system && (!session_ || session_->ownerFd != c.fd.get())) {
        result.ok = true; // nothing of this client's is in force
        send(c, result);
        return;
    }
    std::optional<SlotList> before = std::move(slot);
    slot.reset();
    std::string error;
    if (!applySlots(error)) {
        slot = std::move(before);
        result.error = "the kernel refused the change: " + error;
        log_("the kernel refused to withdraw the " + std::string(m.system ? "system" : "session") + " list for " +
             byText(c.cred, c.agent) + ": " + error + "; " + inForceText());
        send(c, result);
        return;
    }
    if (m.system) saveSystemList();
    log_(std::string(m.system ? "system" : "session") + " list withdrawn by " + byText(c.cred, c.agent) +
         (before ? "; it was the list of " + listText(*before) : "; none was set") + "; " + inForceText());
    result.ok = true;
    tellEveryone();
    send(c, result);
}

bool Service::applySlots(std::string& error) {
    const SlotList* list = inForce();
    Policy none;
    none.blockingOn = false;
    const Policy& policy = list ? list->policy : none;
    return !backend_ || backend_->load(policy, error);
}

void Service::sweep() {
    const SlotList* list = inForce();
    // Connections made before the list was in force are still open: close them now. With
    // no kernel backend nothing is enforced, and nothing is closed either.
    if (!backend_ || !sweeper_ || !list || list->policy.pieces.empty()) return;
    events_.clear();
    sweeper_(list->policy, events_);
    broadcast(events_);
}

void Service::clientGone(int fd) {
    if (!session_ || session_->ownerFd != fd) return;
    std::optional<SlotList> before = std::move(session_);
    session_.reset();
    if (before->keep) {
        before->ownerFd = -1;
        before->pid = 0;
        const std::string replaced = system_ ? "; it replaces the system list of " + listText(*system_) : "";
        system_ = std::move(before);
        saveSystemList();
        log_("the session list stays in force as the system list: its window asked to keep it" + replaced + "; " +
             inForceText());
        tellEveryone();
        return;
    }
    std::string error;
    if (!applySlots(error)) {
        // Never leave the kernel without a list it was told to hold: keep the old one.
        session_ = std::move(before);
        session_->ownerFd = -1;
        log_("cannot withdraw the session list of a closed window: " + error);
        return;
    }
    log_("the session list of a closed window was withdrawn; it was the list of " + listText(*before) + "; " +
         inForceText());
    tellEveryone();
    sweep();
}

void Service::tellEveryone() {
    for (auto& [fd, c] : clients_) {
        if (c.helloDone) send(c, statusFor(c));
    }
}

std::string Service::listText(const SlotList& list) {
    std::string who = "uid " + std::to_string(list.uid);
    if (list.pid != 0) who = "pid " + std::to_string(list.pid) + " " + who;
    if (!list.agent.empty()) who += " (" + list.agent + ")";
    return who + ": " + std::to_string(list.policy.pieces.size()) + " pieces, revision " +
           std::to_string(list.revision);
}

std::string Service::inForceText() const {
    const SlotList* list = inForce();
    if (!list) return "in force now: no list";
    return std::string("in force now: the ") + (session_ ? "session" : "system") + " list of " + listText(*list) +
           (list->policy.blockingOn ? "" : ", blocking off");
}

ipc::Status Service::statusFor(const Client& c) const {
    ipc::Status s;
    s.backend = backendName();
    for (std::size_t i = 0; i < whyNot_.size() && i < ipc::kMaxWhyNot; ++i) s.whyNot.push_back(whyNot_[i]);
    s.mayChangeList = c.mayChangeList;
    s.blockedFlows = flows_.flows();
    if (const SlotList* list = inForce()) {
        s.pieces = static_cast<std::uint32_t>(list->policy.pieces.size());
        s.listRevision = list->revision;
        s.slot = session_ ? ipc::Slot::Session : ipc::Slot::System;
        s.ownerUid = list->uid;
        s.ownerPid = list->pid;
        s.yours = list->ownerFd == c.fd.get();
        s.allowHttp = list->policy.allowHttp;
        s.blockingOn = list->policy.blockingOn;
    }
    return s;
}

void Service::nameFromList(const SlotList& list, std::uint32_t address, ipc::BlockEvent& m) {
    const MergedRange* piece = findPiece(list.policy.pieces, address);
    m.row = piece ? piece->row : 0;
    const auto index = piece ? static_cast<std::size_t>(piece - list.policy.pieces.data()) : 0;
    if (piece && index + 1 < list.nameStart.size())
        m.name.assign(list.nameBlob, list.nameStart[index], list.nameStart[index + 1] - list.nameStart[index]);
}

void Service::broadcast(const std::vector<enforce::BlockEvent>& events) {
    const SlotList* list = inForce();
    const std::int64_t now = monotonicNs();
    for (const enforce::BlockEvent& e : events) {
        if (e.allowed) {
            // A connection let through, for the connection log of the list's own window; one
            // to a listed address (the port-80 exception) carries its range as a refusal does.
            if (!list || list->ownerFd < 0) continue;
            auto owner = clients_.find(list->ownerFd);
            if (owner != clients_.end() && owner->second.subscribed) {
                ipc::BlockEvent& m = std::get<ipc::BlockEvent>(eventMessage_);
                fillMessage(e, m);
                m.listRevision = list->revision;
                nameFromList(*list, e.remote, m);
                send(owner->second, eventMessage_);
            }
            continue;
        }
        const FlowCounter::Seen seen = flows_.note(enforce::flowKeyOf(e), now);
        // The history counts a flow's repeats in its row, so it hears of every refusal.
        if (!seen.fresh && !config_.onRefusal) continue;
        ipc::BlockEvent& m = std::get<ipc::BlockEvent>(eventMessage_);
        fillMessage(e, m);
        if (list) {
            m.listRevision = list->revision;
            nameFromList(*list, e.remote, m);
        }
        m.count = static_cast<std::uint32_t>(seen.count);
        if (config_.onRefusal) config_.onRefusal(e, m.name);
        if (!seen.fresh) continue; // a retry or a further datagram of a flow already reported
        for (auto& [fd, c] : clients_) {
            if (!c.subscribed) continue;
            if (c.subscribedAll || (list && list->ownerFd == fd)) send(c, eventMessage_);
        }
    }
}

void Service::send(Client& c, const ipc::Message& m) {
    const int fd = c.fd.get();
    if (std::find(doomed_.begin(), doomed_.end(), fd) != doomed_.end()) return;
    // One buffer for every frame: a refusal on its way to a client that reads costs no
    // allocation; only a frame that must wait is copied into the client's queue.
    std::vector<std::uint8_t>& bytes = sendBuffer_;
    bytes.clear();
    if (!ipc::encode(m, bytes)) return;
    if (c.out.empty()) {
        const platform::IoStatus st = platform::sendRecord(fd, bytes);
        if (st == platform::IoStatus::Ok) return;
        if (st != platform::IoStatus::WouldBlock) {
            doomed_.push_back(fd);
            return;
        }
    }
    c.queued += queuedCost(bytes.size());
    c.out.emplace_back(bytes.begin(), bytes.end());
    if (c.queued > config_.maxQueuedBytes) {
        peerLog(c.cred.uid, "closing client " + peerText(c.cred) + ": it does not read");
        doomed_.push_back(fd);
        return;
    }
    updateInterest(c);
}

void Service::flush(Client& c) {
    while (!c.out.empty()) {
        const platform::IoStatus st = platform::sendRecord(c.fd.get(), c.out.front());
        if (st == platform::IoStatus::WouldBlock) break;
        if (st != platform::IoStatus::Ok) {
            doomed_.push_back(c.fd.get());
            return;
        }
        c.queued -= queuedCost(c.out.front().size());
        c.out.pop_front();
    }
    updateInterest(c);
}

void Service::updateInterest(Client& c) {
    const bool want = !c.out.empty();
    if (want == c.wantsWrite) return;
    c.wantsWrite = want;
    epoll_event ev{};
    ev.events = EPOLLIN | (want ? EPOLLOUT : 0u);
    ev.data.u64 = static_cast<std::uint64_t>(c.fd.get());
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, c.fd.get(), &ev);
}

} // namespace tq::service
