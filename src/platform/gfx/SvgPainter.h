#pragma once
// A painter that writes an SVG 1.1 picture instead of setting pixels. It keeps
// the geometry of the bitmap canvas (Canvas.h), so a drawing routine gives the
// same picture in either form:
//   - a 1-pixel line runs through pixel centres; horizontal and vertical
//     lines cover exactly the pixels the canvas sets (start point included,
//     end point excluded); psDot is a 1,1 dash starting with a dot;
//   - Rectangle(l, t, r, b) fills columns l..r-1 and rows t..b-1, the outline
//     being the outermost ring of those pixels;
//   - text is placed so that its box's top-left corner is at (x, y), with the
//     box filled in the brush colour behind it, and measured with the canvas's
//     own font metrics (DejaVu Sans at 96 dpi), so the layout is the same.
//
// Small output: coordinates are integers (a line's half-pixel offset aside),
// a polyline is one path of relative steps, and shapes of the same style are
// gathered into one element, moved forward past what they do not overlap so
// the stacking order of overlapping shapes is kept.
//
// One painter belongs to one thread at a time.
#include "platform/gfx/Painter.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vyr {

class TBitmap;

class TSvgPainter final : public TPainter {
  public:
    // Throws EVyrError for a size outside 1..32767 (as a bitmap would).
    TSvgPainter(int width, int height);
    ~TSvgPainter() override;
    TSvgPainter(const TSvgPainter&) = delete;
    TSvgPainter& operator=(const TSvgPainter&) = delete;

    void Rectangle(int left, int top, int right, int bottom) override;
    void MoveTo(int x, int y) override;
    void LineTo(int x, int y) override;
    void Polyline(const std::vector<std::pair<int, int>>& points) override;
    // Invalid UTF-8 and control characters are left out of the picture's
    // text (the width is measured as the canvas measures it); the text ends
    // at its first NUL, as on the canvas.
    void TextOut(int x, int y, const std::string& text) override;
    int TextWidth(const std::string& text) override;
    int TextHeight(const std::string& text) override;

    std::pair<int, int> PenPos() const { return {FPenX, FPenY}; }

    // The whole SVG document of what has been drawn so far.
    std::string Document() const;

  private:
    struct TBox {
        long long Left, Top, Right, Bottom; // Right and Bottom excluded
        bool Meets(const TBox& other) const;
        void Join(const TBox& other);
    };
    // Shapes of one style in one element: path data of a fill or a stroke,
    // or <text> elements of one font size and colour.
    struct TGroup {
        std::string Style; // the element's attributes
        bool IsText = false;
        std::string Body;
        TBox Box;
    };

    void Add(const std::string& style, bool isText, const std::string& body, const TBox& box);
    void AddFill(TColor color, long long left, long long top, long long right, long long bottom);
    void AddSegment(int x0, int y0, int x1, int y1);
    std::string StrokeStyle() const;
    TBitmap& Measure();

    int FWidth;
    int FHeight;
    int FPenX = 0;
    int FPenY = 0;
    std::vector<TGroup> FGroups;
    // A one-pixel bitmap whose canvas measures text.
    std::unique_ptr<TBitmap> FMeasure;
};

// Text for an XML document: &, <, >, " and ' escaped; invalid UTF-8, control
// characters (C0 but for none, DEL, C1) and the non-characters U+FFFE and
// U+FFFF left out; ends at the first NUL.
std::string XmlText(const std::string& text);

} // namespace vyr
