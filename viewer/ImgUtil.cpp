/*
 * Turns picture bytes into drawable pictures and keeps them for reuse. BMP is decoded here, JPEG
 * through libjpeg, PNG through the GDI+ wrapper and GIF through the GIF module; a picture asked to
 * be transparent at its lower-left corner gets a mask from that pixel's colour. Decoded pictures
 * go into one process-wide cache keyed by the trimmed, upper-cased name. BumpAndCheck ages the
 * entries and evicts by size, but only entries nothing outside the cache holds. TDocumentPictures
 * is the per-document front: GetPicture goes through GetTheBitmap to the cache, the request
 * handler or the file, remembers names still pending or missing, and holds what it returns.
 * Prefetch decodes several answers at once before caching them.
 */
#include "viewer/ImgUtil.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <system_error>
#include <thread>
#include <bit>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// libjpeg needs FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "platform/Cp1251.h"
#include "platform/Files.h"
#include "platform/GdiPlus.h"
#include "platform/Rtl.h"
#include "viewer/GdipLoader.h"
#include "viewer/GifImage.h"

// ---------------------------------------------------------------- kinds

ImageType KindOfImage(std::string_view Start) {
  // at() gives -1 past the end, so a start that is too short matches no signature instead of being
  // read beyond.
  auto at = [&](std::size_t i) { return i < Start.size() ? static_cast<unsigned char>(Start[i]) : -1; };
  // "GIF8" followed by '9' is taken as Gif89; any other fifth byte gives Gif.
  if (Start.substr(0, 4) == "GIF8") return at(4) == '9' ? Gif89 : Gif;
  if (at(0) == 'B' && at(1) == 'M') return Bmp;
  if (at(0) == 0x89 && at(1) == 'P' && at(2) == 'N' && at(3) == 'G') return Png;
  if (at(0) == 0xFF && at(1) == 0xD8) return Jpg;
  return NoImage;
}

ImageType KindOfImageFile(std::string_view Filename) {
  std::string path;
  // Only files PictureFileAllowed accepts are opened. The first 11 bytes cover every signature
  // checked, and any read error means NoImage.
  if (!PictureFileAllowed(Filename, &path)) return NoImage;
  try {
    TFileStream f(path);
    char buf[11];
    std::size_t n = f.Read(buf, sizeof buf);
    return KindOfImage(std::string_view(buf, n));
  } catch (const std::exception&) {
    return NoImage;
  }
}

// ---------------------------------------------------------------- TBitmapPicture

void TBitmapPicture::Draw(gdi::ICanvas& Canvas, const gdi::TRect& Dest) {
  if (fBitmap.Empty() || Dest.IsEmpty()) return;
  // Drawn unscaled when the destination has the picture's own size, stretched otherwise.
  if (Dest.Width() == fBitmap.Width() && Dest.Height() == fBitmap.Height())
    Canvas.DrawBitmap(Dest.Left, Dest.Top, fBitmap);
  else
    Canvas.StretchBitmap(Dest, fBitmap);
}

// ---------------------------------------------------------------- BMP

namespace {

[[noreturn]] void InvalidBitmap() { throw EInvalidGraphicOperation("Bitmap image is not valid"); }

// Little-endian reads with no bounds check: callers make sure the bytes read lie within b.
std::uint32_t U16(std::string_view b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t U32(std::string_view b, std::size_t at) {
  return U16(b, at) | (U16(b, at + 2) << 16);
}

// A channel described by a bit mask, scaled to 8 bits.
struct TChannel {
  std::uint32_t Mask = 0;
  int Shift = 0, Bits = 0;
  explicit TChannel(std::uint32_t m = 0) : Mask(m) {
    if (!m) return;
    // For 0x7C00 Shift is 10 and Bits 5. For the 10-bit mask 0x3FF00000, Shift becomes 22 and Bits
    // 8.
    Shift = std::countr_zero(m);
    // Masks with gaps are unusual; take the low run only.
    Bits = std::countr_one(m >> Shift);
    // A channel wider than 8 bits (10 or 12) gives its high 8 bits.
    if (Bits > 8) {
      Shift += Bits - 8;
      Bits = 8;
    }
  }
  std::uint32_t Get(std::uint32_t v) const {
    if (!Mask || Bits == 0) return 0;
    std::uint32_t x = (v >> Shift) & ((1u << Bits) - 1);
    if (Bits == 8) return x;
    // Replicate the high bits into the low ones.
    std::uint32_t r = 0;
    // A 5-bit 31 becomes 1023 after two copies; total is 10, and shifting down by 2 gives 255, so
    // full intensity stays full. A 5-bit 16 gives 132.
    for (int have = 0; have < 8; have += Bits) r = (r << Bits) | x;
    int total = ((8 + Bits - 1) / Bits) * Bits;
    return (r >> (total - 8)) & 0xFF;
  }
};

constexpr std::uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

}  // namespace

gdi::TBitmap DecodeBmp(std::string_view B) {
  // 26 bytes cover the file header and the core header; longer headers are checked against the
  // size below.
  if (B.size() < 26 || B[0] != 'B' || B[1] != 'M') InvalidBitmap();
  const std::uint32_t offBits = U32(B, 10);
  const std::uint32_t hsize = U32(B, 14);
  // Only the 12-byte core header or headers of 40 to 1024 bytes are accepted, and the whole header
  // must lie within B.
  if (hsize != 12 && (hsize < 40 || hsize > 1024)) InvalidBitmap();
  if (14 + static_cast<std::size_t>(hsize) > B.size()) InvalidBitmap();

  std::int64_t w, h;
  int bpp;
  std::uint32_t compression = BI_RGB, clrUsed = 0;
  bool core = hsize == 12;
  if (core) {
    // The core header has 16-bit fields with a signed height; the longer headers have signed
    // 32-bit width and height.
    w = U16(B, 18);
    h = static_cast<std::int16_t>(U16(B, 20));
    bpp = static_cast<int>(U16(B, 24));
  } else {
    w = static_cast<std::int32_t>(U32(B, 18));
    h = static_cast<std::int32_t>(U32(B, 22));
    bpp = static_cast<int>(U16(B, 28));
    compression = U32(B, 30);
    clrUsed = U32(B, 46);
  }
  const bool topDown = h < 0;
  // A negative height means rows stored top-down, and its magnitude is the height.
  if (topDown) h = -h;
  // The size decides before anything is allocated.
  if (!gdiplus::PictureSizeOk(w, h)) InvalidBitmap();
  // Any other depth is refused, so the pixel loop below meets only these six.
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) InvalidBitmap();
  switch (compression) {
    case BI_RGB: break;
    // Run-length data is accepted only bottom-up and only at its own depth.
    case BI_RLE8: if (bpp != 8 || topDown) InvalidBitmap(); break;
    case BI_RLE4: if (bpp != 4 || topDown) InvalidBitmap(); break;
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS: if (bpp != 16 && bpp != 32) InvalidBitmap(); break;
    default: InvalidBitmap();
  }

  std::size_t pos = 14 + hsize;
  TChannel red, green, blue, alpha;
  if (bpp == 16 || bpp == 32) {
    if (compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS) {
      // The masks follow a 40-byte header, or are part of a longer one (the alpha mask from
      // 56 bytes on). Browsers draw a picture with an alpha mask with its transparency.
      const std::size_t count = compression == BI_ALPHABITFIELDS || hsize >= 56 ? 4 : 3;
      // With a header of 52 bytes or more, the masks are its fields right after the first 40
      // bytes. Otherwise they follow the header, and pos moves past them toward the palette or
      // pixels.
      const std::size_t at = hsize >= 52 ? 14 + 40 : pos;
      if (at + 4 * count > B.size()) InvalidBitmap();
      red = TChannel(U32(B, at));
      green = TChannel(U32(B, at + 4));
      blue = TChannel(U32(B, at + 8));
      if (count == 4) alpha = TChannel(U32(B, at + 12));
      if (at == pos) pos += 4 * count;
    } else if (bpp == 16) {
      // Without masks, 16-bit pixels are 5-5-5 and 32-bit ones 8-8-8 with no alpha channel.
      red = TChannel(0x7C00), green = TChannel(0x03E0), blue = TChannel(0x001F);
    } else {
      red = TChannel(0xFF0000), green = TChannel(0x00FF00), blue = TChannel(0x0000FF);
    }
  }

  std::vector<std::uint32_t> palette;
  if (bpp <= 8) {
    // The entry count is clrUsed when set and below 2^bpp, otherwise 2^bpp. Core palettes have
    // 3-byte entries, the others 4.
    std::uint32_t n = clrUsed && clrUsed < (1u << bpp) ? clrUsed : (1u << bpp);
    std::size_t entry = core ? 3 : 4;
    // A short palette is taken as far as the file has it; the rest stays black. Without a
    // count of its own (clrUsed 0) the palette also ends where the pixels begin, as writers
    // that store fewer entries than the depth allows rely on.
    std::size_t avail = pos < B.size() ? (B.size() - pos) / entry : 0;
    // For bpp 8, pos 54 and offBits 1078 this allows (1078 - 54) / 4 = 256 entries.
    if (clrUsed == 0 && offBits > pos && offBits <= B.size())
      avail = std::min<std::size_t>(avail, (offBits - pos) / entry);
    // At least one palette entry must be present.
    if (avail == 0) InvalidBitmap();
    // The table always has 2^bpp entries, so every index a pixel can hold is in range; entries
    // past those read stay opaque black.
    palette.assign(1u << bpp, 0xFF000000u);
    for (std::size_t i = 0; i < n && i < avail; ++i) {
      const std::size_t at = pos + i * entry;
      // Entries are stored blue, green, red.
      palette[i] = 0xFF000000u | (static_cast<std::uint32_t>(static_cast<unsigned char>(B[at + 2])) << 16) |
                   (static_cast<std::uint32_t>(static_cast<unsigned char>(B[at + 1])) << 8) |
                   static_cast<unsigned char>(B[at]);
    }
    // pos moves past the entries actually read.
    pos += std::min<std::size_t>(n, avail) * entry;
  }
  const bool rle = compression == BI_RLE8 || compression == BI_RLE4;
  // Rows are padded to 4 bytes: 3 pixels at 24 bits take 9 bytes and a stride of 12, so 2 such
  // rows need 12 + 9 = 21 bytes.
  const std::int64_t stride = ((w * bpp + 31) / 32) * 4;
  // The last row needs only its pixels.
  const std::int64_t need = stride * (h - 1) + (w * bpp + 7) / 8;
  // An offset into the header, the masks or a palette of stated size is wrong: the pixels
  // then follow what came before them (unless only the offset leaves room for them all).
  std::size_t dataAt = pos;
  // An offset at or after pos is taken as given. An offset pointing back into the masks or palette
  // is used only for uncompressed data that would not fit after pos.
  if (offBits >= pos && offBits < B.size()) {
    dataAt = offBits;
  } else if (offBits >= 14 + hsize && offBits < B.size() && !rle &&
             (pos >= B.size() || static_cast<std::int64_t>(B.size() - pos) < need)) {
    dataAt = offBits;
  }
  // A file with no pixel bytes at all is refused.
  if (dataAt >= B.size()) InvalidBitmap();
  std::string_view data = B.substr(dataAt);

  const int W = static_cast<int>(w), H = static_cast<int>(h);
  auto rowOf = [&](int line) { return topDown ? line : H - 1 - line; };

  if (rle) {
    // Runs give at most 255 pixels for 2 bytes; a short file declaring a large picture is
    // refused before the pixels are allocated.
    if (!gdiplus::PlausibleForData(w * h, static_cast<std::int64_t>(data.size()), 1024)) InvalidBitmap();
    // Pixels that no run reaches (after an end of line, a delta or an early end of the
    // picture) are transparent, as browsers show them.
    gdi::TBitmap bmp(W, H, 0);
    // i is the read position in data; x and line are the next pixel to write.
    std::size_t i = 0;
    int x = 0, line = 0;
    auto next = [&]() -> int {
      if (i >= data.size()) InvalidBitmap();  // cut short before the end marker
      return static_cast<unsigned char>(data[i++]);
    };
    // A run longer than what is left of its row ends with the row.
    auto put = [&](int index) {
      // Pixels past the row's end or below the last row are counted but not written.
      if (x < W && line < H) bmp.SetPixel(x, rowOf(line), palette[static_cast<std::size_t>(index)]);
      ++x;
    };
    const bool four = compression == BI_RLE4;
    for (;;) {
      int count = next(), value = next();
      // An encoded run repeats one value count times. Under RLE4 the byte's two nibbles alternate,
      // high first: count 3 with value 0x12 gives 1, 2, 1.
      if (count > 0) {
        for (int k = 0; k < count; ++k) put(four ? (k & 1 ? value & 15 : value >> 4) : value);
        continue;
      }
      if (value == 0) {  // end of line
        x = 0;
        ++line;
      } else if (value == 1) {  // end of bitmap
        break;
      } else if (value == 2) {  // delta
        // A delta moves right and down by the next two bytes without writing anything.
        x += next();
        line += next();
      } else {  // absolute run
        int n = value;
        if (four) {
          // An absolute run of n pixels takes (n + 1) / 2 bytes under RLE4 and n under RLE8,
          // padded to an even byte count: n = 3 under RLE8 reads one extra byte.
          int bytes = (n + 1) / 2;
          for (int k = 0; k < bytes; ++k) {
            int v = next();
            put(v >> 4);
            if (2 * k + 1 < n) put(v & 15);
          }
          if (bytes & 1) next();
        } else {
          for (int k = 0; k < n; ++k) put(next());
          if (n & 1) next();
        }
      }
      // Decoding also ends once the rows are filled, even without an end-of-bitmap marker.
      if (line >= H) break;
    }
    return bmp;
  }

  // Cut short: refused before the pixels are allocated.
  if (need > static_cast<std::int64_t>(data.size())) InvalidBitmap();
  gdi::TBitmap bmp(W, H);
  bool anyAlpha = false;
  for (int line = 0; line < H; ++line) {
    // Line line of the data starts stride * line bytes in; need was checked above, so the last
    // row's pixels are present.
    const unsigned char* src = reinterpret_cast<const unsigned char*>(data.data()) + stride * line;
    std::uint32_t* dst = bmp.Scanline(rowOf(line));
    switch (bpp) {
      case 1:
        // 1-bit pixels are read most significant bit first, 4-bit pixels high nibble first.
        for (int x = 0; x < W; ++x) dst[x] = palette[(src[x >> 3] >> (7 - (x & 7))) & 1];
        break;
      case 4:
        for (int x = 0; x < W; ++x) dst[x] = palette[(x & 1) ? src[x >> 1] & 15 : src[x >> 1] >> 4];
        break;
      case 8:
        for (int x = 0; x < W; ++x) dst[x] = palette[src[x]];
        break;
      case 24:
        // 24-bit pixels are stored blue, green, red.
        for (int x = 0; x < W; ++x)
          dst[x] = 0xFF000000u | (static_cast<std::uint32_t>(src[3 * x + 2]) << 16) |
                   (static_cast<std::uint32_t>(src[3 * x + 1]) << 8) | src[3 * x];
        break;
      case 16:
      case 32:
        for (int x = 0; x < W; ++x) {
          // 16-bit values are two little-endian bytes and 32-bit ones four; each channel is cut
          // out by its mask and scaled to 8 bits.
          std::uint32_t v = bpp == 16 ? static_cast<std::uint32_t>(src[2 * x] | (src[2 * x + 1] << 8))
                                      : static_cast<std::uint32_t>(src[4 * x]) | (src[4 * x + 1] << 8) |
                                            (src[4 * x + 2] << 16) |
                                            (static_cast<std::uint32_t>(src[4 * x + 3]) << 24);
          // Without an alpha mask the fourth byte is padding, as the desktop takes it.
          const std::uint32_t a = alpha.Mask ? alpha.Get(v) : 0xFFu;
          // Records whether any pixel had a non-zero alpha under the mask.
          anyAlpha |= a != 0;
          dst[x] = (a << 24) | (red.Get(v) << 16) | (green.Get(v) << 8) | blue.Get(v);
        }
        break;
    }
  }
  // An alpha mask over nothing but zeros is a writer that filled the field without using
  // it: drawn opaque, as browsers do, rather than not at all.
  if (alpha.Mask && !anyAlpha)
    for (std::uint32_t& px : bmp.Pixels()) px |= 0xFF000000u;
  return bmp;
}

// ---------------------------------------------------------------- JPEG

namespace {

// libjpeg reports errors by longjmp: the steps that call it are plain functions without
// C++ objects, and the pixels are allocated between them, once the size has passed.
struct TJpegError {
  // Pub must stay the first member: JpegErrorExit turns libjpeg's error manager pointer back into
  // the whole TJpegError.
  jpeg_error_mgr Pub;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX] = {};
};

constexpr int kMaxJpegScans = 1000;

void JpegErrorExit(j_common_ptr c) {
  // Called by libjpeg on a fatal error. The message is saved for JpegFail, and control jumps back
  // to the setjmp of the step function that is running, which then returns false.
  auto* e = reinterpret_cast<TJpegError*>(c->err);
  (*c->err->format_message)(c, e->Message);
  std::longjmp(e->Jump, 1);
}

// Warnings are not errors: for data that ends too soon libjpeg pads the rest, and the
// picture shows what arrived, as browsers show it.
void JpegMessage(j_common_ptr, int) {}

void JpegProgress(j_common_ptr c) {
  // Progressive files with endless scans would keep the decoder busy for nothing.
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  // input_scan_number counts the scans read so far; past kMaxJpegScans the decoder is stopped
  // through the same error path.
  if (d->input_scan_number > kMaxJpegScans) {
    c->err->msg_code = JERR_NOTIMPL;
    (*c->err->error_exit)(c);
  }
}

bool JpegCreate(jpeg_decompress_struct* d, TJpegError* e) {
  // Each step sets its own jump point, so a libjpeg error returns false from that step without
  // skipping the unwinding of any C++ object.
  if (setjmp(e->Jump)) return false;
  jpeg_create_decompress(d);
  return true;
}

bool JpegHeader(jpeg_decompress_struct* d, TJpegError* e, const unsigned char* data,
                unsigned long size) {
  if (setjmp(e->Jump)) return false;
  jpeg_mem_src(d, data, size);
  jpeg_read_header(d, TRUE);
  return true;
}

bool JpegStart(jpeg_decompress_struct* d, TJpegError* e, bool cmyk) {
  if (setjmp(e->Jump)) return false;
  // Colour output uses the byte order that, read as one uint32, gives 0xAARRGGBB: BGRA on
  // little-endian machines, ARGB otherwise. CMYK data is converted by JpegRow instead.
  if (cmyk)
    d->out_color_space = JCS_CMYK;
  else
    d->out_color_space = std::endian::native == std::endian::little ? JCS_EXT_BGRA : JCS_EXT_ARGB;
  // libjpeg's working memory is limited to 2^29 bytes (512 MiB).
  d->mem->max_memory_to_use = 1L << 29;
  jpeg_start_decompress(d);
  return true;
}

// The next row into out (4 bytes a pixel); CMYK rows pass through row.
bool JpegRow(jpeg_decompress_struct* d, TJpegError* e, std::uint32_t* out, unsigned char* row) {
  if (setjmp(e->Jump)) return false;
  // Colour rows are decoded straight into out; CMYK rows go through row and are converted.
  JSAMPROW r = row ? row : reinterpret_cast<JSAMPROW>(out);
  // A row that is not delivered counts as a failure.
  if (jpeg_read_scanlines(d, &r, 1) != 1) return false;
  if (row) {
    // Adobe CMYK is stored inverted: the value is 255 minus the ink.
    for (JDIMENSION x = 0; x < d->output_width; ++x) {
      unsigned c = row[4 * x], m = row[4 * x + 1], y = row[4 * x + 2], k = row[4 * x + 3];
      // Each channel is scaled by k / 255: c = 128 with k = 255 gives red 128, and k = 0 gives
      // black.
      out[x] = 0xFF000000u | ((c * k / 255) << 16) | ((m * k / 255) << 8) | (y * k / 255);
    }
  }
  return true;
}

bool JpegFinish(jpeg_decompress_struct* d, TJpegError* e) {
  if (setjmp(e->Jump)) return false;
  jpeg_finish_decompress(d);
  return true;
}

class TJpegGuard {
 public:
  jpeg_decompress_struct* D = nullptr;
  // Destroys the decompressor on every way out of DecodeJpeg, thrown exceptions included.
  ~TJpegGuard() {
    if (D) jpeg_destroy_decompress(D);
  }
};

[[noreturn]] void JpegFail(const TJpegError& e) {
  // An empty message, from an error before one was formatted, is reported as "corrupt".
  std::string msg = e.Message[0] ? e.Message : "corrupt";
  throw EInvalidGraphicOperation("JPEG error: " + msg);
}

}  // namespace

gdi::TBitmap DecodeJpeg(std::string_view Bytes) {
  if (Bytes.size() < 4) throw EInvalidGraphicOperation("JPEG error: too short");
  jpeg_decompress_struct d;
  TJpegError e;
  std::memset(&d, 0, sizeof d);
  // libjpeg's standard error manager is installed, then its fatal handler is replaced so that
  // errors come back through the jump instead of ending the process.
  d.err = jpeg_std_error(&e.Pub);
  e.Pub.error_exit = JpegErrorExit;
  e.Pub.emit_message = JpegMessage;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = JpegProgress;

  TJpegGuard guard;
  if (!JpegCreate(&d, &e)) JpegFail(e);
  // The guard takes d only once creation has succeeded, so a failed create is not destroyed.
  guard.D = &d;
  d.progress = &progress;
  if (!JpegHeader(&d, &e, reinterpret_cast<const unsigned char*>(Bytes.data()),
                  static_cast<unsigned long>(Bytes.size())))
    JpegFail(e);
  // The declared size is checked before any pixel memory is allocated, and checked again after
  // start for the output size.
  if (!gdiplus::PictureSizeOk(d.image_width, d.image_height))
    throw EInvalidGraphicOperation("JPEG error: picture too large");
  // Huffman-coded data spends at least one bit on every 8 x 8 block, so a file far too
  // short for its declared size is cut short: refused before the pixels are allocated.
  if (!d.arith_code &&
      !gdiplus::PlausibleForData(static_cast<std::int64_t>(d.image_width) * d.image_height,
                                 static_cast<std::int64_t>(Bytes.size()), 512))
    throw EInvalidGraphicOperation("JPEG error: Premature end of JPEG file");
  // YCCK is turned into CMYK by libjpeg once CMYK output is asked for, so both take the CMYK path.
  const bool cmyk = d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK;
  if (!JpegStart(&d, &e, cmyk)) JpegFail(e);
  // Both output modes deliver 4 components a pixel; anything else is refused before allocation.
  if (!gdiplus::PictureSizeOk(d.output_width, d.output_height) ||
      d.output_components != 4)
    throw EInvalidGraphicOperation("JPEG error: unsupported picture");
  // Rows are appended to reserved memory: nothing is written twice (a filled bitmap cost
  // a quarter of the decoding time with its page faults).
  const std::size_t W = d.output_width;
  std::vector<std::uint32_t> pixels;
  // Room for the whole picture is reserved once; each row is decoded into line and appended.
  pixels.reserve(W * d.output_height);
  std::vector<std::uint32_t> line(W);
  std::vector<unsigned char> row(cmyk ? W * 4 : 0);
  while (d.output_scanline < d.output_height) {
    if (!JpegRow(&d, &e, line.data(), cmyk ? row.data() : nullptr)) JpegFail(e);
    pixels.insert(pixels.end(), line.begin(), line.end());
  }
  if (!JpegFinish(&d, &e)) JpegFail(e);
  // The finished vector, rows from the top down, is moved into the bitmap.
  return gdi::TBitmap(static_cast<int>(W), static_cast<int>(d.output_height), std::move(pixels));
}

// ---------------------------------------------------------------- masks

gdi::TBitmap GetImageMask(const gdi::TBitmap& Image, bool ColorValid, gdi::TColor AColor) {
  // The mask starts all MaskBlack, meaning drawn; matching pixels become MaskWhite.
  gdi::TBitmap mask(Image.Width(), Image.Height(), MaskBlack);
  if (Image.Empty()) return mask;
  std::uint32_t key;
  if (ColorValid) {
    gdi::TColor c = gdi::ColorToRGB(AColor);
    key = (static_cast<std::uint32_t>(gdi::GetRValue(c)) << 16) |
          (static_cast<std::uint32_t>(gdi::GetGValue(c)) << 8) | static_cast<std::uint32_t>(gdi::GetBValue(c));
  } else {
    // Without a given colour, the key is the lower-left pixel, column 0 of the last row. Alpha is
    // ignored in the comparison.
    key = Image.Pixel(0, Image.Height() - 1) & 0x00FFFFFFu;
  }
  for (int y = 0; y < Image.Height(); ++y) {
    const std::uint32_t* s = Image.Scanline(y);
    std::uint32_t* m = mask.Scanline(y);
    for (int x = 0; x < Image.Width(); ++x)
      if ((s[x] & 0x00FFFFFFu) == key) m[x] = MaskWhite;
  }
  return mask;
}

gdi::TBitmap MaskFromAlpha(const gdi::TBitmap& Image) {
  gdi::TBitmap mask(Image.Width(), Image.Height(), MaskBlack);
  for (int y = 0; y < Image.Height(); ++y) {
    const std::uint32_t* s = Image.Scanline(y);
    std::uint32_t* m = mask.Scanline(y);
    // Pixels with alpha below 128 are masked out.
    for (int x = 0; x < Image.Width(); ++x)
      if ((s[x] >> 24) < 128) m[x] = MaskWhite;
  }
  return mask;
}

gdi::TBitmap ApplyMask(const gdi::TBitmap& Image, const gdi::TBitmap& Mask) {
  gdi::TBitmap out = Image;
  // Only the overlap of picture and mask is processed; pixels outside it keep their alpha.
  const int w = std::min(Image.Width(), Mask.Width()), h = std::min(Image.Height(), Mask.Height());
  for (int y = 0; y < h; ++y) {
    const std::uint32_t* m = Mask.Scanline(y);
    std::uint32_t* o = out.Scanline(y);
    // Masked pixels keep their colour but get alpha 0.
    for (int x = 0; x < w; ++x)
      if (m[x] == MaskWhite) o[x] &= 0x00FFFFFFu;
  }
  return out;
}

void FinishTransparentBitmap(gdi::ICanvas& Canvas, const gdi::TBitmap& Image,
                             const gdi::TBitmap& Mask, int X, int Y, int W, int H) {
  // Nothing is drawn for an empty picture or a non-positive size. Otherwise the masked copy is
  // drawn, or stretched to W by H, at X, Y.
  if (Image.Empty() || W <= 0 || H <= 0) return;
  gdi::TBitmap masked = ApplyMask(Image, Mask);
  if (W == masked.Width() && H == masked.Height())
    Canvas.DrawBitmap(X, Y, masked);
  else
    Canvas.StretchBitmap(gdi::TRect{X, Y, X + W, Y + H}, masked);
}

// ---------------------------------------------------------------- files

bool PictureFileAllowed(std::string_view Filename, std::string* Resolved) {
  // Names that are empty or hold a NUL are refused outright.
  if (Filename.empty() || Filename.find('\0') != std::string_view::npos) return false;
  std::string dir = files::ProgramDir();
  std::string path = files::MapName(Filename);
  if (path.empty()) return false;
  // Relative names are taken from the program folder, and the joined path must lie within it.
  if (path[0] != '/') path = dir + path;
  if (!files::IsInside(path, dir)) return false;
  // A link inside the folder must not lead out of it.
  if (char* real = ::realpath(NativePath(path).c_str(), nullptr)) {
    std::string r = real;
    std::free(real);
    // When the name resolves, the resolved program folder must contain it, and a folder that does
    // not resolve refuses the name. A name that does not resolve, such as a file that is not
    // there, passes on the first check alone.
    char* realDir = ::realpath(NativePath(dir).c_str(), nullptr);
    bool inside = false;
    if (realDir) {
      inside = files::IsInside(r, realDir);
      std::free(realDir);
    }
    if (!inside) return false;
  }
  // Resolved receives the joined path, not the resolved one.
  if (Resolved) *Resolved = path;
  return true;
}

bool ReadPictureFile(std::string_view Filename, std::string& Bytes) {
  // Cleared first, so a refusal leaves Bytes empty.
  Bytes.clear();
  std::string path;
  if (!PictureFileAllowed(Filename, &path) || !files::FileExists(path)) return false;
  return TryReadFileBytes(path, Bytes);
}

// ---------------------------------------------------------------- decoding with masks

namespace {

// The still picture of Bytes (BMP, PNG or JPEG), null for another kind; throws on errors.
std::shared_ptr<IPicture> DecodeStill(std::string_view Bytes, gdi::TBitmap* Pixels) {
  switch (KindOfImage(Bytes)) {
    case Png: {
      // PNG needs GDI+; without it the picture is treated like an unknown kind.
      if (!GDIPlusActive()) return nullptr;
      std::shared_ptr<TGpImage> img = TGpImage::FromMemory(Bytes);
      if (Pixels) *Pixels = img->Bitmap();
      return img;
    }
    case Jpg: {
      gdi::TBitmap b = DecodeJpeg(Bytes);
      if (Pixels) *Pixels = b;
      return std::make_shared<TBitmapPicture>(std::move(b));
    }
    case Bmp: {
      gdi::TBitmap b = DecodeBmp(Bytes);
      if (Pixels) *Pixels = b;
      return std::make_shared<TBitmapPicture>(std::move(b));
    }
    default:
      return nullptr;
  }
}

const gdi::TBitmap* PixelsOf(const IPicture* P) {
  // Only pictures held as plain pixels answer here; GIF images and other kinds give null.
  if (auto* b = dynamic_cast<const TBitmapPicture*>(P)) return &b->Bitmap();
  if (auto* g = dynamic_cast<const TGpImage*>(P)) return &g->Bitmap();
  return nullptr;
}

// With LLCorner asked: the mask of the lower-left colour and the picture drawn through it.
std::shared_ptr<IPicture> WithCornerMask(std::shared_ptr<IPicture> P, Transparency& Transparent,
                                         std::shared_ptr<const gdi::TBitmap>& Mask) {
  if (Transparent != Transparency::LLCorner) return P;
  const gdi::TBitmap* px = PixelsOf(P.get());
  // A picture without pixels cannot be masked: the request drops to NotTransp, and P is returned
  // unchanged.
  if (!px || px->Empty()) {
    Transparent = Transparency::NotTransp;
    return P;
  }
  auto mask = std::make_shared<gdi::TBitmap>(GetImageMask(*px, false, 0));
  Mask = mask;
  // The result is a new picture, while P keeps its pixels; Mask holds the mask the new picture was
  // drawn through.
  return std::make_shared<TBitmapPicture>(ApplyMask(*px, *mask));
}

std::string ReadWhole(TStream& Stream) {
  std::string bytes;
  std::int64_t size = Stream.Size();
  if (size <= 0) return bytes;
  // The stream is read from its start whatever its position, and the string shrinks to the bytes
  // actually delivered.
  bytes.resize(static_cast<std::size_t>(size));
  Stream.SetPosition(0);
  bytes.resize(Stream.Read(bytes.data(), bytes.size()));
  return bytes;
}

std::shared_ptr<IPicture> StillFromBytes(std::string_view Bytes, Transparency& Transparent,
                                         std::shared_ptr<const gdi::TBitmap>& Mask) {
  Mask.reset();
  // Only LLCorner survives from the request; any other value is reset to NotTransp.
  bool llCorner = Transparent == Transparency::LLCorner;
  Transparent = Transparency::NotTransp;
  // Fewer than 20 bytes is not taken as a picture.
  if (Bytes.size() < 20) return nullptr;
  try {
    std::shared_ptr<IPicture> p = DecodeStill(Bytes, nullptr);
    if (!p) return nullptr;
    if (llCorner) {
      Transparent = Transparency::LLCorner;
      p = WithCornerMask(std::move(p), Transparent, Mask);
    }
    return p;
  } catch (const std::exception&) {
    // Corrupt, cut short, too large or out of memory: no picture.
    Mask.reset();
    Transparent = Transparency::NotTransp;
    return nullptr;
  }
}

// A single-frame GIF as a still picture with its transparency.
std::shared_ptr<IPicture> StillFromGif(const TGIFImage& Gif, Transparency& Transparent,
                                       std::shared_ptr<const gdi::TBitmap>& Mask) {
  auto p = std::make_shared<TBitmapPicture>(Gif.Bitmap());
  // A GIF's own transparency wins over LLCorner.
  if (Gif.IsTransparent()) {
    Transparent = Transparency::TGif;
    Mask = std::make_shared<gdi::TBitmap>(Gif.Mask());
    return p;
  }
  return WithCornerMask(p, Transparent, Mask);
}

}  // namespace

std::shared_ptr<IPicture> GetImageAndMaskFromStream(TStream* Stream, Transparency& Transparent,
                                                    std::shared_ptr<const gdi::TBitmap>& Mask) {
  Mask.reset();
  if (!Stream) {
    Transparent = Transparency::NotTransp;
    return nullptr;
  }
  std::string bytes;
  try {
    bytes = ReadWhole(*Stream);
  } catch (const std::exception&) {
    Transparent = Transparency::NotTransp;
    return nullptr;
  }
  return StillFromBytes(bytes, Transparent, Mask);
}

bool TransparentGIF(std::string_view B, gdi::TColor& Color) {
  // Only GIF89a files with a global colour table can name a transparent colour here. For size
  // field n in the packed byte, the table holds 3 * 2^(n + 1) bytes.
  if (B.size() < 13 || cp1251::upperStr(B.substr(0, 6)) != "GIF89A") return false;
  unsigned packed = static_cast<unsigned char>(B[10]);
  if (!(packed & 0x80)) return false;
  std::size_t table = static_cast<std::size_t>(3) << ((packed & 7) + 1);
  std::size_t at = 13 + table;
  if (at + 8 > B.size()) return false;
  auto u = [&](std::size_t i) { return static_cast<unsigned char>(B[i]); };
  // The graphic control extension must start right after the table with its transparency flag set,
  // and its index must point inside the table; otherwise no colour is reported.
  if (u(at) != 0x21 || u(at + 1) != 0xF9 || !(u(at + 3) & 1)) return false;
  std::size_t idx = u(at + 6);
  if (13 + idx * 3 + 2 >= 13 + table) return false;
  Color = gdi::RGB(u(13 + idx * 3), u(13 + idx * 3 + 1), u(13 + idx * 3 + 2));
  return true;
}

std::shared_ptr<IPicture> GetImageAndMaskFromFile(std::string_view Filename,
                                                  Transparency& Transparent,
                                                  std::shared_ptr<const gdi::TBitmap>& Mask) {
  Mask.reset();
  std::string bytes;
  if (!ReadPictureFile(Filename, bytes)) {
    Transparent = Transparency::NotTransp;
    return nullptr;
  }
  ImageType kind = KindOfImage(bytes);
  // GIFs are decoded here whether animated or not, and always come back through StillFromGif.
  if (kind == Gif || kind == Gif89) {
    gdi::TColor c;
    bool found = TransparentGIF(bytes, c);
    bool nonAnimated = true;
    std::shared_ptr<TGIFImage> gif = CreateAGifFromBytes(nonAnimated, bytes);
    if (!gif) {
      Transparent = Transparency::NotTransp;
      return nullptr;
    }
    // Without a transparent colour in the file, only an LLCorner request keeps a transparency
    // mode.
    if (!found && Transparent != Transparency::LLCorner) Transparent = Transparency::NotTransp;
    return StillFromGif(*gif, Transparent, Mask);
  }
  return StillFromBytes(bytes, Transparent, Mask);
}

gdi::TBitmap GetImageFromFile(std::string_view Filename) {
  std::string bytes;
  // Gives plain pixels without masks, for BMP, JPEG and GIF only. Any other kind, a refused file
  // or a decoding error gives an empty bitmap.
  if (!ReadPictureFile(Filename, bytes)) return {};
  try {
    switch (KindOfImage(bytes)) {
      case Bmp: return DecodeBmp(bytes);
      case Jpg: return DecodeJpeg(bytes);
      case Gif:
      case Gif89: {
        bool nonAnimated;
        auto gif = CreateAGifFromBytes(nonAnimated, bytes);
        return gif ? gif->Bitmap() : gdi::TBitmap();
      }
      default: return {};
    }
  } catch (const std::exception&) {
    return {};
  }
}

// ---------------------------------------------------------------- shared pictures

namespace {

constexpr std::uint32_t Argb(std::uint32_t rgb) { return 0xFF000000u | rgb; }

// A small framed landscape: the picture that is still on its way.
gdi::TBitmap MakePlaceholder() {
  // Built pixel by pixel, earlier conditions taking precedence, with every colour opaque.
  gdi::TBitmap b(16, 16, Argb(0xC0C0C0));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      std::uint32_t c;
      if (x == 0 || y == 0 || x == 15 || y == 15) c = 0x808080;
      else if (x == 1 || y == 1 || x == 14 || y == 14) c = 0xFFFFFF;
      else if ((x - 10) * (x - 10) + (y - 5) * (y - 5) <= 4) c = 0xFFFF00;
      else if (y >= 10 - (x - 5) * (x - 5) / 6 && y >= 8) c = 0x008000;
      else c = 0x00FFFF;
      b.SetPixel(x, y, Argb(c));
    }
  return b;
}

// A page with a red cross; transparent around the page.
gdi::TBitmap MakeErrorPicture() {
  gdi::TBitmap b(16, 16, Argb(0xFFFFFF));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      std::uint32_t c = 0xFFFFFF;
      // The first condition marks the area around the page, which MakeErrorMask masks out.
      if (x < 2 || x > 13 || y < 1 || y > 14) c = 0xC0C0C0;
      else if (x == 2 || x == 13 || y == 1 || y == 14) c = 0x808080;
      else if (y >= 4 && y <= 11 && (std::abs((x - 4) - (y - 4)) <= 0 || std::abs((x - 4) - (y - 4)) == 1 ||
                                     std::abs((x - 4) + (y - 4) - 7) <= 1))
        c = 0xFF0000;
      b.SetPixel(x, y, Argb(c));
    }
  return b;
}

gdi::TBitmap MakeErrorMask() {
  // The area that MakeErrorPicture fills around the page is MaskWhite here, so ApplyMask clears
  // its alpha.
  gdi::TBitmap m(16, 16, MaskBlack);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      if (x < 2 || x > 13 || y < 1 || y > 14) m.SetPixel(x, y, MaskWhite);
  return m;
}

struct TSharedPictures {
  // Created once. IsPlaceholderPicture and IsErrorPicture compare against the identity of Def and
  // Error.
  std::shared_ptr<IPicture> Def = std::make_shared<TBitmapPicture>(MakePlaceholder());
  gdi::TBitmap ErrorMask = MakeErrorMask();
  std::shared_ptr<IPicture> Error =
      std::make_shared<TBitmapPicture>(ApplyMask(MakeErrorPicture(), ErrorMask));
  // Its address is the answer a request handler gives to say that the picture comes later.
  TMemoryStream Wait;
};

TSharedPictures& Shared() {
  // A function-local static, built on the first call; C++ runs that initialisation once even with
  // several threads.
  static TSharedPictures s;
  return s;
}

}  // namespace

IPicture* DefBitMap() { return Shared().Def.get(); }
IPicture* ErrorBitMap() { return Shared().Error.get(); }
const gdi::TBitmap& ErrorBitmapMask() { return Shared().ErrorMask; }
std::shared_ptr<IPicture> DefBitMapShared() { return Shared().Def; }
std::shared_ptr<IPicture> ErrorBitMapShared() { return Shared().Error; }
bool IsPlaceholderPicture(const IPicture* P) { return P && P == DefBitMap(); }
bool IsErrorPicture(const IPicture* P) { return P && P == ErrorBitMap(); }
TMemoryStream* WaitStream() { return &Shared().Wait; }

// ---------------------------------------------------------------- the picture cache

void ParallelFor(std::size_t Count, const std::function<void(std::size_t)>& Fn) {
  // At most one worker per item, and at least one even when the hardware count is unknown (0).
  // With Count 0 nothing runs.
  const std::size_t workers =
      std::min<std::size_t>(Count, std::max(1u, std::thread::hardware_concurrency()));
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    // Each thread takes the next unclaimed index from the shared counter until all are handed out,
    // so every index runs exactly once.
    for (std::size_t i; (i = next.fetch_add(1)) < Count;) Fn(i);
  };
  std::vector<std::thread> threads;
  for (std::size_t k = 1; k < workers; ++k) {
    try {
      threads.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // no more threads: this one does the rest
    }
  }
  // The calling thread works too, then waits for the others, so every call of Fn has finished on
  // return. Fn runs concurrently for distinct indices and must catch its own exceptions, since one
  // leaving a std::thread ends the program.
  run();
  for (std::thread& t : threads) t.join();
}

std::size_t PictureBytes(const IPicture* P) {
  // An estimate at 4 bytes a pixel: plain pixels by their count, GIFs by frame count times size
  // with at least one frame, others by their reported size.
  if (!P) return 0;
  if (const gdi::TBitmap* px = PixelsOf(P)) return px->Pixels().size() * 4;
  if (auto* gif = dynamic_cast<const TGIFImage*>(P))
    return static_cast<std::size_t>(std::max(1, gif->NumFrames())) * static_cast<std::size_t>(gif->Width()) *
           static_cast<std::size_t>(gif->Height()) * 4;
  return static_cast<std::size_t>(std::max(0, P->Width())) * static_cast<std::size_t>(std::max(0, P->Height())) * 4;
}

std::size_t TBitmapItem::Bytes() const {
  std::size_t n = PictureBytes(MImage.get());
  // A masked picture counts only when it is a separate object.
  if (MaskedImage && MaskedImage != MImage) n += PictureBytes(MaskedImage.get());
  if (Mask) n += Mask->Pixels().size() * 4;
  return n;
}

long TBitmapItem::UsageCount() const {
  long n = 0;
  // use_count minus the cache's own reference. 0 means nothing outside the cache holds the
  // picture, and only then may it be evicted.
  if (MImage) n += MImage.use_count() - 1;
  if (MaskedImage) n += MaskedImage.use_count() - 1;
  return n;
}

// GDI+ starts with the list, before anything can be decoded through it.
TStringBitmapList::TStringBitmapList() { InitializeGDIPlus(); }

TStringBitmapList::~TStringBitmapList() {
  // Entries are cleared before GDI+ is closed, so GDI+ pictures are released while it still runs.
  Clear();
  CloseGDIPlus();
}

std::string TStringBitmapList::KeyOf(std::string_view Name) {
  // Names differing only in case or surrounding blanks share an entry: " a.gif" and "A.GIF" both
  // give the key "A.GIF".
  return cp1251::upperStr(rtl::Trim(Name));
}

TBitmapItem* TStringBitmapList::Find(std::string_view Key) const {
  auto it = fItems.find(std::string(Key));
  return it == fItems.end() ? nullptr : it->second.get();
}

TBitmapItem* TStringBitmapList::AddObject(const std::string& Key, std::unique_ptr<TBitmapItem> Item) {
  // An existing entry under Key is kept and the new item discarded; the pointer returned is always
  // the entry in the map.
  auto [it, added] = fItems.emplace(Key, std::move(Item));
  (void)added;
  return it->second.get();
}

std::shared_ptr<IPicture> TStringBitmapList::GetImage(TBitmapItem& Item) {
  // Taking a picture makes its entry the youngest again.
  Item.AccessCount = 0;
  return Item.MImage;
}

void TStringBitmapList::BumpAndCheck() {
  struct TUnused {
    int Age;
    std::size_t Bytes;
    std::map<std::string, std::unique_ptr<TBitmapItem>>::iterator At;
  };
  std::size_t total = 0;
  std::vector<TUnused> unused;
  for (auto it = fItems.begin(); it != fItems.end(); ++it) {
    TBitmapItem& item = *it->second;
    // Every entry ages by one on each call.
    ++item.AccessCount;
    const std::size_t bytes = item.Bytes();
    total += bytes;
    if (item.UsageCount() < 1) unused.push_back({item.AccessCount, bytes, it});
  }
  // Nothing is evicted while the total stays within MemoryLimit.
  if (total <= MemoryLimit) return;
  // The longest untaken go first, until the rest fits.
  std::stable_sort(unused.begin(), unused.end(), [](const auto& a, const auto& b) { return a.Age > b.Age; });
  // The oldest unheld entries go first, ties in key order. Held entries are never removed, so the
  // total may stay above the limit; erasing one map entry leaves the other saved iterators valid.
  for (const TUnused& u : unused) {
    if (total <= MemoryLimit) break;
    // The min keeps total from wrapping below zero.
    total -= std::min(total, u.Bytes);
    fItems.erase(u.At);
  }
}

std::size_t TStringBitmapList::TotalBytes() const {
  std::size_t total = 0;
  for (const auto& e : fItems) total += e.second->Bytes();
  return total;
}

void TStringBitmapList::SetCacheCount(int N) {
  // Unheld entries older than N are dropped at once, before the new count is stored.
  std::erase_if(fItems, [N](const auto& e) {
    return e.second->UsageCount() < 1 && e.second->AccessCount > N;
  });
  MaxCache = N;
}

void TStringBitmapList::PurgeCache() {
  // Every entry that nothing outside holds is dropped; held ones stay.
  std::erase_if(fItems, [](const auto& e) { return e.second->UsageCount() < 1; });
}

void TStringBitmapList::Clear() { fItems.clear(); }

std::vector<std::string> TStringBitmapList::Keys() const {
  std::vector<std::string> k;
  for (const auto& e : fItems) k.push_back(e.first);
  return k;
}

TStringBitmapList& BitmapList() {
  static TStringBitmapList list;
  return list;
}

void ResetPictureState() {
  // Restores the starting values: an empty cache, MaxCache 4, a 256 MiB limit, misses remembered
  // and prefetches decoded together.
  TStringBitmapList& list = BitmapList();
  list.Clear();
  list.MaxCache = 4;
  list.MemoryLimit = std::size_t{256} << 20;
  TDocumentPictures::RememberMisses = true;
  TDocumentPictures::DecodeTogether = true;
}

// ---------------------------------------------------------------- getting a picture

std::shared_ptr<IPicture> DecodePictureStream(TStream& Stream, Transparency& Transparent,
                                              std::shared_ptr<const gdi::TBitmap>& Mask) {
  Mask.reset();
  std::string bytes;
  try {
    bytes = ReadWhole(Stream);
  } catch (const std::exception&) {
    Transparent = Transparency::NotTransp;
    return nullptr;
  }
  return DecodePictureBytes(bytes, Transparent, Mask);
}

std::shared_ptr<IPicture> DecodePictureBytes(std::string_view bytes, Transparency& Transparent,
                                             std::shared_ptr<const gdi::TBitmap>& Mask) {
  Mask.reset();
  // Animated GIFs come back as the GIF object itself and single-frame ones as stills. A GIF that
  // cannot be built falls through to StillFromBytes, which has no decoder for it and returns null.
  ImageType kind = KindOfImage(bytes);
  if (kind == Gif || kind == Gif89) {
    bool nonAnimated = true;
    if (auto gif = CreateAGifFromBytes(nonAnimated, bytes)) {
      if (!nonAnimated) {
        Transparent = gif->IsTransparent() ? Transparency::TGif : Transparency::NotTransp;
        return gif;
      }
      return StillFromGif(*gif, Transparent, Mask);
    }
  }
  return StillFromBytes(bytes, Transparent, Mask);
}

std::shared_ptr<IPicture> GetTheBitmap(const std::string& Name, const TImageRequest& Request,
                                       Transparency& Transparent,
                                       std::shared_ptr<const gdi::TBitmap>& AMask,
                                       bool& FromCache, bool& Delay) {
  AMask.reset();
  Delay = false;
  FromCache = false;
  // Out-parameters are reset first, so every return leaves them meaningful.
  if (Name.empty()) return nullptr;
  TStringBitmapList& list = BitmapList();
  const std::string key = TStringBitmapList::KeyOf(Name);

  // Cached entries are used without asking the handler or reading the file again.
  if (TBitmapItem* item = list.Find(key)) {
    FromCache = true;
    std::shared_ptr<IPicture> pic = list.GetImage(*item);
    // GIF objects come back with the transparency stored for them and no mask.
    if (dynamic_cast<TGIFImage*>(pic.get())) {
      Transparent = item->Transp;
      return pic;
    }
    // An entry with the GIF's own transparency comes back with its mask, whatever the caller
    // asked.
    if (item->Transp == Transparency::TGif) {
      Transparent = Transparency::TGif;
    } else if (Transparent == Transparency::LLCorner) {
      // The masked version is built on the first LLCorner request and kept in the entry. When no
      // mask can be made, the plain picture stands in as MaskedImage and AMask stays null.
      if (!item->MaskedImage) {
        Transparency t = Transparency::LLCorner;
        std::shared_ptr<const gdi::TBitmap> m;
        item->MaskedImage = WithCornerMask(item->MImage, t, m);
        if (m) {
          item->Mask = m;
          item->Transp = Transparency::LLCorner;
        }
      }
      AMask = item->Mask;
      return item->MaskedImage;
    }
    // Otherwise the plain picture comes back with whatever mask the entry holds, and Transparent
    // as the caller set it.
    AMask = item->Mask;
    return pic;
  }

  std::shared_ptr<IPicture> pic;
  std::shared_ptr<const gdi::TBitmap> mask;
  Transparency asked = Transparent;
  if (Request) {
    TStream* s = Request(Name);
    // WaitStream means the answer comes later: Delay is set and nothing is cached. A null or empty
    // stream is not cached either, so the next call asks again.
    if (s == WaitStream()) {
      Delay = true;
      return nullptr;
    }
    if (!s || s->Size() <= 0) return nullptr;
    pic = DecodePictureStream(*s, Transparent, mask);
  } else {
    std::string lower = cp1251::lowerStr(Name);
    // Without a handler, names ending in .gif in any case go through CreateAGif first. Other
    // names, or a GIF that failed, are read as files with the transparency the caller asked for.
    if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".gif") == 0) {
      bool nonAnimated = true;
      if (auto gif = CreateAGif(Name, nonAnimated)) {
        if (!nonAnimated) {
          Transparent = gif->IsTransparent() ? Transparency::TGif : Transparency::NotTransp;
          pic = gif;
        } else {
          pic = StillFromGif(*gif, Transparent, mask);
        }
      }
    }
    if (!pic) {
      Transparent = asked;
      pic = GetImageAndMaskFromFile(Name, Transparent, mask);
    }
  }
  if (!pic) return nullptr;
  // Only decoded pictures are cached, under the normalised key.
  CacheDecoded(key, pic, Transparent, mask);
  AMask = mask;
  return pic;
}

void CacheDecoded(const std::string& Key, const std::shared_ptr<IPicture>& Pic, Transparency Transparent,
                  const std::shared_ptr<const gdi::TBitmap>& Mask) {
  auto item = std::make_unique<TBitmapItem>();
  // A transparency mode is recorded only when it comes with a mask or is the GIF's own.
  item->Transp = Mask || Transparent == Transparency::TGif ? Transparent : Transparency::NotTransp;
  item->Mask = Mask;
  // For an LLCorner picture with a mask, MImage becomes a separate picture built from Pic's
  // pixels, and MaskedImage is Pic itself, so later LLCorner requests find the masked one ready.
  if (Transparent == Transparency::LLCorner && Mask) {
    // The cache keeps the plain picture; the masked one is what this caller draws.
    const gdi::TBitmap* px = PixelsOf(Pic.get());
    item->MImage = px ? std::make_shared<TBitmapPicture>(*px) : Pic;
    item->MaskedImage = Pic;
  } else {
    item->MImage = Pic;
  }
  BitmapList().AddObject(Key, std::move(item));
}

bool CacheStreamImage(const std::string& Src, TStream* Stream) {
  TStringBitmapList& list = BitmapList();
  const std::string key = TStringBitmapList::KeyOf(Src);
  // An entry already cached counts as success without reading the stream.
  if (list.Find(key)) return true;
  if (!Stream || Stream == WaitStream() || Stream->Size() <= 0) return false;
  // Stream pictures cached here carry no LLCorner mask; a later LLCorner request builds one in
  // GetTheBitmap.
  Transparency t = Transparency::NotTransp;
  std::shared_ptr<const gdi::TBitmap> mask;
  std::shared_ptr<IPicture> pic = DecodePictureStream(*Stream, t, mask);
  if (!pic) return false;
  CacheDecoded(key, pic, t, mask);
  return true;
}

// ---------------------------------------------------------------- pictures of a document

TDocumentPictures::~TDocumentPictures() { Clear(); }

IPicture* TDocumentPictures::GetPicture(const std::string& Src, Transparency Asked, bool Animate) {
  const std::string key = TStringBitmapList::KeyOf(Src);
  // A blank name gives the error picture at once.
  if (key.empty()) return ErrorBitMap();
  // A pending name returns null until its picture has reached the cache. A remembered miss returns
  // the error picture without asking again.
  if (fPending.count(key) && !BitmapList().Find(key)) return nullptr;
  if (fMissing.count(key)) return ErrorBitMap();
  Transparency t = Asked;
  std::shared_ptr<const gdi::TBitmap> mask;
  bool fromCache = false, delay = false;
  std::shared_ptr<IPicture> pic;
  try {
    pic = GetTheBitmap(Src, OnImageRequest, t, mask, fromCache, delay);
  } catch (const std::exception&) {
    pic.reset();  // a failing handler counts as a missing picture
  }
  // The handler answered "later": the name becomes pending and null is returned.
  if (delay) {
    fPending.insert(key);
    return nullptr;
  }
  fPending.erase(key);
  if (!pic) {
    // With RememberMisses off, a failed name is asked for again on the next call.
    if (RememberMisses) fMissing.insert(key);
    return ErrorBitMap();
  }
  if (auto gif = std::dynamic_pointer_cast<TGIFImage>(pic)) {
    // Every occurrence animates on its own.
    std::shared_ptr<TGIFImage> copy = TGIFImage::CreateCopy(gif);
    fHeld.push_back(copy);
    if (Animate) {
      copy->SetAnimate(true, Animator.Clock ? Animator.Clock() : GifTickCount());
      Animator.Add(copy.get());
    }
    return copy.get();
  }
  // Holding the picture keeps its UsageCount above zero, so the cache cannot evict it while the
  // document keeps it; the returned pointer stays valid until Clear.
  fHeld.push_back(pic);
  return pic.get();
}

void TDocumentPictures::Prefetch(const std::vector<std::string>& Srcs) {
  // Does nothing without a request handler or with DecodeTogether off.
  if (!OnImageRequest || !DecodeTogether) return;
  struct TJob {
    std::string Key, Bytes;
    Transparency T = Transparency::NotTransp;
    std::shared_ptr<IPicture> Pic;
    std::shared_ptr<const gdi::TBitmap> Mask;
  };
  std::vector<TJob> jobs;
  std::set<std::string> seen;
  for (const std::string& src : Srcs) {
    std::string key = TStringBitmapList::KeyOf(src);
    // Each key is handled once; names already pending, missing or cached are skipped.
    if (key.empty() || !seen.insert(key).second) continue;
    if (fPending.count(key) || fMissing.count(key) || BitmapList().Find(key)) continue;
    TStream* s = nullptr;
    try {
      s = OnImageRequest(src);
      if (s == WaitStream()) {
        fPending.insert(key);
      } else if (!s || s->Size() <= 0) {
        if (RememberMisses) fMissing.insert(key);
      } else {
        // The handler's stream may be overwritten by its next answer: taken now.
        TJob job;
        job.Key = std::move(key);
        job.Bytes = ReadWhole(*s);
        jobs.push_back(std::move(job));
      }
    } catch (const std::exception&) {
      // Left to GetPicture, which treats a failing handler as a missing picture.
    }
  }
  // Workers touch only their own job, and Bytes is freed as soon as its picture is decoded.
  ParallelFor(jobs.size(), [&jobs](std::size_t i) {
    TJob& j = jobs[i];
    try {
      j.Pic = DecodePictureBytes(j.Bytes, j.T, j.Mask);
    } catch (...) {
      j.Pic.reset();  // out of memory: no picture, as in GetPicture
    }
    std::string().swap(j.Bytes);
  });
  // The cache and the sets change on this thread only, after every worker has finished.
  for (TJob& j : jobs) {
    if (j.Pic)
      CacheDecoded(j.Key, j.Pic, j.T, j.Mask);
    else if (RememberMisses)
      fMissing.insert(j.Key);
  }
}

bool TDocumentPictures::IsPending(const std::string& Src) const {
  return fPending.count(TStringBitmapList::KeyOf(Src)) != 0;
}

bool TDocumentPictures::InsertImage(const std::string& Src, TStream* Stream) {
  const std::string key = TStringBitmapList::KeyOf(Src);
  // Decoded only when someone here waits for it.
  if (!fPending.count(key) || !CacheStreamImage(Src, Stream)) return false;
  fPending.erase(key);
  return true;
}

void TDocumentPictures::Clear() {
  // The animator is cleared before the held pictures, since it points at GIF copies that fHeld
  // keeps alive.
  Animator.Clear();
  fHeld.clear();
  fPending.clear();
  fMissing.clear();
}
