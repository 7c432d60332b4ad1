/*
 * Turns the data service's command-line switches into the options its worker runs with, and
 * describes what the service needs from the system it is installed on. ServiceCreate checks the
 * switches and keeps the results in FBindAddress and FHistoryOptions; CreateWorker hands both to
 * each worker it makes, so one started anew on continue runs with the same settings. The Log
 * folder that UnitNeeds names as writable is the one ServiceAfterInstall gives to the service
 * user.
 */
#include "datasvc/app/VYRMonDataMain.h"

#include "platform/core/Errors.h"
#include "platform/files/Ownership.h"
#include "platform/net/HttpServer.h"
#include "platform/service/UnitFile.h"

namespace vyr {

namespace {

constexpr const char* cWriteOutSwitch = "writeout";
constexpr const char* cKeepDaysSwitch = "keepdays";
constexpr long cWriteOutLimit = 3600;  // an hour of polls in the journal at most
constexpr long cKeepDaysLimit = 36500; // a hundred years

// A whole number from Lowest to Highest, the whole text; else EConvertError
// naming the switch and its range.
long ParseSwitchNumber(const std::string& Text, const std::string& Switch, long Lowest, long Highest,
                       const std::string& What) {
    std::size_t used = 0;
    long value = -1;
    try {
        value = std::stol(Text, &used);
    } catch (const std::exception&) {
        // Text without a number, or a number too large for long, makes stol throw; it then ends in
        // the same EConvertError as a value out of range.
        used = 0;
    }
    // stol stops at the first character that does not belong to the number: "30s" gives 30 with
    // used at 2 of 3 characters, so it is refused.
    if (used == 0 || used != Text.size() || value < Lowest || value > Highest)
        throw EConvertError("-" + Switch + " must be " + What + " from " + std::to_string(Lowest) + " to " +
                            std::to_string(Highest) + ", not \"" + Text + "\"");
    return value;
}

} // namespace

TVYRMonData::TVYRMonData() : TWorkerServiceHost("VYRMonData", "VYR-Mon-Data") {}

void TVYRMonData::ServiceCreate() {
    TWorkerServiceHost::ServiceCreate();
    // A switch that is not given leaves its member untouched, so the default holds.
    if (const auto address = BindAddress()) {
        CheckListenAddress(*address, "-bind");
        FBindAddress = *address;
    }
    if (const auto seconds = FindSwitchValue(Args(), cWriteOutSwitch))
        FHistoryOptions.WriteOutInterval = std::chrono::seconds(
            ParseSwitchNumber(*seconds, cWriteOutSwitch, 0, cWriteOutLimit, "a number of seconds"));
    // Starts at 1, unlike -writeout, where 0 is a valid choice (write at every poll).
    if (const auto days = FindSwitchValue(Args(), cKeepDaysSwitch))
        FHistoryOptions.KeepDays = static_cast<int>(
            ParseSwitchNumber(*days, cKeepDaysSwitch, 1, cKeepDaysLimit, "a number of days"));
}

std::vector<std::string> TVYRMonData::ExtraValueSwitches() const {
    std::vector<std::string> switches = TWorkerServiceHost::ExtraValueSwitches();
    switches.push_back(cWriteOutSwitch);
    switches.push_back(cKeepDaysSwitch);
    return switches;
}

std::string TVYRMonData::ExtraUsage() const {
    // Taken from the log thread's own constant, so the help text follows a changed default.
    const auto writeOut =
        std::chrono::duration_cast<std::chrono::seconds>(TMonLogThread::DefaultWriteOutInterval);
    return TWorkerServiceHost::ExtraUsage() +
           "  -writeout SECONDS every poll is made durable in Log/Monitor/Journal.bin with\n"
           "                  one flush; the day files are written from it this often\n"
           "                  (default " +
           std::to_string(writeOut.count()) +
           "; 0: at every poll)\n"
           "  -keepdays DAYS  remove day files older than this many days, today included\n"
           "                  (default: keep all; about 340 KB per monitor and day)\n";
}

TThread::TPtr<TVYRDataWebserver> TVYRMonData::CreateWorker() {
    // Created suspended because the worker passes the history options to its log thread while it
    // runs; they must be set before it starts.
    auto worker = TThread::CreateSuspended<TVYRDataWebserver>(Folder(), TVYRDataWebserver::DefaultComSvrPort,
                                                              FBindAddress);
    worker->SetHistoryOptions(FHistoryOptions);
    return worker;
}

void TVYRMonData::ServiceDestroy() {
    StopWebserver();
}

TUnitNeeds TVYRMonData::UnitNeeds() const {
    TUnitNeeds needs;
    needs.WritableFolders = {"Log"};
    needs.MemoryMax = "1G";
    needs.TasksMax = 256;
    return needs;
}

void TVYRMonData::ServiceAfterInstall() {
    if (!IsSystemInstall())
        return;
    const std::string logFolder = Folder() + "Log";
    try {
        GiveFolderToUser(logFolder + "/Monitor", logFolder, ServiceUserName());
    } catch (const std::exception& e) {
        // Thrown on with the folder, the user and the command to run by hand.
        throw EVyrError("the service user " + ServiceUserName() + " cannot be given the folder " + logFolder +
                        " for the day files: " + e.what() + "; give it write access by hand (chown -R " +
                        ServiceUserName() + " " + logFolder + ")");
    }
}

} // namespace vyr
