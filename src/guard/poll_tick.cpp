#include "guard/poll_tick.h"

#include <system_error>

namespace tq {

PollTick::PollTick(TcpTableProvider& provider, GuardPass& pass, std::filesystem::path unhideFile, ShowTarget& show)
    : provider_(provider), pass_(pass), unhide_(std::move(unhideFile)), show_(show) {}

void PollTick::tick() {
    if (loadInProgress()) return;
    tickDuringLoad();
}

void PollTick::tickDuringLoad() {
    pollTcpTable();
    if (++ticks_ < kUnhideTicks) return;
    ticks_ = 0;
    checkUnhide();
}

void PollTick::pollTcpTable() {
    provider_.readTable(rows_, false);
    if (rows_.dwNumEntries == 0) return;
    pass_.runPass();
}

void PollTick::checkUnhide() {
    if (unhide_.empty()) return;
    // Only looked at, never created: a marker with anything in it calls the window up.
    std::error_code ec;
    const auto size = std::filesystem::file_size(unhide_, ec);
    if (!ec && size > 0) show_.showWindowAndIcon();
    std::filesystem::remove(unhide_, ec);
}

} // namespace tq
