#pragma once
// Small runtime helpers with the semantics the rest of the program relies on:
// 1-based positions, clamping copies, bytes <= 0x20 trimmed, printf-style Format.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace rtl {

// Decimal (optionally signed; "$"/"0x" hex as the classic runtime accepts) or the default.
int StrToIntDef(std::string_view s, int def);
int64_t StrToInt64Def(std::string_view s, int64_t def);
std::optional<int64_t> TryStrToInt64(std::string_view s);
std::string IntToStr(int64_t v);

std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// 1-based position of sub in s, 0 when absent.
std::size_t Pos(std::string_view sub, std::string_view s, std::size_t from = 1);
// Copy of count bytes from 1-based index, clamped to the string.
std::string Copy(std::string_view s, std::ptrdiff_t index, std::ptrdiff_t count);
std::string StringReplaceAll(std::string_view s, std::string_view from, std::string_view to);

namespace detail {
template <class T>
auto fmtArg(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) return v.c_str();
  else return v;
}
std::string vformat(const char* fmt, ...);
}  // namespace detail

// printf-style formatting; std::string arguments are accepted for %s.
template <class... Args>
std::string Format(const char* fmt, const Args&... args) {
  static_assert(!(std::is_same_v<Args, std::string_view> || ...), "pass std::string, not string_view, to Format");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  return detail::vformat(fmt, detail::fmtArg(args)...);
#pragma GCC diagnostic pop
}

// Text lines as a string list holds them: split at CR LF, LF or CR.
std::vector<std::string> SplitLines(std::string_view text);
// Lines joined with CR LF after each line (as the program writes text files).
std::string JoinLinesCRLF(const std::vector<std::string>& lines);

// name=value helpers of string lists.
std::string NameOf(std::string_view line);
std::string ValueOf(std::string_view line);

}  // namespace rtl
