#include "datasvc/graph/uCurvePolyline.h"
#include "datasvc/history/uDayFileCache.h"
#include "datasvc/history/uMonLogFiles.h"
#include "datasvc/graph/uMonitorGraph.h"
#include "platform/core/Errors.h"
#include "platform/gfx/ImageEncoders.h"
#include "support/History.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

namespace vyr {
namespace {

namespace fs = std::filesystem;
using test::AddGraph;
using test::TTempFolder;
using test::WriteDay;

// ---- the reduced curve --------------------------------------------------------

// Every pixel of two bitmaps; the first difference as text, empty when equal.
std::string FirstDifference(const TBitmap& a, const TBitmap& b) {
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (a.Canvas().Pixel(x, y) != b.Canvas().Pixel(x, y))
                return "pixel " + std::to_string(x) + "," + std::to_string(y);
    return {};
}

// A white bitmap with a red pen, so that every drawn pixel shows.
std::unique_ptr<TBitmap> WhiteBitmap(int width, int height) {
    auto bitmap = std::make_unique<TBitmap>(width, height);
    TCanvas& c = bitmap->Canvas();
    c.Brush.Color = clWhite;
    c.Pen.Style = psClear;
    c.Rectangle(0, 0, width, height);
    c.Pen.Style = psSolid;
    c.Pen.Color = clRed;
    return bitmap;
}

enum class TSeries { Noise, Walk, FewLevels, Spikes };

std::vector<int> MakeSeries(TSeries kind, std::size_t n, std::mt19937& rng) {
    std::vector<int> ys(n);
    std::uniform_int_distribution<int> wide(-40, 160);
    std::uniform_int_distribution<int> step(-3, 3);
    std::uniform_int_distribution<int> level(50, 53);
    std::uniform_int_distribution<int> chance(0, 99);
    int walk = 60;
    for (std::size_t k = 0; k < n; ++k) {
        switch (kind) {
        case TSeries::Noise:
            ys[k] = wide(rng);
            break;
        case TSeries::Walk:
            ys[k] = walk += step(rng);
            break;
        case TSeries::FewLevels:
            ys[k] = level(rng);
            break;
        case TSeries::Spikes:
            ys[k] = chance(rng) < 3 ? (chance(rng) < 50 ? -100000 : 100000) : level(rng);
            break;
        }
    }
    return ys;
}

TEST(CurvePolyline, ReducedDrawingEqualsDrawingEverySegment) {
    std::mt19937 rng(20261214);
    const std::size_t counts[] = {1, 2, 3, 9, 60, 700, 9000, 40000};
    const int widths[] = {0, 1, 5, 37, 150};
    const TSeries kinds[] = {TSeries::Noise, TSeries::Walk, TSeries::FewLevels, TSeries::Spikes};
    int compared = 0;
    for (std::size_t n : counts)
        for (int w : widths)
            for (TSeries kind : kinds) {
                const std::vector<int> ys = MakeSeries(kind, n, rng);
                const int left = 12;
                const double stepX = static_cast<double>(w) / static_cast<double>(n);
                const auto full = WhiteBitmap(180, 120);
                const auto reduced = WhiteBitmap(180, 120);
                TCurvePolyline curve;
                full->Canvas().MoveTo(left, ys[0]);
                std::set<int> columns;
                for (std::size_t k = 0; k < n; ++k) {
                    const int x = left + static_cast<int>(stepX * static_cast<double>(k));
                    if (k > 0)
                        full->Canvas().LineTo(x, ys[k]);
                    curve.Add(x, ys[k]);
                    columns.insert(x);
                }
                const std::vector<TCurvePolyline::TPoint> points = curve.Points();
                reduced->Canvas().Polyline(points);
                const std::string where = "n=" + std::to_string(n) + " w=" + std::to_string(w) +
                                          " kind=" + std::to_string(int(kind));
                EXPECT_EQ(FirstDifference(*full, *reduced), "") << where;
                EXPECT_EQ(full->Canvas().PenPos(), reduced->Canvas().PenPos()) << where;
                EXPECT_LE(points.size(), 4 * columns.size()) << where;
                EXPECT_EQ(curve.Added(), static_cast<long long>(n));
                ++compared;
            }
    EXPECT_EQ(compared, 8 * 5 * 4);
}

// Rows handed a column at a time, in pieces of any length, make the same
// reduced curve as the points added one by one.
TEST(CurvePolyline, ColumnsAddedAtOnceReduceLikeSinglePoints) {
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<int> piece(1, 40);
    for (const TSeries kind : {TSeries::Noise, TSeries::Walk, TSeries::FewLevels, TSeries::Spikes})
        for (const std::size_t perColumn : {1, 2, 7, 300}) {
            const std::vector<int> ys = MakeSeries(kind, 3000, rng);
            TCurvePolyline single, columns;
            std::size_t k = 0;
            while (k < ys.size()) {
                const int x = 10 + static_cast<int>(k / perColumn);
                const std::size_t columnEnd = std::min((k / perColumn + 1) * perColumn, ys.size());
                const std::size_t m = std::min(static_cast<std::size_t>(piece(rng)), columnEnd - k);
                columns.AddColumn(x, ys.data() + k, m);
                for (std::size_t j = k; j < k + m; ++j)
                    single.Add(x, ys[j]);
                k += m;
                // The final run's ending depends on the points before it.
                ASSERT_EQ(single.Points(), columns.Points()) << int(kind) << " " << perColumn << " at " << k;
            }
            EXPECT_EQ(single.Added(), columns.Added());
        }
}

// The final run of a curve sets its last pixel only when the run leaves it
// before the end; every order of extremes is covered here.
TEST(CurvePolyline, FinalRunKeepsWhetherItsLastPointIsDrawn) {
    const std::vector<std::vector<int>> runs = {
        {5, 9, 9}, {9, 5, 9}, {5, 9}, {9, 9, 5}, {7, 5, 9, 7}, {7, 9, 5, 5}, {5, 5, 5}, {7, 5, 9, 5, 9},
    };
    for (const std::vector<int>& run : runs) {
        const auto full = WhiteBitmap(20, 20);
        const auto reduced = WhiteBitmap(20, 20);
        TCurvePolyline curve;
        full->Canvas().MoveTo(3, run[0]);
        for (int y : run) {
            full->Canvas().LineTo(3, y);
            curve.Add(3, y);
        }
        reduced->Canvas().Polyline(curve.Points());
        EXPECT_EQ(FirstDifference(*full, *reduced), "") << run.size() << " " << run.back();
    }
    // The rule matters: 5, 9, 9 leaves (3, 9) blank, 9, 5, 9 draws it.
    for (const auto& [run, drawn] :
         {std::pair{std::vector<int>{5, 9, 9}, false}, {std::vector<int>{9, 5, 9}, true}}) {
        const auto bitmap = WhiteBitmap(20, 20);
        TCurvePolyline curve;
        for (int y : run)
            curve.Add(3, y);
        bitmap->Canvas().Polyline(curve.Points());
        EXPECT_EQ(bitmap->Canvas().Pixel(3, 8), clRed);
        EXPECT_EQ(bitmap->Canvas().Pixel(3, 9), drawn ? clRed : clWhite);
    }
}

// ---- the renderer ---------------------------------------------------------------

const TDateTime Dec14 = EncodeDate(2026, 12, 14);
const TDateTime Dec15 = EncodeDate(2026, 12, 15);

// `n` samples of one value, one a minute from 08:00.
void WriteConstantDay(const std::string& dir, int32_t index, TDateTime day, double wert, int n = 120) {
    std::vector<std::pair<TDateTime, double>> samples;
    for (int i = 0; i < n; ++i)
        samples.emplace_back(day + EncodeTime(8 + i / 60, i % 60, 0, 0), wert);
    WriteDay(dir, index, day, samples);
}

struct TPlot {
    int Left, Top, Right, Bottom;
};

// The plot rectangle for a value axis whose largest number is `maxText`.
TPlot ExpectedPlot(int width, int height, const std::string& maxText, bool legend) {
    TBitmap scratch(10, 10);
    scratch.Canvas().Font.Size = 9;
    const int labelWidth = scratch.Canvas().TextWidth(maxText + " C");
    scratch.Canvas().Font.Size = 6;
    const int timeHeight = scratch.Canvas().TextHeight("99:99:99");
    return {labelWidth + 30, 20, width - 10, height - timeHeight - 30 - (legend ? 30 : 0)};
}

int YOf(const TPlot& plot, double max, double wert) {
    return std::min(plot.Bottom - static_cast<int>((plot.Bottom - plot.Top) / max * wert), plot.Bottom - 1);
}

// A row of the plot between two grid lines.
int MidRow(const TPlot& plot) {
    return plot.Bottom - static_cast<int>(2.5 * ((plot.Bottom - plot.Top) / 10.0));
}

constexpr int W = 260;
constexpr int H = 220;

class GraphRender : public ::testing::Test {
  protected:
    std::unique_ptr<TBitmap> Render(TMonitorGraphList& graphs, bool legend = true, int yIndex = -1,
                                    TDateTime start = Dec14, TDateTime ende = Dec14 + 0.99999) {
        return test::RenderCurvesBitmap(FDir, graphs, {W, H, clWhite, start, ende, yIndex, legend});
    }
    TTempFolder FFolder{"monitorgraph"};
    const std::string FDir = FFolder.FolderWithSlash();
};

TEST_F(GraphRender, FramePlotRectangleAndValueRows) {
    WriteConstantDay(FDir, 1, Dec14, 50);
    TMonitorGraphList graphs;
    AddGraph(graphs, 1, clRed, 100);
    const auto bitmap = Render(graphs);
    const TCanvas& c = bitmap->Canvas();
    const TPlot plot = ExpectedPlot(W, H, "100", true);
    const int midX = (plot.Left + plot.Right) / 2 + 1;
    // Halfway between two grid lines, where no tick is.
    const int midY = plot.Bottom - static_cast<int>(2.5 * ((plot.Bottom - plot.Top) / 10.0));

    for (auto [x, y] : {std::pair{0, 0}, {W - 1, 0}, {0, H - 1}, {W - 1, H - 1}, {W / 2, 0}, {0, H / 2}})
        EXPECT_EQ(c.Pixel(x, y), clBlack) << x << "," << y;
    // The plot's outline, and the background just outside it.
    EXPECT_EQ(c.Pixel(midX, plot.Top), clBlue);
    EXPECT_EQ(c.Pixel(midX, plot.Bottom - 1), clBlue);
    EXPECT_EQ(c.Pixel(plot.Left, midY), clBlue);
    EXPECT_EQ(c.Pixel(plot.Right - 1, midY), clBlue);
    EXPECT_EQ(c.Pixel(midX, plot.Top - 1), clWhite);
    EXPECT_EQ(c.Pixel(plot.Right, midY), clWhite);
    EXPECT_EQ(c.Pixel(plot.Left - 1, midY), clWhite);
    // The curve of 50 on a scale of 100, and nothing of it on the rows beside.
    const int y50 = YOf(plot, 100, 50);
    EXPECT_EQ(c.Pixel(midX, y50), clRed);
    EXPECT_NE(c.Pixel(midX, y50 - 1), clRed);
    EXPECT_NE(c.Pixel(midX, y50 + 1), clRed);
    // The ticks below the plot exist because there are samples.
    EXPECT_EQ(c.Pixel(plot.Left, plot.Bottom + 5), clBlue);
    // Legend box in the curve's colour.
    EXPECT_EQ(c.Pixel(15, H - 17), clRed);
    EXPECT_EQ(c.Pixel(5, H - 27), clRed);
    EXPECT_EQ(c.Pixel(4, H - 17), clWhite);
    EXPECT_EQ(graphs.Items(0)->WerteCount(), 120);
}

TEST_F(GraphRender, GridLinesAreDottedAcrossThePlot) {
    TMonitorGraphList graphs;
    AddGraph(graphs, 1, clRed, 100);
    const auto bitmap = Render(graphs);
    const TPlot plot = ExpectedPlot(W, H, "100", true);
    const int y = plot.Bottom - static_cast<int>(5 * ((plot.Bottom - plot.Top) / 10.0));
    EXPECT_EQ(bitmap->Canvas().Pixel(plot.Left - 10, y), clBlue); // tick
    for (int x = plot.Left + 1; x < plot.Right - 1; ++x)
        EXPECT_EQ(bitmap->Canvas().Pixel(x, y), (x - plot.Left) % 2 == 0 ? clBlue : clWhite) << x;
    // No samples: no ticks below the plot.
    EXPECT_EQ(bitmap->Canvas().Pixel(plot.Left, plot.Bottom + 5), clWhite);
    EXPECT_EQ(graphs.Items(0)->WerteCount(), 0);
}

TEST_F(GraphRender, LegendFalseMovesTheBottomDownBy30) {
    WriteConstantDay(FDir, 1, Dec14, 50);
    TMonitorGraphList graphs;
    AddGraph(graphs, 1, clRed, 100);
    const auto with = Render(graphs, true);
    const auto without = Render(graphs, false);
    const TPlot plotWith = ExpectedPlot(W, H, "100", true);
    const TPlot plotWithout = ExpectedPlot(W, H, "100", false);
    ASSERT_EQ(plotWithout.Bottom, plotWith.Bottom + 30);
    const int x = plotWith.Left + 3;
    EXPECT_EQ(with->Canvas().Pixel(x, plotWith.Bottom - 1), clBlue);
    EXPECT_EQ(without->Canvas().Pixel(x, plotWithout.Bottom - 1), clBlue);
    EXPECT_NE(without->Canvas().Pixel(x, plotWith.Bottom - 1), clBlue);
    EXPECT_EQ(without->Canvas().Pixel(x, YOf(plotWithout, 100, 50)), clRed);
    EXPECT_NE(without->Canvas().Pixel(15, H - 17), clRed);
}

TEST_F(GraphRender, ZeroOrEndlessScaleDrawsOnAnAxisToOne) {
    WriteConstantDay(FDir, 1, Dec14, 0.5);
    for (long double max : {0.0L, std::numeric_limits<long double>::infinity()}) {
        TMonitorGraphList graphs;
        AddGraph(graphs, 1, clRed, max);
        std::unique_ptr<TBitmap> bitmap;
        ASSERT_NO_THROW(bitmap = Render(graphs));
        const TPlot plot = ExpectedPlot(W, H, "1", true);
        EXPECT_EQ(bitmap->Canvas().Pixel(plot.Left, MidRow(plot)), clBlue);
        EXPECT_EQ(bitmap->Canvas().Pixel(plot.Left + 20, YOf(plot, 1, 0.5)), clRed);
    }
    // The automatic scale over samples that are all 0.
    WriteConstantDay(FDir, 2, Dec14, 0);
    TMonitorGraphList graphs;
    AddGraph(graphs, 2, clRed, -1);
    std::unique_ptr<TBitmap> bitmap;
    ASSERT_NO_THROW(bitmap = Render(graphs));
    const TPlot plot = ExpectedPlot(W, H, "1", true);
    EXPECT_EQ(bitmap->Canvas().Pixel(plot.Left + 20, plot.Bottom - 1), clRed);
}

TEST_F(GraphRender, ValuesOutsideTheScale) {
    // Negative on the bottom row; twice the scale far above the plot, clipped.
    std::vector<std::pair<TDateTime, double>> samples;
    for (int i = 0; i < 9; ++i)
        samples.emplace_back(Dec14 + EncodeTime(9, i, 0, 0), i == 4 ? 200.0 : -5.0);
    WriteDay(FDir, 1, Dec14, samples);
    TMonitorGraphList graphs;
    AddGraph(graphs, 1, clRed, 100);
    const auto bitmap = Render(graphs);
    const TPlot plot = ExpectedPlot(W, H, "100", true);
    EXPECT_EQ(bitmap->Canvas().Pixel(plot.Left + 1, plot.Bottom - 1), clRed);
    int redInTopRow = 0;
    for (int x = 0; x < W; ++x)
        redInTopRow += bitmap->Canvas().Pixel(x, 0) == clRed;
    EXPECT_GT(redInTopRow, 0);
}

TEST_F(GraphRender, AutomaticScaleLeavesTenPercentAbove) {
    WriteConstantDay(FDir, 1, Dec14, 50);
    TMonitorGraphList graphs;
    AddGraph(graphs, 1, clRed, -1);
    const auto bitmap = Render(graphs);
    const TPlot plot = ExpectedPlot(W, H, "55", true);
    EXPECT_EQ(bitmap->Canvas().Pixel(plot.Left, MidRow(plot)), clBlue);
    EXPECT_EQ(bitmap->Canvas().Pixel(plot.Left + 20, YOf(plot, 55, 50)), clRed);
}

TEST_F(GraphRender, YIndexChoosesTheScaleForEveryCurve) {
    WriteConstantDay(FDir, 1, Dec14, 5);
    WriteConstantDay(FDir, 2, Dec14, 2.5, 60);
    TMonitorGraphList graphs;
    AddGraph(graphs, 1, clRed, 100, "one");
    AddGraph(graphs, 2, clLime, 10, "two");
    const auto bitmap = Render(graphs, true, 1);
    const TPlot plot = ExpectedPlot(W, H, "10", true);
    EXPECT_EQ(bitmap->Canvas().Pixel(plot.Left + 20, YOf(plot, 10, 5)), clRed);
    EXPECT_EQ(bitmap->Canvas().Pixel(plot.Left + 20, YOf(plot, 10, 2.5)), clLime);
    EXPECT_EQ(graphs.Items(0)->WerteCount(), 120);
    EXPECT_EQ(graphs.Items(1)->WerteCount(), 60);
    // The second legend box follows the first caption.
    TBitmap scratch(10, 10);
    scratch.Canvas().Font.Size = 6;
    const int secondBox = 28 + scratch.Canvas().TextWidth("one (120)") + 5 + 5;
    EXPECT_EQ(bitmap->Canvas().Pixel(secondBox + 10, H - 17), clLime);
}

TEST_F(GraphRender, CurveWithoutColourDrawsBlack) {
    WriteConstantDay(FDir, 1, Dec14, 50);
    TMonitorGraphList graphs;
    AddGraph(graphs, 1, clNone, 100);
    const auto bitmap = Render(graphs);
    const TPlot plot = ExpectedPlot(W, H, "100", true);
    EXPECT_EQ(bitmap->Canvas().Pixel(plot.Left + 20, YOf(plot, 100, 50)), clBlack);
}

TEST_F(GraphRender, RangeOverTwoDaysDropsSamplesOutsideIt) {
    WriteDay(FDir, 1, Dec14, {{Dec14 + 0.25, 1}, {Dec14 + EncodeTime(10, 0, 0, 0), 2}, {Dec14 + 0.9, 3}});
    WriteDay(FDir, 1, Dec15, {{Dec15 + 0.3, 4}, {Dec15 + EncodeTime(19, 0, 0, 0), 5}, {Dec15 + 0.875, 6}});
    TMonitorGraphList graphs;
    AddGraph(graphs, 1, clRed, 10);
    AddGraph(graphs, 2, clLime, 10); // no files at all
    Render(graphs, true, -1, Dec14 + EncodeTime(8, 0, 0, 0), Dec15 + EncodeTime(20, 0, 0, 0));
    EXPECT_EQ(graphs.Items(0)->WerteCount(), 4);
    EXPECT_EQ(graphs.Items(1)->WerteCount(), 0);
    // An end before the start reads nothing.
    Render(graphs, true, -1, Dec15, Dec14);
    EXPECT_EQ(graphs.Items(0)->WerteCount(), 0);
    // A range of many years finds the same files.
    Render(graphs, true, -1, EncodeDate(2000, 1, 1), EncodeDate(2040, 1, 1));
    EXPECT_EQ(graphs.Items(0)->WerteCount(), 6);
}

// A render past its deadline or asked to stop gives up before the next day
// file; a limit not reached changes nothing.
TEST_F(GraphRender, LimitCutsTheRenderShort) {
    WriteConstantDay(FDir, 1, Dec14, 50);
    TMonitorGraphList graphs;
    AddGraph(graphs, 1, clRed, 100);
    const auto now = std::chrono::steady_clock::now();
    std::stop_source stopped;
    stopped.request_stop();
    const std::vector<std::pair<TRenderLimit, std::string>> cuts = {
        {{now - std::chrono::milliseconds(1), {}}, "past its deadline"},
        {{now + std::chrono::hours(1), stopped.get_token()}, "the service stops"},
    };
    for (const auto& [limit, why] : cuts) {
        try {
            test::RenderCurvesBitmap(FDir, graphs,
                                     {W, H, clWhite, Dec14, Dec14 + 0.99999, -1, true, {}, limit});
            ADD_FAILURE() << why;
        } catch (const ERenderCut& e) {
            EXPECT_EQ(why, e.what());
        }
    }
    std::stop_source running;
    const auto bitmap = test::RenderCurvesBitmap(FDir, graphs,
                                                 {W,
                                                  H,
                                                  clWhite,
                                                  Dec14,
                                                  Dec14 + 0.99999,
                                                  -1,
                                                  true,
                                                  {},
                                                  {now + std::chrono::hours(1), running.get_token()}});
    EXPECT_EQ(graphs.Items(0)->WerteCount(), 120);
}

TEST_F(GraphRender, DamagedDayFileRaises) {
    const std::string name = DayFileName(FDir, 1, Dec14);
    fs::create_directories(fs::path(name).parent_path());
    std::ofstream(name, std::ios::binary) << "short";
    TMonitorGraphList graphs;
    AddGraph(graphs, 1, clRed, 100);
    EXPECT_THROW(Render(graphs), EReadError);
}

// ---- the same images over long ranges ---------------------------------------------

// FNV-1a of the BMP file and the sample counts: an image that differs by one
// pixel or one count gives another value.
uint64_t ImageHash(const TBitmap& bitmap, const TMonitorGraphList& graphs) {
    uint64_t hash = 14695981039346656037ull;
    const auto add = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= 1099511628211ull;
    };
    for (const char c : EncodeBmp(bitmap))
        add(static_cast<unsigned char>(c));
    for (const auto& graph : graphs)
        for (int shift = 0; shift < 32; shift += 8)
            add(static_cast<unsigned char>(static_cast<uint32_t>(graph->WerteCount()) >> shift));
    return hash;
}

// The text of the axes and the legend at both sizes: the reference images
// below were drawn with the fonts that give this picture.
uint64_t FontFingerprint() {
    TBitmap bitmap(240, 40);
    TCanvas& c = bitmap.Canvas();
    c.Brush.Color = clWhite;
    c.Rectangle(0, 0, 240, 40);
    c.Font.Color = clBlue;
    c.Font.Size = 9;
    c.TextOut(2, 2, "0123456789 C");
    c.Font.Size = 6;
    c.TextOut(2, 22, "08:59:59 T (120)");
    TMonitorGraphList none;
    return ImageHash(bitmap, none);
}

// Three monitors over twenty days, written as the service writes them, with
// what a long history holds: days without a file, a record whose value is no
// number, a file whose count claims a record that is cut short, samples
// stamped with another day, values below 0 and far above any scale.
class GraphHistory : public ::testing::Test {
  protected:
    const TDateTime First = EncodeDate(2026, 12, 1);
    static constexpr int Days = 20;

    GraphHistory() {
        for (int32_t index : {3, 8, 12})
            for (int d = 0; d < Days; ++d) {
                if ((index == 3 && d % 4 == 1) || (index == 12 && (d == 0 || d == 9 || d == 10)))
                    continue; // gaps
                std::vector<std::pair<TDateTime, double>> samples;
                const int count = 200 + 37 * ((d * 7 + index) % 11);
                for (int k = 0; k < count; ++k) {
                    const double t = (k + 0.5) / count;
                    double wert = 40 + index + 30 * std::sin(6.2831853 * t * (1 + index % 3) + d) +
                                  ((k * 7919 + d) % 13) / 4.0;
                    if ((k + d) % 97 == 5)
                        wert = -12.5;
                    if (index == 8 && k == count / 2 && d % 5 == 2)
                        wert = 1e12;
                    samples.emplace_back(First + d + t * 0.99999, std::round(wert * 10) / 10);
                }
                if (index == 8 && d == 6) // stamped with the next day
                    samples.emplace_back(First + d + 1 + 0.01, 77);
                WriteDay(FDir, index, First + d, samples);
            }
        test::DamageValueText(DayFileName(FDir, 8, First + 4), 10);
        CutLastRecord(DayFileName(FDir, 12, First + 13));
    }

    static void CutLastRecord(const std::string& name) { fs::resize_file(name, fs::file_size(name) - 2); }

    TTempFolder FFolder{"graphhistory"};
    const std::string FDir = FFolder.FolderWithSlash();
};

TEST_F(GraphHistory, LongRangesDrawTheReferenceImages) {
    if (FontFingerprint() != 0x3bbf505d5c9e6973ull)
        GTEST_SKIP() << "the fonts differ from those the reference images were drawn with";
    struct TCase {
        std::vector<int32_t> Monitors;
        std::vector<long double> Max; // one per curve; -1 is the automatic scale
        int Width, Height;
        TDateTime Start, Ende;
        int YIndex;
        bool Legend;
        uint64_t Hash;
    };
    const TDateTime F = First;
    const std::vector<TCase> cases = {
        // One monitor repeated over every day, each curve in its own colour.
        {{8, 8, 8, 8, 8, 8}, {100}, 800, 400, F, F + Days, -1, true, 0x01a244a2a48c4e0eull},
        // Distinct monitors, partial first and last days, the scale of a chosen automatic curve.
        {{3, 8, 12, 8},
         {100, -1, 50, 100},
         640,
         300,
         F + 2 + 0.553,
         F + 16 + 0.379,
         1,
         true,
         0xa1a9da8533c5a789ull},
        // One day, one curve; a day whose record count is cut short.
        {{12}, {100}, 260, 220, F + 13, F + 13.99999, -1, false, 0x9fb90d1d4483896eull},
        // The first curve has no files: no time labels, its scale still counts.
        {{99, 8, 3}, {80, 100, 100}, 500, 250, F, F + Days, -1, true, 0x8326323f8d537959ull},
        // Out of range YIndex: the first curve's automatic scale.
        {{3, 12}, {-1, 100}, 700, 350, F + 1, F + 9.5, 7, true, 0x6f7de2d22ad30fc5ull},
        // Far more samples than columns, and a bitmap smaller than its margins.
        {{8, 12, 3, 8, 12, 3, 8, 12}, {150}, 90, 60, F, F + Days, -1, true, 0xba6b532092bc0f56ull},
        {{8, 3}, {100}, 3000, 200, F + 5, F + 7, -1, false, 0x5f25e74d31ef7b7cull},
        // A range of decades lists the folder instead of probing each day.
        {{12, 8}, {100}, 800, 400, F - 5000, F + 5000, -1, true, 0x48c25b6b8e1a6c17ull},
        // An end before the start.
        {{8}, {100}, 300, 200, F + 10, F + 3, -1, true, 0xf48c4c5e518cd002ull},
    };
    const TColor colours[] = {clRed, clLime, clBlue, clFuchsia, clNavy, clOlive, clTeal, clMaroon};
    // Files just written are read record by record; files of past days that
    // have settled are kept parsed and placed a column at a time. Both give
    // the same pictures.
    TDayFileCache::Process().Clear();
    for (const bool settled : {false, true}) {
        if (settled)
            for (const auto& entry : fs::recursive_directory_iterator(FDir))
                if (entry.is_regular_file())
                    fs::last_write_time(entry.path(),
                                        fs::file_time_type::clock::now() - std::chrono::hours(1));
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const TCase& c = cases[i];
            TMonitorGraphList graphs;
            for (std::size_t g = 0; g < c.Monitors.size(); ++g)
                AddGraph(graphs, c.Monitors[g], colours[g % 8], c.Max[std::min(g, c.Max.size() - 1)],
                         "M" + std::to_string(c.Monitors[g]));
            test::TCurvesView view{c.Width, c.Height, clWhite, c.Start, c.Ende, c.YIndex, c.Legend};
            // The samples' pictures: those drawn from summaries are held
            // against them in uDaySummary_test.
            view.FromSummaries = false;
            const auto bitmap = test::RenderCurvesBitmap(FDir, graphs, view);
            EXPECT_EQ(ImageHash(*bitmap, graphs), c.Hash) << "case " << i << (settled ? " settled" : "");
        }
        EXPECT_EQ(TDayFileCache::Process().PointsKept() > 0, settled);
    }
    TDayFileCache::Process().Clear();
}

} // namespace
} // namespace vyr
