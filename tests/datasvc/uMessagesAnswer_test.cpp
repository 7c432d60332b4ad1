// The controller's messages of a range as the ".vyr" documents answer them
// with Format=messages.
#include "datasvc/web/uMessagesAnswer.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vyr {
namespace {

const TDateTime Dec14 = EncodeDate(2026, 12, 14);
const TDateTime Noon = Dec14 + 0.5;
// TDateTime counts days, so a millisecond is this fraction of one. The ranges below are compared
// within half of it, because sums of day fractions can round differently.
constexpr double OneMs = 1 / MSecsPerDay;

struct TRead {
    TDateTime From, To;
    std::size_t Limit;
};

struct TAnswer {
    THttpResponse Response;
    std::optional<TRead> Read;
};

const std::vector<TControllerMessage> Kept = {{1, 1797234000000, "Brenner an"},
                                              {2, 1797234060000, "St\xC3\xB6rung <b>F 21</b>"}};

// Runs one request from a plain map; a parameter missing there comes back as an empty string,
// which stands for not given. The reader notes its arguments in the result, so an empty Read
// afterwards means it was not called. It captures the local answer by reference, so the context
// must not outlive this function.
TAnswer Answer(const std::map<std::string, std::string>& Params, bool WithReader = true) {
    TAnswer answer;
    TMessagesRequestContext context{[&Params](const std::string& Name) {
                                        const auto it = Params.find(Name);
                                        return it == Params.end() ? std::string() : it->second;
                                    },
                                    {},
                                    Noon};
    if (WithReader)
        context.ReadMessages = [&answer](TDateTime From, TDateTime To, std::size_t Limit) {
            answer.Read = TRead{From, To, Limit};
            return Kept;
        };
    AnswerMessagesRequest(context, answer.Response);
    return answer;
}

TEST(MessagesAnswer, TheRangesMessagesAsTheDocumentOfTheComService) {
    EXPECT_TRUE(IsMessagesFormat("Messages"));
    EXPECT_FALSE(IsMessagesFormat("messages "));
    EXPECT_FALSE(IsMessagesFormat("json"));

    struct TCase {
        std::map<std::string, std::string> Params;
        TDateTime From, To;
        std::size_t Limit;
    };
    // With Noon as the time of the request, an End of "now" reaches the reader as 12:00:01, and a
    // request without parameters asks for the whole of 14 December.
    const TCase cases[] = {
        // The end's second is taken whole: "today" and "yesterday" reach midnight.
        {{}, Dec14, Dec14 + 1, MaxAnsweredMessages},
        {{{"Start", "yesterday"}, {"End", "yesterday"}}, Dec14 - 1, Dec14, MaxAnsweredMessages},
        {{{"Start", "2026-12-14 08:00"}, {"End", "now"}, {"Count", "1"}},
         Dec14 + EncodeTime(8, 0, 0, 0),
         Noon + EncodeTime(0, 0, 1, 0),
         1},
        {{{"Count", "1000"}}, Dec14, Dec14 + 1, 1000},
    };
    for (const TCase& c : cases) {
        const TAnswer answer = Answer(c.Params);
        EXPECT_EQ(answer.Response.Status, 200);
        EXPECT_EQ(answer.Response.ContentType, "application/json; charset=utf-8");
        // The expected body comes from ControllerMessagesToJSON itself, so this checks which
        // messages are answered, not how the JSON is spelled.
        EXPECT_EQ(answer.Response.Body, ControllerMessagesToJSON(Kept));
        ASSERT_TRUE(answer.Read);
        EXPECT_NEAR(answer.Read->From, c.From, OneMs / 2);
        EXPECT_NEAR(answer.Read->To, c.To, OneMs / 2);
        EXPECT_EQ(answer.Read->Limit, c.Limit);
    }
}

TEST(MessagesAnswer, WrongParametersAnswer404AsAGraphDoesAndNoReaderAnswers503) {
    // Count may run from 1 to 1000: 0, -1 and 1001 fail here, while 1000 passes in the test above.
    const std::vector<std::pair<std::map<std::string, std::string>, std::string>> cases = {
        {{{"Start", "someday"}}, "Start"}, {{{"End", "2026-13-01"}}, "End"}, {{{"Count", "0"}}, "Count"},
        {{{"Count", "1001"}}, "Count"},    {{{"Count", "-1"}}, "Count"},     {{{"Count", "viele"}}, "Count"},
    };
    for (const auto& [params, wrong] : cases) {
        const TAnswer answer = Answer(params);
        EXPECT_EQ(answer.Response.Status, 404) << wrong;
        EXPECT_EQ(answer.Response.Body, "Wrong Param " + wrong);
        // A wrong parameter has to stop the request before the messages are read.
        EXPECT_FALSE(answer.Read) << wrong;
    }
    const TAnswer early = Answer({}, false);
    EXPECT_EQ(early.Response.Status, 503);
    EXPECT_EQ(early.Response.Body.find("Messages"), std::string::npos);
}

} // namespace
} // namespace vyr
