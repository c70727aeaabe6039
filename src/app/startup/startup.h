#pragma once

#include <QString>
#include <QStringList>

namespace tq {

class MessageSink;
class RegistryWriter;
class SingleInstance;

inline QString mainWindowCaption() { return QStringLiteral("Thornquill v1.99 pr14"); }
inline QString trayTipText() { return QStringLiteral("Thornquill v1.99"); }

// The first step, taken before any window or tray icon exists: true when this process
// is the one instance and goes on. A second start has signalled the running one when
// this returns false and must end at once, showing nothing and writing no setting.
bool claimInstance(SingleInstance& instance, const QString& programFolder);

// What the rest of the start-up drives on the main window.
class StartupHost {
public:
    virtual ~StartupHost() = default;
    // The blocklist load with the first guard pass, the poll timer and the settings;
    // false when thornset.p2p could not be opened.
    virtual bool reloadBlocklist() = 0;
    virtual void setTrayTipText(const QString& text) = 0;
    virtual void removeTrayIcon() = 0; // the icon leaves the notification area
};

struct StartupContext {
    QStringList arguments;   // the command line, the program's own name first
    QString programPath;     // the executable's full path
    QString programFolder;
};

// The steps after the instance test, in order: the command line is looked at (a link is
// recognised and nothing of it used), the link scheme registered, the blocklist loaded,
// the tip text. When the blocklist cannot be opened the user is told, the tray icon removed,
// and false returned: the caller ends the program without showing its main window.
bool runStartup(StartupHost& host, RegistryWriter& reg, MessageSink& messages, const StartupContext& context);

} // namespace tq
