#pragma once
// The optional limit on how long day files are kept ("-keepdays"): without
// it the history grows by about 340 KB per monitor and day, for ever.
#include "platform/core/DateTime.h"

#include <optional>
#include <string>

namespace vyr {

// The day of a day file's name ("12_2026_12_14_Monitor.log", no folder);
// nothing for any other name.
std::optional<TDateTime> DayOfDayFileName(const std::string& Name);

// Removes the day files in Folder of days before FirstKept; returns how many
// went. Any other file is left alone; a file that cannot be removed stays
// and is not counted.
int RemoveDayFilesBefore(const std::string& Folder, TDateTime FirstKept);

} // namespace vyr
