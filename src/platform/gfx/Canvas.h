#pragma once
// A bitmap in memory and the canvas that draws on it: 1-pixel pens (solid or
// dotted), solid brushes, rectangles, lines and text, with the pixel rules of
// the desktop drawing API the graphs were designed for:
//   - a line covers its start point up to but not including its end point;
//   - Rectangle(l, t, r, b) covers columns l..r-1 and rows t..b-1, outlined
//     with the pen and filled with the brush;
//   - TextOut puts the top-left corner of the text box at (x, y) and fills the
//     box with the brush colour behind the glyphs;
//   - font sizes are points at 96 dots per inch (9 pt = 12 px, 6 pt = 8 px);
//   - whatever falls outside the bitmap is clipped.
// Lines and rectangles are written straight into the pixel buffer (exact,
// no antialiasing); text goes through cairo and FreeType with the DejaVu Sans
// face, loaded once per process and shared.
//
// Threads: different bitmaps may be drawn on different threads at the same
// time. One bitmap (with its canvas) belongs to one thread at a time.
#include "platform/gfx/Color.h"
#include "platform/gfx/Painter.h"

#include <cairo.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vyr {

// Where the one font face of the process comes from (Debian fonts-dejavu-core).
inline constexpr const char* DefaultFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class TBitmap;

class TCanvas final : public TPainter {
  public:
    explicit TCanvas(TBitmap& bitmap);
    ~TCanvas();
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    // Outline with the pen (none for psClear), inside filled with the brush.
    // Reversed edges are swapped; an empty rectangle draws nothing.
    void Rectangle(int left, int top, int right, int bottom) override;
    void MoveTo(int x, int y) override;
    // Line from the pen position to (x, y), the end point excluded; the pen
    // position becomes (x, y).
    void LineTo(int x, int y) override;
    // The same pixels and final pen position as MoveTo(points[0]) followed by
    // LineTo for every further point, in one pass.
    void Polyline(const std::vector<std::pair<int, int>>& points) override;
    std::pair<int, int> PenPos() const { return {FPenX, FPenY}; }

    // UTF-8 text (invalid bytes are drawn as U+FFFD). Like the desktop
    // canvas, the pen position moves to (x + TextWidth(text), y) afterwards.
    void TextOut(int x, int y, const std::string& text) override;
    int TextWidth(const std::string& text) override;
    // Height of a text line in the current font (ascent + descent); the same
    // for every text.
    int TextHeight(const std::string& text) override;
    // Distance from the top of a text line to its baseline in the current
    // font (a vector picture places its text by the baseline).
    int TextAscent();

    const TBitmap& Bitmap() const { return FBitmap; }

    // The plain colour of a pixel; clNone outside the bitmap.
    TColor Pixel(int x, int y) const;
    void SetPixel(int x, int y, TColor color);

  private:
    struct TFontMetrics {
        int Ascent;
        int Height;
    };

    void FillRect(int64_t left, int64_t top, int64_t right, int64_t bottom, uint32_t pixel);
    void DrawSegment(int x0, int y0, int x1, int y1);
    void DrawOutline(int left, int top, int right, int bottom);
    cairo_t* TextContext();
    void ApplyFontSize();
    int AdvanceOf(const std::string& validText);
    void ShowGlyphs(int x, int baseline, const std::string& validText);
    TFontMetrics FontMetrics();
    void CheckCairo();
    void HandPixelsToCairo();

    TBitmap& FBitmap;
    cairo_t* FCairo = nullptr;
    int FPenX = 0;
    int FPenY = 0;
    // Pixels were written directly since cairo last saw the surface.
    bool FCairoNeedsMarkDirty = false;
};

// Width × height pixels of 24-bit colour, black when created. Not copyable or
// movable (the canvas refers to it); hold it in a std::unique_ptr.
class TBitmap {
  public:
    // Throws EVyrError for a size outside 1..MaxSize or when memory is short.
    TBitmap(int width, int height);
    ~TBitmap();
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    static constexpr int MaxSize = 32767;

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    TCanvas& Canvas() { return FCanvas; }
    const TCanvas& Canvas() const { return FCanvas; }

    // Row y (0 = top) as native 32-bit words 0x??RRGGBB (the top byte is
    // undefined); Stride() bytes from one row to the next.
    const uint32_t* ScanLine(int y) const;
    const unsigned char* Data() const { return FData; }
    int Stride() const { return FStride; }

    static TColor PixelToColor(uint32_t pixel) {
        return RGBToColor(uint8_t(pixel >> 16), uint8_t(pixel >> 8), uint8_t(pixel));
    }
    static uint32_t ColorToPixel(TColor color) {
        const TColor rgb = ColorToRGB(color);
        return (uint32_t(GetRValue(rgb)) << 16) | (uint32_t(GetGValue(rgb)) << 8) | GetBValue(rgb);
    }

  private:
    friend class TCanvas;
    uint32_t* MutableScanLine(int y) {
        return reinterpret_cast<uint32_t*>(FData + std::ptrdiff_t(y) * FStride);
    }

    int FWidth;
    int FHeight;
    cairo_surface_t* FSurface;
    unsigned char* FData;
    int FStride;
    TCanvas FCanvas;
};

// The process's shared font face, loaded on first use (thread-safe). Throws
// EOSError when the font file is missing, EVyrError when it cannot be used.
cairo_font_face_t* DefaultFontFace();
// Loads a font file as a new cairo face with its own FreeType library; the
// caller owns one reference (cairo_font_face_destroy). Errors as above.
cairo_font_face_t* LoadFontFace(const std::string& path);

// A font size in points as pixels at 96 dots per inch (at least 1).
int PointsToPixels(int points);

// Valid UTF-8 for the text engine: every invalid byte becomes U+FFFD.
std::string SanitizeUtf8(const std::string& text);

} // namespace vyr
