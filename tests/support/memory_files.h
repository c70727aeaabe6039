/*
 * Keeps a file system in memory, so that code written against tq::FileOps can be tested step by
 * step without a disk. A handle leads to a path, and the path to its bytes. Creating, writing,
 * syncing, closing, renaming and removing are logged before their outcome is decided, so a failed
 * call shows in the log too.
 */
#pragma once

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/atomic_file.h"

namespace tqtest {

// Files in memory that log every call, with failures on demand (errno values).
struct MemoryFiles : tq::FileOps {
    std::map<std::string, std::string> disk;
    // A handle stands for a name, not for the file itself: after a rename it still points at the
    // old name, so close it first.
    std::map<Handle, std::string> handles;
    std::vector<std::string> log;
    Handle next = 3;
    // 0 means no failure; any other value is returned by every such call until the test resets it.
    int failCreate = 0, failWrite = 0, failSync = 0, failClose = 0, failRename = 0;

    int createExclusive(const std::string& path, unsigned, Handle& out) override {
        log.push_back("create " + path);
        if (failCreate) return failCreate;
        if (disk.count(path)) return EEXIST;
        disk[path];
        handles[out = next++] = path;
        return 0;
    }
    int openAppend(const std::string& path, unsigned, Handle& out) override {
        disk[path];
        handles[out = next++] = path;
        return 0;
    }
    // A refused write leaves the stored bytes and written alone; otherwise the whole block is
    // taken at once. A closed or unknown handle makes at() throw.
    int write(Handle h, const char* data, std::size_t size, std::size_t& written) override {
        log.push_back("write " + std::string(data, size));
        if (failWrite) return failWrite;
        disk[handles.at(h)].append(data, size);
        written = size;
        return 0;
    }
    int size(Handle h, std::uint64_t& out) override {
        out = disk[handles.at(h)].size();
        return 0;
    }
    int truncate(Handle h, std::uint64_t size) override {
        disk[handles.at(h)].resize(size);
        return 0;
    }
    int setMode(Handle, unsigned) override { return 0; }
    int sync(Handle) override {
        log.push_back("sync");
        return failSync;
    }
    // The handle is dropped even when a failure is reported, so it cannot be used afterwards.
    int close(Handle h) override {
        log.push_back("close");
        handles.erase(h);
        return failClose;
    }
    int rename(const std::string& from, const std::string& to) override {
        log.push_back("rename " + from + " " + to);
        if (failRename) return failRename;
        disk[to] = disk[from];
        disk.erase(from);
        return 0;
    }
    int remove(const std::string& path) override {
        log.push_back("remove " + path);
        return disk.erase(path) ? 0 : ENOENT;
    }
    int mode(const std::string& path, unsigned& out) override {
        out = 0644;
        return disk.count(path) ? 0 : ENOENT;
    }
    std::string finalPath(const std::string& path) override { return path; }
    int syncFolderOf(const std::string&) override { return 0; }
    std::string describe(int error) const override { return std::strerror(error); }

    bool has(const std::string& path) const { return disk.count(path) != 0; }
    // Empty for a missing file as well; has() tells the two apart.
    std::string content(const std::string& path) const {
        auto it = disk.find(path);
        return it == disk.end() ? std::string() : it->second;
    }
};

} // namespace tqtest
