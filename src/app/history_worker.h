#pragma once

// The History window's questions to the refusal history, answered on a thread of their
// own so the window never waits for the disk. Only the newest question matters: one
// asked while another runs replaces any that still waits, and every answer carries the
// serial of its question, so the window drops an answer that a newer question made stale.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "history/history_store.h"

namespace tq {

struct HistoryRequest {
    history::Query query;               // its limit is the number of rows to show
    std::int64_t bucketMs = 3'600'000;  // the chart's bucket: an hour or a day
    std::size_t topCount = 10;          // rows of each top list
};

struct HistoryAnswer {
    std::uint64_t serial = 0;
    std::vector<history::Refusal> rows; // newest first, at most the request's limit
    bool moreMatched = false;           // rows beyond the limit matched too
    std::vector<history::Bucket> buckets;
    std::vector<history::TopRow> topRanges, topAddresses, topProcesses;
    std::string error;                  // not empty: the history could not be read
};

// One request answered from an open store (rows, chart and top lists).
HistoryAnswer answerFromStore(const history::Store& store, const HistoryRequest& request);

class HistoryWorker {
public:
    // Both run on the worker's thread.
    using Answerer = std::function<HistoryAnswer(const HistoryRequest&)>;
    using Deliver = std::function<void(HistoryAnswer)>;

    HistoryWorker(Answerer answerer, Deliver deliver);
    // Waits for the answer being worked on (it is still delivered); a waiting request is dropped.
    ~HistoryWorker();
    HistoryWorker(const HistoryWorker&) = delete;
    HistoryWorker& operator=(const HistoryWorker&) = delete;

    // Queues the request in place of any that waits; gives its serial (1, 2, ...).
    std::uint64_t ask(HistoryRequest request);

private:
    void run();

    Answerer answerer_;
    Deliver deliver_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<HistoryRequest> waiting_;
    std::uint64_t serial_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

// Answers from the database file: a connection of the worker's own, opened on its first
// request and again after a failure. A missing file is reported, never made.
HistoryWorker::Answerer storeAnswerer(std::filesystem::path database);

} // namespace tq
