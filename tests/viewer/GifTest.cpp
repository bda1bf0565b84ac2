// GIF reading (blocks, LZW, interlace, limits), frame composition, animation timing and
// the document's animation timer. GIFs are built here by a small writer with its own LZW
// encoder; Qt's GIF reader checks the decoder on the same bytes.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>

#include <map>
#include <string>
#include <vector>

#include "platform/GdiFake.h"
#include "platform/Timers.h"
#include "viewer/GifDecoder.h"
#include "viewer/GifImage.h"
#include "viewer/ImgUtil.h"

namespace {

// ---------------------------------------------------------------- a GIF writer

class TBitWriter {
 public:
  void Put(int code, int size) {
    for (int i = 0; i < size; ++i) {
      if (fBit == 0) fOut.push_back(0);
      if ((code >> i) & 1) fOut.back() = static_cast<char>(fOut.back() | (1 << fBit));
      fBit = (fBit + 1) & 7;
    }
  }
  std::string Take() { return fOut; }

 private:
  std::string fOut;
  int fBit = 0;
};

// Standard GIF LZW: clear first, dictionary up to 4096 codes, clear when it is full.
std::string LzwEncode(const std::vector<uint8_t>& idx, int minSize) {
  const int clear = 1 << minSize, end = clear + 1;
  TBitWriter w;
  int size = minSize + 1, next = end + 1;
  std::map<int, int> dict;
  w.Put(clear, size);
  if (idx.empty()) {
    w.Put(end, size);
    return w.Take();
  }
  auto grow = [&] {
    if (next > (1 << size) && size < 12) ++size;
  };
  int prefix = idx[0];
  for (std::size_t i = 1; i < idx.size(); ++i) {
    int key = prefix * 256 + idx[i];
    auto it = dict.find(key);
    if (it != dict.end()) {
      prefix = it->second;
      continue;
    }
    w.Put(prefix, size);
    if (next < 4096) {
      dict[key] = next++;
      grow();
    } else {
      w.Put(clear, size);
      dict.clear();
      size = minSize + 1;
      next = end + 1;
    }
    prefix = idx[i];
  }
  w.Put(prefix, size);
  if (next < 4096) {
    ++next;
    grow();
  }
  w.Put(end, size);
  return w.Take();
}

std::string SubBlocks(const std::string& data) {
  std::string out;
  for (std::size_t i = 0; i < data.size(); i += 255) {
    std::size_t n = std::min<std::size_t>(255, data.size() - i);
    out += static_cast<char>(n);
    out += data.substr(i, n);
  }
  out += '\0';
  return out;
}

void Word(std::string& s, int v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}

std::string Table(const std::vector<uint32_t>& rgb, int& bits) {
  bits = 1;
  while ((1u << bits) < rgb.size()) ++bits;
  std::string t;
  for (std::size_t i = 0; i < (1u << bits); ++i) {
    uint32_t c = i < rgb.size() ? rgb[i] : 0;
    t += static_cast<char>(c >> 16);
    t += static_cast<char>(c >> 8);
    t += static_cast<char>(c);
  }
  return t;
}

struct TFrame {
  int Left = 0, Top = 0, W = 1, H = 1;
  std::vector<uint8_t> Idx;      // row by row
  int Delay = -1;                // hundredths; -1: no graphic control extension
  int Disposal = 0;
  int Transparent = -1;
  bool Interlace = false;
  std::vector<uint32_t> Local;   // 0xRRGGBB
  std::string RawData;           // LZW bytes to use instead of encoding Idx
  int MinSize = 0;               // 0: from the table size
};

struct TGifDesc {
  int W = 1, H = 1;
  std::vector<uint32_t> Global{0x000000, 0xFFFFFF};
  std::vector<TFrame> Frames;
  int Loop = -1;
  std::string Signature = "GIF89a";
  bool Trailer = true;
};

std::string MakeGif(const TGifDesc& g) {
  std::string s = g.Signature;
  Word(s, g.W);
  Word(s, g.H);
  int bits = 0;
  std::string gt = g.Global.empty() ? "" : Table(g.Global, bits);
  s += static_cast<char>(g.Global.empty() ? 0 : 0x80 | 0x70 | (bits - 1));
  s += '\0';
  s += '\0';
  s += gt;
  if (g.Loop >= 0) {
    s += "\x21\xFF\x0BNETSCAPE2.0\x03\x01";
    Word(s, g.Loop);
    s += '\0';
  }
  for (const TFrame& f : g.Frames) {
    if (f.Delay >= 0) {
      s += "\x21\xF9\x04";
      s += static_cast<char>((f.Disposal << 2) | (f.Transparent >= 0 ? 1 : 0));
      Word(s, f.Delay);
      s += static_cast<char>(f.Transparent >= 0 ? f.Transparent : 0);
      s += '\0';
    }
    s += ',';
    Word(s, f.Left);
    Word(s, f.Top);
    Word(s, f.W);
    Word(s, f.H);
    int lbits = 0;
    std::string lt = f.Local.empty() ? "" : Table(f.Local, lbits);
    s += static_cast<char>((f.Local.empty() ? 0 : 0x80 | (lbits - 1)) | (f.Interlace ? 0x40 : 0));
    s += lt;
    int tableBits = f.Local.empty() ? bits : lbits;
    int minSize = f.MinSize ? f.MinSize : std::max(2, tableBits);
    s += static_cast<char>(minSize);
    std::vector<uint8_t> idx = f.Idx;
    if (f.Interlace) {
      idx.clear();
      for (int pass = 0; pass < 4; ++pass) {
        static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (int y = start[pass]; y < f.H; y += step[pass])
          idx.insert(idx.end(), f.Idx.begin() + y * f.W, f.Idx.begin() + (y + 1) * f.W);
      }
    }
    s += SubBlocks(f.RawData.empty() ? LzwEncode(idx, minSize) : f.RawData);
  }
  if (g.Trailer) s += ';';
  return s;
}

// A still picture: one frame filling a w x h screen, with the global table.
TGifDesc OneFrame(int w, int h, std::vector<uint32_t> global, std::vector<uint8_t> idx) {
  TGifDesc g;
  g.W = w;
  g.H = h;
  g.Global = std::move(global);
  TFrame f;
  f.W = w;
  f.H = h;
  f.Idx = std::move(idx);
  g.Frames = {f};
  return g;
}

std::vector<uint8_t> Pattern(int w, int h, int colours, int seed = 0) {
  std::vector<uint8_t> v(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      v[static_cast<std::size_t>(y) * w + x] =
          static_cast<uint8_t>(((x / 3) * 7 + (y / 2) * 13 + x * y + seed) % colours);
  return v;
}

std::vector<uint32_t> Palette(int n) {
  std::vector<uint32_t> p;
  for (int i = 0; i < n; ++i) p.push_back(static_cast<uint32_t>((i * 37) % 256) << 16 | ((i * 91) % 256) << 8 | ((i * 53 + 7) % 256));
  return p;
}

uint32_t Argb(uint32_t rgb) { return 0xFF000000u | rgb; }

// Qt's own reading of the first frame, as 0xAARRGGBB.
std::vector<uint32_t> QtPixels(const std::string& bytes, int& w, int& h) {
  QImage img = QImage::fromData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), "GIF");
  img = img.convertToFormat(QImage::Format_ARGB32);
  w = img.width();
  h = img.height();
  std::vector<uint32_t> v;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) v.push_back(img.pixel(x, y));
  return v;
}

std::vector<uint8_t> DecodeIndexes(const std::string& bytes, int image = 0) {
  TGif g;
  g.LoadFromBytes(bytes);
  const auto& d = g.Image(image);
  return d.Pixels;
}

std::string ErrorOf(const std::string& bytes) {
  try {
    TGif g;
    g.LoadFromBytes(bytes);
    (void)g.GetFrames();
  } catch (const EInvalidGraphicOperation& e) {
    return e.what();
  }
  return "";
}

}  // namespace

// ---------------------------------------------------------------- reading

TEST(GifDecoder, DecodesPixelsLikeQt) {
  struct TCase {
    const char* Name;
    int W, H, Colours;
    bool Interlace;
  };
  const TCase cases[] = {
      {"tiny 2 colours", 3, 2, 2, false},
      {"16 colours", 17, 9, 16, false},
      // Enough codes to fill the table: code size grows to 12 and clear codes follow.
      {"256 colours, table fills", 160, 120, 256, false},
      {"interlaced", 37, 23, 64, true},
      {"interlaced one row", 5, 1, 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TGifDesc g;
    g.W = c.W;
    g.H = c.H;
    g.Global = Palette(c.Colours);
    TFrame f;
    f.W = c.W;
    f.H = c.H;
    f.Idx = Pattern(c.W, c.H, c.Colours);
    f.Interlace = c.Interlace;
    g.Frames = {f};
    std::string bytes = MakeGif(g);

    EXPECT_EQ(DecodeIndexes(bytes), f.Idx);
    bool nonAnimated = false;
    auto img = CreateAGifFromBytes(nonAnimated, bytes);
    ASSERT_TRUE(img);
    EXPECT_TRUE(nonAnimated);
    int qw = 0, qh = 0;
    std::vector<uint32_t> qt = QtPixels(bytes, qw, qh);
    ASSERT_EQ(qw, c.W);
    ASSERT_EQ(qh, c.H);
    EXPECT_EQ(img->Bitmap().Pixels(), qt);
  }
}

TEST(GifDecoder, InterlacedEqualsItsPlainTwin) {
  TGifDesc g = OneFrame(13, 19, Palette(8), Pattern(13, 19, 8));
  std::string plain = MakeGif(g);
  g.Frames[0].Interlace = true;
  std::string inter = MakeGif(g);
  ASSERT_NE(plain, inter);
  EXPECT_EQ(DecodeIndexes(inter), DecodeIndexes(plain));
}

TEST(GifDecoder, LzwEdgeCases) {
  // min code size 3: clear 8, end 9, first free slot 10; codes stay 4 bits wide for the
  // few codes of each case.
  auto raw = [](std::initializer_list<int> codes) {
    TBitWriter w;
    for (int c : codes) w.Put(c, 4);
    return w.Take();
  };
  struct TCase {
    const char* Name;
    std::string Data;
    std::vector<uint8_t> Expect;  // 4 x 1 frame
    std::string Error;
  };
  const TCase cases[] = {
      {"plain", raw({8, 1, 2, 3, 0, 9}), {1, 2, 3, 0}, ""},
      {"KwKwK code", raw({8, 1, 10, 2, 9}), {1, 1, 1, 2}, ""},
      {"repeated clears are skipped", raw({8, 8, 8, 3, 3, 3, 3, 9}), {3, 3, 3, 3}, ""},
      // The first code after a clear lies beyond the table: it stands for index 0.
      {"first code beyond the table", raw({8, 15, 1, 1, 1, 9}), {0, 1, 1, 1}, ""},
      {"end right after clear", raw({8, 9}), {}, "TGif: Invalid LZW Data Format"},
      {"code beyond the next slot", raw({8, 1, 11, 9}), {}, "TGif: Invalid LZW Data Format"},
      // More pixels than the frame holds: decoding stops at the frame's end, so the
      // invalid codes that follow are never read.
      {"overrun stops at the frame end", raw({8, 1, 1, 1, 1, 1, 1, 1, 15, 15}), {1, 1, 1, 1}, ""},
      // Data that ends without an end code: the rest stays 0.
      {"data exhausted", raw({8, 2, 2}), {2, 2, 0, 0}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TGifDesc g;
    g.W = 4;
    g.Global = Palette(8);
    TFrame f;
    f.W = 4;
    f.RawData = c.Data;
    f.MinSize = 3;
    g.Frames = {f};
    std::string bytes = MakeGif(g);
    if (c.Error.empty()) {
      EXPECT_EQ(DecodeIndexes(bytes), c.Expect);
    } else {
      EXPECT_EQ(ErrorOf(bytes), c.Error);
    }
  }
}

TEST(GifDecoder, OverrunFrameLeavesNextFrameIntact) {
  // Frame 1 carries far more LZW pixels than its 2 x 2 area; frame 2 must still decode.
  TGifDesc g;
  g.W = 2;
  g.H = 2;
  g.Global = Palette(4);
  TFrame a;
  a.W = 2;
  a.H = 2;
  a.Delay = 10;
  std::vector<uint8_t> many(500, 3);
  a.RawData = LzwEncode(many, 2);
  TFrame b = a;
  b.RawData.clear();
  b.Idx = {0, 1, 2, 3};
  g.Frames = {a, b};
  std::string bytes = MakeGif(g);
  TGif gif;
  gif.LoadFromBytes(bytes);
  ASSERT_EQ(gif.ImageCount(), 2);
  EXPECT_EQ(gif.Image(0).Pixels, (std::vector<uint8_t>{3, 3, 3, 3}));
  EXPECT_EQ(gif.Image(1).Pixels, (std::vector<uint8_t>{0, 1, 2, 3}));
}

TEST(GifDecoder, StreamStructureAndErrors) {
  const TGifDesc base = OneFrame(2, 2, Palette(4), {0, 1, 2, 3});
  const std::string good = MakeGif(base);
  const std::size_t afterHeader = 13 + 12;

  struct TCase {
    const char* Name;
    std::string Bytes;
    std::string Error;
  };
  auto with = [&](auto change) {
    TGifDesc g = base;
    change(g);
    return MakeGif(g);
  };
  std::string unknownExt = good;
  unknownExt.insert(afterHeader, "\x21\xAB\x00", 3);
  std::string badGce = good;
  badGce.insert(afterHeader, "\x21\xF9\x05\x00\x00\x00\x00\x00\x00", 9);
  std::string badTerm = good;
  badTerm.insert(afterHeader, "\x21\xF9\x04\x00\x00\x00\x00\x07", 8);
  std::string badOp = good;
  badOp.insert(afterHeader, "\x42", 1);
  std::string comments = good;
  comments.insert(afterHeader, "\x21\xFE\x03" "abc" "\x00" "\x21\xFF\x05" "12345" "\x02xy\x00", 19);
  std::string noImage = good.substr(0, afterHeader) + ";";

  const TCase cases[] = {
      {"valid", good, ""},
      {"lower-case signature", with([](TGifDesc& g) { g.Signature = "gif89a"; }), ""},
      {"GIF87a", with([](TGifDesc& g) { g.Signature = "GIF87a"; }), ""},
      {"other version", with([](TGifDesc& g) { g.Signature = "GIF88a"; }), "TGif: Invalid GIF Signature Code"},
      {"no trailer", with([](TGifDesc& g) { g.Trailer = false; }), ""},
      {"no colour table (default table)", with([](TGifDesc& g) { g.Global.clear(); }), ""},
      {"no image", noImage, "TGif: No Image Description"},
      {"zero width", with([](TGifDesc& g) { g.Frames[0].W = 0; g.Frames[0].Idx.clear(); }), "TGif: Zero width or height"},
      {"unknown extension", unknownExt, "TGif: unknown extension: 00AB"},
      {"graphic control size", badGce, "TGif: Invalid Extension Block Size"},
      {"graphic control terminator", badTerm, "TGif: Invalid Extension Block Terminator"},
      {"unknown block", badOp, "TGif: Unknown Graphics Operation Code"},
      {"comment and odd application block", comments, ""},
      {"code size beyond 12 bits", with([](TGifDesc& g) { g.Frames[0].MinSize = 12; g.Frames[0].RawData = "\x01"; }),
       "TGif: Invalid LZW Code Size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ErrorOf(c.Bytes), c.Error);
  }
  ErrorOf(badOp);
  EXPECT_EQ(GIF_ErrorCode, 4);
  EXPECT_EQ(GIF_ErrorString, "Unknown Graphics Operation Code");
  ErrorOf(unknownExt);
  EXPECT_EQ(GIF_ErrorCode, 6);

  TGif g;
  g.LoadFromBytes(good);
  EXPECT_THROW(g.ImageLeft(1), EInvalidGraphicOperation);
  EXPECT_EQ(GIF_ErrorCode, 15);
}

// Pictures that browsers show and that were refused before.
TEST(GifDecoder, MendedFaultsShowWhatBrowsersShow) {
  const TGifDesc base = OneFrame(2, 2, {0x102030, 0x405060}, {0, 1, 1, 0});
  const std::string good = MakeGif(base);
  ASSERT_EQ(good.back(), ';');

  TGifDesc bare = base;
  bare.Global.clear();
  struct TCase {
    const char* Name;
    std::string Bytes;
    std::vector<uint32_t> Pixels;
  };
  const TCase cases[] = {
      // Was "Unknown Graphics Operation Code" and the decoded frame was thrown away.
      {"unknown bytes after a decoded frame", good.substr(0, good.size() - 1) + "\x42junk\x00;",
       {Argb(0x102030), Argb(0x405060), Argb(0x405060), Argb(0x102030)}},
      {"no trailer, zeros after the frame", good.substr(0, good.size() - 1) + std::string(5, '\0'),
       {Argb(0x102030), Argb(0x405060), Argb(0x405060), Argb(0x102030)}},
      // Was "No Local or Global Color Table for Image": a default table, black then white.
      {"no colour table at all", MakeGif(bare), {Argb(0), Argb(0xFFFFFF), Argb(0xFFFFFF), Argb(0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ErrorOf(c.Bytes), "");
    bool nonAnimated = false;
    auto img = CreateAGifFromBytes(nonAnimated, c.Bytes);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->NumFrames(), 1);
    EXPECT_EQ(img->Bitmap().Pixels(), c.Pixels);
  }
}

TEST(GifDecoder, TruncationAtEveryOffsetFailsOrKeepsWholeFrames) {
  TGifDesc g;
  g.W = 12;
  g.H = 10;
  g.Global = Palette(16);
  g.Loop = 0;
  for (int i = 0; i < 3; ++i) {
    TFrame f;
    f.W = 12;
    f.H = 10;
    f.Delay = 5;
    f.Idx = Pattern(12, 10, 16, i);
    g.Frames.push_back(f);
  }
  std::string bytes = MakeGif(g);
  bool nonAnimated;
  auto full = CreateAGifFromBytes(nonAnimated, bytes);
  ASSERT_TRUE(full);
  int whole = 0;
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    auto img = CreateAGifFromBytes(nonAnimated, bytes.substr(0, n));
    if (!img) continue;
    // A cut exactly between blocks ends the stream early: only complete frames remain.
    ++whole;
    for (int i = 1; i <= img->NumFrames(); ++i)
      EXPECT_EQ(img->FrameBitmap(i).Pixels(), full->FrameBitmap(i).Pixels()) << n;
  }
  // After frame 1, after the control block of frames 2 and 3, after frame 2, and
  // without the trailer.
  EXPECT_EQ(whole, 5);
}

TEST(GifDecoder, EnormousDeclaredSizesFailFast) {
  struct TCase {
    const char* Name;
    int W, H, Frames;
  };
  const TCase cases[] = {
      {"screen 65535 x 65535", 65535, 65535, 1},
      {"screen wider than 32767", 40000, 1, 1},
      {"1000 x 1000, 67 frames", 1000, 1000, 67},
      // Within the size limits, but far more pixels than a file of a few bytes can carry.
      {"8000 x 8000 from a tiny file", 8000, 8000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TGifDesc g;
    g.W = c.W;
    g.H = c.H;
    g.Global = Palette(2);
    TFrame f;  // a 1 x 1 frame: the file stays tiny
    f.Idx = {1};
    f.Delay = 1;
    g.Frames.assign(static_cast<std::size_t>(c.Frames), f);
    EXPECT_EQ(ErrorOf(MakeGif(g)), "TGif: Animated GIF too large");
  }
  // A frame declaring an enormous area inside a small screen keeps only the screen's part.
  TGifDesc g;
  g.W = 3;
  g.H = 2;
  g.Global = Palette(2);
  TFrame f;
  f.W = 65535;
  f.H = 65535;
  f.RawData = LzwEncode(std::vector<uint8_t>(20, 1), 2);
  f.MinSize = 2;
  g.Frames = {f};
  TGif gif;
  gif.LoadFromBytes(MakeGif(g));
  EXPECT_EQ(gif.Image(0).Height, 2);  // cut to the screen height
  EXPECT_EQ(gif.Image(0).StoredWidth, 3);
  EXPECT_EQ(gif.Image(0).Pixels.size(), 6u);
}

TEST(GifDecoder, AnimationBudget) {
  struct TCase {
    int W, H, Frames;
    bool Transparent, Fits;
  };
  const TCase cases[] = {
      {1000, 1000, 60, false, true},
      {1000, 1000, 67, false, false},  // about 201 MB of strip
      {1000, 1000, 33, true, true},
      {1000, 1000, 34, true, false},   // transparent: from about 100 MB
      {300, 300, 60, false, true},
      {32767, 2, 1, false, true},
      {32768, 1, 1, false, false},
      {8000, 8000, 1, false, true},
      {8192, 8192, 1, false, false},   // 64 megapixels, but over 200 MB as 24-bit rows
  };
  for (const auto& c : cases)
    EXPECT_EQ(TGif::FitsBudget(c.W, c.H, c.Frames, c.Transparent), c.Fits)
        << c.W << "x" << c.H << " x" << c.Frames << (c.Transparent ? " transparent" : "");
}

TEST(GifDecoder, FramesAreCutAtTheScreenEdges) {
  TGifDesc g;
  g.W = 4;
  g.H = 3;
  g.Global = {0x000000, 0xFF0000};
  TFrame f;
  f.Left = 2;
  f.Top = 1;
  f.W = 4;   // reaches 2 pixels past the right edge
  f.H = 5;   // taller than the screen: cut to 3, of which 2 rows are on it
  f.Idx = std::vector<uint8_t>(static_cast<std::size_t>(4 * 3), 1);
  f.RawData = LzwEncode(std::vector<uint8_t>(12, 1), 2);
  f.MinSize = 2;
  g.Frames = {f};
  bool nonAnimated;
  auto img = CreateAGifFromBytes(nonAnimated, MakeGif(g));
  ASSERT_TRUE(img);
  const gdi::TBitmap& b = img->Bitmap();
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(b.Pixel(x, y), (x >= 2 && y >= 1) ? Argb(0xFF0000) : Argb(0x000000)) << x << "," << y;
}

// ---------------------------------------------------------------- frames and timing

TEST(GifImage, FrameCompositionTransparencyAndDisposal) {
  // 3 x 1 screen; colours: 0 black, 1 red, 2 green, 3 blue (transparent index 3).
  auto make = [](int disposal) {
    TGifDesc g;
    g.W = 3;
    g.H = 1;
    g.Global = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    TFrame a;
    a.W = 2;
    a.Idx = {1, 3};          // red, transparent; pixel 2 lies outside frame 1
    a.Delay = 0;
    a.Transparent = 3;
    a.Disposal = disposal;
    TFrame b;
    b.Left = 1;
    b.W = 2;
    b.Idx = {3, 2};          // transparent (keeps what is below), green
    b.Delay = 5;
    b.Transparent = 3;
    g.Frames = {a, b};
    return MakeGif(g);
  };
  bool nonAnimated = true;
  auto keep = CreateAGifFromBytes(nonAnimated, make(1));
  ASSERT_TRUE(keep);
  EXPECT_FALSE(nonAnimated);
  EXPECT_TRUE(keep->IsTransparent());
  const uint32_t clear = 0x00000000u;
  EXPECT_EQ(keep->FrameBitmap(1).Pixels(), (std::vector<uint32_t>{Argb(0xFF0000), clear, clear}));
  EXPECT_EQ(keep->FrameBitmap(2).Pixels(), (std::vector<uint32_t>{Argb(0xFF0000), clear, Argb(0x00FF00)}));
  gdi::TBitmap mask = keep->Mask();
  EXPECT_EQ(mask.Pixels(), (std::vector<uint32_t>{MaskBlack, MaskWhite, MaskWhite}));

  // Disposed to the background: frame 1's rectangle is transparent under frame 2.
  auto disposed = CreateAGifFromBytes(nonAnimated, make(2));
  ASSERT_TRUE(disposed);
  EXPECT_EQ(disposed->FrameBitmap(2).Pixel(0, 0) >> 24, 0u);
  EXPECT_EQ(disposed->FrameBitmap(2).Pixel(2, 0), Argb(0x00FF00));
  EXPECT_EQ(disposed->Frames()[0].frDisposal, dtToBackground);

  // Delays in milliseconds: 0 or 1 hundredth give 30 ms, 5 give 50 ms.
  EXPECT_EQ(keep->Frames()[0].frDelay, 30);
  EXPECT_EQ(keep->Frames()[1].frDelay, 50);
}

TEST(GifImage, LoopCountsAndFrameTiming) {
  auto make = [](int loop) {
    TGifDesc g;
    g.W = 1;
    g.H = 1;
    g.Global = Palette(4);
    g.Loop = loop;
    for (int i = 0; i < 3; ++i) {
      TFrame f;
      f.Idx = {static_cast<uint8_t>(i)};
      f.Delay = i == 0 ? 1 : 10;  // 30 ms, 100 ms, 100 ms
      g.Frames.push_back(f);
    }
    return MakeGif(g);
  };
  struct TCase {
    int Loop, Iterations;
  };
  for (auto c : {TCase{-1, 1}, TCase{0, 0}, TCase{2, 3}}) {
    SCOPED_TRACE(c.Loop);
    bool nonAnimated;
    auto orig = CreateAGifFromBytes(nonAnimated, make(c.Loop));
    ASSERT_TRUE(orig);
    EXPECT_EQ(orig->NumIterations(), c.Iterations);
    auto gif = TGIFImage::CreateCopy(orig);
    EXPECT_TRUE(gif->IsCopy());
    EXPECT_EQ(gif->Strip(), orig->Strip());  // frames shared, not copied

    int invalidated = 0;
    auto inv = [&](const gdi::TRect& r) {
      ++invalidated;
      EXPECT_EQ(r, (gdi::TRect{10, 20, 12, 22}));
    };
    gdi::TRecordingCanvas canvas;
    gif->Draw(canvas, 10, 20, 2, 2);
    uint64_t t = 1000;
    gif->SetAnimate(true, t);
    EXPECT_FALSE(gif->CheckTime(inv, t + 29));
    EXPECT_EQ(gif->CurrentFrame(), 1);
    std::vector<int> seen;
    for (int step = 0; step < 12; ++step) {
      t += 100;  // every frame's delay has passed
      gif->CheckTime(inv, t);
      seen.push_back(gif->CurrentFrame());
    }
    if (c.Iterations == 1) {
      // Plays once and stays on the last frame.
      EXPECT_EQ(seen, (std::vector<int>{2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}));
      EXPECT_FALSE(gif->Animate());
    } else if (c.Iterations == 3) {
      EXPECT_EQ(seen, (std::vector<int>{2, 3, 1, 2, 3, 1, 2, 3, 3, 3, 3, 3}));
    } else {
      EXPECT_EQ(seen, (std::vector<int>{2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1}));
      EXPECT_TRUE(gif->Animate());
    }
    int changes = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) changes += seen[i] != (i ? seen[i - 1] : 1);
    EXPECT_EQ(invalidated, changes);
    // The original is untouched by its copy's animation.
    EXPECT_EQ(orig->CurrentFrame(), 1);
  }
}

TEST(GifImage, DrawsTheCurrentFrame) {
  TGifDesc g;
  g.W = 2;
  g.H = 1;
  g.Global = Palette(4);
  for (int i = 0; i < 2; ++i) {
    TFrame f;
    f.W = 2;
    f.Idx = {static_cast<uint8_t>(i), static_cast<uint8_t>(i + 1)};
    f.Delay = 10;
    g.Frames.push_back(f);
  }
  bool nonAnimated;
  auto gif = CreateAGifFromBytes(nonAnimated, MakeGif(g));
  ASSERT_TRUE(gif);
  gdi::TRecordingCanvas canvas;
  gif->Draw(canvas, gdi::TRect{5, 6, 7, 7});
  gif->SetCurrentFrame(2);
  gif->Draw(canvas, gdi::TRect{0, 0, 8, 4});
  ASSERT_EQ(canvas.Calls().size(), 2u);
  EXPECT_EQ(canvas.Calls()[0].Kind, gdi::TCanvasCall::TKind::DrawBitmap);
  EXPECT_EQ(canvas.Calls()[0].X, 5);
  EXPECT_EQ(canvas.Calls()[1].Kind, gdi::TCanvasCall::TKind::StretchBitmap);
  EXPECT_EQ(canvas.Calls()[1].Rect, (gdi::TRect{0, 0, 8, 4}));
  EXPECT_TRUE(gif->ShowIt);
  // Frame numbers wrap.
  gif->SetCurrentFrame(3);
  EXPECT_EQ(gif->CurrentFrame(), 1);
  gif->SetCurrentFrame(0);
  EXPECT_EQ(gif->CurrentFrame(), 2);
}

// ---------------------------------------------------------------- the document's timer

namespace {

class TFakeTimers : public timers::ITimerHost {
 public:
  struct TTimerRec {
    int Interval;
    std::function<void()> Tick;
  };
  std::map<timers::TimerId, TTimerRec> Live;
  timers::ITimerHost* Previous = timers::Host();
  TFakeTimers() { timers::SetHost(this); }
  ~TFakeTimers() override { timers::SetHost(Previous); }
  timers::TimerId Start(int intervalMs, std::function<void()> onTick) override {
    timers::TimerId id = timers::NewTimerId();
    Live[id] = {intervalMs, std::move(onTick)};
    return id;
  }
  void Stop(timers::TimerId id) override { Live.erase(id); }
  void FireAll() {
    auto copy = Live;
    for (auto& [id, t] : copy)
      if (Live.count(id)) t.Tick();
  }
};

// Two 2x2 frames, 10 apart; with loop, a looping extension that repeats for ever.
TGifDesc TwoFrameDesc(bool loop) {
  TGifDesc g;
  g.W = 2;
  g.H = 2;
  g.Global = Palette(4);
  for (int i = 0; i < 2; ++i) {
    TFrame f;
    f.W = 2;
    f.H = 2;
    f.Idx = std::vector<uint8_t>(4, static_cast<uint8_t>(i));
    f.Delay = 10;
    g.Frames.push_back(f);
  }
  if (loop) g.Loop = 0;
  return g;
}

std::shared_ptr<TGIFImage> TwoFrameGif() {
  bool nonAnimated;
  return CreateAGifFromBytes(nonAnimated, MakeGif(TwoFrameDesc(true)));
}

}  // namespace

TEST(GifAnimator, AnimatesOnlyGifsDrawnInView) {
  TFakeTimers host;
  uint64_t now = 0;
  TGifAnimator anim;
  anim.Clock = [&] { return now; };
  std::vector<gdi::TRect> invalidated;
  anim.Invalidate = [&](const gdi::TRect& r) { invalidated.push_back(r); };

  auto orig = TwoFrameGif();
  ASSERT_TRUE(orig);
  auto a = TGIFImage::CreateCopy(orig), b = TGIFImage::CreateCopy(orig);
  anim.Add(a.get());
  anim.Add(b.get());
  ASSERT_EQ(host.Live.size(), 1u);
  EXPECT_EQ(host.Live.begin()->second.Interval, 50);

  const gdi::TRect client{0, 0, 100, 100};
  gdi::TRecordingCanvas canvas;
  anim.BeginLayout();
  EXPECT_TRUE(host.Live.empty());  // off during layout
  anim.EndLayout();
  anim.BeginPaint(client, client);
  EXPECT_TRUE(host.Live.empty());  // off during paint
  a->Draw(canvas, 0, 0, 2, 2);
  b->Draw(canvas, 50, 50, 2, 2);
  anim.EndPaint();
  ASSERT_EQ(host.Live.size(), 1u);

  now += 100;
  host.FireAll();
  EXPECT_EQ(a->CurrentFrame(), 2);
  EXPECT_EQ(b->CurrentFrame(), 2);
  EXPECT_EQ(invalidated.size(), 2u);

  // A partial repaint of a's rectangle alone: b keeps animating.
  anim.BeginPaint(gdi::TRect{0, 0, 2, 2}, client);
  a->Draw(canvas, 0, 0, 2, 2);
  anim.EndPaint();
  now += 100;
  host.FireAll();
  EXPECT_EQ(a->CurrentFrame(), 1);
  EXPECT_EQ(b->CurrentFrame(), 1);

  // The contents move 60 pixels down and only the uncovered strip is painted: b leaves
  // the view and stops; a, moved but not repainted, goes on at its new place.
  anim.Scrolled(0, 60);
  anim.BeginPaint(gdi::TRect{0, 0, 100, 60}, client);
  anim.EndPaint();
  invalidated.clear();
  now += 100;
  host.FireAll();
  EXPECT_EQ(a->CurrentFrame(), 2);
  EXPECT_EQ(b->CurrentFrame(), 1);
  ASSERT_EQ(invalidated.size(), 1u);
  EXPECT_EQ(invalidated[0], (gdi::TRect{0, 60, 2, 62}));

  // Full repaint with both in view again.
  anim.BeginPaint(client, client);
  a->Draw(canvas, 0, 0, 2, 2);
  b->Draw(canvas, 10, 10, 2, 2);
  anim.EndPaint();
  now += 100;
  host.FireAll();
  EXPECT_EQ(a->CurrentFrame(), 1);
  EXPECT_EQ(b->CurrentFrame(), 2);

  // Hooks for a hidden window, and an empty list stops the timer.
  anim.Stop();
  EXPECT_TRUE(host.Live.empty());
  anim.Start();
  EXPECT_EQ(host.Live.size(), 1u);
  anim.Remove(a.get());
  anim.Remove(b.get());
  EXPECT_TRUE(host.Live.empty());
  EXPECT_FALSE(anim.TimerEnabled());
}

TEST(GifAnimator, LayoutRestartsFromFrameOne) {
  TFakeTimers host;
  uint64_t now = 0;
  TGifAnimator anim;
  anim.Clock = [&] { return now; };
  auto gif = TGIFImage::CreateCopy(TwoFrameGif());
  anim.Add(gif.get());
  gif->SetAnimate(true, now);
  gdi::TRecordingCanvas canvas;
  gif->Draw(canvas, 0, 0, 2, 2);
  now += 100;
  anim.Tick();
  EXPECT_EQ(gif->CurrentFrame(), 2);
  anim.BeginLayout();
  anim.EndLayout();
  EXPECT_EQ(gif->CurrentFrame(), 1);
  EXPECT_TRUE(gif->Animate());
  now += 50;  // less than the frame's 100 ms since the restart
  anim.Tick();
  EXPECT_EQ(gif->CurrentFrame(), 1);
}

TEST(GifDocumentPictures, EachOccurrenceAnimatesItsOwnCopy) {
  TFakeTimers host;
  const std::string bytes = MakeGif(TwoFrameDesc(false));
  BitmapList().Clear();
  TMemoryStream stream(bytes);
  int requests = 0;
  TDocumentPictures pics;
  pics.OnImageRequest = [&](const std::string&) -> TStream* {
    ++requests;
    return &stream;
  };
  IPicture* p1 = pics.GetPicture("http://x/smile.gif");
  IPicture* p2 = pics.GetPicture("http://x/SMILE.gif ");
  ASSERT_NE(p1, nullptr);
  ASSERT_NE(p2, nullptr);
  EXPECT_NE(p1, p2);
  EXPECT_EQ(requests, 1);  // one decode for the name
  auto* g1 = dynamic_cast<TGIFImage*>(p1);
  auto* g2 = dynamic_cast<TGIFImage*>(p2);
  ASSERT_TRUE(g1 && g2);
  EXPECT_EQ(g1->Strip(), g2->Strip());
  EXPECT_EQ(pics.Animator.Count(), 2);
  EXPECT_EQ(BitmapList().Find(TStringBitmapList::KeyOf("http://x/smile.gif"))->UsageCount(), 2);
  pics.Clear();
  EXPECT_EQ(pics.Animator.Count(), 0);
  EXPECT_EQ(BitmapList().Find(TStringBitmapList::KeyOf("http://x/smile.gif"))->UsageCount(), 0);
  BitmapList().Clear();
}
