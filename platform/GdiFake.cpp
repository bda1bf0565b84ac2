/*
 * Implements the region tests, the fixed-advance test metrics, the recording canvas and the
 * process-wide switch for screen metrics. ScreenMetrics returns whichever provider
 * SetScreenMetrics last installed, and otherwise one shared TFakeMetrics. TFakeMetrics builds one
 * TFontInfo per face, pixel size and style, and keeps it so that repeated requests return the same
 * reference. TRecordingCanvas keeps its state through TCanvasBase and measures text with its own
 * provider or the screen one. It appends one TCanvasCall per drawing or clip call, each holding a
 * snapshot of the font, brush, mode, alignment and clip in force, and Describe and Dump turn these
 * into text.
 */
#include "platform/GdiFake.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/Cp1251.h"

namespace gdi {

// ---------------------------------------------------------------- screen metrics

namespace {
// Null means no back-end is installed; being atomic, the load and the exchange below never see a
// half-written pointer.
std::atomic<IFontMetricsProvider*> gScreen{nullptr};

IFontMetricsProvider& DefaultScreen() {
  // Built on first use and shared by every caller while no provider is installed.
  static TFakeMetrics fake;
  return fake;
}
}  // namespace

IFontMetricsProvider& ScreenMetrics() {
  IFontMetricsProvider* p = gScreen.load();
  return p ? *p : DefaultScreen();
}

// Returning the old provider lets a caller such as TScreenMetricsGuard put it back.
IFontMetricsProvider* SetScreenMetrics(IFontMetricsProvider* p) { return gScreen.exchange(p); }

// ---------------------------------------------------------------- regions

bool TRegion::ShapeContains(const TShape& s, int x, int y) {
  // A point stands for the pixel whose top-left corner is (x, y); the ellipse and polygon tests
  // use its centre (x+0.5, y+0.5).
  switch (s.Kind) {
    case TShapeKind::Rect:
      return s.Box.Contains(x, y);
    case TShapeKind::Ellipse: {
      // Testing the box first also keeps a zero width or height away from the divisions below.
      if (!s.Box.Contains(x, y)) return false;
      // Pixel centres inside the inscribed ellipse.
      double rx = s.Box.Width() / 2.0, ry = s.Box.Height() / 2.0;
      double cx = s.Box.Left + rx, cy = s.Box.Top + ry;
      // Example: box (0,0)-(10,10) gives centre (5,5) and radii 5. Pixel (0,0) has offsets
      // (-0.9,-0.9), whose squares sum to 1.62 > 1, so the corner pixel is outside.
      double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
      return dx * dx + dy * dy <= 1.0;
    }
    case TShapeKind::Polygon: {
      const auto& p = s.Points;
      // Fewer than three points enclose nothing, which matches IsEmpty.
      if (p.size() < 3) return false;
      double px = x + 0.5, py = y + 0.5;
      int winding = 0;
      bool odd = false;
      // Casts a ray from the pixel centre toward +x. j trails i, so every edge, including the
      // closing edge from last to first, is visited once.
      for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
        double xi = p[i].X, yi = p[i].Y, xj = p[j].X, yj = p[j].Y;
        // Only edges that straddle the horizontal line through the centre count. Horizontal edges
        // never do, so yi - yj below is never zero.
        if ((yi > py) != (yj > py)) {
          double xc = xj + (py - yj) * (xi - xj) / (yi - yj);
          if (px < xc) {
            odd = !odd;
            // Upward and downward crossings count with opposite signs, so Winding fills
            // overlapping loops that Alternate (even-odd) leaves empty.
            winding += yi > yj ? 1 : -1;
          }
        }
      }
      return s.Fill == TFillMode::Winding ? winding != 0 : odd;
    }
  }
  return false;
}

bool TRegion::Contains(int x, int y) const {
  // Steps replay in order: an add takes the point in, a later subtract removes it, and a later add
  // can take it back. Example: add (0,0)-(10,10), subtract (2,2)-(8,8), add (4,4)-(6,6); then
  // (5,5) ends inside and (3,3) outside.
  bool in = false;
  for (const auto& st : fSteps) {
    if (st.Subtract) {
      if (in && ShapeContains(st.Shape, x, y)) in = false;
    } else if (!in && ShapeContains(st.Shape, x, y)) {
      in = true;
    }
  }
  return in;
}

TRect TRegion::Bounds() const {
  // Subtractions are skipped, so the box can be larger than what remains; with no non-empty added
  // shape the result is the default all-zero rect.
  bool any = false;
  TRect b;
  for (const auto& st : fSteps) {
    if (st.Subtract) continue;
    TRect r = st.Shape.Box;
    if (st.Shape.Kind == TShapeKind::Polygon) {
      if (st.Shape.Points.empty()) continue;
      // A polygon's box spans its points, with Right and Bottom at the largest coordinates.
      // Example: (0,0),(10,0),(0,5) gives (0,0)-(10,5). Points that all share one x or one y give
      // an empty box, which is skipped.
      r = {st.Shape.Points[0].X, st.Shape.Points[0].Y, st.Shape.Points[0].X, st.Shape.Points[0].Y};
      for (const auto& pt : st.Shape.Points) {
        r.Left = std::min(r.Left, pt.X);
        r.Top = std::min(r.Top, pt.Y);
        r.Right = std::max(r.Right, pt.X);
        r.Bottom = std::max(r.Bottom, pt.Y);
      }
    }
    if (r.IsEmpty()) continue;
    if (!any) {
      b = r;
      any = true;
    } else {
      b = {std::min(b.Left, r.Left), std::min(b.Top, r.Top), std::max(b.Right, r.Right),
           std::max(b.Bottom, r.Bottom)};
    }
  }
  return b;
}

bool TRegion::IsEmpty() const {
  // Cheap check: nothing added, or every added shape empty. A region emptied by
  // subtraction is reported as not empty, which only costs a useless fill.
  for (const auto& st : fSteps)
    if (!st.Subtract) {
      // A polygon with fewer than three points counts as empty, since ShapeContains never includes
      // a point for it.
      if (st.Shape.Kind == TShapeKind::Polygon ? st.Shape.Points.size() >= 3 : !st.Shape.Box.IsEmpty())
        return false;
    }
  return true;
}

bool TRegion::OnlyRects() const {
  // Also true for a region with no steps; subtracted shapes are checked as well as added ones.
  return std::all_of(fSteps.begin(), fSteps.end(),
                     [](const TStep& s) { return s.Shape.Kind == TShapeKind::Rect; });
}

// ---------------------------------------------------------------- fake metrics

void TFakeMetrics::SetCharAdvance(unsigned char c, int width) {
  // The override applies to every face, size and style.
  fOverrides[c] = width;
  // Cached infos were built without the new width, so clearing makes the next request rebuild with
  // it.
  fCache.clear();
}

const TFontInfo& TFakeMetrics::FontInfo(const TFontDesc& desc) {
  // Counts cache hits as well as builds, readable through Requests.
  ++fRequests;
  int px = desc.PixelSize();
  // Colour and charset are left out of the key, so fonts that differ only in those share one
  // entry, as SameMetrics treats them alike.
  std::string key = desc.Name + '\x01' + std::to_string(px) + '\x01' + std::to_string(desc.Style);
  auto it = fCache.find(key);
  if (it != fCache.end()) return *it->second;

  auto fi = std::make_unique<TFontInfo>();
  fi->Desc = desc;
  // Example: Size 12 pt gives px = 16, so adv = 16 * 50 / 100 = 8 with the default config, Descent
  // = 4, Ascent = 12 and Height = 16. Tiny fonts still advance at least 1.
  int adv = std::max(1, px * fConfig.AdvancePercent / 100);
  if (desc.Style & fsBold) adv += fConfig.BoldExtra;
  fi->Advance.fill(adv);
  // Overrides replace the bold-adjusted width, so BoldExtra does not widen an overridden
  // character.
  for (auto [c, w] : fOverrides) fi->Advance[c] = w;
  TFontMetrics& m = fi->Metrics;
  m.Descent = std::max(1, px / 4);
  m.Ascent = px - m.Descent;
  m.Height = px;
  m.InternalLeading = 0;
  m.ExternalLeading = fConfig.ExternalLeading;
  m.Overhang = (desc.Style & fsItalic) ? fConfig.ItalicOverhang : 0;
  m.AveCharWidth = adv;
  // Includes overridden widths, so one wide override raises MaxCharWidth for every font.
  m.MaxCharWidth = *std::max_element(fi->Advance.begin(), fi->Advance.end());
  // The reference is taken before the move. The TFontInfo stays at the same address inside its
  // unique_ptr, so the reference still holds after the insert.
  const TFontInfo& ref = *fi;
  fCache.emplace(std::move(key), std::move(fi));
  return ref;
}

// ---------------------------------------------------------------- recording canvas

namespace {
// Unknown kinds print "?".
const char* KindName(TCanvasCall::TKind k) {
  using K = TCanvasCall::TKind;
  switch (k) {
    case K::TextOut: return "TextOut";
    case K::TextOutClipped: return "TextOutClipped";
    case K::CodePointOut: return "CodePointOut";
    case K::FillRect: return "FillRect";
    case K::FrameRect: return "FrameRect";
    case K::Rectangle: return "Rectangle";
    case K::Ellipse: return "Ellipse";
    case K::MoveTo: return "MoveTo";
    case K::LineTo: return "LineTo";
    case K::Polygon: return "Polygon";
    case K::FillRegion: return "FillRegion";
    case K::DrawBitmap: return "DrawBitmap";
    case K::StretchBitmap: return "StretchBitmap";
    case K::PushClip: return "PushClip";
    case K::PopClip: return "PopClip";
  }
  return "?";
}

std::string RectText(const TRect& r) {
  char b[64];
  std::snprintf(b, sizeof b, "(%d,%d)-(%d,%d)", r.Left, r.Top, r.Right, r.Bottom);
  return b;
}
}  // namespace

std::string TCanvasCall::Describe() const {
  using K = TKind;
  std::string s = KindName(Kind);
  char b[96];
  switch (Kind) {
    case K::TextOut:
    case K::TextOutClipped:
    case K::CodePointOut:
      std::snprintf(b, sizeof b, " %d,%d '", X, Y);
      s += b;
      s += Text;
      s += "' " + Font.Name;
      // ColorToRGB prints system colours as resolved RGB, for example clWindowText as #000000.
      // %06X prints the 0x00BBGGRR value, so clRed shows as 0000FF.
      std::snprintf(b, sizeof b, " %dpx%s%s%s #%06X%s", Font.PixelSize(), (Font.Style & fsBold) ? " b" : "",
                    (Font.Style & fsItalic) ? " i" : "", (Font.Style & fsUnderline) ? " u" : "",
                    static_cast<unsigned>(ColorToRGB(Color)), BkMode == TBkMode::Opaque ? " opaque" : "");
      s += b;
      if (Kind == K::TextOutClipped) s += " clip " + RectText(Rect);
      break;
    case K::MoveTo:
    case K::LineTo:
    case K::DrawBitmap:
      std::snprintf(b, sizeof b, " %d,%d", X, Y);
      s += b;
      if (Kind == K::DrawBitmap) {
        std::snprintf(b, sizeof b, " %dx%d", BitmapSize.cx, BitmapSize.cy);
        s += b;
      } else {
        std::snprintf(b, sizeof b, " #%06X", static_cast<unsigned>(ColorToRGB(Color)));
        s += b;
      }
      break;
    case K::Polygon:
      for (const auto& p : Points) {
        std::snprintf(b, sizeof b, " %d,%d", p.X, p.Y);
        s += b;
      }
      break;
    case K::PopClip:
      break;
    default:
      // FillRegion prints its region's bounds; the other kinds that reach here print their Rect.
      s += ' ' + RectText(Kind == K::FillRegion ? Region.Bounds() : Rect);
      if (Kind != K::PushClip) {
        std::snprintf(b, sizeof b, " #%06X", static_cast<unsigned>(ColorToRGB(Color)));
        s += b;
      }
      break;
  }
  return s;
}

// The device rect (0,0)-(width,height) becomes the bottom clip, which is never popped.
TRecordingCanvas::TRecordingCanvas(IFontMetricsProvider* metrics, int width, int height)
    : TCanvasBase({0, 0, width, height}), fMetrics(metrics) {}

void TRecordingCanvas::SetFont(const TFontDesc& f) {
  TCanvasBase::SetFont(f);
  // Drops the cached metrics so that the next FontInfo measures the new font.
  fInfo = nullptr;
}

const TFontInfo& TRecordingCanvas::FontInfo() {
  // On each rebuild the provider is the one given to the constructor, or else whichever screen
  // metrics are installed at that moment.
  if (!fInfo) fInfo = &(fMetrics ? *fMetrics : ScreenMetrics()).FontInfo(fFont);
  return *fInfo;
}

// Each record starts from a snapshot of the current state, so later state changes leave recorded
// calls as they were.
TCanvasCall TRecordingCanvas::Make(TCanvasCall::TKind k) const {
  TCanvasCall c;
  c.Kind = k;
  c.Font = fFont;
  c.BrushColor = fBrushColor;
  c.BkMode = fBkMode;
  c.Align = fAlign;
  c.Clip = ClipBox();
  return c;
}

void TRecordingCanvas::TextOut(int x, int y, std::string_view text) {
  auto c = Make(TCanvasCall::TKind::TextOut);
  c.X = x;
  c.Y = y;
  c.Text = std::string(text);
  c.Color = fTextColor;
  fCalls.push_back(std::move(c));
}

void TRecordingCanvas::CodePointOut(int x, int y, char32_t cp) {
  auto c = Make(TCanvasCall::TKind::CodePointOut);
  c.X = x;
  c.Y = y;
  // The character is stored as UTF-8, since code page 1251 cannot hold it.
  cp1251::appendUtf8(c.Text, cp);
  c.Color = fTextColor;
  fCalls.push_back(std::move(c));
}

void TRecordingCanvas::TextOutClipped(const TRect& clip, int x, int y, std::string_view text) {
  auto c = Make(TCanvasCall::TKind::TextOutClipped);
  c.X = x;
  c.Y = y;
  c.Rect = clip;
  c.Text = std::string(text);
  c.Color = fTextColor;
  fCalls.push_back(std::move(c));
}

void TRecordingCanvas::RecordShape(TCanvasCall::TKind k, const TRect& r, TColor color) {
  auto c = Make(k);
  c.Rect = r;
  c.Color = color;
  fCalls.push_back(std::move(c));
}

void TRecordingCanvas::FillRect(const TRect& r) { RecordShape(TCanvasCall::TKind::FillRect, r, fBrushColor); }

void TRecordingCanvas::FrameRect(const TRect& r) { RecordShape(TCanvasCall::TKind::FrameRect, r, fBrushColor); }

// Outlined shapes record the pen colour, while FillRect and FrameRect record the brush colour.
void TRecordingCanvas::Rectangle(const TRect& r) { RecordShape(TCanvasCall::TKind::Rectangle, r, fPenColor); }

void TRecordingCanvas::Ellipse(const TRect& r) { RecordShape(TCanvasCall::TKind::Ellipse, r, fPenColor); }

void TRecordingCanvas::MoveTo(int x, int y) {
  fPenPos = {x, y};
  auto c = Make(TCanvasCall::TKind::MoveTo);
  c.X = x;
  c.Y = y;
  c.Color = fPenColor;
  fCalls.push_back(std::move(c));
}

void TRecordingCanvas::LineTo(int x, int y) {
  auto c = Make(TCanvasCall::TKind::LineTo);
  c.X = x;
  c.Y = y;
  // Rect holds the segment from the previous pen position to the end point. The pen then moves, so
  // consecutive LineTo calls chain.
  c.Rect = {fPenPos.X, fPenPos.Y, x, y};
  c.Color = fPenColor;
  fPenPos = {x, y};
  fCalls.push_back(std::move(c));
}

void TRecordingCanvas::Polygon(const std::vector<TPoint>& pts) {
  auto c = Make(TCanvasCall::TKind::Polygon);
  c.Points = pts;
  // Polygon records the brush colour, not the pen.
  c.Color = fBrushColor;
  fCalls.push_back(std::move(c));
}

void TRecordingCanvas::FillRegion(const TRegion& rgn, TColor color) {
  auto c = Make(TCanvasCall::TKind::FillRegion);
  c.Region = rgn;
  c.Rect = rgn.Bounds();
  c.Color = color;
  fCalls.push_back(std::move(c));
}

void TRecordingCanvas::DrawBitmap(int x, int y, const TBitmap& bmp) {
  auto c = Make(TCanvasCall::TKind::DrawBitmap);
  c.X = x;
  c.Y = y;
  c.BitmapSize = {bmp.Width(), bmp.Height()};
  c.Rect = {x, y, x + bmp.Width(), y + bmp.Height()};
  fCalls.push_back(std::move(c));
}

void TRecordingCanvas::StretchBitmap(const TRect& dest, const TBitmap& bmp) {
  auto c = Make(TCanvasCall::TKind::StretchBitmap);
  c.X = dest.Left;
  c.Y = dest.Top;
  c.Rect = dest;
  c.BitmapSize = {bmp.Width(), bmp.Height()};
  fCalls.push_back(std::move(c));
}

void TRecordingCanvas::PushClipRect(const TRect& r) {
  // The base push runs first, so the call's Clip is already the intersected box while Rect keeps
  // the rectangle as requested.
  TCanvasBase::PushClipRect(r);
  auto c = Make(TCanvasCall::TKind::PushClip);
  c.Rect = r;
  fCalls.push_back(std::move(c));
}

void TRecordingCanvas::PopClip() {
  // Recorded even when the base ignores an unbalanced pop, so the log shows every call.
  TCanvasBase::PopClip();
  fCalls.push_back(Make(TCanvasCall::TKind::PopClip));
}

std::vector<std::string> TRecordingCanvas::Texts() const {
  std::vector<std::string> out;
  for (const auto& c : fCalls)
    if (c.Kind == TCanvasCall::TKind::TextOut || c.Kind == TCanvasCall::TKind::TextOutClipped)
      out.push_back(c.Text);
  return out;
}

std::string TRecordingCanvas::Dump() const {
  std::string s;
  for (const auto& c : fCalls) {
    // Each call takes one Describe line ended by a newline, so an empty log gives an empty string.
    s += c.Describe();
    s += '\n';
  }
  return s;
}

}  // namespace gdi
