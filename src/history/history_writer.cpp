#include "history/history_writer.h"

#include <chrono>

namespace tq::history {

Writer::Writer(std::unique_ptr<Store> store, std::size_t maxQueued)
    : store_(std::move(store)), maxQueued_(maxQueued), thread_([this] { run(); }) {}

Writer::~Writer() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Writer::add(Refusal refusal) {
    bool batchFull = false;
    {
        const std::lock_guard lock(mutex_);
        if (queue_.size() >= maxQueued_) {
            ++dropped_;
            return;
        }
        queue_.push_back(std::move(refusal));
        batchFull = queue_.size() == kBatch;
    }
    // The thread looks by itself within its wait; waking it for every refusal of a storm
    // would cost the caller a system call each.
    if (batchFull) wake_.notify_one();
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
    stored_.wait(lock, [this] { return queue_.empty() && inFlight_ == 0; });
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
    for (;;) {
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
        if (queue_.empty()) {
            stored_.notify_all();
            if (stopping_) return;
            continue;
        }
        std::vector<Refusal> batch;
        batch.swap(queue_);
        inFlight_ = batch.size();
        lock.unlock();
        const bool ok = store_ && store_->add(batch);
        lock.lock();
        inFlight_ = 0;
        if (!ok) ++failedBatches_;
        stored_.notify_all();
    }
}

} // namespace tq::history
