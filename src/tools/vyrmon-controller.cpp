// vyrmon-controller: an emulator of the boiler controller's serial service
// interface, for the demo and the integration tests.
//
// It opens a pseudo terminal (or an existing serial device), prints the path of
// the serial end as the first line of standard output, logs every frame it
// receives, and answers a subscribe frame with one data frame of all subscribed
// monitors every interval until it receives the unsubscribe frame. Now and
// then it sends a text message, a fault and later its end.
//
// The values come from a boiler model (controller/BoilerModel.h) unless
// --curves. With --write-history it writes the day files a data service
// would have logged from it, and exits.
//
// The frames are in controller/Frames.h, the messages in
// controller/MessageSource.h, the event loop in
// controller/ControllerEmulator.cpp, the history in
// controller/HistoryWriter.h, the options and --help in controller/Options.h.
#include "platform/core/Errors.h"
#include "tools/controller/ControllerEmulator.h"
#include "tools/controller/HistoryWriter.h"
#include "tools/controller/Options.h"
#include "tools/controller/ValueSource.h"

#include <chrono>
#include <clocale>
#include <exception>
#include <iostream>

namespace {

constexpr int cExitOk = 0;
constexpr int cExitFailure = 1;
constexpr int cExitUsage = 2;

// The samples are written as the data service writes them, with the
// decimal separator of the locale (readers take either).
void WriteHistory(const vyr::controller::TOptions& options) {
    std::setlocale(LC_ALL, "");
    const auto now = std::chrono::system_clock::now();
    auto values = vyr::controller::MakeValueSource(options, now);
    const vyr::controller::THistoryWritten written =
        vyr::controller::WriteHistory(options.HistoryFolder, options.HistoryDays, *values, now);
    std::cout << "history: " << written.Samples << " samples of " << written.Monitors << " monitors in "
              << written.Files << " day files of " << options.HistoryDays << " days in " << written.Folder
              << std::endl;
}

} // namespace

int main(int argc, char** argv) {
    vyr::controller::TOptions options;
    try {
        options = vyr::controller::ParseArguments(argc, argv);
    } catch (const vyr::EConvertError& error) {
        std::cerr << "vyrmon-controller: " << error.what() << "\nTry --help.\n";
        return cExitUsage;
    }
    if (options.Help) {
        std::cout << vyr::controller::cUsage;
        return cExitOk;
    }
    try {
        if (options.HistoryFolder.empty())
            vyr::controller::RunController(options);
        else
            WriteHistory(options);
        return cExitOk;
    } catch (const std::exception& error) {
        std::cerr << "vyrmon-controller: " << error.what() << "\n";
        return cExitFailure;
    }
}
