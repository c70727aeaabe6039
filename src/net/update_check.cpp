/*
 * Runs the shared blocklist check on Qt objects. runUpdateCheck wraps the host, message boxes and
 * shell opener in adapters that turn QString into std::string and back, adds a downloader over Qt
 * Network, and hands them to tq::runUpdateCheck, which does the work. Paths go through the
 * file-name encoding, other texts through the local 8-bit encoding. The adapters hold plain
 * references, so the wrapped objects must outlive the call.
 */
#include "net/update_check.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>

#include <string>

#include "platform/file_ops.h"

namespace tq::net {

namespace {

std::string nativePath(const QString& s) { return QFile::encodeName(s).toStdString(); }

// The size is passed because a string_view need not end in a zero byte.
QString fromSystemText(std::string_view text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toSystemText(const QString& text) { return text.toLocal8Bit().toStdString(); }

// The Qt host, boxes and shell opener in the shared check's terms.
class HostAdapter final : public UpdateCheckHost {
public:
    explicit HostAdapter(UpdateHost& host) : host_(host) {}
    std::string programFolder() const override { return nativePath(host_.programFolder()); }
    std::string listVersion() const override { return toSystemText(host_.listVersion()); }
    void storeListVersion(const std::string& version) override { host_.storeListVersion(fromSystemText(version)); }
    bool reloadBlocklist() override { return host_.reloadBlocklist(); }
    bool listsInUse() const override { return host_.listsInUse(); }
    std::string serverListPath() const override {
        const QString path = host_.serverListPath();
        return path.isEmpty() ? std::string() : nativePath(path);
    }
    bool rebuildAndReload() override { return host_.rebuildAndReload(); }
    // Delivers pending Qt events, so their handlers, including ones that change the host, can run
    // in the middle of a check.
    void yield() override { QCoreApplication::processEvents(); }

private:
    UpdateHost& host_;
};

class BoxesAdapter final : public InformationBoxes {
public:
    explicit BoxesAdapter(MessageBoxes& boxes) : boxes_(boxes) {}
    void information(std::string_view title, std::string_view text) override {
        boxes_.information(fromSystemText(title), fromSystemText(text));
    }

private:
    MessageBoxes& boxes_;
};

class PagesAdapter final : public PageOpener {
public:
    explicit PagesAdapter(ShellOpener& shell) : shell_(shell) {}
    void openPage(std::string_view address) override { shell_.openDocument(fromSystemText(address)); }

private:
    ShellOpener& shell_;
};

} // namespace

UpdateServer UpdateServer::fromBuild() {
    UpdateServer s;
    // Strict parsing leaves a malformed address invalid instead of repairing it.
    s.versionFile = QUrl(QStringLiteral(TQ_UPDATE_VERSION_URL), QUrl::StrictMode);
    s.blocklistFile = QUrl(QStringLiteral(TQ_UPDATE_BLOCKLIST_URL), QUrl::StrictMode);
    return s;
}

// The length test comes before the conversion: "éé" is 2 characters but 4 bytes in UTF-8, so it is
// refused here.
bool isNoticeAddress(const QString& line) {
    // Short texts are measured in characters, as the shared rule measures bytes of plain ASCII.
    return line.size() > 2 && tq::isNoticeAddress(toSystemText(line));
}

bool holdsRangeLine(const QString& path) { return tq::holdsRangeLine(nativePath(path)); }

UpdateOutcome runUpdateCheck(UpdateHost& host, MessageBoxes& boxes, ShellOpener& shell, const UpdateServer& server,
                             FileOps* fileOps) {
    // Declared before the downloader built on it, so it is destroyed after it.
    QNetworkAccessManager manager;
    QtDownloader downloader(manager);
    HostAdapter hostAdapter(host);
    BoxesAdapter boxesAdapter(boxes);
    PagesAdapter pages(shell);
    UpdateServerAddresses addresses;
    // Invalid addresses stay invalid (empty text), and the download refuses them.
    addresses.versionFile = server.versionFile.toString(QUrl::FullyEncoded).toStdString();
    addresses.blocklistFile = server.blocklistFile.toString(QUrl::FullyEncoded).toStdString();
    addresses.versionLimits = server.versionLimits;
    addresses.blocklistLimits = server.blocklistLimits;
    // A null fileOps selects the system's file calls; the shared check gets a reference, so the
    // choice is made here.
    return tq::runUpdateCheck(hostAdapter, downloader, boxesAdapter, pages, addresses,
                              fileOps ? *fileOps : platform::systemFileOps());
}

} // namespace tq::net
