// The POSIX file system's folders: every missing level is made, and a level
// that cannot be made is named with the system's reason, the same text for
// every file that waits for it.
#include "platform/core/Errors.h"
#include "platform/files/Files.h"
#include "platform/files/PosixFileSystem.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace vyr {
namespace {

using test::TTempFolder;

TEST(PosixFolders, EveryMissingLevelIsMade) {
    TTempFolder temp;
    const std::string deep = temp.FolderWithSlash() + "Log/Monitor/";
    PosixFileSystem().RequireFolder(deep);
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    PosixFileSystem().RequireFolderOf(deep + "1_2026_12_14_Monitor.log"); // there already: nothing to do
    EXPECT_TRUE(PosixFileSystem().CreateFolders(temp.FolderWithSlash() + "Log/Messages"));
    EXPECT_TRUE(std::filesystem::is_directory(temp.File("Log/Messages")));
}

// A file where a folder should be: the level that is no folder is named,
// with the reason, for each file below it alike.
TEST(PosixFolders, ALevelThatCannotBeMadeIsNamedWithTheReason) {
    TTempFolder temp;
    temp.WriteFile("Log", "a file, not a folder");
    const std::string level = temp.FolderWithSlash() + "Log";
    const std::string expected = "Cannot create folder \"" + level + "\": Not a directory";
    for (const std::string file :
         {"Log/Monitor/1_2026_12_14_Monitor.log", "Log/Monitor/2_2026_12_14_Monitor.log",
          "Log/Messages/2026_12_14_Messages.jsonl"}) {
        try {
            PosixFileSystem().RequireFolderOf(temp.FolderWithSlash() + file);
            ADD_FAILURE() << file << ": no error";
        } catch (const EOSError& e) {
            EXPECT_EQ(e.what(), expected) << file;
            EXPECT_EQ(e.Code(), ENOTDIR) << file;
        }
    }
    EXPECT_FALSE(PosixFileSystem().CreateFolders(level + "/Monitor"));
}

} // namespace
} // namespace vyr
