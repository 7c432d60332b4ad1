#pragma once
// Whole image files of a bitmap, in memory: BMP (24-bit, our own writer),
// PNG (libpng, default compression) and JPEG (libjpeg-turbo, quality 90,
// no chroma subsampling so that one-pixel coloured lines keep their colour).
// Each call is independent; several threads may encode at the same time.
// Failures throw EWriteError.
#include "platform/gfx/Canvas.h"

#include <string>

namespace vyr {

std::string EncodeBmp(const TBitmap& bitmap);
std::string EncodePng(const TBitmap& bitmap);
std::string EncodeJpeg(const TBitmap& bitmap);

} // namespace vyr
