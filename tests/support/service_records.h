#pragma once

// Reading a service connection in tests: the next message or the end of the stream, with
// timeouts instead of hangs.
#include <poll.h>

#include <optional>
#include <vector>

#include "ipc/protocol.h"
#include "platform/linux/unix_channel.h"

namespace tqtest {

// The next message on fd; nullopt at the end of the connection, for a record that does not
// decode, or after timeoutMs.
inline std::optional<tq::ipc::Message> receiveMessage(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    std::vector<tq::platform::UniqueFd> fds;
    if (tq::platform::receiveRecord(fd, tq::ipc::kMaxFrame, bytes, fds) != tq::platform::IoStatus::Ok)
        return std::nullopt;
    const tq::ipc::DecodeResult r = tq::ipc::decode(bytes);
    if (r.status != tq::ipc::DecodeStatus::Ok) return std::nullopt;
    return r.message;
}

// Whether the service closed fd's connection within timeoutMs (records before the end skipped).
inline bool closedByPeer(int fd, int timeoutMs) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        std::vector<std::uint8_t> bytes;
        std::vector<tq::platform::UniqueFd> fds;
        const auto st = tq::platform::receiveRecord(fd, tq::ipc::kMaxFrame, bytes, fds);
        if (st == tq::platform::IoStatus::Closed) return true;
        if (st != tq::platform::IoStatus::Ok) return false;
    }
}

} // namespace tqtest
