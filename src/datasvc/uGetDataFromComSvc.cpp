#include "datasvc/uGetDataFromComSvc.h"

#include "platform/net/HttpClient.h"
#include "platform/core/MainThread.h"

namespace vyr {

bool TDeliveryGate::RunIfOpen(const std::function<void()>& fn) {
    std::lock_guard<std::mutex> guard(FLock);
    if (!FOpen)
        return false;
    fn();
    return true;
}

void TDeliveryGate::Close() {
    std::lock_guard<std::mutex> guard(FLock);
    FOpen = false;
}

bool TDeliveryGate::IsOpen() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FOpen;
}

TGetDataFromComSvr::TGetDataFromComSvr(std::string DestIP, int32_t DestPort)
    : FDestIP(std::move(DestIP)), FDestPort(DestPort) {}

void TGetDataFromComSvr::Execute() {
    SetName("GetDataFromCom");
    try {
        if (FDestPort < 1 || FDestPort > 65535)
            return;
        const std::string body = HttpGet(FDestIP, static_cast<std::uint16_t>(FDestPort), "/", ConnectTimeout,
                                         ReadTimeout, StopToken());
        DoGetData(body);
    } catch (...) {
        // A failed poll changes nothing; the next one tries again.
    }
}

void TGetDataFromComSvr::DoGetData(const std::string& DataStr) {
    if (!FOnGetData)
        return;
    TMainThread::Synchronize([this, &DataStr] {
        const auto deliver = [this, &DataStr] { FOnGetData(*this, DataStr); };
        if (FGate)
            FGate->RunIfOpen(deliver);
        else
            deliver();
    });
}

} // namespace vyr
