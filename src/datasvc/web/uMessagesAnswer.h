#pragma once
// The controller's messages of a time range as JSON: the answer to a ".vyr"
// request with Format=messages, e.g.
//
//   /graph.vyr?Format=messages&Start=week&End=now&Count=50
//
// Start and End are read as a graph reads them; the document is the one the
// com service serves (ControllerMessagesToJSON), oldest first.
#include "platform/core/DateTime.h"
#include "platform/net/HttpMessage.h"
#include "shared/uControllerMessages.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace vyr {

// An answer holds this many messages at most, the newest of its range.
inline constexpr std::size_t MaxAnsweredMessages = 1000;

// What a messages request needs from the worker that serves it.
struct TMessagesRequestContext {
    // Value of a request parameter as the ".vyr" documents read them.
    std::function<std::string(const std::string& Name)> GetParamValue;
    // The messages that arrived in [From, To), oldest first, the newest Limit
    // of more (TMessageLog::Read); none: the answer is 503.
    std::function<std::vector<TControllerMessage>(TDateTime From, TDateTime To, std::size_t Limit)>
        ReadMessages;
    // The moment the time words count from ("now", "week", "+N", ...).
    TDateTime Now;
};

// Format=messages (in any case) asks for the messages of the range.
bool IsMessagesFormat(const std::string& Value);

// Answers one messages request. Start and End as a graph reads them (the
// messages from Start to the end of the second End names), Count (1 .. MaxAnsweredMessages, empty: all
// of them) how many of the newest; a wrong one answers 404 with "Wrong Param
// <Name>" as a graph does. Otherwise 200, application/json; charset=utf-8.
void AnswerMessagesRequest(const TMessagesRequestContext& Context, THttpResponse& Response);

} // namespace vyr
