// thornquilld: puts the window's list in force in the kernel and reports what it
// refuses. Runs with only the capabilities its backend needs (see the systemd unit).
#include <grp.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/system_config.h"
#ifdef TQ_HAVE_HISTORY
#include "history/history_writer.h"
#endif
#include "platform/system_tcp_provider.h"
#include "service/backend_choice.h"
#include "service/service.h"

namespace {

// Printed for --help as well as for a bad command line; main chooses the exit code.
void usage() {
    std::fprintf(stderr,
                 "usage: thornquilld [--socket PATH] [--group NAME] [--backend auto|bpf|nft|none] [--cgroup DIR]\n"
                 "                   [--state-dir DIR] [--pin-dir DIR|none] [--config DIR|none] [--forward]\n"
                 "  --socket   listening socket (default $RUNTIME_DIRECTORY/socket, else /run/thornquill/socket)\n"
                 "  --group    members of this group may change the list (default thornquill)\n"
                 "  --backend  kernel facility to use (default auto: bpf, then nft)\n"
                 "  --cgroup   cgroup2 folder the eBPF hooks attach to (default /sys/fs/cgroup)\n"
                 "  --state-dir where the system list is kept between runs (default /var/lib/thornquill)\n"
                 "  --pin-dir  bpffs folder where the eBPF hooks are pinned, so the list in force outlives\n"
                 "             the service (default /sys/fs/bpf/thornquill; none: it goes with the service)\n"
                 "  --config   configuration folder whose thornquill.conf may say forward = yes\n"
                 "             (default /etc/thornquill; none: not read)\n"
                 "  --forward  also refuse traffic this machine forwards (a gateway); uses nftables\n");
}

// Tells systemd (Type=notify) that the socket is up, without linking libsystemd.
void notifyReady() {
    // Without this variable nobody waits for the message. This and the failures below return
    // silently: the service runs on whether or not the message is sent.
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (!path || !*path) return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::size_t len = std::strlen(path);
    // The name must leave room for a closing zero, which the zeroed addr already holds: with the
    // 108 bytes Linux gives sun_path, 107 fit and 108 do not.
    if (len >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, path, len);
    if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0'; // abstract namespace
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // Sent without its closing zero. The address length below counts just the name's bytes,
    // because in the abstract namespace trailing zeros would be part of the name and reach another
    // socket.
    static const char kReady[] = "READY=1";
    ::sendto(fd, kReady, sizeof kReady - 1, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len));
    ::close(fd);
}

std::string defaultSocket() {
    const char* dir = std::getenv("RUNTIME_DIRECTORY");
    std::string d = dir && *dir ? dir : "/run/thornquill";
    // systemd may list several folders separated by ':'; the first is ours.
    d = d.substr(0, d.find(':'));
    // "/run/a:/run/b" gives "/run/a/socket"; with no colon find returns npos and substr keeps the
    // whole text.
    return d + "/socket";
}

// Closes the TCP connections the policy refuses through the netlink deletion path (the
// port-80 exception keeps its connections, as the window's guard does).
tq::service::Sweeper makeSweeper(std::shared_ptr<tq::TcpTableProvider> provider) {
    // The lambda holds its own share of the provider, so the provider lives as long as any copy of
    // the sweeper.
    return [provider](const tq::Policy& policy, std::vector<tq::enforce::BlockEvent>& closed) {
        tq::MIB_TCPTABLE rows;
        // A table that cannot be read ends this sweep with no connection closed and no event
        // added.
        if (!provider->readTable(rows, false)) return;
        for (std::size_t i = 0; i < rows.dwNumEntries && i < rows.table.size(); ++i) {
            // A copy, because the state is overwritten below to ask for the deletion.
            tq::MIB_TCPROW row = rows.table[i];
            // A remote address of 0 is a socket with no peer, such as a listening one.
            if (row.dwRemoteAddr == 0) continue;
            const std::uint32_t addr = tq::addrFieldToNumber(row.dwRemoteAddr);
            const auto port = static_cast<std::uint16_t>(provider->portNumber(row.dwRemotePort));
            // The decision is taken on address and port together, which is how a policy that
            // allows HTTP keeps its port 80 connections.
            if (tq::verdictFor(policy, addr, port) != tq::Verdict::Refuse) continue;
            row.dwState = tq::MIB_TCP_STATE_DELETE_TCB;
            // Only a connection that was really deleted becomes an event, so the counts do not
            // include failed attempts.
            if (provider->deleteRow(row) != tq::DeleteResult::Deleted) continue;
            tq::enforce::BlockEvent e;
            e.direction = tq::enforce::Direction::Out;
            e.protocol = tq::enforce::Protocol::Tcp;
            e.remote = addr;
            e.port = port;
            closed.push_back(e);
        }
    };
}

} // namespace

// The order matters: options and configuration are settled before the backend is chosen, the end
// signals are blocked before anything is put in force, and the kept list is restored before the
// socket opens. Exit codes are 0 after a normal stop, 1 for a failure and 2 for a bad command
// line.
int main(int argc, char** argv) {
    std::string socketPath = defaultSocket();
    std::string groupName = "thornquill";
    std::string backendText = "auto";
    std::string stateDir = "/var/lib/thornquill";
    std::string configDir = "/etc/thornquill";
    bool forward = false;
    tq::enforce::BackendOptions options;
    options.cgroupPath = "/sys/fs/cgroup";
    // What is in force is pinned here, so it outlives a crash, a restart and an upgrade.
    options.pinDir = "/sys/fs/bpf/thornquill";
    // An option that needs a value but comes last matches none of the branches and ends in the
    // usage text. A repeated option keeps its last value.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--socket" && hasValue) socketPath = argv[++i];
        else if (a == "--group" && hasValue) groupName = argv[++i];
        else if (a == "--backend" && hasValue) backendText = argv[++i];
        else if (a == "--cgroup" && hasValue) options.cgroupPath = argv[++i];
        else if (a == "--state-dir" && hasValue) stateDir = argv[++i];
        else if (a == "--pin-dir" && hasValue) options.pinDir = argv[++i];
        else if (a == "--config" && hasValue) configDir = argv[++i];
        else if (a == "--forward") forward = true;
        else {
            usage();
            return a == "--help" ? 0 : 2;
        }
    }
    // Must come before outlive is worked out: left as "none", the text would count as a folder and
    // the list would be kept.
    if (options.pinDir == "none") options.pinDir.clear();
    // With pins the list outlives the service whatever enforces it: nftables keeps its table.
    options.outlive = !options.pinDir.empty();
    tq::service::BackendPreference preference;
    if (!tq::service::parseBackendPreference(backendText, preference)) {
        usage();
        return 2;
    }
    const auto log = [](const std::string& line) { std::fprintf(stderr, "thornquilld: %s\n", line.c_str()); };
    if (configDir != "none" && tq::isConfigFolder(configDir)) {
        // A setting it cannot read is reported and left out: the service still starts, so
        // the kept list is in force at boot.
        const tq::SystemConfig config = tq::readSystemConfig(configDir);
        for (const std::string& p : config.problems) log("configuration: " + p);
        // Either source can turn forwarding on and neither can turn it off: --forward holds even
        // when the configuration does not ask for it.
        forward = forward || config.forward;
    }
    options.forward = forward;
    if (forward) log("forwarded traffic is refused too (gateway)");

    // The end signals arrive through a descriptor, so the loop sees them between two events.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    // A signalfd receives only signals that are blocked. Left unblocked, SIGTERM would end the
    // process at once, before run() could close the clients and clean up the backend. Threads
    // started after this inherit the mask.
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    // Writing to a client that has gone then fails with EPIPE instead of ending the service.
    signal(SIGPIPE, SIG_IGN);
    tq::platform::UniqueFd stop(::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!stop) {
        log("signalfd failed");
        return 1;
    }

    tq::service::ServiceConfig config;
    // The system list is kept here between runs (systemd makes the folder: StateDirectory=).
    if (::mkdir(stateDir.c_str(), 0700) == 0 || errno == EEXIST) {
        // Set only when the folder was made or the path already exists; otherwise it stays empty,
        // which turns off both the saved list and the history.
        config.stateDir = stateDir;
    } else {
        log("the state folder " + stateDir + " cannot be made (" + std::strerror(errno) +
            "): the system list is not kept between runs");
    }
#ifdef TQ_HAVE_HISTORY
    // The service's own refusal history, beside the system list.
    std::unique_ptr<tq::history::Writer> history;
    if (!config.stateDir.empty()) {
        std::string why;
        if (auto store = tq::history::Store::open(config.stateDir + "/history.sqlite", &why)) {
            history = std::make_unique<tq::history::Writer>(std::move(store));
            const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count();
            // The cut-off is in milliseconds since 1970, like the rows' timeMs; 86'400'000 is one
            // day.
            history->pruneSoon(now - tq::history::kDefaultRetentionDays * 86'400'000, 1LL << 30);
            // Captures a bare pointer: history is declared before service, so it is destroyed
            // after it and the pointer holds for as long as the service can call this.
            config.onRefusal = [w = history.get()](const tq::enforce::BlockEvent& e, std::string_view name) {
                tq::history::Refusal row;
                row.timeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
                row.dir = e.direction == tq::enforce::Direction::In ? "in" : "out";
                // Any protocol other than TCP and UDP is recorded as "ip".
                row.proto = e.protocol == tq::enforce::Protocol::Tcp   ? "tcp"
                            : e.protocol == tq::enforce::Protocol::Udp ? "udp"
                                                                       : "ip";
                row.remoteAddr = e.remote;
                row.remotePort = e.port;
                row.pid = e.pid;
                row.comm = e.comm;
                // The view is copied into a string because the row is handed on and may be used
                // after this call returns.
                row.name = std::string(name);
                w->add(std::move(row));
            };
        } else {
            // A history that cannot be opened leaves onRefusal unset; the service still starts and
            // enforces its list.
            log("no refusal history: " + why);
        }
    }
#else
    log("no refusal history: this build has no SQLite");
#endif
    // getgrnam returns a shared static record, so the id is copied out at once. With no such group
    // listGroup stays unset, which means root only.
    if (const ::group* g = ::getgrnam(groupName.c_str())) config.listGroup = g->gr_gid;
    else log("group " + groupName + " does not exist: only root may change the list");

    tq::service::BackendChoice choice =
        tq::service::chooseBackend(preference, options, tq::service::systemBackendFactories());
    // Logged here because whyNot and the backend are moved into the service below; choice must not
    // be used after that.
    for (const std::string& why : choice.whyNot) log("not used: " + why);
    // The backend may be null, when none was asked for or none could be used. The service is still
    // built and answers its clients.
    log(std::string("kernel backend: ") + (choice.backend ? choice.backend->name() : "none"));
    if (choice.backend && choice.backend->adopted())
        log("took over the list the previous run left in force (pinned in " + options.pinDir + ")");

    std::shared_ptr<tq::TcpTableProvider> provider = tq::platform::makeSystemTcpProvider();
    tq::service::Service service(std::move(choice.backend), std::move(choice.whyNot), config,
                                 makeSweeper(std::move(provider)), log);
    // The kept list is in force before anyone can connect.
    service.restoreSystemList();
    std::string error;
    // Failing here returns through the destructors, so the service and then the history are torn
    // down in order.
    if (!service.listen(socketPath, error)) {
        log(error);
        return 1;
    }
    log("listening on " + socketPath);
    // Only after listen has succeeded, so units that systemd starts after this one find the socket
    // there.
    notifyReady();
    // Blocks until SIGTERM or SIGINT makes the descriptor readable, or the loop fails.
    const bool ok = service.run(stop.get());
    // The service is asked rather than the options, since it is the backend in use that decides
    // whether the list stays.
    log(service.listOutlivesStop() ? "stopped; the list in force stays in the kernel until it is withdrawn"
                                   : "stopped; what was installed is removed");
    return ok ? 0 : 1;
}
