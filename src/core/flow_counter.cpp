#include "core/flow_counter.h"

namespace tq {

FlowCounter::Seen FlowCounter::note(const FlowKey& key, std::int64_t nowNs) {
    auto it = seen_.find(key);
    if (it != seen_.end() && nowNs - it->second.lastNs <= windowNs_) {
        it->second.lastNs = nowNs;
        return {false, ++it->second.count};
    }
    ++flows_;
    if (it != seen_.end()) {
        it->second = {nowNs, 1};
        return {true, 1};
    }
    if (seen_.size() >= maxFlows_) prune(nowNs);
    // A storm of distinct flows beyond the cap is counted flow by flow, never remembered.
    if (seen_.size() < maxFlows_) seen_.emplace(key, Entry{nowNs, 1});
    return {true, 1};
}

void FlowCounter::prune(std::int64_t nowNs) {
    for (auto it = seen_.begin(); it != seen_.end();) {
        if (nowNs - it->second.lastNs > windowNs_) it = seen_.erase(it);
        else ++it;
    }
}

} // namespace tq
