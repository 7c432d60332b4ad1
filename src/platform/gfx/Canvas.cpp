#include "platform/gfx/Canvas.h"

#include "platform/core/CodePage.h"
#include "platform/core/Errors.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unistd.h>

namespace vyr {

namespace {

// ---------------------------------------------------------------- font face

// The FreeType library behind one cairo face; freed when cairo drops the face.
// Each face has its own library, so creating and freeing faces never races
// with glyph loading on another face. Cairo serialises all use of the FT_Face
// itself (it locks the face around every access), so one face can serve
// cairo contexts on many threads.
const cairo_user_data_key_t FreeTypeLibraryKey{};

void DoneFreeTypeLibrary(void* library) {
    FT_Done_FreeType(static_cast<FT_Library>(library));
}

std::string FreeTypeError(const std::string& what, FT_Error error) {
    return what + ": FreeType error " + std::to_string(error);
}

// ---------------------------------------------------------------- lines

using Int128 = __int128;

Int128 FloorDiv(Int128 a, Int128 b) { // b > 0
    Int128 q = a / b;
    if (a % b != 0 && a < 0)
        --q;
    return q;
}

Int128 CeilDiv(Int128 a, Int128 b) { // b > 0
    return -FloorDiv(-a, b);
}

// Calls plot(x, y, i) for every pixel of the line from (x0, y0) towards
// (x1, y1) that lies inside width × height, i being the pixel's step number
// counted from the start point. The end point is not part of the line.
//
// The line takes one step per pixel along its longer axis (a); on the shorter
// axis (b) step i sits at b0 + round(i * m / n), halves rounded up, where n and
// m are the lengths of the two axes. Clipping works out the first and last step
// inside the bitmap in closed form, so a line that runs far outside costs no
// more than its visible part.
template <class Plot>
void RasterizeLine(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t width, int64_t height,
                   Plot&& plot) {
    const int64_t dx = x1 - x0;
    const int64_t dy = y1 - y0;
    const bool xMajor = std::llabs(dx) >= std::llabs(dy);
    const int64_t a0 = xMajor ? x0 : y0;
    const int64_t b0 = xMajor ? y0 : x0;
    const int64_t da = xMajor ? dx : dy;
    const int64_t db = xMajor ? dy : dx;
    const int64_t aLimit = xMajor ? width : height;
    const int64_t bLimit = xMajor ? height : width;
    const int64_t n = std::llabs(da);
    const int64_t m = std::llabs(db);
    if (n == 0)
        return;
    const int64_t sa = da > 0 ? 1 : -1;
    const int64_t sb = db >= 0 ? 1 : -1;

    int64_t first = 0;
    int64_t last = n - 1;
    int64_t q = 0; // minor offset of step `first`
    int64_t r = n; // remainder of 2 * first * m + n modulo 2n
    const bool inside =
        x0 >= 0 && x0 < width && y0 >= 0 && y0 < height && x1 >= 0 && x1 < width && y1 >= 0 && y1 < height;
    if (!inside) {
        Int128 lo = 0;
        Int128 hi = n - 1;
        // Steps whose major coordinate lies in [0, aLimit).
        lo = std::max(lo, Int128(sa > 0 ? -a0 : a0 - aLimit + 1));
        hi = std::min(hi, Int128(sa > 0 ? aLimit - 1 - a0 : a0));
        // Steps whose minor offset q(i) = floor((2im + n) / 2n) lies in [qLow, qHigh].
        const Int128 qLow = sb > 0 ? -b0 : b0 - bLimit + 1;
        const Int128 qHigh = sb > 0 ? bLimit - 1 - b0 : b0;
        if (m == 0) {
            if (qLow > 0 || qHigh < 0)
                return;
        } else {
            lo = std::max(lo, CeilDiv(2 * Int128(n) * qLow - n, 2 * Int128(m)));
            hi = std::min(hi, FloorDiv(2 * Int128(n) * (qHigh + 1) - n - 1, 2 * Int128(m)));
        }
        if (lo > hi)
            return;
        first = int64_t(lo);
        last = int64_t(hi);
        const Int128 numerator = 2 * Int128(first) * m + n;
        q = int64_t(numerator / (2 * Int128(n)));
        r = int64_t(numerator % (2 * Int128(n)));
    }

    const int64_t twoN = 2 * n;
    const int64_t twoM = 2 * m;
    int64_t a = a0 + sa * first;
    int64_t b = b0 + sb * q;
    for (int64_t i = first; i <= last; ++i) {
        if (xMajor)
            plot(a, b, i);
        else
            plot(b, a, i);
        a += sa;
        r += twoM;
        if (r >= twoN) { // 2m <= 2n: at most one carry per step
            r -= twoN;
            b += sb;
        }
    }
}

} // namespace

int PointsToPixels(int points) {
    return std::max(1, int(std::lround(points * 96.0 / 72.0)));
}

std::string SanitizeUtf8(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            result += "\xEF\xBF\xBD";
            ++i;
        } else {
            result.append(text, i, length);
            i += length;
        }
    }
    return result;
}

cairo_font_face_t* LoadFontFace(const std::string& path) {
    if (access(path.c_str(), R_OK) != 0)
        RaiseLastOSError("cannot read font file " + path + " (Debian package fonts-dejavu-core)");
    FT_Library library;
    if (FT_Error error = FT_Init_FreeType(&library))
        throw EVyrError(FreeTypeError("cannot start FreeType", error));
    FT_Face face;
    if (FT_Error error = FT_New_Face(library, path.c_str(), 0, &face)) {
        FT_Done_FreeType(library);
        throw EVyrError(FreeTypeError("cannot load font " + path, error));
    }
    cairo_font_face_t* fontFace = cairo_ft_font_face_create_for_ft_face(face, 0);
    cairo_status_t status = cairo_font_face_status(fontFace);
    if (status == CAIRO_STATUS_SUCCESS)
        status = cairo_font_face_set_user_data(fontFace, &FreeTypeLibraryKey, library, DoneFreeTypeLibrary);
    if (status != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(fontFace);
        FT_Done_FreeType(library);
        throw EVyrError("cannot use font " + path + ": " + cairo_status_to_string(status));
    }
    return fontFace;
}

cairo_font_face_t* DefaultFontFace() {
    // Loaded once; kept for the life of the process. A failed load throws and
    // is tried again on the next call.
    static cairo_font_face_t* const face = LoadFontFace(DefaultFontPath);
    return face;
}

// ---------------------------------------------------------------- TBitmap

namespace {

int CheckedBitmapSize(int size, const char* what) {
    if (size < 1 || size > TBitmap::MaxSize)
        throw EVyrError(std::string("bitmap ") + what + " " + std::to_string(size) +
                        " is not between 1 and " + std::to_string(TBitmap::MaxSize));
    return size;
}

cairo_surface_t* CreateSurface(int width, int height) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    const cairo_status_t status = cairo_surface_status(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        throw EVyrError("cannot create a " + std::to_string(width) + "x" + std::to_string(height) +
                        " bitmap: " + cairo_status_to_string(status));
    }
    return surface;
}

} // namespace

TBitmap::TBitmap(int width, int height)
    : FWidth(CheckedBitmapSize(width, "width")), FHeight(CheckedBitmapSize(height, "height")),
      FSurface(CreateSurface(width, height)), FData(cairo_image_surface_get_data(FSurface)),
      FStride(cairo_image_surface_get_stride(FSurface)), FCanvas(*this) {}

TBitmap::~TBitmap() {
    // FCanvas (declared last) is already gone, and with it its cairo context.
    cairo_surface_destroy(FSurface);
}

const uint32_t* TBitmap::ScanLine(int y) const {
    return reinterpret_cast<const uint32_t*>(FData + std::ptrdiff_t(y) * FStride);
}

// ---------------------------------------------------------------- TCanvas

TCanvas::TCanvas(TBitmap& bitmap) : FBitmap(bitmap) {}

TCanvas::~TCanvas() {
    if (FCairo)
        cairo_destroy(FCairo);
}

void TCanvas::FillRect(int64_t left, int64_t top, int64_t right, int64_t bottom, uint32_t pixel) {
    left = std::max<int64_t>(left, 0);
    top = std::max<int64_t>(top, 0);
    right = std::min<int64_t>(right, FBitmap.Width());
    bottom = std::min<int64_t>(bottom, FBitmap.Height());
    if (left >= right || top >= bottom)
        return;
    for (int64_t y = top; y < bottom; ++y) {
        uint32_t* row = FBitmap.MutableScanLine(int(y));
        std::fill(row + left, row + right, pixel);
    }
    FCairoNeedsMarkDirty = true;
}

void TCanvas::DrawSegment(int x0, int y0, int x1, int y1) {
    if (Pen.Style == psClear)
        return;
    const uint32_t pixel = TBitmap::ColorToPixel(Pen.Color);
    const bool dotted = Pen.Style == psDot;
    RasterizeLine(x0, y0, x1, y1, FBitmap.Width(), FBitmap.Height(), [&](int64_t x, int64_t y, int64_t step) {
        if (!dotted || step % 2 == 0)
            FBitmap.MutableScanLine(int(y))[x] = pixel;
    });
    FCairoNeedsMarkDirty = true;
}

void TCanvas::DrawOutline(int left, int top, int right, int bottom) {
    if (Pen.Style == psSolid) {
        const uint32_t pixel = TBitmap::ColorToPixel(Pen.Color);
        FillRect(left, top, right, int64_t(top) + 1, pixel);
        FillRect(left, int64_t(bottom) - 1, right, bottom, pixel);
        FillRect(left, top, int64_t(left) + 1, bottom, pixel);
        FillRect(int64_t(right) - 1, top, right, bottom, pixel);
        return;
    }
    // Styled pens walk the border like a closed path: each side runs up to the
    // corner where the next one starts. One pixel thin boxes are a single line.
    if (bottom - top == 1) {
        DrawSegment(left, top, right, top);
    } else if (right - left == 1) {
        DrawSegment(left, top, left, bottom);
    } else {
        DrawSegment(left, top, right - 1, top);
        DrawSegment(right - 1, top, right - 1, bottom - 1);
        DrawSegment(right - 1, bottom - 1, left, bottom - 1);
        DrawSegment(left, bottom - 1, left, top);
    }
}

void TCanvas::Rectangle(int left, int top, int right, int bottom) {
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    if (left == right || top == bottom)
        return;
    const uint32_t fill = TBitmap::ColorToPixel(Brush.Color);
    if (Pen.Style == psClear) {
        FillRect(left, top, right, bottom, fill);
        return;
    }
    FillRect(int64_t(left) + 1, int64_t(top) + 1, int64_t(right) - 1, int64_t(bottom) - 1, fill);
    DrawOutline(left, top, right, bottom);
}

void TCanvas::MoveTo(int x, int y) {
    FPenX = x;
    FPenY = y;
}

void TCanvas::LineTo(int x, int y) {
    DrawSegment(FPenX, FPenY, x, y);
    MoveTo(x, y);
}

void TCanvas::Polyline(const std::vector<std::pair<int, int>>& points) {
    if (points.empty())
        return;
    for (size_t k = 1; k < points.size(); ++k)
        DrawSegment(points[k - 1].first, points[k - 1].second, points[k].first, points[k].second);
    MoveTo(points.back().first, points.back().second);
}

TColor TCanvas::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= FBitmap.Width() || y >= FBitmap.Height())
        return clNone;
    return TBitmap::PixelToColor(FBitmap.ScanLine(y)[x]);
}

void TCanvas::SetPixel(int x, int y, TColor color) {
    FillRect(x, y, int64_t(x) + 1, int64_t(y) + 1, TBitmap::ColorToPixel(color));
}

// ---------------------------------------------------------------- text

cairo_t* TCanvas::TextContext() {
    if (FCairo)
        return FCairo;
    cairo_font_face_t* face = DefaultFontFace();
    cairo_t* cairo = cairo_create(FBitmap.FSurface);
    if (cairo_status(cairo) != CAIRO_STATUS_SUCCESS) {
        const std::string reason = cairo_status_to_string(cairo_status(cairo));
        cairo_destroy(cairo);
        throw EVyrError("cannot draw text: " + reason);
    }
    cairo_set_font_face(cairo, face);
    // Whole-pixel metrics keep text boxes and layout on the pixel grid.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    cairo_set_font_options(cairo, options);
    cairo_font_options_destroy(options);
    FCairo = cairo;
    CheckCairo();
    return FCairo;
}

void TCanvas::CheckCairo() {
    const cairo_status_t status = cairo_status(FCairo);
    if (status == CAIRO_STATUS_SUCCESS)
        return;
    // A cairo context stays in error for good; the next text starts a new one.
    cairo_destroy(FCairo);
    FCairo = nullptr;
    throw EVyrError(std::string("text drawing failed: ") + cairo_status_to_string(status));
}

void TCanvas::ApplyFontSize() {
    cairo_set_font_size(TextContext(), PointsToPixels(Font.Size));
}

TCanvas::TFontMetrics TCanvas::FontMetrics() {
    ApplyFontSize();
    cairo_font_extents_t extents;
    cairo_font_extents(FCairo, &extents);
    CheckCairo();
    const int ascent = int(std::lround(extents.ascent));
    return {ascent, ascent + int(std::lround(extents.descent))};
}

int TCanvas::AdvanceOf(const std::string& validText) {
    ApplyFontSize();
    cairo_text_extents_t extents;
    cairo_text_extents(FCairo, validText.c_str(), &extents);
    CheckCairo();
    return int(std::lround(extents.x_advance));
}

int TCanvas::TextWidth(const std::string& text) {
    return AdvanceOf(SanitizeUtf8(text));
}

int TCanvas::TextHeight(const std::string& /*text*/) {
    return FontMetrics().Height;
}

int TCanvas::TextAscent() {
    return FontMetrics().Ascent;
}

void TCanvas::HandPixelsToCairo() {
    if (FCairoNeedsMarkDirty) {
        cairo_surface_mark_dirty(FBitmap.FSurface);
        FCairoNeedsMarkDirty = false;
    }
}

void TCanvas::TextOut(int x, int y, const std::string& text) {
    const std::string valid = SanitizeUtf8(text);
    const int width = AdvanceOf(valid);
    const TFontMetrics metrics = FontMetrics();
    const int64_t right = int64_t(x) + width;
    const int64_t bottom = int64_t(y) + metrics.Height;
    FillRect(x, y, right, bottom, TBitmap::ColorToPixel(Brush.Color));
    const bool visible = x < FBitmap.Width() && right > 0 && y < FBitmap.Height() && bottom > 0;
    if (visible && !valid.empty())
        ShowGlyphs(x, y + metrics.Ascent, valid);
    MoveTo(int(std::clamp<int64_t>(right, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())),
           y);
}

// Cairo keeps coordinates in 24.8 fixed point, so glyphs far outside the
// bitmap (a long text starting far to the left) would wrap around into view.
// Only the glyphs near the bitmap are handed to cairo. The text ends at its
// first NUL, as it does for TextWidth.
void TCanvas::ShowGlyphs(int x, int baseline, const std::string& validText) {
    cairo_glyph_t* glyphs = nullptr;
    int count = 0;
    const cairo_status_t status =
        cairo_scaled_font_text_to_glyphs(cairo_get_scaled_font(FCairo), 0, 0, validText.c_str(), -1, &glyphs,
                                         &count, nullptr, nullptr, nullptr);
    if (status != CAIRO_STATUS_SUCCESS) {
        cairo_glyph_free(glyphs);
        throw EVyrError(std::string("text drawing failed: ") + cairo_status_to_string(status));
    }
    const double margin = 4.0 * PointsToPixels(Font.Size);
    int kept = 0;
    for (int k = 0; k < count; ++k) {
        const double glyphX = x + glyphs[k].x;
        if (glyphX > -margin && glyphX < FBitmap.Width() + margin)
            glyphs[kept++] = {glyphs[k].index, glyphX, baseline + glyphs[k].y};
    }
    HandPixelsToCairo();
    const TColor color = ColorToRGB(Font.Color);
    cairo_set_source_rgb(FCairo, GetRValue(color) / 255.0, GetGValue(color) / 255.0,
                         GetBValue(color) / 255.0);
    cairo_show_glyphs(FCairo, glyphs, kept);
    cairo_glyph_free(glyphs);
    // Direct pixel access (lines, encoders) may follow at once.
    cairo_surface_flush(FBitmap.FSurface);
    CheckCairo();
}

} // namespace vyr
