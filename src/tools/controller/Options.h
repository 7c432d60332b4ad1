#pragma once
// The emulator's command line.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace vyr::controller {

// The most days --write-history writes (today included).
inline constexpr int cMaxHistoryDays = 31;

struct TOptions {
    std::string Device;
    std::string Link;
    double IntervalSeconds = 10.0;
    std::map<std::uint8_t, std::uint16_t> FixedValues;
    std::set<std::uint8_t> Switches;
    std::optional<double> DropAfterSeconds;
    double DropForSeconds = 5.0;
    // From one fault message to the next; 0: none unless asked for (SIGUSR2).
    double MessageEverySeconds = 900.0;
    // The boiler model's seed; Curves: the simple curves instead of the model.
    std::uint64_t Seed = 1;
    bool Curves = false;
    // Not empty: write the day files of HistoryDays days into this service
    // folder and exit, instead of emulating the line.
    std::string HistoryFolder;
    int HistoryDays = 7;
    bool Quiet = false;
    bool Help = false;
};

// The text --help prints.
extern const char* const cUsage;

// Accepts "--name value" and "--name=value". Wrong options raise EConvertError
// with the message for the user.
TOptions ParseArguments(int argc, char** argv);

} // namespace vyr::controller
