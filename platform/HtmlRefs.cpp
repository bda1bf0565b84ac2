/*
 * Reads character references one character at a time and maps what they name to text.
 * TRefScan::Take moves from the character after '&' through '#', 'x', and digits or letters to one
 * of three end states. Result reads the kind from the state where the reference ended. ScanRef
 * drives Take over a string, and ShownNumeric and Named turn a number or name into what is shown.
 */
#include "platform/HtmlRefs.h"

#include <array>

namespace htmlref {

namespace {

// Indexed by n - 128 in NumericChar, for numeric references 128..159.
constexpr char16_t kWin1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr int kNames = 104;
// The first kTexts names map to kText in the same order. Each later name at index i maps to the
// single byte i + 152.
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

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool TRefScan::Take(char c) {
  // Records the state the reference ended in, which Result needs once fState has become a done
  // state. Returning true for ';' makes the semicolon part of the reference.
  auto end = [&](bool semicolon) {
    fBefore = fState;
    fState = semicolon ? kDoneSemicolon : kDone;
    return semicolon;
  };
  // One digit or letter more than a reference may have makes all of it text as written.
  auto more = [&](std::size_t max) {
    // fLen already at its maximum means the reference is one character too long. Example: in
    // "&#12345678", the 8th digit arrives with fLen == 7, so the scan becomes text. Take still
    // returns true for that digit, so the whole run stays as written.
    if (fLen == max) {
      fState = kDoneText;
      return true;
    }
    ++fLen;
    return false;
  };
  switch (fState) {
    case kStart:
      if (c == '#') {
        fState = kHash;
        return true;
      }
      if (IsAlnum(c)) {
        fState = kNameChars;
        fName[fLen++] = c;
        return true;
      }
      fState = kDoneText;
      // Any other first character ends the scan. With a following blank, ScanRef's length is 1,
      // just the '&'.
      return c == ';';  // "&;" is text, semicolon and all
    case kHash:
      if (IsDigit(c)) {
        fState = kDec;
        fNumber = static_cast<unsigned long>(c - '0');
        fLen = 1;
        return true;
      }
      if (c == 'x' || c == 'X') {
        fState = kHexStart;
        return true;
      }
      fState = kDoneText;
      return c == ';';  // so is "&#;"
    case kDec:
      if (IsDigit(c)) {
        // Worked example "&#65;": '6' gives kDec with number 6, '5' gives 65, and ';' calls
        // end(true). Result is then kDecimal with Number 65, and Semicolon is true.
        if (!more(kMaxDigits)) fNumber = fNumber * 10 + static_cast<unsigned long>(c - '0');
        return true;
      }
      return end(c == ';');
    case kHexStart:
      if (HexValue(c) < 0) {
        fState = kDoneText;
        // "&#x" followed by a non-hex character is text. The 'x' was already taken, so the raw run
        // is "&#x".
        return false;
      }
      fState = kHexDigits;
      fNumber = static_cast<unsigned long>(HexValue(c));
      fLen = 1;
      return true;
    case kHexDigits:
      if (HexValue(c) >= 0) {
        if (!more(kMaxHexDigits)) fNumber = fNumber * 16 + static_cast<unsigned long>(HexValue(c));
        return true;
      }
      return end(c == ';');
    case kNameChars:
      if (IsAlnum(c)) {
        // more has already counted this character, so it goes at fLen - 1.
        if (!more(kMaxName)) fName[fLen - 1] = c;
        return true;
      }
      return end(c == ';');
    case kDoneSemicolon:
    case kDone:
    case kDoneText:
      return false;
  }
  return false;
}

TRefScan::Kind TRefScan::Result() const {
  // A scan cut short by the end of the text is still in its working state. So "&amp" at the end
  // reads as a name, while "&" or "&#" alone reads as text.
  switch (fState == kDone || fState == kDoneSemicolon ? fBefore : fState) {
    case kDec: return kDecimal;
    case kHexDigits: return kHex;
    case kNameChars: return kName;
    default: return kText;
  }
}

// Starts one past the '&' and stops at the first character Take refuses, or at the end of s. The
// length therefore always counts the '&'.
TRefScan ScanRef(std::string_view s, std::size_t i, std::size_t* len) {
  TRefScan scan;
  std::size_t j = i + 1;
  while (j < s.size() && scan.Take(s[j])) ++j;
  *len = j - i;
  return scan;
}

char32_t NumericChar(char32_t n) { return n >= 128 && n < 160 ? kWin1252High[n - 128] : n; }

// Examples: 9 gives a blank, 10 stays a newline, 13 gives -1, 0x80 goes through kWin1252High, and
// 0x110000 gives -1.
long ShownNumeric(unsigned long n) {
  if (n > 0x10FFFF) return -1;
  if (n == 9) return ' ';
  if (n < 32 && n != 10) return -1;
  return static_cast<long>(NumericChar(static_cast<char32_t>(n)));
}

std::string_view Named(std::string_view name) {
  // Built at compile time: "nbsp" at index 8 gets byte 160, and "yuml" at index 103 gets 255. The
  // returned one-byte views point into this static array, so they outlive the call.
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
