// Rows from the input lines (split on CR and LF, as a list file is), exported in every
// format into memory. The "tq" and "p2p" outputs read back line by line give the
// rows' texts in the order shown.

#include <map>

#include "core/range_line.h"
#include "core/range_table.h"
#include "export/doexport.h"
#include "fuzz_util.h"

namespace {

class MemoryFile final : public tq::ExportFile {
public:
    std::map<std::string, std::string> files;
    void removeTarget(const std::string& path) override { files.erase(path); }
    bool open(const std::string& path) override {
        current_ = path;
        files[path];
        open_ = true;
        return true;
    }
    bool append(std::string_view bytes) override {
        tq::fuzz::check(open_, "append to a closed file");
        files[current_].append(bytes);
        return true;
    }
    bool close() override {
        open_ = false;
        return true;
    }
    bool isOpen() const override { return open_; }
    std::string error() const override { return {}; }

private:
    std::string current_;
    bool open_ = false;
};

class Host final : public tq::ExportHost {
public:
    void setStatus(std::string_view) override {}
    void yield() override {}
    tq::LocalTime now() override { return {2026, 1, 2, 3, 4, 5}; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tq;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    RangeTable table;
    for (std::string_view line : fuzz::referenceLines(text)) {
        if (table.count() >= 64) break;
        const ParsedLine p = ParseRangeLine(line);
        if (p.kind == LineKind::Range) table.addRange(p.name, p.start, p.end);
    }
    struct Texts {
        std::string name, start, end;
    };
    std::vector<Texts> shown;
    for (std::size_t pos = 1; pos <= table.count(); ++pos)
        shown.push_back({std::string(table.text(pos, Column::Name)), std::string(table.text(pos, Column::StartIp)),
                         std::string(table.text(pos, Column::EndIp))});

    for (const char* code : {"tq", "blackice", "gnumorph", "kerio4", "kerio51x", "outpost2", "sygate", "za4", "nft",
                             "ipset", "cidr", "dat", "p2p"}) {
        MemoryFile file;
        Host host;
        const ExportOutcome outcome = DOEXPORT(code, "out.txt", table, file, host);
        fuzz::check(outcome == ExportOutcome::Written, "export did not write");
        fuzz::check(!file.isOpen(), "export left the file open");
        const std::string_view code_view(code);
        if (code_view != "tq" && code_view != "p2p") continue;
        const std::string& out = file.files["out.txt"];
        std::vector<std::string_view> lines = fuzz::referenceLines(out);
        fuzz::check(lines.size() == shown.size(), "read back a different number of rows");
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const ParsedLine p = ParseRangeLine(lines[i]);
            fuzz::check(p.kind == LineKind::Range && p.name == shown[i].name && p.start == shown[i].start &&
                            p.end == shown[i].end,
                        "a row read back differs");
        }
    }
    return 0;
}
