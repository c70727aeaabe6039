#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "core/list_build.h"
#include "core/subscriptions.h"
#include "net/download.h"

class QNetworkAccessManager;

namespace tq::net {

// The files of the subscriptions in a program folder.
struct ListFiles {
    explicit ListFiles(const QString& programFolder);
    QString folder;
    QString subscriptions; // lists.txt
    QString cacheFolder;   // cache/
    QString stateFile;     // cache/lists.state
    QString cachedCopy(const std::string& url) const;
    QString heldCopy(const std::string& url) const; // a held-back download
    QString updateServerCopy() const; // the update check's list while lists are in use
};

// Reads lists.txt; an absent file is an empty one. `error` gets the reason when the
// file exists but cannot be read.
SubscriptionFile readSubscriptionFile(const ListFiles& files, QString* error = nullptr);
std::vector<ListState> readListStates(const ListFiles& files);
// Whether any subscribed list is switched on (lists are in use).
bool listsInUse(const QString& programFolder);

// Whether an update or a build runs now (in a nested event loop of the window thread).
bool listUpdateRunning();

struct ListUpdateOptions {
    DownloadLimits limits{};
    FileWriter write;                       // the program's atomic writer
    std::function<QString()> nowText;       // date and time text for "last update"
    std::function<qint64()> nowEpoch;       // seconds since 1970, for the schedule
    std::function<void(const QString&)> progress; // one line per step; may be empty
    // A machine's lists folder, which nobody edits: the active list is always the build's
    // output (custom.p2p and the lists, minus allow.p2p), also with no list enabled.
    bool alwaysBuild = false;
    // The schedule's run (the timer, --if-due): only lists that are due are fetched, so a
    // failing list waits out its growing retry delay. An update the user starts fetches all.
    bool scheduled = false;
};

// Held: the download looked wrong (no ranges, a web page, mostly not ranges, or far
// fewer ranges than the copy in force); it waits beside the copy for acceptHeldList.
enum class ListOutcomeKind { Updated, NotModified, Failed, Held };

struct ListOutcome {
    Subscription list;
    ListOutcomeKind kind = ListOutcomeKind::Failed;
    QString error;     // why it failed or is held back
    qint64 ranges = -1; // of the copy in force
    qint64 delta = 0;   // change of the ranges in force
};

struct ListUpdateRun {
    bool alreadyRunning = false;
    std::vector<ListOutcome> lists;
    bool built = false;    // thornset.p2p was written: reload it
    BuildReport build;     // when a build ran
    QString error;         // the subscriptions file or the state could not be read or written
};

// Downloads every enabled list (or only the one with `onlyUrl`) with a conditional
// request into the cache folder, then builds the active list when anything changed
// (or no build is on record yet). A list that fails keeps its last good copy, which
// still takes part in the build, and its error is kept in the state file. With no
// list enabled, nothing is downloaded and a build on record is undone
// (leaveListMode), so the program works exactly as without lists.
// Downloads wait in local event loops (guard passes go on); the build runs on a
// worker thread while the caller's thread keeps handling events.
ListUpdateRun updateLists(const QString& programFolder, QNetworkAccessManager& manager,
                          const ListUpdateOptions& options, const std::optional<std::string>& onlyUrl = {});

// Puts a held-back download of the enabled list with this name or address in force,
// then builds. run.error says why when there is no such list or nothing is held.
ListUpdateRun acceptHeldList(const QString& programFolder, const ListUpdateOptions& options,
                             const std::string& nameOrUrl);

// Builds (or, with no list enabled, undoes the build) without downloading: after the
// list set, the allow-list or thornset.p2p changed. `built` tells whether
// thornset.p2p was written.
ListUpdateRun rebuildActiveList(const QString& programFolder, const ListUpdateOptions& options);

// Whether the schedule wants an update now: lists are in use and an enabled list is
// due (listCheckDue: the interval of lists.txt, or `intervalHours`, or a retry time).
bool listUpdateDue(const QString& programFolder, qint64 nowEpoch, std::optional<int> intervalHours = {});

} // namespace tq::net
