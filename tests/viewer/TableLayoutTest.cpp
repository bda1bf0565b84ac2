// Table layout: the width and height arithmetic on plain numbers, and the whole layout of
// many random tables pinned against a recorded golden file, so reshaping the layout code
// cannot move a single column or row.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/viewer/ModelFixtures.h"
#include "viewer/TableLayout.h"

using namespace fixtures;

namespace {

// Every third word is longer, so cells get words of two widths; an N of 0 gives an empty cell
// text.
std::string Words(int N) {
  std::string S;
  for (int I = 0; I < N; ++I) S += (I % 3 == 2) ? "wordword " : "word ";
  return S;
}

// Appends an attribute as the builder would parse it ("50%", "120", "center").
void AddAttr(TAttributeList& A, Symb Sy, const std::string& Text) {
  // Going through Attrs gives the value and name exactly as parsed, whether the text is a
  // percentage, a number or a word.
  TAttributeList One = Attrs({{Sy, Text}});
  A.Add(One[0]->Which, One[0]->Value, One[0]->Name);
}

// Fills T with random rows; recurses once for a nested table.
void RandomRows(TDoc& D, ThtmlTable* T, std::mt19937& Rng, int Depth) {
  // Each table gets 1..5 rows of 1..4 cells, and spans draw 1..3. Nesting only happens at depth 0,
  // so tables go at most two deep.
  static const char* const CellWidths[] = {"10%", "20%", "25%", "33%", "50%", "60%", "40", "150"};
  int NRows = 1 + static_cast<int>(Rng() % 5);
  for (int R = 0; R < NRows; ++R) {
    TCellList* Row = D.Row(T);
    int NCells = 1 + static_cast<int>(Rng() % 4);
    for (int C = 0; C < NCells; ++C) {
      TAttributeList A;
      if (Rng() % 4 == 0) A.Add(ColSpanSy, 1 + static_cast<int>(Rng() % 3), "");
      if (Rng() % 3 == 0) A.Add(RowSpanSy, 1 + static_cast<int>(Rng() % 3), "");
      if (Rng() % 2 == 0) {
        // One draw per statement: the order of draws in one expression is the compiler's.
        const unsigned Choices = Rng() % 4 == 0 ? 8 : 6;  // the widths in pixels more rarely
        // With 6 choices only the percentages can come; 8 adds 40 and 150 pixels.
        AddAttr(A, WidthSy, CellWidths[Rng() % Choices]);
      }
      if (Rng() % 6 == 0) A.Add(HeightSy, 20 + static_cast<int>(Rng() % 80), "");
      int Words_ = static_cast<int>(Rng() % 8);
      // A draw of 7 puts a single long unbreakable word in the cell, so its minimum width is that
      // whole word.
      TCellObj* Cell = D.CellIn(Row, A, Words_ == 7 ? std::string("unbreakablewordofmanyletters") : Words(Words_));
      // The conditional operator evaluates its condition before the chosen branch, so the second
      // draw, taken only when the first misses, has a fixed order.
      Cell->VAlign = static_cast<AlignmentType>(Rng() % 3 == 0 ? ATop : Rng() % 2 ? AMiddle : ABottom);
      if (Depth == 0 && Rng() % 12 == 0) {
        ThtmlTable* Inner = D.Table(Rng() % 2 ? Attrs({{WidthSy, "90%"}}) : TAttributeList{}, Cell->Cell.get());
        RandomRows(D, Inner, Rng, Depth + 1);
      }
    }
  }
}

TAttributeList RandomTableAttrs(std::mt19937& Rng) {
  // The repeated empty strings make leaving an attribute out the likeliest draw. Each of the first
  // three choices draws exactly once whatever it picks.
  static const char* const Widths[] = {"", "", "100%", "80%", "30%", "300", "700"};
  static const char* const Heights[] = {"", "", "", "150", "100%", "60%"};
  static const char* const Aligns[] = {"", "", "", "center", "right", "left"};
  std::vector<std::pair<Symb, std::string>> L;
  if (std::string W = Widths[Rng() % 7]; !W.empty()) L.push_back({WidthSy, W});
  if (std::string H = Heights[Rng() % 6]; !H.empty()) L.push_back({HeightSy, H});
  if (std::string Al = Aligns[Rng() % 6]; !Al.empty()) L.push_back({AlignSy, Al});
  if (Rng() % 3 == 0) L.push_back({BorderSy, "1"});
  if (Rng() % 2 == 0) L.push_back({CellPaddingSy, std::to_string(Rng() % 6)});
  if (Rng() % 2 == 0) L.push_back({CellSpacingSy, std::to_string(Rng() % 5)});
  TAttributeList A;
  for (auto& [Sy, Text] : L) AddAttr(A, Sy, Text);
  return A;
}

// Everything the table layout decides, for every table of the document.
std::string TableFacts(TDoc& D) {
  std::ostringstream O;
  O << LayoutSnapshot(*D.Doc);
  ForEachSection(*D.Doc, [&](TSectionBase& B) {
    auto* T = dynamic_cast<ThtmlTable*>(&B);
    if (!T) return;
    // Only sections that are tables add lines, and null or placeholder cell slots are skipped.
    O << "T cw" << T->CaptionWidth << " ci" << T->CaptionIndent << " ch" << T->CaptionHeight
      << " th" << T->TableHeight << " f" << T->Failed << "\n";
    for (auto& Row : T->Rows) {
      O << " R" << Row->RowHeight << "/" << Row->RowSpanHeight;
      for (auto& C : Row->Cells)
        if (C && !C->IsPlaceholder())
          O << " [" << C->Wd << "," << C->Ht << "," << C->VSize << "," << C->YIndent << ","
            << C->Cell->YValue << "]";
      O << "\n";
    }
  });
  return O.str();
}

std::uint64_t Fnv1a(const std::string& S) {
  std::uint64_t H = 14695981039346656037ull;
  for (unsigned char Ch : S) {
    // Each byte is mixed in with XOR before the multiply, so a single changed digit in TableFacts
    // almost surely changes the hash.
    H ^= Ch;
    H *= 1099511628211ull;
  }
  return H;
}

// One line per table and available width: the column widths, the table's min/max width
// and a hash of everything else the layout decided.
std::string RandomTablesRecord() {
  // The fixed seed rebuilds the same 400 documents every run. Any change to the number or order of
  // draws, in RandomRows and RandomTableAttrs too, shifts every later table and means the golden
  // file must be rewritten.
  std::mt19937 Rng(20261212);
  std::ostringstream Out;
  for (int Round = 0; Round < 400; ++Round) {
    TDoc D;
    D.Doc->ClientHeight = 500;
    D.Doc->MarginHeight = 10;
    D.Text("lead text before the table");
    ThtmlTable* T = D.Table(RandomTableAttrs(Rng));
    RandomRows(D, T, Rng, 0);
    if (Rng() % 3 == 0) {
      D.Text("a caption", T->Caption->Cell.get());
      T->TopCaption = Rng() % 2 == 0;
    }
    D.Text("tail text after the table, long enough to wrap beside a floating table");
    // Each round is laid out at 60, 300 and 900 pixels, giving 1200 lines; MinMaxWidth and Widths
    // are read after each layout.
    for (int W : {60, 300, 900}) {
      D.Layout(W);
      int Min = 0, Max = 0;
      T->MinMaxWidth(D.Canvas, Min, Max);
      Out << Round << " " << W << " min" << Min << " max" << Max << " cols";
      for (int C : T->Widths) Out << " " << C;
      // 16 hex digits and the terminator.
      char Hash[17];
      std::snprintf(Hash, sizeof Hash, "%016llx", static_cast<unsigned long long>(Fnv1a(TableFacts(D))));
      Out << " #" << Hash << "\n";
    }
  }
  return Out.str();
}

}  // namespace

TEST(TableLayoutTest, RandomTablesMatchTheRecordedLayout) {
  const std::string Path = std::string(JOX_TEST_DATA) + "/table-layout.golden";
  const std::string Now = RandomTablesRecord();
  // With JOX_WRITE_GOLDEN set, the current record replaces the file and the test is skipped rather
  // than compared.
  if (std::getenv("JOX_WRITE_GOLDEN")) {
    std::ofstream(Path, std::ios::binary) << Now;
    GTEST_SKIP() << "golden file written";
  }
  std::ifstream In(Path, std::ios::binary);
  ASSERT_TRUE(In) << "missing " << Path;
  std::stringstream Want;
  Want << In.rdbuf();
  std::istringstream A(Want.str()), B(Now);
  std::string LA, LB;
  int Line = 0;
  // Comparing line by line reports the first line that differs instead of one huge string
  // mismatch; the loop ends only when both sides run out.
  while (true) {
    bool HA = static_cast<bool>(std::getline(A, LA)), HB = static_cast<bool>(std::getline(B, LB));
    ++Line;
    if (!HA && !HB) break;
    ASSERT_EQ(LA, LB) << "first difference at line " << Line;
  }
}

// ---------------------------------------------------------------- arithmetic

using Ints = std::vector<int>;

TEST(TableLayoutTest, ColumnWidths) {
  struct Case {
    const char* Name;
    Ints Min, Max, Percents;
    int Width;
    bool WidthGiven;
    Ints Want;
    Ints PercentsAfter;
  };
  // Percentages are in tenths of a percent: two columns of 500 share a given 598 as 299 each, and
  // with 599 the extra pixel goes to the first. In "between", 130 leaves 100 above the minima 30,
  // shared by max - min 100 : 100, so 10 + 50 and 20 + 50.
  const Case Cases[] = {
      {"minima that do not fit are kept", {100, 200}, {300, 400}, {0, 0}, 250, false, {100, 200}, {0, 0}},
      {"maxima that fit are kept", {10, 20}, {50, 60}, {0, 0}, 200, false, {50, 60}, {0, 0}},
      {"between: the room above the minima shared by max - min", {10, 20}, {110, 120}, {0, 0}, 130, false,
       {60, 70}, {0, 0}},
      {"percentages that fit: only as wide as they ask", {10, 10}, {100, 100}, {500, 0}, 1000, false,
       {100, 100}, {500, 0}},
      {"percentages too wide: a column losing its percentage, the other scaled down", {50, 250},
       {100, 300}, {500, 500}, 400, false, {150, 250}, {376, 0}},
      {"given width, two halves", {10, 10}, {20, 20}, {500, 500}, 598, true, {299, 299}, {500, 500}},
      {"given width, odd: the rounding goes to the first column", {10, 10}, {20, 20}, {500, 500}, 599,
       true, {300, 299}, {500, 500}},
      {"given width, the plain column takes the room by max - min", {10, 40}, {10, 140}, {500, 0}, 300,
       true, {150, 150}, {500, 0}},
      {"given width, a percent column pinned at its minimum", {100, 10}, {100, 10}, {200, 800}, 300, true,
       {100, 200}, {200, 800}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Ints P = C.Percents;
    EXPECT_EQ(tablelayout::ColumnWidths(C.Min, C.Max, P, C.Width, C.WidthGiven), C.Want);
    // ColumnWidths may rewrite the percentages it is given, as in the too-wide row, where they
    // become 376 and 0.
    EXPECT_EQ(P, C.PercentsAfter);
  }
}

TEST(TableLayoutTest, AbsoluteWidths) {
  struct Case {
    Ints Min, Max;
    int Width;
    bool Specified;
    Ints Want;
  };
  // Width 200 leaves 100 above the minima, split by max - min 50 : 150 into 25 and 75, giving 75
  // and 125. A given 400 lays the 100 beyond the maxima the same way, giving 125 and 275; when max
  // equals min, the split follows the minima 50 : 50.
  const Case Cases[] = {
      {{50, 50}, {100, 200}, 80, false, {50, 50}},     // minima do not fit
      {{50, 50}, {100, 200}, 400, false, {100, 200}},  // maxima fit
      {{50, 50}, {100, 200}, 200, false, {75, 125}},   // in between by max - min
      {{50, 50}, {100, 200}, 400, true, {125, 275}},   // a given width is filled
      {{50, 50}, {50, 50}, 200, true, {100, 100}},     // no max - min: by the minima
  };
  for (const Case& C : Cases)
    EXPECT_EQ(tablelayout::AbsoluteWidths(C.Min, C.Max, C.Width, C.Specified), C.Want)
        << "width " << C.Width;
}

TEST(TableLayoutTest, SpanningCellsWidenTheirColumns) {
  struct Case {
    const char* Name;
    Ints Min, Max, Percents;
    int CellMin, CellMax, CellPC;
    Ints WantMin, WantMax, WantPercents;
  };
  const Case Cases[] = {
      {"no percentages: in proportion", {10, 30}, {20, 60}, {0, 0}, 80, 160, 0, {20, 60}, {40, 120}, {0, 0}},
      {"the cell's percentage handed to plain columns", {10, 30}, {20, 60}, {0, 0}, 80, 100, 600, {20, 60},
       {30, 70}, {300, 300}},
      {"percent columns scaled up to the cell's", {10, 10}, {20, 20}, {200, 200}, 100, 100, 600, {50, 50},
       {50, 50}, {300, 300}},
      {"columns already wide enough stay", {50, 50}, {90, 90}, {0, 0}, 80, 160, 0, {50, 50}, {90, 90}, {0, 0}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Ints Min = C.Min, Max = C.Max, P = C.Percents;
    // Columns 0..1 are widened to the spanning cell's min, max and percentage. In the first row
    // the minima 10 : 30 grow to the cell's 80 in proportion, giving 20 and 60, and the maxima
    // reach 160 as 40 and 120.
    tablelayout::SpreadSpanByPercent(Min, Max, P, 0, 2, C.CellMin, C.CellMax, C.CellPC);
    EXPECT_EQ(Min, C.WantMin);
    EXPECT_EQ(Max, C.WantMax);
    EXPECT_EQ(P, C.WantPercents);
  }
  struct Prop {
    Ints W;
    int Target;
    Ints Want;
  };
  for (const Prop& C : {Prop{{10, 30}, 80, {20, 60}}, Prop{{10, 30}, 40, {10, 30}}, Prop{{0, 0}, 50, {50, 0}},
                        Prop{{1, 1, 1}, 5, {1, 2, 2}}}) {
    Ints W = C.W;
    // The rows expect the whole target to go to the first column when all are zero, and with 1,1,1
    // stretched to 5 the two spare pixels land on the later columns.
    tablelayout::SpreadSpanInProportion(W, 0, static_cast<int>(W.size()), C.Target);
    EXPECT_EQ(W, C.Want) << "target " << C.Target;
  }
}

TEST(TableLayoutTest, RowHeights) {
  struct Span {
    Ints Rows;
    int First, Span, Height;
    Ints Want;
  };
  for (const Span& C : {Span{{10, 10, 10}, 0, 3, 40, {13, 13, 14}}, Span{{10, 10, 10}, 0, 3, 25, {10, 10, 10}},
                        Span{{10, 10, 10}, 1, 2, 31, {10, 15, 16}}}) {
    Ints R = C.Rows;
    // Extra height is shared evenly, with the remainder on the last row: 40 over 30 leaves 10,
    // added as 3, 3 and 4; rows 1..2 reach 31 by adding 5 and 6. A height below the rows' sum, 25
    // < 30, changes nothing.
    tablelayout::SpreadSpanHeight(R, C.First, C.Span, C.Height);
    EXPECT_EQ(R, C.Want) << "span " << C.First << "+" << C.Span << " of " << C.Height;
  }
  struct Stretch {
    Ints Rows;
    int Height;
    Ints Want;
    long long Total;
  };
  for (const Stretch& C : {Stretch{{10, 20, 30}, 100, {23, 33, 44}, 100}, Stretch{{10, 20, 30}, 50, {10, 20, 30}, 60},
                           Stretch{{}, 100, {}, 0}}) {
    Ints R = C.Rows;
    // StretchRows also adds evenly, not by row height: 100 over 60 adds 13, 13 and 14. It returns
    // the new total, which stays 60 when the asked height is smaller and is 0 with no rows.
    EXPECT_EQ(tablelayout::StretchRows(R, C.Height), C.Total) << "height " << C.Height;
    EXPECT_EQ(R, C.Want) << "height " << C.Height;
  }
}
