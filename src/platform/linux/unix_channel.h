#pragma once

// The socket side of the service protocol: a Unix SOCK_SEQPACKET socket, so every
// frame is one record and a passed descriptor belongs to exactly the record it came
// with. Used by thornquilld and by the window's client.

#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

#include "core/merge_ranges.h"

namespace tq::platform {

// Owns one descriptor; closes it when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Listens on path (a stale socket file there is replaced; anything else is left
// alone and is an error). mode is applied to the socket file. Non-blocking.
UniqueFd listenUnix(const std::string& path, unsigned mode, std::string& error);
// Connects to path; the descriptor is non-blocking when nonBlocking.
UniqueFd connectUnix(const std::string& path, bool nonBlocking, std::string& error);
// Accepts one pending connection (non-blocking, close-on-exec); -1 when none waits.
UniqueFd acceptUnix(int listenFd);

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    std::vector<gid_t> groups; // supplementary groups at connect time
};
bool peerCredentials(int fd, PeerCredentials& out);

enum class IoStatus { Ok, WouldBlock, Closed, Error };

// Sends one record, with passFd beside it when >= 0.
IoStatus sendRecord(int fd, std::span<const std::uint8_t> bytes, int passFd = -1);
// Receives one record of at most maxBytes into bytes; descriptors that came with it
// land in fds (close-on-exec). A record longer than maxBytes, or cut control data,
// is an Error (its descriptors are closed). A record of no bytes is Ok (and empty) while
// the peer is still connected.
IoStatus receiveRecord(int fd, std::size_t maxBytes, std::vector<std::uint8_t>& bytes, std::vector<UniqueFd>& fds);

// A sealed in-memory file holding the pieces as the protocol lays them out, then `after`
// (the names section, when the list has one).
UniqueFd makeListFile(std::span<const MergedRange> pieces, std::string& error,
                      std::span<const std::uint8_t> after = {});
// Reads a passed list file: it must be a regular file of exactly expectedBytes.
// The bytes are copied out, so the sender can no longer change what is checked.
bool readListFile(int fd, std::size_t expectedBytes, std::vector<std::uint8_t>& bytes, std::string& error);

} // namespace tq::platform
