#pragma once
// PNG pictures decoded from memory (libpng), in the shape the viewer draws: 0xAARRGGBB
// pixels with alpha. Stands in for the GDI+ library the viewer used for PNG.
//
// Every decoder of the program checks a declared picture size against the same limits
// before allocating anything for its pixels.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Gdi.h"

namespace gdiplus {

constexpr int MaxPictureSide = 32767;
constexpr std::int64_t MaxPicturePixels = 64LL * 1024 * 1024;

// True when a picture of w x h pixels may be allocated: both sides 1..MaxPictureSide and
// the area at most MaxPicturePixels.
inline bool PictureSizeOk(std::int64_t w, std::int64_t h) {
  return w >= 1 && h >= 1 && w <= MaxPictureSide && h <= MaxPictureSide &&
         w * h <= MaxPicturePixels;
}

// True when a file of DataBytes can plausibly describe Pixels pixels, at most
// PixelsPerByte pixels for each byte of data beyond a first megapixel. Compressed formats
// have a ceiling on how many pixels one byte can give, so a short file that declares a
// large picture is refused before its pixels are allocated.
inline bool PlausibleForData(std::int64_t Pixels, std::int64_t DataBytes, std::int64_t PixelsPerByte) {
  return Pixels <= 1024 * 1024 + DataBytes * PixelsPerByte;
}
// zlib gives at most about 1032 bytes per byte, and a PNG byte holds up to 8 pixels.
constexpr std::int64_t PngPixelsPerByte = 8448;

// Start-up and shut-down, counted; Active() is true between them.
void Startup();
void Shutdown();
bool Active();

// PNG signature (8 bytes) at the start of data.
bool IsPng(const void* data, std::size_t size);

// Decodes a whole PNG held in memory into out (0xAARRGGBB, not premultiplied). False with a
// short English reason in error for a corrupt, truncated or too large picture; out is then
// left empty. Nothing is written to disk.
bool DecodePng(const void* data, std::size_t size, gdi::TBitmap& out, std::string* error = nullptr);

}  // namespace gdiplus
