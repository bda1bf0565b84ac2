// Pages and sequences that once broke the viewer (most found by fuzz/fuzz_viewer.cpp), and
// the shortcuts taken for long pages, checked against the plain way of computing the same.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/viewer/ModelFixtures.h"
#include "viewer/HtmlParser.h"

using namespace fixtures;

namespace {

void Parse(TDoc& D, std::string_view Html) {
  THtmlParser P;
  P.HtmlParseString(Html, D.Doc.get());
}

}  // namespace

// Layout invariants over small pages that broke one of them. (A line holding only a
// picture puts its caret at the line's foot with no height, so the hit-test round trip is
// left to the fuzz target, which knows that case.)
TEST(FuzzRegressionTest, PagesKeepTheLayoutInvariants) {
  struct Case {
    const char* Name;
    const char* Html;
  };
  const Case Cases[] = {
      // The preformatted line measured its picture before the picture knew its size, so
      // the table came out narrow on the first layout and wide on the second.
      {"picture in preformatted text in a table", "<table><td><pre><img"},
      {"sized picture in preformatted text in a table",
       "<table border=1><tr><td><pre>ab <img src=x width=40 height=20> cd</pre><td>x</table>"},
  };
  for (const Case& C : Cases)
    for (int W : {800, 21}) {
      SCOPED_TRACE(std::string(C.Name) + " at " + std::to_string(W));
      TDoc D;
      Parse(D, C.Html);
      D.Width = W;
      EXPECT_EQ(LayoutTwiceDiff(D), "") << "the first layout differs from the second";
      ExpectLinesCoverSections(*D.Doc);
      ExpectCellsDoNotOverlap(*D.Doc);
    }
}

// Right-aligned text wider than its line started before the line's left edge: out of its
// cell (where a click finds the neighbour) or off the page.
TEST(FuzzRegressionTest, RightAlignedTextNeverStartsLeftOfItsLine) {
  const char* Pages[] = {
      "<table cellpadding><td><td align=right>\xE5",
      "<p align=right>averyveryverylongword and more",
      "<table width=50><tr><td align=right>wordwiderthanthecell</table>",
  };
  for (const char* Html : Pages)
    for (int W : {800, 41}) {
      SCOPED_TRACE(std::string(Html) + " at " + std::to_string(W));
      TDoc D;
      Parse(D, Html);
      ExpectAllInvariants(D, W);
      ForEachSection(*D.Doc, [](TSectionBase& B) {
        if (auto* S = dynamic_cast<TSection*>(&B)) {
          for (const LineRec& L : S->Lines) EXPECT_GE(L.LineIndent, 0) << S->Buff;
        }
      });
    }
}

// Laying out retires floats and closed list levels that end above the block being laid
// out. Every answer must stay what the full set of records gives, for rows below the
// retired ones (layout) and above them (painting rules beside old floats).
TEST(FuzzRegressionTest, RetiredIndentRecordsChangeNoAnswer) {
  std::mt19937 Rng(12345);
  auto R = [&Rng](int N) { return static_cast<int>(Rng() % static_cast<unsigned>(N)); };
  for (int Round = 0; Round < 20; ++Round) {
    IndentManager Fast, Plain;
    for (IndentManager* M : {&Fast, &Plain}) {
      M->Clear();
      M->Reset(10, 610);
      M->Width = 600;
    }
    int Y = 0;
    for (int Step = 0; Step < 200; ++Step) {
      Y += R(3) == 0 ? 0 : R(40);
      Fast.Retire(Y);  // a block starts at Y
      int Op = R(5);
      int Level = R(4);
      int DY = R(30) - 10;
      TFloatingObj F1, F2;
      F1.ObjAlign = R(2) ? ALeft : ARight;
      F1.ImageWidth = 5 + R(50);
      F1.ImageHeight = R(120);
      F1.HSpace = R(4);
      F1.VSpace = R(3);
      F2 = F1;
      JustifyType J = R(2) ? JustifyType::Left : JustifyType::Right;
      int IW = 10 + R(100), IH = R(200);
      auto Apply = [&](IndentManager& M, TFloatingObj& F) {
        switch (Op) {
          case 0: M.SetLevel(Y, Level); break;
          case 1: M.SetLevelSmall(Y, Level); break;
          case 2: M.Update(Y, F); break;
          case 3: M.UpdateTable(Y, IW, IH, J); break;
          default:
            if (Step % 50 == 49) M.Shift(DY);  // a cell moved into place
            break;
        }
      };
      Apply(Fast, F1);
      Apply(Plain, F2);
      if (Op == 4 && Step % 50 == 49) Y += DY;
      ASSERT_EQ(F1.Indent, F2.Indent) << "round " << Round << " step " << Step;
      for (int Q = std::max(0, Y - 400); Q < Y + 400; Q += 7) {
        ASSERT_EQ(Fast.LeftIndent(Q), Plain.LeftIndent(Q)) << "row " << Q << ", step " << Step;
        ASSERT_EQ(Fast.RightSide(Q), Plain.RightSide(Q)) << "row " << Q << ", step " << Step;
      }
      ASSERT_EQ(Fast.ImageBottom(), Plain.ImageBottom()) << "step " << Step;
      int FL, FR, PL, PR;
      Fast.GetClearY(FL, FR);
      Plain.GetClearY(PL, PR);
      ASSERT_EQ(FL, PL) << "step " << Step;
      ASSERT_EQ(FR, PR) << "step " << Step;
      // A list item's height grows to the level's clearance, measured from its own top.
      ASSERT_EQ(std::max(0, Fast.GetLevelClear() - Y), std::max(0, Plain.GetLevelClear() - Y))
          << "step " << Step;
    }
  }
}

// Closing a link takes its run off the document's list of links and nothing else, however
// many links came before.
TEST(FuzzRegressionTest, ClosingLinksKeepsTheLinkListInOrder) {
  TDoc D;
  std::string Html;
  for (int I = 0; I < 50; ++I)
    Html += "<a href=\"u" + std::to_string(I) + "\">l<b>b</b>k</a> text <a name=n>anchor</a> ";
  Parse(D, Html);
  std::vector<std::string> Urls;
  for (TFontObj* F : D.Doc->LinkList) Urls.push_back(F->URL());
  std::vector<std::string> Expected;
  for (int I = 0; I < 50; ++I)
    for (int K = 0; K < 3; ++K) Expected.push_back("u" + std::to_string(I));  // l, b, k
  EXPECT_EQ(Urls, Expected);
}
