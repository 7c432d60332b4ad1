/*
 * Checks that file access stays confined to a folder, first on path strings and then on a real
 * folder tree. The IsBelow cases touch no files, while the fixture builds a www folder with a
 * secret beside it and reads through ReadFileBeneath. A refusal must come back as nullopt, also
 * when a link has taken the place of a name that was read before.
 */
#include "platform/files/Beneath.h"
#include "platform/files/Paths.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vyr {
namespace {

namespace fs = std::filesystem;

// A folder is not below itself, with or without a trailing slash, and a match must end at a
// separator: /srv/wwwx/a starts with the characters of /srv/www but lies beside it.
TEST(IsBelow, OnlyPathsInsideTheFolder) {
    struct TCase {
        const char* File;
        const char* Folder;
        bool Below;
    };
    for (const TCase& c :
         {TCase{"/srv/www/a.html", "/srv/www", true}, TCase{"/srv/www/a.html", "/srv/www/", true},
          TCase{"/srv/www/sub/a", "/srv/www", true}, TCase{"/srv/www", "/srv/www", false},
          TCase{"/srv/www/", "/srv/www", false}, TCase{"/srv/wwwx/a", "/srv/www", false},
          TCase{"/srv/a", "/srv/www", false}, TCase{"/a", "/", true}})
        EXPECT_EQ(IsBelow(c.File, c.Folder), c.Below) << c.File << " in " << c.Folder;
}

class ReadFileBeneathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FTemp.WriteFile("www/page.html", "page");
        FTemp.WriteFile("www/sub/deep.css", "deep");
        FTemp.WriteFile("secret.txt", "secret");
        FWww = FTemp.Path() / "www";
    }
    std::optional<std::string> Read(const std::string& rel) const {
        return ReadFileBeneath(FWww.string(), rel);
    }

    test::TTempFolder FTemp{"vyr-beneath"};
    fs::path FWww;
};

TEST_F(ReadFileBeneathTest, ReadsFilesBelowTheFolderAndNothingElse) {
    EXPECT_EQ(Read("page.html"), "page");
    EXPECT_EQ(Read("/sub/deep.css"), "deep");
    fs::create_symlink(FTemp.Path() / "secret.txt", FWww / "out.txt");
    // The target stays inside www and is readable under its own name, so this one is refused for
    // being a link, not for where it leads.
    fs::create_symlink("page.html", FWww / "inside.html");
    fs::create_symlink(FTemp.Path(), FWww / "updir");
    for (const char* refused :
         {"../secret.txt", "out.txt", "inside.html", "updir/secret.txt", "sub", "missing.html", ""})
        EXPECT_EQ(Read(refused), std::nullopt) << refused;
}

// The race a check-then-open-by-name has: the name was checked while it was
// a plain file, then a link to a file outside is put in its place.
TEST_F(ReadFileBeneathTest, ALinkSwappedInAfterTheCheckIsNotFollowed) {
    ASSERT_EQ(Read("page.html"), "page");
    fs::remove(FWww / "page.html");
    fs::create_symlink(FTemp.Path() / "secret.txt", FWww / "page.html");
    EXPECT_EQ(Read("page.html"), std::nullopt);
    // fs::remove deletes a directory only when it is empty, so the file goes first.
    fs::remove(FWww / "sub" / "deep.css");
    fs::remove(FWww / "sub");
    fs::create_symlink(FTemp.Path(), FWww / "sub");
    EXPECT_EQ(Read("sub/secret.txt"), std::nullopt);
}

} // namespace
} // namespace vyr
