#pragma once
// The folder of the day files as a starting data service finds it: what a
// crash left behind is cleared away, and whether it can be written is known
// before the first poll instead of at the first failed save.
#include <string>

namespace vyr {

// "<Path>Log/Monitor/"; Path ends in '/'.
std::string DayFileFolder(const std::string& Path);

// Removes the temporary files that a replace (TFileSystem::ReplaceFile) left
// in Folder because its process died in the middle. A temporary file of a
// process that still runs (another service on the same folder) is left alone.
// Returns how many were removed.
int RemoveLeftoverTempFiles(const std::string& Folder);

// Creates Folder when it is missing, then creates and removes a file in it.
// Empty when all of that works, otherwise why not.
std::string WhyNotWritable(const std::string& Folder);

} // namespace vyr
