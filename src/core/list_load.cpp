#include "core/list_load.h"

#include <algorithm>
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
    std::string_view text;
    RangeTable::Batch batch;
    std::vector<std::size_t> errorsAt; // ranges of the batch before each error line
    bool ended = false;                // an "**END**" line: nothing after it counts
    Int128 total = 0;
    std::exception_ptr failure;
};

void parsePart(Part& part, ListLineParser& parser) {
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

// Helper threads that each take one piece of a job while the caller takes the first.
class Crew {
public:
    explicit Crew(unsigned helpers) {
        for (unsigned k = 1; k <= helpers; ++k) threads_.emplace_back([this, k] { serve(k); });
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

    unsigned size() const { return static_cast<unsigned>(threads_.size()) + 1; }

    // job(0) here and job(k) on helper k, for k < n; returns when all are done.
    void run(unsigned n, const std::function<void(unsigned)>& job) {
        {
            std::lock_guard<std::mutex> lock(m_);
            job_ = &job;
            pieces_ = n;
            pending_ = static_cast<unsigned>(threads_.size());
            ++generation_;
        }
        wake_.notify_all();
        job(0);
        std::unique_lock<std::mutex> lock(m_);
        done_.wait(lock, [this] { return pending_ == 0; });
        job_ = nullptr;
    }

private:
    void serve(unsigned k) {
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
            if (k < pieces) (*job)(k);
            {
                std::lock_guard<std::mutex> lock(m_);
                if (--pending_ == 0) done_.notify_one();
            }
        }
    }

    std::mutex m_;
    std::condition_variable wake_, done_;
    const std::function<void(unsigned)>* job_ = nullptr;
    unsigned pieces_ = 0;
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
    std::vector<Part> parts(threads);
    std::vector<ListLineParser> parsers(threads, ListLineParser(reader.listName()));
    std::unique_ptr<Crew> crew; // started at the first run worth sharing
    Replay replay(table, progress);
    const std::function<void(unsigned)> job = [&](unsigned k) {
        try {
            parsePart(parts[k], parsers[k]);
        } catch (...) {
            parts[k].failure = std::current_exception();
        }
    };
    std::string_view text;
    bool ended = false;
    while (!ended && reader.nextLines(text)) {
        if (reader.lineTooLong()) {
            // One error line, counted like any other.
            parts[0].text = {};
            parsePart(parts[0], parsers[0]);
            parts[0].errorsAt.push_back(0);
            replay.take(parts[0]);
            continue;
        }
        const auto pieces = static_cast<unsigned>(std::min<std::size_t>(threads, text.size() / kMinPartBytes + 1));
        const unsigned n = splitText(text, pieces, parts);
        if (n > 1) {
            if (!crew) crew = std::make_unique<Crew>(threads - 1);
            crew->run(n, job);
        } else if (n == 1) {
            job(0);
        }
        for (unsigned k = 0; k < n; ++k) {
            if (parts[k].failure) std::rethrow_exception(std::exchange(parts[k].failure, nullptr));
        }
        for (unsigned k = 0; k < n && !ended; ++k) {
            replay.take(parts[k]);
            ended = parts[k].ended;
        }
    }
    return replay.counts();
}

} // namespace tq
