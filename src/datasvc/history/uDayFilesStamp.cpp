/*
 * Reduces the day files behind an answer to one fingerprint, the latest change time and a settled
 * flag. ForEachDayFile walks the files of each distinct monitor, and each file adds its name, the
 * serial of the samples owed to it and its stamp on disk. Nothing is read from the files' contents
 * here. The settled flag starts true and can only fall, so one recent change anywhere unsettles
 * the whole stamp.
 */
#include "datasvc/history/uDayFilesStamp.h"

#include "datasvc/history/uDayFileCache.h"
#include "datasvc/history/uPendingSamples.h"
#include "datasvc/history/uRangeSamples.h"
#include "platform/core/Fingerprint.h"
#include "platform/files/Files.h"

#include <algorithm>
#include <limits>

namespace vyr {

TDayFilesStamp StampDayFiles(const std::string& Path, const std::vector<int32_t>& Monitors, TDateTime Start,
                             TDateTime Ende, const TRenderLimit& Limit) {
    // Duplicates are dropped but the order of first appearance stays: {3, 1, 3} is walked as 3, 1.
    std::vector<int32_t> indices;
    for (const int32_t index : Monitors)
        if (std::find(indices.begin(), indices.end(), index) == indices.end())
            indices.push_back(index);
    TFingerprint fingerprint;
    TDayFilesStamp stamp;
    // The lowest value stands for "no time seen"; LastModified then stays empty.
    int64_t latestNs = std::numeric_limits<int64_t>::min();
    for (const int32_t index : indices) {
        ForEachDayFile(Path, index, Start, Ende, Limit, [&](std::size_t, const TDayFileRef& file) {
            TFileStamp found;
            fingerprint.Add(file.Filename);
            // Samples owed to a file change what a reader sees of it as
            // much as a write does.
            const TPendingSamples::TVersion pending = TPendingSamples::Process().Version(file.Filename);
            fingerprint.Add(pending.Serial);
            if (pending.Serial != 0) {
                latestNs = std::max(latestNs, pending.ChangedNs);
                stamp.Settled = stamp.Settled && SettledSince(pending.ChangedNs);
            }
            if (!FileSystem().FileStamp(file.Filename, found)) {
                // Takes the place of size, time and identity, so a file that appears later changes
                // the fingerprint. The return leaves only this file's callback.
                fingerprint.Add(int64_t{-1});
                return;
            }
            fingerprint.Add(found.Size).Add(found.ModifiedNs).Add(found.Id);
            if (found.ModifiedNs > 0)
                latestNs = std::max(latestNs, found.ModifiedNs);
            stamp.Settled = stamp.Settled && SettledSince(found.ModifiedNs);
        });
    }
    stamp.Fingerprint = fingerprint.Value();
    if (latestNs != std::numeric_limits<int64_t>::min())
        stamp.LastModified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds(latestNs)));
    return stamp;
}

} // namespace vyr
