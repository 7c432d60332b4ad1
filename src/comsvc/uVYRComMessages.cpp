/*
 * Turns the bytes of message frames into text, keeps the latest in a deque and logs them within a
 * bound. Add and Service gather their log lines under FLock and pass them to the sink after
 * releasing it, so a slow sink does not hold up readers. NextDue tells the caller when Service
 * will have a held-back count to report.
 */
#include "comsvc/uVYRComMessages.h"

#include <utility>

namespace vyr {

std::string_view TextOfIMMessage(std::string_view Msg) {
    // An empty view is returned as it is, since substr(1) on it would throw std::out_of_range.
    return Msg.empty() ? Msg : Msg.substr(1);
}

std::int64_t UnixMsNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TControllerMessages::TControllerMessages(TLogSink Log) : FLog(std::move(Log)) {}

bool TControllerMessages::Add(std::string_view Bytes, std::int64_t UnixMs, Clock::time_point Now) {
    std::string text = ControllerMessageText(Bytes);
    if (text.empty())
        return false;
    std::vector<TLogLine> lines;
    {
        std::lock_guard<std::mutex> lock(FLock);
        // Comes before Admit, which may open a new window and so put off the ended window's report
        // by another minute.
        TakeHeldBackLine(Now, lines);
        if (FLogBound.Admit(Now))
            lines.push_back({TLogLevel::llInfo, "controller message: " + text});
        // The text is moved only after the log line has copied it; an eleventh message within the
        // minute is kept and numbered though not logged.
        FKept.push_back({FNextNr++, UnixMs, std::move(text)});
        if (FKept.size() > cMaxKeptMessages)
            FKept.pop_front();
    }
    Write(lines);
    return true;
}

void TControllerMessages::Service(Clock::time_point Now) {
    std::vector<TLogLine> lines;
    {
        std::lock_guard<std::mutex> lock(FLock);
        TakeHeldBackLine(Now, lines);
    }
    Write(lines);
}

TControllerMessages::Clock::time_point TControllerMessages::NextDue() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FLogBound.HeldBackDue();
}

std::vector<TControllerMessage> TControllerMessages::Messages() const {
    std::lock_guard<std::mutex> lock(FLock);
    return {FKept.begin(), FKept.end()};
}

std::string TControllerMessages::ToJSON() const {
    return ControllerMessagesToJSON(Messages());
}

// A warning: so many messages in so short a time are a fault of the line
// or the controller rather than news about the boiler.
void TControllerMessages::TakeHeldBackLine(Clock::time_point Now, std::vector<TLogLine>& Lines) {
    const int heldBack = FLogBound.TakeHeldBack(Now);
    if (heldBack > 0)
        Lines.push_back({TLogLevel::llWarning,
                         std::to_string(heldBack) + " more controller messages not logged (at most " +
                             std::to_string(cMaxLoggedMessages) +
                             " a minute); GET /messages keeps the last " + std::to_string(cMaxKeptMessages)});
}

void TControllerMessages::Write(const std::vector<TLogLine>& Lines) const {
    for (const TLogLine& line : Lines)
        FLog(line.Level, line.Text);
}

} // namespace vyr
