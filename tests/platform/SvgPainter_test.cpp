/*
 * Drives TSvgPainter with the drawing calls of a canvas and checks the SVG text it returns. The
 * drawing tests set Pen, Brush or Font, draw, pass Document() through ParseXml and look at the
 * resulting elements, often comparing path data literally, so the short path notation is pinned
 * down too. Two tests draw or measure the same thing on a TBitmap canvas and use that as the
 * reference. The expected numbers follow one pixel model: pixel n spans n to n+1 and its centre
 * lies at n+0.5.
 */
#include "platform/gfx/SvgPainter.h"

#include "platform/core/Errors.h"
#include "platform/gfx/Canvas.h"

#include "support/XmlTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vyr {
namespace {

using test::ParseXml;
using test::TXmlElement;

// The pointers lead into the tree passed in, so the parsed root must outlive the result.
std::vector<const TXmlElement*> PathsWith(const TXmlElement& svg, const std::string& attr,
                                          const std::string& value) {
    return svg.FindAll([&](const TXmlElement& e) { return e.Name == "path" && e.Attr(attr) == value; });
}

TEST(SvgPainter, DocumentHasThePictureSizeAndTheCanvasGeometry) {
    TSvgPainter svg(40, 20);
    // Without a pen there is no ring to take a pixel off each side, so the fill covers the full 40
    // by 20.
    svg.Pen.Style = psClear;
    svg.Brush.Color = clWhite;
    svg.Rectangle(0, 0, 40, 20);
    svg.Pen = TPen{clBlue, psDot};
    svg.MoveTo(2, 5);
    svg.LineTo(30, 5);
    svg.Pen.Style = psSolid;
    svg.Pen.Color = clBlack;
    // Drawn upwards with row 2 left out, this covers rows 18 to 3. As a span it starts at 19, the
    // lower edge of row 18, and ends at 3.
    svg.MoveTo(3, 18);
    svg.LineTo(3, 2);
    svg.Pen.Color = clRed;
    svg.Brush.Color = clLime;
    // Sorted, the corners are 5,5 and 15,12 with right and bottom exclusive: 10 by 7 outside, and
    // 8 by 5 within a pen ring one pixel wide.
    svg.Rectangle(15, 12, 5, 5); // reversed edges
    svg.Pen.Color = clNavy;
    // The points up to 3,1 merge into h2, those down to 3,6 into v5, the repeated 5,8 adds
    // nothing, and the two diagonal steps become l4 4.
    svg.Polyline({{1, 1}, {2, 1}, {3, 1}, {3, 4}, {3, 6}, {5, 8}, {5, 8}, {7, 10}});
    EXPECT_EQ(std::make_pair(7, 10), svg.PenPos());

    const TXmlElement root = ParseXml(svg.Document());
    EXPECT_EQ("svg", root.Name);
    EXPECT_EQ("40", root.Attr("width"));
    EXPECT_EQ("20", root.Attr("height"));
    EXPECT_EQ("0 0 40 20", root.Attr("viewBox"));
    EXPECT_EQ("1.1", root.Attr("version"));
    EXPECT_EQ("crispEdges", root.Attr("shape-rendering"));

    // The background, the inside of the box (its pen ring drawn after it).
    const auto white = PathsWith(root, "fill", "#ffffff");
    ASSERT_EQ(1u, white.size());
    EXPECT_EQ("M0 0h40v20h-40z", white[0]->Attr("d"));
    const auto lime = PathsWith(root, "fill", "#00ff00");
    ASSERT_EQ(1u, lime.size());
    EXPECT_EQ("M6 6h8v5h-8z", lime[0]->Attr("d"));
    const auto ring = PathsWith(root, "fill", "#ff0000");
    ASSERT_EQ(1u, ring.size());
    // The inner outline runs the opposite way round to the outer one, which leaves a hole under
    // SVG's default nonzero fill rule.
    EXPECT_EQ("M5 5h10v7h-10zM6 6v5h8v-5z", ring[0]->Attr("d"));

    // Lines: start pixel included, end pixel left out, along the pixels' middle.
    const auto dotted = PathsWith(root, "stroke", "#0000ff");
    ASSERT_EQ(1u, dotted.size());
    EXPECT_EQ("M2 5.5H30", dotted[0]->Attr("d"));
    EXPECT_EQ("1,1", dotted[0]->Attr("stroke-dasharray"));
    EXPECT_EQ("none", dotted[0]->Attr("fill"));
    const auto black = PathsWith(root, "stroke", "#000000");
    ASSERT_EQ(1u, black.size());
    EXPECT_EQ("M3.5 19V3", black[0]->Attr("d"));
    EXPECT_EQ("", black[0]->Attr("stroke-dasharray"));

    // The polyline: one path through pixel centres, a straight run one step.
    const auto navy = PathsWith(root, "stroke", "#000080");
    ASSERT_EQ(1u, navy.size());
    EXPECT_EQ("M1.5 1.5h2v5l4 4", navy[0]->Attr("d"));

    // Drawing order of overlapping shapes is kept: background first, the box's
    // inside before its ring.
    std::vector<std::string> order;
    for (const TXmlElement& child : root.Children)
        order.push_back(child.Attr("fill") + "/" + child.Attr("stroke"));
    // A key that is not in the list yields order.size(). The order check below has meaning because
    // the lime and red paths were asserted to exist before.
    const auto at = [&](const std::string& key) {
        return std::find(order.begin(), order.end(), key) - order.begin();
    };
    EXPECT_EQ(0, at("#ffffff/"));
    EXPECT_LT(at("#00ff00/"), at("#ff0000/"));
}

// Horizontal and vertical lines of every direction cover the pixels the
// canvas sets: "M<a> <row>.5H<b>" covers the columns from a up to b.
TEST(SvgPainter, StraightLinesCoverThePixelsOfTheCanvas) {
    struct TLine {
        int X0, Y0, X1, Y1;
    };
    // Both directions on either axis, then two lines of a single pixel, where a mistake about the
    // end pixel shows at once.
    const TLine lines[] = {{2, 3, 9, 3}, {9, 3, 2, 3}, {4, 1, 4, 8},
                           {4, 8, 4, 1}, {0, 0, 1, 0}, {5, 5, 5, 4}};
    for (const TLine& line : lines) {
        const std::string name = std::to_string(line.X0) + "," + std::to_string(line.Y0) + " -> " +
                                 std::to_string(line.X1) + "," + std::to_string(line.Y1);
        TBitmap bitmap(12, 12);
        // White marks what the canvas drew; the comparison relies on a fresh bitmap not being
        // white.
        bitmap.Canvas().Pen.Color = clWhite;
        bitmap.Canvas().MoveTo(line.X0, line.Y0);
        bitmap.Canvas().LineTo(line.X1, line.Y1);
        TSvgPainter svg(12, 12);
        svg.MoveTo(line.X0, line.Y0);
        svg.LineTo(line.X1, line.Y1);
        const TXmlElement root = ParseXml(svg.Document());
        const auto paths = root.FindAll("path");
        ASSERT_EQ(1u, paths.size()) << name;
        const std::string d = paths[0]->Attr("d");
        double x = 0, y = 0, to = 0;
        char command = 0;
        // %c takes the H or the V, so one format reads both "M2 3.5H9" and "M4.5 1V8".
        ASSERT_EQ(4, std::sscanf(d.c_str(), "M%lf %lf%c%lf", &x, &y, &command, &to)) << d;
        const bool horizontal = command == 'H';
        ASSERT_EQ(horizontal, line.Y0 == line.Y1) << d;
        const double from = horizontal ? x : y;
        for (int along = 0; along < 12; ++along) {
            // A pixel is covered when its whole span lies within the line. For 9,3 -> 2,3 the path
            // runs from 10 to 3, so columns 3 to 9 are in and the end column 2 is out.
            const bool inSvg = along >= std::min(from, to) && along + 1 <= std::max(from, to);
            const TColor pixel =
                horizontal ? bitmap.Canvas().Pixel(along, line.Y0) : bitmap.Canvas().Pixel(line.X0, along);
            EXPECT_EQ(pixel == clWhite, inSvg) << name << " at " << along << ": " << d;
        }
        EXPECT_EQ((horizontal ? line.Y0 : line.X0) + 0.5, horizontal ? y : x) << d;
    }
}

// Shapes of one style share an element unless something drawn between them
// overlaps the later one.
TEST(SvgPainter, GathersShapesOfOneStyleWithoutChangingWhatLiesOnTop) {
    TSvgPainter svg(100, 100);
    svg.Pen = TPen{clBlue, psDot};
    svg.MoveTo(0, 10);
    svg.LineTo(50, 10);
    svg.Pen.Style = psSolid;
    svg.MoveTo(60, 0);
    svg.LineTo(60, 50); // apart from both dotted lines
    svg.Pen.Style = psDot;
    svg.MoveTo(0, 20);
    svg.LineTo(50, 20);
    // The document is read midway and drawing goes on, so Document() must leave the collected
    // shapes in place.
    const TXmlElement apart = ParseXml(svg.Document());
    ASSERT_EQ(2u, apart.Children.size());
    EXPECT_EQ("M0 10.5H50M0 20.5H50", apart.Children[0].Attr("d"));

    svg.Pen.Style = psSolid;
    // This joins the solid element, which is still the last one, so it stays on top of the dotted
    // lines it crosses.
    svg.MoveTo(10, 0);
    svg.LineTo(10, 50); // crosses the dotted lines
    svg.Pen.Style = psDot;
    // Joining the first dotted element would put this line beneath the solid one at x = 10, so it
    // has to open a third element.
    svg.MoveTo(0, 30);
    svg.LineTo(50, 30); // crosses the solid line just drawn
    const TXmlElement crossing = ParseXml(svg.Document());
    ASSERT_EQ(3u, crossing.Children.size());
    EXPECT_EQ("M60.5 0V50M10.5 0V50", crossing.Children[1].Attr("d"));
    EXPECT_EQ("M0 30.5H50", crossing.Children[2].Attr("d"));
    EXPECT_EQ("1,1", crossing.Children[2].Attr("stroke-dasharray"));
}

TEST(SvgPainter, TextIsEscapedMeasuredLikeTheCanvasAndPlacedByItsBox) {
    TBitmap bitmap(1, 1);
    TCanvas& canvas = bitmap.Canvas();
    TSvgPainter svg(300, 100);
    for (int size : {6, 9, 14}) {
        canvas.Font.Size = size;
        svg.Font.Size = size;
        for (const std::string text : {"00:00:00", "100 \xC2\xB0", "Gebl\xC3\xA4se (8640)", ""}) {
            EXPECT_EQ(canvas.TextWidth(text), svg.TextWidth(text)) << size << " " << text;
            EXPECT_EQ(canvas.TextHeight(text), svg.TextHeight(text)) << size << " " << text;
        }
    }

    svg.Font = TFont{clRed, 9};
    svg.Brush.Color = clYellow;
    // Markup characters, an invalid byte, control characters, a NUL ending it.
    const std::string name = std::string("a<&\"'>\xFF\x01\x7F\xC2\x85z b\0tail", 16);
    svg.TextOut(20, 30, name);
    // The loop left the canvas at size 14; both sides need the same font before widths are
    // compared.
    canvas.Font.Size = 9;
    const int width = canvas.TextWidth(name);
    EXPECT_EQ(std::make_pair(20 + width, 30), svg.PenPos());

    const TXmlElement root = ParseXml(svg.Document());
    const auto texts = root.FindAll("text");
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ("a<&\"'>z b", texts[0]->Text);
    EXPECT_EQ("20", texts[0]->Attr("x"));
    // TextOut is given the top of the text box, while y in SVG is the baseline, hence the ascent.
    EXPECT_EQ(std::to_string(30 + canvas.TextAscent()), texts[0]->Attr("y"));
    const auto groups = root.FindAll("g");
    ASSERT_EQ(1u, groups.size());
    EXPECT_EQ("12", groups[0]->Attr("font-size")); // 9 pt at 96 dpi
    EXPECT_EQ("#ff0000", groups[0]->Attr("fill"));
    EXPECT_EQ("DejaVu Sans, sans-serif", root.Attr("font-family"));
    // The box behind the text, before it.
    const auto box = PathsWith(root, "fill", "#ffff00");
    ASSERT_EQ(1u, box.size());
    EXPECT_EQ("M20 30h" + std::to_string(width) + "v" + std::to_string(canvas.TextHeight("")) + "h-" +
                  std::to_string(width) + "z",
              box[0]->Attr("d"));
    EXPECT_EQ("path", root.Children.at(0).Name);
}

TEST(SvgPainter, XmlTextLeavesOutWhatXmlCannotHold) {
    EXPECT_EQ("&lt;b&gt; &amp; &quot;x&quot; &apos;", XmlText("<b> & \"x\" '"));
    EXPECT_EQ("\xC3\xA4\xE2\x82\xAC\xF0\x9F\x94\xA5", XmlText("\xC3\xA4\xE2\x82\xAC\xF0\x9F\x94\xA5"));
    // Dropped are tab, line breaks and ESC, an overlong sequence, an encoded surrogate, U+FFFE and
    // U+FFFF. The literal is split because "b" would otherwise be read as another hex digit.
    EXPECT_EQ("ab", XmlText("a\t\n\r\x1B\xC0\xAF\xED\xA0\x80\xEF\xBF\xBE\xEF\xBF\xBF"
                            "b"));
    EXPECT_EQ("a", XmlText(std::string("a\0b", 3)));
}

TEST(SvgPainter, RefusesSizesABitmapRefuses) {
    EXPECT_THROW(TSvgPainter(0, 10), EVyrError);
    // One above the limit is refused here, and the limit itself is accepted below.
    EXPECT_THROW(TSvgPainter(10, TBitmap::MaxSize + 1), EVyrError);
    EXPECT_NO_THROW(TSvgPainter(TBitmap::MaxSize, 1));
}

} // namespace
} // namespace vyr
