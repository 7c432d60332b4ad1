// Reading the samples of a range under a limit.
#include "datasvc/uRangeSamples.h"

namespace vyr {

void CheckLimit(const TRenderLimit& Limit) {
    // The stop is tested first, so it names the reason when both limits are reached.
    if (Limit.Stop.stop_requested())
        throw ERenderCut("the service stops");
    if (std::chrono::steady_clock::now() >= Limit.Deadline)
        throw ERenderCut("past its deadline");
}

std::shared_ptr<TParsedDayFile> ParseWholeDayFile(const std::string& Bytes) {
    auto parsed = std::make_shared<TParsedDayFile>();
    parsed->Header = ParseDayFileHeader(Bytes);
    // Only a reservation: a Count of -1 would otherwise turn into a huge size, and a Count above
    // 1048576 just lets the vector grow.
    parsed->Points.reserve(static_cast<std::size_t>(std::clamp(parsed->Header.Count, 0, 1 << 20)));
    const TDayFileExtent extent = ParseDayFileRecords(Bytes, parsed->Header, [&](const TDaySample& sample) {
        parsed->Points.push_back({sample.DateTime, sample.Wert});
    });
    // ReadDaySamples limits kept files by points, which matches its limit by records only while
    // both counts agree.
    if (parsed->Points.size() != static_cast<std::size_t>(extent.Records))
        return nullptr;
    return parsed;
}

} // namespace vyr
