#include "platform/HtmlRefs.h"

#include <array>

namespace htmlref {

namespace {

constexpr char16_t kWin1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr int kNames = 104;
constexpr int kTexts = 8;  // the first names stand for texts, the others for bytes 160..255

constexpr std::string_view kName[kNames] = {
    "amp", "lt", "gt", "quot", "rsquo", "ndash", "trade", "hellip", "nbsp", "iexcl",
    "cent", "pound", "curren", "yen", "brvbar", "sect", "uml", "copy", "ordf", "laquo",
    "not", "shy", "reg", "macr", "deg", "plusmn", "sup2", "sup3", "acute", "micro",
    "para", "middot", "cedil", "sup1", "ordm", "raquo", "frac14", "frac12", "frac34", "iquest",
    "Agrave", "Aacute", "Acirc", "Atilde", "Auml", "Aring", "AElig", "Ccedil", "Egrave", "Eacute",
    "Ecirc", "Euml", "Igrave", "Iacute", "Icirc", "Iuml", "ETH", "Ntilde", "Ograve", "Oacute",
    "Ocirc", "Otilde", "Ouml", "times", "Oslash", "Ugrave", "Uacute", "Ucirc", "Uuml", "Yacute",
    "THORN", "szlig", "agrave", "aacute", "acirc", "atilde", "auml", "aring", "aelig", "ccedil",
    "egrave", "eacute", "ecirc", "euml", "igrave", "iacute", "icirc", "iuml", "eth", "ntilde",
    "ograve", "oacute", "ocirc", "otilde", "ouml", "divide", "oslash", "ugrave", "uacute", "ucirc",
    "uuml", "yacute", "thorn", "yuml"};

// The trade mark is byte 153 in cp1251.
constexpr std::string_view kText[kTexts] = {"&", "<", ">", "\"", "'", "-", "\x99", "..."};

}  // namespace

char32_t NumericChar(char32_t n) { return n >= 128 && n < 160 ? kWin1252High[n - 128] : n; }

long ShownNumeric(unsigned long n) {
  if (n > 0x10FFFF) return -1;
  if (n == 9) return ' ';
  if (n < 32 && n != 10) return -1;
  return static_cast<long>(NumericChar(static_cast<char32_t>(n)));
}

std::string_view Named(std::string_view name) {
  static constexpr std::array<char, kNames> kByte = [] {
    std::array<char, kNames> b{};
    for (int i = kTexts; i < kNames; ++i) b[i] = static_cast<char>(i + 152);
    return b;
  }();
  for (int i = 0; i < kNames; ++i)
    if (name == kName[i]) return i < kTexts ? kText[i] : std::string_view(&kByte[i], 1);
  return {};
}

}  // namespace htmlref
