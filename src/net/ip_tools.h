#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <string_view>

#include "net/desktop.h"
#include "ui/ip_tool_rules.h"

namespace tq::net {

// Four decimal fields of 1 to 3 digits, each 0..255, joined by dots; blanks
// around the text are allowed (as in blocklist lines).
using tq::isDottedQuad;

// What Ping and Trace Route accept: a dotted-quad IPv4 address or a host name of
// letters, digits, dots and hyphens that does not start with a hyphen (so it can
// never be read as an option). Everything else starts nothing.
bool isToolTarget(const QString& text);

enum class Registry { Arin, Ripe, Apnic };

// The registry's whois page for the text: base (scheme and host, a build
// setting) + the registry's path and query + the text percent-encoded as one value.
QUrl whoisUrl(Registry registry, const QString& base, const QString& text);

enum class NetTool { Ping, TraceRoute };

// The tool and its arguments, the target last and on its own; empty when the
// text is not a tool target. Trace route falls back to tracepath.
QStringList toolCommand(NetTool tool, const QString& target, Desktop& desktop);

enum class ToolStart { Rejected, Started, NoTerminal };

// Runs the tool on the target in a terminal window that stays open until the
// user presses Enter. Terminals are tried in this order: $TERMINAL,
// x-terminal-emulator, then common ones. The command is handed over as
// separate arguments; the only shell involved runs a fixed script that gets
// the command as its positional parameters.
ToolStart runToolInTerminal(NetTool tool, const QString& target, Desktop& desktop);

} // namespace tq::net
