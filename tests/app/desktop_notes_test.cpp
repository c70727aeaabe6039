// The notes of new blocks on the window side: what reaches the notification channel, when
// the held-back ones go out, and the tray balloon where no server takes a note.
#include "app/desktop_notes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ip_address.h"

namespace {

struct RecordingChannel : tq::NoteChannel {
    std::vector<std::string> shown; // "title | body | allow address"
    std::function<void()> lastUnavailable;
    tq::AllowSink sink;

    void show(const QString& title, const QString& body, std::uint32_t allowAddress,
              std::function<void()> unavailable) override {
        shown.push_back(title.toStdString() + " | " + body.toStdString() + " | " + tq::addressText(allowAddress));
        lastUnavailable = std::move(unavailable);
    }
    void setAllowSink(tq::AllowSink s) override { sink = std::move(s); }
};

constexpr std::uint32_t kAlpha = 0x0A000001; // 10.0.0.1
constexpr std::uint32_t kBeta = 0x0A010001;  // 10.1.0.1

class Notes : public ::testing::Test {
protected:
    std::int64_t now = 0;
    bool on = true;
    std::vector<std::string> balloons;
    RecordingChannel* channel = nullptr;

    std::unique_ptr<tq::DesktopNotes> make(bool withChannel) {
        auto c = std::make_unique<RecordingChannel>();
        channel = withChannel ? c.get() : nullptr;
        return std::make_unique<tq::DesktopNotes>(tq::DesktopNotes::Setup{
            .enabled = [this] { return on; },
            .nowMs = [this] { return now; },
            .balloon = [this](const QString& t,
                              const QString& b) { balloons.push_back(t.toStdString() + " | " + b.toStdString()); },
            .channel = withChannel ? std::move(c) : nullptr});
    }
};

TEST_F(Notes, ANewRangeIsShownAndAHeldBlockWaitsForTheTimer) {
    const auto notes = make(true);
    notes->refusal(kAlpha, "Alpha", {});
    EXPECT_EQ(channel->shown,
              std::vector<std::string>{"Thornquill blocked a new range | 10.0.0.1 in Alpha | 10.0.0.1"});
    EXPECT_FALSE(notes->dueTimer().isActive());

    now = 1'000;
    notes->refusal(kBeta, "Beta", "curl"); // within the gap: held back
    EXPECT_EQ(channel->shown.size(), 1u);
    ASSERT_TRUE(notes->dueTimer().isActive());
    EXPECT_EQ(notes->dueTimer().interval(), 9'000);

    now = 10'000;
    notes->sendDue(); // what the timer does when it fires
    ASSERT_EQ(channel->shown.size(), 2u);
    EXPECT_EQ(channel->shown[1], "Thornquill blocked a new range | 10.1.0.1 in Beta\nProcess: curl | 10.1.0.1");
    EXPECT_FALSE(notes->dueTimer().isActive());
    EXPECT_TRUE(balloons.empty());

    on = false; // the option turned off
    now = 100'000;
    notes->refusal(0x0A020001, "Gamma", {});
    EXPECT_EQ(channel->shown.size(), 2u);
}

TEST_F(Notes, TheBalloonShowsWhatNoServerTook) {
    const auto notes = make(true);
    notes->refusal(kAlpha, "Alpha", "curl");
    ASSERT_TRUE(channel->lastUnavailable);
    EXPECT_TRUE(balloons.empty());
    channel->lastUnavailable();
    EXPECT_EQ(balloons, std::vector<std::string>{"Thornquill blocked a new range | 10.0.0.1 in Alpha\nProcess: curl"});

    // Where the system has no notification service, the balloon is all there is.
    balloons.clear();
    const auto alone = make(false);
    alone->refusal(kBeta, "Beta", {});
    EXPECT_EQ(balloons, std::vector<std::string>{"Thornquill blocked a new range | 10.1.0.1 in Beta"});
}

TEST_F(Notes, TheAllowSinkIsTheChannels) {
    const auto notes = make(true);
    std::vector<std::uint32_t> allowed;
    notes->setAllowSink([&](const tq::AllowRequest& r) { allowed.push_back(r.address); });
    ASSERT_TRUE(channel->sink);
    channel->sink({kAlpha, false, tq::AllowLength::Hour});
    EXPECT_EQ(allowed, std::vector<std::uint32_t>{kAlpha});
}

} // namespace
