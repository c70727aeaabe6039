#include <cstdio>
#include <ctime>

#include "guard/guard_host.h"

namespace tq {

namespace {
// Everything runs on one thread, so the shared result of localtime is safe here.
std::tm localNow() {
    const std::time_t now = std::time(nullptr);
    const std::tm* t = std::localtime(&now);
    return t ? *t : std::tm{};
}
} // namespace

std::string SystemClock::dateText() const {
    const std::tm t = localNow();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
    return buf;
}

std::string SystemClock::timeText() const {
    const std::tm t = localNow();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

} // namespace tq
