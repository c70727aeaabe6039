#pragma once

#include "app/startup/registry_store.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace tq {

// Makes the two registry entries this program writes do on a freedesktop desktop what
// they do on Windows:
//  - the Run value "Thornquill" becomes $XDG_CONFIG_HOME/autostart/thornquill.desktop
//    (an empty text keeps the entry with Hidden=true, which starts nothing);
//  - the command of the tqdat scheme becomes a hidden handler entry in
//    $XDG_DATA_HOME/applications/ for x-scheme-handler/tqdat, made the default handler
//    in $XDG_CONFIG_HOME/mimeapps.list.
// Every file is written atomically.
class DesktopBridge final : public RegistryObserver {
public:
    // `launchArguments` follow the program in both entries (e.g. "--program-folder" and
    // the folder, when the program runs on another folder than its default one).
    DesktopBridge(QString configHome, QString dataHome, QStringList launchArguments = {})
        : configHome_(std::move(configHome)), dataHome_(std::move(dataHome)),
          launchArguments_(std::move(launchArguments)) {}

    void valueWritten(RootKey root, const std::string& subKey, const std::string& valueName, ValueType type,
                      const std::string& data) override;

    // The program path, or an empty text for an entry that starts nothing.
    bool writeAutostart(const QString& programPath) const;
    bool writeSchemeHandler(const QString& programPath) const;

    QString autostartFile() const;
    QString schemeHandlerFile() const;
    QString mimeappsFile() const;

private:
    QString configHome_;
    QString dataHome_;
    QStringList launchArguments_;
};

inline constexpr QStringView kSchemeHandlerId = u"thornquill-tqdat.desktop";
inline constexpr QStringView kSchemeMimeType = u"x-scheme-handler/tqdat";

// One argument of an Exec line: always quoted, with the characters the quoting rule
// names escaped by a backslash, "%" doubled, and then the string-value escapes applied
// (so a backslash in the path ends up as four).
QString desktopExecArgument(const QString& argument);

QByteArray autostartEntry(const QString& programPath, const QStringList& arguments = {});
QByteArray schemeHandlerEntry(const QString& programPath, const QStringList& arguments = {});

// The file with the [Default Applications] line for the MIME type set to the entry,
// everything else kept.
QByteArray mimeappsWithDefault(const QByteArray& old, QStringView mimeType, QStringView desktopId);

// The program path from a scheme command value: a quoted path followed by " %1".
QString programPathFromCommand(const QString& command);

} // namespace tq
