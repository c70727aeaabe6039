/*
 * Turns refusals into desktop notes at a limited rate. refusal() records the range and process,
 * then sends a note, holds the block back or adds it to the one already held. The caller asks
 * dueAt() when a held note may go out and fetches it with takeDue(); both paths share the send
 * times in sent_.
 */
#include "ui/block_notes.h"

#include <algorithm>

#include "core/ip_address.h"

namespace tq {
namespace {

constexpr std::int64_t kMinuteMs = 60'000;

} // namespace

void BlockNotes::setEnabled(bool on) {
    enabled_ = on;
    // The send times are kept, so switching notes off and on does not lift the rate limit.
    if (!on) held_.reset();
}

bool BlockNotes::remember(std::unordered_set<std::string>& seen, std::string_view key) const {
    if (seen.size() >= rules_.rememberAtMost) seen.clear();
    return seen.emplace(key).second;
}

std::optional<BlockNote> BlockNotes::refusal(const BlockRefusal& r) {
    // Both records learn from every refusal, so a new process in a known range is told
    // once, and so is a known process in a new range.
    const bool newRange = remember(ranges_, r.rangeName);
    const bool newProcess = !r.process.empty() && remember(processes_, r.process);
    if (!enabled_ || (!newRange && !newProcess)) return std::nullopt;
    // Only the first held block keeps its details; later ones just raise its count. The note may
    // already be due, so it is tried at once.
    if (held_) {
        ++held_->more;
        return takeDue(r.timeMs);
    }
    Held block{r.address, std::string(r.rangeName), std::string(r.process),
               newRange ? Reason::NewRange : Reason::NewProcess, 0};
    if (maySend(r.timeMs)) return send(block, r.timeMs);
    held_ = std::move(block);
    return std::nullopt;
}

std::optional<std::int64_t> BlockNotes::dueAt() const {
    if (!held_) return std::nullopt;
    return nextSendAt();
}

std::optional<BlockNote> BlockNotes::takeDue(std::int64_t nowMs) {
    if (!held_ || !maySend(nowMs)) return std::nullopt;
    BlockNote note = send(*held_, nowMs);
    held_.reset();
    return note;
}

bool BlockNotes::maySend(std::int64_t nowMs) const { return sent_.empty() || nowMs >= nextSendAt(); }

std::int64_t BlockNotes::nextSendAt() const {
    if (sent_.empty()) return 0;
    std::int64_t at = sent_.back() + rules_.minGapMs;
    // With the default rules, notes sent at 0, 10000 and 20000 ms put the next at 60000: the gap
    // alone would allow 30000, but the oldest of the three must be a minute old.
    if (sent_.size() >= rules_.perMinute) at = std::max(at, sent_.front() + kMinuteMs);
    return at;
}

BlockNote BlockNotes::send(const Held& held, std::int64_t nowMs) {
    sent_.push_back(nowMs);
    while (sent_.size() > rules_.perMinute) sent_.pop_front();

    BlockNote note;
    note.allowAddress = held.address;
    note.title =
        held.reason == Reason::NewRange ? "Thornquill blocked a new range" : "Thornquill blocked a new process";
    note.body = addressText(held.address);
    if (!held.rangeName.empty()) note.body += " in " + held.rangeName;
    if (!held.process.empty()) note.body += "\nProcess: " + held.process;
    if (held.more == 1) note.body += "\nAnd 1 more new block.";
    if (held.more > 1) note.body += "\nAnd " + std::to_string(held.more) + " more new blocks.";
    return note;
}

} // namespace tq
