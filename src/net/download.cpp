/*
 * Fetches one http or https address into a QIODevice and reports the outcome as a status. The call
 * blocks in a local event loop while the reply's signals and two timers drive the transfer. The
 * first failure fixes the status and aborts the reply; later ones are ignored. Once the loop ends,
 * the answer is judged in order: a failure so far, a 304, the remaining bytes, the HTTP code, then
 * the network error. Bytes already written are not taken back on failure, so callers must go by
 * the status.
 */
#include "net/download.h"

#include "net/sink_device.h"

#include <QEventLoop>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>
#include <string_view>

namespace tq::net {

namespace {

// Leaves the deletion to the event loop, because a reply may still have events or signals under
// way when its owner lets go.
struct LaterDeleter {
    void operator()(QObject* o) const { o->deleteLater(); }
};

} // namespace

QString downloadStatusText(DownloadStatus status, const DownloadDetails& details) {
    switch (status) {
    case DownloadStatus::Ok: return QStringLiteral("OK");
    case DownloadStatus::NotModified: return QStringLiteral("not modified");
    case DownloadStatus::BadAddress: return QStringLiteral("not an http or https address");
    case DownloadStatus::NetworkError:
        return details.errorText.isEmpty() ? QStringLiteral("network error")
                                           : QStringLiteral("network error: %1").arg(details.errorText);
    case DownloadStatus::HttpError: return QStringLiteral("HTTP error %1").arg(details.httpStatus);
    case DownloadStatus::IdleTimeout: return QStringLiteral("no data from the server for too long");
    case DownloadStatus::TimeLimit: return QStringLiteral("download took too long");
    case DownloadStatus::TooLarge: return QStringLiteral("list too large");
    case DownloadStatus::WriteError: return QStringLiteral("could not write the download");
    case DownloadStatus::Interrupted: return QStringLiteral("download interrupted");
    }
    // Reached only by a value that is none of the cases above.
    return QStringLiteral("download failed");
}

DownloadStatus downloadToDevice(QNetworkAccessManager& manager, const QUrl& url, QIODevice& out,
                                const DownloadLimits& limits) {
    // With no conditions sent, a 304 is not treated as "not modified" and ends as HttpError like
    // other codes outside 200 to 299.
    return downloadToDevice(manager, url, out, limits, {}, nullptr);
}

DownloadStatus downloadToDevice(QNetworkAccessManager& manager, const QUrl& url, QIODevice& out,
                                const DownloadLimits& limits, const DownloadConditions& conditions,
                                DownloadDetails* details) {
    DownloadDetails scratch;
    // `scratch` spares the code below a null check. The reset keeps values of an earlier call out
    // of the result, even when the address is refused.
    DownloadDetails& said = details ? *details : scratch;
    said = {};
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        return DownloadStatus::BadAddress;
    }

    QNetworkRequest request(url);
    // Never downgrade from https on a redirect; always ask the server itself.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setRawHeader("Cache-Control", "no-cache");
    if (!conditions.ifNoneMatch.isEmpty()) request.setRawHeader("If-None-Match", conditions.ifNoneMatch);
    if (!conditions.ifModifiedSince.isEmpty()) request.setRawHeader("If-Modified-Since", conditions.ifModifiedSince);

    std::unique_ptr<QNetworkReply, LaterDeleter> reply(manager.get(request));
    QEventLoop loop;
    QTimer idle;
    QTimer total;
    idle.setSingleShot(true);
    total.setSingleShot(true);
    // Ok also means "no failure so far" while the transfer runs; fail() and drain() both depend on
    // that.
    DownloadStatus status = DownloadStatus::Ok;
    qint64 received = 0;

    const auto fail = [&](DownloadStatus why) {
        if (status != DownloadStatus::Ok) return;
        // Set before abort(), which makes the reply emit finished and can re-enter these handlers;
        // the real reason must already stand by then.
        status = why;
        reply->abort();
    };
    const auto drain = [&] {
        while (status == DownloadStatus::Ok && reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(64 * 1024);
            // Counted before writing, so a chunk that crosses the limit never reaches `out`. With
            // maxBytes 100000 and full chunks, the first 65536 bytes are written, the second chunk
            // makes 131072 and the download fails.
            received += chunk.size();
            if (received > limits.maxBytes) {
                fail(DownloadStatus::TooLarge);
            } else if (out.write(chunk) != chunk.size()) {
                fail(DownloadStatus::WriteError);
            }
        }
    };

    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        // Refuses an oversized body by its announced length before reading it. The header may be
        // absent, so drain() counts the bytes as well.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limits.maxBytes) fail(DownloadStatus::TooLarge);
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        // Starting a running timer restarts it, so `idle` measures the silence since the last
        // data. `total` is never restarted and therefore also ends a transfer that only trickles.
        idle.start(limits.idle);
        drain();
    });
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop, [&] { idle.start(limits.idle); });
    QObject::connect(&idle, &QTimer::timeout, &loop, [&] { fail(DownloadStatus::IdleTimeout); });
    QObject::connect(&total, &QTimer::timeout, &loop, [&] { fail(DownloadStatus::TimeLimit); });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);

    idle.start(limits.idle);
    total.start(limits.total);
    // A reply that has already finished may not signal again, and the loop would then wait until a
    // timer fired.
    if (!reply->isFinished()) loop.exec();
    idle.stop();
    total.stop();
    // Quitting the application ends every event loop, this one included,
    // while the transfer may still be running: that is no complete download.
    if (!reply->isFinished()) fail(DownloadStatus::Interrupted);
    if (status != DownloadStatus::Ok) return status;

    const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // 0 stands for an answer without an HTTP status.
    said.httpStatus = code.isValid() ? code.toInt() : 0;
    said.etag = reply->rawHeader("ETag");
    said.lastModified = reply->rawHeader("Last-Modified");
    // A 304 carries no body; nothing of it may reach out.
    if (said.httpStatus == 304 && (!conditions.ifNoneMatch.isEmpty() || !conditions.ifModifiedSince.isEmpty()))
        return DownloadStatus::NotModified;
    // Takes the bytes that no readyRead has fetched yet. They can still break the limit or fail to
    // write, hence the second look at the status.
    drain();
    if (status != DownloadStatus::Ok) return status;
    // Tested before the reply's error because Qt reports codes such as 404 as errors too, and they
    // would otherwise come out as NetworkError. A connection lost midway through a 200 passes this
    // test and is caught by the next one.
    if (code.isValid() && (code.toInt() < 200 || code.toInt() > 299)) return DownloadStatus::HttpError;
    if (reply->error() != QNetworkReply::NoError) {
        said.errorText = reply->errorString();
        return DownloadStatus::NetworkError;
    }
    return DownloadStatus::Ok;
}

DownloadStatus QtDownloader::fetch(const std::string& url, ByteSink& out, const DownloadLimits& limits) {
    SinkDevice device(out);
    // Opens the adaptor only: the bytes go to the sink (memory, or an atomic file's temporary file).
    device.open(QIODevice::WriteOnly);
    // Strict parsing makes a malformed address invalid instead of repairing it, so it comes back
    // as BadAddress without a request.
    return downloadToDevice(manager_, QUrl(QString::fromStdString(url), QUrl::StrictMode), device, limits);
}

} // namespace tq::net
