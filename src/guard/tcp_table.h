#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

// One TCP connection as the guard sees it. Address and port fields hold their
// bytes in network order in memory (first octet in the lowest byte); a port sits
// in the two lowest bytes with the upper two 0.
struct MIB_TCPROW {
    std::uint32_t dwState = 0;
    std::uint32_t dwLocalAddr = 0;
    std::uint32_t dwLocalPort = 0;
    std::uint32_t dwRemoteAddr = 0; // 0 when there is no remote end (a listener)
    std::uint32_t dwRemotePort = 0;
};
static_assert(sizeof(MIB_TCPROW) == 20);

// The state the guard writes into a row to ask for the connection's deletion.
inline constexpr std::uint32_t MIB_TCP_STATE_DELETE_TCB = 12;

// The table as read: dwNumEntries rows. The whole table is read whatever its
// size; only a failed read leaves it with 0 rows.
struct MIB_TCPTABLE {
    std::uint32_t dwNumEntries = 0;
    std::vector<MIB_TCPROW> table;

    void clear() {
        dwNumEntries = 0;
        table.clear();
    }
};

// Address and port fields from and to plain numbers, independent of the host's byte order.
inline std::uint32_t addrFieldToNumber(std::uint32_t field) {
    unsigned char b[4];
    std::memcpy(b, &field, 4);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}
inline std::uint32_t numberToAddrField(std::uint32_t number) {
    const unsigned char b[4] = {static_cast<unsigned char>(number >> 24), static_cast<unsigned char>(number >> 16),
                                static_cast<unsigned char>(number >> 8), static_cast<unsigned char>(number)};
    std::uint32_t field;
    std::memcpy(&field, b, 4);
    return field;
}
inline std::uint32_t portFieldToNumber(std::uint32_t field) {
    unsigned char b[4];
    std::memcpy(b, &field, 4);
    return (std::uint32_t{b[0]} << 8) | b[1];
}
inline std::uint32_t numberToPortField(std::uint32_t port) {
    const unsigned char b[4] = {static_cast<unsigned char>(port >> 8), static_cast<unsigned char>(port), 0, 0};
    std::uint32_t field;
    std::memcpy(&field, b, 4);
    return field;
}

// An address text made without allocating (the guard makes one per row and pass).
class AddrText {
public:
    static constexpr std::size_t kMax = 32;
    AddrText() = default;
    explicit AddrText(std::string_view s) { assign(s); }
    void assign(std::string_view s) {
        len_ = s.size() < kMax ? s.size() : kMax;
        std::memcpy(buf_, s.data(), len_);
    }
    char* data() { return buf_; }
    void setLength(std::size_t n) { len_ = n < kMax ? n : kMax; }
    std::string_view view() const { return {buf_, len_}; }
    operator std::string_view() const { return view(); }

private:
    char buf_[kMax] = {};
    std::size_t len_ = 0;
};

inline constexpr std::string_view kUnableToGetIp = "Unable to get IP";

enum class DeleteResult {
    Deleted, // this deletion ended the connection
    Gone,    // the connection had already ended by itself: nothing was deleted
    Refused, // the platform would not delete it (no right to, or an error)
};

// States (MIB numbering) of a connection that has ended: nothing is left to delete.
inline constexpr std::uint32_t MIB_TCP_STATE_CLOSED = 1;
inline constexpr std::uint32_t MIB_TCP_STATE_TIME_WAIT = 11;
inline bool connectionEnded(std::uint32_t state) {
    return state == MIB_TCP_STATE_CLOSED || state == MIB_TCP_STATE_TIME_WAIT;
}

// The four operations through which the guard sees the machine's TCP connections.
// Called from the one window thread only.
class TcpTableProvider {
public:
    virtual ~TcpTableProvider() = default;

    // Reads the whole table into out. sorted asks for the rows ordered by local
    // address, local port, remote address, remote port; unsorted promises no order.
    // A failed read gives false and 0 rows.
    virtual bool readTable(MIB_TCPTABLE& out, bool sorted) = 0;

    // Deletes the connection of row (local and remote address and port); the
    // caller has set row.dwState to MIB_TCP_STATE_DELETE_TCB.
    virtual DeleteResult deleteRow(const MIB_TCPROW& row) = 0;

    // AddrToText: the dotted text of an address field, at most 32 characters,
    // or "Unable to get IP" when the platform gives no text.
    virtual AddrText addrToText(std::uint32_t addrField) const;

    // The port number (0 ... 65535) of a port field.
    virtual std::uint32_t portNumber(std::uint32_t portField) const { return portFieldToNumber(portField); }

    // A mark that moves whenever a read may give other rows than the read before: two equal
    // marks promise the same rows in between, so the poll skips its read. Cheap, and safe to
    // call from a thread of its own while another thread uses the rest. A provider that
    // cannot tell gives a new mark on every call.
    virtual std::uint64_t changeMark() { return marks_.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Whether changeMark() can stay put (a poll may then watch it on a thread of its own).
    virtual bool tellsChanges() const { return false; }

    // Whether this process may delete connections at all, known at start.
    virtual bool mayDelete() const = 0;
    // How to grant that right, one line without line end (shown when mayDelete() is false).
    virtual std::string deleteRightHint() const = 0;

private:
    std::atomic<std::uint64_t> marks_{0};
};

// Portable AddrToText used by the base provider.
AddrText addrFieldToText(std::uint32_t addrField);

} // namespace tq
