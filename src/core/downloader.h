#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/atomic_file.h"

namespace tq {

// What a download may take. One set per file: the version file gets small ones.
struct DownloadLimits {
    std::chrono::milliseconds idle{30'000};        // longest wait without any data
    std::chrono::milliseconds total{600'000};      // whole transfer
    std::int64_t maxBytes = 256LL * 1024 * 1024;   // body size
};

enum class DownloadStatus {
    Ok, BadAddress, NetworkError, HttpError, IdleTimeout, TimeLimit, TooLarge, WriteError, Interrupted,
    NotModified // 304 to a conditional request: the copy held is current, nothing was written
};

// Where a download's body goes, piece by piece; false stops the transfer (WriteError).
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool write(std::string_view bytes) = 0;
};

// The body kept in memory (a small file such as the version file).
class StringSink final : public ByteSink {
public:
    bool write(std::string_view piece) override {
        bytes.append(piece);
        return true;
    }
    std::string bytes;
};

// The body streamed into an AtomicFile: the target changes only at its commit().
class AtomicFileSink final : public ByteSink {
public:
    explicit AtomicFileSink(AtomicFile& file) : file_(file) {}
    bool write(std::string_view piece) override { return file_.write(piece); }

private:
    AtomicFile& file_;
};

// Fetches an http or https address (UTF-8 text) with a GET. Only a 2xx answer is Ok;
// redirects are followed within http and https, never from https down to http. Anything
// but Ok means what reached out is incomplete and must not be used. One implementation
// per toolkit or system; tests use scripted ones.
class Downloader {
public:
    virtual ~Downloader() = default;
    virtual DownloadStatus fetch(const std::string& url, ByteSink& out, const DownloadLimits& limits) = 0;
};

} // namespace tq
