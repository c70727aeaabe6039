/*
 * Gathers connection and block lines in one text buffer and appends them to the log file in
 * batches. A new remote address passes through the logged-address buffer, which filters repeats,
 * and advances the pending count that triggers a flush. Block lines share the buffer and wait for
 * the next flush, whoever calls it.
 */
#include "guard/connection_log.h"

#include <cstring>

#include "core/text_util.h"

namespace tq {

// The provider, options, clock and files are held by reference and must outlive the log; failures
// may be null, and then a lost batch goes unreported.
ConnectionLog::ConnectionLog(std::filesystem::path logFile, const TcpTableProvider& provider,
                             const GuardOptions& options, const Clock& clock, FileOps& files,
                             StatusSink* failures)
    : file_(std::move(logFile)), provider_(provider), options_(options), clock_(clock), files_(files),
      failures_(failures) {}

std::int32_t ConnectionLog::addressKey(std::uint32_t addrField) {
    unsigned char b[4];
    std::memcpy(b, &addrField, 4);
    const std::uint32_t le = b[0] | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
    return static_cast<std::int32_t>(le);
}

void ConnectionLog::logConnection(const MIB_TCPROW& row) {
    const std::int32_t key = addressKey(row.dwRemoteAddr);
    // The port plays no part in the key, so further connections to a remembered address add no
    // line even on other ports.
    if (logged_.contains(key)) return;
    logged_.prepend(key);
    ++loggedRevision_;
    ++pending_;
    text_ += clock_.dateText();
    text_ += ", ";
    text_ += clock_.timeText();
    text_ += ", ";
    text_ += provider_.addrToText(row.dwRemoteAddr).view();
    if (options_.logPorts()) {
        text_ += ':';
        appendDecimal(text_, static_cast<std::int64_t>(provider_.portNumber(row.dwRemotePort)));
    }
    text_ += "\r\n";
    if (pending_ == kBatch) {
        // Restarting at 1 means that, if nothing else sets the count, the first batch takes 32 new
        // addresses and each later one 31.
        pending_ = 1;
        flush();
    }
}

void ConnectionLog::logRejection(std::string_view addr, std::string_view name, std::string_view addition) {
    appendBlockLine(text_, clock_, "Rejected: ", addr, name, addition);
}

void ConnectionLog::logBlockFailure(std::string_view addr, std::string_view name) {
    appendBlockLine(text_, clock_, "Block failed: ", addr, name);
}

void appendBlockLine(std::string& out, const Clock& clock, std::string_view head, std::string_view addr,
                     std::string_view name, std::string_view addition) {
    out += head;
    out += addr;
    out += " - ";
    out += name;
    out += " (";
    out += clock.dateText();
    out += " @ ";
    out += clock.timeText();
    out += ')';
    out += addition;
    out += "\r\n";
}

void ConnectionLog::flush() {
    // Appending creates the file when it is missing and leaves what is there alone.
    text_ += "\r\n";
    std::string reason;
    // Success rearms the report, so a failure after a good write is shown again.
    if (appendToFile(files_, file_.string(), text_, {.ownerOnly = true}, &reason)) {
        failureShown_ = false;
    } else if (!failureShown_) {
        // Once, not on every batch: the guard goes on and the status box stays readable.
        failureShown_ = true;
        if (failures_) failures_->appendStatus("Connection log could not be written: " + reason + "\r\n");
    }
    // Cleared after a failure too, so the buffer cannot keep growing while the file stays
    // unwritable.
    text_.clear();
}

} // namespace tq
