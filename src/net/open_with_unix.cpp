#include "net/desktop.h"

namespace tq::net {

// Freedesktop systems have no common command that only asks which application
// to use, so the caller names the target in a message instead.
bool startOpenWithChooser(const QString& /*target*/) { return false; }

} // namespace tq::net
