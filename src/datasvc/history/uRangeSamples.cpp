// Reading the samples of a range under a limit.
#include "datasvc/history/uRangeSamples.h"
#include "datasvc/history/uPendingSamples.h"

#include <cmath>

namespace vyr {

std::shared_ptr<TParsedDayFile> ParseWholeDayFile(const std::string& Bytes) {
    auto parsed = std::make_shared<TParsedDayFile>();
    parsed->Header = ParseDayFileHeader(Bytes);
    // The header's count only sizes the reservation, held between 0 and 1048576; more points than
    // that still fit, as the vector grows.
    parsed->Points.reserve(static_cast<std::size_t>(std::clamp(parsed->Header.Count, 0, 1 << 20)));
    const TDayFileExtent extent = ParseDayFileRecords(Bytes, parsed->Header, [&](const TDaySample& sample) {
        parsed->Points.push_back({sample.DateTime, sample.Wert});
        // std::min and std::max would pass over a sample time that is not a number. Both bounds
        // become NaN instead and stay so, which makes AllPointsIn false.
        if (std::isnan(sample.DateTime) || std::isnan(parsed->Earliest)) {
            parsed->Earliest = parsed->Latest = std::numeric_limits<double>::quiet_NaN();
            return;
        }
        parsed->Earliest = std::min(parsed->Earliest, sample.DateTime);
        parsed->Latest = std::max(parsed->Latest, sample.DateTime);
    });
    // KeptPoints counts points as records, which holds only when no record was left out: 100
    // records that gave 99 points are not kept.
    if (parsed->Points.size() != static_cast<std::size_t>(extent.Records))
        return nullptr;
    return parsed;
}

bool KeepableDayFileStamp(const TDayFileRef& File, TFileStamp& Stamp) {
    // Checked from left to right: Stamp is filled by the second check, so it counts only when the
    // result is true.
    return File.Day < DateOf(Now()) && FileSystem().FileStamp(File.Filename, Stamp) &&
           SettledSince(Stamp.ModifiedNs) && !TPendingSamples::Process().Owes(File.Filename);
}

std::shared_ptr<const TParsedDayFile> FindKeptDayFile(const TDayFileRef& File) {
    TFileStamp stamp;
    return KeepableDayFileStamp(File, stamp) ? TDayFileCache::Process().Find(File.Filename, stamp) : nullptr;
}

TDayFileRead ReadDayFile(const TDayFileRef& File, std::string& Bytes) {
    TFileStamp stamp;
    const bool keepable = KeepableDayFileStamp(File, stamp);
    TDayFileRead read;
    if (keepable)
        read.Parsed = TDayFileCache::Process().Find(File.Filename, stamp);
    // Bytes is not touched on this path and may still hold the file before, so a reader must look
    // at Parsed first.
    if (read.Parsed) {
        read.Found = true;
        return read;
    }
    // The stamp is taken before the read: a file written meanwhile is kept
    // with the older stamp and so is read again next time.
    if (!ReadDayFileWithPending(File.Filename, Bytes))
        return read;
    read.Found = true;
    if (keepable) {
        // May be nullptr; Bytes still holds the file, and ForEachDaySample then parses those.
        read.Parsed = ParseWholeDayFile(Bytes);
        TDayFileCache::Process().Keep(File.Filename, stamp, read.Parsed);
    }
    return read;
}

double LargestWert(std::span<const TParsedDayFile::TPoint> Points, double Floor) {
    // max(a, w) as `w > a ? w : a`: a value that is not a number never wins.
    const auto larger = [](double a, double w) { return w > a ? w : a; };
    // Each lane starts at Floor, so an empty span gives Floor back.
    double lanes[4] = {Floor, Floor, Floor, Floor};
    std::size_t i = 0;
    for (; i + 4 <= Points.size(); i += 4)
        for (std::size_t lane = 0; lane < 4; ++lane)
            lanes[lane] = larger(lanes[lane], Points[i + lane].Wert);
    // With 10 points the loop above takes 8 and the last two go to lane 0.
    for (; i < Points.size(); ++i)
        lanes[0] = larger(lanes[0], Points[i].Wert);
    return larger(larger(lanes[0], lanes[1]), larger(lanes[2], lanes[3]));
}

} // namespace vyr
