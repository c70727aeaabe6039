/*
 * Carries out the program's file operations through POSIX system calls. Operations that return int
 * give 0 on success or an errno value, which describe turns into text, and put results in out
 * parameters. The two open calls share openWith and hand out a descriptor as the Handle; the
 * caller passes it to the calls that work on an open file and closes it once. A replacement that
 * must survive a power cut needs sync before rename and syncFolderOf after it.
 */
#include "platform/file_ops.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq::platform {

namespace {

// Falls back to EIO because 0 means success to callers, so a failure can't be returned as 0.
int lastError() { return errno != 0 ? errno : EIO; }

class PosixFileOps final : public FileOps {
public:
    int createExclusive(const std::string& path, unsigned mode, Handle& out) override {
        // Only ever a new file: the atomic writer's temporary file, or an empty file where none is.
        return openWith(path, O_WRONLY | O_CREAT | O_EXCL, mode, out);
    }
    int openAppend(const std::string& path, unsigned mode, Handle& out) override {
        // Only the append-only connection log writes in place (see FileOps::openAppend).
        return openWith(path, O_WRONLY | O_CREAT | O_APPEND, mode, out);
    }
    // A successful call may take fewer bytes than size, so the caller goes on from written. Only
    // an interrupted call is repeated here.
    int write(Handle h, const char* data, std::size_t size, std::size_t& written) override {
        written = 0;
        for (;;) {
            const ssize_t n = ::write(static_cast<int>(h), data, size);
            if (n >= 0) {
                written = static_cast<std::size_t>(n);
                return 0;
            }
            if (errno != EINTR) return lastError();
        }
    }
    int size(Handle h, std::uint64_t& out) override {
        struct stat st {};
        if (::fstat(static_cast<int>(h), &st) != 0) return lastError();
        out = static_cast<std::uint64_t>(st.st_size);
        return 0;
    }
    int truncate(Handle h, std::uint64_t size) override {
        return ::ftruncate(static_cast<int>(h), static_cast<off_t>(size)) == 0 ? 0 : lastError();
    }
    int setMode(Handle h, unsigned mode) override {
        return ::fchmod(static_cast<int>(h), static_cast<mode_t>(mode)) == 0 ? 0 : lastError();
    }
    int sync(Handle h) override { return ::fsync(static_cast<int>(h)) == 0 ? 0 : lastError(); }
    int close(Handle h) override {
        // After an interrupted close the descriptor is gone on Linux; never close it twice.
        if (::close(static_cast<int>(h)) == 0 || errno == EINTR) return 0;
        return lastError();
    }
    int rename(const std::string& from, const std::string& to) override {
        return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : lastError();
    }
    int remove(const std::string& path) override { return ::unlink(path.c_str()) == 0 ? 0 : lastError(); }
    int mode(const std::string& path, unsigned& out) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return lastError();
        out = static_cast<unsigned>(st.st_mode & 0777);
        return 0;
    }
    // Follows links in the last part of the path, up to 40 hops so that a loop ends. A relative
    // link counts from the folder holding it: /d/a linking to b gives /d/b. A name that doesn't
    // exist is returned as it is.
    std::string finalPath(const std::string& path) override {
        std::string p = path;
        for (int hops = 0; hops < 40; ++hops) {
            struct stat st {};
            if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
            // The spare byte shows a cut result: when readlink fills the whole buffer, the text
            // may be incomplete and p is returned instead.
            std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
            const ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
            if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return p;
            link.resize(static_cast<std::size_t>(n));
            const std::size_t slash = p.rfind('/');
            p = link.front() == '/' || slash == std::string::npos ? link : p.substr(0, slash + 1) + link;
        }
        return p;
    }
    int syncFolderOf(const std::string& path) override {
        const std::size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return lastError();
        // The result is taken before close, which could change errno.
        const int rc = ::fsync(fd) == 0 ? 0 : lastError();
        ::close(fd);
        return rc;
    }
    std::string describe(int error) const override { return std::strerror(error); }

private:
    // O_CLOEXEC keeps the descriptor out of programs started later.
    static int openWith(const std::string& path, int flags, unsigned mode, Handle& out) {
        for (;;) {
            const int fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
            if (fd >= 0) {
                out = fd;
                return 0;
            }
            if (errno != EINTR) return lastError();
        }
    }
};

} // namespace

FileOps& systemFileOps() {
    static PosixFileOps ops;
    return ops;
}

} // namespace tq::platform
