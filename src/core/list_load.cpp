#include "core/list_load.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/range_line.h"

namespace tq {

namespace {

// Below this much text a run is parsed on the calling thread alone: handing it out
// would cost more than it saves.
constexpr std::size_t kMinPartBytes = 64 * 1024;
// How far ahead of the text being added a helper faults in the table's text storage:
// more than a run of lines brings.
constexpr std::size_t kTouchAhead = 4u << 20;

// The first CR or LF in [p, e), or e.
const char* lineEnd(const char* p, const char* e) {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    while (e - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
        if (m != 0) return p + __builtin_ctz(static_cast<unsigned>(m));
        p += 16;
    }
#endif
    while (p < e && *p != '\n' && *p != '\r') ++p;
    return p;
}

// Past the line end at t (a CR LF pair is one line end).
const char* pastLineEnd(const char* t, const char* e) {
    if (t == e) return e;
    return (*t == '\r' && t + 1 < e && t[1] == '\n') ? t + 2 : t + 1;
}

// One piece of a run of lines, parsed on its own.
struct Part {
    explicit Part(std::string_view listName = {}) : parser(listName) {}
    ListLineParser parser;
    std::string_view text;
    RangeTable::Batch batch;
    std::vector<std::size_t> errorsAt; // ranges of the batch before each error line
    bool ended = false;                // an "**END**" line: nothing after it counts
    Int128 total = 0;
    std::exception_ptr failure;
};

void parsePart(Part& part) {
    ListLineParser& parser = part.parser;
    part.batch.clear();
    part.errorsAt.clear();
    part.ended = false;
    part.total = 0;
    const char* p = part.text.data();
    const char* const e = p + part.text.size();
    while (p < e) {
        const char* t = lineEnd(p, e);
        const std::string_view line(p, static_cast<std::size_t>(t - p));
        p = pastLineEnd(t, e);
        if (line.empty()) continue;
        if (line.size() > kMaxListLineLength) {
            part.errorsAt.push_back(part.batch.size());
            continue;
        }
        const ParsedLine r = parser.parse(line);
        switch (r.kind) {
        case LineKind::End: part.ended = true; return;
        case LineKind::Skip: break;
        case LineKind::Error: part.errorsAt.push_back(part.batch.size()); break;
        case LineKind::Range:
            part.batch.add(r.name, r.start, r.end, r.startNumber, r.endNumber);
            part.total += static_cast<Int128>(r.endNumber) - r.startNumber;
            break;
        }
    }
}

// Helper threads that take the pieces of a job one at a time; the caller may meanwhile
// do other work and then take the pieces still left.
class Crew {
public:
    explicit Crew(unsigned helpers) {
        for (unsigned k = 0; k < helpers; ++k) threads_.emplace_back([this] { serve(); });
    }
    ~Crew() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    // The helpers start on job(0 .. n-1); one of them first runs `aside` (when given),
    // which the caller never runs itself.
    void start(unsigned n, const std::function<void(unsigned)>* job, const std::function<void()>* aside = nullptr) {
        {
            std::lock_guard<std::mutex> lock(m_);
            aside_ = aside;
            asideTaken_.store(false, std::memory_order_relaxed);
            asideDone_.store(aside == nullptr, std::memory_order_relaxed);
            job_ = job;
            pieces_ = n;
            next_.store(0, std::memory_order_relaxed);
            pending_ = static_cast<unsigned>(threads_.size());
            ++generation_;
        }
        wake_.notify_all();
    }
    // Takes pieces here until the helper running `aside` is done with it.
    void helpUntilAsideDone() {
        while (!asideDone_.load(std::memory_order_acquire)) {
            const unsigned k = next_.fetch_add(1, std::memory_order_relaxed);
            if (k < pieces_) (*job_)(k);
            else std::this_thread::yield();
        }
    }
    // Takes the pieces left here, then waits for the helpers' last ones.
    void finish() {
        if (job_ == nullptr) return;
        work(*job_, pieces_);
        std::unique_lock<std::mutex> lock(m_);
        done_.wait(lock, [this] { return pending_ == 0; });
        job_ = nullptr;
    }

private:
    void work(const std::function<void(unsigned)>& job, unsigned pieces) {
        for (unsigned k; (k = next_.fetch_add(1, std::memory_order_relaxed)) < pieces;) job(k);
    }
    void serve() {
        std::uint64_t seen = 0;
        for (;;) {
            const std::function<void(unsigned)>* job = nullptr;
            unsigned pieces = 0;
            {
                std::unique_lock<std::mutex> lock(m_);
                wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
                if (stop_) return;
                seen = generation_;
                job = job_;
                pieces = pieces_;
            }
            if (aside_ != nullptr && !asideTaken_.exchange(true, std::memory_order_relaxed)) {
                (*aside_)();
                asideDone_.store(true, std::memory_order_release);
            }
            work(*job, pieces);
            {
                std::lock_guard<std::mutex> lock(m_);
                if (--pending_ == 0) done_.notify_one();
            }
        }
    }

    std::mutex m_;
    std::condition_variable wake_, done_;
    const std::function<void(unsigned)>* job_ = nullptr;
    const std::function<void()>* aside_ = nullptr;
    std::atomic<bool> asideTaken_{false};
    std::atomic<bool> asideDone_{true};
    unsigned pieces_ = 0;
    std::atomic<unsigned> next_{0};
    unsigned pending_ = 0;
    std::uint64_t generation_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// Cuts text into up to n pieces of about equal size at line ends.
unsigned splitText(std::string_view text, unsigned n, std::vector<Part>& parts) {
    const char* const b = text.data();
    const char* const e = b + text.size();
    const char* from = b;
    unsigned count = 0;
    for (unsigned k = 1; k <= n && from < e; ++k) {
        const char* to = e;
        if (k < n) {
            const char* aim = std::max(from, b + text.size() / n * k);
            to = pastLineEnd(lineEnd(aim, e), e);
            // The aim fell between a CR and its LF: the LF belongs to this piece.
            if (to < e && *to == '\n' && to > b && to[-1] == '\r') ++to;
        }
        parts[count++].text = std::string_view(from, static_cast<std::size_t>(to - from));
        from = to;
    }
    return count;
}

// Replays one parsed piece in file order: its rows go to the table, and each progress
// point is met with the table and total exactly as a line-by-line load has them there.
class Replay {
public:
    Replay(RangeTable& table, ListLoadProgress* progress) : table_(table), progress_(progress) {}

    void take(Part& part) {
        RangeTable::Batch& batch = part.batch;
        const std::size_t rows = batch.size();
        std::size_t j = 0, e = 0, added = 0, summed = 0;
        Int128 sum = total_;
        if (progress_ != nullptr) {
            for (;;) {
                // Walk up to the next progress point, or to the end of the piece.
                std::size_t steps = kListLoadProgressLines - counted_;
                while (steps > 0) {
                    if (e < part.errorsAt.size() && part.errorsAt[e] == j) {
                        ++e;
                        --steps;
                    } else if (j < rows) {
                        const std::size_t run = (e < part.errorsAt.size() ? part.errorsAt[e] : rows) - j;
                        const std::size_t take = std::min(steps, run);
                        j += take;
                        steps -= take;
                    } else {
                        break;
                    }
                }
                if (steps > 0) {
                    counted_ = kListLoadProgressLines - steps;
                    break;
                }
                counted_ = 0;
                if (!progress_->due()) continue;
                table_.appendBatch(batch, added, j);
                added = j;
                for (; summed < j; ++summed) sum += batch.span(summed);
                progress_->show(table_, sum);
            }
        }
        table_.appendBatch(batch, added, rows);
        errors_ += part.errorsAt.size();
        total_ += part.total;
    }

    ListLoadCounts counts() const { return {errors_, total_}; }

private:
    RangeTable& table_;
    ListLoadProgress* progress_;
    std::size_t counted_ = 0; // lines counted since the last progress point
    std::size_t errors_ = 0;
    Int128 total_ = 0;
};

} // namespace

ListLoadCounts loadListRows(BlocklistReader& reader, RangeTable& table, ListLoadProgress* progress, unsigned threads) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    // A few pieces per thread, so a thread that was held up elsewhere gets fewer.
    const unsigned perRun = threads == 1 ? 1 : 4 * threads;
    // Two sets of pieces: the rows of one run of lines go to the table while the next
    // run is parsed by the helpers.
    std::vector<Part> ready, parsing;
    for (unsigned k = 0; k < perRun; ++k) {
        ready.emplace_back(reader.listName());
        parsing.emplace_back(reader.listName());
    }
    unsigned readyCount = 0;
    std::unique_ptr<Crew> crew; // started at the first run worth sharing
    Replay replay(table, progress);
    // Text storage the table will fill soon, faulted in by a helper ahead of the rows
    // being added (page faults are much of a load's cost): [touchFrom, touchTo).
    char* touchFrom = nullptr;
    char* touchTo = nullptr;
    char* touched = nullptr; // faulted in up to here
    const std::function<void()> touch = [&] {
        for (char* p = touchFrom; p < touchTo; p += 4096) *p = 0;
    };
    const std::function<void(unsigned)> job = [&](unsigned k) {
        try {
            parsePart(parsing[k]);
        } catch (...) {
            parsing[k].failure = std::current_exception();
        }
    };
    // The helpers are never left working on a run when this function is left early.
    struct Finish {
        std::unique_ptr<Crew>& crew;
        ~Finish() {
            if (crew) crew->finish();
        }
    } finish{crew};
    // Adds the parsed run in `ready` to the table, up to an end marker.
    auto takeReady = [&] {
        for (unsigned k = 0; k < readyCount; ++k) {
            replay.take(ready[k]);
            if (ready[k].ended) break;
        }
        readyCount = 0;
    };
    std::string_view text;
    for (;;) {
        // The next run is read only once the run before is parsed: after an end marker
        // nothing more is read, as when reading line by line.
        const bool ended = [&] {
            for (unsigned k = 0; k < readyCount; ++k)
                if (ready[k].ended) return true;
            return false;
        }();
        if (ended || !reader.nextLines(text)) break;
        unsigned n = 0;
        if (reader.lineTooLong()) {
            // One error line, counted like any other.
            parsing[0].text = {};
            parsePart(parsing[0]);
            parsing[0].errorsAt.push_back(0);
            n = 1;
            takeReady();
        } else {
            const auto pieces = static_cast<unsigned>(std::min<std::size_t>(perRun, text.size() / kMinPartBytes + 1));
            n = splitText(text, pieces, parsing);
            if (n > 1) {
                if (!crew) crew = std::make_unique<Crew>(threads - 1);
                // Beyond the text that the rows added meanwhile bring; nothing when they might
                // make the storage grow (and move).
                std::size_t readyText = 0;
                for (unsigned k = 0; k < readyCount; ++k) readyText += ready[k].batch.textBytes();
                const auto [spare, spareEnd] = table.spareTextStorage();
                touchFrom = touchTo = nullptr;
                if (spare != nullptr && static_cast<std::size_t>(spareEnd - spare) > readyText) {
                    if (touched < spare + readyText || touched > spareEnd) touched = spare + readyText;
                    touchFrom = touched;
                    touchTo = std::min(spareEnd, spare + readyText + kTouchAhead);
                    touched = std::max(touched, touchTo);
                }
                crew->start(n, &job, touchTo > touchFrom ? &touch : nullptr);
                // The touching ends before the table is used (a progress point may turn the
                // event loop, which might empty the table and free that storage).
                crew->helpUntilAsideDone();
                takeReady(); // while the helpers parse (should it throw, Finish waits for them)
                crew->finish();
            } else {
                takeReady();
                if (n == 1) job(0);
            }
            for (unsigned k = 0; k < n; ++k) {
                if (parsing[k].failure) std::rethrow_exception(std::exchange(parsing[k].failure, nullptr));
            }
        }
        std::swap(ready, parsing);
        readyCount = n;
    }
    takeReady();
    return replay.counts();
}

} // namespace tq
