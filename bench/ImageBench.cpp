// Picture decoding as a reader waits for it: an animated GIF of 300 x 300 with 60 frames,
// a page of 200 small animated smileys, a 12-megapixel JPEG and a 4096 x 4096 PNG, the
// last two also through QImage in the same run for comparison.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QImage>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "platform/GdiPlus.h"
#include "viewer/GifImage.h"
#include "viewer/ImgUtil.h"

namespace {

// ---------------------------------------------------------------- a GIF writer

std::string Lzw(const std::vector<uint8_t>& idx, int minSize) {
  // Packs pixel indexes into the variable-width LZW code stream a GIF frame carries, least
  // significant bit first. With minSize 7 the clear code is 128, the end code 129, the first free
  // code 130, and codes start 8 bits wide. idx must not be empty, since idx[0] is read without a
  // check.
  const int clear = 1 << minSize, end = clear + 1;
  std::string out;
  int bit = 0;
  // Appends the low `size` bits of code one at a time, opening a new zero byte whenever the bit
  // position wraps back to 0, so a code can straddle two bytes.
  auto put = [&](int code, int size) {
    for (int i = 0; i < size; ++i) {
      if (bit == 0) out.push_back(0);
      if ((code >> i) & 1) out.back() = static_cast<char>(out.back() | (1 << bit));
      bit = (bit + 1) & 7;
    }
  };
  int size = minSize + 1, next = end + 1;
  std::map<int, int> dict;
  // Widens codes once the next free code no longer fits: with size 8, next reaching 257 exceeds
  // 256 and size becomes 9. Width stops at 12 bits.
  auto grow = [&] {
    if (next > (1 << size) && size < 12) ++size;
  };
  put(clear, size);
  int prefix = idx[0];
  for (std::size_t i = 1; i < idx.size(); ++i) {
    // A prefix code and the next index are keyed as prefix * 256 + index. This stays unique
    // because prefix codes stay below 4096.
    int key = prefix * 256 + idx[i];
    if (auto it = dict.find(key); it != dict.end()) {
      prefix = it->second;
      continue;
    }
    put(prefix, size);
    // When all 4096 codes are used, a clear code is written at the current width and the table and
    // width start over, instead of adding the entry.
    if (next < 4096) {
      dict[key] = next++;
      grow();
    } else {
      put(clear, size);
      dict.clear();
      size = minSize + 1;
      next = end + 1;
    }
    prefix = idx[i];
  }
  put(prefix, size);
  // Advances next as if the final code had added an entry, so the end code goes out at the width a
  // decoder reaches after reading that code.
  if (next < 4096) {
    ++next;
    grow();
  }
  put(end, size);
  return out;
}

// Writes a 16-bit value low byte first, the order GIF uses for its sizes and delays.
void Word(std::string& s, int v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}

// An animation of full frames with a moving pattern, 128 colours, looping forever.
std::string MakeGif(int w, int h, int frames, int seed, bool transparent) {
  std::string s = "GIF89a";
  Word(s, w);
  Word(s, h);
  s += static_cast<char>(0xF6);  // global table of 128 colours
  s += '\0';
  s += '\0';
  // The seed only shifts the green channel, so each smiley gets its own palette while red and blue
  // stay fixed.
  for (int i = 0; i < 128; ++i) {
    s += static_cast<char>(i * 2);
    s += static_cast<char>((i * 37 + seed) & 0xFF);
    s += static_cast<char>(255 - i);
  }
  s += "\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00";
  // Each frame is a full-size image at 0,0 with no colour table of its own, so it uses the
  // 128-colour global table.
  for (int f = 0; f < frames; ++f) {
    s += "\x21\xF9\x04";
    s += static_cast<char>(transparent ? 0x09 : 0x04);
    Word(s, 8);
    s += '\0';
    s += '\0';
    s += ',';
    Word(s, 0);
    Word(s, 0);
    Word(s, w);
    Word(s, h);
    s += '\0';
    // Minimum code size 7 matches the 128 colours and the Lzw call below.
    s += static_cast<char>(7);
    std::vector<uint8_t> idx(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The rings' centre moves with f % 7, so the pattern repeats every seven frames.
        int dx = x - w / 2 - f % 7, dy = y - h / 2;
        idx[static_cast<std::size_t>(y) * w + x] =
            static_cast<uint8_t>((dx * dx + dy * dy) / (16 + seed % 5) % 128);
      }
    std::string data = Lzw(idx, 7);
    // The compressed data goes out in sub-blocks of at most 255 bytes, each led by its length. The
    // zero byte after the loop ends the frame's data.
    for (std::size_t i = 0; i < data.size(); i += 255) {
      std::size_t n = std::min<std::size_t>(255, data.size() - i);
      s += static_cast<char>(n);
      s += data.substr(i, n);
    }
    s += '\0';
  }
  s += ';';
  return s;
}

// ---------------------------------------------------------------- JPEG and PNG

// A photo-like picture: smooth gradients with some texture.
uint8_t Sample(int x, int y, int c) {
  // Every channel is a blend of two gradients plus a (x*7 + y*13) % 23 ripple, wrapped to 8 bits.
  return static_cast<uint8_t>((x * (c + 1) / 16 + y * (3 - c) / 12 + ((x * 7 + y * 13) % 23)) & 0xFF);
}

std::string MakeJpeg(int w, int h) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the output buffer and sets out and size at finish. The bytes are copied into
  // a string and the buffer released with free.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 85, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<std::size_t>(w) * 3);
  // Rows are built and written one at a time, driven by next_scanline, so only one row of pixels
  // is held.
  while (c.next_scanline < c.image_height) {
    int y = static_cast<int>(c.next_scanline);
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) row[static_cast<std::size_t>(x) * 3 + k] = Sample(x, y, k);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string bytes(reinterpret_cast<char*>(out), size);
  std::free(out);
  return bytes;
}

std::string MakePng(int w, int h) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = PNG_FORMAT_RGBA;
  // Alpha is 255 - x % 64, a repeating horizontal fade, so the decoder must handle real
  // transparency.
  std::vector<uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 4; ++k)
        px[(static_cast<std::size_t>(y) * w + x) * 4 + k] = k == 3 ? static_cast<uint8_t>(255 - (x % 64)) : Sample(x, y, k);
  png_alloc_size_t size = 0;
  // The first call, with no buffer, only reports the size needed. The second writes into a buffer
  // of that size, and the resize trims it to the bytes actually written.
  png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr);
  out.resize(size);
  return out;
}

// These inputs are built on first use, which each benchmark triggers before its timed loop, so
// making them is never timed.
const std::string& Gif300() {
  static const std::string s = MakeGif(300, 300, 60, 1, false);
  return s;
}
const std::vector<std::string>& Smileys() {
  static const std::vector<std::string> v = [] {
    std::vector<std::string> r;
    // Smileys run from 4 to 8 frames (4 + i % 5), each with its own seed and a transparent colour.
    for (int i = 0; i < 200; ++i) r.push_back(MakeGif(20, 20, 4 + i % 5, i, true));
    return r;
  }();
  return v;
}
const std::string& Jpeg12() {
  static const std::string s = MakeJpeg(4000, 3000);
  return s;
}
const std::string& Png4096() {
  static const std::string s = MakePng(4096, 4096);
  return s;
}

QImage QtDecode(const std::string& bytes, const char* format) {
  // fromRawData does not copy, so bytes must outlive the call. The decoded QImage holds its own
  // pixels.
  return QImage::fromData(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())), format);
}

}  // namespace

static void BM_Image_Gif300x300x60(benchmark::State& state) {
  const std::string& bytes = Gif300();
  for (auto _ : state) {
    bool nonAnimated;
    auto gif = CreateAGifFromBytes(nonAnimated, bytes);
    // A wrong frame count is reported as a failed decode, so a partial parse cannot pass as fast.
    if (!gif || gif->NumFrames() != 60) state.SkipWithError("GIF did not decode");
    benchmark::DoNotOptimize(gif);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_Image_Gif300x300x60)->Unit(benchmark::kMillisecond);

static void BM_Image_200Smileys(benchmark::State& state) {
  const auto& smileys = Smileys();
  for (auto _ : state) {
    for (const std::string& s : smileys) {
      bool nonAnimated;
      auto gif = CreateAGifFromBytes(nonAnimated, s);
      if (!gif) state.SkipWithError("smiley did not decode");
      benchmark::DoNotOptimize(gif);
    }
  }
}
BENCHMARK(BM_Image_200Smileys)->Unit(benchmark::kMillisecond);

static void BM_Image_Jpeg12MP(benchmark::State& state) {
  const std::string& bytes = Jpeg12();
  for (auto _ : state) {
    gdi::TBitmap b = DecodeJpeg(bytes);
    benchmark::DoNotOptimize(b.Pixels().data());
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_Image_Jpeg12MP)->Unit(benchmark::kMillisecond);

static void BM_Image_Jpeg12MP_QImage(benchmark::State& state) {
  const std::string& bytes = Jpeg12();
  for (auto _ : state) {
    QImage img = QtDecode(bytes, "JPEG");
    if (img.isNull()) state.SkipWithError("QImage could not read the JPEG");
    benchmark::DoNotOptimize(img.constBits());
  }
}
BENCHMARK(BM_Image_Jpeg12MP_QImage)->Unit(benchmark::kMillisecond);

static void BM_Image_Png4096(benchmark::State& state) {
  const std::string& bytes = Png4096();
  for (auto _ : state) {
    gdi::TBitmap b;
    // DecodePng fills b and reports success, so a failed decode marks the run as an error instead
    // of timing an empty bitmap.
    if (!gdiplus::DecodePng(bytes.data(), bytes.size(), b)) state.SkipWithError("PNG did not decode");
    benchmark::DoNotOptimize(b.Pixels().data());
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_Image_Png4096)->Unit(benchmark::kMillisecond);

static void BM_Image_Png4096_QImage(benchmark::State& state) {
  const std::string& bytes = Png4096();
  for (auto _ : state) {
    QImage img = QtDecode(bytes, "PNG");
    if (img.isNull()) state.SkipWithError("QImage could not read the PNG");
    benchmark::DoNotOptimize(img.constBits());
  }
}
BENCHMARK(BM_Image_Png4096_QImage)->Unit(benchmark::kMillisecond);
