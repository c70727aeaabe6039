#include "ui/process_priority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

int threadNice() {
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

// The most urgent nice value this process may give a thread of its own (-20 with the
// right to, else what RLIMIT_NICE allows, often nothing below 0). Tried on a thread
// of its own, which ends with the probe.
int mostUrgentAllowedNice() {
    int allowed = 0;
    std::thread probe([&] {
        for (int nice = -20; nice < 0; ++nice)
            if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice) == 0) {
                allowed = nice;
                return;
            }
    });
    probe.join();
    return allowed;
}

// The real switch on this thread, with what the rights allow: the class at -10 and the
// window thread five steps above it, as far as allowed. Without the right to reach -10
// the switch must say that it failed. Raising a nice value never needs a right, so the
// way back to normal always succeeds.
TEST(PrioritySwitch, HighThenNormalKeepsTheWindowThreadAboveTheProcess) {
    const int before = threadNice();
    ASSERT_EQ(before, 0) << "the test expects to start at nice 0";
    const int allowed = mostUrgentAllowedNice();
    // Where the window thread ends for a class: five above it, bounded by -20 and by
    // the rights; unchanged when not even the class itself may be reached.
    const auto windowThread = [allowed](int classNice, int current) {
        const int n = std::max({classNice - 5, -20, allowed});
        return n <= classNice ? n : current;
    };
    auto priority = tq::makeSystemPrioritySwitch();
    priority->raiseGuiThread();
    const int raised = windowThread(0, 0);
    EXPECT_EQ(threadNice(), raised);
    const bool high = priority->setProcessHigh(true);
    EXPECT_EQ(high, allowed <= -10) << "most urgent nice allowed: " << allowed;
    const int highNice = windowThread(-10, raised);
    EXPECT_EQ(threadNice(), highNice) << "most urgent nice allowed: " << allowed;
    EXPECT_TRUE(priority->setProcessHigh(false));
    EXPECT_EQ(threadNice(), windowThread(0, highNice));
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 0);
}

} // namespace
