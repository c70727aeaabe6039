#include "service/service.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/folder_policy.h"
#include "../support/service_records.h"
#include "core/open_file.h"
#include "platform/fake/fake_enforce_backend.h"
#include "service/backend_choice.h"

namespace tq::service {
namespace {

using platform::UniqueFd;

// Whether cond becomes true within five seconds.
template <class F>
bool waitFor(F cond) {
    for (int i = 0; i < 500; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

// One client connection speaking the protocol, with timeouts instead of hangs.
class TestClient {
public:
    explicit TestClient(const std::string& path) {
        std::string error;
        fd_ = platform::connectUnix(path, false, error);
        EXPECT_TRUE(fd_) << error;
    }
    bool send(const ipc::Message& m, int passFd = -1) {
        std::vector<std::uint8_t> bytes;
        return ipc::encode(m, bytes) && platform::sendRecord(fd_.get(), bytes, passFd) == platform::IoStatus::Ok;
    }
    bool sendBytes(const std::vector<std::uint8_t>& bytes, int passFd = -1) {
        return platform::sendRecord(fd_.get(), bytes, passFd) == platform::IoStatus::Ok;
    }
    // The next message; nullopt at the end of the connection or after the timeout.
    std::optional<ipc::Message> receive(int timeoutMs = 5000) { return tqtest::receiveMessage(fd_.get(), timeoutMs); }
    template <class T>
    std::optional<T> receiveAs(int timeoutMs = 5000) {
        auto m = receive(timeoutMs);
        if (!m || !std::holds_alternative<T>(*m)) return std::nullopt;
        return std::get<T>(*m);
    }
    // Whether the service closed this connection (end of stream within the timeout).
    bool closedByPeer() { return tqtest::closedByPeer(fd_.get(), 5000); }
    std::optional<ipc::Status> hello() {
        if (!send(ipc::Hello{"test"})) return std::nullopt;
        return receiveAs<ipc::Status>();
    }
    std::optional<ipc::ListResult> setList(const std::vector<MergedRange>& pieces, std::uint64_t revision) {
        std::string error;
        UniqueFd file = platform::makeListFile(pieces, error);
        if (!file) return std::nullopt;
        if (!send(ipc::SetList{revision, static_cast<std::uint32_t>(pieces.size())}, file.get())) return std::nullopt;
        // A list put in force is announced to every client, the sender too, before its result.
        for (;;) {
            auto m = receive();
            if (!m || std::holds_alternative<ipc::ListResult>(*m))
                return m ? std::optional(std::get<ipc::ListResult>(*m)) : std::nullopt;
            if (!std::holds_alternative<ipc::Status>(*m)) return std::nullopt;
        }
    }
    int fd() const { return fd_.get(); }

private:
    UniqueFd fd_;
};

// The service with the fake backend on a socket in a temporary folder, served by a thread.
class ServiceTest : public ::testing::Test {
protected:
    void start(ServiceConfig config, Sweeper sweeper = {}) {
        char tmpl[] = "/tmp/tq-service-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ::chmod(dir_.c_str(), 0755); // another uid must reach the socket
        path_ = dir_ + "/socket";
        service_ = std::make_unique<Service>(std::make_unique<enforce::FakeBackend>(shared_),
                                             std::vector<std::string>{"bpf: not here"}, config, std::move(sweeper),
                                             [this](const std::string& line) {
                                                 std::lock_guard lock(logMutex_);
                                                 log_.push_back(line);
                                             });
        service_->restoreSystemList();
        std::string error;
        ASSERT_TRUE(service_->listen(path_, error)) << error;
        stop_ = UniqueFd(::eventfd(0, EFD_CLOEXEC));
        thread_ = std::thread([this] { ran_ = service_->run(stop_.get()); });
    }
    void TearDown() override {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(stop_.get(), &one, sizeof one);
            thread_.join();
            EXPECT_TRUE(ran_);
            EXPECT_TRUE(shared_.removed);
        }
        service_.reset();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
        // Only once the service has stopped: it may still be saving its state there.
        if (!stateDir_.empty()) std::filesystem::remove_all(stateDir_);
    }
    static ServiceConfig memberConfig() {
        ServiceConfig c;
        c.listGroup = ::getgid();
        return c;
    }

    // The lines that say what changed in force (each ends with what is in force now).
    std::vector<std::string> changeLines() {
        std::lock_guard lock(logMutex_);
        std::vector<std::string> lines;
        for (const std::string& line : log_)
            if (line.find("in force now: ") != std::string::npos) lines.push_back(line);
        return lines;
    }

    enforce::FakeBackend::Shared shared_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
    std::unique_ptr<Service> service_;
    std::string dir_, path_, stateDir_;
    UniqueFd stop_;
    std::thread thread_;
    std::atomic<bool> ran_{false};
};

const std::vector<MergedRange> kPieces = {{0x7f00004f, 0x7f00004f, 2}, {0x7f000050, 0x7f00005f, 1}};

TEST_F(ServiceTest, HelloAnswersWithTheStatus) {
    start(memberConfig());
    TestClient c(path_);
    const auto status = c.hello();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->backend, "fake");
    EXPECT_EQ(status->whyNot, std::vector<std::string>{"bpf: not here"});
    EXPECT_EQ(status->pieces, 0u);
    EXPECT_TRUE(status->mayChangeList);
}

TEST_F(ServiceTest, AListPassedAsADescriptorIsPutInForce) {
    std::vector<std::vector<MergedRange>> swept;
    start(memberConfig(), [&](const Policy& p, std::vector<enforce::BlockEvent>&) { swept.push_back(p.pieces); });
    TestClient c(path_);
    ASSERT_TRUE(c.hello());
    const auto result = c.setList(kPieces, 41);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok) << result->error;
    EXPECT_EQ(result->revision, 41u);
    EXPECT_EQ(result->pieces, 2u);
    ASSERT_EQ(shared_.loadCount(), 1u);
    const auto loaded = shared_.lastLoad();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[1].first, 0x7f000050u);
    EXPECT_EQ(loaded[1].row, 1u);
    ASSERT_TRUE(c.send(ipc::GetStatus{}));
    const auto status = c.receiveAs<ipc::Status>();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->pieces, 2u);
    EXPECT_EQ(status->listRevision, 41u);
    ASSERT_EQ(swept.size(), 1u); // the existing connections were swept with the new list
    EXPECT_EQ(swept[0].size(), 2u);
}

TEST_F(ServiceTest, BadListsAreRefusedAndTheConnectionStays) {
    start(memberConfig());
    TestClient c(path_);
    ASSERT_TRUE(c.hello());
    // Overlapping pieces.
    auto result = c.setList({{10, 20, 1}, {15, 30, 2}}, 1);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);
    EXPECT_NE(result->error.find("overlaps"), std::string::npos) << result->error;
    // A count that does not match the file.
    std::string error;
    UniqueFd file = platform::makeListFile(kPieces, error);
    ASSERT_TRUE(c.send(ipc::SetList{2, 3}, file.get()));
    result = c.receiveAs<ipc::ListResult>();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);
    // Not a regular file: a pipe would let the sender stall the service.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    UniqueFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
    ASSERT_TRUE(c.send(ipc::SetList{3, 0}, readEnd.get()));
    result = c.receiveAs<ipc::ListResult>();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(shared_.loadCount(), 0u);
    // The kernel refusing a sound list is reported too, and the old list stays.
    {
        std::lock_guard lock(shared_.mutex);
        shared_.refuseLoads = true;
    }
    result = c.setList(kPieces, 4);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);
    EXPECT_NE(result->error.find("refused by the test"), std::string::npos);
    ASSERT_TRUE(c.send(ipc::GetStatus{}));
    const auto status = c.receiveAs<ipc::Status>();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->pieces, 0u);
}

TEST_F(ServiceTest, AMalformedMessageClosesOnlyItsConnection) {
    start(memberConfig());
    TestClient good(path_);
    ASSERT_TRUE(good.hello());
    struct Case {
        const char* what;
        std::function<void(TestClient&)> act;
    };
    std::string error;
    const std::vector<Case> cases = {
        {"garbage", [](TestClient& c) { c.sendBytes({0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5}); }},
        {"a truncated frame", [](TestClient& c) {
             std::vector<std::uint8_t> b;
             ipc::encode(ipc::Hello{"abc"}, b);
             b.pop_back();
             c.sendBytes(b);
         }},
        {"an oversized record", [](TestClient& c) { c.sendBytes(std::vector<std::uint8_t>(ipc::kMaxFrame + 1, 0)); }},
        {"a message before hello", [](TestClient& c) { c.send(ipc::GetStatus{}); }},
        {"a list without its descriptor", [](TestClient& c) {
             c.hello();
             c.send(ipc::SetList{1, 0});
         }},
        {"a descriptor with another message", [](TestClient& c) {
             c.hello();
             c.send(ipc::GetStatus{}, c.fd());
         }},
        {"a message only the service sends", [](TestClient& c) {
             c.hello();
             c.send(ipc::Status{});
         }},
    };
    for (const Case& k : cases) {
        TestClient bad(path_);
        k.act(bad);
        EXPECT_TRUE(bad.closedByPeer()) << k.what;
        ASSERT_TRUE(good.send(ipc::GetStatus{})) << k.what;
        EXPECT_TRUE(good.receiveAs<ipc::Status>()) << k.what;
    }
    EXPECT_EQ(service_->clientCount(), 1u);
}

// A user who connects in a loop gets a few lines in the log, not one a connection: the
// journal must keep room for the lines that say who changed what is in force.
TEST_F(ServiceTest, AUsersConnectionsGetAFewLogLinesAndChangesAlwaysOne) {
    ServiceConfig config = memberConfig();
    config.peerLogLines = 3;
    start(config);
    for (int i = 0; i < 10; ++i) {
        TestClient bad(path_);
        ASSERT_TRUE(bad.sendBytes({0x54, 0x51}));
        EXPECT_TRUE(bad.closedByPeer());
    }
    TestClient admin(path_);
    ASSERT_TRUE(admin.hello());
    ASSERT_TRUE(admin.setList({{10, 20, 1}}, 4) && waitFor([&] { return changeLines().size() == 1; }));
    std::lock_guard lock(logMutex_);
    const std::string uid = std::to_string(::getuid());
    EXPECT_EQ(std::count_if(log_.begin(), log_.end(),
                            [](const std::string& l) { return l.starts_with("closing client "); }),
              3);
    EXPECT_EQ(std::count(log_.begin(), log_.end(),
                         "further lines about connections of uid " + uid + " are left out for up to 60 s"),
              1);
    // The hello of the client that then changed the list was left out; its change was not.
    EXPECT_EQ(std::count_if(log_.begin(), log_.end(), [](const std::string& l) { return l.starts_with("client "); }),
              0);
    EXPECT_EQ(log_.back().find("session list of 1 pieces set by"), 0u) << log_.back();
}

TEST_F(ServiceTest, APeerOutsideTheGroupCannotChangeTheList) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may always change the list; the forked-user test covers root";
    ServiceConfig config;
    // A group this process is not in.
    std::vector<gid_t> mine(static_cast<std::size_t>(::getgroups(0, nullptr)) + 1);
    mine.resize(static_cast<std::size_t>(::getgroups(static_cast<int>(mine.size()), mine.data())));
    gid_t other = 60000;
    while (other == ::getgid() || std::find(mine.begin(), mine.end(), other) != mine.end()) ++other;
    config.listGroup = other;
    start(config);
    TestClient c(path_);
    const auto status = c.hello();
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->mayChangeList);
    const auto result = c.setList(kPieces, 5);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);
    EXPECT_NE(result->error.find("not allowed"), std::string::npos);
    EXPECT_EQ(shared_.loadCount(), 0u);
    // Reading stays open to it.
    ASSERT_TRUE(c.send(ipc::GetStatus{}));
    EXPECT_TRUE(c.receiveAs<ipc::Status>());
}

TEST_F(ServiceTest, AnotherUserOutsideTheGroupCannotChangeTheList) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    ServiceConfig config;
    config.listGroup = 60001; // a group the child is not in
    start(config);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // nobody, with no supplementary groups
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(10);
        TestClient c(path_);
        const auto status = c.hello();
        if (!status) ::_exit(11);
        if (status->mayChangeList) ::_exit(12);
        const auto result = c.setList(kPieces, 6);
        if (!result) ::_exit(13);
        if (result->ok) ::_exit(14);
        ::_exit(0);
    }
    int wstatus = 0;
    ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    EXPECT_EQ(shared_.loadCount(), 0u);
    // Root itself may.
    TestClient root(path_);
    ASSERT_TRUE(root.hello());
    const auto result = root.setList(kPieces, 7);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok);
}

TEST_F(ServiceTest, RefusalsGoToTheListsOwnerOncePerFlowWithItsRow) {
    // The record (the service's history) gets every refusal, a flow's repeats too (it counts
    // them in the flow's row), with the range's name.
    std::mutex recordedMutex;
    std::vector<enforce::BlockEvent> recorded;
    ServiceConfig config = memberConfig();
    std::vector<std::string> recordedNames;
    config.onRefusal = [&](const enforce::BlockEvent& e, std::string_view name) {
        const std::lock_guard lock(recordedMutex);
        recorded.push_back(e);
        recordedNames.emplace_back(name);
    };
    start(config, [](const Policy&, std::vector<enforce::BlockEvent>& closed) {
        enforce::BlockEvent e;
        e.protocol = enforce::Protocol::Tcp;
        e.remote = 0x7f000055;
        e.port = 443;
        closed.push_back(e);
    });
    TestClient all(path_), other(path_), setter(path_);
    for (TestClient* c : {&all, &other, &setter}) {
        ASSERT_TRUE(c->hello());
        ASSERT_TRUE(c->send(ipc::Subscribe{c == &all ? std::uint8_t{ipc::kSubscribeBlocks | ipc::kSubscribeAll}
                                                     : ipc::kSubscribeBlocks}));
        // A round trip on the same connection: the subscription is in place before the list comes.
        ASSERT_TRUE(c->send(ipc::GetStatus{}));
        ASSERT_TRUE(c->receiveAs<ipc::Status>());
    }
    ASSERT_TRUE(setter.setList(kPieces, 9));
    // The new status reaches every client; only the setter's says the list is its own.
    for (TestClient* c : {&all, &other}) {
        auto s = c->receiveAs<ipc::Status>();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->slot, ipc::Slot::Session);
        EXPECT_FALSE(s->yours);
    }
    // The connection the sweep closed comes first, to the owner and to the one who asked for all.
    for (TestClient* c : {&setter, &all}) {
        auto e = c->receiveAs<ipc::BlockEvent>();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->address, 0x7f000055u);
        EXPECT_EQ(e->row, 1u);
        EXPECT_EQ(e->listRevision, 9u);
    }

    enforce::BlockEvent refused;
    refused.direction = enforce::Direction::Out;
    refused.protocol = enforce::Protocol::Udp;
    refused.remote = 0x7f00004f;
    refused.port = 8077;
    refused.pid = 4321;
    refused.comm = "nc\x01";
    // Three datagrams of one flow are one refusal.
    for (int i = 0; i < 3; ++i) shared_.inject(refused);
    auto e = setter.receiveAs<ipc::BlockEvent>();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->protocol, ipc::Protocol::Udp);
    EXPECT_EQ(e->address, 0x7f00004fu);
    EXPECT_EQ(e->port, 8077);
    EXPECT_EQ(e->pid, 4321u);
    EXPECT_EQ(e->comm, "nc?");
    EXPECT_EQ(e->row, 2u);
    EXPECT_EQ(e->count, 1u);
    ASSERT_TRUE(setter.send(ipc::GetStatus{}));
    auto s = setter.receiveAs<ipc::Status>(); // nothing else came before it
    ASSERT_TRUE(s);
    EXPECT_EQ(s->blockedFlows, 2u);
    EXPECT_TRUE(s->yours);
    EXPECT_FALSE(other.receive(200)); // neither its list nor asked for all: nothing
    const std::lock_guard lock(recordedMutex);
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_EQ(recorded[0].remote, 0x7f000055u);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(recorded[i].remote, 0x7f00004fu);
        EXPECT_EQ(recorded[i].protocol, enforce::Protocol::Udp);
        EXPECT_EQ(recorded[i].pid, 4321u);
        EXPECT_EQ(recordedNames[i], recordedNames[1]);
    }
}

// The system list, a session list over it, a second window's list replacing the first,
// and what each departure leaves in force.
TEST_F(ServiceTest, ASessionListLivesWithItsWindowAndTheSystemListReturns) {
    start(memberConfig());
    const std::vector<MergedRange> systemList = {{10, 20, 1}};
    const std::vector<MergedRange> first = {{30, 40, 1}};
    const std::vector<MergedRange> second = {{50, 60, 1}, {70, 70, 2}};
    const auto setList = [](TestClient& c, const std::vector<MergedRange>& pieces, std::uint64_t rev,
                            std::uint8_t flags) -> std::optional<ipc::ListResult> {
        std::string error;
        UniqueFd file = platform::makeListFile(pieces, error);
        if (!file ||
            !c.send(ipc::SetList{rev, static_cast<std::uint32_t>(pieces.size()), flags}, file.get()))
            return std::nullopt;
        for (;;) { // statuses come first
            auto m = c.receive();
            if (!m) return std::nullopt;
            if (auto* r = std::get_if<ipc::ListResult>(&*m)) return *r;
        }
    };
    const auto lastStatus = [](TestClient& c) {
        c.send(ipc::GetStatus{});
        std::optional<ipc::Status> last;
        while (auto m = c.receive(300)) {
            if (auto* st = std::get_if<ipc::Status>(&*m)) last = *st;
        }
        return last;
    };
    TestClient admin(path_);
    ASSERT_TRUE(admin.hello());
    ASSERT_TRUE(setList(admin, systemList, 1, ipc::kListBlockingOn | ipc::kListSystem)->ok);
    EXPECT_EQ(shared_.lastLoad(), systemList);
    {
        TestClient w1(path_);
        ASSERT_TRUE(w1.hello());
        auto r = setList(w1, first, 5, ipc::kListBlockingOn | ipc::kListAllowHttp);
        ASSERT_TRUE(r && r->ok);
        EXPECT_EQ(shared_.lastLoad(), first);
        EXPECT_TRUE(shared_.allowHttp.back());
        {
            TestClient w2(path_);
            ASSERT_TRUE(w2.hello());
            ASSERT_TRUE(setList(w2, second, 1, ipc::kListBlockingOn)->ok);
            EXPECT_EQ(shared_.lastLoad(), second);
            auto s1 = lastStatus(w1); // the first window learns its list is no longer in force
            ASSERT_TRUE(s1);
            EXPECT_FALSE(s1->yours);
            EXPECT_EQ(s1->slot, ipc::Slot::Session);
            EXPECT_EQ(s1->ownerPid, static_cast<std::uint32_t>(::getpid()));
        } // the second window quits: its list goes, the system list is in force again
        ASSERT_TRUE(waitFor([&] { return shared_.lastLoad() == systemList; }));
        auto s = lastStatus(admin);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->slot, ipc::Slot::System);
        EXPECT_EQ(s->listRevision, 1u);
    }
    // A kept session list outlives its window as the system list.
    {
        TestClient w3(path_);
        ASSERT_TRUE(w3.hello());
        ASSERT_TRUE(setList(w3, first, 2, ipc::kListBlockingOn | ipc::kListKeep)->ok);
    }
    auto s = lastStatus(admin);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->slot, ipc::Slot::System);
    EXPECT_EQ(s->listRevision, 2u);
    EXPECT_EQ(shared_.lastLoad(), first);
    // Withdrawing the system list leaves nothing in force.
    ASSERT_TRUE(admin.send(ipc::Withdraw{true}));
    ASSERT_TRUE(waitFor([&] { return shared_.lastLoad().empty(); }));
    s = lastStatus(admin);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->slot, ipc::Slot::None);
    EXPECT_FALSE(s->blockingOn);

    // Each change is one line naming who made it, the list's revision and pieces, and what
    // is in force after it: enough to answer "who turned this off?" from the journal.
    const std::string peer = "pid " + std::to_string(::getpid()) + " uid " + std::to_string(::getuid()) + " (test)";
    const std::string user = "uid " + std::to_string(::getuid()) + " (test)";
    const std::vector<std::string> expected = {
        "system list of 1 pieces set by " + peer + ", revision 1; in force now: the system list of " + user +
            ": 1 pieces, revision 1",
        "session list of 1 pieces set by " + peer + ", revision 5; in force now: the session list of " + peer +
            ": 1 pieces, revision 5",
        "session list of 2 pieces set by " + peer + ", revision 1; it replaces the session list of " + peer +
            ": 1 pieces, revision 5; in force now: the session list of " + peer + ": 2 pieces, revision 1",
        "the session list of a closed window was withdrawn; it was the list of " + peer +
            ": 2 pieces, revision 1; in force now: the system list of " + user + ": 1 pieces, revision 1",
        "session list of 1 pieces set by " + peer + ", revision 2; in force now: the session list of " + peer +
            ": 1 pieces, revision 2",
        "the session list stays in force as the system list: its window asked to keep it; it replaces the system "
        "list of " + user + ": 1 pieces, revision 1; in force now: the system list of " + user +
            ": 1 pieces, revision 2",
        "system list withdrawn by " + peer + "; it was the list of " + user + ": 1 pieces, revision 2; in force now: "
        "no list",
    };
    EXPECT_EQ(changeLines(), expected);
}

// An allow with an expiry travels beside the system list: cut out at once, back in force
// at its end without anyone asking, and the next start does not cut it once it ended.
// kPieces as the system list with allows cut out of it (the second piece's): one piece in force.
void setSystemListWithAllows(TestClient& admin, const std::vector<TemporaryAllow>& allows) {
    std::string error;
    UniqueFd file = platform::makeListFile(kPieces, error, ipc::encodeAllows(allows));
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(admin.send(ipc::SetList{.revision = 9, .pieces = 2,
                                        .flags = ipc::kListBlockingOn | ipc::kListSystem, .namesBytes = 0,
                                        .allows = static_cast<std::uint32_t>(allows.size())},
                           file.get()));
    std::optional<ipc::ListResult> result;
    while (auto m = admin.receive()) {
        if (auto* r = std::get_if<ipc::ListResult>(&*m)) {
            result = *r;
            break;
        }
    }
    ASSERT_TRUE(result && result->ok) << (result ? result->error : "no answer");
    EXPECT_EQ(result->pieces, 1u);
}

TEST_F(ServiceTest, AnAllowForAWhileEndsInTheServiceItself) {
    ServiceConfig config = memberConfig();
    char tmpl[] = "/tmp/tq-service-state-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string stateDir = tmpl;
    stateDir_ = stateDir; // removed however the test ends, after the service has stopped
    config.stateDir = stateDir;
    start(config);
    TestClient admin(path_);
    ASSERT_TRUE(admin.hello());
    const std::vector<TemporaryAllow> allows = {{{0x7f000050, 0x7f00005f}, epochNow() + 2}};
    setSystemListWithAllows(admin, allows);
    ASSERT_TRUE(waitFor([&] { return shared_.lastLoad() == kPieces; })) << "the allow's end was not put in force";
    EXPECT_GE(epochNow(), allows[0].expiresEpoch);
    std::string error;
    // The kept file still holds the allow; read after its end it gives the whole list.
    std::string bytes;
    ASSERT_TRUE(readWholeFile(std::filesystem::path(stateDir) / "system.list", bytes));
    SavedList kept;
    ASSERT_TRUE(decodeSavedList({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, kept, error));
    cutAllows(kept, epochNow());
    EXPECT_EQ(kept.policy.pieces, kPieces);
}

// When the kernel refuses the list without an allow that ended, the status keeps saying what
// the kernel holds, and the end is tried again until the kernel takes it.
TEST_F(ServiceTest, AnAllowsEndTheKernelRefusesIsTriedAgain) {
    start(memberConfig());
    TestClient admin(path_);
    ASSERT_TRUE(admin.hello());
    const std::int64_t end = epochNow() + 1;
    setSystemListWithAllows(admin, {{{0x7f000050, 0x7f00005f}, end}});
    ASSERT_EQ(shared_.lastLoad(), (std::vector<MergedRange>{kPieces[0]}));
    {
        std::lock_guard lock(shared_.mutex);
        shared_.refuseLoads = true;
    }
    ASSERT_TRUE(waitFor([&] { return epochNow() > end + 1; }));
    const auto piecesInStatus = [&] {
        std::optional<ipc::Status> last;
        admin.send(ipc::GetStatus{});
        while (auto m = admin.receive(300))
            if (auto* st = std::get_if<ipc::Status>(&*m)) last = *st;
        return last ? last->pieces : 0u;
    };
    EXPECT_EQ(piecesInStatus(), 1u) << "the status must say what the kernel holds";
    {
        std::lock_guard lock(shared_.mutex);
        shared_.refuseLoads = false;
    }
    ASSERT_TRUE(waitFor([&] { return shared_.lastLoad() == kPieces; })) << "the allow's end was not tried again";
    EXPECT_EQ(piecesInStatus(), 2u);
    std::lock_guard lock(logMutex_);
    const auto refusalLine = [](const std::string& l) {
        return l.starts_with("an allow ended, but the kernel refused");
    };
    EXPECT_EQ(std::count_if(log_.begin(), log_.end(), refusalLine), 1);
}

// A list the previous run left in force waits a while for its window, then goes. A list the
// kernel refused meanwhile replaced nothing: the wait still ends with the withdraw.
TEST_F(ServiceTest, ARefusedListDoesNotKeepWhatThePreviousRunLeft) {
    char tmpl[] = "/tmp/tq-service-state-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    stateDir_ = tmpl;
    ServiceConfig config = memberConfig();
    config.stateDir = stateDir_;
    config.adoptedGraceMs = 1500;
    shared_.adopted = true;
    shared_.refuseLoads = true;
    start(config);
    TestClient window(path_);
    ASSERT_TRUE(window.hello());
    const auto refused = window.setList(kPieces, 3);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    {
        std::lock_guard lock(shared_.mutex);
        shared_.refuseLoads = false;
    }
    ASSERT_TRUE(waitFor([&] { return shared_.loadCount() == 1; })) << "the list left in force was never withdrawn";
    EXPECT_TRUE(shared_.lastLoad().empty());
}

TEST(BackendChoice, TakesBpfThenNftThenNoneAndSaysWhy) {
    struct Named final : enforce::Backend {
        explicit Named(const char* n) : n_(n) {}
        const char* name() const override { return n_; }
        using Backend::load;
        bool load(const Policy&, std::string&) override { return true; }
        int eventFd() const override { return -1; }
        void drainEvents(std::vector<enforce::BlockEvent>&) override {}
        void remove() override {}
        const char* n_;
    };
    const auto ok = [](const char* n) {
        return [n](const enforce::BackendOptions&, std::string&) { return std::make_unique<Named>(n); };
    };
    const auto missing = [](const char* why) {
        return [why](const enforce::BackendOptions&, std::string& w) {
            w = why;
            return std::unique_ptr<enforce::Backend>();
        };
    };
    struct Case {
        BackendPreference pref;
        BackendFactories f;
        const char* chosen;
        std::vector<std::string> whyNot;
        bool forward = false;
    };
    const std::string noForward = "bpf: it cannot refuse forwarded traffic (gateway mode needs nftables)";
    const std::vector<Case> cases = {
        {BackendPreference::Auto, {ok("bpf"), ok("nft")}, "bpf", {}},
        {BackendPreference::Auto, {missing("no CAP_BPF"), ok("nft")}, "nft", {"bpf: no CAP_BPF"}},
        {BackendPreference::Auto, {missing("a"), missing("b")}, nullptr, {"bpf: a", "nft: b"}},
        {BackendPreference::Auto, {nullptr, nullptr}, nullptr,
         {"bpf: not built into this program", "nft: not built into this program"}},
        {BackendPreference::Nft, {ok("bpf"), ok("nft")}, "nft", {}},
        {BackendPreference::Bpf, {missing("a"), ok("nft")}, nullptr, {"bpf: a"}},
        {BackendPreference::None, {ok("bpf"), ok("nft")}, nullptr, {"kernel blocking switched off (--backend none)"}},
        // A gateway: the eBPF hooks never see forwarded packets, so nftables it is, and why is said.
        {BackendPreference::Auto, {ok("bpf"), ok("nft")}, "nft", {noForward}, true},
        {BackendPreference::Bpf, {ok("bpf"), ok("nft")}, nullptr, {noForward}, true},
    };
    for (const Case& c : cases) {
        enforce::BackendOptions options;
        options.forward = c.forward;
        const BackendChoice choice = chooseBackend(c.pref, options, c.f);
        if (c.chosen) {
            ASSERT_TRUE(choice.backend);
            EXPECT_STREQ(choice.backend->name(), c.chosen);
        } else {
            EXPECT_FALSE(choice.backend);
        }
        EXPECT_EQ(choice.whyNot, c.whyNot);
    }
    BackendPreference p;
    EXPECT_TRUE(parseBackendPreference("nft", p));
    EXPECT_EQ(p, BackendPreference::Nft);
    EXPECT_FALSE(parseBackendPreference("iptables", p));
}

// A client that finds the socket's path can connect at once: the path appears only when the
// socket listens (start-up scripts and tests wait for the path, then connect). Sockets left by
// an earlier run are replaced; anything else at the path is left alone.
TEST(ServiceSocket, ItsPathAppearsOnlyWhenItListens) {
    char tmpl[] = "/tmp/tq-service-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    struct Removed {
        const std::string& dir;
        ~Removed() { std::filesystem::remove_all(dir); } // also when a check fails
    } removed{dir};
    const std::string path = dir + "/socket";
    std::string error;
    for (int round = 0; round < 200; ++round) {
        std::atomic<bool> connected{false}, returned{false};
        std::string why;
        std::thread client([&] {
            for (struct stat st;;) {
                const bool made = returned; // read first: the path may come just after
                if (::lstat(path.c_str(), &st) == 0) break;
                if (made) return; // no socket was made
            }
            connected = static_cast<bool>(platform::connectUnix(path, false, why));
        });
        UniqueFd listener = platform::listenUnix(path, 0600, error);
        returned = true;
        client.join();
        ASSERT_TRUE(listener) << error;
        ASSERT_TRUE(connected) << "round " << round << ": the path was there before the socket listened: " << why;
        ::unlink(path.c_str());
    }
    {
        // An earlier run's sockets, at the path and at the name it is made under.
        UniqueFd stale = platform::listenUnix(path, 0600, error);
        UniqueFd staleMade = platform::listenUnix(path + ".new", 0600, error);
        ASSERT_TRUE(stale && staleMade) << error;
        UniqueFd listener = platform::listenUnix(path, 0640, error);
        ASSERT_TRUE(listener) << error;
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_TRUE(platform::connectUnix(path, false, error)) << error;
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"socket"});
        ::unlink(path.c_str());
    }
    {
        const std::string plain = dir + "/plain";
        std::ofstream(plain) << "keep";
        EXPECT_FALSE(platform::listenUnix(plain, 0600, error));
        EXPECT_EQ(error, "not a socket, left alone: " + plain);
        EXPECT_EQ(std::filesystem::file_size(plain), 4u);
    }
}

} // namespace
} // namespace tq::service
