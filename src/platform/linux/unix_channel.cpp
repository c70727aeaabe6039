/*
 * Carries records and file descriptors between local processes over Unix sequenced-packet sockets,
 * and moves longer lists through sealed in-memory files. A server listens, accepts and can ask the
 * kernel who the peer is; a client connects; both then exchange whole records, each able to carry
 * descriptors. A list written by makeListFile travels as such a descriptor and is read back with
 * readListFile. Descriptors made or received here are held in UniqueFd, so early returns close
 * them.
 */
#include "platform/linux/unix_channel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "ipc/protocol.h"

namespace tq::platform {
namespace {

bool fillAddress(const std::string& path, sockaddr_un& addr, std::string& error) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // sun_path holds 108 bytes on Linux, so 107 characters is the longest path accepted; the
    // zeroed structure then supplies the terminating null.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        error = "socket path is empty or too long: " + path;
        return false;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// Reads errno at the time of the call, so it has to come before any cleanup that may change it, as
// with the unlink calls in listenUnix.
std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

} // namespace

// Closes the descriptor held so far before taking the new one, so the argument must not be the one
// already held.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

UniqueFd listenUnix(const std::string& path, unsigned mode, std::string& error) {
    sockaddr_un addr;
    if (!fillAddress(path, addr, error)) return {};
    struct stat st;
    // lstat does not follow links, so a symbolic link at the path is refused too. A path that does
    // not exist passes.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
        error = "not a socket, left alone: " + path;
        return {};
    }
    // The socket is made under a name of its own and renamed into place once it listens: a
    // client that finds the path can connect at once (between bind and listen it would be
    // refused). A path too long for the extra suffix is bound where it is.
    std::string made = path + ".new";
    sockaddr_un madeAddr;
    std::string ignored;
    // With the four-character suffix, a path of 103 characters still fits (107), while one of 104
    // does not and is bound directly.
    if (!fillAddress(made, madeAddr, ignored)) {
        made = path;
        madeAddr = addr;
    }
    // bind fails on a name that exists, even if no process listens there any more, so an old
    // socket has to go first. In the fallback case this is the final path itself.
    if (::lstat(made.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = "not a socket, left alone: " + made;
            return {};
        }
        ::unlink(made.c_str()); // left by an earlier run
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        error = errnoText("socket");
        return {};
    }
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&madeAddr), sizeof madeAddr) != 0) {
        error = errnoText(("bind " + made).c_str());
        return {};
    }
    // The mode is set before listen: until then connections are refused, so no client gets in
    // under the mode that bind left.
    if (::chmod(made.c_str(), static_cast<mode_t>(mode)) != 0 || ::listen(fd.get(), 16) != 0) {
        error = errnoText(("listen " + made).c_str());
        ::unlink(made.c_str());
        return {};
    }
    // rename replaces an older socket at the path in one step, and the listening socket stays
    // reachable under the new name.
    if (made != path && ::rename(made.c_str(), path.c_str()) != 0) {
        error = errnoText(("rename " + made).c_str());
        ::unlink(made.c_str());
        return {};
    }
    return fd;
}

UniqueFd connectUnix(const std::string& path, bool nonBlocking, std::string& error) {
    sockaddr_un addr;
    if (!fillAddress(path, addr, error)) return {};
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd) {
        error = errnoText("socket");
        return {};
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        error = errnoText(("connect " + path).c_str());
        return {};
    }
    // Set only after connecting, so connect itself may wait when the listener's queue is full
    // instead of failing with EAGAIN.
    if (nonBlocking) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    return fd;
}

// accept4 does not pass on the listener's flags, so both are asked for again. On failure,
// including no client waiting, the result holds -1.
UniqueFd acceptUnix(int listenFd) {
    return UniqueFd(::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
}

// False means that not even the process, user and group ids could be read. Missing supplementary
// groups still give true with an empty list.
bool peerCredentials(int fd, PeerCredentials& out) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    out.pid = cred.pid;
    out.uid = cred.uid;
    out.gid = cred.gid;
    out.groups.assign(64, 0);
    len = static_cast<socklen_t>(out.groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, out.groups.data(), &len) != 0) {
        if (errno != ERANGE) {
            out.groups.clear();
            return true; // primary group only
        }
        // On ERANGE the kernel has stored the needed size in len: for 100 groups that is 400
        // bytes, so the second try has room for 101.
        out.groups.assign(len / sizeof(gid_t) + 1, 0);
        len = static_cast<socklen_t>(out.groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, out.groups.data(), &len) != 0) len = 0;
    }
    out.groups.resize(len / sizeof(gid_t));
    return true;
}

// Sends one whole record without waiting; a negative passFd sends no descriptor. The kernel
// duplicates a passed descriptor, so the caller still owns and closes its own.
IoStatus sendRecord(int fd, std::span<const std::uint8_t> bytes, int passFd) {
    iovec iov{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (passFd >= 0) {
        std::memset(control, 0, sizeof control);
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &passFd, sizeof(int));
    }
    for (;;) {
        // MSG_NOSIGNAL turns a vanished peer into EPIPE, reported as Closed below, instead of a
        // SIGPIPE that would end the process.
        const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<std::size_t>(n) == bytes.size() ? IoStatus::Ok : IoStatus::Error;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return IoStatus::WouldBlock;
        if (errno == EPIPE || errno == ECONNRESET) return IoStatus::Closed;
        return IoStatus::Error;
    }
}

// Received descriptors are appended to fds. Closed and the size errors clear the whole vector,
// entries from before the call included.
IoStatus receiveRecord(int fd, std::size_t maxBytes, std::vector<std::uint8_t>& bytes, std::vector<UniqueFd>& fds) {
    bytes.resize(maxBytes + 1); // one more, so an oversized record shows as truncated
    iovec iov{bytes.data(), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    for (;;) {
        n = ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n >= 0) break;
        if (errno == EINTR) continue;
        bytes.clear();
        if (errno == EAGAIN || errno == EWOULDBLOCK) return IoStatus::WouldBlock;
        if (errno == ECONNRESET) return IoStatus::Closed;
        return IoStatus::Error;
    }
    // Descriptors are wrapped before the record is judged, so that rejecting it closes them rather
    // than leaking them.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int passed;
            std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            fds.emplace_back(passed);
        }
    }
    if (n == 0) {
        bytes.clear();
        // A record of no bytes reads like the end of the stream: only a peer that is gone is.
        pollfd p{fd, POLLRDHUP, 0};
        const bool gone = ::poll(&p, 1, 0) != 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
        if (gone) fds.clear();
        return gone ? IoStatus::Closed : IoStatus::Ok;
    }
    // With maxBytes 100 the buffer holds 101: a record of 101 bytes arrives whole and fails the
    // length test, a longer one sets MSG_TRUNC. MSG_CTRUNC means more control data came than the
    // room for four descriptors.
    if ((msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || static_cast<std::size_t>(n) > maxBytes) {
        fds.clear();
        bytes.clear();
        return IoStatus::Error;
    }
    bytes.resize(static_cast<std::size_t>(n));
    return IoStatus::Ok;
}

UniqueFd makeListFile(std::span<const MergedRange> pieces, std::string& error, std::span<const std::uint8_t> after) {
    // Without MFD_ALLOW_SEALING the file would start out sealed against adding seals, and the
    // F_ADD_SEALS call below would fail.
    UniqueFd fd(::memfd_create("thornquill-list", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd) {
        error = errnoText("memfd_create");
        return {};
    }
    std::vector<std::uint8_t> bytes = ipc::encodePieces(pieces);
    bytes.insert(bytes.end(), after.begin(), after.end());
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = errnoText("write list");
            return {};
        }
        done += static_cast<std::size_t>(n);
    }
    ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

bool readListFile(int fd, std::size_t expectedBytes, std::vector<std::uint8_t>& bytes, std::string& error) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "the list is not a regular file";
        return false;
    }
    // Compared before the resize, so the buffer grows only when the file really has the expected
    // size.
    if (static_cast<std::size_t>(st.st_size) != expectedBytes) {
        error = "list size does not match its piece count";
        return false;
    }
    bytes.resize(expectedBytes);
    std::size_t done = 0;
    while (done < expectedBytes) {
        // pread ignores the file offset, which a passed descriptor shares with its sender and
        // which makeListFile leaves at the end.
        const ssize_t n = ::pread(fd, bytes.data() + done, expectedBytes - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n == 0 ? "the list file ended early" : errnoText("read list");
            bytes.clear();
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace tq::platform
