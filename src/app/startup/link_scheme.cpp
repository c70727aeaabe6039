/*
 * Writes the registry entries that make the program the handler of its link scheme, and separately
 * recognises a command line that starts with such a link.
 */
#include "app/startup/link_scheme.h"

#include "app/startup/registry_writer.h"
#include "ui/link_scheme_values.h"

#include <QDir>

namespace tq {

std::string schemeCommandValue(const QString& programPath) {
    return schemeCommandText(QDir::toNativeSeparators(programPath).toLocal8Bit().toStdString());
}

// Keys come before values because RegistryStore refuses a value whose key is missing. The command,
// the one value here that DesktopBridge reacts to, is written last.
void registerLinkScheme(RegistryWriter& reg, const QString& programPath) {
    reg.createKey(std::string(kSchemeKey));
    reg.createKey(std::string(kSchemeShellKey));
    reg.createKey(std::string(kSchemeOpenKey));
    reg.createKey(std::string(kSchemeCommandKey));
    reg.setStringValue(std::string(kSchemeKey), "", std::string(kSchemeDescription));
    reg.setStringValue(std::string(kSchemeKey), "URL Protocol", "");
    reg.setBinaryValue(std::string(kSchemeKey), "EditFlags", std::string(kSchemeEditFlags));
    reg.setStringValue(std::string(kSchemeCommandKey), "", schemeCommandValue(programPath));
}

bool commandLineIsLink(const QStringList& arguments) {
    const QString line = arguments.mid(1).join(u' ');
    return line.startsWith(QStringLiteral("tqdat://"), Qt::CaseInsensitive);
}

} // namespace tq
