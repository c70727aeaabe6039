#include "service/state_file.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tq::service {
namespace {

std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(StateFile, ReadsBackWhatItWroteAndNothingDamaged) {
    SavedList list;
    list.policy.pieces = {{10, 20, 1}, {30, 30, 7}};
    list.policy.allowHttp = true;
    list.nameBlob = "Bad Corp#1 \xe9";
    list.nameStart = {0, 8, 12};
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
        flipped[n] = static_cast<char>(flipped[n] ^ 0x20);
        error.clear();
        EXPECT_FALSE(decodeSavedList(bytesOf(flipped), back, error)) << "byte " << n;
        EXPECT_FALSE(error.empty());
    }
    EXPECT_FALSE(decodeSavedList(bytesOf(file + "x"), back, error));
}

} // namespace
} // namespace tq::service
