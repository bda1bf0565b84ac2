// Table layout: the whole layout of many random tables pinned against a recorded golden
// file, so reshaping the layout code cannot move a single column or row.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/viewer/ModelFixtures.h"

using namespace fixtures;

namespace {

std::string Words(int N) {
  std::string S;
  for (int I = 0; I < N; ++I) S += (I % 3 == 2) ? "wordword " : "word ";
  return S;
}

// Appends an attribute as the builder would parse it ("50%", "120", "center").
void AddAttr(TAttributeList& A, Symb Sy, const std::string& Text) {
  TAttributeList One = Attrs({{Sy, Text}});
  A.Add(One[0]->Which, One[0]->Value, One[0]->Name);
}

// Fills T with random rows; recurses once for a nested table.
void RandomRows(TDoc& D, ThtmlTable* T, std::mt19937& Rng, int Depth) {
  static const char* const CellWidths[] = {"10%", "20%", "25%", "33%", "50%", "60%", "40", "150"};
  int NRows = 1 + static_cast<int>(Rng() % 5);
  for (int R = 0; R < NRows; ++R) {
    TCellList* Row = D.Row(T);
    int NCells = 1 + static_cast<int>(Rng() % 4);
    for (int C = 0; C < NCells; ++C) {
      TAttributeList A;
      if (Rng() % 4 == 0) A.Add(ColSpanSy, 1 + static_cast<int>(Rng() % 3), "");
      if (Rng() % 3 == 0) A.Add(RowSpanSy, 1 + static_cast<int>(Rng() % 3), "");
      if (Rng() % 2 == 0) AddAttr(A, WidthSy, CellWidths[Rng() % (Rng() % 4 == 0 ? 8 : 6)]);
      if (Rng() % 6 == 0) A.Add(HeightSy, 20 + static_cast<int>(Rng() % 80), "");
      int Words_ = static_cast<int>(Rng() % 8);
      TCellObj* Cell = D.CellIn(Row, A, Words_ == 7 ? std::string("unbreakablewordofmanyletters") : Words(Words_));
      Cell->VAlign = static_cast<AlignmentType>(Rng() % 3 == 0 ? ATop : Rng() % 2 ? AMiddle : ABottom);
      if (Depth == 0 && Rng() % 12 == 0) {
        ThtmlTable* Inner = D.Table(Rng() % 2 ? Attrs({{WidthSy, "90%"}}) : TAttributeList{}, Cell->Cell.get());
        RandomRows(D, Inner, Rng, Depth + 1);
      }
    }
  }
}

TAttributeList RandomTableAttrs(std::mt19937& Rng) {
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
    H ^= Ch;
    H *= 1099511628211ull;
  }
  return H;
}

// One line per table and available width: the column widths, the table's min/max width
// and a hash of everything else the layout decided.
std::string RandomTablesRecord() {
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
    for (int W : {60, 300, 900}) {
      D.Layout(W);
      int Min = 0, Max = 0;
      T->MinMaxWidth(D.Canvas, Min, Max);
      Out << Round << " " << W << " min" << Min << " max" << Max << " cols";
      for (int C : T->Widths) Out << " " << C;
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
  while (true) {
    bool HA = static_cast<bool>(std::getline(A, LA)), HB = static_cast<bool>(std::getline(B, LB));
    ++Line;
    if (!HA && !HB) break;
    ASSERT_EQ(LA, LB) << "first difference at line " << Line;
  }
}
