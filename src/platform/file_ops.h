#pragma once

#include "core/atomic_file.h"
#include "core/list_build.h"

namespace tq::platform {

// The system's file calls (one implementation per system); lives for the whole process.
FileOps& systemFileOps();

// The system's atomic writer in the form the list build and the lists windows take:
// the file replaced whole or left as it was; on failure the reason alone.
FileWriter systemFileWriter();

} // namespace tq::platform
