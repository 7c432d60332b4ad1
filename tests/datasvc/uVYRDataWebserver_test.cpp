// The data web server: request helpers, and the answers of the routing table
// through the real worker and its HTTP server on a free port.
#include "datasvc/app/uVYRDataWebserver.h"
#include "datasvc/history/uMessageLog.h"
#include "datasvc/history/uMonLogThread.h"
#include "datasvc/history/uPendingSamples.h"
#include "datasvc/web/uCsvAnswer.h"
#include "datasvc/web/uGraphAnswer.h"
#include "datasvc/web/uStaticFiles.h"
#include "platform/core/MainThread.h"
#include "platform/core/DateTime.h"
#include "platform/net/MimeTypes.h"
#include "platform/core/Regional.h"
#include "shared/uSettings.h"
#include "platform/files/Files.h"
#include "support/Catalogue.h"
#include "support/FaultyFileSystem.h"
#include "support/FreePort.h"
#include "support/HttpTestClient.h"
#include "support/LogLines.h"
#include "support/SlowClients.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vyr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FreePort;
using test::TTempFolder;
using TRawResponse = test::THttpReply;

// ---- Request helpers ----------------------------------------------------------

TEST(GetFileKind, ExtensionsInAnyCase) {
    // The leading dot belongs to the key, so "html" without it is unknown. The whole extension has
    // to match, which is why ".html.bak" is unknown although it begins with a known one. Letter
    // case plays no part: ".HTM" and ".html" give the same kind.
    const std::vector<std::pair<std::string, TFileKind>> cases = {
        {".html", TFileKind::fkHtml},   {".HTM", TFileKind::fkHtml},        {".css", TFileKind::fkCss},
        {".php", TFileKind::fkPhp},     {".JScript", TFileKind::fkScript},  {".js", TFileKind::fkScript},
        {".png", TFileKind::fkPng},     {".Bmp", TFileKind::fkBmp},         {".jpg", TFileKind::fkJpeg},
        {".JPEG", TFileKind::fkJpeg},   {".json", TFileKind::fkJson},       {".VYR", TFileKind::fkVyr},
        {".Csv", TFileKind::fkCsv},     {".txt", TFileKind::fkUnknown},     {"", TFileKind::fkUnknown},
        {"html", TFileKind::fkUnknown}, {".html.bak", TFileKind::fkUnknown}};
    for (const auto& [ext, kind] : cases)
        EXPECT_EQ(GetFileKind(ext), kind) << ext;
}

TEST(MapDocument, DocumentsBecomePathsBelowTheWebFolder) {
    // The empty document, "/" and "//" become the index page. Three slashes do not: "///" comes
    // out as "//", which has no extension. A folder such as "/sub/" is not turned into an index
    // page of its own, and letter case is kept because the path is later looked up on disk.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        // document, RelPath, extension
        {"", "/index.html", ".html"},   {"/", "/index.html", ".html"},
        {"//", "/index.html", ".html"}, {"/SUB/Page.HTML", "/SUB/Page.HTML", ".HTML"},
        {"/sub/", "/sub/", ""},         {"///", "//", ""},
        {"/a.b/c", "/a.b/c", ""},       {"/x.tar.gz", "/x.tar.gz", ".gz"},
        {"/.vyr", "/.vyr", ".vyr"},     {"/a/b/anything.JSON", "/a/b/anything.JSON", ".JSON"},
    };
    for (const auto& [document, relPath, ext] : cases) {
        EXPECT_EQ(MapDocument(document), relPath) << document;
        // The extension starts at the last dot behind the last slash. "/x.tar.gz" therefore gives
        // ".gz", "/a.b/c" gives nothing because its dot is in a folder name, and "/.vyr" is all
        // extension, so a document without a base name still has a kind.
        EXPECT_EQ(ExtractFileExt(MapDocument(document)), ext) << document;
    }
}

TEST(GetParamValue, CaseInsensitiveNameLastOccurrenceWins) {
    // The order of the entries matters here. "Format=png" stands behind "format=json" and wins,
    // and "=x" stands behind "flag", so the lookup of the empty name ends at "x". "Start=a=b" is
    // split at its first equals sign, which leaves "a=b" as the value.
    const std::vector<std::string> params = {"format=json", "Monitor=12-13", "Format=png", "flag",
                                             "=x",          "Start=a=b",     "Empty="};
    EXPECT_EQ(GetParamValue(params, "Format"), "png");
    EXPECT_EQ(GetParamValue(params, "FORMAT"), "png");
    EXPECT_EQ(GetParamValue(params, "monitor"), "12-13");
    EXPECT_EQ(GetParamValue(params, "Start"), "a=b");
    EXPECT_EQ(GetParamValue(params, "Empty"), "");
    EXPECT_EQ(GetParamValue(params, "Missing"), "");
    EXPECT_EQ(GetParamValue(params, "flag"), "");
    EXPECT_EQ(GetParamValue(params, ""), "x"); // an entry without "=" has an empty name and value
    EXPECT_TRUE(IsJsonFormat("JSON"));
    EXPECT_TRUE(IsJsonFormat("json"));
    // The comparison ignores case but trims nothing, so a trailing blank makes it another format.
    EXPECT_FALSE(IsJsonFormat("json "));
    EXPECT_FALSE(IsJsonFormat(""));
}

// ---- A web folder on disk ------------------------------------------------------

TEST(ResolveWebFile, OnlyRegularFilesInsideTheWebFolder) {
    TTempFolder folder{"vyrdata"};
    const std::string root = folder.FolderWithSlash();
    // The secret lies next to www, not in it. The three links below cover the ways a link can
    // lead: out.html leaves the web folder, in.html stays in it, and up points to the parent of
    // www, so a path through it may end outside or come back.
    folder.WriteFile("secret.html", "outside");
    folder.WriteFile("www/index.html", "inside");
    folder.WriteFile("www/sub/page.html", "inside");
    fs::create_symlink(root + "secret.html", root + "www/out.html");
    fs::create_symlink(root + "www/index.html", root + "www/in.html");
    fs::create_directory_symlink(root, root + "www/up");
    const std::string www = root + "www";
    EXPECT_EQ(ResolveWebFile(www, "/index.html"), www + "/index.html");
    EXPECT_EQ(ResolveWebFile(www, "/sub/page.html"), www + "/sub/page.html");
    // Doubled slashes collapse in the result, while a link keeps its own name: "/in.html" resolves
    // to www/in.html and not to the index.html it points to. The check follows links, but the
    // returned path does not.
    EXPECT_EQ(ResolveWebFile(www, "//sub//page.html"), www + "/sub/page.html");
    EXPECT_EQ(ResolveWebFile(www, "/in.html"), www + "/in.html");
    EXPECT_EQ(ResolveWebFile(www, "/up/www/index.html"), www + "/up/www/index.html"); // leads back inside
    // None of these may give a path. "/sub/../index.html" would end inside the web folder and is
    // still refused, so a ".." part is enough for a refusal. The entry with a zero byte needs its
    // explicit length, as a plain literal would end at that byte. The last entry puts an absolute
    // path behind the slashes; joined by std::filesystem as an absolute path it would replace the
    // web folder instead of extending it.
    for (const std::string& relPath :
         std::vector<std::string>{"/../secret.html", "/sub/../../secret.html", "/sub/../index.html",
                                  "/out.html", "/up/secret.html", "/sub", "/sub/", "/", "//", "/missing.html",
                                  std::string("/index.html\0.png", 15), "//" + root + "secret.html"})
        EXPECT_EQ(ResolveWebFile(www, relPath), std::nullopt) << relPath;
    // A web folder that does not exist gives the same empty result as a missing file; the caller
    // gets no exception to handle.
    EXPECT_EQ(ResolveWebFile(root + "nowww", "/index.html"), std::nullopt);
}

// ---- The worker with its HTTP server ---------------------------------------

using test::AddMonitor;

// Runs a real worker on a temporary folder. A test writes its files, calls StartWorker, then feeds
// values through ComSvrGetData and reads answers with Get. Members are destroyed in reverse order,
// so the worker goes before the folder it works in and before the regional settings it formats
// with.
class DataWebserverTest : public ::testing::Test {
  protected:
    // Fixes the decimal separator for the length of a test, so that expected texts such as "21.50"
    // do not depend on the regional settings of the machine.
    DataWebserverTest() : FPoint(PointSeparator()) {}

    static TRegionalSettings PointSeparator() {
        TRegionalSettings settings;
        settings.DecimalSeparator = '.';
        return settings;
    }

    // Has to run before a worker starts, as the worker takes its port, interpreter and monitors
    // from these two files. Port 0 lets the system pick a free one, and an empty PHP path means no
    // interpreter, so .php files are then handled as text pages.
    void WriteConfiguration(int32_t webServerPort, const std::string& pathToPhp = {}) {
        TSettings settings;
        settings.SetWebServerPort(webServerPort);
        settings.SetPathToPHP(pathToPhp);
        // Monitor 13 is in the catalogue below but not in this list.
        // FailedRequestAnswers500AndTellsTheWebLog depends on that difference.
        settings.SetMonitorListe({12});
        settings.SaveToFile(FFolder.FolderWithSlash() + "settings.dat");
        TMonitorList catalogue;
        // The factor 0.1 turns a raw value into the shown one: 215 becomes 21.50. The value saved
        // here does not reach a page, since a worker that has had no intake yet shows 0.00.
        AddMonitor(catalogue, 12, "Kessel", TEinheit::ehGrad, 0.1, 215);
        // A door is shown as a word instead of a number: raw 0 reads "Offen" and raw 1 reads
        // "Geschlossen".
        AddMonitor(catalogue, 13, "Brenner", TEinheit::ehTuer, 1, 0);
        catalogue.SaveToJSONFile(FFolder.FolderWithSlash() + "monitorlist.json");
    }

    // Prepare: what is set on the worker before it starts.
    void StartWorker(int32_t webServerPort = 0, const std::string& pathToPhp = {},
                     const std::function<void(TVYRDataWebserver&)>& prepare = {}) {
        WriteConfiguration(webServerPort, pathToPhp);
        // Created suspended so that prepare can set options and callbacks, or replace files,
        // before the worker's thread runs. The port the server listens on comes from the settings
        // file written above, not from the FreePort() passed here.
        FWorker = TThread::CreateSuspended<TVYRDataWebserver>(FFolder.FolderWithSlash(), FreePort());
        if (prepare)
            prepare(*FWorker);
        FWorker->Start();
        // Waits up to 500 times 10 ms, that is five seconds. A listening port of 0 means the
        // server is not up yet; the check of Finished() ends the wait early when the worker has
        // given up, and the assertion below then prints its reason.
        for (int i = 0; i < 500 && FWorker->ListeningPort() == 0 && !FWorker->Finished(); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_NE(FWorker->ListeningPort(), 0) << FWorker->FatalError();
        // The log thread sets up today's history on its own thread (handing
        // its log lines to this, the main thread): a poll before that is not kept.
        for (int i = 0; i < 500 && !FWorker->HistoryReady() && !FWorker->Finished(); ++i) {
            TMainThread::ProcessPending();
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(FWorker->HistoryReady()) << FWorker->FatalError();
    }

    // The pointer is empty when a test has dropped its worker itself. For a test that has already
    // stopped its worker this is a second Terminate, after which WaitFor returns at once because
    // the thread has ended.
    void TearDown() override {
        if (FWorker) {
            FWorker->Terminate();
            EXPECT_TRUE(FWorker->WaitFor(5s));
        }
    }

    TRawResponse Get(const std::string& target, const std::string& method = "GET") {
        // HttpRequest gives an empty optional when no answer arrives; value() then throws, which
        // fails the test at this request instead of letting it compare an empty reply.
        return test::HttpRequest(FWorker->ListeningPort(), method, target, {}, 20s).value();
    }

    TScopedRegionalOverride FPoint;
    TTempFolder FFolder{"vyrdata"};
    TThread::TPtr<TVYRDataWebserver> FWorker;
};

TEST_F(DataWebserverTest, TextPagesWithPlaceholdersAndCrLfLineBreaks) {
    // In the middle two hash signs meet: the first closes the value's placeholder and the second
    // opens that of the unit. The parser has to take them apart to give "21.50°".
    FFolder.WriteFile("www/index.html",
                      "<p>#[Monitor(12)<name>]#: #[Monitor(12)<wert>]##[Monitor(12)<einheit>]#</p>\n<p>"
                      "#[Monitor(13)<wert>]#</p>");
    // Holds a lone CR, a CR LF pair and no break at its end. A text page leaves with CR LF
    // throughout and one more at the end, so this becomes "a\r\nb\r\nc\r\n". The empty page
    // further down stays empty and gets no break.
    FFolder.WriteFile("www/SUB/Page.HTML", "a\rb\r\nc");
    FFolder.WriteFile("www/app.js", "var v = \"#[Monitor(12)<wert>]#\";\n");
    FFolder.WriteFile("www/style.css", "/* #[Monitor(13)<name>]# */");
    FFolder.WriteFile("www/empty.html", "");
    // The byte E4 followed by "l" is not valid UTF-8, so the page is read as Windows-1252 and sent
    // as UTF-8, where the letter takes the two bytes C3 A4. The next file is UTF-8 already; there
    // the byte order mark at its beginning must be gone from the answer.
    FFolder.WriteFile("www/cp1252.html", "K\xE4lte");
    FFolder.WriteFile("www/utf8bom.html", "\xEF\xBB\xBFK\xC3\xA4lte");
    FFolder.WriteFile("www/page.php", "<?php echo 1; ?> #[Monitor(12)<wert>]#");
    FFolder.WriteFile("www/loop.html", "#[Monitor(99)<wert>]# #[Monitor(12)<wert>]#");
    StartWorker();
    // Hands the worker an answer as a poll would, on the test's thread. 215 times 0.1 makes the
    // 21.50 of the table below; monitor 13 is not mentioned, keeps its 0 and therefore reads
    // "Offen".
    FWorker->ComSvrGetData(R"({"Data":[{"Index":12,"Wert":215}]})");
    struct TCase {
        std::string Target;
        std::string Body;
        std::string File;
    };
    const std::vector<TCase> cases = {
        {"/", "<p>Kessel: 21.50°</p>\r\n<p>Offen</p>\r\n", "index.html"},
        {"//", "<p>Kessel: 21.50°</p>\r\n<p>Offen</p>\r\n", "index.html"},
        {"/index.html?x=1", "<p>Kessel: 21.50°</p>\r\n<p>Offen</p>\r\n", "index.html"},
        {"/SUB/Page.HTML", "a\r\nb\r\nc\r\n", "Page.HTML"},
        {"/app.js", "var v = \"21.50\";\r\n", "app.js"},
        {"/style.css", "/* Brenner */\r\n", "style.css"},
        {"/empty.html", "", "empty.html"},
        {"/cp1252.html", "K\xC3\xA4lte\r\n", "cp1252.html"},
        {"/utf8bom.html", "K\xC3\xA4lte\r\n", "utf8bom.html"},
        {"/page.php", "<?php echo 1; ?> 21.50\r\n", "page.php"}, // no interpreter configured
        {"/loop.html", "#[Monitor(99)<wert>]# 21.50\r\n", "loop.html"},
    };
    for (const TCase& c : cases) {
        const TRawResponse response = Get(c.Target);
        EXPECT_EQ(response.Status, 200) << c.Target;
        EXPECT_EQ(response.Reason, "OK") << c.Target;
        EXPECT_EQ(response.Body, c.Body) << c.Target;
        // The type follows from the file that is sent and not from the requested target: "/" and
        // "/index.html?x=1" both answer with the type of index.html. Since text pages are
        // converted to UTF-8, the charset is added whatever encoding the file had.
        EXPECT_EQ(response.Header("Content-Type"), ContentTypeForFile(c.File) + "; charset=utf-8")
            << c.Target;
        // Text pages are meant to be shown, so they carry no file name to save under; the pictures
        // in the next test do.
        EXPECT_EQ(response.Header("Content-Disposition"), "") << c.Target;
    }
    const TRawResponse head = Get("/", "HEAD");
    EXPECT_EQ(head.Status, 200);
    EXPECT_EQ(head.Body, "");
}

TEST_F(DataWebserverTest, ImagesAndJsonFilesAreSentAsTheyAre) {
    // The length is explicit because the data holds zero bytes at which a plain literal would end.
    // It is 21 characters plus the literal's closing zero, 22 in all. The single LF and the CR LF
    // pairs in it would show if a picture went through the line break handling of text pages.
    const std::string png("\x89PNG\r\n\x1A\n\0\0\r\n binary \n", 22);
    FFolder.WriteFile("www/img/pic.png", png);
    FFolder.WriteFile("www/photo.JPG", "\xFF\xD8\xFF jpeg");
    // A .json file that exists in the web folder is sent itself, byte for byte and without a
    // charset. Other .json names are answered with the monitor catalogue, as
    // CatalogueAndValueEndpointsFollowTheIntake shows.
    FFolder.WriteFile("www/static.json", "{\"mine\": true}\n");
    StartWorker();
    const TRawResponse image = Get("/img/pic.png");
    EXPECT_EQ(image.Status, 200);
    EXPECT_EQ(image.Reason, "OK");
    EXPECT_EQ(image.Body, png);
    EXPECT_EQ(image.Header("Content-Type"), ContentTypeForFile("pic.png"));
    EXPECT_EQ(image.Header("Content-Disposition"), "attachment; filename=\"pic.png\";");
    const TRawResponse photo = Get("/photo.JPG");
    EXPECT_EQ(photo.Body, "\xFF\xD8\xFF jpeg");
    EXPECT_EQ(photo.Header("Content-Type"), "image/jpeg");
    EXPECT_EQ(photo.Header("Content-Disposition"), "attachment; filename=\"photo.JPG\";");
    const TRawResponse json = Get("/static.json");
    EXPECT_EQ(json.Status, 200);
    EXPECT_EQ(json.Body, "{\"mine\": true}\n");
    EXPECT_EQ(json.Header("Content-Type"), "application/json");
}

TEST_F(DataWebserverTest, MissingFilesUnknownKindsFoldersAndWaysOutOfTheWebFolder) {
    // This file exists but is of an unknown kind, and gets a body that says so. "/missing.txt" in
    // the list below has the same extension and gets an empty body, so the two answers tell an
    // unserved kind from a missing file.
    FFolder.WriteFile("www/readme.txt", "text");
    FFolder.WriteFile("www/sub/page.html", "page");
    FFolder.WriteFile("x.html", "outside the web folder");
    fs::create_symlink(FFolder.FolderWithSlash() + "x.html", FFolder.FolderWithSlash() + "www/link.html");
    StartWorker();
    const TRawResponse unknown = Get("/readme.txt");
    EXPECT_EQ(unknown.Status, 404);
    EXPECT_EQ(unknown.Reason, "File not found");
    EXPECT_EQ(unknown.Body, "Unknown Filetype");
    EXPECT_EQ(unknown.Header("Content-Type"), "text/html");
    // The ways out are tried plainly, percent-encoded in both letter cases, with encoded slashes,
    // with an encoded backslash, through a link and with an encoded zero byte. They have to look
    // exactly like a missing file, so the answer does not give away that something exists outside
    // the web folder.
    for (const std::string& target : std::vector<std::string>{
             "/missing.txt", "/missing.html", "/missing.png", "/sub/", "/sub", "/../settings.dat",
             "/../x.html", "/%2E%2E/x.html", "/sub/..%2F..%2Fx.html", "/sub/%2e%2e/%2e%2e/x.html",
             "/link.html", "/sub/page.html%00.png", "/..%5Cx.html"}) {
        const TRawResponse response = Get(target);
        EXPECT_EQ(response.Status, 404) << target;
        EXPECT_EQ(response.Reason, "File not found") << target;
        EXPECT_EQ(response.Body, "") << target;
    }
    EXPECT_EQ(Get("/sub/page.html").Body, "page\r\n");
}

// A catalogue edited for another controller leaves the placeholders of the
// monitors it lost as they stand; the others are filled, and each such
// placeholder is told once per page and index, not per request.
TEST_F(DataWebserverTest, PlaceholderOfAMonitorNotInTheCatalogueIsToldOncePerPageAndIndex) {
    // Two unknown monitors on this page and one on the next make three pairs of page and index.
    // Monitor 99 is named on both pages and so counts twice.
    FFolder.WriteFile("www/a.html", "#[Monitor(99)<wert>]# #[Monitor(12)<wert>]# #[Monitor(98)<name>]#");
    FFolder.WriteFile("www/b.html", "#[Monitor(99)<name>]#|#[Monitor(13)<wert>]#");
    StartWorker();
    FWorker->ComSvrGetData(R"({"Data":[{"Index":12,"Wert":215}]})");
    // Capturing begins after the start, so that the log holds what the requests caused and not the
    // worker's start lines.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Get("/a.html").Body, "#[Monitor(99)<wert>]# 21.50 #[Monitor(98)<name>]#\r\n");
        EXPECT_EQ(Get("/b.html").Body, "#[Monitor(99)<name>]#|Offen\r\n");
    }
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string www = FFolder.FolderWithSlash() + "www/";
    EXPECT_EQ(
        test::LinesWith(log, www + "a.html: a placeholder names monitor 99, which is not in the catalogue"),
        1)
        << log;
    EXPECT_EQ(test::LinesWith(log, www + "a.html: a placeholder names monitor 98,"), 1) << log;
    EXPECT_EQ(test::LinesWith(log, www + "b.html: a placeholder names monitor 99,"), 1) << log;
    // Three rounds over three unknown placeholders would give nine lines if each request told them
    // anew.
    EXPECT_EQ(test::LinesWith(log, "a placeholder names monitor"), 3) << log;
}

// Without its web folder the service still runs; a page request is told
// where the folder belongs instead of getting an empty 404, and the log
// says it once (at the start), however many requests come.
TEST_F(DataWebserverTest, WithoutAWebFolderAPageSaysWhereItBelongs) {
    // Has to come before StartWorker, because the line about the missing folder is written while
    // the worker starts. No file is written below www in this test, so the folder does not exist.
    testing::internal::CaptureStderr();
    StartWorker();
    const std::string www = FFolder.FolderWithSlash() + "www";
    for (const std::string& target :
         {std::string("/"), std::string("/index.html"), std::string("/pic.png")}) {
        const TRawResponse page = Get(target);
        EXPECT_EQ(page.Status, 404) << target;
        EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8") << target;
        // The page names the full path of the folder, so that whoever sees it knows where to put
        // the files.
        EXPECT_NE(page.Body.find("<code>" + www + "</code>"), std::string::npos) << page.Body;
        EXPECT_NE(page.Body.find("Kein Web-Ordner"), std::string::npos) << page.Body;
    }
    EXPECT_EQ(Get("/monitors.json").Status, 200) << "what needs no web folder is served";
    EXPECT_EQ(Get("/metrics").Status, 200);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(test::LinesWith(log, www + ": missing; no pages are served"), 1) << log;
}

// A catalogue the service cannot read does not stop it: the page learns
// what is wrong from the catalogue's JSON instead of blaming the com
// service for the missing values. A good one says nothing there, and the
// start line says how the file was read.
TEST_F(DataWebserverTest, ACatalogueThatCannotBeReadIsNamedInTheCatalogueJson) {
    struct TCase {
        std::string File;
        std::string ErrorHas; // empty: no CatalogueError
        std::size_t Monitors;
    };
    // The second entry carries its index as text. Reading stops with an error there, but the entry
    // before it is kept, hence one monitor. The cut-off document of the next case does not parse
    // at all and leaves none.
    const std::string wrongShape =
        R"({"SH":[{"Index":12,"Name":"Kessel","Einheit":1,"Faktor":0.1},{"Index":"13"}]})";
    // In the third case the byte FC makes the text invalid as UTF-8. It is read as Windows-1252
    // instead, which is not an error: the JSON carries no CatalogueError, and the start line names
    // the encoding.
    for (const TCase& c : {TCase{wrongShape, "\"Index\" is not an integer number", 1},
                           TCase{"{\"SH\":[{\"Index\":12,", "not valid JSON", 0},
                           TCase{"{\"SH\":[{\"Index\":12,\"Name\":\"K\xFChl\",\"Einheit\":1}]}", "", 1}}) {
        SCOPED_TRACE(c.File);
        testing::internal::CaptureStderr();
        // StartWorker first writes a good catalogue of its own. The prepare step runs after that
        // and before the thread starts, which is the moment at which the file can be replaced.
        StartWorker(0, {}, [&](TVYRDataWebserver&) { FFolder.WriteFile("monitorlist.json", c.File); });
        const std::string log = testing::internal::GetCapturedStderr();
        const nlohmann::json doc = nlohmann::json::parse(Get("/monitors.json").Body);
        EXPECT_EQ(doc["SH"].size(), c.Monitors);
        if (c.ErrorHas.empty()) {
            EXPECT_FALSE(doc.contains("CatalogueError")) << doc.dump();
            EXPECT_EQ(
                test::LinesWith(log, "1 monitors in the catalogue (monitorlist.json read as Windows-1252)"),
                1)
                << log;
        } else {
            const std::string error = doc.value("CatalogueError", "");
            // rfind with position 0 tests for a beginning: the message has to start with the full
            // path of the catalogue file.
            EXPECT_EQ(error.rfind(FFolder.FolderWithSlash() + "monitorlist.json: ", 0), 0u) << error;
            EXPECT_NE(error.find(c.ErrorHas), std::string::npos) << error;
            EXPECT_EQ(test::LinesWith(log, error), 1) << "the log said the same: " << log;
        }
        // The cases share one folder, so each worker is stopped and dropped before the next one
        // starts on the same files.
        FWorker->Terminate();
        ASSERT_TRUE(FWorker->WaitFor(5s));
        FWorker.reset();
    }
}

// A folder without its files starts, and says in one line each which file
// it misses and what it does without it, before its start line.
TEST(DataWebserverStart, AnEmptyFolderTellsEachMissingFileInOneLine) {
    TTempFolder folder{"vyrdata-empty"};
    testing::internal::CaptureStderr();
    // The fixture is not used here because its StartWorker writes settings and a catalogue, and
    // this test needs both to be missing.
    auto worker = TThread::CreateSuspended<TVYRDataWebserver>(folder.FolderWithSlash(), FreePort());
    worker->Start();
    for (int i = 0; i < 500 && !worker->HistoryReady() && !worker->Finished(); ++i) {
        TMainThread::ProcessPending();
        std::this_thread::sleep_for(10ms);
    }
    // Remembered now and asserted later, so that a failure cannot leave the test with the worker
    // running or the capture still open.
    const bool ready = worker->HistoryReady();
    worker->Terminate();
    EXPECT_TRUE(worker->WaitFor(5s));
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ready) << log;
    const std::string dir = folder.FolderWithSlash();
    const std::vector<std::string> told = {
        dir + "settings.dat: missing; running with the defaults (a web port the system picks, no monitor "
              "polled or logged)",
        dir + "monitorlist.json: missing; the catalogue of monitors is empty",
        dir + "www: missing; no pages are served"};
    // Position of the line found last. Requiring each next position to be no smaller checks the
    // order settings, catalogue, web folder.
    std::size_t before = 0;
    for (const std::string& line : told) {
        EXPECT_EQ(test::LinesWith(log, line), 1) << log;
        const std::size_t at = log.find(line);
        EXPECT_TRUE(at != std::string::npos && at >= before) << "in this order: " << log;
        before = at;
    }
    EXPECT_GT(log.find("VYRDataWebserver: started in " + dir), before) << log;
}

// The body of a chunked answer, its chunks joined; "cut" when the last
// chunk is missing.
std::string Dechunk(const std::string& body) {
    std::string joined;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t lineEnd = body.find("\r\n", pos);
        if (lineEnd == std::string::npos)
            return "cut";
        // The chunk size is hexadecimal and is followed by the data and one more CR LF. For
        // "5\r\nhello\r\n0\r\n\r\n" the line ends at 1, five characters are taken from position 3,
        // and pos moves to 1 + 2 + 5 + 2 = 10, where the closing "0" stands. If the body ends
        // inside a chunk, pos lies behind its end and the next search finds nothing.
        const std::size_t size = std::stoul(body.substr(pos, lineEnd - pos), nullptr, 16);
        if (size == 0)
            return joined;
        joined += body.substr(lineEnd + 2, size);
        pos = lineEnd + 2 + size + 2;
    }
}

TEST_F(DataWebserverTest, CsvDocumentsStreamTheHistoryOfTheDayFiles) {
    const TDateTime day = EncodeDate(2026, 12, 14);
    TMonLogList list;
    list.SetDate(day);
    list.SetMIndex(12);
    // Three samples ten seconds apart: 21.5 at 08:00:00, 22.5 at 08:00:10 and 23.5 at 08:00:20.
    // The third lies behind the requested end and must not appear.
    for (int i = 0; i < 3; ++i) {
        auto log = std::make_unique<TMonLog>();
        log->SetDateTime(day + EncodeTime(8, 0, 10 * i, 0));
        log->SetMIndex(12);
        log->SetWert(21.5 + i);
        list.Add(std::move(log));
    }
    // Saved before the worker starts, under the name the service itself uses for this monitor and
    // day, so the request reads it as ordinary history.
    list.SaveToFile(DayFileName(FFolder.FolderWithSlash(), 12, day));
    StartWorker();

    // The extension decides, in either letter case; folder and base name are free. The end is
    // inclusive: the sample at exactly 08:00:10 is part of the answer.
    const std::string target =
        "/export/history.CSV?Monitor=12-13&Start=2026-12-14%2008:00&End=2026-12-14%2008:00:10";
    const TRawResponse csv = Get(target);
    EXPECT_EQ(csv.Status, 200);
    EXPECT_EQ(csv.Header("Content-Type"), "text/csv; charset=utf-8");
    EXPECT_EQ(csv.Header("Transfer-Encoding"), "chunked");
    // The name carries the times to the minute, so start and end look the same although they are
    // ten seconds apart.
    EXPECT_EQ(csv.Header("Content-Disposition"),
              "attachment; filename=\"vyrmon-20261214T0800-20261214T0800.csv\"");
    int offsets[2];
    LocalUtcOffsets(day + EncodeTime(8, 0, 0, 0), offsets);
    // The first 19 characters of the ISO text are date and time, as in "2026-12-14T00:00:00". What
    // follows is the zone, taken from the service's own helpers so that the test passes in
    // whatever time zone it runs.
    const std::string zone = IsoLocalTime(day, offsets[0]).substr(19);
    // Monitor 13 has a column although it has no samples; its field stays empty, which leaves the
    // comma at the end of each row.
    EXPECT_EQ(Dechunk(csv.Body), "Zeit,Kessel [\xC2\xB0],Brenner\r\n"
                                 "2026-12-14T08:00:00" +
                                     zone +
                                     ",21.5,\r\n"
                                     "2026-12-14T08:00:10" +
                                     zone + ",22.5,\r\n");
    const TRawResponse head = Get(target, "HEAD");
    EXPECT_EQ(head.Status, 200);
    EXPECT_EQ(head.Body, "");
    const TRawResponse wrong = Get("/h.csv?Monitor=12&Start=someday");
    EXPECT_EQ(wrong.Status, 404);
    EXPECT_EQ(wrong.Body, "Wrong Param Start");
    const std::string metrics = Get("/metrics").Body;
    // The two are the GET and the HEAD request. The request with the wrong start was answered 404
    // and does not count under code 200.
    EXPECT_NE(metrics.find("vyrmon_http_requests_total{kind=\"csv\",code=\"200\"} 2"), std::string::npos)
        << metrics;
}

TEST_F(DataWebserverTest, FormatMessagesAnswersTheKeptMessagesAndTimeAxisGraphsChangeWithThem) {
    const TDateTime day = EncodeDate(2026, 12, 14);
    // A TDateTime counts in days, so an hour is a twenty-fourth. The result is in milliseconds
    // since the Unix epoch, the unit the messages are given in here.
    const auto at = [day](int hour) { return static_cast<int64_t>(ToUnixLocal(day + hour / 24.0)) * 1000; };
    const TControllerMessage fault{7, at(8), "St\xC3\xB6rung <b>F 21</b>"};
    const TControllerMessage cleared{8, at(9), "Ende"};
    const std::string file = MessageFileName(FFolder.FolderWithSlash(), day);
    // WriteFile takes a path relative to the temporary folder, while MessageFileName returns one
    // that starts with that folder, so the beginning is cut off.
    FFolder.WriteFile(file.substr(FFolder.FolderWithSlash().size()),
                      MessageLine(fault) + MessageLine(cleared));
    // Files written a while ago: graphs of them carry validators.
    const auto settle = [&file] { fs::last_write_time(file, fs::file_time_type::clock::now() - 1h); };
    settle();
    StartWorker();

    // The window from 07:00 to 08:30 takes in the message of 08:00 and leaves out that of 09:00.
    // The text with its umlaut and markup has to come back exactly as ControllerMessagesToJSON
    // writes it.
    const TRawResponse morning =
        Get("/graph.vyr?Format=messages&Start=2026-12-14%2007:00&End=2026-12-14%2008:30");
    EXPECT_EQ(morning.Status, 200);
    EXPECT_EQ(morning.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(morning.Body, ControllerMessagesToJSON({fault}));
    // Both messages lie in this range; with Count=1 it is the later one that is kept.
    EXPECT_EQ(Get("/x.VYR?format=Messages&Start=2026-12-14&End=2026-12-14%2023:00&Count=1").Body,
              ControllerMessagesToJSON({cleared}));
    const TRawResponse wrong = Get("/graph.vyr?Format=messages&Start=someday");
    EXPECT_EQ(wrong.Status, 404);
    EXPECT_EQ(wrong.Body, "Wrong Param Start");
    const std::string metrics = Get("/metrics").Body;
    EXPECT_NE(metrics.find("vyrmon_http_requests_total{kind=\"values\",code=\"200\"} 2"), std::string::npos)
        << metrics;

    // A message more: the time axis marks it, the default form does not draw it.
    const std::string graph = "/graph.vyr?Monitor=12&Width=300&Height=200&BackColor=clWhite&GraphColor=clRed&"
                              "Max=auto&PicType=png&Start=2026-12-14&End=2026-12-14%2023:59";
    // Both forms are requested before the new message is added, so that each has an earlier answer
    // to compare with.
    const TRawResponse timeBefore = Get(graph + "&Axis=time");
    const TRawResponse defaultBefore = Get(graph);
    TMessageLog(FFolder.FolderWithSlash()).Append({{9, at(10), "Neu"}});
    // Adding the message has made the file fresh again. Its time is set back once more because the
    // loop below expects an ETag on the later answers too.
    settle();
    const TRawResponse timeAfter = Get(graph + "&Axis=time");
    const TRawResponse defaultAfter = Get(graph);
    for (const TRawResponse* answer : {&timeBefore, &defaultBefore, &timeAfter, &defaultAfter}) {
        EXPECT_EQ(answer->Status, 200);
        EXPECT_FALSE(answer->Header("ETag").empty());
    }
    EXPECT_NE(timeAfter.Header("ETag"), timeBefore.Header("ETag"));
    EXPECT_TRUE(timeAfter.Body != timeBefore.Body);
    // The new message must not touch the form that does not draw it: the validator and the picture
    // stay the same, so a copy a browser has kept remains valid.
    EXPECT_EQ(defaultAfter.Header("ETag"), defaultBefore.Header("ETag"));
    EXPECT_TRUE(defaultAfter.Body == defaultBefore.Body);
}

TEST_F(DataWebserverTest, CatalogueAndValueEndpointsFollowTheIntake) {
    FFolder.WriteFile("www/live.html", "#[Monitor(12)<wert>]#|#[Monitor(13)<wert>]#");
    StartWorker();
    // No such files exist in the web folder, so these names get the catalogue. The charset in the
    // type tells it from a .json file sent as it is, and "/../monitorlist.json" is answered the
    // same way instead of reaching for the file above the web folder.
    for (const std::string& target :
         std::vector<std::string>{"/data.json", "/a/b/anything.JSON", "/../monitorlist.json"}) {
        const TRawResponse catalogue = Get(target);
        EXPECT_EQ(catalogue.Status, 200) << target;
        EXPECT_EQ(catalogue.Header("Content-Type"), "application/json; charset=utf-8");
        EXPECT_NE(catalogue.Body.find("\"Kessel\""), std::string::npos) << catalogue.Body;
        EXPECT_NE(catalogue.Body.find("\"Brenner\""), std::string::npos) << catalogue.Body;
    }
    // Values are run-time state: until the first intake they are 0.
    EXPECT_EQ(Get("/live.html").Body, "0.00|Offen\r\n");

    // Raw 300 times 0.1 gives the 30.00 below, and 1 turns the door to "Geschlossen". Index 99 is
    // not in the catalogue; it is passed over and does not spoil the rest of the answer.
    FWorker->ComSvrGetData(
        R"({"Data":[{"Index":12,"Wert":300},{"Index":99,"Wert":5},{"Index":13,"Wert":1}]})");
    EXPECT_EQ(Get("/live.html").Body, "30.00|Geschlossen\r\n");
    const std::string catalogue = Get("/data.json").Body;
    EXPECT_NE(catalogue.find("300"), std::string::npos) << catalogue;
    const TRawResponse values = Get("/x.vyr?Format=JSON&Monitor=12-99");
    EXPECT_EQ(values.Status, 200);
    EXPECT_EQ(values.Header("Content-Type").rfind("application/json", 0), 0u);
    EXPECT_NE(values.Body.find("\"Realwert\":30"), std::string::npos) << values.Body;
    EXPECT_NE(values.Body.find("\"Count\":2"), std::string::npos) << values.Body;
    // The last "Format" counts: this is an image request without a width.
    const TRawResponse image = Get("/x.vyr?format=json&Format=png");
    EXPECT_EQ(image.Status, 404);
    EXPECT_EQ(image.Body, "Wrong Param Width");

    // The intake logs the catalogue monitors it received into today's day files.
    for (int index : {12, 13}) {
        std::string bytes;
        EXPECT_TRUE(ReadDayFileWithPending(DayFileName(FFolder.FolderWithSlash(), index, Now()), bytes))
            << index;
    }
    // A document of the wrong shape is a failed poll (no longer raised); the values stay.
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(FWorker->ComSvrGetData(R"({"Data":"x"})"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Get("/live.html").Body, "30.00|Geschlossen\r\n");
}

// Today's samples of a monitor as readers see them: in its day file or
// owed to it until the next write-out.
int SamplesOf(const std::string& folder, int index) {
    std::string bytes;
    // A day file that cannot be read, or does not exist yet, counts as no samples.
    if (!ReadDayFileWithPending(DayFileName(folder, index, Now()), bytes))
        return 0;
    int samples = 0;
    // The records are read with what the header says about them, so the header is parsed first.
    // The callback counts and looks at no value.
    ParseDayFileRecords(bytes, ParseDayFileHeader(bytes), [&](const TDaySample&) { ++samples; });
    return samples;
}

int Lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Only what a poll brought is logged; an answer that is no received-values
// document logs nothing, changes no value and is told once while it lasts.
// One address that holds a thousand connections open with half a request
// head each locks out nobody else: another address gets pages, values and
// graphs at once.
TEST_F(DataWebserverTest, AThousandSlowConnectionsFromOneAddressLockOutNoOther) {
    // The client ends of the flood are open files of this test process, so its own limit has to
    // allow for them.
    if (!test::CanOpenMoreFiles(1000))
        GTEST_SKIP() << "the open-files limit is below a thousand connections";
    FFolder.WriteFile("www/index.html", "<p>#[Monitor(12)<wert>]#</p>");
    StartWorker();
    FWorker->ComSvrGetData(R"({"Data":[{"Index":12,"Wert":300}]})");
    const uint16_t port = FWorker->ListeningPort();

    test::TSlowClients flood(port, 1000);
    // Number of connections the server still holds after it has dropped those beyond its limit. It
    // must be above zero, or the requests below would be made against an idle server.
    const std::size_t held = flood.HeldOnceSettled(100);
    EXPECT_GT(held, 0u) << "the flood holds nothing, so it tests nothing";
    EXPECT_LE(held, 100u) << "the server holds what one address should not get";
    const struct {
        std::string Target;
        std::string ContentType;
    } requests[] = {
        {"/index.html", "text/html"},
        {"/monitors.json", "application/json"},
        {"/v.vyr?Format=json&Monitor=12", "application/json"},
        {"/g.vyr?Monitor=12&Width=200&Height=100&BackColor=clWhite&GraphColor=clRed&Max=50&PicType=png",
         "image/png"},
    };
    for (const auto& request : requests) {
        const TRawResponse answer =
            test::HttpRequest(port, "GET", request.Target, {}, 5s, "127.0.0.2").value();
        EXPECT_EQ(answer.Status, 200) << request.Target;
        EXPECT_EQ(answer.Header("Content-Type").rfind(request.ContentType, 0), 0u)
            << request.Target << ": " << answer.Header("Content-Type");
    }
    // Makes sure the other client got its answers while the flood was still held, and not because
    // the server had cut it off in between.
    EXPECT_EQ(flood.StillOpen(), held) << "the flood was cut before the other client was served";
}

// Polls `done` until it holds or `timeout` passes.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A burst of graph requests from one address waits for its turns without
// holding the request threads (it has more requests than there are threads):
// another address gets a page meanwhile, and its one graph is drawn after at
// most one more of the burst per place, not behind all of them; every graph
// is answered 200. Each bitmap drawn is shown on the main thread, this
// test's own: until the test takes them, renders hold their places.
TEST_F(DataWebserverTest, ABurstOfGraphsFromOneAddressWaitsItsTurnsWhileAnotherAddressIsServed) {
    FFolder.WriteFile("www/index.html", "<p>#[Monitor(12)<wert>]#</p>");
    // Shared between the worker's callback and the test, so the list lives as long as either needs
    // it. It has no lock: bitmaps are shown on the main thread, and the test reads the list on
    // that same thread.
    const auto drawn = std::make_shared<std::vector<int>>(); // widths, in the order drawn
    StartWorker(0, {}, [drawn](TVYRDataWebserver& worker) {
        // The test's pace, not the machine's, decides how long a turn may take.
        worker.SetRenderAdmissionOptions({.MaxWait = 60s});
        worker.SetOnDisplayBitmap([drawn](const TBitmap& bitmap) { drawn->push_back(bitmap.Width()); });
    });
    const uint16_t port = FWorker->ListeningPort();
    const TRenderAdmission& admission = FWorker->RenderAdmission();
    const std::size_t places = admission.RunLimit();
    // Has to be larger than the number of places so that a queue forms. With four places, for
    // example, 4 graphs would render and 20 would wait.
    const std::size_t burst = 24;
    const auto graph = [port](int width, const char* from) {
        // Each request gets a thread of its own because it blocks until its graph is drawn, and
        // that cannot happen before the main thread runs the display calls. Width and address are
        // copied, as the thread outlives this call.
        return std::async(std::launch::async, [=] {
            return test::HttpRequest(port, "GET",
                                     "/g.vyr?Monitor=12&Height=100&BackColor=clWhite&GraphColor=clRed&Max=50"
                                     "&PicType=png&Width=" +
                                         std::to_string(width),
                                     {}, 60s, from);
        });
    };

    std::vector<std::future<std::optional<TRawResponse>>> fromA;
    for (std::size_t i = 0; i < burst; ++i)
        fromA.push_back(graph(200, "127.0.0.1"));
    // A stable state and no lucky moment: renders hold their places until the test runs
    // ProcessPending, so the number that waits stays at burst minus places until then.
    ASSERT_TRUE(WaitUntil([&] { return admission.Waiting() == burst - places; }))
        << admission.Waiting() << " wait, " << admission.Running() << " render";
    const TRawResponse page = test::HttpRequest(port, "GET", "/index.html", {}, 10s, "127.0.0.2").value();
    EXPECT_EQ(page.Status, 200);
    // A scrape sees the queue while the burst waits.
    const std::string metrics = test::HttpRequest(port, "GET", "/metrics", {}, 10s, "127.0.0.2").value().Body;
    // Searched with a line break on both sides, so that a value of 2 is not found inside 20.
    for (const std::string& line : {"vyrmon_graph_renders_waiting " + std::to_string(burst - places),
                                    "vyrmon_graph_renders_running " + std::to_string(places),
                                    "vyrmon_graph_render_places " + std::to_string(places)})
        EXPECT_NE(metrics.find("\n" + line + "\n"), std::string::npos) << line << "\n" << metrics;
    // The width 201 marks this graph in the list of drawn widths; those of the burst are 200 wide.
    auto fromB = graph(201, "127.0.0.2");
    // The other address must stand in the queue before the first place is freed, otherwise its
    // position among the drawn graphs would say nothing about how turns are given.
    ASSERT_TRUE(WaitUntil([&] { return admission.Waiting() == burst - places + 1; }));

    const auto answered = [](auto& future) { return future.wait_for(0s) == std::future_status::ready; };
    // ProcessPending shows the bitmaps that are ready, which lets their renders give up their
    // places to the next in the queue. Without that call in the condition no request would be
    // answered.
    ASSERT_TRUE(WaitUntil([&] {
        TMainThread::ProcessPending();
        return answered(fromB) && std::all_of(fromA.begin(), fromA.end(), answered);
    }));
    for (auto& answer : fromA) {
        const std::optional<TRawResponse> a = answer.get();
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->Status, 200);
        EXPECT_EQ(a->Header("Content-Type"), "image/png");
    }
    const std::optional<TRawResponse> b = fromB.get();
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->Status, 200);
    ASSERT_EQ(drawn->size(), burst + 1);
    const auto drawnB = std::find(drawn->begin(), drawn->end(), 201);
    ASSERT_NE(drawnB, drawn->end());
    // Up to one graph per place was already rendering, and one more of the burst per place may go
    // first. With four places the graph is at index 8 at the latest; in plain order of arrival it
    // would be last, at index 24.
    EXPECT_LE(static_cast<std::size_t>(drawnB - drawn->begin()), 2 * places);
}

TEST_F(DataWebserverTest, OnlyReceivedValuesAreLoggedAndAnAnswerThatIsNoDocumentIsToldOnce) {
    FFolder.WriteFile("www/live.html", "#[Monitor(12)<wert>]#|#[Monitor(13)<wert>]#");
    StartWorker();
    const std::string dir = FFolder.FolderWithSlash();
    FWorker->ComSvrGetData(R"({"Data":[{"Index":12,"Wert":300},{"Index":99,"Wert":5}]})");
    EXPECT_EQ(SamplesOf(dir, 12), 1);
    EXPECT_EQ(SamplesOf(dir, 13), 0) << "monitor 13 was not in the answer";
    EXPECT_EQ(SamplesOf(dir, 99), 0) << "monitor 99 is not in the catalogue";

    // An answer is taken whole or not at all. In the entry with 400 for monitor 12 the first value
    // is well formed, but the null behind it makes the document invalid, and the page below still
    // shows 30.00.
    const std::vector<std::string> noDocuments = {
        "",
        "<html>Service Unavailable</html>",
        "[1,2]",
        "{}",
        R"({"Other":[]})",
        R"({"Data":"x"})",
        R"({"Data":[7]})",
        R"({"Data":[{"Index":12}]})",
        R"({"Data":[{"Wert":1}]})",
        R"({"Data":[{"Index":"12","Wert":1}]})",
        R"({"Data":[{"Index":12,"Wert":"1"}]})",
        R"({"Data":[{"Index":12,"Wert":400},{"Index":13,"Wert":null}]})",
        // Hostile: nested far too deep (quoting such an entry would take a
        // recursion per level), and far too large.
        R"({"Data":[)" + std::string(100000, '[') + std::string(100000, ']') + "]}",
        R"({"Data":[{"Index":12,"Wert":1,"Pad":")" + std::string(2 * 1024 * 1024, 'x') + "\"}]}",
    };
    testing::internal::CaptureStderr();
    for (const std::string& answer : noDocuments)
        FWorker->ComSvrGetData(answer);
    const std::string failing = testing::internal::GetCapturedStderr();
    // Fourteen answers that fail for different reasons make one line, because the worker reports
    // the change into the failing state and not each failed answer.
    EXPECT_EQ(Lines(failing), 1) << failing;
    // The line names the address that was asked, so that the log says whose answer was unusable.
    EXPECT_NE(failing.find("http://127.0.0.1:"), std::string::npos) << failing;
    EXPECT_EQ(SamplesOf(dir, 12), 1);
    EXPECT_EQ(SamplesOf(dir, 13), 0);
    EXPECT_EQ(Get("/live.html").Body, "30.00|Offen\r\n");

    testing::internal::CaptureStderr();
    // An empty list is a valid answer: it ends the failing state without logging a sample. The
    // good answer after it adds no second line, since the recovery has been told by then.
    FWorker->ComSvrGetData(R"({"Data":[]})");
    FWorker->ComSvrGetData(R"({"Data":[{"Index":13,"Wert":1}]})");
    const std::string healed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Lines(healed), 1) << healed;
    EXPECT_NE(healed.find("answers again"), std::string::npos) << healed;
    EXPECT_EQ(SamplesOf(dir, 12), 1);
    EXPECT_EQ(SamplesOf(dir, 13), 1);
}

// The poll loop pings systemd's watchdog at least as often as asked, even
// when that is more often than it polls.
TEST_F(DataWebserverTest, PollLoopPingsTheWatchdog) {
    const std::string socketPath = FFolder.FolderWithSlash() + "notify";
    // Datagrams keep their boundaries, so one receive gives one notification. Non-blocking mode is
    // what ends the reading loop further down: once the queue is empty, recv returns an error
    // instead of waiting.
    const int notifyFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(notifyFd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zeroed above and at most its size less one is copied, so the path stays
    // terminated.
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    // Bound before the worker starts, as a datagram sent to a path without a socket is lost.
    ASSERT_EQ(::bind(notifyFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
    ::setenv("WATCHDOG_USEC", "200000", 1); // a ping every 100 ms
    ::setenv("WATCHDOG_PID", std::to_string(::getpid()).c_str(), 1);
    testing::internal::CaptureStderr();
    StartWorker();
    std::this_thread::sleep_for(1s);
    FWorker->Terminate();
    EXPECT_TRUE(FWorker->WaitFor(5s));
    testing::internal::GetCapturedStderr();
    // The variables belong to the whole test process; left in place they would make workers of
    // later tests send notifications too.
    for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"})
        ::unsetenv(name);
    int pings = 0;
    char buffer[512];
    // Other notifications may arrive on the same socket. They are read and dropped, because the
    // comparison adds 1 for the exact watchdog text and 0 for anything else.
    for (ssize_t n; (n = ::recv(notifyFd, buffer, sizeof buffer, 0)) > 0;)
        pings += std::string(buffer, static_cast<std::size_t>(n)) == "WATCHDOG=1";
    ::close(notifyFd);
    // Ten are due in that second; a loop that waits for its ten-second poll sends none.
    EXPECT_GE(pings, 4);
}

// The log thread ending by itself (here: the power goes while it sets up)
// ends the worker with the reason, so that the service exits non-zero.
TEST_F(DataWebserverTest, LogThreadThatEndsByItselfEndsTheWorker) {
    // Declared before the override that uses it, so the override ends first when the test is left.
    test::TFaultyFileSystem files;
    TScopedFileSystem use(files);
    ASSERT_TRUE(files.CreateFolders(FFolder.FolderWithSlash()));
    WriteConfiguration(0);
    // Set relative to the operations already done, so that writing the configuration succeeds and
    // the cut falls into the worker's own work.
    files.CutPowerAt(static_cast<int>(files.Operations().size()) + 1);
    testing::internal::CaptureStderr();
    // Started directly, since StartWorker would insist on a history that is ready, and here it
    // must fail to get there.
    FWorker = TThread::Create<TVYRDataWebserver>(FFolder.FolderWithSlash(), FreePort());
    const bool ended = FWorker->WaitFor(5s);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended) << log;
    EXPECT_NE(FWorker->FatalError().find("the log thread ended"), std::string::npos) << FWorker->FatalError();
    EXPECT_NE(log.find("VYRDataWebserver: stopped: the log thread ended"), std::string::npos) << log;
    // Dropped here and not in TearDown: the faulty file system and its override are locals of this
    // test and are gone by then.
    FWorker.reset();
}

TEST_F(DataWebserverTest, FailedRequestAnswers500AndTellsTheWebLog) {
    // Monitor 13 is not in MonitorListe, so its damaged day file stays where
    // it is until a graph request reads it.
    FFolder.WriteFile(DayFileName("", 13, Now()), "bad");
    StartWorker();
    testing::internal::CaptureStderr();
    // The damaged file is met while the graph is being made. The client gets a bare 500 with an
    // empty body, and the cause goes to the log.
    const TRawResponse response =
        Get("/g.vyr?Monitor=13&Width=100&Height=50&BackColor=clWhite&GraphColor=clRed"
            "&Max=10&PicType=png");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(response.Status, 500);
    EXPECT_EQ(response.Reason, "Internal Server Error");
    EXPECT_EQ(response.Body, "");
    EXPECT_NE(log.find("Error Parse Request: "), std::string::npos) << log;
    // The failure concerned that one request; a graph of the other monitor is still answered by
    // the same worker.
    EXPECT_EQ(
        Get("/g.vyr?Monitor=12&Width=100&Height=50&BackColor=clWhite&GraphColor=clRed&Max=10&PicType=png")
            .Header("Content-Type"),
        "image/png");
}

TEST_F(DataWebserverTest, MethodsOtherThanGetHeadAndPostAreRefused) {
    FFolder.WriteFile("www/index.html", "page");
    StartWorker();
    // A POST is answered with the page, just like a GET.
    EXPECT_EQ(Get("/", "POST").Body, "page\r\n");
    const TRawResponse put = Get("/", "PUT");
    EXPECT_EQ(put.Status, 501);
    EXPECT_EQ(put.Body, "");
}

TEST_F(DataWebserverTest, WebServerPortUsesItsLow16Bits) {
    const uint16_t port = FreePort();
    // The setting is wider than a port. With port 8080, for example, 73616 is written, and its low
    // 16 bits are 8080 again.
    StartWorker(65536 + port);
    EXPECT_EQ(FWorker->ListeningPort(), port);
}

TEST_F(DataWebserverTest, StopClosesTheServer) {
    FFolder.WriteFile("www/index.html", "x");
    StartWorker();
    // Taken before the stop, because ListeningPort() goes back to 0 once the server is closed.
    const uint16_t port = FWorker->ListeningPort();
    FWorker->Terminate();
    ASSERT_TRUE(FWorker->WaitFor(5s));
    EXPECT_EQ(FWorker->ListeningPort(), 0);
    // Nobody listens there any more, so there is no answer and value() throws.
    EXPECT_ANY_THROW(test::HttpRequest(port, "GET", "/").value());
    // A stop that was asked for is no failure. The reason stays empty, unlike when the log thread
    // ends by itself.
    EXPECT_EQ(FWorker->FatalError(), "");
}

TEST_F(DataWebserverTest, PortInUseEndsTheWorkerWithItsReasonOnStderr) {
    StartWorker();
    auto second = TThread::CreateSuspended<TVYRDataWebserver>(FFolder.FolderWithSlash(), FreePort());
    // Both workers share the folder. The first has read its settings already; the second reads
    // them after Start, and so finds the port that the first one occupies.
    WriteConfiguration(FWorker->ListeningPort());
    testing::internal::CaptureStderr();
    second->Start();
    const bool ended = second->WaitFor(5s);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_NE(second->FatalError(), "");
    // The reason kept in the object and the one on stderr have to be the same text.
    EXPECT_NE(log.find(second->FatalError()), std::string::npos) << log;
    EXPECT_EQ(Get("/data.json").Status, 200); // the first one serves on
}

// ---- PHP -------------------------------------------------------------------------

constexpr const char* kPhp = "/usr/bin/php";

TEST_F(DataWebserverTest, PhpPageIsTheInterpretersOutputRunInTheWebFolder) {
    if (!fs::exists(kPhp))
        GTEST_SKIP() << "no PHP interpreter at " << kPhp;
    // Prints the working directory, which is the web folder and not the page's own sub folder, and
    // the path of the script. The placeholder behind the closing tag stays as it is: the output of
    // the interpreter gets CR LF line breaks but no monitor values.
    FFolder.WriteFile("www/sub/info.php",
                      "<?php echo getcwd(), \"\\n\", __FILE__, \"\\n\"; ?>#[Monitor(12)<wert>]#");
    StartWorker(0, kPhp);
    const TRawResponse response = Get("/sub/info.php");
    // PHP reports paths with links resolved, and the temporary folder may itself lie behind a
    // link, so the expected path is resolved as well.
    const std::string www = fs::canonical(FFolder.FolderWithSlash() + "www").string();
    EXPECT_EQ(response.Status, 200);
    EXPECT_EQ(response.Body, www + "\r\n" + www + "/sub/info.php\r\n#[Monitor(12)<wert>]#\r\n");
    EXPECT_EQ(response.Header("Content-Type"), "text/html; charset=utf-8") << "shown, not downloaded";
}

// A page sees the request through CGI variables and nothing of the service's
// own environment (NOTIFY_SOCKET would let it talk to systemd as the service).
TEST_F(DataWebserverTest, PhpPageSeesTheRequestAndNothingOfTheService) {
    if (!fs::exists(kPhp))
        GTEST_SKIP() << "no PHP interpreter at " << kPhp;
    ::setenv("NOTIFY_SOCKET", "/run/systemd/notify", 1);
    // var_export prints false for a variable that is not set, and the quoted path if the service's
    // variable had been passed on.
    FFolder.WriteFile(
        "www/env.php",
        "<?php echo getenv('QUERY_STRING'), '|', getenv('SCRIPT_NAME'), '|', getenv('REQUEST_METHOD'),"
        " '|', var_export(getenv('NOTIFY_SOCKET'), true); ?>");
    StartWorker(0, kPhp);
    const TRawResponse response = Get("/env.php?a=1&b=2");
    ::unsetenv("NOTIFY_SOCKET");
    EXPECT_EQ(response.Status, 200);
    EXPECT_EQ(response.Body, "a=1&b=2|/env.php|GET|false\r\n");
}

// Pages beyond the few that may run at once are refused at once.
TEST(AnswerPhpPage, PagesBeyondTheRunningLimitAnswer503) {
    if (!fs::exists(kPhp))
        GTEST_SKIP() << "no PHP interpreter at " << kPhp;
    TTempFolder folder{"vyrdata"};
    // The page runs until a file named go appears in its working directory, the web folder. So the
    // test, and not a fixed time, decides when the places become free.
    folder.WriteFile("www/wait.php", "<?php while (!file_exists('go')) usleep(10000); echo 'done'; ?>");
    const std::string www = folder.FolderWithSlash() + "www";
    // Sized once and not changed while the threads run, because each thread writes through a
    // reference to its element.
    std::vector<THttpResponse> running(PhpMaxRunning);
    std::vector<std::thread> threads;
    for (THttpResponse& response : running)
        threads.emplace_back(
            [&] { AnswerPhpPage(kPhp, www + "/wait.php", www, TPhpRequest{}, 20s, response); });
    // The running pages hold their places until "go" appears.
    std::this_thread::sleep_for(500ms);
    THttpResponse refused;
    // Made while the limit is reached. The call returns a description of the problem and sets 503
    // instead of waiting for a place.
    const std::string problem = AnswerPhpPage(kPhp, www + "/wait.php", www, TPhpRequest{}, 20s, refused);
    // Written before the checks, so that the pages end and the threads can be joined whatever the
    // checks say. The answers are read after the joins, when no thread writes to them any longer.
    folder.WriteFile("www/go", "");
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(refused.Status, 503);
    EXPECT_NE(problem, "");
    for (const THttpResponse& response : running)
        EXPECT_EQ(response.Body, "done\r\n");
    THttpResponse after;
    folder.WriteFile("www/go", "");
    AnswerPhpPage(kPhp, www + "/wait.php", www, TPhpRequest{}, 20s, after);
    EXPECT_EQ(after.Status, 200) << "the places are free again";
}

TEST(AnswerTextPage, PhpOutsideItsLimitsNeverShowsTheSource) {
    if (!fs::exists(kPhp))
        GTEST_SKIP() << "no PHP interpreter at " << kPhp;
    TTempFolder folder{"vyrdata"};
    // One page for each limit: this one sleeps far longer than the 2 seconds it is given, the next
    // does not parse and ends with an error status, and the third writes without end until it
    // passes the output limit.
    folder.WriteFile("www/slow.php", "<?php sleep(20); echo 'late'; ?>");
    folder.WriteFile("www/broken.php", "<?php secret(); this is no php ?>");
    folder.WriteFile("www/flood.php", "<?php while (true) echo str_repeat('x', 65536); ?>");
    TMonitorList catalogue;
    AddMonitor(catalogue, 12, "Kessel", TEinheit::ehGrad, 0.1, 215);
    const std::string www = folder.FolderWithSlash() + "www";
    struct TCase {
        const char* Page;
        int Status;
        const char* LogMentions;
    };
    for (const TCase& c :
         {TCase{"slow.php", 504, "did not finish in time"}, TCase{"broken.php", 500, "exit status"},
          TCase{"flood.php", 500, "wrote more than"}}) {
        THttpResponse response;
        const auto started = std::chrono::steady_clock::now();
        const std::string problem =
            AnswerTextPage(www + "/" + c.Page, TFileKind::fkPhp, www, kPhp, catalogue, response, 2s,
                           TPhpRequest{"GET", "", std::string("/") + c.Page, ""});
        // Well below the 20 seconds that slow.php sleeps, so the interpreter is not waited for
        // once its time is up.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.Page;
        EXPECT_EQ(response.Status, c.Status) << c.Page;
        // The body is empty in each case: neither the page's source nor the part of the output
        // written so far is sent.
        EXPECT_EQ(response.Body, "") << c.Page;
        EXPECT_NE(problem.find(c.LogMentions), std::string::npos) << c.Page << ": " << problem;
        // The problem text names the page, so that a log line shows which file has to be looked
        // at.
        EXPECT_NE(problem.find(c.Page), std::string::npos) << problem;
    }

    THttpResponse noInterpreter;
    AnswerTextPage(www + "/slow.php", TFileKind::fkPhp, www, folder.FolderWithSlash() + "no-php", catalogue,
                   noInterpreter);
    EXPECT_EQ(noInterpreter.Status, 200) << "without an interpreter a .php file is a text page";
    EXPECT_EQ(noInterpreter.Body, "<?php sleep(20); echo 'late'; ?>\r\n");
}

} // namespace
} // namespace vyr
