// Peak memory of thornquilld under the memory-heavy attacks of a hostile local user, beside
// the same daemon idle with the same list in force (the yardstick). Each figure is the
// daemon's VmHWM over one stage (the peak is reset between stages through clear_refs) and
// its VmRSS at the stage's end:
//   idle       a list of LIST_PIECES named pieces in force, one client subscribed
//   1000 conns one ordinary user opens 1,000 connections at once and holds them
//   non-readers every seat the service gives is taken by a client that asks and never reads
//   4Mi list   a member's session list of exactly 4,194,304 pieces, then withdrawn
//   4Mi+names  the same with every name as long as the names' limit lets it be
// As root the daemon runs with the nftables backend in a network namespace of this
// program's own, and the attackers are other uids; otherwise with no kernel backend, and
// the attackers are this user.
//
// usage: tq_service_memory THORNQUILLD [LIST_PIECES]
#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/peer_connections.h"
#include "ipc/protocol.h"
#include "platform/linux/unix_channel.h"

namespace {

using tq::platform::UniqueFd;
namespace ipc = tq::ipc;

pid_t daemonPid = -1;
std::string socketPath;

double mib(long kb) { return static_cast<double>(kb) / 1024.0; }

long statusKb(const char* field) {
    std::ifstream in("/proc/" + std::to_string(daemonPid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field) + 1, nullptr, 10);
    return -1;
}

void resetPeak() {
    std::ofstream out("/proc/" + std::to_string(daemonPid) + "/clear_refs");
    out << "5";
}

void report(const char* stage, long idleHwm) {
    const long hwm = statusKb("VmHWM:");
    std::printf("%-12s VmHWM %8.1f MiB  VmRSS %8.1f MiB  peak / idle peak %5.2f\n", stage, mib(hwm),
                mib(statusKb("VmRSS:")), idleHwm > 0 ? mib(hwm) / mib(idleHwm) : 1.0);
    std::fflush(stdout);
    resetPeak();
}

bool send(int fd, const ipc::Message& m, int passFd = -1) {
    std::vector<std::uint8_t> bytes;
    return ipc::encode(m, bytes) && tq::platform::sendRecord(fd, bytes, passFd) == tq::platform::IoStatus::Ok;
}

std::optional<ipc::Message> receive(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    std::vector<UniqueFd> fds;
    if (tq::platform::receiveRecord(fd, ipc::kMaxFrame, bytes, fds) != tq::platform::IoStatus::Ok) return std::nullopt;
    ipc::DecodeResult r = ipc::decode(bytes);
    if (r.status != ipc::DecodeStatus::Ok) return std::nullopt;
    return r.message;
}

// The ListResult that answers a SetList (announcements skipped).
std::string listResult(int fd) {
    for (;;) {
        auto m = receive(fd, 120000);
        if (!m) return "no answer";
        if (auto* r = std::get_if<ipc::ListResult>(&*m)) return r->ok ? "ok" : r->error;
    }
}

int connectSelf() { return tqtest::connectSeqpacket(socketPath); }

// count connections made as uid (this process's own when not root), handed back.
std::vector<UniqueFd> connectAs(uid_t uid, std::size_t count) {
    if (::geteuid() != 0) return tqtest::connectAs(socketPath, std::nullopt, count);
    return tqtest::connectAs(socketPath, tqtest::Identity{uid, 65534, {}}, count);
}

// A list file of count pieces (spaced by step addresses) and names of nameLength bytes.
UniqueFd makeList(std::uint32_t count, std::uint32_t step, std::size_t nameLength, std::uint32_t& namesBytes) {
    std::vector<tq::MergedRange> pieces(count);
    for (std::uint32_t i = 0; i < count; ++i)
        pieces[i] = {0x01000000u + i * step, 0x01000000u + i * step + (step > 1 ? step / 2 : 0), i + 1};
    std::vector<std::uint8_t> names;
    if (nameLength > 0) {
        std::vector<std::string> owned(count);
        std::vector<std::string_view> views(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            owned[i] = "Range " + std::to_string(i);
            owned[i].resize(nameLength, 'x');
            views[i] = owned[i];
        }
        ipc::encodeNames(views, names);
    }
    namesBytes = static_cast<std::uint32_t>(names.size());
    std::string error;
    UniqueFd fd = tq::platform::makeListFile(pieces, error, names);
    if (!fd) std::fprintf(stderr, "cannot make the list: %s\n", error.c_str());
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tq_service_memory THORNQUILLD [LIST_PIECES]\n");
        return 2;
    }
    const std::string daemon = argv[1];
    const auto listPieces = static_cast<std::uint32_t>(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 300000);
    const bool root = ::geteuid() == 0;
    if (root && (::unshare(CLONE_NEWNET) != 0 || !tqtest::loopbackUp())) {
        std::fprintf(stderr, "cannot make a network namespace: %s\n", std::strerror(errno));
        return 1;
    }
    char tmpl[] = "/tmp/tq-service-memory-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    ::chmod(dir.c_str(), 0755);
    socketPath = dir + "/socket";
    const std::string state = dir + "/state", log = dir + "/log";
    const char* backend = root ? "nft" : "none";
    // Root may change the list anyway; another user is a member through its own group.
    const ::group* own = ::getgrgid(::getgid());
    const std::string group = own ? own->gr_name : "root";
    daemonPid = ::fork();
    if (daemonPid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL); // not left behind if this process is killed
        const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(logFd, 2);
        ::execl(daemon.c_str(), daemon.c_str(), "--socket", socketPath.c_str(), "--state-dir", state.c_str(),
                "--config", "none", "--pin-dir", "none", "--backend", backend, "--group", group.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto cleanup = [&] {
        ::kill(daemonPid, SIGTERM);
        ::waitpid(daemonPid, nullptr, 0);
        std::filesystem::remove_all(dir);
    };
    for (int i = 0; i < 500 && !std::filesystem::exists(socketPath); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    UniqueFd good(connectSelf());
    if (!good || !send(good.get(), ipc::Hello{"memory bench"}) || !receive(good.get(), 5000)) {
        std::fprintf(stderr, "the daemon did not start\n");
        cleanup();
        return 1;
    }
    send(good.get(), ipc::Subscribe{ipc::kSubscribeBlocks | ipc::kSubscribeAll});
    std::printf("thornquilld (backend %s%s), list in force: %u pieces with names; %s\n", backend,
                root ? ", own network namespace" : "", listPieces,
                root ? "attackers are other uids" : "attackers are this user (not root)");
    std::uint32_t namesBytes = 0;
    {
        UniqueFd list = makeList(listPieces, 4096, 16, namesBytes);
        send(good.get(), ipc::SetList{1, listPieces, ipc::kListBlockingOn | ipc::kListSystem, namesBytes}, list.get());
        const std::string r = listResult(good.get());
        if (r != "ok") {
            std::fprintf(stderr, "the list was refused: %s\n", r.c_str());
            cleanup();
            return 1;
        }
    }
    // The yardstick: what setting the list cost is behind us; the daemon idles with it in force.
    resetPeak();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long idleHwm = statusKb("VmHWM:");
    report("idle", 0);

    {
        std::vector<UniqueFd> conns = connectAs(65534, 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::printf("(1,000 connections made: %zu)\n", conns.size());
        report("1000 conns", idleHwm);
    }

    {
        // Readers: 16 connections each of 4 uids (every reader seat); then the reserved seats, as root.
        std::vector<UniqueFd> slow;
        for (uid_t uid = 60000; uid < 60004; ++uid)
            for (UniqueFd& f : connectAs(uid, 16)) slow.push_back(std::move(f));
        for (int i = 0; i < 15; ++i) slow.emplace_back(connectSelf());
        const std::vector<std::uint8_t> hello = [] {
            std::vector<std::uint8_t> b;
            ipc::encode(ipc::Hello{"never reads"}, b);
            return b;
        }();
        std::vector<std::uint8_t> ask;
        ipc::encode(ipc::GetStatus{}, ask);
        std::vector<pollfd> polls;
        for (UniqueFd& f : slow) {
            ::fcntl(f.get(), F_SETFL, ::fcntl(f.get(), F_GETFL) | O_NONBLOCK);
            tq::platform::sendRecord(f.get(), hello);
            polls.push_back({f.get(), POLLOUT, 0});
        }
        // Ask on every connection, round after round, until the service has closed them all.
        std::size_t open = polls.size();
        long sent = 0;
        const auto start = std::chrono::steady_clock::now();
        while (open > 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
            if (::poll(polls.data(), polls.size(), 1000) <= 0) break;
            open = 0;
            for (pollfd& p : polls) {
                if (p.fd < 0) continue;
                if (p.revents & (POLLHUP | POLLERR)) {
                    p.fd = -1;
                    continue;
                }
                ++open;
                if (!(p.revents & POLLOUT)) continue;
                for (int i = 0; i < 64; ++i) {
                    const auto st = tq::platform::sendRecord(p.fd, ask);
                    if (st != tq::platform::IoStatus::Ok) break;
                    ++sent;
                }
            }
        }
        std::printf("(%zu clients that never read, %ld requests, %zu still open)\n", slow.size(), sent, open);
        report("non-readers", idleHwm);
    }

    for (const std::size_t nameLength : {std::size_t{0}, std::size_t{62}}) {
        UniqueFd member(connectSelf());
        send(member.get(), ipc::Hello{"member"});
        receive(member.get(), 5000);
        UniqueFd list = makeList(ipc::kMaxPieces, 1, nameLength, namesBytes);
        while (receive(good.get(), 200)) {} // what was announced before
        const auto t0 = std::chrono::steady_clock::now();
        send(member.get(), ipc::SetList{2, ipc::kMaxPieces, ipc::kListBlockingOn, namesBytes}, list.get());
        const std::string r = listResult(member.get());
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("(a list of 4Mi pieces, %u bytes of names: %s in %.2f s)\n", namesBytes, r.c_str(), s);
        member.reset(); // the session list goes with its connection
        // The system list is in force again once the service announces it.
        while (auto m = receive(good.get(), 10000)) {
            if (auto* st = std::get_if<ipc::Status>(&*m); st && st->listRevision == 1) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the list let go is freed after the announcement
        report(nameLength ? "4Mi+names" : "4Mi list", idleHwm);
    }
    const long rss = statusKb("VmRSS:");
    cleanup();
    std::printf("(VmRSS at the end, back to idle: %.1f MiB)\n", mib(rss));
    return 0;
}
