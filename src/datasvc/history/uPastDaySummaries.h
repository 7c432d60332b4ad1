#pragma once
// The summaries of the day files a starting service finds: made where a past
// day lacks one of its file's stamp (after an upgrade, or day files copied
// in), and the hour buckets of the last year read into the kept ones. The
// first long graph then finds them at hand instead of making them within its
// render deadline.
#include "datasvc/history/uDayFileRange.h"

#include <string>
#include <vector>

namespace vyr {

// The days back from today whose hour buckets are kept at start: a year
// graph's range and its first day.
inline constexpr int PastDaysKeptAtStart = 366;

// The day files in Folder of days before Today, oldest first (so that the
// newest are the last used when the kept buckets outgrow their budget).
std::vector<TDayFileRef> PastDayFiles(const std::string& Folder, TDateTime Today);

// Makes the summary of a past day file unless it has a current one; keeps its
// hour buckets when its day lies within PastDaysKeptAtStart of Today.
void PreparePastDaySummary(const TDayFileRef& File, TDateTime Today);

} // namespace vyr
