#include "platform/serial/PacketSplitter.h"

#include <exception>
#include <utility>

namespace vyr {

TPacketSplitter::TPacketSplitter(TPacketHandler handler, std::string startString, std::string stopString,
                               std::size_t limit)
    : FHandler(std::move(handler)), FStart(std::move(startString)), FStop(std::move(stopString)),
      FLimit(limit) {}

void TPacketSplitter::Clear() {
    FBuffer.clear();
    FInside = false;
}

// Moves the next complete packet out of the buffer. While outside a packet,
// bytes before the start string are dropped; the start string itself stays at
// the front of the buffer until its stop string has arrived.
bool TPacketSplitter::TakeNextPacket(std::string& packet) {
    if (!FInside) {
        const std::size_t start = FBuffer.find(FStart);
        if (start == std::string::npos)
            return false;
        FBuffer.erase(0, start);
        FInside = true;
    }
    const std::size_t stop = FBuffer.find(FStop, FStart.size());
    if (stop == std::string::npos)
        return false;
    packet.assign(FBuffer, FStart.size(), stop - FStart.size());
    FBuffer.erase(0, stop + FStop.size());
    FInside = false;
    return true;
}

void TPacketSplitter::Feed(std::string_view bytes) {
    FBuffer.append(bytes);
    std::exception_ptr firstError;
    std::string packet;
    while (TakeNextPacket(packet)) {
        try {
            if (FHandler)
                FHandler(packet);
        } catch (...) {
            if (!firstError)
                firstError = std::current_exception();
        }
    }
    if (FBuffer.size() >= FLimit)
        Clear();
    if (firstError)
        std::rethrow_exception(firstError);
}

} // namespace vyr
