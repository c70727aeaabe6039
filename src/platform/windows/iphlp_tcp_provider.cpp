/*
 * Reads the machine's TCP table and closes single connections through IP Helper. readTable lets
 * GetTcpTable fill buf_ and leaves the decoding to tcpTableFromBytes; deleteRow sends a row back
 * with its state changed. Because buf_ is reused between reads, two reads on one object must not
 * overlap.
 */
#include "platform/windows/iphlp_tcp_provider.h"

#include <cstring>

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include "platform/system_tcp_provider.h"
#include "platform/windows/tcp_table_bytes.h"

namespace tq::platform {

// deleteRow copies a whole row with memcpy, which needs both record types to be the same size.
static_assert(sizeof(::MIB_TCPROW) == sizeof(tq::MIB_TCPROW));

IphlpTcpProvider::IphlpTcpProvider() {
    WSADATA data;
    winsock_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

IphlpTcpProvider::~IphlpTcpProvider() {
    if (winsock_) WSACleanup();
}

bool IphlpTcpProvider::readTable(MIB_TCPTABLE& out, bool sorted) {
    out.clear();
    if (buf_.empty()) buf_.assign(sizeof(DWORD) + 64 * sizeof(::MIB_TCPROW), 0);
    // The table may grow between the size query and the read: ask again a few times.
    for (int attempt = 0; attempt < 4; ++attempt) {
        ULONG size = static_cast<ULONG>(buf_.size());
        const DWORD rc = GetTcpTable(reinterpret_cast<PMIB_TCPTABLE>(buf_.data()), &size, sorted ? TRUE : FALSE);
        if (rc == ERROR_INSUFFICIENT_BUFFER) {
            // size now holds the bytes needed; room for 64 more rows lets the table grow before
            // the next attempt.
            buf_.assign(size + 64 * sizeof(::MIB_TCPROW), 0);
            continue;
        }
        if (rc != NO_ERROR) return false;
        return tcpTableFromBytes(buf_.data(), buf_.size(), out);
    }
    return false;
}

DeleteResult IphlpTcpProvider::deleteRow(const MIB_TCPROW& row) {
    ::MIB_TCPROW r;
    std::memcpy(&r, &row, sizeof r);
    // Setting this state is how SetTcpEntry is told to drop the connection.
    r.dwState = MIB_TCP_STATE_DELETE_TCB;
    const DWORD rc = SetTcpEntry(&r);
    if (rc == NO_ERROR) return DeleteResult::Deleted;
    return rc == ERROR_NOT_FOUND ? DeleteResult::Gone : DeleteResult::Refused;
}

AddrText IphlpTcpProvider::addrToText(std::uint32_t addrField) const {
    in_addr a;
    a.S_un.S_addr = addrField;
    const char* text = inet_ntoa(a);
    return AddrText(text ? std::string_view(text) : kUnableToGetIp);
}

std::uint32_t IphlpTcpProvider::portNumber(std::uint32_t portField) const {
    // Only the low 16 bits hold the port, in network order: port 80 reads as 0x5000 and ntohs
    // gives 0x0050.
    return ntohs(static_cast<u_short>(portField & 0xFFFFu));
}

// A failed query counts as not elevated.
bool IphlpTcpProvider::mayDelete() const {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation{};
    DWORD len = 0;
    const BOOL ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &len);
    CloseHandle(token);
    return ok && elevation.TokenIsElevated;
}

std::unique_ptr<TcpTableProvider> makeSystemTcpProvider() { return std::make_unique<IphlpTcpProvider>(); }

} // namespace tq::platform
