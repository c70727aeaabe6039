/*
 * Mirrors two registry values into freedesktop files. Data enters through valueWritten, which
 * picks out the Run value and the default value of the scheme's command key, turns the stored
 * bytes back into a program path and hands it to writeAutostart or writeSchemeHandler. Those let
 * the free functions build the complete file text without touching the disk, then put it in place
 * through replaceFile. The launch arguments held by the bridge go into both Exec lines, so both
 * ways of starting the program behave alike.
 */
#include "app/startup/desktop_bridge.h"

#include "app/startup/autostart.h"
#include "app/startup/link_scheme.h"
#include "app/startup/registry_system.h"
#include "platform/file_ops.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tq {

namespace {

// Registry names ignore letter case, so both sides are folded before comparing. Only A to Z
// change; other bytes must match exactly.
bool equalsFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// Desktop files live in folders that a fresh profile may not have yet.
bool replaceFile(const QString& path, const QByteArray& bytes) {
    // mkpath also succeeds when the folder already exists, so false here means that it could not
    // be made.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    return writeFileAtomically(platform::systemFileOps(), QFile::encodeName(path).toStdString(),
                               std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// A REG_SZ as text: its bytes up to the terminating zero.
QString stringData(const std::string& data) {
    // Data without a zero is taken whole. A lone zero byte, as stored for an empty text, gives an
    // empty string, which writeAutostart turns into a hidden entry.
    const auto end = data.find('\0');
    const std::string_view text(data.data(), end == std::string::npos ? data.size() : end);
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// The Exec value: the program, then each argument, every one quoted.
QString execLine(const QString& programPath, const QStringList& arguments) {
    QString exec = desktopExecArgument(programPath);
    // The separating blank stays outside the quotes, so a folder with blanks remains one argument:
    // "/opt/tq" "--program-folder" "/srv/my data".
    for (const QString& a : arguments) exec += u' ' + desktopExecArgument(a);
    return exec;
}

QByteArray entry(const QStringList& lines) {
    QString text;
    for (const QString& l : lines) text += l + u'\n';
    return text.toUtf8();
}

} // namespace

// Both folders are made absolute and cleaned before comparing, so "/srv/tq/" and "/srv/x/../tq"
// both equal "/srv/tq" and need no arguments. The comparison is textual and does not resolve
// symbolic links. The cleaned absolute form is also what gets written, because a desktop entry may
// be started from another working directory.
QStringList launchArgumentsFor(const QString& programFolder, const QString& defaultFolder) {
    const auto clean = [](const QString& f) { return QDir::cleanPath(QDir(f).absolutePath()); };
    if (programFolder.isEmpty() || clean(programFolder) == clean(defaultFolder)) return {};
    return {QStringLiteral("--program-folder"), clean(programFolder)};
}

// Works in two passes that must keep this order, since a reader undoes the string escapes first
// and the quoting second. For a$b the first pass gives "a\$b" with its quotes, and the second
// doubles the backslash to give "a\\$b".
QString desktopExecArgument(const QString& argument) {
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
        quoted += c;
        // In an Exec value a single percent sign starts a field code, so a literal one has to be
        // doubled.
        if (c == u'%') quoted += u'%';
    }
    quoted += u'"';
    QString value;
    for (const QChar c : quoted) {
        // This also doubles the backslashes that the quoting pass has just added, not only those
        // from the argument itself.
        if (c == u'\\') value += QStringLiteral("\\\\");
        else if (c == u'\n') value += QStringLiteral("\\n");
        else if (c == u'\t') value += QStringLiteral("\\t");
        else if (c == u'\r') value += QStringLiteral("\\r");
        else value += c;
    }
    return value;
}

// An empty program path yields an entry with Hidden=true and no Exec line; the arguments are then
// ignored.
QByteArray autostartEntry(const QString& programPath, const QStringList& arguments) {
    QStringList lines{QStringLiteral("[Desktop Entry]"), QStringLiteral("Type=Application"),
                      QStringLiteral("Name=Thornquill")};
    if (programPath.isEmpty()) lines << QStringLiteral("Hidden=true");
    else lines << QStringLiteral("Exec=") + execLine(programPath, arguments);
    return entry(lines);
}

// The %u is appended after quoting, because desktopExecArgument would double its percent sign and
// the desktop would no longer put the link there.
QByteArray schemeHandlerEntry(const QString& programPath, const QStringList& arguments) {
    return entry({QStringLiteral("[Desktop Entry]"), QStringLiteral("Type=Application"),
                  QStringLiteral("Name=Thornquill"), QStringLiteral("Exec=") + execLine(programPath, arguments) +
                                                         QStringLiteral(" %u"),
                  QStringLiteral("MimeType=") + kSchemeMimeType.toString() + u';', QStringLiteral("NoDisplay=true"),
                  QStringLiteral("Terminal=false")});
}

// Finds the group, then replaces, or else inserts, the line for the MIME type. An empty old file
// gives just the group header and the wanted line.
QByteArray mimeappsWithDefault(const QByteArray& old, QStringView mimeType, QStringView desktopId) {
    const QString wanted = mimeType.toString() + u'=' + desktopId.toString() + u';';
    QStringList lines = QString::fromUtf8(old).split(u'\n');
    // Text ending in a newline splits into a last empty element. Dropping it keeps repeated runs
    // from adding a blank line each time, since the return statement adds the final newline again.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    qsizetype group = -1, end = lines.size();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString t = lines[i].trimmed();
        if (!t.startsWith(u'[')) continue;
        // The next header of whatever name closes the group, so keys in later groups stay
        // untouched.
        if (group >= 0) {
            end = i;
            break;
        }
        if (t == u"[Default Applications]") group = i;
    }
    if (group < 0) {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) lines << QString();
        lines << QStringLiteral("[Default Applications]") << wanted;
    } else {
        bool set = false;
        for (qsizetype i = group + 1; i < end; ++i) {
            const QString& l = lines[i];
            const qsizetype eq = l.indexOf(u'=');
            if (eq > 0 && l.left(eq).trimmed() == mimeType && !l.trimmed().startsWith(u'#')) {
                // The first match takes the new value and further ones are emptied. Clearing
                // instead of removing keeps the line count, so the loop index and end stay valid.
                if (!set) lines[i] = wanted;
                else lines[i].clear();
                set = true;
            }
        }
        if (!set) {
            // After the group's last non-empty line, so a blank line before the next group stays.
            qsizetype at = end;
            while (at > group + 1 && lines[at - 1].trimmed().isEmpty()) --at;
            lines.insert(at, wanted);
        }
    }
    return (lines.join(u'\n') + u'\n').toUtf8();
}

// Takes the text between the opening quote and the four-character tail. For "/opt/tq" %1, twelve
// characters long, that is mid(1, 7), giving /opt/tq. Any other shape returns an empty string,
// which valueWritten treats as nothing to do.
QString programPathFromCommand(const QString& command) {
    const QString tail = QStringLiteral("\" %1");
    if (!command.startsWith(u'"') || !command.endsWith(tail)) return {};
    const QString path = command.mid(1, command.size() - 1 - tail.size());
    if (path.isEmpty() || path.contains(u'"')) return {};
    return path;
}

QString DesktopBridge::autostartFile() const {
    return QDir(configHome_).filePath(QStringLiteral("autostart/thornquill.desktop"));
}
QString DesktopBridge::schemeHandlerFile() const {
    return QDir(dataHome_).filePath(QStringLiteral("applications/") + kSchemeHandlerId.toString());
}
QString DesktopBridge::mimeappsFile() const { return QDir(configHome_).filePath(QStringLiteral("mimeapps.list")); }

bool DesktopBridge::writeAutostart(const QString& programPath) const {
    return replaceFile(autostartFile(), autostartEntry(programPath, launchArguments_));
}

// The handler file comes first, so mimeapps.list is not pointed at an entry that failed to be
// written. If the second step fails, the handler file stays in place.
bool DesktopBridge::writeSchemeHandler(const QString& programPath) const {
    if (!replaceFile(schemeHandlerFile(), schemeHandlerEntry(programPath, launchArguments_))) return false;
    QByteArray old;
    QFile file(mimeappsFile());
    if (file.exists()) {
        // An existing file that cannot be read is left alone rather than replaced.
        if (!file.open(QIODevice::ReadOnly)) return false;
        old = file.readAll();
        file.close();
    }
    return replaceFile(mimeappsFile(), mimeappsWithDefault(old, kSchemeMimeType, kSchemeHandlerId));
}

void DesktopBridge::valueWritten(RootKey root, const std::string& subKey, const std::string& valueName,
                                 ValueType type, const std::string& data) {
    // Only text values are mirrored; binary ones such as EditFlags end here.
    if (type != ValueType::String) return;
    if (root == RootKey::CurrentUser && equalsFolded(subKey, kRunSubKey) && equalsFolded(valueName, kAutostartValueName)) {
        // An empty text is passed on deliberately, as it is how autostart gets switched off.
        writeAutostart(stringData(data));
    } else if (root == RootKey::ClassesRoot && equalsFolded(subKey, kSchemeCommandSubKey) && valueName.empty()) {
        const QString path = programPathFromCommand(stringData(data));
        if (!path.isEmpty()) writeSchemeHandler(path);
    }
}

} // namespace tq
