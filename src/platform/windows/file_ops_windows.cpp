/*
 * Carries out the same file operations on Windows, through the C runtime for open files and Win32
 * for renaming. Both kinds of failure come back as errno values, so callers need only one set of
 * codes: lastError reads the runtime's errno and fromWindowsError translates Win32 codes. Paths
 * pass through wide before any system call. The rename itself waits for the disk, which is why
 * syncFolderOf has nothing left to do.
 */
#include "platform/file_ops.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

namespace tq::platform {

namespace {

// Paths arrive as UTF-8.
std::wstring wide(const std::string& path) {
    // MultiByteToWideChar treats a zero length as an error, so an empty path returns early. The
    // first call below counts the wide characters, the second fills them in.
    if (path.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), out.data(), n);
    return out;
}

int lastError() { return errno != 0 ? errno : EIO; }

// Codes without a case of their own become EIO, so a failed move is still never reported as 0.
int fromWindowsError(DWORD e) {
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    default: return EIO;
    }
}

class WindowsFileOps final : public FileOps {
public:
    int createExclusive(const std::string& path, unsigned mode, Handle& out) override {
        // Only ever a new file: the atomic writer's temporary file, or an empty file where none is.
        return openWith(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, mode, out);
    }
    int openAppend(const std::string& path, unsigned mode, Handle& out) override {
        // Only the append-only connection log writes in place (see FileOps::openAppend).
        return openWith(path, _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY, mode, out);
    }
    int write(Handle h, const char* data, std::size_t size, std::size_t& written) override {
        // _write takes an unsigned count and returns an int, so one call is capped at 0x40000000
        // bytes (1 GiB). A 3 GiB buffer therefore takes at least three calls, with the caller
        // moving on by written.
        const unsigned piece = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
        const int n = _write(static_cast<int>(h), data, piece);
        if (n < 0) return lastError();
        written = static_cast<std::size_t>(n);
        return 0;
    }
    int size(Handle h, std::uint64_t& out) override {
        const __int64 n = _filelengthi64(static_cast<int>(h));
        if (n < 0) return lastError();
        out = static_cast<std::uint64_t>(n);
        return 0;
    }
    int truncate(Handle h, std::uint64_t size) override {
        return _chsize_s(static_cast<int>(h), static_cast<__int64>(size)) == 0 ? 0 : lastError();
    }
    // Windows keeps no owner-only bits in the mode: the folder's access list decides.
    int setMode(Handle, unsigned) override { return 0; }
    int sync(Handle h) override { return _commit(static_cast<int>(h)) == 0 ? 0 : lastError(); }
    int close(Handle h) override { return _close(static_cast<int>(h)) == 0 ? 0 : lastError(); }
    int rename(const std::string& from, const std::string& to) override {
        const std::wstring target = wide(to);
        // MOVEFILE_REPLACE_EXISTING lets the move take the place of an existing file.
        if (MoveFileExW(wide(from).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return 0;
        // Saved at once, because GetFileAttributesW below may overwrite the last error.
        const DWORD error = GetLastError();
        // Windows refuses a folder in the way as "access denied"; say what it is.
        const DWORD attributes = GetFileAttributesW(target.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
        return fromWindowsError(error);
    }
    int remove(const std::string& path) override { return _wremove(wide(path).c_str()) == 0 ? 0 : lastError(); }
    int mode(const std::string& path, unsigned& out) override {
        struct _stat64 st {};
        if (_wstat64(wide(path).c_str(), &st) != 0) return lastError();
        out = static_cast<unsigned>(st.st_mode & 0777);
        return 0;
    }
    // Links are not followed here; the path comes back unchanged.
    std::string finalPath(const std::string& path) override { return path; }
    int syncFolderOf(const std::string&) override { return 0; }   // MOVEFILE_WRITE_THROUGH did it
    std::string describe(int error) const override {
        char buf[256];
        strerror_s(buf, sizeof buf, error);
        return buf;
    }

private:
    // _O_BINARY in the callers' flags stops newline translation, so byte counts match the file.
    // _SH_DENYWR keeps others from opening the file for writing while this descriptor is open.
    static int openWith(const std::string& path, int flags, unsigned mode, Handle& out) {
        int fd = -1;
        // Only the owner's write bit counts: 0600 and 0644 both give a writable file, 0400 a
        // read-only one.
        const int pmode = (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
        if (_wsopen_s(&fd, wide(path).c_str(), flags | _O_NOINHERIT, _SH_DENYWR, pmode) != 0) return lastError();
        out = fd;
        return 0;
    }
};

} // namespace

FileOps& systemFileOps() {
    static WindowsFileOps ops;
    return ops;
}

} // namespace tq::platform
