#include "export/export_file.h"

#include <cerrno>
#include <cstring>

namespace tq {

StdExportFile::~StdExportFile() { close(); }

void StdExportFile::removeTarget(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) return;
    std::fclose(f);
    std::remove(path.c_str());
}

bool StdExportFile::open(const std::string& path) {
    close();
    path_ = path;
    errno = 0;
    // Binary mode: the formats carry their own CR LF line ends.
    file_ = std::fopen(path.c_str(), "ab");
    if (!file_) return fail("cannot open", errno);
    // No stream buffer: each append must reach the system before the next row is made.
    if (std::setvbuf(file_, nullptr, _IONBF, 0) != 0) {
        const int err = errno;
        std::fclose(file_);
        file_ = nullptr;
        return fail("cannot open", err);
    }
    return true;
}

bool StdExportFile::append(std::string_view bytes) {
    if (!file_) return fail("cannot write", EBADF);
    if (bytes.empty()) return true;
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return fail("cannot write", errno);
    return true;
}

bool StdExportFile::close() {
    if (!file_) return true;
    errno = 0;
    const int rc = std::fclose(file_);
    file_ = nullptr;
    if (rc != 0) return fail("cannot close", errno);
    return true;
}

bool StdExportFile::fail(const char* what, int err) {
    error_ = std::string(what) + " " + path_ + ": " + (err != 0 ? std::strerror(err) : "unknown error");
    return false;
}

} // namespace tq
