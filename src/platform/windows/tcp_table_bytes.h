#pragma once

#include <cstddef>

#include "guard/tcp_table.h"

namespace tq::platform {

// The TCP table as GetTcpTable leaves it in its buffer: a 32-bit row count, then that
// many rows of five 32-bit fields (state, local address, local port, remote address,
// remote port). Counts and states are little-endian as on every Windows machine;
// address and port fields keep their network-order bytes, as the guard's rows do.
// Plain bytes in, rows out, so it is tested on every system. False, with an empty
// table, when the buffer holds fewer rows than its count says.
bool tcpTableFromBytes(const unsigned char* data, std::size_t size, MIB_TCPTABLE& out);

} // namespace tq::platform
