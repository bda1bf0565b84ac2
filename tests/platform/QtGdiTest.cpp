/*
 * Tests the Qt drawing back-end by drawing into off-screen TQtImageCanvas images and inspecting
 * their pixels: Dark treats grey below 128 as ink, and Ink returns the bounding box of that ink.
 * The cases cover mapping Windows face names to installed families, integer font metrics cached
 * per description, text placed on the baseline or the top, code points outside the code page, and
 * regions, clips, bitmaps and QImage conversion.
 */
#include <QFontDatabase>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include "platform/Cp1251.h"
#include "platform/qt/QtGdi.h"

using namespace gdi;

namespace {
bool Dark(const QImage& img, int x, int y) { return qGray(img.pixel(x, y)) < 128; }

// Bounding box of dark pixels, right and bottom exclusive; empty when none.
TRect Ink(const QImage& img) {
  // The box starts inverted (Left is the width, Right is 0), so an image with no dark pixel yields
  // an empty rect.
  TRect r{img.width(), img.height(), 0, 0};
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (Dark(img, x, y)) {
        r.Left = std::min(r.Left, x);
        r.Top = std::min(r.Top, y);
        r.Right = std::max(r.Right, x + 1);
        r.Bottom = std::max(r.Bottom, y + 1);
      }
  return r;
}
}  // namespace

TEST(QtGdi, WindowsFacesMapToInstalledTwins) {
  for (const char* name : {"Arial", "Times New Roman", "Courier New", "Verdana", "Tahoma"}) {
    QString fam = QtFontFamily(name);
    EXPECT_TRUE(QFontDatabase::hasFamily(fam)) << name << " -> " << fam.toStdString();
  }
}

TEST(QtGdi, MetricsAreIntegerAdvanceSums) {
  TFontDesc f;
  f.Name = "Arial";
  f.Size = 12;
  const TFontInfo& fi = TQtFontMetrics::Instance().FontInfo(f);
  // Equal descriptions return the very same TFontInfo object, so results are cached.
  EXPECT_EQ(&fi, &TQtFontMetrics::Instance().FontInfo(f));
  EXPECT_EQ(fi.Metrics.Height, fi.Metrics.Ascent + fi.Metrics.Descent);
  EXPECT_GE(fi.Metrics.Height, 16);
  EXPECT_GT(fi.CharWidth('W'), fi.CharWidth('i'));
  EXPECT_GT(fi.CharWidth(static_cast<char>(0xC6)), 0) << "Cyrillic Zhe has a glyph";
  EXPECT_EQ(fi.CharWidth('\x04'), 0) << "placeholders never advance";
  std::string_view s = "Привет, world"_cp;
  int sum = 0;
  for (char c : s) sum += fi.CharWidth(c);
  // TextWidth must equal the sum of the per-byte CharWidth values, so no pair adjustment enters
  // the measure.
  EXPECT_EQ(fi.TextWidth(s), sum);

  TFontDesc bold = f;
  bold.Style = fsBold;
  EXPECT_GE(TQtFontMetrics::Instance().FontInfo(bold).TextWidth("mmmm"), fi.TextWidth("mmmm"));
  TFontDesc mono = f;
  mono.Name = "Courier New";
  const TFontInfo& mi = TQtFontMetrics::Instance().FontInfo(mono);
  // In the Courier New twin every character has the same advance.
  EXPECT_EQ(mi.CharWidth('i'), mi.CharWidth('W'));
}

TEST(QtGdi, TextLandsOnTheBaselineWithinItsMeasuredWidth) {
  TQtImageCanvas img(200, 60);
  ICanvas& c = img.Canvas();
  TFontDesc f;
  f.Name = "Arial";
  f.Size = 20;
  c.SetFont(f);
  c.SetBkMode(TBkMode::Transparent);
  c.SetTextAlign(TA_BASELINE);
  int w = c.TextWidth("HHHH");
  c.TextOut(10, 40, "HHHH");
  TRect ink = Ink(img.Finish());
  ASSERT_FALSE(ink.IsEmpty());
  // Bottom is exclusive, so 40 means the lowest row of ink is 39, just above the baseline y.
  EXPECT_EQ(ink.Bottom, 40) << "H sits on the baseline";
  EXPECT_GE(ink.Left, 10);
  EXPECT_LE(ink.Right, 10 + w);
  // The ink must end within 6 pixels of the measured width, which leaves room for the glyph's side
  // bearing.
  EXPECT_GT(ink.Right, 10 + w - 6);
}

TEST(QtGdi, CharactersOutsideTheCodePageAreMeasuredAndDrawn) {
  TFontDesc f;
  f.Name = "Arial";
  f.Size = 20;
  TQtFontMetrics& m = TQtFontMetrics::Instance();
  for (char32_t cp : {U'\u03A9', U'\u2248', U'\u4E2D'}) {
    TQtImageCanvas img(200, 60);
    ICanvas& c = img.Canvas();
    c.SetFont(f);
    c.SetBkMode(TBkMode::Transparent);
    c.SetTextAlign(TA_BASELINE);
    const int w = m.CodePointWidth(f, cp);
    EXPECT_GT(w, 4) << static_cast<unsigned>(cp);
    c.CodePointOut(10, 40, cp);
    TRect ink = Ink(img.Finish());
    ASSERT_FALSE(ink.IsEmpty()) << static_cast<unsigned>(cp);
    EXPECT_GE(ink.Left, 10);
    // One pixel of overhang past the advance is allowed for a glyph that is not in the code page.
    EXPECT_LE(ink.Right, 10 + w + 1);
    EXPECT_LE(ink.Bottom, 40 + m.FontInfo(f).Metrics.Descent);
  }
}

TEST(QtGdi, TopAlignmentAndOpaqueBackground) {
  TQtImageCanvas img(100, 40, clWhite);
  ICanvas& c = img.Canvas();
  TFontDesc f;
  f.Name = "Arial";
  f.Size = 12;
  c.SetFont(f);
  c.SetBrush(clBlack);
  c.SetBkMode(TBkMode::Opaque);
  c.SetTextAlign(TA_TOP);
  int w = c.TextWidth("ab"), h = c.GetTextMetrics().Height;
  c.TextOut(5, 3, "ab");
  TRect ink = Ink(img.Finish());
  // With an opaque background and TA_TOP, the brush fills exactly the w by h cell whose top left
  // is at (5, 3), so the ink box equals it.
  EXPECT_EQ(ink, (TRect{5, 3, 5 + w, 3 + h})) << "the cell is filled exactly";
}

TEST(QtGdi, RegionsClipsAndPictures) {
  TQtImageCanvas img(100, 100, clWhite);
  ICanvas& c = img.Canvas();
  TRegion border = TRegion::FromRect({0, 0, 50, 50});
  // Subtracting the inner rect leaves a frame 2 pixels wide, so (10, 10) stays light.
  border.SubtractRect({2, 2, 48, 48});
  c.FillRegion(border, clBlack);

  c.SetBrush(clBlack);
  {
    // The clip lasts only for the guard's scope; the fill of 50..100 lands only in 60..70.
    TClipGuard g(c, {60, 60, 70, 70});
    c.FillRect({50, 50, 100, 100});
  }
  TBitmap bmp(3, 2, 0xFF000000u);
  // The 3 by 2 bitmap covers x 90..92 and y 0..1, so (92, 1) is dark and (92, 2) is not.
  c.DrawBitmap(90, 0, bmp);
  TRegion circle = TRegion::FromEllipse({0, 60, 21, 81});
  // The triangle is added to the ellipse's region; (1, 61) lies in the corner of the ellipse's
  // box, outside the curve, and (39, 62) lies inside the triangle.
  circle.Add({TRegion::TShapeKind::Polygon, {}, {{30, 60}, {40, 60}, {40, 70}}, TFillMode::Winding});
  c.FillRegion(circle, clBlack);

  const QImage& q = img.Finish();
  EXPECT_TRUE(Dark(q, 0, 0));
  EXPECT_TRUE(Dark(q, 49, 49));
  EXPECT_FALSE(Dark(q, 50, 0));
  EXPECT_FALSE(Dark(q, 10, 10)) << "the hole stays";
  EXPECT_TRUE(Dark(q, 65, 65));
  EXPECT_FALSE(Dark(q, 75, 75)) << "outside the clip";
  EXPECT_FALSE(Dark(q, 59, 65));
  EXPECT_TRUE(Dark(q, 92, 1));
  EXPECT_FALSE(Dark(q, 92, 2));
  EXPECT_TRUE(Dark(q, 10, 70));
  EXPECT_FALSE(Dark(q, 1, 61));
  EXPECT_TRUE(Dark(q, 39, 62));

  // Converting to QImage and back must keep every pixel value.
  TBitmap back = FromQImage(ToQImage(bmp));
  EXPECT_EQ(back.Pixels(), bmp.Pixels());
}
