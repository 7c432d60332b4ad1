/*
 * Tests the monitor catalogue, the received values, and the byte frames and JSON that fill or
 * describe them. Subscribed monitors in a TMonitorList become an order frame; data frames passed
 * to SetBytes set values in a TKesselDataList, which adds unknown indexes, or in a TMonitorList,
 * which skips them. JSON is checked to the byte on output and for its failure rules on input: what
 * is no JSON or lacks the expected member is tolerated, while a wrong shape raises. The last part
 * does the same for the catalogue file, including its text encoding and the error line written to
 * stderr.
 */
#include "shared/uMonitorData.h"

#include "platform/core/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/Regional.h"

#include <filesystem>
#include <fstream>
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sstream>
#include <tuple>
#include <vector>
#include <sys/stat.h>

namespace vyr {
namespace {

// Takes ints so that values above 0x7F need no cast at the call, and appends byte by byte so that
// zeros stay in the string.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int v : values)
        out += static_cast<char>(v);
    return out;
}

// The list owns the monitor; the pointer returned stays usable for as long as the list keeps it.
// An index that is already present is added again, which some tests rely on.
TMonitor* AddMonitor(TMonitorList& list, int index, const std::string& name = "M", double faktor = 1,
                     TEinheit einheit = TEinheit::ehGrad) {
    auto m = std::make_unique<TMonitor>();
    m->SetMIndex(index);
    m->SetName(name);
    m->SetFaktor(faktor);
    m->SetEinheit(einheit);
    return list.Add(std::move(m));
}

// ---- frames to the controller ----------------------------------------------

TEST(OrderString, NoMonitorSubscribed) {
    TMonitorList list;
    AddMonitor(list, 8);
    // Between the opening { M C and the closing } stand the payload length (1), the payload's byte
    // sum (0x0A) and the payload, here a lone 0x0A.
    EXPECT_EQ(list.GetOrderString(), Bytes({0x7B, 0x4D, 0x43, 0x01, 0x0A, 0x0A, 0x7D}));
}

TEST(OrderString, SubscribedMonitorsInCatalogueOrder) {
    TMonitorList list;
    AddMonitor(list, 8)->SetAbonement(true);
    AddMonitor(list, 9);
    AddMonitor(list, 12)->SetAbonement(true);
    // Each subscribed monitor adds 08 00 and its index. The length is 1 + 2 * 3 = 7, and the sum
    // 10 + 8 + 8 + 8 + 12 = 46 is 0x2E.
    EXPECT_EQ(list.GetOrderString(),
              Bytes({0x7B, 0x4D, 0x43, 0x07, 0x2E, 0x0A, 0x08, 0x00, 0x08, 0x08, 0x00, 0x0C, 0x7D}));
}

TEST(OrderString, IndexOutsideOneByteIsLeftOut) {
    // 264 would otherwise be sent as index 8, subscribing the wrong monitor.
    TMonitorList list;
    AddMonitor(list, 264)->SetAbonement(true);
    AddMonitor(list, -1)->SetAbonement(true);
    AddMonitor(list, 12)->SetAbonement(true);
    // Monitor 12 alone is left: length 1 + 3 = 4, sum 10 + 8 + 12 = 30 or 0x1E.
    EXPECT_EQ(list.GetOrderString(), Bytes({0x7B, 0x4D, 0x43, 0x04, 0x1E, 0x0A, 0x08, 0x00, 0x0C, 0x7D}));
}

TEST(OrderString, AtMostEightyFourMonitorsFitTheLengthByte) {
    TMonitorList list;
    for (int i = 0; i < 100; ++i)
        AddMonitor(list, i)->SetAbonement(true);
    const std::string frame = list.GetOrderString();
    // Three bytes per monitor plus seven fixed ones. The length byte holds 1 + 84 * 3 = 253; an
    // 85th monitor would need 256, which no longer fits.
    ASSERT_EQ(frame.size(), 3u * 84 + 7);
    EXPECT_EQ(static_cast<unsigned char>(frame[3]), 253);
    EXPECT_EQ(static_cast<unsigned char>(frame[frame.size() - 2]), 83); // the last one is index 83
    unsigned sum = 0;
    // The sum covers the payload from its leading 0x0A at offset 5 up to, but not including, the
    // closing brace.
    for (std::size_t i = 5; i + 1 < frame.size(); ++i)
        sum += static_cast<unsigned char>(frame[i]);
    EXPECT_EQ(static_cast<unsigned char>(frame[4]), sum % 256);
}

TEST(DisorderString, AlwaysTheSameSixBytes) {
    TMonitorList list;
    AddMonitor(list, 8)->SetAbonement(true);
    EXPECT_EQ(list.GetDisorderString(), Bytes({0x7B, 0x4D, 0x45, 0x00, 0x00, 0x7D}));
    // Subscriptions make no difference: an empty list gives the same frame.
    EXPECT_EQ(TMonitorList().GetDisorderString(), list.GetDisorderString());
}

// ---- data frames into the received values ---------------------------------

struct TFrameCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* Name;
    // Fed one after the other into the same list, so a case can show how a later frame updates an
    // earlier one.
    std::vector<std::string> Frames;
    const char* Json;
};

class DataFrames : public ::testing::TestWithParam<TFrameCase> {};

// An entry is 08, an ignored byte, the index and a value of two bytes, high byte first, in tenths:
// 00 D7 is 215 and gives 21.5. The value is unsigned, so FF CE gives 6548.6.
TEST_P(DataFrames, DecodeIntoTheList) {
    TKesselDataList list;
    for (const auto& frame : GetParam().Frames)
        list.SetBytes(frame);
    EXPECT_EQ(list.toJSON(), GetParam().Json);
}

// The length byte merely decides whether a frame is decoded at all: below 5 nothing is, from 5 on
// entries are read to the end of the bytes. The search for the next 08 starts after a complete
// entry, so in 08 08 08 08 08 the inner ones are index 8 and value 0x0808 = 2056, or 205.6. Bytes
// other than 08 between entries are passed over.
INSTANTIATE_TEST_SUITE_P(
    Frames, DataFrames,
    ::testing::Values(
        TFrameCase{"OneEntry",
                   {Bytes({0x4D, 0x44, 0x05, 0x00, 0x08, 0x00, 0x08, 0x00, 0xD7})},
                   R"({"Data":[{"Index":8,"Wert":21.5}]})"},
        TFrameCase{
            "TwoEntries",
            {Bytes({0x4D, 0x44, 0x0A, 0x00, 0x08, 0x00, 0x08, 0x00, 0xD7, 0x08, 0x00, 0x0C, 0x01, 0x2C})},
            R"({"Data":[{"Index":8,"Wert":21.5},{"Index":12,"Wert":30}]})"},
        TFrameCase{
            "HighValueBytes",
            {Bytes({0x4D, 0x44, 0x0A, 0x00, 0x08, 0x00, 0x01, 0x00, 0xC8, 0x08, 0x00, 0x02, 0xFF, 0xCE})},
            R"({"Data":[{"Index":1,"Wert":20},{"Index":2,"Wert":6548.6}]})"},
        TFrameCase{"LengthBelowFiveDecodesNothing",
                   {Bytes({0x4D, 0x44, 0x04, 0x00, 0x08, 0x00, 0x08, 0x00, 0xD7})},
                   R"({"Data":[]})"},
        TFrameCase{
            "LengthOnlyGates",
            {Bytes({0x4D, 0x44, 0x05, 0x00, 0x08, 0x00, 0x08, 0x00, 0xD7, 0x08, 0x00, 0x0C, 0x01, 0x2C})},
            R"({"Data":[{"Index":8,"Wert":21.5},{"Index":12,"Wert":30}]})"},
        TFrameCase{
            "SameIndexTwiceLaterWins",
            {Bytes({0x4D, 0x44, 0x0A, 0x00, 0x08, 0x00, 0x08, 0x00, 0xD7, 0x08, 0x00, 0x08, 0x00, 0xDC})},
            R"({"Data":[{"Index":8,"Wert":22}]})"},
        TFrameCase{"IndexHighByteIgnored",
                   {Bytes({0x4D, 0x44, 0x05, 0x00, 0x08, 0x01, 0x08, 0x00, 0xD7})},
                   R"({"Data":[{"Index":8,"Wert":21.5}]})"},
        TFrameCase{"IncompleteEntryIgnored",
                   {Bytes({0x4D, 0x44, 0x0A, 0x00, 0x08, 0x00, 0x08, 0x00, 0xD7, 0x08, 0x00, 0x08})},
                   R"({"Data":[{"Index":8,"Wert":21.5}]})"},
        TFrameCase{
            "MarkerInsideAnEntryIsNoMarker",
            {Bytes({0x4D, 0x44, 0x05, 0x00, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x00, 0x09, 0x00, 0x01})},
            R"({"Data":[{"Index":8,"Wert":205.6},{"Index":9,"Wert":0.1}]})"},
        TFrameCase{"JunkBetweenEntriesSkipped",
                   {Bytes({0x4D, 0x44, 0x0A, 0x00, 0x33, 0x08, 0x00, 0x08, 0x00, 0xD7, 0x44, 0x08, 0x00, 0x0C,
                           0x01, 0x2C})},
                   R"({"Data":[{"Index":8,"Wert":21.5},{"Index":12,"Wert":30}]})"},
        TFrameCase{"ShortAndForeignFramesIgnored",
                   {"", "M", "MD", Bytes({0x4D, 0x44, 0x05}), "IMHello", "XY\x08\x00\x08\x00\xD7"},
                   R"({"Data":[]})"},
        TFrameCase{"UpdateKeepsOrderNewIndexAppended",
                   {Bytes({0x4D, 0x44, 0x05, 0x00, 0x08, 0x00, 0x0C, 0x01, 0x2C}),
                    Bytes({0x4D, 0x44, 0x05, 0x00, 0x08, 0x00, 0x08, 0x00, 0xD7}),
                    Bytes({0x4D, 0x44, 0x05, 0x00, 0x08, 0x00, 0x0C, 0x00, 0xDC})},
                   R"({"Data":[{"Index":12,"Wert":22},{"Index":8,"Wert":21.5}]})"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(KesselDataList, JsonIgnoresTheRegionalSeparator) {
    // Sets the comma as decimal separator for the length of this test; the JSON must still say
    // 21.5, as 21,5 would be read as two items.
    TScopedRegionalOverride regional(TRegionalSettings{',', ':', '.', "dd.mm.yyyy"});
    TKesselDataList list;
    list.SetBytes(Bytes({0x4D, 0x44, 0x05, 0x00, 0x08, 0x00, 0x08, 0x00, 0xD7}));
    EXPECT_EQ(list.toJSON(), R"({"Data":[{"Index":8,"Wert":21.5}]})");
}

TEST(KesselDataList, FromJsonAppendsWithoutMerging) {
    TKesselDataList list;
    // Unlike SetBytes, reading JSON does not look for an existing index, so both entries with
    // index 8 stay and the lookup finds the earlier one.
    list.fromJSON(R"({"Data":[{"Index":8,"Wert":21.5},{"Index":8,"Wert":3}]})");
    list.fromJSON(R"({"Data":[{"Wert":1E-6},{"Index":12}]})");
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.KesselDataOfIndex(8), list.Items(0));
    EXPECT_EQ(list.KesselDataOfIndex(8)->Wert(), 21.5);
    EXPECT_EQ(list.Items(1)->Wert(), 3);
    // A missing Index is read as 0, and so is a missing Wert further down.
    EXPECT_EQ(list.Items(2)->MIndex(), 0);
    EXPECT_EQ(list.Items(2)->Wert(), 1e-6);
    EXPECT_EQ(list.Items(3)->Wert(), 0);
    EXPECT_EQ(list.KesselDataOfIndex(99), nullptr);
}

TEST(KesselDataList, FromJsonRoundTripsToJson) {
    TKesselDataList list;
    const std::string doc =
        R"({"Data":[{"Index":8,"Wert":21.5},{"Index":12,"Wert":6553.5},{"Index":0,"Wert":0}]})";
    list.fromJSON(doc);
    EXPECT_EQ(list.toJSON(), doc);
}

TEST(KesselDataList, FromJsonOfNoJsonOrNoDataAppendsNothing) {
    TKesselDataList list;
    // Broken text, cut-off text and a document without Data count as nothing received, not as an
    // error.
    for (const char* text : {"", "not json", "{\"Data\":[", "{\"Other\":1}"})
        EXPECT_NO_THROW(list.fromJSON(text)) << text;
    EXPECT_EQ(list.Count(), 0);
}

TEST(KesselDataList, FromJsonOfWrongShapeRaisesAndKeepsEarlierEntries) {
    // Index must be written as an integer: 8.0 and 1e0 are refused although their values are
    // whole, and 4294967296 is 2^32 and too large.
    for (const char* text :
         {"[1]", "7", R"({"Data":{}})", R"({"Data":[{"Index":1},2]})",
          R"({"Data":[{"Index":1},{"Index":8.0}]})", R"({"Data":[{"Index":1},{"Index":"8"}]})",
          R"({"Data":[{"Index":1},{"Wert":"21.5"}]})", R"({"Data":[{"Index":1},{"Index":1e0}]})",
          R"({"Data":[{"Index":1},{"Index":4294967296}]})"}) {
        TKesselDataList list;
        EXPECT_THROW(list.fromJSON(text), EJSONError) << text;
        // Tells from the text itself whether a good entry precedes the fault. That entry stays in
        // the list, since nothing is rolled back.
        const bool hadFirst = std::string_view(text).find("{\"Index\":1}") != std::string_view::npos;
        EXPECT_EQ(list.Count(), hadFirst ? 1 : 0) << text;
    }
}

TEST(KesselDataList, AssignCopiesDeeply) {
    TKesselDataList source;
    source.fromJSON(R"({"Data":[{"Index":8,"Wert":21.5},{"Index":12,"Wert":30}]})");
    TKesselDataList target;
    target.fromJSON(R"({"Data":[{"Index":1,"Wert":1}]})");
    target.Assign(source);
    // Changed after the copy: a target that shared its items with the source would show 99 here.
    source.Items(0)->SetWert(99);
    EXPECT_EQ(target.toJSON(), R"({"Data":[{"Index":8,"Wert":21.5},{"Index":12,"Wert":30}]})");
    target.Assign(TKesselDataList());
    // Assign replaces the old content, so an empty source empties the target.
    EXPECT_EQ(target.Count(), 0);
}

// ---- data and message frames into the catalogue ----------------------------

TEST(MonitorListSetBytes, SetsKnownMonitorsOnly) {
    TMonitorList list;
    TMonitor* m8 = AddMonitor(list, 8);
    list.SetBytes(
        Bytes({0x4D, 0x44, 0x0A, 0x00, 0x08, 0x00, 0x08, 0x00, 0xD7, 0x08, 0x00, 0x0C, 0x01, 0x2C}));
    // Index 12 is in the frame but not in the catalogue, and a data frame must not add monitors.
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(m8->Wert(), 21.5);
}

TEST(MonitorListSetBytes, MessageFrameRaisesTheEventFromItsSecondByte) {
    TMonitorList list;
    list.SetBytes("IMno handler yet"); // nothing happens without a handler
    std::vector<std::string> messages;
    list.SetOnIMMessage([&](const std::string& msg) { messages.push_back(msg); });
    list.SetBytes("IMBrenner St\xF6rung");
    list.SetBytes(Bytes({0x4D, 0x44, 0x05, 0x00, 0x08, 0x00, 0x08, 0x00, 0xD7}));
    EXPECT_EQ(messages, std::vector<std::string>{"MBrenner St\xF6rung"});
}

// ---- catalogue model -------------------------------------------------------

TEST(MonitorList, LookupCountAndAssign) {
    TMonitorList list;
    AddMonitor(list, 8, "first")->SetAbonement(true);
    AddMonitor(list, 8, "second");
    TMonitor* m12 = AddMonitor(list, 12, "twelve", 0.5, TEinheit::ehProzent);
    m12->SetAbonement(true);
    m12->SetWert(40);
    // With two monitors of index 8 the one added first is found.
    EXPECT_EQ(list.MonitorByIndex(8)->Name(), "first");
    EXPECT_EQ(list.MonitorByIndex(7), nullptr);
    EXPECT_EQ(list.AboCount(), 2);
    EXPECT_EQ(list.AbonementCount(), list.AboCount());

    int called = 0;
    list.SetOnIMMessage([&](const std::string&) { ++called; });
    TMonitorList copy;
    // Must be gone after Assign, which is why three monitors are expected and not four.
    AddMonitor(copy, 99);
    copy.Assign(list);
    ASSERT_EQ(copy.Count(), 3);
    const TMonitor* c = copy.Items(2);
    EXPECT_NE(c, m12);
    EXPECT_EQ(std::tuple(c->MIndex(), c->Name(), c->Einheit(), c->Faktor(), c->Wert(), c->Abonement()),
              std::tuple(12, std::string("twelve"), TEinheit::ehProzent, 0.5, 40.0, true));
    // Realwert is Wert times Faktor: 40 * 0.5 = 20.
    EXPECT_EQ(c->Realwert(), 20);
    EXPECT_FALSE(copy.OnIMMessage()) << "the event is not copied";
    m12->SetWert(1);
    EXPECT_EQ(c->Wert(), 40);
    copy.Assign(TMonitorList());
    EXPECT_EQ(copy.Count(), 0);
}

TEST(MonitorList, EinheitNames) {
    EXPECT_EQ(EinheitName(TEinheit::ehUnbekannt), "ehUnbekannt");
    EXPECT_EQ(EinheitName(TEinheit::ehTuer), "ehTuer");
    // A value without a name is shown as its number, so units unknown to the enum still give
    // usable text.
    EXPECT_EQ(EinheitName(static_cast<TEinheit>(9)), "9");
}

TEST(MonitorList, ToJsonOfEmptyCatalogue) {
    // The brackets stay on separate lines even with nothing between them, and no line end follows
    // the last brace.
    EXPECT_EQ(TMonitorList().toJSON(), "{\r\n    \"SH\": [\r\n    ]\r\n}");
}

TEST(MonitorList, ToJsonCarriesValuesAndRealwert) {
    TMonitorList list;
    // Quotes and the slash must both come out escaped, and Realwert is 21.5 * 0.5 = 10.75.
    AddMonitor(list, 8, "Kessel \"A\"/B", 0.5)->SetWert(21.5);
    // A factor of 0 is not replaced by 1, so Realwert becomes 0 while Wert keeps 30.
    AddMonitor(list, 9, "NoFaktor", 0)->SetWert(30);
    EXPECT_EQ(list.toJSON(), "{\r\n"
                             "    \"SH\": [\r\n"
                             "        {\r\n"
                             "            \"Index\": 8,\r\n"
                             "            \"Name\": \"Kessel \\\"A\\\"\\/B\",\r\n"
                             "            \"Faktor\": 0.5,\r\n"
                             "            \"Einheit\": 1,\r\n"
                             "            \"Wert\": 21.5,\r\n"
                             "            \"Realwert\": 10.75\r\n"
                             "        },\r\n"
                             "        {\r\n"
                             "            \"Index\": 9,\r\n"
                             "            \"Name\": \"NoFaktor\",\r\n"
                             "            \"Faktor\": 0,\r\n"
                             "            \"Einheit\": 1,\r\n"
                             "            \"Wert\": 30,\r\n"
                             "            \"Realwert\": 0\r\n"
                             "        }\r\n"
                             "    ]\r\n"
                             "}");
}

// ---- monitorlist.json ------------------------------------------------------

class CatalogueFile : public ::testing::Test {
  protected:
    void WriteFile(const std::string& bytes) const { FFolder.WriteFile("monitorlist.json", bytes); }
    std::string ReadFile() const { return FFolder.ReadFile("monitorlist.json"); }
    // Has to stay ahead of FDir and FFile: members are initialised in the order of declaration,
    // and both ask this one for their paths.
    test::TTempFolder FFolder{"vyrmd"};
    std::string FDir = FFolder.Path().string();
    std::string FFile = FFolder.File("monitorlist.json").string();
};

TEST_F(CatalogueFile, SaveWritesTheExactLayout) {
    TMonitorList list;
    AddMonitor(list, 8, "Kessel", 1, TEinheit::ehGrad)->SetWert(55); // Wert is not saved
    list.SaveToJSONFile(FFile);
    // Differs from toJSON in two ways: Wert and Realwert are left out, and the file ends with CR
    // LF.
    EXPECT_EQ(ReadFile(), "{\r\n"
                          "    \"SH\": [\r\n"
                          "        {\r\n"
                          "            \"Index\": 8,\r\n"
                          "            \"Name\": \"Kessel\",\r\n"
                          "            \"Faktor\": 1,\r\n"
                          "            \"Einheit\": 1\r\n"
                          "        }\r\n"
                          "    ]\r\n"
                          "}\r\n");
}

TEST_F(CatalogueFile, SaveAndLoadRoundTripInWindows1252) {
    TMonitorList list;
    AddMonitor(list, 8, "Au\u00DFentemp. \u00B0C", 0.1, TEinheit::ehGrad);
    // Picks the awkward values: an index above one byte, the euro sign, a very small factor and a
    // unit that the enum does not name.
    AddMonitor(list, 300, "T\u00FCr \u20AC", 1e-6, static_cast<TEinheit>(9));
    list.SaveToJSONFile(FFile);
    // The literal is split after \xDF and \xB0 because the letters that follow are hex digits and
    // would be drawn into the escape.
    EXPECT_NE(ReadFile().find("Au\xDF"
                              "entemp. \xB0"
                              "C"),
              std::string::npos)
        << "names are stored as Windows-1252";
    TMonitorList loaded;
    loaded.LoadFromJSONFile(FFile);
    ASSERT_EQ(loaded.Count(), 2);
    EXPECT_EQ(loaded.Items(0)->Name(), "Au\u00DFentemp. \u00B0C");
    EXPECT_EQ(loaded.Items(0)->Faktor(), 0.1);
    EXPECT_EQ(loaded.Items(1)->Name(), "T\u00FCr \u20AC");
    EXPECT_EQ(loaded.Items(1)->MIndex(), 300);
    EXPECT_EQ(loaded.Items(1)->Faktor(), 1e-6);
    EXPECT_EQ(static_cast<int>(loaded.Items(1)->Einheit()), 9);
    // Saving a copy of what was loaded must give the same bytes, so that repeated loading and
    // saving does not alter the file bit by bit.
    TMonitorList again;
    again.Assign(loaded);
    again.SaveToJSONFile(FFile + "2");
    // Binary mode keeps the line ends as they are, so a difference in CR LF would show.
    std::ifstream a(FFile, std::ios::binary), b(FFile + "2", std::ios::binary);
    std::stringstream sa, sb;
    sa << a.rdbuf();
    sb << b.rdbuf();
    EXPECT_EQ(sa.str(), sb.str());
}

TEST_F(CatalogueFile, LoadsUtf8AndJoinsLines) {
    // Starts with a UTF-8 byte order mark and breaks lines between the JSON tokens; neither may
    // disturb the parser.
    WriteFile(
        "\xEF\xBB\xBF{\"SH\":\r\n[{\"Index\":5,\r\n\"Name\":\"T\xC3\xBCr\",\"Einheit\":7,\"Faktor\":2.5E1,"
        "\"Wert\":99,\"Abonement\":true}]}");
    TMonitorList list;
    list.LoadFromJSONFile(FFile);
    ASSERT_EQ(list.Count(), 1);
    const TMonitor* m = list.Items(0);
    // Wert and Abonement are state of the running program: the 99 and true in the file are
    // ignored, and the monitor starts with 0 and false.
    EXPECT_EQ(std::tuple(m->MIndex(), m->Name(), m->Einheit(), m->Faktor(), m->Wert(), m->Abonement()),
              std::tuple(5, std::string("T\u00FCr"), TEinheit::ehTuer, 25.0, 0.0, false));
}

// The shipped catalogue is Windows-1252 with CR LF and must stay readable
// byte for byte; saved by a UTF-8 editor (with or without a byte order
// mark) it gives the same monitors, and the load says how it read the file.
TEST_F(CatalogueFile, ShippedWindows1252AndItsUtf8CopiesGiveTheSameMonitors) {
    std::ifstream shipped(std::string(VYRMON_SOURCE_DIR) + "/examples/monitorlist.json", std::ios::binary);
    std::stringstream bytes;
    bytes << shipped.rdbuf();
    const std::string cp1252 = bytes.str();
    // Checked first, because a shipped file that had been converted to UTF-8 would make the three
    // cases below test nothing new.
    ASSERT_NE(cp1252.find("R\xFC"
                          "cklauftemperatur"),
              std::string::npos)
        << "the shipped file is Windows-1252";
    ASSERT_NE(cp1252.find("\r\n"), std::string::npos) << "the shipped file has CR LF line ends";
    const std::string utf8 = Cp1252ToUtf8(cp1252);
    struct TCase {
        const char* Label;
        std::string Bytes;
        TTextEncoding Taken;
    };
    // Holds the monitors of the first round, which the later encodings have to match.
    std::vector<std::tuple<int, std::string, TEinheit, double>> first;
    for (const TCase& c :
         {TCase{"shipped", cp1252, TTextEncoding::teCp1252}, TCase{"UTF-8", utf8, TTextEncoding::teUtf8},
          TCase{"UTF-8 with BOM", "\xEF\xBB\xBF" + utf8, TTextEncoding::teUtf8Bom}}) {
        WriteFile(c.Bytes);
        TMonitorList list;
        const TCatalogueLoad load = list.LoadFromJSONFile(FFile);
        EXPECT_TRUE(load.Found) << c.Label;
        EXPECT_EQ(load.Encoding, c.Taken) << c.Label;
        EXPECT_EQ(load.Problem, "") << c.Label;
        std::vector<std::tuple<int, std::string, TEinheit, double>> monitors;
        // Copies the values out of the list, which is gone at the end of the round.
        for (const auto& m : list)
            monitors.emplace_back(m->MIndex(), m->Name(), m->Einheit(), m->Faktor());
        ASSERT_EQ(monitors.size(), 16u) << c.Label;
        if (first.empty())
            first = monitors;
        EXPECT_EQ(monitors, first) << c.Label;
        const TMonitor* ruecklauf = list.MonitorByIndex(11);
        ASSERT_NE(ruecklauf, nullptr);
        EXPECT_EQ(ruecklauf->Name(), "R\u00FCcklauftemperatur") << c.Label;
    }
}

TEST_F(CatalogueFile, AnEmptyCatalogueSaysWhyInTheResultToo) {
    // One capture spans both loads, so the expected output is their two lines in order.
    testing::internal::CaptureStderr();
    TMonitorList list;
    const TCatalogueLoad missing = list.LoadFromJSONFile(FDir + "/nothing.json");
    WriteFile("{\"Other\":1}");
    const TCatalogueLoad noSh = list.LoadFromJSONFile(FFile);
    const std::string err = testing::internal::GetCapturedStderr();
    // Found tells a file that does not exist from one that was read but holds no catalogue.
    EXPECT_FALSE(missing.Found);
    EXPECT_EQ(missing.Problem, FDir + "/nothing.json: missing; the catalogue of monitors is empty");
    EXPECT_TRUE(noSh.Found);
    EXPECT_EQ(noSh.Problem, FFile + ": has no \"SH\" member; the catalogue of monitors is empty");
    EXPECT_EQ(err, missing.Problem + "\n" + noSh.Problem + "\n") << "the result holds the line that was told";
}

TEST_F(CatalogueFile, MissingMembersKeepDefaultsAndNamesFollowTheQuoteRule) {
    // A name with quotes at both ends loses them and one with a quote just at the end keeps it,
    // while a lone quote gives an empty name. A number is taken as its text, an object as an empty
    // name.
    WriteFile(R"({"SH":[{"Index":8,"Name":"\"Kessel\""},{"Index":9,"Name":"Kessel\""},{"Name":"\""},)"
              R"({"Index":10,"Name":12},{"Index":11,"Name":{"a":1}},{"Index":8,"Name":"dup"}]})");
    TMonitorList list;
    list.LoadFromJSONFile(FFile);
    ASSERT_EQ(list.Count(), 6);
    EXPECT_EQ(list.Items(0)->Name(), "Kessel");
    // An entry without Faktor gets 0, not 1, so its Realwert would be 0 as well.
    EXPECT_EQ(list.Items(0)->Faktor(), 0.0);
    EXPECT_EQ(list.Items(0)->Einheit(), TEinheit::ehUnbekannt);
    EXPECT_EQ(list.Items(1)->Name(), "Kessel\"");
    EXPECT_EQ(list.Items(2)->Name(), "");
    EXPECT_EQ(list.Items(2)->MIndex(), 0);
    EXPECT_EQ(list.Items(3)->Name(), "12");
    EXPECT_EQ(list.Items(4)->Name(), "");
    EXPECT_EQ(list.MonitorByIndex(8), list.Items(0)) << "a repeated index finds the first";
}

// An empty catalogue is told in one line that names the file and why.
TEST_F(CatalogueFile, NoJsonOrNoShGivesAnEmptyCatalogueAndSaysWhy) {
    struct TCase {
        const char* Text;
        const char* Why;
    };
    for (const TCase& c :
         {TCase{"", "not valid JSON"}, TCase{"garbage", "not valid JSON"},
          TCase{"{\"SH\":[", "not valid JSON"}, TCase{"{\"Other\":[]}", "has no \"SH\" member"}}) {
        WriteFile(c.Text);
        TMonitorList list;
        // Added beforehand to show that a file with unusable content clears the list, in contrast
        // to a missing file, which leaves it as it was.
        AddMonitor(list, 1);
        testing::internal::CaptureStderr();
        EXPECT_NO_THROW(list.LoadFromJSONFile(FFile)) << c.Text;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(list.Count(), 0) << c.Text;
        EXPECT_EQ(err, FFile + ": " + c.Why + "; the catalogue of monitors is empty\n") << c.Text;
    }
}

TEST_F(CatalogueFile, WrongShapeRaisesAndKeepsMonitorsBeforeTheFault) {
    struct TCase {
        const char* Text;
        int Kept;
    };
    // Kept is the number of monitors read before the fault. The list is not rolled back, and the
    // last case is 2^31, one above the largest 32-bit int.
    for (const auto& c :
         {TCase{"[1,2]", 0}, TCase{"\"SH\"", 0}, TCase{R"({"SH":{}})", 0},
          TCase{R"({"SH":[{"Index":1},2]})", 1}, TCase{R"({"SH":[{"Index":1},{"Index":8.0}]})", 1},
          TCase{R"({"SH":[{"Index":1},{"Index":"8"}]})", 1},
          TCase{R"({"SH":[{"Index":1},{"Index":8e0}]})", 1},
          TCase{R"({"SH":[{"Index":1},{"Einheit":1.5}]})", 1},
          TCase{R"({"SH":[{"Index":1},{"Faktor":"1"}]})", 1},
          TCase{R"({"SH":[{"Index":1},{"Index":2147483648}]})", 1}}) {
        WriteFile(c.Text);
        TMonitorList list;
        // Written out instead of using EXPECT_THROW because the message is checked too: it has to
        // begin with the file's path.
        try {
            list.LoadFromJSONFile(FFile);
            ADD_FAILURE() << "loaded: " << c.Text;
        } catch (const EJSONError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(FFile + ": ", 0), 0u) << "names the file: " << e.what();
        }
        EXPECT_EQ(list.Count(), c.Kept) << c.Text;
    }
}

TEST_F(CatalogueFile, EinheitKeepsItsLowestByte) {
    WriteFile(R"({"SH":[{"Index":1,"Einheit":9},{"Index":2,"Einheit":263},{"Index":3,"Einheit":-1}]})");
    TMonitorList list;
    list.LoadFromJSONFile(FFile);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(static_cast<int>(list.Items(0)->Einheit()), 9);
    // 263 is 256 + 7, so the lowest byte is 7; -1 below becomes 255. Neither raises, unlike an
    // Index out of range.
    EXPECT_EQ(static_cast<int>(list.Items(1)->Einheit()), 7);
    EXPECT_EQ(static_cast<int>(list.Items(2)->Einheit()), 255);
}

TEST_F(CatalogueFile, MissingFileLeavesTheCatalogueAlone) {
    TMonitorList list;
    AddMonitor(list, 8);
    testing::internal::CaptureStderr();
    list.LoadFromJSONFile(FDir + "/nothing.json");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              FDir + "/nothing.json: missing; the catalogue of monitors is empty\n");
    // The monitor added before the load is still there: a missing file is reported but does not
    // touch the list.
    EXPECT_EQ(list.Count(), 1);
}

TEST_F(CatalogueFile, UnreadableFileIsAnOsError) {
    // File permissions do not stop root, so the load would succeed and the expectation fail.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    WriteFile(R"({"SH":[]})");
    ::chmod(FFile.c_str(), 0);
    TMonitorList list;
    AddMonitor(list, 8);
    // The file exists but cannot be opened, which raises, whereas a missing file is reported on
    // stderr and in the result.
    EXPECT_THROW(list.LoadFromJSONFile(FFile), EOSError);
}

TEST_F(CatalogueFile, FolderInsteadOfFileIsAnOsError) {
    TMonitorList list;
    // A folder at the path must not be taken for a missing file or for an empty one.
    EXPECT_THROW(list.LoadFromJSONFile(FDir), EOSError);
}

TEST_F(CatalogueFile, SaveIntoMissingFolderIsAnError) {
    TMonitorList list;
    // Saving does not create folders; the caller learns of the failure through the exception.
    EXPECT_THROW(list.SaveToJSONFile(FDir + "/no/such/folder.json"), EOSError);
}

} // namespace
} // namespace vyr
