#pragma once
// One poll of the com service: a thread that GETs its received-values document
// once, hands the body (or why there is none) to its owner on the main thread,
// then GETs the controller's messages (/messages) and hands those on the same
// way, and ends. Also what counts as a received-values document.
#include "platform/core/Thread.h"
#include "shared/uMonitorData.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vyr {

// The values of a received-values document {"Data":[{"Index":8,"Wert":21.5},...]}
// appended to Values. Anything else raises EJSONError naming what is wrong, with
// Values unchanged: text that is no JSON, a root without a "Data" array, an entry
// that is no object or lacks an integer "Index" or a numeric "Wert". An empty
// "Data" array is a document: the com service has no values yet. A document
// larger than 1 MB or nested deeper than 16 levels is refused before parsing.
void ParseReceivedValues(std::string_view Document, TKesselDataList& Values);

class TGetDataFromComSvr;

// Sender is the poll thread; DataStr the whole response body.
using TOnGetData = std::function<void(TGetDataFromComSvr& Sender, const std::string& DataStr)>;
// Sender is the poll thread; Reason why no answer came (connection, deadline,
// status), naming the address polled.
using TOnPollFailed = std::function<void(TGetDataFromComSvr& Sender, const std::string& Reason)>;

// Lets an owner cut off deliveries once it goes away. A poll may still be
// waiting for its answer when its owner stops; the owner closes the gate as
// part of its stop, and a delivery that finds it closed reaches nothing.
// Deliveries run under the gate's lock, so Close() also waits for one that is
// running: after Close() returns, no handler runs any more.
class TDeliveryGate {
  public:
    // Runs fn unless the gate is closed; true when it ran.
    bool RunIfOpen(const std::function<void()>& fn);
    void Close();
    bool IsOpen() const;

  private:
    mutable std::mutex FLock;
    bool FOpen = true;
};

class TGetDataFromComSvr : public TThread {
  public:
    static constexpr std::chrono::milliseconds ConnectTimeout{3000};
    static constexpr std::chrono::milliseconds ReadTimeout{5000};

    // DestPort outside 1..65535 makes every poll fail.
    TGetDataFromComSvr(std::string DestIP, int32_t DestPort);

    const std::string& DestIP() const { return FDestIP; }
    int32_t DestPort() const { return FDestPort; }

    // Set before Start(); read by the thread afterwards.
    void SetOnGetData(TOnGetData handler) { FOnGetData = std::move(handler); }
    void SetOnPollFailed(TOnPollFailed handler) { FOnPollFailed = std::move(handler); }
    // The body of /messages, or why there is none; only after a good values
    // answer, and never instead of one.
    void SetOnGetMessages(TOnGetData handler) { FOnGetMessages = std::move(handler); }
    void SetOnMessagesFailed(TOnPollFailed handler) { FOnMessagesFailed = std::move(handler); }
    // Without a gate every successful poll is delivered.
    void SetDeliveryGate(std::shared_ptr<TDeliveryGate> gate) { FGate = std::move(gate); }

  protected:
    // One GET of http://DestIP:DestPort/; on success DoGetData, on a failure
    // OnPollFailed, except when the poll was cut short by Terminate (its owner
    // is stopping: nothing failed). After a success, when a messages handler
    // is set, one GET of /messages delivered the same way. A handler's own
    // error ends the poll only.
    void Execute() override;
    // Runs OnGetData on the main thread and waits for it; nothing without a
    // handler or when the gate is closed by then.
    void DoGetData(const std::string& DataStr);

  private:
    // The body at Path, or nothing after telling why through OnFailed (not
    // when the poll was cut short by Terminate).
    std::optional<std::string> Get(const std::string& Path, const TOnPollFailed& OnFailed);
    void GetMessages();
    void DeliverOnMainThread(const std::function<void()>& Deliver);

    const std::string FDestIP;
    const int32_t FDestPort;
    TOnGetData FOnGetData;
    TOnPollFailed FOnPollFailed;
    TOnGetData FOnGetMessages;
    TOnPollFailed FOnMessagesFailed;
    std::shared_ptr<TDeliveryGate> FGate;
};

} // namespace vyr
