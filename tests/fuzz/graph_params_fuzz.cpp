// The parameters of a ".vyr" request, from the query as the web server cuts
// it into entries: a request is refused with the name of a parameter, or
// reaches the renderer (a stand-in here) with values the renderer can take,
// or is answered with a values document or a range summary that is JSON.
#include "FuzzCheck.h"

#include "datasvc/app/uVYRDataWebserver.h"
#include "datasvc/web/uGraphAnswer.h"
#include "platform/core/Regional.h"
#include "platform/net/HttpServer.h"
#include "shared/uMonitorData.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace vyr;
using vyr::fuzz::Check;

// Settings, monitors and the moment are drawn first and the rest of the input becomes the query.
// Two callbacks note which way the request went, and the checks at the end hold the response to
// that way.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Bytes, std::size_t Size) {
    FuzzedDataProvider data(Bytes, Size);
    TRegionalSettings regional;
    regional.DecimalSeparator = data.ConsumeBool() ? ',' : '.';
    regional.ShortDateFormat = data.ConsumeBool() ? "dd.mm.yyyy" : "mm/dd/yyyy";
    // Taken from the format so that the two agree: the third character is '.' in "dd.mm.yyyy" and
    // '/' in "mm/dd/yyyy".
    regional.DateSeparator = regional.ShortDateFormat[2];
    const TScopedRegionalOverride scopedRegional(regional);
    TMonitorList catalogue;
    fuzz::FillCatalogue(data, catalogue);
    // A moment between 2000 and 2100 in whole milliseconds, as the clock gives them.
    const TDateTime now = ComposeDateTime(data.ConsumeIntegralInRange(36526, 73050),
                                          data.ConsumeIntegralInRange(0, 86399999) / MSecsPerDay);
    std::vector<std::string> params;
    // This takes all the bytes left, so every other draw has to come before it.
    AppendParams(data.ConsumeRemainingBytesAsString(), params);

    // Set from inside the callbacks while the request is answered. If both stay false, the request
    // got a values document or was refused.
    bool rendered = false;
    bool summarized = false;
    const TGraphRequestContext context{
        catalogue,
        [&params](const std::string& Name) { return GetParamValue(params, Name); },
        [&](TPainter&, TGraphRequest& Request) {
            const int width = Request.Width;
            const int height = Request.Height;
            const TMonitorGraphList& List = Request.List;
            const TDateTime Start = Request.Start;
            const TDateTime Ende = Request.Ende;
            rendered = true;
            Check(width >= 1 && width <= 4096 && height >= 1 && height <= 4096, "a bitmap size out of range");
            // FillCatalogue adds at most six monitors, so the upper bound comes to 16 here; an
            // empty list must not arrive either.
            Check(List.Count() >= 1 && List.Count() <= std::max(catalogue.Count(), 16),
                  "a curve list the renderer must not get");
            // A top of zero or more passes, and so does AutoMax whatever its sign, but either must
            // be finite.
            for (const auto& graph : List)
                Check(std::isfinite(static_cast<double>(graph->Max())) &&
                          (graph->Max() >= 0 || graph->Max() == AutoMax),
                      "a curve without a scale top");
            // An unset bottom passes; the value is read only when there is one.
            Check(!Request.Form.Min || std::isfinite(static_cast<double>(*Request.Form.Min)),
                  "an axis bottom that is no number");
            Check(std::isfinite(Start) && std::isfinite(Ende), "a time range that is no time");
            // False stands for no picture drawn, and the check for status 503 below counts on it.
            return false;
        },
        now,
        {},
        [&](const TGraphRequest& Request) -> std::vector<TRangeSummary> {
            const TMonitorGraphList& List = Request.List;
            const TDateTime Start = Request.Start;
            const TDateTime Ende = Request.Ende;
            summarized = true;
            Check(std::isfinite(Start) && std::isfinite(Ende), "a time range that is no time");
            std::vector<TRangeSummary> summaries;
            for (const auto& graph : List)
                summaries.push_back({graph->MIndex(), 0, 0, 0, 0});
            return summaries;
        }};
    THttpResponse response;
    AnswerVyrRequest(context, response);

    if (rendered) {
        Check(response.Status == 503, "no picture but an answer");
    } else if (summarized) {
        // parse throws on text that is no JSON, and at on a missing key. Nothing here catches
        // that, so it ends the run like a failed check.
        const nlohmann::json document = nlohmann::json::parse(response.Body);
        Check(response.Status == 200 && document.at("Data").is_array(), "a summary that is no document");
    } else if (response.Status == 200) {
        const nlohmann::json document = nlohmann::json::parse(response.Body);
        Check(document.at("Data").size() <= static_cast<std::size_t>(document.at("Count").get<int>()),
              "more values than curves");
    } else {
        // Whatever is left must be a refusal: any status but 200 or 404 fails here.
        Check(response.Status == 404 && response.Reason.starts_with("Param \""), "a refusal without a name");
    }
    return 0;
}
