#pragma once
// The text messages the emulator sends now and then, as a controller does: a
// fault, a while later its end, then the next fault of a short list, and so
// on in turn. The texts are German and in Windows-1252 bytes, as the
// controller sends them, so a receiver has to convert them.
#include <cstddef>
#include <string>

namespace vyr::controller {

// The longest a fault lasts before its end is sent.
inline constexpr double cMaxFaultSeconds = 120;

class TMessageSource {
  public:
    // EverySeconds: from one fault to the next; 0 when messages are only
    // sent on demand.
    explicit TMessageSource(double EverySeconds) : FEvery(EverySeconds) {}

    // The text of the next message: the next fault when none is open,
    // otherwise the end of the open one.
    std::string Next();

    // Seconds from the message Next() returned last to the one after it:
    // min(120, every / 2) from a fault to its end, the rest of `every` from
    // an end to the next fault; `every` before the first message.
    double SecondsToNext() const;

  private:
    double FEvery;
    std::size_t FFault = 0; // the open fault, or the next one
    bool FFaultOpen = false;
    bool FSentAny = false;
};

} // namespace vyr::controller
