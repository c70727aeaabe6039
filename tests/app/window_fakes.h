#pragma once

// Stand-ins for the main window's outside services in the window tests.
#include <cstdint>
#include <string>

#include "ui/process_priority.h"
#include "ui/tray_icon.h"
#include "guard/guard_host.h"

namespace tq::test {

struct FixedClock : tq::Clock {
    std::string dateText() const override { return "03-15-2004"; }
    std::string timeText() const override { return "14:05:09"; }
};

struct NoTray : tq::TrayBackend {
    void notifyIcon(tq::NotifyMessage, const tq::NotifyIconRecord&) override {}
    void trackSysMenu(std::uint32_t) override {}
};

struct NoPriority : tq::PrioritySwitch {
    void raiseGuiThread() override {}
    bool setProcessHigh(bool) override { return true; }
};

} // namespace tq::test
