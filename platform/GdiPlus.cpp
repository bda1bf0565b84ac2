// PNG from memory through libpng. libpng reports errors by longjmp, so the two steps that
// call into it (header, pixels) are plain functions that hold no C++ objects; the pixel
// buffer is allocated between them, once the declared size has passed the limits.
#include "platform/GdiPlus.h"

#include <png.h>

#include <atomic>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace gdiplus {

namespace {

// Counts Startup calls not yet matched by a Shutdown. Shutdown only decrements while the count is
// positive, so extra Shutdown calls leave it at zero rather than negative. It is atomic so the
// count can change from more than one thread without a lock.
std::atomic<int> gStartCount{0};

// The cursor ReadBytes reads through, passed to libpng as the io pointer, and the place where
// OnError keeps the first message. Pos only advances after ReadBytes has checked the request
// against what remains, so it never passes Size. An Error whose first byte is zero means no
// message has been kept yet.
struct TPngReader {
  const unsigned char* Data = nullptr;
  std::size_t Size = 0;
  std::size_t Pos = 0;
  char Error[160] = {};
};

// Compares n with Size - Pos rather than Pos + n with Size, so the check cannot overflow. When too
// few bytes remain, png_error goes through OnError and does not return here.
void ReadBytes(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<TPngReader*>(png_get_io_ptr(png));
  if (n > r->Size - r->Pos) png_error(png, "unexpected end of data");
  std::memcpy(out, r->Data + r->Pos, n);
  r->Pos += n;
}

// Keeps only the first message, since later errors must not hide the cause. png_longjmp then jumps
// back to the setjmp in ReadHeader or ReadRows, which return false, so this function never returns
// to libpng.
void OnError(png_structp png, png_const_charp msg) {
  auto* r = static_cast<TPngReader*>(png_get_error_ptr(png));
  if (r && r->Error[0] == 0) std::snprintf(r->Error, sizeof r->Error, "%s", msg ? msg : "error");
  png_longjmp(png, 1);
}

// Warnings are dropped, so a picture that only draws warnings still decodes.
void OnWarning(png_structp, png_const_charp) {}

// Reads the header, checks the size and sets the transforms to 8-bit ARGB words.
bool ReadHeader(png_structp png, png_infop info, TPngReader* r, png_uint_32* w, png_uint_32* h) {
  // An error raised by libpng while the header is read lands here a second time and returns false.
  // By then OnError has set the reader's Error, and DecodePng shows that message.
  if (setjmp(png_jmpbuf(png))) return false;
  // libpng itself refuses a width or height above MaxPictureSide inside png_read_info, before
  // PictureSizeOk checks the area below.
  png_set_user_limits(png, MaxPictureSide, MaxPictureSide);
  // Caps the memory for any one chunk at 8u << 20 = 8388608 bytes.
  png_set_chunk_malloc_max(png, 8u << 20);
  png_read_info(png, info);
  *w = png_get_image_width(png, info);
  *h = png_get_image_height(png, info);
  // For example, a 100-byte file that declares 4000 x 4000 pixels passes PictureSizeOk, because
  // 16000000 is within the area limit. PlausibleForData allows at most 1048576 + 100 * 8448 =
  // 1893376 pixels for it, so the file is refused before any pixel memory is taken.
  if (!PictureSizeOk(*w, *h) ||
      !PlausibleForData(static_cast<std::int64_t>(*w) * *h, static_cast<std::int64_t>(r->Size),
                        PngPixelsPerByte)) {
    std::snprintf(r->Error, sizeof r->Error, "picture too large");
    return false;
  }
  // The steps from here to the gray-to-RGB call bring every colour type and bit depth to 8-bit
  // RGB, with alpha where the file has it.
  int color = png_get_color_type(png, info);
  int depth = png_get_bit_depth(png, info);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // One 32-bit word per pixel, 0xAARRGGBB in the machine's byte order.
  if constexpr (std::endian::native == std::endian::little) {
    png_set_bgr(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  } else {
    png_set_swap_alpha(png);
    png_set_filler(png, 0xFF, PNG_FILLER_BEFORE);
  }
  // Makes png_read_image run every interlace pass, so each row comes out whole in one call.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The rows are read straight into the bitmap's scanlines at 4 bytes per pixel. A row of any
  // other length after the transforms is refused rather than read.
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(*w) * 4) {
    std::snprintf(r->Error, sizeof r->Error, "unsupported pixel layout");
    return false;
  }
  return true;
}

// The second place a libpng error can jump to. png_read_end also reads the chunks after the image
// data, so a damaged tail fails the decode. With a null info pointer those chunks are not kept.
bool ReadRows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  return true;
}

// Frees libpng's structures on every return from DecodePng, failing ones included. Info is passed
// only when it was created.
class TPngGuard {
 public:
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  ~TPngGuard() {
    if (Png) png_destroy_read_struct(&Png, Info ? &Info : nullptr, nullptr);
  }
};

}  // namespace

void Startup() { ++gStartCount; }

void Shutdown() {
  if (gStartCount > 0) --gStartCount;
}

bool Active() { return gStartCount > 0; }

bool IsPng(const void* data, std::size_t size) {
  return data && size >= 8 && png_sig_cmp(static_cast<png_const_bytep>(data), 0, 8) == 0;
}

bool DecodePng(const void* data, std::size_t size, gdi::TBitmap& out, std::string* error) {
  // out is emptied first, and fail empties it again, so a failed decode never leaves an earlier or
  // half-read picture behind.
  out = gdi::TBitmap();
  auto fail = [&](const char* why) {
    if (error) *error = why;
    out = gdi::TBitmap();
    return false;
  };
  if (!IsPng(data, size)) return fail("not a PNG picture");

  TPngReader reader;
  reader.Data = static_cast<const unsigned char*>(data);
  reader.Size = size;
  TPngGuard g;
  // The reader is given as the error pointer, which lets OnError write its message into
  // reader.Error.
  g.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, OnError, OnWarning);
  if (!g.Png) return fail("out of memory");
  g.Info = png_create_info_struct(g.Png);
  if (!g.Info) return fail("out of memory");
  png_set_read_fn(g.Png, &reader, ReadBytes);

  png_uint_32 w = 0, h = 0;
  if (!ReadHeader(g.Png, g.Info, &reader, &w, &h)) return fail(reader.Error[0] ? reader.Error : "corrupt");

  // The bitmap is allocated only after ReadHeader has passed the size limits. Both sides are at
  // most MaxPictureSide, so the int casts keep their values.
  gdi::TBitmap bmp(static_cast<int>(w), static_cast<int>(h), 0);
  std::vector<png_bytep> rows(h);
  for (png_uint_32 y = 0; y < h; ++y)
    rows[y] = reinterpret_cast<png_bytep>(bmp.Scanline(static_cast<int>(y)));
  if (!ReadRows(g.Png, rows.data())) return fail(reader.Error[0] ? reader.Error : "corrupt");
  // out receives the picture only after every row has been read.
  out = std::move(bmp);
  return true;
}

}  // namespace gdiplus
