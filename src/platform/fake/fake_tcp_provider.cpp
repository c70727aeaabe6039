/*
 * Plays a TCP table from a script. A read first takes the next queued table, if there is one, as
 * the current rows, then fails or copies them out; a deletion edits the same rows, so its effect
 * shows in later reads until another table replaces them.
 */
#include "platform/fake/fake_tcp_provider.h"

#include <algorithm>
#include <tuple>

#include "core/ip_address.h"

namespace tq::platform {

namespace {
// The state is left out, so a row still matches after its state changes.
auto sortKey(const MIB_TCPROW& r) {
    return std::make_tuple(addrFieldToNumber(r.dwLocalAddr), portFieldToNumber(r.dwLocalPort),
                           addrFieldToNumber(r.dwRemoteAddr), portFieldToNumber(r.dwRemotePort));
}
bool sameConnection(const MIB_TCPROW& a, const MIB_TCPROW& b) { return sortKey(a) == sortKey(b); }
} // namespace

MIB_TCPROW FakeTcpProvider::row(const char* local, unsigned localPort, const char* remote, unsigned remotePort,
                                std::uint32_t state) {
    MIB_TCPROW r;
    r.dwState = state;
    r.dwLocalAddr = numberToAddrField(static_cast<std::uint32_t>(parseAddress(local)));
    r.dwLocalPort = numberToPortField(localPort);
    r.dwRemoteAddr = numberToAddrField(static_cast<std::uint32_t>(parseAddress(remote)));
    r.dwRemotePort = numberToPortField(remotePort);
    return r;
}

bool FakeTcpProvider::readTable(MIB_TCPTABLE& out, bool sorted) {
    ++reads_;
    if (sorted) ++sortedReads_;
    out.clear();
    if (!queued_.empty()) {
        // Happens before the failure test, so a failing read uses up a queued table too: with two
        // queued and failReads(1), the next successful read serves the second.
        rows_ = std::move(queued_.front());
        queued_.pop_front();
    }
    if (failReads_ > 0) {
        --failReads_;
        return false;
    }
    out.table = rows_;
    if (sorted)
        std::stable_sort(out.table.begin(), out.table.end(),
                         [](const MIB_TCPROW& a, const MIB_TCPROW& b) { return sortKey(a) < sortKey(b); });
    out.dwNumEntries = static_cast<std::uint32_t>(out.table.size());
    return true;
}

DeleteResult FakeTcpProvider::deleteRow(const MIB_TCPROW& r) {
    deletions_.push_back(r);
    const DeleteResult result = policy_ ? policy_(r) : DeleteResult::Deleted;
    // Every result but Refused removes the row, along with any duplicates of it.
    if (result != DeleteResult::Refused)
        std::erase_if(rows_, [&](const MIB_TCPROW& x) { return sameConnection(x, r); });
    return result;
}

} // namespace tq::platform
