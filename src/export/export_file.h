#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tq {

// The target file of an export, seen as open / append / close cycles.
//
// The driver opens the target for appending, hands each row's lines over in one
// append, and closes the file at every progress yield and at the end, so every
// finished row is with the system as soon as it is done and another program may
// read the file while the export yields. Tests implement this to see every cycle.
class ExportFile {
public:
    virtual ~ExportFile() = default;

    // Clears the old target before an export. Failures are not reported: the
    // export goes on, and a target that cannot be written fails at its first open.
    virtual void removeTarget(const std::string& path) = 0;
    // Opens the target for appending, creating it when missing.
    virtual bool open(const std::string& path) = 0;
    // Hands the bytes to the system at once; nothing is kept back for a later call.
    virtual bool append(std::string_view bytes) = 0;
    // Closes the file when one is open; true when nothing was open or it closed cleanly.
    virtual bool close() = 0;
    virtual bool isOpen() const = 0;
    // Why the last open, append or close failed, in words for the status line.
    virtual std::string error() const = 0;
};

// The real target, through std::FILE without a stream buffer: every append is one
// write to the system, so a row that has been appended survives the end of the process.
//
// removeTarget opens the target for writing (creating it when missing), closes it and
// deletes it. A target that cannot be opened for writing is not deleted: a folder
// would let us unlink a write-protected file (or remove an empty directory standing
// at the path), which would replace something the user had protected; the export
// then fails at its first open with the reason instead.
class StdExportFile final : public ExportFile {
public:
    StdExportFile() = default;
    ~StdExportFile() override;
    StdExportFile(const StdExportFile&) = delete;
    StdExportFile& operator=(const StdExportFile&) = delete;

    void removeTarget(const std::string& path) override;
    bool open(const std::string& path) override;
    bool append(std::string_view bytes) override;
    bool close() override;
    bool isOpen() const override { return file_ != nullptr; }
    std::string error() const override { return error_; }

private:
    bool fail(const char* what, int err);

    std::FILE* file_ = nullptr;
    std::string path_;
    std::string error_;
};

} // namespace tq
