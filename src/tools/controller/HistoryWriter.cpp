/*
 * Samples a value source in ten-second steps and stores the results as one day file per monitor
 * and local day. The monitor set is settled first from the folder's settings and catalogue, then
 * the target files are checked, and only then are the days written, oldest first. The one value
 * source runs through all the days, so each day continues where the previous one left it.
 */
#include "tools/controller/HistoryWriter.h"

#include "datasvc/history/uMonLogFiles.h"
#include "platform/core/DateTime.h"
#include "platform/core/Errors.h"
#include "platform/files/Files.h"
#include "shared/uMonitorData.h"
#include "shared/uSettings.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

namespace vyr::controller {

namespace {

// The data service polls every ten seconds.
constexpr std::time_t cPollSeconds = 10;

struct THistoryMonitor {
    std::uint8_t Index;
    double Faktor;
};

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

// The monitors a com service of this folder subscribes, in its order: those
// of the catalogue, in the catalogue's order, that MonitorListe names. A
// monitor whose index does not fit on the line never comes.
std::vector<THistoryMonitor> SubscribedMonitors(const std::string& folder) {
    TSettings settings;
    settings.LoadFromFile(folder + "settings.dat");
    TMonitorList catalogue;
    catalogue.LoadFromJSONFile(folder + "monitorlist.json");
    const TMonitorListe& liste = settings.MonitorListe();
    std::vector<THistoryMonitor> monitors;
    for (const auto& monitor : catalogue) {
        const int32_t index = monitor->MIndex();
        const bool listed = std::find(liste.begin(), liste.end(), index) != liste.end();
        // A catalogue index that occurs twice is taken once, with the factor of its first entry; a
        // second one would lead to the same day file.
        const bool taken = std::any_of(monitors.begin(), monitors.end(),
                                       [&](const THistoryMonitor& m) { return m.Index == index; });
        // The range check keeps the cast to a byte lossless: 256 would otherwise turn into monitor
        // 0. Once the limit is reached, later catalogue entries are left out.
        if (listed && !taken && index >= 0 && index <= 255 &&
            monitors.size() < static_cast<std::size_t>(MaxSubscribedMonitors))
            monitors.push_back({static_cast<std::uint8_t>(index), monitor->Faktor()});
    }
    if (monitors.empty())
        throw EConvertError(folder + "settings.dat: MonitorListe names no monitor of " + folder +
                            "monitorlist.json; there is nothing to write");
    return monitors;
}

// Runs over all days and monitors before the first write, so a conflict on the last day is found
// before any earlier day has been written.
void RefuseExistingDayFiles(const std::string& folder, const std::vector<THistoryMonitor>& monitors,
                            TDateTime firstDay, int days) {
    for (int day = 0; day < days; ++day)
        for (const THistoryMonitor& monitor : monitors) {
            const std::string name = DayFileName(folder, monitor.Index, firstDay + day);
            if (FileSystem().Exists(name))
                throw EWriteError(name + " exists; a history is only written where there is none");
        }
}

// One day's samples up to End (exclusive), one list per monitor, written
// to the day's files.
std::int64_t WriteDay(const std::string& folder, const std::vector<THistoryMonitor>& monitors, TDateTime day,
                      std::time_t end, TValueSource& values) {
    // The lists, indices, monitors and the frame below share one position per monitor, so
    // FrameValues must return its values in the order of the indices.
    std::vector<TMonLogList> lists(monitors.size());
    std::vector<std::uint8_t> indices;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        lists[i].SetDate(day);
        lists[i].SetMIndex(monitors[i].Index);
        indices.push_back(monitors[i].Index);
    }
    std::int64_t samples = 0;
    for (std::time_t t = ToUnixLocal(day); t < end; t += cPollSeconds) {
        // The source is advanced once per step, so that all monitors with the same stamp show the
        // same moment.
        values.AdvanceTo(std::chrono::system_clock::from_time_t(t));
        const std::vector<TMonitorValue> frame = values.FrameValues(indices);
        const TDateTime stamp = FromUnixLocal(t);
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            auto log = std::make_unique<TMonLog>();
            log->SetDateTime(stamp);
            log->SetMIndex(monitors[i].Index);
            // What the com service serves (raw / 10) times the catalogue's
            // factor, as the data service logs it.
            log->SetWert(frame[i].Raw / 10.0 * monitors[i].Faktor);
            lists[i].Add(std::move(log));
            ++samples;
        }
    }
    // The day is held in memory until its last sample is taken; a full day of 24 hours has 8640
    // samples per monitor.
    for (TMonLogList& list : lists)
        list.SaveToFile(DayFileName(folder, list.MIndex(), day));
    return samples;
}

} // namespace

THistoryWritten WriteHistory(const std::string& ServiceFolder, int Days, TValueSource& Values,
                             std::chrono::system_clock::time_point Now) {
    const std::string folder = WithSlash(ServiceFolder);
    if (!FileSystem().FolderExists(folder))
        throw EConvertError(ServiceFolder + ": no such folder");
    const std::vector<THistoryMonitor> monitors = SubscribedMonitors(folder);
    const TDateTime today = DateOf(FromTimePoint(Now));
    // The current day counts as one of the days: with Days = 7 the first lies six days before
    // today.
    const TDateTime firstDay = today - (Days - 1);
    RefuseExistingDayFiles(folder, monitors, firstDay, Days);

    THistoryWritten written;
    written.Monitors = static_cast<int>(monitors.size());
    written.Folder = folder + "Log/Monitor/";
    const std::time_t now = std::chrono::system_clock::to_time_t(Now);
    for (int day = 0; day < Days; ++day) {
        const TDateTime date = firstDay + day;
        // A past day stops before the next midnight, whose sample belongs to the following file.
        // For today, now + 1 lets the exclusive end include a sample that falls exactly on now.
        const std::time_t end = day + 1 < Days ? ToUnixLocal(date + 1) : now + 1;
        written.Samples += WriteDay(folder, monitors, date, end, Values);
        written.Files += written.Monitors;
    }
    return written;
}

} // namespace vyr::controller
