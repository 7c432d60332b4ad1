/*
 * Writes day files of ten-second samples into a temporary folder, renders them as curves over a
 * time axis, and checks the picture by its pixels, rectangles and texts. The drawing goes through
 * a painter that passes each call on to a bitmap and keeps a list of rectangles and texts; the
 * fixture takes the plot's place from the second rectangle, and the tests compute columns and rows
 * from it. So Render has to run before a test reads Plot. The later tests need no picture: they
 * check the choice of the value scale, the parsing of the graph parameters, and the summary of a
 * range with its JSON answer.
 */
#include "datasvc/graph/uGraphSummary.h"
#include "datasvc/history/uMessageLog.h"
#include "datasvc/history/uMonLogFiles.h"
#include "datasvc/graph/uTimeGraph.h"
#include "datasvc/web/uGraphAnswer.h"
#include "support/Catalogue.h"
#include "support/History.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <map>
#include <set>

namespace vyr {
namespace {

using test::TTempFolder;

const TDateTime Dec14 = EncodeDate(2026, 12, 14);
// Has to match the ten-second step that WriteDay writes: the renderer gets it through TimeAxis,
// and the tests on gaps count lost polls by it.
constexpr std::chrono::milliseconds Poll{10000};

// A day of ten-second polls; SampleAt tells whether a poll has a sample and its value.
void WriteDay(const std::string& dir, int32_t index, TDateTime day,
              const std::function<bool(int second, double& wert)>& SampleAt) {
    // A full day gives 86400 / 10 = 8640 samples, the last one at 23:59:50. The counts expected
    // further down rest on this.
    std::vector<std::pair<TDateTime, double>> samples;
    for (int second = 0; second < 86400; second += 10) {
        double wert = 0;
        // The callback may set wert and still return false; the value is then dropped and the poll
        // is missing from the file, which is how the tests make gaps.
        if (SampleAt(second, wert))
            samples.emplace_back(day + second / SecsPerDay, wert);
    }
    test::WriteDay(dir, index, day, samples);
}

// Curves with a unit that the axis labels show after a space.
TMonitorGraph* AddGraph(TMonitorGraphList& list, int32_t index, TColor color, long double max,
                        const std::string& name = "T") {
    // Tests look labels up by their whole text, such as "30 C", and tell axis labels from legend
    // captions by this ending, so a change of unit here breaks them.
    return test::AddGraph(list, index, color, max, name, " C");
}

// Without min the lower end of the value axis is left to the data; with it that end is fixed. The
// upper end comes from each graph's own maximum.
TGraphForm TimeAxis(std::optional<long double> min = {}) {
    TGraphForm form;
    form.Axis = TGraphAxis::gaTime;
    form.Min = min;
    form.PollInterval = Poll;
    return form;
}

// X is the left edge of the text and Y its top. Width and Size are those of the font in force at
// the call, since the painter's font may change afterwards.
struct TTextCall {
    int X, Y, Width, Size;
    std::string Text;
};

// Draws onto a bitmap and remembers the rectangles and texts, so that a test
// can find the plot and the labels where the renderer put them.
class TRecordingPainter final : public TPainter {
  public:
    TRecordingPainter(int width, int height) : FBitmap(width, height) {}
    void Rectangle(int left, int top, int right, int bottom) override {
        // Pen, brush and font have to reach the canvas before it draws, or the bitmap would show
        // the settings of an earlier call.
        Sync();
        Rectangles.push_back({left, top, right, bottom});
        FBitmap.Canvas().Rectangle(left, top, right, bottom);
    }
    // Moves the pen position without drawing, so no settings are needed yet; LineTo brings them
    // over.
    void MoveTo(int x, int y) override { FBitmap.Canvas().MoveTo(x, y); }
    void LineTo(int x, int y) override {
        Sync();
        FBitmap.Canvas().LineTo(x, y);
    }
    void Polyline(const std::vector<std::pair<int, int>>& points) override {
        Sync();
        FBitmap.Canvas().Polyline(points);
    }
    void TextOut(int x, int y, const std::string& text) override {
        Sync();
        // Measured after Sync, so the width is that of the font this very text is drawn with.
        Texts.push_back({x, y, FBitmap.Canvas().TextWidth(text), Font.Size, text});
        FBitmap.Canvas().TextOut(x, y, text);
    }
    int TextWidth(const std::string& text) override {
        Sync();
        return FBitmap.Canvas().TextWidth(text);
    }
    int TextHeight(const std::string& text) override {
        Sync();
        return FBitmap.Canvas().TextHeight(text);
    }
    TColor Pixel(int x, int y) const { return FBitmap.Canvas().Pixel(x, y); }
    // Finds the first text drawn with exactly these words, or nullptr. The pointer leads into
    // Texts, so it must not be kept across another TextOut, which may move the elements.
    const TTextCall* Text(const std::string& text) const {
        for (const TTextCall& call : Texts)
            if (call.Text == text)
                return &call;
        return nullptr;
    }

    std::vector<std::array<int, 4>> Rectangles;
    std::vector<TTextCall> Texts;

  private:
    // The renderer sets Pen, Brush and Font on the painter, while the bitmap's canvas has its own.
    // Copying all three before a call that draws or measures keeps the two alike.
    void Sync() {
        FBitmap.Canvas().Pen = Pen;
        FBitmap.Canvas().Brush = Brush;
        FBitmap.Canvas().Font = Font;
    }
    TBitmap FBitmap;
};

struct TPlotBox {
    // All four edges are the last pixels inside the box, so XOf(0) is Left and XOf(1) is Right.
    int Left, Top, Right, Bottom;
    // Column of a moment of the day (0..1).
    double XOf(double dayFraction) const { return Left + dayFraction * (Right - Left); }
};

class TimeGraph : public ::testing::Test {
  protected:
    // The graphs that Render draws from now on have a time axis.
    void UseTimeAxis(std::optional<long double> min = {}) { FForm = TimeAxis(min); }
    // Renders a day (or Start..Ende) and returns the painter; Plot is the
    // rectangle drawn after the background.
    std::unique_ptr<TRecordingPainter> Render(TMonitorGraphList& graphs, int width, int height,
                                              bool legend = false, TDateTime start = Dec14,
                                              TDateTime ende = Dec14 + 1) {
        auto painter = std::make_unique<TRecordingPainter>(width, height);
        test::RenderCurves(*painter, FDir, graphs, {width, height, clWhite, start, ende, -1, legend, FForm});
        // The first rectangle is the background and the second the plot. A picture too small for a
        // plot has just the first, and Plot then keeps what it held before.
        if (painter->Rectangles.size() >= 2) {
            const auto& r = painter->Rectangles[1];
            // The right and bottom of a drawn rectangle lie one past its last pixel; taking one
            // off turns them into the inclusive edges that TPlotBox has.
            Plot = {r[0], r[1], r[2] - 1, r[3] - 1};
        }
        return painter;
    }
    std::set<int> CurveColumns(const TRecordingPainter& painter, TColor color) const {
        std::set<int> columns;
        // The leftmost and rightmost columns are left out, as the plot's frame runs there.
        for (int x = Plot.Left + 1; x < Plot.Right; ++x)
            for (int y = Plot.Top; y <= Plot.Bottom; ++y)
                if (painter.Pixel(x, y) == color)
                    columns.insert(x);
        return columns;
    }
    // Labels below the plot, left to right.
    std::vector<TTextCall> TimeLabels(const TRecordingPainter& painter) const {
        // The labels are not sorted: they come in the order of drawing. The overlap checks compare
        // neighbours and so also demand that the renderer draws them from left to right.
        std::vector<TTextCall> labels;
        for (const TTextCall& call : painter.Texts)
            if (call.Y > Plot.Bottom && call.Y < Plot.Bottom + 20)
                labels.push_back(call);
        return labels;
    }

    TTempFolder FFolder{"timegraph"};
    // Built from FFolder, so it has to stay declared after it: members are initialised in the
    // order of their declaration.
    const std::string FDir = FFolder.FolderWithSlash();
    TGraphForm FForm;
    TPlotBox Plot{};
};

TEST_F(TimeGraph, SixHourGapShowsAtItsPlaceUnderTheRightLabels) {
    // Samples every 10 s except 06:00..12:00.
    WriteDay(FDir, 1, Dec14, [](int second, double& wert) {
        wert = 40;
        return second < 6 * 3600 || second >= 12 * 3600;
    });
    TMonitorGraphList graphs;
    AddGraph(graphs, 1, clRed, AutoMax);
    UseTimeAxis();
    const auto painter = Render(graphs, 400, 200);
    const std::set<int> columns = CurveColumns(*painter, clRed);
    // 06:00 and 12:00 are 6/24 and 12/24 of the day shown.
    const double six = Plot.XOf(0.25), twelve = Plot.XOf(0.5);
    ASSERT_FALSE(columns.empty());
    EXPECT_LE(*columns.begin(), Plot.Left + 2);
    EXPECT_GE(*columns.rbegin(), Plot.Right - 2);
    for (int x = Plot.Left + 2; x < Plot.Right - 2; ++x) {
        const bool inGap = x > six + 1.5 && x < twelve - 1.5;
        // Rounding may put an edge of the gap one column to either side, so columns within 1.5
        // pixels of an edge are not judged. All others must have the curve outside the gap and
        // lack it inside.
        const bool nearEdge = std::fabs(x - six) <= 1.5 || std::fabs(x - twelve) <= 1.5;
        if (!nearEdge) {
            EXPECT_EQ(columns.count(x) == 1, !inGap) << "column " << x;
        }
    }
    // Six hours before the gap and twelve after it, at 360 samples an hour: 2160 + 4320 = 6480.
    EXPECT_EQ(graphs.Items(0)->WerteCount(), 6 * 360 + 12 * 360);

    // The labels of 06:00 and 12:00 stand over the gap's edges; none repeats or touches the next.
    for (const auto& [text, x] : {std::pair{"06:00", six}, {"12:00", twelve}}) {
        const TTextCall* label = painter->Text(text);
        ASSERT_NE(label, nullptr) << text;
        EXPECT_NEAR(label->X + label->Width / 2.0, x, 1.5) << text;
    }
    const std::vector<TTextCall> labels = TimeLabels(*painter);
    std::set<std::string> seen;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        EXPECT_TRUE(seen.insert(labels[i].Text).second) << labels[i].Text;
        if (i > 0) {
            EXPECT_LT(labels[i - 1].X + labels[i - 1].Width, labels[i].X) << labels[i].Text;
        }
    }
}

TEST_F(TimeGraph, ShortGapsAreBridgedLongOnesBroken) {
    // Two lost polls (a 30 s step at 01:00) are bridged; a 40 s step at 02:00 is not.
    WriteDay(FDir, 1, Dec14, [](int second, double& wert) {
        wert = 10;
        // At 01:00 the samples of 3610 and 3620 s are missing, which leaves a step of three polls;
        // at 02:00 those of 7210, 7220 and 7230 s, a step of four. The limit for bridging thus
        // lies between three and four polls.
        return !(second > 3600 && second < 3630) && !(second > 7200 && second < 7240);
    });
    TMonitorGraphList graphs;
    AddGraph(graphs, 1, clRed, 20);
    UseTimeAxis(0);
    // 00:50 to 02:10 over 400 columns: 12 s a column, so the poll rule decides.
    const auto painter = Render(graphs, 400, 120, false, Dec14 + 50 / 1440.0, Dec14 + 130 / 1440.0);
    // The picture starts at 00:50 and spans 80 minutes, so 01:00 is 10 minutes in and 02:00 is 70.
    const int at0100 = static_cast<int>(std::lround(Plot.XOf(10 / 80.0)));
    const int at0200 = static_cast<int>(std::lround(Plot.XOf(70 / 80.0)));
    // The value is constant, so the curve lies on one row; it is looked up five columns into the
    // plot, far from both gaps.
    int row = -1;
    for (int y = Plot.Top; y <= Plot.Bottom && row < 0; ++y)
        if (painter->Pixel(Plot.Left + 5, y) == clRed)
            row = y;
    ASSERT_GT(row, 0);
    std::vector<int> holes;
    for (int x = Plot.Left + 2; x < Plot.Right - 2; ++x)
        if (painter->Pixel(x, row) != clRed)
            holes.push_back(x);
    ASSERT_FALSE(holes.empty());
    EXPECT_LE(holes.size(), 4u);
    // Allows columns from one before 02:00 to four after it. The 40 s step is about 3.3 columns
    // wide at 12 s a column, and a hole near 01:00 would fall far outside.
    for (const int x : holes)
        EXPECT_NEAR(x, at0200 + 1.5, 2.5);
    // The 30 s step covers about 2.5 columns from here, so both pixels are red only if the line
    // was drawn across it.
    EXPECT_EQ(painter->Pixel(at0100, row), clRed);
    EXPECT_EQ(painter->Pixel(at0100 + 1, row), clRed);
}

TEST_F(TimeGraph, LoneSamplesAreMarkedNotLostAsSinglePixels) {
    // Three samples an hour apart: each stands alone between gaps.
    WriteDay(FDir, 1, Dec14, [](int second, double& wert) {
        wert = 10;
        return second == 6 * 3600 || second == 7 * 3600 || second == 8 * 3600;
    });
    TMonitorGraphList graphs;
    AddGraph(graphs, 1, clRed, 20);
    UseTimeAxis(0);
    const auto painter = Render(graphs, 400, 200);
    // The value 10 on a scale fixed to 0..20 lies on the middle row.
    const int row = (Plot.Top + Plot.Bottom) / 2;
    for (const double hour : {6.0, 7.0, 8.0}) {
        const int x = static_cast<int>(Plot.XOf(hour / 24));
        // The centre and the four corners around it: a single pixel or a short flat line would
        // miss some of them.
        for (const auto& [dx, dy] : {std::pair{-1, -1}, {0, 0}, {1, 1}, {1, -1}, {-1, 1}})
            EXPECT_EQ(painter->Pixel(x + dx, row + dy), clRed) << hour << " " << dx << "," << dy;
        EXPECT_NE(painter->Pixel(x + 4, row), clRed) << hour; // not joined to the next
    }
}

TEST_F(TimeGraph, NegativeValuesAreDrawnBelowAVisibleZeroLine) {
    // A ramp from -10 at midnight to 30 at the end of the day.
    WriteDay(FDir, 1, Dec14, [](int second, double& wert) {
        // The last poll is at 86390 s, so dividing by 86400 - 10 makes the last sample exactly 30
        // and the automatic scale can end there.
        wert = -10 + 40.0 * second / (86400 - 10);
        return true;
    });
    TMonitorGraphList graphs;
    AddGraph(graphs, 1, clRed, AutoMax);
    UseTimeAxis();
    const auto painter = Render(graphs, 300, 240);
    const TTextCall* minus10 = painter->Text("-10 C");
    const TTextCall* zero = painter->Text("0 C");
    const TTextCall* thirty = painter->Text("30 C");
    ASSERT_NE(minus10, nullptr);
    ASSERT_NE(zero, nullptr);
    ASSERT_NE(thirty, nullptr);
    EXPECT_EQ(painter->Text("-20 C"), nullptr); // the scale fits the data
    EXPECT_EQ(painter->Text("40 C"), nullptr);
    // A label is centred on the row of its value, so half the text height below its top gives that
    // row.
    const int textMiddle = painter->TextHeight("0") / 2;
    const int rowMinus10 = minus10->Y + textMiddle, rowZero = zero->Y + textMiddle,
              row30 = thirty->Y + textMiddle;
    EXPECT_EQ(rowMinus10, Plot.Bottom);
    EXPECT_EQ(row30, Plot.Top);
    // Zero is 10 above the bottom of a scale that spans 40, hence a quarter of the plot's height
    // up.
    EXPECT_NEAR(rowZero, Plot.Bottom - (Plot.Bottom - Plot.Top) / 4.0, 1);
    // The zero line is solid across the plot where the curve is not.
    EXPECT_EQ(painter->Pixel(Plot.Right - 3, rowZero), clGray);
    // Near the right edge the curve is close to 30, far above this row, so the line shows here.
    // Two neighbouring grey pixels tell a solid line from one with a dot at every second pixel.
    EXPECT_EQ(painter->Pixel(Plot.Right - 4, rowZero), clGray);
    // The curve starts at -10 and ends at 30; it crosses zero a quarter in.
    const auto rowsOf = [&](int x) {
        std::vector<int> rows;
        for (int y = Plot.Top; y <= Plot.Bottom; ++y)
            if (painter->Pixel(x, y) == clRed)
                rows.push_back(y);
        return rows;
    };
    const std::vector<int> first = rowsOf(Plot.Left + 1), last = rowsOf(Plot.Right - 1);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(last.empty());
    // The rows run from top to bottom: back() is the lowest red pixel, front() the highest.
    EXPECT_NEAR(first.back(), rowMinus10, 1);
    EXPECT_NEAR(last.front(), row30, 1);
    // A quarter into the day the ramp has reached -10 + 40 / 4 = 0.
    const std::vector<int> quarter = rowsOf(static_cast<int>(std::lround(Plot.XOf(0.25))));
    ASSERT_FALSE(quarter.empty());
    EXPECT_NEAR(quarter.front(), rowZero, 1);
}

TEST_F(TimeGraph, FixedEndsHoldAndValuesBeyondStayOnTheEdge) {
    WriteDay(FDir, 1, Dec14, [](int second, double& wert) {
        // Both halves of the day lie outside the fixed scale of -20 to 100, one below and one
        // above it.
        wert = second < 43200 ? -50 : 500;
        return true;
    });
    TMonitorGraphList graphs;
    AddGraph(graphs, 1, clRed, 100);
    UseTimeAxis(-20);
    const auto painter = Render(graphs, 300, 240);
    ASSERT_NE(painter->Text("-20 C"), nullptr);
    ASSERT_NE(painter->Text("100 C"), nullptr);
    EXPECT_EQ(painter->Text("500 C"), nullptr);
    const int quarter = static_cast<int>(std::lround(Plot.XOf(0.25)));
    const int threeQuarters = static_cast<int>(std::lround(Plot.XOf(0.75)));
    // -50 is drawn on the bottom row as if it were -20, and 500 on the top row as if it were 100;
    // the curve is neither dropped nor drawn outside the plot.
    EXPECT_EQ(painter->Pixel(quarter, Plot.Bottom), clRed);
    EXPECT_EQ(painter->Pixel(threeQuarters, Plot.Top), clRed);
    EXPECT_NE(painter->Pixel(threeQuarters, Plot.Top - 1), clRed);
}

TEST_F(TimeGraph, EmptyRangeSaysSoAndStillHasItsTimeLabels) {
    // No day file is written, so the missing file itself has to count as a range without samples.
    TMonitorGraphList graphs;
    AddGraph(graphs, 1, clRed, AutoMax);
    UseTimeAxis();
    const auto painter = Render(graphs, 340, 200, true);
    const TTextCall* note = painter->Text(NoSamplesText);
    ASSERT_NE(note, nullptr);
    EXPECT_GT(note->X, Plot.Left);
    EXPECT_LT(note->X + note->Width, Plot.Right);
    EXPECT_GT(note->Y, Plot.Top);
    EXPECT_LT(note->Y, Plot.Bottom);
    EXPECT_GE(TimeLabels(*painter).size(), 3u);
    // The legend shows the count of samples behind the name, and shows it for an empty curve too.
    ASSERT_NE(painter->Text("T (0)"), nullptr);
    EXPECT_EQ(graphs.Items(0)->WerteCount(), 0);
}

// Day, week, month, year and a decade at a phone's width and a desktop's:
// labels fit, are one size with the axis numbers, name distinct times and
// never touch.
TEST_F(TimeGraph, TimeLabelsNeverRepeatNorOverlap) {
    // FewestAt340 is the least number of labels at the narrow width; the wide picture has to reach
    // it as well.
    struct TRange {
        const char* Name;
        TDateTime Start, Ende;
        std::size_t FewestAt340;
    };
    const TDateTime monday = EncodeDate(2026, 12, 7);
    const TRange ranges[] = {
        {"day", Dec14, Dec14 + 1, 4},
        {"two days", Dec14, Dec14 + 2, 3},
        {"week", monday, monday + 7 - 1.0 / 86400, 4},
        {"month", EncodeDate(2026, 11, 1), EncodeDate(2026, 12, 1) - 1.0 / 86400, 3},
        {"year", EncodeDate(2026, 1, 1), EncodeDate(2027, 1, 1), 3},
        {"decade", EncodeDate(2016, 1, 1), EncodeDate(2027, 1, 1), 3},
        {"ten minutes", Dec14 + 0.5, Dec14 + 0.5 + 600 / SecsPerDay, 3},
    };
    for (const TRange& range : ranges)
        for (const int width : {340, 800}) {
            TMonitorGraphList graphs;
            AddGraph(graphs, 1, clRed, AutoMax);
            UseTimeAxis();
            const auto painter = Render(graphs, width, 200, false, range.Start, range.Ende);
            const std::vector<TTextCall> labels = TimeLabels(*painter);
            const std::string where = std::string(range.Name) + " at " + std::to_string(width);
            EXPECT_GE(labels.size(), range.FewestAt340) << where;
            std::set<std::string> seen;
            for (std::size_t i = 0; i < labels.size(); ++i) {
                // The texts have to differ over the whole axis, so two days must not both show a
                // bare "00:00", for example.
                EXPECT_TRUE(seen.insert(labels[i].Text).second) << where << ": " << labels[i].Text;
                EXPECT_GE(labels[i].X, 0) << where;
                EXPECT_LE(labels[i].X + labels[i].Width, width) << where;
                // There are no samples, for which the automatic scale runs from 0 to 1, so "1 C"
                // is the label at its top. Should that label be missing, size 9 is expected.
                EXPECT_EQ(labels[i].Size, painter->Text("1 C") ? painter->Text("1 C")->Size : 9) << where;
                if (i > 0) {
                    EXPECT_LT(labels[i - 1].X + labels[i - 1].Width, labels[i].X)
                        << where << ": " << labels[i].Text;
                }
            }
        }
}

TEST_F(TimeGraph, WeekLabelsAreWeekdaysAtTheirMidnights) {
    const TDateTime monday = EncodeDate(2026, 12, 7);
    TMonitorGraphList graphs;
    AddGraph(graphs, 1, clRed, AutoMax);
    UseTimeAxis();
    // The test runs in the C locale: English weekday names.
    const auto painter = Render(graphs, 800, 200, false, monday, monday + 7 - 1.0 / 86400);
    const char* days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    for (int i = 0; i < 7; ++i) {
        const TTextCall* label = painter->Text(days[i]);
        ASSERT_NE(label, nullptr) << days[i];
        // Each midnight is a seventh of the plot further on. The range ends one second short of
        // the next Monday, which shifts a label by far less than a pixel.
        EXPECT_NEAR(label->X + label->Width / 2.0, Plot.Left + i / 7.0 * (Plot.Right - Plot.Left), 1.5)
            << days[i];
    }
}

TEST_F(TimeGraph, LegendWrapsIntoRowsAtTheAxisTextSize) {
    TMonitorGraphList graphs;
    const char* names[] = {"Kesseltemperatur", "Vorlauftemperatur", "Ruecklauftemperatur", "Warmwasser",
                           "Aussentemperatur"};
    const TColor colors[] = {clRed, clBlue, clGreen, clFuchsia, clTeal};
    for (int i = 0; i < 5; ++i)
        AddGraph(graphs, i + 1, colors[i], AutoMax, names[i]);
    UseTimeAxis();
    const auto painter = Render(graphs, 340, 300, true);
    std::set<int> rows;
    int axisSize = 0;
    // Captions end with their count, as in "Warmwasser (0)", so this picks out the axis numbers.
    // If none were drawn, axisSize would stay 0 and the size check below would fail.
    for (const TTextCall& call : painter->Texts)
        if (call.Text == "0 C" || call.Text.ends_with(" C"))
            axisSize = call.Size;
    for (int i = 0; i < 5; ++i) {
        const TTextCall* caption = painter->Text(std::string(names[i]) + " (0)");
        ASSERT_NE(caption, nullptr) << names[i];
        EXPECT_LE(caption->X + caption->Width, 340) << names[i];
        EXPECT_GT(caption->Y, Plot.Bottom) << names[i];
        EXPECT_EQ(caption->Size, axisSize) << names[i];
        rows.insert(caption->Y);
    }
    // Captions differ in Y only when they stand on different rows, so two distinct values prove
    // the wrap.
    EXPECT_GE(rows.size(), 2u);
    // The lowest row must also end above the bottom of the 300 pixel picture.
    EXPECT_LT(*rows.rbegin() + painter->TextHeight("0"), 300);
}

TEST_F(TimeGraph, CurvesOfOneMonitorShareItsColumnsAndDefaultFormIsUntouched) {
    WriteDay(FDir, 1, Dec14, [](int second, double& wert) {
        wert = second / 3600.0;
        return true;
    });
    TMonitorGraphList graphs;
    AddGraph(graphs, 1, clRed, AutoMax);
    AddGraph(graphs, 1, clBlue, AutoMax);
    UseTimeAxis();
    const auto painter = Render(graphs, 300, 200);
    // Both curves have the same samples and the same scale, so the second covers the first pixel
    // by pixel. Any red left would mean that they were placed differently.
    EXPECT_TRUE(CurveColumns(*painter, clRed).empty()); // drawn over by the second curve
    EXPECT_GE(CurveColumns(*painter, clBlue).size(), static_cast<std::size_t>(Plot.Right - Plot.Left - 3));
    // The second graph of the same monitor has to get the full count too, not just the one that
    // comes first in the list.
    EXPECT_EQ(graphs.Items(1)->WerteCount(), 8640);

    // The same list with the default form goes to the default renderer.
    TBitmap viaDispatch(300, 200);
    // No form is given here, so the default axis applies. The end at 0.99999 of the day still
    // takes in the last poll at 86390 s, which is about 0.99988.
    test::RenderCurves(viaDispatch.Canvas(), FDir, graphs,
                       {300, 200, clWhite, Dec14, Dec14 + 0.99999, -1, true});
    const auto direct =
        test::RenderCurvesBitmap(FDir, graphs, {300, 200, clWhite, Dec14, Dec14 + 0.99999, -1, true});
    EXPECT_EQ(painter->Text(NoSamplesText), nullptr);
    for (int y = 0; y < 200; y += 3)
        for (int x = 0; x < 300; ++x)
            ASSERT_EQ(viaDispatch.Canvas().Pixel(x, y), direct->Canvas().Pixel(x, y)) << x << "," << y;
}

TEST_F(TimeGraph, MessagesAreMarkedAtTheirTimeUnderTheCurvesAndNotInTheDefaultForm) {
    WriteDay(FDir, 1, Dec14, [](int, double& wert) {
        wert = 10;
        return true;
    });
    // The log takes milliseconds since 1970, while the tests think in local wall time; ToUnixLocal
    // gives the seconds in between.
    const auto unixMsAt = [](TDateTime wall) { return static_cast<int64_t>(ToUnixLocal(wall)) * 1000; };
    const TMessageLog messages(FDir);
    // The first message is at 23:00 on the day before the range, so marking it would mean that the
    // range was not respected.
    messages.Append({{1, unixMsAt(Dec14 - 1 + 23 / 24.0), "the day before"},
                     {2, unixMsAt(Dec14 + 6 / 24.0), "06:00"},
                     {3, unixMsAt(Dec14 + 18 / 24.0), "18:00"}});
    TMonitorGraphList graphs;
    AddGraph(graphs, 1, clRed, AutoMax);
    test::TCurvesView view{400, 200, clWhite, Dec14, Dec14 + 1, -1, false, TimeAxis()};
    // The fixture's Render has no way to pass messages, so this test calls RenderCurves itself and
    // takes the plot from the second rectangle by hand.
    view.Messages = &messages;
    TRecordingPainter painter(400, 200);
    test::RenderCurves(painter, FDir, graphs, view);
    const auto& frame = painter.Rectangles.at(1);
    Plot = {frame[0], frame[1], frame[2] - 1, frame[3] - 1};
    const auto marked = [&](int x) {
        int rows = 0;
        for (int y = Plot.Top; y <= Plot.Bottom; ++y)
            rows += painter.Pixel(x, y) == MessageMarkColor ? 1 : 0;
        return rows;
    };
    std::set<int> markedColumns;
    for (int x = Plot.Left; x <= Plot.Right; ++x)
        if (marked(x) > 0)
            markedColumns.insert(x);
    const int six = static_cast<int>(std::lround(Plot.XOf(0.25)));
    const int eighteen = static_cast<int>(std::lround(Plot.XOf(0.75)));
    // Comparing whole sets demands marks one column wide at just these two places.
    EXPECT_EQ(markedColumns, (std::set<int>{six, eighteen})) << "the day before is not marked";
    for (const int x : {six, eighteen}) {
        // A mark runs from top to bottom of the plot; the few rows allowed for are those hidden by
        // the curve and at the edges.
        EXPECT_GE(marked(x), Plot.Bottom - Plot.Top - 4) << x;
        // A red pixel in a marked column shows that the mark was drawn before the curve and lies
        // under it.
        bool curveOnTop = false;
        for (int y = Plot.Top; y <= Plot.Bottom; ++y)
            curveOnTop = curveOnTop || painter.Pixel(x, y) == clRed;
        EXPECT_TRUE(curveOnTop) << x;
    }

    // The default form draws as it did without messages.
    TMonitorGraphList plain;
    AddGraph(plain, 1, clRed, AutoMax);
    test::TCurvesView defaultForm{400, 200, clWhite, Dec14, Dec14 + 1, -1, true};
    const auto without = test::RenderCurvesBitmap(FDir, plain, defaultForm);
    // The two pictures differ in nothing but the messages, so a pixel that changes can come from
    // nowhere else.
    defaultForm.Messages = &messages;
    const auto with = test::RenderCurvesBitmap(FDir, plain, defaultForm);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 400; ++x)
            ASSERT_EQ(with->Canvas().Pixel(x, y), without->Canvas().Pixel(x, y)) << x << "," << y;
}

TEST_F(TimeGraph, LimitCutsTheRender) {
    WriteDay(FDir, 1, Dec14, [](int, double& wert) {
        wert = 1;
        return true;
    });
    TMonitorGraphList graphs;
    AddGraph(graphs, 1, clRed, AutoMax);
    UseTimeAxis();
    TRecordingPainter painter(200, 100);
    // The deadline has passed before the render begins, so the cut does not depend on how fast the
    // machine is.
    const TRenderLimit past{std::chrono::steady_clock::now() - std::chrono::seconds(1), {}};
    EXPECT_THROW(test::RenderCurves(painter, FDir, graphs,
                                    {200, 100, clWhite, Dec14, Dec14 + 1, -1, false, FForm, past}),
                 ERenderCut);
}

// Sizes, ranges and values at their bounds: the picture is drawn (or left
// at its background where no plot fits), every text stays inside it, and
// every sample in range is counted.
TEST_F(TimeGraph, OddSizesRangesAndValuesDrawWithinThePicture) {
    WriteDay(FDir, 1, Dec14, [](int second, double& wert) {
        // Neighbouring samples jump between the two extremes, which lie close to the largest
        // double. The samples stop after ten minutes: 600 / 10 = 60 of them.
        wert = second % 20 == 0 ? 1e300 : -1e300;
        return second < 600;
    });
    const TDateTime endless = EncodeDate(9999, 12, 31) + 0.5;
    struct TCase {
        int Width, Height;
        TDateTime Start, Ende;
        std::optional<long double> Min;
        long double Max;
        int Counted;
    };
    // Counted follows from the range alone: size and scale must not change it. Both ends belong to
    // the range, so a range of one moment at midnight still counts the sample taken there, while
    // one that runs backwards counts none.
    const TCase cases[] = {
        {1, 1, Dec14, Dec14 + 1, {}, AutoMax, 60},
        {4096, 2, Dec14, Dec14 + 1, {}, AutoMax, 60},
        {3, 4096, Dec14, Dec14 + 1, -5.0L, 5, 60},
        {340, 200, Dec14 + 1, Dec14, {}, AutoMax, 0},              // Start after End
        {340, 200, Dec14, Dec14, {}, AutoMax, 1},                  // one moment
        {340, 200, EncodeDate(1, 1, 1), endless, {}, AutoMax, 60}, // every day a date can name
        {340, 200, -1e9, 1e9, {}, AutoMax, 60},                    // further still
        {340, 200, Dec14, Dec14 + 1, 50.0L, 10, 60},               // Min above Max
        {340, 200, Dec14, Dec14 + 1, -1e308L, 1e308L, 60},         // ends at the bounds of a double
        {340, 200, Dec14, Dec14 + 1, 1e20L, 1e20L + 1, 60},        // ends one in the digits
    };
    for (const TCase& c : cases) {
        TMonitorGraphList graphs;
        AddGraph(graphs, 1, clRed, c.Max, "Kesseltemperatur");
        UseTimeAxis(c.Min);
        const auto painter = Render(graphs, c.Width, c.Height, true, c.Start, c.Ende);
        const std::string where = std::to_string(c.Width) + "x" + std::to_string(c.Height) + " " +
                                  std::to_string(c.Start) + ".." + std::to_string(c.Ende);
        EXPECT_EQ(graphs.Items(0)->WerteCount(), c.Counted) << where;
        // The background is drawn even where no plot fits, so at least one rectangle is expected
        // at any size.
        ASSERT_FALSE(painter->Rectangles.empty()) << where;
        EXPECT_EQ(painter->Pixel(0, 0), clBlack) << where; // the background's outline
        // The legend's caption is let off: the name alone can be wider than the smallest pictures.
        // All other texts have to stay inside or be left out.
        for (const TTextCall& text : painter->Texts)
            if (text.Text != "Kesseltemperatur (" + std::to_string(c.Counted) + ")") {
                EXPECT_GE(text.X, 0) << where << ": " << text.Text;
                EXPECT_LE(text.X + text.Width, c.Width) << where << ": " << text.Text;
            }
    }
}

// ---- scales ----

TEST(ValueScale, NiceStepsCoverTheDataOrKeepFixedEnds) {
    // Low and High are the extremes of the data and matter only when Count is above zero. An empty
    // FixedLow or FixedHigh leaves that end to be chosen.
    struct TCase {
        double Low, High;
        long long Count;
        std::optional<double> FixedLow, FixedHigh;
        int MaxSteps;
        double WantLow, WantHigh, WantStep;
    };
    // The wanted steps are 1, 2 or 5 times a power of ten. For -8.3..27.1 in at most 5 steps, 35.4
    // / 5 = 7.08 goes up to 10, and the ends move out to multiples of it, -10 and 30; with 10
    // steps allowed, 3.54 goes up to 5. A fixed end stays as given even if it is no multiple:
    // -10..100 needs 110 / 5 = 22, so the step is 50.
    const TCase cases[] = {
        {-10, 30, 100, {}, {}, 5, -10, 30, 10},
        {-8.3, 27.1, 100, {}, {}, 5, -10, 30, 10},
        {-8.3, 27.1, 100, {}, {}, 10, -10, 30, 5},
        {40.2, 61.7, 100, {}, {}, 6, 40, 65, 5},
        {0.12, 0.97, 100, {}, {}, 5, 0, 1, 0.2},
        {0, 0, 100, {}, {}, 5, 0, 1, 0.2},   // constant zero: 0..1
        {50, 50, 100, {}, {}, 5, 46, 54, 2}, // constant: room around it
        {0.5, 0.5, 100, {}, {}, 5, 0, 1, 0.2},
        {50, 50 + 1e-12, 100, {}, {}, 5, 46, 54, 2}, // a difference no label could show
        {0, 0, 0, {}, {}, 5, 0, 1, 0.2},             // no samples
        {0, 0, 0, {}, 100.0, 5, 0, 100, 20},         // no samples, fixed top
        {-8, 60, 100, {}, 100.0, 6, -20, 100, 20},
        {-8, 60, 100, -10.0, {}, 5, -10, 60, 20},
        {-8, 60, 100, -10.0, 100.0, 5, -10, 100, 50},
        {150, 200, 100, {}, 100.0, 5, 90, 100, 2},      // data above a fixed top
        {5, 5, 100, 10.0, 0.0, 5, 10, 11, 0.2},         // contradicting ends: the bottom holds
        {5, 5, 100, 1e20, 1e20, 5, 1e20, 1.1e20, 2e18}, // ends one in the digits
    };
    for (const TCase& c : cases) {
        const TValueScale scale =
            ChooseValueScale(c.Low, c.High, c.Count, c.FixedLow, c.FixedHigh, c.MaxSteps);
        const std::string where = std::to_string(c.Low) + ".." + std::to_string(c.High);
        // Compares within a few units in the last place, since steps such as 0.2 have no exact
        // binary form.
        EXPECT_DOUBLE_EQ(scale.Low, c.WantLow) << where;
        EXPECT_DOUBLE_EQ(scale.High, c.WantHigh) << where;
        EXPECT_DOUBLE_EQ(scale.Step, c.WantStep) << where;
    }
}

// ---- parameters ----

TEST(GraphFormParams, AxisMinAndAutomaticMax) {
    TMonitorList catalogue;
    TMonitorGraphList list;
    // Builds three graphs, one for each piece between the dashes; ApplyGraphMax then hands out its
    // own pieces in the same order.
    ASSERT_TRUE(BuildGraphList("1-2-3", list, catalogue));
    EXPECT_TRUE(ApplyGraphMax("auto", list));
    for (const auto& graph : list)
        EXPECT_EQ(graph->Max(), AutoMax);
    // Upper case is accepted too. The third graph has no piece of its own and gets 100, the last
    // number, and not the automatic maximum of the piece before it.
    EXPECT_TRUE(ApplyGraphMax("100-AUTO", list));
    EXPECT_EQ(list.Items(0)->Max(), 100);
    EXPECT_EQ(list.Items(1)->Max(), AutoMax);
    EXPECT_EQ(list.Items(2)->Max(), 100); // no piece: the last number
    ASSERT_TRUE(BuildGraphList("1-2", list, catalogue));
    EXPECT_TRUE(ApplyGraphMax("auto-auto", list));
    EXPECT_EQ(list.Items(1)->Max(), AutoMax);
    EXPECT_FALSE(ApplyGraphMax("x-y", list));
    // Only the whole word counts: a text that merely begins with "auto" is refused.
    EXPECT_FALSE(ApplyGraphMax("automatic", list));

    TGraphForm form;
    // The answer is the name of the parameter that is wrong, or empty if both are right. Empty
    // parameters are right and leave the form at its defaults.
    EXPECT_EQ(ApplyGraphForm("", "", form), "");
    EXPECT_EQ(form.Axis, TGraphAxis::gaSamples);
    EXPECT_EQ(ApplyGraphForm("Time", "-12.5", form), "");
    EXPECT_EQ(form.Axis, TGraphAxis::gaTime);
    ASSERT_TRUE(form.Min.has_value());
    // -12.5 has an exact binary form, so plain equality will do.
    EXPECT_EQ(*form.Min, -12.5L);
    EXPECT_EQ(ApplyGraphForm("time", "auto", form), "");
    // "auto" has to clear the -12.5 set by the call before, not just leave Min alone.
    EXPECT_FALSE(form.Min.has_value());
    EXPECT_EQ(ApplyGraphForm("log", "", form), "Axis");
    EXPECT_EQ(ApplyGraphForm("time", "low", form), "Min");
    // Too large for a double, and refused even though Min is a long double, which on some
    // platforms could hold it.
    EXPECT_EQ(ApplyGraphForm("time", "1e999", form), "Min");
}

// ---- the range summary ----

class RangeSummary : public ::testing::Test {
  protected:
    TTempFolder FFolder{"rangesummary"};
    const std::string FDir = FFolder.FolderWithSlash();
};

TEST_F(RangeSummary, MinMaxMeanAndCountOverDaysWithinTheRange) {
    // Day 1: -10 .. 30 by the hour (values at hh:00 are hh - 10); day 2: 5 all day.
    WriteDay(FDir, 8, Dec14, [](int second, double& wert) {
        // Integer division: all of an hour has one value, and only the poll on the full hour is
        // kept, so a day has 24 samples.
        wert = second / 3600 - 10;
        return second % 3600 == 0;
    });
    WriteDay(FDir, 8, Dec14 + 1, [](int second, double& wert) {
        wert = 5;
        return second % 3600 == 0;
    });
    // Monitor 8 is asked for twice and must come back once, in the place where it was first named.
    // Monitor 9 has no files and still gets an entry, with a count of 0. The range runs from 12:00
    // to 01:30 of the next day.
    const auto summaries = SummarizeRange(FDir, {8, 9, 8}, Dec14 + 12.0 / 24, Dec14 + 1 + 1.5 / 24);
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0].MIndex, 8);
    // 12:00..23:00 of day 1 (2..13) and 00:00, 01:00 of day 2 (5, 5).
    EXPECT_EQ(summaries[0].Count, 14);
    EXPECT_EQ(summaries[0].Min, 2);
    EXPECT_EQ(summaries[0].Max, 13);
    // The twelve values 2 to 13 add up to 90 and the two of day 2 to 10, so the mean is 100 / 14.
    // Averaging the two days' means would give 6.25 instead.
    EXPECT_DOUBLE_EQ(summaries[0].Mean, (90.0 + 10) / 14);
    EXPECT_EQ(summaries[1].MIndex, 9);
    EXPECT_EQ(summaries[1].Count, 0);

    const TRenderLimit stopped{std::chrono::steady_clock::now() - std::chrono::seconds(1), {}};
    EXPECT_THROW(SummarizeRange(FDir, {8}, Dec14, Dec14 + 1, stopped), ERenderCut);
}

TEST_F(RangeSummary, FormatSummaryAnswersJsonAndRefusesWrongParameters) {
    WriteDay(FDir, 8, Dec14, [](int second, double& wert) {
        wert = second < 43200 ? -4 : 6;
        return true;
    });
    TMonitorList catalogue;
    test::AddMonitor(catalogue, 8, "Kessel", TEinheit::ehGrad, 1, 0);
    std::map<std::string, std::string> params;
    // The context reads the parameters through a lambda that refers to params, so each change to
    // the map below takes effect on the next request. A name that is not in the map reads as
    // empty.
    const TGraphRequestContext context{
        catalogue,
        [&params](const std::string& Name) { return params.count(Name) ? params[Name] : std::string(); },
        nullptr,
        Dec14 + 0.9,
        {},
        [this](const TGraphRequest& Graph) {
            // The context leaves the summary itself to this callback, which gets the parsed
            // request and works on the test's own folder. Graph.Limit is passed on so that a
            // deadline would also hold here.
            std::vector<int32_t> indices;
            for (const auto& graph : Graph.List)
                indices.push_back(graph->MIndex());
            return SummarizeRange(FDir, indices, Graph.Start, Graph.Ende, Graph.Limit);
        }};
    // "gestern" is no valid start, and the answer has to name that parameter instead of falling
    // back to a default range.
    params = {{"Format", "summary"}, {"Monitor", "8-7"}, {"Start", "gestern"}, {"End", ""}};
    THttpResponse response;
    AnswerVyrRequest(context, response);
    EXPECT_EQ(response.Status, 404);
    EXPECT_EQ(response.Body, "Wrong Param Start");
    params["Start"] = "";
    // A fresh response for each request, so that nothing left from the one before can satisfy the
    // checks.
    response = {};
    AnswerVyrRequest(context, response);
    ASSERT_EQ(response.Status, 200) << response.Body;
    EXPECT_EQ(response.ContentType, "application/json; charset=utf-8");
    const nlohmann::json document = nlohmann::json::parse(response.Body);
    EXPECT_EQ(document["Name"], "Summary");
    // One entry per monitor asked for, in the order of the request: 8 first, then 7, which has no
    // files.
    ASSERT_EQ(document["Data"].size(), 2u);
    const nlohmann::json& kessel = document["Data"][0];
    EXPECT_EQ(kessel["Index"], 8);
    EXPECT_EQ(kessel["Name"], "Kessel");
    // With Start and End empty the whole day counts, all 8640 samples, although the moment given
    // to the context is 0.9 of the day.
    EXPECT_EQ(kessel["Count"], 8640);
    EXPECT_EQ(kessel["Min"], -4);
    EXPECT_EQ(kessel["Max"], 6);
    // Half the samples are -4 and half are 6: (-4 + 6) / 2 = 1.
    EXPECT_DOUBLE_EQ(kessel["Mean"].get<double>(), 1);
    // Without samples there is no mean, and null keeps that apart from a real mean of 0.
    EXPECT_TRUE(document["Data"][1]["Mean"].is_null());

    params["Monitor"] = "x";
    response = {};
    AnswerVyrRequest(context, response);
    EXPECT_EQ(response.Status, 404);
    EXPECT_EQ(response.Body, "Wrong Param Monitor");
}

} // namespace
} // namespace vyr
