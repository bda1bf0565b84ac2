// Tables: placeholders for spans, column widths from percentages and pixels, heights,
// floating tables, hostile attribute values and deep nesting.

#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "platform/Exceptions.h"
#include "tests/viewer/ModelFixtures.h"

using namespace fixtures;

namespace {

// Adds up the layout's column widths, so a test can compare their total with the table width less
// the cell spacing.
int SumWidths(const ThtmlTable& T) { return std::accumulate(T.Widths.begin(), T.Widths.end(), 0); }

// Cell texts of n words of four letters.
std::string Words(int N) {
  // Each word is written as "word" plus a space, so N words make 5*N characters.
  std::string S;
  for (int I = 0; I < N; ++I) S += "word ";
  return S;
}

}  // namespace

// In the first row, the COLSPAN=2 cell "a" plus "b" and "c" fill four columns. The column covered
// by "a" stays null because the span covers only one row. In the second row, "d" carries a ROWSPAN
// as well, so its covered column gets a placeholder instead of null. That row is not padded out to
// NumCols.
TEST(TableTest, ColSpanAddsEntriesAndRowSpanIsCut) {
  TDoc D;
  ThtmlTable* T = D.Table({});
  TCellList* R1 = D.Row(T);
  D.CellIn(R1, Attrs({{ColSpanSy, "2"}}), "a");
  D.CellIn(R1, {}, "b");
  D.CellIn(R1, {}, "c");
  TCellList* R2 = D.Row(T);
  D.CellIn(R2, Attrs({{ColSpanSy, "2"}, {RowSpanSy, "5"}}), "d");
  T->AddDummyCells();
  ASSERT_EQ(R1->Count(), 4);
  EXPECT_EQ((*R1)[1], nullptr) << "the covered column of a one-row span is empty";
  ASSERT_EQ(R2->Count(), 2);
  ASSERT_NE((*R2)[1], nullptr) << "a span over rows leaves a placeholder";
  EXPECT_TRUE((*R2)[1]->IsPlaceholder());
  // The second row is the last row, so a ROWSPAN of 5 leaves only one row to cover.
  EXPECT_EQ((*R2)[0]->RowSpan, 1) << "ROWSPAN past the last row is cut";
  EXPECT_EQ(T->NumCols, 4);
}

// Column 0 of the second row belongs to "tall", so the placeholder takes index 0 and "c" moves to
// index 1.
TEST(TableTest, RowSpanPushesLaterCellsRight) {
  TDoc D;
  ThtmlTable* T = D.Table({});
  TCellList* R1 = D.Row(T);
  D.CellIn(R1, Attrs({{RowSpanSy, "2"}}), "tall");
  D.CellIn(R1, {}, "b");
  TCellList* R2 = D.Row(T);
  TCellObj* C = D.CellIn(R2, {}, "c");
  T->AddDummyCells();
  ASSERT_EQ(R2->Count(), 2);
  EXPECT_EQ((*R2)[1], C);
  D.Layout(400);
  ExpectCellsDoNotOverlap(*D.Doc);
}

// Both rounds build a table wider than MaxCols. One does it with MaxCols+1 cells, the other with
// one cell whose COLSPAN is the largest int.
TEST(TableTest, TooManyColumnsFailsTheTableNotTheDocument) {
  for (const char* How : {"cells", "colspan"}) {
    SCOPED_TRACE(How);
    TDoc D;
    D.Text("before");
    ThtmlTable* T = D.Table({});
    TCellList* R = D.Row(T);
    if (std::string(How) == "cells")
      for (int I = 0; I < MaxCols + 1; ++I) D.CellIn(R, {}, "x");
    else
      D.CellIn(R, Attrs({{ColSpanSy, "2147483647"}}), "x");
    TSection* After = D.Text("after");
    {
      // A separate table with MaxCols+1 plain cells checks the exception and its message directly.
      // Layout of the document, by contrast, must absorb the failure.
      ThtmlTable Probe(D.Doc.get(), 0, D.Doc.get(), JustifyType::Left, {});
      auto Row = std::make_unique<TCellList>();
      for (int I = 0; I < MaxCols + 1; ++I) Row->Add(std::make_unique<TCellObj>(D.Doc.get(), ATop, nullptr));
      Probe.AddRow(std::move(Row));
      try {
        Probe.AddDummyCells();
        ADD_FAILURE() << "no error for too many columns";
      } catch (const EProcessError& E) {
        EXPECT_STREQ(E.what(), "Table has too many Columns");
      }
    }
    // The failed table keeps zero height. So "after" sits at 16, straight below the "before" line,
    // and painting still succeeds.
    EXPECT_NO_THROW(D.Layout(600));
    EXPECT_TRUE(T->Failed);
    EXPECT_EQ(T->SectionHeight, 0);
    EXPECT_EQ(After->YValue, 16);
    EXPECT_NO_THROW(D.Paint());
    // If the huge COLSPAN were expanded, it would add about two billion entries to the row.
    EXPECT_LE(R->Count(), MaxCols + 1) << "a huge span allocates no placeholders";
  }
}

// Each case builds one table, lays it out at Avail pixels, and checks its exact widths, its sum,
// or both. Every case must also give non-negative widths, a TableWidth equal to the sum plus
// CellSpacing, and cells that do not overlap.
TEST(TableTest, ColumnWidths) {
  struct Case {
    const char* Name;
    int Avail;
    std::function<ThtmlTable*(TDoc&)> Build;
    // An empty vector skips the exact check.
    std::vector<int> Widths;  // exact widths, or empty
    // A value of -1 skips the sum check.
    int Sum;                  // sum of the widths, or -1
  };
  // The expected numbers assume 8 pixels per character plus 4 per cell. For example, "abc" gives
  // 3*8+4 = 28 and "de" gives 2*8+4 = 20. A cell width of 200 yields a column of 204.
  const Case Cases[] = {
      {"two 50% columns in a 100% table fill it exactly", 600,
       [](TDoc& D) {
         ThtmlTable* T = D.Table(Attrs({{WidthSy, "100%"}}));
         TCellList* R = D.Row(T);
         D.CellIn(R, Attrs({{WidthSy, "50%"}}), "a");
         D.CellIn(R, Attrs({{WidthSy, "50%"}}), "b");
         return T;
       },
       {299, 299}, 598},
      {"odd width: the rounding excess leaves the first column", 601,
       [](TDoc& D) {
         ThtmlTable* T = D.Table(Attrs({{WidthSy, "100%"}}));
         TCellList* R = D.Row(T);
         D.CellIn(R, Attrs({{WidthSy, "50%"}}), "a");
         D.CellIn(R, Attrs({{WidthSy, "50%"}}), "b");
         return T;
       },
       {}, 599},
      {"a pixel cell width caps the column even for long text", 600,
       [](TDoc& D) {
         ThtmlTable* T = D.Table({});
         D.CellIn(D.Row(T), Attrs({{WidthSy, "200"}}), Words(100));
         return T;
       },
       {200 + 2 + 2}, -1},
      {"pixel table width is shared out", 600,
       [](TDoc& D) {
         ThtmlTable* T = D.Table(Attrs({{WidthSy, "300"}}));
         TCellList* R = D.Row(T);
         D.CellIn(R, {}, "a");
         D.CellIn(R, {}, "bb bb");
         return T;
       },
       {}, 298},
      {"percent table width of the available width", 600,
       [](TDoc& D) {
         ThtmlTable* T = D.Table(Attrs({{WidthSy, "50%"}}));
         TCellList* R = D.Row(T);
         D.CellIn(R, {}, "a");
         D.CellIn(R, {}, "b");
         return T;
       },
       {}, 298},
      {"content narrower than the page keeps its maximum widths", 600,
       [](TDoc& D) {
         ThtmlTable* T = D.Table({});
         TCellList* R = D.Row(T);
         D.CellIn(R, {}, "abc");
         D.CellIn(R, {}, "de");
         return T;
       },
       {3 * 8 + 4, 2 * 8 + 4}, -1},
      {"content wider than the page is squeezed to the page", 300,
       [](TDoc& D) {
         ThtmlTable* T = D.Table({});
         TCellList* R = D.Row(T);
         D.CellIn(R, {}, Words(30));
         D.CellIn(R, {}, Words(30));
         return T;
       },
       {}, 298},
      {"a percentage column with free columns", 600,
       [](TDoc& D) {
         ThtmlTable* T = D.Table({});
         TCellList* R = D.Row(T);
         D.CellIn(R, Attrs({{WidthSy, "25%"}}), "a");
         D.CellIn(R, {}, Words(100));
         return T;
       },
       {}, 598},
      {"a spanning cell widens the columns it covers", 600,
       [](TDoc& D) {
         ThtmlTable* T = D.Table({});
         D.CellIn(D.Row(T), Attrs({{ColSpanSy, "2"}}), "abcdefghijklmnopqrstuvwxyz");
         TCellList* R = D.Row(T);
         D.CellIn(R, {}, "a");
         D.CellIn(R, {}, "b");
         return T;
       },
       {}, 26 * 8 + 4},
  };
  // Each case gets a fresh TDoc, so no layout state carries over between cases.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TDoc D;
    ThtmlTable* T = C.Build(D);
    D.Layout(C.Avail);
    if (!C.Widths.empty()) {
      EXPECT_EQ(T->Widths, C.Widths);
    }
    if (C.Sum >= 0) {
      EXPECT_EQ(SumWidths(*T), C.Sum);
    }
    for (int W : T->Widths) EXPECT_GE(W, 0);
    EXPECT_EQ(T->TableWidth, SumWidths(*T) + T->CellSpacing);
    ExpectCellsDoNotOverlap(*D.Doc);
  }
}

// Every table attribute is set to an extreme, and HSpace is set to a large negative value. The
// expected clamped values follow: padding 50, spacing 42, HSpace 40 and VSpace 200. Height and
// width must stay within twice MaxAttrPixels plus 1000.
TEST(TableTest, HugeAttributeValuesAreClamped) {
  TDoc D;
  ThtmlTable* T = D.Table(Attrs({{WidthSy, "2147483647"},
                                 {HeightSy, "2147483647"},
                                 {CellPaddingSy, "2147483647"},
                                 {CellSpacingSy, "2147483647"},
                                 {BorderSy, "2147483647"},
                                 {HSpaceSy, "-2147483647"},
                                 {VSpaceSy, "2147483647"}}));
  TCellList* R = D.Row(T);
  D.CellIn(R, Attrs({{WidthSy, "2147483647"}, {HeightSy, "2147483647"}, {RowSpanSy, "2147483647"}}), "x");
  D.CellIn(R, Attrs({{WidthSy, "-2147483647"}, {ColSpanSy, "199"}}), "y");
  EXPECT_EQ(T->CellPadding, 50);
  EXPECT_EQ(T->CellSpacing, 42);
  EXPECT_EQ(T->HSpace, 40);
  EXPECT_EQ(T->VSpace, 200);
  D.Layout(600);
  EXPECT_FALSE(T->Failed);
  EXPECT_GT(T->SectionHeight, 0);
  EXPECT_LE(T->SectionHeight, 2 * MaxAttrPixels + 1000);
  EXPECT_LE(T->TableWidth, 2 * MaxAttrPixels + 1000);
  EXPECT_NO_THROW(D.Paint());
  ExpectCellsDoNotOverlap(*D.Doc);
}

// A left-aligned table uses no section height but does have a draw height. The following text
// therefore starts at y 0, indented past the caption width and HSpace plus one pixel.
TEST(TableTest, FloatingTableLetsTextFlowBeside) {
  TDoc D;
  ThtmlTable* T = D.Table(Attrs({{AlignSy, "left"}, {WidthSy, "100"}}));
  D.CellIn(D.Row(T), {}, "in");
  TSection* Beside = D.Text("text beside the table");
  D.Layout(600);
  EXPECT_EQ(T->SectionHeight, 0);
  EXPECT_GT(T->DrawHeight, 0);
  EXPECT_EQ(Beside->YValue, 0);
  EXPECT_EQ(Beside->Lines[0].LineIndent, T->CaptionWidth + T->HSpace + 1);
}

// The three rows must share the viewer height exactly: 500, less twice the margin of 10, less the
// cell spacing, less 3. They must also share it equally.
TEST(TableTest, PercentHeightFillsTheViewer) {
  TDoc D;
  D.Doc->ClientHeight = 500;
  D.Doc->MarginHeight = 10;
  ThtmlTable* T = D.Table(Attrs({{HeightSy, "100%"}}));
  for (int I = 0; I < 3; ++I) D.CellIn(D.Row(T), {}, "r");
  D.Layout(600);
  int Expected = 500 - 20 - T->CellSpacing - 3;
  int Sum = 0;
  for (auto& R : T->Rows) Sum += R->RowHeight;
  EXPECT_EQ(Sum, Expected);
  EXPECT_EQ(T->Rows[0]->RowHeight, T->Rows[1]->RowHeight);
  // A nested table takes a percent height as pixels.
  ThtmlTable Nested(D.Doc.get(), 0, T->Rows[0]->Cells[0]->Cell.get(), JustifyType::Left,
                    Attrs({{HeightSy, "50%"}}));
  // Inside a cell, the "50%" height attribute becomes HeightAttr 50, with HtAsPercent off.
  EXPECT_FALSE(Nested.HtAsPercent);
  EXPECT_EQ(Nested.HeightAttr, 50);
}

// A short cell sits beside a narrow cell holding 20 words, which makes the row tall. The slack is
// the short cell's height less its content and less twice the padding plus the spacing. That slack
// goes above the content: none for top, half for middle (for example 41 gives 20) and all of it
// for bottom.
TEST(TableTest, VerticalAlignment) {
  for (auto [VAlign, Expect] : std::vector<std::pair<AlignmentType, const char*>>{
           {ATop, "top"}, {AMiddle, "middle"}, {ABottom, "bottom"}}) {
    SCOPED_TRACE(Expect);
    TDoc D;
    ThtmlTable* T = D.Table({});
    TCellList* R = D.Row(T);
    auto C = std::make_unique<TCellObj>(D.Doc.get(), VAlign, nullptr);
    D.Text("x", C->Cell.get());
    TCellObj* Short = C.get();
    R->Add(std::move(C));
    D.CellIn(R, Attrs({{WidthSy, "20"}}), Words(20));
    D.Layout(600);
    int Slack = Short->Ht - Short->VSize - (2 * T->CellPadding + T->CellSpacing);
    ASSERT_GT(Slack, 0);
    int Expected = VAlign == ATop ? 0 : VAlign == AMiddle ? Slack / 2 : Slack;
    EXPECT_EQ(Short->YIndent, Expected);
    EXPECT_EQ(Short->Cell->YValue, T->YValue + T->CellPadding + T->CellSpacing + Expected);
  }
}

// "ab" takes cursor positions 0 and 1, and each two-letter cell takes two more. A starts at 2, B
// at 4 and C at 6 even though A spans two rows. The table's length is 6 and the document's is
// 2+6+2 = 10.
TEST(TableTest, CellsAreNumberedInRowOrder) {
  TDoc D;
  D.Text("ab");
  ThtmlTable* T = D.Table({});
  TCellList* R1 = D.Row(T);
  TCellObj* A = D.CellIn(R1, Attrs({{RowSpanSy, "2"}}), "cc");
  TCellObj* B = D.CellIn(R1, {}, "dd");
  TCellObj* C = D.CellIn(D.Row(T), {}, "ee");
  D.Text("ff");
  D.Layout(600);
  EXPECT_EQ(A->Cell->StartCurs, 2);
  EXPECT_EQ(B->Cell->StartCurs, 4);
  EXPECT_EQ(C->Cell->StartCurs, 6);
  EXPECT_EQ(T->Len, 6);
  EXPECT_EQ(D.Doc->Len, 10);
  D.Paint();
  ExpectCursorRoundTrip(D);
}

// The fixed seed 12345 makes the 40 rounds repeat the same tables on every run. Each round mixes
// random spans, percent widths and pixel widths, and is checked at a narrow width (120) and a wide
// one (500).
TEST(TableTest, RandomTablesKeepTheInvariants) {
  std::mt19937 Rng(12345);
  for (int Round = 0; Round < 40; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    TDoc D;
    D.Text("lead");
    ThtmlTable* T = D.Table(Rng() % 3 == 0 ? Attrs({{WidthSy, "80%"}, {BorderSy, "1"}}) : TAttributeList{});
    int NRows = 1 + static_cast<int>(Rng() % 5);
    for (int R = 0; R < NRows; ++R) {
      TCellList* Row = D.Row(T);
      int NCells = 1 + static_cast<int>(Rng() % 4);
      for (int C = 0; C < NCells; ++C) {
        TAttributeList A;
        if (Rng() % 3 == 0) A.Add(ColSpanSy, 1 + static_cast<int>(Rng() % 3), "");
        if (Rng() % 3 == 0) A.Add(RowSpanSy, 1 + static_cast<int>(Rng() % 3), "");
        if (Rng() % 4 == 0) A.Add(WidthSy, 10 + static_cast<int>(Rng() % 40), "30%");
        if (Rng() % 5 == 0) A.Add(WidthSy, 30 + static_cast<int>(Rng() % 100), "");
        D.CellIn(Row, A, Words(1 + static_cast<int>(Rng() % 8)));
      }
    }
    D.Text("tail");
    for (int W : {120, 500}) ExpectAllInvariants(D, W);
  }
}

// Each table is placed in the single cell of the one before, 10000 deep. Tables up to index
// MaxNestingDepth-1 must lay out. The next one must fail, yet the document still gets a height and
// can be painted.
TEST(TableTest, DeepNestingIsBounded) {
  TDoc D;
  TCell* Where = D.Doc.get();
  std::vector<ThtmlTable*> Tables;
  for (int I = 0; I < 10000; ++I) {
    ThtmlTable* T = D.Table({}, Where);
    Tables.push_back(T);
    TCellObj* C = D.CellIn(D.Row(T), {}, "q");
    Where = C->Cell.get();
  }
  D.Layout(600);
  D.Paint();
  EXPECT_FALSE(Tables[MaxNestingDepth - 1]->Failed);
  EXPECT_TRUE(Tables[MaxNestingDepth]->Failed);
  EXPECT_GT(D.Height, 0);
  std::unique_ptr<TUrlTarget> U;
  TFormControlObj* F = nullptr;
  // The point (300, 10) falls inside the nest, which holds no link, so no address is found.
  EXPECT_FALSE(D.Doc->GetURL(D.Canvas, 300, 10, U, F));
  D.Doc->SelB = 0;
  D.Doc->SelE = D.Doc->Len;
  // With the whole document selected, the reported selection length must match the text that is
  // actually produced.
  EXPECT_EQ(D.Doc->GetSelLength(), static_cast<int>(D.Doc->GetSelText().size()));
  D.Doc.reset();  // freeing the nest must not recurse through every level
}
