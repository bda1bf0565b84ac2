/*
 * Draws the test pictures in code and encodes them by hand. MakePng writes RGB rows as
 * uncompressed zlib data inside CRC-checked chunks. MakeGif writes a 16-colour palette and LZW
 * codes of fixed five-bit width, packed by BitWriter. The photo, avatar, smiley and poll-bar
 * builders each pass a pixel function to one of these writers. The smiley set, its pictures and
 * its HTML table all come from the single kSmileys list, so they stay in the same order.
 */
#include "tests/support/SamplePictures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace fixtures {

namespace {

uint32_t Crc32(const std::string& bytes, std::size_t from) {
  // The table is built on first use from the standard reflected CRC-32 polynomial that PNG uses,
  // and reused after that.
  static const auto table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  // Only bytes from `from` onward are checked, so a chunk's CRC can skip the length field written
  // before it.
  for (std::size_t i = from; i < bytes.size(); ++i) c = table[(c ^ static_cast<unsigned char>(bytes[i])) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void PutBE32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}

void PutLE16(std::string& out, int v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

void Chunk(std::string& png, const char* type, const std::string& data) {
  PutBE32(png, static_cast<uint32_t>(data.size()));
  // PNG's CRC covers the chunk type and data but not the length, so the checksum starts here.
  std::size_t start = png.size();
  png += type;
  png += data;
  PutBE32(png, Crc32(png, start));
}

// GIF's LZW codes, least significant bit first.
class BitWriter {
 public:
  void Put(int code, int width) {
    // Codes are packed least significant bit first. For example, Put(16,5) then Put(3,5) fills 10
    // bits: 16 | 3<<5 = 0x70 is written out and 2 bits stay in the accumulator.
    fAcc |= static_cast<uint32_t>(code) << fBits;
    fBits += width;
    while (fBits >= 8) {
      fOut += static_cast<char>(fAcc & 0xFF);
      fAcc >>= 8;
      fBits -= 8;
    }
  }
  std::string Finish() {
    // The last partial byte is written with its high bits left as zero.
    if (fBits > 0) fOut += static_cast<char>(fAcc & 0xFF);
    return fOut;
  }

 private:
  std::string fOut;
  uint32_t fAcc = 0;
  int fBits = 0;
};

}  // namespace

std::string MakePng(int w, int h, const std::function<uint32_t(int, int)>& pixel) {
  std::string raw;
  for (int y = 0; y < h; ++y) {
    // Every row starts with filter byte 0. A 160x100 picture gives 100*(1+480) = 48100 raw bytes.
    raw += '\0';  // no filter
    for (int x = 0; x < w; ++x) {
      uint32_t rgb = pixel(x, y);
      // Only the low 24 bits of the pixel value are used, in R, G, B order. The top byte is
      // dropped.
      raw += static_cast<char>(rgb >> 16);
      raw += static_cast<char>(rgb >> 8);
      raw += static_cast<char>(rgb);
    }
  }
  // Stored deflate blocks: no compression needed for pictures this small.
  std::string z = "\x78\x01";
  for (std::size_t pos = 0;;) {
    // Stored blocks hold at most 65535 bytes. An empty picture still gives one empty final block,
    // because `last` is true when n is 0.
    std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
    bool last = pos + n >= raw.size();
    // The header byte is 1 only on the final block, with block type 0, which means stored.
    z += static_cast<char>(last ? 1 : 0);
    z += static_cast<char>(n & 0xFF);
    z += static_cast<char>(n >> 8);
    // LEN and then its ones' complement NLEN, both little-endian, as stored blocks require.
    z += static_cast<char>(~n & 0xFF);
    z += static_cast<char>((~n >> 8) & 0xFF);
    z.append(raw, pos, n);
    pos += n;
    if (last) break;
  }
  // Adler-32 of the raw, uncompressed bytes ends the zlib stream, written big-endian.
  uint32_t a = 1, b = 0;
  for (char c : raw) {
    a = (a + static_cast<unsigned char>(c)) % 65521;
    b = (b + a) % 65521;
  }
  PutBE32(z, (b << 16) | a);

  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  PutBE32(ihdr, static_cast<uint32_t>(w));
  PutBE32(ihdr, static_cast<uint32_t>(h));
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  Chunk(png, "IHDR", ihdr);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", "");
  return png;
}

std::string MakeGif(int w, int h, const std::vector<uint32_t>& palette, int transparent,
                    const std::function<int(int, int)>& pixel) {
  std::string g = "GIF89a";
  PutLE16(g, w);
  PutLE16(g, h);
  g += static_cast<char>(0xB3);  // global table of 16 colours
  g += '\0';                     // background index
  g += '\0';                     // aspect
  for (int i = 0; i < 16; ++i) {
    // Palette entries past 16 are ignored, and missing ones are filled with 0.
    uint32_t rgb = i < static_cast<int>(palette.size()) ? palette[static_cast<std::size_t>(i)] : 0;
    g += static_cast<char>(rgb >> 16);
    g += static_cast<char>(rgb >> 8);
    g += static_cast<char>(rgb);
  }
  // A graphic control extension is written only when a transparent index is given. Flag 1 turns
  // transparency on for that index.
  if (transparent >= 0) {
    g += "\x21\xF9\x04";
    g += '\x01';
    PutLE16(g, 0);
    g += static_cast<char>(transparent);
    g += '\0';
  }
  // An image descriptor at 0,0 covering the whole screen, with no local colour table.
  g += ',';
  PutLE16(g, 0);
  PutLE16(g, 0);
  PutLE16(g, w);
  PutLE16(g, h);
  g += '\0';
  // Every pixel is a code of its own; a clear code comes before the table would outgrow
  // five bits, so the decoder never changes the code width.
  constexpr int kMinCodeSize = 4, kClear = 16, kEnd = 17, kWidth = 5, kRun = 12;
  g += static_cast<char>(kMinCodeSize);
  BitWriter bits;
  // Starting at kRun makes the very first code a clear code. After each clear, 12 pixel codes make
  // the decoder add at most 11 entries (18 to 28), so codes never reach 32.
  int run = kRun;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (run == kRun) {
        bits.Put(kClear, kWidth);
        run = 0;
      }
      // Out-of-range indices are clamped into the 16-colour palette.
      bits.Put(std::clamp(pixel(x, y), 0, 15), kWidth);
      ++run;
    }
  bits.Put(kEnd, kWidth);
  const std::string data = bits.Finish();
  // The LZW data goes in sub-blocks of at most 255 bytes, each led by its length. A zero length
  // and ';' then end the file.
  for (std::size_t pos = 0; pos < data.size(); pos += 255) {
    const std::size_t n = std::min<std::size_t>(255, data.size() - pos);
    g += static_cast<char>(n);
    g.append(data, pos, n);
  }
  g += '\0';
  g += ';';
  return g;
}

std::string SamplePhoto() {
  return MakePng(160, 100, [](int x, int y) -> uint32_t {
    // A disc of radius about 13 centred at (120,28), drawn over everything else.
    int dx = x - 120, dy = y - 28;
    if (dx * dx + dy * dy < 180) return 0xFFD23C;
    // The hill's top edge is a sine wave that slopes down to the right. Rows below it are ground,
    // and rows deeper than 90 use the second shade.
    int hill = 70 + static_cast<int>(12 * std::sin(x / 17.0)) - x / 12;
    if (y > hill) return y > 90 ? 0x3C7828 : 0x5AA03C;
    // The sky shade falls by 1 in red and green for every two rows down.
    return 0x78B4FF - static_cast<uint32_t>(y / 2) * 0x010100;
  });
}

std::string AvatarPicture(uint32_t colour) {
  return MakePng(64, 64, [colour](int x, int y) -> uint32_t {
    // Pixels outside radius 30 get the background colour. Inside, two vertical eye strokes (x 24
    // and 40, y 22 to 27) and a mouth row at y 42 are drawn over the given colour.
    int dx = x - 32, dy = y - 32, d = dx * dx + dy * dy;
    if (d > 30 * 30) return 0xFFFFFF;
    if ((x == 24 || x == 40) && y >= 22 && y <= 27) return 0x202020;
    if (y == 42 && x > 22 && x < 42) return 0x202020;
    return colour;
  });
}

// ---------------------------------------------------------------- smileys

namespace {

// The order of Ink matches kSmileyPalette's indices. kClear is index 0, which SmileyPicture marks
// transparent.
enum Ink { kClear = 0, kRim, kFace, kDark, kRed, kWhite, kGlass, kPink, kAngry, kTongue };
const std::vector<uint32_t> kSmileyPalette = {0xFFFFFF, 0x9A6400, 0xFFD83C, 0x3A2200, 0xC02010,
                                              0xFFFFFF, 0x202020, 0xFF9090, 0xFF8040, 0xF06080};

enum class Face { Smile, Sad, Wink, Grin, Tongue, Cool, Lol, Angry, Wow, Huh };

struct SmileyDef {
  const char* code;
  const char* file;
  Face face;
};
constexpr SmileyDef kSmileys[] = {
    {":)", "smile.gif", Face::Smile},    {":(", "sad.gif", Face::Sad},        {";)", "wink.gif", Face::Wink},
    {":D", "biggrin.gif", Face::Grin},   {":P", "tongue.gif", Face::Tongue},  {":cool:", "cool.gif", Face::Cool},
    {":lol:", "laugh.gif", Face::Lol},   {":angry:", "mad.gif", Face::Angry}, {":wow:", "wow.gif", Face::Wow},
    {":huh:", "huh.gif", Face::Huh},
};

// A smiling line, bent up (+1) or down (-1), across x 5..13 around row y.
bool OnMouthLine(int x, int y, int row, int bend) {
  // The drop grows with a, the distance from the centre column 9. a 0 to 2 stays on row, a 3 moves
  // one row, a 4 moves two. With row 13 and bend 1, x 9 is at y 13, x 12 at y 12 and x 13 at y 11.
  if (x < 5 || x > 13) return false;
  const int a = std::abs(x - 9);
  return y == row - bend * ((a >= 3) + (a >= 4));
}

int DrawFace(Face f, int x, int y) {
  // The face is a disc centred at (9,9) on the 19x19 grid. Pixels past 8.6 are transparent, and
  // the band from 7.4 to 8.6 is the rim.
  const double d = std::hypot(x - 9.0, y - 9.0);
  if (d > 8.6) return kClear;
  if (d > 7.4) return kRim;
  const int face = f == Face::Angry ? kAngry : kFace;
  const bool leftEye = x == 6 && (y == 6 || y == 7), rightEye = x == 12 && (y == 6 || y == 7);
  switch (f) {
    case Face::Smile:
      if (leftEye || rightEye || OnMouthLine(x, y, 13, 1)) return kDark;
      break;
    case Face::Sad:
      if (leftEye || rightEye || OnMouthLine(x, y, 12, -1)) return kDark;
      break;
    case Face::Wink:
      if (leftEye || (y == 7 && x >= 11 && x <= 13) || OnMouthLine(x, y, 13, 1)) return kDark;
      break;
    case Face::Grin:
    case Face::Lol: {
      const bool closedEyes = f == Face::Lol && ((y == 6 && (x == 6 || x == 12)) ||
                                                 (y == 7 && (x == 5 || x == 7 || x == 11 || x == 13)));
      if ((f == Face::Grin && (leftEye || rightEye)) || closedEyes) return kDark;
      // The open mouth is the lower half of an ellipse centred at (9,10.5). Row 11 is the teeth
      // line, and for Lol, rows 13 and below use the red ink.
      const double m = (x - 9.0) * (x - 9.0) / 20.0 + (y - 10.5) * (y - 10.5) / 12.0;
      if (y >= 11 && m <= 1.0) return y == 11 ? kWhite : (f == Face::Lol && y >= 13 ? kRed : kDark);
      break;
    }
    case Face::Tongue:
      if (leftEye || rightEye || (y == 12 && x >= 6 && x <= 12)) return kDark;
      if (y >= 13 && y <= 14 && x >= 9 && x <= 11) return kTongue;
      break;
    case Face::Cool:
      if (y >= 6 && y <= 8 && ((x >= 4 && x <= 8) || (x >= 10 && x <= 14))) return kGlass;
      if (y == 6 && x == 9) return kGlass;
      if (OnMouthLine(x, y, 13, 1)) return kDark;
      break;
    case Face::Angry:
      if ((x == 5 && y == 4) || (x == 6 && y == 5) || (x == 7 && y == 6) || (x == 13 && y == 4) ||
          (x == 12 && y == 5) || (x == 11 && y == 6))
        return kDark;
      if (leftEye || rightEye || (y == 13 && x >= 6 && x <= 12)) return kDark;
      break;
    case Face::Wow:
      if ((x >= 5 && x <= 6 && y >= 5 && y <= 7) || (x >= 12 && x <= 13 && y >= 5 && y <= 7)) return kDark;
      // A ring of radius about 1.6 around (9,13), pixels within 0.7 of it, draws the open mouth.
      if (std::abs(std::hypot(x - 9.0, y - 13.0) - 1.6) < 0.7) return kDark;
      break;
    case Face::Huh:
      if (leftEye || rightEye || (y == 4 && x >= 11 && x <= 13)) return kDark;
      // y = 13 - x%2 alternates rows 12 and 13, which gives a zigzag mouth.
      if (y == 13 - (x % 2) && x >= 6 && x <= 12) return kDark;
      break;
  }
  // Cheek spots are added only on Wink and Grin, and only where no other feature was drawn.
  if ((f == Face::Wink || f == Face::Grin) && y == 10 && (x == 4 || x == 14)) return kPink;
  return face;
}

}  // namespace

const std::vector<FxSmiley>& SampleSmileys() {
  // Built once on first call, in kSmileys order. The same reference is returned every time.
  static const std::vector<FxSmiley> list = [] {
    std::vector<FxSmiley> v;
    for (const auto& s : kSmileys) v.push_back({s.code, s.file});
    return v;
  }();
  return list;
}

std::string SmileyPicture(const std::string& file) {
  // A linear search by file name. The name must match exactly.
  for (const auto& s : kSmileys)
    if (file == s.file)
      return MakeGif(19, 19, kSmileyPalette, kClear, [face = s.face](int x, int y) { return DrawFace(face, x, y); });
  return {};
}

std::string SmileTableHtml(const std::string& folder) {
  std::string t = "<HTML>\r\n<BODY>\r\n<TABLE>\r\n";
  for (const auto& s : SampleSmileys())
    t += "<TR align=middle>\r\n<TD>" + s.code + "</TD>\r\n<TD><IMG src=\"" + folder + s.file + "\"></TD>\r\n</TR>\r\n";
  t += "</TABLE>\r\n</BODY>\r\n</HTML>\r\n";
  return t;
}

std::string PollBarPicture() {
  std::vector<uint32_t> shades;
  // Row 5 gets the base shade. Each row farther from it adds 0x0C0C08, so the bar is symmetric top
  // to bottom.
  for (int i = 0; i < 11; ++i) shades.push_back(0x3060C0 + static_cast<uint32_t>(std::abs(5 - i)) * 0x0C0C08);
  // The pixel index is the row, so each of the 11 rows is one palette shade. There is no
  // transparent index.
  return MakeGif(8, 11, shades, -1, [](int, int y) { return y; });
}

}  // namespace fixtures
