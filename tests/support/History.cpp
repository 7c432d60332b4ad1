#include "support/History.h"

#include "datasvc/uMonLogFiles.h"

#include <memory>

namespace vyr::test {

void WriteDay(const std::string& dir, int32_t index, TDateTime day,
              const std::vector<std::pair<TDateTime, double>>& samples) {
    TMonLogList list;
    list.SetDate(day);
    list.SetMIndex(index);
    for (const auto& [at, wert] : samples) {
        auto log = std::make_unique<TMonLog>();
        log->SetDateTime(at);
        log->SetMIndex(index);
        log->SetWert(wert);
        list.Add(std::move(log));
    }
    list.SaveToFile(DayFileName(dir, index, day));
}

TMonitorGraph* AddGraph(TMonitorGraphList& list, int32_t index, TColor color, long double max,
                        const std::string& name, const std::string& einheit) {
    auto graph = std::make_unique<TMonitorGraph>();
    graph->SetMIndex(index);
    graph->SetColor(color);
    graph->SetMax(max);
    graph->SetName(name);
    graph->SetEinheit(einheit);
    return list.Add(std::move(graph));
}

} // namespace vyr::test
