#include "app/process_priority.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

namespace {

int threadNice() {
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

// The real switch on this thread. Lowering a nice value needs the right to; raising it
// back never does, so the outcome is checked both ways.
TEST(PrioritySwitch, HighThenNormalKeepsTheWindowThreadAboveTheProcess) {
    const int before = threadNice();
    ASSERT_EQ(before, 0) << "the test expects to start at nice 0";
    auto priority = tq::makeSystemPrioritySwitch();
    priority->raiseGuiThread();
    const bool high = priority->setProcessHigh(true);
    if (high) {
        EXPECT_EQ(threadNice(), -15); // the class at -10, the window thread five steps above
    } else {
        EXPECT_EQ(threadNice(), 0);   // refused: nothing changed, nothing broke
    }
    EXPECT_TRUE(priority->setProcessHigh(false));
    EXPECT_EQ(threadNice(), high ? -5 : 0);
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 0);
}

} // namespace
