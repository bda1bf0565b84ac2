#pragma once
// Small pieces shared by the viewer's document model: attribute lists, text tokens,
// fonts on the document's 12-point scale, link targets and string helpers.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Gdi.h"
#include "viewer/HtmlSymbols.h"

// Nesting that layout, drawing and hit testing follow (tables in cells, list levels).
// Deeper tables are laid out and drawn as empty blocks, deeper list levels indent no
// further, so hostile pages cannot exhaust the stack. The builder caps its own
// recursion with the same number.
constexpr int MaxNestingDepth = 64;

// Pixel values taken from attributes (WIDTH, HEIGHT, ...) are clamped to this, so sums
// over rows and columns stay far from overflow.
constexpr int MaxAttrPixels = 100000;

inline int IntMin(int A, int B) { return A < B ? A : B; }
inline int IntMax(int A, int B) { return A > B ? A : B; }

// Windows MulDiv for layout: 64-bit product, rounded; a zero divisor gives 0 and a
// result beyond 32 bits is clamped instead of becoming -1.
int MulDivL(int a, int b, int c);

// Clamps a 64-bit intermediate into int.
inline int ClampInt(long long v) {
  if (v > 0x7FFFFFFFLL) return 0x7FFFFFFF;
  if (v < -0x7FFFFFFFLL) return -0x7FFFFFFF;
  return static_cast<int>(v);
}

// Removes characters 0..32 from both ends.
std::string HtmlTrim(std::string_view S);

// %XX escapes decoded in one pass, left to right; the decoding stops at a percent sign
// in the first position or one followed by a pair that is not hexadecimal.
std::string ReplaceEscapeChars(std::string_view S);
// A file: URL or slash name turned into a backslash name (the platform maps it back).
std::string HTMLToDos(std::string_view FName);
std::string HTMLServerToDos(std::string_view FName, std::string_view Root);

// ---------------------------------------------------------------- link target

struct TUrlTarget {
  std::string URL;
  std::string Target;
  void Assign(std::string_view AnUrl, std::string_view ATarget) {
    URL = AnUrl;
    Target = ATarget;
  }
  void Clear() {
    URL.clear();
    Target.clear();
  }
};

// ---------------------------------------------------------------- attributes

struct TAttribute {
  Symb Which{};
  int Value = 0;
  bool Percent = false;  // the value was written with %
  std::string Name;      // the attribute's text as written

  TAttribute() = default;
  TAttribute(Symb Sym, int AValue, std::string_view AName)
      : Which(Sym), Value(AValue), Name(AName) {
    Percent = !Name.empty() && Name.find('%') != std::string::npos;
  }
};

class TAttributeList {
 public:
  void Add(std::unique_ptr<TAttribute> A) { fItems.push_back(std::move(A)); }
  void Add(Symb Sym, int Value, std::string_view Name) {
    fItems.push_back(std::make_unique<TAttribute>(Sym, Value, Name));
  }
  void Clear() { fItems.clear(); }
  int Count() const { return static_cast<int>(fItems.size()); }
  TAttribute* operator[](int I) const { return fItems[static_cast<std::size_t>(I)].get(); }
  // The first attribute of kind Sy.
  bool Find(Symb Sy, TAttribute*& T) const;
  const TAttribute* Find(Symb Sy) const;

 private:
  std::vector<std::unique_ptr<TAttribute>> fItems;
};

// ---------------------------------------------------------------- text token

// A run of text with one source position per character. A character the code page has not
// is a '?' in S whose code point W holds under its source position.
class TokenObj {
 public:
  TokenObj() { I.reserve(300); }
  std::string S;
  std::vector<int> I;
  std::vector<std::pair<int, char32_t>> W;

  int Leng() const { return static_cast<int>(S.size()); }
  void AddChar(char C, int Ind) {
    S.push_back(C);
    I.push_back(Ind);
  }
  void AddCodePoint(char32_t Cp, int Ind) {
    AddChar('?', Ind);
    W.emplace_back(Ind, Cp);
  }
  // The code point of the '?' at source position Ind; 0 for a '?' of the text itself.
  char32_t CodePointAt(int Ind) const {
    for (const auto& [Pos, Cp] : W)
      if (Pos == Ind) return Cp;
    return 0;
  }
  void Concat(const TokenObj& T) {
    S += T.S;
    I.insert(I.end(), T.I.begin(), T.I.end());
    W.insert(W.end(), T.W.begin(), T.W.end());
  }
  void Clear() {
    S.clear();
    I.clear();
    W.clear();
  }
};

// ---------------------------------------------------------------- fonts

class TSectionList;

// A font with its size on the document's 12-point scale and a fixed-pitch flag.
class TMyFont {
 public:
  gdi::TFontDesc Desc;
  int NormalSize = 12;
  bool Fixed = false;

  void Assign(const TMyFont& Source) { *this = Source; }
  void SetNormalSize(const TSectionList& List, int Size);
  void UpdateFont(const TSectionList& List, gdi::TColor Color);
};

// Draws S word-wrapped inside the rectangle, one line per height of "A"; lines that
// would pass Y2 are left out. Used for the ALT text of pictures.
void WrapText(gdi::ICanvas& Canvas, int X1, int Y1, int X2, int Y2, std::string_view S);
// Width of the first N characters of P in the canvas font.
int GetXExtent(gdi::ICanvas& Canvas, const char* P, int N);
