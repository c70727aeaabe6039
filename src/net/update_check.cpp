#include "net/update_check.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QBuffer>
#include <QNetworkAccessManager>

#include <filesystem>
#include <string_view>

#include "core/atomic_file.h"
#include "core/blocklist_reader.h"
#include "core/range_line.h"
#include "net/atomic_file_device.h"
#include "net/ip_tools.h"
#include "net/version_value.h"
#include "platform/file_ops.h"

namespace tq::net {

namespace {

const QString kUpdateError = QStringLiteral("Update Error");

std::string nativePath(const QString& s) { return QFile::encodeName(s).toStdString(); }

// Lines of the version file; CR LF, LF and CR all end a line.
QStringList textLines(const QByteArray& bytes, int wanted) {
    QStringList lines;
    const QString text = QString::fromLocal8Bit(bytes);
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
    if (!reader.open(std::filesystem::path(nativePath(path)))) return false;
    ParsedLine p;
    while (reader.next(p)) {
        if (p.kind == LineKind::End) return false;
        if (p.kind == LineKind::Range && isDottedQuad(p.start) && isDottedQuad(p.end)) return true;
    }
    return false;
}

UpdateOutcome runUpdateCheck(UpdateHost& host, MessageBoxes& boxes, ShellOpener& shell, const UpdateServer& server,
                             FileOps* fileOps) {
    FileOps& files = fileOps ? *fileOps : platform::systemFileOps();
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

    // 1. The version file, fetched whole, then put in the program folder in one step.
    // Kept in memory (a QBuffer, no file): it reaches tqlistver.txt through the atomic writer.
    QBuffer versionBytes;
    versionBytes.open(QIODevice::WriteOnly);
    if (downloadToDevice(manager, server.versionFile, versionBytes, server.versionLimits) != DownloadStatus::Ok) {
        boxes.information(kUpdateError, QStringLiteral("Error connecting to update server.  Please try later."));
        return UpdateOutcome::ServerError;
    }
    // The file only passes the two lines on; one that cannot be written loses nothing,
    // the lines are read from what was received.
    const QByteArray& received = versionBytes.data();
    writeFileAtomically(files, nativePath(versionPath),
                        std::string_view(received.constData(), static_cast<std::size_t>(received.size())));

    // 2.-4. Version and notice address; the notice page opens on every check that got this far.
    const QStringList lines = textLines(received, 2);
    const QString version = lines.value(0);
    const QString notice = lines.value(1);
    QCoreApplication::processEvents();
    if (isNoticeAddress(notice)) shell.openDocument(notice.trimmed());
    QFile::remove(versionPath);

    // 5.-6. Newer on the server, or the local list missing or nearly empty. A missing
    // list measures 0 bytes; it is not created, so a failed download leaves no empty list.
    bool needed = versionIsNewer(host.listVersion(), version);
    {
        const QFileInfo local(blocklistPath);
        if (!local.isFile() || local.size() < 20) needed = true;
    }

    if (!needed) {
        host.storeListVersion(version);
        boxes.information(QStringLiteral("No Updates Found"),
                          QStringLiteral("No updates available since you last received an updated!"));
        return UpdateOutcome::NoUpdate;
    }

    boxes.information(QStringLiteral("Update Available"),
                      QStringLiteral("Blocklist update will now be downloaded.  This will replace your "
                                     "'Thornset.p2p' file."));

    // With subscribed lists in use, the server's list is one source of the active list.
    const bool asSource = host.listsInUse() && !host.serverListPath().isEmpty();
    const QString target = asSource ? host.serverListPath() : blocklistPath;
    if (asSource) QDir().mkpath(QFileInfo(target).absolutePath());
    // Streamed into a temporary file beside the target, synced, and moved over it only
    // when complete and holding at least one range: a broken transfer or a full disk
    // can never empty or cut the user's list.
    AtomicFile download(files, nativePath(target), {.sync = true});
    bool complete = download.open();
    if (complete) {
        gPartPath = QFile::decodeName(QByteArray::fromStdString(download.temporaryPath()));
        AtomicFileDevice device(download);
        // Opens the adaptor only: the bytes go to the atomic file's temporary file.
        device.open(QIODevice::WriteOnly);
        complete = downloadToDevice(manager, server.blocklistFile, device, server.blocklistLimits) ==
                       DownloadStatus::Ok &&
                   download.flush() &&
                   holdsRangeLine(gPartPath) &&
                   download.commit();
    }
    if (!complete) download.discard();
    if (!complete) {
        boxes.information(kUpdateError, QStringLiteral("Blocklist download failed. Your current blocklist was kept."));
        return UpdateOutcome::DownloadFailed;
    }

    // The list version goes to the settings file before the reload, which reads that file again.
    host.storeListVersion(version);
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
