// vyrmon-settings: shows and edits settings.dat and checks monitorlist.json
// with the pages that name its monitors.
//
//   vyrmon-settings show [--json] FILE
//   vyrmon-settings set FILE [Name=Value ...]
//   vyrmon-settings check-monitors FILE
//
// Every failure prints one message naming the file and the problem on stderr
// and exits with 1; a value the services cannot use is refused with exit
// status 2 and its valid range. A file is only written when every
// assignment was valid.
#include "tools/settings/CatalogueCheck.h"
#include "tools/settings/SettingsCommands.h"
#include "tools/settings/ToolFailure.h"

#include <clocale>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace vyr;

constexpr const char* kUsage =
    "Usage:\n"
    "  vyrmon-settings show [--json] FILE\n"
    "      Print every setting of the settings file FILE (settings.dat) as a table,\n"
    "      or with --json as one JSON object with the member names set accepts.\n"
    "  vyrmon-settings set FILE [Name=Value ...]\n"
    "      Load FILE (defaults when it does not exist), assign the named settings\n"
    "      and save it in format version 3. Names are case-insensitive.\n"
    "      Baudrate 110..256000 or custom, Databits 5..8, Parity none/odd/even/\n"
    "      mark/space, Stopbits 1 or 2, FlowControl none/hardware/software/custom\n"
    "      (or the member names br19200, sbOneStopBit, ..., or their ordinals);\n"
    "      Booleans: true/false; ParityPeplaceChar, XonChar, XoffChar: 0..255;\n"
    "      WebServerPort: 1..65535, or 0 to let the system pick one; MonitorListe:\n"
    "      comma-separated indices 0..255 (at most 84), or empty.\n"
    "      A value the services cannot use is refused with exit status 2.\n"
    "  vyrmon-settings check-monitors FILE\n"
    "      Load the monitor catalogue FILE (monitorlist.json), print it as a table\n"
    "      and name every placeholder of the pages in the web folder www/ beside it\n"
    "      whose monitor the catalogue does not have.\n"
    "  vyrmon-settings --help\n";

int Run(const std::vector<std::string>& args) {
    if (args.empty())
        Fail(std::string("missing command\n") + kUsage);
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsage;
        return 0;
    }
    if (args.size() < 2)
        Fail("missing FILE\n" + std::string(kUsage));
    if (command == "show" && args.size() == 2)
        return ShowSettings(args[1], false);
    if (command == "show" && args.size() == 3 && args[1] == "--json")
        return ShowSettings(args[2], true);
    if (command == "set")
        return SetSettings(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    if (command == "check-monitors" && args.size() == 2)
        return CheckMonitors(args[1]);
    Fail("unknown command or arguments: " + command + "\n" + kUsage);
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const vyr::EToolFailure& e) {
        std::cerr << "vyrmon-settings: " << e.what() << '\n';
        return e.ExitCode();
    } catch (const std::exception& e) {
        std::cerr << "vyrmon-settings: " << e.what() << '\n';
        return vyr::ExitFailure;
    }
}
