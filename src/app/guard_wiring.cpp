#include "app/guard_wiring.h"

#include "app/frm_main.h"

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

} // namespace tq
