#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tq {

// The few file calls that writing a file safely needs. One implementation per system
// lives in platform/ (tq::platform::systemFileOps); tests wrap it to inject faults.
// Every call returns 0 or the system's error number (errno values on POSIX); none throws.
class FileOps {
public:
    using Handle = std::intptr_t;
    virtual ~FileOps() = default;

    // Creates a new file for writing; fails (EEXIST) when anything already stands at path.
    // mode holds the permission bits for the new file (the process's umask still applies).
    // Used for the atomic writer's own temporary file and for an empty file made where
    // none is (createFileIfMissing): neither can touch a file that exists.
    virtual int createExclusive(const std::string& path, unsigned mode, Handle& out) = 0;
    // Opens for appending at the end, creating the file with mode when it is missing.
    // Only for append-only files (appendToFile: the connection log), which are never
    // replaced; a failed append is cut back to the old length.
    virtual int openAppend(const std::string& path, unsigned mode, Handle& out) = 0;
    // Writes up to size bytes; written tells how many went out (fewer is not an error).
    virtual int write(Handle h, const char* data, std::size_t size, std::size_t& written) = 0;
    // The size of an open file, and cutting it back to a size.
    virtual int size(Handle h, std::uint64_t& out) = 0;
    virtual int truncate(Handle h, std::uint64_t size) = 0;
    // Sets the permission bits of an open file exactly, umask or not.
    virtual int setMode(Handle h, unsigned mode) = 0;
    // Hands the file's data to the disk.
    virtual int sync(Handle h) = 0;
    virtual int close(Handle h) = 0;
    // Replaces `to` by `from` in one step (both in one folder).
    virtual int rename(const std::string& from, const std::string& to) = 0;
    // Removes a file; ENOENT when nothing is there.
    virtual int remove(const std::string& path) = 0;
    // The permission bits of an existing file; ENOENT when nothing is there.
    virtual int mode(const std::string& path, unsigned& out) = 0;
    // The file a path names in the end: symbolic links followed (the path itself when
    // it is no link or nothing is there).
    virtual std::string finalPath(const std::string& path) = 0;
    // Makes a rename in the folder durable; best effort.
    virtual int syncFolderOf(const std::string& path) = 0;
    // The error number in words.
    virtual std::string describe(int error) const = 0;
};

struct WriteOptions {
    // Owner-only permissions (0600), for files with a password record or the user's history.
    bool ownerOnly = false;
    // Hands the data to the disk before the rename, for files the program cannot do without.
    bool sync = false;
};

// One file written whole or not at all. The bytes go to a new temporary file beside the
// target (same folder, unique name, created exclusively); every write and the close are
// checked; commit() then renames it over the target. On any failure the temporary file
// is removed, the target stays as it was, and error() says why, in words such as
// "cannot write /path/file: No space left on device".
//
// A target that is a symbolic link stays one: the file it points to is replaced.
// The new file gets 0600 with ownerOnly; otherwise the permission bits of the target it
// replaces, or the usual ones (0666 less the umask) for a new target.
class AtomicFile {
public:
    AtomicFile(FileOps& ops, std::string target, WriteOptions options = {});
    ~AtomicFile();   // an unfinished file is discarded
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file.
    bool open();
    // Queues bytes; they reach the temporary file in large pieces, and at flush or commit.
    bool write(std::string_view bytes);
    // Writes out what is queued, so the temporary file can be read.
    bool flush();
    // Writes out the rest, syncs when asked, closes and renames over the target.
    bool commit();
    // Closes and removes the temporary file; the target is not touched.
    void discard();

    bool isOpen() const { return open_; }
    const std::string& target() const { return target_; }
    const std::string& temporaryPath() const { return temp_; }
    const std::string& error() const { return error_; }

private:
    bool fail(const char* what, int err);
    bool drain();
    std::string finalTarget() const;

    FileOps& ops_;
    std::string target_;
    std::string final_;
    WriteOptions options_;
    std::string temp_;
    std::string pending_;
    std::string error_;
    FileOps::Handle handle_ = -1;
    bool open_ = false;
};

// The target's content replaced by bytes through an AtomicFile. False with the reason
// in *error when it failed; the old file is then unchanged.
bool writeFileAtomically(FileOps& ops, const std::string& target, std::string_view bytes, WriteOptions options = {},
                         std::string* error = nullptr);

// Appends bytes at the end of a file that is only ever appended to, creating it (0600
// with ownerOnly) when missing. Every write and the close are checked; a write that
// fails part-way is cut off again, so the file never ends in half an append.
bool appendToFile(FileOps& ops, const std::string& path, std::string_view bytes, WriteOptions options = {},
                  std::string* error = nullptr);

// Creates an empty file when nothing stands at path; an existing file is left alone.
bool createFileIfMissing(FileOps& ops, const std::string& path, WriteOptions options = {},
                         std::string* error = nullptr);

// Removes a file; a missing one counts as removed.
bool removeFile(FileOps& ops, const std::string& path, std::string* error = nullptr);

} // namespace tq
