/*
 * Words the notice for a blocklist that cannot be opened and hands it to the message sink under
 * the program's title.
 */
#include "app/startup/startup_messages.h"

#include "app/startup/message_sink.h"

#include <QDir>

namespace tq {

// On Windows a folder given as C:/a/b is shown with backslashes.
QString missingBlocklistText(const QString& programFolder) {
    return QStringLiteral("The blocklist file \"thornset.p2p\" could not be opened.\n\nIt was looked for in this "
                          "folder:\n%1\n\nThornquill will now close.")
        .arg(QDir::toNativeSeparators(programFolder));
}

void reportMissingBlocklist(MessageSink& messages, const QString& programFolder) {
    messages.showMessage(programTitle(), missingBlocklistText(programFolder));
}

} // namespace tq
