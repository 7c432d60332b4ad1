/*
 * Draws on in-memory bitmaps and compares the result pixel by pixel. The shape, line and text
 * cases start from WhiteBitmap, set pen, brush or font, draw, and check through ExpectPixels,
 * PixelsOf or direct reads. The canvas keeps its attributes and pen position between calls, so
 * colours are set before drawing and MoveTo precedes the first LineTo. Where no picture is spelled
 * out, a second drawing is the reference: a larger bitmap, a chain of LineTo calls or a
 * single-threaded run. UTF-8 repair and font loading are tested beside the drawing.
 */
#include "platform/gfx/Canvas.h"

#include "platform/core/Errors.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <unistd.h>

namespace vyr {
namespace {

constexpr TColor Background = clWhite;

// The clear pen makes the fill reach the edges of the bitmap; with a solid pen the outermost
// pixels would take the pen colour. The pen is solid again on return, but the brush stays white,
// so a test that wants a visible fill must set its own brush colour.
std::unique_ptr<TBitmap> WhiteBitmap(int width, int height) {
    auto bitmap = std::make_unique<TBitmap>(width, height);
    TCanvas& canvas = bitmap->Canvas();
    canvas.Pen.Style = psClear;
    canvas.Brush.Color = Background;
    canvas.Rectangle(0, 0, width, height);
    canvas.Pen.Style = psSolid;
    return bitmap;
}

// Every pixel of the bitmap against the expected colour of its position.
void ExpectPixels(const TBitmap& bitmap, const std::function<TColor(int, int)>& expected) {
    // The count goes up for each wrong pixel, but only the first ten are printed, so a wholly
    // wrong bitmap does not flood the log. The final check then reports the full number.
    int mismatches = 0;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x)
            if (bitmap.Canvas().Pixel(x, y) != expected(x, y) && ++mismatches <= 10)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex
                              << bitmap.Canvas().Pixel(x, y) << ", expected " << expected(x, y);
    EXPECT_EQ(mismatches, 0);
}

// Returns (x, y) pairs in a set, so a test can compare them with a literal list whatever the order
// in which the pixels were drawn.
std::set<std::pair<int, int>> PixelsOf(const TBitmap& bitmap, TColor color) {
    std::set<std::pair<int, int>> result;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x)
            if (bitmap.Canvas().Pixel(x, y) == color)
                result.insert({x, y});
    return result;
}

TEST(TBitmapTest, NewBitmapIsBlackAndSizeIsChecked) {
    TBitmap bitmap(3, 2);
    EXPECT_EQ(bitmap.Width(), 3);
    EXPECT_EQ(bitmap.Height(), 2);
    ExpectPixels(bitmap, [](int, int) { return clBlack; });
    for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {-1, 5}, {5, TBitmap::MaxSize + 1}})
        EXPECT_THROW(TBitmap(w, h), EVyrError) << w << "x" << h;
}

// Right 7 and bottom 8 are excluded, so the outline runs along x = 2 and 6 and y = 3 and 7. That
// leaves x 3 to 5 and y 4 to 6 for the brush.
TEST(TCanvasTest, RectangleOutlinesWithPenAndFillsWithBrushExcludingRightAndBottom) {
    auto bitmap = WhiteBitmap(10, 10);
    TCanvas& canvas = bitmap->Canvas();
    canvas.Pen.Color = clBlue;
    canvas.Brush.Color = clRed;
    canvas.Rectangle(2, 3, 7, 8);
    ExpectPixels(*bitmap, [](int x, int y) {
        if (x < 2 || x > 6 || y < 3 || y > 7)
            return Background;
        if (x == 2 || x == 6 || y == 3 || y == 7)
            return clBlue;
        return clRed;
    });
}

// Each case draws on a fresh bitmap and gives its expected picture as a function of the position.
// The degenerate boxes matter most: zero width draws nothing, and a box one pixel high or wide has
// no interior, so it shows the pen and no brush.
TEST(TCanvasTest, RectangleVariants) {
    struct Case {
        const char* name;
        int l, t, r, b;
        TPenStyle style;
        std::function<TColor(int, int)> expected;
    };
    const Case cases[] = {
        {"reversed edges are swapped", 7, 8, 2, 3, psSolid,
         [](int x, int y) {
             if (x < 2 || x > 6 || y < 3 || y > 7)
                 return Background;
             return (x == 2 || x == 6 || y == 3 || y == 7) ? clBlue : clRed;
         }},
        {"clear pen fills the whole box", 2, 3, 7, 8, psClear,
         [](int x, int y) { return (x >= 2 && x <= 6 && y >= 3 && y <= 7) ? clRed : Background; }},
        {"empty box draws nothing", 4, 4, 4, 9, psSolid, [](int, int) { return Background; }},
        {"one pixel box is its outline", 4, 4, 5, 5, psSolid,
         [](int x, int y) { return (x == 4 && y == 4) ? clBlue : Background; }},
        {"one row box is a line", 1, 4, 6, 5, psSolid,
         [](int x, int y) { return (x >= 1 && x <= 5 && y == 4) ? clBlue : Background; }},
        {"dotted one row box alternates", 1, 4, 6, 5, psDot,
         [](int x, int y) { return (y == 4 && (x == 1 || x == 3 || x == 5)) ? clBlue : Background; }},
        {"dotted outline keeps its corners", 1, 1, 6, 6, psDot,
         [](int x, int y) {
             if (x < 1 || x > 5 || y < 1 || y > 5)
                 return Background;
             // The dots follow the parity of x + y. The corners (1,1), (5,1), (1,5) and (5,5) have
             // the sums 2, 6, 6 and 10, all even, so each corner is set. The gaps on the outline
             // show the background, not the brush.
             if (x == 1 || x == 5 || y == 1 || y == 5)
                 return ((x + y) % 2 == 0) ? clBlue : Background;
             return clRed;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bitmap = WhiteBitmap(10, 10);
        TCanvas& canvas = bitmap->Canvas();
        canvas.Pen.Color = clBlue;
        canvas.Pen.Style = c.style;
        canvas.Brush.Color = clRed;
        canvas.Rectangle(c.l, c.t, c.r, c.b);
        ExpectPixels(*bitmap, c.expected);
    }
}

// The end point is left out in both directions: 1 to 8 sets x 1 to 7, while 8 to 5 sets 8, 7 and
// 6. A line whose start and end coincide therefore sets nothing.
TEST(TCanvasTest, LinesCoverStartButNotEndPoint) {
    struct Case {
        int x0, y0, x1, y1;
        std::set<std::pair<int, int>> pixels;
    };
    const Case cases[] = {
        {1, 5, 8, 5, {{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}, {7, 5}}},
        {8, 5, 5, 5, {{8, 5}, {7, 5}, {6, 5}}},
        {3, 1, 3, 4, {{3, 1}, {3, 2}, {3, 3}}},
        {3, 4, 3, 1, {{3, 4}, {3, 3}, {3, 2}}},
        {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
        {6, 1, 3, 4, {{6, 1}, {5, 2}, {4, 3}}},
        {2, 2, 2, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1);
        auto bitmap = WhiteBitmap(10, 10);
        TCanvas& canvas = bitmap->Canvas();
        canvas.Pen.Color = clRed;
        canvas.MoveTo(c.x0, c.y0);
        canvas.LineTo(c.x1, c.y1);
        EXPECT_EQ(PixelsOf(*bitmap, clRed), c.pixels);
        // The pen still moves to the end point although that pixel was not drawn. The next LineTo
        // then sets it as its own start, so joined lines have no gap.
        EXPECT_EQ(canvas.PenPos(), std::make_pair(c.x1, c.y1));
    }
}

TEST(TCanvasTest, SlopedLineIsConnectedAndHasOnePixelPerStep) {
    // The pairs mix flat and steep slopes, both signs on each axis and an exact diagonal, since
    // either axis can be the one that advances at every step.
    for (auto [dx, dy] : {std::pair{17, 5}, {5, 17}, {-17, 6}, {6, -17}, {-13, -13}, {1, 9}}) {
        SCOPED_TRACE(::testing::Message() << dx << "," << dy);
        auto bitmap = WhiteBitmap(40, 40);
        TCanvas& canvas = bitmap->Canvas();
        canvas.Pen.Color = clRed;
        canvas.MoveTo(20, 20);
        canvas.LineTo(20 + dx, 20 + dy);
        const auto pixels = PixelsOf(*bitmap, clRed);
        // One pixel is set per step along the longer axis, with the start counted and the end not:
        // (17, 5) gives 17 pixels and (1, 9) gives 9.
        EXPECT_EQ(int(pixels.size()), std::max(std::abs(dx), std::abs(dy)));
        EXPECT_TRUE(pixels.count({20, 20}));
        EXPECT_FALSE(pixels.count({20 + dx, 20 + dy}));
        // Each pixel but the start has a neighbour one step closer to the start.
        for (auto [x, y] : pixels) {
            if (x == 20 && y == 20)
                continue;
            bool linked = false;
            // The 3 by 3 search includes the pixel itself, but the strict comparison rules it out,
            // because its distance is not less than its own.
            for (int ny = y - 1; ny <= y + 1; ++ny)
                for (int nx = x - 1; nx <= x + 1; ++nx)
                    linked = linked ||
                             (pixels.count({nx, ny}) && std::max(std::abs(nx - 20), std::abs(ny - 20)) <
                                                            std::max(std::abs(x - 20), std::abs(y - 20)));
            EXPECT_TRUE(linked) << x << "," << y;
        }
    }
}

// Lines that leave the bitmap must set exactly the pixels that the same line
// sets inside a bitmap large enough to hold it whole.
TEST(TCanvasTest, ClippedLinesMatchUnclippedLines) {
    constexpr int Offset = 300;
    constexpr int Width = 100;
    constexpr int Height = 80;
    // The fixed seed repeats the same lines on each run with the same library, so a failing line
    // can be reproduced.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> coordinate(-Offset + 1, Offset + Width - 1);
    auto large = WhiteBitmap(2 * Offset + Width, 2 * Offset + Height);
    for (int round = 0; round < 300; ++round) {
        const int x0 = coordinate(random), y0 = coordinate(random);
        const int x1 = coordinate(random), y1 = coordinate(random);
        // Dotted lines take every second round. For them clipping must also keep the dot phase,
        // because a line entering the bitmap after an odd number of steps has to begin with a gap.
        const TPenStyle style = round % 2 ? psDot : psSolid;
        auto small = WhiteBitmap(Width, Height);
        small->Canvas().Pen = {clRed, style};
        small->Canvas().MoveTo(x0, y0);
        small->Canvas().LineTo(x1, y1);
        large->Canvas().Pen = {clRed, style};
        large->Canvas().MoveTo(x0 + Offset, y0 + Offset);
        large->Canvas().LineTo(x1 + Offset, y1 + Offset);
        int mismatches = 0;
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                mismatches += small->Canvas().Pixel(x, y) != large->Canvas().Pixel(x + Offset, y + Offset);
        ASSERT_EQ(mismatches, 0) << "line " << x0 << "," << y0 << " -> " << x1 << "," << y1 << " style "
                                 << style;
        // The large bitmap is reused, so the same line is drawn over in white with the same style.
        // Red pixels left behind would show up as mismatches in a later round.
        large->Canvas().Pen = {clWhite, style}; // erase for the next round
        large->Canvas().MoveTo(x0 + Offset, y0 + Offset);
        large->Canvas().LineTo(x1 + Offset, y1 + Offset);
    }
}

// INT_MAX - INT_MIN does not fit in an int, so the line code has to work out distances in a wider
// type. Stepping through some four billion positions per line would also make the test crawl.
TEST(TCanvasTest, HugeCoordinatesAreClippedWithoutWalkingTheWholeLine) {
    auto bitmap = WhiteBitmap(20, 10);
    TCanvas& canvas = bitmap->Canvas();
    canvas.Pen.Color = clRed;
    canvas.MoveTo(INT_MIN, 4);
    canvas.LineTo(INT_MAX, 4);
    canvas.MoveTo(7, INT_MAX);
    canvas.LineTo(7, INT_MIN);
    // Its y range spans the bitmap's rows, but x stays within 1000 of INT_MIN, so it must set no
    // pixel. The expected picture holds just the row y = 4 and the column x = 7.
    canvas.MoveTo(INT_MIN, INT_MIN); // diagonal far outside the bitmap
    canvas.LineTo(INT_MIN + 1000, INT_MAX);
    ExpectPixels(*bitmap, [](int x, int y) { return (y == 4 || x == 7) ? clRed : Background; });
}

// Dots fall on even step counts from the start, even when the start is off the bitmap. From x = -3
// they land on -3, -1, 1, 3, 5 and 7, of which the last four are visible.
TEST(TCanvasTest, DottedLineSetsEveryOtherPixelCountedFromItsStart) {
    struct Case {
        int x0, x1;
        std::set<std::pair<int, int>> pixels;
    };
    const Case cases[] = {
        {0, 9, {{0, 2}, {2, 2}, {4, 2}, {6, 2}, {8, 2}}},
        {-3, 9, {{1, 2}, {3, 2}, {5, 2}, {7, 2}}}, // starts outside: the phase stays with the start
        {9, 0, {{9, 2}, {7, 2}, {5, 2}, {3, 2}, {1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x0 << " -> " << c.x1);
        auto bitmap = WhiteBitmap(10, 5);
        TCanvas& canvas = bitmap->Canvas();
        canvas.Pen = {clBlue, psDot};
        canvas.MoveTo(c.x0, 2);
        canvas.LineTo(c.x1, 2);
        EXPECT_EQ(PixelsOf(*bitmap, clBlue), c.pixels);
        // The bitmap has 10 x 5 = 50 pixels, so whatever is not a dot must still be white; a gap
        // filled with the brush or another colour would lower this count.
        EXPECT_EQ(PixelsOf(*bitmap, Background).size(), 50 - c.pixels.size()) << "gaps keep what was there";
    }
}

TEST(TCanvasTest, PolylineDrawsTheSamePixelsAsLineToCalls) {
    std::mt19937 random(777);
    std::uniform_int_distribution<int> coordinate(-20, 80);
    for (int round = 0; round < 20; ++round) {
        // The length grows from a single point in round 0 to 25 points in round 19. With one point
        // nothing is drawn, yet the pen position must still move to it.
        std::vector<std::pair<int, int>> points(1 + round % 7 + round);
        for (auto& p : points)
            p = {coordinate(random), coordinate(random)};
        auto viaLineTo = WhiteBitmap(60, 50);
        auto viaPolyline = WhiteBitmap(60, 50);
        viaLineTo->Canvas().Pen.Color = clRed;
        viaPolyline->Canvas().Pen.Color = clRed;
        viaLineTo->Canvas().MoveTo(points[0].first, points[0].second);
        for (size_t k = 1; k < points.size(); ++k)
            viaLineTo->Canvas().LineTo(points[k].first, points[k].second);
        viaPolyline->Canvas().Polyline(points);
        EXPECT_EQ(PixelsOf(*viaPolyline, clRed), PixelsOf(*viaLineTo, clRed)) << "round " << round;
        EXPECT_EQ(viaPolyline->Canvas().PenPos(), points.back());
    }
}

// Writes outside are ignored and reads there give clNone. The closing check of the whole bitmap
// shows that no such write landed elsewhere, as (4, 0) could by running on into the next row.
TEST(TCanvasTest, PixelAndSetPixelOutsideTheBitmap) {
    auto bitmap = WhiteBitmap(4, 4);
    TCanvas& canvas = bitmap->Canvas();
    for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {4, 0}, {0, 4}, {INT_MIN, INT_MAX}}) {
        canvas.SetPixel(x, y, clRed);
        EXPECT_EQ(canvas.Pixel(x, y), clNone);
    }
    canvas.SetPixel(3, 3, clRed);
    ExpectPixels(*bitmap, [](int x, int y) { return (x == 3 && y == 3) ? clRed : Background; });
}

// Pixel gives back the plain RGB value, not the system constant that was passed in, so code that
// compares pixels must compare with the resolved colour.
TEST(TCanvasTest, SystemColoursResolveToPlainColours) {
    auto bitmap = WhiteBitmap(2, 1);
    bitmap->Canvas().SetPixel(0, 0, clWindowText);
    bitmap->Canvas().SetPixel(1, 0, clBtnFace);
    EXPECT_EQ(bitmap->Canvas().Pixel(0, 0), clBlack);
    EXPECT_EQ(bitmap->Canvas().Pixel(1, 0), RGBToColor(240, 240, 240));
}

TEST(TCanvasTest, TextMetricsFollowLengthAndPointSize) {
    auto bitmap = WhiteBitmap(10, 10);
    TCanvas& canvas = bitmap->Canvas();
    canvas.Font.Size = 9;
    EXPECT_EQ(canvas.TextWidth(""), 0);
    const int short_ = canvas.TextWidth("12");
    const int long_ = canvas.TextWidth("12345");
    EXPECT_GT(short_, 0);
    EXPECT_GT(long_, short_);
    const int height9 = canvas.TextHeight("99:99:99");
    EXPECT_EQ(canvas.TextHeight("x"), height9) << "a line's height does not depend on its text";
    // 9 pt at 96 dpi is a 12 pixel em; a line is a little taller than its em.
    EXPECT_GE(height9, 12);
    EXPECT_LE(height9, 16);
    canvas.Font.Size = 6;
    const int height6 = canvas.TextHeight("99:99:99");
    // 6 pt at 96 dpi is 6 * 96 / 72 = 8 pixels of em, the same conversion that gives 12 for 9 pt.
    EXPECT_GE(height6, 8);
    EXPECT_LT(height6, height9);
    EXPECT_LT(canvas.TextWidth("12345"), long_);
}

// TextOut fills the box from its top left corner, as wide and high as TextWidth and TextHeight
// say, with the brush before the glyphs show on it. Nothing outside that box may change.
TEST(TCanvasTest, TextIsDrawnInsideItsBoxOnTheBrushColour) {
    auto bitmap = WhiteBitmap(80, 30);
    TCanvas& canvas = bitmap->Canvas();
    canvas.Font = {clBlue, 9};
    canvas.Brush.Color = clYellow;
    const std::string text = "Hg 42 °";
    const int width = canvas.TextWidth(text);
    const int height = canvas.TextHeight(text);
    canvas.TextOut(5, 6, text);
    int brushPixels = 0, glyphPixels = 0, strayPixels = 0;
    for (int y = 0; y < bitmap->Height(); ++y)
        for (int x = 0; x < bitmap->Width(); ++x) {
            // Yellow has no blue and full red, and blue ink the reverse, so blue exceeds red only
            // where ink covers more than half. Fainter edge pixels count as neither brush nor
            // glyph, which is why both totals below are lower bounds.
            const TColor c = canvas.Pixel(x, y);
            const bool inBox = x >= 5 && x < 5 + width && y >= 6 && y < 6 + height;
            if (!inBox)
                strayPixels += c != Background;
            else if (c == clYellow)
                ++brushPixels;
            else if (GetBValue(c) > GetRValue(c)) // blue ink, maybe blended with yellow
                ++glyphPixels;
        }
    EXPECT_EQ(strayPixels, 0);
    EXPECT_GT(brushPixels, width * height / 3);
    EXPECT_GT(glyphPixels, 20);
    // The pen ends at the right edge of the text with y unchanged at the top, so a following
    // TextOut at PenPos would continue the line.
    EXPECT_EQ(canvas.PenPos(), std::make_pair(5 + width, 6));
}

// Text and lines must both build on what the other has drawn. If either worked from a stale copy
// of the surface, the row at y = 8, drawn between the two texts, would lose pixels or be missing
// after the second one.
TEST(TCanvasTest, TextAndLinesShareTheSurfaceInEitherOrder) {
    auto bitmap = WhiteBitmap(60, 30);
    TCanvas& canvas = bitmap->Canvas();
    canvas.Pen.Color = clRed;
    canvas.MoveTo(0, 0);
    canvas.LineTo(60, 0);
    canvas.TextOut(2, 4, "ABC");
    canvas.MoveTo(0, 8);
    canvas.LineTo(60, 8); // across the text
    canvas.TextOut(30, 12, "DEF");
    for (int x = 0; x < 60; ++x) {
        ASSERT_EQ(canvas.Pixel(x, 0), clRed) << x;
        ASSERT_EQ(canvas.Pixel(x, 8), clRed) << x;
    }
}

TEST(TCanvasTest, TextOutsideTheBitmapIsClipped) {
    auto bitmap = WhiteBitmap(30, 30);
    TCanvas& canvas = bitmap->Canvas();
    canvas.Brush.Color = clYellow;
    struct Box {
        int x, y;
        std::string text;
        int right = 0, bottom = 0;
    };
    std::vector<Box> boxes = {{-40, -6, "left and above"}, {22, 20, "runs past the right edge"}};
    for (Box& box : boxes) {
        box.right = box.x + canvas.TextWidth(box.text);
        box.bottom = box.y + canvas.TextHeight(box.text);
        canvas.TextOut(box.x, box.y, box.text);
    }
    // Adding the text's width or height to INT_MAX - 5 overflows an int, so clipping has to cope
    // with a box whose right and bottom edges cannot be held in one.
    canvas.TextOut(INT_MAX - 5, INT_MAX - 5, "nowhere");
    canvas.TextOut(INT_MIN, INT_MIN, "nowhere");
    // Inside a box every pixel is brush or ink, never the old background.
    ExpectPixels(*bitmap, [&](int x, int y) {
        for (const Box& box : boxes)
            if (x >= box.x && x < box.right && y >= box.y && y < box.bottom)
                return canvas.Pixel(x, y) == Background ? clYellow : canvas.Pixel(x, y);
        return Background;
    });
    EXPECT_EQ(canvas.Pixel(0, 29), Background);
    EXPECT_NE(canvas.Pixel(0, 0), Background);
    EXPECT_NE(canvas.Pixel(29, 21), Background);
}

// A cairo context keeps its first error and ignores drawing after it, and invalid UTF-8 is such an
// error. Bad bytes must therefore be replaced before they get that far; a lone FF measures the
// same as U+FFFD.
TEST(TCanvasTest, InvalidUtf8DoesNotSpoilLaterText) {
    auto bitmap = WhiteBitmap(60, 20);
    TCanvas& canvas = bitmap->Canvas();
    canvas.TextOut(0, 0, "\xFF\xFE bad");
    const int valid = canvas.TextWidth("ok");
    EXPECT_GT(valid, 0);
    canvas.TextOut(0, 0, "ok");
    EXPECT_EQ(canvas.TextWidth("\xFF"), canvas.TextWidth("\xEF\xBF\xBD"));
}

TEST(SanitizeUtf8Test, ReplacesEveryInvalidByte) {
    const std::string fffd = "\xEF\xBF\xBD";
    // There is one U+FFFD per invalid byte, not per broken sequence, so E2 82 at the end gives
    // two. Decoding resumes at the next byte, which keeps the "(" after C3. The literal with FF is
    // split because the b after it would be read as another hex digit.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"20 \xC2\xB0 \xE2\x82\xAC \xF0\x9F\x94\xA5", "20 \xC2\xB0 \xE2\x82\xAC \xF0\x9F\x94\xA5"},
        {"a\xFF"
         "b",
         "a" + fffd + "b"},
        {"\xC0\xAF", fffd + fffd},                       // overlong slash
        {"\xE0\x80\xAF", fffd + fffd + fffd},            // overlong, three bytes
        {"\xED\xA0\x80", fffd + fffd + fffd},            // surrogate half
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd}, // above U+10FFFF
        {"x\xE2\x82", "x" + fffd + fffd},                // cut short at the end
        {"\xC3(", fffd + "("},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(SanitizeUtf8(input), expected) << input;
}

TEST(FontFaceTest, MissingOrBrokenFontFileFailsClearly) {
    // The message must name the path, so that a user can tell which font is missing. Another
    // exception type is not caught here and fails the test.
    try {
        LoadFontFace("/nonexistent/DejaVuSans.ttf");
        FAIL() << "no error for a missing font file";
    } catch (const EOSError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/DejaVuSans.ttf"), std::string::npos) << e.what();
    }
    const auto broken =
        std::filesystem::temp_directory_path() / ("vyr-broken-font-" + std::to_string(getpid()));
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before LoadFontFace opens it.
    std::ofstream(broken) << "this is not a font";
    EXPECT_THROW(LoadFontFace(broken.string()), EVyrError);
    std::filesystem::remove(broken);
}

// The default face is shared, as both calls return the same pointer. A face from LoadFontFace
// belongs to the caller, who releases it with cairo_font_face_destroy.
TEST(FontFaceTest, DefaultFaceIsLoadedOnceAndOwnFacesCanBeFreed) {
    EXPECT_EQ(DefaultFontFace(), DefaultFontFace());
    cairo_font_face_t* own = LoadFontFace(DefaultFontPath);
    EXPECT_EQ(cairo_font_face_status(own), CAIRO_STATUS_SUCCESS);
    cairo_font_face_destroy(own);
}

// Text of several sizes on many bitmaps at once must come out exactly as it
// does on one thread: the shared face must not mix up sizes or glyphs.
TEST(TCanvasTest, ThreadsDrawTextOnTheirOwnBitmapsAtOnce) {
    const auto draw = [](int variant) {
        auto bitmap = WhiteBitmap(160, 60);
        TCanvas& canvas = bitmap->Canvas();
        for (int line = 0; line < 4; ++line) {
            // The sizes cycle through 6, 9 and 12 and are shifted by the variant: variant 0 starts
            // with 6, variant 1 with 9. Threads running side by side thus ask the shared face for
            // different sizes.
            canvas.Font = {line % 2 ? clBlue : clBlack, 6 + 3 * ((line + variant) % 3)};
            canvas.Brush.Color = line % 2 ? clWhite : clSilver;
            canvas.TextOut(2, 2 + 14 * line,
                           "12:34:56 Vorlauf " + std::to_string(variant * 10 + line) + " °");
        }
        return bitmap;
    };
    constexpr int Threads = 6;
    constexpr int Rounds = 15;
    std::vector<std::unique_ptr<TBitmap>> reference;
    for (int t = 0; t < Threads; ++t)
        reference.push_back(draw(t));

    // Each thread adds only to its own element and merely reads the reference, so no lock is
    // needed. The results are looked at after the joins.
    std::vector<int> mismatches(Threads, 0);
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it while the threads run; the rest
    // is captured by reference and outlives them.
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < Rounds; ++round) {
                auto bitmap = draw(t);
                for (int y = 0; y < bitmap->Height(); ++y)
                    for (int x = 0; x < bitmap->Width(); ++x)
                        mismatches[t] += bitmap->Canvas().Pixel(x, y) != reference[t]->Canvas().Pixel(x, y);
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < Threads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

} // namespace
} // namespace vyr
