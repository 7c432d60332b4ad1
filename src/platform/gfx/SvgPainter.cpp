/*
 * Turns drawing calls into SVG text held in FGroups, ordered from the bottom of the picture to the
 * top. Each call works out path data or a text element together with its bounding box in pixels;
 * Add then lets it join an earlier group with the same attributes or opens a new one, and Document
 * wraps the groups without changing them. The attribute string doubles as the grouping key, so it
 * is built from the pen, brush or font as they stand when the shape is drawn. Text is measured on
 * the canvas of a small bitmap, never from the SVG itself.
 */
#include "platform/gfx/SvgPainter.h"

#include "platform/core/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/gfx/Canvas.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace vyr {

namespace {

// "#rrggbb" of a colour as the canvas paints it.
std::string HexColor(TColor color) {
    const TColor rgb = ColorToRGB(color);
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
    return text;
}

// Path data: numbers are kept in half pixels, so that pixel centres (x + 0.5)
// need no floating point. A blank separates a number from the one before
// unless a command letter or its minus sign does.
void AppendHalves(std::string& d, long long halves) {
    // The sign is handled apart from the magnitude because -1 half has a whole part of 0 and would
    // otherwise lose its minus. 7 is written as 3.5, -1 as -.5 and 0 as 0. Negating as unsigned
    // also holds for the lowest long long.
    const bool negative = halves < 0;
    const unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(halves) : static_cast<unsigned long long>(halves);
    const unsigned long long whole = magnitude / 2;
    const bool half = magnitude % 2 != 0;
    if (!d.empty() && !negative && (std::isdigit(static_cast<unsigned char>(d.back())) || d.back() == '.'))
        d += ' ';
    if (negative)
        d += '-';
    if (whole != 0 || !half)
        d += std::to_string(whole);
    if (half)
        d += ".5";
}

void AppendCommand(std::string& d, char command, std::initializer_list<long long> halves) {
    d += command;
    for (long long value : halves)
        AppendHalves(d, value);
}

// The outline of a box as a closed subpath, clockwise.
void AppendBox(std::string& d, long long left, long long top, long long right, long long bottom) {
    // The box 1, 2, 4, 6 becomes M1 2h3v4h-3z. Rectangle relies on this direction when it cuts a
    // hole with a subpath that runs the other way.
    AppendCommand(d, 'M', {2 * left, 2 * top});
    AppendCommand(d, 'h', {2 * (right - left)});
    AppendCommand(d, 'v', {2 * (bottom - top)});
    AppendCommand(d, 'h', {2 * (left - right)});
    d += 'z';
}

// A code point of well-formed UTF-8 of `length` bytes at text[i].
char32_t DecodeUtf8(const std::string& text, std::size_t i, std::size_t length) {
    // The bytes C3 A9 give 3 shifted left by 6, plus 29 hex, which is U+00E9. The length must come
    // from a check of the same position: nothing here tests the bytes, and a length other than 1
    // to 3 is read as 4.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    switch (length) {
    case 1:
        return byte(0);
    case 2:
        return char32_t(byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
        return char32_t(byte(0) & 0x0F) << 12 | char32_t(byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default:
        return char32_t(byte(0) & 0x07) << 18 | char32_t(byte(1) & 0x3F) << 12 |
               char32_t(byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
    }
}

// What XML 1.0 does not allow in a document, and the controls it allows but
// a picture's text has no use for.
bool LeftOutOfXml(char32_t c) {
    // Tab, line feed and carriage return fall under the first test too, although XML would take
    // them.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFE || c == 0xFFFF;
}

int ClampToInt(long long value) {
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

} // namespace

std::string XmlText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size() && text[i] != '\0') {
        const std::size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            // A length of 0 marks a byte that starts no valid sequence. Skipping just that one
            // byte lets a valid character right behind it survive.
            ++i;
            continue;
        }
        const char32_t c = DecodeUtf8(text, i, length);
        if (!LeftOutOfXml(c)) {
            switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out.append(text, i, length);
            }
        }
        i += length;
    }
    return out;
}

bool TSvgPainter::TBox::Meets(const TBox& other) const {
    // Right and Bottom are excluded, so the comparisons are strict and boxes that merely share an
    // edge do not meet: a text line with Bottom 10 leaves one with Top 10 free to move past it.
    return Left < other.Right && other.Left < Right && Top < other.Bottom && other.Top < Bottom;
}

void TSvgPainter::TBox::Join(const TBox& other) {
    Left = std::min(Left, other.Left);
    Top = std::min(Top, other.Top);
    Right = std::max(Right, other.Right);
    Bottom = std::max(Bottom, other.Bottom);
}

TSvgPainter::TSvgPainter(int width, int height)
    : FWidth(width), FHeight(height), FMeasure(std::make_unique<TBitmap>(1, 1)) {
    if (width < 1 || width > TBitmap::MaxSize || height < 1 || height > TBitmap::MaxSize)
        throw EVyrError("picture size " + std::to_string(width) + "x" + std::to_string(height) +
                        " is not between 1 and " + std::to_string(TBitmap::MaxSize));
}

// Defined here, where TBitmap is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
TSvgPainter::~TSvgPainter() = default;

TBitmap& TSvgPainter::Measure() {
    // Font is a public field that callers change without notice, so it is copied before each
    // measurement.
    FMeasure->Canvas().Font = Font;
    return *FMeasure;
}

// A shape joins the last element of its style unless a shape drawn after
// that element overlaps it: moving it forward past that one would change
// what lies on top.
void TSvgPainter::Add(const std::string& style, bool isText, const std::string& body, const TBox& box) {
    // The search runs from the topmost group down. For two lines of text below each other, the
    // second background does not meet the first text, passes it and joins the first background;
    // the second text then joins the first. Two groups hold any number of such lines as long as
    // the boxes stay apart.
    for (auto group = FGroups.rbegin(); group != FGroups.rend(); ++group) {
        // The style is compared before the overlap: a shape may overlap the group it joins, since
        // it is appended behind that group's shapes and still drawn after them.
        if (group->Style == style && group->IsText == isText) {
            group->Body += body;
            group->Box.Join(box);
            return;
        }
        // A group's box is the union of its shapes and may cover ground that none of them touches.
        // That can cost an extra group, but not the stacking order.
        if (group->Box.Meets(box))
            break;
    }
    FGroups.push_back({style, isText, body, box});
}

void TSvgPainter::AddFill(TColor color, long long left, long long top, long long right, long long bottom) {
    std::string d;
    AppendBox(d, left, top, right, bottom);
    Add("fill=\"" + HexColor(color) + "\"", false, d, {left, top, right, bottom});
}

std::string TSvgPainter::StrokeStyle() const {
    // No stroke width is written, so SVG's default of 1 applies. AddSegment and Polyline place
    // their lines half a pixel in to suit it.
    std::string style = "fill=\"none\" stroke=\"" + HexColor(Pen.Color) + "\"";
    if (Pen.Style == psDot)
        style += " stroke-dasharray=\"1,1\"";
    return style;
}

// Horizontal and vertical lines cover the pixels from the start point up to
// the end point, which is left out, as on the canvas: such a line runs along
// the pixels' middle from the start pixel's outer edge to the end pixel's
// inner edge, so a dash starts on the first pixel. Other lines join the
// pixel centres.
void TSvgPainter::AddSegment(int x0, int y0, int x1, int y1) {
    // With the end point excluded, a line that ends where it starts covers no pixel.
    if (Pen.Style == psClear || (x0 == x1 && y0 == y1))
        return;
    std::string d;
    const long long X0 = x0, Y0 = y0, X1 = x1, Y1 = y1;
    if (y0 == y1) {
        // Going left from 5 to 2 in row 1 gives M6 1.5H3: it starts at the right edge of pixel 5
        // and covers columns 5, 4 and 3, leaving out 2.
        const long long from = X1 > X0 ? X0 : X0 + 1;
        const long long to = X1 > X0 ? X1 : X1 + 1;
        AppendCommand(d, 'M', {2 * from, 2 * Y0 + 1});
        AppendCommand(d, 'H', {2 * to});
    } else if (x0 == x1) {
        const long long from = Y1 > Y0 ? Y0 : Y0 + 1;
        const long long to = Y1 > Y0 ? Y1 : Y1 + 1;
        AppendCommand(d, 'M', {2 * X0 + 1, 2 * from});
        AppendCommand(d, 'V', {2 * to});
    } else {
        AppendCommand(d, 'M', {2 * X0 + 1, 2 * Y0 + 1});
        AppendCommand(d, 'L', {2 * X1 + 1, 2 * Y1 + 1});
    }
    // The box takes in the end pixel even where a straight line stops short of it. A box that is
    // too large only keeps groups apart; one too small could let a shape slip beneath another.
    Add(StrokeStyle(), false, d,
        {std::min(X0, X1), std::min(Y0, Y1), std::max(X0, X1) + 1, std::max(Y0, Y1) + 1});
}

void TSvgPainter::Rectangle(int left, int top, int right, int bottom) {
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    if (left == right || top == bottom)
        return;
    const long long l = left, t = top, r = right, b = bottom;
    const bool solid = Pen.Style == psSolid;
    // Without a visible difference between border and inside, one box in one colour does for both.
    if (Pen.Style == psClear || (solid && ColorToRGB(Pen.Color) == ColorToRGB(Brush.Color))) {
        AddFill(Pen.Style == psClear ? Brush.Color : Pen.Color, l, t, r, b);
        return;
    }
    // An inside needs at least 3 pixels each way. A box 2 wide is all border and is filled with
    // the pen colour below.
    const bool hasInside = r - l > 2 && b - t > 2;
    if (hasInside)
        AddFill(Brush.Color, l + 1, t + 1, r - 1, b - 1);
    if (solid) {
        if (!hasInside) {
            AddFill(Pen.Color, l, t, r, b);
            return;
        }
        // The outer box clockwise, the inner one against it: the ring between.
        std::string d;
        // Under SVG's default nonzero fill rule the opposite directions cancel out inside the
        // inner box, which leaves a hole. Rectangle(0, 0, 5, 4) gives M0 0h5v4h-5zM1 1v2h3v-2z, a
        // ring one pixel wide.
        AppendBox(d, l, t, r, b);
        AppendCommand(d, 'M', {2 * (l + 1), 2 * (t + 1)});
        AppendCommand(d, 'v', {2 * (b - t - 2)});
        AppendCommand(d, 'h', {2 * (r - l - 2)});
        AppendCommand(d, 'v', {-2 * (b - t - 2)});
        d += 'z';
        Add("fill=\"" + HexColor(Pen.Color) + "\"", false, d, {l, t, r, b});
        return;
    }
    // A styled pen walks the border as the canvas does.
    if (bottom - top == 1) {
        AddSegment(left, top, right, top);
    } else if (right - left == 1) {
        AddSegment(left, top, left, bottom);
    } else {
        // Each side leaves out its end point, which is the start of the next side, so every corner
        // is covered once. For a box of 4 by 3 the sides cover 3, 2, 3 and 2 pixels, the 10 of its
        // border. Boxes one pixel thick are handled above because there the way back would run
        // over the way out.
        AddSegment(left, top, right - 1, top);
        AddSegment(right - 1, top, right - 1, bottom - 1);
        AddSegment(right - 1, bottom - 1, left, bottom - 1);
        AddSegment(left, bottom - 1, left, top);
    }
}

void TSvgPainter::MoveTo(int x, int y) {
    FPenX = x;
    FPenY = y;
}

void TSvgPainter::LineTo(int x, int y) {
    AddSegment(FPenX, FPenY, x, y);
    MoveTo(x, y);
}

// One path through the pixel centres in relative steps; steps that continue
// in the same direction are one step.
void TSvgPainter::Polyline(const std::vector<std::pair<int, int>>& points) {
    if (points.empty())
        return;
    // The pen moves before the early returns, so a clear pen or a single point still leaves it at
    // the last point.
    MoveTo(points.back().first, points.back().second);
    if (Pen.Style == psClear || points.size() < 2)
        return;
    std::string d;
    AppendCommand(d, 'M', {2LL * points[0].first + 1, 2LL * points[0].second + 1});
    TBox box{points[0].first, points[0].second, points[0].first + 1LL, points[0].second + 1LL};
    long long pendingX = 0, pendingY = 0;
    const auto flush = [&] {
        if (pendingX == 0 && pendingY == 0)
            return;
        if (pendingY == 0)
            AppendCommand(d, 'h', {2 * pendingX});
        else if (pendingX == 0)
            AppendCommand(d, 'v', {2 * pendingY});
        else
            AppendCommand(d, 'l', {2 * pendingX, 2 * pendingY});
        pendingX = pendingY = 0;
    };
    for (std::size_t k = 1; k < points.size(); ++k) {
        const long long dx = static_cast<long long>(points[k].first) - points[k - 1].first;
        const long long dy = static_cast<long long>(points[k].second) - points[k - 1].second;
        if (dx == 0 && dy == 0)
            continue;
        box.Join({points[k].first, points[k].second, points[k].first + 1LL, points[k].second + 1LL});
        // A cross product of zero means the steps are parallel, a positive dot product that they
        // do not turn back. The points (0,0), (1,0), (3,0), (3,2) give M.5 .5h3v2. Turning back
        // must stay a step of its own: 5 right and 3 left merged into 2 right would lose the far
        // pixels. With nothing pending the dot product is 0 and flush does nothing.
        const bool sameDirection = pendingX * dy == pendingY * dx && pendingX * dx + pendingY * dy > 0;
        if (!sameDirection)
            flush();
        pendingX += dx;
        pendingY += dy;
    }
    flush();
    // If all points coincide, the path holds just its M command and is dropped.
    if (d.find_first_of("hvl") != std::string::npos)
        Add(StrokeStyle(), false, d, box);
}

void TSvgPainter::TextOut(int x, int y, const std::string& text) {
    const std::string shown = text.substr(0, text.find('\0'));
    TCanvas& measure = Measure().Canvas();
    const long long width = measure.TextWidth(shown);
    const long long height = measure.TextHeight(shown);
    const long long ascent = measure.TextAscent();
    const long long left = x, top = y;
    // The background goes in before the text. As its box overlaps the text's, the text cannot join
    // a group that lies beneath it.
    if (width > 0)
        AddFill(Brush.Color, left, top, left + width, top + height);
    const std::string escaped = XmlText(shown);
    if (!escaped.empty()) {
        // SVG places text by its baseline, so the ascent is added to the top of the box.
        std::string element = "<text x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(top + ascent) +
                              "\">" + escaped + "</text>";
        Add("fill=\"" + HexColor(Font.Color) + "\" font-size=\"" + std::to_string(PointsToPixels(Font.Size)) +
                "\"",
            true, element, {left, top, left + std::max(width, 1LL), top + height});
    }
    // The sum is made in long long and clamped, since text near the right end of the int range
    // could pass it.
    MoveTo(ClampToInt(left + width), y);
}

int TSvgPainter::TextWidth(const std::string& text) {
    return Measure().Canvas().TextWidth(text);
}

int TSvgPainter::TextHeight(const std::string& text) {
    return Measure().Canvas().TextHeight(text);
}

std::string TSvgPainter::Document() const {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
                      "version=\"1.1\" width=\"" +
                      std::to_string(FWidth) + "\" height=\"" + std::to_string(FHeight) +
                      "\" viewBox=\"0 0 " + std::to_string(FWidth) + " " + std::to_string(FHeight) +
                      "\" shape-rendering=\"crispEdges\" font-family=\"DejaVu Sans, sans-serif\" "
                      "xml:space=\"preserve\">\n";
    // Writing the groups in order gives the stacking, as SVG paints later elements over earlier
    // ones. Bodies go in as they are, because TextOut has already escaped its text.
    for (const TGroup& group : FGroups) {
        if (group.IsText)
            out += "<g " + group.Style + ">" + group.Body + "</g>\n";
        else
            out += "<path " + group.Style + " d=\"" + group.Body + "\"/>\n";
    }
    out += "</svg>\n";
    return out;
}

} // namespace vyr
