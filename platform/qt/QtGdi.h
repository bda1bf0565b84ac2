#pragma once
// Qt back-end of the drawing layer: QPainter canvas, QFont metrics, QImage pictures.
//
// Text is measured with one rounded advance per cp1251 byte (cached per font) and drawn
// glyph by glyph at exactly those positions, so measured and drawn text line up.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Gdi.h"

namespace gdi {

QColor ToQColor(TColor c);
// The installed family used for a font name (Arial -> Liberation Sans when Arial is missing).
QString QtFontFamily(const std::string& name);
QFont ToQFont(const TFontDesc& desc);

// One measured font: the public info plus what drawing needs.
struct TQtFont {
  TFontInfo Info;
  QFont Font;
  QRawFont Raw;
  std::array<quint32, 256> Glyph{};  // glyph index of each cp1251 byte (0: none)
  mutable std::map<char32_t, int> WideAdvance;  // characters outside the code page, as met
};

// Font metrics through Qt at 96 DPI. Use on the GUI thread only.
class TQtFontMetrics : public IFontMetricsProvider {
 public:
  static TQtFontMetrics& Instance();
  const TFontInfo& FontInfo(const TFontDesc& desc) override { return QtFont(desc).Info; }
  int CodePointWidth(const TFontDesc& desc, char32_t cp) override;
  const TQtFont& QtFont(const TFontDesc& desc);

 private:
  std::map<std::string, std::unique_ptr<TQtFont>> fCache;
  const TQtFont* fLast = nullptr;
};

// Makes the Qt metrics the screen metrics (gdi::ScreenMetrics()).
void InstallQtScreenMetrics();

// A canvas on a painter that stays open for the canvas's lifetime (not owned).
class TQtCanvas : public TCanvasBase {
 public:
  explicit TQtCanvas(QPainter& painter);
  ~TQtCanvas() override;

  void SetFont(const TFontDesc& f) override;
  const TFontInfo& FontInfo() override;

  void TextOut(int x, int y, std::string_view text) override;
  void TextOutClipped(const TRect& clip, int x, int y, std::string_view text) override;
  void CodePointOut(int x, int y, char32_t cp) override;
  void FillRect(const TRect& r) override;
  void FrameRect(const TRect& r) override;
  void Rectangle(const TRect& r) override;
  void Ellipse(const TRect& r) override;
  void MoveTo(int x, int y) override;
  void LineTo(int x, int y) override;
  void Polygon(const std::vector<TPoint>& pts) override;
  void FillRegion(const TRegion& rgn, TColor c) override;
  void DrawBitmap(int x, int y, const TBitmap& bmp) override;
  void StretchBitmap(const TRect& dest, const TBitmap& bmp) override;
  void PushClipRect(const TRect& r) override;
  void PopClip() override;

  QPainter& Painter() { return fPainter; }

 private:
  int PlaceText(int& x, int y, int width);
  void Decorate(int x, int baseline, int width);
  const TQtFont& Current();
  void ApplyClip();
  QPen MakePen() const;

  QPainter& fPainter;
  const TQtFont* fQt = nullptr;
  bool fHadClip = false;
};

// An offscreen picture with its own painter and canvas (rendering to PNG, tests).
class TQtImageCanvas {
 public:
  TQtImageCanvas(int width, int height, TColor background = clWhite);
  ~TQtImageCanvas();
  ICanvas& Canvas() { return *fCanvas; }
  // Ends painting; the canvas must not be used afterwards.
  const QImage& Finish();
  bool SavePng(const QString& path);

 private:
  QImage fImage;
  std::unique_ptr<QPainter> fPainter;
  std::unique_ptr<TQtCanvas> fCanvas;
};

// Pictures between the two worlds (TBitmap pixels are 0xAARRGGBB, not premultiplied).
QImage ToQImage(const TBitmap& bmp);  // deep copy
TBitmap FromQImage(const QImage& img);

}  // namespace gdi
