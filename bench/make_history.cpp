// Writes day files of 10-second samples for the graph comparison: for each of
// the given monitors and each of the last DAYS days (today included, up to
// now), one day file made by TMonLogList::SaveToFile below FOLDER, and the same
// samples as "timestamp:v1:v2:v3" lines for `rrdtool update` on stdout.
//
//   make_history FOLDER DAYS INDEX [INDEX ...] > samples.txt
#include "datasvc/history/uMonLogFiles.h"
#include "platform/core/DateTime.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

namespace {

// A plausible boiler curve per monitor: a daily wave plus a faster burner cycle.
double SampleValue(int monitor, std::time_t t) {
    const double day = 2 * M_PI * double(t % 86400) / 86400.0;
    const double cycle = 2 * M_PI * double(t % 1800) / 1800.0;
    return 40.0 + 10.0 * (monitor % 3) + 15.0 * std::sin(day + monitor) +
           5.0 * std::sin(cycle * (1 + monitor % 3));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: make_history FOLDER DAYS INDEX [INDEX ...]\n";
        return 2;
    }
    std::string folder = argv[1];
    if (folder.back() != '/')
        folder += '/';
    const int days = std::atoi(argv[2]);
    std::vector<int> monitors;
    for (int i = 3; i < argc; ++i)
        monitors.push_back(std::atoi(argv[i]));

    const std::time_t now = std::time(nullptr);
    const std::time_t firstDay = vyr::ToUnixLocal(vyr::DateOf(vyr::FromUnixLocal(now)) - (days - 1));
    std::vector<vyr::TMonLogList> lists(monitors.size());
    for (std::time_t t = firstDay - firstDay % 10; t <= now; t += 10) {
        const vyr::TDateTime dt = vyr::FromUnixLocal(t);
        std::string line = std::to_string(t);
        for (std::size_t m = 0; m < monitors.size(); ++m) {
            vyr::TMonLogList& list = lists[m];
            if (list.Count() > 0 && vyr::DateOf(list.Items(0)->DateTime()) != vyr::DateOf(dt)) {
                list.SaveToFile(vyr::DayFileName(folder, monitors[m], list.Date()));
                list = vyr::TMonLogList();
            }
            const double value = std::round(SampleValue(monitors[m], t) * 10) / 10;
            list.SetDate(vyr::DateOf(dt));
            list.SetMIndex(monitors[m]);
            auto log = std::make_unique<vyr::TMonLog>();
            log->SetDateTime(dt);
            log->SetMIndex(monitors[m]);
            log->SetWert(value);
            list.Add(std::move(log));
            char text[32];
            std::snprintf(text, sizeof text, ":%.1f", value);
            line += text;
        }
        std::cout << line << '\n';
    }
    for (std::size_t m = 0; m < monitors.size(); ++m)
        if (lists[m].Count() > 0)
            lists[m].SaveToFile(vyr::DayFileName(folder, monitors[m], lists[m].Date()));
    return 0;
}
