#pragma once

#include "core/atomic_file.h"

namespace tq::platform {

// The system's file calls (one implementation per system); lives for the whole process.
FileOps& systemFileOps();

} // namespace tq::platform
