#include "app/startup/startup.h"

#include "app/startup/link_scheme.h"
#include "app/startup/single_instance.h"
#include "app/startup/startup_messages.h"

namespace tq {

bool claimInstance(SingleInstance& instance, const QString& programFolder) {
    if (instance.acquire()) return true;
    signalRunningInstance(programFolder);
    return false;
}

bool runStartup(StartupHost& host, RegistryWriter& reg, MessageSink& messages, const StartupContext& context) {
    // A link only starts the program (or, through the instance test, calls up the running one).
    static_cast<void>(commandLineIsLink(context.arguments));
    registerLinkScheme(reg, context.programPath);
    if (!host.reloadBlocklist()) {
        reportMissingBlocklist(messages, context.programFolder);
        host.removeTrayIcon();
        return false;
    }
    host.setTrayTipText(trayTipText());
    return true;
}

} // namespace tq
