// Which refusals become desktop notifications, how a burst is held back and summed, and
// what the notes say: scripted sequences of refusals and clock readings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ip_address.h"
#include "ui/block_notes.h"

namespace {

// The calls a script can make on BlockNotes: refusal, takeDue, dueAt, and setEnabled with false or
// true.
enum class Do { Refuse, Due, DueAt, Off, On };

// One call and the result expected from it. Fields that a kind of step does not use keep their
// defaults, and Off and On compare nothing: their effect shows in the steps after them.
struct Step {
    Do what;
    std::int64_t timeMs = 0;
    std::string address; // Refuse
    std::string range;
    std::string process;
    std::string want;    // the note ("title | body | allow address"), the due time, or "" for none
};

// Leaving out want is itself a check: the refusal must give no note.
Step refuse(std::int64_t t, std::string address, std::string range, std::string process, std::string want = {}) {
    return {Do::Refuse, t, std::move(address), std::move(range), std::move(process), std::move(want)};
}
Step due(std::int64_t t, std::string want = {}) { return {Do::Due, t, {}, {}, {}, std::move(want)}; }
// The due time is compared as decimal text, and "" means that nothing is waiting.
Step dueAt(std::string want) { return {Do::DueAt, 0, {}, {}, {}, std::move(want)}; }
Step off() { return {Do::Off, 0, {}, {}, {}, {}}; }
Step on() { return {Do::On, 0, {}, {}, {}, {}}; }

// Joins title, body and address so that one comparison covers all three. No note gives "", which
// no real note can equal because of the separators.
std::string text(const std::optional<tq::BlockNote>& note) {
    if (!note) return {};
    return note->title + " | " + note->body + " | allow " + tq::addressText(note->allowAddress);
}

std::uint32_t number(const std::string& address) {
    return static_cast<std::uint32_t>(tq::parseAddress(address));
}

// Rules left out are the defaults of BlockNoteRules; only the last case changes one.
struct Case {
    const char* name;
    std::vector<Step> steps;
    tq::BlockNoteRules rules{};
};

// Both end with the separator that text() puts after the title, so an expected note is this, then
// the body, then the allow part.
const std::string kRange = "Thornquill blocked a new range | ";
const std::string kProcess = "Thornquill blocked a new process | ";

TEST(BlockNotes, ScriptedSequences) {
    // The times follow from the default rules. After a note at 0 the next may come at 10000, so
    // blocks at 1000, 2000 and 4000 wait: the first is named and the other two become "And 2
    // more". With notes at 0, 10000 and 20000, a block at 30000 waits until the first is a minute
    // old, at 60000. With room for two ranges, C makes the record start over, so A counts as new
    // again at 300000.
    const Case cases[] = {
        {"new range, then the same range again",
         {refuse(0, "10.0.0.1", "Alpha", "", kRange + "10.0.0.1 in Alpha | allow 10.0.0.1"),
          refuse(20'000, "10.0.0.2", "Alpha", ""), refuse(40'000, "10.0.0.1", "Alpha", "")}},
        {"a new process in a known range; a known process in a new range is a new range",
         {refuse(0, "10.0.0.1", "Alpha", "curl", kRange + "10.0.0.1 in Alpha\nProcess: curl | allow 10.0.0.1"),
          refuse(20'000, "10.0.0.2", "Alpha", "curl"),
          refuse(40'000, "10.0.0.3", "Alpha", "wget", kProcess + "10.0.0.3 in Alpha\nProcess: wget | allow 10.0.0.3"),
          refuse(60'000, "10.9.0.1", "Beta", "wget", kRange + "10.9.0.1 in Beta\nProcess: wget | allow 10.9.0.1")}},
        {"a burst within the gap is held back and summed into one note when the gap ends",
         {refuse(0, "10.0.0.1", "Alpha", "", kRange + "10.0.0.1 in Alpha | allow 10.0.0.1"),
          refuse(1'000, "10.1.0.1", "Beta", ""), refuse(2'000, "10.2.0.1", "Gamma", ""),
          refuse(3'000, "10.0.0.9", "Alpha", ""), // known: not counted
          refuse(4'000, "10.3.0.1", "Delta", ""), dueAt("10000"), due(9'999),
          due(10'000, kRange + "10.1.0.1 in Beta\nAnd 2 more new blocks. | allow 10.1.0.1"), dueAt(""),
          due(50'000)}},
        {"a held block goes out with the next new one once the gap has passed",
         {refuse(0, "10.0.0.1", "Alpha", "", kRange + "10.0.0.1 in Alpha | allow 10.0.0.1"),
          refuse(5'000, "10.1.0.1", "Beta", ""),
          refuse(15'000, "10.2.0.1", "Gamma", "", kRange + "10.1.0.1 in Beta\nAnd 1 more new block. | allow 10.1.0.1"),
          refuse(100'000, "10.3.0.1", "Delta", "", kRange + "10.3.0.1 in Delta | allow 10.3.0.1")}},
        {"no more than three notes in any minute",
         {refuse(0, "10.0.0.1", "A", "", kRange + "10.0.0.1 in A | allow 10.0.0.1"),
          refuse(10'000, "10.1.0.1", "B", "", kRange + "10.1.0.1 in B | allow 10.1.0.1"),
          refuse(20'000, "10.2.0.1", "C", "", kRange + "10.2.0.1 in C | allow 10.2.0.1"),
          refuse(30'000, "10.3.0.1", "D", ""), dueAt("60000"), due(59'999),
          due(60'000, kRange + "10.3.0.1 in D | allow 10.3.0.1"),
          refuse(70'000, "10.4.0.1", "E", "", kRange + "10.4.0.1 in E | allow 10.4.0.1")}},
        {"off: nothing, and what was seen meanwhile is not announced later",
         {off(), refuse(0, "10.0.0.1", "Alpha", ""), dueAt(""), on(), refuse(1'000, "10.0.0.2", "Alpha", ""),
          refuse(2'000, "10.1.0.1", "Beta", "", kRange + "10.1.0.1 in Beta | allow 10.1.0.1")}},
        {"turning notes off drops what was held back",
         {refuse(0, "10.0.0.1", "Alpha", "", kRange + "10.0.0.1 in Alpha | allow 10.0.0.1"),
          refuse(1'000, "10.1.0.1", "Beta", ""), off(), on(), dueAt(""), due(20'000)}},
        {"a range without a name shows the address alone",
         {refuse(0, "10.0.0.1", "", "", kRange + "10.0.0.1 | allow 10.0.0.1"), refuse(20'000, "10.5.0.1", "", "")}},
        {"the record starts over when full",
         {refuse(0, "10.0.0.1", "A", "", kRange + "10.0.0.1 in A | allow 10.0.0.1"),
          refuse(100'000, "10.1.0.1", "B", "", kRange + "10.1.0.1 in B | allow 10.1.0.1"),
          refuse(200'000, "10.2.0.1", "C", "", kRange + "10.2.0.1 in C | allow 10.2.0.1"),
          refuse(300'000, "10.0.0.1", "A", "", kRange + "10.0.0.1 in A | allow 10.0.0.1")},
         {.rememberAtMost = 2}},
    };
    for (const Case& c : cases) {
        // A fresh object for each case, shared by all its steps: what one step makes known or
        // holds back decides what later ones return, so their order matters.
        tq::BlockNotes notes(c.rules);
        int n = 0;
        for (const Step& s : c.steps) {
            ++n;
            switch (s.what) {
            case Do::Refuse:
                // refusal records the block and also returns the note to show now, which may be
                // about an earlier block that was held back.
                EXPECT_EQ(text(notes.refusal({s.timeMs, number(s.address), s.range, s.process})), s.want)
                    << c.name << ", step " << n;
                break;
            // Taking a due note also clears it: after the one at 10000, dueAt is empty and a call
            // at 50000 gives nothing.
            case Do::Due: EXPECT_EQ(text(notes.takeDue(s.timeMs)), s.want) << c.name << ", step " << n; break;
            case Do::DueAt: {
                const auto at = notes.dueAt();
                EXPECT_EQ(at ? std::to_string(*at) : std::string(), s.want) << c.name << ", step " << n;
                break;
            }
            case Do::Off: notes.setEnabled(false); break;
            case Do::On: notes.setEnabled(true); break;
            }
        }
    }
}

} // namespace
