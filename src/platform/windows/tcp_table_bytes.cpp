/*
 * Decodes the raw GetTcpTable buffer into rows byte by byte, so neither the buffer's alignment nor
 * the system's headers matter.
 */
#include "platform/windows/tcp_table_bytes.h"

#include <cstring>

namespace tq::platform {

namespace {

std::uint32_t littleEndian(const unsigned char* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// Copies the four bytes in memory order, which keeps network-order fields as they were.
std::uint32_t rawField(const unsigned char* p) {
    std::uint32_t field;
    std::memcpy(&field, p, 4);
    return field;
}

} // namespace

bool tcpTableFromBytes(const unsigned char* data, std::size_t size, MIB_TCPTABLE& out) {
    out.clear();
    constexpr std::size_t kRow = 5 * 4;
    if (data == nullptr || size < 4) return false;
    const std::uint32_t count = littleEndian(data);
    // Dividing avoids overflow from a huge count. With 44 bytes, (44 - 4) / 20 allows two rows; a
    // count of 3 is refused before anything is resized.
    if (count > (size - 4) / kRow) return false;
    out.table.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char* r = data + 4 + std::size_t{i} * kRow;
        MIB_TCPROW& row = out.table[i];
        row.dwState = littleEndian(r);
        row.dwLocalAddr = rawField(r + 4);
        row.dwLocalPort = rawField(r + 8);
        row.dwRemoteAddr = rawField(r + 12);
        row.dwRemotePort = rawField(r + 16);
    }
    out.dwNumEntries = count;
    return true;
}

} // namespace tq::platform
