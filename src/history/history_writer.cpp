#include "history/history_writer.h"

#include <chrono>

namespace tq::history {

Writer::Writer(std::unique_ptr<Store> store, std::size_t maxQueued)
    : store_(std::move(store)), maxQueued_(maxQueued), thread_([this] { run(); }) {}

Writer::Writer(std::filesystem::path file, std::function<void(const std::string&)> openFailed,
               std::size_t maxQueued)
    : file_(std::move(file)), openFailed_(std::move(openFailed)), maxQueued_(maxQueued),
      thread_([this] { run(); }) {}

Writer::~Writer() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

namespace {

std::string flowKey(const Refusal& r) {
    std::string key = r.dir;
    key += '/';
    key += r.proto;
    key += '/';
    key += std::to_string(r.remoteAddr);
    key += ':';
    key += std::to_string(r.remotePort);
    return key;
}

} // namespace

bool Writer::repeatOfRecentFlow(const Refusal& r) {
    const std::string key = flowKey(r);
    auto it = flows_.find(key);
    if (it != flows_.end() && r.timeMs >= it->second.lastMs && r.timeMs - it->second.lastMs < kFlowWindowMs) {
        it->second.lastMs = r.timeMs;
        // By flow and its row, so the repeats of a flow that began anew go to the new row.
        auto [rep, fresh] = repeats_.try_emplace(key + '@' + std::to_string(it->second.firstMs));
        if (fresh) rep->second = Repeat{r.dir, r.proto, r.remoteAddr, r.remotePort, it->second.firstMs, 0};
        rep->second.times += r.count;
        return true;
    }
    if (flows_.size() >= kMaxFlows) {
        // Flows quiet for a minute are done; a storm of distinct flows just starts afresh.
        std::erase_if(flows_, [&r](const auto& f) { return r.timeMs - f.second.lastMs >= kFlowWindowMs; });
        if (flows_.size() >= kMaxFlows) flows_.clear();
    }
    flows_[key] = Flow{r.timeMs, r.timeMs};
    return false;
}

void Writer::add(Refusal refusal) {
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        if (!repeatOfRecentFlow(refusal)) {
            if (closed_ || queue_.size() >= maxQueued_) {
                ++dropped_;
                return;
            }
            queue_.push_back(std::move(refusal));
            wake = queue_.size() == kBatch;
        }
        // The first refusal wakes a thread asleep with nothing to do; the rest of a burst is
        // gathered by its short wait (waking it for every refusal of a storm would cost the
        // caller a system call each).
        if (idle_) {
            idle_ = false;
            wake = true;
        }
    }
    if (wake) wake_.notify_one();
}

void Writer::pruneSoon(std::int64_t olderThanMs, std::int64_t maxBytes) {
    {
        const std::lock_guard lock(mutex_);
        prunePending_ = true;
        pruneOlderThan_ = olderThanMs;
        pruneMaxBytes_ = maxBytes;
    }
    wake_.notify_one();
}

void Writer::flush() {
    std::unique_lock lock(mutex_);
    wake_.notify_one();
    stored_.wait(lock, [this] { return queue_.empty() && repeats_.empty() && inFlight_ == 0; });
}

std::size_t Writer::dropped() const {
    const std::lock_guard lock(mutex_);
    return dropped_;
}

std::size_t Writer::failedBatches() const {
    const std::lock_guard lock(mutex_);
    return failedBatches_;
}

void Writer::run() {
    std::unique_lock lock(mutex_);
    if (!store_ && !file_.empty()) {
        lock.unlock();
        std::string error;
        std::unique_ptr<Store> opened = Store::open(file_, &error);
        if (!opened && openFailed_) openFailed_(error);
        lock.lock();
        store_ = std::move(opened);
        if (!store_) {
            // Nothing will be kept: what waits goes, and what comes is counted as dropped.
            closed_ = true;
            dropped_ += queue_.size();
            queue_.clear();
            repeats_.clear();
        }
    }
    for (;;) {
        // Nothing to do: asleep until something comes, so an idle program wakes for nothing.
        if (!stopping_ && !prunePending_ && queue_.empty() && repeats_.empty()) {
            // A flush may wait for what a failed open dropped: nothing is left to store.
            stored_.notify_all();
            idle_ = true;
            wake_.wait(lock, [this] { return !idle_ || stopping_ || prunePending_; });
            idle_ = false;
        }
        // A short wait gathers a burst into one transaction.
        wake_.wait_for(lock, std::chrono::milliseconds(200),
                       [this] { return stopping_ || prunePending_ || queue_.size() >= kBatch; });
        if (prunePending_) {
            prunePending_ = false;
            const std::int64_t olderThan = pruneOlderThan_, maxBytes = pruneMaxBytes_;
            lock.unlock();
            if (store_) store_->prune(olderThan, maxBytes);
            lock.lock();
        }
        if (queue_.empty() && repeats_.empty()) {
            stored_.notify_all();
            if (stopping_) return;
            continue;
        }
        std::vector<Refusal> batch;
        batch.swap(queue_);
        // The rows first: a repeat adds to a row made in this batch or an earlier one.
        std::vector<Repeat> repeats;
        repeats.reserve(repeats_.size());
        for (auto& [key, repeat] : repeats_) repeats.push_back(std::move(repeat));
        repeats_.clear();
        inFlight_ = batch.size() + repeats.size();
        lock.unlock();
        const bool ok = store_ && store_->add(batch) && store_->addRepeats(repeats);
        lock.lock();
        inFlight_ = 0;
        if (!ok) ++failedBatches_;
        stored_.notify_all();
    }
}

} // namespace tq::history
