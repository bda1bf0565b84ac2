#pragma once
// Numbers and time stamps as the server sends them (decimal text of any length, or
// anything else), parsed with clamping and compared without subtracting, so that every
// list order built on them is a strict weak order on any input.
#include <cstdint>
#include <limits>
#include <string_view>

// Byte order of code page 1251, case-sensitive: <0, 0, >0.
int CompareOrdinal(std::string_view a, std::string_view b);

// ---- numbers and time stamps the server sends ----
//
// Every list order must be a strict weak order on any input (sorting with one that is not
// is undefined behaviour), and no server number may reach arithmetic unchecked. Orders are
// built from the pieces below: parse and clamp a number, compare three ways without
// subtracting, put rows without data first.

// The value of a number the server sent as text: blanks around it, an optional sign and
// decimal digits. A value out of [lo, hi] is clamped to it; a text that is no number gives
// def (clamped too).
int64_t ServerNumber(std::string_view s, int64_t def = 0, int64_t lo = std::numeric_limits<int64_t>::min(),
                     int64_t hi = std::numeric_limits<int64_t>::max());
// The same within int.
int ServerInt(std::string_view s, int def = 0);
// True when the text is a number in the sense of ServerNumber.
bool IsServerNumber(std::string_view s);

// -1, 0 or 1 as a is less than, equivalent to or greater than b; never subtracts.
template <class T>
constexpr int Compare3(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Two numbers as the server sent them: texts that are no number first, in byte order among
// themselves; then numbers by value (texts of the same value are equivalent). Time stamps
// are Unix seconds as text and compare the same way (newest first: swap the arguments).
int CompareServerNumbers(std::string_view a, std::string_view b);
inline int CompareServerTimeStamps(std::string_view a, std::string_view b) { return CompareServerNumbers(a, b); }

