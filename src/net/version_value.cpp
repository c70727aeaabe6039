#include "net/version_value.h"

#include "ui/version_value.h"

namespace tq::net {

// Characters beyond ASCII never continue the number, and none of their UTF-8 bytes does.
std::optional<double> versionValue(const QString& text) { return tq::versionValue(text.toStdString()); }

bool versionIsNewer(const QString& stored, const QString& server) {
    return tq::versionIsNewer(stored.toStdString(), server.toStdString());
}

} // namespace tq::net
