#include "net/update_check.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTemporaryFile>

#include <filesystem>
#include <string_view>

#include "core/blocklist_reader.h"
#include "core/range_line.h"
#include "net/ip_tools.h"
#include "net/version_value.h"

namespace tq::net {

namespace {

const QString kUpdateError = QStringLiteral("Update Error");

std::filesystem::path toPath(const QString& s) { return std::filesystem::path(s.toStdU16String()); }

// Lines of the version file; CR LF, LF and CR all end a line.
QStringList fileLines(const QString& path, int wanted) {
    QStringList lines;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return lines;
    const QString text = QString::fromLocal8Bit(f.readAll());
    f.close();
    qsizetype from = 0;
    while (lines.size() < wanted && from < text.size()) {
        qsizetype end = from;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n') ++end;
        lines.append(text.mid(from, end - from));
        if (end < text.size() && text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ++end;
        from = end + 1;
    }
    return lines;
}

// Clears the busy mark however the check ends.
class BusyMark {
public:
    explicit BusyMark(bool& flag) : flag_(flag) { flag_ = true; }
    ~BusyMark() { flag_ = false; }
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;

private:
    bool& flag_;
};

bool gCheckRunning = false;
// The files the running check writes, for removeUpdateCheckFiles.
QString gVersionPath;
QString gPartPath;

} // namespace

UpdateServer UpdateServer::fromBuild() {
    UpdateServer s;
    s.versionFile = QUrl(QStringLiteral(TQ_UPDATE_VERSION_URL), QUrl::StrictMode);
    s.blocklistFile = QUrl(QStringLiteral(TQ_UPDATE_BLOCKLIST_URL), QUrl::StrictMode);
    return s;
}

bool isNoticeAddress(const QString& line) {
    if (line.size() <= 2) return false;
    const QUrl url(line.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool holdsRangeLine(const QString& path) {
    BlocklistReader reader;
    if (!reader.open(toPath(path))) return false;
    ParsedLine p;
    while (reader.next(p)) {
        if (p.kind == LineKind::End) return false;
        if (p.kind == LineKind::Range && isDottedQuad(p.start) && isDottedQuad(p.end)) return true;
    }
    return false;
}

UpdateOutcome mnuchkupdate_Click(UpdateHost& host, MessageBoxes& boxes, modMisc& shell, const UpdateServer& server) {
    // The downloads wait in a local event loop, where the menu can be used
    // again; a second check must not run inside the first.
    if (gCheckRunning) return UpdateOutcome::AlreadyRunning;
    const BusyMark busy(gCheckRunning);

    const QDir folder(host.programFolder());
    const QString versionPath = folder.filePath(kVersionFileName);
    const QString blocklistPath = folder.filePath(kBlocklistFileName);
    gVersionPath = versionPath;
    gPartPath.clear();
    QNetworkAccessManager manager;

    // 1. The version file.
    {
        QFile versionFile(versionPath);
        const bool fetched = versionFile.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                             downloadToDevice(manager, server.versionFile, versionFile, server.versionLimits) ==
                                 DownloadStatus::Ok &&
                             versionFile.flush();
        versionFile.close();
        if (!fetched) {
            versionFile.remove();
            boxes.information(kUpdateError, QStringLiteral("Error connecting to update server.  Please try later."));
            return UpdateOutcome::ServerError;
        }
    }

    // 2.-4. Version and notice address; the notice page opens on every check that got this far.
    const QStringList lines = fileLines(versionPath, 2);
    const QString version = lines.value(0);
    const QString notice = lines.value(1);
    QCoreApplication::processEvents();
    if (isNoticeAddress(notice)) shell.OpenDocument(notice.trimmed());
    QFile::remove(versionPath);

    // 5.-6. Newer on the server, or the local list missing or nearly empty.
    // Opening the list for its length creates it empty when it is missing.
    bool needed = versionIsNewer(host.tquv(), version);
    {
        QFile local(blocklistPath);
        if (!local.open(QIODevice::ReadWrite) || local.size() < 20) needed = true;
    }

    if (!needed) {
        host.storeTquv(version);
        boxes.information(QStringLiteral("No Updates Found"),
                          QStringLiteral("No updates available since you last received an updated!"));
        return UpdateOutcome::NoUpdate;
    }

    boxes.information(QStringLiteral("Update Available"),
                      QStringLiteral("Blocklist update will now be downloaded.  This will replace your "
                                     "'Thornset.p2p' file."));

    // The temporary file lives in the program folder, so the final rename stays
    // on one file system and replaces the old list in one step.
    QTemporaryFile download(folder.filePath(QStringLiteral("thornset.p2p.XXXXXX.part")));
    const bool opened = download.open();
    if (opened) gPartPath = download.fileName();
    bool complete = opened &&
                    downloadToDevice(manager, server.blocklistFile, download, server.blocklistLimits) ==
                        DownloadStatus::Ok &&
                    download.flush();
    download.close();
    complete = complete && holdsRangeLine(download.fileName());
    // With subscribed lists in use, the server's list is one source of the active list.
    const bool asSource = host.listsInUse() && !host.serverListPath().isEmpty();
    const QString target = asSource ? host.serverListPath() : blocklistPath;
    if (complete) {
        // Keep the rights the user gave the old list, not the temporary file's private ones.
        if (QFile::exists(blocklistPath)) download.setPermissions(QFile::permissions(blocklistPath));
        std::error_code ec;
        if (asSource) QDir().mkpath(QFileInfo(target).absolutePath());
        std::filesystem::rename(toPath(download.fileName()), toPath(target), ec);
        complete = !ec;
        if (complete) download.setAutoRemove(false);
    }
    if (!complete) {
        boxes.information(kUpdateError, QStringLiteral("Blocklist download failed. Your current blocklist was kept."));
        return UpdateOutcome::DownloadFailed;
    }

    // tquv goes to the settings file before the reload, which reads that file again.
    host.storeTquv(version);
    const bool reloaded = asSource ? host.rebuildAndReload() : host.reloadBlocklist();
    return reloaded ? UpdateOutcome::Updated : UpdateOutcome::ReloadFailed;
}

bool updateCheckRunning() { return gCheckRunning; }

void removeUpdateCheckFiles() {
    if (!gCheckRunning) return;
    if (!gVersionPath.isEmpty()) QFile::remove(gVersionPath);
    if (!gPartPath.isEmpty()) QFile::remove(gPartPath);
}

} // namespace tq::net
