#pragma once

// The allow entries of a context menu on a refusal (status box line, History window row).

#include <cstdint>
#include <functional>

#include <QString>

#include "ui/allow_choice.h"

class QMenu;

namespace tq {

using AllowSink = std::function<void(const AllowRequest&)>;

// Adds a submenu for the address and, when rangeName is not empty, one for the whole
// range, each with the four lengths of kAllowChoices. Does nothing without a sink.
void addAllowMenus(QMenu& menu, std::uint32_t address, const QString& rangeName, const AllowSink& allow);

} // namespace tq
