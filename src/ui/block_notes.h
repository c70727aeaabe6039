#pragma once

// Which refusals are worth a desktop notification, and what it says. Toolkit-free: the
// Qt window sends the notes it produces; times come from the caller's clock.
//
// A note goes out for the first block of a range, or of a process, since the program
// started. Nothing is kept on disk: the history already records every refusal, and a
// fresh start announcing the ranges that are still busy is a useful reminder rather than
// noise. A burst is held to a few notes a minute; the blocks held back meanwhile are
// summed into the next note ("And 5 more new blocks.").

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tq {

struct BlockNoteRules {
    std::int64_t minGapMs = 10'000;   // between two notes
    std::size_t perMinute = 3;        // notes in any sixty seconds
    std::size_t rememberAtMost = 4096; // ranges or processes seen; past that the record starts over
};

struct BlockRefusal {
    std::int64_t timeMs = 0;     // the caller's steady clock
    std::uint32_t address = 0;   // remote address, host order
    std::string_view rangeName;  // the range of the list in force
    std::string_view process;    // empty when not known (the window's own pass)
};

struct BlockNote {
    std::string title;
    std::string body;            // plain text, lines separated by '\n'
    std::uint32_t allowAddress;  // what "Allow for 1 hour" allows
};

class BlockNotes {
public:
    explicit BlockNotes(BlockNoteRules rules = {}) : rules_(rules) {}

    // Off: no note at all and nothing held back; the blocks are still remembered, so
    // turning notes back on does not announce what was already seen.
    void setEnabled(bool on);
    bool enabled() const { return enabled_; }

    // A refusal: the note to show now, or none (nothing new, held back, or off).
    std::optional<BlockNote> refusal(const BlockRefusal& refusal);

    // When the held-back blocks may go out as one note; none held: no time.
    std::optional<std::int64_t> dueAt() const;
    // The held-back blocks as one note, once dueAt() has come.
    std::optional<BlockNote> takeDue(std::int64_t nowMs);

private:
    enum class Reason { NewRange, NewProcess };
    struct Held {
        std::uint32_t address = 0;
        std::string rangeName;
        std::string process;
        Reason reason = Reason::NewRange;
        std::size_t more = 0; // new blocks after this one, summed into its note
    };

    bool remember(std::unordered_set<std::string>& seen, std::string_view key) const;
    bool maySend(std::int64_t nowMs) const;
    std::int64_t nextSendAt() const;
    BlockNote send(const Held& held, std::int64_t nowMs);

    BlockNoteRules rules_;
    bool enabled_ = true;
    std::unordered_set<std::string> ranges_;
    std::unordered_set<std::string> processes_;
    std::deque<std::int64_t> sent_; // the times of the last perMinute notes, oldest first
    std::optional<Held> held_;
};

} // namespace tq
