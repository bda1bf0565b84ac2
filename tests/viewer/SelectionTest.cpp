// Selection text, search, source mapping, hit testing of links, pictures and image maps.

#include <gtest/gtest.h>

#include <cstring>

#include "platform/Cp1251.h"
#include "tests/viewer/ModelFixtures.h"

using namespace fixtures;

namespace {

// Gives an image a fixed size, so layout can place it without a picture.
TAttributeList ImgAttrs(int W, int H) {
  return Attrs({{WidthSy, std::to_string(W)}, {HeightSy, std::to_string(H)}});
}

// Both ends go back to 0 afterwards, so later checks and paints start with nothing selected.
std::string Selected(TSectionList& Doc, int B, int E) {
  Doc.SelB = B;
  Doc.SelE = E;
  std::string S = Doc.GetSelText();
  Doc.SelB = Doc.SelE = 0;
  return S;
}

}  // namespace

TEST(SelectionTest, CopiedText) {
  TDoc D;
  D.Text("abc");
  auto L = std::make_unique<TUListItem>(D.Doc.get(), 1, D.Font(), nullptr);
  L->AddTokenObj(Token("def"), false);
  D.Doc->Add(std::move(L));
  D.Doc->Add(std::make_unique<TParagraphSpace>(D.Doc.get()));
  auto S = std::make_unique<TSection>(D.Doc.get(), 0, D.Font(), nullptr, JustifyType::Left);
  S->AddTokenObj(Token("x"), false);
  S->AddImage(ImgAttrs(10, 10), D.Doc.get(), 1, false);
  S->AddTokenObj(Token("y\x05" "z"), true);
  S->AddImage(ImgAttrs(10, 10), D.Doc.get(), 4, true);
  D.Doc->Add(std::move(S));
  D.Layout(600);
  D.Paint();
  // abc | def | x#4y#160z#7
  EXPECT_EQ(Selected(*D.Doc, 0, D.Doc->Len), "abc\r\n   def\r\n\r\nxy z\r\n");
  EXPECT_EQ(Selected(*D.Doc, 1, 2), "b");
  EXPECT_EQ(Selected(*D.Doc, 2, 3), "c\r\n") << "through the end of a line";
  EXPECT_EQ(Selected(*D.Doc, 3, 5), "   de") << "a selection from a list item's start copies its indent";
  EXPECT_EQ(Selected(*D.Doc, 6, 11), "xy z") << "pictures copy as nothing, a no-break space as a space";
  // Every range, empty ones included, from each start up to the document's length goes through the
  // fixture's check.
  for (int B = 0; B < D.Doc->Len; ++B)
    for (int E = B; E <= D.Doc->Len; ++E) ExpectSelectionLengthMatchesText(*D.Doc, B, E);
}

// "&#65;" spelled by the text around a picture, then a character outside the code page: the
// selected text writes the '&' that starts a reference as "&#38;", the character as its
// reference, and the text for the clipboard holds both as shown.
TEST(SelectionTest, ReferencesSpelledByTheTextAreToldFromCharactersOutsideTheCodePage) {
  TDoc D;
  auto S = std::make_unique<TSection>(D.Doc.get(), 0, D.Font(), nullptr, JustifyType::Left);
  S->AddTokenObj(Token("&#6"), false);
  S->AddImage(ImgAttrs(10, 10), D.Doc.get(), 3, false);
  TokenObj T = Token("5;", 4);
  T.AddCodePoint(0x1F600, 6);
  T.AddChar('&', 7);
  S->AddTokenObj(T, false);
  D.Doc->Add(std::move(S));
  D.Layout(600);
  D.Paint();
  // Document positions are "&#6" 0..2, the picture 3, "5;" 4..5, the code point 6 and '&' 7. Only
  // the '&' whose following text spells a reference is written as "&#38;"; the last '&' stays
  // plain, and U+1F600 becomes its decimal reference 128512.
  EXPECT_EQ(Selected(*D.Doc, 0, D.Doc->Len), "&#38;#65;&#128512;&\r\n");
  EXPECT_EQ(Selected(*D.Doc, 1, 6), "#65;") << "no '&', nothing to write otherwise";
  D.Doc->SelB = 0;
  D.Doc->SelE = D.Doc->Len;
  // The Unicode text keeps the characters as they are, with the code point itself rather than a
  // reference.
  EXPECT_EQ(D.Doc->GetSelUnicode(), u"&#65;\U0001F600&\r\n");
  for (int B = 0; B < D.Doc->Len; ++B)
    for (int E = B; E <= D.Doc->Len; ++E) ExpectSelectionLengthMatchesText(*D.Doc, B, E);
}

TEST(SelectionTest, SelectionFromTheStartOfAWrappedLine) {
  TDoc D;
  D.Text("abc def");
  D.Layout(40);  // "abc " | "def"
  // Characters are 8 pixels wide, so 40 pixels hold five and the break falls after the space: 0..3
  // on the first line, 4..6 on the second.
  EXPECT_EQ(Selected(*D.Doc, 4, 7), "def\r\n");
  EXPECT_EQ(Selected(*D.Doc, 0, 4), "abc \r\n");
}

TEST(SelectionTest, SelectionBuffer) {
  TDoc D;
  D.Text("abcdef");
  D.Layout(600);
  char Buf[8];
  D.Doc->SelB = 0;
  D.Doc->SelE = 0;
  // Even an empty selection writes its terminator, hence 1; a zero-size buffer gets nothing and 0.
  EXPECT_EQ(D.Doc->GetSelTextBuf(Buf, 8), 1) << "an empty selection";
  EXPECT_EQ(Buf[0], 0);
  EXPECT_EQ(D.Doc->GetSelTextBuf(Buf, 0), 0);
  D.Doc->SelE = 6;
  EXPECT_EQ(D.Doc->GetSelLength(), 8) << "six characters and the line end";
  // Filling with 'x' first shows that the terminator after "abc" was written by the call.
  std::memset(Buf, 'x', sizeof Buf);
  EXPECT_EQ(D.Doc->GetSelTextBuf(Buf, 4), 4) << "stops one short of the buffer's end";
  EXPECT_STREQ(Buf, "abc");
}

TEST(SelectionTest, FindString) {
  TDoc D;
  auto S = std::make_unique<TSection>(D.Doc.get(), 0, D.Font(), nullptr, JustifyType::Left);
  S->AddTokenObj(Token("xx a"), false);
  S->ChangeFont(D.Doc.get(), D.Font(14, gdi::fsBold));
  S->AddTokenObj(Token("bc "), false);
  S->AddTokenObj(Token(std::string("\xcf\xd0\xc8\xc2\xc5\xd2")), false);  // "ПРИВЕТ" in cp1251
  D.Doc->Add(std::move(S));
  D.Text("ab");
  D.Text("c abc");
  D.Layout(600);
  struct Case {
    const char* What;
    int From;
    bool MatchCase;
    int Found;
  };
  // The needle is the lowered form, so the match at 7 without MatchCase shows case folding covers
  // cp1251 letters.
  std::string Privet = cp1251::lowerStr("\xcf\xd0\xc8\xc2\xc5\xd2");
  // Positions: "xx a" 0..3, "bc " 4..6, the six letters 7..12, "ab" 13..14 and "c abc" 15..19.
  // From 4, the "ab" + "c" at 13 is passed over because it crosses sections, so 17 is found; from
  // 19 only "c" remains.
  const Case Cases[] = {
      {"ABC", 0, false, 3},   // across font runs of one section
      {"ABC", 0, true, -1},
      {"abc", 4, false, 17},  // not across the two sections "ab" | "c abc"
      {"bc", 19, false, -1},
      {Privet.c_str(), 0, false, 7},
      {Privet.c_str(), 0, true, -1},
      {"zz", 0, false, -1},
  };
  for (const Case& C : Cases) EXPECT_EQ(D.Doc->FindString(C.From, C.What, C.MatchCase), C.Found) << C.What << " from " << C.From;
}

TEST(SelectionTest, SourceMapping) {
  // "<b>ab</b>cd" : a at 3, b at 4, c at 9, d at 10.
  TDoc D;
  auto S = std::make_unique<TSection>(D.Doc.get(), 0, D.Font(), nullptr, JustifyType::Left);
  S->AddTokenObj(Token("ab", 3), false);
  S->AddTokenObj(Token("cd", 9), false);
  D.Doc->Add(std::move(S));
  D.Layout(600);
  // FindSourcePos maps a document position to its source offset; 4 is past the last character, so
  // -1.
  EXPECT_EQ(D.Doc->FindSourcePos(0), 3);
  EXPECT_EQ(D.Doc->FindSourcePos(3), 10);
  EXPECT_EQ(D.Doc->FindSourcePos(4), -1);
  struct Case {
    int Source;
    bool Prev;
    int Doc;
  };
  // The closing tag fills source 5..8, so searching forward from 6 lands on c and backward on b.
  // Backward from 50 finds the last character; forward from 11 finds none.
  const Case Cases[] = {
      {0, false, 0}, {3, false, 0}, {4, false, 1}, {6, false, 2} /* inside </b>: next */,
      {10, false, 3}, {11, false, -1}, {6, true, 1} /* inside </b>: previous */,
      {2, true, -1}, {9, true, 2}, {50, true, 3},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(D.Doc->FindDocPos(C.Source, C.Prev), C.Doc) << C.Source << (C.Prev ? " backwards" : "");
}

TEST(SelectionTest, CursorPositions) {
  TDoc D;
  D.Text("abcd efgh");
  D.Layout(600);
  D.Paint();
  int XR, YR, Ht;
  TCell* Cell;
  bool Intext;
  // At 8 pixels a character, x 19 lies in c's cell 16..24 but before its middle 20, so the cursor
  // goes before c, at 2; x 21 is past the middle and gives 3.
  EXPECT_EQ(D.Doc->FindCursor(D.Canvas, 8 * 2 + 3, 5, XR, YR, Ht, Cell, Intext), 2);
  EXPECT_EQ(XR, 16);
  EXPECT_TRUE(Intext);
  EXPECT_EQ(Cell, D.Doc.get());
  EXPECT_EQ(D.Doc->FindCursor(D.Canvas, 8 * 2 + 5, 5, XR, YR, Ht, Cell, Intext), 3) << "past the middle";
  // Right of the text the cursor goes to the line's end, 9, and Intext turns false.
  EXPECT_EQ(D.Doc->FindCursor(D.Canvas, 500, 5, XR, YR, Ht, Cell, Intext), 9);
  EXPECT_FALSE(Intext);
  EXPECT_EQ(D.Doc->FindCursor(D.Canvas, 5, 500, XR, YR, Ht, Cell, Intext), -1) << "below the text";
  int X, Y;
  EXPECT_TRUE(D.Doc->CursorToXY(D.Canvas, 5, X, Y));
  EXPECT_EQ(X, 40);
  EXPECT_FALSE(D.Doc->CursorToXY(D.Canvas, 9, X, Y)) << "past the end";
  ExpectCursorRoundTrip(D);
}

TEST(SelectionTest, SelectionIsDrawnInverted) {
  TDoc D;
  D.Text("abcdef");
  D.Layout(600);
  D.Doc->SelB = 2;
  D.Doc->SelE = 4;
  D.Paint();
  std::vector<gdi::TCanvasCall> T;
  for (const auto& C : D.Canvas.Calls())
    if (C.Kind == gdi::TCanvasCall::TKind::TextOut) T.push_back(C);
  // The selection 2..4 splits the line into three runs, ab, cd and ef; only the selected run has
  // an opaque background, starting at 2 x 8 = 16, and ef follows at 32.
  ASSERT_EQ(T.size(), 3u) << D.Canvas.Dump();
  EXPECT_EQ(T[1].Text, "cd");
  EXPECT_EQ(T[1].BkMode, gdi::TBkMode::Opaque);
  EXPECT_EQ(T[0].BkMode, gdi::TBkMode::Transparent);
  EXPECT_EQ(T[1].X, 16);
  EXPECT_EQ(T[2].X, 32);
}

TEST(SelectionTest, LinksUnderTheMouse) {
  TDoc D;
  auto S = std::make_unique<TSection>(D.Doc.get(), 0, D.Font(), nullptr, JustifyType::Left);
  S->AddTokenObj(Token("see "), false);
  TUrlTarget U;
  U.Assign("http://forum/t?1", "_blank");
  S->HRef(HrefSy, D.Doc.get(), &U, D.Font());
  S->AddTokenObj(Token("here "), false);
  TAttributeList IA = ImgAttrs(40, 30);
  IA.Add(IsMapSy, 0, "");
  TImageObj* Map = S->AddImage(IA, D.Doc.get(), 10, false);
  S->HRef(AEndSy, D.Doc.get(), nullptr, D.Font());
  S->AddTokenObj(Token(" end"), false);
  D.Doc->Add(std::move(S));
  D.Doc->LinksActive = true;
  int Invalidated = 0;
  D.Doc->InvalidatePanel = [&] { ++Invalidated; };
  D.Layout(600);
  D.Paint();
  std::unique_ptr<TUrlTarget> Hit;
  TFormControlObj* Ctl = nullptr;
  // Text line: the link text sits at x 32..72 on the last rows of the line.
  int TextRow = Map->ImageHeight + 2 - 16 + 4;
  // "see " covers 4 x 8 = 32 pixels and "here " the next 40, so x 40 is inside the link text.
  EXPECT_TRUE(D.Doc->GetURL(D.Canvas, 40, TextRow, Hit, Ctl));
  ASSERT_TRUE(Hit);
  EXPECT_EQ(Hit->URL, "http://forum/t?1");
  EXPECT_EQ(Hit->Target, "_blank");
  // A hit on a link marks it hovered and asks for one repaint through InvalidatePanel; leaving it
  // clears ActiveLink.
  EXPECT_TRUE(D.Doc->ActiveLink && D.Doc->ActiveLink->FHover);
  EXPECT_EQ(Invalidated, 1);
  EXPECT_FALSE(D.Doc->GetURL(D.Canvas, 10, TextRow, Hit, Ctl)) << "plain text";
  EXPECT_EQ(D.Doc->ActiveLink, nullptr);
  // Server-side map: the click offset is appended.
  ASSERT_TRUE(Map->HasBlueBox);
  // The picture has IsMap and sits inside the link, so a click 10 right of and 20 below its drawn
  // corner appends "?10,20" after the URL's own "?1".
  EXPECT_TRUE(D.Doc->GetURL(D.Canvas, Map->DrawX + 10, Map->DrawYY + 20, Hit, Ctl));
  EXPECT_EQ(Hit->URL, "http://forum/t?1?10,20");
  EXPECT_EQ(D.Doc->ActiveImage, Map);
  D.Doc->CancelActives();
  EXPECT_EQ(D.Doc->ActiveImage, nullptr);
}

TEST(SelectionTest, ImageMapAreas) {
  TMapItem M;
  M.AddArea(Attrs({{ShapeSy, "circle"}, {CoordsSy, "50, 50 ,10"}, {HrefSy, "circle"}}));
  M.AddArea(Attrs({{ShapeSy, "rect"}, {CoordsSy, "0,0,20,20"}, {NoHrefSy, ""}}));
  M.AddArea(Attrs({{ShapeSy, "rect"}, {CoordsSy, "0 0 30 30"}, {HrefSy, "rect"}}));
  M.AddArea(Attrs({{ShapeSy, "poly"}, {CoordsSy, "100,100, 120,100 110 120"}, {HrefSy, "poly"}}));
  M.AddArea(Attrs({{ShapeSy, "rect"}, {CoordsSy, "1,2,3"}, {HrefSy, "dropped"}}));
  EXPECT_EQ(M.Areas.size(), 4u) << "an area with too few numbers is dropped";
  struct Case {
    int X, Y;
    const char* URL;  // nullptr: no link
  };
  const Case Cases[] = {
      {50, 50, "circle"}, {59, 50, "circle"}, {50, 41, "circle"}, {58, 58, nullptr},
      {10, 10, nullptr} /* NOHREF hides the area after it */, {25, 25, "rect"}, {30, 30, "rect"},
      {31, 31, nullptr}, {110, 105, "poly"}, {100, 119, nullptr},
  };
  // The circle has centre 50,50 and radius 10: 59,50 and 50,41 lie 9 away, 58,58 about 11.3. Areas
  // are tried in order, so the NOHREF rectangle 0..20 answers for 10,10 before the larger one;
  // 30,30 on that rectangle's edge still counts.
  for (const Case& C : Cases) {
    std::unique_ptr<TUrlTarget> U;
    bool Hit = M.GetURL(C.X, C.Y, U);
    EXPECT_EQ(Hit, C.URL != nullptr) << C.X << "," << C.Y;
    if (Hit && C.URL) {
      EXPECT_EQ(U->URL, C.URL);
    }
  }
}

TEST(SelectionTest, EscapesAndNames) {
  struct Case {
    const char* In;
    const char* Out;
  };
  const Case Cases[] = {
      {"x%41", "xA"},       {"%41b", "%41b"},          {"ab%4", "ab%4"},
      {"a%zz%41", "a%zz%41"}, {"a%2541", "a%41"} /* decoded once */, {"a%41%42", "aAB"},
  };
  // A '%' takes the two hex digits after it and is decoded only once. The rows expect the text
  // unchanged when it starts with '%', ends in a short escape or holds any bad escape, even if a
  // good one follows.
  for (const Case& C : Cases) EXPECT_EQ(ReplaceEscapeChars(C.In), C.Out) << C.In;
  // The '|' after the drive letter becomes ':', slashes turn into backslashes and %20 into a
  // space.
  EXPECT_EQ(HTMLToDos("file:///c|/dir/a%20b.gif"), "c:\\dir\\a b.gif");
  EXPECT_EQ(HTMLServerToDos("/img/x.gif", "root"), "root\\img\\x.gif");
}
