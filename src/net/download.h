#pragma once

#include <QUrl>

#include <chrono>

#include "core/downloader.h"

class QIODevice;
class QNetworkAccessManager;

namespace tq::net {

// The limits and statuses every downloader shares (core/downloader.h).
using DownloadLimits = ::tq::DownloadLimits;
using DownloadStatus = ::tq::DownloadStatus;

// A conditional request: the validators of the copy held (empty: not sent).
struct DownloadConditions {
    QByteArray ifNoneMatch;     // the ETag received with it
    QByteArray ifModifiedSince; // the Last-Modified received with it
};

// What the server said about the content, for the next conditional request.
struct DownloadDetails {
    int httpStatus = 0;
    QByteArray etag;
    QByteArray lastModified;
    QString errorText; // the network layer's words when it failed
};

// Words for a status, for error columns and messages.
QString downloadStatusText(DownloadStatus status, const DownloadDetails& details);

// Fetches an http or https address into out (open for writing). Waits in a
// local event loop, so windows keep painting and timers keep running. Anything
// but Ok means the content in out is incomplete and must not be used.
DownloadStatus downloadToDevice(QNetworkAccessManager& manager, const QUrl& url, QIODevice& out,
                                const DownloadLimits& limits);
// The same with a conditional request; a 304 answer gives NotModified.
DownloadStatus downloadToDevice(QNetworkAccessManager& manager, const QUrl& url, QIODevice& out,
                                const DownloadLimits& limits, const DownloadConditions& conditions,
                                DownloadDetails* details);

// The toolkit-free Downloader over downloadToDevice, for logic shared with the Win32
// program (the update check). Waits in a local event loop as downloadToDevice does.
class QtDownloader final : public Downloader {
public:
    explicit QtDownloader(QNetworkAccessManager& manager) : manager_(manager) {}
    DownloadStatus fetch(const std::string& url, ByteSink& out, const DownloadLimits& limits) override;

private:
    QNetworkAccessManager& manager_;
};

} // namespace tq::net
