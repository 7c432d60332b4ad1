#pragma once
// What a picture is drawn with: pen, brush and font, rectangles, lines and
// text in pixel coordinates of a width × height picture. The bitmap canvas
// (Canvas.h) sets pixels with the rules written there; other painters (a
// vector picture) follow the same geometry, so one drawing routine serves
// every output format.
#include "platform/gfx/Color.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vyr {

enum TPenStyle : uint8_t { psSolid, psDot, psClear };

struct TPen {
    TColor Color = clBlack;
    // psDot sets every other pixel of a line, starting with its first pixel;
    // the pixels between keep what was there.
    TPenStyle Style = psSolid;
};

struct TBrush {
    TColor Color = clWhite;
};

struct TFont {
    TColor Color = clBlack;
    int Size = 8; // points
};

class TPainter {
  public:
    virtual ~TPainter() = default;

    TPen Pen;
    TBrush Brush;
    TFont Font;

    // Outline with the pen (none for psClear), inside filled with the brush;
    // covers columns left..right-1 and rows top..bottom-1. Reversed edges are
    // swapped; an empty rectangle draws nothing.
    virtual void Rectangle(int left, int top, int right, int bottom) = 0;
    virtual void MoveTo(int x, int y) = 0;
    // Line from the pen position to (x, y), the end point excluded; the pen
    // position becomes (x, y).
    virtual void LineTo(int x, int y) = 0;
    // MoveTo(points[0]) followed by LineTo for every further point.
    virtual void Polyline(const std::vector<std::pair<int, int>>& points) = 0;
    // UTF-8 text with the top-left corner of its box at (x, y), the box filled
    // with the brush colour behind the glyphs; the pen position moves to
    // (x + TextWidth(text), y).
    virtual void TextOut(int x, int y, const std::string& text) = 0;
    virtual int TextWidth(const std::string& text) = 0;
    // Height of a text line in the current font; the same for every text.
    virtual int TextHeight(const std::string& text) = 0;

  protected:
    TPainter() = default;
    TPainter(const TPainter&) = default;
    TPainter& operator=(const TPainter&) = default;
};

} // namespace vyr
