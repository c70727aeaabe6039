#pragma once

// The refusal history: every refusal the program reports, kept in a SQLite database
// (write-ahead log; indexed by time, remote address, range name and process; tallied per
// hour and per day) for searching, for the top ranges, addresses and processes and for a
// chart over time, quick on a year of refusals.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace tq::history {

struct Refusal {
    std::int64_t timeMs = 0;    // UTC, milliseconds since the epoch
    std::string dir = "out";    // "out" (a connection made here) or "in"
    std::string proto = "tcp";  // "tcp" or "udp"
    std::uint32_t localAddr = 0;
    int localPort = 0;
    std::uint32_t remoteAddr = 0;
    int remotePort = 0;
    std::int64_t pid = 0;       // 0 when unknown
    std::string comm;           // the process's name, empty when unknown
    std::string name;           // the range's name
    std::string list;           // the list the range came from, empty when unknown
    std::int64_t count = 1;     // refusals of the same flow this row stands for
};

// More refusals of a flow already stored: its row's count grows by `times`.
struct Repeat {
    std::string dir = "out";
    std::string proto = "tcp";
    std::uint32_t remoteAddr = 0;
    int remotePort = 0;
    std::int64_t sinceMs = 0; // when the flow's row was made: that row grows
    std::int64_t times = 1;
};

struct Query {
    std::optional<std::int64_t> sinceMs; // inclusive
    std::optional<std::int64_t> untilMs; // exclusive
    std::optional<std::uint32_t> remoteAddr;
    std::string nameContains;            // a piece of the range's name, any case; empty: any
    std::string comm;                    // the process's name exactly; empty: any
    std::size_t limit = 1000;            // newest first
};

enum class TopKind { Ranges, Addresses, Processes };

struct Bucket {
    std::int64_t startMs = 0; // the bucket's start, a multiple of its width since the epoch
    std::int64_t count = 0;   // refusals in it (the rows' counts added up)
    friend bool operator==(const Bucket&, const Bucket&) = default;
};

struct TopRow {
    std::string key;         // the range's name, the address as text, or the process's name
    std::int64_t count = 0;  // refusals (the rows' counts added up)
};

class Store {
public:
    // Opens the database, made with its schema when new. Null with the reason when it
    // cannot be opened or is not a history database.
    static std::unique_ptr<Store> open(const std::filesystem::path& file, std::string* error = nullptr);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // All rows in one transaction: a batch lands whole or not at all.
    bool add(const std::vector<Refusal>& rows);
    // All in one transaction, the tallies with them.
    bool addRepeats(const std::vector<Repeat>& repeats);
    std::vector<Refusal> search(const Query& query) const;
    std::vector<TopRow> top(TopKind kind, const Query& query, std::size_t n) const;
    // Refusals over time for a chart: one bucket per bucketMs (an hour, a day), oldest
    // first; buckets without refusals are left out.
    std::vector<Bucket> histogram(const Query& query, std::int64_t bucketMs) const;
    std::int64_t rowCount() const;
    // Removes the rows older than the cutoff, then the oldest rows until the data takes
    // at most maxBytes (0: no size cap); gives the number of rows removed.
    std::int64_t prune(std::int64_t olderThanMs, std::int64_t maxBytes);
    const std::string& lastError() const { return error_; }

private:
    explicit Store(sqlite3* db) : db_(db) {}
    bool exec(const char* sql);
    // Commits, or rolls back keeping the failure's reason as lastError().
    bool endTransaction(bool ok);
    std::int64_t dataBytes() const;

    sqlite3* db_;
    mutable std::string error_;
};

// Retention: 30 days by default.
inline constexpr std::int64_t kDefaultRetentionDays = 30;

} // namespace tq::history
