#pragma once
// One poll of the com service: a thread that GETs its received-values document
// once, hands the body to its owner on the main thread and ends.
#include "platform/core/Thread.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vyr {

class TGetDataFromComSvr;

// Sender is the poll thread; DataStr the whole response body.
using TOnGetData = std::function<void(TGetDataFromComSvr& Sender, const std::string& DataStr)>;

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
    // Without a gate every successful poll is delivered.
    void SetDeliveryGate(std::shared_ptr<TDeliveryGate> gate) { FGate = std::move(gate); }

  protected:
    // One GET of http://DestIP:DestPort/; on success DoGetData. Every error
    // (connection, deadline, non-2xx status, the handler's own) is dropped.
    void Execute() override;
    // Runs OnGetData on the main thread and waits for it; nothing without a
    // handler or when the gate is closed by then.
    void DoGetData(const std::string& DataStr);

  private:
    const std::string FDestIP;
    const int32_t FDestPort;
    TOnGetData FOnGetData;
    std::shared_ptr<TDeliveryGate> FGate;
};

} // namespace vyr
