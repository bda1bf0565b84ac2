// Text layout: line breaking, floats, list indents, block sections, drawing, and the
// layout invariants over a set of documents built through the model.

#include <gtest/gtest.h>

#include "tests/viewer/ModelFixtures.h"

using namespace fixtures;

namespace {

// Cuts the section's buffer into one string per laid-out line using each line's Start and Ln, so a
// test can compare break points as text.
std::vector<std::string> LineTexts(const TSection& S) {
  std::vector<std::string> R;
  for (const LineRec& L : S.Lines) R.push_back(S.Buff.substr(static_cast<std::size_t>(L.Start), static_cast<std::size_t>(L.Ln)));
  return R;
}

// With Align null no ALIGN attribute is added at all, which the tests rely on for inline,
// baseline-placed images.
TAttributeList ImgAttrs(int W, int H, const char* Align = nullptr) {
  TAttributeList A = Attrs({{WidthSy, std::to_string(W)}, {HeightSy, std::to_string(H)}});
  if (Align) A.Add(AlignSy, 0, Align);
  return A;
}

}  // namespace

// Fake metrics: 8 px per character at the default size.
TEST(LayoutTest, LineBreaking) {
  struct Case {
    const char* Name;
    const char* Text;
    int Width;
    std::vector<std::string> Lines;
  };
  // Widths are at 8 px per character. "one two " is 8 characters, 64 px, so it fits at 64. At 60,
  // "one two" is 56 px, but its space would reach 64, so "two" moves down. The 12-letter word is
  // 96 px on a 40 px line and stays whole.
  const Case Cases[] = {
      {"fits on one line", "one two three", 600, {"one two three"}},
      {"breaks after the last space that fits", "one two three", 64, {"one two ", "three"}},
      {"a space that does not fit moves the word down", "one two three", 60, {"one ", "two ", "three"}},
      {"a line ending at a space takes all following spaces", "aaaa    bbbb", 40, {"aaaa    ", "bbbb"}},
      {"a section ending in spaces ends there", "aaaa    ", 40, {"aaaa    "}},
      {"a word wider than the line is never split", "aaaaaaaaaaaa bb", 40, {"aaaaaaaaaaaa ", "bb"}},
      {"no-break spaces do not break", "aa\xA0" "bb\xA0" "cc dd", 40, {"aa\xA0" "bb\xA0" "cc ", "dd"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A fresh document for each case keeps layouts from sharing any state.
    TDoc D;
    TSection* S = D.Text(C.Text);
    D.Layout(C.Width);
    EXPECT_EQ(LineTexts(*S), C.Lines);
  }
}

// The 160 px word cannot be split on a 40 px line, so the content must widen to hold it rather
// than be cut to the layout width.
TEST(LayoutTest, LongWordWidensTheContent) {
  TDoc D;
  D.Text("aaaaaaaaaaaaaaaaaaaa b");  // 20 characters, 160 px
  D.Layout(40);
  EXPECT_GE(D.ScrollWidth, 160);
}

// "aaaa" (32 px), a 40 px image and "bbbb" cannot all fit in 50 px. In normal text the image
// offers a break, so there are at least two lines; under nobr all three must stay on one line.
TEST(LayoutTest, ObjectsAreBreakOpportunitiesOnlyOutsideNoBreak) {
  for (bool NoBreak : {false, true}) {
    SCOPED_TRACE(NoBreak ? "nobr" : "normal");
    TDoc D;
    auto S = std::make_unique<TSection>(D.Doc.get(), 0, D.Font(), nullptr, JustifyType::Left);
    S->AddTokenObj(Token("aaaa"), NoBreak);
    S->AddImage(ImgAttrs(40, 10), D.Doc.get(), 4, NoBreak);
    S->AddTokenObj(Token("bbbb"), NoBreak);
    TSection* P = S.get();
    D.Doc->Add(std::move(S));
    D.Layout(50);
    if (NoBreak) {
      EXPECT_EQ(P->Lines.size(), 1u);
    } else {
      EXPECT_GE(P->Lines.size(), 2u);
    }
  }
}

TEST(LayoutTest, AddingTokensCollapsesSpaces) {
  struct Case {
    const char* Name;
    std::vector<std::string> Tokens;
    bool NoBreak;
    std::string Stored;
  };
  // In these rows "\x05" is the nobr marker. Inside nobr, two markers between letters are stored
  // as one no-break space, and a marker next to a space or at the start is dropped; outside nobr a
  // marker is stored as a plain space.
  const Case Cases[] = {
      {"a token starting with a space stays whole after a letter", {"a", " b"}, false, "a b"},
      {"after a space it loses its leading space", {"a ", " b"}, false, "a b"},
      {"one space after a space is dropped", {"a ", " "}, false, "a "},
      {"a leading space of the section is dropped", {" a"}, false, "a"},
      {"nobr marker at the start is dropped", {"\x05" "a"}, true, "a"},
      {"letter, two markers, letter", {"a\x05\x05" "b"}, true, "a\xA0" "b"},
      {"letter, space, marker, letter", {"a \x05" "b"}, true, "a b"},
      {"control characters become spaces", {"a\x1A" "b\x04" "c\x02" "d"}, false, "a b c d"},
      {"a stray marker outside nobr becomes a space", {"a\x05" "b"}, false, "a b"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TDoc D;
    TSection S(D.Doc.get(), 0, D.Font(), nullptr, JustifyType::Left);
    for (const std::string& T : C.Tokens) S.AddTokenObj(Token(T), C.NoBreak);
    EXPECT_EQ(S.Buff, C.Stored);
    EXPECT_EQ(S.Len, static_cast<int>(C.Stored.size()));
    // Control characters fed in as text become spaces, so none of them may create an image or
    // form-control entry.
    EXPECT_TRUE(S.Images.Count() == 0 && S.FormControls.Count() == 0);
  }
}

// The left float's placeholder "\x04" comes first, yet the next token's leading space is still
// dropped, as it would be at the very start of the section.
TEST(LayoutTest, SpaceAfterLeadingFloatIsDropped) {
  TDoc D;
  TSection S(D.Doc.get(), 0, D.Font(), nullptr, JustifyType::Left);
  S.AddImage(ImgAttrs(20, 20, "left"), D.Doc.get(), 0, false);
  S.AddTokenObj(Token(" text"), false);
  EXPECT_EQ(S.Buff, std::string("\x04") + "text");
}

TEST(LayoutTest, BreakInEmptyBlockGivesOneSpace) {
  TDoc D;
  TSection S(D.Doc.get(), 0, D.Font(), nullptr, JustifyType::Left);
  // BreakInfo on an empty section stores a single space. After Finish, the section's first cursor
  // position maps back to the source position 7 passed here.
  S.BreakInfo(7);
  EXPECT_EQ(S.Buff, " ");
  S.Finish();
  EXPECT_EQ(S.FindSourcePos(S.StartCurs), 7);
}

TEST(LayoutTest, ChangeFontRuns) {
  TDoc D;
  TSection S(D.Doc.get(), 0, D.Font(), nullptr, JustifyType::Left);
  S.AddTokenObj(Token("ab"), false);
  S.ChangeFont(D.Doc.get(), D.Font(14));
  S.ChangeFont(D.Doc.get(), D.Font(18));
  EXPECT_EQ(S.Fonts.Count(), 2) << "two changes at one position leave one run";
  S.AddTokenObj(Token("cd"), false);
  // With superscript current, a font of size 12 is stored with NormalSize 12 * 3 / 4 = 9.
  D.Doc->CurrentSScript = SubSuperType::SupSc;
  S.ChangeFont(D.Doc.get(), D.Font(12));
  EXPECT_EQ(S.Fonts.Last()->TheFont.NormalSize, 9) << "superscript is three quarters";
  // GetFontCountAt counts characters from a position up to the next font change or Len. The text
  // is "abcd" with a change at 2, so from 0 it is 2, and from 4, where Len is 4, it is 0.
  EXPECT_EQ(S.Fonts.GetFontCountAt(4, S.Len), S.Len - 4);
  EXPECT_EQ(S.Fonts.GetFontCountAt(0, S.Len), 2);
}

TEST(LayoutTest, LeftFloatNarrowsLines) {
  // A float at the start of the line narrows that line; one after text narrows from the next.
  for (bool AtStart : {true, false}) {
    SCOPED_TRACE(AtStart ? "float first" : "float after text");
    TDoc D;
    auto S = std::make_unique<TSection>(D.Doc.get(), 0, D.Font(), nullptr, JustifyType::Left);
    if (!AtStart) S->AddTokenObj(Token("xx "), false);
    // The float is 100 px wide and 200 px tall, which is taller than all the text beside it on a
    // 200 px line.
    S->AddImage(ImgAttrs(100, 200, "left"), D.Doc.get(), 0, false);
    S->AddTokenObj(Token(" aaa bbb ccc ddd eee fff ggg hhh"), false);
    TSection* P = S.get();
    D.Doc->Add(std::move(S));
    D.Layout(200);
    ASSERT_GE(P->Lines.size(), 2u);
    // Lines beside the float begin at its right edge plus the ImageSpace margin.
    int FloatRight = 100 + ImageSpace;
    if (AtStart) {
      EXPECT_EQ(P->Lines[0].LineIndent, FloatRight);
    } else {
      EXPECT_EQ(P->Lines[0].LineIndent, 0);
      EXPECT_EQ(P->Lines[1].LineIndent, FloatRight);
    }
    ExpectLinesCoverSections(*D.Doc);
    EXPECT_GE(D.Height, 200) << "the float reaches below the text";
  }
}

TEST(LayoutTest, ClearInsertsSpaceBelowFloat) {
  TDoc D;
  auto S = std::make_unique<TSection>(D.Doc.get(), 0, D.Font(), nullptr, JustifyType::Left);
  // This float covers rows 0 to 100 of the first section, which holds only the one character "x".
  S->AddImage(ImgAttrs(50, 100, "left"), D.Doc.get(), 0, false);
  S->AddTokenObj(Token("x"), false);
  D.Doc->Add(std::move(S));
  TSection* Cleared = D.Text("below");
  Cleared->DoClearAttribute(Attrs({{ClearSy, "all"}}));
  D.Layout(300);
  // Float from row 0 to 100: the cleared section starts with an empty line reaching row 100.
  ASSERT_GE(Cleared->Lines.size(), 2u);
  EXPECT_EQ(Cleared->Lines[0].Ln, 0);
  EXPECT_EQ(Cleared->YValue + Cleared->Lines[0].LineHt, 100);
  // No space once the float has ended.
  TDoc E;
  E.Text("above");
  TSection* C2 = E.Text("below");
  C2->DoClearAttribute(Attrs({{ClearSy, "left"}}));
  E.Layout(300);
  // With no float to clear, CLEAR adds no blank line, so the single word stays on one line.
  EXPECT_EQ(C2->Lines.size(), 1u);
}

TEST(LayoutTest, ListIndents) {
  TDoc D;
  auto L1 = std::make_unique<TUListItem>(D.Doc.get(), 1, D.Font(), nullptr);
  L1->AddTokenObj(Token("one"), false);
  auto L2 = std::make_unique<TOListItem>(D.Doc.get(), 2, 11, "a", D.Font(), nullptr);
  L2->AddTokenObj(Token("two"), false);
  TSection* P1 = L1.get();
  TSection* P2 = L2.get();
  D.Doc->Add(std::move(L1));
  D.Doc->Add(std::move(L2));
  D.Layout(400);
  // Each list level adds 35 px: the level 1 item is indented 35, the level 2 item 70.
  EXPECT_EQ(P1->Lines[0].LineIndent, 35);
  EXPECT_EQ(P2->Lines[0].LineIndent, 70);
  D.Paint();
  auto Texts = D.Canvas.Texts();
  // Ordered item number 11 with type "a" is drawn with the marker "k.".
  EXPECT_NE(std::find(Texts.begin(), Texts.end(), "k."), Texts.end()) << D.Canvas.Dump();

  // An item built outside any list is indented 15.
  TDoc E;
  // ListIndent is shared global state, so it is set only around the constructor and restored at
  // once. The layout below still shows 15, so the value in effect at construction is what counts.
  int Saved = ListIndent;
  ListIndent = 15;
  auto Item = std::make_unique<TUListItem>(E.Doc.get(), 1, E.Font(), nullptr);
  ListIndent = Saved;
  Item->AddTokenObj(Token("x"), false);
  TSection* PI = Item.get();
  E.Doc->Add(std::move(Item));
  E.Layout(400);
  EXPECT_EQ(PI->Lines[0].LineIndent, 15);
}

TEST(LayoutTest, OrderedListMarkers) {
  struct Case {
    int Numb;
    const char* Type;
    const char* Marker;
  };
  // Letter markers stop at z, so 27 with type "a" is still "z." Lowercase roman 21 is "xx.",
  // uppercase roman 4 is "IV.", and decimal 12 is "12.".
  const Case Cases[] = {{11, "a", "k."}, {27, "a", "z."}, {3, "A", "C."},
                        {21, "i", "xx."}, {4, "I", "IV."}, {12, "1", "12."}};
  for (const Case& C : Cases) {
    TDoc D;
    auto S = std::make_unique<TOListItem>(D.Doc.get(), 1, C.Numb, C.Type, D.Font(), nullptr);
    S->AddTokenObj(Token("x"), false);
    D.Doc->Add(std::move(S));
    D.Layout(300);
    D.Paint();
    // The marker is the first text drawn, before the item's own text.
    EXPECT_EQ(D.Canvas.Texts().front(), C.Marker) << C.Numb << C.Type;
  }
}

TEST(LayoutTest, BlockSectionHeights) {
  TDoc D;
  D.Doc->FontSize = 12;
  // With FontSize 12, a paragraph space is 14 px and headings of levels 4 and 7 are 8 px, while
  // level 1 is 16 px.
  EXPECT_EQ(TParagraphSpace(D.Doc.get()).SectionHeight, 14);
  EXPECT_EQ(THeadingSpace(D.Doc.get(), 4).SectionHeight, 8);
  EXPECT_EQ(THeadingSpace(D.Doc.get(), 7).SectionHeight, 8);
  EXPECT_EQ(THeadingSpace(D.Doc.get(), 1).SectionHeight, 16);
  THorzLine Rule(D.Doc.get(), Attrs({{SizeSy, "25"}, {WidthSy, "150%"}}));
  EXPECT_EQ(Rule.VSize, 2) << "SIZE 25 keeps thickness 2";
  EXPECT_EQ(Rule.HWidth, -1) << "WIDTH 150% leaves the default width";
  THorzLine Rule2(D.Doc.get(), Attrs({{SizeSy, "5"}, {WidthSy, "2147483647"}}));
  EXPECT_EQ(Rule2.VSize, 5);
  EXPECT_LE(Rule2.HWidth, MaxAttrPixels);
  // A rule's height is 20 at the default thickness 2 and grows by any extra thickness: 20 - 2 + 5
  // = 23.
  EXPECT_EQ(Rule2.SectionHeight, 20 - 2 + 5);

  auto Pre = std::make_unique<TPreFormated>(D.Doc.get(), 0, D.Font(), nullptr, JustifyType::Left);
  TPreFormated* P = Pre.get();
  D.Doc->Add(std::move(Pre));
  D.Layout(300);
  EXPECT_EQ(P->SectionHeight, P->DefFont.Desc.Size) << "an empty PRE is as tall as its font in points";
}

TEST(LayoutTest, PreformattedNeverWraps) {
  TDoc D;
  auto Pre = std::make_unique<TPreFormated>(D.Doc.get(), 0, D.Font(), nullptr, JustifyType::Left);
  Pre->AddTokenObj(Token("int  main ( ) { return 0 ; }"), false);
  TPreFormated* P = Pre.get();
  D.Doc->Add(std::move(Pre));
  // The code line is 28 characters, 224 px, far wider than the 50 px width, and must still stay on
  // one line.
  D.Layout(50);
  EXPECT_EQ(P->Lines.size(), 1u);
  EXPECT_EQ(P->Buff, "int  main ( ) { return 0 ; }") << "spaces kept verbatim";
  EXPECT_GE(D.ScrollWidth, 28 * 8);
  D.Paint();
  bool Clipped = false;
  for (const auto& C : D.Canvas.Calls())
    if (C.Kind == gdi::TCanvasCall::TKind::TextOutClipped) Clipped = true;
  // Text wider than the view must be drawn with the clipped text call.
  EXPECT_TRUE(Clipped);
}

TEST(LayoutTest, InlineImageRaisesTheLine) {
  TDoc D;
  auto S = std::make_unique<TSection>(D.Doc.get(), 0, D.Font(), nullptr, JustifyType::Left);
  S->AddTokenObj(Token("ab "), false);
  // The image sits at buffer position 3, right after "ab ".
  S->AddImage(ImgAttrs(30, 40), D.Doc.get(), 3, false);  // bottom-aligned on the baseline
  TSection* P = S.get();
  D.Doc->Add(std::move(S));
  D.Layout(300);
  ASSERT_EQ(P->Lines.size(), 1u);
  const LineRec& L = P->Lines[0];
  EXPECT_EQ(L.LineHt, 16);
  // With the bottom on the baseline, the line needs the image height plus the descent above its 16
  // px text height: 40 + 4 - 16 = 28.
  EXPECT_EQ(L.SpaceBefore, 40 + 4 - 16);
  EXPECT_EQ(P->SectionHeight, 16 + 28);
  D.Paint();
  TImageObj* I = P->Images[0];
  // The baseline lies at SpaceBefore + LineHt - Descent = 28 + 16 - 4 = 40, so a 40 px image drawn
  // from row 0 ends exactly there.
  EXPECT_EQ(I->DrawYY + I->ImageHeight, L.SpaceBefore + L.LineHt - L.Descent) << "bottom on the baseline";
  // The image is drawn after the three characters "ab ", 3 * 8 = 24 px in.
  EXPECT_EQ(I->DrawX, 3 * 8);
}

TEST(LayoutTest, CenteredAndRightLines) {
  TDoc D;
  TSection* C = D.Text("abcd", nullptr, JustifyType::Centered);
  TSection* R = D.Text("abcd", nullptr, JustifyType::Right);
  D.Layout(100);
  // "abcd" is 32 px. Centred in 100 px it is indented (100 - 32) / 2 = 34; right-aligned it is
  // indented 67, one pixel short of the right edge.
  EXPECT_EQ(C->Lines[0].LineIndent, (100 - 32) / 2);
  EXPECT_EQ(R->Lines[0].LineIndent, 100 - 32 - 1);
}

TEST(LayoutTest, DrawingPlacesTextOnTheBaseline) {
  TDoc D;
  D.Text("hello world");
  D.Text("second");
  D.Layout(600);
  D.Paint();
  std::vector<gdi::TCanvasCall> Texts;
  for (const auto& C : D.Canvas.Calls())
    if (C.Kind == gdi::TCanvasCall::TKind::TextOut) Texts.push_back(C);
  ASSERT_EQ(Texts.size(), 2u) << D.Canvas.Dump();
  EXPECT_EQ(Texts[0].Text, "hello world");
  // Text is drawn at the baseline: line height 16 minus descent 4 gives 12 for the first line and
  // 28 for the second.
  EXPECT_EQ(Texts[0].Y, 16 - 4);
  EXPECT_EQ(Texts[0].Align & gdi::TA_VERT_MASK, gdi::TA_BASELINE);
  EXPECT_EQ(Texts[1].Y, 32 - 4);
  // Scrolled: drawn less the offset; lines out of view are not drawn.
  D.Paint(16, 16);
  std::vector<std::string> Visible = D.Canvas.Texts();
  // With offset 16 and a view 16 px tall, only the second line, rows 16 to 32, is in view.
  ASSERT_EQ(Visible.size(), 1u);
  EXPECT_EQ(Visible[0], "second");
}

TEST(LayoutTest, SubscriptAndSuperscriptShift) {
  TDoc D;
  auto S = std::make_unique<TSection>(D.Doc.get(), 0, D.Font(), nullptr, JustifyType::Left);
  S->AddTokenObj(Token("x"), false);
  D.Doc->CurrentSScript = SubSuperType::SubSc;
  S->ChangeFont(D.Doc.get(), D.Font());
  S->AddTokenObj(Token("2"), false);
  D.Doc->CurrentSScript = SubSuperType::SupSc;
  S->ChangeFont(D.Doc.get(), D.Font());
  S->AddTokenObj(Token("3"), false);
  D.Doc->Add(std::move(S));
  D.Layout(300);
  D.Paint();
  std::vector<int> Ys;
  for (const auto& C : D.Canvas.Calls())
    if (C.Kind == gdi::TCanvasCall::TKind::TextOut) Ys.push_back(C.Y);
  ASSERT_EQ(Ys.size(), 3u);
  // A larger Y is lower on the canvas: the subscript "2" is drawn below the base text and the
  // superscript "3" above it.
  EXPECT_GT(Ys[1], Ys[0]);
  EXPECT_LT(Ys[2], Ys[0]);
}

// ---------------------------------------------------------------- invariants over fixtures

namespace {

using Builder = std::function<void(TDoc&)>;

// Each entry pairs a name with a builder that fills a fresh TDoc through the model; the invariant
// test rebuilds each one for every width it tries.
std::vector<std::pair<std::string, Builder>> Fixtures() {
  return {
      {"paragraphs",
       [](TDoc& D) {
         D.Text("The quick brown fox jumps over the lazy dog.");
         D.Doc->Add(std::make_unique<TParagraphSpace>(D.Doc.get()));
         D.Text("Pack my box with five dozen liquor jugs, please, and quickly.", nullptr,
                JustifyType::Centered);
         D.Text("right aligned text that wraps around", nullptr, JustifyType::Right);
       }},
      {"fonts and links",
       [](TDoc& D) {
         auto S = std::make_unique<TSection>(D.Doc.get(), 0, D.Font(), nullptr, JustifyType::Left);
         S->AddTokenObj(Token("plain "), false);
         S->ChangeFont(D.Doc.get(), D.Font(24, gdi::fsBold));
         S->AddTokenObj(Token("big bold "), false);
         TUrlTarget U;
         U.Assign("http://x/", "");
         // The link starts in size 12 and ends with size 10, so the text after it is smaller.
         S->HRef(HrefSy, D.Doc.get(), &U, D.Font(12));
         S->AddTokenObj(Token("a link that is long "), false);
         S->HRef(AEndSy, D.Doc.get(), nullptr, D.Font(10));
         S->AddTokenObj(Token("small text at the end"), false);
         D.Doc->Add(std::move(S));
       }},
      {"lists",
       [](TDoc& D) {
         for (int I = 1; I <= 3; ++I) {
           auto L = std::make_unique<TOListItem>(D.Doc.get(), I, I, "1", D.Font(), nullptr);
           L->AddTokenObj(Token("item text that is long enough to wrap somewhere"), false);
           D.Doc->Add(std::move(L));
         }
         D.Text("after the list");
       }},
      {"inline pictures and nobr",
       [](TDoc& D) {
         auto S = std::make_unique<TSection>(D.Doc.get(), 0, D.Font(), nullptr, JustifyType::Left);
         S->AddTokenObj(Token("smile "), false);
         S->AddImage(ImgAttrs(20, 20), D.Doc.get(), 6, false);
         // This nobr token holds markers between words and is followed by a nobr image at position
         // 20, aligned middle.
         S->AddTokenObj(Token(" and\x05" "more\x05" "text "), true);
         S->AddImage(ImgAttrs(15, 30, "middle"), D.Doc.get(), 20, true);
         S->AddTokenObj(Token(" tail words here"), false);
         D.Doc->Add(std::move(S));
       }},
      {"preformatted",
       [](TDoc& D) {
         for (const char* L : {"int main() {", "  return 0;", "}"}) {
           auto P = std::make_unique<TPreFormated>(D.Doc.get(), 0, D.Font(10), nullptr, JustifyType::Left);
           P->AddTokenObj(Token(L), false);
           D.Doc->Add(std::move(P));
         }
       }},
      {"nested quote tables",
       [](TDoc& D) {
         D.Text("before");
         TCell* Where = D.Doc.get();
         for (int Level = 0; Level < 4; ++Level) {
           ThtmlTable* T = D.Table(Attrs({{WidthSy, "95%"}, {BorderSy, "1"}}), Where);
           TCellList* R = D.Row(T);
           TCellObj* C = D.CellIn(R, Attrs({{BGColorSy, "#EEEEEE"}}), "quoted text of some length");
           // The next level's table goes into this cell, nesting the tables four deep.
           Where = C->Cell.get();
           // With no cell given, each "reply text" section goes into the document itself, not into
           // the nested cell.
           D.Text("reply text", nullptr);
         }
         // Only the innermost cell gets this text.
         D.Text("inner", Where);
       }},
      {"table with spans",
       [](TDoc& D) {
         ThtmlTable* T = D.Table(Attrs({{CellPaddingSy, "3"}}));
         TCellList* R1 = D.Row(T);
         D.CellIn(R1, Attrs({{ColSpanSy, "2"}}), "wide header cell");
         // Row 1 spans three columns: a cell two columns wide, then a cell two rows tall.
         D.CellIn(R1, Attrs({{RowSpanSy, "2"}}), "tall");
         TCellList* R2 = D.Row(T);
         D.CellIn(R2, {}, "a");
         D.CellIn(R2, Attrs({{WidthSy, "30%"}}), "b b b b");
         D.Text("after");
       }},
  };
}

}  // namespace

TEST(LayoutTest, InvariantsHoldOverFixtures) {
  for (auto& [Name, Build] : Fixtures())
    for (int W : {40, 150, 600}) {
      SCOPED_TRACE(Name + " at " + std::to_string(W));
      TDoc D;
      Build(D);
      // Each fixture is built anew for each width, so the layouts at 40, 150 and 600 all start
      // from the same model.
      ExpectAllInvariants(D, W);
    }
}

TEST(LayoutTest, DeepListLevelsAreBounded) {
  TDoc D;
  // 2000 nested list levels, one item per level, far more than MaxNestingDepth.
  for (int I = 0; I < 2000; ++I) {
    auto L = std::make_unique<TUListItem>(D.Doc.get(), I + 1, D.Font(), nullptr);
    L->AddTokenObj(Token("q"), false);
    D.Doc->Add(std::move(L));
  }
  D.Layout(600);
  auto* Last = dynamic_cast<TSection*>(D.Doc->Sections.back().get());
  // Indentation stops growing at the depth limit, so even the last item is at most
  // (MaxNestingDepth + 1) * 35 px in.
  EXPECT_LE(Last->Lines[0].LineIndent, (MaxNestingDepth + 1) * 35);
  ExpectLinesCoverSections(*D.Doc);
}

// ---------------------------------------------------------------- invariants over HTML

#include "viewer/HtmlParser.h"

namespace {

// Concatenates N copies of S; an N of 0 or less gives an empty string.
std::string Repeat(std::string_view S, int N) {
  std::string R;
  for (int I = 0; I < N; ++I) R += S;
  return R;
}

}  // namespace

TEST(LayoutTest, InvariantsHoldOverHtmlFixtures) {
  const std::vector<std::pair<std::string, std::string>> Pages = {
      {"forum post",
       "<html><body bgcolor=white><font face=Arial size=2>Hello <b>all</b>, see "
       "<a href=\"http://forum/t?1\">this thread</a> <img src=\"smile.gif\" alt=\":)\">.<br>"
       "<table width=95% bgcolor=#EEEEEE border=1><tr><td><i>Quote:</i><br>"
       "<table width=90%><tr><td>inner quote text that goes on and on</td></tr></table>"
       "outer quote text</td></tr></table>"
       "<ul><li>one<li>two<ol type=a><li>nested a<li>nested b</ol></ul>"
       "<pre>int main() {\n  return 0;\n}</pre>"
       "<center>centred line</center><hr width=50%>"
       "<nobr>no break here at all</nobr> <sub>sub</sub><sup>sup</sup> the end</font>"},
      {"spans and floats",
       "<table border=1 cellpadding=4><tr><td colspan=2>wide</td><td rowspan=2>tall cell</td></tr>"
       "<tr><td width=40>a b c</td><td width=30%>d e f g</td></tr></table>"
       "<img src=x.gif width=60 height=80 align=left>text flowing beside the picture, long enough "
       "to wrap a few times around it<br clear=all>after"},
      {"hostile control characters", std::string("a\x1A" "b\x04" "c\x02" "d&#4;e\x07" "f <b>g\x06" "h</b>")},
      {"deep divs", Repeat("<div>x", 10000)},
      {"deep quotes", Repeat("<blockquote>q", 3000)},
      {"deep tables", Repeat("<table><tr><td>t", 3000)},
      {"huge spans", "<table width=2147483647 height=2147483647><tr><td colspan=2147483647 "
                     "rowspan=2147483647 width=2147483647 height=2147483647>x</td><td>y</td></tr></table>z"},
  };
  for (auto& [Name, Html] : Pages) {
    SCOPED_TRACE(Name);
    TDoc D;
    THtmlParser Parser;
    // Each page is parsed once and then laid out again at 60 and 700 px, which also exercises
    // relayout of the same model.
    Parser.HtmlParseString(Html, D.Doc.get());
    for (int W : {60, 700}) {
      SCOPED_TRACE(W);
      D.Layout(W);
      ExpectLinesCoverSections(*D.Doc);
      EXPECT_EQ(LayoutTwiceDiff(D), "");
      D.Paint();
      ExpectCellsDoNotOverlap(*D.Doc);
      // The round trip does a hit test for every position, so it runs only on documents shorter
      // than 1500.
      if (D.Doc->Len < 1500) ExpectCursorRoundTrip(D);
      int L = D.Doc->Len;
      ExpectSelectionLengthMatchesText(*D.Doc, 0, L);
      ExpectSelectionLengthMatchesText(*D.Doc, L / 3, 2 * L / 3);
    }
    // After both widths, every image placeholder character must have an image at that index, and
    // every control placeholder a form control.
    ForEachSection(*D.Doc, [](TSectionBase& B) {
      if (auto* S = dynamic_cast<TSection*>(&B))
        for (int I = 0; I < S->Len; ++I) {
          char C = S->Buff[static_cast<std::size_t>(I)];
          if (IsImageChar(C)) {
            EXPECT_NE(S->Images.FindImage(I), nullptr) << "placeholder without a picture";
          }
          if (IsControlChar(C)) {
            EXPECT_NE(S->FormControls.FindControl(I), nullptr) << "placeholder without a control";
          }
        }
    });
  }
}

TEST(LayoutTest, FontChangesRelayout) {
  TDoc D;
  TSection* S = D.Text("abc def");
  D.Layout(600);
  EXPECT_EQ(S->Lines[0].LineHt, 16);
  D.Doc->SetFonts("Arial", "Courier New", 24, gdi::clBlack, gdi::clBlue, gdi::clPurple, gdi::clRed,
                  gdi::clWhite, false);
  D.Layout(600);
  // Setting the font size to 24 doubles the 16 px line height at 12 to 32.
  EXPECT_EQ(S->Lines[0].LineHt, 32);
  // Sections already built take the new face and size as well.
  EXPECT_EQ(S->Fonts[0]->TheFont.Desc.Name, "Arial");
  EXPECT_EQ(S->DefFont.Desc.Size, 24);
}

TEST(LayoutTest, FormControlsTakeTheirPlaceInTheLine) {
  TDoc D;
  auto S = std::make_unique<TSection>(D.Doc.get(), 0, D.Font(), nullptr, JustifyType::Left);
  S->AddTokenObj(Token("name "), false);
  TFormControlObj* Edit = S->AddFormControl(InputSy, D.Doc.get(), Attrs({{TypeSy, "text"}}), D.Doc.get(), 5, false);
  TFormControlObj* Hidden = S->AddFormControl(InputSy, D.Doc.get(), Attrs({{TypeSy, "HIDDEN"}}), D.Doc.get(), 6, false);
  S->AddTokenObj(Token(" after"), false);
  TSection* P = S.get();
  D.Doc->Add(std::move(S));
  ASSERT_NE(Edit, nullptr);
  ASSERT_NE(Hidden, nullptr);
  EXPECT_EQ(P->Buff, std::string("name \x02 after")) << "a hidden input adds nothing to the text";
  // Only the visible input is registered in the document's form control list.
  EXPECT_EQ(D.Doc->FormControlList.size(), 1u);
  D.Layout(600);
  ASSERT_EQ(P->Lines.size(), 1u);
  // The line is raised so the control fits above the 16 px text: the control's height minus 16.
  EXPECT_EQ(P->Lines[0].SpaceBefore, Edit->Height() - 16);
  D.Paint();
  EXPECT_TRUE(Edit->ShowIt);
  std::vector<std::string> T = D.Canvas.Texts();
  ASSERT_EQ(T.size(), 2u);
  EXPECT_EQ(T[1], " after");
  for (const auto& C : D.Canvas.Calls())
    if (C.Kind == gdi::TCanvasCall::TKind::TextOut && C.Text == " after") {
      // " after" starts after "name ", 5 * 8 = 40 px, plus the control's width.
      EXPECT_EQ(C.X, 5 * 8 + Edit->Width());
    }
  TSectionBase* Obj = nullptr;
  char Ch = 0;
  // Position 5 is the control's placeholder character 2, which is in section P.
  EXPECT_TRUE(D.Doc->GetChAtPos(5, Ch, Obj));
  EXPECT_EQ(Ch, 2);
  EXPECT_EQ(Obj, P);
  // A position just past the section's last character gives no character.
  EXPECT_FALSE(D.Doc->GetChAtPos(P->Len, Ch, Obj));
}

namespace {

// A picture of fixed size that draws only a frame, so the expected sizes can be worked out from 40
// by 20.
class TFixedPicture : public IPicture {
 public:
  TFixedPicture(int W, int H) : fW(W), fH(H) {}
  int Width() const override { return fW; }
  int Height() const override { return fH; }
  void Draw(gdi::ICanvas& Canvas, const gdi::TRect& Dest) override { Canvas.FrameRect(Dest); }

 private:
  int fW, fH;
};

}  // namespace

TEST(LayoutTest, PictureSizes) {
  TFixedPicture Pic(40, 20);
  struct Case {
    const char* Name;
    TAttributeList A;
    bool HasPicture;
    int W, H;
  };
  // The 40 by 20 picture keeps its 2:1 ratio: height 40 gives width 80, width 20 gives height 10,
  // and 50% of the 200 px width gives 100 by 50.
  Case Cases[] = {
      {"natural size", Attrs({{SrcSy, "a.gif"}}), true, 40, 20},
      {"height given keeps the aspect", Attrs({{SrcSy, "a.gif"}, {HeightSy, "40"}}), true, 80, 40},
      {"width given keeps the aspect", Attrs({{SrcSy, "a.gif"}, {WidthSy, "20"}}), true, 20, 10},
      {"percent of the available width", Attrs({{SrcSy, "a.gif"}, {WidthSy, "50%"}}), true, 100, 50},
      {"pending picture with both sizes", Attrs({{SrcSy, "b.gif"}, {WidthSy, "30"}, {HeightSy, "35"}}), false, 30, 35},
      {"pending picture: an ALT box", Attrs({{SrcSy, "b.gif"}}), false, 2 + 24 + 0, 24},
      {"huge sizes are clamped", Attrs({{SrcSy, "a.gif"}, {WidthSy, "2147483647"}, {HeightSy, "2147483647"}}), true,
       MaxAttrPixels, MaxAttrPixels},
  };
  for (Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TDoc D;
    // Only "a.gif" has a picture. Any other source gets null, and its image is left without one.
    D.Doc->OnGetPicture = [&](TSectionList&, const std::string& Src) -> IPicture* {
      return Src == "a.gif" ? &Pic : nullptr;
    };
    auto S = std::make_unique<TSection>(D.Doc.get(), 0, D.Font(), nullptr, JustifyType::Left);
    TImageObj* I = S->AddImage(C.A, D.Doc.get(), 0, false);
    D.Doc->Add(std::move(S));
    D.Layout(200);
    EXPECT_EQ(I->Image != nullptr, C.HasPicture);
    // For the ALT box only a lower bound on the width is checked.
    if (std::string(C.Name).find("ALT") == std::string::npos) {
      EXPECT_EQ(I->ImageWidth, C.W);
    } else {
      EXPECT_GE(I->ImageWidth, C.W);
    }
    EXPECT_EQ(I->ImageHeight, C.H);
    // Painting must not throw at any of these sizes, the clamped ones included.
    EXPECT_NO_THROW(D.Paint());
  }
}
