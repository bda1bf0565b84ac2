#pragma once
// Drawing surface, fonts and metrics for the viewer, independent of any toolkit.
//
// Text is cp1251 bytes; every measurement is a sum of integer per-character advances
// at a fixed 96 DPI, so fitting text into a line, drawing it and hit testing agree to
// the pixel. The Qt back-end is platform/qt/QtGdi.h; tests use platform/GdiFake.h.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gdi {

// ---------------------------------------------------------------- geometry

struct TPoint {
  int X = 0, Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TSize {
  int cx = 0, cy = 0;
  friend bool operator==(const TSize&, const TSize&) = default;
};

// Right and Bottom are exclusive, as on Windows.
struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  bool Contains(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
  bool Intersects(const TRect& r) const {
    return Left < r.Right && r.Left < Right && Top < r.Bottom && r.Top < Bottom;
  }
  TRect Intersected(const TRect& r) const {
    TRect o{Left > r.Left ? Left : r.Left, Top > r.Top ? Top : r.Top,
            Right < r.Right ? Right : r.Right, Bottom < r.Bottom ? Bottom : r.Bottom};
    if (o.Right < o.Left) o.Right = o.Left;
    if (o.Bottom < o.Top) o.Bottom = o.Top;
    return o;
  }
  friend bool operator==(const TRect&, const TRect&) = default;
};

inline TRect Rect(int l, int t, int r, int b) { return TRect{l, t, r, b}; }

// Windows MulDiv: a * b / c computed in 64 bits and rounded half away from zero;
// -1 when c is 0 or the result does not fit in 32 bits.
inline int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  long long p = static_cast<long long>(a) * b;
  long long q = (p >= 0) == (c > 0) ? (std::llabs(p) + std::llabs(c) / 2) / std::llabs(c)
                                    : -((std::llabs(p) + std::llabs(c) / 2) / std::llabs(c));
  if (q > 0x7FFFFFFFLL || q < -0x80000000LL) return -1;
  return static_cast<int>(q);
}

// ---------------------------------------------------------------- colours

// 0x00BBGGRR as on Windows. The palette-relative bit 0x02000000 is accepted and ignored.
// Values with the top bit set name system colours (clBtnFace, ...), resolved by ColorToRGB.
using TColor = std::uint32_t;

constexpr TColor clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000,
                 clOlive = 0x008080, clNavy = 0x800000, clPurple = 0x800080,
                 clTeal = 0x808000, clGray = 0x808080, clSilver = 0xC0C0C0,
                 clRed = 0x0000FF, clLime = 0x00FF00, clYellow = 0x00FFFF,
                 clBlue = 0xFF0000, clFuchsia = 0xFF00FF, clAqua = 0xFFFF00,
                 clWhite = 0xFFFFFF;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor PaletteBit = 0x02000000;

constexpr TColor clSystemColor = 0x80000000;
constexpr TColor clScrollBar = clSystemColor | 0, clBackground = clSystemColor | 1,
                 clWindow = clSystemColor | 5, clWindowText = clSystemColor | 8,
                 clHighlight = clSystemColor | 13, clHighlightText = clSystemColor | 14,
                 clBtnFace = clSystemColor | 15, clBtnShadow = clSystemColor | 16,
                 clGrayText = clSystemColor | 17, clBtnText = clSystemColor | 18,
                 clBtnHighlight = clSystemColor | 20;

// Plain 0x00BBGGRR: system colours resolved (classic desktop scheme), palette bit dropped.
inline TColor ColorToRGB(TColor c) {
  if (c & clSystemColor) {
    switch (c & 0xFF) {
      case 5: return clWhite;        // window
      case 8: return clBlack;        // window text
      case 13: return 0x6A240A;      // highlight
      case 14: return clWhite;       // highlight text
      case 15: return 0xF0F0F0;      // button face
      case 16: return 0xA0A0A0;      // button shadow
      case 17: return 0x6D6D6D;      // grey text
      case 18: return clBlack;       // button text
      case 20: return clWhite;       // button highlight
      default: return clSilver;
    }
  }
  return c & 0x00FFFFFF;
}
inline int GetRValue(TColor c) { return static_cast<int>(c & 0xFF); }
inline int GetGValue(TColor c) { return static_cast<int>((c >> 8) & 0xFF); }
inline int GetBValue(TColor c) { return static_cast<int>((c >> 16) & 0xFF); }
inline TColor RGB(int r, int g, int b) {
  return static_cast<TColor>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

// ---------------------------------------------------------------- fonts

using TFontStyles = std::uint8_t;
constexpr TFontStyles fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8;

constexpr std::uint8_t DEFAULT_CHARSET = 1, ANSI_CHARSET = 0, RUSSIAN_CHARSET = 204;

constexpr int ScreenDPI = 96;

struct TFontDesc {
  std::string Name = "Times New Roman";
  int Size = 12;        // points; used when Height is 0
  int Height = 0;       // pixels; when not 0 its magnitude is the pixel size and Size is ignored
  TFontStyles Style = 0;
  std::uint8_t Charset = DEFAULT_CHARSET;
  TColor Color = clBlack;  // drawing colour only; not part of the metrics

  // Em size in pixels at 96 DPI (at least 1).
  int PixelSize() const {
    int px = Height != 0 ? std::abs(Height) : MulDiv(Size, ScreenDPI, 72);
    return px < 1 ? 1 : px;
  }
  // True when both fonts measure alike (colour and charset do not matter).
  bool SameMetrics(const TFontDesc& o) const {
    return PixelSize() == o.PixelSize() && Style == o.Style && Name == o.Name;
  }
  friend bool operator==(const TFontDesc&, const TFontDesc&) = default;
};

// Windows TEXTMETRIC subset, in pixels.
struct TFontMetrics {
  int Height = 0;           // tmHeight = Ascent + Descent
  int Ascent = 0;
  int Descent = 0;
  int InternalLeading = 0;
  int ExternalLeading = 0;
  int Overhang = 0;         // tmOverhang (0 for scalable fonts)
  int AveCharWidth = 0;
  int MaxCharWidth = 0;
};

// Everything layout needs to measure a font: metrics plus one integer advance per byte.
struct TFontInfo {
  TFontDesc Desc;
  TFontMetrics Metrics;
  std::array<int, 256> Advance{};

  int CharWidth(char c) const { return Advance[static_cast<unsigned char>(c)]; }
  int TextWidth(std::string_view s) const {
    int w = 0;
    for (unsigned char c : s) w += Advance[c];
    return w;
  }
  // How many leading characters of s fit into width pixels (sum of advances <= width).
  int CountThatFits(std::string_view s, int width) const {
    int w = 0, n = 0;
    for (unsigned char c : s) {
      w += Advance[c];
      if (w > width) break;
      ++n;
    }
    return n;
  }
};

// Measures fonts without a canvas. Returned references stay valid for the provider's lifetime.
class IFontMetricsProvider {
 public:
  virtual ~IFontMetricsProvider() = default;
  virtual const TFontInfo& FontInfo(const TFontDesc& desc) = 0;

  // The advance of a character that code page 1251 has not (as '?' where the back-end
  // cannot tell).
  virtual int CodePointWidth(const TFontDesc& desc, char32_t /*cp*/) { return FontInfo(desc).CharWidth('?'); }

  const TFontMetrics& Metrics(const TFontDesc& desc) { return FontInfo(desc).Metrics; }
  int TextWidth(const TFontDesc& desc, std::string_view s) { return FontInfo(desc).TextWidth(s); }
};

// The "screen" used for font metrics outside painting. Defaults to the fake metrics of
// GdiFake.h until a back-end installs its own (the program installs the Qt one).
IFontMetricsProvider& ScreenMetrics();
// Installs p (not owned; nullptr returns to the default). Returns the previous one.
IFontMetricsProvider* SetScreenMetrics(IFontMetricsProvider* p);

// ---------------------------------------------------------------- pictures and regions

// A picture in memory: 32-bit pixels 0xAARRGGBB (not premultiplied), row by row.
class TBitmap {
 public:
  TBitmap() = default;
  TBitmap(int w, int h, std::uint32_t fill = 0xFF000000u)
      : fWidth(w < 0 ? 0 : w), fHeight(h < 0 ? 0 : h),
        fPixels(static_cast<std::size_t>(fWidth) * fHeight, fill) {}
  // Takes pixels built row by row (a decoder's output, so no buffer is filled first).
  // Missing pixels are opaque black, extra ones dropped.
  TBitmap(int w, int h, std::vector<std::uint32_t>&& pixels)
      : fWidth(w < 0 ? 0 : w), fHeight(h < 0 ? 0 : h), fPixels(std::move(pixels)) {
    fPixels.resize(static_cast<std::size_t>(fWidth) * fHeight, 0xFF000000u);
  }
  int Width() const { return fWidth; }
  int Height() const { return fHeight; }
  bool Empty() const { return fWidth == 0 || fHeight == 0; }
  std::uint32_t* Scanline(int y) { return fPixels.data() + static_cast<std::size_t>(y) * fWidth; }
  const std::uint32_t* Scanline(int y) const {
    return fPixels.data() + static_cast<std::size_t>(y) * fWidth;
  }
  std::uint32_t Pixel(int x, int y) const { return Scanline(y)[x]; }
  void SetPixel(int x, int y, std::uint32_t argb) { Scanline(y)[x] = argb; }
  const std::vector<std::uint32_t>& Pixels() const { return fPixels; }
  std::vector<std::uint32_t>& Pixels() { return fPixels; }
  // Bumped by whoever changes the pixels, so back-ends may cache converted copies.
  std::uint64_t Generation = 0;

 private:
  int fWidth = 0, fHeight = 0;
  std::vector<std::uint32_t> fPixels;
};

enum class TFillMode { Alternate, Winding };

// A region built from rectangles, ellipses and polygons by union and difference,
// applied in order. Used for table borders and image-map areas.
class TRegion {
 public:
  enum class TShapeKind { Rect, Ellipse, Polygon };
  struct TShape {
    TShapeKind Kind = TShapeKind::Rect;
    TRect Box;                      // rect, or the ellipse's bounding box
    std::vector<TPoint> Points;     // polygon
    TFillMode Fill = TFillMode::Alternate;
  };
  struct TStep {
    bool Subtract = false;
    TShape Shape;
  };

  TRegion() = default;
  static TRegion FromRect(const TRect& r) { TRegion g; g.AddRect(r); return g; }
  // Like CreateEllipticRgn: the ellipse inscribed in box (right and bottom exclusive).
  static TRegion FromEllipse(const TRect& box) { TRegion g; g.Add({TShapeKind::Ellipse, box, {}, {}}); return g; }
  static TRegion FromPolygon(std::vector<TPoint> pts, TFillMode fill) {
    TRegion g;
    g.Add({TShapeKind::Polygon, {}, std::move(pts), fill});
    return g;
  }

  void AddRect(const TRect& r) { Add({TShapeKind::Rect, r, {}, {}}); }
  void SubtractRect(const TRect& r) { fSteps.push_back({true, {TShapeKind::Rect, r, {}, {}}}); }
  void Add(TShape s) { fSteps.push_back({false, std::move(s)}); }
  void Subtract(TShape s) { fSteps.push_back({true, std::move(s)}); }

  bool IsEmpty() const;
  bool Contains(int x, int y) const;    // PtInRegion
  TRect Bounds() const;                 // bounding box of the added shapes
  bool OnlyRects() const;
  const std::vector<TStep>& Steps() const { return fSteps; }

  static bool ShapeContains(const TShape& s, int x, int y);

 private:
  std::vector<TStep> fSteps;
};

// ---------------------------------------------------------------- canvas

enum class TBkMode { Transparent, Opaque };
enum class TBrushStyle { Solid, Clear };
enum class TPenStyle { Solid, Dash, Dot, Clear };

// SetTextAlign flags (Windows values). Horizontal: left/right/centre of the text at x.
// Vertical: y is the top of the character cell, its bottom, or the baseline.
constexpr unsigned TA_LEFT = 0, TA_RIGHT = 2, TA_CENTER = 6, TA_TOP = 0, TA_BOTTOM = 8,
                   TA_BASELINE = 24;
constexpr unsigned TA_HORZ_MASK = 6, TA_VERT_MASK = 24;

// A drawing surface with a current font, pen and brush, as a device context with its
// canvas. Coordinates are device pixels. Text goes through the current font:
//  - foreground is the text colour (SetFont sets it to the font's colour),
//  - with TBkMode::Opaque the text cell is first filled with the brush colour.
class ICanvas {
 public:
  virtual ~ICanvas() = default;

  // Font and text state.
  virtual void SetFont(const TFontDesc& f) = 0;
  virtual const TFontDesc& Font() const = 0;
  virtual const TFontInfo& FontInfo() = 0;             // metrics of the current font
  virtual void SetTextColor(TColor c) = 0;
  virtual TColor TextColor() const = 0;
  virtual void SetBkMode(TBkMode m) = 0;
  virtual TBkMode BkMode() const = 0;
  virtual void SetTextAlign(unsigned flags) = 0;
  virtual unsigned TextAlign() const = 0;

  // Pen (lines, outlines) and brush (fills, FrameRect, opaque text background).
  virtual void SetPen(TColor c, int width = 1, TPenStyle style = TPenStyle::Solid) = 0;
  virtual TColor PenColor() const = 0;
  virtual void SetBrush(TColor c, TBrushStyle style = TBrushStyle::Solid) = 0;
  virtual TColor BrushColor() const = 0;
  virtual TBrushStyle BrushStyle() const = 0;

  // Text, at (x, y) per the text alignment.
  virtual void TextOut(int x, int y, std::string_view text) = 0;
  // The same, clipped to clip (ExtTextOut with ETO_CLIPPED).
  virtual void TextOutClipped(const TRect& clip, int x, int y, std::string_view text) = 0;
  // One character that code page 1251 has not, drawn like TextOut (as '?' where the
  // back-end cannot draw it).
  virtual void CodePointOut(int x, int y, char32_t /*cp*/) { TextOut(x, y, "?"); }

  // Shapes. FillRect and FrameRect use the brush colour; Rectangle, Ellipse and Polygon
  // fill with the brush (unless clear) and outline with the pen; lines use the pen.
  virtual void FillRect(const TRect& r) = 0;
  virtual void FrameRect(const TRect& r) = 0;
  virtual void Rectangle(const TRect& r) = 0;
  virtual void Ellipse(const TRect& r) = 0;
  virtual void MoveTo(int x, int y) = 0;
  virtual void LineTo(int x, int y) = 0;
  virtual void Polygon(const std::vector<TPoint>& pts) = 0;
  virtual void FillRegion(const TRegion& rgn, TColor c) = 0;

  // Pictures: drawn at (x, y) in their own size, or scaled into dest.
  virtual void DrawBitmap(int x, int y, const TBitmap& bmp) = 0;
  virtual void StretchBitmap(const TRect& dest, const TBitmap& bmp) = 0;

  // Clipping: each push intersects with the clip in force; pop restores the previous one.
  virtual void PushClipRect(const TRect& r) = 0;
  virtual void PopClip() = 0;
  virtual TRect ClipBox() const = 0;

  // 1 for a monochrome device; 32 otherwise.
  virtual int BitsPerPixel() const { return 32; }

  // Conveniences on the current font.
  int TextWidth(std::string_view s) { return FontInfo().TextWidth(s); }
  TSize TextExtent(std::string_view s) {
    const TFontInfo& fi = FontInfo();
    return {fi.TextWidth(s), fi.Metrics.Height};
  }
  const TFontMetrics& GetTextMetrics() { return FontInfo().Metrics; }
};

// The state a canvas keeps between calls: current font, text colour and mode, pen, brush,
// pen position and the stack of clip rectangles with the device at the bottom. Back-ends
// derive from it and add the drawing.
class TCanvasBase : public ICanvas {
 public:
  explicit TCanvasBase(const TRect& device) { fClips.push_back(device); }

  void SetFont(const TFontDesc& f) override {
    fFont = f;
    fTextColor = f.Color;
  }
  const TFontDesc& Font() const override { return fFont; }
  void SetTextColor(TColor c) override { fTextColor = c; }
  TColor TextColor() const override { return fTextColor; }
  void SetBkMode(TBkMode m) override { fBkMode = m; }
  TBkMode BkMode() const override { return fBkMode; }
  void SetTextAlign(unsigned flags) override { fAlign = flags; }
  unsigned TextAlign() const override { return fAlign; }
  void SetPen(TColor c, int width = 1, TPenStyle style = TPenStyle::Solid) override {
    fPenColor = c;
    fPenWidth = width;
    fPenStyle = style;
  }
  TColor PenColor() const override { return fPenColor; }
  int PenWidth() const { return fPenWidth; }  // as set, not clamped
  TPenStyle PenStyle() const { return fPenStyle; }
  void SetBrush(TColor c, TBrushStyle style = TBrushStyle::Solid) override {
    fBrushColor = c;
    fBrushStyle = style;
  }
  TColor BrushColor() const override { return fBrushColor; }
  TBrushStyle BrushStyle() const override { return fBrushStyle; }

  void PushClipRect(const TRect& r) override { fClips.push_back(fClips.back().Intersected(r)); }
  // The device clip at the bottom is never popped; an unbalanced pop is ignored.
  void PopClip() override {
    if (fClips.size() > 1) fClips.pop_back();
  }
  TRect ClipBox() const override { return fClips.back(); }

 protected:
  TFontDesc fFont;
  TColor fTextColor = clBlack, fPenColor = clBlack, fBrushColor = clWhite;
  TBkMode fBkMode = TBkMode::Opaque;
  TBrushStyle fBrushStyle = TBrushStyle::Solid;
  TPenStyle fPenStyle = TPenStyle::Solid;
  int fPenWidth = 1;
  unsigned fAlign = TA_LEFT | TA_TOP;
  TPoint fPenPos;
  std::vector<TRect> fClips;  // [0] is the device
};

// Pushes a clip rectangle for the lifetime of the guard.
class TClipGuard {
 public:
  TClipGuard(ICanvas& c, const TRect& r) : fCanvas(c) { fCanvas.PushClipRect(r); }
  ~TClipGuard() { fCanvas.PopClip(); }
  TClipGuard(const TClipGuard&) = delete;
  TClipGuard& operator=(const TClipGuard&) = delete;

 private:
  ICanvas& fCanvas;
};

}  // namespace gdi
