/*
 * Builds documents directly through the model with fixed-advance fake metrics and checks the
 * layout invariants that every such document must keep. A test creates a TDoc, adds sections
 * through Text, Table, Row and CellIn, calls Layout, and then calls Paint, whose recorded calls
 * stay in Canvas for inspection. Width, ScrollWidth and SourcePos persist across these calls, so a
 * later Layout without a width reuses the last width. ExpectAllInvariants runs the checks in the
 * order they need: it lays out, compares the result with a second layout, paints, and only then
 * checks cursor round trips, which rely on drawn positions, along with cell boxes and selections.
 */
#pragma once
// Documents built directly through the model with fake fixed-advance metrics, plus the
// layout invariants that every fixture must keep.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/GdiFake.h"
#include "tests/viewer/LayoutWalk.h"
#include "viewer/HtmlSections.h"
#include "viewer/HtmlTable.h"

namespace fixtures {

// Each character gets its own source position, counting up from FirstPos, so a token placed at
// FirstPos 10 covers positions 10 to 10 + size - 1.
inline TokenObj Token(std::string_view S, int FirstPos = 0) {
  TokenObj T;
  for (std::size_t I = 0; I < S.size(); ++I) T.AddChar(S[I], FirstPos + static_cast<int>(I));
  return T;
}

// The text is kept verbatim and a number is derived from it: a trailing % is dropped first, so
// "50%" gives 50. Text that stoll cannot parse, such as "#EEEEEE" or "left", gives 0.
inline TAttributeList Attrs(std::initializer_list<std::pair<Symb, std::string>> L) {
  TAttributeList A;
  for (auto& [Sy, Text] : L) {
    std::string T = Text;
    std::string Num = T;
    if (!Num.empty() && Num.back() == '%') Num.pop_back();
    long long V = 0;
    try {
      V = Num.empty() ? 0 : std::stoll(Num);
    } catch (...) {
      V = 0;
    }
    // The value is clamped while it is still a long long, so "2147483647" passes through intact
    // and anything larger stops at that value instead of wrapping when it is narrowed to int.
    if (V > 0x7FFFFFFF) V = 0x7FFFFFFF;
    if (V < -0x7FFFFFFF) V = -0x7FFFFFFF;
    A.Add(Sy, static_cast<int>(V), T);
  }
  return A;
}

// Every character 8 px wide at 12 pt (16 px em), height 16, descent 4.
class TDoc {
 public:
  // Metrics must come first: Guard and Canvas are both built from it, and members are constructed
  // in declaration order.
  gdi::TFakeMetrics Metrics;
  gdi::TScreenMetricsGuard Guard{Metrics};
  gdi::TRecordingCanvas Canvas{&Metrics};
  std::unique_ptr<TSectionList> Doc = std::make_unique<TSectionList>();
  int Width = 600;
  int Height = 0;
  int ScrollWidth = 0;
  int SourcePos = 0;

  // The point size scales the document's font size by NormalSize / 12. With FontSize 12 and
  // NormalSize 14 it is 14; with FontSize 24 and NormalSize 12 it is 24.
  TMyFont Font(int NormalSize = 12, gdi::TFontStyles Style = 0) const {
    TMyFont F;
    F.Desc.Name = Doc->FontName;
    F.NormalSize = NormalSize;
    F.Desc.Size = MulDivL(Doc->FontSize, NormalSize, 12);
    F.Desc.Style = Style;
    F.Desc.Color = Doc->FontColor;
    return F;
  }

  // A text section with S, appended to Cell (the document by default).
  TSection* Text(std::string_view S, TCell* Cell = nullptr, JustifyType J = JustifyType::Left,
                 int Level = 0) {
    auto Sec = std::make_unique<TSection>(Doc.get(), Level, Font(), nullptr, J);
    Sec->AddTokenObj(Token(S, SourcePos), false);
    // Each section's source positions begin 5 past the end of the previous section's text, so
    // positions never repeat across sections.
    SourcePos += static_cast<int>(S.size()) + 5;  // markup between sections
    TSection* R = Sec.get();
    (Cell ? Cell : Doc.get())->Add(std::move(Sec));
    return R;
  }

  ThtmlTable* Table(const TAttributeList& A, TCell* Cell = nullptr) {
    TCell* Where = Cell ? Cell : Doc.get();
    // The table is appended to Where, which is the document unless a cell is given, so calling
    // Table with a cell nests it.
    auto T = std::make_unique<ThtmlTable>(Doc.get(), 0, Where, JustifyType::Left, A);
    ThtmlTable* R = T.get();
    Where->Add(std::move(T));
    return R;
  }
  TCellList* Row(ThtmlTable* T) {
    T->Rows.push_back(std::make_unique<TCellList>());
    return T->Rows.back().get();
  }
  // The text goes into the cell's own section list before the cell joins the row; every cell made
  // here uses AMiddle.
  TCellObj* CellIn(TCellList* Row, const TAttributeList& A = {}, std::string_view S = {}) {
    auto C = std::make_unique<TCellObj>(Doc.get(), A, AMiddle);
    TCellObj* R = C.get();
    if (!S.empty()) Text(S, C->Cell.get());
    Row->Add(std::move(C));
    return R;
  }

  // A negative W keeps the last width, so LayoutTwiceDiff repeats the layout at the same width.
  // Height takes the value DoLogic returns, and ScrollWidth is updated through its reference
  // argument.
  int Layout(int W = -1) {
    if (W >= 0) Width = W;
    int Curs = 0;
    Height = Doc->DoLogic(Canvas, 0, Width, ScrollWidth, Curs);
    return Height;
  }
  // The recorded calls are cleared first, so Canvas holds only this paint's calls. The default
  // view height of 1000000 keeps every line in view.
  void Paint(int YOff = 0, int ViewHeight = 1000000) {
    Doc->SetYOffset(YOff);
    Canvas.ClearCalls();
    Doc->Draw(Canvas, {0, 0, Width, ViewHeight}, Width, 0, 0);
  }
};

// ---------------------------------------------------------------- invariants


// Every character belongs to exactly one line, lines in order.
inline void ExpectLinesCoverSections(TCell& Doc) {
  ForEachSection(Doc, [](TSectionBase& B) {
    auto* S = dynamic_cast<TSection*>(&B);
    // Sections with no text are skipped, since they need not have any lines at all.
    if (!S || S->Len == 0) return;
    int Next = 0;
    for (const LineRec& L : S->Lines) {
      EXPECT_EQ(L.Start, Next) << "lines of '" << S->Buff << "' leave a gap or overlap";
      EXPECT_GE(L.Ln, 0);
      Next = L.Start + L.Ln;
    }
    EXPECT_EQ(Next, S->Len) << "lines of '" << S->Buff << "' do not end at the section's end";
  });
}


// Returns an empty string when both snapshots match; otherwise it returns both snapshots so a
// failure shows where they differ.
inline std::string LayoutTwiceDiff(TDoc& D) {
  D.Layout();
  std::string A = LayoutSnapshot(*D.Doc);
  D.Layout();
  std::string B = LayoutSnapshot(*D.Doc);
  return A == B ? std::string() : "first:\n" + A + "second:\n" + B;
}

// After a paint: the point a position is drawn at hits that position again (or one drawn
// at the same point, as characters of no width are).
inline void ExpectCursorRoundTrip(TDoc& D) {
  TSectionList& Doc = *D.Doc;
  for (int P = 0; P < Doc.Len; ++P) {
    int X = 0, Y = 0;
    if (!Doc.CursorToXY(D.Canvas, P, X, Y)) {
      ADD_FAILURE() << "CursorToXY has no place for position " << P;
      continue;
    }
    int XR = 0, YR = 0, CaretHt = 0;
    TCell* SCell = nullptr;
    bool Intext = false;
    // FindCursor takes Y relative to the document's YValue, so YValue is subtracted here and added
    // back when YR is compared.
    int Q = Doc.FindCursor(D.Canvas, X, Y - Doc.YValue, XR, YR, CaretHt, SCell, Intext);
    if (Q == P) {
      EXPECT_EQ(XR, X) << "position " << P;
      EXPECT_EQ(YR + Doc.YValue, Y) << "position " << P;
      continue;
    }
    // When a different position is hit, the test still passes if that position is drawn at exactly
    // the same point, as happens with characters of no width.
    int QX = -1, QY = -1;
    ASSERT_TRUE(Q >= 0 && Doc.CursorToXY(D.Canvas, Q, QX, QY))
        << "position " << P << " drawn at " << X << "," << Y << " hits " << Q;
    EXPECT_TRUE(QX == X && QY == Y) << "position " << P << " at " << X << "," << Y << " hits " << Q
                                    << " at " << QX << "," << QY;
  }
}

inline void ExpectSelectionLengthMatchesText(TSectionList& Doc, int B, int E) {
  Doc.SelB = B;
  Doc.SelE = E;
  int N = Doc.GetSelLength();
  // The buffer is prefilled with 'x', so a missing terminator would make the string longer than N.
  // GetSelTextBuf is expected to return N + 1, counting the terminator.
  std::vector<char> Buf(static_cast<std::size_t>(N) + 1, 'x');
  int W = Doc.GetSelTextBuf(Buf.data(), N + 1);
  EXPECT_EQ(W, N + 1) << "selection " << B << ".." << E;
  EXPECT_EQ(std::string(Buf.data()).size(), static_cast<std::size_t>(N)) << "selection " << B << ".." << E;
  EXPECT_EQ(Doc.GetSelText().size(), static_cast<std::size_t>(N));
  Doc.SelB = Doc.SelE = 0;
}

struct TCellBox {
  int X1, Y1, X2, Y2;
};

// The rectangles that the cells of every table take, drawn or not.
inline void ExpectCellsDoNotOverlap(TCell& Doc) {
  // Each cell's box is placed from the table's column widths: X sums the widths of all earlier
  // slots in the row, including placeholder slots, and RowTop sums the earlier rows' RowHeight.
  // Boxes are half-open, so cells whose edges touch do not count as overlapping.
  ForEachSection(Doc, [](TSectionBase& B) {
    auto* T = dynamic_cast<ThtmlTable*>(&B);
    if (!T || T->Failed) return;
    std::vector<TCellBox> Boxes;
    int RowTop = 0;
    for (auto& Row : T->Rows) {
      int X = 0;
      for (int J = 0; J < Row->Count(); ++J) {
        TCellObj* C = (*Row)[J];
        if (C && !C->IsPlaceholder()) {
          Boxes.push_back({X, RowTop, X + C->Wd, RowTop + C->Ht});
          EXPECT_LE(X + C->Wd, T->TableWidth) << "cell beyond the table's width";
        }
        if (J < static_cast<int>(T->Widths.size())) X += T->Widths[static_cast<std::size_t>(J)];
      }
      RowTop += Row->RowHeight;
    }
    for (std::size_t I = 0; I < Boxes.size(); ++I)
      for (std::size_t K = I + 1; K < Boxes.size(); ++K) {
        const TCellBox &A = Boxes[I], &C = Boxes[K];
        bool Overlap = A.X1 < C.X2 && C.X1 < A.X2 && A.Y1 < C.Y2 && C.Y1 < A.Y2;
        EXPECT_FALSE(Overlap) << "cells " << I << " and " << K << " overlap: (" << A.X1 << ","
                              << A.Y1 << ")-(" << A.X2 << "," << A.Y2 << ") and (" << C.X1 << ","
                              << C.Y1 << ")-(" << C.X2 << "," << C.Y2 << ")";
      }
  });
}

// Selections checked are the whole text, the text minus one character at each end, the middle
// third, and the first character. Any range with B > E is skipped, as {1, L - 1} is when L is 0.
inline void ExpectAllInvariants(TDoc& D, int W) {
  D.Layout(W);
  ExpectLinesCoverSections(*D.Doc);
  EXPECT_EQ(LayoutTwiceDiff(D), "");
  D.Paint();
  ExpectCursorRoundTrip(D);
  ExpectCellsDoNotOverlap(*D.Doc);
  int L = D.Doc->Len;
  for (auto [B, E] : std::vector<std::pair<int, int>>{{0, L}, {1, L - 1}, {L / 3, 2 * L / 3}, {0, 1}})
    if (B <= E) ExpectSelectionLengthMatchesText(*D.Doc, B, E);
}

}  // namespace fixtures
