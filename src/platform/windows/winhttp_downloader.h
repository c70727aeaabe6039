#pragma once

// Downloads through WinHTTP, with the limits every downloader of the program keeps.

#include <optional>
#include <string>
#include <string_view>

#include "core/downloader.h"

namespace tq::platform {

// Where a redirect answered at `from` with the Location `location` leads: resolved
// against `from`, and refused (empty) unless it is http or https and not from https down
// to http.
std::optional<std::string> redirectTarget(std::string_view from, std::string_view location);

// Synchronous WinHTTP (Unicode calls) on the calling thread. The idle limit is each
// wait's timeout (connect, send, every wait for data); the total limit shortens the last
// waits so the transfer ends at it; a body over the size cap ends it as soon as its
// length is announced or reached. Redirects are followed here, at most five, not by
// WinHTTP, so the rules above hold on every system version.
class WinHttpDownloader final : public Downloader {
public:
    DownloadStatus fetch(const std::string& url, ByteSink& out, const DownloadLimits& limits) override;

    // What the last fetch ended with: the HTTP status of its last answer (0: none) and
    // the system's error number (0: none).
    int lastHttpStatus() const { return httpStatus_; }
    unsigned long lastError() const { return error_; }

private:
    int httpStatus_ = 0;
    unsigned long error_ = 0;
};

} // namespace tq::platform
