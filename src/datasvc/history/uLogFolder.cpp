/*
 * Prepares the day file folder: names it, clears temporary files whose owning process is gone, and
 * tests writing by creating and removing a probe file.
 */
#include "datasvc/history/uLogFolder.h"

#include "platform/core/Errors.h"
#include "platform/files/Files.h"
#include "platform/process/ProcessId.h"

#include <memory>

namespace vyr {

std::string DayFileFolder(const std::string& Path) {
    return Path + "Log/Monitor/";
}

int RemoveLeftoverTempFiles(const std::string& Folder) {
    int removed = 0;
    for (const std::string& name : FileSystem().ListFolder(Folder)) {
        const int owner = TempFileOwner(name);
        // A negative owner marks a name that is no temporary file, so day files are passed over.
        if (owner < 0 || ProcessIsRunning(owner))
            continue;
        FileSystem().RemoveFileQuietly(Folder + name);
        ++removed;
    }
    return removed;
}

std::string WhyNotWritable(const std::string& Folder) {
    try {
        FileSystem().RequireFolder(Folder);
        // The process id keeps services that probe the same folder at once apart.
        const std::string probe = Folder + ".write-test" + std::to_string(CurrentProcessId());
        // A probe left by a process of ours with the same id is in the way once.
        FileSystem().RemoveFileQuietly(probe);
        std::unique_ptr<TFile> file = FileSystem().CreateNewFile(probe, {});
        if (!file)
            return "the test file " + QuotedName(probe) + " cannot be replaced";
        file->Close();
        file.reset();
        FileSystem().RemoveFileQuietly(probe);
        return {};
    } catch (const EVyrError& e) {
        // Failures raised above become the returned reason, so the caller needs no handler for
        // EVyrError.
        return e.what();
    }
}

} // namespace vyr
