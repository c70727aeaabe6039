/*
 * Works through history requests one at a time on a thread of its own. ask() puts a request into a
 * single slot under the mutex and wakes run(), which takes it out, calls the answerer with the
 * mutex released, stamps the serial and hands the answer on. storeAnswerer() supplies an answerer
 * that keeps the database open between requests and leaves the queries to answerFromStore().
 */
#include "app/history_worker.h"

#include <memory>
#include <system_error>
#include <utility>

namespace tq {

HistoryAnswer answerFromStore(const history::Store& store, const HistoryRequest& request) {
    HistoryAnswer answer;
    history::Query query = request.query;
    // One row more than is shown tells whether more matched.
    query.limit = request.query.limit + 1;
    answer.rows = store.search(query);
    // With a limit of 100 the search asks for 101 rows: if 101 come back, the last is cut off and
    // moreMatched is set.
    if (answer.rows.size() > request.query.limit) {
        answer.rows.resize(request.query.limit);
        answer.moreMatched = true;
    }
    answer.buckets = store.histogram(request.query, request.bucketMs);
    answer.topRanges = store.top(history::TopKind::Ranges, request.query, request.topCount);
    answer.topAddresses = store.top(history::TopKind::Addresses, request.query, request.topCount);
    answer.topProcesses = store.top(history::TopKind::Processes, request.query, request.topCount);
    return answer;
}

// thread_ is the last member declared, so the mutex, the slot and the flags exist before run()
// starts.
HistoryWorker::HistoryWorker(Answerer answerer, Deliver deliver)
    : answerer_(std::move(answerer)), deliver_(std::move(deliver)), thread_([this] { run(); }) {}

HistoryWorker::~HistoryWorker() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.reset();
    }
    wake_.notify_one();
    thread_.join();
}

std::uint64_t HistoryWorker::ask(HistoryRequest request) {
    std::uint64_t serial = 0;
    {
        const std::lock_guard lock(mutex_);
        serial = ++serial_;
        waiting_ = std::move(request);
    }
    wake_.notify_one();
    return serial;
}

void HistoryWorker::run() {
    for (;;) {
        HistoryRequest request;
        std::uint64_t serial = 0;
        {
            std::unique_lock lock(mutex_);
            // The predicate also covers a wake-up sent before this wait began, and spurious ones.
            wake_.wait(lock, [this] { return stopping_ || waiting_.has_value(); });
            if (stopping_) return;
            request = std::move(*waiting_);
            waiting_.reset();
            // Read under the lock that took the request, so the serial belongs to it even if ask()
            // is called right afterwards.
            serial = serial_;
        }
        HistoryAnswer answer = answerer_(request);
        answer.serial = serial;
        deliver_(std::move(answer));
    }
}

HistoryWorker::Answerer storeAnswerer(std::filesystem::path database) {
    // Used by the worker's thread alone.
    auto store = std::make_shared<std::unique_ptr<history::Store>>();
    return [database = std::move(database), store](const HistoryRequest& request) {
        HistoryAnswer answer;
        if (!*store) {
            std::error_code ec;
            if (!std::filesystem::exists(database, ec)) {
                answer.error = "No history yet: " + database.string() + " does not exist.";
                return answer;
            }
            std::string why;
            *store = history::Store::open(database, &why);
            if (!*store) {
                answer.error = "The history cannot be read: " + why;
                return answer;
            }
        }
        answer = answerFromStore(**store, request);
        if (!(*store)->lastError().empty()) {
            const std::string why = (*store)->lastError();
            // Partial results are dropped, so an answer with an error carries no rows.
            answer = HistoryAnswer{};
            answer.error = "The history cannot be read: " + why;
            store->reset(); // the next request opens it afresh
        }
        return answer;
    };
}

} // namespace tq
