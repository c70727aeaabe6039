#pragma once

#include <QString>

namespace tq {

class MessageSink;

// What the user is told before the program ends because thornset.p2p cannot be opened:
// the file, the folder it was looked for in, and that the program closes.
QString missingBlocklistText(const QString& programFolder);

// Shows that text in a message box titled with the program's name and waits for OK.
void reportMissingBlocklist(MessageSink& messages, const QString& programFolder);

} // namespace tq
