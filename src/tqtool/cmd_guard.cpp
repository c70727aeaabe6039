// tqtool guard FILE [--seconds N] [--log]: the real guard without a window.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/file_ops.h"
#include "core/range_table.h"
#include "core/blocklist_reload.h"
#include "guard/connection_log.h"
#include "guard/guard_pass.h"
#include "guard/poll_tick.h"
#include "platform/system_tcp_provider.h"
#include "tqtool.h"
#ifdef TQ_HAVE_HISTORY
#include <memory>

#include "history/history_writer.h"
#endif

namespace {

volatile std::sig_atomic_t stopRequested = 0;
extern "C" void onStopSignal(int) { stopRequested = 1; }

struct Options : tq::GuardOptions {
    bool log = false;
    bool blockingOn() const override { return true; }
    bool logConnections() const override { return log; }
    bool liveWarnings() const override { return false; }
    bool allowHttp() const override { return false; }
    bool logPorts() const override { return false; }
    bool showChecked() const override { return false; }
};

struct PrintStatus : tq::StatusSink {
    void appendStatus(std::string_view text) override {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
};

struct NoCounter : tq::BlockedCounter {
    void showBlocked(std::uint64_t) override {}
};
struct NoNotice : tq::NoticeWindow {
    void showNotice(std::string_view) override {}
};
struct NoWindow : tq::ShowTarget {
    void showWindowAndIcon() override {}
};

#ifdef TQ_HAVE_HISTORY
// Each refusal into the history, off the guard's loop.
struct HistoryRecorder final : tq::RefusalRecorder {
    explicit HistoryRecorder(std::unique_ptr<tq::history::Store> store) : writer(std::move(store)) {}
    void recordRefusal(const tq::RefusalRecord& r) override {
        tq::history::Refusal row;
        row.timeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
        row.remoteAddr = r.remoteAddr;
        row.remotePort = static_cast<int>(r.remotePort);
        row.localAddr = r.localAddr;
        row.localPort = static_cast<int>(r.localPort);
        row.name = std::string(r.name);
        writer.add(std::move(row));
    }
    tq::history::Writer writer;
};
#endif

// The load's view of the guard: its pass runs the real one, its timer starts the loop.
struct GuardHost : tqtool::PrintingHost {
    tq::GuardPass* pass = nullptr;
    bool timerEnabled = false;
    void runGuardPass() override { pass->runPass(); }
    void enablePollTimer() override { timerEnabled = true; }
};

void usage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: tqtool guard FILE [--seconds N] [--log] [--history DB]\n"
                 "Loads FILE as the active blocklist and guards this machine's TCP connections\n"
                 "as the program does (a pass every 2 ms, blocking on), printing every status\n"
                 "line as it is made, until N seconds have passed or Ctrl-C.\n"
                 "  --seconds N  stop after N seconds (default: run until interrupted)\n"
                 "  --log        keep the connection log in connlog.txt in the current folder\n"
#ifdef TQ_HAVE_HISTORY
                 "  --history DB store every refusal in the history database DB (made when new)\n"
#endif
                 "Closing connections needs CAP_NET_ADMIN (root, or setcap cap_net_admin+ep).\n");
}

int runGuard(int argc, char** argv) {
    if (tqtool::wantsHelp(argc, argv)) {
        usage(stdout);
        return 0;
    }
    const char* file = nullptr;
    [[maybe_unused]] const char* historyFile = nullptr;
    double seconds = -1;
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--log") == 0) {
            options.log = true;
#ifdef TQ_HAVE_HISTORY
        } else if (std::strcmp(argv[i], "--history") == 0 && i + 1 < argc) {
            historyFile = argv[++i];
#endif
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            char* end = nullptr;
            seconds = std::strtod(argv[++i], &end);
            if (*end != '\0' || seconds < 0) {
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

    tq::RangeTable table;
    auto provider = tq::platform::makeSystemTcpProvider();
    PrintStatus status;
    NoCounter counter;
    NoNotice notice;
    NoWindow window;
    tq::SystemClock clock;
    tq::ConnectionLog log("connlog.txt", *provider, options, clock, tq::platform::systemFileOps(), &status);
    tq::GuardPass pass(*provider, table, options, status, counter, notice, clock, log);
    tq::PollTick poll(*provider, pass, {}, window);
#ifdef TQ_HAVE_HISTORY
    std::unique_ptr<HistoryRecorder> history;
    if (historyFile) {
        std::string error;
        auto store = tq::history::Store::open(tqtool::pathArg(historyFile), &error);
        if (!store) {
            std::fprintf(stderr, "tqtool guard: %s\n", error.c_str());
            return 1;
        }
        history = std::make_unique<HistoryRecorder>(std::move(store));
        pass.setRecorder(history.get());
    }
#endif

    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);

    GuardHost host;
    host.pass = &pass;
    tq::ReloadResult loaded;
    {
        tq::LoadScope loading(poll);
        loaded = tq::reloadBlocklist(table, tqtool::pathArg(file), host, tqtool::bannerSites());
    }
    if (const int rc = tqtool::loadFailure(loaded, file)) return rc;

    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::milliseconds(2);
    const auto start = Clock::now();
    const auto stopAt = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    auto next = start;
    while (host.timerEnabled && !stopRequested && (seconds < 0 || Clock::now() < stopAt)) {
        poll.tick();
        next += interval;
        const auto now = Clock::now();
        if (next < now) next = now; // a late tick is not made up for, as with a window timer
        std::this_thread::sleep_until(next);
    }
    if (options.log) log.flush();
    std::printf("blocked: %llu\n", static_cast<unsigned long long>(pass.blockedCount()));
    return 0;
}

const tqtool::Register reg({"guard", "guard this machine's TCP connections with a blocklist", runGuard});

} // namespace
