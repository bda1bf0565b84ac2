#pragma once
// cp1251 <-> QString at the edge between the program's text and Qt.
#include <QString>
#include <string>
#include <string_view>

#include "platform/Cp1251.h"

inline QString fromCp(std::string_view s) {
  const std::u16string u = cp1251::toUtf16(s);
  return QString::fromUtf16(u.data(), static_cast<qsizetype>(u.size()));
}

// Text the user edits: a decimal reference "&#N;" to a character that code page 1251 cannot
// hold becomes that character (what toCp with numericRefs makes of it again). Any other
// reference, such as "&#38;" before "#N;" shown as it is, or one to a control character
// (the thread's '?'), stays as typed and goes out so.
inline QString fromCpRefs(std::string_view s) {
  QString out;
  std::size_t from = 0;
  for (std::size_t i = s.find("&#"); i != std::string_view::npos; i = s.find("&#", i + 1)) {
    char32_t cp = 0;
    const std::size_t n = cp1251::decimalRefAt(s, i, &cp);
    if (!n || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp < 0xA0 || cp1251::fromUnicode(cp) >= 0) continue;
    out += fromCp(s.substr(from, i - from));
    out += QString::fromUcs4(&cp, 1);
    from = i + n;
  }
  out += fromCp(s.substr(from));
  return out;
}

// Characters that code page 1251 cannot hold become '?', or, with numericRefs, the numeric
// character reference "&#NNNN;" of their code point (what the forum understands in a post).
inline std::string toCp(const QString& s, bool numericRefs = false) {
  const std::u16string_view u(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
  if (!numericRefs) return cp1251::fromUtf16(u);
  std::string out;
  out.reserve(u.size());
  for (size_t i = 0; i < u.size(); ++i) {
    char32_t cp = u[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      out += '?';  // a lone surrogate names no character
      continue;
    }
    const int b = cp1251::fromUnicode(cp);
    if (b >= 0) out += static_cast<char>(b);
    else cp1251::appendRef(out, cp);
  }
  return out;
}
