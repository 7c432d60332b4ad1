#pragma once
// Cuts a byte stream into packets framed by a start and a stop string.
//
// Bytes are appended to a buffer. Outside a packet, everything before the start
// string is discarded once the start string is found (nothing is discarded while
// it is missing). Inside a packet, the first stop string after the start string
// ends it: the packet, without its start and stop strings, is handed to the
// handler (it may be empty and may contain the start string). Several packets of
// one batch are handed on in order. After each batch, a buffer of `limit` or
// more characters is discarded as a whole and the splitter is outside a packet
// again. Matching is case-sensitive, byte for byte.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vyr {

class TPacketSplitter {
  public:
    using TPacketHandler = std::function<void(const std::string& packet)>;

    explicit TPacketSplitter(TPacketHandler handler, std::string startString = "{",
                            std::string stopString = "}", std::size_t limit = 1024);

    // Adds one batch of received bytes and hands on every packet it completes.
    // A handler exception does not lose the packets after it: all packets of
    // the batch are handed on, then the first exception is raised again.
    void Feed(std::string_view bytes);

    void Clear();
    std::size_t Buffered() const { return FBuffer.size(); }
    bool InsidePacket() const { return FInside; }

  private:
    bool TakeNextPacket(std::string& packet);

    TPacketHandler FHandler;
    std::string FStart;
    std::string FStop;
    std::size_t FLimit;
    std::string FBuffer;
    bool FInside = false;
};

} // namespace vyr
