#include "app/startup/link_scheme.h"

#include "app/startup/reg_write.h"

#include <QDir>

namespace tq {

std::string schemeCommandValue(const QString& programPath) {
    return (u'"' + QDir::toNativeSeparators(programPath) + QStringLiteral("\" %1")).toLocal8Bit().toStdString();
}

void registerLinkScheme(RegWrite& reg, const QString& programPath) {
    reg.CreateKey(std::string(kSchemeKey));
    reg.CreateKey(std::string(kSchemeShellKey));
    reg.CreateKey(std::string(kSchemeOpenKey));
    reg.CreateKey(std::string(kSchemeCommandKey));
    reg.SetStringValue(std::string(kSchemeKey), "", "URL: Vesk Hub Address");
    reg.SetStringValue(std::string(kSchemeKey), "URL Protocol", "");
    reg.SetBinaryValue(std::string(kSchemeKey), "EditFlags", std::string("\x02\x00\x00\x00", 4));
    reg.SetStringValue(std::string(kSchemeCommandKey), "", schemeCommandValue(programPath));
}

bool commandLineIsLink(const QStringList& arguments) {
    const QString line = arguments.mid(1).join(u' ');
    return line.startsWith(QStringLiteral("tqdat://"), Qt::CaseInsensitive);
}

} // namespace tq
