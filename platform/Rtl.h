#pragma once
// Small runtime helpers with the semantics the rest of the program relies on:
// 1-based positions, clamping copies, bytes <= 0x20 trimmed, printf-style Format.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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

// What a printf conversion takes from the argument list, for the compile-time check below.
enum class FmtArg : unsigned char { Int, Long, LongLong, Double, LongDouble, CString, Pointer, Other };

template <class T>
constexpr FmtArg FmtArgOf() {
  using U = std::remove_cv_t<std::decay_t<decltype(fmtArg(std::declval<const T&>()))>>;
  if constexpr (std::is_integral_v<U> || (std::is_enum_v<U> && std::is_convertible_v<U, int>)) {
    using P = decltype(+std::declval<U>());  // the type the argument is promoted to
    if constexpr (std::is_same_v<P, int> || std::is_same_v<P, unsigned>) return FmtArg::Int;
    else if constexpr (std::is_same_v<P, long> || std::is_same_v<P, unsigned long>) return FmtArg::Long;
    else if constexpr (std::is_same_v<P, long long> || std::is_same_v<P, unsigned long long>) return FmtArg::LongLong;
    else return FmtArg::Other;
  } else if constexpr (std::is_same_v<U, float> || std::is_same_v<U, double>) {
    return FmtArg::Double;
  } else if constexpr (std::is_same_v<U, long double>) {
    return FmtArg::LongDouble;
  } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
    return FmtArg::CString;
  } else if constexpr (std::is_pointer_v<U>) {
    return FmtArg::Pointer;
  } else {
    return FmtArg::Other;
  }
}

// Null when the conversions of fmt take exactly the n arguments described by args, in order,
// each of the type its conversion reads; otherwise what is wrong. Signedness may differ, as
// printf allows; sizes and kinds may not. %n and positional arguments are refused.
constexpr const char* FormatProblem(std::string_view fmt, const FmtArg* args, std::size_t n) {
  std::size_t used = 0;
  const char* problem = nullptr;
  auto take = [&](FmtArg want, bool pointerOk = false) {
    if (problem) return;
    if (used >= n) problem = "fewer arguments than conversions";
    else if (args[used] != want && !(pointerOk && args[used] == FmtArg::CString))
      problem = "an argument does not match its conversion";
    ++used;
  };
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t i = 0; i < fmt.size() && !problem; ++i) {
    if (fmt[i] != '%') continue;
    if (++i < fmt.size() && fmt[i] == '%') continue;
    while (i < fmt.size() && std::string_view("-+ #0").find(fmt[i]) != std::string_view::npos) ++i;
    if (i < fmt.size() && fmt[i] == '*') {
      take(FmtArg::Int);
      ++i;
    } else {
      while (i < fmt.size() && isDigit(fmt[i])) ++i;
      if (i < fmt.size() && fmt[i] == '$') return "positional arguments are not supported";
    }
    if (i < fmt.size() && fmt[i] == '.') {
      if (++i < fmt.size() && fmt[i] == '*') {
        take(FmtArg::Int);
        ++i;
      } else {
        while (i < fmt.size() && isDigit(fmt[i])) ++i;
      }
    }
    std::string_view length;
    for (std::string_view m : {"hh", "h", "ll", "l", "L", "z", "j", "t"})
      if (fmt.substr(i, m.size()) == m) {
        length = m;
        break;
      }
    i += length.size();
    if (i >= fmt.size()) return "the format ends inside a conversion";
    const std::string_view conv(&fmt[i], 1);
    if (conv.find_first_of("diouxX") == 0) {
      if (length.empty() || length == "h" || length == "hh") take(FmtArg::Int);
      else if (length == "l") take(FmtArg::Long);
      else if (length == "ll") take(FmtArg::LongLong);
      else if (length == "z") take(FmtArgOf<std::size_t>());
      else if (length == "j") take(FmtArgOf<std::intmax_t>());
      else if (length == "t") take(FmtArgOf<std::ptrdiff_t>());
      else return "a length modifier that does not fit the conversion";
    } else if (conv.find_first_of("fFeEgGaA") == 0) {
      if (length.empty() || length == "l") take(FmtArg::Double);
      else if (length == "L") take(FmtArg::LongDouble);
      else return "a length modifier that does not fit the conversion";
    } else if (conv == "c" || conv == "s" || conv == "p") {
      if (!length.empty()) return "a length modifier that does not fit the conversion";
      take(conv == "c" ? FmtArg::Int : conv == "s" ? FmtArg::CString : FmtArg::Pointer, conv == "p");
    } else if (conv == "n") {
      return "%n is refused";
    } else {
      return "an unknown conversion";
    }
  }
  if (!problem && used < n) problem = "more arguments than conversions";
  return problem;
}

template <class... Args>
constexpr const char* FormatProblemFor(std::string_view fmt) {
  constexpr FmtArg kinds[] = {FmtArgOf<Args>()..., FmtArg::Other};
  return FormatProblem(fmt, kinds, sizeof...(Args));
}

// Not constexpr: reaching it in the constant evaluation of a format makes the call ill-formed,
// and the compiler's note shows the problem text.
void FormatCheckFailed(const char* problem);

// A format checked against the argument types at compile time; only constant texts (string
// literals, "..."_cp) are accepted, so text that arrived at run time can never be a format.
template <class... Args>
class FormatString {
 public:
  template <class S>
    requires std::is_convertible_v<const S&, std::string_view>
  consteval FormatString(const S& s) : fStr(std::string_view(s).data()) {
    const std::string_view v(s);
    if (v.data()[v.size()] != '\0') FormatCheckFailed("the format is not NUL-terminated");
    if (const char* problem = FormatProblemFor<Args...>(v)) FormatCheckFailed(problem);
  }
  const char* c_str() const { return fStr; }

 private:
  const char* fStr;
};
}  // namespace detail

// printf-style formatting, checked by the compiler against the argument types; std::string
// arguments are accepted for %s.
template <class... Args>
std::string Format(detail::FormatString<std::type_identity_t<Args>...> fmt, const Args&... args) {
  static_assert(!(std::is_same_v<Args, std::string_view> || ...), "pass std::string, not string_view, to Format");
  return detail::vformat(fmt.c_str(), detail::fmtArg(args)...);
}

// Text lines as a string list holds them: split at CR LF, LF or CR.
std::vector<std::string> SplitLines(std::string_view text);
// Lines joined with CR LF after each line (as the program writes text files).
std::string JoinLinesCRLF(const std::vector<std::string>& lines);

// name=value helpers of string lists.
std::string NameOf(std::string_view line);
std::string ValueOf(std::string_view line);

}  // namespace rtl
