// The com service's store of the controller's messages: what it keeps and
// how it numbers them, and how many of them reach the log.
#include "comsvc/uVYRComMessages.h"

#include "shared/uMonitorData.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace vyr {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct TLogged {
    TLogLevel Level;
    std::string Text;
};

// A store whose log lines are collected.
class ControllerMessagesTest : public ::testing::Test {
  protected:
    int LinesWith(const std::string& fragment) const {
        int count = 0;
        for (const TLogged& line : FLogged)
            count += line.Text.find(fragment) != std::string::npos;
        return count;
    }

    std::vector<TLogged> FLogged;
    TControllerMessages FMessages{[this](TLogLevel level, const std::string& text) {
        FLogged.push_back({level, text});
    }};
    const Clock::time_point FStart = Clock::now();
};

TEST_F(ControllerMessagesTest, KeepsTheSafeTextWithItsTimeAndNumbersFromOne) {
    EXPECT_TRUE(FMessages.Add("St\xF6rung F 21: keine Flammenbildung\r\n", 1797448801123, FStart));
    EXPECT_TRUE(FMessages.Add("St\xC3\xB6rung F 21 behoben", 1797448802000, FStart + 1s));
    const std::vector<TControllerMessage> expected = {
        {1, 1797448801123, "St\xC3\xB6rung F 21: keine Flammenbildung"},
        {2, 1797448802000, "St\xC3\xB6rung F 21 behoben"}};
    EXPECT_EQ(FMessages.Messages(), expected);
    EXPECT_EQ(FMessages.ToJSON(), ControllerMessagesToJSON(expected));
    ASSERT_EQ(FLogged.size(), 2u);
    EXPECT_EQ(FLogged[0].Text, "controller message: St\xC3\xB6rung F 21: keine Flammenbildung");
    EXPECT_EQ(FLogged[0].Level, TLogLevel::llInfo);
}

// A frame without text (or only blanks and line breaks) is no message: it is
// not kept, takes no number and is not logged.
TEST_F(ControllerMessagesTest, AnEmptyTextIsNotKept) {
    EXPECT_FALSE(FMessages.Add("", 1, FStart));
    EXPECT_FALSE(FMessages.Add(" \r\n\t", 2, FStart));
    EXPECT_TRUE(FMessages.Messages().empty());
    EXPECT_TRUE(FLogged.empty());
    FMessages.Add("Brenner aus", 3, FStart);
    ASSERT_EQ(FMessages.Messages().size(), 1u);
    EXPECT_EQ(FMessages.Messages()[0].Nr, 1);
}

TEST_F(ControllerMessagesTest, KeepsTheLatestHundredOldestFirstAndNumbersOn) {
    const int added = static_cast<int>(cMaxKeptMessages) + 30;
    for (int i = 1; i <= added; ++i)
        FMessages.Add("Meldung " + std::to_string(i), 1000 + i, FStart + i * 1s);
    const std::vector<TControllerMessage> kept = FMessages.Messages();
    ASSERT_EQ(kept.size(), cMaxKeptMessages);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const int nr = 31 + static_cast<int>(i);
        EXPECT_EQ(kept[i], (TControllerMessage{nr, 1000 + nr, "Meldung " + std::to_string(nr)}));
    }
}

// A burst of 25 in a minute: the first ten are logged, the rest counted and
// reported in one line when the minute is over (Service, or the next
// message, whichever comes first); then a new minute starts.
TEST_F(ControllerMessagesTest, LogsAtMostTenAMinuteAndThenHowManyWereLeftOut) {
    for (int i = 1; i <= 25; ++i)
        FMessages.Add("Meldung " + std::to_string(i), i, FStart + i * 100ms);
    EXPECT_EQ(LinesWith("controller message: "), 10);
    EXPECT_EQ(LinesWith("controller message: Meldung 10"), 1);
    EXPECT_EQ(FMessages.Messages().size(), 25u) << "every message is kept, logged or not";
    EXPECT_EQ(FMessages.NextDue(), FStart + 100ms + cMessageLogWindow);

    FMessages.Service(FStart + 59s);
    EXPECT_EQ(FLogged.size(), 10u) << "reported before the minute is over";
    FMessages.Service(FStart + 100ms + cMessageLogWindow);
    ASSERT_EQ(FLogged.size(), 11u);
    EXPECT_EQ(FLogged.back().Level, TLogLevel::llWarning);
    EXPECT_EQ(FLogged.back().Text.rfind("15 more controller messages not logged (at most 10 a minute)", 0),
              0u)
        << FLogged.back().Text;
    EXPECT_EQ(FMessages.NextDue(), Clock::time_point::max());
    FMessages.Service(FStart + 10min);
    EXPECT_EQ(FLogged.size(), 11u) << "reported twice";

    FMessages.Add("Meldung 26", 26, FStart + 2min);
    EXPECT_EQ(FLogged.back().Text, "controller message: Meldung 26");
}

TEST_F(ControllerMessagesTest, TheNextMessageReportsWhatAnEndedMinuteLeftOut) {
    for (int i = 1; i <= 12; ++i)
        FMessages.Add("Meldung " + std::to_string(i), i, FStart);
    FMessages.Add("Meldung 13", 13, FStart + 61s);
    ASSERT_EQ(FLogged.size(), 12u);
    EXPECT_EQ(FLogged[10].Text.rfind("2 more controller messages not logged", 0), 0u) << FLogged[10].Text;
    EXPECT_EQ(FLogged[11].Text, "controller message: Meldung 13");
}

TEST(TextOfIMMessageTest, DropsTheCodeByteTheCatalogueLeavesIn) {
    std::vector<std::string> handed;
    TMonitorList catalogue;
    catalogue.SetOnIMMessage(
        [&handed](const std::string& msg) { handed.emplace_back(TextOfIMMessage(msg)); });
    catalogue.SetBytes("IMSt\xF6rung F 21");
    catalogue.SetBytes("IM");
    EXPECT_EQ(handed, (std::vector<std::string>{"St\xF6rung F 21", ""}));
    EXPECT_EQ(TextOfIMMessage(""), "");
}

} // namespace
} // namespace vyr
