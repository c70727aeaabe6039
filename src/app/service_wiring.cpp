#include "app/service_wiring.h"

#include "app/guard_wiring.h"
#include "app/main_window.h"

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

ServiceWiring::ServiceWiring(RangeTable& table, GuardWiring& guard, MainWindow& window)
    : guard_(guard), window_(window),
      link_(table, ServiceLink::defaultSocketPath(),
            {.blockingOn = [&window] { return window.optionOn(Option::Blocking); },
             .loadInProgress = [&guard] { return guard.poll().loadInProgress(); },
             .allowHttp = [&window] { return window.optionOn(Option::AllowHttp); },
             .keepAfterQuit = [&window] { return window.optionOn(Option::KeepBlocking); },
             .logConnections = [&window] { return window.optionOn(Option::ConnectionLog); }}) {
    QObject::connect(&link_, &ServiceLink::modeChanged, &window_, [this](ServiceLink::Mode mode, const QString& line) {
        const bool kernel = mode == ServiceLink::Mode::Kernel;
        guard_.setKernelBlocking(kernel);
        window_.setSafetyPassOnly(kernel);
        if (firstLoadDone_) window_.appendStatusText(line + QStringLiteral("\r\n"));
        else heldLine_ = line;
    });
    QObject::connect(&link_, &ServiceLink::blocked, &window_, [this](const ipc::BlockEvent& e) {
        if (e.allowed) {
            // A connection the kernel let through: the connection log holds it as the pass would.
            guard_.logAllowedConnection(e.address, e.port);
            return;
        }
        // Events of a list with names name their range; an event without one is looked up.
        guard_.reportKernelBlock(e.address, e.port, e.direction == ipc::Direction::In, protocolName(e.protocol), e.pid,
                                 e.comm, e.row != 0 ? &e.name : nullptr);
        guard_.wake();
    });
    guard_.blockingTableChanged = [this](RangeTable* source) { link_.setListSource(source); };
    link_.connectNow();
    // The window itself cannot close connections; with the service there it need not.
    if (link_.connected()) guard_.pass().setRightsNotice(false);
}

void ServiceWiring::firstLoadDone() {
    firstLoadDone_ = true;
    if (!heldLine_.isEmpty()) window_.appendStatusText(heldLine_ + QStringLiteral("\r\n"));
    heldLine_.clear();
}

} // namespace tq
