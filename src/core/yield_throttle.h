#pragma once

#include <cstdint>
#include <functional>

namespace tq {

// Decides when a long loop's progress point is worth an event-loop turn. Turning the
// loop and repainting a status text every few rows costs more than the rows; nobody
// sees a text that is replaced a millisecond later. A point is due once at least the
// gap has passed since the last turn of the event loop, wherever that turn came from.
// The counts a loop shows stay exact; only texts no one could read are skipped.
class YieldThrottle {
public:
    // Monotonic time in nanoseconds.
    using Clock = std::function<std::int64_t()>;
    static constexpr std::int64_t kDefaultGapNs = 15'000'000;

    explicit YieldThrottle(Clock clock, std::int64_t gapNs = kDefaultGapNs)
        : clock_(std::move(clock)), gap_(gapNs), last_(clock_()) {}

    // Whether a progress point should show its text and turn the event loop now.
    bool due() const { return clock_() - last_ >= gap_; }
    // The event loop has just been turned.
    void turned() { last_ = clock_(); }

    // The system's monotonic clock.
    static std::int64_t steadyNow();

private:
    Clock clock_;
    std::int64_t gap_;
    std::int64_t last_;
};

// No throttle: every progress point is due.
inline bool progressDue(const YieldThrottle* throttle) { return throttle == nullptr || throttle->due(); }

} // namespace tq
