#include "platform/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

#include "core/large_pages.h"

namespace tq::platform {

namespace {

constexpr std::uintptr_t kHugePage = 2u << 20;

// Only whole 2 MiB pages inside the array can become huge pages; a refusal (a
// kernel without them, or set to never) just leaves normal pages.
void adviseHuge(void* begin, std::size_t bytes) {
    const auto b = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t first = (b + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (b + bytes) & ~(kHugePage - 1);
    if (last <= first) return;
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

} // namespace

void installLargePageAdvice() { setLargePageAdvice(&adviseHuge); }

} // namespace tq::platform
