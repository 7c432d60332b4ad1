#include "datasvc/poll/uGetDataFromComSvc.h"

#include "platform/core/Errors.h"
#include "platform/core/MainThread.h"
#include "platform/net/HttpClient.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vyr {

namespace {

using json = nlohmann::json;

// A received-values document is two levels deep and a few kB; these bounds
// leave room for any com service and keep a hostile answer from costing
// memory, or stack in the writer that quotes an entry.
constexpr std::size_t cMaxDocumentSize = 1024 * 1024;
constexpr int cMaxNesting = 16;
constexpr std::size_t cMaxQuotedEntry = 200;

// How deep arrays and objects nest, strings skipped; stops counting past
// cMaxNesting.
int NestingOf(std::string_view Text) {
    int depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < Text.size() && deepest <= cMaxNesting; ++i) {
        const char c = Text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// The entry as it stands, cut short for a log line.
std::string Quoted(const json& Element) {
    std::string text = Element.dump();
    if (text.size() > cMaxQuotedEntry)
        text = text.substr(0, cMaxQuotedEntry) + "...";
    return text;
}

// The element's member Name as an integer of 32 bits or a number; raises
// EJSONError naming the entry when it is missing or of another kind.
const json& Member(const json& Element, const char* Name) {
    const auto it = Element.find(Name);
    if (it == Element.end())
        throw EJSONError(std::string("a Data entry has no \"") + Name + "\": " + Quoted(Element));
    return *it;
}

int32_t IndexOf(const json& Element) {
    const json& index = Member(Element, "Index");
    // An unsigned number above the signed 64-bit range would wrap when read as a signed one.
    const bool fits = index.is_number_unsigned()
                          ? index.get<uint64_t>() <= INT32_MAX
                          : index.is_number_integer() && index.get<int64_t>() >= INT32_MIN &&
                                index.get<int64_t>() <= INT32_MAX;
    if (!fits)
        throw EJSONError("a Data entry's \"Index\" is no integer: " + Quoted(Element));
    return static_cast<int32_t>(index.get<int64_t>());
}

double WertOf(const json& Element) {
    const json& wert = Member(Element, "Wert");
    if (!wert.is_number())
        throw EJSONError("a Data entry's \"Wert\" is no number: " + Quoted(Element));
    return wert.get<double>();
}

} // namespace

void ParseReceivedValues(std::string_view Document, TKesselDataList& Values) {
    if (Document.size() > cMaxDocumentSize)
        throw EJSONError("the answer is larger than " + std::to_string(cMaxDocumentSize) + " bytes");
    if (NestingOf(Document) > cMaxNesting)
        throw EJSONError("the answer nests deeper than " + std::to_string(cMaxNesting) + " levels");
    json doc;
    try {
        doc = json::parse(Document);
    } catch (const json::exception&) {
        throw EJSONError("the answer is no JSON");
    }
    if (!doc.is_object() || !doc.contains("Data") || !doc["Data"].is_array())
        throw EJSONError("the answer has no \"Data\" array");
    TKesselDataList received;
    for (const json& element : doc["Data"]) {
        if (!element.is_object())
            throw EJSONError("a Data entry is no object: " + Quoted(element));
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
        const std::optional<std::string> body = Get("/", FOnPollFailed);
        if (!body)
            return;
        DoGetData(*body);
        if (FOnGetMessages)
            GetMessages();
    } catch (...) {
        // A handler that fails ends this poll only; the next one tries again.
    }
}

std::optional<std::string> TGetDataFromComSvr::Get(const std::string& Path, const TOnPollFailed& OnFailed) {
    try {
        if (FDestPort < 1 || FDestPort > 65535)
            throw EHttpError("no com service port: " + std::to_string(FDestPort));
        return HttpGet(FDestIP, static_cast<std::uint16_t>(FDestPort), Path, ConnectTimeout, ReadTimeout,
                       StopToken());
    } catch (const std::exception& e) {
        if (!Terminated() && OnFailed) {
            const std::string reason = e.what();
            DeliverOnMainThread([this, &OnFailed, &reason] { OnFailed(*this, reason); });
        }
        return std::nullopt;
    }
}

void TGetDataFromComSvr::GetMessages() {
    const std::optional<std::string> body = Get("/messages", FOnMessagesFailed);
    if (body)
        DeliverOnMainThread([this, &body] { FOnGetMessages(*this, *body); });
}

void TGetDataFromComSvr::DoGetData(const std::string& DataStr) {
    if (FOnGetData)
        DeliverOnMainThread([this, &DataStr] { FOnGetData(*this, DataStr); });
}

void TGetDataFromComSvr::DeliverOnMainThread(const std::function<void()>& Deliver) {
    TMainThread::Synchronize([this, &Deliver] {
        if (FGate)
            FGate->RunIfOpen(Deliver);
        else
            Deliver();
    });
}

} // namespace vyr
