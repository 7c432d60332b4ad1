#include "platform/gfx/ImageEncoders.h"

#include "platform/core/Errors.h"

#include <png.h>
#include <zlib.h>
#include <turbojpeg.h>

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace vyr {

namespace {

// ---------------------------------------------------------------- BMP

constexpr uint32_t BmpFileHeaderSize = 14;
constexpr uint32_t BmpInfoHeaderSize = 40;
constexpr int32_t PixelsPerMetreAt96Dpi = 3780;

void PutLE16(std::string& out, uint16_t value) {
    out.push_back(char(value & 0xFF));
    out.push_back(char(value >> 8));
}

void PutLE32(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(char((value >> shift) & 0xFF));
}

// ---------------------------------------------------------------- PNG

// The bitmap as tightly packed R, G, B bytes, top row first.
std::vector<unsigned char> PackRgb(const TBitmap& bitmap) {
    std::vector<unsigned char> rgb(size_t(bitmap.Width()) * bitmap.Height() * 3);
    unsigned char* out = rgb.data();
    for (int y = 0; y < bitmap.Height(); ++y) {
        const uint32_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            *out++ = uint8_t(row[x] >> 16);
            *out++ = uint8_t(row[x] >> 8);
            *out++ = uint8_t(row[x]);
        }
    }
    return rgb;
}

// ---------------------------------------------------------------- JPEG

constexpr int JpegQuality = 90;

// The bitmap's 32-bit words 0x??RRGGBB as TurboJPEG sees their bytes.
constexpr int NativePixelFormat = std::endian::native == std::endian::little ? TJPF_BGRX : TJPF_XRGB;

struct TJHandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
struct TJBufferFree {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

} // namespace

std::string EncodeBmp(const TBitmap& bitmap) {
    const uint64_t rowSize = (uint64_t(bitmap.Width()) * 3 + 3) & ~uint64_t(3);
    const uint64_t imageSize = rowSize * uint64_t(bitmap.Height());
    const uint64_t fileSize = BmpFileHeaderSize + BmpInfoHeaderSize + imageSize;
    if (fileSize > std::numeric_limits<uint32_t>::max())
        throw EWriteError("bitmap too large for a BMP file");

    std::string out;
    out.reserve(size_t(fileSize));
    out += "BM";
    PutLE32(out, uint32_t(fileSize));
    PutLE16(out, 0);
    PutLE16(out, 0);
    PutLE32(out, BmpFileHeaderSize + BmpInfoHeaderSize);

    PutLE32(out, BmpInfoHeaderSize);
    PutLE32(out, uint32_t(bitmap.Width()));
    PutLE32(out, uint32_t(bitmap.Height())); // positive: rows stored bottom-up
    PutLE16(out, 1);                         // planes
    PutLE16(out, 24);                        // bits per pixel
    PutLE32(out, 0);                         // uncompressed
    PutLE32(out, uint32_t(imageSize));
    PutLE32(out, uint32_t(PixelsPerMetreAt96Dpi));
    PutLE32(out, uint32_t(PixelsPerMetreAt96Dpi));
    PutLE32(out, 0); // colours used: no palette
    PutLE32(out, 0); // important colours: all

    // Rows bottom-up, each pixel B, G, R; the padding bytes stay zero.
    out.resize(size_t(fileSize), '\0');
    char* rowStart = out.data() + BmpFileHeaderSize + BmpInfoHeaderSize;
    for (int y = bitmap.Height() - 1; y >= 0; --y, rowStart += rowSize) {
        const uint32_t* row = bitmap.ScanLine(y);
        char* p = rowStart;
        for (int x = 0; x < bitmap.Width(); ++x) {
            *p++ = char(row[x] & 0xFF);
            *p++ = char((row[x] >> 8) & 0xFF);
            *p++ = char((row[x] >> 16) & 0xFF);
        }
    }
    return out;
}

namespace {

// libpng reports errors by longjmp; the frame below holds only plain data, so
// nothing with a destructor is skipped. Returns the error text, empty on success.
struct TPngWriteState {
    std::string* Out;
    char Error[200];
};

void PngWriteBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<TPngWriteState*>(png_get_io_ptr(png));
    state->Out->append(reinterpret_cast<const char*>(data), length);
}

void PngFlush(png_structp) {}

void PngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<TPngWriteState*>(png_get_error_ptr(png));
    std::snprintf(state->Error, sizeof state->Error, "%s", message);
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// The colours of a picture with at most 256 of them, and each pixel as its
// colour's place in that list. Graphs have a handful of plain colours and the
// shades of their antialiased text, so they nearly always fit: one byte per
// pixel then goes to deflate instead of three, which is what makes the PNG
// cheap. A picture with more colours is told by an empty list.
struct TIndexedPixels {
    std::vector<uint32_t> Palette; // 0x00RRGGBB
    std::vector<unsigned char> Indices;
};

TIndexedPixels IndexPixels(const TBitmap& bitmap) {
    constexpr std::size_t Slots = 1024; // a power of two, well above 256
    constexpr uint32_t Empty = 0xFFFFFFFF;
    TIndexedPixels result;
    result.Palette.reserve(256);
    result.Indices.resize(std::size_t(bitmap.Width()) * std::size_t(bitmap.Height()));
    std::vector<uint32_t> keys(Slots, Empty);
    std::vector<unsigned char> values(Slots);
    unsigned char* out = result.Indices.data();
    uint32_t last = Empty;
    unsigned char lastIndex = 0;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const uint32_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            const uint32_t pixel = row[x] & 0xFFFFFF;
            if (pixel != last) {
                std::size_t slot = (pixel * 0x9E3779B1u) >> 22; // the top 10 bits
                while (keys[slot] != pixel && keys[slot] != Empty)
                    slot = (slot + 1) & (Slots - 1);
                if (keys[slot] == Empty) {
                    if (result.Palette.size() == 256)
                        return {};
                    keys[slot] = pixel;
                    values[slot] = static_cast<unsigned char>(result.Palette.size());
                    result.Palette.push_back(pixel);
                }
                last = pixel;
                lastIndex = values[slot];
            }
            *out++ = lastIndex;
        }
    }
    return result;
}

// Rows of 8-bit palette indices (a palette given) or of R, G, B bytes.
bool WritePngRows(TPngWriteState& state, png_bytep* rows, int width, int height,
                  const std::vector<uint32_t>& palette) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, PngError, PngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &state, PngWriteBytes, PngFlush);
    if (!palette.empty()) {
        png_color colors[256];
        for (std::size_t i = 0; i < palette.size(); ++i)
            colors[i] = {png_byte(palette[i] >> 16), png_byte(palette[i] >> 8), png_byte(palette[i])};
        png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_PALETTE,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_PLTE(png, info, colors, int(palette.size()));
        // Indices do not grade like colour values: filters cost time and
        // bring little (the "up" filter a fifth smaller at half again the
        // time; deflate's run-length strategy alone is no faster and, on
        // the dense curves of a month, twice as large).
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    } else {
        png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // Large areas of one colour crossed by thin lines: the "sub" and
        // "up" filters turn those areas into zeros, and the fastest deflate
        // level then packs them nearly as small as the default level does.
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP);
    }
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

std::string EncodePng(const TBitmap& bitmap) {
    TIndexedPixels indexed = IndexPixels(bitmap);
    const bool paletted = !indexed.Palette.empty();
    std::vector<unsigned char> pixels = paletted ? std::move(indexed.Indices) : PackRgb(bitmap);
    const std::size_t rowBytes = std::size_t(bitmap.Width()) * (paletted ? 1 : 3);
    std::vector<png_bytep> rows(size_t(bitmap.Height()));
    for (int y = 0; y < bitmap.Height(); ++y)
        rows[size_t(y)] = pixels.data() + size_t(y) * rowBytes;
    std::string out;
    TPngWriteState state{&out, {}};
    if (!WritePngRows(state, rows.data(), bitmap.Width(), bitmap.Height(), indexed.Palette))
        throw EWriteError(std::string("PNG encoding failed: ") +
                          (state.Error[0] ? state.Error : "out of memory"));
    return out;
}

std::string EncodeJpeg(const TBitmap& bitmap) {
    std::unique_ptr<void, TJHandleCloser> encoder(tjInitCompress());
    if (!encoder)
        throw EWriteError(std::string("cannot start the JPEG encoder: ") + tjGetErrorStr2(nullptr));
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    const int result =
        tjCompress2(encoder.get(), bitmap.Data(), bitmap.Width(), bitmap.Stride(), bitmap.Height(),
                    NativePixelFormat, &jpeg, &jpegSize, TJSAMP_444, JpegQuality, 0);
    std::unique_ptr<unsigned char, TJBufferFree> owned(jpeg);
    if (result != 0)
        throw EWriteError(std::string("JPEG encoding failed: ") + tjGetErrorStr2(encoder.get()));
    return std::string(reinterpret_cast<const char*>(jpeg), jpegSize);
}

} // namespace vyr
