/*
 * Keeps the downloaded block lists current and builds the active list from them. An update asks
 * for each enabled list that is due, tests what arrives, stores it as the good copy or as a held
 * one, records the result, and then builds if something changed. Rebuilding and accepting a held
 * list take the same road without a download. These three share one run mark, because they wait in
 * event loops during which another request can come in. States are saved before the build, so a
 * failed save ends the run early.
 */
#include "net/list_update.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "core/atomic_file.h"
#include "core/open_file.h"
#include "net/list_signature.h"
#include "net/sink_device.h"
#include "platform/file_ops.h"

namespace tq::net {

namespace {

namespace fs = std::filesystem;

fs::path toPath(const QString& s) { return fs::path(QFile::encodeName(s).toStdString()); }

// Set while a run is going on. Downloads and builds wait in nested event loops, so a timer or a
// click can call in again on the same thread; this mark turns such a call away. It is a plain
// bool, so runs must be started from one thread.
bool gRunning = false;

// Clears the mark on every way out of a run, early returns and exceptions included.
class Busy {
public:
    Busy() { gRunning = true; }
    ~Busy() { gRunning = false; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
};

void say(const ListUpdateOptions& o, const QString& line) {
    if (o.progress) o.progress(line);
}

// Runs f on a worker thread; the calling thread keeps handling its events meanwhile
// (guard passes, painting), so a long build freezes nothing.
template <typename F> auto offThread(F f) {
    // The result is made before the thread starts and then overwritten, so the return type of f
    // needs a default constructor and assignment.
    decltype(f()) result{};
    std::atomic<bool> done{false};
    QEventLoop loop;
    // The result is written before done is set, and the quit is queued to the loop's own thread. A
    // worker that finishes before exec starts therefore cannot lose its wake-up: either done is
    // seen first or the queued quit ends the loop. An exception leaving f would end the program.
    std::thread worker([&] {
        result = f();
        done = true;
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    while (!done) loop.exec();
    // Joining before the return keeps the loop alive until the worker has finished posting to it,
    // and makes the result complete.
    worker.join();
    return result;
}

// Takes only good copies: an enabled list without one is left out, and a held copy is never used.
std::vector<BuildSource> buildSources(const ListFiles& files, const SubscriptionFile& subs) {
    std::vector<BuildSource> sources;
    for (const Subscription& s : subs.enabledLists()) {
        const QString copy = files.cachedCopy(s.url);
        if (QFile::exists(copy)) sources.push_back({toPath(copy), s.name});
    }
    // The update server's copy joins whenever its file exists, whether or not a list is enabled,
    // and comes last.
    if (QFile::exists(files.updateServerCopy()))
        sources.push_back({toPath(files.updateServerCopy()), "Update server"});
    return sources;
}

// With no list enabled and no forced build, this either leaves list mode or, when that is not
// active, returns with the run untouched. In the other cases it builds from the copies on disk.
// File work runs off the thread, while the run is filled in on the calling one.
void buildNow(const ListFiles& files, const SubscriptionFile& subs, const ListUpdateOptions& options,
              ListUpdateRun& run) {
    const fs::path folder = toPath(files.folder);
    if (!subs.anyEnabled() && !options.alwaysBuild) {
        if (!listModeActive(folder)) return;
        say(options, QStringLiteral("No list is enabled: the active list becomes your own list again."));
        run.build = offThread([&] { return leaveListMode(folder, options.write); });
    } else {
        const std::vector<BuildSource> sources = buildSources(files, subs);
        say(options, QStringLiteral("Building the active list from %1 lists...").arg(sources.size()));
        run.build = offThread([&] { return buildActiveList(folder, sources, options.write); });
    }
    run.built = run.build.ok;
    if (!run.build.ok) run.error = QString::fromStdString(run.build.error);
}

// A small file a publisher offers beside a list (a checksum, a signature), fetched whole
// into memory (a QBuffer: nothing reaches the disk). "" when fetched, else why not.
std::string fetchBeside(QNetworkAccessManager& manager, const ListUpdateOptions& options, const std::string& address,
                        const char* what, QByteArray& out) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    DownloadLimits limits = options.limits;
    // Caps the file at 65536 bytes, while a smaller limit set by the caller still holds.
    limits.maxBytes = std::min<std::int64_t>(limits.maxBytes, 64 * 1024);
    DownloadDetails details;
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    const DownloadStatus status = downloadToDevice(manager, url, buffer, limits, {}, &details);
    // The request carries no conditions, so anything but Ok, NotModified included, means there is
    // no content to use.
    if (status != DownloadStatus::Ok)
        return std::string("the ") + what + " file cannot be fetched (" +
               downloadStatusText(status, details).toStdString() + ")";
    out = buffer.data();
    return {};
}

// The SHA-256 checksum file a publisher offers beside a list: its first word is the
// digest of the list as published (packed or not). "" when the body matches or the
// list offers none; otherwise why the download must not be used.
std::string checksumProblem(QNetworkAccessManager& manager, const ListUpdateOptions& options, const Subscription& list,
                            const std::string& body) {
    if (list.sha256Url.empty()) return {};
    QByteArray sums;
    if (std::string why = fetchBeside(manager, options, list.sha256Url, "checksum", sums); !why.empty()) return why;
    // "DIGEST  file name" or the digest alone.
    const QByteArray want = sums.simplified().split(' ').value(0);
    // Here body is the path of the downloaded file, not its content. The digest is taken over the
    // file as it arrived, before unpacking.
    QFile file(QFile::decodeName(QByteArray::fromStdString(body)));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) return "the download cannot be read for its checksum";
    // A SHA-256 digest is 32 bytes, so 64 hex digits. An empty checksum file gives an empty first
    // word and is refused here too.
    if (want.size() != 64) return "the checksum file holds no SHA-256 digest";
    // toHex writes lower case, so the published digest is lowered before comparing.
    if (hash.result().toHex() != want.toLower()) return "the SHA-256 checksum does not match";
    return {};
}

// The minisign signature a publisher offers beside a list (URL.minisig), checked with
// the key lists.txt names for it. "" when it verifies or the list asks for none.
std::string signatureProblem(QNetworkAccessManager& manager, const ListUpdateOptions& options,
                             const Subscription& list, const std::string& body) {
    if (list.minisignKey.empty()) return {};
    QByteArray signature;
    if (std::string why = fetchBeside(manager, options, list.url + ".minisig", "signature", signature); !why.empty())
        return why;
    QFile file(QFile::decodeName(QByteArray::fromStdString(body)));
    if (!file.open(QIODevice::ReadOnly)) return "the download cannot be read for its signature";
    // The signature covers the bytes as downloaded, so a packed list is checked while still
    // packed.
    return minisignProblem(file.readAll(), signature, list.minisignKey);
}

ListState newState(const std::string& url) {
    ListState s;
    s.url = url;
    return s;
}

// The result of making the folder is not tested here, since a missing folder shows up as a failed
// write. The error text is touched only on failure.
bool saveStates(const ListFiles& files, const std::vector<ListState>& states, const ListUpdateOptions& options,
                QString& error) {
    QDir().mkpath(files.cacheFolder);
    std::string why;
    if (options.write(toPath(files.stateFile), formatListStates(states), why)) return true;
    error = QStringLiteral("The list state could not be saved: %1").arg(QString::fromStdString(why));
    return false;
}

} // namespace

// The state file's path is built from cacheFolder. Members are initialised in the order of their
// declaration, so cacheFolder has to be declared before stateFile.
ListFiles::ListFiles(const QString& programFolder)
    : folder(programFolder), subscriptions(QDir(programFolder).filePath(QString::fromLatin1(kSubscriptionsFileName))),
      cacheFolder(QDir(programFolder).filePath(QString::fromLatin1(kCacheFolderName))),
      stateFile(QDir(cacheFolder).filePath(QString::fromLatin1(kListStateFileName))) {}

QString ListFiles::cachedCopy(const std::string& url) const {
    return QDir(cacheFolder).filePath(QString::fromStdString(cacheFileName(url)));
}

QString ListFiles::heldCopy(const std::string& url) const {
    return QDir(cacheFolder).filePath(QString::fromStdString(heldFileName(url)));
}

QString ListFiles::updateServerCopy() const {
    return QDir(cacheFolder).filePath(QString::fromLatin1(kUpdateServerCacheName));
}

// A missing file is normal and means no lists, without an error. A file that exists but cannot be
// opened also gives an empty result, so only a caller that passes error can tell the two apart.
SubscriptionFile readSubscriptionFile(const ListFiles& files, QString* error) {
    QFile f(files.subscriptions);
    if (!f.exists()) return {};
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("%1 cannot be read: %2").arg(files.subscriptions, f.errorString());
        return {};
    }
    const QByteArray bytes = f.readAll();
    return parseSubscriptions(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// A state file that is missing or cannot be opened counts as having no history, not as an error.
std::vector<ListState> readListStates(const ListFiles& files) {
    QFile f(files.stateFile);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    return parseListStates(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

namespace {

ListUpdateRun failedRun(const QString& error) {
    ListUpdateRun run;
    run.error = error;
    return run;
}

// Runs body with the run mark set and the list of lists read. Another run going on,
// or a list of lists that cannot be read, leaves everything as it is.
template <class Body>
ListUpdateRun underRunMark(const QString& programFolder, Body body) {
    ListUpdateRun run;
    if (gRunning) {
        run.alreadyRunning = true;
        return run;
    }
    // Must come after the test above: made earlier, its destructor would clear the mark of the run
    // already going on when this call returns.
    const Busy busy;
    const ListFiles files(programFolder);
    QString readError;
    const SubscriptionFile subs = readSubscriptionFile(files, &readError);
    // Stops before body runs. An unreadable file looks like one with no enabled lists, and going
    // on could take the program out of list mode.
    if (!readError.isEmpty()) return failedRun(readError);
    body(files, subs, run);
    return run;
}

} // namespace

bool listUpdateRunning() { return gRunning; }

// A list of lists that cannot be read counts as not in use, because no error is asked for.
bool listsInUse(const QString& programFolder) { return readSubscriptionFile(ListFiles(programFolder)).anyEnabled(); }

// Works through the enabled lists one at a time. A list that fails is recorded and the loop goes
// on to the next, so one dead server does not stop the others. Giving onlyUrl narrows the run to
// that address; an address that is not enabled matches nothing.
ListUpdateRun updateLists(const QString& programFolder, QNetworkAccessManager& manager,
                          const ListUpdateOptions& options, const std::optional<std::string>& onlyUrl) {
    return underRunMark(programFolder, [&](const ListFiles& files, const SubscriptionFile& subs, ListUpdateRun& run) {
        std::vector<ListState> states = readListStates(files);
        if (subs.anyEnabled() && !QDir().mkpath(files.cacheFolder)) {
            run.error = QStringLiteral("The cache folder %1 cannot be made.").arg(files.cacheFolder);
            return;
        }

        bool changed = false;
        const qint64 now = options.nowEpoch ? options.nowEpoch() : 0;
        // The schedule works in seconds: 24 hours become 86400. Widening first keeps the product
        // from overflowing an int.
        const qint64 interval = qint64{subs.intervalHours} * 3600;
        for (const Subscription& list : subs.enabledLists()) {
            if (onlyUrl && *onlyUrl != list.url) continue;
            // The due test applies to scheduled runs only, so a run asked for by hand checks its
            // lists whatever their last result was.
            if (options.scheduled && !listCheckDue(findState(states, list.url), now, interval)) continue;
            ListOutcome out;
            out.list = list;
            const QString name = QString::fromStdString(list.name);
            say(options, QStringLiteral("Updating %1...").arg(name));
            // Adding an entry can move the whole vector, so the reference below is taken
            // afterwards. It stays good for this pass because nothing more is added.
            if (!findState(states, list.url)) states.push_back(newState(list.url));
            ListState& state = *findState(states, list.url);
            const QString copy = files.cachedCopy(list.url);
            const QString held = files.heldCopy(list.url);

            // Validators count only with the copy they describe.
            DownloadConditions conditions;
            if (QFile::exists(copy)) {
                conditions.ifNoneMatch = QByteArray::fromStdString(state.etag);
                conditions.ifModifiedSince = QByteArray::fromStdString(state.lastModified);
            }
            DownloadDetails details;
            // Streamed into a temporary file beside the copy, which is replaced only by a
            // complete download that looks like a list, so a failure keeps the last good one.
            AtomicFile part(platform::systemFileOps(), toPath(copy).string());
            // Stands as the result when the temporary file cannot be opened, so that case takes
            // the same failure path as a failed download.
            DownloadStatus status = DownloadStatus::WriteError;
            if (part.open()) {
                AtomicFileSink sink(part);
                SinkDevice device(sink);
                // Opens the adaptor only: the bytes go to the atomic file's temporary file.
                device.open(QIODevice::WriteOnly);
                const QUrl url(QString::fromStdString(list.url), QUrl::StrictMode);
                status = downloadToDevice(manager, url, device, options.limits, conditions, &details);
                // The checks below open the temporary file by its path, so buffered bytes have to
                // be written out first.
                if (status == DownloadStatus::Ok && !part.flush()) status = DownloadStatus::WriteError;
            }
            // The time of the check is kept whatever the outcome; the status stays 0 when no
            // request was made.
            state.lastCheckEpoch = now;
            state.httpStatus = details.httpStatus;
            if (status == DownloadStatus::NotModified) {
                out.kind = ListOutcomeKind::NotModified;
                // Nothing new arrived, so the recorded count still describes the copy, and the
                // stored validators stay as they are.
                out.ranges = state.rangeCount;
                // The server went back to the copy in force: what was held back is stale.
                QFile::remove(held);
            } else if (status == DownloadStatus::Ok) {
                // Kept as text: a packed body is unpacked before it is stored.
                std::string text;
                std::string why;
                if (!listText(part.temporaryPath(), text, why)) {
                    out.error = QStringLiteral("the download cannot be unpacked: %1").arg(QString::fromStdString(why));
                } else {
                    std::vector<NamedRange> rows;
                    std::size_t bad = 0;
                    readRangesFromText(text, list.name, rows, &bad);
                    // The first reason found wins: checksum, then signature, then whether the text
                    // looks like a list of the expected size. Both file checks read the temporary
                    // file, so they must come before it is discarded.
                    std::string suspect = checksumProblem(manager, options, list, part.temporaryPath());
                    if (suspect.empty()) suspect = signatureProblem(manager, options, list, part.temporaryPath());
                    if (suspect.empty())
                        suspect = suspectListReason(text, rows.size(), bad, state.rangeCount, list.shrinkPercent);
                    // What is stored is the unpacked text, written separately below, so the raw
                    // download is dropped even when it passed.
                    part.discard();
                    const QString target = suspect.empty() ? copy : held;
                    // The file is written before the state changes. When writing fails, the count
                    // and validators go on describing the old copy.
                    if (!options.write(toPath(target), text, why)) {
                        out.error = QStringLiteral("cannot store the list: %1").arg(QString::fromStdString(why));
                    } else if (!suspect.empty()) {
                        // The count and validators are left alone, since they belong to the copy
                        // in force. The next check therefore still asks about that copy, not the
                        // held one.
                        out.kind = ListOutcomeKind::Held;
                        out.ranges = state.rangeCount;
                        out.error = QStringLiteral("held back: %1; the last good copy is kept")
                                        .arg(QString::fromStdString(suspect));
                    } else {
                        QFile::remove(held);
                        out.kind = ListOutcomeKind::Updated;
                        out.ranges = static_cast<qint64>(rows.size());
                        // A negative stored count is treated as 0. With 1200 ranges now, a stored
                        // 1000 gives a delta of 200, and a stored -1 gives 1200.
                        out.delta = out.ranges - std::max<qint64>(state.rangeCount, 0);
                        state.rangeCount = out.ranges;
                        // Validators are taken over only once the text is stored. Saved earlier,
                        // they could bring a NotModified answer for content that was never kept.
                        state.etag = details.etag.toStdString();
                        state.lastModified = details.lastModified.toStdString();
                        changed = true;
                    }
                }
            } else {
                out.error = downloadStatusText(status, details);
            }
            // An unchanged list is as good as a new one here: both clear the error, the failure
            // count and the delayed next check.
            if (out.kind == ListOutcomeKind::Updated || out.kind == ListOutcomeKind::NotModified) {
                state.state = ListHealthState::Ok;
                state.rangeDelta = out.delta;
                state.lastUpdate = options.nowText ? options.nowText().toStdString() : std::string();
                state.lastSuccessEpoch = now;
                state.lastError.clear();
                state.failures = 0;
                state.nextCheckEpoch = 0;
            } else if (out.kind == ListOutcomeKind::Held) {
                // The server answered; the schedule asks again at the usual interval.
                state.state = ListHealthState::Held;
                state.rangeDelta = 0;
                state.lastError = out.error.toStdString();
                state.failures = 0;
                state.nextCheckEpoch = 0;
                say(options, QStringLiteral("%1: %2").arg(name, out.error));
            } else {
                state.state = ListHealthState::Failed;
                state.rangeDelta = 0;
                state.lastError = out.error.toStdString();
                // Counted up before the delay is worked out, so the first failure in a row asks
                // for the delay of 1. Any answer from the server that ends in success or a held
                // list sets the count back to 0.
                ++state.failures;
                state.nextCheckEpoch = now + retryDelaySeconds(state.failures, interval);
                say(options, QStringLiteral("%1: %2").arg(name, out.error));
            }
            // Moves the outcome away, so nothing after this may read it.
            run.lists.push_back(std::move(out));
        }
        // Saves even when no list was due, and a failed save ends the run before the build. The
        // test that follows also builds when the mode does not fit the lists, for example after
        // the last enabled list was switched off while list mode is still active.
        if (subs.anyEnabled() && !saveStates(files, states, options, run.error)) return;

        // A list that never arrived adds nothing; the build goes on with the others.
        if (changed || options.alwaysBuild || subs.anyEnabled() != listModeActive(toPath(programFolder)))
            buildNow(files, subs, options, run);
    });
}

// Uses the copies already on disk and asks no server, so list states stay as they were.
ListUpdateRun rebuildActiveList(const QString& programFolder, const ListUpdateOptions& options) {
    return underRunMark(programFolder, [&](const ListFiles& files, const SubscriptionFile& subs, ListUpdateRun& run) {
        if (subs.anyEnabled()) QDir().mkpath(files.cacheFolder);
        buildNow(files, subs, options, run);
    });
}

// Answers from the files alone and starts nothing. One due list is enough. The caller's interval
// replaces the one in the list file when given: 6 hours become 21600 seconds. A list of lists that
// cannot be read gives false.
bool listUpdateDue(const QString& programFolder, qint64 nowEpoch, std::optional<int> intervalHours) {
    const ListFiles files(programFolder);
    const SubscriptionFile subs = readSubscriptionFile(files);
    if (!subs.anyEnabled()) return false;
    const std::vector<ListState> states = readListStates(files);
    const qint64 interval = qint64{intervalHours.value_or(subs.intervalHours)} * 3600;
    for (const Subscription& s : subs.enabledLists())
        if (listCheckDue(findState(states, s.url), nowEpoch, interval)) return true;
    return false;
}

ListUpdateRun acceptHeldList(const QString& programFolder, const ListUpdateOptions& options,
                             const std::string& nameOrUrl) {
    return underRunMark(programFolder, [&](const ListFiles& files, const SubscriptionFile& subs, ListUpdateRun& run) {
        const std::vector<Subscription> enabled = subs.enabledLists();
        // Name or address must match exactly, and the first enabled match wins, so of two lists
        // with the same name only the address reaches the second.
        const auto it = std::find_if(enabled.begin(), enabled.end(), [&](const Subscription& s) {
            return s.name == nameOrUrl || s.url == nameOrUrl;
        });
        if (it == enabled.end()) {
            run.error = QStringLiteral("no enabled list is named %1").arg(QString::fromStdString(nameOrUrl));
            return;
        }
        const QString held = files.heldCopy(it->url);
        std::string text;
        // A held copy that cannot be read is reported as nothing held, and no state is changed.
        if (!readWholeFile(toPath(held), text)) {
            run.error = QStringLiteral("nothing of %1 is held back").arg(QString::fromStdString(it->name));
            return;
        }
        // The rows are parsed only to be counted. The tests that held the list back are not
        // repeated, because the caller has decided to take it.
        std::vector<NamedRange> rows;
        readRangesFromText(text, it->name, rows);
        std::string why;
        // The good copy is written first and the held one removed only after that succeeds, so a
        // failed write leaves the held list there for another try.
        if (!options.write(toPath(files.cachedCopy(it->url)), text, why)) {
            run.error = QStringLiteral("cannot store the list: %1").arg(QString::fromStdString(why));
            return;
        }
        QFile::remove(held);
        std::vector<ListState> states = readListStates(files);
        // The list may have no recorded state yet, for example when the state file is gone, so an
        // entry is added before the reference is taken.
        if (!findState(states, it->url)) states.push_back(newState(it->url));
        ListState& state = *findState(states, it->url);
        ListOutcome out;
        out.list = *it;
        out.kind = ListOutcomeKind::Updated;
        out.ranges = static_cast<qint64>(rows.size());
        out.delta = out.ranges - std::max<qint64>(state.rangeCount, 0);
        state.state = ListHealthState::Ok;
        state.rangeCount = out.ranges;
        state.rangeDelta = out.delta;
        state.lastError.clear();
        // The validators described the copy that was replaced: the next check asks anew.
        state.etag.clear();
        state.lastModified.clear();
        run.lists.push_back(std::move(out));
        // The state goes to disk before the build, as in an update, and a failed save returns with
        // its error instead of building.
        if (!saveStates(files, states, options, run.error)) return;
        buildNow(files, subs, options, run);
    });
}

} // namespace tq::net
