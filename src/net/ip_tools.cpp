/*
 * Builds whois addresses and starts ping or trace route in a terminal window. A tool run first
 * becomes an argument list through toolCommand, which refuses text that is not a plain address or
 * host name. runToolInTerminal then walks a list of terminals and wraps the command in a fixed
 * holding script for the first one that starts. Lookups, environment and process starts go through
 * the Desktop passed in, so no state is kept here.
 */
#include "net/ip_tools.h"

#include <QFileInfo>

#include "ui/ip_tool_rules.h"

#include <array>

namespace tq::net {

namespace {

struct TerminalStyle {
    QLatin1String name;
    QLatin1String runFlag;   // what precedes the command to run; empty: nothing
};

// How each terminal is told to run a program with its arguments.
constexpr std::array kTerminals{
    TerminalStyle{QLatin1String("x-terminal-emulator"), QLatin1String("-e")},
    TerminalStyle{QLatin1String("gnome-terminal"), QLatin1String("--")},
    TerminalStyle{QLatin1String("konsole"), QLatin1String("-e")},
    TerminalStyle{QLatin1String("xfce4-terminal"), QLatin1String("-x")},
    TerminalStyle{QLatin1String("mate-terminal"), QLatin1String("-x")},
    TerminalStyle{QLatin1String("alacritty"), QLatin1String("-e")},
    TerminalStyle{QLatin1String("kitty"), QLatin1String("")},
    TerminalStyle{QLatin1String("foot"), QLatin1String("")},
    TerminalStyle{QLatin1String("xterm"), QLatin1String("-e")},
};

// Only the last part of the path counts: /usr/bin/gnome-terminal gives "--", kitty gives an empty
// flag, and a name missing from the table gets "-e".
QLatin1String runFlagFor(const QString& program) {
    const QString base = QFileInfo(program).fileName();
    for (const TerminalStyle& t : kTerminals) {
        if (base == t.name) return t.runFlag;
    }
    return QLatin1String("-e");
}

// Runs "$@" and keeps the window open afterwards. The script is fixed text; the
// command arrives as positional parameters and is never parsed by the shell.
const QString kHoldScript =
    QStringLiteral("\"$@\"; printf '\\n%s' 'Press Enter to close this window.'; read -r _");

} // namespace

bool isToolTarget(const QString& text) {
    // Anything beyond ASCII fails the rule as its UTF-8 bytes do.
    return tq::isToolTarget(text.toStdString());
}

// The last branch takes every value left over, so a new registry needs a branch of its own. Strict
// mode makes a malformed address an invalid QUrl instead of repairing it.
QUrl whoisUrl(Registry registry, const QString& base, const QString& text) {
    const WhoisRegistry r = registry == Registry::Arin   ? WhoisRegistry::Arin
                            : registry == Registry::Ripe ? WhoisRegistry::Ripe
                                                         : WhoisRegistry::Apnic;
    return QUrl::fromEncoded(QByteArray::fromStdString(whoisUrlText(r, base.toStdString(), text.toStdString())),
                             QUrl::StrictMode);
}

QStringList toolCommand(NetTool tool, const QString& target, Desktop& desktop) {
    if (!isToolTarget(target)) return {};
    const auto locate = [&](const QString& name) {
        const QString found = desktop.findExecutable(name);
        // With nothing found the bare name is used, so the terminal still opens and the shell
        // there tells the user what is missing.
        return found.isEmpty() ? name : found;
    };
    if (tool == NetTool::Ping) return {locate(QStringLiteral("ping")), QStringLiteral("-c"), QStringLiteral("4"), target};
    QString trace = desktop.findExecutable(QStringLiteral("traceroute"));
    if (trace.isEmpty()) trace = desktop.findExecutable(QStringLiteral("tracepath"));
    if (trace.isEmpty()) trace = QStringLiteral("traceroute");
    return {trace, target};
}

ToolStart runToolInTerminal(NetTool tool, const QString& target, Desktop& desktop) {
    const QStringList command = toolCommand(tool, target, desktop);
    if (command.isEmpty()) return ToolStart::Rejected;

    QStringList candidates;
    // The variable is looked up as one name and not split into words.
    const QString preferred = desktop.environmentVariable("TERMINAL").trimmed();
    if (!preferred.isEmpty()) candidates.append(preferred);
    for (const TerminalStyle& t : kTerminals) candidates.append(t.name);

    for (const QString& name : candidates) {
        const QString program = desktop.findExecutable(name);
        if (program.isEmpty()) continue;
        QStringList args;
        const QLatin1String flag = runFlagFor(program);
        if (!flag.isEmpty()) args.append(flag);
        // The extra "sh" becomes $0 of the script, so "$@" starts at the tool itself. Without it
        // the tool's name would be taken as $0 and lost from the command.
        args << QStringLiteral("/bin/sh") << QStringLiteral("-c") << kHoldScript << QStringLiteral("sh") << command;
        // A terminal that is found but does not start is passed over for the next candidate.
        if (desktop.startDetached(program, args)) return ToolStart::Started;
    }
    return ToolStart::NoTerminal;
}

} // namespace tq::net
