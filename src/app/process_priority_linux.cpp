#include "ui/process_priority.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

namespace tq {
namespace {

// Linux keeps a nice value per thread, so "the process" means every thread of it,
// and the window thread is placed a few steps above the others.
constexpr int kHighNice = -10;
constexpr int kNormalNice = 0;
constexpr int kGuiThreadBoost = 5;
constexpr int kMostUrgentNice = -20;

bool setNice(pid_t tid, int nice) {
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0;
}

class LinuxPrioritySwitch final : public PrioritySwitch {
public:
    LinuxPrioritySwitch() : gui_(::gettid()) {}

    void raiseGuiThread() override {
        raised_ = true;
        applyGuiThread();
    }

    // True only when every thread now runs at the asked level (the window thread at it
    // or above): lowering a nice value needs a right an ordinary user rarely has, and a
    // refusal must not be reported as success.
    bool setProcessHigh(bool high) override {
        classNice_ = high ? kHighNice : kNormalNice;
        bool ok = true;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
            const pid_t tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
            if (tid == gui_) continue;
            ok = setNice(tid, classNice_) && ok;
        }
        if (ec) ok = false;
        if (raised_) ok = applyGuiThread() && ok;
        else ok = setNice(gui_, classNice_) && ok;
        return ok;
    }

private:
    // As far above the class as the system allows, and never below it when it can be
    // helped; false when the thread could not even be brought to the class's level.
    bool applyGuiThread() {
        const int wanted = classNice_ - kGuiThreadBoost < kMostUrgentNice ? kMostUrgentNice
                                                                            : classNice_ - kGuiThreadBoost;
        for (int nice = wanted; nice <= classNice_; ++nice)
            if (setNice(gui_, nice)) return true;
        return false;
    }

    pid_t gui_;
    int classNice_ = kNormalNice;
    bool raised_ = false;
};

} // namespace

std::unique_ptr<PrioritySwitch> makeSystemPrioritySwitch() {
    return std::make_unique<LinuxPrioritySwitch>();
}

} // namespace tq
