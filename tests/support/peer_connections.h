#pragma once

// Connections to a local socket made as another user: a child process takes the identity
// (a service reads its peer's credentials at connect time) and hands the connections back
// to this process. Used by the service's hostile-user tests and its memory bench.
#include <grp.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/unix_channel.h"

namespace tqtest {

struct Identity {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

// A SOCK_SEQPACKET connection to path as this process; -1 when it fails.
inline int connectSeqpacket(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), std::min(path.size(), sizeof addr.sun_path - 1));
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// count connections made as who (as this process when who is empty), handed back; fewer when
// one fails. childStatus: the connecting child's wait status (0 when it did not run).
inline std::vector<tq::platform::UniqueFd> connectAs(const std::string& path, const std::optional<Identity>& who,
                                                     std::size_t count, int* childStatus = nullptr) {
    using tq::platform::UniqueFd;
    std::vector<UniqueFd> out;
    if (childStatus) *childStatus = 0;
    if (!who) {
        for (std::size_t i = 0; i < count; ++i) {
            const int fd = connectSeqpacket(path);
            if (fd < 0) break;
            out.emplace_back(fd);
        }
        return out;
    }
    constexpr std::size_t kBatch = 200; // descriptors handed back in one message
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return out;
    const pid_t child = ::fork();
    if (child == 0) {
        // Only system calls here: the parent may have had other threads.
        ::close(pair[0]);
        if (::setgroups(who->groups.size(), who->groups.data()) != 0 ||
            ::setresgid(who->gid, who->gid, who->gid) != 0 || ::setresuid(who->uid, who->uid, who->uid) != 0)
            ::_exit(1);
        int fds[kBatch];
        std::size_t made = 0;
        while (made < count) {
            std::size_t n = 0;
            while (n < kBatch && made < count) {
                fds[n] = connectSeqpacket(path);
                if (fds[n] < 0) ::_exit(2);
                ++n;
                ++made;
            }
            char one = 'c';
            iovec iov{&one, 1};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)];
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = CMSG_SPACE(sizeof(int) * n);
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            if (!c) ::_exit(4);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * n);
            std::memcpy(CMSG_DATA(c), fds, sizeof(int) * n);
            if (::sendmsg(pair[1], &msg, MSG_NOSIGNAL) != 1) ::_exit(3);
            for (std::size_t i = 0; i < n; ++i) ::close(fds[i]);
        }
        ::_exit(0);
    }
    ::close(pair[1]);
    UniqueFd from(pair[0]);
    while (child > 0 && out.size() < count) {
        char one;
        iovec iov{&one, 1};
        std::vector<char> control(CMSG_SPACE(sizeof(int) * kBatch));
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        if (::recvmsg(from.get(), &msg, MSG_CMSG_CLOEXEC) <= 0) break;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            const std::size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < n; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                out.emplace_back(fd);
            }
        }
    }
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    if (childStatus) *childStatus = status;
    return out;
}

// Brings the loopback interface of this process's network namespace up.
inline bool loopbackUp() {
    tq::platform::UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    if (!s || ::ioctl(s.get(), SIOCGIFFLAGS, &ifr) != 0) return false;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    return ::ioctl(s.get(), SIOCSIFFLAGS, &ifr) == 0;
}

} // namespace tqtest
