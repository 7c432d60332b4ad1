/*
 * Turns the argument vector into a TOptions and holds the help text. ParseArguments splits each
 * argument into a name and an optional inline value, and ApplyOption picks the field and asks for
 * the value through a callback, which may consume the next argument. The small parsers check
 * syntax and range before anything is stored. Rules that involve several options are checked once
 * all arguments are read. Every rejection is an EConvertError, so the caller gets either a
 * complete TOptions or an exception.
 */
#include "tools/controller/Options.h"

#include "platform/core/Errors.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <system_error>

namespace vyr::controller {

// The defaults and limits in this text are typed by hand: a change to the defaults in TOptions, to
// cMaxHistoryDays, to cMaxFaultSeconds or to the ranges in the parsers below has to be repeated
// here. The raw string ends at the first closing parenthesis directly followed by a double quote,
// so the text must not contain that pair. The sample MC frame is consistent: its 7 payload bytes
// 0A 08 00 08 08 00 0C add up to 2E, the checksum shown.
const char* const cUsage = R"(Usage: vyrmon-controller [OPTIONS]

Emulates the serial service interface of the boiler controller for the VYR-Mon
com service. Opens a pseudo terminal and prints the path of its serial end as
the first line of standard output ("serial: /dev/pts/N"); point the com
service's port name at that path (or at the --link path).

Protocol:
  subscribe   {MC len chk 0A (08 00 idx)... }  starts reporting the listed
              monitors; a new subscription replaces the previous one, an empty
              one stops reporting.
  unsubscribe {ME 00 00}                       stops reporting.
  data        {MD len chk (08 00 idx hi lo)... } sent by this program: one
              frame with all subscribed monitors, the first at once, then one
              every interval. len = 5 x monitors, chk = sum of the entry bytes
              modulo 256. Raw values are tenths (215 = 21.5).
  message     {IM text}                         sent by this program every
              --message-every seconds, subscribed or not: a fault ("Störung
              F 21: keine Flammenbildung"), then its end ("Störung F 21
              behoben") min(120, SECONDS / 2) later, then the next fault of a
              short list. The text is in Windows-1252, as a controller sends it.
Values: a monitor fixed with --value sends that value; one named by --switch
toggles between 0 and 10 (off/on). The others come from a model of a gas
boiler with a heating circuit and a hot-water storage (docs/emulator.md): an
outside temperature with a daily cycle and a season by the date, a heating
curve, a burner that starts with a purge and an ignition, modulates and
stops by a hysteresis, temperatures that follow it, hot-water charges now and
then, pumps, fan and the operating phase to match. It reports the monitors of
the shipped catalogue (examples/monitorlist.json):
   3 burner on/off (0/10)          27 burner power (tenths of %)
   8 boiler temperature (tenths)   16 boiler pump power (tenths of %)
  10 flow temperature              28 mixer position (tenths of %)
  11 return temperature            17 charge pump power (tenths of %)
  12 hot-water temperature         22 heating pump on/off (0/10)
  15 exhaust temperature           23 circulation pump on/off (0/10)
  75 outside temperature (never    7 fan speed (rpm; the catalogue's Faktor 10)
     below 0: the line is unsigned) 40 operating phase (code x 10: 0 standby,
 102 ignition on/off (0/10)            1 pre-purge, 2 ignition, 3 heating,
                                       4 hot water, 5 post-purge, 6 pause)
The model starts at local midnight 32 days before today and runs to the
current time in whole seconds, so the same --seed gives the same values at
the same moment; a --write-history run and an emulator started the same day
with the same --seed tell one and the same story. Other monitors, and all of
them with --curves, follow a slowly changing curve (raw 350..750).
Default values never contain the bytes 7B "{" or 7D "}": the receiver cuts a
frame at the first "}".

History: --write-history DIR writes what the data service in the service
folder DIR would have logged from this emulator: for every monitor of
MonitorListe (DIR/settings.dat) that the catalogue (DIR/monitorlist.json)
has, one sample every 10 s (the received value x Faktor), from local midnight
--days - 1 days before today up to now, as the data service's day files
DIR/Log/Monitor/<index>_<yyyy_mm_dd>_Monitor.log (docs/day-files.md). It
refuses to replace a day file that exists. Then it prints one line and exits;
start the data service afterwards, it takes today's files over.

Output: one line per event, with the local time, for example
  12:00:01.250 rx MC 7B 4D 43 07 2E 0A 08 00 08 08 00 0C 7D
  12:00:01.250 tx MD 7B 4D 44 0A ... 7D
  12:15:00.001 tx IM Störung F 21: keine Flammenbildung
A message is logged with its text in UTF-8. Received frames are cut from "{" to the first "}"; bytes outside a frame and
frames other than subscribe and unsubscribe are logged as "rx garbage ...".
Warnings and errors go to standard error.

Options:
  --device PATH       use an existing serial device or tty instead of a new
                      pseudo terminal (put into raw mode when it is a tty)
  --link PATH         create a symbolic link PATH to the serial end of the
                      pseudo terminal and remove it at exit; an existing
                      symbolic link is replaced, any other file is refused
  --interval SECONDS  time between data frames, fractions allowed
                      (0.01 to 86400; default 10)
  --value INDEX=RAW   fix the raw 16-bit value (0..65535) of monitor INDEX
                      (0..255); repeatable
  --switch INDEX      let monitor INDEX toggle between 0 and 10; repeatable
  --drop-after SECONDS hang up the line once, SECONDS after the start: the
                      pseudo terminal is closed (its serial end sees a
                      hang-up), the --link is removed, and after --drop-for
                      a new pseudo terminal is opened and the link points to
                      it; the subscription is forgotten meanwhile
  --drop-for SECONDS  how long a hang-up lasts (default 5)
  --message-every SECONDS
                      time from one fault message to the next, fractions
                      allowed (0.01 to 86400; default 900; 0: none unless
                      SIGUSR2 asks for one)
  --seed N            the boiler model's seed (0..18446744073709551615;
                      default 1): another seed, another week of weather,
                      draws and burner cycles
  --curves            every monitor follows a simple curve instead of the
                      boiler model
  --write-history DIR write the day files of a history into the service
                      folder DIR (see History) and exit
  --days N            days of --write-history, today included (1..31;
                      default 7)
  --quiet             do not log sent data frames (messages are logged)
  --help              show this text and exit

SIGUSR1 hangs up the line as --drop-after does, at once. Hang-ups are logged
as "line dropped" and "line back: /dev/pts/N". SIGUSR2 sends the next message
(a fault or its end) at once; the one after it is timed from then. A message
due while the line is hung up is lost.
Ends cleanly on SIGTERM, SIGINT or SIGHUP. Exit status: 0 after a signal
(or a history written), 1 on a failure, 2 on wrong options.
)";

namespace {

// Accepts plain decimal digits only: from_chars skips no blanks and takes no leading plus sign,
// and for unsigned types no minus sign either. Both limits are inclusive.
template <typename T> T ParseNumber(std::string_view text, T low, T high, const std::string& what) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Comparing end with the end of the text rejects trailing characters such as "12x", where
    // from_chars itself reports success after 12. A number too large for T arrives as an error
    // code, not as a wrapped value.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low ||
        value > high)
        throw EConvertError(what + " must be a number from " + std::to_string(low) + " to " +
                            std::to_string(high) + ": \"" + std::string(text) + "\"");
    return value;
}

// The range is checked on an unsigned before the narrowing, so 256 is refused instead of becoming
// monitor 0.
std::uint8_t ParseMonitorIndex(std::string_view text) {
    return static_cast<std::uint8_t>(ParseNumber<unsigned>(text, 0, 255, "monitor index"));
}

// Seconds from 0.01 to 86400, fractions allowed; with zeroAllowed also 0
// (what switches a timed event off).
double ParseInterval(const std::string& text, const std::string& name, bool zeroAllowed = false) {
    char* end = nullptr;
    // strtod sets errno on overflow or underflow but does not clear it on success, so an old error
    // would make a good number look wrong.
    errno = 0;
    double seconds = std::strtod(text.c_str(), &end);
    // NaN fails every comparison here and is therefore out of range. With zeroAllowed, 0 passes
    // but 0.005 is still refused.
    const bool inRange = (seconds >= 0.01 && seconds <= 86400) || (zeroAllowed && seconds == 0);
    // The empty text needs its own test: strtod returns 0 for it and leaves end at the terminator,
    // which zeroAllowed would accept as a real 0. Text without a number, or with a rest such as
    // "10s", leaves end at some other character.
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(seconds) || !inRange)
        throw EConvertError(name + " must be " + (zeroAllowed ? "0 or " : "") +
                            "a number of seconds from 0.01 to 86400: \"" + text + "\"");
    return seconds;
}

// "8=215" fixes monitor 8 at raw 215. Naming the same index again replaces the earlier value.
void ParseFixedValue(const std::string& text, TOptions& options) {
    auto equals = text.find('=');
    if (equals == std::string::npos)
        throw EConvertError("--value must have the form INDEX=RAW: \"" + text + "\"");
    std::string_view view(text);
    // The split is at the first equals sign, so a second one ends up in the raw value and fails
    // there as not a number. The views point into text, which outlives them.
    std::uint8_t index = ParseMonitorIndex(view.substr(0, equals));
    options.FixedValues[index] =
        static_cast<std::uint16_t>(ParseNumber<unsigned>(view.substr(equals + 1), 0, 65535, "raw value"));
}

// An empty HistoryFolder means that no history is wanted, so an empty argument has to be refused
// here; otherwise the program would start emulating the line instead of writing files.
std::string NonEmpty(const std::string& text, const std::string& name) {
    if (text.empty())
        throw EConvertError(name + " needs a folder");
    return text;
}

// `value` takes the option's value, from the same argument or the next one.
void ApplyOption(const std::string& name, TOptions& options, const std::function<std::string()>& value) {
    // Each branch calls value() at most once and only if its option takes a value, because the
    // call may consume the next argument. A repeated option overwrites its earlier value, except
    // that --value and --switch collect entries per monitor.
    if (name == "--help" || name == "-h")
        options.Help = true;
    else if (name == "--quiet")
        options.Quiet = true;
    else if (name == "--device")
        options.Device = value();
    else if (name == "--link")
        options.Link = value();
    else if (name == "--interval")
        options.IntervalSeconds = ParseInterval(value(), name);
    else if (name == "--value")
        ParseFixedValue(value(), options);
    else if (name == "--switch")
        options.Switches.insert(ParseMonitorIndex(value()));
    else if (name == "--drop-after")
        options.DropAfterSeconds = ParseInterval(value(), name);
    else if (name == "--drop-for")
        options.DropForSeconds = ParseInterval(value(), name);
    else if (name == "--message-every")
        options.MessageEverySeconds = ParseInterval(value(), name, true);
    else if (name == "--seed")
        options.Seed = ParseNumber<std::uint64_t>(value(), 0, UINT64_MAX, "--seed");
    else if (name == "--curves")
        options.Curves = true;
    else if (name == "--write-history")
        options.HistoryFolder = NonEmpty(value(), name);
    else if (name == "--days")
        options.HistoryDays = ParseNumber<int>(value(), 1, cMaxHistoryDays, "--days");
    else
        throw EConvertError("unknown option \"" + name + "\"");
}

// daysGiven is passed separately because HistoryDays has a default: a 7 in the options does not
// tell whether --days 7 was typed.
void CheckHistoryCombinations(const TOptions& options, bool daysGiven) {
    if (daysGiven && options.HistoryFolder.empty())
        throw EConvertError("--days belongs to --write-history");
    // The remaining rule concerns history runs only.
    if (options.HistoryFolder.empty())
        return;
    // DropAfterSeconds is an optional, so this tests whether the option was given, not its value.
    if (!options.Device.empty() || !options.Link.empty() || options.DropAfterSeconds)
        throw EConvertError("--write-history writes day files and exits; it cannot be combined with "
                            "--device, --link or --drop-after");
}

// Both rules exist because --link and --drop-after act on a pseudo terminal, and --device replaces
// it with an existing line. --drop-for alone passes, since it has a default and by itself triggers
// nothing.
void CheckCombinations(const TOptions& options) {
    if (!options.Device.empty() && !options.Link.empty())
        throw EConvertError("--link names the pseudo terminal; it cannot be combined with --device");
    if (!options.Device.empty() && options.DropAfterSeconds)
        throw EConvertError("--drop-after hangs up a pseudo terminal; it cannot be combined with --device");
}

} // namespace

// Starts at 1 to skip the program name. A --help does not end the parsing: a wrong option after
// it, or a forbidden combination, still raises the error.
TOptions ParseArguments(int argc, char** argv) {
    TOptions options;
    bool daysGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::optional<std::string> inlineValue;
        // Only names with two dashes are split, and at the first equals sign: "--value=8=215"
        // becomes the name "--value" and the value "8=215". An argument such as "-h=1" stays whole
        // and is unknown.
        if (auto equals = name.find('='); name.starts_with("--") && equals != std::string::npos) {
            // The value is copied out before resize cuts it off the name.
            inlineValue = name.substr(equals + 1);
            name.resize(equals);
        }
        // The callback holds references to name, inlineValue and i, which is fine because
        // ApplyOption uses it only during the call.
        ApplyOption(name, options, [&]() -> std::string {
            if (inlineValue)
                return *inlineValue;
            // The next argument is taken as it stands, even if it begins with dashes: "--link
            // --quiet" sets the link to "--quiet".
            if (i + 1 >= argc)
                throw EConvertError(name + " needs a value");
            // Moves the loop's own index, so the value is not read again as an option.
            return argv[++i];
        });
        // These options never call value(), so an inline value would otherwise be dropped
        // silently. The test comes after ApplyOption, which reports unknown names first.
        if (inlineValue && (name == "--help" || name == "-h" || name == "--quiet" || name == "--curves"))
            throw EConvertError(name + " takes no value");
        // Compares the name after the split, so "--days 3" and "--days=3" both count.
        daysGiven = daysGiven || name == "--days";
    }
    // Checked after the loop so that the order of the options on the command line does not matter.
    // With --device, --link and --write-history together, the message about the pseudo terminal
    // comes first.
    CheckCombinations(options);
    CheckHistoryCombinations(options, daysGiven);
    return options;
}

} // namespace vyr::controller
