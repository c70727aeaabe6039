/*
 * Cuts TCP connections whose remote address falls in a listed range, one pass over the connection
 * table at a time. A row is logged, then left alone if blocking is off, the connection has ended
 * or its address is known clean; otherwise a look-up decides, and a match is deleted and reported
 * unless the port-80 exception lets it through. A pass that did nothing saves its inputs and rows,
 * so the next can stop right after its read when both are unchanged.
 */
#include "guard/guard_pass.h"

#include <cstring>

#include "core/ip_address.h"

#include "core/text_util.h"

namespace tq {

GuardPass::GuardPass(TcpTableProvider& provider, RangeTable& table, const GuardOptions& options, StatusSink& status,
                     BlockedCounter& counter, NoticeWindow& notice, const Clock& clock, ConnectionLog& log)
    : provider_(provider), table_(table), options_(options), status_(status), counter_(counter), notice_(notice),
      clock_(clock), log_(log), lastRevision_(table.contentRevision()) {}

// None of the views may point into line_, since it is cleared before they are read.
void GuardPass::appendBlockText(std::string_view head, std::string_view addr, std::string_view name,
                                std::string_view addition) {
    line_.clear();
    appendBlockLine(line_, clock_, head, addr, name, addition);
    status_.appendStatus(line_);
}

void GuardPass::reportBlock(std::string_view addr, std::uint32_t port, std::string_view name,
                            std::string_view addition) {
    if (options_.liveWarnings()) {
        std::string addrPort(addr);
        addrPort += ':';
        appendDecimal(addrPort, static_cast<std::int64_t>(port));
        line_.clear();
        appendBlockLine(line_, clock_, "Rejected: ", addrPort, name, addition);
        notice_.showNotice(line_);
    }
    if (options_.logConnections()) log_.logRejection(addr, name, addition);
    appendBlockText("Connection Rejected: ", addr, name, addition);
    ++blocked_;
    counter_.showBlocked(blocked_);
}

GuardPass::Inputs GuardPass::inputs() const {
    Inputs in;
    // One bit per option lets a single compare notice a switch: blocking (1) with checked lines
    // (32) gives 33.
    in.options = (options_.blockingOn() ? 1u : 0u) | (options_.logConnections() ? 2u : 0u) |
                 (options_.liveWarnings() ? 4u : 0u) | (options_.allowHttp() ? 8u : 0u) |
                 (options_.logPorts() ? 16u : 0u) | (options_.showChecked() ? 32u : 0u);
    const RangeTable& table = lookup_ ? *lookup_ : table_;
    // Kept beside the revision so that a switch to another table unsettles the pass even at an
    // equal number.
    in.table = &table;
    in.revision = table.contentRevision();
    in.allowed = allowed_;
    in.cleanClears = cleanClears_;
    in.logged = log_.loggedRevision();
    in.rightsPending = !rightsChecked_ && rightsNotice_;
    return in;
}

namespace {
bool sameRows(const std::vector<MIB_TCPROW>& a, const MIB_TCPTABLE& b, std::size_t n) {
    // Rows are five 32-bit fields with no padding (20 bytes), so comparing bytes compares fields.
    // The n == 0 test keeps possibly null data pointers away from memcmp.
    return a.size() == n && (n == 0 || std::memcmp(a.data(), b.table.data(), n * sizeof(MIB_TCPROW)) == 0);
}
} // namespace

void GuardPass::runPass() {
    bool acted = false;
    if (!rightsChecked_ && rightsNotice_) {
        rightsChecked_ = true;
        acted = true;
        if (!provider_.mayDelete()) {
            line_.assign(kCannotDelete);
            line_ += provider_.deleteRightHint();
            line_ += "\r\n";
            status_.appendStatus(line_);
        }
    }
    // An address found clean in other rows may lie in the rows now active.
    if (lookupTable().contentRevision() != lastRevision_) {
        lastRevision_ = lookupTable().contentRevision();
        forgetCleanAddresses();
    }
    const bool allowHttp = options_.allowHttp();
    if (lastAllowHttp_ && *lastAllowHttp_ != allowHttp) forgetCleanAddresses();
    lastAllowHttp_ = allowHttp;

    // Sorted, so an unchanged set of connections comes back in the same order and sameRows can
    // match it.
    provider_.readTable(rows_, true);
    // The smaller of the stated count and the rows held, so the loop cannot run past the vector.
    const std::size_t n = rows_.dwNumEntries < rows_.table.size() ? rows_.dwNumEntries : rows_.table.size();
    // Nothing this pass reads differs from what the quiet pass before it read: it would be quiet too.
    if (quiet_ && !acted && inputs() == quietInputs_ && sameRows(quietRows_, rows_, n))
        return;
    const std::uint64_t loggedBefore = log_.loggedRevision();
    for (std::size_t i = 0; i < n; ++i) {
        const MIB_TCPROW& row = rows_.table[i];
        if (row.dwRemoteAddr == 0) continue;
        if (options_.logConnections()) log_.logConnection(row);
        if (!options_.blockingOn()) continue;
        // A connection that has already ended (time-wait, closed) is logged, never "blocked".
        if (connectionEnded(row.dwState)) continue;
        // The raw field is tried first because it spares making the text; a hit on the text below
        // adds the field for next time.
        if (cleanFields_.contains(row.dwRemoteAddr)) continue;
        const AddrText addrText = provider_.addrToText(row.dwRemoteAddr);
        const std::string_view addr = addrText.view();
        if (clean_.contains(addr)) {
            cleanFields_.insert(row.dwRemoteAddr);
            continue;
        }
        // From here on every row does something (a look-up at least, which may also sort the table).
        acted = true;
        if (options_.showChecked()) {
            line_.assign("Checking: ");
            line_ += addr;
            line_ += "\r\n";
            status_.appendStatus(line_);
        }
        const std::int64_t number = parseAddress(addr);
        // The bounds come before the cast so that a negative or oversized number is not wrapped
        // into some allowed address. An allowed address takes the no-match path and is remembered
        // as clean.
        if (allowed_ && number >= 0 && number <= 0xFFFFFFFFLL && allowed_->contains(static_cast<std::uint32_t>(number)))
            name_.assign(kNoMatch);
        else
            name_.assign(lookupTable().findRangeName(addr));
        if (name_ == kNoMatch) {
            clean_.append(addr);
            if (clean_.contains(addr)) cleanFields_.insert(row.dwRemoteAddr); // not when the cut took it
            continue;
        }
        const std::uint32_t port = provider_.portNumber(row.dwRemotePort);
        // Not remembered as clean: the same address on port 443 must still be blocked.
        if (options_.allowHttp() && port == 80) {
            appendBlockText("Exclusive Allowed (port 80): ", addr, name_);
            continue;
        }
        MIB_TCPROW doomed = row;
        doomed.dwState = MIB_TCP_STATE_DELETE_TCB;
        const DeleteResult deleted = provider_.deleteRow(doomed);
        if (deleted == DeleteResult::Refused) {
            // Said once per address; the connection is still there and is tried again every pass.
            if (failed_.emplace(addr).second) {
                appendBlockText("Block failed: ", addr, name_);
                if (options_.logConnections()) log_.logBlockFailure(addr, name_);
            }
            continue;
        }
        // Done for Deleted and Gone alike, so a later refusal for this address is reported anew.
        if (!failed_.empty()) failed_.erase(std::string(addr));
        if (deleted == DeleteResult::Gone) continue; // it ended on its own: no block to report
        // The notice comes after the deletion so that a refused one shows none.
        reportBlock(addr, port, name_, {});
        if (recorder_) {
            RefusalRecord record;
            record.remoteAddr = static_cast<std::uint32_t>(number);
            record.remotePort = port;
            const std::int64_t local = parseAddress(provider_.addrToText(row.dwLocalAddr).view());
            record.localAddr = local >= 0 && local <= 0xFFFFFFFFLL ? static_cast<std::uint32_t>(local) : 0;
            record.localPort = provider_.portNumber(row.dwLocalPort);
            record.name = name_;
            recorder_->recordRefusal(record);
        }
    }
    quiet_ = !acted && log_.loggedRevision() == loggedBefore;
    if (quiet_) {
        // Taken after the loop, so clears made during this pass are already counted and do not
        // unsettle it.
        quietInputs_ = inputs();
        quietRows_.assign(rows_.table.begin(), rows_.table.begin() + static_cast<std::ptrdiff_t>(n));
    }
}

} // namespace tq
