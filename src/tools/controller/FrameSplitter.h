#pragma once
// Cuts the received byte stream into frames the way the com service does: from
// "{" to the first "}" after it, and a frame that grows to the receiver's
// buffer limit without "}" is dropped whole.
//
// The com service's TPacketSplitter cuts the same frames, but it drops the
// bytes outside a frame silently, and only once the next "{" has arrived. The
// emulator logs those bytes at once as garbage (and the bytes of a frame that
// ran over the limit too), so it keeps this splitter; a test feeds the same
// streams to both and checks that they cut the same frames.
#include "tools/controller/Frames.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vyr::controller {

// The com service's receive buffer (TPacketSplitter's default limit): a frame
// without "}" is dropped at this size. The splitter test fails when the two differ.
constexpr std::size_t cSplitterLimit = 1024;

class TFrameSplitter {
  public:
    using THandler = std::function<void(const TBytes&)>;

    // onFrame receives each frame with its braces; onGarbage each run of bytes
    // outside a frame and each frame dropped at the limit, in stream order.
    TFrameSplitter(THandler onFrame, THandler onGarbage);

    void Feed(const std::uint8_t* data, std::size_t count);
    // Forgets a partly received frame without reporting it.
    void Clear() { FBuffer.clear(); }

  private:
    bool TakeGarbage();
    bool TakeFrame();
    void EmitAndErase(const THandler& handler, std::size_t count);

    THandler FOnFrame;
    THandler FOnGarbage;
    TBytes FBuffer;
};

} // namespace vyr::controller
