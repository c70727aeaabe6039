/*
 * Holds one process-wide hook and calls it only for non-null, non-empty blocks; a null hook turns
 * advice off.
 */
#include "core/large_pages.h"

namespace tq {

namespace {
LargePageAdvice g_advice = nullptr;
}

void setLargePageAdvice(LargePageAdvice advice) { g_advice = advice; }

void adviseLargePages(void* begin, std::size_t bytes) {
    if (g_advice != nullptr && begin != nullptr && bytes != 0) g_advice(begin, bytes);
}

} // namespace tq
