/*
 * Reads steady_clock as nanoseconds, so system clock changes cannot distort measured gaps.
 */
#include "core/yield_throttle.h"

#include <chrono>

namespace tq {

std::int64_t YieldThrottle::steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace tq
