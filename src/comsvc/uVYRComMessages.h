#pragma once
// The boiler controller's text messages ("IM" frames) as the com service
// keeps them for GET /messages: the latest cMaxKeptMessages, oldest first,
// each with its arrival time and a number counting the messages of this
// worker from 1. Every message kept is also one line in the log, within a
// bound (TLogBound): a line that floods the service with message frames
// fills neither the memory nor the journal.
//
// Threads: the worker adds and services; the HTTP I/O threads read. The
// store has its own lock, held only to copy or change the list, never while
// logging or rendering.
#include "comsvc/uVYRComLogBound.h"
#include "platform/core/Log.h"
#include "shared/uControllerMessages.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vyr {

// At most this many message lines a minute reach the log.
inline constexpr int cMaxLoggedMessages = 10;
inline constexpr std::chrono::minutes cMessageLogWindow{1};

// The text bytes of a message frame from what TMonitorList::OnIMMessage
// hands on: the frame from the second byte of its code on ("M" + text).
std::string_view TextOfIMMessage(std::string_view Msg);

// Now on the system clock in milliseconds since 1970, as messages are stamped.
std::int64_t UnixMsNow();

class TControllerMessages {
  public:
    using Clock = std::chrono::steady_clock;
    // Writes one log line; the worker's names the serial device first.
    using TLogSink = std::function<void(TLogLevel Level, const std::string& Text)>;

    explicit TControllerMessages(TLogSink Log);

    // Keeps the message whose frame brought `Bytes` (after the code) at
    // UnixMs, made safe by ControllerMessageText; a text that is empty then
    // is dropped and takes no number. The oldest message goes when more than
    // cMaxKeptMessages are kept. Logs "controller message: <text>" while the
    // log bound admits it. Returns whether the message was kept.
    bool Add(std::string_view Bytes, std::int64_t UnixMs, Clock::time_point Now);

    // Logs how many messages were not logged, once their window has ended.
    void Service(Clock::time_point Now);
    // When Service has something to log; Clock::time_point::max() when not.
    Clock::time_point NextDue() const;

    // The kept messages, oldest first.
    std::vector<TControllerMessage> Messages() const;
    // ControllerMessagesToJSON of Messages().
    std::string ToJSON() const;

  private:
    struct TLogLine {
        TLogLevel Level;
        std::string Text;
    };
    // Under FLock: the line that reports what an ended window held back.
    void TakeHeldBackLine(Clock::time_point Now, std::vector<TLogLine>& Lines);
    void Write(const std::vector<TLogLine>& Lines) const;

    TLogSink FLog;
    mutable std::mutex FLock;
    std::deque<TControllerMessage> FKept;
    std::int64_t FNextNr = 1;
    TLogBound FLogBound{cMaxLoggedMessages, cMessageLogWindow};
};

} // namespace vyr
