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

extern char** environ;

namespace vyr {
namespace {

struct TRun {
    int ExitCode = -1;
    std::string Out, Err;
};

std::string ReadAll(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SettingsTool : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/vyrtoolXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        FDir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(FDir); }

    std::string Path(const std::string& name) const { return FDir + "/" + name; }

    TRun Run(std::vector<std::string> args) const {
        const std::string program = std::string(VYRMON_BIN_DIR) + "/vyrmon-settings";
        args.insert(args.begin(), program);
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
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            ADD_FAILURE() << "cannot start " << program;
            return run;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.Out = ReadAll(out);
        run.Err = ReadAll(err);
        std::filesystem::remove(out);
        std::filesystem::remove(err);
        return run;
    }

    nlohmann::json Show(const std::string& file) const {
        const TRun run = Run({"show", file});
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
    ASSERT_EQ(bytes.size(), 108u);
    TSettings defaults;
    defaults.SaveToFile(Path("ref.dat"));
    EXPECT_EQ(bytes, ReadAll(Path("ref.dat")));
}

TEST_F(SettingsTool, ShowReadsBackEveryFieldSet) {
    const std::string file = Path("settings.dat");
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
                          "XoffChar=-5",
                          "XonChar=2147483647",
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
                                     {"XoffChar", -5},
                                     {"XonChar", 2147483647},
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
    const TRun raw = Run({"show", file});
    EXPECT_LT(raw.Out.find("\"Comport\""), raw.Out.find("\"Baudrate\""));
    EXPECT_LT(raw.Out.find("\"XoffChar\""), raw.Out.find("\"XonChar\""));
    EXPECT_LT(raw.Out.find("\"WebserverUNC\""), raw.Out.find("\"Filename\""));
    EXPECT_LT(raw.Out.find("\"WriteUserLog\""), raw.Out.find("\"PathToPHP\""));

    // A later set keeps what it does not name; an empty MonitorListe empties it.
    ASSERT_EQ(Run({"set", file, "MonitorListe="}).ExitCode, 0);
    const nlohmann::json after = Show(file);
    EXPECT_EQ(after["MonitorListe"], nlohmann::json::array());
    EXPECT_EQ(after["PathToPHP"], "/usr/bin/php-cgi");
}

TEST_F(SettingsTool, ShowsOrdinalsOutsideTheEnumerationAsNumbers) {
    ASSERT_EQ(Run({"set", Path("s.dat"), "Baudrate=200", "FlowControl=fcCustom"}).ExitCode, 0);
    const nlohmann::json shown = Show(Path("s.dat"));
    EXPECT_EQ(shown["Baudrate"], 200);
    EXPECT_EQ(shown["FlowControl"], "fcCustom");
}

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
    std::ofstream(Path("v1.dat"), std::ios::binary) << v1;
    nlohmann::json shown = Show(Path("v1.dat"));
    EXPECT_EQ(shown["Comport"], "COM1");
    EXPECT_EQ(shown["WebServerPort"], 81);
    EXPECT_EQ(shown["MonitorListe"], nlohmann::json({8, 12}));
    EXPECT_EQ(shown["ServiceComSimulation"], false);

    // Version 2 adds ServiceComSimulation, LastComStr and the four log switches.
    const std::string v2 = Ints({2}) + v1.substr(4) + Ints({-1, 0, 0, -1, 0, 0});
    std::ofstream(Path("v2.dat"), std::ios::binary) << v2;
    shown = Show(Path("v2.dat"));
    EXPECT_EQ(shown["ServiceComSimulation"], true);
    EXPECT_EQ(shown["WriteComLog"], true);
    EXPECT_EQ(shown["PathToPHP"], "");

    ASSERT_EQ(Run({"set", Path("v2.dat")}).ExitCode, 0);
    const std::string saved = ReadAll(Path("v2.dat"));
    EXPECT_EQ(saved.substr(0, 4), Ints({3}));
    EXPECT_EQ(saved.size(), v2.size() + 4) << "version 3 adds only the empty PathToPHP";
    EXPECT_EQ(Show(Path("v2.dat"))["MonitorListe"], nlohmann::json({8, 12}));
}

TEST_F(SettingsTool, ErrorsExitOneAndLeaveTheFileUnchanged) {
    const std::string file = Path("settings.dat");
    ASSERT_EQ(Run({"set", file, "WebServerPort=81"}).ExitCode, 0);
    const std::string before = ReadAll(file);
    struct TCase {
        std::vector<std::string> Args;
        const char* Mentions;
    };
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
        EXPECT_EQ(ReadAll(file), before) << c.Mentions;
    }
}

TEST_F(SettingsTool, UnknownPropertyListsTheValidNames) {
    const TRun run = Run({"set", Path("s.dat"), "Baudrat=br9600"});
    EXPECT_EQ(run.ExitCode, 1);
    for (const char* name : {"Baudrate", "Comport", "MonitorListe", "WebServerPort", "PathToPHP"})
        EXPECT_NE(run.Err.find(name), std::string::npos) << name << " missing in: " << run.Err;
}

// Values the file can hold are saved, but the user hears what the services
// will make of them.
TEST_F(SettingsTool, WarnsAboutPortsAndIndicesTheServicesCannotUse) {
    const std::string file = Path("s.dat");
    const TRun odd = Run({"set", file, "WebServerPort=70000", "MonitorListe=8,300,-1"});
    EXPECT_EQ(odd.ExitCode, 0) << odd.Err;
    EXPECT_NE(odd.Err.find("WebServerPort 70000 is outside 1..65535"), std::string::npos) << odd.Err;
    EXPECT_NE(odd.Err.find("(4464)"), std::string::npos) << odd.Err;
    EXPECT_NE(odd.Err.find("MonitorListe index 300"), std::string::npos) << odd.Err;
    EXPECT_NE(odd.Err.find("MonitorListe index -1"), std::string::npos) << odd.Err;
    EXPECT_EQ(odd.Err.find("index 8 "), std::string::npos) << odd.Err;
    EXPECT_EQ(Show(file)["WebServerPort"], 70000);
    const TRun fine = Run({"set", file, "WebServerPort=8080", "MonitorListe=0,255"});
    EXPECT_EQ(fine.ExitCode, 0);
    EXPECT_EQ(fine.Err, "");
}

TEST_F(SettingsTool, DamagedFileIsReportedAndNotOverwritten) {
    const std::string file = Path("damaged.dat");
    const std::string damaged = Ints({3, 4}) + "CO"; // ends inside Comport
    std::ofstream(file, std::ios::binary) << damaged;
    for (const auto& args : {std::vector<std::string>{"show", file}, {"set", file, "DTR=true"}}) {
        const TRun run = Run(args);
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_NE(run.Err.find(file), std::string::npos) << run.Err;
        EXPECT_EQ(ReadAll(file), damaged);
    }
    const TRun missing = Run({"show", Path("none.dat")});
    EXPECT_EQ(missing.ExitCode, 1);
    EXPECT_NE(missing.Err.find("none.dat"), std::string::npos);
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
    EXPECT_NE(run.Out.find("ehGrad"), std::string::npos);
    EXPECT_NE(run.Out.find("T\u00FCr"), std::string::npos);
    EXPECT_NE(run.Out.find("ehTuer"), std::string::npos);
    EXPECT_NE(run.Out.find("0.5"), std::string::npos);
}

TEST_F(SettingsTool, CheckMonitorsReportsLoaderErrorsAndEmptyCatalogues) {
    const std::string file = Path("monitorlist.json");
    for (const char* text : {R"({"SH":[{"Index":8},{"Index":"9"}]})", "not json", R"({"Other":[]})"}) {
        std::ofstream(file, std::ios::binary) << text;
        const TRun run = Run({"check-monitors", file});
        EXPECT_EQ(run.ExitCode, 1) << text;
        EXPECT_NE(run.Err.find(file), std::string::npos) << run.Err;
    }
}

} // namespace
} // namespace vyr
