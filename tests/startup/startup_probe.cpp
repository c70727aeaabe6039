// A start of the program reduced to the instance test and the poll rhythm, for the
// tests that start it twice against one program folder. Exit code 3: a second start.
// The first prints "first", then answers every "tick900" line on its input by running
// 900 poll ticks on an empty connection table and printing "shown" or "quiet".
#include "platform/file_ops.h"
#include "app/startup/single_instance.h"
#include "app/startup/startup.h"
#include "core/range_table.h"
#include "guard/connection_log.h"
#include "guard/guard_host.h"
#include "guard/guard_pass.h"
#include "guard/poll_tick.h"
#include "platform/fake/fake_tcp_provider.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

struct Quiet : tq::GuardOptions, tq::StatusSink, tq::BlockedCounter, tq::NoticeWindow, tq::ShowTarget {
    bool shown = false;
    bool blockingOn() const override { return true; }
    bool logConnections() const override { return false; }
    bool liveWarnings() const override { return false; }
    bool allowHttp() const override { return false; }
    bool logPorts() const override { return false; }
    bool showChecked() const override { return false; }
    void appendStatus(std::string_view) override {}
    void showBlocked(std::uint64_t) override {}
    void showNotice(std::string_view) override {}
    void showWindowAndIcon() override { shown = true; }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString folder = QCoreApplication::arguments().value(1);
    tq::SingleInstance instance(folder);
    if (!tq::claimInstance(instance, folder)) return 3;

    tq::platform::FakeTcpProvider provider;
    tq::RangeTable table;
    Quiet host;
    tq::SystemClock clock;
    const std::filesystem::path dir(QFile::encodeName(folder).toStdString());
    tq::ConnectionLog log(dir / "connlog.txt", provider, host, clock, tq::platform::systemFileOps());
    tq::GuardPass pass(provider, table, host, host, host, host, clock, log);
    tq::PollTick poll(provider, pass, dir / "unhide", host);

    std::puts("first");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line != "tick900") continue;
        host.shown = false;
        for (int i = 0; i < tq::PollTick::kUnhideTicks; ++i) poll.tick();
        std::puts(host.shown ? "shown" : "quiet");
        std::fflush(stdout);
    }
    return 0;
}
