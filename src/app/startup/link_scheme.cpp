#include "app/startup/link_scheme.h"

#include "app/startup/registry_writer.h"

#include <QDir>

namespace tq {

std::string schemeCommandValue(const QString& programPath) {
    return (u'"' + QDir::toNativeSeparators(programPath) + QStringLiteral("\" %1")).toLocal8Bit().toStdString();
}

void registerLinkScheme(RegistryWriter& reg, const QString& programPath) {
    reg.createKey(std::string(kSchemeKey));
    reg.createKey(std::string(kSchemeShellKey));
    reg.createKey(std::string(kSchemeOpenKey));
    reg.createKey(std::string(kSchemeCommandKey));
    reg.setStringValue(std::string(kSchemeKey), "", "URL: Vesk Hub Address");
    reg.setStringValue(std::string(kSchemeKey), "URL Protocol", "");
    reg.setBinaryValue(std::string(kSchemeKey), "EditFlags", std::string("\x02\x00\x00\x00", 4));
    reg.setStringValue(std::string(kSchemeCommandKey), "", schemeCommandValue(programPath));
}

bool commandLineIsLink(const QStringList& arguments) {
    const QString line = arguments.mid(1).join(u' ');
    return line.startsWith(QStringLiteral("tqdat://"), Qt::CaseInsensitive);
}

} // namespace tq
