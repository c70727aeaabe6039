#pragma once

#include <cstdint>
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
    friend bool operator==(const Subscription&, const Subscription&) = default;
};

// The subscriptions file `lists.txt` in the program folder, plain text a person can
// edit. One list a line:  on|off  URL  name (the rest of the line, may hold blanks).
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

SubscriptionFile parseSubscriptions(std::string_view text);
std::string formatSubscriptions(const SubscriptionFile& file);
// A new file's content: a short explanation in comments and the lists given.
SubscriptionFile newSubscriptionFile(const std::vector<Subscription>& lists);

// Whether a URL may be subscribed: http or https with a host, no blanks or controls.
bool isListUrl(std::string_view url);
// A name for a list the user did not name: the host and last path piece.
std::string defaultListName(std::string_view url);

// What the program remembers about each list between updates (the state file in the
// cache folder). Keyed by URL.
struct ListState {
    std::string url;
    std::string lastUpdate;    // date and time of the last successful check ("" never)
    std::int64_t lastCheckEpoch = 0; // seconds since 1970 of that check, for the schedule
    std::string etag;
    std::string lastModified;
    std::int64_t rangeCount = -1; // ranges in the cached copy (-1 unknown)
    std::string lastError;     // "" when the last attempt succeeded
    friend bool operator==(const ListState&, const ListState&) = default;
};

inline constexpr std::string_view kCacheFolderName = "cache";
inline constexpr std::string_view kListStateFileName = "lists.state";

std::vector<ListState> parseListStates(std::string_view text);
std::string formatListStates(const std::vector<ListState>& states);
ListState* findState(std::vector<ListState>& states, std::string_view url);
const ListState* findState(const std::vector<ListState>& states, std::string_view url);

// File name of a list's cached copy in the cache folder: made from a hash of the
// URL, so nothing in a URL can choose a path.
std::string cacheFileName(std::string_view url);
// The update server's list, once lists are in use: one more source of the build.
inline constexpr std::string_view kUpdateServerCacheName = "update-server.p2p";

} // namespace tq
