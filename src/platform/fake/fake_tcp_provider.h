#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "guard/tcp_table.h"

namespace tq::platform {

// A scripted TCP table for tests and the demo mode. Each read serves the next
// scripted table when one is queued, else the current rows; every deletion is
// recorded and, when accepted, takes the row out of the current rows as a real
// deletion would.
class FakeTcpProvider : public TcpTableProvider {
public:
    bool readTable(MIB_TCPTABLE& out, bool sorted) override;
    DeleteResult deleteRow(const MIB_TCPROW& row) override;
    bool mayDelete() const override { return mayDelete_; }
    std::string deleteRightHint() const override { return "grant the right to close connections"; }

    // --- script -------------------------------------------------------------
    void setRows(std::vector<MIB_TCPROW> rows) { rows_ = std::move(rows); }
    void queueRows(std::vector<MIB_TCPROW> rows) { queued_.push_back(std::move(rows)); }
    // The next n reads fail (0 rows).
    void failReads(int n) { failReads_ = n; }
    // Decides each deletion; by default every one is accepted.
    void setDeletePolicy(std::function<DeleteResult(const MIB_TCPROW&)> policy) { policy_ = std::move(policy); }
    void setMayDelete(bool on) { mayDelete_ = on; }

    // --- record -------------------------------------------------------------
    const std::vector<MIB_TCPROW>& rows() const { return rows_; }
    const std::vector<MIB_TCPROW>& deletions() const { return deletions_; }
    int reads() const { return reads_; }
    int sortedReads() const { return sortedReads_; }

    // A row from dotted texts and host-order ports.
    static MIB_TCPROW row(const char* local, unsigned localPort, const char* remote, unsigned remotePort,
                          std::uint32_t state = 5);

private:
    std::vector<MIB_TCPROW> rows_;
    std::deque<std::vector<MIB_TCPROW>> queued_;
    std::vector<MIB_TCPROW> deletions_;
    std::function<DeleteResult(const MIB_TCPROW&)> policy_;
    int failReads_ = 0;
    int reads_ = 0;
    int sortedReads_ = 0;
    bool mayDelete_ = true;
};

} // namespace tq::platform
