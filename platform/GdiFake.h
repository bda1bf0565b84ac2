#pragma once
// Test stand-ins for the drawing layer: fixed-advance font metrics that do not depend on
// installed fonts, and a canvas that records every call instead of drawing.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Gdi.h"

namespace gdi {

// Every font measures alike apart from its pixel size:
//   advance of every character = max(1, PixelSize * AdvancePercent / 100)
//   (bold adds BoldExtra), Descent = max(1, PixelSize / 4), Ascent = PixelSize - Descent,
//   Height = PixelSize, ExternalLeading and Overhang (italic only) as configured.
// SetCharAdvance overrides one character's advance for every font.
class TFakeMetrics : public IFontMetricsProvider {
 public:
  struct TConfig {
    int AdvancePercent = 50;
    int BoldExtra = 0;
    int ExternalLeading = 0;
    int ItalicOverhang = 0;
  };
  TFakeMetrics() = default;
  explicit TFakeMetrics(TConfig cfg) : fConfig(cfg) {}

  const TFontInfo& FontInfo(const TFontDesc& desc) override;

  void SetCharAdvance(unsigned char c, int width);
  const TConfig& Config() const { return fConfig; }
  int Requests() const { return fRequests; }

 private:
  TConfig fConfig;
  std::map<unsigned char, int> fOverrides;
  // Keyed by what changes the metrics (face, pixel size, style); nodes are stable.
  std::map<std::string, std::unique_ptr<TFontInfo>> fCache;
  int fRequests = 0;
};

// One recorded canvas call with the state it used.
struct TCanvasCall {
  enum class TKind {
    TextOut, TextOutClipped, CodePointOut, FillRect, FrameRect, Rectangle, Ellipse, MoveTo, LineTo,
    Polygon, FillRegion, DrawBitmap, StretchBitmap, PushClip, PopClip
  };
  TKind Kind = TKind::TextOut;
  int X = 0, Y = 0;             // TextOut origin, MoveTo/LineTo point, DrawBitmap origin
  TRect Rect;                   // shape, clip or destination rectangle
  std::string Text;             // TextOut text (cp1251); CodePointOut: the character in UTF-8
  TFontDesc Font;               // font in force
  TColor Color = clBlack;       // text colour for text, brush colour for fills, pen for lines,
                                // the fill colour for FillRegion
  TColor BrushColor = clWhite;  // brush in force (opaque text background)
  TBkMode BkMode = TBkMode::Transparent;
  unsigned Align = TA_LEFT | TA_TOP;
  TRect Clip;                   // clip box in force when drawn
  std::vector<TPoint> Points;   // polygon
  TSize BitmapSize;             // pictures
  TRegion Region;               // FillRegion

  // One line: "TextOut 10,20 'abc' Arial 16px b #000000", used in test diagnostics.
  std::string Describe() const;
};

// Records calls; measures text with the given provider (by default the screen metrics).
// The clip box starts as the whole device (Width x Height).
class TRecordingCanvas : public TCanvasBase {
 public:
  explicit TRecordingCanvas(IFontMetricsProvider* metrics = nullptr, int width = 32000,
                            int height = 32000);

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
  int BitsPerPixel() const override { return fBitsPerPixel; }
  void SetBitsPerPixel(int bpp) { fBitsPerPixel = bpp; }

  const std::vector<TCanvasCall>& Calls() const { return fCalls; }
  void ClearCalls() { fCalls.clear(); }
  // The texts of all TextOut calls, in order.
  std::vector<std::string> Texts() const;
  // Every call described, one per line.
  std::string Dump() const;

 private:
  TCanvasCall Make(TCanvasCall::TKind k) const;
  void RecordShape(TCanvasCall::TKind k, const TRect& r, TColor color);

  IFontMetricsProvider* fMetrics;
  const TFontInfo* fInfo = nullptr;
  int fBitsPerPixel = 32;
  std::vector<TCanvasCall> fCalls;
};

// Installs a provider as the screen metrics for a scope (tests).
class TScreenMetricsGuard {
 public:
  explicit TScreenMetricsGuard(IFontMetricsProvider& p) : fPrev(SetScreenMetrics(&p)) {}
  ~TScreenMetricsGuard() { SetScreenMetrics(fPrev); }
  TScreenMetricsGuard(const TScreenMetricsGuard&) = delete;
  TScreenMetricsGuard& operator=(const TScreenMetricsGuard&) = delete;

 private:
  IFontMetricsProvider* fPrev;
};

}  // namespace gdi
