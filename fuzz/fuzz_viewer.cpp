// The viewer on hostile pages: bytes -> tokens -> document -> layout at two widths -> paint
// on the recording canvas, with fixed-advance metrics (no Qt application needed). Besides
// crashes it checks the layout invariants:
//   lines cover every text section exactly, in order;
//   laying out twice gives the same layout;
//   CursorToXY and FindCursor agree (positions sampled on long pages; not inside floating
//   tables, which hit testing never enters);
//   the selection's length equals the length of its text;
//   table cells never overlap.
// A broken invariant prints what it saw and aborts.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzCommon.h"
#include "platform/GdiFake.h"
#include "tests/viewer/LayoutWalk.h"
#include "viewer/HtmlParser.h"
#include "viewer/HtmlSections.h"
#include "viewer/HtmlTable.h"

namespace {

[[noreturn]] void Fail(const std::string& What) {
  std::fprintf(stderr, "fuzz_viewer: %s\n", What.c_str());
  std::abort();
}

using fixtures::ForEachSection;
using fixtures::LayoutSnapshot;

void CheckLinesCoverSections(TCell& Doc) {
  ForEachSection(Doc, [](TSectionBase& B) {
    auto* S = dynamic_cast<TSection*>(&B);
    if (!S || S->Len == 0) return;
    int Next = 0;
    for (const LineRec& L : S->Lines) {
      if (L.Start != Next || L.Ln < 0)
        Fail("line at " + std::to_string(L.Start) + " (" + std::to_string(L.Ln) +
             " characters) after " + std::to_string(Next));
      Next = L.Start + L.Ln;
    }
    if (Next != S->Len)
      Fail("lines end at " + std::to_string(Next) + " in a section of " + std::to_string(S->Len));
  });
}

void CheckCellsDoNotOverlap(TCell& Doc) {
  ForEachSection(Doc, [](TSectionBase& B) {
    auto* T = dynamic_cast<ThtmlTable*>(&B);
    if (!T || T->Failed) return;
    struct Box {
      long long X1, Y1, X2, Y2;
    };
    std::vector<Box> Boxes;
    long long RowTop = 0;
    for (auto& Row : T->Rows) {
      long long X = 0;
      for (int J = 0; J < Row->Count(); ++J) {
        TCellObj* C = (*Row)[J];
        if (C && !C->IsPlaceholder()) {
          Boxes.push_back({X, RowTop, X + C->Wd, RowTop + C->Ht});
          if (X + C->Wd > T->TableWidth) Fail("cell beyond the table's width");
        }
        if (J < static_cast<int>(T->Widths.size())) X += T->Widths[static_cast<std::size_t>(J)];
      }
      RowTop += Row->RowHeight;
    }
    if (Boxes.size() > 400) return;  // pairs grow quadratically; wide tables are rare
    for (std::size_t I = 0; I < Boxes.size(); ++I)
      for (std::size_t K = I + 1; K < Boxes.size(); ++K) {
        const Box &A = Boxes[I], &C = Boxes[K];
        if (A.X1 < C.X2 && C.X1 < A.X2 && A.Y1 < C.Y2 && C.Y1 < A.Y2)
          Fail("cells " + std::to_string(I) + " and " + std::to_string(K) + " overlap");
      }
  });
}

// The point a position is drawn at hits that position again, or one drawn at the same point
// (characters of no width).
void CheckCursorRoundTrip(TSectionList& Doc, gdi::ICanvas& Canvas) {
  // Floating tables take no height in the flow, so hit testing finds the text beside them
  // and never their own positions: those are left out.
  // Lines without text (pictures alone) put the caret at their bottom edge with no height,
  // a row that belongs to what follows.
  std::vector<std::pair<int, int>> Unreachable;
  ForEachSection(Doc, [&Unreachable](TSectionBase& B) {
    if (auto* T = dynamic_cast<ThtmlTable*>(&B); T && T->Float)
      Unreachable.emplace_back(T->StartCurs, T->StartCurs + T->Len);
    if (auto* S = dynamic_cast<TSection*>(&B))
      for (const LineRec& L : S->Lines)
        if (L.LineHt <= 0)
          Unreachable.emplace_back(S->StartCurs + L.Start, S->StartCurs + L.Start + L.Ln);
  });
  auto IsUnreachable = [&Unreachable](int P) {
    for (auto [B, E] : Unreachable)
      if (P >= B && P < E) return true;
    return false;
  };
  // Text wider than its cell or caption (a long word beside a float) is drawn past its edge,
  // where hit testing finds the neighbour or nothing: positions drawn outside any cell
  // that holds them are left out too.
  struct CellSpan {
    int B, E, X1, X2;
  };
  std::vector<CellSpan> Cells;
  ForEachSection(Doc, [&Cells](TSectionBase& B) {
    auto* T = dynamic_cast<ThtmlTable*>(&B);
    if (!T || T->Failed) return;
    if (T->Caption && T->Caption->Cell) {
      const TCell& C = *T->Caption->Cell;
      long long X = static_cast<long long>(T->DrawX) - T->Indent + T->CaptionIndent;
      Cells.push_back({C.StartCurs, C.StartCurs + C.Len, ClampInt(X), ClampInt(X + T->CaptionWidth)});
    }
    for (auto& Row : T->Rows) {
      long long X = static_cast<long long>(T->DrawX) + T->CellSpacing;
      for (int J = 0; J < Row->Count(); ++J) {
        TCellObj* C = (*Row)[J];
        if (C && !C->IsPlaceholder() && C->Cell)
          Cells.push_back({C->Cell->StartCurs, C->Cell->StartCurs + C->Cell->Len, ClampInt(X),
                           ClampInt(X + C->Wd)});
        if (J < static_cast<int>(T->Widths.size())) X += T->Widths[static_cast<std::size_t>(J)];
      }
    }
  });
  auto OutsideItsCell = [&Cells](int P, int X) {
    for (const CellSpan& C : Cells)
      if (P >= C.B && P < C.E && (X < C.X1 || X >= C.X2)) return true;
    return false;
  };
  const int Step = Doc.Len > 300 ? Doc.Len / 300 : 1;
  for (int P = 0; P < Doc.Len; P += Step) {
    if (IsUnreachable(P)) continue;
    int X = 0, Y = 0;
    if (!Doc.CursorToXY(Canvas, P, X, Y)) Fail("CursorToXY has no place for " + std::to_string(P));
    if (OutsideItsCell(P, X)) continue;
    int XR = 0, YR = 0, CaretHt = 0;
    TCell* SCell = nullptr;
    bool Intext = false;
    int Q = Doc.FindCursor(Canvas, X, Y - Doc.YValue, XR, YR, CaretHt, SCell, Intext);
    if (Q == P) {
      if (XR != X || YR + Doc.YValue != Y)
        Fail("position " + std::to_string(P) + " drawn at " + std::to_string(X) + "," +
             std::to_string(Y) + " found at " + std::to_string(XR) + "," + std::to_string(YR));
      continue;
    }
    int QX = -1, QY = -1;
    if (Q > P && XR == X && YR + Doc.YValue == Y) {
      // Characters of no width (floating pictures) end P's line or the page: the click
      // lands past them, at the line's end, which is also where the next line or nothing
      // begins. Every position skipped must be drawn at P's point.
      for (int R = P + 1; R < Q; ++R)
        if (!Doc.CursorToXY(Canvas, R, QX, QY) || QX != X || QY != Y)
          Fail("position " + std::to_string(P) + " drawn at " + std::to_string(X) + "," +
               std::to_string(Y) + " hits " + std::to_string(Q) + " past " + std::to_string(R) +
               " drawn elsewhere");
      continue;
    }
    if (Q < 0 || !Doc.CursorToXY(Canvas, Q, QX, QY) || QX != X || QY != Y)
      Fail("position " + std::to_string(P) + " drawn at " + std::to_string(X) + "," +
           std::to_string(Y) + " hits " + std::to_string(Q) + " drawn at " + std::to_string(QX) +
           "," + std::to_string(QY));
  }
}

void CheckSelection(TSectionList& Doc, int B, int E) {
  Doc.SelB = B;
  Doc.SelE = E;
  int N = Doc.GetSelLength();
  if (N < 0) Fail("negative selection length");
  std::vector<char> Buf(static_cast<std::size_t>(N) + 1, 'x');
  int W = Doc.GetSelTextBuf(Buf.data(), N + 1);
  if (W != N + 1 || std::string(Buf.data()).size() != static_cast<std::size_t>(N) ||
      Doc.GetSelText().size() != static_cast<std::size_t>(N))
    Fail("selection " + std::to_string(B) + ".." + std::to_string(E) + " of length " +
         std::to_string(N) + " gives other text");
  Doc.SelB = Doc.SelE = 0;
}

void Check(TSectionList& Doc, gdi::TRecordingCanvas& Canvas, int Width) {
  int ScrollWidth = 0, Curs = 0;
  Doc.DoLogic(Canvas, 0, Width, ScrollWidth, Curs);
  CheckLinesCoverSections(Doc);
  std::string First = LayoutSnapshot(Doc);
  Curs = 0;
  Doc.DoLogic(Canvas, 0, Width, ScrollWidth, Curs);
  if (LayoutSnapshot(Doc) != First) Fail("a second layout differs at width " + std::to_string(Width));
  Doc.SetYOffset(0);
  Canvas.ClearCalls();
  Doc.Draw(Canvas, {0, 0, Width, 1000000}, Width, 0, 0);
  Canvas.ClearCalls();
  CheckCursorRoundTrip(Doc, Canvas);
  CheckCellsDoNotOverlap(Doc);
  int L = Doc.Len;
  for (auto [B, E] : std::vector<std::pair<int, int>>{{0, L}, {1, L - 1}, {L / 3, 2 * L / 3}, {0, 1}})
    if (B <= E) CheckSelection(Doc, B, E);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static gdi::TFakeMetrics Metrics;
  static gdi::TScreenMetricsGuard Guard{Metrics};
  std::string_view Html = AsText(data, size);

  {
    THtmlParser Tokens;
    Tokens.OpenCommentIsError = false;
    try {
      Tokens.BeginTokens(Html);
      for (std::size_t N = 0; Tokens.Sy != EofSy; ++N) {
        if (N > size + 16) Fail("the tokenizer does not reach the end");
        Tokens.Next();
      }
    } catch (const EParseException&) {
    }
  }

  TSectionList Doc;
  THtmlParser Parser;
  try {
    Parser.HtmlParseString(Html, &Doc);
  } catch (const EParseException&) {
    return 0;
  }
  gdi::TRecordingCanvas Canvas(&Metrics);
  // The second width comes from the page's length: narrow widths wrap and squeeze tables.
  Check(Doc, Canvas, 800);
  Check(Doc, Canvas, 1 + static_cast<int>(size % 397));
  return 0;
}
