/*
 * Assembles the set of addresses the guard lets through and ties list builds, timers and the two
 * windows to the rest of the program. Changes to the allowed addresses end in readAllowList, which
 * merges allow.p2p, the timed allows still running and the allows held in memory, then hands the
 * result to the guard. It is reached from the constructor, from the folder watch and one-second
 * timer through watchAllows, and from allow, useList and the controller's allowChanged callback.
 * Builds go through the controller; here it is only decided what is written before them and how
 * the table is reloaded after.
 */
#include "net/lists_wiring.h"

#include "core/folder_policy.h"
#include "core/ip_address.h"
#include "core/open_file.h"
#include "platform/file_ops.h"

#include <QDateTime>

#include <algorithm>
#include <QDir>
#include <QFile>

namespace tq::net {

namespace {

void raise(QWidget& w) {
    w.show();
    w.raise();
    w.activateWindow();
}

// A tick only lets the controller see whether an update is due, so this bounds how long a due list
// goes unnoticed: 10 * 60 * 1000 is 600,000 ms, ten minutes.
constexpr int kScheduleMs = 10 * 60 * 1000;
constexpr int kFirstTickMs = 60 * 1000;

} // namespace

ListsWiring::ListsWiring(const QString& programFolder, Hooks hooks)
    : folder_(programFolder), hooks_(std::move(hooks)),
      controller_(ListsSetup{programFolder, platform::systemFileWriter(), hooks_.reload, hooks_.refresh,
                             [this] { readAllowList(); }, hooks_.status, hooks_.trayNote}) {
    // The allow-list reaches the guard's look-up directly, so an allowed address is
    // never blocked, lists or not.
    readAllowList();
    // A list already failing or held back from an earlier run is said on the icon at start.
    if (hooks_.trayNote) hooks_.trayNote(listsTrayNote(controller_.health()));
    // An allow given from a shell (tqtool allow) is in force as soon as its file is there,
    // and out within a second of its end; nothing is looked at while no allow waits.
    QObject::connect(&allowsWatch_, &QTimer::timeout, &allowsWatch_, [this] { watchAllows(); });
    allowsWatch_.setInterval(1000);
    QObject::connect(&folderWatch_, &QFileSystemWatcher::directoryChanged, &folderWatch_, [this] { watchAllows(); });
    if (!folder_.isEmpty()) folderWatch_.addPath(folder_);
    if (allowsChangeAt_ != 0) allowsWatch_.start();
    // The option is asked at every tick, so switching it takes effect without a restart; a missing
    // hook counts as off.
    const auto tick = [this] { controller_.scheduledTick(hooks_.autoUpdateOn && hooks_.autoUpdateOn()); };
    QObject::connect(&schedule_, &QTimer::timeout, &schedule_, tick);
    schedule_.start(kScheduleMs);
    // The repeating timer first fires after a full ten minutes, so a separate single shot gives an
    // earlier tick one minute after start.
    QTimer::singleShot(kFirstTickMs, &schedule_, tick);
}

void ListsWiring::readAllowList() {
    const std::filesystem::path folder = QFile::encodeName(folder_).toStdString();
    const std::int64_t now = epochNow();
    std::error_code ec;
    // The stamp is taken before the file is read: a change that lands in between leaves an older
    // stamp here, and the next watchAllows reads again. For a missing file the call yields the
    // same minimum time on each look, so absence does not count as a change.
    allowsStamp_ = std::filesystem::last_write_time(folder / kTemporaryAllowFileName, ec);
    allows_ = readTemporaryAllows(folder);
    allowsChangeAt_ = nextExpiry(allows_, now);
    if (allowsChangeAt_ == 0) allowsWatch_.stop();
    else if (!allowsWatch_.isActive()) allowsWatch_.start(1000);
    // The set is rebuilt from all three sources each time, because untilRestart_ is in no file and
    // would otherwise be lost at the next read. Assigning into the same member keeps the pointer
    // given to the guard valid for the life of this object.
    allowed_ = readAddressSet(folder / "allow.p2p")
                   .unite(activeAllows(allows_, now))
                   .unite(AddressSet::fromSpans(untilRestart_));
    if (hooks_.allowList) hooks_.allowList(&allowed_);
}

// The folder watch reports a change to other files in the folder too, so the stamp filters those
// out. An allow that runs out changes no file, which is why the clock is compared as well.
void ListsWiring::watchAllows() {
    const std::filesystem::path folder = QFile::encodeName(folder_).toStdString();
    std::error_code ec;
    const auto stamp = std::filesystem::last_write_time(folder / kTemporaryAllowFileName, ec);
    if (stamp != allowsStamp_ || (allowsChangeAt_ != 0 && epochNow() >= allowsChangeAt_)) readAllowList();
}

bool ListsWiring::reloadAfterUseList() {
    // Use List reloads as a load does (the manager hides), whether or not a build ran.
    if (controller_.inUse())
        return controller_.rebuildNow(ListsController::AfterBuild::Reload).built || (hooks_.reload && hooks_.reload());
    return hooks_.reload && hooks_.reload();
}

// Everything is written before the build, since the build works from the files: first allow.p2p,
// then custom.p2p, then, where no build exists yet, thornset.p2p.
bool ListsWiring::useList(const RangeTable& table, const std::function<bool(std::size_t)>& allowRemoved) {
    const std::filesystem::path folder = QFile::encodeName(folder_).toStdString();
    std::string lines;
    // Table positions count from 1, so the last row is count() itself.
    for (std::size_t pos = 1; pos <= table.count(); ++pos) {
        lines.append(table.text(pos, Column::Name)).push_back(':');
        lines.append(table.text(pos, Column::StartIp)).push_back('-');
        lines.append(table.text(pos, Column::EndIp)).append("\r\n");
    }
    std::vector<NamedRange> lastBuild;
    std::vector<NamedRange> custom;
    // Outside list mode lastBuild stays empty, and that emptiness is part of the test for a first
    // build further down.
    if (listModeActive(folder)) readRanges(folder / "cache" / kLastBuildFileName, "", lastBuild);
    readRanges(folder / kCustomListFileName, "", custom);
    UseListSplit split = splitUseList(lines, lastBuild, custom);

    const FileWriter write = platform::systemFileWriter();
    std::string error;
    const auto report = [&](const char* what) {
        if (hooks_.status)
            hooks_.status(QStringLiteral("Use List: %1 could not be written: %2")
                              .arg(QString::fromLatin1(what), QString::fromStdString(error)));
    };
    // The question is put only when rows were removed, and a missing callback counts as no. A
    // failed write of allow.p2p is reported but does not stop the rest, while a failed custom.p2p
    // ends the work before the build.
    if (!split.removedListed.empty() && allowRemoved && allowRemoved(split.removedListed.size())) {
        std::string allow;
        readWholeFile(folder / kAllowListFileName, allow);
        // Without a closing line break the first appended range would run on from the file's last
        // line.
        if (!allow.empty() && allow.back() != '\n') allow.append("\r\n");
        for (NamedRange& r : split.removedListed) r.name = kRemovedByUserName;
        allow.append(formatRanges(split.removedListed));
        if (!write(folder / kAllowListFileName, allow, error)) report("allow.p2p");
    }
    if (!write(folder / kCustomListFileName, split.customText, error)) {
        report("custom.p2p");
        return false;
    }
    // Before the first build, the build takes over what thornset.p2p holds: the table, then.
    if (lastBuild.empty() && !listModeActive(folder) && !write(folder / kActiveListFileName, lines, error)) {
        report("thornset.p2p");
        return false;
    }
    // The guard gets the new allows before the table is rebuilt and reloaded.
    readAllowList();
    return controller_.rebuildNow(ListsController::AfterBuild::Reload).built || (hooks_.reload && hooks_.reload());
}

bool ListsWiring::allow(const Span& span, AllowLength length, const std::string& name) {
    const std::filesystem::path folder = QFile::encodeName(folder_).toStdString();
    const QString what = span.first == span.last
                             ? QString::fromStdString(addressText(span.first))
                             : QString::fromStdString(addressText(span.first) + "-" + addressText(span.last));
    // Only the timed branch reads choice, so a timed length must have its entry in kAllowChoices.
    const auto choice = std::find_if(kAllowChoices.begin(), kAllowChoices.end(),
                                     [length](const AllowChoice& c) { return c.length == length; });
    std::string error;
    bool ok = true;
    QString line;
    if (length == AllowLength::UntilRestart) {
        untilRestart_.push_back(span);
        line = QStringLiteral("Allowed %1 until Thornquill restarts.").arg(what);
    } else if (length == AllowLength::Always) {
        ok = addToAllowList(folder, span, name, platform::systemFileWriter(), error);
        line = QStringLiteral("Allowed %1 for good (allow.p2p).").arg(what);
    } else {
        const std::int64_t now = epochNow();
        // The end is a point in time, not a duration, so it still holds after a restart: 3600
        // seconds given at 14:10 end at 15:10.
        const std::int64_t until = now + choice->seconds;
        ok = addTemporaryAllow(folder, span, until, now, platform::systemFileWriter(), error);
        line = QStringLiteral("Allowed %1 until %2.")
                   .arg(what, QDateTime::fromSecsSinceEpoch(until).toString(QStringLiteral("HH:mm")));
    }
    if (!ok) line = QStringLiteral("%1 could not be allowed: %2").arg(what, QString::fromStdString(error));
    if (hooks_.status) hooks_.status(line);
    // Reading here puts the allow in force at once, and is the only way an until-restart allow
    // reaches the guard's set without another trigger.
    if (ok) readAllowList();
    return ok;
}

void ListsWiring::showLists() {
    if (!listsWindow_) listsWindow_ = std::make_unique<ListsWindow>(controller_);
    listsWindow_->refresh();
    raise(*listsWindow_);
}

// Unlike the Lists window, an existing editor is not refreshed here, so text typed in it stays.
void ListsWiring::showAllow() {
    if (!allowWindow_) allowWindow_ = std::make_unique<AllowWindow>(controller_);
    raise(*allowWindow_);
}

} // namespace tq::net
