#pragma once

#include "app/service_link.h"

#include <QFileSystemWatcher>
#include <QString>

namespace tq {

class GuardWiring;
class MainWindow;
class RangeTable;

// The kernel blocking service wired to the window: the link hands the service the
// table while "Block banned IPs." is on; the kernel's refusals are reported as the
// guard reports its own. While the service blocks for the window the window's own poll
// gives way: with a kernel that reports what the pass would see (the connections it lets
// through, its port-80 exceptions) the poll stops and the signal file is watched instead;
// with one that reports refusals only, the one-second safety pass runs.
class ServiceWiring {
public:
    // socketPath: where the service listens (empty: ServiceLink::defaultSocketPath()).
    ServiceWiring(RangeTable& table, GuardWiring& guard, MainWindow& window, const QString& socketPath = {});

    // The status-box line of a mode change said before the first load would be swept
    // away by the load's banner: it is held until this call.
    void firstLoadDone();

    // The allow-list the kernel lets through as the window's guard does.
    void setAllowList(const AddressSet* allowed) { link_.setAllowList(allowed); }

    ServiceLink& link() { return link_; }
    // Whether the program folder is watched for the second start's signal file.
    bool watchingSignalFile() const { return !signalWatch_.directories().isEmpty(); }

private:
    void modeChanged(ServiceLink::Mode mode, const QString& line);

    GuardWiring& guard_;
    MainWindow& window_;
    ServiceLink link_;
    QFileSystemWatcher signalWatch_;
    bool firstLoadDone_ = false;
    QString heldLine_;
};

} // namespace tq
