#pragma once

// Refusals are counted per flow, not per packet: a refused TCP connect arrives as
// several SYN retries and a UDP sender refused once sends again and again. A flow
// (direction, protocol, remote address and port) counts once; its repeats within the
// window only raise its own count.

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace tq {

struct FlowKey {
    std::uint8_t direction = 0; // 0 out, 1 in
    std::uint8_t protocol = 0;
    std::uint16_t port = 0;     // remote port
    std::uint32_t address = 0;  // remote address
    friend bool operator==(const FlowKey&, const FlowKey&) = default;
};

class FlowCounter {
public:
    static constexpr std::int64_t kWindowNs = 60'000'000'000; // a minute since the flow was last seen
    static constexpr std::size_t kMaxFlows = 65536;

    explicit FlowCounter(std::int64_t windowNs = kWindowNs, std::size_t maxFlows = kMaxFlows)
        : windowNs_(windowNs), maxFlows_(maxFlows) {}

    struct Seen {
        bool fresh = false;     // a new flow: count it and report it
        std::uint64_t count = 0; // refusals of this flow so far, this one included
    };

    // One refusal at time nowNs (any monotonic clock).
    Seen note(const FlowKey& key, std::int64_t nowNs);

    // Refused flows so far, each counted once.
    std::uint64_t flows() const { return flows_; }
    std::size_t tracked() const { return seen_.size(); }

private:
    struct Hash {
        std::size_t operator()(const FlowKey& k) const noexcept {
            const std::uint64_t v = (std::uint64_t{k.address} << 32) ^ (std::uint64_t{k.port} << 16) ^
                                    (std::uint64_t{k.protocol} << 8) ^ k.direction;
            return static_cast<std::size_t>(v * 0x9E3779B97F4A7C15ull);
        }
    };
    struct Entry {
        std::int64_t lastNs = 0;
        std::uint64_t count = 0;
    };
    void prune(std::int64_t nowNs);

    std::int64_t windowNs_;
    std::size_t maxFlows_;
    std::unordered_map<FlowKey, Entry, Hash> seen_;
    std::uint64_t flows_ = 0;
};

} // namespace tq
