/*
 * Replaces a file by way of a temporary one in the same folder, so the target holds either its old
 * content or the whole new one. open() creates the temporary file, write() gathers bytes in
 * pending_, drain() sends them out, and commit() closes and renames. Their failures end in fail(),
 * which keeps the message and discards the attempt, so a new one starts with open(). A handle_ of
 * -1 and an empty temp_ mean nothing is left to close or remove, and discard() relies on both. The
 * free functions at the end do one-shot jobs with the same helpers.
 */
#include "core/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <random>

namespace tq {

namespace {

constexpr unsigned kOwnerOnly = 0600;
constexpr unsigned kUsual = 0666;
// Bytes gathered before they go to the system: few calls for a big export.
constexpr std::size_t kChunk = 64 * 1024;
constexpr int kNameTries = 16;

std::string describeFailure(FileOps& ops, const char* what, const std::string& path, int err) {
    return std::string(what) + " " + path + ": " + (err != 0 ? ops.describe(err) : std::string("unknown error"));
}

// A name no other writer picks: a random part, plus a counter for writers in this process.
std::string temporaryName(const std::string& target) {
    // The atomic counter gives each call in this process its own n, even across threads. Only the
    // low 40 bits reach the name, as ten hex digits, so a clash stays possible and open() tries
    // again on EEXIST.
    static std::atomic<unsigned> counter{0};
    static const std::uint64_t seed = [] {
        std::random_device rd;
        return (std::uint64_t{rd()} << 32) ^ rd();
    }();
    std::uint64_t n = seed + 0x9e3779b97f4a7c15ull * (counter.fetch_add(1) + 1);
    n ^= n >> 31;
    static const char kHex[] = "0123456789abcdef";
    std::string out = target + '.';
    for (int i = 0; i < 10; ++i, n >>= 4) out += kHex[n & 15];
    out += ".tmp";
    return out;
}

bool writeAll(FileOps& ops, FileOps::Handle h, std::string_view bytes, int& err) {
    while (!bytes.empty()) {
        std::size_t written = 0;
        err = ops.write(h, bytes.data(), bytes.size(), written);
        if (err != 0) return false;
        if (written == 0) {   // a system that takes nothing and says nothing: treat as a full disk
            err = ENOSPC;
            return false;
        }
        // The count is clamped because remove_prefix past the end is undefined. With 10 bytes
        // given and 4 written, the loop goes round again for the last 6.
        bytes.remove_prefix(written < bytes.size() ? written : bytes.size());
    }
    return true;
}

} // namespace

AtomicFile::AtomicFile(FileOps& ops, std::string target, WriteOptions options)
    : ops_(ops), target_(std::move(target)), options_(options) {}

std::string AtomicFile::finalTarget() const { return ops_.finalPath(target_); }

AtomicFile::~AtomicFile() { discard(); }

bool AtomicFile::open() {
    discard();
    error_.clear();
    // Resolved once per open: the temporary name, the old mode and the rename must all refer to
    // the same path, even if a link is changed in between.
    final_ = finalTarget();
    unsigned mode = options_.ownerOnly ? kOwnerOnly : kUsual;
    unsigned old = 0;
    const bool keepOld = !options_.ownerOnly && ops_.mode(final_, old) == 0;
    if (keepOld) mode = old;
    int err = EEXIST;
    // Only a taken name is worth another try; a different error ends the loop at once. err starts
    // as EEXIST so that the first round runs.
    for (int i = 0; i < kNameTries && err == EEXIST; ++i) {
        temp_ = temporaryName(final_);
        err = ops_.createExclusive(temp_, mode, handle_);
    }
    if (err != 0) {
        // The last name tried was not created here, so it is forgotten before fail() calls
        // discard(), which removes whatever temp_ names.
        temp_.clear();
        return fail("cannot create", err);
    }
    open_ = true;
    // Exactly these bits, whatever the umask: the old file's, or owner-only.
    if (keepOld || options_.ownerOnly) {
        if (const int e = ops_.setMode(handle_, mode); e != 0) return fail("cannot create", e);
    }
    return true;
}

bool AtomicFile::write(std::string_view bytes) {
    if (!open_) return fail("cannot write", EBADF);
    pending_.append(bytes);
    // Below kChunk the bytes only wait in pending_, so true does not yet mean written: a full disk
    // may first show in a later write() or in commit().
    return pending_.size() < kChunk || drain();
}

bool AtomicFile::flush() {
    if (!open_) return fail("cannot write", EBADF);
    return drain();
}

bool AtomicFile::drain() {
    int err = 0;
    if (!writeAll(ops_, handle_, pending_, err)) return fail("cannot write", err);
    pending_.clear();
    return true;
}

bool AtomicFile::commit() {
    if (!open_) return fail("cannot write", EBADF);
    if (!drain()) return false;
    if (options_.sync) {
        if (const int e = ops_.sync(handle_); e != 0) return fail("cannot write", e);
    }
    const int closed = ops_.close(handle_);
    // Reset even when the close failed; discard() would otherwise close the same handle a second
    // time.
    handle_ = -1;
    if (closed != 0) return fail("cannot write", closed);
    if (const int e = ops_.rename(temp_, final_); e != 0) return fail("cannot replace", e);
    open_ = false;
    temp_.clear();
    // The data is on disk already; a folder that cannot be synced loses nothing now.
    if (options_.sync) ops_.syncFolderOf(final_);
    return true;
}

void AtomicFile::discard() {
    pending_.clear();
    if (handle_ != -1) {
        ops_.close(handle_);
        handle_ = -1;
    }
    if (!temp_.empty()) {
        ops_.remove(temp_);
        temp_.clear();
    }
    open_ = false;
}

bool AtomicFile::fail(const char* what, int err) {
    error_ = describeFailure(ops_, what, target_, err);
    discard();
    return false;
}

bool writeFileAtomically(FileOps& ops, const std::string& target, std::string_view bytes, WriteOptions options,
                         std::string* error) {
    AtomicFile file(ops, target, options);
    // Stops at the first false, which keeps the real reason: another call on the discarded file
    // would replace the message with one for EBADF.
    const bool ok = file.open() && file.write(bytes) && file.commit();
    if (!ok && error) *error = file.error();
    return ok;
}

bool appendToFile(FileOps& ops, const std::string& path, std::string_view bytes, WriteOptions options,
                  std::string* error) {
    FileOps::Handle h = -1;
    int err = ops.openAppend(path, options.ownerOnly ? kOwnerOnly : kUsual, h);
    if (err != 0) {
        if (error) *error = describeFailure(ops, "cannot open", path, err);
        return false;
    }
    std::uint64_t before = 0;
    const bool sized = ops.size(h, before) == 0;
    const bool written = writeAll(ops, h, bytes, err);
    if (!written && sized) ops.truncate(h, before);   // best effort: the append is lost either way
    if (written && options.sync) err = ops.sync(h);
    const int closed = ops.close(h);
    // The first error wins: a failed write or sync keeps its number, and the result of the close
    // counts only when all went well before it.
    if (written && err == 0) err = closed;
    if (err != 0 && error) *error = describeFailure(ops, "cannot write", path, err);
    return err == 0;
}

bool createFileIfMissing(FileOps& ops, const std::string& path, WriteOptions options, std::string* error) {
    FileOps::Handle h = -1;
    int err = ops.createExclusive(path, options.ownerOnly ? kOwnerOnly : kUsual, h);
    if (err == EEXIST) return true;
    if (err == 0) err = ops.close(h);
    if (err != 0 && error) *error = describeFailure(ops, "cannot create", path, err);
    return err == 0;
}

bool removeFile(FileOps& ops, const std::string& path, std::string* error) {
    const int err = ops.remove(path);
    if (err == 0 || err == ENOENT) return true;
    if (error) *error = describeFailure(ops, "cannot remove", path, err);
    return false;
}

} // namespace tq
