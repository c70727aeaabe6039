#pragma once

#include <memory>

#include "guard/tcp_table.h"

namespace tq::platform {

// The TCP table of the machine this program runs on (netlink on Linux, IP Helper on Windows).
std::unique_ptr<TcpTableProvider> makeSystemTcpProvider();

} // namespace tq::platform
