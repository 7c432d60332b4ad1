/*
 * Writes day files, builds curve lists and renders them for graph tests. The render helpers move
 * the caller's list into a request and a guard moves it back when they end, so the same list can
 * be rendered again.
 */
#include "support/History.h"

#include "datasvc/history/uMonLogFiles.h"

#include <chrono>
#include <filesystem>
#include <fstream>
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

namespace {

// Leaves `list` without its curves until TListBack returns them. view.Limit is moved out too; the
// callers pass their own by-value copy of the view.
TGraphRequest RequestOf(TMonitorGraphList& list, TCurvesView& view) {
    return TGraphRequest{
        view.Width,  view.Height, view.BackColor, std::move(list),       view.Start,    view.Ende,
        view.YIndex, view.Legend, view.Form,      std::move(view.Limit), view.Messages, view.FromSummaries};
}

// Hands the curves back however the render ends.
struct TListBack {
    TMonitorGraphList& List;
    TGraphRequest& Request;
    ~TListBack() { List = std::move(Request.List); }
};

} // namespace

void RenderCurves(TPainter& painter, const std::string& dir, TMonitorGraphList& list, TCurvesView view) {
    TGraphRequest request = RequestOf(list, view);
    // Declared after `request`, so it is destroyed first and request.List still exists when it is
    // moved back.
    const TListBack back{list, request};
    RenderGraph(painter, dir, request);
}

std::unique_ptr<TBitmap> RenderCurvesBitmap(const std::string& dir, TMonitorGraphList& list,
                                            TCurvesView view) {
    TGraphRequest request = RequestOf(list, view);
    const TListBack back{list, request};
    return RenderGraphBitmap(dir, request);
}

void DamageValueText(const std::string& name, int record) {
    std::fstream file(name, std::ios::binary | std::ios::in | std::ios::out);
    // Texts differ in length, so earlier records must be walked. If record 0 has a 4-byte text,
    // record 1 starts at 24 + 36 + 4 = 64, with its length at 96 and its text at 100.
    std::size_t pos = 24; // the header; then records of 36 bytes and a value text each
    for (int r = 0; r <= record; ++r) {
        file.seekg(static_cast<std::streamoff>(pos + 32));
        int32_t length = 0;
        file.read(reinterpret_cast<char*>(&length), 4);
        if (r == record) {
            // The seek is also what allows a stream that has just read to write. One character is
            // overwritten and the length stays, so the records after it are still found.
            file.seekp(static_cast<std::streamoff>(pos + 36));
            file.put('x');
        }
        pos += 36 + static_cast<std::size_t>(length);
    }
}

void SettleFiles(const std::string& dir) {
    namespace fs = std::filesystem;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
}

} // namespace vyr::test
