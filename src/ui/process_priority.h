#pragma once

#include <memory>
#include <string_view>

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

// The options panel's priority label: a click on it or its caption switches the process
// between the two and gives the label's new text. A refused call leaves the label
// switched all the same.
inline constexpr std::string_view kPriorityHigh = "HIGH!!!";
inline constexpr std::string_view kPriorityNormal = "NORMAL";
inline std::string_view switchPriority(std::string_view shown, PrioritySwitch& priority) {
    priority.raiseGuiThread();
    const bool high = shown != kPriorityHigh;
    priority.setProcessHigh(high);
    return high ? kPriorityHigh : kPriorityNormal;
}

} // namespace tq
