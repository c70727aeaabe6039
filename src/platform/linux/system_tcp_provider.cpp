/*
 * Makes the netlink-based provider, with its default settings, the system's TCP table source.
 */
#include "platform/system_tcp_provider.h"

#include "platform/linux/netlink_tcp_provider.h"

namespace tq::platform {

std::unique_ptr<TcpTableProvider> makeSystemTcpProvider() { return std::make_unique<NetlinkTcpProvider>(); }

} // namespace tq::platform
