/*
 * Checks that a saved list survives encoding and decoding, and that timed allows are cut from it
 * only while they last. The first test encodes a list, decodes it and compares the fields, then
 * feeds the decoder cut, altered and lengthened copies that it must refuse. The second moves the
 * time passed to cutAllows past each allow's end, then checks that encoding a cut list still
 * stores the whole one.
 */
#include "service/state_file.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tq::service {
namespace {

// The span only views the string's bytes. A temporary such as file.substr(0, n) lives to the end
// of the full expression, long enough for the decode call it is passed to, but the span must not
// be kept longer.
std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(StateFile, ReadsBackWhatItWroteAndNothingDamaged) {
    SavedList list;
    list.policy.pieces = {{10, 20, 1}, {30, 30, 7}};
    list.policy.allowHttp = true;
    list.nameBlob = "Bad Corp#1 \xe9";
    // Offsets into nameBlob with the end as last entry: 0 to 8 is "Bad Corp", 8 to 12 is "#1
    // \xe9". The last byte is not valid UTF-8 by itself, so names must come back as raw bytes.
    list.nameStart = {0, 8, 12};
    // Eight different bytes, so a swapped or dropped one shows up in the comparison.
    list.revision = 0x0102030405060708ull;
    list.uid = 1000;
    const std::string file = encodeSavedList(list);
    SavedList back;
    std::string error;
    ASSERT_TRUE(decodeSavedList(bytesOf(file), back, error)) << error;
    EXPECT_EQ(back.policy.pieces, list.policy.pieces);
    EXPECT_TRUE(back.policy.allowHttp);
    EXPECT_TRUE(back.policy.blockingOn);
    EXPECT_EQ(back.nameBlob, list.nameBlob);
    EXPECT_EQ(back.nameStart, list.nameStart);
    EXPECT_EQ(back.revision, list.revision);
    EXPECT_EQ(back.uid, 1000u);

    // Every cut and every changed byte is refused, with a reason.
    for (std::size_t n = 0; n < file.size(); ++n) {
        EXPECT_FALSE(decodeSavedList(bytesOf(file.substr(0, n)), back, error)) << "cut at " << n;
        std::string flipped = file;
        // Flipping one bit guarantees that the byte differs from the original.
        flipped[n] = static_cast<char>(flipped[n] ^ 0x20);
        // Cleared so that the text checked below comes from the flipped copy and not from the cut
        // one.
        error.clear();
        EXPECT_FALSE(decodeSavedList(bytesOf(flipped), back, error)) << "byte " << n;
        EXPECT_FALSE(error.empty());
    }
    EXPECT_FALSE(decodeSavedList(bytesOf(file + "x"), back, error));
}

// Allows are cut out while they last, each piece keeping its name; the file keeps the
// whole list, so an allow that ends while the service is down is not cut at the next start.
TEST(StateFile, AllowsAreCutWhileTheyLastAndTheWholeListIsKept) {
    SavedList list;
    list.policy.pieces = {{10, 20, 1}, {30, 40, 2}};
    list.nameBlob = "TenThirty";
    list.nameStart = {0, 3, 9};
    list.allows = {{{15, 16}, 1000}, {{30, 40}, 2000}};
    // cutAllows rebuilds the policy from these whole copies, which is how a range comes back once
    // its allow has ended.
    list.wholePieces = list.policy.pieces;
    list.wholeNameBlob = list.nameBlob;
    list.wholeNameStart = list.nameStart;
    const auto names = [](const SavedList& l) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i + 1 < l.nameStart.size(); ++i)
            out.push_back(l.nameBlob.substr(l.nameStart[i], l.nameStart[i + 1] - l.nameStart[i]));
        return out;
    };
    // The result is the earliest end among the allows still running: 1000 at time 500, 2000 at
    // time 1500, and 0 when none is left. Ranges include both ends, so taking 15 to 16 out of 10
    // to 20 leaves 10 to 14 and 17 to 20.
    EXPECT_EQ(cutAllows(list, 500), 1000);
    EXPECT_EQ(list.policy.pieces, (std::vector<MergedRange>{{10, 14, 1}, {17, 20, 1}}));
    EXPECT_EQ(names(list), (std::vector<std::string>{"Ten", "Ten"}));
    EXPECT_EQ(cutAllows(list, 1500), 2000);
    EXPECT_EQ(list.policy.pieces, (std::vector<MergedRange>{{10, 20, 1}}));
    EXPECT_EQ(cutAllows(list, 2500), 0);
    EXPECT_EQ(list.policy.pieces, list.wholePieces);
    EXPECT_EQ(names(list), (std::vector<std::string>{"Ten", "Thirty"}));

    // Cut again before encoding, so the file is made from a list whose policy differs from the
    // whole one.
    cutAllows(list, 500);
    const std::string file = encodeSavedList(list);
    SavedList back;
    std::string error;
    ASSERT_TRUE(decodeSavedList(bytesOf(file), back, error)) << error;
    EXPECT_EQ(back.allows, list.allows);
    EXPECT_EQ(back.policy.pieces, list.wholePieces); // whole until cut
    EXPECT_EQ(cutAllows(back, 500), 1000);
    EXPECT_EQ(back.policy.pieces, list.policy.pieces);
    EXPECT_EQ(names(back), names(list));
    for (std::size_t n = 0; n < file.size(); ++n)
        EXPECT_FALSE(decodeSavedList(bytesOf(file.substr(0, n)), back, error)) << "cut at " << n;

    // Without allows the file is the one the previous version wrote and reads.
    SavedList plain;
    plain.policy.pieces = {{10, 20, 1}};
    EXPECT_EQ(encodeSavedList(plain)[8], 1);
    EXPECT_EQ(file[8], 2);
}

} // namespace
} // namespace tq::service
