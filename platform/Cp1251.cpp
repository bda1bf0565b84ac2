/*
 * Converts between cp1251 bytes and Unicode, and folds case within the code page. Byte-to-Unicode
 * goes through toUnicode, one code point per byte. The UTF-8 and UTF-16 encoders turn those code
 * points into output. The reverse path decodes UTF-8 or UTF-16 back to code points, and put maps
 * each one to a byte or to the replacement. Case folding, comparison and search all read the same
 * upper table byte by byte.
 */
#include "platform/Cp1251.h"

namespace cp1251 {

std::u16string toUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (unsigned char c : s) out.push_back(toUnicode(c));
  return out;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // Two-byte form, for example U+0410 gives 0xC0|0x10 = 0xD0, then 0x80|0x10 = 0x90.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void appendUtf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    // The surrogate pair of cp - 0x10000, for example U+1F600: 0xF600 >> 10 = 0x3D gives 0xD83D,
    // and 0xF600 & 0x3FF = 0x200 gives 0xDE00.
    out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

std::size_t decimalRefAt(std::string_view s, std::size_t i, char32_t* cp) {
  if (s.compare(i, 2, "&#") != 0) return 0;
  std::size_t j = i + 2;
  char32_t n = 0;
  while (j < s.size() && j - i < 9 && s[j] >= '0' && s[j] <= '9') n = n * 10 + static_cast<char32_t>(s[j++] - '0');
  // No digits, an 8th digit, text ending early or a missing ';' all mean no reference. "&#1025;"
  // yields 7.
  if (j == i + 2 || j >= s.size() || s[j] != ';') return 0;
  if (cp) *cp = n;
  return j + 1 - i;
}

void appendRef(std::string& out, char32_t cp) {
  out += "&#";
  out += std::to_string(static_cast<unsigned long>(cp));
  out += ';';
}

void appendEscapingRefs(std::string& out, std::string_view shown) {
  std::size_t from = 0;
  for (std::size_t i = shown.find("&#"); i != std::string_view::npos; i = shown.find("&#", i + 1)) {
    // Only an '&' that begins a complete reference is escaped. Any other '&' is copied as it
    // stands.
    if (!decimalRefAt(shown, i)) continue;
    out.append(shown, from, i - from);
    out += "&#38;";
    // The '&' itself is skipped, so "&#65;" becomes "&#38;#65;".
    from = i + 1;
  }
  out.append(shown, from);
}

std::string toUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (unsigned char c : s) appendUtf8(out, toUnicode(c));
  return out;
}

namespace {
void put(std::string& out, char32_t cp, char replacement, bool* lossy) {
  int b = fromUnicode(cp);
  // Code points outside the code page, lone surrogates included, take the replacement byte and set
  // *lossy.
  if (b < 0) {
    if (lossy) *lossy = true;
    out.push_back(replacement);
  } else {
    out.push_back(static_cast<char>(b));
  }
}
}  // namespace

std::string fromUtf16(std::u16string_view s, char replacement, bool* lossy) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    // A high surrogate followed by a low one is combined. A lone surrogate stays as it is and
    // falls to the replacement.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    put(out, cp, replacement, lossy);
  }
  return out;
}

std::string fromUtf8(std::string_view s, char replacement, bool* lossy) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const detail::Utf8Step step = detail::decodeUtf8(s, i);
    // Bad UTF-8 decodes to U+FFFD, which has no cp1251 byte, so it also becomes the replacement.
    put(out, step.cp, replacement, lossy);
    i = step.next;
  }
  return out;
}

std::string upperStr(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper(c);
  return out;
}

std::string lowerStr(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

int compareText(std::string_view a, std::string_view b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    int ca = upper(static_cast<unsigned char>(a[i]));
    int cb = upper(static_cast<unsigned char>(b[i]));
    // Bytes are ordered by their upper-cased values.
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  // When one string is a prefix of the other, the shorter sorts first.
  return a.size() < b.size() ? -1 : 1;
}

bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && compareText(a, b) == 0;
}

std::size_t findText(std::string_view hay, std::string_view needle, std::size_t from) {
  // An empty needle matches at from itself, as long as from is within hay.
  if (needle.empty()) return from <= hay.size() ? from : std::string_view::npos;
  if (hay.size() < needle.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && upper(hay[i + k]) == upper(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

}  // namespace cp1251
