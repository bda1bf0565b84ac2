/*
 * Provides the string and number helpers the program shares. Integer parsing skips leading control
 * bytes and spaces, takes a sign and a "$" or "0x" prefix, and checks for overflow before each
 * digit. Pos and Copy count from 1 and clamp out-of-range arguments instead of failing. Format
 * output is built in two vsnprintf passes. The line helpers split at any line break and join with
 * CR LF.
 */
#include "platform/Rtl.h"

#include <cstdarg>
#include <limits>

namespace rtl {

// Any byte after the digits, trailing spaces included, fails the parse, as does a sign or prefix
// with no digits after it. For example, "-$7F" parses as -127, while "0x" and "12 " give nullopt.
std::optional<int64_t> TryStrToInt64(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= 0x20) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) { neg = s[i] == '-'; ++i; }
  int base = 10;
  if (i < s.size() && s[i] == '$') { base = 16; ++i; }
  else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) { base = 16; i += 2; }
  if (i >= s.size()) return std::nullopt;
  uint64_t v = 0;
  // A negative number may reach one more than INT64_MAX in magnitude, so INT64_MIN parses.
  const uint64_t limit = neg ? uint64_t(std::numeric_limits<int64_t>::max()) + 1 : uint64_t(std::numeric_limits<int64_t>::max());
  for (; i < s.size(); ++i) {
    int d;
    char c = s[i];
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    // This tests v*base+d <= limit without overflowing. For "9223372036854775808" the last step
    // has v=922337203685477580 and d=8. (limit-8)/10 is ...579 when positive, so the parse is
    // refused, and ...580 when negative, so it is accepted.
    if (v > (limit - d) / base) return std::nullopt;
    v = v * base + d;
  }
  // Negating a magnitude of 2^63 as int64_t would overflow, so INT64_MIN is returned directly.
  if (neg) return v == uint64_t(std::numeric_limits<int64_t>::max()) + 1 ? std::numeric_limits<int64_t>::min() : -int64_t(v);
  return int64_t(v);
}

int64_t StrToInt64Def(std::string_view s, int64_t def) {
  auto v = TryStrToInt64(s);
  return v ? *v : def;
}

int StrToIntDef(std::string_view s, int def) {
  auto v = TryStrToInt64(s);
  // A value outside int32 gives the default rather than a truncated number, so "3000000000"
  // returns def.
  if (!v || *v > std::numeric_limits<int32_t>::max() || *v < std::numeric_limits<int32_t>::min()) return def;
  return static_cast<int>(*v);
}

std::string IntToStr(int64_t v) { return std::to_string(v); }

std::string Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

std::string TrimLeft(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= 0x20) ++i;
  return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= 0x20) --n;
  return std::string(s.substr(0, n));
}

// The search starts at the 1-based position from, and the result is 1-based too. For example,
// Pos("b","abcb",3) searches from index 2, finds index 3 and returns 4. A start past the end
// returns 0.
std::size_t Pos(std::string_view sub, std::string_view s, std::size_t from) {
  if (sub.empty() || from < 1 || from > s.size()) return 0;
  auto p = s.find(sub, from - 1);
  return p == std::string_view::npos ? 0 : p + 1;
}

// An index below 1 is raised to 1 without shortening count, and count is cut at the end of the
// string. So Copy("hello",0,3) gives "hel" and Copy("hello",4,10) gives "lo".
std::string Copy(std::string_view s, std::ptrdiff_t index, std::ptrdiff_t count) {
  if (index < 1) index = 1;
  if (count <= 0 || index > static_cast<std::ptrdiff_t>(s.size())) return {};
  std::size_t start = static_cast<std::size_t>(index - 1);
  std::size_t n = static_cast<std::size_t>(count);
  if (n > s.size() - start) n = s.size() - start;
  return std::string(s.substr(start, n));
}

std::string StringReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (true) {
    auto p = s.find(from, i);
    if (p == std::string_view::npos) break;
    out.append(s.substr(i, p - i));
    out.append(to);
    // The scan resumes after the inserted match and never rescans the replacement, so matches
    // never overlap. For example, "aaa" with "aa"→"b" gives "ba".
    i = p + from.size();
  }
  out.append(s.substr(i));
  return out;
}

namespace detail {
void FormatCheckFailed(const char* problem) {
  // Only reached during constant evaluation, where it stops compilation.
  (void)problem;
}

// The first pass only measures the output and consumes ap, so a va_copy is kept for the second
// pass. The buffer is one byte larger for vsnprintf's NUL, which is then cut off. A length of 0 or
// an encoding error (negative) yields an empty string.
std::string vformat(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap2);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(ap2);
  return out;
}
}  // namespace detail

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t i = 0, start = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      // CR LF is one break, not two, so "a\r\n\r\nb" gives "a", "" and "b". A break at the very
      // end adds no empty last line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      ++i;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::string JoinLinesCRLF(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out += l;
    // The last line is terminated too, so SplitLines gives back the same list for lines without CR
    // or LF; {"a",""} round-trips through "a\r\n\r\n".
    out += "\r\n";
  }
  return out;
}

std::string NameOf(std::string_view line) {
  // The split is at the first '=', so "a=b=c" gives the name "a" and the value "b=c". A line
  // without '=' is all name with an empty value.
  auto p = line.find('=');
  return p == std::string_view::npos ? std::string(line) : std::string(line.substr(0, p));
}

std::string ValueOf(std::string_view line) {
  auto p = line.find('=');
  return p == std::string_view::npos ? std::string() : std::string(line.substr(p + 1));
}

}  // namespace rtl
