#pragma once
// Code page 1251: the text encoding of the engine, the viewer, the server and the files.
// Text inside the program is cp1251 bytes in std::string; conversion to Unicode happens
// only at the edges (widgets, fonts, clipboard, spelling, file names on disk).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cp1251 {

namespace detail {
// Generated table of code page 1251: bytes 0x80..0xFF as UTF-16 code units.
inline constexpr char16_t kHighHalf[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// Case pairs of the code page besides the letters that fold by 0x20 (Latin A-Z, Cyrillic
// А-Я): upper, lower.
inline constexpr unsigned char kCasePairs[][2] = {
    {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D},
    {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC}, {0xA5, 0xB4},
    {0xA8, 0xB8}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE},
};

struct CaseTables {
  std::array<unsigned char, 256> upper{}, lower{};
};

// Both folding tables from the one list of pairs; every other byte maps to itself.
constexpr CaseTables makeCaseTables() {
  CaseTables t;
  for (int c = 0; c < 256; ++c) t.upper[c] = t.lower[c] = static_cast<unsigned char>(c);
  auto pair = [&t](int up, int low) {
    t.upper[low] = static_cast<unsigned char>(up);
    t.lower[up] = static_cast<unsigned char>(low);
  };
  for (int c = 'A'; c <= 'Z'; ++c) pair(c, c + 0x20);
  for (int c = 0xC0; c <= 0xDF; ++c) pair(c, c + 0x20);
  for (const auto& p : kCasePairs) pair(p[0], p[1]);
  return t;
}

inline constexpr CaseTables kCase = makeCaseTables();
inline constexpr const std::array<unsigned char, 256>& kUpper = kCase.upper;
inline constexpr const std::array<unsigned char, 256>& kLower = kCase.lower;

// Reverse lookup; -1 when the code point has no cp1251 byte.
constexpr int byteOf(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  for (int i = 0; i < 128; ++i)
    if (kHighHalf[i] == cp) return 0x80 + i;
  return -1;
}

template <std::size_t N>
struct Utf8Lit {
  char buf[N]{};
  constexpr Utf8Lit(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) buf[i] = s[i];
  }
};

template <std::size_t N>
struct Converted {
  char bytes[N]{};
  std::size_t len = 0;
};

// One UTF-8 sequence starting at s[i]. A bad lead byte is stepped over alone; a sequence cut
// short by the end or by a byte that does not continue it stops before that byte.
struct Utf8Step {
  char32_t cp;       // U+FFFD when the bytes are no UTF-8
  std::size_t next;  // where the next sequence starts
  bool ok;
};

constexpr Utf8Step decodeUtf8(std::string_view s, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  char32_t cp;
  int extra;
  if (c < 0x80) return {c, i + 1, true};
  if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
  else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
  else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
  else return {0xFFFD, i + 1, false};
  ++i;
  for (int k = 0; k < extra; ++k, ++i) {
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return {0xFFFD, i, false};
    cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  }
  return {cp, i, true};
}

template <std::size_t N>
consteval Converted<N> convert(const Utf8Lit<N>& in) {
  Converted<N> out;
  const std::string_view s(in.buf, N - 1);  // without the terminator
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Step step = decodeUtf8(s, i);
    if (!step.ok) throw "invalid UTF-8 in literal";
    int b = byteOf(step.cp);
    if (b < 0) throw "character not in code page 1251";
    out.bytes[out.len++] = static_cast<char>(b);
    i = step.next;
  }
  return out;
}

template <Utf8Lit L>
struct Storage {
  static constexpr Converted<sizeof(L.buf)> value = convert(L);
};

}  // namespace detail

// One byte to its Unicode code point (0x98, unassigned, maps to U+0098).
constexpr char16_t toUnicode(unsigned char c) {
  return c < 0x80 ? static_cast<char16_t>(c) : detail::kHighHalf[c - 0x80];
}
// The cp1251 byte of a code point, or -1 when the code page has none.
constexpr int fromUnicode(char32_t cp) { return detail::byteOf(cp); }

std::u16string toUtf16(std::string_view s);
std::string toUtf8(std::string_view s);
// One code point (any, also outside the code page) appended in UTF-8, or in UTF-16.
void appendUtf8(std::string& out, char32_t cp);
void appendUtf16(std::u16string& out, char32_t cp);
// A decimal reference "&#N;" of 1 to 7 digits at s[i], the form in which the forum's text
// carries a character the code page lacks: its length (0 when there is none), N in *cp.
std::size_t decimalRefAt(std::string_view s, std::size_t i, char32_t* cp = nullptr);
// Appends the reference "&#N;" of a code point.
void appendRef(std::string& out, char32_t cp);
// Appends shown text to text that carries references: a '&' of its own that would start one
// is written "&#38;", so that it is still read as shown.
void appendEscapingRefs(std::string& out, std::string_view shown);
// Characters without a cp1251 byte become `replacement` (or are reported through *lossy).
std::string fromUtf16(std::u16string_view s, char replacement = '?', bool* lossy = nullptr);
std::string fromUtf8(std::string_view s, char replacement = '?', bool* lossy = nullptr);

constexpr unsigned char upper(unsigned char c) { return detail::kUpper[c]; }
constexpr unsigned char lower(unsigned char c) { return detail::kLower[c]; }
constexpr char upper(char c) { return static_cast<char>(detail::kUpper[static_cast<unsigned char>(c)]); }
constexpr char lower(char c) { return static_cast<char>(detail::kLower[static_cast<unsigned char>(c)]); }
std::string upperStr(std::string_view s);
std::string lowerStr(std::string_view s);

// Case-insensitive comparison with cp1251 folding (Cyrillic, Ё/ё included).
int compareText(std::string_view a, std::string_view b);
bool sameText(std::string_view a, std::string_view b);
// 0-based position of `needle` in `hay` ignoring case, or npos.
std::size_t findText(std::string_view hay, std::string_view needle, std::size_t from = 0);

}  // namespace cp1251

// "Текст"_cp: a UTF-8 source literal converted to cp1251 bytes at compile time.
template <cp1251::detail::Utf8Lit L>
constexpr std::string_view operator""_cp() {
  return {cp1251::detail::Storage<L>::value.bytes, cp1251::detail::Storage<L>::value.len};
}
