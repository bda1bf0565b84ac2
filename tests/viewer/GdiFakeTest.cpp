/*
 * Tests the fake drawing layer against the numbers the viewer relies on: Windows-style MulDiv
 * rounding, colour resolution, fake font metrics, regions built from rectangles, ellipses and
 * polygons, and a canvas that records each drawing call together with its font, colour and clip
 * state. Font metrics come from a TFakeMetrics object, and a guard can install one as the screen
 * metrics for a scope.
 */
#include <gtest/gtest.h>

#include "platform/GdiFake.h"

using namespace gdi;

TEST(GdiMulDiv, RoundsLikeWindows) {
  // 140/12 = 11.67 rounds to 12, and 2.5 rounds away from zero to 3 or -3. A zero divisor or a
  // result beyond int gives -1. The product 0x7FFFFFFF*2 exceeds 32 bits, yet the result still
  // comes out exact.
  struct Case { int a, b, c, want; } cases[] = {
      {14, 12, 12, 14}, {14, 10, 12, 12}, {5, 1, 2, 3}, {-5, 1, 2, -3}, {7, 3, 4, 5},
      {1, 1, 0, -1}, {0x7FFFFFFF, 4, 2, -1}, {0x7FFFFFFF, 2, 2, 0x7FFFFFFF},
  };
  for (const auto& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.want) << c.a << "*" << c.b << "/" << c.c;
}

TEST(GdiColor, PaletteBitIgnoredAndSystemColoursResolved) {
  EXPECT_EQ(ColorToRGB(0x02000000 | clRed), clRed);
  EXPECT_EQ(ColorToRGB(clWindow), clWhite);
  EXPECT_EQ(ColorToRGB(clBtnHighlight), clWhite);
  EXPECT_EQ(GetRValue(RGB(1, 2, 3)), 1);
  EXPECT_EQ(GetBValue(RGB(1, 2, 3)), 3);
}

TEST(GdiFakeMetrics, AdvancesFollowSizeAndOverrides) {
  TFakeMetrics m;
  TFontDesc f;
  f.Size = 12;  // 16 px at 96 DPI
  // With the default settings an advance is half the pixel size, so 'a' is 8 px at 16 px.
  const TFontInfo& fi = m.FontInfo(f);
  EXPECT_EQ(f.PixelSize(), 16);
  EXPECT_EQ(fi.CharWidth('a'), 8);
  EXPECT_EQ(fi.TextWidth("abc"), 24);
  EXPECT_EQ(fi.Metrics.Height, fi.Metrics.Ascent + fi.Metrics.Descent);
  // Three characters need 24 px, so only two fit in 23.
  EXPECT_EQ(fi.CountThatFits("abcdef", 23), 2);
  EXPECT_EQ(fi.CountThatFits("abcdef", 24), 3);
  EXPECT_EQ(&m.FontInfo(f), &fi) << "cached";

  TFontDesc px = f;
  px.Height = -20;  // pixel height wins over the point size
  EXPECT_EQ(m.FontInfo(px).CharWidth('a'), 10);

  TFakeMetrics wide({.AdvancePercent = 50, .BoldExtra = 2, .ExternalLeading = 3, .ItalicOverhang = 1});
  wide.SetCharAdvance(' ', 3);
  TFontDesc b = f;
  b.Style = fsBold | fsItalic;
  const TFontInfo& bi = wide.FontInfo(b);
  // Half of 16 px is 8, and the bold extra of 2 makes 10.
  EXPECT_EQ(bi.CharWidth('a'), 10);
  EXPECT_EQ(bi.CharWidth(' '), 3);
  EXPECT_EQ(bi.Metrics.ExternalLeading, 3);
  EXPECT_EQ(bi.Metrics.Overhang, 1);
}

TEST(GdiFakeMetrics, ScreenMetricsCanBeSwappedForAScope) {
  TFakeMetrics big({.AdvancePercent = 100});
  TFontDesc f;
  int before = ScreenMetrics().TextWidth(f, "ab");
  {
    TScreenMetricsGuard g(big);
    // At 100 percent each character advances a full 16 px, so "ab" measures 32.
    EXPECT_EQ(ScreenMetrics().TextWidth(f, "ab"), 32);
  }
  EXPECT_EQ(ScreenMetrics().TextWidth(f, "ab"), before);
}

TEST(GdiRegion, UnionDifferenceAndShapes) {
  // A table border: the table rectangle less its cells.
  TRegion border = TRegion::FromRect({0, 0, 100, 50});
  border.SubtractRect({2, 2, 49, 48});
  border.SubtractRect({51, 2, 98, 48});
  EXPECT_TRUE(border.Contains(0, 0));
  // The point (50, 25) lies in the border strip between the two cells, from 49 to 51.
  EXPECT_TRUE(border.Contains(50, 25));
  EXPECT_FALSE(border.Contains(10, 10));
  EXPECT_FALSE(border.Contains(100, 0)) << "right edge is exclusive";
  EXPECT_EQ(border.Bounds(), (TRect{0, 0, 100, 50}));
  EXPECT_TRUE(border.OnlyRects());

  // Circle of radius 10 about (50, 50), as an image-map area builds it.
  TRegion circle = TRegion::FromEllipse({40, 40, 61, 61});
  EXPECT_TRUE(circle.Contains(50, 50));
  EXPECT_TRUE(circle.Contains(50, 41));
  // The corner (41, 41) lies about 12.7 from the centre, beyond the radius of 10.
  EXPECT_FALSE(circle.Contains(41, 41)) << "corner of the box";
  EXPECT_FALSE(circle.Contains(61, 50));

  // A self-overlapping pentagram: its centre is inside with winding, outside with alternate.
  std::vector<TPoint> star{{50, 0}, {79, 90}, {2, 35}, {98, 35}, {21, 90}};
  // The pentagram's centre is wound twice, so it counts as inside under winding and outside under
  // alternate. A point tip is wound once, so it is inside under both.
  EXPECT_TRUE(TRegion::FromPolygon(star, TFillMode::Winding).Contains(50, 45));
  EXPECT_FALSE(TRegion::FromPolygon(star, TFillMode::Alternate).Contains(50, 45));
  EXPECT_TRUE(TRegion::FromPolygon(star, TFillMode::Alternate).Contains(50, 10));
  // Two points enclose no area.
  EXPECT_FALSE(TRegion::FromPolygon({{0, 0}, {10, 0}}, TFillMode::Winding).Contains(5, 0));
  EXPECT_TRUE(TRegion().IsEmpty());
}

TEST(GdiRecordingCanvas, RecordsCallsWithTheirState) {
  TFakeMetrics m;
  TRecordingCanvas c(&m, 800, 600);
  TFontDesc f;
  f.Name = "Arial";
  f.Color = clNavy;
  f.Style = fsBold;
  c.SetFont(f);
  EXPECT_EQ(c.TextColor(), clNavy) << "the font brings its colour";
  c.SetBkMode(TBkMode::Transparent);
  c.SetTextAlign(TA_BASELINE);
  c.TextOut(10, 20, "abc");
  EXPECT_EQ(c.TextWidth("abc"), 24);
  // The width is 2 × 8 px and the height is the font's 16 px.
  EXPECT_EQ(c.TextExtent("ab"), (TSize{16, 16}));
  c.SetBrush(clRed);
  c.FillRect({1, 2, 3, 4});
  c.SetPen(clGreen);
  c.MoveTo(0, 0);
  c.LineTo(5, 0);

  // Only drawing calls are recorded; state setters and measuring calls add nothing. The TextOut
  // comes first, the FillRect second and the line last.
  ASSERT_EQ(c.Calls().size(), 4u);
  const auto& t = c.Calls()[0];
  EXPECT_EQ(t.Kind, TCanvasCall::TKind::TextOut);
  EXPECT_EQ(t.Text, "abc");
  EXPECT_EQ(t.Font.Name, "Arial");
  EXPECT_EQ(t.Align, TA_BASELINE);
  EXPECT_EQ(t.Describe(), "TextOut 10,20 'abc' Arial 16px b #800000");
  EXPECT_EQ(c.Calls()[1].Color, clRed);
  EXPECT_EQ(c.Calls()[3].Rect, (TRect{0, 0, 5, 0}));
  EXPECT_EQ(c.Texts(), std::vector<std::string>{"abc"});
}

TEST(GdiRecordingCanvas, ClipsNestAndUnbalancedPopsAreHarmless) {
  TRecordingCanvas c(nullptr, 800, 600);
  EXPECT_EQ(c.ClipBox(), (TRect{0, 0, 800, 600}));
  c.PushClipRect({100, 100, 300, 300});
  {
    TClipGuard g(c, {200, 0, 900, 250});
    // The pushed clip is intersected with the current one: x from 200 to 300, y from 100 to 250.
    EXPECT_EQ(c.ClipBox(), (TRect{200, 100, 300, 250}));
    c.FillRect({0, 0, 10, 10});
    EXPECT_EQ(c.Calls().back().Clip, (TRect{200, 100, 300, 250}));
  }
  EXPECT_EQ(c.ClipBox(), (TRect{100, 100, 300, 300}));
  c.PopClip();
  // The second pop has no push to undo and leaves the full canvas as the clip.
  c.PopClip();
  EXPECT_EQ(c.ClipBox(), (TRect{0, 0, 800, 600}));
  c.PushClipRect({900, 900, 1000, 1000});
  // A clip lying wholly off the 800×600 canvas intersects it to nothing.
  EXPECT_TRUE(c.ClipBox().IsEmpty());
}
