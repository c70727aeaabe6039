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
    Ok, BadAddress, NetworkError, HttpError, IdleTimeout, TimeLimit, TooLarge, WriteError, Interrupted
};

// Fetches an http or https address into out (open for writing). Waits in a
// local event loop, so windows keep painting and timers keep running. Anything
// but Ok means the content in out is incomplete and must not be used.
DownloadStatus downloadToDevice(QNetworkAccessManager& manager, const QUrl& url, QIODevice& out,
                                const DownloadLimits& limits);

} // namespace tq::net
