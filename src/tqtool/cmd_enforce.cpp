// tqtool enforce PATH [--allow-http] [--backend auto|bpf|nft] [--cgroup DIR] [--forward] [--seconds N]:
// the list enforced in the kernel, in the foreground.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>

#include "core/flow_counter.h"
#include "core/folder_policy.h"
#include "core/ip_address.h"
#include "core/merge_ranges.h"
#include "core/policy.h"
#include "core/temporary_allow.h"
#include "core/range_table.h"
#include "core/blocklist_reload.h"
#include "platform/linux/enforce_backend.h"
#include "platform/linux/netlink_tcp_provider.h"
#include "tqtool.h"
#ifdef TQ_HAVE_HISTORY
#include "history/history_writer.h"
#endif

namespace {

namespace enf = tq::enforce;

volatile std::sig_atomic_t stopRequested = 0;
extern "C" void onEnforceStop(int) { stopRequested = 1; }

void usage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: tqtool enforce PATH [--allow-http] [--backend auto|bpf|nft] [--cgroup DIR]\n"
                 "                           [--forward] [--history DB] [--seconds N]\n"
                 "Loads PATH (a list file, or a program folder: its thornset.p2p, allow.p2p and\n"
                 "settings, as a window started on it would block) and puts it in force in the\n"
                 "kernel: connects and sends to a listed address are refused and packets from one\n"
                 "are dropped, TCP and UDP. Prints one line per refused flow until N seconds have\n"
                 "passed or Ctrl-C, then removes what it installed. TCP connections to listed\n"
                 "addresses that existed before are closed (all of this network namespace, also\n"
                 "with --cgroup).\n"
                 "  --allow-http allow connections to port 80 of listed addresses (and their\n"
                 "               answers), as the window's option does\n"
                 "  --backend B  bpf (eBPF cgroup hooks), nft (nftables) or auto (default:\n"
                 "               bpf, else nft)\n"
                 "  --cgroup DIR confine the eBPF backend to this cgroup2 folder (default: the\n"
                 "               whole cgroup2 hierarchy); nft applies to this network namespace\n"
                 "  --forward    nft: also refuse traffic this machine forwards, to and from\n"
                 "               listed addresses (a gateway protecting the network behind it)\n"
                 "  --history DB store every refused flow in the history database DB (made when new)\n"
                 "  --seconds N  stop after N seconds (default: run until interrupted)\n"
                 "Needs CAP_BPF and CAP_NET_ADMIN (or root).\n");
}

// The one place that knows which backends this build has.
std::unique_ptr<enf::Backend> makeBackend(const std::string& kind, const enf::BackendOptions& options,
                                          std::string& whyNot) {
    if (kind == "bpf") return enf::makeBpfBackend(options, whyNot);
#ifdef TQ_HAVE_NFT_BACKEND
    if (kind == "nft") return enf::makeNftBackend(options, whyNot);
#else
    if (kind == "nft") {
        whyNot = "this build has no nftables backend";
        return nullptr;
    }
#endif
    whyNot = "unknown backend";
    return nullptr;
}

std::unique_ptr<enf::Backend> chooseBackend(const std::string& wanted, const enf::BackendOptions& options) {
    const std::vector<std::string> kinds = wanted == "auto" ? std::vector<std::string>{"bpf", "nft"}
                                                            : std::vector<std::string>{wanted};
    for (const std::string& kind : kinds) {
        std::string whyNot;
        if (auto b = makeBackend(kind, options, whyNot)) return b;
        std::fprintf(stderr, "tqtool: %s backend unavailable: %s\n", kind.c_str(), whyNot.c_str());
    }
    return nullptr;
}

std::string rangeName(const tq::RangeTable& table, const std::vector<tq::MergedRange>& pieces, std::uint32_t addr) {
    const tq::MergedRange* p = tq::findPiece(pieces, addr);
    return p ? std::string(table.text(p->row, tq::Column::Name)) : std::string("nomatch");
}

const char* protocolText(enf::Protocol p) {
    switch (p) {
    case enf::Protocol::Tcp: return "tcp";
    case enf::Protocol::Udp: return "udp";
    case enf::Protocol::Other: break;
    }
    return "ip";
}

void printEvent(const enf::BlockEvent& e, const tq::RangeTable& table, const std::vector<tq::MergedRange>& pieces) {
    std::string line = e.direction == enf::Direction::Out ? "blocked out " : "blocked in ";
    line += protocolText(e.protocol);
    line += ' ';
    line += tq::addressText(e.remote);
    line += ':';
    line += std::to_string(e.port);
    if (e.pid != 0) {
        line += " pid ";
        line += std::to_string(e.pid);
        line += ' ';
        line += e.comm.empty() ? std::string("?") : e.comm;
    }
    line += " - ";
    line += rangeName(table, pieces, e.remote);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

#ifdef TQ_HAVE_HISTORY
tq::history::Refusal historyRow(const enf::BlockEvent& e, const tq::RangeTable& table,
                                const std::vector<tq::MergedRange>& pieces) {
    tq::history::Refusal row;
    row.timeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    row.dir = e.direction == enf::Direction::Out ? "out" : "in";
    row.proto = protocolText(e.protocol);
    row.remoteAddr = e.remote;
    row.remotePort = e.port;
    row.pid = e.pid;
    row.comm = e.comm;
    row.name = rangeName(table, pieces, e.remote);
    return row;
}
#endif

// TCP connections opened before the list was in force never pass the hooks again:
// close the listed ones once through the guard's own deletion path.
void closeExisting(const tq::RangeTable& table, const tq::Policy& policy) {
    const std::vector<tq::MergedRange>& pieces = policy.pieces;
    tq::platform::NetlinkTcpProvider provider;
    tq::MIB_TCPTABLE rows;
    if (!provider.readTable(rows, true)) {
        std::fprintf(stderr, "tqtool: cannot read the TCP table; connections opened before were not closed\n");
        return;
    }
    for (std::uint32_t i = 0; i < rows.dwNumEntries; ++i) {
        tq::MIB_TCPROW row = rows.table[i];
        if (row.dwRemoteAddr == 0) continue;
        const std::uint32_t addr = tq::addrFieldToNumber(row.dwRemoteAddr);
        const auto port = static_cast<std::uint16_t>(tq::portFieldToNumber(row.dwRemotePort));
        if (tq::verdictFor(policy, addr, port) != tq::Verdict::Refuse) continue;
        row.dwState = tq::MIB_TCP_STATE_DELETE_TCB;
        const bool gone = provider.deleteRow(row) == tq::DeleteResult::Deleted;
        std::printf("%s tcp %s:%u - %s\n", gone ? "closed" : "could not close", tq::addressText(addr).c_str(),
                    tq::portFieldToNumber(row.dwRemotePort), rangeName(table, pieces, addr).c_str());
    }
}

int runEnforce(int argc, char** argv) {
    if (tqtool::wantsHelp(argc, argv)) {
        usage(stdout);
        return 0;
    }
    const char* file = nullptr;
    bool allowHttp = false;
    std::string backendKind = "auto";
    enf::BackendOptions options;
    double seconds = -1;
    const char* historyFile = nullptr;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--history") == 0 && hasValue) {
            historyFile = argv[++i];
        } else if (std::strcmp(argv[i], "--backend") == 0 && hasValue) {
            backendKind = argv[++i];
            if (backendKind != "auto" && backendKind != "bpf" && backendKind != "nft") {
                usage(stderr);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--cgroup") == 0 && hasValue) {
            options.cgroupPath = argv[++i];
        } else if (std::strcmp(argv[i], "--allow-http") == 0) {
            allowHttp = true;
        } else if (std::strcmp(argv[i], "--forward") == 0) {
            options.forward = true;
        } else if (std::strcmp(argv[i], "--seconds") == 0 && hasValue) {
            char* end = nullptr;
            seconds = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(seconds >= 0)) {
                usage(stderr);
                return 2;
            }
        } else if (!file && argv[i][0] != '-') {
            file = argv[i];
        } else {
            usage(stderr);
            return 2;
        }
    }
    if (!file) {
        usage(stderr);
        return 2;
    }

    tq::PolicySource source;
    std::string error;
    if (!tq::readPolicySource(file, source, error)) {
        std::fprintf(stderr, "tqtool: %s\n", error.c_str());
        return 1;
    }
    source.allowHttp = source.allowHttp || allowHttp;
    const std::string listFile = source.listFile.string();
    tq::RangeTable table;
    tqtool::PrintingHost host;
    host.quiet = true;
    if (const int rc = tqtool::loadFailure(tq::reloadBlocklist(table, listFile, host, tqtool::bannerSites()),
                                           listFile.c_str()))
        return rc;
    tq::Policy policy = tq::makePolicy(table, &source.allowed, source.allowHttp, source.blockingOn);
    const std::vector<tq::MergedRange>& pieces = policy.pieces;
    // A folder's allows that end by themselves: taken in force when the file changes, and
    // back out when one ends.
    const std::filesystem::path allowsFile = tqtool::pathArg(file) / tq::kTemporaryAllowFileName;
    const auto stampOf = [&allowsFile] {
        std::error_code ec;
        const auto t = std::filesystem::last_write_time(allowsFile, ec);
        return ec ? std::filesystem::file_time_type::min() : t;
    };
    auto allowsStamp = stampOf();
    std::int64_t allowsChangeAt = tq::nextExpiry(source.temporary, tq::epochNow());

    // SIGINT and SIGTERM stay blocked except while waiting, so none is lost
    // between a look at the flag and the wait.
    struct sigaction sa {};
    sa.sa_handler = onEnforceStop;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    sigset_t stopSignals, waitMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);

#ifdef TQ_HAVE_HISTORY
    std::unique_ptr<tq::history::Writer> history;
    if (historyFile) {
        std::string why;
        auto store = tq::history::Store::open(tqtool::pathArg(historyFile), &why);
        if (!store) {
            std::fprintf(stderr, "tqtool: %s\n", why.c_str());
            return 1;
        }
        history = std::make_unique<tq::history::Writer>(std::move(store));
    }
#else
    if (historyFile) {
        std::fprintf(stderr, "tqtool: this build keeps no history\n");
        return 2;
    }
#endif

    std::unique_ptr<enf::Backend> backend = chooseBackend(backendKind, options);
    if (!backend) return 1;
    if (!backend->load(policy, error)) {
        std::fprintf(stderr, "tqtool: cannot put the list in force with %s: %s\n", backend->name(), error.c_str());
        return 1;
    }
    std::printf("in force with %s: %zu ranges as %zu pieces%s%s\n", backend->name(), table.count(), pieces.size(),
                policy.allowHttp ? ", port 80 allowed" : "",
                policy.blockingOn ? "" : " (blocking is off in the folder's settings: nothing is refused)");
    closeExisting(table, policy);
    std::fflush(stdout);

    using Clock = std::chrono::steady_clock;
    const auto stopAt = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<enf::BlockEvent> events;
    tq::FlowCounter flows;
    for (;;) {
        events.clear();
        backend->drainEvents(events);
        const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     Clock::now().time_since_epoch())
                                     .count();
        for (const auto& e : events) {
            if (e.allowed) continue; // a connection let through (the port-80 exception): no refusal
            // One line per flow: SYN retries and further datagrams of a refused flow are not news.
            // The history hears of each, to count them in the flow's row.
            const bool fresh = flows.note(enf::flowKeyOf(e), now).fresh;
            if (fresh) printEvent(e, table, pieces);
#ifdef TQ_HAVE_HISTORY
            if (history && !e.allowed) history->add(historyRow(e, table, pieces));
#endif
        }
        if (source.fromFolder) {
            const std::int64_t nowS = tq::epochNow();
            const auto stamp = stampOf();
            if (stamp != allowsStamp || (allowsChangeAt != 0 && nowS >= allowsChangeAt)) {
                allowsStamp = stamp;
                source.temporary = tq::readTemporaryAllows(tqtool::pathArg(file));
                allowsChangeAt = tq::nextExpiry(source.temporary, nowS);
                source.allowed = tq::allowedAt(source, nowS);
                tq::Policy next = tq::makePolicy(table, &source.allowed, source.allowHttp, source.blockingOn);
                if (backend->load(next, error)) {
                    policy = std::move(next);
                    std::printf("allows changed: %zu pieces in force\n", pieces.size());
                    std::fflush(stdout);
                } else {
                    std::fprintf(stderr, "tqtool: the changed allows could not be put in force: %s\n", error.c_str());
                }
            }
        }
        if (!events.empty()) std::fflush(stdout);
        if (stopRequested) break;
        timespec wait{1, 0};
        if (seconds >= 0) {
            const auto left = stopAt - Clock::now();
            if (left <= Clock::duration::zero()) break;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            if (ns < 1000000000LL) wait = {0, static_cast<long>(ns)};
        }
        pollfd pfd{backend->eventFd(), POLLIN, 0};
        ::ppoll(&pfd, pfd.fd >= 0 ? 1 : 0, &wait, &waitMask);
    }
    backend->remove();
    return 0;
}

const tqtool::Register reg({"enforce", "enforce a blocklist in the kernel (eBPF or nftables)", runEnforce});

} // namespace
