#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/atomic_file.h"
#include "guard/address_buffers.h"
#include "guard/guard_host.h"
#include "guard/tcp_table.h"

namespace tq {

// The connection log: every remote address once, and every block, gathered in
// memory and appended in batches to connlog.txt.
// One block line as the status box, the notice window and the log write it:
// head, address, " - ", name, " (" date " @ " time ")", addition, CR LF.
void appendBlockLine(std::string& out, const Clock& clock, std::string_view head, std::string_view addr,
                     std::string_view name, std::string_view addition = {});

class ConnectionLog {
public:
    static constexpr int kBatch = 32;

    // logFile is connlog.txt in the program folder, written through files; a batch that
    // cannot be written is told to failures (the status box), once until one is written again.
    ConnectionLog(std::filesystem::path logFile, const TcpTableProvider& provider, const GuardOptions& options,
                  const Clock& clock, FileOps& files, StatusSink* failures = nullptr);

    // Records the row's remote address unless it is still remembered; flushes when
    // the pending count reaches 32 (and restarts it at 1).
    void logConnection(const MIB_TCPROW& row);
    // Appends a "Rejected: " line; moves neither the count nor the flush.
    // addition (a kernel block's direction, protocol and process) goes after the line's
    // own text, before its line end.
    void logRejection(std::string_view addr, std::string_view name, std::string_view addition = {});
    // Appends a "Block failed: " line (a deletion the platform refused); moves neither
    // the count nor the flush.
    void logBlockFailure(std::string_view addr, std::string_view name);
    // Appends the pending text and one more CR LF to the file and empties it. The file
    // is created owner-only (it holds the user's connection history). A batch that
    // cannot be written is lost; the first such loss in a row is reported as
    // "Connection log could not be written: " and the reason.
    void flush();

    // The View Log command restarts the count at 1 (then flushes and opens the file).
    void setPendingCount(int n) { pending_ = n; }

    // Moves whenever an address is newly logged (which may push an older one out).
    std::uint64_t loggedRevision() const { return loggedRevision_; }

    const std::string& pendingText() const { return text_; }
    int pendingCount() const { return pending_; }
    const std::filesystem::path& file() const { return file_; }

    // The key of an address field: its four bytes in memory order read as a
    // signed little-endian 32-bit number (1.2.3.4 gives 67305985).
    static std::int32_t addressKey(std::uint32_t addrField);

private:

    std::filesystem::path file_;
    const TcpTableProvider& provider_;
    const GuardOptions& options_;
    const Clock& clock_;
    FileOps& files_;
    StatusSink* failures_;
    bool failureShown_ = false;
    LoggedAddressBuffer logged_;
    std::uint64_t loggedRevision_ = 0;
    std::string text_;
    int pending_ = 0;
};

} // namespace tq
