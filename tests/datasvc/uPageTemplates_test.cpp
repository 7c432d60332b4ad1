// Placeholders of text pages: rendering of every field word and unit, the
// one-pass replacement, and the single-scan loop against the pass-by-pass loop.
#include "datasvc/app/uVYRDataWebserver.h"
#include "datasvc/web/uPageTemplates.h"
#include "platform/core/Regional.h"

#include "support/Catalogue.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace vyr {
namespace {

using test::AddMonitor;

// Settings that differ from the defaults in the decimal separator alone. Put in force through
// TScopedRegionalOverride, they make the expected texts independent of the machine's locale.
TRegionalSettings WithSeparator(char sep) {
    TRegionalSettings settings;
    settings.DecimalSeparator = sep;
    return settings;
}

// The optional keeps two outcomes apart: nothing means that the placeholder stays in the page, an
// empty string means that it is replaced by no text, as for the unit of ehSchalt.
struct TFieldCase {
    TEinheit Einheit;
    double Wert;
    double Faktor;
    std::string Field;
    std::optional<std::string> WithPoint; // nothing: the placeholder cannot be replaced
    std::optional<std::string> WithComma;
};

TEST(RenderMonitorField, EveryUnitAndFieldWordWithBothSeparators) {
    using E = TEinheit;
    // Degrees are scaled and get two decimals: 215 * 0.1 gives "21.50". Percent is scaled and cut
    // toward zero: 45.9 gives "45" and -3.7 gives "-3". ehUnbekannt ignores the factor, so 215
    // stays "215". The pump states look at the whole part: 61.5 counts as 61 and has a text, 60.9
    // counts as 60 and has none. An unknown field word falls back to the value, so "EINHEIT" is
    // the row that proves case does not matter.
    const std::vector<TFieldCase> cases = {
        {E::ehGrad, 215, 0.1, "wert", "21.50", "21,50"},
        {E::ehGrad, 215, 0.1, "WERT", "21.50", "21,50"},
        {E::ehGrad, 215, 0.1, "Wert", "21.50", "21,50"},
        {E::ehGrad, 215, 0.1, "foo", "21.50", "21,50"},
        {E::ehGrad, 215, 0.1, "", "21.50", "21,50"},
        {E::ehGrad, 0.456, 1, "wert", "0.46", "0,46"},
        {E::ehGrad, 1234.5, 1, "wert", "1234.50", "1234,50"},
        {E::ehGrad, -0.456, 1, "wert", "-0.46", "-0,46"},
        {E::ehSchalt, 1, 1, "wert", "1.00", "1,00"},
        {E::ehProzent, 459, 0.1, "wert", "45", "45"},
        {E::ehProzent, -37, 0.1, "wert", "-3", "-3"},
        {E::ehDrehzahl, 1500.7, 1, "wert", "1500", "1500"},
        {E::ehPuPumpe, 0, 1, "wert", "Über TmpLad", "Über TmpLad"},
        {E::ehPuPumpe, 1, 1, "wert", "Ein", "Ein"},
        {E::ehPuPumpe, 2, 1, "wert", "Aus", "Aus"},
        {E::ehPuPumpe, 3, 1, "wert", "RLM öffnet", "RLM öffnet"},
        {E::ehPuPumpe, 61.5, 1, "wert", "auf Hand", "auf Hand"},
        {E::ehPuPumpe, 4, 1, "wert", std::nullopt, std::nullopt},
        {E::ehPuPumpe, 60.9, 1, "wert", std::nullopt, std::nullopt},
        {E::ehPumpe, 1.7, 1, "wert", "Ein", "Ein"},
        {E::ehPumpe, 0.99, 1, "wert", "Aus", "Aus"},
        {E::ehPumpe, 2, 1, "wert", "Aus", "Aus"},
        {E::ehTuer, 1, 1, "wert", "Geschlossen", "Geschlossen"},
        {E::ehTuer, 0, 1, "wert", "Offen", "Offen"},
        {E::ehUnbekannt, 215, 0.1, "wert", "215", "215"},
        {E::ehUnbekannt, 21.5, 3, "wert", "21.5", "21,5"},
        {E::ehUnbekannt, 0.000001, 1, "wert", "1E-6", "1E-6"},
        {E::ehGrad, 1, 1, "einheit", "°", "°"},
        {E::ehProzent, 1, 1, "einheit", "%", "%"},
        {E::ehDrehzahl, 1, 1, "EINHEIT", "U/Min", "U/Min"},
        {E::ehSchalt, 1, 1, "einheit", "", ""},
        {E::ehPumpe, 1, 1, "einheit", "", ""},
        {E::ehUnbekannt, 1, 1, "einheit", "", ""},
        {E::ehGrad, 1, 0.1, "faktor", "0.10", "0,10"},
        {E::ehGrad, 7, 1, "index", "1", "1"},
        {E::ehGrad, 7, 1, "name", "Vorlauf", "Vorlauf"},
        {E::ehGrad, 7, 1, "abonement", "0", "0"},
        {static_cast<E>(9), 7, 1, "wert", "", ""},
    };
    for (const TFieldCase& c : cases) {
        TMonitor monitor;
        monitor.SetMIndex(1);
        monitor.SetName("Vorlauf");
        monitor.SetEinheit(c.Einheit);
        monitor.SetWert(c.Wert);
        monitor.SetFaktor(c.Faktor);
        const std::string label =
            EinheitName(c.Einheit) + " " + std::to_string(c.Wert) + " <" + c.Field + ">";
        {
            // The inner blocks end one override before the next begins, so the two separators are
            // not nested and neither affects the following case.
            TScopedRegionalOverride point(WithSeparator('.'));
            EXPECT_EQ(RenderMonitorField(monitor, c.Field), c.WithPoint) << label;
        }
        {
            TScopedRegionalOverride comma(WithSeparator(','));
            EXPECT_EQ(RenderMonitorField(monitor, c.Field), c.WithComma) << label;
        }
    }
}

// The table above covers the cleared flag, which renders as "0". The set flag is "-1" and not "1",
// which page scripts comparing the text have to know.
TEST(RenderMonitorField, AbonementSetGivesMinusOne) {
    TMonitor monitor;
    monitor.SetAbonement(true);
    EXPECT_EQ(RenderMonitorField(monitor, "abonement"), "-1");
}

// GoogleTest builds a new fixture for each test, so a test may add monitors to the catalogue
// without affecting the next one. The decimal point is in force for the fixture's whole life,
// unless a test puts its own override on top.
class ReplaceMonitorTagTest : public ::testing::Test {
  protected:
    ReplaceMonitorTagTest() : FPoint(WithSeparator('.')) {
        // Monitor 12 renders as "21.50" (215 * 0.1) and has its abonement flag set, which the "-1"
        // case below relies on. Monitor 15 exists, but its state 7 has no text; it serves as the
        // monitor that is found and still cannot be rendered.
        AddMonitor(FCatalogue, 12, "Kessel", TEinheit::ehGrad, 0.1, 215, true);
        AddMonitor(FCatalogue, 15, "Ladepumpe", TEinheit::ehPuPumpe, 1, 7);
    }
    TScopedRegionalOverride FPoint;
    TMonitorList FCatalogue;
};

TEST_F(ReplaceMonitorTagTest, OnePassReplacesTheFirstPlaceholder) {
    // Index and field word may come in either order with other text around them, and "+12" is read
    // as 12. The closing mark is looked for after the opening, so the "]#" at the start of the
    // last case does no harm. A second placeholder stays as it is, since one call replaces one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a #[Monitor(12)<wert>]# b", "a 21.50 b"},
        {"#[Monitor<name>(12)]#", "Kessel"},
        {"#[Monitor xyz (12) abc <name> def]#", "Kessel"},
        {"#[Monitor(+12)<index>]#", "12"},
        {"#[Monitor(12)<wert]#", "21.50"}, // no ">": empty field word, the value
        {"#[Monitor(12)<einheit>]#!", "°!"},
        {"#[Monitor(12)<wert>]##[Monitor(12)<wert>]#", "21.50#[Monitor(12)<wert>]#"},
        {"#[Monitor(12)<wert>]# #[Monitor(99)<wert>]#", "21.50 #[Monitor(99)<wert>]#"},
        {"x]# #[Monitor(12)<abonement>]# y", "x]# -1 y"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ReplaceMonitorTag(text, FCatalogue), expected) << text;
}

TEST_F(ReplaceMonitorTagTest, PassesThatReplaceNothing) {
    // An empty optional tells the caller that this placeholder cannot be filled, which differs
    // from returning the text unchanged. In the last case the second placeholder could be filled,
    // but a pass does not skip ahead; moving on is left to the loop around it.
    const std::vector<std::string> cases = {
        "no placeholder at all",
        "#[monitor(12)<wert>]#",                       // lower-case opening
        "a #[ b ]# c",                                 // "#[" of the page's own content
        "#[Monitor(12)<wert>",                         // no "]#"
        "#[Monitor12<wert>]#",                         // no "("
        "#[Monitor(12<wert>]#",                        // no ")" after "("
        "#[Monitor(x)<wert>]#",                        // index not a number
        "#[Monitor(1 2)<wert>]#",                      // index not a whole number text
        "#[Monitor(99)<wert>]#",                       // no such monitor
        "#[Monitor(12)]#",                             // no "<"
        "#[Monitor(15)<wert>]#",                       // ehPuPumpe 7 has no text
        "#[Monitor(99)<wert>]# #[Monitor(12)<wert>]#", // only the first placeholder counts
    };
    for (const std::string& text : cases)
        EXPECT_EQ(ReplaceMonitorTag(text, FCatalogue), std::nullopt) << text;
}

TEST_F(ReplaceMonitorTagTest, CommaSeparatorReachesThePage) {
    // This override lies on top of the fixture's decimal point and is the one in force during the
    // call.
    TScopedRegionalOverride comma(WithSeparator(','));
    EXPECT_EQ(FillMonitorTags("<b>#[Monitor(12)<wert>]#</b>", FCatalogue), "<b>21,50</b>\r\n");
}

TEST(SplitJoinLines, LineBreaksBecomeCrLfAndTheLastLineEndsToo) {
    // A CR LF pair is one break, a lone CR or LF is one as well, and LF followed by CR makes two.
    // The last line gets its CR LF even if the input had none, whereas an empty text has no lines
    // and stays empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"a", "a\r\n"},
        {"a\nb", "a\r\nb\r\n"},
        {"a\rb\r", "a\r\nb\r\n"},
        {"a\r\n\r\nb\n\n", "a\r\n\r\nb\r\n\r\n"},
        {"\n", "\r\n"},
        {"a\n\rb", "a\r\n\r\nb\r\n"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(JoinLines(SplitLines(text)), expected) << text;
}

TEST_F(ReplaceMonitorTagTest, FillReplacesEveryPlaceholderAndLeavesThoseItCannotFill) {
    // Used in "#[#[Monitor(20)<name>]#": the inserted name joins the "#[" before it to form
    // "#[Monitor(12)<wert>]#", which then becomes "21.50". A scan that resumed behind the start of
    // the replacement would miss this.
    AddMonitor(FCatalogue, 20, "Monitor(12)<wert>]#", TEinheit::ehGrad, 1,
               0); // completes an opening before it
    // The inserted name brings a whole placeholder of its own: "<#[Monitor(21)<name>]#>" turns
    // into "<[#[Monitor(12)<name>]#]>" and then into "<[Kessel]>".
    AddMonitor(FCatalogue, 21, "[#[Monitor(12)<name>]#]", TEinheit::ehGrad, 1, 0); // holds a placeholder
    // Line breaks inside a name are normalised like those of the page, so the bare LF and CR both
    // come out as CR LF.
    AddMonitor(FCatalogue, 22, "A\nB\r", TEinheit::ehGrad, 1, 0);
    // In "#[Monitor(99 #[Monitor(12)<name>]#" the index of the first opening reads up to the first
    // ")" and is no number. That opening stays, and the search goes on inside it, where the second
    // one is filled with "Kessel".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain\npage", "plain\r\npage\r\n"},
        {"#[Monitor(12)<wert>]# and #[Monitor(12)<wert>]#", "21.50 and 21.50\r\n"},
        {"#[Monitor(99)<wert>]# #[Monitor(12)<wert>]#", "#[Monitor(99)<wert>]# 21.50\r\n"},
        {"#[Monitor(15)<wert>]#|#[Monitor(x)<wert>]#|#[Monitor(12)<wert>]#",
         "#[Monitor(15)<wert>]#|#[Monitor(x)<wert>]#|21.50\r\n"},
        {"#[Monitor(99 #[Monitor(12)<name>]#", "#[Monitor(99 Kessel\r\n"}, // an opening inside one left
        {"#[Monitor(12)<wert>]# #[Monitor(12)<wert>", "21.50 #[Monitor(12)<wert>\r\n"},
        {"#[#[Monitor(20)<name>]#", "21.50\r\n"},
        {"<#[Monitor(21)<name>]#>", "<[Kessel]>\r\n"},
        {"#[Monitor(22)<name>]#|", "A\r\nB\r\n|\r\n"},
        {"#[Monitor(12)\n<wert>]#", "21.50\r\n"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(FillMonitorTags(text, FCatalogue), expected) << text;
}

// Only a monitor the catalogue lacks is reported (the page serving tells
// it), not a placeholder that is broken or a value without a text.
TEST_F(ReplaceMonitorTagTest, PlaceholdersOfMonitorsNotInTheCatalogueAreReported) {
    std::set<int> missing;
    // Monitor 99 is asked for twice and 98 once, giving two entries in the set. 15 is in the
    // catalogue and "x" is not an index, so neither is reported.
    const std::string page = "#[Monitor(99)<wert>]# #[Monitor(15)<wert>]# #[Monitor(x)<wert>]# "
                             "#[Monitor(98)<name>]# #[Monitor(99)<einheit>]# #[Monitor(12)<wert>]#";
    EXPECT_EQ(FillMonitorTags(page, FCatalogue, MaxTagReplacements, &missing),
              "#[Monitor(99)<wert>]# #[Monitor(15)<wert>]# #[Monitor(x)<wert>]# #[Monitor(98)<name>]# "
              "#[Monitor(99)<einheit>]# 21.50\r\n");
    EXPECT_EQ(missing, (std::set<int>{98, 99}));
}

TEST_F(ReplaceMonitorTagTest, PlaceholderThatLeadsBackToItselfEndsAtTheLimit) {
    // The name contains its own placeholder, so each replacement adds one "x" and leaves the same
    // placeholder behind it. With a limit of 5 the result is five "x" and the placeholder; without
    // a limit the text would grow forever.
    AddMonitor(FCatalogue, 30, "x#[Monitor(30)<name>]#", TEinheit::ehGrad, 1, 0);
    EXPECT_EQ(FillMonitorTags("#[Monitor(30)<name>]#", FCatalogue, 5), "xxxxx#[Monitor(30)<name>]#\r\n");
    const std::string full = FillMonitorTags("#[Monitor(30)<name>]#", FCatalogue);
    // One "x" per replacement plus the remaining placeholder and line end, which also pins down
    // MaxTagReplacements as the default limit.
    EXPECT_EQ(full.size(), MaxTagReplacements + std::string("#[Monitor(30)<name>]#\r\n").size());
}

TEST_F(ReplaceMonitorTagTest, PageWithAThousandPlaceholders) {
    const std::string kFilledLine = "<tr><td>Kessel</td><td>21.50°</td></tr>\r\n";
    std::string page;
    std::string expected;
    // Three placeholders per row make 3000 in total, exactly the limit passed in the first call
    // below.
    for (int i = 0; i < 1000; ++i) {
        page +=
            "<tr><td>#[Monitor(12)<name>]#</td><td>#[Monitor(12)<wert>]##[Monitor(12)<einheit>]#</td></tr>\n";
        expected += kFilledLine;
    }
    EXPECT_EQ(FillMonitorTags(page, FCatalogue, 3000), expected);
    // One short of the placeholders: the last one stays.
    const std::string capped = FillMonitorTags(page, FCatalogue, 2999);
    // Filling runs from left to right, so with 2999 replacements the unit in the last row is the
    // one left over.
    const std::string lastLine = "<tr><td>Kessel</td><td>21.50#[Monitor(12)<einheit>]#</td></tr>\r\n";
    // Sizes are unsigned: the subtraction below would wrap around if the result were shorter than
    // one line, so the test stops here in that case.
    ASSERT_GT(capped.size(), lastLine.size());
    EXPECT_EQ(capped.substr(capped.size() - lastLine.size()), lastLine);
    EXPECT_EQ(capped.substr(0, capped.size() - lastLine.size()),
              expected.substr(0, expected.size() - kFilledLine.size()));
}

// ---- The single scan against the passes --------------------------------------

// The loop as the page serving describes it: rejoin the lines, stop without
// "#[", else one pass from the first opening at or after the last one that
// could not be filled: it replaces the first placeholder there, or, when that
// one cannot be filled, moves on past its opening's first character; the
// limit ends it, as does a text with no placeholder left.
std::string PassByPassLoop(std::string text, const TMonitorList& catalogue, int maxReplacements) {
    // Start of the search. It moves forward past openings that could not be filled and does not go
    // back, so those are not tried again even if later replacements change the text behind them.
    std::size_t from = 0;
    for (int replaced = 0;;) {
        // Done in each round because an inserted name may bring its own line breaks. It comes
        // before the exits, so whatever is returned has normalised lines.
        text = JoinLines(SplitLines(text));
        if (text.find("#[") == std::string::npos || replaced >= maxReplacements)
            return text;
        const std::size_t start = text.find("#[Monitor", from);
        // If no "]#" follows this opening, none follows a later one either, so the search can end
        // here.
        if (start == std::string::npos || text.find("]#", start) == std::string::npos)
            return text;
        // Cutting the text at the opening makes it the first placeholder the pass sees. An empty
        // result thus refers to this opening and to no other.
        std::optional<std::string> next = ReplaceMonitorTag(text.substr(start), catalogue);
        if (!next) {
            // One character on, not past the closing mark, since another opening may lie inside
            // the failed one. This step does not count towards the limit.
            from = start + 1;
            continue;
        }
        // The search position stays where it was, so the inserted text is scanned too, along with
        // a partial opening directly before it that it may complete.
        text = text.substr(0, start) + *next;
        ++replaced;
    }
}

// Pieces that make whole placeholders, broken ones, openings split across
// replacements, and every kind of line break.
const std::vector<std::string> kPieces = {"#[Monitor(1)<name>]#",
                                          "#[Monitor(2)<wert>]#",
                                          "#[Monitor(3)<name>]#",
                                          "#[Monitor(4)<name>]#",
                                          "#[Monitor(5)<einheit>]#",
                                          "#[Monitor<index>(6)]#",
                                          "#[Monitor(9)<wert>]#",
                                          "#[Monitor",
                                          "#[Mon",
                                          "itor",
                                          "#[",
                                          "#",
                                          "[",
                                          "]#",
                                          "]",
                                          "(",
                                          ")",
                                          "(1)",
                                          "(2)",
                                          "(3)",
                                          "(5)",
                                          "<",
                                          ">",
                                          "<name>",
                                          "<wert>",
                                          "x",
                                          "yz",
                                          " ",
                                          "\r",
                                          "\n",
                                          "\r\n",
                                          "Monitor",
                                          "onitor(2)<wert>]#"};

// The generator is passed by reference so that successive calls continue one random sequence; a
// copy would give the same text each time.
std::string RandomText(std::mt19937& rng, int maxPieces) {
    std::uniform_int_distribution<int> count(0, maxPieces);
    // Both bounds of this distribution are inclusive, hence the -1 to stay inside the list. The
    // piece count can be 0, so empty pages and names occur as well.
    std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
    std::string text;
    for (int n = count(rng); n > 0; --n)
        text += kPieces[piece(rng)];
    return text;
}

TEST(FillMonitorTags, SameResultAsThePassByPassLoopOnRandomPages) {
    TScopedRegionalOverride point(WithSeparator('.'));
    // The fixed seed makes a failing round repeatable. The standard fixes the numbers of mt19937
    // but not how the distributions map them, so another standard library may produce different
    // pages.
    std::mt19937 rng(20260514);
    int changedPages = 0;
    int pagesWithRescan = 0;
    constexpr int kRounds = 20000;
    for (int round = 0; round < kRounds; ++round) {
        // Rebuilt each round with monitors 1 to 6, whose values render from 3 * 0.5. The list of
        // pieces also asks for monitor 9, which is absent here and so exercises placeholders that
        // have to stay.
        TMonitorList catalogue;
        // Names may hold placeholders (also of each other, in cycles),
        // partial openings and line breaks; the limit ends the cycles.
        for (int index = 1; index <= 6; ++index)
            AddMonitor(catalogue, index, RandomText(rng, 4), static_cast<TEinheit>(index % 8), 0.5, 3);
        const std::string page = RandomText(rng, 12);
        // Limits from 1 to 40 are small enough to end some rounds in the middle of a page, so both
        // ways must also agree on which placeholder comes last.
        const int limit = 1 + static_cast<int>(rng() % 40);
        // The reference builds on ReplaceMonitorTag, which the fixed cases above check by itself.
        // What is compared here is the order of replacements, the rescanning and the limit.
        const std::string expected = PassByPassLoop(page, catalogue, limit);
        // Stops at the first difference, as the round, limit and page printed are what is needed
        // to study it. PrintToString shows line breaks as escapes.
        ASSERT_EQ(FillMonitorTags(page, catalogue, limit), expected)
            << "round " << round << ", limit " << limit << ", page: " << ::testing::PrintToString(page);
        // Compared with the rejoined page and not the raw one, since normalised line breaks alone
        // would otherwise count as a change.
        if (expected != JoinLines(SplitLines(page)))
            ++changedPages;
        // Counts rounds whose page held at least the start of an opening and whose result still
        // contains a whole one, left because it could not be filled or because the limit was
        // reached.
        if (expected.find("#[Monitor") != std::string::npos && page.find("#[Mon") != std::string::npos)
            ++pagesWithRescan;
    }
    // The pieces are chosen so that most pages do get replacements.
    EXPECT_GT(changedPages, kRounds / 4);
    // Together with the check above, this keeps the comparison from passing on pages with nothing
    // to do: more than 5000 of the 20000 must change, and more than 100 must still hold an
    // opening.
    EXPECT_GT(pagesWithRescan, 100);
}

} // namespace
} // namespace vyr
