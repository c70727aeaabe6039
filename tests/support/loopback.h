#pragma once

// Addresses for the tests that open real sockets on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>

namespace tqtest {

inline sockaddr_in v4(const char* addr, unsigned port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, addr, &a.sin_addr);
    return a;
}

} // namespace tqtest
