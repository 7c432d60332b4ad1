/*
 * Draws bitmaps through a canvas, encodes them as BMP, PNG and JPEG, and checks the bytes by
 * reading them back. BMP headers and rows are picked apart by hand with two little-endian readers,
 * PNG goes through libpng's simplified API and JPEG through TurboJPEG. The bitmap's own pixels
 * serve as the reference: BMP and PNG must match them exactly, while JPEG, being lossy, gets a
 * tolerance. Size checks use ASSERT because the reads after them index the buffers without further
 * bounds checks.
 */
#include "platform/gfx/ImageEncoders.h"

#include <gtest/gtest.h>

#include <png.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace vyr {
namespace {

// 13 pixels wide, so that a 24-bit row (39 bytes) needs one padding byte.
constexpr int Width = 13;
constexpr int Height = 7;

// White with a blue frame, a red one-pixel line at row 3 and a green block
// in the lower right; the corners carry distinct colours.
std::unique_ptr<TBitmap> SampleBitmap() {
    // Order matters here: later drawing overwrites earlier drawing, so the two corner pixels are
    // set last, on top of the blue frame.
    auto bitmap = std::make_unique<TBitmap>(Width, Height);
    TCanvas& canvas = bitmap->Canvas();
    canvas.Pen.Color = clBlue;
    canvas.Brush.Color = clWhite;
    canvas.Rectangle(0, 0, Width, Height);
    canvas.Pen.Color = clRed;
    canvas.MoveTo(1, 3);
    canvas.LineTo(Width - 1, 3);
    canvas.Pen.Style = psClear;
    canvas.Brush.Color = clLime;
    canvas.Rectangle(8, 4, 12, 6);
    canvas.SetPixel(0, 0, RGBToColor(10, 20, 30));
    canvas.SetPixel(Width - 1, Height - 1, RGBToColor(200, 100, 50));
    return bitmap;
}

uint32_t LE32(const std::string& data, size_t offset) {
    uint32_t value = 0;
    // Starts with the highest byte, so 36 00 00 00 (hex) gives 54. The cast to unsigned char keeps
    // a byte such as C8 from being sign-extended and filling the upper bits. The caller must make
    // sure that offset + 3 lies inside the data.
    for (int k = 3; k >= 0; --k)
        value = (value << 8) | static_cast<unsigned char>(data[offset + k]);
    return value;
}

uint16_t LE16(const std::string& data, size_t offset) {
    return uint16_t(static_cast<unsigned char>(data[offset]) |
                    (static_cast<unsigned char>(data[offset + 1]) << 8));
}

TEST(EncodeBmpTest, WritesHeadersAndBottomUpPaddedRows) {
    auto bitmap = SampleBitmap();
    const std::string bmp = EncodeBmp(*bitmap);
    constexpr uint32_t RowSize = 40; // 13 * 3 = 39, padded to 4
    // 54 header bytes plus 7 rows of 40 give 334, the file size expected at offset 2; the 280
    // bytes of pixel data alone are expected at offset 34.
    ASSERT_EQ(bmp.size(), 54 + RowSize * Height);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(LE32(bmp, 2), bmp.size());
    EXPECT_EQ(LE32(bmp, 6), 0u);
    EXPECT_EQ(LE32(bmp, 10), 54u);
    EXPECT_EQ(LE32(bmp, 14), 40u);
    EXPECT_EQ(LE32(bmp, 18), uint32_t(Width));
    EXPECT_EQ(LE32(bmp, 22), uint32_t(Height)) << "positive height: bottom-up rows";
    EXPECT_EQ(LE16(bmp, 26), 1);
    EXPECT_EQ(LE16(bmp, 28), 24);
    EXPECT_EQ(LE32(bmp, 30), 0u);
    EXPECT_EQ(LE32(bmp, 34), RowSize * Height);

    for (int y = 0; y < Height; ++y) {
        // Flips the row order: y = 6 is stored first, at offset 54, and y = 0 last, at 54 + 6 * 40
        // = 294.
        const size_t row = 54 + size_t(Height - 1 - y) * RowSize;
        for (int x = 0; x < Width; ++x) {
            const TColor expected = bitmap->Canvas().Pixel(x, y);
            const auto* bgr = reinterpret_cast<const unsigned char*>(bmp.data() + row + 3 * x);
            ASSERT_EQ(RGBToColor(bgr[2], bgr[1], bgr[0]), expected) << x << "," << y;
        }
        EXPECT_EQ(bmp[row + 39], '\0') << "padding of row " << y;
    }
    // The first stored pixel is the bottom-left one, in B, G, R order.
    EXPECT_EQ(static_cast<unsigned char>(bmp[54 + (Height - 1) * RowSize]), 30);
}

TEST(EncodePngTest, DecodesToTheSamePixels) {
    auto bitmap = SampleBitmap();
    const std::string png = EncodePng(*bitmap);
    ASSERT_GT(png.size(), 8u);
    // Byte 0 of the PNG signature is the non-text byte 0x89, so the letters start at index 1.
    EXPECT_EQ(png.substr(1, 3), "PNG");

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
    EXPECT_EQ(image.width, png_uint_32(Width));
    EXPECT_EQ(image.height, png_uint_32(Height));
    // The format still describes the file at this point. It has to be checked before the
    // assignment below replaces it with the layout wanted for the output.
    EXPECT_EQ(image.format & PNG_FORMAT_FLAG_ALPHA, 0u) << "no alpha channel";
    EXPECT_NE(image.format & PNG_FORMAT_FLAG_COLOR, 0u);
    image.format = PNG_FORMAT_RGB;
    // PNG_IMAGE_SIZE depends on the format, so the buffer is sized only after RGB is chosen: 13 *
    // 7 * 3 = 273 bytes. The row stride of 0 passed below means tightly packed rows, which the
    // index in the loop relies on.
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;

    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const unsigned char* p = &rgb[3 * (size_t(y) * Width + x)];
            ASSERT_EQ(RGBToColor(p[0], p[1], p[2]), bitmap->Canvas().Pixel(x, y)) << x << "," << y;
        }
}

// The first pixel that the PNG decodes to differently from the bitmap, as
// text; empty when all are the same.
std::string PngPixelDifference(const std::string& png, const TBitmap& bitmap) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return std::string("unreadable: ") + image.message;
    // The loop below indexes the decoded buffer by the bitmap's dimensions, so a different size
    // must end the comparison here.
    if (image.width != png_uint_32(bitmap.Width()) || image.height != png_uint_32(bitmap.Height())) {
        // png_image_finish_read releases libpng's state itself, as does a failed begin; leaving
        // between the two needs an explicit free.
        png_image_free(&image);
        return "another size";
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        return std::string("undecodable: ") + image.message;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) {
            const unsigned char* p = &rgb[3 * (size_t(y) * bitmap.Width() + x)];
            if (RGBToColor(p[0], p[1], p[2]) != bitmap.Canvas().Pixel(x, y))
                return "pixel " + std::to_string(x) + "," + std::to_string(y);
        }
    return {};
}

// The IHDR colour type: 2 RGB, 3 palette.
int PngColorType(const std::string& png) {
    // 8 signature bytes, 4 of chunk length, 4 of chunk type, 4 each of width and height and 1 of
    // bit depth put the colour type at offset 25. at() throws if the data is shorter.
    return static_cast<unsigned char>(png.at(25));
}

// A picture of up to 256 colours goes out as a palette, one of more as RGB;
// both decode to exactly the bitmap's pixels. Text brings shades of its
// antialiasing, a gradient more colours than a palette holds.
TEST(EncodePngTest, PaletteWhenColoursFitAndTheSamePixelsEitherWay) {
    struct TCase {
        const char* Name;
        int Colours; // distinct grey levels drawn besides the text
        bool Text;
        // Expected IHDR colour type, as returned by PngColorType.
        int ColorType;
    };
    const TCase cases[] = {
        {"graph-like with text", 3, true, 3},
        {"exactly 256 colours", 256, false, 3},
        {"257 colours", 257, false, 2},
        {"text over many colours", 300, true, 2},
    };
    for (const TCase& c : cases) {
        auto bitmap = std::make_unique<TBitmap>(320, 60);
        TCanvas& canvas = bitmap->Canvas();
        // Without an outline only the brush colour reaches the bitmap, so the number of colours
        // stays exactly as the case states.
        canvas.Pen.Style = psClear;
        // Round 0 fills the whole width, and each later round repaints column i alone. Red takes
        // the low byte of i and green the rest, so i = 256 gives (0, 1, 200), distinct from (0, 0,
        // 200) at i = 0. Colours must not exceed the width of 320, or the last columns would fall
        // outside the bitmap.
        for (int i = 0; i < c.Colours; ++i) {
            // Distinct colours, each a column (the first is the background).
            canvas.Brush.Color = RGBToColor(uint8_t(i), uint8_t(i >> 8), 200);
            canvas.Rectangle(i == 0 ? 0 : i, 0, i == 0 ? 320 : i + 1, 60);
        }
        if (c.Text) {
            canvas.Font = TFont{clBlue, 9};
            canvas.Brush.Color = clWhite;
            canvas.TextOut(3, 20, "Kesseltemperatur 21,5 \xC2\xB0 (8640)");
        }
        const std::string png = EncodePng(*bitmap);
        EXPECT_EQ(c.ColorType, PngColorType(png)) << c.Name;
        EXPECT_EQ("", PngPixelDifference(png, *bitmap)) << c.Name;
    }
}

TEST(EncodePngTest, LargeBitmapFitsAndCompresses) {
    auto bitmap = std::make_unique<TBitmap>(1200, 900);
    bitmap->Canvas().Brush.Color = clWhite;
    bitmap->Canvas().Rectangle(0, 0, 1200, 900);
    const std::string png = EncodePng(*bitmap);
    // The limit is 108000 bytes. Even one bit per pixel without compression would take 135000, so
    // a small palette alone can't pass this.
    EXPECT_LT(png.size(), 1200u * 900u / 10) << "a plain image is deflated";
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
    EXPECT_EQ(image.width, 1200u);
    // Only the header is read here, so no finish call releases the image.
    png_image_free(&image);
}

// A TurboJPEG handle is a plain void*, which the default deleter can't delete. With this one the
// decoder is also destroyed when an ASSERT leaves the test early.
struct TJDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};

TEST(EncodeJpegTest, DecodesToSizeAndColoursWithoutChromaSubsampling) {
    auto bitmap = SampleBitmap();
    const std::string jpeg = EncodeJpeg(*bitmap);
    ASSERT_GT(jpeg.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8);

    std::unique_ptr<void, TJDeleter> decoder(tjInitDecompress());
    ASSERT_TRUE(decoder);
    auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(jpeg.data()));
    int width = 0, height = 0, subsampling = -1, colourspace = -1;
    ASSERT_EQ(
        tjDecompressHeader3(decoder.get(), data, jpeg.size(), &width, &height, &subsampling, &colourspace), 0)
        << tjGetErrorStr2(decoder.get());
    EXPECT_EQ(width, Width);
    EXPECT_EQ(height, Height);
    // 4:4:4 keeps colour for each pixel. With halved chroma the one-pixel red line would be
    // averaged with its white neighbours and fade.
    EXPECT_EQ(subsampling, TJSAMP_444);

    std::vector<unsigned char> rgb(size_t(width) * height * 3);
    ASSERT_EQ(tjDecompress2(decoder.get(), data, jpeg.size(), rgb.data(), width, 0, height, TJPF_RGB, 0), 0)
        << tjGetErrorStr2(decoder.get());
    const auto at = [&](int x, int y) { return &rgb[3 * (size_t(y) * width + x)]; };

    // Every pixel near its original; the one-pixel red line stays red.
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const TColor original = bitmap->Canvas().Pixel(x, y);
            const unsigned char* p = at(x, y);
            EXPECT_LE(std::abs(p[0] - GetRValue(original)), 48) << x << "," << y;
            EXPECT_LE(std::abs(p[1] - GetGValue(original)), 48) << x << "," << y;
            EXPECT_LE(std::abs(p[2] - GetBValue(original)), 48) << x << "," << y;
        }
    // Runs from x = 2 to 10, leaving out the ends of the line, where the blue frame is close
    // enough to bleed in.
    for (int x = 2; x < Width - 2; ++x) {
        const unsigned char* p = at(x, 3);
        EXPECT_GT(p[0], 200) << x;
        EXPECT_LT(p[1], 80) << x;
        EXPECT_LT(p[2], 80) << x;
    }
    // (9, 4) lies inside the green block. The limits are tighter than the general 48: at most 39
    // off for red and blue, 34 for green.
    const unsigned char* green = at(9, 4);
    EXPECT_LT(green[0], 40);
    EXPECT_GT(green[1], 220);
    EXPECT_LT(green[2], 40);
}

TEST(EncodersTest, OnePixelBitmap) {
    TBitmap bitmap(1, 1);
    bitmap.Canvas().SetPixel(0, 0, clRed);
    const std::string bmp = EncodeBmp(bitmap);
    ASSERT_EQ(bmp.size(), 54u + 4u);
    // Red as B, G, R plus one padding byte. The explicit length 4 is needed because the literal
    // starts with a zero byte, where a plain C string would end.
    EXPECT_EQ(bmp.substr(54, 4), std::string("\x00\x00\xFF\x00", 4));
    EXPECT_FALSE(EncodePng(bitmap).empty());
    EXPECT_FALSE(EncodeJpeg(bitmap).empty());
}

} // namespace
} // namespace vyr
