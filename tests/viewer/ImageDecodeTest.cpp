// Still pictures: kind detection, BMP, JPEG (libjpeg) and PNG (the platform module),
// masks and transparency, damaged and enormous files, the picture cache and the pictures
// of a document. JPEG and PNG fixtures are made here with the libraries' encoders.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "platform/Files.h"
#include "platform/GdiFake.h"
#include "platform/GdiPlus.h"
#include "platform/Stream.h"
#include "viewer/GdipLoader.h"
#include "viewer/GifDecoder.h"
#include "viewer/ImgUtil.h"

namespace {

// Builds an expected pixel in the 0xAARRGGBB layout the decoders' Pixels use, opaque unless an
// alpha is given.
uint32_t Argb(uint32_t rgb, uint32_t a = 0xFF) { return (a << 24) | (rgb & 0xFFFFFF); }

// ---------------------------------------------------------------- BMP writer

void Put16(std::string& s, uint32_t v) {
  // BMP fields are little-endian: low byte first.
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
  // Low half first, so a 32-bit field is also little-endian.
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// Describes a BMP for MakeBmp to write. The defaults give a 3 x 2, 24-bit, bottom-up picture with
// a 40-byte header.
struct TBmpDesc {
  int W = 3, H = 2, Bpp = 24;
  bool TopDown = false;
  bool Core = false;                 // 12-byte header
  uint32_t Compression = 0;
  std::vector<uint32_t> Masks;       // bit fields
  std::vector<uint32_t> Palette;     // 0xRRGGBB
  uint32_t HeaderSize = 40;          // above 40: Masks (red, green, blue, alpha) inside it
  std::function<uint32_t(int, int)> Value;  // palette index, or the packed pixel value
  std::string Rle;                   // compressed data instead of Value
};

// Writes a 14-byte file header, the info header (with masks and palette), then either the rows
// built from Value or the given RLE data as they are.
std::string MakeBmp(const TBmpDesc& b) {
  std::string pixels;
  if (!b.Rle.empty()) {
    pixels = b.Rle;
  } else {
    // Rows are padded to a multiple of 4 bytes. At 3 pixels and 24 bits that is 72 bits, rounded
    // up to 96, so 12 bytes with 3 of padding.
    const int stride = ((b.W * b.Bpp + 31) / 32) * 4;
    for (int line = 0; line < b.H; ++line) {
      int y = b.TopDown ? line : b.H - 1 - line;
      std::string row(static_cast<std::size_t>(stride), '\0');
      for (int x = 0; x < b.W; ++x) {
        uint32_t v = b.Value(x, y);
        switch (b.Bpp) {
          // At 1 bit the leftmost pixel takes the high bit of its byte. At 4 bits an even x takes
          // the high nibble.
          case 1: row[x / 8] = static_cast<char>(row[x / 8] | (v << (7 - x % 8))); break;
          case 4: row[x / 2] = static_cast<char>(row[x / 2] | (x % 2 ? v : v << 4)); break;
          case 8: row[x] = static_cast<char>(v); break;
          case 16: row[2 * x] = static_cast<char>(v); row[2 * x + 1] = static_cast<char>(v >> 8); break;
          case 24:
            // Low byte first, so a 0xRRGGBB value is stored as blue, green, red.
            for (int k = 0; k < 3; ++k) row[3 * x + k] = static_cast<char>(v >> (8 * k));
            break;
          case 32:
            for (int k = 0; k < 4; ++k) row[4 * x + k] = static_cast<char>(v >> (8 * k));
            break;
        }
      }
      pixels += row;
    }
  }
  std::string info;
  if (b.Core) {
    Put32(info, 12);
    // The 12-byte core header has 16-bit width and height and no way to say top-down.
    Put16(info, b.W);
    Put16(info, b.H);
    Put16(info, 1);
    Put16(info, b.Bpp);
  } else {
    Put32(info, b.HeaderSize);
    Put32(info, b.W);
    // A negative height marks a top-down picture.
    Put32(info, static_cast<uint32_t>(b.TopDown ? -b.H : b.H));
    Put16(info, 1);
    Put16(info, b.Bpp);
    Put32(info, b.Compression);
    // The image-size field counts only the pixel or RLE bytes.
    Put32(info, static_cast<uint32_t>(pixels.size()));
    Put32(info, 2835);
    Put32(info, 2835);
    // Colours used equals the palette length. The following field, important colours, is left 0.
    Put32(info, static_cast<uint32_t>(b.Palette.size()));
    Put32(info, 0);
    // Masks follow the first 40 bytes. With HeaderSize 40 they sit between header and palette.
    // With a bigger header, the resize pads the header to its size, so the masks end up inside it.
    for (uint32_t m : b.Masks) Put32(info, m);
    if (b.HeaderSize > 40) info.resize(b.HeaderSize, '\0');
  }
  for (uint32_t c : b.Palette) {
    info += static_cast<char>(c & 0xFF);
    info += static_cast<char>((c >> 8) & 0xFF);
    info += static_cast<char>((c >> 16) & 0xFF);
    // Palette entries are blue, green, red, plus a zero byte, except after a core header, where
    // entries have 3 bytes.
    if (!b.Core) info += '\0';
  }
  std::string s = "BM";
  Put32(s, static_cast<uint32_t>(14 + info.size() + pixels.size()));
  Put32(s, 0);
  // The pixel-data offset counts the file header plus the info header with its masks and palette.
  Put32(s, static_cast<uint32_t>(14 + info.size()));
  return s + info + pixels;
}

// ---------------------------------------------------------------- JPEG and PNG encoders

struct TJpegDesc {
  int W = 16, H = 16;
  int Components = 3;
  J_COLOR_SPACE Space = JCS_RGB;
  bool Progressive = false;
  std::function<std::vector<uint8_t>(int, int)> Sample;
};

// Compresses with libjpeg into a memory buffer at quality 100. Sample must return Components bytes
// for each pixel.
std::string EncodeJpeg(const TJpegDesc& j) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(j.W);
  c.image_height = static_cast<JDIMENSION>(j.H);
  c.input_components = j.Components;
  c.in_color_space = j.Space;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  // Sampling factor 1 on every component turns chroma subsampling off, so colour changes at the
  // 8-pixel quadrant borders are not blurred across them.
  for (int i = 0; i < c.num_components; ++i) {
    c.comp_info[i].h_samp_factor = 1;
    c.comp_info[i].v_samp_factor = 1;
  }
  // Progression is requested after jpeg_set_defaults, which would otherwise reset the scan script.
  if (j.Progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<std::size_t>(j.W * j.Components));
  // next_scanline is advanced by jpeg_write_scanlines, one row per call.
  while (c.next_scanline < c.image_height) {
    int y = static_cast<int>(c.next_scanline);
    for (int x = 0; x < j.W; ++x) {
      std::vector<uint8_t> s = j.Sample(x, y);
      std::copy(s.begin(), s.end(), row.begin() + x * j.Components);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The bytes are copied out before the buffer that jpeg_mem_dest allocated is freed.
  std::string bytes(reinterpret_cast<char*>(out), size);
  free(out);
  return bytes;
}

// Describes a PNG for EncodePng. The defaults give a 4 x 3 picture at 8 bits with RGBA colour.
struct TPngDesc {
  int W = 4, H = 3;
  int ColorType = PNG_COLOR_TYPE_RGB_ALPHA;
  int Depth = 8;
  bool Interlace = false;
  std::vector<uint32_t> Palette;    // 0xRRGGBB
  std::vector<uint8_t> Trns;        // palette alpha
  std::vector<uint16_t> TrnsColour; // the transparent grey (one value) or RGB colour (three)
  std::function<std::vector<uint8_t>(int, int)> Sample;  // one pixel's samples at Depth
};

void PngWrite(png_structp png, png_bytep data, png_size_t n) {
  // Appends what libpng writes to the std::string registered as its I/O pointer.
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}
// Nothing to flush: the output is a string in memory.
void PngFlush(png_structp) {}

std::string EncodePng(const TPngDesc& p) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, PngWrite, PngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(p.W), static_cast<png_uint_32>(p.H), p.Depth, p.ColorType,
               p.Interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> pal;
  // Palette entries are split from 0xRRGGBB into libpng's red, green, blue bytes.
  for (uint32_t c : p.Palette)
    pal.push_back(png_color{static_cast<png_byte>(c >> 16), static_cast<png_byte>(c >> 8), static_cast<png_byte>(c)});
  if (!pal.empty()) png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
  std::vector<png_byte> trns(p.Trns.begin(), p.Trns.end());
  // A tRNS chunk with an alpha for each of the first palette entries.
  if (!trns.empty()) png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), nullptr);
  if (!p.TrnsColour.empty()) {
    png_color_16 c{};
    // A one-value key is the transparent grey. A three-value key also sets red, green and blue.
    c.gray = p.TrnsColour[0];
    if (p.TrnsColour.size() == 3) {
      c.red = p.TrnsColour[0];
      c.green = p.TrnsColour[1];
      c.blue = p.TrnsColour[2];
    }
    png_set_tRNS(png, info, nullptr, 0, &c);
  }
  png_write_info(png, info);
  // Pack the samples of each row at the bit depth (big-endian within bytes).
  std::vector<std::vector<png_byte>> rows;
  for (int y = 0; y < p.H; ++y) {
    std::vector<png_byte> row;
    // bit is declared per row, so each row starts on a byte boundary, as PNG rows do.
    int bit = 0;
    for (int x = 0; x < p.W; ++x)
      for (uint8_t v : p.Sample(x, y)) {
        if (p.Depth >= 8) {
          row.push_back(v);
          if (p.Depth == 16) row.push_back(v);  // 16-bit: the same byte twice
          continue;
        }
        // A new byte is started whenever the previous one is full.
        if (bit == 0) row.push_back(0);
        // Samples fill each byte from its high bits down: at Depth 2, offsets 0, 2, 4 and 6 shift
        // by 6, 4, 2 and 0.
        row.back() = static_cast<png_byte>(row.back() | (v << (8 - p.Depth - bit)));
        bit = (bit + p.Depth) % 8;
      }
    rows.push_back(row);
  }
  std::vector<png_bytep> ptrs;
  for (auto& r : rows) ptrs.push_back(r.data());
  png_write_image(png, ptrs.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The pixels of a decoded still picture.
std::vector<uint32_t> PixelsOf(const IPicture* p) {
  // Only bitmap pictures and GDI+ images yield pixels. Any other picture kind gives an empty
  // vector, which then fails the comparison it is used in.
  if (auto* b = dynamic_cast<const TBitmapPicture*>(p)) return b->Bitmap().Pixels();
  if (auto* g = dynamic_cast<const TGpImage*>(p)) return g->Bitmap().Pixels();
  return {};
}
std::vector<uint32_t> PixelsOf(const std::shared_ptr<IPicture>& p) { return PixelsOf(p.get()); }

// Decodes through the same stream entry point the program uses and drops the mask. A null result
// means no picture.
std::shared_ptr<IPicture> Decode(const std::string& bytes,
                                 Transparency t = Transparency::NotTransp) {
  // The program starts the PNG loader with the picture cache; a test run alone must too.
  static const bool started = (InitializeGDIPlus(), true);
  (void)started;
  TMemoryStream s(bytes);
  std::shared_ptr<const gdi::TBitmap> mask;
  return DecodePictureStream(s, t, mask);
}

// Peak resident memory since the process started, which Linux reports in kilobytes. Being a peak,
// it can only grow, so a difference measures new highs.
long MaxRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Fixtures shared by several tests.
std::string SmallBmp24() {
  TBmpDesc b;
  b.W = 4;  // 12-byte rows: no padding
  // Each pixel gets a colour of its own, so a misplaced pixel or channel shows in the comparison.
  b.Value = [](int x, int y) { return static_cast<uint32_t>(x * 0x402000 + y * 0x000080 + 0x10); };
  return MakeBmp(b);
}

std::string SmallJpeg() {
  TJpegDesc j;
  // 16 x 16, in four 8 x 8 quadrants: red full on the left half, green full on the top half, blue
  // fixed.
  j.Sample = [](int x, int y) {
    return std::vector<uint8_t>{static_cast<uint8_t>(x < 8 ? 255 : 0), static_cast<uint8_t>(y < 8 ? 255 : 0), 40};
  };
  return EncodeJpeg(j);
}

// 2 x 1 GIF89a: black, and red as the transparent colour.
std::string SmallGif() {
  // The length is given because the bytes contain zeros, which would end a literal read as a C
  // string.
  return std::string("GIF89a\x02\x00\x01\x00\x80\x00\x00"
                     "\x00\x00\x00\xFF\x00\x00"
                     "\x21\xF9\x04\x01\x00\x00\x01\x00"
                     "\x2C\x00\x00\x00\x00\x02\x00\x01\x00\x00"
                     "\x02\x02\x44\x0A\x00;", 43);
}

std::string SmallPng() {
  TPngDesc p;
  // 4 x 3, with alpha falling as x grows: 255, 175, 95, 15.
  p.Sample = [](int x, int y) {
    return std::vector<uint8_t>{static_cast<uint8_t>(x * 60), static_cast<uint8_t>(y * 100), 7,
                                static_cast<uint8_t>(255 - x * 80)};
  };
  return EncodePng(p);
}

}  // namespace

// ---------------------------------------------------------------- kinds

TEST(ImageKind, DetectedBySignature) {
  struct TCase {
    std::string Start;
    ImageType Kind;
  };
  // A kind is recognized only from a long enough, case-exact prefix: "GIF8" is enough for a GIF
  // and "GIF" is not, and a cut PNG or JPEG signature gives NoImage.
  const TCase cases[] = {
      {"GIF89a", Gif89},          {"GIF87a", Gif},       {"GIF8", Gif},
      {"GIF", NoImage},           {"gif89a", NoImage},   {"BM\x36\x00", Bmp},
      {"B", NoImage},             {"\x89PNG\r\n", Png},  {"\x89PN", NoImage},
      {"\xFF\xD8\xFF\xE0", Jpg},  {"\xFF", NoImage},     {"", NoImage},
      {"<html>", NoImage},
  };
  for (const auto& c : cases) EXPECT_EQ(KindOfImage(c.Start), c.Kind) << c.Start;
}

// ---------------------------------------------------------------- BMP

TEST(BmpDecoder, EveryLayoutDecodesToItsPixels) {
  const std::vector<uint32_t> pal = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x808080};
  // Index (x + 3y) mod colours, so with 6 colours each pixel of the 3 x 2 picture uses a different
  // entry.
  auto indexed = [&](int colours) {
    return [colours](int x, int y) { return static_cast<uint32_t>((x + y * 3) % colours); };
  };
  // Expected pixels, top row first, in the order Pixels returns them.
  auto expectIndexed = [&](int colours, int w = 3, int h = 2) {
    std::vector<uint32_t> v;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) v.push_back(Argb(pal[static_cast<std::size_t>((x + y * 3) % colours)]));
    return v;
  };
  auto rgb = [](int x, int y) { return static_cast<uint32_t>(0x102030 + x * 0x400000 + y * 0x004000); };
  std::vector<uint32_t> expectRgb;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) expectRgb.push_back(Argb(rgb(x, y)));
  // 5-bit channels widened by repeating their high bits.
  auto five = [](uint32_t v) { return (v << 3) | (v >> 2); };
  auto six = [](uint32_t v) { return (v << 2) | (v >> 4); };
  std::vector<uint32_t> expect555, expect565;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      // red runs 3, 12, 21 and green 1, 18, with blue at 31, all within 5 bits. At x = 2, red 21
      // widens to (21 << 3) | (21 >> 2) = 173.
      uint32_t r = static_cast<uint32_t>(x * 9 + 3), g = static_cast<uint32_t>(y * 17 + 1), b = 31;
      expect555.push_back(Argb(five(r) << 16 | five(g) << 8 | five(b)));
      // For 5-6-5 the written green is doubled to fill 6 bits, so it widens with six.
      expect565.push_back(Argb(five(r) << 16 | six(g * 2) << 8 | five(b)));
    }

  struct TCase {
    const char* Name;
    TBmpDesc Desc;
    std::vector<uint32_t> Expect;
  };
  std::vector<TCase> cases;
  // Each case starts from the default description and lets change edit it, so only the differences
  // are written out.
  auto add = [&](const char* name, auto change, std::vector<uint32_t> expect) {
    TBmpDesc b;
    change(b);
    cases.push_back({name, b, std::move(expect)});
  };
  add("1 bit", [&](TBmpDesc& b) { b.Bpp = 1; b.Palette = {pal[0], pal[1]}; b.Value = indexed(2); }, expectIndexed(2));
  add("4 bits", [&](TBmpDesc& b) { b.Bpp = 4; b.Palette = pal; b.Value = indexed(6); }, expectIndexed(6));
  add("8 bits", [&](TBmpDesc& b) { b.Bpp = 8; b.Palette = pal; b.Value = indexed(6); }, expectIndexed(6));
  add("8 bits top-down", [&](TBmpDesc& b) { b.Bpp = 8; b.Palette = pal; b.Value = indexed(6); b.TopDown = true; },
      expectIndexed(6));
  add("8 bits core header", [&](TBmpDesc& b) { b.Bpp = 8; b.Core = true; b.Palette = pal; b.Value = indexed(6); },
      expectIndexed(6));
  add("24 bits", [&](TBmpDesc& b) { b.Value = rgb; }, expectRgb);
  // 32 bits without bit fields: the top byte 0x12 must not become alpha, and the pixels stay
  // opaque.
  add("32 bits, alpha byte ignored", [&](TBmpDesc& b) { b.Bpp = 32; b.Value = [&](int x, int y) { return rgb(x, y) | 0x12000000u; }; },
      expectRgb);
  // 16 bits without compression is read as 5-5-5, with the top bit unused.
  add("16 bits 5-5-5", [&](TBmpDesc& b) {
        b.Bpp = 16;
        b.Value = [](int x, int y) { return static_cast<uint32_t>((x * 9 + 3) << 10 | (y * 17 + 1) << 5 | 31); };
      }, expect555);
  add("16 bits 5-6-5 bit fields", [&](TBmpDesc& b) {
        b.Bpp = 16;
        b.Compression = 3;
        b.Masks = {0xF800, 0x07E0, 0x001F};
        b.Value = [](int x, int y) { return static_cast<uint32_t>((x * 9 + 3) << 11 | ((y * 17 + 1) * 2) << 5 | 31); };
      }, expect565);
  // Shuffled masks: red sits in bits 8 to 15, green in 16 to 23, blue in 24 to 31, and the packing
  // below follows them.
  add("32 bits bit fields", [&](TBmpDesc& b) {
        b.Bpp = 32;
        b.Compression = 3;
        b.Masks = {0x0000FF00, 0x00FF0000, 0xFF000000};
        b.Value = [&](int x, int y) {
          uint32_t c = rgb(x, y);
          return ((c >> 16) & 0xFF) << 8 | ((c >> 8) & 0xFF) << 16 | (c & 0xFF) << 24;
        };
      }, expectRgb);
  // RLE8, bottom-up: line 0 is the bottom row. Run of 2 x index 1, absolute (2, 3, 4) ...
  add("RLE8", [&](TBmpDesc& b) {
        // Compression 1 is RLE8 and 2 is RLE4. The expected vectors list the top row first, while
        // the RLE data begins with the bottom row.
        b.Bpp = 8;
        b.Compression = 1;
        b.Palette = pal;
        b.Rle = std::string("\x02\x01\x01\x02\x00\x00", 6) +          // bottom: 1 1 2
                std::string("\x00\x03\x03\x04\x05\x00\x00\x00", 8) +  // top: 3 4 5 (absolute, padded)
                std::string("\x00\x01", 2);
      }, {Argb(pal[3]), Argb(pal[4]), Argb(pal[5]), Argb(pal[1]), Argb(pal[1]), Argb(pal[2])});
  add("RLE4 with delta", [&](TBmpDesc& b) {
        b.Bpp = 4;
        b.Compression = 2;
        b.Palette = pal;
        b.Rle = std::string("\x03\x12\x00\x00", 4) +   // bottom: 1 2 1
                std::string("\x00\x02\x02\x00", 4) +   // delta: 2 right on the top row
                std::string("\x01\x50\x00\x01", 4);    // one pixel of 5, end
      }, {0, 0, Argb(pal[5]), Argb(pal[1]), Argb(pal[2]), Argb(pal[1])});  // skipped: transparent

  // Every case is 3 x 2, so the size asserts hold for all of them and a wrong size stops before
  // the pixel comparison.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string bytes = MakeBmp(c.Desc);
    EXPECT_EQ(KindOfImage(bytes), Bmp);
    gdi::TBitmap b;
    ASSERT_NO_THROW(b = DecodeBmp(bytes));
    ASSERT_EQ(b.Width(), 3);
    ASSERT_EQ(b.Height(), 2);
    EXPECT_EQ(b.Pixels(), c.Expect);
  }
}

// Pictures that browsers show and that were shown wrongly before.
TEST(BmpDecoder, MendedFaultsShowWhatBrowsersShow) {
  const std::vector<uint32_t> pal = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x808080};
  auto index = [](int x, int y) { return static_cast<uint32_t>((x + y * 3) % 6); };
  std::vector<uint32_t> indexed;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) indexed.push_back(Argb(pal[index(x, y)]));
  // (x, y) -> alpha 0x00, 0x40, ... 0xFF with a colour of its own.
  auto alphaOf = [](int x, int y) { return std::min<uint32_t>(0xFF, static_cast<uint32_t>(x + 3 * y) * 0x40); };
  auto colourOf = [](int x, int y) { return static_cast<uint32_t>(0x112233 + x * 0x300000 + y * 0x000500); };
  std::vector<uint32_t> translucent;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) translucent.push_back(Argb(colourOf(x, y), alphaOf(x, y)));

  struct TCase {
    const char* Name;
    std::string Bytes;
    std::vector<uint32_t> Expect;
  };
  std::vector<TCase> cases;
  {
    // Six colours stated, and a data offset two entries into them: the pixels were read
    // from the palette.
    TBmpDesc b;
    b.Bpp = 8;
    b.Palette = pal;
    b.Value = index;
    std::string bytes = MakeBmp(b);
    const std::string into = std::string("\x3E\x00\x00\x00", 4);  // 14 + 40 + 2 * 4
    // Byte 10 of the file header is the pixel-data offset. The expectation is the ordinary
    // picture, so pixels must start after all six stated entries, not at this offset.
    cases.push_back({"data offset into a stated palette", bytes.replace(10, 4, into), indexed});
  }
  {
    // 32 bits with an alpha mask in a version 4 header: drawn opaque before.
    TBmpDesc b;
    // Compression 3 with a 108-byte header holds four masks, the last one for alpha.
    b.Bpp = 32;
    b.Compression = 3;
    b.HeaderSize = 108;
    b.Masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    b.Value = [&](int x, int y) { return colourOf(x, y) | alphaOf(x, y) << 24; };
    cases.push_back({"32 bits, alpha mask in a version 4 header", MakeBmp(b), translucent});
    // The same mask over alpha bytes that are all zero: a writer that did not mean it.
    b.Value = colourOf;
    // Here every pixel's alpha byte is zero, and the expectation is the same colours fully opaque.
    std::vector<uint32_t> opaque;
    for (uint32_t px : translucent) opaque.push_back(px | 0xFF000000u);
    cases.push_back({"alpha mask over zeros is opaque", MakeBmp(b), opaque});
  }
  {
    // Alpha bit fields after a 40-byte header, alpha in the low byte.
    TBmpDesc b;
    b.Bpp = 32;
    // Compression 6, with four masks after a 40-byte header. Alpha sits in the low byte, colour in
    // the top three.
    b.Compression = 6;
    b.Masks = {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF};
    b.Value = [&](int x, int y) { return colourOf(x, y) << 8 | alphaOf(x, y); };
    cases.push_back({"32 bits, alpha bit fields", MakeBmp(b), translucent});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    gdi::TBitmap b;
    ASSERT_NO_THROW(b = DecodeBmp(c.Bytes));
    EXPECT_EQ(b.Pixels(), c.Expect);
  }
}

TEST(BmpDecoder, InvalidHeadersAreRefused) {
  std::string good = SmallBmp24();
  // Overwrites bytes of a valid file. From MakeBmp's layout: header size at 14, width at 18, bits
  // per pixel at 28, compression at 30.
  auto patched = [&](std::size_t at, std::string bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  const std::pair<const char*, std::string> cases[] = {
      {"header size 20", patched(14, std::string("\x14\x00\x00\x00", 4))},
      {"7 bits a pixel", patched(28, std::string("\x07\x00", 2))},
      {"JPEG inside", patched(30, std::string("\x04\x00\x00\x00", 4))},
      {"zero width", patched(18, std::string("\x00\x00\x00\x00", 4))},
      {"width beyond 32767", patched(18, std::string("\x00\x80\x00\x00", 4))},
      {"RLE8 with 24 bits", patched(30, std::string("\x01\x00\x00\x00", 4))},
  };
  // Each broken header throws EInvalidGraphicOperation, and none yields a picture.
  for (const auto& [name, bytes] : cases) EXPECT_THROW(DecodeBmp(bytes), EInvalidGraphicOperation) << name;
}

// ---------------------------------------------------------------- JPEG

TEST(JpegDecoder, DecodesColourGreyCmykAndProgressive) {
  struct TCase {
    const char* Name;
    TJpegDesc Desc;
    std::function<uint32_t(int, int)> Expect;
  };
  // Left and right halves differ in red, top and bottom in green, and blue differs in the top-left
  // quadrant only.
  auto quadrants = [](int x, int y) {
    return std::vector<uint8_t>{static_cast<uint8_t>(x < 8 ? 250 : 10), static_cast<uint8_t>(y < 8 ? 240 : 20),
                                static_cast<uint8_t>(x < 8 && y < 8 ? 200 : 30)};
  };
  auto quadrantsRgb = [](int x, int y) -> uint32_t {
    return Argb((x < 8 ? 250u : 10u) << 16 | (y < 8 ? 240u : 20u) << 8 | (x < 8 && y < 8 ? 200u : 30u));
  };
  std::vector<TCase> cases;
  {
    TJpegDesc j;
    j.Sample = quadrants;
    cases.push_back({"RGB", j, quadrantsRgb});
    j.Progressive = true;
    cases.push_back({"progressive", j, quadrantsRgb});
  }
  {
    TJpegDesc j;
    j.Components = 1;
    j.Space = JCS_GRAYSCALE;
    j.Sample = [](int x, int) { return std::vector<uint8_t>{static_cast<uint8_t>(x < 8 ? 60 : 190)}; };
    cases.push_back({"grey", j, [](int x, int) -> uint32_t { uint32_t v = x < 8 ? 60 : 190; return Argb(v << 16 | v << 8 | v); }});
  }
  {
    // Adobe CMYK is stored inverted: 255 means no ink.
    TJpegDesc j;
    j.Components = 4;
    j.Space = JCS_CMYK;
    // Traced through the inverted storage: 255, 0, 0, 255 is no cyan, full magenta and yellow, and
    // no black, which is red. Only the black channel being at half gives grey 0x80.
    j.Sample = [](int x, int) { return x < 8 ? std::vector<uint8_t>{255, 0, 0, 255} : std::vector<uint8_t>{255, 255, 255, 128}; };
    cases.push_back({"CMYK", j, [](int x, int) -> uint32_t { return x < 8 ? Argb(0xFF0000) : Argb(0x808080); }});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string bytes = EncodeJpeg(c.Desc);
    EXPECT_EQ(KindOfImage(bytes), Jpg);
    gdi::TBitmap b;
    ASSERT_NO_THROW(b = DecodeJpeg(bytes));
    ASSERT_EQ(b.Width(), 16);
    ASSERT_EQ(b.Height(), 16);
    // The four sampled points sit well inside the quadrants, away from the 8-pixel borders. Alpha
    // must be exactly opaque, and each colour channel within 4.
    for (int y : {2, 13})
      for (int x : {2, 13}) {
        uint32_t got = b.Pixel(x, y), want = c.Expect(x, y);
        EXPECT_EQ(got >> 24, 0xFFu);
        for (int shift : {0, 8, 16})
          EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((want >> shift) & 0xFF), 4)
              << x << "," << y;
      }
  }
}

TEST(JpegDecoder, AgreesWithQt) {
  TJpegDesc j;
  // 23 x 17 is not a multiple of 8, so the right and bottom blocks are partial.
  j.W = 23;
  j.H = 17;
  j.Sample = [](int x, int y) {
    return std::vector<uint8_t>{static_cast<uint8_t>(x * 11), static_cast<uint8_t>(y * 15), static_cast<uint8_t>((x * y) % 256)};
  };
  std::string bytes = EncodeJpeg(j);
  gdi::TBitmap ours = DecodeJpeg(bytes);
  QImage qt = QImage::fromData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), "JPEG")
                  .convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(qt.width(), ours.Width());
  ASSERT_EQ(qt.height(), ours.Height());
  int worst = 0;
  for (int y = 0; y < qt.height(); ++y)
    for (int x = 0; x < qt.width(); ++x)
      for (int shift : {0, 8, 16, 24})
        worst = std::max(worst, std::abs(static_cast<int>((qt.pixel(x, y) >> shift) & 0xFF) -
                                         static_cast<int>((ours.Pixel(x, y) >> shift) & 0xFF)));
  // Every channel of every pixel, alpha included, is within 1 of Qt's decode.
  EXPECT_LE(worst, 1);
}

// ---------------------------------------------------------------- PNG

TEST(PngDecoder, ColourTypesDepthsAndAlpha) {
  struct TCase {
    const char* Name;
    TPngDesc Desc;
    std::function<uint32_t(int, int)> Expect;
  };
  std::vector<TCase> cases;
  auto rgba = [](int x, int y) {
    return std::vector<uint8_t>{static_cast<uint8_t>(x * 60), static_cast<uint8_t>(y * 100), 7,
                                static_cast<uint8_t>(255 - x * 80)};
  };
  auto rgbaExpect = [](int x, int y) -> uint32_t {
    // Alpha 255 - 80x gives 255 at x = 0 and 15 at x = 3.
    return Argb(static_cast<uint32_t>(x * 60) << 16 | static_cast<uint32_t>(y * 100) << 8 | 7, 255 - x * 80);
  };
  {
    TPngDesc p;
    p.Sample = rgba;
    cases.push_back({"RGBA", p, rgbaExpect});
    // The same description, Adam7-interlaced, at 11 x 9 so the interlace passes cover partial
    // blocks.
    p.Interlace = true;
    p.W = 11;
    p.H = 9;
    p.Sample = [](int x, int y) { return std::vector<uint8_t>{static_cast<uint8_t>(x * 20), static_cast<uint8_t>(y * 25), 1, 200}; };
    cases.push_back({"RGBA interlaced", p, [](int x, int y) -> uint32_t {
                       return Argb(static_cast<uint32_t>(x * 20) << 16 | static_cast<uint32_t>(y * 25) << 8 | 1, 200);
                     }});
  }
  {
    TPngDesc p;
    p.ColorType = PNG_COLOR_TYPE_RGB;
    p.Sample = [](int x, int y) { return std::vector<uint8_t>{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 99}; };
    cases.push_back({"RGB opaque", p, [](int x, int y) -> uint32_t {
                       return Argb(static_cast<uint32_t>(x) << 16 | static_cast<uint32_t>(y) << 8 | 99);
                     }});
  }
  {
    TPngDesc p;
    p.ColorType = PNG_COLOR_TYPE_PALETTE;
    // Two-bit palette indices, with a tRNS entry for each of the three colours.
    p.Depth = 2;
    p.Palette = {0x112233, 0x445566, 0x778899};
    p.Trns = {255, 0, 128};
    p.Sample = [](int x, int y) { return std::vector<uint8_t>{static_cast<uint8_t>((x + y) % 3)}; };
    cases.push_back({"palette with tRNS", p, [](int x, int y) -> uint32_t {
                       const uint32_t c[3] = {Argb(0x112233, 255), Argb(0x445566, 0), Argb(0x778899, 128)};
                       return c[(x + y) % 3];
                     }});
  }
  {
    TPngDesc p;
    p.ColorType = PNG_COLOR_TYPE_GRAY;
    p.Depth = 1;
    // Nine 1-bit pixels make a row cross into a second byte.
    p.W = 9;
    p.Sample = [](int x, int y) { return std::vector<uint8_t>{static_cast<uint8_t>((x + y) & 1)}; };
    cases.push_back({"grey 1 bit", p, [](int x, int y) -> uint32_t { return (x + y) & 1 ? Argb(0xFFFFFF) : Argb(0); }});
  }
  {
    TPngDesc p;
    p.ColorType = PNG_COLOR_TYPE_GRAY_ALPHA;
    // The encoder repeats each byte, so a 16-bit sample is v * 257, whose high byte is v. That is
    // why the expected values are the 8-bit ones.
    p.Depth = 16;
    p.Sample = [](int x, int y) { return std::vector<uint8_t>{static_cast<uint8_t>(x * 50), static_cast<uint8_t>(y * 90)}; };
    cases.push_back({"grey and alpha 16 bits", p, [](int x, int y) -> uint32_t {
                       uint32_t v = static_cast<uint32_t>(x * 50);
                       return Argb(v << 16 | v << 8 | v, static_cast<uint32_t>(y * 90));
                     }});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string bytes = EncodePng(c.Desc);
    EXPECT_EQ(KindOfImage(bytes), Png);
    gdi::TBitmap b;
    std::string why;
    // DecodePng returns false and writes a reason into why, which is printed when the assertion
    // fails.
    ASSERT_TRUE(gdiplus::DecodePng(bytes.data(), bytes.size(), b, &why)) << why;
    ASSERT_EQ(b.Width(), c.Desc.W);
    ASSERT_EQ(b.Height(), c.Desc.H);
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) EXPECT_EQ(b.Pixel(x, y), c.Expect(x, y)) << x << "," << y;
  }
}

TEST(PngDecoder, LoaderTexts) {
  QTemporaryDir home;
  // The program folder is set to a fresh temporary folder before InitializeGDIPlus.
  files::SetProgramDirForTesting(home.path().toStdString() + "/");
  InitializeGDIPlus();
  EXPECT_TRUE(GDIPlusActive());
  try {
    // The second argument is the name the error message quotes.
    TGpImage::FromMemory("\x89PNG\r\n\x1A\n broken", "pic.png");
    ADD_FAILURE() << "no exception";
  } catch (const EGDIPlus& e) {
    EXPECT_STREQ(e.what(), "Can't load image file pic.png.");
  }
  try {
    TGpImage img("no/such/picture.png");
    ADD_FAILURE() << "no exception";
  } catch (const EGDIPlus& e) {
    EXPECT_STREQ(e.what(), "Image file no/such/picture.png not found.");
  }
  auto img = TGpImage::FromMemory(SmallPng());
  EXPECT_EQ(img->Width(), 4);
  EXPECT_EQ(img->Height(), 3);
  // Closed at the end to match the InitializeGDIPlus above.
  CloseGDIPlus();
}

// ---------------------------------------------------------------- as Qt's readers show them

namespace {

// Our picture of the bytes against Qt's reader of the same bytes: the same size and every
// channel within Tolerance; pixels that both leave fully transparent match whatever their
// colour. When Qt refuses the bytes, so do we. Compared: the pixels Compare accepts (all when
// it is empty), for readers that leave some pixels of their image unwritten.
void ExpectAsQt(const std::string& Bytes, int Tolerance = 0, const std::function<bool(int, int)>& Compare = {}) {
  // No format is named, so Qt picks its reader from the bytes, as KindOfImage does for ours.
  QImage qt = QImage::fromData(QByteArray(Bytes.data(), static_cast<qsizetype>(Bytes.size())));
  auto ours = Decode(Bytes);
  if (qt.isNull()) {
    EXPECT_FALSE(ours) << "Qt refuses these bytes";
    return;
  }
  ASSERT_TRUE(ours) << "Qt shows a picture";
  // Converted so that pixel() returns 0xAARRGGBB, the layout of our Pixels.
  qt = qt.convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(ours->Width(), qt.width());
  ASSERT_EQ(ours->Height(), qt.height());
  const std::vector<uint32_t> px = PixelsOf(ours);
  int differ = 0, worst = 0;
  for (int y = 0; y < qt.height(); ++y)
    for (int x = 0; x < qt.width(); ++x) {
      if (Compare && !Compare(x, y)) continue;
      // Our pixels are row-major: index y * width + x.
      const uint32_t a = px[static_cast<std::size_t>(y * qt.width() + x)], b = qt.pixel(x, y);
      // When both pixels are fully transparent their colours are ignored.
      if ((a >> 24) == 0 && (b >> 24) == 0) continue;
      int d = 0;
      for (int shift : {0, 8, 16, 24})
        d = std::max(d, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
      worst = std::max(worst, d);
      // Pixels over the tolerance are counted, and the largest difference seen is reported with
      // the count.
      if (d > Tolerance) ++differ;
    }
  EXPECT_EQ(differ, 0) << "pixels that differ by more than " << Tolerance << " (worst " << worst << ")";
}

// A 32 x 24 picture with something different in every 8 x 8 block.
std::string BlockyJpeg() {
  // 32 x 24 is four by three 8 x 8 blocks. Red and green ramp across the picture, and blue
  // alternates from block to block.
  TJpegDesc j;
  j.W = 32;
  j.H = 24;
  j.Sample = [](int x, int y) {
    return std::vector<uint8_t>{static_cast<uint8_t>(x * 8), static_cast<uint8_t>(y * 10),
                                static_cast<uint8_t>((x / 8 + y / 8) % 2 ? 220 : 30)};
  };
  return EncodeJpeg(j);
}

}  // namespace

// A transparent colour given by a tRNS chunk: the pixels of that colour (or palette entry)
// are see-through, every other pixel opaque.
TEST(AsQtShowsThem, PngTransparentColour) {
  struct TCase {
    const char* Name;
    TPngDesc Desc;
  };
  std::vector<TCase> cases;
  for (int depth : {1, 2, 4, 8, 16}) {
    // Five levels of grey (all there are below 4 bits); the second one is see-through.
    const int levels = depth >= 4 ? 5 : 1 << depth, step = depth >= 8 ? 40 : 1;
    // With depth 1 or 2 the greys are all levels (2 or 4), with step 1. At 4 bits there are 5
    // levels with step 1, and at 8 and 16 bits 5 levels with step 40. The key is always the second
    // level: 1 or 40.
    TPngDesc p;
    p.W = 7;
    p.ColorType = PNG_COLOR_TYPE_GRAY;
    p.Depth = depth;
    p.Sample = [=](int x, int y) { return std::vector<uint8_t>{static_cast<uint8_t>((x + 2 * y) % levels * step)}; };
    // At 16 bits the encoder doubles each byte, so the key 40 must be given as 40 * 257 = 10280.
    p.TrnsColour = {static_cast<uint16_t>(step * (depth == 16 ? 257 : 1))};
    static const char* names[] = {"grey 1 bit", "grey 2 bits", "grey 4 bits", "grey 8 bits", "grey 16 bits"};
    // countr_zero maps depths 1, 2, 4, 8 and 16 to indices 0 to 4 of the names.
    cases.push_back({names[std::countr_zero(static_cast<unsigned>(depth))], p});
  }
  for (int depth : {8, 16}) {
    TPngDesc p;
    p.W = 5;
    p.ColorType = PNG_COLOR_TYPE_RGB;
    p.Depth = depth;
    p.Sample = [](int x, int y) {
      // Every other pixel has the key colour (10, 200, 30).
      return (x + y) % 2 ? std::vector<uint8_t>{10, 200, 30} : std::vector<uint8_t>{static_cast<uint8_t>(x * 40), 5, 7};
    };
    const uint16_t k = depth == 16 ? 257 : 1;
    p.TrnsColour = {static_cast<uint16_t>(10 * k), static_cast<uint16_t>(200 * k), static_cast<uint16_t>(30 * k)};
    cases.push_back({depth == 8 ? "RGB 8 bits" : "RGB 16 bits", p});
  }
  for (int depth : {4, 8}) {
    // Fewer alpha values than palette entries: the entries beyond them are opaque.
    TPngDesc p;
    p.W = 6;
    p.ColorType = PNG_COLOR_TYPE_PALETTE;
    p.Depth = depth;
    p.Palette = {0x112233, 0x445566, 0x778899, 0xAABBCC, 0xDDEEFF};
    // Only entries 0 and 1 have alpha (0 and 90). Entries 2 to 4 have none and come out opaque.
    p.Trns = {0, 90};
    p.Sample = [](int x, int y) { return std::vector<uint8_t>{static_cast<uint8_t>((x + y) % 5)}; };
    cases.push_back({depth == 4 ? "palette 4 bits" : "palette 8 bits", p});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string bytes = EncodePng(c.Desc);
    const std::vector<uint32_t> px = PixelsOf(Decode(bytes));
    // At least one pixel must have alpha 0, so a key that was ignored cannot pass.
    EXPECT_TRUE(std::any_of(px.begin(), px.end(), [](uint32_t v) { return v >> 24 == 0; })) << "see-through pixels";
    if (c.Desc.ColorType == PNG_COLOR_TYPE_RGB && c.Desc.Depth == 16) {
      // Qt's reader misreads 16-bit colour with a transparent colour: held to its 8-bit twin.
      TPngDesc eight = c.Desc;
      // The 8-bit twin has the same samples and the key scaled back by 257, and it must decode to
      // the same pixels.
      eight.Depth = 8;
      eight.TrnsColour = {10, 200, 30};
      EXPECT_EQ(px, PixelsOf(Decode(EncodePng(eight))));
    } else {
      ExpectAsQt(bytes);
    }
  }
}

// 32-bit pixels described by bit fields in any order: each channel is where its mask says,
// and a channel wider than 8 bits gives its high 8 bits. Qt's reader agrees on 8-bit
// channels; it draws 10- and 12-bit ones black, so those are held to their values alone.
TEST(AsQtShowsThem, BmpBitFieldsInAnyOrder) {
  // Alpha 0xAA is the same at 2, 4 and 8 bits.
  auto colour = [](int x, int y) {
    // Channels per pixel: red, green, blue and alpha, with alpha 0xAA at x = 1 and opaque
    // elsewhere.
    return std::array<uint32_t, 4>{static_cast<uint32_t>(0x20 + x * 0x30), static_cast<uint32_t>(0x90 + y * 0x20),
                                   static_cast<uint32_t>(0x05 + x * y * 0x11), x == 1 ? 0xAAu : 0xFFu};
  };
  struct TCase {
    const char* Name;
    uint32_t HeaderSize;
    std::array<uint32_t, 4> Masks;  // red, green, blue, alpha
    bool QtReads;
  };
  const TCase cases[] = {
      {"ABGR, three masks", 40, {0x000000FF, 0x0000FF00, 0x00FF0000, 0}, true},
      {"ABGR, version 4 header", 108, {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}, true},
      {"ABGR, version 5 header", 124, {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}, true},
      {"RGBA", 124, {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF}, true},
      {"BGRA", 108, {0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF}, true},
      {"GRBA", 108, {0x00FF0000, 0xFF000000, 0x0000FF00, 0x000000FF}, true},
      {"A2B10G10R10", 108, {0x000003FF, 0x000FFC00, 0x3FF00000, 0xC0000000}, false},
      {"R10G10B10A2", 124, {0xFFC00000, 0x003FF000, 0x00000FFC, 0x00000003}, false},
      {"R8G12B8A4", 108, {0xFF000000, 0x00FFF000, 0x00000FF0, 0x0000000F}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBmpDesc b;
    b.W = 3;
    b.Bpp = 32;
    b.Compression = 3;
    b.HeaderSize = c.HeaderSize;
    // With a 40-byte header only the red, green and blue masks are written, so the picture has no
    // alpha mask.
    b.Masks.assign(c.Masks.begin(), c.Masks.begin() + (c.HeaderSize > 40 ? 4 : 3));
    b.Value = [&](int x, int y) {
      const auto ch = colour(x, y);
      uint32_t v = 0;
      // Each 8-bit value spread over its mask's width, from its high bits down.
      for (int k = 0; k < 4; ++k) {
        if (!c.Masks[k]) continue;
        const int bits = std::popcount(c.Masks[k]);
        uint32_t wide = 0;
        // The 8-bit value is repeated until it is at least as wide as the mask: 10 bits take two
        // copies, 16 bits.
        for (int have = 0; have < bits; have += 8) wide = (wide << 8) | ch[k];
        // The extra low bits are dropped. Channel 0x20 in a 10-bit mask gives 0x2020 >> 6 = 0x80,
        // whose high 8 of 10 bits are 0x20 again.
        wide >>= ((bits + 7) / 8) * 8 - bits;
        // The value is shifted to the mask's lowest set bit.
        v |= wide << std::countr_zero(c.Masks[k]);
      }
      return v;
    };
    const std::string bytes = MakeBmp(b);
    std::vector<uint32_t> expect;
    for (int y = 0; y < b.H; ++y)
      for (int x = 0; x < b.W; ++x) {
        const auto ch = colour(x, y);
        // Opaque whenever the case has no alpha mask.
        expect.push_back(Argb(ch[0] << 16 | ch[1] << 8 | ch[2], c.Masks[3] ? ch[3] : 0xFF));
      }
    // Every case is checked against the exact channel values. Qt is consulted only where it reads
    // the layout.
    EXPECT_EQ(PixelsOf(Decode(bytes)), expect);
    if (c.QtReads) ExpectAsQt(bytes);
  }
}

// Runs of an RLE8 picture longer than what is left of their row end with the row, and the
// pixels no run reaches are transparent. Each run overflows the first row of the file (the
// bottom one): Qt's reader carries an overflow on a higher row into the rows below it. Qt's
// reader leaves the pixels no run reaches unwritten (whatever its memory held), so it is
// compared on the pixels the runs reach, and the picture as a whole with its own reading.
TEST(AsQtShowsThem, Rle8RunsBeyondTheirRow) {
  const std::vector<uint32_t> pal = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  struct TCase {
    const char* Name;
    int W;
    std::string Rle;
    const char* Rows;  // top row first: a palette index per pixel, '.' transparent
  };
  const TCase cases[] = {
      {"encoded run of 255 in a 16-wide row", 16, std::string("\xFF\x01\x00\x00\x03\x02\x00\x01", 8),
       "................"
       "................"
       "222............."
       "1111111111111111"},
      {"encoded run past the row, then more on the same line", 5,
       std::string("\x05\x01\x04\x03\x00\x00\x02\x04\x00\x01", 10),
       "....."
       "....."
       "44..."
       "11111"},
      {"absolute run past the row", 5,
       std::string("\x00\x07\x01\x02\x03\x04\x01\x02\x03\x00\x02\x04\x00\x01", 14),
       "....."
       "....."
       "....."
       "12341"},
      {"delta, end of line and early end", 5,
       std::string("\x02\x01\x00\x02\x01\x01\x01\x03\x00\x00\x01\x04\x00\x01", 14),
       "....."
       "4...."
       "...3."
       "11..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBmpDesc b;
    b.W = c.W;
    b.H = 4;
    b.Bpp = 8;
    b.Compression = 1;
    b.Palette = pal;
    b.Rle = c.Rle;
    const std::string rows = c.Rows;
    // Guards the table: one character per pixel.
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(b.W * b.H));
    std::vector<uint32_t> expect;
    // '.' expects 0, fully transparent black. A digit expects that palette entry, opaque.
    for (char k : rows) expect.push_back(k == '.' ? 0 : Argb(pal[static_cast<std::size_t>(k - '0')]));
    const std::string bytes = MakeBmp(b);
    EXPECT_EQ(PixelsOf(Decode(bytes)), expect);
    // Only pixels that a run reaches are compared with Qt.
    ExpectAsQt(bytes, 0, [&](int x, int y) { return rows[static_cast<std::size_t>(y * b.W + x)] != '.'; });
  }
}

// A JPEG that ends early shows what arrived (libjpeg pads the rest), at every length Qt's
// reader shows it; one followed by more bytes (a second picture: a gain map) shows the first.
TEST(AsQtShowsThem, JpegEndedEarlyOrFollowedByMore) {
  // Mutes Qt's JPEG warnings about truncated input. The empty rule at the end of the test restores
  // the default.
  QLoggingCategory::setFilterRules("qt.gui.imageio.jpeg=false");
  const std::string jpeg = BlockyJpeg();
  TJpegDesc progressive;
  progressive.W = 32;
  progressive.H = 24;
  progressive.Progressive = true;
  progressive.Sample = [](int x, int y) { return std::vector<uint8_t>{static_cast<uint8_t>(x * 8), static_cast<uint8_t>(y * 9), 99}; };
  const std::string prog = EncodeJpeg(progressive);
  for (const std::string* whole : {&jpeg, &prog}) {
    // Every prefix, from empty to one byte short, must be decoded or refused as Qt decides, within
    // 1 per channel.
    for (std::size_t n = 0; n < whole->size(); ++n) {
      SCOPED_TRACE(testing::Message() << (whole == &jpeg ? "baseline" : "progressive") << " cut at " << n);
      ExpectAsQt(whole->substr(0, n), 1);
    }
  }
  // The baseline picture shows from the first byte of its scan's data on (after the scan
  // header: its marker and 2-byte length).
  const std::size_t scan = jpeg.find("\xFF\xDA");
  ASSERT_NE(scan, std::string::npos);
  // The 16-bit big-endian length after the scan marker counts its own two bytes, so scan + 2 +
  // length is the first byte of entropy-coded data.
  const std::size_t data =
      scan + 2 + (static_cast<unsigned char>(jpeg[scan + 2]) << 8 | static_cast<unsigned char>(jpeg[scan + 3]));
  for (std::size_t n = data; n < jpeg.size(); ++n) EXPECT_TRUE(Decode(jpeg.substr(0, n))) << "cut at " << n;

  TJpegDesc second;
  second.W = 8;
  second.H = 8;
  second.Components = 1;
  second.Space = JCS_GRAYSCALE;
  second.Sample = [](int x, int) { return std::vector<uint8_t>{static_cast<uint8_t>(x * 30)}; };
  struct TCase {
    const char* Name;
    // A reference to the strings above, so each case compares against the exact bytes that were
    // encoded.
    const std::string& First;
    std::string After;
  };
  const TCase followed[] = {
      {"a second picture after the end", jpeg, EncodeJpeg(second)},
      {"a second picture after a progressive one", prog, EncodeJpeg(second)},
      {"zeros after the end", jpeg, std::string(100, '\0')},
  };
  for (const auto& c : followed) {
    SCOPED_TRACE(c.Name);
    ExpectAsQt(c.First + c.After, 1);
    // The trailing bytes must not change a single pixel.
    EXPECT_EQ(PixelsOf(Decode(c.First + c.After)), PixelsOf(Decode(c.First)));
  }
  QLoggingCategory::setFilterRules("");
}

// ---------------------------------------------------------------- damage and size limits

// (A JPEG cut short shows what arrived: AsQtShowsThem.JpegEndedEarlyOrFollowedByMore.)
TEST(DamagedPictures, TruncationAtEveryOffsetGivesNoPicture) {
  TBmpDesc rle;
  rle.Bpp = 8;
  rle.Compression = 1;
  rle.Palette = {0, 0xFFFFFF};
  rle.Rle = std::string("\x03\x01\x00\x00\x03\x00\x00\x01", 8);
  const std::pair<const char*, std::string> fixtures[] = {
      {"BMP", SmallBmp24()},
      {"BMP RLE8", MakeBmp(rle)},
      {"PNG", SmallPng()},
  };
  for (const auto& [name, bytes] : fixtures) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Decode(bytes)) << "the whole file decodes";
    // Every proper prefix, the empty one included, must give no picture.
    for (std::size_t n = 0; n < bytes.size(); ++n) EXPECT_FALSE(Decode(bytes.substr(0, n))) << "cut at " << n;
  }
}

TEST(DamagedPictures, CorruptBytesNeverCrash) {
  // Every byte of each fixture flipped in turn: a picture or none, never a fault.
  const std::string fixtures[] = {SmallBmp24(), SmallJpeg(), SmallPng(), SmallGif()};
  for (const std::string& good : fixtures)
    for (std::size_t i = 0; i < good.size(); ++i) {
      std::string bad = good;
      // XOR with 0x5A flips four bits of the byte, so every byte really changes.
      bad[i] = static_cast<char>(bad[i] ^ 0x5A);
      auto p = Decode(bad);
      // A damaged file may still decode, but only to a picture of positive size.
      if (p) {
        EXPECT_GT(p->Width(), 0);
        EXPECT_GT(p->Height(), 0);
      }
    }
}

TEST(DamagedPictures, EnormousDeclaredSizesFailFastWithBoundedMemory) {
  const long before = MaxRssKb();
  std::vector<std::pair<std::string, std::string>> cases;

  std::string bmp = SmallBmp24();
  // Width and height are overwritten at offsets 18 to 25 of the info header.
  auto bmpSize = [&](uint32_t w, uint32_t h) {
    std::string s = bmp;
    std::string v;
    Put32(v, w);
    Put32(v, h);
    s.replace(18, 8, v);
    return s;
  };
  cases.push_back({"BMP 65535 x 65535", bmpSize(65535, 65535)});
  cases.push_back({"BMP 8000 x 8000, data for 4 x 2", bmpSize(8000, 8000)});
  // 0x80000000 read as a signed height is the lowest 32-bit int, whose negation does not fit in an
  // int.
  cases.push_back({"BMP -2147483648 rows", bmpSize(10, 0x80000000u)});
  TBmpDesc rle;
  rle.Bpp = 8;
  rle.Compression = 1;
  rle.Palette = {0};
  rle.W = 8000;
  rle.H = 8000;
  rle.Rle = std::string("\x00\x01", 2);  // ends at once: a huge blank picture from 2 bytes
  cases.push_back({"BMP RLE8 8000 x 8000 in two bytes", MakeBmp(rle)});

  // JPEG: the frame header's height and width.
  std::string jpeg = SmallJpeg();
  // The baseline start-of-frame marker that the default encoder writes.
  std::size_t sof = jpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  auto jpegSize = [&](int w, int h) {
    std::string s = jpeg;
    // After the marker come a 2-byte length and a 1-byte precision, then height and width, each
    // 16-bit big-endian.
    s[sof + 5] = static_cast<char>(h >> 8);
    s[sof + 6] = static_cast<char>(h);
    s[sof + 7] = static_cast<char>(w >> 8);
    s[sof + 8] = static_cast<char>(w);
    return s;
  };
  cases.push_back({"JPEG 65000 x 65000", jpegSize(65000, 65000)});
  cases.push_back({"JPEG 8000 x 8000 in a small file", jpegSize(8000, 8000)});

  // PNG: IHDR width and height with a correct CRC.
  std::string png = SmallPng();
  // After the 8-byte signature, IHDR's 4-byte length and its type, width sits at 16 and height at
  // 20, both big-endian.
  auto pngSize = [&](uint32_t w, uint32_t h) {
    std::string s = png;
    for (int k = 0; k < 4; ++k) {
      s[16 + k] = static_cast<char>(w >> (24 - 8 * k));
      s[20 + k] = static_cast<char>(h >> (24 - 8 * k));
    }
    // CRC over "IHDR" and its 13 bytes.
    uint32_t c = 0xFFFFFFFFu;
    // The CRC covers bytes 12 to 28: the chunk type and its 13 data bytes.
    for (int i = 12; i < 29; ++i) {
      c ^= static_cast<unsigned char>(s[i]);
      // The bitwise form of the reflected CRC-32 that PNG chunks use. 0u - (c & 1) is all ones
      // exactly when the low bit is set.
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    c ^= 0xFFFFFFFFu;
    // The CRC is stored big-endian right after the data, at 29.
    for (int k = 0; k < 4; ++k) s[29 + k] = static_cast<char>(c >> (24 - 8 * k));
    return s;
  };
  cases.push_back({"PNG 100000 x 100000", pngSize(100000, 100000)});
  cases.push_back({"PNG 8000 x 8000 in a small file", pngSize(8000, 8000)});

  // Every enormous size is refused. One 8000 x 8000 ARGB picture alone needs 256,000,000 bytes,
  // far above the 64 MiB of peak growth allowed below.
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(Decode(bytes)) << name;
  // Nothing near the size of any of these pictures was allocated.
  EXPECT_LT(MaxRssKb() - before, 64 * 1024);
}

TEST(DamagedPictures, ShortStreamsGiveNoPicture) {
  std::shared_ptr<const gdi::TBitmap> mask;
  Transparency t = Transparency::NotTransp;
  EXPECT_FALSE(GetImageAndMaskFromStream(nullptr, t, mask));
  TMemoryStream empty;
  EXPECT_FALSE(GetImageAndMaskFromStream(&empty, t, mask));
  std::string bmp = SmallBmp24();
  // 19 bytes end inside the info header.
  TMemoryStream nineteen(bmp.substr(0, 19));
  EXPECT_FALSE(GetImageAndMaskFromStream(&nineteen, t, mask));
  TMemoryStream whole(bmp);
  // The stream is read from its start whatever its position, so the picture still decodes.
  whole.SetPosition(10);  // rewound before reading
  EXPECT_TRUE(GetImageAndMaskFromStream(&whole, t, mask));
}

// ---------------------------------------------------------------- transparency

TEST(Transparency, LowerLeftCornerMask) {
  TBmpDesc b;
  // Green at (1, 0). Elsewhere, red where x + y is odd, blue where it is even, giving red at (0,
  // 1) and (2, 1) only.
  b.Value = [](int x, int y) { return static_cast<uint32_t>(x == 1 && y == 0 ? 0x00FF00 : (x + y) % 2 ? 0xFF0000 : 0x0000FF); };
  std::string bytes = MakeBmp(b);
  // Lower-left pixel (0, 1) is red: every red pixel becomes transparent.
  TMemoryStream s(bytes);
  // Asks for the colour of the lower-left pixel to become transparent.
  Transparency t = Transparency::LLCorner;
  std::shared_ptr<const gdi::TBitmap> mask;
  auto p = GetImageAndMaskFromStream(&s, t, mask);
  ASSERT_TRUE(p);
  EXPECT_EQ(t, Transparency::LLCorner);
  ASSERT_TRUE(mask);
  std::vector<uint32_t> px = PixelsOf(p);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      bool red = !(x == 1 && y == 0) && (x + y) % 2;
      // Transparent pixels are MaskWhite in the mask and get alpha 0 in the picture.
      EXPECT_EQ(mask->Pixel(x, y), red ? MaskWhite : MaskBlack) << x << "," << y;
      EXPECT_EQ(px[static_cast<std::size_t>(y * 3 + x)] >> 24, red ? 0u : 0xFFu) << x << "," << y;
    }
  // Without the request the same picture is opaque and has no mask.
  Transparency none = Transparency::NotTransp;
  // The stream is rewound, and decoding without the request resets mask to null.
  s.SetPosition(0);
  auto q = GetImageAndMaskFromStream(&s, none, mask);
  EXPECT_FALSE(mask);
  for (uint32_t v : PixelsOf(q)) EXPECT_EQ(v >> 24, 0xFFu);
}

TEST(Transparency, SingleFrameGifAndSharedPictures) {
  std::string gif = SmallGif();
  gdi::TColor tc = 0;
  // TransparentGIF reports the transparent colour as a TColor.
  EXPECT_TRUE(TransparentGIF(gif, tc));
  EXPECT_EQ(tc, gdi::RGB(255, 0, 0));
  Transparency t = Transparency::NotTransp;
  TMemoryStream s(gif);
  std::shared_ptr<const gdi::TBitmap> mask;
  // The transparency mode is passed by reference, and a GIF with a transparent colour changes it
  // to TGif.
  auto p = DecodePictureStream(s, t, mask);
  ASSERT_TRUE(p);
  EXPECT_TRUE(dynamic_cast<TBitmapPicture*>(p.get()));  // one frame: a still picture
  EXPECT_EQ(t, Transparency::TGif);
  // Black stays opaque, and the transparent red becomes all zeros.
  EXPECT_EQ(PixelsOf(p), (std::vector<uint32_t>{Argb(0), 0x00000000u}));
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->Pixels(), (std::vector<uint32_t>{MaskBlack, MaskWhite}));

  // The placeholder is opaque; the error picture is see-through around its page.
  ASSERT_EQ(DefBitMap()->Width(), 16);
  // Both built-in pictures are 16 x 16.
  ASSERT_EQ(ErrorBitMap()->Height(), 16);
  EXPECT_TRUE(IsErrorPicture(ErrorBitMap()));
  EXPECT_FALSE(IsErrorPicture(DefBitMap()));
  EXPECT_TRUE(IsPlaceholderPicture(DefBitMap()));
  auto* err = dynamic_cast<TBitmapPicture*>(ErrorBitMap());
  ASSERT_TRUE(err);
  // Pixel (0, 0) is transparent, and the centre (8, 8) is opaque.
  EXPECT_EQ(err->Bitmap().Pixel(0, 0) >> 24, 0u);
  EXPECT_EQ(err->Bitmap().Pixel(8, 8) >> 24, 0xFFu);
  EXPECT_EQ(ErrorBitmapMask().Pixel(0, 0), MaskWhite);
  for (uint32_t v : dynamic_cast<TBitmapPicture*>(DefBitMap())->Bitmap().Pixels()) EXPECT_EQ(v >> 24, 0xFFu);
}

TEST(Transparency, PicturesDrawAtTheirSizeOrStretched) {
  gdi::TRecordingCanvas canvas;
  auto p = Decode(SmallBmp24());
  ASSERT_TRUE(p);
  // A 4 x 2 picture into a 4 x 2 rectangle is drawn as it is, at the rectangle's corner.
  p->Draw(canvas, gdi::TRect{1, 2, 5, 4});
  // An 8 x 4 rectangle stretches it, and the call records the source size, 4 x 2.
  p->Draw(canvas, gdi::TRect{0, 0, 8, 4});
  auto png = Decode(SmallPng());
  ASSERT_TRUE(png);
  png->Draw(canvas, gdi::TRect{0, 0, 4, 3});
  ASSERT_EQ(canvas.Calls().size(), 3u);
  EXPECT_EQ(canvas.Calls()[0].Kind, gdi::TCanvasCall::TKind::DrawBitmap);
  EXPECT_EQ(canvas.Calls()[0].X, 1);
  EXPECT_EQ(canvas.Calls()[1].Kind, gdi::TCanvasCall::TKind::StretchBitmap);
  EXPECT_EQ(canvas.Calls()[1].BitmapSize, (gdi::TSize{4, 2}));
  EXPECT_EQ(canvas.Calls()[2].Kind, gdi::TCanvasCall::TKind::DrawBitmap);
}

// ---------------------------------------------------------------- the picture cache

class PictureCache : public ::testing::Test {
 protected:
  // The shared picture state is reset before and after each test, so cache entries never carry
  // over.
  void SetUp() override { ResetPictureState(); }
  void TearDown() override { ResetPictureState(); }
};

TEST_F(PictureCache, RequestHandlerWaitingAndCaching) {
  std::map<std::string, std::string> server = {{"a.bmp", SmallBmp24()}, {"b.jpg", SmallJpeg()},
                                               {"bad.png", "\x89PNG\r\n\x1A\n and then nothing useful"},
                                               {"short", "BM123"}};
  std::vector<std::string> asked;
  std::map<std::string, std::unique_ptr<TMemoryStream>> streams;
  TImageRequest request = [&](const std::string& src) -> TStream* {
    asked.push_back(src);
    if (src == "later.png") return WaitStream();
    auto it = server.find(src);
    if (it == server.end()) return nullptr;
    streams[src] = std::make_unique<TMemoryStream>(it->second);
    return streams[src].get();
  };
  struct TCase {
    std::string Name;
    bool Picture, FromCache, Delay;
  };
  // " A.BMP " is trimmed and uppercased into the key of a.bmp, so it is a cache hit without a
  // request. later.png gets WaitStream and sets delay. A missing answer, a broken PNG or a short
  // BMP give no picture, and the empty name is never asked.
  const TCase cases[] = {
      {"a.bmp", true, false, false},  {" A.BMP ", true, true, false},  {"b.jpg", true, false, false},
      {"later.png", false, false, true}, {"missing", false, false, false}, {"bad.png", false, false, false},
      {"short", false, false, false}, {"", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Transparency t = Transparency::NotTransp;
    std::shared_ptr<const gdi::TBitmap> mask;
    // Both flags start true, so each case sees which ones GetTheBitmap clears.
    bool fromCache = true, delay = true;
    auto p = GetTheBitmap(c.Name, request, t, mask, fromCache, delay);
    EXPECT_EQ(p != nullptr, c.Picture);
    EXPECT_EQ(fromCache, c.FromCache);
    EXPECT_EQ(delay, c.Delay);
  }
  // Neither " A.BMP " nor the empty name reached the handler.
  EXPECT_EQ(asked, (std::vector<std::string>{"a.bmp", "b.jpg", "later.png", "missing", "bad.png", "short"}));
  // Keys are uppercased, and failed pictures are not cached.
  EXPECT_EQ(BitmapList().Keys(), (std::vector<std::string>{"A.BMP", "B.JPG"}));
}

// Decoding a document's pictures together before its layout gives what asking one by one
// gives: the same pictures, each handler answer taken once, late and missing ones noted.
TEST_F(PictureCache, PrefetchGivesWhatGetPictureGives) {
  const std::map<std::string, std::string> server = {
      {"a.bmp", SmallBmp24()}, {"b.jpg", SmallJpeg()}, {"c.jpg", SmallJpeg()},
      {"bad.png", "\x89PNG\r\n\x1A\n and then nothing useful"}};
  std::vector<std::string> asked;
  std::map<std::string, std::unique_ptr<TMemoryStream>> streams;
  // Each answer overwrites this one stream, so a picture must be read before the next request.
  TMemoryStream shared;  // one stream for every answer, as the image loader has
  auto request = [&](const std::string& src) -> TStream* {
    asked.push_back(src);
    if (src == "later.png") return WaitStream();
    auto it = server.find(src);
    if (it == server.end()) return nullptr;
    shared.Clear();
    shared.Write(it->second.data(), it->second.size());
    return &shared;
  };
  const std::vector<std::string> srcs = {"a.bmp", "b.jpg", " A.BMP", "later.png", "missing", "bad.png", "c.jpg"};

  // One by one, as the layout asks.
  std::map<std::string, std::vector<uint32_t>> expect;
  {
    // The reference run, asking picture by picture, records the pixels of each source that
    // decoded.
    TDocumentPictures doc;
    doc.OnImageRequest = request;
    for (const auto& src : srcs)
      if (IPicture* p = doc.GetPicture(src); p && !IsErrorPicture(p)) expect[src] = PixelsOf(p);
  }
  // The cache is emptied so that Prefetch decodes everything again instead of finding it cached.
  BitmapList().Clear();
  asked.clear();

  TDocumentPictures doc;
  doc.OnImageRequest = request;
  doc.Prefetch(srcs);
  // " A.BMP" is the same key as a.bmp and is not asked again.
  EXPECT_EQ(asked, (std::vector<std::string>{"a.bmp", "b.jpg", "later.png", "missing", "bad.png", "c.jpg"}));
  EXPECT_EQ(BitmapList().Keys(), (std::vector<std::string>{"A.BMP", "B.JPG", "C.JPG"}));
  EXPECT_TRUE(doc.IsPending("later.png"));
  // "missing" and bad.png count as misses. The pending later.png is not one.
  EXPECT_EQ(doc.MissCount(), 2);
  for (const auto& src : srcs) {
    SCOPED_TRACE(src);
    IPicture* p = doc.GetPicture(src);
    if (src == "later.png") {
      EXPECT_EQ(p, nullptr);
    } else if (!expect.count(src)) {
      EXPECT_EQ(p, ErrorBitMap());
    } else {
      ASSERT_TRUE(p);
      EXPECT_EQ(PixelsOf(p), expect[src]);
    }
  }
  // The GetPicture calls after Prefetch asked the handler nothing more.
  EXPECT_EQ(asked.size(), 6u) << "nothing asked twice";
}

TEST_F(PictureCache, DocumentWaitsForLatePicturesOnce) {
  int asked = 0;
  TDocumentPictures doc;
  doc.OnImageRequest = [&](const std::string&) -> TStream* {
    ++asked;
    return WaitStream();
  };
  // WaitStream marks the picture as pending and returns no picture yet.
  EXPECT_EQ(doc.GetPicture("http://f/1.bmp"), nullptr);
  EXPECT_EQ(doc.GetPicture("http://f/1.bmp"), nullptr);  // two IMG tags, one request
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(doc.IsPending("http://f/1.bmp"));

  // A failed download and a damaged one leave it waiting.
  EXPECT_FALSE(doc.InsertImage("http://f/1.bmp", nullptr));
  // 40 bytes cut the file inside its info header, so it fails to decode.
  TMemoryStream broken(SmallBmp24().substr(0, 40));
  EXPECT_FALSE(doc.InsertImage("http://f/1.bmp", &broken));
  EXPECT_TRUE(doc.IsPending("http://f/1.bmp"));
  // A picture nobody waits for is not decoded.
  TMemoryStream other(SmallBmp24());
  // No request was made for this address, so InsertImage refuses it without decoding or caching.
  EXPECT_FALSE(doc.InsertImage("http://f/other.bmp", &other));
  EXPECT_FALSE(BitmapList().Find("HTTP://F/OTHER.BMP"));

  TMemoryStream good(SmallBmp24());
  EXPECT_TRUE(doc.InsertImage("http://f/1.bmp", &good));
  EXPECT_FALSE(doc.IsPending("http://f/1.bmp"));
  IPicture* p1 = doc.GetPicture("http://f/1.bmp");
  // Lookup ignores letter case, so both addresses reach the same entry.
  IPicture* p2 = doc.GetPicture("HTTP://F/1.BMP");
  ASSERT_TRUE(p1);
  EXPECT_EQ(p1, p2);  // still pictures are shared
  EXPECT_EQ(p1->Width(), 4);
  EXPECT_EQ(asked, 1);

  // A picture that cannot be had shows the error picture.
  doc.OnImageRequest = [](const std::string&) -> TStream* { return nullptr; };
  // A handler that returns no stream gives the error picture.
  EXPECT_EQ(doc.GetPicture("http://f/gone.bmp"), ErrorBitMap());
  // A handler that throws also gives the error picture, and the exception does not leave
  // GetPicture.
  doc.OnImageRequest = [](const std::string&) -> TStream* { throw Exception("handler failed"); };
  EXPECT_EQ(doc.GetPicture("http://f/throws.bmp"), ErrorBitMap());
}

TEST_F(PictureCache, PicturesInUseOutliveTheirEntries) {
  TMemoryStream s(SmallBmp24());
  TDocumentPictures doc;
  doc.OnImageRequest = [&](const std::string&) -> TStream* { return &s; };
  IPicture* shown = doc.GetPicture("pic");
  ASSERT_TRUE(shown);
  // Cache keys are uppercase, so "pic" is found as "PIC".
  TBitmapItem* item = BitmapList().Find("PIC");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->UsageCount(), 1);
  // A weak reference shows when the last owner of the decoded picture lets go.
  std::weak_ptr<IPicture> weak = item->MImage;

  // Ageing keeps an entry in use however old it gets.
  for (int i = 0; i < 10; ++i) BitmapList().BumpAndCheck();
  // Ten rounds of ageing do not evict an entry the document uses.
  EXPECT_TRUE(BitmapList().Find("PIC"));
  // Dropping it from the cache does not free what the document shows.
  BitmapList().Clear();
  // The document still owns the picture after the cache is cleared.
  ASSERT_FALSE(weak.expired());
  gdi::TRecordingCanvas canvas;
  shown->Draw(canvas, gdi::TRect{0, 0, 4, 2});
  EXPECT_EQ(canvas.Calls().size(), 1u);
  // Clearing the document releases the last reference.
  doc.Clear();
  EXPECT_TRUE(weak.expired());
}

// The cache is bound by memory, not by a count of documents: unused pictures stay while
// everything fits, and beyond that the longest untaken go first.
TEST_F(PictureCache, KeptWhileTheyFitInMemoryLongestUntakenFirst) {
  auto add = [](const std::string& name) {
    TMemoryStream s(SmallBmp24());
    EXPECT_TRUE(CacheStreamImage(name, &s));
  };
  add("old");
  for (int i = 0; i < 10; ++i) BitmapList().BumpAndCheck();  // ten loads later, still kept
  EXPECT_EQ(BitmapList().Keys(), (std::vector<std::string>{"OLD"}));
  const std::size_t one = BitmapList().Find("OLD")->Bytes();
  // 4 x 2 pixels at 4 bytes each make 32 bytes.
  EXPECT_EQ(one, 4u * 2u * 4u);

  // 64 bytes fit two pictures. Three make 96, so the next check must drop one.
  BitmapList().MemoryLimit = 2 * one;
  add("mid");
  BitmapList().BumpAndCheck();
  add("new");
  EXPECT_EQ(BitmapList().TotalBytes(), 3 * one);
  // OLD is the one least recently taken, so it goes first.
  BitmapList().BumpAndCheck();  // over the limit: the oldest goes
  EXPECT_EQ(BitmapList().Keys(), (std::vector<std::string>{"MID", "NEW"}));

  // Taking a picture makes it young again; one in use stays whatever the memory.
  Transparency t = Transparency::NotTransp;
  std::shared_ptr<const gdi::TBitmap> mask;
  bool fromCache, delay;
  GetTheBitmap("mid", nullptr, t, mask, fromCache, delay);
  EXPECT_TRUE(fromCache);
  // Taking a picture from the cache resets its AccessCount to 0.
  EXPECT_EQ(BitmapList().Find("MID")->AccessCount, 0);
  t = Transparency::NotTransp;
  // Holding the returned pointer keeps "new" in use.
  std::shared_ptr<IPicture> shown = GetTheBitmap("new", nullptr, t, mask, fromCache, delay);
  add("newest");
  // With a limit of 0 every unused entry goes, MID and NEWEST included, and only the held NEW
  // stays.
  BitmapList().MemoryLimit = 0;
  BitmapList().BumpAndCheck();
  EXPECT_EQ(BitmapList().Keys(), (std::vector<std::string>{"NEW"}));
  shown.reset();
  // A large limit, so memory no longer decides what the rest of the test keeps.
  BitmapList().MemoryLimit = std::size_t{256} << 20;

  // Lowering the count drops unused entries older than it at once.
  add("a");
  // One round of ageing makes "a" older than a count of 0.
  BitmapList().BumpAndCheck();
  // SetCacheCount drops the unused entries older than the new count at once.
  BitmapList().SetCacheCount(0);
  EXPECT_EQ(BitmapList().Count(), 0);

  add("a");
  add("b");
  // PurgeCache drops unused entries however young.
  BitmapList().PurgeCache();
  EXPECT_EQ(BitmapList().Count(), 0);
}

TEST_F(PictureCache, LowerLeftRequestOnACachedPicture) {
  TBmpDesc b;
  // The lower-left pixel (0, 1) is white, and every other pixel is 0x123456.
  b.Value = [](int x, int y) { return static_cast<uint32_t>(x == 0 && y == 1 ? 0xFFFFFF : 0x123456); };
  TMemoryStream s(MakeBmp(b));
  ASSERT_TRUE(CacheStreamImage("t", &s));
  Transparency plain = Transparency::NotTransp, corner = Transparency::LLCorner;
  std::shared_ptr<const gdi::TBitmap> m1, m2;
  bool fromCache, delay;
  auto opaque = GetTheBitmap("t", nullptr, plain, m1, fromCache, delay);
  // The same cached entry serves both requests, one opaque and one masked.
  auto masked = GetTheBitmap("t", nullptr, corner, m2, fromCache, delay);
  ASSERT_TRUE(opaque && masked);
  // The masked request gives a separate picture, and the opaque one stays unchanged.
  EXPECT_NE(opaque, masked);
  ASSERT_TRUE(m2);
  // Index 3 is y * 3 + x for (0, 1), the lower-left pixel.
  EXPECT_EQ(PixelsOf(masked)[3] >> 24, 0u);  // (0, 1): the lower-left colour
  EXPECT_EQ(PixelsOf(opaque)[3] >> 24, 0xFFu);
  // After the masked request the entry records LLCorner.
  EXPECT_EQ(BitmapList().Find("T")->Transp, Transparency::LLCorner);
}

// ---------------------------------------------------------------- local files

TEST(PictureFiles, OnlyFromTheProgramFolder) {
  QTemporaryDir home, outside;
  ASSERT_TRUE(home.isValid() && outside.isValid());
  const std::string dir = home.path().toStdString() + "/";
  files::SetProgramDirForTesting(dir);
  // The folder tree is made inside the program folder. Another copy of the picture lives outside
  // it, with a link inside that points at it.
  QDir(home.path()).mkpath("data/smiles");
  const std::string bmp = SmallBmp24();
  WriteFileBytes(dir + "data/smiles/s.bmp", bmp);
  const std::string out = outside.path().toStdString() + "/secret.bmp";
  WriteFileBytes(out, bmp);
  ASSERT_EQ(::symlink(out.c_str(), (dir + "data/link.bmp").c_str()), 0);

  struct TCase {
    std::string Name;
    bool Allowed;
  };
  // Absolute and relative paths inside the folder are allowed, and so are backslashes and a
  // different letter case. The outside file, a ".." path leading out, a link out and the empty
  // name are refused.
  const TCase cases[] = {
      {dir + "data/smiles/s.bmp", true},
      {"data/smiles/s.bmp", true},
      {"Data\\Smiles\\s.bmp", true},
      {out, false},
      {dir + "data/../../" + outside.path().section('/', -1).toStdString() + "/secret.bmp", false},
      {"../secret.bmp", false},
      {dir + "data/link.bmp", false},  // a link leading out of the folder
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(PictureFileAllowed(c.Name), c.Allowed);
    Transparency t = Transparency::NotTransp;
    std::shared_ptr<const gdi::TBitmap> mask;
    // The file loaders and kind detection agree with PictureFileAllowed in every case.
    EXPECT_EQ(GetImageAndMaskFromFile(c.Name, t, mask) != nullptr, c.Allowed);
    EXPECT_EQ(KindOfImageFile(c.Name), c.Allowed ? Bmp : NoImage);
    EXPECT_EQ(GetImageFromFile(c.Name).Empty(), !c.Allowed);
  }

  // Without a request handler a document reads its pictures from files.
  BitmapList().Clear();
  // With no OnImageRequest set, the document reads pictures from files under the same rule.
  TDocumentPictures doc;
  IPicture* p = doc.GetPicture(dir + "data/smiles/s.bmp");
  ASSERT_TRUE(p);
  EXPECT_NE(p, ErrorBitMap());
  // The outside file is refused and shows the error picture.
  EXPECT_EQ(doc.GetPicture(out), ErrorBitMap());
  doc.Clear();
  BitmapList().Clear();
}
