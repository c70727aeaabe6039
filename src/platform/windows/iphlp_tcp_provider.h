#pragma once

#include <string>
#include <vector>

#include "guard/tcp_table.h"

namespace tq::platform {

// The Windows TCP table through the IP Helper library. Its row layout is the
// MIB_TCPROW record itself, so rows pass through unchanged.
class IphlpTcpProvider : public TcpTableProvider {
public:
    IphlpTcpProvider();
    ~IphlpTcpProvider() override;
    IphlpTcpProvider(const IphlpTcpProvider&) = delete;
    IphlpTcpProvider& operator=(const IphlpTcpProvider&) = delete;

    bool readTable(MIB_TCPTABLE& out, bool sorted) override;
    DeleteResult deleteRow(const MIB_TCPROW& row) override;
    AddrText addrToText(std::uint32_t addrField) const override;
    std::uint32_t portNumber(std::uint32_t portField) const override;
    bool mayDelete() const override;
    std::string deleteRightHint() const override { return "run the program as administrator"; }

private:
    std::vector<unsigned char> buf_;
    bool winsock_ = false;
};

} // namespace tq::platform
