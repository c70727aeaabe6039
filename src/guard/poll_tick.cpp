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
    const std::uint64_t mark = provider_.changeMark();
    if (marked_ && mark == mark_ && pass_.settled()) return;
    marked_ = true;
    mark_ = mark;
    provider_.readTable(rows_, false);
    if (rows_.dwNumEntries == 0) return;
    pass_.runPass();
}

void PollTick::checkUnhide() {
    if (unhide_.empty()) return;
    // Only looked at, never created: a marker with anything in it calls the window up. It is
    // claimed by a rename before it is read, so a second start that writes it meanwhile makes
    // a new one for the next check instead of having its signal deleted unseen.
    std::filesystem::path claimed = unhide_;
    claimed += ".taken";
    std::error_code ec;
    std::filesystem::remove(claimed, ec);
    std::filesystem::rename(unhide_, claimed, ec);
    if (ec) return;
    const auto size = std::filesystem::file_size(claimed, ec);
    const bool show = !ec && size > 0;
    std::filesystem::remove(claimed, ec);
    if (show) show_.showWindowAndIcon();
}

} // namespace tq
