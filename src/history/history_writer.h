#pragma once

// Refusals stored off the caller's thread: add() only queues, a thread of the writer's own
// stores the queue in batches, so a storm of refusals never waits for the disk. A flow
// (direction, protocol, remote address and port) is one row: a refusal of a flow seen
// within the last minute only raises that row's count.

#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "history/history_store.h"

namespace tq::history {

class Writer {
public:
    // At most maxQueued refusals wait; beyond that new ones are counted as dropped.
    explicit Writer(std::unique_ptr<Store> store, std::size_t maxQueued = 100'000);
    // Opens the database on the writer's own thread, so a caller that must not wait (a
    // window at start) never waits for it, nor for an upgrade of an older layout. When it
    // cannot be opened, openFailed gets the reason (on the writer's thread) and refusals
    // are counted as dropped.
    Writer(std::filesystem::path file, std::function<void(const std::string& error)> openFailed,
           std::size_t maxQueued = 100'000);
    ~Writer(); // stores what waits, then ends its thread
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void add(Refusal refusal);
    // Retention, run on the writer's thread before its next batch: rows older than the
    // cutoff go, then the oldest until the data fits maxBytes (0: no cap).
    void pruneSoon(std::int64_t olderThanMs, std::int64_t maxBytes);
    // Returns once everything queued before the call is stored (or failed).
    void flush();
    std::size_t dropped() const;
    std::size_t failedBatches() const;

private:
    static constexpr std::size_t kBatch = 1000; // a full batch is stored at once, a smaller one within 200 ms
    static constexpr std::int64_t kFlowWindowMs = 60'000;
    static constexpr std::size_t kMaxFlows = 65536;
    void run();
    // Whether the refusal is a repeat of a flow seen within the minute (then counted there).
    bool repeatOfRecentFlow(const Refusal& refusal);

    std::unique_ptr<Store> store_;
    std::filesystem::path file_; // opened on the thread when there is no store yet
    std::function<void(const std::string&)> openFailed_;
    bool closed_ = false;        // could not be opened: nothing is kept
    const std::size_t maxQueued_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable stored_;
    std::vector<Refusal> queue_;
    struct Flow {
        std::int64_t firstMs = 0; // when its row was made
        std::int64_t lastMs = 0;
    };
    std::unordered_map<std::string, Flow> flows_;   // recent flows by key
    std::unordered_map<std::string, Repeat> repeats_; // repeats not stored yet, by flow
    std::size_t inFlight_ = 0;
    std::size_t dropped_ = 0;
    std::size_t failedBatches_ = 0;
    bool stopping_ = false;
    bool prunePending_ = false;
    bool idle_ = false; // the thread sleeps without a deadline until something comes
    std::int64_t pruneOlderThan_ = 0;
    std::int64_t pruneMaxBytes_ = 0;
    std::thread thread_;
};

} // namespace tq::history
