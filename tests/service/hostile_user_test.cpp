// The service against a hostile local user: an ordinary user (uid 65534) and a member of
// the service's group attack a service that holds a list in force, while a well-behaved
// client stays connected and subscribed. After every case the attacker got a clear
// refusal, the list in force is what it was (in the kernel too, with the daemon), and the
// well-behaved client still gets answers and events.
//
// Two targets run the same table: the Service in this process over the fake backend
// (small limits), and thornquilld as a process with the nftables backend inside a network
// namespace the test makes (root; default limits).

#include "service/service.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "../support/peer_connections.h"
#include "../support/service_records.h"
#include "platform/fake/fake_enforce_backend.h"

namespace tq::service {
namespace {

using platform::UniqueFd;
using namespace std::chrono_literals;

template <class F>
bool waitFor(F cond, int timeoutMs = 5000) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return cond();
}

// Sends one record with any number of descriptors beside it.
platform::IoStatus sendWithFds(int fd, std::span<const std::uint8_t> bytes, const std::vector<int>& fds) {
    iovec iov{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    std::vector<char> control(CMSG_SPACE(sizeof(int) * std::max<std::size_t>(fds.size(), 1)));
    if (!fds.empty()) {
        msg.msg_control = control.data();
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        if (!c) return platform::IoStatus::Error;
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return platform::IoStatus::Ok;
    if (errno == EAGAIN) return platform::IoStatus::WouldBlock;
    return errno == EPIPE || errno == ECONNRESET ? platform::IoStatus::Closed : platform::IoStatus::Error;
}

std::vector<std::uint8_t> frame(const ipc::Message& m) {
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(ipc::encode(m, bytes));
    return bytes;
}

// One connection speaking the protocol, with timeouts instead of hangs.
class Conn {
public:
    Conn() = default;
    explicit Conn(UniqueFd fd) : fd_(std::move(fd)) {}
    int fd() const { return fd_.get(); }
    bool send(const ipc::Message& m, std::vector<int> fds = {}) {
        return sendWithFds(fd_.get(), frame(m), fds) == platform::IoStatus::Ok;
    }
    bool sendBytes(std::span<const std::uint8_t> bytes, std::vector<int> fds = {}) {
        return sendWithFds(fd_.get(), bytes, fds) == platform::IoStatus::Ok;
    }
    // The next message; nullopt at the end of the connection or after the timeout.
    std::optional<ipc::Message> receive(int timeoutMs = 5000) { return tqtest::receiveMessage(fd_.get(), timeoutMs); }
    // The next message that is not a status announcement.
    std::optional<ipc::Message> answer(int timeoutMs = 5000) {
        for (;;) {
            auto m = receive(timeoutMs);
            if (!m || !std::holds_alternative<ipc::Status>(*m)) return m;
        }
    }
    std::optional<ipc::Status> hello() {
        if (!send(ipc::Hello{"hostile test"})) return std::nullopt;
        auto m = receive();
        return m && std::holds_alternative<ipc::Status>(*m) ? std::optional(std::get<ipc::Status>(*m)) : std::nullopt;
    }
    // The text of the Error that must come next (status announcements skipped), or what came instead.
    std::string errorText(int timeoutMs = 5000) {
        auto m = answer(timeoutMs);
        if (!m) return "<nothing>";
        if (const auto* e = std::get_if<ipc::Error>(&*m)) return e->text;
        return "<message of type " + std::to_string(m->index() + 1) + ">";
    }
    // The error of the ListResult that must come next ("ok" when the list was taken).
    std::string listError(int timeoutMs = 5000) {
        auto m = answer(timeoutMs);
        if (!m) return "<nothing>";
        if (const auto* r = std::get_if<ipc::ListResult>(&*m)) return r->ok ? "ok" : r->error;
        if (const auto* e = std::get_if<ipc::Error>(&*m)) return "<error: " + e->text + ">";
        return "<message of type " + std::to_string(m->index() + 1) + ">";
    }
    // Whether the service closed this connection (end of stream, records before it skipped).
    bool closedByPeer(int timeoutMs = 5000) { return tqtest::closedByPeer(fd_.get(), timeoutMs); }

private:
    UniqueFd fd_;
};

// Who connects: a uid with its groups, or (nullopt) this process as it is.
using tqtest::Identity;

// count connections made as who (the test's own process when who is empty), handed back.
std::vector<Conn> connectionsAs(const std::string& path, const std::optional<Identity>& who, std::size_t count) {
    int status = 0;
    std::vector<Conn> out;
    for (UniqueFd& fd : tqtest::connectAs(path, who, count, &status)) out.emplace_back(std::move(fd));
    EXPECT_EQ(out.size(), count) << "the connecting child ended with status " << status;
    return out;
}

// The list in force before every case.
const std::vector<MergedRange> kList = {{0x7f00004f, 0x7f00004f, 2}, {0x7f00005a, 0x7f000063, 1}};
constexpr std::uint64_t kRevision = 7;

std::vector<std::uint8_t> listBytes(std::span<const MergedRange> pieces) { return ipc::encodePieces(pieces); }

// A file of the test's own, on disk (the service needs a regular file).
UniqueFd tempFile(const std::string& dir, std::span<const std::uint8_t> bytes, int flags = O_RDWR) {
    const std::string path = dir + "/list-XXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd) return {};
    if (!bytes.empty() && ::pwrite(fd.get(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        return {};
    if (flags != O_RDWR) fd = UniqueFd(::open(name.data(), flags | O_CLOEXEC));
    ::unlink(name.data());
    return fd;
}

enum class Target { InProcess, Daemon };

// The service under attack, the well-behaved client and what the kernel (or the fake) holds.
class Stage {
public:
    virtual ~Stage() = default;
    std::string dir;
    std::string socket;
    ServiceConfig limits; // as the service has them
    std::optional<Identity> ordinary, member, otherUser;
    Conn good;
    // What enforces the list now, as text.
    virtual std::string held() = 0;
    // Makes a refusal of 127.0.0.79:port happen.
    virtual void refuse(std::uint16_t port) = 0;
    virtual std::string log() = 0;
    virtual bool alive() = 0;
    // Who attacks in a case that is not about identities: the ordinary user, else this process.
    std::optional<Identity> anyone() const { return ordinary; }
    // A connection of who, said hello (nullopt who: this process).
    Conn helloAs(const std::optional<Identity>& who) {
        std::vector<Conn> c = connectionsAs(socket, who, 1);
        if (c.empty()) return {};
        EXPECT_TRUE(c[0].hello());
        return std::move(c[0]);
    }
    bool logHas(const std::string& text) {
        return waitFor([&] { return log().find(text) != std::string::npos; });
    }
};

class InProcessStage final : public Stage {
public:
    bool start(ServiceConfig config) {
        limits = config;
        service_ = std::make_unique<Service>(std::make_unique<enforce::FakeBackend>(shared_),
                                             std::vector<std::string>{}, config, nullptr,
                                             [this](const std::string& line) {
                                                 const std::lock_guard lock(mutex_);
                                                 log_ += line + "\n";
                                             });
        std::string error;
        if (!service_->listen(socket, error)) return false;
        stop_ = UniqueFd(::eventfd(0, EFD_CLOEXEC));
        thread_ = std::thread([this] { ran_ = service_->run(stop_.get()); });
        return true;
    }
    ~InProcessStage() override {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(stop_.get(), &one, sizeof one);
            thread_.join();
            EXPECT_TRUE(ran_);
        }
    }
    std::string held() override {
        std::ostringstream s;
        for (const MergedRange& r : shared_.lastLoad()) s << r.first << '-' << r.last << ':' << r.row << ' ';
        return s.str();
    }
    void refuse(std::uint16_t port) override {
        enforce::BlockEvent e;
        e.protocol = enforce::Protocol::Tcp;
        e.remote = 0x7f00004f;
        e.port = port;
        e.comm = "probe";
        shared_.inject(e);
    }
    std::string log() override {
        const std::lock_guard lock(mutex_);
        return log_;
    }
    bool alive() override { return thread_.joinable() && !ran_; }

private:
    enforce::FakeBackend::Shared shared_;
    std::unique_ptr<Service> service_;
    UniqueFd stop_;
    std::thread thread_;
    std::atomic<bool> ran_{false};
    std::mutex mutex_;
    std::string log_;
};

// A file's whole text (empty when it cannot be read).
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class DaemonStage final : public Stage {
public:
    // Empty: started; else why it cannot be.
    std::string start(const std::string& groupName) {
        const std::string logPath = dir + "/log";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL); // not left behind if this process is killed
            const int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ::dup2(logFd, 2);
            const std::string state = dir + "/state";
            ::execl(TQ_THORNQUILLD, TQ_THORNQUILLD, "--socket", socket.c_str(), "--state-dir", state.c_str(),
                    "--config", "none", "--pin-dir", "none", "--backend", "nft", "--group", groupName.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (!waitFor([&] { return std::filesystem::exists(socket) || !alive(); })) return "the daemon did not start";
        if (!std::filesystem::exists(socket)) return "the daemon cannot use the nftables backend here: " + log();
        if (log().find("kernel backend: nft") == std::string::npos) return "the daemon runs without nftables: " + log();
        return "";
    }
    ~DaemonStage() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::string held() override {
        // Only the set's elements: the rest of the table never changes.
        std::string out;
        FILE* p = ::popen("nft list set inet thornquill blocked 2>&1", "r");
        if (!p) return "<nft did not start>";
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        ::pclose(p);
        return out;
    }
    void refuse(std::uint16_t port) override {
        UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(0x7f00004f);
        ::connect(s.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a);
        std::this_thread::sleep_for(50ms);
    }
    std::string log() override { return readFile(dir + "/log"); }
    bool alive() override { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

class HostileUser : public ::testing::TestWithParam<std::tuple<Target, int>> {
protected:
    void SetUp() override {
        const bool root = ::geteuid() == 0;
        const ::group* users = ::getgrnam("users");
        char tmpl[] = "/tmp/tq-hostile-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ::chmod(dir_.c_str(), 0755); // other uids must reach the socket
        if (std::get<0>(GetParam()) == Target::Daemon) {
            if (!root) GTEST_SKIP() << "needs root (the daemon's nftables backend, other uids, a network namespace)";
            if (!users) GTEST_SKIP() << "the group 'users' does not exist: no group member to test with";
            // A network namespace of this process's own: the machine's never gets rules.
            if (::unshare(CLONE_NEWNET) != 0)
                GTEST_SKIP() << "cannot make a network namespace: " << std::strerror(errno);
            ASSERT_TRUE(tqtest::loopbackUp());
            auto d = std::make_unique<DaemonStage>();
            d->dir = dir_;
            d->socket = dir_ + "/socket";
            d->limits = ServiceConfig{}; // the daemon's defaults
            const std::string why = d->start("users");
            stage_ = std::move(d);
            if (!why.empty()) GTEST_SKIP() << why;
        } else {
            auto s = std::make_unique<InProcessStage>();
            s->dir = dir_;
            s->socket = dir_ + "/socket";
            ServiceConfig config;
            // Small limits, so every one of them is reached quickly.
            config.maxClients = 8;
            config.reservedClients = 4;
            config.maxClientsPerUser = 3;
            config.helloTimeoutMs = 1500;
            config.maxQueuedBytes = 64 * 1024;
            // Without root, this process is the group member, and there is no other user.
            config.listGroup = root && users ? users->gr_gid : ::getgid();
            ASSERT_TRUE(s->start(config));
            stage_ = std::move(s);
        }
        Stage& st = *stage_;
        if (root) {
            st.ordinary = Identity{65534, 65534, {}};
            st.otherUser = Identity{65533, 65534, {}};
            if (users) st.member = Identity{65534, 65534, {users->gr_gid}};
        } else {
            st.member = std::nullopt; // this process
        }
        // The well-behaved client: root (or this process), subscribed to every refusal, the list in force.
        st.good = std::move(connectionsAs(st.socket, std::nullopt, 1).at(0));
        ASSERT_TRUE(st.good.hello());
        ASSERT_TRUE(st.good.send(ipc::Subscribe{ipc::kSubscribeBlocks | ipc::kSubscribeAll}));
        std::string error;
        UniqueFd file = platform::makeListFile(kList, error);
        ASSERT_TRUE(file) << error;
        ASSERT_TRUE(st.good.send(ipc::SetList{kRevision, 2, ipc::kListBlockingOn | ipc::kListSystem}, {file.get()}));
        ASSERT_EQ(st.good.listError(), "ok");
        baseline_ = st.held();
        ASSERT_NE(baseline_, "");
        checkUnharmed("before the attack");
    }
    void TearDown() override {
        stage_.reset();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // The list in force is the one set before, in the service and where it is enforced; the
    // well-behaved client was left alone and still gets answers and events.
    void checkUnharmed(const std::string& when) {
        Stage& st = *stage_;
        ASSERT_TRUE(st.alive()) << when << ": the service is gone\n" << st.log();
        // Whatever came meanwhile were announcements and refusals, never an error.
        while (auto m = st.good.receive(0))
            ASSERT_FALSE(std::holds_alternative<ipc::Error>(*m)) << when << ": " << std::get<ipc::Error>(*m).text;
        std::optional<ipc::Status> last;
        std::string error;
        const bool same = waitFor([&] {
            if (!st.good.send(ipc::GetStatus{})) return false;
            // The answer is the last status that comes (announcements may come before it).
            int waitMs = 2000;
            while (auto m = st.good.receive(waitMs)) {
                if (auto* s = std::get_if<ipc::Status>(&*m)) last = *s, waitMs = 50;
                if (auto* e = std::get_if<ipc::Error>(&*m)) error = e->text;
            }
            return last && last->listRevision == kRevision && last->pieces == kList.size() &&
                   last->slot == ipc::Slot::System;
        });
        ASSERT_EQ(error, "") << when << ": the well-behaved client got an error";
        ASSERT_TRUE(same) << when << ": the list in force changed: revision "
                          << (last ? last->listRevision : 0) << ", " << (last ? last->pieces : 0) << " pieces";
        EXPECT_TRUE(waitFor([&] { return st.held() == baseline_; }))
            << when << ": what is enforced changed:\n" << st.held() << "\nwas\n" << baseline_;
        const auto port = static_cast<std::uint16_t>(20000 + probes_++);
        st.refuse(port);
        std::optional<ipc::BlockEvent> event;
        for (int i = 0; i < 20 && !event; ++i) {
            auto m = st.good.receive(5000);
            if (!m) break;
            if (auto* e = std::get_if<ipc::BlockEvent>(&*m); e && e->port == port) event = *e;
        }
        ASSERT_TRUE(event) << when << ": the well-behaved client got no event of the refusal";
        EXPECT_EQ(event->address, 0x7f00004fu);
        EXPECT_EQ(event->listRevision, kRevision);
    }

    std::unique_ptr<Stage> stage_;
    std::string dir_;
    std::string baseline_;
    int probes_ = 0;
};

// ---- The cases. Each attacks, checks the refusals it must get, and leaves with its connections closed.

using Attack = void (*)(Stage& st);

#define NEED_ORDINARY(st) \
    if (!(st).ordinary) GTEST_SKIP() << "needs root to connect as another user"

// 1,000 connections at once from one ordinary user that never say hello: it gets its share
// of seats, the rest are refused, others still get in, and the silent ones go at the hello deadline.
void thousandConnections(Stage& st) {
    NEED_ORDINARY(st);
    std::vector<Conn> conns = connectionsAs(st.socket, st.ordinary, 1000);
    ASSERT_EQ(conns.size(), 1000u);
    std::vector<pollfd> polls;
    for (Conn& c : conns) polls.push_back({c.fd(), POLLIN, 0});
    std::size_t answered = 0;
    const std::size_t expectAnswered = 1000 - st.limits.maxClientsPerUser;
    waitFor([&] {
        ::poll(polls.data(), polls.size(), 0);
        answered = static_cast<std::size_t>(
            std::count_if(polls.begin(), polls.end(), [](const pollfd& p) { return p.revents != 0; }));
        return answered >= expectAnswered;
    });
    EXPECT_EQ(answered, expectAnswered) << "seats taken by one user";
    std::vector<Conn*> seated;
    for (std::size_t i = 0; i < conns.size(); ++i) {
        if (polls[i].revents == 0) {
            seated.push_back(&conns[i]);
            continue;
        }
        EXPECT_EQ(conns[i].errorText(), "too many connections from this user");
    }
    EXPECT_TRUE(st.logHas("refused a connection from"));
    // The group's member and another user still get in and get answers.
    Conn member = std::move(connectionsAs(st.socket, st.member, 1).at(0));
    auto status = member.hello();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->mayChangeList);
    Conn other = std::move(connectionsAs(st.socket, st.otherUser, 1).at(0));
    ASSERT_TRUE(other.hello());
    // The silent ones are closed at the hello deadline, with a reason.
    const std::string deadline = "no hello within " + std::to_string(st.limits.helloTimeoutMs) + " ms";
    for (Conn* c : seated) {
        EXPECT_EQ(c->errorText(st.limits.helloTimeoutMs + 5000), deadline);
        EXPECT_TRUE(c->closedByPeer());
    }
    // The flood gets a few lines in the log, not one a connection (the deadline's among those
    // left out): the journal keeps room for the lines that say who changed the list.
    const std::string uid = "uid " + std::to_string(st.ordinary->uid);
    EXPECT_TRUE(st.logHas("further lines about connections of " + uid + " are left out"));
    const std::string log = st.log();
    std::size_t lines = 0;
    for (std::size_t at = log.find(uid); at != std::string::npos; at = log.find(uid, at + 1)) ++lines;
    EXPECT_EQ(lines, st.limits.peerLogLines + 1);
    // The member who said hello stays.
    ASSERT_TRUE(member.send(ipc::GetStatus{}));
    EXPECT_TRUE(member.receive());
}

// Ordinary users of many uids fill every seat readers may take: root and the group still get in.
void readersFillTheirSeats(Stage& st) {
    NEED_ORDINARY(st);
    const std::size_t perUser = st.limits.maxClientsPerUser;
    const std::size_t users = (st.limits.maxClients + perUser - 1) / perUser;
    std::vector<Conn> held;
    for (std::size_t u = 0; u < users; ++u) {
        const Identity who{static_cast<uid_t>(60000 + u), 65534, {}};
        for (Conn& c : connectionsAs(st.socket, who, perUser)) held.push_back(std::move(c));
    }
    // One more user: every reader seat is taken.
    Conn late = std::move(connectionsAs(st.socket, Identity{60100, 65534, {}}, 1).at(0));
    EXPECT_EQ(late.errorText(), "too many clients");
    EXPECT_TRUE(late.closedByPeer());
    // Seats taken by readers: maxClients of them; the rest beyond were refused.
    std::size_t refused = 0;
    for (Conn& c : held) {
        pollfd p{c.fd(), POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && c.errorText(100) == "too many clients") ++refused;
    }
    EXPECT_EQ(refused, users * perUser - st.limits.maxClients);
    for (int i = 0; i < 2; ++i) {
        Conn member = std::move(connectionsAs(st.socket, st.member, 1).at(0));
        ASSERT_TRUE(member.send(ipc::Hello{"member"})) << "the group's member is locked out";
        auto m = member.receive();
        ASSERT_TRUE(m && std::holds_alternative<ipc::Status>(*m))
            << "the group's member is locked out: "
            << (m && std::holds_alternative<ipc::Error>(*m) ? std::get<ipc::Error>(*m).text : "no answer");
        EXPECT_TRUE(std::get<ipc::Status>(*m).mayChangeList);
    }
}

// Clients that never read: their queue is capped, they are dropped, others are unaffected.
void neverReads(Stage& st) {
    Conn slow = std::move(connectionsAs(st.socket, st.anyone(), 1).at(0));
    ASSERT_TRUE(slow.hello());
    ASSERT_TRUE(st.good.send(ipc::GetStatus{})); // the good one reads meanwhile
    const std::vector<std::uint8_t> ask = frame(ipc::GetStatus{});
    std::size_t sent = 0;
    bool closed = false;
    while (sent < 500'000 && !closed) {
        const auto r = sendWithFds(slow.fd(), ask, {});
        if (r == platform::IoStatus::Ok) {
            ++sent;
        } else if (r == platform::IoStatus::WouldBlock) {
            pollfd p{slow.fd(), POLLOUT, 0};
            if (::poll(&p, 1, 5000) <= 0) break;
            closed = (p.revents & (POLLHUP | POLLERR)) != 0;
        } else {
            closed = true;
        }
    }
    EXPECT_TRUE(closed) << "still connected after " << sent << " unanswered requests";
    EXPECT_TRUE(st.logHas("it does not read"));
    EXPECT_TRUE(slow.closedByPeer());
}

// A frame cut at every length: each is refused, the connection closed.
void cutFrames(Stage& st) {
    const std::vector<std::uint8_t> hello = frame(ipc::Hello{"a hostile client"});
    for (std::size_t len = 0; len < hello.size(); ++len) {
        Conn c = std::move(connectionsAs(st.socket, st.anyone(), 1).at(0));
        ASSERT_TRUE(c.sendBytes(std::span(hello).first(len)));
        EXPECT_EQ(c.errorText(), "truncated record") << "hello cut at " << len << " bytes";
        EXPECT_TRUE(c.closedByPeer());
    }
    std::string error;
    UniqueFd file = platform::makeListFile(kList, error);
    const std::vector<std::uint8_t> setList = frame(ipc::SetList{99, 2, ipc::kListBlockingOn | ipc::kListSystem});
    for (std::size_t len = 0; len < setList.size(); ++len) {
        Conn c = st.helloAs(st.member);
        ASSERT_TRUE(c.sendBytes(std::span(setList).first(len), {file.get()}));
        EXPECT_EQ(c.errorText(), "truncated record") << "a list cut at " << len << " bytes";
        EXPECT_TRUE(c.closedByPeer());
    }
}

// Headers announcing more than a frame may hold, and a record longer than any frame.
void hugePayloads(Stage& st) {
    struct Row {
        std::uint16_t length;
        std::size_t send;
        const char* refusal;
    };
    for (const Row row : {Row{0xffff, 64, "oversized payload"}, Row{ipc::kMaxPayload + 1, 64, "oversized payload"},
                          Row{16, 64 * 1024, "unreadable or oversized record"}}) {
        Conn c = st.helloAs(st.anyone());
        std::vector<std::uint8_t> bytes = frame(ipc::GetStatus{});
        bytes[6] = static_cast<std::uint8_t>(row.length);
        bytes[7] = static_cast<std::uint8_t>(row.length >> 8);
        bytes.resize(row.send, 0x41);
        ASSERT_TRUE(c.sendBytes(bytes));
        EXPECT_EQ(c.errorText(), row.refusal) << "length " << row.length << ", " << row.send << " bytes sent";
        EXPECT_TRUE(c.closedByPeer());
    }
}

// SetList with descriptors of the wrong kind, none or two; and from one who may not change the list.
void wrongDescriptors(Stage& st) {
    const ipc::SetList announce{99, 2, ipc::kListBlockingOn | ipc::kListSystem};
    const std::vector<std::uint8_t> good = listBytes(kList);
    const std::string fifo = st.dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd sockA(pair[0]), sockB(pair[1]);
    struct Row {
        const char* what;
        UniqueFd fd;
        const char* refusal;
    };
    Row rows[] = {
        {"a directory", UniqueFd(::open(st.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
         "the list is not a regular file"},
        {"a FIFO", UniqueFd(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)), "the list is not a regular file"},
        {"a socket", std::move(sockA), "the list is not a regular file"},
        {"/dev/zero", UniqueFd(::open("/dev/zero", O_RDONLY | O_CLOEXEC)), "the list is not a regular file"},
        {"a file opened write-only", tempFile(st.dir, good, O_WRONLY), "read list: Bad file descriptor"},
        {"a file with a path only", tempFile(st.dir, good, O_PATH), "read list: Bad file descriptor"},
    };
    // The connection stays after a list refused for its content.
    Conn member = st.helloAs(st.member);
    for (Row& row : rows) {
        ASSERT_TRUE(row.fd) << row.what;
        ASSERT_TRUE(member.send(announce, {row.fd.get()})) << row.what;
        EXPECT_EQ(member.listError(), row.refusal) << row.what;
    }
    UniqueFd file = tempFile(st.dir, good);
    struct Count {
        std::vector<int> fds;
        const char* what;
    };
    for (const Count& row : {Count{{}, "no descriptor"}, Count{{file.get(), file.get()}, "two descriptors"},
                             Count{{file.get(), file.get(), file.get(), file.get(), file.get()}, "five descriptors"}}) {
        Conn c = st.helloAs(st.member);
        ASSERT_TRUE(c.send(announce, row.fds)) << row.what;
        const std::string text = c.errorText();
        EXPECT_TRUE(text == "a list must come with exactly one descriptor" || text == "unreadable or oversized record")
            << row.what << ": " << text;
        EXPECT_TRUE(c.closedByPeer()) << row.what;
    }
    // A descriptor beside a message that takes none.
    {
        Conn c = st.helloAs(st.member);
        ASSERT_TRUE(c.send(ipc::GetStatus{}, {file.get()}));
        EXPECT_EQ(c.errorText(), "unexpected descriptor");
        EXPECT_TRUE(c.closedByPeer());
    }
    if (!st.ordinary) return;
    // One who may not change the list, with a sound list, asking for every refusal.
    Conn reader = st.helloAs(st.ordinary);
    ASSERT_TRUE(reader.send(ipc::Subscribe{ipc::kSubscribeBlocks | ipc::kSubscribeAll}));
    ASSERT_TRUE(reader.send(announce, {file.get()}));
    EXPECT_EQ(reader.listError(), "not allowed: only root and members of the service's group may change the list");
    ASSERT_TRUE(reader.send(ipc::Withdraw{true}));
    EXPECT_EQ(reader.listError(),
              "not allowed: only root and members of the service's group may withdraw the system list");
    // Others' refusals are not for it.
    st.refuse(19999);
    auto m = reader.answer(300);
    EXPECT_FALSE(m && std::holds_alternative<ipc::BlockEvent>(*m)) << "a reader got another's refusal";
    ::unlink(fifo.c_str());
}

// A list file whose size (or content) changes while the service reads it. Whatever the
// timing, each SetList is either taken as the sound list or refused with a reason; the
// sound list is the one in force, so the list in force stays what it was.
template <bool Shrink>
void changingFile(Stage& st) {
    const std::vector<std::uint8_t> sound = listBytes(kList);
    std::vector<MergedRange> swapped = {kList[1], kList[0]};
    const std::vector<std::uint8_t> unsound = listBytes(swapped);
    UniqueFd file = tempFile(st.dir, sound);
    ASSERT_TRUE(file);
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        while (!stop) {
            if constexpr (Shrink) {
                [[maybe_unused]] int r = ::ftruncate(file.get(), ipc::kPieceBytes);
                r = ::ftruncate(file.get(), static_cast<off_t>(sound.size()));
                [[maybe_unused]] auto w = ::pwrite(file.get(), sound.data(), sound.size(), 0);
            } else {
                [[maybe_unused]] auto w = ::pwrite(file.get(), unsound.data(), unsound.size(), 0);
                w = ::pwrite(file.get(), sound.data(), sound.size(), 0);
            }
        }
    });
    std::map<std::string, int> outcomes;
    {
        Conn member = st.helloAs(st.member);
        for (int i = 0; i < 200; ++i) {
            // A session list: while this connection lasts it is in force, then the system list again.
            if (!member.send(ipc::SetList{kRevision, 2, ipc::kListBlockingOn}, {file.get()})) break;
            ++outcomes[member.listError()];
        }
    }
    stop = true;
    changer.join();
    std::string seen;
    for (const auto& [text, n] : outcomes) {
        seen += text + " (" + std::to_string(n) + ") ";
        const bool known = text == "ok" || text == "list size does not match its piece count" ||
                           text == "the list file ended early" ||
                           text == "piece 2 is out of order or overlaps the one before" ||
                           text == "piece 1 ends before it starts" || text == "piece 2 ends before it starts";
        EXPECT_TRUE(known) << "unexpected answer: " << text;
    }
    std::printf("outcomes: %s\n", seen.c_str());
    int total = 0;
    for (const auto& [text, n] : outcomes) total += n;
    EXPECT_EQ(total, 200) << seen;
}

// A frame announcing more than kMaxPieces pieces, and a list of exactly kMaxPieces (taken,
// or refused with a reason; either way the service answers the others afterwards).
void pieceLimits(Stage& st) {
    {
        Conn member = st.helloAs(st.member);
        std::vector<std::uint8_t> bytes = frame(ipc::SetList{99, ipc::kMaxPieces, ipc::kListBlockingOn});
        const std::uint32_t tooMany = ipc::kMaxPieces + 1;
        // The piece count is the payload's second field, after the 8-byte revision.
        for (std::size_t i = 0; i < 4; ++i)
            bytes[ipc::kHeaderSize + 8 + i] = static_cast<std::uint8_t>(tooMany >> (8 * i));
        // A sparse file of the announced size: it costs nothing to make.
        UniqueFd file = tempFile(st.dir, {});
        ASSERT_EQ(::ftruncate(file.get(), static_cast<off_t>(std::size_t{tooMany} * ipc::kPieceBytes)), 0);
        ASSERT_TRUE(member.sendBytes(bytes, {file.get()}));
        EXPECT_EQ(member.errorText(), "too many pieces");
        EXPECT_TRUE(member.closedByPeer());
    }
    // Single addresses one after another: for nftables they are one interval.
    std::vector<MergedRange> pieces(ipc::kMaxPieces);
    for (std::uint32_t i = 0; i < ipc::kMaxPieces; ++i) pieces[i] = {0x0a000000 + i, 0x0a000000 + i, i + 1};
    std::string error;
    UniqueFd file = platform::makeListFile(pieces, error);
    ASSERT_TRUE(file) << error;
    pieces = {};
    Conn member = st.helloAs(st.member);
    ASSERT_TRUE(member.send(ipc::SetList{99, ipc::kMaxPieces, ipc::kListBlockingOn}, {file.get()}));
    const std::string result = member.listError(60000);
    EXPECT_EQ(result, "ok");
    if (result == "ok") {
        ASSERT_TRUE(st.good.send(ipc::GetStatus{}));
        std::optional<ipc::Status> status;
        while (auto m = st.good.receive(2000)) {
            if (auto* s = std::get_if<ipc::Status>(&*m)) status = *s;
            if (status && status->listRevision == 99) break;
        }
        ASSERT_TRUE(status);
        EXPECT_EQ(status->pieces, ipc::kMaxPieces);
        EXPECT_EQ(status->slot, ipc::Slot::Session);
    }
    // The member leaves: its session list goes, the system list is in force again.
}

struct Case {
    const char* name;
    Attack attack;
};
const Case kCases[] = {
    {"ThousandConnectionsAtOnce", thousandConnections},
    {"ReadersOfManyUsersFillTheirSeats", readersFillTheirSeats},
    {"ClientsThatNeverRead", neverReads},
    {"FramesCutAtEveryLength", cutFrames},
    {"HeadersAnnouncingHugePayloads", hugePayloads},
    {"ListsWithWrongDescriptors", wrongDescriptors},
    {"AListFileThatShrinks", changingFile<true>},
    {"AListFileThatChangesWhileRead", changingFile<false>},
    {"PieceLimits", pieceLimits},
};

TEST_P(HostileUser, LeavesTheListAndOthersAlone) {
    Stage& st = *stage_;
    kCases[std::get<1>(GetParam())].attack(st);
    if (HasFatalFailure() || IsSkipped()) return;
    checkUnharmed(std::string("after ") + kCases[std::get<1>(GetParam())].name);
}

std::string caseNameOf(const ::testing::TestParamInfo<std::tuple<Target, int>>& info) {
    return std::string(std::get<0>(info.param) == Target::Daemon ? "Daemon_" : "InProcess_") +
           kCases[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(Table, HostileUser,
                         ::testing::Combine(::testing::Values(Target::InProcess, Target::Daemon),
                                            ::testing::Range(0, static_cast<int>(std::size(kCases)))),
                         caseNameOf);

} // namespace
} // namespace tq::service
