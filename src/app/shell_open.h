#pragma once

#include <QString>

namespace tq {

inline constexpr int kSwShowNormal = 1;

// Opens a web address or a file with the application the desktop associates with it.
// The verb, parameters, working folder and show mode are kept for the callers' sake;
// on the desktop only "Open" of the target itself has a meaning.
void ShellOpen(const QString& verb, const QString& target, const QString& parameters = QString(),
               const QString& directory = QString(), int showMode = kSwShowNormal);
void OpenDocument(const QString& target);

} // namespace tq
