/*
 * Turns decimal text from the server into int64 values and orders such texts, using no arithmetic
 * that can overflow. ParseServerNumber trims blanks, reads an optional sign and the digits, and
 * saturates at the ends of int64. ServerNumber, ServerInt, IsServerNumber and CompareServerNumbers
 * are all built on it.
 */
#include "engine/ServerNumbers.h"

#include <algorithm>

int CompareOrdinal(std::string_view a, std::string_view b) {
  // string_view compares its bytes as unsigned char, as memcmp does.
  const int c = a.compare(b);
  // compare may return any negative or positive value, so the result is reduced to -1, 0 or 1.
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

namespace {

// The byte is read as unsigned, so code page 1251 letters above 0x7F are never taken for blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The number in s, saturated at the ends of int64; false when s is no number.
bool ParseServerNumber(std::string_view s, int64_t& value) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t v = 0;  // kept negative for negative numbers, so that kMin is reachable
  bool saturated = false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const int d = c - '0';
    // After saturation the digits are still checked, so a long run of digits followed by a letter
    // is still no number.
    if (saturated) continue;
    if (negative) {
      // v*10-d stays at or above kMin exactly when v is at least (kMin+d)/10, which truncates
      // toward zero and so rounds up for negative values.
      if (v < (kMin + d) / 10) {
        v = kMin;
        saturated = true;
      } else {
        v = v * 10 - d;
      }
    } else {
      // Example with d = 8: (kMax-8)/10 is 922337203685477579. Any larger v saturates, while v
      // equal to it gives 9223372036854775798, which still fits.
      if (v > (kMax - d) / 10) {
        v = kMax;
        saturated = true;
      } else {
        v = v * 10 + d;
      }
    }
  }
  // value is written only on success, so callers that preset it keep their default when the text
  // is no number.
  value = v;
  return true;
}

}  // namespace

int64_t ServerNumber(std::string_view s, int64_t def, int64_t lo, int64_t hi) {
  int64_t v = def;
  ParseServerNumber(s, v);
  // std::clamp needs lo <= hi; with hi below lo the range collapses to lo. Example:
  // ServerNumber("abc", 5, 10, 0) gives clamp(5, 10, 10), which is 10.
  return std::clamp(v, lo, std::max(lo, hi));
}

int ServerInt(std::string_view s, int def) {
  return static_cast<int>(
      ServerNumber(s, def, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

bool IsServerNumber(std::string_view s) {
  int64_t v = 0;
  return ParseServerNumber(s, v);
}

int CompareServerNumbers(std::string_view a, std::string_view b) {
  int64_t x = 0, y = 0;
  const bool na = ParseServerNumber(a, x), nb = ParseServerNumber(b, y);
  // A text that is no number sorts before any number.
  if (na != nb) return na ? 1 : -1;
  // "007" and "7" are equivalent, since both parse to 7; two non-numbers fall back to byte order.
  return na ? Compare3(x, y) : CompareOrdinal(a, b);
}

