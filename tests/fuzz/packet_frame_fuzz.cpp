// The com service's intake from the serial line: bytes in batches of any
// size through the packet splitter, each packet decoded into the received
// values and the catalogue, then served as the document the data service
// reads back.
#include "FuzzCheck.h"

#include "datasvc/poll/uGetDataFromComSvc.h"
#include "platform/serial/PacketSplitter.h"
#include "shared/uMonitorData.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

using namespace vyr;
using vyr::fuzz::Check;

namespace {

constexpr std::size_t cLimit = 1024; // as the com service sets it

std::vector<std::string> Split(const std::vector<std::string>& Batches) {
    std::vector<std::string> packets;
    TPacketSplitter splitter([&packets](const std::string& packet) { packets.push_back(packet); }, "{", "}",
                             cLimit);
    for (const std::string& batch : Batches) {
        splitter.Feed(batch);
        Check(splitter.Buffered() < cLimit, "the splitter keeps a full buffer");
    }
    return packets;
}

void CheckDecoded(const TKesselDataList& List) {
    std::set<int32_t> seen;
    for (const auto& entry : List) {
        Check(entry->MIndex() >= 0 && entry->MIndex() <= 255, "an index that no frame byte holds");
        Check(entry->Wert() >= 0 && entry->Wert() <= 6553.5, "a value that no two frame bytes hold");
        Check(seen.insert(entry->MIndex()).second, "an index twice in the received values");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Bytes, std::size_t Size) {
    FuzzedDataProvider data(Bytes, Size);
    std::vector<std::string> batches;
    std::string whole;
    while (data.remaining_bytes() > 0) {
        batches.push_back(data.ConsumeRandomLengthString(64));
        whole += batches.back();
    }

    const std::vector<std::string> packets = Split(batches);
    for (const std::string& packet : packets)
        Check(packet.find('}') == std::string::npos, "a packet holds its stop byte");
    // Below the limit nothing is ever discarded, so how the bytes were cut
    // into batches must not change the packets.
    if (whole.size() < cLimit)
        Check(Split({whole}) == packets, "batches change the packets");

    TKesselDataList received;
    TMonitorList catalogue;
    for (int index = 0; index < 256; index += 17) {
        auto monitor = std::make_unique<TMonitor>();
        monitor->SetMIndex(index);
        catalogue.Add(std::move(monitor));
    }
    std::string messages;
    catalogue.SetOnIMMessage([&messages](const std::string& text) { messages += text; });
    for (const std::string& packet : packets) {
        received.SetBytes(packet);
        catalogue.SetBytes(packet);
    }
    CheckDecoded(received);
    for (const auto& monitor : catalogue) {
        if (const TKesselData* entry = received.KesselDataOfIndex(monitor->MIndex()))
            Check(monitor->Wert() == entry->Wert(), "catalogue and received values disagree");
        else
            Check(monitor->Wert() == 0, "a catalogue value no frame brought");
    }

    // What the com service serves, the data service reads back unchanged.
    TKesselDataList readBack;
    ParseReceivedValues(received.toJSON(), readBack);
    Check(readBack.Count() == received.Count(), "entries lost on the way to the data service");
    for (int i = 0; i < received.Count(); ++i) {
        Check(readBack.Items(i)->MIndex() == received.Items(i)->MIndex(), "an index changed on the way");
        Check(readBack.Items(i)->Wert() == received.Items(i)->Wert(), "a value changed on the way");
    }
    return 0;
}
