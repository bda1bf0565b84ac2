// The control's plain parts: the choice of scroll bars and the history lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/HtmlPaneHistory.h"
#include "viewer/HtmlPaneScroll.h"

namespace {

// In "a horizontal bar leaves too little height", 199 > 198 brings the horizontal bar, which
// leaves 98 - 16 = 82 rows for content 90 high, so the vertical bar follows. The next row mirrors
// it: 150 > 98 brings the vertical bar, then 198 - 16 = 182 < 190 brings the horizontal one.
TEST(PanePartsTest, ScrollBarsBringEachOtherWhenTheirSpaceTipsTheBalance) {
  // A control of 200 x 100 with a one-pixel border (198 x 98 inside), bars 16 wide.
  struct Case {
    const char* What;
    TScrollStyle Style;
    bool AlwaysV;
    int ContentW, ContentH;
    bool VBar, HBar, VShown;
  } Cases[] = {
      {"fits", ssBoth, false, 150, 50, false, false, false},
      {"fits to the pixel", ssBoth, false, 198, 97, false, false, false},
      {"too high", ssBoth, false, 150, 98, true, false, true},
      {"a horizontal bar leaves too little height", ssBoth, false, 199, 90, true, true, true},
      {"a vertical bar leaves too little width", ssBoth, false, 190, 150, true, true, true},
      {"vertical only", ssVertical, false, 300, 150, true, false, true},
      {"horizontal only", ssHorizontal, false, 300, 150, false, true, false},
      {"none", ssNone, false, 300, 150, false, false, false},
      {"always shown, disabled", ssBoth, true, 50, 50, false, false, true},
      {"always shown needs a vertical style", ssHorizontal, true, 50, 50, false, false, false},
  };
  for (const Case& C : Cases) {
    // The 2 is the border of both sides together and 16 the bar width. The rows "fits to the
    // pixel" and "too high" show the two edges are not treated alike: content as wide as the inner
    // 198 needs no bar, but content as high as the inner 98 does.
    const TScrollBarChoice R =
        ChooseScrollBars(C.Style, C.AlwaysV, 200, 100, 2, 16, C.ContentW, C.ContentH);
    EXPECT_EQ(R.VBar, C.VBar) << C.What;
    EXPECT_EQ(R.HBar, C.HBar) << C.What;
    // VShown can be true while VBar is false: AlwaysV shows a disabled bar, but only under a style
    // that has a vertical bar.
    EXPECT_EQ(R.VShown, C.VShown) << C.What;
  }
}

// Bump takes the page being left, carrying the position to remember, then the page arriving, and
// says whether the list changed.
TEST(PanePartsTest, GoingBackThenOnDropsThePagesGoneBackFrom) {
  THtmlHistory H;
  EXPECT_FALSE(H.Bump({}, {"a", "A", 0, HTMLType})) << "no history is kept before a maximum";
  H.SetMaxCount(3);
  EXPECT_TRUE(H.Bump({}, {"a", "A", 0, HTMLType}));
  EXPECT_TRUE(H.Bump({"a", "A", 5, HTMLType}, {"b", "B", 0, HTMLType}));
  EXPECT_TRUE(H.Bump({"b", "B", 7, HTMLType}, {"c", "C", 0, HTMLType}));
  EXPECT_FALSE(H.Bump({"c", "C", 0, HTMLType}, {"c", "C", 0, HTMLType})) << "nothing moved";
  EXPECT_EQ(H.Files(), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(H.At(2).Pos, 5) << "where the reader left a";

  H.SetIndex(2);  // back at a, scrolled on
  // Bumping away from index 2 discards the newer entries c and b and stores 9 on a's entry.
  EXPECT_TRUE(H.Bump({"a", "A", 9, HTMLType}, {"d", "D", 0, ImgType}));
  EXPECT_EQ(H.Files(), (std::vector<std::string>{"d", "a"}));
  EXPECT_EQ(H.Titles(), (std::vector<std::string>{"D", "A"}));
  EXPECT_EQ(H.Index(), 0);
  EXPECT_EQ(H.At(0).FileType, ImgType);
  EXPECT_EQ(H.At(1).Pos, 9);

  // Starting from d, a, the first pass gives e, d, a; the second pushes the list past the maximum
  // of 3, so a falls off.
  for (const char* F : {"e", "f"}) H.Bump({H.At(0).File, "", 0, HTMLType}, {F, "", 0, HTMLType});
  EXPECT_EQ(H.Files(), (std::vector<std::string>{"f", "e", "d"})) << "the oldest falls off";
  EXPECT_FALSE(H.SetMaxCount(4)) << "a larger maximum keeps the entries";
  // A smaller maximum empties the list instead of trimming it to the newest entries.
  EXPECT_TRUE(H.SetMaxCount(2));
  EXPECT_TRUE(H.Files().empty());
}

}  // namespace
