/*
 * String, arithmetic, attribute-lookup and text-drawing helpers for the viewer's document model.
 * Each works on its arguments only, apart from WrapText, which restores the canvas settings it
 * changes.
 */
#include "viewer/HtmlUtils.h"

#include "platform/Cp1251.h"

int MulDivL(int a, int b, int c) {
  if (c == 0) return 0;
  long long p = static_cast<long long>(a) * b;
  // Rounds half away from zero on the magnitudes, then restores the sign: MulDivL(7, 1, 2) is 4
  // and MulDivL(-7, 1, 2) is -4.
  long long ac = c < 0 ? -static_cast<long long>(c) : c;
  long long ap = p < 0 ? -p : p;
  long long q = (ap + ac / 2) / ac;
  if ((p < 0) != (c < 0)) q = -q;
  return ClampInt(q);
}

std::string HtmlTrim(std::string_view S) {
  std::size_t b = 0, e = S.size();
  while (b < e && static_cast<unsigned char>(S[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(S[e - 1]) <= 32) --e;
  return std::string(S.substr(b, e - b));
}

namespace {
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string ReplaceEscapeChars(std::string_view S) {
  // One pass: a decoded "%25" gives a percent sign that is not decoded again.
  std::string Out;
  Out.reserve(S.size());
  std::size_t I = 0;
  while (I < S.size()) {
    std::size_t P = S.find('%', I);
    // Decoding stops at the first percent sign that cannot start an escape, including one with
    // fewer than two characters after it. The rest is copied unchanged, so "a%zz%20" comes back as
    // it stands.
    if (P == std::string_view::npos || P == 0 || P + 2 >= S.size()) break;
    int H = HexVal(S[P + 1]), L = HexVal(S[P + 2]);
    if (H < 0 || L < 0) break;
    Out.append(S.substr(I, P - I));
    // For "a%20b" the pass appends "a" and a blank, and "b" follows after the loop.
    Out.push_back(static_cast<char>(H * 16 + L));
    I = P + 3;
  }
  Out.append(S.substr(I));
  return Out;
}

std::string HTMLToDos(std::string_view FName) {
  std::string S = ReplaceEscapeChars(FName);
  // Names without a slash pass through with only their escapes decoded.
  if (S.find('/') != std::string::npos) {
    std::string Low = cp1251::lowerStr(S);
    std::size_t P = Low.find("file:///");
    if (P != std::string::npos) {
      S.erase(P, 8);
    } else if ((P = Low.find("file://")) != std::string::npos) {
      S.erase(P, 7);
    }
    for (char& C : S) {
      if (C == '|') C = ':';
      else if (C == '/') C = '\\';
    }
  }
  return S;
}

std::string HTMLServerToDos(std::string_view FName, std::string_view Root) {
  std::string S = HTMLToDos(FName);
  // Only names beginning with a backslash get Root before them.
  if (!S.empty() && S[0] == '\\') S = std::string(Root) + S;
  return S;
}

bool TAttributeList::Find(Symb Sy, TAttribute*& T) const {
  for (const auto& A : fItems)
    if (A->Which == Sy) {
      T = A.get();
      return true;
    }
  T = nullptr;
  return false;
}

const TAttribute* TAttributeList::Find(Symb Sy) const {
  for (const auto& A : fItems)
    if (A->Which == Sy) return A.get();
  return nullptr;
}

void WrapText(gdi::ICanvas& Canvas, int X1, int Y1, int X2, int Y2, std::string_view S) {
  const gdi::TFontInfo& FI = Canvas.FontInfo();
  // A font that reports no height still advances one pixel a line.
  int LineHt = FI.Metrics.Height > 0 ? FI.Metrics.Height : 1;
  std::vector<std::string> Words;
  std::size_t I = 0;
  while (I < S.size()) {
    std::size_t J = S.find(' ', I);
    if (J == std::string_view::npos) J = S.size();
    std::string W = HtmlTrim(S.substr(I, J - I));
    if (!W.empty()) Words.push_back(W);
    I = J + 1;
  }
  gdi::TBrushStyle OldStyle = Canvas.BrushStyle();
  gdi::TColor OldBrush = Canvas.BrushColor();
  gdi::TBkMode OldMode = Canvas.BkMode();
  unsigned OldAlign = Canvas.TextAlign();
  Canvas.SetBrush(OldBrush, gdi::TBrushStyle::Clear);
  Canvas.SetBkMode(gdi::TBkMode::Transparent);
  Canvas.SetTextAlign(gdi::TA_LEFT | gdi::TA_TOP);
  int Y = Y1;
  std::size_t W = 0;
  while (W < Words.size()) {
    std::string Line = Words[W++];
    while (W < Words.size() && FI.TextWidth(Line + " " + Words[W]) <= X2 - X1) Line += " " + Words[W++];
    if (Y + LineHt > Y2) break;
    Canvas.TextOut(X1, Y, Line);
    Y += LineHt;
  }
  Canvas.SetTextAlign(OldAlign);
  Canvas.SetBkMode(OldMode);
  Canvas.SetBrush(OldBrush, OldStyle);
}

int GetXExtent(gdi::ICanvas& Canvas, const char* P, int N) {
  if (N <= 0) return 0;
  return Canvas.FontInfo().TextWidth(std::string_view(P, static_cast<std::size_t>(N)));
}
