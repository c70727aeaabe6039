#pragma once

#include <QEventLoop>
#include <QObject>

#include <exception>
#include <optional>
#include <thread>
#include <utility>

namespace tq {

// Runs slow work (password hashing) on a worker thread and waits for its result while
// the calling window thread goes on handling timers (guard ticks), network replies and
// painting. User input waits until the result is back, so no command can start in the
// middle. Calls may nest (a timer may need a result of its own meanwhile).
template <typename Work>
auto runOffWindowThread(Work work) -> decltype(work()) {
    using Result = decltype(work());
    std::optional<Result> result;
    std::exception_ptr failure;
    QEventLoop loop;
    QObject receiver; // lives on this thread: the worker's report is delivered here
    std::thread worker([&] {
        std::optional<Result> r;
        std::exception_ptr e;
        try {
            r.emplace(work());
        } catch (...) {
            e = std::current_exception();
        }
        QMetaObject::invokeMethod(
            &receiver,
            [&, r = std::move(r), e]() mutable {
                result = std::move(r);
                failure = e;
                loop.quit();
            },
            Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

} // namespace tq
