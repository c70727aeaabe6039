#pragma once

#include <memory>

namespace tq {

// The priority switch of the options panel, mapped onto the system's scheduler.
class PrioritySwitch {
public:
    virtual ~PrioritySwitch() = default;
    // The window thread to the highest priority it may have.
    virtual void raiseGuiThread() = 0;
    // High or normal priority for the process; false when the system refused.
    virtual bool setProcessHigh(bool high) = 0;
};

// Must be made on the window thread: that is the thread it raises.
std::unique_ptr<PrioritySwitch> makeSystemPrioritySwitch();

} // namespace tq
