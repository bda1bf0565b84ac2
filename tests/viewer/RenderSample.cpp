// Renders a sample forum post through the Qt canvas into a PNG, so the look can be
// checked by eye: JOX_RENDER_OUT=/path/post.png ./viewer_tests --gtest_filter=RenderSample.*
// Without the variable the picture goes to the temporary folder and is removed.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <cstdlib>
#include <memory>

#include "platform/Cp1251.h"
#include "platform/GdiFake.h"
#include "platform/qt/QtGdi.h"
#include "viewer/HtmlParser.h"
#include "viewer/HtmlSections.h"

namespace {

// A round yellow face, drawn from a bitmap made in code.
class TSmiley : public IPicture {
 public:
  // Pixels with squared distance up to 49 from the centre (7,7) form a disc of radius 7, and those
  // from 36 up make its darker rim. For example, (7,0) gives 49, a rim pixel, while the corner
  // (0,0) gives 98 and keeps the bitmap's initial value. The listed points then draw the eyes and
  // mouth in black.
  TSmiley() : fBmp(15, 15, 0x00000000u) {
    for (int y = 0; y < 15; ++y)
      for (int x = 0; x < 15; ++x) {
        int dx = x - 7, dy = y - 7;
        int r2 = dx * dx + dy * dy;
        if (r2 <= 49) fBmp.SetPixel(x, y, r2 >= 36 ? 0xFF806000u : 0xFFFFD020u);
      }
    for (auto [x, y] : {std::pair{5, 5}, {9, 5}, {4, 9}, {5, 10}, {6, 11}, {7, 11}, {8, 11}, {9, 10}, {10, 9}})
      fBmp.SetPixel(x, y, 0xFF000000u);
  }
  int Width() const override { return fBmp.Width(); }
  int Height() const override { return fBmp.Height(); }
  // The bitmap is stretched to whatever rectangle layout gives the picture, so Width and Height
  // only report the size it asks for.
  void Draw(gdi::ICanvas& Canvas, const gdi::TRect& Dest) override { Canvas.StretchBitmap(Dest, fBmp); }

 private:
  gdi::TBitmap fBmp;
};

// The outer quote cell's background F4F4E8 is the colour the pixel count at the end looks for;
// links, a picture, lists, sub- and superscripts and preformatted text are all in the post so they
// all get drawn.
const char* kPost = R"html(
<table width="100%" cellspacing=0 cellpadding=4 border=0 bgcolor="#D8E0F0">
<tr><td><b>Модератор</b> &nbsp; <font size=-1 color=gray>12.12.2026 14:05</font></td>
<td align=right><a href="reply.htm?id=42">Ответить</a></td></tr></table>
<p>Привет всем! Вот что писал <a href="user.htm?id=7">Иван</a> вчера:
<table width="90%" align=center cellpadding=6 cellspacing=1 bgcolor="#A0A0A0"><tr><td bgcolor="#F4F4E8">
<font size=-1><b>Цитата:</b></font><br>
<table width="95%" cellpadding=6 cellspacing=1 bgcolor="#A0A0A0"><tr><td bgcolor="#FFFFF0">
<i>Первое сообщение &laquo;в кавычках&raquo; &#8212; вложенная цитата.</i>
</td></tr></table>
А это ответ на неё, с улыбкой <img src="smile.gif" alt=":)"> и ссылкой
<a href="http://example.org/forum/">на форум</a>.
</td></tr></table>
<p>Список дел:
<ul><li>прочитать <b>жирный</b> текст
<li>проверить <u>подчёркнутый</u> и <s>зачёркнутый</s>
<li>H<sub>2</sub>O и E = mc<sup>2</sup></ul>
<ol type=i><li>первый<li>второй<li>третий</ol>
Код:
<pre>for (int i = 0; i &lt; 10; ++i)
    printf("%d\n", i);</pre>
<hr width=60%>
<center><font face="Verdana" size=2 color="#006000">Подпись &copy; 2026</font></center>
)html";

}  // namespace

TEST(RenderSample, ForumPostToPng) {
  gdi::TScreenMetricsGuard qtMetrics(gdi::TQtFontMetrics::Instance());
  TSmiley smile;
  TSectionList doc;
  doc.SetFonts("Times New Roman", "Courier New", 12, gdi::clBlack, gdi::clBlue, gdi::clPurple,
               gdi::clRed, gdi::clWhite, false);
  // Only "smile.gif" resolves; other sources get nullptr. smile is declared before doc, so it is
  // destroyed after it.
  doc.OnGetPicture = [&](TSectionList&, const std::string& src) -> IPicture* {
    return src == "smile.gif" ? &smile : nullptr;
  };
  THtmlParser parser;
  // The post is written in UTF-8 here and converted to cp1251 before parsing.
  parser.HtmlParseString(cp1251::fromUtf8(kPost), &doc);

  const int W = 720, Margin = 10;
  gdi::TQtImageCanvas measure(1, 1);
  int scrollWidth = 0, curs = 0;
  // Layout happens on a 1 x 1 canvas used only for measuring, at 720 less both margins, 700
  // pixels; the height it returns sizes the real image.
  int height = doc.DoLogic(measure.Canvas(), 0, W - 2 * Margin, scrollWidth, curs);
  ASSERT_GT(height, 200);
  ASSERT_LT(height, 2000);

  // The image adds both margins to the laid-out height, and Draw receives the same 700 width and
  // 10-pixel offsets.
  gdi::TQtImageCanvas img(W, height + 2 * Margin, gdi::clWhite);
  doc.Draw(img.Canvas(), gdi::TRect{0, 0, W, height + 2 * Margin}, W - 2 * Margin, Margin, Margin);
  const QImage& q = img.Finish();

  // Text was drawn in several colours, and the quote background shows.
  int dark = 0, blue = 0, quoteBg = 0;
  for (int y = 0; y < q.height(); ++y)
    for (int x = 0; x < q.width(); ++x) {
      QRgb p = q.pixel(x, y);
      if (qGray(p) < 80) ++dark;
      if (qBlue(p) > 180 && qRed(p) < 80 && qGreen(p) < 80) ++blue;
      if (p == qRgb(0xF4, 0xF4, 0xE8)) ++quoteBg;
    }
  EXPECT_GT(dark, 2000);
  EXPECT_GT(blue, 50) << "links";
  EXPECT_GT(quoteBg, 2000) << "quote cell background";

  QString out = QString::fromLocal8Bit(qgetenv("JOX_RENDER_OUT"));
  bool keep = !out.isEmpty();
  if (!keep) out = QDir::temp().filePath("jox-render-sample.png");
  // The save result is checked in both cases, so writing the PNG is exercised even when nothing is
  // kept.
  EXPECT_TRUE(q.save(out, "PNG"));
  if (!keep) QFile::remove(out);
}
