// tqtool enforce end to end with the eBPF backend: it closes a listed connection
// that existed before, prints the refusal of a process in its cgroup, and leaves
// nothing attached when told to stop. Runs in a network namespace and a cgroup2
// folder of its own; needs root and skips without.
#include <gtest/gtest.h>

#ifdef TQ_HAVE_HISTORY
#include "history/history_store.h"
#endif

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <bpf/bpf.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/cgroup2.h"
#include "../support/loopback.h"

namespace {

using tqtest::v4;

// The result points into the caller's object, so that object has to outlive the call it is passed
// to.
const sockaddr* sa(const sockaddr_in& a) { return reinterpret_cast<const sockaddr*>(&a); }

bool setLoopbackUp() {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    // Skipped when the read failed, so flags that were never read are not written.
    ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    ::close(s);
    return ok;
}

// Reads one line from fd (unbuffered), waiting at most the given time.
bool readLine(int fd, std::string& line, std::chrono::milliseconds wait) {
    line.clear();
    // The deadline is fixed once, so the time given covers the whole line and not each byte of it.
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
        // One byte at a time: what follows the newline stays in the pipe for the next call. End of
        // file makes read return 0, so a tool that has quit ends the wait early with false.
        char c;
        if (::read(fd, &c, 1) != 1) return false;
        if (c == '\n') return true;
        line.push_back(c);
    }
}

// SetUp makes the namespace, the cgroup folder and the list, startTool runs tqtool on them, and
// the tests read its output from out_ with readLine. TearDown also runs after a skip or a failed
// ASSERT, so empty strings and -1 mean "not made" and are passed over.
class TqtoolEnforce : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: CAP_BPF, CAP_NET_ADMIN and a network namespace";
        const std::string root = tq::platform::findCgroup2Mount();
        if (root.empty()) GTEST_SKIP() << "no cgroup2 hierarchy is mounted";
        // This moves the test process itself, and the children it forks inherit the namespace.
        // Each test calls it again and so gets a fresh one.
        if (::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "cannot make a network namespace: " << std::strerror(errno);
        ASSERT_TRUE(setLoopbackUp());
        cgroup_ = root + "/tq-tqtool-test-" + std::to_string(::getpid());
        if (::mkdir(cgroup_.c_str(), 0755) != 0) {
            // Saved at once, because later calls may change errno. The path is cleared so that
            // TearDown does not try to remove a folder that was not made.
            const int err = errno;
            cgroup_.clear();
            GTEST_SKIP() << "cannot make a cgroup2 folder: " << std::strerror(err);
        }
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char dir[] = "/tmp/tq-enforce-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        list_ = dir_ + "/list.p2p";
        // The temporary stream closes at the end of the statement, so the list is fully on disk
        // before the tool starts. The first range covers both addresses the tests use.
        std::ofstream(list_) << "Test range:127.0.0.79-127.0.0.80\r\nOther range:10.0.0.0-10.0.0.255\r\n";
    }

    void TearDown() override {
        // A pid of -1 would make kill signal every process it may reach, so only a real child gets
        // this far. Tests set tool_ back to -1 once they have waited for it.
        if (tool_ > 0) {
            ::kill(tool_, SIGKILL);
            ::waitpid(tool_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (!cgroup_.empty()) {
            // A cgroup folder can be removed although it shows the kernel's files, but not while a
            // live process is in it.
            EXPECT_EQ(::rmdir(cgroup_.c_str()), 0) << std::strerror(errno);
        }
        if (!dir_.empty()) {
            ::unlink(list_.c_str());
            ::unlink((dir_ + "/err").c_str());
            // These may not exist, and a failed unlink is ignored. What does exist has to go,
            // since rmdir removes only an empty folder.
            for (const char* f : {"/history.sqlite", "/history.sqlite-wal", "/history.sqlite-shm"})
                ::unlink((dir_ + f).c_str());
            ::rmdir(dir_.c_str());
        }
    }

    // No options means the bpf backend on the test's cgroup. The vector holds bare pointers, so
    // the strings behind them must live until the call returns.
    void startTool(std::vector<const char*> options = {}) {
        if (options.empty()) options = {"--backend", "bpf", "--cgroup", cgroup_.c_str()};
        int pipeFds[2];
        // Both ends close at exec, but the copy that dup2 makes on descriptor 1 stays open, so
        // stdout is the tool's only hold on the pipe.
        ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        const std::string err = dir_ + "/err";
        tool_ = ::fork();
        ASSERT_GE(tool_, 0);
        if (tool_ == 0) {
            ::dup2(pipeFds[1], 1);
            // Stderr goes to a file: out_ then carries only the lines the tests compare, and
            // errText can still tell why a start failed.
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (e >= 0) ::dup2(e, 2);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            std::vector<const char*> args{"tqtool", "enforce", list_.c_str()};
            args.insert(args.end(), options.begin(), options.end());
            // execv needs the null pointer to find the end. With the nft option the call reads:
            // tqtool enforce <list> --backend nft --seconds 60.
            args.insert(args.end(), {"--seconds", "60", nullptr});
            ::execv(TQTOOL_PATH, const_cast<char* const*>(args.data()));
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        out_ = pipeFds[0];
    }

    std::string errText() const {
        std::ifstream in(dir_ + "/err");
        std::string text, line;
        while (std::getline(in, line)) text += line + "\n";
        return text;
    }

    // startTool passes list_ to the tool and TearDown unlinks it, so a test that points it
    // elsewhere has to put it back.
    std::string cgroup_, dir_, list_;
    pid_t tool_ = -1;
    int out_ = -1;
};

TEST_F(TqtoolEnforce, ClosesOldConnectionPrintsRefusalAndCleansUp) {
    // A connection to a listed address made before the list is in force.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose. getsockname then writes the real port into at, for the
    // connect and for the expected line.
    auto at = v4("127.0.0.80", 0);
    ASSERT_EQ(::bind(listener, sa(at), sizeof at), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof at;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len);
    const unsigned port = ntohs(at.sin_port);
    const int old = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // This succeeds without an accept, because the kernel completes the handshake into the listen
    // backlog.
    ASSERT_EQ(::connect(old, sa(at), sizeof at), 0);

    const std::string history = dir_ + "/history.sqlite";
#ifdef TQ_HAVE_HISTORY
    startTool({"--backend", "bpf", "--cgroup", cgroup_.c_str(), "--history", history.c_str()});
#else
    startTool();
#endif
    std::string line;
    // False means that the tool quit or that the time ran out. A backend reported as unavailable
    // skips the test, and other causes fail it.
    if (!readLine(out_, line, std::chrono::seconds(20))) {
        const std::string err = errText();
        ::close(listener);
        ::close(old);
        if (err.find("unavailable") != std::string::npos) GTEST_SKIP() << err;
        FAIL() << "tqtool enforce did not start: " << err;
    }
    EXPECT_EQ(line, "in force with bpf: 2 ranges as 2 pieces");
    ASSERT_TRUE(readLine(out_, line, std::chrono::seconds(5)));
    EXPECT_EQ(line, "closed tcp 127.0.0.80:" + std::to_string(port) + " - Test range");
    char c;
    errno = 0;
    // Read only after the "closed" line, so the socket is already gone. A normal close by the peer
    // would give 0 and a reset ECONNRESET; ECONNABORTED is the mark of a socket destroyed by the
    // kernel.
    EXPECT_EQ(::recv(old, &c, 1, 0), -1);
    EXPECT_EQ(errno, ECONNABORTED);
    ::close(old);
    ::close(listener);

    // A process of the cgroup, named like a familiar client, tries a listed address.
    const pid_t client = ::fork();
    ASSERT_GE(client, 0);
    // The child leaves only through _exit, so it never runs the rest of the test: 2 means it could
    // not join the cgroup, 1 that the connect was not refused as expected, 0 success.
    if (client == 0) {
        // Writing "0" moves the writer itself. It has to come before the connect, since the
        // programs act on processes of this cgroup.
        const int p = ::open((cgroup_ + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
        if (p < 0 || ::write(p, "0", 1) != 1) ::_exit(2);
        ::close(p);
        ::prctl(PR_SET_NAME, "curl");
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto to = v4("127.0.0.79", 8077);
        // Nothing listens on this port, so a connect that was let through would fail with
        // ECONNREFUSED. EPERM shows the refusal came from the cgroup program.
        const bool refused = ::connect(s, sa(to), sizeof to) == -1 && errno == EPERM;
        ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ::waitpid(client, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "connect was not refused with EPERM";
    ASSERT_TRUE(readLine(out_, line, std::chrono::seconds(5)));
    EXPECT_EQ(line, "blocked out tcp 127.0.0.79:8077 pid " + std::to_string(client) + " curl - Test range");

    ASSERT_EQ(::kill(tool_, SIGTERM), 0);
    // The query below makes sense only after the tool has fully exited.
    ASSERT_EQ(::waitpid(tool_, &status, 0), tool_);
    tool_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const int cg = ::open(cgroup_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (auto type : {BPF_CGROUP_INET4_CONNECT, BPF_CGROUP_UDP4_SENDMSG, BPF_CGROUP_INET6_CONNECT,
                      BPF_CGROUP_UDP6_SENDMSG, BPF_CGROUP_INET_INGRESS}) {
        // count goes in as the room in ids and comes back as the number of programs attached, so
        // it is set anew for each type.
        std::uint32_t ids[4], count = 4, flags = 0;
        ASSERT_EQ(bpf_prog_query(cg, type, 0, &flags, ids, &count), 0);
        EXPECT_EQ(count, 0u) << "left attached after SIGTERM";
    }
    ::close(cg);
#ifdef TQ_HAVE_HISTORY
    // The refused flow is in the history once, with what the kernel knew of it.
    const auto store = tq::history::Store::open(history);
    ASSERT_NE(store, nullptr);
    const auto rows = store->search({});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].dir, "out");
    EXPECT_EQ(rows[0].proto, "tcp");
    EXPECT_EQ(rows[0].remoteAddr, 0x7F00004Fu); // 127.0.0.79
    EXPECT_EQ(rows[0].remotePort, 8077);
    EXPECT_EQ(rows[0].pid, client);
    EXPECT_EQ(rows[0].comm, "curl");
    EXPECT_EQ(rows[0].name, "Test range");
#endif
}

// The nftables backend through tqtool: refusals printed (NFLOG names no process),
// the forward chain only with --forward, nothing left after SIGTERM.
TEST_F(TqtoolEnforce, NftBackendRefusesPrintsAndCleansUp) {
    // Each round runs a tool from start to exit, so the second also shows that the first left
    // nothing in its way.
    for (const bool forward : {false, true}) {
        SCOPED_TRACE(forward ? "--forward" : "no --forward");
        std::vector<const char*> options{"--backend", "nft"};
        if (forward) options.push_back("--forward");
        startTool(options);
        std::string line;
        if (!readLine(out_, line, std::chrono::seconds(20))) {
            const std::string err = errText();
            if (err.find("unavailable") != std::string::npos) GTEST_SKIP() << err;
            FAIL() << "tqtool enforce did not start: " << err;
        }
        EXPECT_EQ(line, "in force with nft: 2 ranges as 2 pieces");

        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto to = v4("127.0.0.79", 8077);
        errno = 0;
        EXPECT_EQ(::connect(s, sa(to), sizeof to), -1);
        // A port without a listener gives the same errno, so it is the "blocked out" line below
        // that proves the block.
        EXPECT_EQ(errno, ECONNREFUSED);
        ::close(s);
        ASSERT_TRUE(readLine(out_, line, std::chrono::seconds(5)));
        EXPECT_EQ(line, "blocked out tcp 127.0.0.79:8077 - Test range");

        std::string ruleset;
        if (FILE* f = ::popen("nft list table inet thornquill 2>&1", "r")) {
            char buf[256];
            while (std::fgets(buf, sizeof buf, f)) ruleset += buf;
            ::pclose(f);
        }
        // Checked both ways: the hook must be there with --forward and absent without it. Errors
        // of nft land in ruleset too and show in the message.
        EXPECT_EQ(ruleset.find("hook forward") != std::string::npos, forward) << ruleset;

        int status = 0;
        ASSERT_EQ(::kill(tool_, SIGTERM), 0);
        ASSERT_EQ(::waitpid(tool_, &status, 0), tool_);
        tool_ = -1;
        ::close(out_);
        // The next round's startTool overwrites both fields, and TearDown must not act on a reaped
        // pid or a closed descriptor.
        out_ = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // nft exits with an error when the table does not exist.
        EXPECT_NE(::system("nft list table inet thornquill >/dev/null 2>&1"), 0) << "table left after SIGTERM";
    }
}

} // namespace

// An allow for a while, from tqtool allow, taken in force by a running enforce of the
// folder within a second, and out of force again when it ends.
TEST_F(TqtoolEnforce, AllowForAWhileComesAndGoesWithoutARestart) {
    const std::string folder = dir_ + "/folder";
    // The destructor runs on every return, failed ASSERTs included, and before TearDown, whose
    // rmdir needs dir_ to be empty.
    struct Cleanup {
        std::string path;
        ~Cleanup() { std::filesystem::remove_all(path); }
    } cleanup{folder};
    std::filesystem::create_directory(folder);
    std::ofstream(folder + "/thornset.p2p") << "Test range:127.0.0.79-127.0.0.80\r\nOther range:10.0.0.0-10.0.0.255\r\n";
    const std::string listFile = list_;
    // Lent to startTool for one call, so that the tool gets the folder instead of the list file.
    list_ = folder;
    startTool({"--backend", "nft"});
    list_ = listFile;
    std::string line;
    if (!readLine(out_, line, std::chrono::seconds(20))) {
        const std::string err = errText();
        if (err.find("unavailable") != std::string::npos) GTEST_SKIP() << err;
        FAIL() << "tqtool enforce did not start: " << err;
    }
    EXPECT_EQ(line, "in force with nft: 2 ranges as 2 pieces");
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // With a real listener on the listed address, whether a connect passes depends on the rules
    // alone.
    auto at = v4("127.0.0.79", 0);
    ASSERT_EQ(::bind(listener, sa(at), sizeof at), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    socklen_t len = sizeof at;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len);
    const auto connects = [&] {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool ok = ::connect(s, sa(at), sizeof at) == 0;
        ::close(s);
        return ok;
    };
    EXPECT_FALSE(connects()) << "listed: refused";
    std::string allow = TQTOOL_PATH;
    allow.append(" allow '").append(folder).append("' 127.0.0.79 --for 3s >/dev/null");
    ASSERT_EQ(std::system(allow.c_str()), 0);
    // Refusal lines may come first; the change comes within a second or two.
    bool changed = false;
    while (!changed && readLine(out_, line, std::chrono::seconds(3))) changed = line.rfind("allows changed", 0) == 0;
    ASSERT_TRUE(changed) << "the allow was not taken in force";
    EXPECT_EQ(line, "allows changed: 2 pieces in force"); // 127.0.0.80 and the other range
    // Has to run before the three seconds of the allow are over, so nothing slow belongs between
    // the change line and this.
    EXPECT_TRUE(connects()) << "allowed for a while: passes";
    changed = false;
    while (!changed && readLine(out_, line, std::chrono::seconds(6))) changed = line.rfind("allows changed", 0) == 0;
    ASSERT_TRUE(changed) << "the allow's end was not taken in force";
    EXPECT_FALSE(connects()) << "the allow ended: refused again";
    ::close(listener);
}
