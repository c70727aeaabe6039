#pragma once

#include <QString>

namespace tq {

// The freedesktop base folders: the variable when it holds an absolute path, else the
// default below the home folder ($HOME/.config, $HOME/.local/share).
QString xdgConfigHome();
QString xdgDataHome();

} // namespace tq
