#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <string_view>

namespace tq {

class RegistryWriter;

inline constexpr std::string_view kSchemeKey = "HKEY_CLASSES_ROOT\\tqdat";
inline constexpr std::string_view kSchemeShellKey = "HKEY_CLASSES_ROOT\\tqdat\\shell";
inline constexpr std::string_view kSchemeOpenKey = "HKEY_CLASSES_ROOT\\tqdat\\shell\\open";
inline constexpr std::string_view kSchemeCommandKey = "HKEY_CLASSES_ROOT\\tqdat\\shell\\open\\command";
inline constexpr std::string_view kSchemeCommandSubKey = "tqdat\\shell\\open\\command";

// The command the scheme runs: the program's full path between quotation marks, a
// blank and %1, in the system's code page.
std::string schemeCommandValue(const QString& programPath);

// Registers the "tqdat://" scheme for the program; each failing write is skipped.
void registerLinkScheme(RegistryWriter& reg, const QString& programPath);

// Whether the command line (the arguments after the program's own name, joined by
// blanks) begins with "tqdat://" in any letter case. A link is only recognised: none of
// its text is used for anything, and the caller must not read options from it either.
bool commandLineIsLink(const QStringList& arguments);

} // namespace tq
