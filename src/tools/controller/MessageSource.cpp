/*
 * Alternates between announcing a fault and announcing its end, going round a fixed table. Next()
 * advances the state and SecondsToNext() only reads it, so the wait has to be asked for after the
 * message it follows.
 */
#include "tools/controller/MessageSource.h"

#include <algorithm>
#include <iterator>

namespace vyr::controller {

namespace {

struct TFault {
    const char* Code;
    const char* Text;
};

// As the controller words them, in Windows-1252 ("\xE4" is "ä").
constexpr TFault cFaults[] = {
    {"F 21", "keine Flammenbildung"},
    {"F 33", "Luftdruckw\xE4"
             "chter schaltet nicht"},
    {"F 37", "Wasserdruck zu niedrig"},
};

std::string FaultName(const TFault& fault) {
    return std::string("St\xF6rung ") + fault.Code;
}

} // namespace

std::string TMessageSource::Next() {
    const TFault& fault = cFaults[FFault];
    FSentAny = true;
    if (!FFaultOpen) {
        FFaultOpen = true;
        return FaultName(fault) + ": " + fault.Text;
    }
    FFaultOpen = false;
    // Moves on only with the end message, so both texts name the same fault; index 2 is followed
    // by 0.
    FFault = (FFault + 1) % std::size(cFaults);
    return FaultName(fault) + " behoben";
}

double TMessageSource::SecondsToNext() const {
    // With FEvery 900 the waits are 120 and 780 s, with 100 they are 50 and 50.
    const double faultLasts = std::min(cMaxFaultSeconds, FEvery / 2);
    if (!FSentAny)
        return FEvery;
    return FFaultOpen ? faultLasts : FEvery - faultLasts;
}

} // namespace vyr::controller
