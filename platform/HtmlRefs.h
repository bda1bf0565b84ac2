#pragma once
// Character references as browsers read them. The viewer shows a page by them and the engine
// turns a shown post back into text to quote or edit by them: both must read them alike.
#include <cstddef>
#include <string_view>

namespace htmlref {

// The longest number and name a reference may have: one longer is text as it stands.
constexpr std::size_t kMaxDigits = 7;  // reaches the last code point
constexpr std::size_t kMaxName = 6;

// The character a numeric reference names: 128..159 are the Windows-1252 characters there.
char32_t NumericChar(char32_t n);

// What the reference "&#n;" shows: a character (a tab shows as a blank), or -1 where it stays
// the text it is (a control character, a number past the last code point).
long ShownNumeric(unsigned long n);

// What a named reference (case-sensitive, at most 6 characters) stands for: a text of the code
// page, or for the Latin-1 names a single byte 160..255 that stands for that code point (the
// caller finds its character). Empty when the name is unknown.
std::string_view Named(std::string_view name);

}  // namespace htmlref
