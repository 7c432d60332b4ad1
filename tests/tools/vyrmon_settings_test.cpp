// Runs the built vyrmon-settings program against files in a temporary folder.
#include "shared/uRWStream.h"
#include "shared/uSettings.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

// Runs vyrmon-settings as a child process on files in a temporary folder and checks its exit
// status, its two outputs and the bytes it leaves on disk. Run in the fixture spawns the program
// and waits for it; Show builds on Run and parses the JSON form of a settings file. Input files
// come from TSettings, from raw integers made by Ints or from literal text. The tests expect exit
// status 1 for errors in general and 2 where a value is refused together with its valid range.
// Tests of the table layout measure with ColumnOf, which counts characters and not bytes.
extern char** environ;

namespace vyr {
namespace {

// ExitCode stays -1 when the program could not be started, and is also -1 when a signal ended it,
// so neither can pass for a real exit status.
struct TRun {
    int ExitCode = -1;
    std::string Out, Err;
};

// Binary mode keeps the bytes as they are for exact comparison. A file that cannot be opened gives
// an empty string, the same as an empty file.
std::string ReadAll(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SettingsTool : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name into this buffer, so it has to be an array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/vyrtoolXXXXXX";
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on without
        // its folder.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        FDir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(FDir); }

    std::string Path(const std::string& name) const { return FDir + "/" + name; }

    // Sends both outputs to files and reads them after the child has ended. With files the child
    // cannot block on a full pipe, so a plain waitpid is enough; it has no time limit.
    TRun Run(std::vector<std::string> args) const {
        const std::string program = std::string(VYRMON_BIN_DIR) + "/vyrmon-settings";
        args.insert(args.begin(), program);
        // The pointers lead into the strings of args, which therefore must stay unchanged until
        // the spawn has returned.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string out = Path(".out"), err = Path(".err");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        TRun run;
        // posix_spawn returns the error number itself, with 0 for success.
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            // A method that returns a value cannot use the fatal assertions, so the failure is
            // recorded and the run goes back with exit code -1.
            ADD_FAILURE() << "cannot start " << program;
            return run;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.Out = ReadAll(out);
        run.Err = ReadAll(err);
        // Both capture files are removed, so the folder holds nothing but the files of the test
        // itself.
        std::filesystem::remove(out);
        std::filesystem::remove(err);
        return run;
    }

    // A failed run does not stop here: the parser then throws on output that is not JSON, and
    // GoogleTest reports the exception as a failure of the test.
    nlohmann::json Show(const std::string& file) const {
        const TRun run = Run({"show", "--json", file});
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        return nlohmann::json::parse(run.Out);
    }

    std::string FDir;
};

TEST_F(SettingsTool, HelpExitsZero) {
    const TRun run = Run({"--help"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_NE(run.Out.find("check-monitors"), std::string::npos);
}

TEST_F(SettingsTool, SetWithoutAssignmentsCreatesTheDefaultFile) {
    const TRun run = Run({"set", Path("new.dat")});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const std::string bytes = ReadAll(Path("new.dat"));
    // 108 bytes are 27 integers of four bytes: in a default file the strings and the monitor list
    // are empty, and each of them takes up just its length.
    ASSERT_EQ(bytes.size(), 108u);
    TSettings defaults;
    defaults.SaveToFile(Path("ref.dat"));
    // The tool and the class must write the same bytes, so neither can drift from the other's
    // defaults.
    EXPECT_EQ(bytes, ReadAll(Path("ref.dat")));
}

TEST_F(SettingsTool, ShowReadsBackEveryFieldSet) {
    const std::string file = Path("settings.dat");
    // Names and truth values are taken in any case, as comport and TRUE show. Databits=2 is the
    // ordinal of dbSeven, not a number of bits; the test of accepted values gives 7 for the same
    // setting.
    const TRun set = Run({"set",
                          file,
                          "comport=/dev/ttyUSB0",
                          "Baudrate=br9600",
                          "Databits=2",
                          "Parity=prEven",
                          "ParityPeplaceChar=63",
                          "ParityCheck=true",
                          "ParityReplace=TRUE",
                          "Stopbits=sbTwoStopBits",
                          "FlowControl=fcHardware",
                          "DTR=true",
                          "RTS=true",
                          "XonXoffIn=true",
                          "XonXoffOut=true",
                          "XoffChar=0",
                          "XonChar=255",
                          "MonitorListe=8,12,15",
                          "WebServerPort=8080",
                          "WebserverUNC=\\\\srv\\share",
                          "ComLog=true",
                          "ServiceComSimulation=true",
                          "LastComStr=St\u00F6rung",
                          "WriteMonitorLog=true",
                          "WriteComLog=true",
                          "WriteWebLog=true",
                          "WriteUserLog=true",
                          "PathToPHP=/usr/bin/php-cgi"});
    ASSERT_EQ(set.ExitCode, 0) << set.Err;
    const nlohmann::json shown = Show(file);
    // Holds all keys of the output, so a missing or an additional one fails the comparison.
    // Filename appears although it was not set: it is the path of the file shown.
    const nlohmann::json expected = {{"Comport", "/dev/ttyUSB0"},
                                     {"Baudrate", "br9600"},
                                     {"Databits", "dbSeven"},
                                     {"Parity", "prEven"},
                                     {"ParityPeplaceChar", 63},
                                     {"ParityCheck", true},
                                     {"ParityReplace", true},
                                     {"Stopbits", "sbTwoStopBits"},
                                     {"FlowControl", "fcHardware"},
                                     {"DTR", true},
                                     {"RTS", true},
                                     {"XonXoffIn", true},
                                     {"XonXoffOut", true},
                                     {"XoffChar", 0},
                                     {"XonChar", 255},
                                     {"MonitorListe", {8, 12, 15}},
                                     {"WebServerPort", 8080},
                                     {"WebserverUNC", "\\\\srv\\share"},
                                     {"Filename", file},
                                     {"ComLog", true},
                                     {"ServiceComSimulation", true},
                                     {"LastComStr", "St\u00F6rung"},
                                     {"WriteMonitorLog", true},
                                     {"WriteComLog", true},
                                     {"WriteWebLog", true},
                                     {"WriteUserLog", true},
                                     {"PathToPHP", "/usr/bin/php-cgi"}};
    EXPECT_EQ(shown, expected);

    // The keys come in property order.
    const TRun raw = Run({"show", "--json", file});
    // The parsed object cannot show the order, because nlohmann::json keeps its keys sorted by
    // name; the positions in the raw text are compared instead.
    EXPECT_LT(raw.Out.find("\"Comport\""), raw.Out.find("\"Baudrate\""));
    EXPECT_LT(raw.Out.find("\"XoffChar\""), raw.Out.find("\"XonChar\""));
    EXPECT_LT(raw.Out.find("\"WebserverUNC\""), raw.Out.find("\"Filename\""));
    EXPECT_LT(raw.Out.find("\"WriteUserLog\""), raw.Out.find("\"PathToPHP\""));

    // A later set keeps what it does not name; an empty MonitorListe empties it.
    ASSERT_EQ(Run({"set", file, "MonitorListe="}).ExitCode, 0);
    const nlohmann::json after = Show(file);
    EXPECT_EQ(after["MonitorListe"], nlohmann::json::array());
    // The path set in the first run must survive the second, which named only the list.
    EXPECT_EQ(after["PathToPHP"], "/usr/bin/php-cgi");
}

// A file written by hand or by an older tool may hold them; set refuses them.
TEST_F(SettingsTool, ShowsOrdinalsOutsideTheEnumerationAsNumbers) {
    TSettings odd;
    // No enumerator has the ordinal 200, so the output must be a JSON number, while fcCustom below
    // is part of its enumeration and keeps its name.
    odd.SetBaudrate(static_cast<TBaudRate>(200));
    odd.SetFlowControl(TFlowControl::fcCustom);
    odd.SaveToFile(Path("s.dat"));
    const nlohmann::json shown = Show(Path("s.dat"));
    EXPECT_EQ(shown["Baudrate"], 200);
    EXPECT_EQ(shown["FlowControl"], "fcCustom");
}

// Builds a piece of a settings file by hand from integers of four bytes each, so a test can write
// layouts that the present program no longer saves.
std::string Ints(std::initializer_list<int32_t> values) {
    TMemoryStream st;
    for (const int32_t v : values)
        WriteInteger(st, v);
    return st.Bytes();
}

TEST_F(SettingsTool, ReadsVersion1And2FilesAndSavesThemAsVersion3) {
    // Version 1: the fields up to MonitorListe; COM1 as the port, indices 8 and 12.
    const std::string v1 =
        Ints({1, 4}) + "COM1" + Ints({9, 3, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 19, 17, 81, 0, 0, 2, 8, 12});
    // The text begins with the version 1 and the length 4 of "COM1". Near its end stand 81, the
    // web server port, and 2, 8, 12, the count of the list and its two indices. In all it has 8 +
    // 4 + 20 * 4 = 92 bytes.
    std::ofstream(Path("v1.dat"), std::ios::binary) << v1;
    nlohmann::json shown = Show(Path("v1.dat"));
    EXPECT_EQ(shown["Comport"], "COM1");
    EXPECT_EQ(shown["WebServerPort"], 81);
    EXPECT_EQ(shown["MonitorListe"], nlohmann::json({8, 12}));
    // A version 1 file does not hold this switch, so it must read as false.
    EXPECT_EQ(shown["ServiceComSimulation"], false);

    // Version 2 adds ServiceComSimulation, LastComStr and the four log switches.
    const std::string v2 = Ints({2}) + v1.substr(4) + Ints({-1, 0, 0, -1, 0, 0});
    // The first four bytes, the version, are exchanged and six integers added. In these -1 stands
    // for true: the first is ServiceComSimulation, then come the length 0 of LastComStr and the
    // four log switches, of which the second, WriteComLog, is on.
    std::ofstream(Path("v2.dat"), std::ios::binary) << v2;
    shown = Show(Path("v2.dat"));
    EXPECT_EQ(shown["ServiceComSimulation"], true);
    EXPECT_EQ(shown["WriteComLog"], true);
    EXPECT_EQ(shown["PathToPHP"], "");

    // A set without assignments still loads and saves the file, which is what brings it to the
    // current version.
    ASSERT_EQ(Run({"set", Path("v2.dat")}).ExitCode, 0);
    const std::string saved = ReadAll(Path("v2.dat"));
    EXPECT_EQ(saved.substr(0, 4), Ints({3}));
    // The file grows from 116 to 120 bytes: the added string is empty and takes only the four
    // bytes of its length.
    EXPECT_EQ(saved.size(), v2.size() + 4) << "version 3 adds only the empty PathToPHP";
    EXPECT_EQ(Show(Path("v2.dat"))["MonitorListe"], nlohmann::json({8, 12}));
}

TEST_F(SettingsTool, ErrorsExitOneAndLeaveTheFileUnchanged) {
    const std::string file = Path("settings.dat");
    ASSERT_EQ(Run({"set", file, "WebServerPort=81"}).ExitCode, 0);
    const std::string before = ReadAll(file);
    struct TCase {
        std::vector<std::string> Args;
        // A text that must appear in the error output, so that the user learns which part of the
        // command was wrong.
        const char* Mentions;
    };
    // Each case differs in what is wrong: 2147483648 is one more than a signed 32-bit integer
    // holds, "8,,12" has an empty element, and Filename is shown but cannot be set. In the case
    // with two assignments the valid port comes first and must not be saved either, since a set is
    // applied as a whole or not at all.
    for (const auto& c :
         {TCase{{"set", file, "Nonsense=1"}, "Nonsense"},
          TCase{{"set", file, "XonChar=2147483648"}, "XonChar"}, TCase{{"set", file, "DTR=yes"}, "DTR"},
          TCase{{"set", file, "Baudrate=br1"}, "Baudrate"}, TCase{{"set", file, "Parity=256"}, "Parity"},
          TCase{{"set", file, "MonitorListe=8,,12"}, "MonitorListe"},
          TCase{{"set", file, "Comport=\u4E2D"}, "Comport"},
          TCase{{"set", file, "WebServerPort"}, "Name=Value"}, TCase{{"set", file, "Filename=x"}, "Filename"},
          TCase{{"set", file, "WebServerPort=82", "Bad=1"}, "Bad"},
          TCase{{"bogus", file}, "unknown command"}}) {
        const TRun run = Run(c.Args);
        EXPECT_EQ(run.ExitCode, 1) << c.Mentions;
        EXPECT_NE(run.Err.find(c.Mentions), std::string::npos) << run.Err;
        // Compared after each case, because all of them work on the same file and a later case
        // relies on it being unchanged.
        EXPECT_EQ(ReadAll(file), before) << c.Mentions;
    }
}

TEST_F(SettingsTool, UnknownPropertyListsTheValidNames) {
    const TRun run = Run({"set", Path("s.dat"), "Baudrat=br9600"});
    EXPECT_EQ(run.ExitCode, 1);
    // The misspelt argument does not contain "Baudrate" itself, so finding the name shows that the
    // list of valid names was printed.
    for (const char* name : {"Baudrate", "Comport", "MonitorListe", "WebServerPort", "PathToPHP"})
        EXPECT_NE(run.Err.find(name), std::string::npos) << name << " missing in: " << run.Err;
}

// Values a file already holds (written by hand or by an older tool) are
// kept when other settings are set, but the user hears what the services
// will make of them.
TEST_F(SettingsTool, WarnsAboutPortsAndIndicesTheServicesCannotUse) {
    const std::string file = Path("s.dat");
    // The file is written through the class because the set command refuses these values itself.
    TSettings held;
    held.SetWebServerPort(70000);
    held.SetMonitorListe({8, 300, -1});
    held.SaveToFile(file);
    const TRun odd = Run({"set", file, "DTR=true"});
    EXPECT_EQ(odd.ExitCode, 0) << odd.Err;
    EXPECT_NE(odd.Err.find("WebServerPort 70000 is outside 1..65535"), std::string::npos) << odd.Err;
    // 4464 is what remains of 70000 in 16 bits: 70000 - 65536.
    EXPECT_NE(odd.Err.find("(4464)"), std::string::npos) << odd.Err;
    EXPECT_NE(odd.Err.find("MonitorListe index 300"), std::string::npos) << odd.Err;
    EXPECT_NE(odd.Err.find("MonitorListe index -1"), std::string::npos) << odd.Err;
    // Index 8 is valid and must not be mentioned. The space after the number keeps a longer index
    // that begins with 8 from matching.
    EXPECT_EQ(odd.Err.find("index 8 "), std::string::npos) << odd.Err;
    // The warning changes nothing: the unusable port stays in the file until it is set anew.
    EXPECT_EQ(Show(file)["WebServerPort"], 70000);
    // Replacing the values that were out of range must silence the warnings; 0 and 255 are the
    // outermost indices allowed.
    const TRun fine = Run({"set", file, "WebServerPort=8080", "MonitorListe=0,255"});
    EXPECT_EQ(fine.ExitCode, 0);
    EXPECT_EQ(fine.Err, "");
}

TEST_F(SettingsTool, DamagedFileIsReportedAndNotOverwritten) {
    const std::string file = Path("damaged.dat");
    // The length says four characters but only two follow, so reading runs into the end of the
    // file in the middle of a field.
    const std::string damaged = Ints({3, 4}) + "CO"; // ends inside Comport
    std::ofstream(file, std::ios::binary) << damaged;
    // set has to fail as well: going on with defaults after a failed load would overwrite what can
    // still be recovered from the file.
    for (const auto& args : {std::vector<std::string>{"show", file}, {"set", file, "DTR=true"}}) {
        const TRun run = Run(args);
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_NE(run.Err.find(file), std::string::npos) << run.Err;
        EXPECT_EQ(ReadAll(file), damaged);
    }
    const TRun missing = Run({"show", Path("none.dat")});
    EXPECT_EQ(missing.ExitCode, 1);
    EXPECT_NE(missing.Err.find("none.dat"), std::string::npos);
    // set creates a file that is missing but not the folders above it.
    EXPECT_EQ(Run({"set", Path("no/such/folder.dat")}).ExitCode, 1);
}

TEST_F(SettingsTool, CheckMonitorsPrintsTheCatalogue) {
    const std::string file = Path("monitorlist.json");
    std::ofstream(file, std::ios::binary)
        << "{\"SH\":[{\"Index\":8,\"Name\":\"Kessel\",\"Faktor\":1,\"Einheit\":1},"
           "{\"Index\":12,\"Name\":\"T\xFCr\",\"Faktor\":0.5,\"Einheit\":7}]}"; // Windows-1252 name
    const TRun run = Run({"check-monitors", file});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(run.Out.find("Kessel"), std::string::npos);
    // The unit is shown as its number with the user's word for it, here the degree sign for 1.
    EXPECT_NE(run.Out.find("1 (\u00B0)"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("T\u00FCr"), std::string::npos);
    EXPECT_NE(run.Out.find("7 (Offen/Geschlossen)"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("0.5"), std::string::npos);
    for (const char* internal : {"ehGrad", "ehTuer"})
        EXPECT_EQ(run.Out.find(internal), std::string::npos) << "the user's words, not " << internal;
}

TEST_F(SettingsTool, CheckMonitorsReportsLoaderErrorsAndEmptyCatalogues) {
    const std::string file = Path("monitorlist.json");
    // Three ways to fail: an index given as a string, text that is no JSON at all, and valid JSON
    // without the list SH.
    for (const char* text : {R"({"SH":[{"Index":8},{"Index":"9"}]})", "not json", R"({"Other":[]})"}) {
        std::ofstream(file, std::ios::binary) << text;
        const TRun run = Run({"check-monitors", file});
        EXPECT_EQ(run.ExitCode, 1) << text;
        EXPECT_NE(run.Err.find(file), std::string::npos) << run.Err;
    }
}

// What the services cannot use is refused with exit status 2 and the valid
// range, and the file stays as it was; the limits themselves are accepted.
TEST_F(SettingsTool, RefusesValuesTheServicesCannotUseAndSaysTheRange) {
    const std::string file = Path("settings.dat");
    ASSERT_EQ(Run({"set", file, "WebServerPort=81"}).ExitCode, 0);
    const std::string before = ReadAll(file);
    std::string tooMany;
    // The loop includes its upper bound and so makes 85 indices, 0 to 84, one more than the list
    // may hold.
    for (int i = 0; i <= 84; ++i)
        tooMany += (i ? "," : "") + std::to_string(i);
    struct TCase {
        std::string Assignment;
        const char* Range;
    };
    for (const TCase& c :
         {TCase{"WebServerPort=99999", "from 1 to 65535, or 0"},
          TCase{"WebServerPort=65536", "from 1 to 65535, or 0"},
          TCase{"WebServerPort=-1", "from 1 to 65535, or 0"}, TCase{"MonitorListe=8,300", "from 0 to 255"},
          TCase{"MonitorListe=-1", "from 0 to 255"}, TCase{"MonitorListe=" + tooMany, "at most 84"},
          TCase{"Stopbits=1.5", "not supported on Linux"}, TCase{"Stopbits=sbOne5StopBits", "one of 1, 2"},
          TCase{"Baudrate=200", "one of custom, 110, 300"}, TCase{"Databits=4", "one of 5, 6, 7, 8"},
          TCase{"Parity=5", "one of none, odd, even, mark, space"},
          TCase{"FlowControl=4", "one of hardware, software, none, custom"},
          TCase{"XonChar=256", "from 0 to 255"}, TCase{"XoffChar=-1", "from 0 to 255"},
          TCase{"ParityPeplaceChar=300", "from 0 to 255"}}) {
        // DTR=true stands before the refused assignment to show that a valid one is not saved on
        // its own.
        const TRun run = Run({"set", file, "DTR=true", c.Assignment});
        EXPECT_EQ(run.ExitCode, 2) << c.Assignment << ": " << run.Err;
        EXPECT_NE(run.Err.find(c.Range), std::string::npos) << run.Err;
        // The message must name the property too, which is the part of the assignment before the
        // equals sign.
        EXPECT_NE(run.Err.find(c.Assignment.substr(0, c.Assignment.find('='))), std::string::npos) << run.Err;
        EXPECT_EQ(ReadAll(file), before) << c.Assignment;
    }
    struct TAccepted {
        std::string Assignment;
        const char* Name;
        // The value as show reports it, which differs from the input where a plain word or number
        // stands for an enumerator: 9600 comes back as br9600.
        nlohmann::json Stored;
    };
    for (const TAccepted& c :
         {TAccepted{"WebServerPort=0", "WebServerPort", 0}, TAccepted{"WebServerPort=1", "WebServerPort", 1},
          TAccepted{"WebServerPort=65535", "WebServerPort", 65535},
          TAccepted{"MonitorListe=0,255", "MonitorListe", {0, 255}},
          TAccepted{"Stopbits=2", "Stopbits", "sbTwoStopBits"},
          TAccepted{"Stopbits=1", "Stopbits", "sbOneStopBit"},
          TAccepted{"Baudrate=9600", "Baudrate", "br9600"},
          TAccepted{"Baudrate=custom", "Baudrate", "brCustom"},
          TAccepted{"Databits=7", "Databits", "dbSeven"}, TAccepted{"Parity=Even", "Parity", "prEven"},
          TAccepted{"FlowControl=hardware", "FlowControl", "fcHardware"},
          TAccepted{"XonChar=255", "XonChar", 255}, TAccepted{"XoffChar=0", "XoffChar", 0}}) {
        // The file is carried on from case to case, so each one sets its property on top of those
        // before it.
        const TRun run = Run({"set", file, c.Assignment});
        EXPECT_EQ(run.ExitCode, 0) << c.Assignment << ": " << run.Err;
        EXPECT_EQ(Show(file)[c.Name], c.Stored) << c.Assignment;
    }
    // Cutting the text at its last comma removes index 84 and leaves 84 entries, the largest list
    // accepted.
    ASSERT_EQ(Run({"set", file, "MonitorListe=" + tooMany.substr(0, tooMany.rfind(','))}).ExitCode, 0);
    EXPECT_EQ(Show(file)["MonitorListe"].size(), 84u);
}

// Columns counted in characters the terminal shows, not in bytes of UTF-8.
std::size_t Columns(const std::string& text) {
    std::size_t columns = 0;
    // Bytes of the form 10xxxxxx continue a character in UTF-8 and are not counted. For the two
    // bytes C3 BC of one umlaut, C3 counts and BC does not, which gives one column.
    for (const char c : text)
        columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return columns;
}

// The column at which `word` starts in the line that begins with `first`.
std::size_t ColumnOf(const std::string& out, const std::string& first, const std::string& word) {
    // When no line begins with `first`, find returns npos, and adding 1 wraps it to 0, which is
    // tested below. The search needs a newline before the line, so callers put one in front of the
    // output when the line may be the first.
    const std::size_t line = out.find("\n" + first) + 1;
    const std::size_t end = out.find('\n', line);
    const std::size_t at = out.find(word, line);
    // A word found behind the end of the line belongs to a later one and does not count.
    if (line == 0 || at == std::string::npos || at > end)
        return std::string::npos;
    return Columns(out.substr(line, at - line));
}

TEST_F(SettingsTool, ShowSpeaksTheUsersWordsInColumnsAlignedByWhatTheTerminalShows) {
    const std::string file = Path("settings.dat");
    // Three umlauts in LastComStr make its value three bytes longer than the characters shown.
    // Padding by bytes would shift the column behind it by three.
    ASSERT_EQ(Run({"set", file, "Baudrate=br19200", "Parity=prNone", "Stopbits=sbOneStopBit",
                   "LastComStr=St\u00F6rung \u00FC\u00E4", "WebServerPort=8080"})
                  .ExitCode,
              0);
    const TRun run = Run({"show", file});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    for (const char* internal : {"br19200", "prNone", "sbOneStopBit", "fcNone", "dbEight"})
        EXPECT_EQ(run.Out.find(internal), std::string::npos) << internal << " in:\n" << run.Out;
    // The heading gives the column that the values of all rows checked below must share.
    const std::size_t valueColumn = ColumnOf("\n" + run.Out, "Setting", "Value");
    EXPECT_EQ(ColumnOf(run.Out, "Baudrate", "19200"), valueColumn) << run.Out;
    EXPECT_EQ(ColumnOf(run.Out, "Parity", "none"), valueColumn) << run.Out;
    EXPECT_EQ(ColumnOf(run.Out, "Stopbits", "1"), valueColumn) << run.Out;
    EXPECT_EQ(ColumnOf(run.Out, "WebServerPort", "8080"), valueColumn) << run.Out;
    const std::size_t meaningColumn = ColumnOf("\n" + run.Out, "Setting", "Meaning");
    // This is the row with the umlauts, so it is the one that tells padding by characters from
    // padding by bytes.
    EXPECT_EQ(ColumnOf(run.Out, "LastComStr", "kept in the file"), meaningColumn) << run.Out;
    EXPECT_EQ(ColumnOf(run.Out, "Baudrate", "bits per second"), meaningColumn) << run.Out;
}

// The catalogue given to show (or set) is named as what it is.
TEST_F(SettingsTool, TheCatalogueIsNotTakenForASettingsFile) {
    std::ofstream(Path("monitorlist.json"), std::ios::binary) << R"({"SH":[{"Index":8}]})";
    // This file has no telling name and starts with a byte order mark and spaces, so it has to be
    // recognised by its content. The missing none.json below can be recognised by its name alone.
    std::ofstream(Path("catalogue"), std::ios::binary) << "\xEF\xBB\xBF  {\"SH\":[]}";
    for (const auto& args : {std::vector<std::string>{"show", Path("monitorlist.json")},
                             {"show", Path("catalogue")},
                             {"set", Path("monitorlist.json"), "DTR=true"},
                             {"show", Path("none.json")}}) {
        const TRun run = Run(args);
        EXPECT_EQ(run.ExitCode, 1) << args[1];
        EXPECT_NE(run.Err.find("catalogue of monitors"), std::string::npos) << run.Err;
        EXPECT_NE(run.Err.find("check-monitors"), std::string::npos) << run.Err;
        // The missing none.json must get the hint about catalogues too, not the general message
        // for a missing file.
        EXPECT_EQ(run.Err.find("no such settings file"), std::string::npos) << run.Err;
    }
    // The set command among the cases must have left the catalogue as it was.
    EXPECT_EQ(ReadAll(Path("monitorlist.json")), R"({"SH":[{"Index":8}]})");
}

// Aligned by what the terminal shows: the names differ in bytes (umlauts),
// not in columns.
TEST_F(SettingsTool, CheckMonitorsAlignsItsColumnsAfterUmlauts) {
    const std::string file = Path("monitorlist.json");
    std::ofstream(file, std::ios::binary)
        << "{\"SH\":[{\"Index\":8,\"Name\":\"T\xC3\xBC\xC3\xBC\",\"Faktor\":1,\"Einheit\":1},"
           "{\"Index\":12,\"Name\":\"Toor\",\"Faktor\":2,\"Einheit\":1}]}"; // UTF-8
    const TRun run = Run({"check-monitors", file});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    // The first name shows 3 characters in 5 bytes, the second 4 characters in 4 bytes. Padding by
    // bytes would put the units of the two rows in different columns.
    EXPECT_EQ(ColumnOf("\n" + run.Out, "8 ", "1 ("), ColumnOf("\n" + run.Out, "12 ", "1 (")) << run.Out;
    EXPECT_EQ(ColumnOf("\n" + run.Out, "Index", "Einheit"), ColumnOf("\n" + run.Out, "12 ", "1 ("))
        << run.Out;
    EXPECT_NE(run.Out.find("2 monitors, read as UTF-8"), std::string::npos) << run.Out;
}

// The pages of the web folder beside the catalogue are read as the data
// service reads them: every placeholder whose monitor is missing is named
// with its page and line; files the service fills no placeholders in are not.
TEST_F(SettingsTool, CheckMonitorsNamesThePlaceholdersOfMonitorsTheCatalogueLacks) {
    const std::string file = Path("monitorlist.json");
    std::ofstream(file, std::ios::binary)
        << R"({"SH":[{"Index":8,"Name":"Kessel","Faktor":1,"Einheit":1},{"Index":12,"Name":"V","Faktor":1}]})";
    std::filesystem::create_directories(Path("www/sub"));
    std::ofstream(Path("www/index.html"), std::ios::binary)
        << "<p>#[Monitor(8)<wert>]#</p>\r\n<p>#[Monitor(15)<wert>]# #[Monitor(12)<name>]#</p>\r\n";
    std::ofstream(Path("www/sub/style.css"), std::ios::binary) << "a\nb\n/* #[Monitor(16)<name>]# */";
    // A text file is not among the pages the service fills, so monitor 17 must not be reported
    // although the catalogue lacks it.
    std::ofstream(Path("www/notes.txt"), std::ios::binary) << "#[Monitor(17)<name>]#";
    const TRun run = Run({"check-monitors", file});
    // Placeholders without a monitor give warnings only, and the exit status stays 0.
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(run.Err.find("www/index.html:2: warning: #[Monitor(15)<wert>]# names monitor 15"),
              std::string::npos)
        << run.Err;
    EXPECT_NE(run.Err.find("www/sub/style.css:3: warning: #[Monitor(16)<name>]# names monitor 16"),
              std::string::npos)
        << run.Err;
    for (const char* fine : {"(8)", "(12)", "(17)"})
        EXPECT_EQ(run.Err.find(fine), std::string::npos) << fine << " in: " << run.Err;
    // Three placeholders in index.html and one in style.css make 4; those of monitors 15 and 16
    // are the 2 without an entry.
    EXPECT_NE(run.Out.find("2 pages with 4 placeholders, 2 of them name no monitor of the catalogue"),
              std::string::npos)
        << run.Out;

    std::filesystem::remove_all(Path("www"));
    // A catalogue without a web folder is no error; the program says so and checks the catalogue
    // alone.
    const TRun noPages = Run({"check-monitors", file});
    EXPECT_EQ(noPages.ExitCode, 0) << noPages.Err;
    EXPECT_NE(noPages.Out.find("no web folder beside the catalogue"), std::string::npos) << noPages.Out;
}

} // namespace
} // namespace vyr
