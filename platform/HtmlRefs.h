#pragma once
// Character references as browsers read them. The viewer shows a page by them and the engine
// turns a shown post back into text to quote or edit by them: both must read them alike.
#include <cstddef>
#include <string_view>

namespace htmlref {

// The longest number and name a reference may have: one longer is text as it stands.
constexpr std::size_t kMaxDigits = 7;     // reaches the last code point
constexpr std::size_t kMaxHexDigits = 6;  // the same
constexpr std::size_t kMaxName = 6;

// Where a reference ends and what it names, read as browsers read them, one character at a
// time after the '&' (so a reader that takes characters from a stream of its own scans alike).
// Each reader decides only what it writes for it.
class TRefScan {
 public:
  enum Kind {
    kText,     // no reference: what was taken stands as written
    kDecimal,  // "&#N", Number()
    kHex,      // "&#xN", Number()
    kName,     // "&name", Name() as written
  };
  // Offers the next character. True when it belongs to the reference (the reader takes it and
  // offers the next); false when the reference ended before it.
  bool Take(char c);
  // What was taken, once Take answered false or the text ended.
  Kind Result() const;
  unsigned long Number() const { return fNumber; }
  std::string_view Name() const { return Result() == kName ? std::string_view(fName, fLen) : std::string_view(); }
  bool Semicolon() const { return fState == kDoneSemicolon; }

 private:
  enum State { kStart, kHash, kDec, kHexStart, kHexDigits, kNameChars, kDoneSemicolon, kDone, kDoneText };
  State fState = kStart;
  State fBefore = kStart;  // the state the reference ended in
  unsigned long fNumber = 0;
  std::size_t fLen = 0;  // digits or name characters taken
  char fName[kMaxName] = {};
};

// The reference at s[i] == '&' as TRefScan reads it; its length from the '&' (at least 1) in *len.
TRefScan ScanRef(std::string_view s, std::size_t i, std::size_t* len);

// Walks s: onText(run) for each stretch without a '&', onRef(scan, raw) for each '&' with what
// ScanRef read there (raw: the characters it took, from the '&').
template <class OnText, class OnRef>
void Walk(std::string_view s, OnText onText, OnRef onRef) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t a = s.find('&', i);
    if (a == std::string_view::npos) {
      onText(s.substr(i));
      return;
    }
    if (a > i) onText(s.substr(i, a - i));
    std::size_t len;
    const TRefScan ref = ScanRef(s, a, &len);
    onRef(ref, s.substr(a, len));
    i = a + len;
  }
}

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
