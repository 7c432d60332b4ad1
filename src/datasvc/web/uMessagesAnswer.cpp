/*
 * Turns the parameters of a messages request into one bounded read of the messages and answers
 * with them as JSON. The parameters are checked before the reader, so a wrong one gives 404 even
 * where no reader is set and 503 would otherwise follow.
 */
#include "datasvc/web/uMessagesAnswer.h"

#include "datasvc/web/uGraphParams.h"
#include "platform/core/NumberText.h"
#include "platform/core/Text.h"

namespace vyr {

namespace {

// An empty text stands for the maximum of 1000, while "0", "1001" or a text that is no integer
// fails and leaves Count as it was.
bool TryReadCount(const std::string& Text, std::size_t& Count) {
    if (Text.empty()) {
        Count = MaxAnsweredMessages;
        return true;
    }
    int value = 0;
    if (!TryStrToInt(Text, value) || value < 1 || static_cast<std::size_t>(value) > MaxAnsweredMessages)
        return false;
    Count = static_cast<std::size_t>(value);
    return true;
}

} // namespace

bool IsMessagesFormat(const std::string& Value) {
    return ToLowerAscii(Value) == "messages";
}

void AnswerMessagesRequest(const TMessagesRequestContext& Context, THttpResponse& Response) {
    TDateTime start = 0;
    TDateTime ende = 0;
    std::size_t count = 0;
    // The chain stops at the first failure, so of several wrong parameters the answer names the
    // earliest in the order Start, End, Count.
    const char* wrong = nullptr;
    if (!ParseStartTime(Context.GetParamValue("Start"), start, Context.Now))
        wrong = "Start";
    else if (!ParseEndTime(Context.GetParamValue("End"), ende, Context.Now))
        wrong = "End";
    else if (!TryReadCount(Context.GetParamValue("Count"), count))
        wrong = "Count";
    if (wrong) {
        AnswerWrongParam(Response, wrong);
        return;
    }
    // Calling an empty std::function would throw.
    if (!Context.ReadMessages) {
        Response.Status = 503;
        Response.Reason = "Service Unavailable";
        Response.ContentType = "text/html";
        Response.Body = "Service Unavailable";
        return;
    }
    Response.Status = 200;
    Response.Reason = "OK";
    Response.ContentType = "application/json; charset=utf-8";
    // Time texts name whole seconds: the range takes End's second whole, so
    // that "yesterday", which ends at 23:59:59, reaches midnight.
    Response.Body = ControllerMessagesToJSON(Context.ReadMessages(start, ende + 1 / SecsPerDay, count));
}

} // namespace vyr
