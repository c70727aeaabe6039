#pragma once

#include <QUrl>

#include <chrono>

class QIODevice;
class QNetworkAccessManager;

namespace tq::net {

struct DownloadLimits {
    std::chrono::milliseconds idle{30'000};        // longest wait without any data
    std::chrono::milliseconds total{600'000};      // whole transfer
    qint64 maxBytes = 256LL * 1024 * 1024;         // body size
};

enum class DownloadStatus {
    Ok, BadAddress, NetworkError, HttpError, IdleTimeout, TimeLimit, TooLarge, WriteError, Interrupted,
    NotModified // 304 to a conditional request: the copy held is current, nothing was written
};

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

} // namespace tq::net
