#include "tools/controller/FrameSplitter.h"

#include <algorithm>
#include <utility>

namespace vyr::controller {

TFrameSplitter::TFrameSplitter(THandler onFrame, THandler onGarbage)
    : FOnFrame(std::move(onFrame)), FOnGarbage(std::move(onGarbage)) {}

// Bytes outside a frame are reported as garbage at once: the receiver would
// drop them as soon as the next "{" arrives.
void TFrameSplitter::Feed(const std::uint8_t* data, std::size_t count) {
    FBuffer.insert(FBuffer.end(), data, data + count);
    while (TakeGarbage() && TakeFrame()) {
    }
    if (FBuffer.size() >= cSplitterLimit)
        EmitAndErase(FOnGarbage, FBuffer.size());
}

// Drops what lies before "{"; true when the buffer now starts with "{".
bool TFrameSplitter::TakeGarbage() {
    auto start = std::find(FBuffer.begin(), FBuffer.end(), cFrameStart);
    EmitAndErase(FOnGarbage, static_cast<std::size_t>(start - FBuffer.begin()));
    return !FBuffer.empty();
}

// Takes the frame at the buffer's start; false when its "}" has not arrived.
bool TFrameSplitter::TakeFrame() {
    auto stop = std::find(FBuffer.begin() + 1, FBuffer.end(), cFrameStop);
    if (stop == FBuffer.end())
        return false;
    EmitAndErase(FOnFrame, static_cast<std::size_t>(stop - FBuffer.begin()) + 1);
    return true;
}

void TFrameSplitter::EmitAndErase(const THandler& handler, std::size_t count) {
    if (count == 0)
        return;
    TBytes part(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(count));
    FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(count));
    handler(part);
}

} // namespace vyr::controller
