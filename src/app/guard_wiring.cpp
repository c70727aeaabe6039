#include "app/guard_wiring.h"

#include "app/frm_main.h"
#include "core/ip_address.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>

namespace tq {
namespace {

std::filesystem::path inFolder(const QString& folder, const QString& name) {
    return std::filesystem::path(QFile::encodeName(QDir(folder).filePath(name)).toStdString());
}

} // namespace

GuardWiring::GuardWiring(TcpTableProvider& provider, RangeTable& table, frmMain& window, const QString& programFolder,
                         const Clock& clock)
    : window_(window),
      table_(table),
      log_(inFolder(programFolder, QStringLiteral("connlog.txt")), provider, *this, clock, window.fileOps(), this),
      pass_(provider, table, *this, *this, *this, *this, clock, log_),
      poll_(provider, pass_, inFolder(programFolder, QStringLiteral("unhide")), *this) {}

bool GuardWiring::check2() const { return window_.optionChecked(2); }
bool GuardWiring::check3() const { return window_.optionChecked(3); }
bool GuardWiring::check7() const { return window_.optionChecked(7); }
bool GuardWiring::check10() const { return window_.optionChecked(10); }
bool GuardWiring::check11() const { return window_.optionChecked(11); }
bool GuardWiring::check12() const { return window_.optionChecked(12); }

void GuardWiring::appendStatus(std::string_view text) { window_.appendStatus(text); }

void GuardWiring::showBlocked(std::uint64_t count) {
    window_.setCounter(2, std::to_string(count));
}

void GuardWiring::showNotice(std::string_view text) {
    window_.showNotice(QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
}

void GuardWiring::showWindowAndIcon() { window_.showAndIcon(); }

void GuardWiring::tick() {
    if (!kernel_) {
        poll_.tick();
        return;
    }
    if (poll_.loadInProgress()) return;
    poll_.PollTcpTable();
    if (++safetyTicks_ < kSafetyUnhideTicks) return;
    safetyTicks_ = 0;
    poll_.checkUnhide();
}

void GuardWiring::setKernelBlocking(bool on) {
    kernel_ = on;
    safetyTicks_ = 0;
    pass_.setRightsNotice(!on);
}

void GuardWiring::wake() {
    if (!poll_.loadInProgress()) poll_.PollTcpTable();
}

void GuardWiring::reportKernelBlock(std::uint32_t address, std::uint32_t port, bool inbound,
                                    std::string_view protocol, std::uint32_t pid, std::string_view process) {
    const std::string addr = LONG2IP(address);
    // The name as the pass would find it in the table the window shows.
    const std::string name(table_.DOSEARCH(addr));
    // " [out tcp, curl pid 1234]": direction and protocol, then the process when known.
    std::string addition = inbound ? " [in " : " [out ";
    addition += protocol;
    if (!process.empty() || pid != 0) addition += ',';
    if (!process.empty()) {
        addition += ' ';
        addition += process;
    }
    if (pid != 0) {
        addition += " pid ";
        addition += std::to_string(pid);
    }
    addition += ']';
    pass_.reportBlock(addr, port, name, addition);
}

} // namespace tq
