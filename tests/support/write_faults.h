#pragma once

// Folders and file calls that make a write fail, for the tests of every writer: a full
// file system, a folder that cannot be written, a failure at the sync or at the close.
// A failed write must leave the folder exactly as it was: the old file byte for byte
// and no temporary file.

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/atomic_file.h"
#include "platform/file_ops.h"

#ifdef __linux__
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace tqtest {

enum class WriteFault { FullDisk, ReadOnlyFolder, FailingSync, FailingClose };

inline const char* faultName(WriteFault f) {
    switch (f) {
    case WriteFault::FullDisk: return "full disk";
    case WriteFault::ReadOnlyFolder: return "folder without write permission";
    case WriteFault::FailingSync: return "failure at the sync";
    case WriteFault::FailingClose: return "failure at the close";
    }
    return "?";
}

// The system's file calls, with errors injected on demand (an errno value, 0 for none).
class FaultyFileOps final : public tq::FileOps {
public:
    int failWrite = 0, failSync = 0, failClose = 0, failRename = 0;
    int syncs = 0;

    int createExclusive(const std::string& p, unsigned m, Handle& h) override { return real().createExclusive(p, m, h); }
    int openAppend(const std::string& p, unsigned m, Handle& h) override { return real().openAppend(p, m, h); }
    int write(Handle h, const char* d, std::size_t n, std::size_t& w) override {
        if (failWrite) return failWrite;
        return real().write(h, d, n, w);
    }
    int size(Handle h, std::uint64_t& n) override { return real().size(h, n); }
    int truncate(Handle h, std::uint64_t n) override { return real().truncate(h, n); }
    int setMode(Handle h, unsigned m) override { return real().setMode(h, m); }
    int sync(Handle h) override {
        ++syncs;
        return failSync ? failSync : real().sync(h);
    }
    int close(Handle h) override {
        const int rc = real().close(h);   // the descriptor goes in any case, as with a real failing close
        return failClose ? failClose : rc;
    }
    int rename(const std::string& a, const std::string& b) override {
        return failRename ? failRename : real().rename(a, b);
    }
    int remove(const std::string& p) override { return real().remove(p); }
    int mode(const std::string& p, unsigned& m) override { return real().mode(p, m); }
    std::string finalPath(const std::string& p) override { return real().finalPath(p); }
    int syncFolderOf(const std::string& p) override { return real().syncFolderOf(p); }
    std::string describe(int e) const override { return tq::platform::systemFileOps().describe(e); }

private:
    static tq::FileOps& real() { return tq::platform::systemFileOps(); }
};

inline std::string readWhole(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline unsigned fileMode(const std::filesystem::path& p) {
    std::error_code ec;
    const auto st = std::filesystem::status(p, ec);
    return ec ? 0u : static_cast<unsigned>(st.permissions() & std::filesystem::perms::mask) & 0777u;
}

// Windows keeps no owner/group/other bits: the tests of file modes skip there.
inline constexpr bool kSystemKeepsModes =
#ifdef _WIN32
    false;
#else
    true;
#endif

// A new empty folder of our own under the system's temporary folder ("" if none).
inline std::filesystem::path freshTempFolder(const std::string& prefix) {
    std::random_device seed;
    std::mt19937_64 gen(seed());
    for (int attempt = 0; attempt < 16; ++attempt) {
        const auto p = std::filesystem::temp_directory_path() / (prefix + std::to_string(gen()));
        std::error_code ec;
        if (std::filesystem::create_directory(p, ec)) return p;
    }
    return {};
}

// A fresh folder set up for one fault, holding the given old files. As root the full
// disk is a tiny tmpfs filled to the brim and the read-only folder a tmpfs remounted
// read-only (both unmounted again, also when a test fails); otherwise the full disk is
// an injected "No space left on device" and the folder loses its write permission.
// Windows has no folder a file cannot be made in by mode bits: that fault skips there.
class FaultFolder {
public:
    FaultFolder(WriteFault fault, const std::map<std::string, std::string>& oldFiles) {
        fault_ = fault;
        root_ = freshTempFolder("tq_faults_");
        path_ = root_ / "folder";
        std::filesystem::create_directory(path_);
#ifdef __linux__
        const bool root = ::geteuid() == 0;
        if (root && (fault == WriteFault::FullDisk || fault == WriteFault::ReadOnlyFolder))
            mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=256k,mode=0755") == 0;
#else
        const bool root = false;
#endif
        for (const auto& [name, bytes] : oldFiles) std::ofstream(path_ / name, std::ios::binary) << bytes;
        switch (fault) {
        case WriteFault::FullDisk:
            if (mounted_) fillUp();
            else ops_.failWrite = ENOSPC;
            break;
        case WriteFault::ReadOnlyFolder:
            if (mounted_) {
#ifdef __linux__
                if (::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) ready_ = false;
#endif
            } else if (!kSystemKeepsModes) {
                ready_ = false;
            } else {
                std::filesystem::permissions(path_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                                        std::filesystem::perms::group_read |
                                                        std::filesystem::perms::group_exec);
                ready_ = !root;   // root writes anywhere without the tmpfs
            }
            break;
        case WriteFault::FailingSync: ops_.failSync = EIO; break;
        case WriteFault::FailingClose: ops_.failClose = EIO; break;
        }
        before_ = contents();
    }
    ~FaultFolder() {
#ifdef __linux__
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
#endif
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(root_, ec);
    }
    FaultFolder(const FaultFolder&) = delete;
    FaultFolder& operator=(const FaultFolder&) = delete;

    // False when the fault cannot be made here (the test then skips it).
    bool ready() const { return ready_ && !root_.empty(); }
    // The folder refuses new files but its old files may still be written in place: a
    // folder without write permission (not a read-only mount). An append then succeeds.
    bool oldFilesWritable() const { return fault_ == WriteFault::ReadOnlyFolder && !mounted_; }
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    FaultyFileOps& ops() { return ops_; }

    // Every file of the folder by name, with its bytes.
    std::map<std::string, std::string> contents() const {
        std::map<std::string, std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            out[e.path().filename().string()] = readWhole(e.path());
        return out;
    }
    // As it was after the set-up: old files byte for byte, nothing added.
    bool unchanged() const { return contents() == before_; }
    const std::map<std::string, std::string>& before() const { return before_; }

private:
    // Takes every free block of the tmpfs, so the next write finds none.
    void fillUp() {
        std::ofstream filler(path_ / "zz-filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 1024 && filler.write(block.data(), static_cast<std::streamsize>(block.size())); ++i) {
        }
        filler.close();
        std::ofstream(path_ / "zz-filler-tail", std::ios::binary) << std::string(1, 'x');
    }

    WriteFault fault_;
    std::filesystem::path root_;
    std::filesystem::path path_;
    FaultyFileOps ops_;
    bool mounted_ = false;
    bool ready_ = true;
    std::map<std::string, std::string> before_;
};

} // namespace tqtest
