#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

// One subscribed list: where it is published, what the user calls it, and whether
// it takes part in the active table.
struct Subscription {
    std::string url;
    std::string name;
    bool enabled = true;
    // A download with fewer than this share of the ranges of the copy in force is held
    // back until the user accepts it ("shrink N%" in lists.txt).
    int shrinkPercent = 50;
    // A checksum file the publisher offers beside the list ("sha256 URL" in lists.txt):
    // a download whose SHA-256 differs is held back. Empty: none.
    std::string sha256Url = {};
    // The publisher's minisign public key ("minisign KEY" in lists.txt): the list's
    // Ed25519 signature, URL.minisig, must verify with it, or the download is held back.
    std::string minisignKey = {};
    friend bool operator==(const Subscription&, const Subscription&) = default;
};

// The subscriptions file `lists.txt` in the program folder, plain text a person can
// edit. One list a line:  on|off  URL  [shrink N%]  [sha256 URL]  [minisign KEY]  name
// (the rest of the line, may hold blanks).
// A line "every N" sets the update interval in hours (default 24). Blank lines and
// lines starting with '#' are comments. Lines that cannot be read are kept as they
// stand (and reported), so writing the file back never loses what the user wrote.
struct SubscriptionFile {
    struct Line {
        enum class Kind { List, Other };
        Kind kind = Kind::Other;
        Subscription list; // Kind::List
        std::string text;  // Kind::Other: the line as it stood
        bool interval = false; // Kind::Other: the "every N" line in force
    };
    std::vector<Line> lines;
    int intervalHours = 24;
    bool intervalGiven = false;
    // 1-based line numbers of lines that looked like neither a comment nor a list.
    std::vector<std::size_t> badLines;

    std::vector<Subscription> lists() const;
    std::vector<Subscription> enabledLists() const;
    bool anyEnabled() const;
    // Replaces the lists by the given ones, keeping comments and unreadable lines
    // in place; new lists go at the end.
    void setLists(const std::vector<Subscription>& lists);
};

inline constexpr std::string_view kSubscriptionsFileName = "lists.txt";
inline constexpr int kMaxIntervalHours = 24 * 30;
inline constexpr int kDefaultShrinkPercent = 50;

SubscriptionFile parseSubscriptions(std::string_view text);
std::string formatSubscriptions(const SubscriptionFile& file);
// A new file's content: a short explanation in comments and the lists given.
SubscriptionFile newSubscriptionFile(const std::vector<Subscription>& lists);

// Whether a URL may be subscribed: http or https with a host, no blanks or controls.
bool isListUrl(std::string_view url);
// A name for a list the user did not name: the host and last path piece.
std::string defaultListName(std::string_view url);

// How a list stands after its last check.
enum class ListHealthState {
    New,    // never fetched
    Ok,     // the last check succeeded (updated or unchanged)
    Failed, // the last check failed; the last good copy stays in force
    Held,   // a suspect download was kept aside; the last good copy stays in force
};
std::string_view listHealthStateWord(ListHealthState state); // "new", "ok", "failed", "held"

// What the program remembers about each list between updates (the state file in the
// cache folder). Keyed by URL. The first seven columns are those of older versions,
// whose files still read (the rest then follows from them).
struct ListState {
    std::string url;
    std::string lastUpdate;    // date and time of the last successful check ("" never)
    std::int64_t lastCheckEpoch = 0; // seconds since 1970 of the last check, successful or not
    std::string etag;
    std::string lastModified;
    std::int64_t rangeCount = -1; // ranges in the cached copy (-1 unknown)
    std::string lastError;     // "" when the last attempt succeeded; the reason a list is held back
    ListHealthState state = ListHealthState::New;
    std::int64_t rangeDelta = 0;        // change of the ranges in force at the last update
    std::int64_t lastSuccessEpoch = 0;  // 0: never
    int httpStatus = 0;                 // of the last answer (0: none)
    std::int64_t nextCheckEpoch = 0;    // after failures: the earliest scheduled retry (0: by the interval)
    int failures = 0;                   // consecutive failed checks
    friend bool operator==(const ListState&, const ListState&) = default;
};

// The wait before the next scheduled retry after `failures` consecutive failures:
// doubling from kRetryBaseSeconds, never longer than the update interval.
inline constexpr std::int64_t kRetryBaseSeconds = 15 * 60;
std::int64_t retryDelaySeconds(int failures, std::int64_t intervalSeconds);
// Whether the schedule checks a list now: never checked, the interval passed since its
// last check, or, after failures, its retry time came (a clock set back counts as due).
bool listCheckDue(const ListState* state, std::int64_t nowEpoch, std::int64_t intervalSeconds);

inline constexpr std::string_view kCacheFolderName = "cache";
inline constexpr std::string_view kListStateFileName = "lists.state";

std::vector<ListState> parseListStates(std::string_view text);
std::string formatListStates(const std::vector<ListState>& states);
ListState* findState(std::vector<ListState>& states, std::string_view url);
const ListState* findState(const std::vector<ListState>& states, std::string_view url);

// File name of a list's cached copy in the cache folder: made from a hash of the
// URL, so nothing in a URL can choose a path.
std::string cacheFileName(std::string_view url);
// File name of a held-back download of the list beside its cached copy.
std::string heldFileName(std::string_view url);

// One list's health as the Lists window and tqtool show it: lists.txt and the state
// file together, toolkit-free.
struct ListHealth {
    Subscription list;
    ListHealthState state = ListHealthState::New;
    std::int64_t ranges = -1;          // of the copy in force (-1: none)
    std::int64_t delta = 0;            // change at the last update
    std::int64_t lastSuccessEpoch = 0; // 0: never
    std::int64_t lastCheckEpoch = 0;   // 0: never
    int httpStatus = 0;                // 0: no answer yet
    std::int64_t nextCheckEpoch = 0;   // when the schedule checks it next (0: not scheduled)
    std::string error;                 // the last error, or why the download is held back
    int failures = 0;
};
std::vector<ListHealth> listHealth(const SubscriptionFile& subs, const std::vector<ListState>& states);
// Reads FOLDER/lists.txt and FOLDER/cache/lists.state (absent files are empty ones).
std::vector<ListHealth> readListHealth(const std::filesystem::path& folder);
// "2026-12-17T01:02:03Z".
std::string isoUtc(std::int64_t epoch);
// The update server's list, once lists are in use: one more source of the build.
inline constexpr std::string_view kUpdateServerCacheName = "update-server.p2p";

} // namespace tq
