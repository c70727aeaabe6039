#include "app/service_wiring.h"

#include "app/guard_wiring.h"
#include "app/main_window.h"
#include "core/ip_address.h"

#include <QCheckBox>

namespace tq {

namespace {

std::string_view protocolName(ipc::Protocol protocol) {
    switch (protocol) {
    case ipc::Protocol::Tcp: return "tcp";
    case ipc::Protocol::Udp: return "udp";
    case ipc::Protocol::Other: break;
    }
    return "ip";
}

} // namespace

ServiceWiring::ServiceWiring(RangeTable& table, GuardWiring& guard, MainWindow& window, const QString& socketPath)
    : guard_(guard), window_(window),
      link_(table, socketPath.isEmpty() ? ServiceLink::defaultSocketPath() : socketPath,
            {.blockingOn = [&window] { return window.optionOn(Option::Blocking); },
             .loadInProgress = [&guard] { return guard.poll().loadInProgress(); },
             .allowHttp = [&window] { return window.optionOn(Option::AllowHttp); },
             .keepAfterQuit = [&window] { return window.optionOn(Option::KeepBlocking); },
             .logConnections = [&window] { return window.optionOn(Option::ConnectionLog); }}) {
    // The options the hooks read: a click starts the link's wait for things to settle.
    for (const Option o : {Option::Blocking, Option::AllowHttp, Option::KeepBlocking, Option::ConnectionLog})
        QObject::connect(window_.optionBox(o), &QCheckBox::toggled, &link_, [this] { link_.noteChange(); });
    QObject::connect(&link_, &ServiceLink::modeChanged, &window_,
                     [this](ServiceLink::Mode mode, const QString& line) { modeChanged(mode, line); });
    QObject::connect(&link_, &ServiceLink::blocked, &window_, [this](const ipc::BlockEvent& e) {
        if (e.allowed) {
            // A connection the kernel let through: the connection log holds it as the pass would,
            // and one to a listed address (the port-80 exception) is said as the pass says it.
            guard_.logAllowedConnection(e.address, e.port);
            if (e.row != 0 && window_.optionOn(Option::AllowHttp))
                guard_.pass().reportHttpAllowed(addressText(e.address), e.name);
            return;
        }
        // Events of a list with names name their range; an event without one is looked up.
        guard_.reportKernelBlock(e.address, e.port, e.direction == ipc::Direction::In, protocolName(e.protocol), e.pid,
                                 e.comm, e.row != 0 ? &e.name : nullptr);
        guard_.wake();
    });
    // A second start leaves its signal file by a rename into the folder: a change of the
    // folder's entries is the moment to look, instead of a tick.
    QObject::connect(&signalWatch_, &QFileSystemWatcher::directoryChanged, &window_,
                     [this] { guard_.poll().checkUnhide(); });
    guard_.blockingTableChanged = [this](RangeTable* source) { link_.setListSource(source); };
    link_.connectNow();
    // The window itself cannot close connections; with the service there it need not.
    if (link_.connected()) guard_.pass().setRightsNotice(false);
}

void ServiceWiring::modeChanged(ServiceLink::Mode mode, const QString& line) {
    const bool kernel = mode == ServiceLink::Mode::Kernel;
    guard_.setKernelBlocking(kernel);
    window_.setSafetyPassOnly(kernel);
    // The link's socket notifier reports a broken link at once, and with it the return of
    // the window's own poll; until then nothing needs a tick.
    const bool quiet = kernel && link_.kernelReportsLetThrough();
    window_.setPollStopped(quiet);
    const QString folder = window_.programFolder();
    if (quiet && !watchingSignalFile() && !folder.isEmpty()) {
        signalWatch_.addPath(folder);
        guard_.poll().checkUnhide(); // one left while the poll was switching over
    } else if (!quiet && watchingSignalFile()) {
        signalWatch_.removePaths(signalWatch_.directories());
    }
    if (firstLoadDone_) window_.appendStatusText(line + QStringLiteral("\r\n"));
    else heldLine_ = line;
}

void ServiceWiring::firstLoadDone() {
    firstLoadDone_ = true;
    if (!heldLine_.isEmpty()) window_.appendStatusText(heldLine_ + QStringLiteral("\r\n"));
    heldLine_.clear();
}

} // namespace tq
