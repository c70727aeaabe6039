#pragma once

#include "app/service_link.h"

#include <QString>

namespace tq {

class GuardWiring;
class MainWindow;
class RangeTable;

// The kernel blocking service wired to the window: the link hands the service the
// table while "Block banned IPs." is on; the kernel's refusals are reported as the
// guard reports its own; while the service blocks for the window, the window's own
// poll gives way to the one-second safety pass.
class ServiceWiring {
public:
    ServiceWiring(RangeTable& table, GuardWiring& guard, MainWindow& window);

    // The status-box line of a mode change said before the first load would be swept
    // away by the load's banner: it is held until this call.
    void firstLoadDone();

    // The allow-list the kernel lets through as the window's guard does.
    void setAllowList(const AddressSet* allowed) { link_.setAllowList(allowed); }

private:
    GuardWiring& guard_;
    MainWindow& window_;
    ServiceLink link_;
    bool firstLoadDone_ = false;
    QString heldLine_;
};

} // namespace tq
