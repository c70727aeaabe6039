// thornquilld's core driven by a small program per input: clients connect, speak well or
// badly, pass descriptors of every kind (lists sound or not, folders, pipes, sockets), read
// what comes or never do, and leave; refusals arrive from the kernel side, and the kernel may
// refuse a list. The service must not fault, must keep its limits, must answer a client that
// behaves, and what it reports in force must be what the backend was last given and what the
// clients' accepted lists make it; a refused list or a bad message changes nothing in force.
//
// Every client here may change the list (the fuzzer runs as root, or as a member of the
// service's group): what a peer outside the group is refused, that it hears only of its own
// list's refusals, and the seats and per-user cap of such readers are not reached here; the
// service tests cover them with another user. The hello deadline is a time: it is set beyond
// any input's run, so what happens never hangs on the clock.
//
// Input: a byte of settings (bits 0-1: the client limit less one, 2-3: the queue limit, 4: a
// sweeper that reports a closed connection, 5: one seat kept for root and the group), then
// steps: a byte op | client << 4 (op: connect, send a message, send raw bytes, read, close,
// inject refusals, ask the status as a client that reads everything, kernel refuses on/off),
// each followed by its own fields. After each
// step the service turns until it is idle. fuzz/make_seeds.py writes inputs in this layout.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/folder_policy.h"
#include "core/open_file.h"
#include "fuzz_util.h"
#include "ipc/protocol.h"
#include "platform/fake/fake_enforce_backend.h"
#include "platform/linux/unix_channel.h"
#include "service/service.h"
#include "service/state_file.h"

namespace {

using tq::fuzz::check;
using tq::platform::IoStatus;
using tq::platform::UniqueFd;
using Bytes = std::vector<std::uint8_t>;

constexpr int kSlots = 4;               // clients at once
constexpr int kMaxOps = 48;             // steps of one input
constexpr std::size_t kMaxFile = 2048;  // bytes of a list file made from raw input
constexpr std::int64_t kDay = 86400;

// The input read from the front; zeros once it runs out.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    std::uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | u8() << 8); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(u16() | std::uint32_t{u16()} << 16); }
    Bytes bytes(std::size_t n) {
        n = std::min(n, size_ - std::min(pos_, size_));
        Bytes b(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return b;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// The process's folder: the socket, the state folder and a FIFO.
struct Place {
    std::string dir, socket, state, fifo;
    Place() : dir(tq::fuzz::scratchFolder("service")) {
        socket = dir + "/socket";
        state = dir + "/state";
        fifo = dir + "/fifo";
        if (::mkdir(state.c_str(), 0700) != 0 || ::mkfifo(fifo.c_str(), 0600) != 0)
            tq::fuzz::fail("cannot fill the scratch folder");
    }
};

const Place& place() {
    static const Place p;
    return p;
}

// What the program does, step by step, on standard error when TQ_FUZZ_TRACE is set (to read a finding).
__attribute__((format(printf, 1, 2))) void trace(const char* format, ...) {
    static const bool on = std::getenv("TQ_FUZZ_TRACE") != nullptr;
    if (!on) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

int openDescriptors() {
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) tq::fuzz::fail("cannot list the open descriptors");
    int n = 0;
    while (::readdir(d)) ++n;
    ::closedir(d);
    return n;
}

// A list in a slot as the accepted messages make it.
struct Entry {
    std::uint64_t revision = 0;
    bool allowHttp = false, blockingOn = false;
    std::vector<tq::MergedRange> whole; // the pieces sent (none with blocking off)
    bool allowInForce = false;          // an allow that has not ended cuts the pieces in force
    std::vector<tq::TemporaryAllow> allows;
    bool keep = false;
    int owner = -1; // the session's client slot; -1: the system list, or a session whose client left
};

struct Model {
    std::optional<Entry> system, session;
    const Entry* inForce() const { return session ? &*session : system ? &*system : nullptr; }
};

// What the service does with one record.
struct Prediction {
    enum Kind { Drop, Answer, Result, Nothing } kind = Drop;
    bool ok = false;               // Result: the list is accepted, or the withdraw done
    std::uint64_t revision = 0;    // Result: echoed
    std::optional<Entry> set;      // an accepted list
    bool system = false;           // which slot set or withdraw touches
    bool withdraw = false;
    bool hello = false;
};

enum class FdKind { None, Memfd, Directory, Pipe, Fifo, DevNull, WriteOnly, Socket };

FdKind fdKindOf(std::uint8_t b) {
    switch (b % 10) {
    case 0: return FdKind::None;
    case 4: return FdKind::Directory;
    case 5: return FdKind::Pipe;
    case 6: return FdKind::Fifo;
    case 7: return FdKind::DevNull;
    case 8: return FdKind::WriteOnly;
    case 9: return FdKind::Socket;
    default: return FdKind::Memfd;
    }
}

struct Client {
    UniqueFd fd;
    bool hello = false;
    bool gotError = false;
    std::deque<std::pair<bool, std::uint64_t>> results; // the ListResults owed: ok, revision
};

class Run {
public:
    explicit Run(Reader& in) : in_(in) {
        const std::uint8_t c = in_.u8();
        // Root and the group's members share the readers' seats and the kept ones.
        maxClients_ = 1u + (c & 3u) + ((c >> 5) & 1u);
        maxQueued_ = std::array<std::size_t, 4>{256, 1024, 4096, 16384}[(c >> 2) & 3u];
        tq::service::ServiceConfig config;
        config.listGroup = ::getgid(); // root or not, this process may change the list
        config.maxClients = 1u + (c & 3u);
        config.reservedClients = (c >> 5) & 1u;
        config.helloTimeoutMs = 600'000;
        config.maxQueuedBytes = maxQueued_;
        config.stateDir = place().state;
        config.onRefusal = [](const tq::enforce::BlockEvent&, std::string_view name) {
            check(name.size() <= tq::ipc::kMaxName, "a refusal's name is longer than a name may be");
        };
        tq::service::Sweeper sweeper;
        if (c & 16u) {
            // One connection of the list's first piece was open before the list came.
            sweeper = [](const tq::Policy& p, std::vector<tq::enforce::BlockEvent>& closed) {
                tq::enforce::BlockEvent e;
                e.protocol = tq::enforce::Protocol::Tcp;
                e.remote = p.pieces.front().first;
                e.port = 443;
                closed.push_back(e);
            };
        }
        service_ = std::make_unique<tq::service::Service>(
            std::make_unique<tq::enforce::FakeBackend>(shared_), std::vector<std::string>{"bpf: not here"}, config,
            std::move(sweeper), [](const std::string& line) {
                check(line.find('\n') == std::string::npos, "a log line holds a line break");
            });
        std::string error;
        check(service_->listen(place().socket, error), "the service cannot listen");
        check(service_->start(-1), "the service cannot start");
    }

    void play() {
        for (int op = 0; op < kMaxOps && !in_.empty(); ++op) {
            const std::uint8_t b = in_.u8();
            const int k = (b >> 4) % kSlots;
            trace("op %d client %d\n", b % 8, k);
            switch (b % 8) {
            case 0: connect(k); break;
            case 1: sendMessage(k); break;
            case 2: sendRaw(k); break;
            case 3: readAll(k); step(); break;
            case 4: closeClient(k); break;
            case 5: inject(); break;
            case 6: statusCheck(k); break;
            default: {
                std::lock_guard lock(shared_.mutex);
                shared_.refuseLoads = (b & 16u) != 0;
                refuse_ = shared_.refuseLoads;
            }
            }
        }
        for (int k = 0; k < kSlots; ++k) closeClient(k);
        check(service_->clientCount() == 0, "clients stay after every one left");
        checkSaved();
        service_->finish();
        check(shared_.removed, "the backend's list stays after the service finished");
        service_.reset();
    }

private:
    Client& client(int k) { return clients_[static_cast<std::size_t>(k)]; }
    const Client& client(int k) const { return clients_[static_cast<std::size_t>(k)]; }
    bool live(int k) const { return static_cast<bool>(client(k).fd); }

    // Turns until nothing is left to do, then learns who the service closed.
    void step() {
        for (int i = 0;; ++i) {
            check(i < 256, "the service never settles");
            const auto t = service_->turn(0);
            check(t != tq::service::Service::Turn::Failed && t != tq::service::Service::Turn::Stop,
                  "a turn failed");
            if (t == tq::service::Service::Turn::Idle) break;
        }
        check(service_->clientCount() <= maxClients_, "more clients than the limit");
        check(service_->queuedBytes() <= service_->clientCount() * maxQueued_, "a queue beyond its limit");
        for (int k = 0; k < kSlots; ++k) {
            if (!live(k)) continue;
            pollfd p{client(k).fd.get(), 0, 0};
            if (::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP)) {
                const int n = readAll(k);
                trace("client %d closed after %d records\n", k, n);
                closedWithError_[static_cast<std::size_t>(k)] = client(k).gotError;
                gone(k);
            }
        }
        int count = 0;
        for (int k = 0; k < kSlots; ++k) count += live(k) ? 1 : 0;
        check(service_->clientCount() == static_cast<std::size_t>(count), "the service counts other clients");
    }

    // The client left (or was closed): the model follows what the service does then.
    void gone(int k) {
        client(k) = Client{};
        if (!model_.session || model_.session->owner != k) return;
        if (model_.session->keep) {
            model_.system = std::move(model_.session);
            model_.system->owner = -1;
            model_.session.reset();
        } else if (refuse_) {
            model_.session->owner = -1; // the kernel keeps it: it stays, nobody's
        } else {
            model_.session.reset();
        }
    }

    bool quiet(int k) const {
        pollfd p{client(k).fd.get(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }

    void connect(int k) {
        if (live(k)) return;
        int count = 0;
        for (int i = 0; i < kSlots; ++i) count += live(i) ? 1 : 0;
        std::string error;
        client(k).fd = tq::platform::connectUnix(place().socket, true, error);
        check(static_cast<bool>(client(k).fd), "cannot connect");
        const bool busy = static_cast<std::size_t>(count) >= maxClients_;
        step();
        check(live(k) != busy,
              busy ? "a client beyond the limit was let in" : "a client within the limit was sent away");
    }

    void closeClient(int k) {
        if (!live(k)) return;
        readAll(k);
        client(k).fd.reset();
        gone(k);
        step();
    }

    // Reads what came; every record must be a sound frame for a client, answers in order.
    int readAll(int k) {
        if (!live(k)) return 0;
        Client& c = client(k);
        int n = 0;
        for (;;) {
            Bytes bytes;
            std::vector<UniqueFd> fds;
            const IoStatus st = tq::platform::receiveRecord(c.fd.get(), tq::ipc::kMaxFrame, bytes, fds);
            if (st == IoStatus::WouldBlock || st == IoStatus::Closed) return n;
            check(st == IoStatus::Ok, "the service sent an unreadable record");
            check(fds.empty(), "the service passed a descriptor");
            check(!c.gotError, "the service spoke after its error");
            ++n;
            const tq::ipc::DecodeResult r = tq::ipc::decode(bytes);
            check(r.status == tq::ipc::DecodeStatus::Ok && r.consumed == bytes.size(), "the service sent a bad frame");
            if (const auto* result = std::get_if<tq::ipc::ListResult>(&r.message)) {
                check(!c.results.empty(), "an answer to nothing asked");
                check(result->ok == c.results.front().first, result->ok ? "a list or withdraw accepted that is bad"
                                                                          : "a list or withdraw refused that is sound");
                check(result->revision == c.results.front().second, "a result for another revision");
                c.results.pop_front();
            } else if (const auto* e = std::get_if<tq::ipc::BlockEvent>(&r.message)) {
                for (const char ch : e->name) check(static_cast<unsigned char>(ch) >= 0x20, "a control byte in a name");
            } else if (std::holds_alternative<tq::ipc::Error>(r.message)) {
                c.gotError = true;
            } else {
                check(std::holds_alternative<tq::ipc::Status>(r.message), "a message only clients send");
            }
        }
    }

    // What the service must do with bytes (and a descriptor of kind fd holding file).
    Prediction predict(const Bytes& bytes, FdKind fd, const Bytes& file, int k) const {
        Prediction p;
        if (bytes.size() > tq::ipc::kMaxFrame) return p;
        const tq::ipc::DecodeResult r = tq::ipc::decode(bytes);
        if (r.status != tq::ipc::DecodeStatus::Ok || r.consumed != bytes.size()) return p;
        const auto* list = std::get_if<tq::ipc::SetList>(&r.message);
        if ((list != nullptr) != (fd != FdKind::None)) return p;
        const bool isHello = std::holds_alternative<tq::ipc::Hello>(r.message);
        if (client(k).hello == isHello) return p; // hello first, and once
        if (isHello || std::holds_alternative<tq::ipc::GetStatus>(r.message)) {
            p.kind = Prediction::Answer;
            p.hello = isHello;
            return p;
        }
        if (std::holds_alternative<tq::ipc::Subscribe>(r.message)) {
            p.kind = Prediction::Nothing;
            return p;
        }
        if (const auto* w = std::get_if<tq::ipc::Withdraw>(&r.message)) {
            p.kind = Prediction::Result;
            p.withdraw = true;
            p.system = w->system;
            const bool mine = model_.session && model_.session->owner == k;
            p.ok = !(w->system || mine) || !refuse_;
            return p;
        }
        if (!list) return p; // a message only the service sends
        p.kind = Prediction::Result;
        p.revision = list->revision;
        p.system = (list->flags & tq::ipc::kListSystem) != 0;
        const std::uint64_t pieceBytes = std::uint64_t{list->pieces} * tq::ipc::kPieceBytes;
        const std::uint64_t allowBytes = std::uint64_t{list->allows} * tq::ipc::kAllowBytes;
        const std::uint64_t size = pieceBytes + list->namesBytes + allowBytes;
        // A write-only file of the announced size cannot be read, unless there is nothing to read.
        const bool empty = fd == FdKind::WriteOnly && size == 0;
        if (!empty && (fd != FdKind::Memfd || file.size() != size)) return p;
        const std::span<const std::uint8_t> all = empty ? std::span<const std::uint8_t>() : std::span(file);
        std::vector<tq::MergedRange> pieces;
        std::string blob, error;
        std::vector<std::uint32_t> starts;
        std::vector<tq::TemporaryAllow> allows;
        if (!tq::ipc::decodePieces(all.first(pieceBytes), list->pieces, pieces, error) ||
            (list->namesBytes != 0 &&
             !tq::ipc::decodeNames(all.subspan(pieceBytes, list->namesBytes), list->pieces, blob, starts, error)) ||
            !tq::ipc::decodeAllows(all.subspan(pieceBytes + list->namesBytes), list->allows, allows, error) ||
            refuse_)
            return p;
        p.ok = true;
        Entry e;
        e.revision = list->revision;
        e.allowHttp = (list->flags & tq::ipc::kListAllowHttp) != 0;
        e.blockingOn = (list->flags & tq::ipc::kListBlockingOn) != 0;
        if (e.blockingOn) {
            e.whole = std::move(pieces);
            // The allows already ended go in the turn after (the files made here hold no other
            // soon-ending ones), and those left are kept with the list.
            const std::int64_t now = tq::epochNow();
            for (const tq::TemporaryAllow& a : allows)
                if (a.expiresEpoch > now) e.allows.push_back(a);
            e.allowInForce = !e.allows.empty();
        }
        e.keep = (list->flags & tq::ipc::kListKeep) != 0;
        e.owner = p.system ? -1 : k;
        p.set = std::move(e);
        return p;
    }

    // The descriptor passed beside a record.
    UniqueFd openFd(FdKind kind, const Bytes& file, std::size_t size) {
        switch (kind) {
        case FdKind::None: return {};
        case FdKind::Memfd: {
            UniqueFd fd(::memfd_create("fuzz-list", MFD_CLOEXEC));
            check(fd && (file.empty() || ::write(fd.get(), file.data(), file.size()) ==
                                             static_cast<ssize_t>(file.size())),
                  "cannot make the list file");
            return fd;
        }
        case FdKind::Directory: return UniqueFd(::open(place().dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        case FdKind::Pipe: {
            int ends[2];
            check(::pipe2(ends, O_CLOEXEC) == 0, "cannot make a pipe");
            ::close(ends[1]);
            return UniqueFd(ends[0]);
        }
        case FdKind::Fifo: return UniqueFd(::open(place().fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        case FdKind::DevNull: return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        case FdKind::WriteOnly: {
            // Of the announced size, so only its being unreadable refuses it.
            UniqueFd fd(::open(place().dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
            if (fd && size <= kMaxFile)
                check(::ftruncate(fd.get(), static_cast<off_t>(size)) == 0, "cannot size the write-only file");
            return fd;
        }
        case FdKind::Socket: {
            int ends[2];
            check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "cannot make a socket pair");
            ::close(ends[1]);
            return UniqueFd(ends[0]);
        }
        }
        return {};
    }

    // Allows in the file that would end while this input runs are moved a year on, so what the
    // service does never hangs on the clock.
    static void farAllows(const Bytes& bytes, Bytes& file) {
        const tq::ipc::DecodeResult r = tq::ipc::decode(bytes);
        const auto* list = std::get_if<tq::ipc::SetList>(&r.message);
        if (r.status != tq::ipc::DecodeStatus::Ok || !list) return;
        const std::uint64_t at = std::uint64_t{list->pieces} * tq::ipc::kPieceBytes + list->namesBytes;
        const std::int64_t now = tq::epochNow();
        for (std::uint64_t i = 0; i < list->allows && at + (i + 1) * tq::ipc::kAllowBytes <= file.size(); ++i) {
            std::uint8_t* p = file.data() + at + i * tq::ipc::kAllowBytes + 8;
            std::uint64_t expires = 0;
            for (int j = 0; j < 8; ++j) expires |= std::uint64_t{p[j]} << (8 * j);
            const auto soon = static_cast<std::uint64_t>(now + 30 * kDay);
            if (expires + 2 > static_cast<std::uint64_t>(now) && expires < soon) {
                expires = static_cast<std::uint64_t>(now + 365 * kDay);
                for (int j = 0; j < 8; ++j) p[j] = static_cast<std::uint8_t>(expires >> (8 * j));
            }
        }
    }

    // Sends one record from client k and checks what the service made of it.
    void deliver(int k, const Bytes& bytes, FdKind kind, Bytes file) {
        if (!live(k)) return;
        farAllows(bytes, file);
        Client& c = client(k);
        const Prediction p = predict(bytes, kind, file, k);
        trace("client %d sends %zu bytes (type %d), descriptor %d with %zu bytes: expect %d ok %d\n", k, bytes.size(),
              bytes.size() > 4 ? bytes[4] : -1, static_cast<int>(kind), file.size(), static_cast<int>(p.kind), p.ok);
        const bool wasQuiet = quiet(k);
        const bool owned = model_.session && model_.session->owner == k;
        const std::size_t loadsBefore = shared_.loadCount();
        std::size_t announced = file.size();
        if (const auto r = tq::ipc::decode(bytes); const auto* l = std::get_if<tq::ipc::SetList>(&r.message))
            announced = std::size_t{l->pieces} * tq::ipc::kPieceBytes + l->namesBytes +
                        std::size_t{l->allows} * tq::ipc::kAllowBytes;
        const UniqueFd fd = openFd(kind, file, announced);
        if (kind != FdKind::None) check(static_cast<bool>(fd), "cannot open the descriptor to pass");
        if (tq::platform::sendRecord(c.fd.get(), bytes, kind == FdKind::None ? -1 : fd.get()) != IoStatus::Ok)
            return; // not sent: nothing to expect
        if (p.hello) c.hello = true;
        if (p.kind == Prediction::Result) c.results.emplace_back(p.ok, p.revision);
        if (p.kind == Prediction::Result && p.ok) {
            if (p.set) {
                (p.system ? model_.system : model_.session) = p.set;
            } else if (p.withdraw) {
                if (p.system) model_.system.reset();
                else if (owned) model_.session.reset();
            }
        }
        step();
        if (p.kind == Prediction::Drop) {
            check(!live(k), "a bad record left its connection open");
            if (wasQuiet) {
                check(closedWithError_[static_cast<std::size_t>(k)],
                      "a bad record closed its connection without a word");
            }
            if (!owned) check(shared_.loadCount() == loadsBefore, "a bad record changed what is in force");
        } else {
            if (wasQuiet) check(live(k), "a client that reads was closed for a sound record");
            if (p.kind == Prediction::Result && !p.ok)
                check(shared_.loadCount() == loadsBefore, "a refused list or withdraw changed what is in force");
        }
    }

    // A message from the input's fields: sound ones, and ones only the service sends.
    void sendMessage(int k) {
        const std::uint8_t type = in_.u8();
        tq::ipc::Message m;
        Bytes file;
        FdKind kind = FdKind::None;
        switch (type % 8) {
        case 0: {
            const Bytes agent = in_.bytes(in_.u8() % 80);
            m = tq::ipc::Hello{std::string(agent.begin(), agent.end())};
            break;
        }
        case 1: m = tq::ipc::GetStatus{}; break;
        case 2:
        case 3: {
            tq::ipc::SetList list;
            list.flags = in_.u8() & tq::ipc::kListFlags;
            list.revision = in_.u16();
            file = makeList(list);
            kind = fdKindOf(in_.u8());
            m = list;
            break;
        }
        case 4: m = tq::ipc::Subscribe{static_cast<std::uint8_t>(in_.u8() & 3u)}; break;
        case 5: m = tq::ipc::Withdraw{(in_.u8() & 1u) != 0}; break;
        case 6: m = tq::ipc::Status{}; break;
        default: m = tq::ipc::ListResult{}; break;
        }
        // Now and then a descriptor where none belongs, or none where one does.
        if (type & 0x80) kind = kind == FdKind::None ? FdKind::Memfd : FdKind::None;
        Bytes bytes;
        check(tq::ipc::encode(m, bytes), "a sound message cannot be written");
        deliver(k, bytes, kind, std::move(file));
    }

    // A list file from the input: pieces, names and allows, each possibly spoilt, and the
    // counts the message announces (which may not match the file).
    Bytes makeList(tq::ipc::SetList& list) {
        const std::uint8_t shape = in_.u8();
        std::vector<tq::MergedRange> pieces;
        std::uint64_t at = in_.u8() * 0x01000000ull;
        for (int i = 0, n = in_.u8() % 12; i < n; ++i) {
            const std::uint64_t first = at + in_.u8() * 0x100ull + in_.u8();
            const std::uint64_t last = first + in_.u8() * 0x10ull;
            if (last > 0xffffffffull) break;
            pieces.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last),
                              static_cast<std::uint32_t>(i + 1)});
            at = last + 1;
        }
        if (pieces.size() >= 2 && (shape & 7u) == 1) std::swap(pieces[0], pieces[1]);
        if (pieces.size() >= 2 && (shape & 7u) == 2) pieces[1].first = pieces[0].last;
        if (!pieces.empty() && (shape & 7u) == 3) {
            std::swap(pieces[0].first, pieces[0].last);
            ++pieces[0].last;
        }
        Bytes file = tq::ipc::encodePieces(pieces);
        list.pieces = static_cast<std::uint32_t>(pieces.size());
        const std::size_t namesAt = file.size();
        switch ((shape >> 3) & 3u) {
        case 1: {
            std::vector<std::string> names;
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                const Bytes b = in_.bytes(in_.u8() % 12);
                names.emplace_back(b.begin(), b.end());
            }
            std::vector<std::string_view> views(names.begin(), names.end());
            tq::ipc::encodeNames(views, file);
            break;
        }
        case 2: {
            const Bytes b = in_.bytes(in_.u8() % 32);
            file.insert(file.end(), b.begin(), b.end());
            break;
        }
        default: break;
        }
        list.namesBytes = static_cast<std::uint32_t>(file.size() - namesAt);
        std::vector<tq::TemporaryAllow> allows;
        const std::int64_t now = tq::epochNow();
        for (int i = 0, n = (shape >> 5) & 3u; i < n && !pieces.empty(); ++i) {
            const tq::MergedRange& piece = pieces[in_.u8() % pieces.size()];
            const std::uint8_t when = in_.u8();
            const std::int64_t expires = when % 3 == 0 ? 1000 : when % 3 == 1 ? now - 100 : now + 400 * kDay;
            allows.push_back({{piece.first, piece.first + (piece.last - piece.first) / 2}, expires});
        }
        const Bytes allowBytes = tq::ipc::encodeAllows(allows);
        file.insert(file.end(), allowBytes.begin(), allowBytes.end());
        list.allows = static_cast<std::uint32_t>(allows.size());
        switch (shape & 7u) {
        case 4: ++list.pieces; break;
        case 5: ++list.namesBytes; break;
        case 6: file.push_back(0); break;
        default: break;
        }
        return file;
    }

    // Raw bytes as a record (a frame of any kind, or none), maybe with a descriptor holding raw
    // bytes; the file fits what the record announces when the input says so.
    void sendRaw(int k) {
        const std::uint8_t how = in_.u8();
        const Bytes bytes = in_.bytes(in_.u16() % (tq::ipc::kMaxFrame + 9));
        const FdKind kind = fdKindOf(how & 0x7fu);
        Bytes file = in_.bytes(in_.u16() % (kMaxFile + 1));
        if (how & 0x80) {
            const tq::ipc::DecodeResult r = tq::ipc::decode(bytes);
            if (const auto* l = std::get_if<tq::ipc::SetList>(&r.message)) {
                const std::uint64_t want = std::uint64_t{l->pieces} * tq::ipc::kPieceBytes + l->namesBytes +
                                           std::uint64_t{l->allows} * tq::ipc::kAllowBytes;
                if (want <= kMaxFile) file.resize(want);
            }
        }
        deliver(k, bytes, kind, std::move(file));
    }

    // Refusals (and connections let through) from the kernel side.
    void inject() {
        const std::uint8_t n = in_.u8() % 8 + 1;
        const auto loaded = shared_.lastLoad();
        for (int i = 0; i < n; ++i) {
            tq::enforce::BlockEvent e;
            const std::uint8_t f = in_.u8();
            e.direction = f & 1u ? tq::enforce::Direction::In : tq::enforce::Direction::Out;
            e.protocol = static_cast<tq::enforce::Protocol>((f >> 1) % 3);
            e.allowed = (f & 8u) != 0;
            // Mostly an address of the list in force, so the name is looked up.
            e.remote = (f & 16u) || loaded.empty() ? in_.u32() : loaded[in_.u8() % loaded.size()].first;
            e.port = in_.u16();
            e.pid = in_.u8();
            const Bytes comm = in_.bytes(in_.u8() % 24);
            e.comm.assign(comm.begin(), comm.end());
            // Repeated to the following ports: flows enough to fill a client that does not read.
            for (int r = 0, repeat = in_.u8(); r <= repeat; ++r) {
                shared_.inject(e);
                ++e.port;
            }
        }
        step();
    }

    // A client that reads everything asks for the status: it is answered, and it says what
    // the backend holds and what the accepted lists put in force.
    void statusCheck(int k) {
        if (!live(k)) return;
        for (int i = 0;; ++i) {
            check(i < 4096, "the service never stops sending");
            const int n = readAll(k);
            step();
            if (!live(k)) return;
            if (n == 0 && quiet(k)) break;
        }
        Client& c = client(k);
        if (!c.hello) return;
        check(c.results.empty(), "a list or withdraw got no answer");
        Bytes bytes;
        tq::ipc::encode(tq::ipc::GetStatus{}, bytes);
        check(tq::platform::sendRecord(c.fd.get(), bytes) == IoStatus::Ok, "cannot ask for the status");
        step();
        check(live(k), "a client that reads was closed for asking the status");
        Bytes reply;
        std::vector<UniqueFd> fds;
        check(tq::platform::receiveRecord(c.fd.get(), tq::ipc::kMaxFrame, reply, fds) == IoStatus::Ok,
              "the status was not answered");
        const tq::ipc::DecodeResult r = tq::ipc::decode(reply);
        check(r.status == tq::ipc::DecodeStatus::Ok && std::holds_alternative<tq::ipc::Status>(r.message),
              "a status was answered with something else");
        check(readAll(k) == 0, "more than the status came");
        const auto& s = std::get<tq::ipc::Status>(r.message);
        const std::vector<tq::MergedRange> loaded = shared_.lastLoad();
        bool loadedHttp = false;
        {
            std::lock_guard lock(shared_.mutex);
            if (!shared_.allowHttp.empty()) loadedHttp = shared_.allowHttp.back();
        }
        check(s.backend == "fake" && s.mayChangeList, "the status misnames the backend or the peer's right");
        check(s.pieces == loaded.size(), "the status counts other pieces than the backend holds");
        check(s.allowHttp == loadedHttp, "the status and the backend differ on port 80");
        const Entry* f = model_.inForce();
        const auto slot = model_.session ? tq::ipc::Slot::Session : model_.system ? tq::ipc::Slot::System
                                                                                  : tq::ipc::Slot::None;
        check(s.slot == slot, "the status names another slot than the lists accepted");
        if (!f) {
            check(!s.blockingOn && s.pieces == 0 && s.listRevision == 0, "a status with a list when none is in force");
            return;
        }
        check(s.listRevision == f->revision, "the status gives another revision than the list in force");
        check(s.blockingOn == f->blockingOn && s.allowHttp == f->allowHttp, "the status gives other switches");
        check(s.yours == (f->owner == k && model_.session), "the status says whose list wrongly");
        if (!f->allowInForce) check(loaded == f->whole, "the backend holds another list than the one in force");
    }

    // The state folder holds the system list, or nothing when there is none.
    void checkSaved() const {
        std::string bytes;
        const bool there = tq::readWholeFile(std::filesystem::path(place().state) / "system.list", bytes);
        if (!model_.system) {
            check(!there, "a state file stays without a system list");
            return;
        }
        check(there, "the system list was not kept");
        tq::service::SavedList saved;
        std::string error;
        check(tq::service::decodeSavedList({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, saved,
                                           error),
              "the kept system list does not read back");
        const Entry& e = *model_.system;
        check(saved.revision == e.revision && saved.policy.blockingOn == e.blockingOn &&
                  saved.policy.allowHttp == e.allowHttp && saved.policy.pieces == e.whole && saved.allows == e.allows,
              "the kept system list is another list");
    }

    Reader& in_;
    std::size_t maxClients_ = 1, maxQueued_ = 256;
    tq::enforce::FakeBackend::Shared shared_;
    std::unique_ptr<tq::service::Service> service_;
    std::array<Client, kSlots> clients_;
    std::array<bool, kSlots> closedWithError_{}; // whether the service said why it closed the client
    Model model_;
    bool refuse_ = false;
};

void clearState() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(place().state, ec))
        std::filesystem::remove_all(entry.path(), ec);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    clearState();
    // Counted around each input (libFuzzer opens its own now and then, between inputs).
    const int baseline = openDescriptors();
    {
        Reader in(data, size);
        Run run(in);
        run.play();
    }
    if (openDescriptors() != baseline) {
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            std::fprintf(stderr, "open: %s -> %s\n", e.path().c_str(),
                         std::filesystem::read_symlink(e.path(), ec).c_str());
        }
        tq::fuzz::fail("a descriptor stays open after the service finished");
    }
    return 0;
}
