/*
 * Turns network-order address fields into dotted text, written straight into the fixed buffer of
 * an AddrText.
 */
#include "guard/tcp_table.h"

#include "core/ip_address.h"

namespace tq {

AddrText addrFieldToText(std::uint32_t addrField) {
    AddrText t;
    t.setLength(formatIPv4(addrFieldToNumber(addrField), t.data()));
    return t;
}

AddrText TcpTableProvider::addrToText(std::uint32_t addrField) const { return addrFieldToText(addrField); }

} // namespace tq
