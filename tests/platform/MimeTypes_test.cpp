/*
 * Checks how a file name is turned into a content type, first from the built-in table and then
 * with a mime.types file laid over it. Entries of the file win over built-in ones, built-in ones
 * remain where the file is silent, and an unknown extension falls back to
 * application/octet-stream. The last test covers the shared system instance and the free function.
 */
#include "platform/net/MimeTypes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace vyr {
namespace {

TEST(TMimeTypes, BuiltInTableAndFallback) {
    const TMimeTypes types;
    EXPECT_EQ(types.ContentTypeForFile("/www/index.HTML"), "text/html");
    EXPECT_EQ(types.ContentTypeForFile("a/style.css"), "text/css");
    EXPECT_EQ(types.ContentTypeForFile("app.js"), "text/javascript");
    EXPECT_EQ(types.ContentTypeForFile("g.png"), "image/x-png");
    EXPECT_EQ(types.ContentTypeForFile("g.JPEG"), "image/jpeg");
    EXPECT_EQ(types.ContentTypeForFile("g.bmp"), "image/bmp");
    EXPECT_EQ(types.ContentTypeForFile("page.php"), "application/octet-stream");
    // "jscript" begins with the known "js", so this fails if extensions are matched by prefix.
    EXPECT_EQ(types.ContentTypeForFile("x.jscript"), "application/octet-stream");
    EXPECT_EQ(types.ContentTypeForFile("noextension"), "application/octet-stream");
    // The dot belongs to the folder, so the name itself has no extension.
    EXPECT_EQ(types.ContentTypeForFile("dir.d/noextension"), "application/octet-stream");
    EXPECT_EQ(types.ContentTypeForFile("archive.tar.gz"), "application/octet-stream");
}

TEST(TMimeTypes, FileOverlaysTheBuiltInTable) {
    // The process id in the name keeps test runs in parallel from overwriting each other's file.
    const auto path = std::filesystem::temp_directory_path() / ("vyr_mime_" + std::to_string(::getpid()));
    {
        std::ofstream file(path);
        file << "# comment line\n"
                "image/png\t\tpng\n"
                "application/x-httpd-php  php phtml # trailing comment\n"
                "text/plain txt\n"
                "broken-line-without-slash foo\n";
    }
    const TMimeTypes types(path.string());
    // Removing the file before the lookups shows that the constructor has already read what it
    // needs.
    std::filesystem::remove(path);
    EXPECT_EQ(types.ContentTypeForFile("g.PNG"), "image/png");                 // registered type wins
    EXPECT_EQ(types.ContentTypeForFile("p.phtml"), "application/x-httpd-php"); // only in the file
    EXPECT_EQ(types.ContentTypeForFile("index.html"), "text/html");            // only built in
    // The line for "foo" has no slash in its type, so it is skipped and the fallback applies.
    EXPECT_EQ(types.ContentTypeForFile("x.foo"), "application/octet-stream");
}

TEST(TMimeTypes, MissingFileLeavesBuiltInTable) {
    const TMimeTypes types("/nonexistent/mime.types");
    EXPECT_EQ(types.ContentTypeForFile("g.png"), "image/x-png");
}

TEST(TMimeTypes, SystemTableIsSharedAndKnowsTheServedKinds) {
    EXPECT_EQ(&TMimeTypes::System(), &TMimeTypes::System());
    EXPECT_EQ(ContentTypeForFile("index.html"), "text/html");
    EXPECT_EQ(ContentTypeForFile("unknown.zzqq"), "application/octet-stream");
}

} // namespace
} // namespace vyr
