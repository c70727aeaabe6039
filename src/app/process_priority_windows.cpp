/*
 * Maps both switches onto Win32 calls; a thread's priority is relative to its process's class, so
 * the raised window thread stays above normal threads in either class.
 */
#include "ui/process_priority.h"

#include <windows.h>

namespace tq {
namespace {

class WindowsPrioritySwitch final : public PrioritySwitch {
public:
    void raiseGuiThread() override { ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_HIGHEST); }
    bool setProcessHigh(bool high) override {
        return ::SetPriorityClass(::GetCurrentProcess(), high ? HIGH_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS) != 0;
    }
};

} // namespace

std::unique_ptr<PrioritySwitch> makeSystemPrioritySwitch() {
    return std::make_unique<WindowsPrioritySwitch>();
}

} // namespace tq
