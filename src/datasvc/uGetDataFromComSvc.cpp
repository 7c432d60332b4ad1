/*
 * Polls a service over HTTP once per thread run and hands the answer to handlers on the main
 * thread. Execute fetches the body and passes either it or the failure reason through
 * DeliverOnMainThread, where an optional TDeliveryGate can turn the delivery away.
 * ParseReceivedValues is separate from the thread: it turns such an answer, a JSON object with a
 * "Data" array, into list entries.
 */
#include "datasvc/uGetDataFromComSvc.h"

#include "platform/core/Errors.h"
#include "platform/core/MainThread.h"
#include "platform/net/HttpClient.h"

#include <nlohmann/json.hpp>

namespace vyr {

namespace {

using json = nlohmann::json;

// The element's member Name as an integer of 32 bits or a number; raises
// EJSONError naming the entry when it is missing or of another kind.
const json& Member(const json& Element, const char* Name) {
    const auto it = Element.find(Name);
    if (it == Element.end())
        throw EJSONError(std::string("a Data entry has no \"") + Name + "\": " + Element.dump());
    return *it;
}

int32_t IndexOf(const json& Element) {
    const json& index = Member(Element, "Index");
    // A value written as 7.0 is parsed as floating point and refused here, while WertOf takes both
    // 7 and 7.0.
    if (!index.is_number_integer() || index.get<int64_t>() < INT32_MIN || index.get<int64_t>() > INT32_MAX)
        throw EJSONError("a Data entry's \"Index\" is no integer: " + Element.dump());
    return static_cast<int32_t>(index.get<int64_t>());
}

double WertOf(const json& Element) {
    const json& wert = Member(Element, "Wert");
    if (!wert.is_number())
        throw EJSONError("a Data entry's \"Wert\" is no number: " + Element.dump());
    return wert.get<double>();
}

} // namespace

void ParseReceivedValues(std::string_view Document, TKesselDataList& Values) {
    json doc;
    try {
        doc = json::parse(Document);
    } catch (const json::exception&) {
        throw EJSONError("the answer is no JSON");
    }
    if (!doc.is_object() || !doc.contains("Data") || !doc["Data"].is_array())
        throw EJSONError("the answer has no \"Data\" array");
    // Collected apart first, so a bad entry late in the array raises before Values has been
    // touched. An empty array is valid and adds nothing.
    TKesselDataList received;
    for (const json& element : doc["Data"]) {
        if (!element.is_object())
            throw EJSONError("a Data entry is no object: " + element.dump());
        auto entry = std::make_unique<TKesselData>();
        entry->SetMIndex(IndexOf(element));
        entry->SetWert(WertOf(element));
        received.Add(std::move(entry));
    }
    for (const auto& entry : received) {
        auto copy = std::make_unique<TKesselData>();
        copy->SetMIndex(entry->MIndex());
        copy->SetWert(entry->Wert());
        Values.Add(std::move(copy));
    }
}

// Runs fn while holding the lock, so the gate cannot close halfway through. fn must not call this
// gate again, because the mutex is not recursive.
bool TDeliveryGate::RunIfOpen(const std::function<void()>& fn) {
    std::lock_guard<std::mutex> guard(FLock);
    if (!FOpen)
        return false;
    fn();
    return true;
}

// Waits for a delivery that is running; one that gets the lock afterwards finds the gate closed
// and is dropped.
void TDeliveryGate::Close() {
    std::lock_guard<std::mutex> guard(FLock);
    FOpen = false;
}

// The answer may be outdated once the lock is released; to act on an open gate, use RunIfOpen.
bool TDeliveryGate::IsOpen() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FOpen;
}

TGetDataFromComSvr::TGetDataFromComSvr(std::string DestIP, int32_t DestPort)
    : FDestIP(std::move(DestIP)), FDestPort(DestPort) {}

void TGetDataFromComSvr::Execute() {
    SetName("GetDataFromCom");
    try {
        std::string body;
        try {
            // Checked before the cast to 16 bits, which would turn 65536 into 0.
            if (FDestPort < 1 || FDestPort > 65535)
                throw EHttpError("no com service port: " + std::to_string(FDestPort));
            body = HttpGet(FDestIP, static_cast<std::uint16_t>(FDestPort), "/", ConnectTimeout, ReadTimeout,
                           StopToken());
        } catch (const std::exception& e) {
            // A failure after termination was requested is not reported, as the poll is being
            // given up anyway.
            if (!Terminated())
                DoPollFailed(e.what());
            return;
        }
        // Outside the inner try block, so an exception during delivery is not reported as a failed
        // poll.
        DoGetData(body);
    } catch (...) {
        // A handler that fails ends this poll only; the next one tries again.
    }
}

void TGetDataFromComSvr::DoGetData(const std::string& DataStr) {
    // The lambda refers to DataStr in Execute's frame, so it must have run before Synchronize
    // returns.
    if (FOnGetData)
        DeliverOnMainThread([this, &DataStr] { FOnGetData(*this, DataStr); });
}

void TGetDataFromComSvr::DoPollFailed(const std::string& Reason) {
    if (FOnPollFailed)
        DeliverOnMainThread([this, &Reason] { FOnPollFailed(*this, Reason); });
}

void TGetDataFromComSvr::DeliverOnMainThread(const std::function<void()>& Deliver) {
    TMainThread::Synchronize([this, &Deliver] {
        // The gate is asked on the main thread, not before queueing, so closing it also stops a
        // delivery that is still waiting its turn. Without a gate the delivery runs
        // unconditionally.
        if (FGate)
            FGate->RunIfOpen(Deliver);
        else
            Deliver();
    });
}

} // namespace vyr
