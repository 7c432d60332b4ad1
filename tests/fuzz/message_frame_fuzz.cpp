// The com service's road for the controller's messages: bytes in batches of
// any size through the packet splitter and the catalogue's frame decoder
// into the message store, which the HTTP answer renders. Whatever arrives,
// the store stays bounded, its texts are safe to show, every message is
// either logged or counted as left out, and the document reads back as the
// messages it was made from.
#include "FuzzCheck.h"

#include "comsvc/uVYRComMessages.h"
#include "platform/core/CodePage.h"
#include "platform/serial/PacketSplitter.h"
#include "shared/uMonitorData.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace vyr;
using vyr::fuzz::Check;

namespace {

constexpr std::size_t cLimit = 1024; // as the com service sets it
constexpr std::string_view cLoggedMark = "controller message: ";
constexpr std::string_view cLeftOutMark = " more controller messages not logged";

bool HasControl(std::string_view Text) {
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(Text[i]);
        if (byte < 0x20 || byte == 0x7F)
            return true;
        // U+0080..U+009F, the C1 controls, are C2 80..C2 9F in UTF-8.
        if (byte == 0xC2 && i + 1 < Text.size() && static_cast<unsigned char>(Text[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

void CheckKept(const std::vector<TControllerMessage>& Kept, int Added) {
    Check(Kept.size() <= cMaxKeptMessages, "more messages kept than the bound");
    Check(Kept.size() == std::min<std::size_t>(static_cast<std::size_t>(Added), cMaxKeptMessages),
          "not the latest messages kept");
    for (std::size_t i = 0; i < Kept.size(); ++i) {
        const std::string& text = Kept[i].Text;
        Check(!text.empty(), "an empty message kept");
        Check(text.size() <= cMaxMessageTextBytes, "a text longer than the bound");
        Check(IsValidUtf8(text), "a text that is no UTF-8");
        Check(!HasControl(text), "a text with a control character");
        Check(Kept[i].Nr == Added - static_cast<std::int64_t>(Kept.size() - 1 - i),
              "numbers not consecutive");
    }
}

} // namespace

// The first byte sets the time between two messages (0 to 127.5 s), so that
// the log bound sees bursts and trickles; the rest are the line's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Bytes, std::size_t Size) {
    if (Size == 0)
        return 0;
    const auto step = std::chrono::milliseconds(Bytes[0] * 500);
    FuzzedDataProvider data(Bytes + 1, Size - 1);

    int logged = 0;
    int leftOut = 0;
    TControllerMessages store([&](TLogLevel, const std::string& text) {
        Check(text.find('\n') == std::string::npos, "a log line that is two");
        if (text.starts_with(cLoggedMark))
            ++logged;
        else if (const std::size_t at = text.find(cLeftOutMark); at != std::string::npos)
            leftOut += std::stoi(text.substr(0, at));
        else
            Check(false, "a log line of another kind");
    });
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    int added = 0;
    TMonitorList catalogue;
    catalogue.SetOnIMMessage([&](const std::string& msg) {
        now += step;
        store.Service(now);
        added += store.Add(TextOfIMMessage(msg), 1797448801123 + added, now) ? 1 : 0;
    });
    TPacketSplitter splitter([&](const std::string& packet) { catalogue.SetBytes(packet); }, "{", "}",
                             cLimit);
    while (data.remaining_bytes() > 0)
        splitter.Feed(data.ConsumeRandomLengthString(64));

    const std::vector<TControllerMessage> kept = store.Messages();
    CheckKept(kept, added);
    Check(logged <= added, "more lines logged than messages");
    store.Service(now + cMessageLogWindow);
    Check(logged + leftOut == added, "a message neither logged nor counted as left out");
    Check(store.NextDue() == std::chrono::steady_clock::time_point::max(), "something left to report");
    Check(ParseControllerMessages(store.ToJSON()) == kept, "the document does not read back as kept");
    return 0;
}
