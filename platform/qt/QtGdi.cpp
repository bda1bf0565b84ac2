/*
 * Implements the Qt back-end of the drawing layer: it turns colours and font descriptions into Qt
 * objects, measures each font once into a process-wide cache, and draws through a QPainter it does
 * not own. Each cached font stores a rounded advance and a glyph index per cp1251 byte. TextOut
 * places glyphs at exactly those advances, so drawn text matches the width the layout measured.
 * TQtCanvas fetches its font from that cache lazily after SetFont. It mirrors the clip stack kept
 * by TCanvasBase onto the painter, and brackets its lifetime with save/restore. TQtImageCanvas
 * owns an image, a painter and a canvas, and Finish tears them down canvas first, then painter.
 */
#include "platform/qt/QtGdi.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QPainterPath>
#include <QRegion>
#include <cmath>

#include "platform/Cp1251.h"

namespace gdi {

QColor ToQColor(TColor c) {
  TColor rgb = ColorToRGB(c);
  return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

// A blank name becomes Times New Roman, and an installed family is returned unchanged. Otherwise
// the name is looked up case-insensitively in kMap, and a mapping is taken only if its target is
// installed. For example, " Arial " trims to "Arial"; if that is missing it becomes "Liberation
// Sans" when that family exists.
QString QtFontFamily(const std::string& name) {
  QString n = QString::fromStdString(cp1251::toUtf8(name)).trimmed();
  if (n.isEmpty()) n = QStringLiteral("Times New Roman");
  if (QFontDatabase::hasFamily(n)) return n;
  // Metric twins of the usual Windows faces, then look-alikes.
  static const struct {
    const char* from;
    const char* to;
  } kMap[] = {
      {"arial", "Liberation Sans"},        {"helvetica", "Liberation Sans"},
      {"times new roman", "Liberation Serif"}, {"times", "Liberation Serif"},
      {"courier new", "Liberation Mono"},  {"courier", "Liberation Mono"},
      {"verdana", "DejaVu Sans"},          {"tahoma", "DejaVu Sans"},
      {"ms sans serif", "Liberation Sans"}, {"microsoft sans serif", "Liberation Sans"},
      {"lucida console", "DejaVu Sans Mono"}, {"consolas", "DejaVu Sans Mono"},
      {"georgia", "DejaVu Serif"},
  };
  QString lower = n.toLower();
  for (const auto& m : kMap)
    if (lower == QLatin1String(m.from) && QFontDatabase::hasFamily(QLatin1String(m.to)))
      return QLatin1String(m.to);
  return n;  // fontconfig picks the nearest installed face
}

QFont ToQFont(const TFontDesc& desc) {
  QFont f(QtFontFamily(desc.Name));
  f.setPixelSize(desc.PixelSize());
  f.setBold(desc.Style & fsBold);
  f.setItalic(desc.Style & fsItalic);
  f.setUnderline(desc.Style & fsUnderline);
  f.setStrikeOut(desc.Style & fsStrikeOut);
  // Kerning is off so that QFontMetrics widths of single characters agree with per-character
  // placement.
  f.setKerning(false);
  return f;
}

// ---------------------------------------------------------------- metrics

TQtFontMetrics& TQtFontMetrics::Instance() {
  // A function-local static, so one cache serves the whole process and is built on first use.
  static TQtFontMetrics inst;
  return inst;
}

void InstallQtScreenMetrics() { SetScreenMetrics(&TQtFontMetrics::Instance()); }

// Entries are never removed and live behind unique_ptr, so returned references stay valid;
// TQtCanvas keeps them as raw pointers. The key uses the requested name, not the resolved family.
const TQtFont& TQtFontMetrics::QtFont(const TFontDesc& desc) {
  // Runs of one section mostly ask for the same font in a row.
  if (fLast && fLast->Info.Desc.SameMetrics(desc)) return *fLast;
  int px = desc.PixelSize();
  std::string key = desc.Name + '\x01' + std::to_string(px) + '\x01' + std::to_string(desc.Style);
  auto it = fCache.find(key);
  if (it != fCache.end()) {
    fLast = it->second.get();
    return *fLast;
  }

  auto q = std::make_unique<TQtFont>();
  q->Info.Desc = desc;
  q->Font = ToQFont(desc);
  q->Raw = QRawFont::fromFont(q->Font);

  QFontMetrics fm(q->Font);
  TFontMetrics& m = q->Info.Metrics;
  m.Ascent = fm.ascent();
  m.Descent = fm.descent();
  m.Height = m.Ascent + m.Descent;
  // For example, with px 16, ascent 15 and descent 4, Height is 19 and InternalLeading is 3; it
  // never goes negative.
  m.InternalLeading = std::max(0, m.Height - px);
  m.ExternalLeading = std::max(0, fm.leading());
  m.Overhang = 0;  // scalable faces report none
  m.AveCharWidth = fm.averageCharWidth();

  // One glyph and one rounded advance per byte. Control characters neither draw nor advance.
  QString all;
  // Index c of this string is the character of byte c, with control bytes replaced by a space.
  // This keeps the 256 glyph indexes aligned with byte values.
  for (int c = 0; c < 256; ++c) all.append(QChar(c < 32 ? u' ' : cp1251::toUnicode(static_cast<unsigned char>(c))));
  QList<quint32> glyphs = q->Raw.isValid() ? q->Raw.glyphIndexesForString(all) : QList<quint32>{};
  QList<QPointF> adv;
  // Advances are used only for a full set of 256 glyphs. Otherwise widths come from QFontMetrics,
  // and Glyph keeps its zero entries.
  if (glyphs.size() == 256) adv = q->Raw.advancesForGlyphIndexes(glyphs);
  int maxW = 0;
  for (int c = 0; c < 256; ++c) {
    int w;
    if (c < 32) {
      w = 0;
      q->Glyph[c] = 0;
    } else if (adv.size() == 256) {
      // std::lround rounds halves away from zero, so an advance of 7.5 becomes 8.
      w = static_cast<int>(std::lround(adv[c].x()));
      q->Glyph[c] = glyphs[c];
    } else {
      w = fm.horizontalAdvance(all.at(c));
    }
    q->Info.Advance[c] = w;
    maxW = std::max(maxW, w);
  }
  m.MaxCharWidth = maxW;
  // This fallback uses the width of 'x' when Qt reports no average.
  if (m.AveCharWidth <= 0) m.AveCharWidth = q->Info.Advance['x'];

  // The pointer is taken before the move into the map; moving the unique_ptr leaves the object in
  // place.
  fLast = q.get();
  fCache.emplace(std::move(key), std::move(q));
  return *fLast;
}

// ---------------------------------------------------------------- canvas

namespace {
// The device, narrowed to the clip the painter already has.
TRect DeviceClip(const QPainter& painter) {
  QPaintDevice* d = painter.device();
  // Without a device, a 32000-pixel square stands in for the bounds.
  TRect dev{0, 0, d ? d->width() : 32000, d ? d->height() : 32000};
  if (painter.hasClipping()) {
    QRect b = painter.clipBoundingRect().toAlignedRect();
    // QRect's right() and bottom() are inclusive, hence the +1. A clip QRect(10,20,100,50) becomes
    // Left 10, Right 110.
    dev = dev.Intersected({b.left(), b.top(), b.right() + 1, b.bottom() + 1});
  }
  return dev;
}
}  // namespace

TQtCanvas::TQtCanvas(QPainter& painter)
    : TCanvasBase(DeviceClip(painter)), fPainter(painter), fHadClip(painter.hasClipping()) {
  // The save here and the restore in the destructor keep pen, brush, font and clip changes from
  // outliving the canvas.
  fPainter.save();
  fPainter.setRenderHint(QPainter::Antialiasing, false);
  fPainter.setRenderHint(QPainter::TextAntialiasing, true);
}

TQtCanvas::~TQtCanvas() { fPainter.restore(); }

void TQtCanvas::SetFont(const TFontDesc& f) {
  TCanvasBase::SetFont(f);
  // The cached pointer is dropped; Current looks the font up again on next use.
  fQt = nullptr;
}

const TQtFont& TQtCanvas::Current() {
  if (!fQt) fQt = &TQtFontMetrics::Instance().QtFont(fFont);
  return *fQt;
}

const TFontInfo& TQtCanvas::FontInfo() { return Current().Info; }

QPen TQtCanvas::MakePen() const {
  if (fPenStyle == TPenStyle::Clear) return QPen(Qt::NoPen);
  QPen p(ToQColor(fPenColor));
  const int width = std::max(1, fPenWidth);
  // Widths below 1 are raised to 1, and width 1 becomes Qt's cosmetic 0-width pen, which is always
  // one device pixel.
  p.setWidth(width == 1 ? 0 : width);  // cosmetic one-pixel pen
  if (fPenStyle == TPenStyle::Dash) p.setStyle(Qt::DashLine);
  if (fPenStyle == TPenStyle::Dot) p.setStyle(Qt::DotLine);
  return p;
}

int TQtFontMetrics::CodePointWidth(const TFontDesc& desc, char32_t cp) {
  const TQtFont& q = QtFont(desc);
  auto it = q.WideAdvance.find(cp);
  // Code points are measured on first use and kept in the font's mutable map, so later calls skip
  // QFontMetrics.
  if (it == q.WideAdvance.end())
    it = q.WideAdvance.emplace(cp, QFontMetrics(q.Font).horizontalAdvance(QString::fromUcs4(&cp, 1))).first;
  return it->second;
}

// Where text of the given width starts and its baseline lies, per the text alignment; fills
// the text cell when the background is opaque.
int TQtCanvas::PlaceText(int& x, int y, int width) {
  const TFontMetrics& m = Current().Info.Metrics;
  switch (fAlign & TA_HORZ_MASK) {
    // x is adjusted in place so the caller draws from the shifted left edge; left alignment leaves
    // it as is.
    case TA_RIGHT: x -= width; break;
    case TA_CENTER: x -= width / 2; break;
    default: break;
  }
  int baseline;
  switch (fAlign & TA_VERT_MASK) {
    case TA_BASELINE: baseline = y; break;
    case TA_BOTTOM: baseline = y - m.Descent; break;
    // Top alignment is the default. With ascent 12, descent 3 and y 100, the baseline is 112 for
    // top and 97 for bottom.
    default: baseline = y + m.Ascent; break;
  }
  if (fBkMode == TBkMode::Opaque)
    fPainter.fillRect(QRect(x, baseline - m.Ascent, width, m.Height), ToQColor(fBrushColor));
  return baseline;
}

void TQtCanvas::CodePointOut(int x, int y, char32_t cp) {
  // The width comes from CodePointWidth rather than the byte table, because cp lies outside the
  // code page.
  const int width = TQtFontMetrics::Instance().CodePointWidth(fFont, cp);
  const int baseline = PlaceText(x, y, width);
  // Through the font with its fallbacks: the face itself rarely has the character.
  fPainter.setFont(Current().Font);
  fPainter.setPen(ToQColor(fTextColor));
  fPainter.drawText(QPointF(x, baseline), QString::fromUcs4(&cp, 1));
  Decorate(x, baseline, width);
}

void TQtCanvas::TextOut(int x, int y, std::string_view text) {
  if (text.empty()) return;
  const TQtFont& q = Current();
  int width = q.Info.TextWidth(text);
  const int baseline = PlaceText(x, y, width);

  QList<quint32> glyphs;
  QList<QPointF> pos;
  glyphs.reserve(static_cast<qsizetype>(text.size()));
  pos.reserve(static_cast<qsizetype>(text.size()));
  // xx is relative to the run origin. For "ab", 'a' sits at 0 and 'b' at Advance['a']; bytes
  // without a glyph still advance.
  int xx = 0;
  for (unsigned char c : text) {
    if (c >= 32 && q.Glyph[c] != 0) {
      glyphs.append(q.Glyph[c]);
      pos.append(QPointF(xx, 0));
    }
    xx += q.Info.Advance[c];
  }
  // Glyph runs are painted with the pen colour, so the pen is set before drawing.
  fPainter.setPen(ToQColor(fTextColor));
  if (!glyphs.isEmpty()) {
    QGlyphRun run;
    run.setRawFont(q.Raw);
    run.setGlyphIndexes(glyphs);
    run.setPositions(pos);
    fPainter.drawGlyphRun(QPointF(x, baseline), run);
  }
  Decorate(x, baseline, width);
}

// Underline and strike-out over the whole measured width, like GDI.
void TQtCanvas::Decorate(int x, int baseline, int width) {
  if (!(fFont.Style & (fsUnderline | fsStrikeOut))) return;
  const TFontMetrics& m = Current().Info.Metrics;
  // Line thickness is one fourteenth of the pixel size, at least 1; a 28-pixel font gives 2.
  int th = std::max(1, fFont.PixelSize() / 14);
  QColor col = ToQColor(fTextColor);
  if (fFont.Style & fsUnderline)
    fPainter.fillRect(QRect(x, baseline + std::max(1, m.Descent / 3), width, th), col);
  if (fFont.Style & fsStrikeOut)
    fPainter.fillRect(QRect(x, baseline - m.Ascent / 3, width, th), col);
}

void TQtCanvas::TextOutClipped(const TRect& clip, int x, int y, std::string_view text) {
  // The clip is pushed and popped around the call, so the previous clip is back afterwards.
  PushClipRect(clip);
  TextOut(x, y, text);
  PopClip();
}

void TQtCanvas::FillRect(const TRect& r) {
  if (r.IsEmpty()) return;
  fPainter.fillRect(QRect(r.Left, r.Top, r.Width(), r.Height()), ToQColor(fBrushColor));
}

void TQtCanvas::FrameRect(const TRect& r) {
  if (r.IsEmpty()) return;
  QColor c = ToQColor(fBrushColor);
  // Four one-pixel strips in the brush colour. Right and Bottom are exclusive, so the far edges
  // lie at Right-1 and Bottom-1.
  fPainter.fillRect(QRect(r.Left, r.Top, r.Width(), 1), c);
  fPainter.fillRect(QRect(r.Left, r.Bottom - 1, r.Width(), 1), c);
  fPainter.fillRect(QRect(r.Left, r.Top, 1, r.Height()), c);
  fPainter.fillRect(QRect(r.Right - 1, r.Top, 1, r.Height()), c);
}

void TQtCanvas::Rectangle(const TRect& r) {
  if (r.IsEmpty()) return;
  // The fill goes first so the outline is drawn on top of it.
  if (fBrushStyle == TBrushStyle::Solid) FillRect(r);
  if (fPenStyle != TPenStyle::Clear) {
    fPainter.setPen(MakePen());
    fPainter.setBrush(Qt::NoBrush);
    // A stroked QRect covers its size plus the pen width, so shrinking by one keeps a one-pixel
    // outline inside r.
    fPainter.drawRect(QRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1));
  }
}

void TQtCanvas::Ellipse(const TRect& r) {
  if (r.IsEmpty()) return;
  fPainter.setPen(MakePen());
  fPainter.setBrush(fBrushStyle == TBrushStyle::Solid ? QBrush(ToQColor(fBrushColor)) : QBrush(Qt::NoBrush));
  fPainter.drawEllipse(QRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1));
}

void TQtCanvas::MoveTo(int x, int y) { fPenPos = {x, y}; }

void TQtCanvas::LineTo(int x, int y) {
  // GDI leaves out the end point; do the same for straight lines so edges meet exactly.
  int ex = x, ey = y;
  // For example, MoveTo(10,5) then LineTo(20,5) draws to (19,5). Diagonal lines keep their end
  // point.
  if (fPenPos.Y == y && fPenPos.X != x) ex += x > fPenPos.X ? -1 : 1;
  else if (fPenPos.X == x && fPenPos.Y != y) ey += y > fPenPos.Y ? -1 : 1;
  // A zero-length line draws nothing, but the pen position still moves.
  if (fPenStyle != TPenStyle::Clear && (fPenPos.X != x || fPenPos.Y != y)) {
    fPainter.setPen(MakePen());
    fPainter.drawLine(fPenPos.X, fPenPos.Y, ex, ey);
  }
  fPenPos = {x, y};
}

void TQtCanvas::Polygon(const std::vector<TPoint>& pts) {
  // Fewer than two points draw nothing.
  if (pts.size() < 2) return;
  QPolygon poly;
  for (const auto& p : pts) poly << QPoint(p.X, p.Y);
  fPainter.setPen(MakePen());
  fPainter.setBrush(fBrushStyle == TBrushStyle::Solid ? QBrush(ToQColor(fBrushColor)) : QBrush(Qt::NoBrush));
  fPainter.drawPolygon(poly, Qt::OddEvenFill);
}

namespace {
QPainterPath ShapePath(const TRegion::TShape& s) {
  QPainterPath p;
  switch (s.Kind) {
    case TRegion::TShapeKind::Rect:
      p.addRect(QRectF(s.Box.Left, s.Box.Top, s.Box.Width(), s.Box.Height()));
      break;
    case TRegion::TShapeKind::Ellipse:
      p.addEllipse(QRectF(s.Box.Left, s.Box.Top, s.Box.Width(), s.Box.Height()));
      break;
    case TRegion::TShapeKind::Polygon: {
      QPolygonF poly;
      for (const auto& pt : s.Points) poly << QPointF(pt.X, pt.Y);
      p.addPolygon(poly);
      // The fill rule is set only for polygons; rectangles and ellipses keep the path's default.
      p.closeSubpath();
      p.setFillRule(s.Fill == TFillMode::Winding ? Qt::WindingFill : Qt::OddEvenFill);
      break;
    }
  }
  return p;
}
}  // namespace

void TQtCanvas::FillRegion(const TRegion& rgn, TColor c) {
  QColor col = ToQColor(c);
  // Rectangle-only regions are combined exactly as QRegion and filled one rectangle at a time.
  // Other regions fall back to a painter path. Steps apply in order, so a subtraction before any
  // union removes nothing.
  if (rgn.OnlyRects()) {
    QRegion q;
    for (const auto& st : rgn.Steps()) {
      QRect r(st.Shape.Box.Left, st.Shape.Box.Top, st.Shape.Box.Width(), st.Shape.Box.Height());
      // Empty rectangles are skipped so they neither add nor subtract anything.
      if (r.isEmpty()) continue;
      q = st.Subtract ? q.subtracted(r) : q.united(r);
    }
    for (const QRect& r : q) fPainter.fillRect(r, col);
    return;
  }
  QPainterPath path;
  for (const auto& st : rgn.Steps()) {
    QPainterPath s = ShapePath(st.Shape);
    path = st.Subtract ? path.subtracted(s) : path.united(s);
  }
  fPainter.fillPath(path, col);
}

QImage ToQImage(const TBitmap& bmp) {
  if (bmp.Empty()) return {};
  QImage img(reinterpret_cast<const uchar*>(bmp.Pixels().data()), bmp.Width(), bmp.Height(),
             static_cast<qsizetype>(bmp.Width()) * 4, QImage::Format_ARGB32);
  // copy() detaches the result from bmp's buffer, which the wrapping QImage only borrowed.
  return img.copy();
}

TBitmap FromQImage(const QImage& img) {
  if (img.isNull()) return {};
  // Rows are copied one at a time because scanLine addresses each row by Qt's own line stride.
  QImage src = img.convertToFormat(QImage::Format_ARGB32);
  TBitmap b(src.width(), src.height());
  for (int y = 0; y < src.height(); ++y) {
    const auto* line = reinterpret_cast<const std::uint32_t*>(src.constScanLine(y));
    std::copy(line, line + src.width(), b.Scanline(y));
  }
  return b;
}

void TQtCanvas::DrawBitmap(int x, int y, const TBitmap& bmp) {
  if (bmp.Empty()) return;
  // Wraps the pixels without copying; the picture outlives the call.
  QImage img(reinterpret_cast<const uchar*>(bmp.Pixels().data()), bmp.Width(), bmp.Height(),
             static_cast<qsizetype>(bmp.Width()) * 4, QImage::Format_ARGB32);
  // The wrapping QImage borrows bmp's pixels only for the duration of this call.
  fPainter.drawImage(QPoint(x, y), img);
}

void TQtCanvas::StretchBitmap(const TRect& dest, const TBitmap& bmp) {
  if (bmp.Empty() || dest.IsEmpty()) return;
  QImage img(reinterpret_cast<const uchar*>(bmp.Pixels().data()), bmp.Width(), bmp.Height(),
             static_cast<qsizetype>(bmp.Width()) * 4, QImage::Format_ARGB32);
  fPainter.drawImage(QRect(dest.Left, dest.Top, dest.Width(), dest.Height()), img);
}

void TQtCanvas::ApplyClip() {
  const TRect& r = fClips.back();
  // At the bottom of the stack, a painter that had no clip of its own gets clipping switched off
  // rather than clipped to the device. Otherwise the top rectangle replaces the painter's clip,
  // with negative sizes clamped to 0.
  if (fClips.size() == 1 && !fHadClip) {
    fPainter.setClipping(false);
    return;
  }
  fPainter.setClipRect(QRect(r.Left, r.Top, std::max(0, r.Width()), std::max(0, r.Height())));
}

void TQtCanvas::PushClipRect(const TRect& r) {
  TCanvasBase::PushClipRect(r);
  ApplyClip();
}

void TQtCanvas::PopClip() {
  TCanvasBase::PopClip();
  ApplyClip();
}

// ---------------------------------------------------------------- offscreen picture

TQtImageCanvas::TQtImageCanvas(int width, int height, TColor background)
    : fImage(std::max(1, width), std::max(1, height), QImage::Format_RGB32) {
  // 3780 dots per metre is 96 / 0.0254 rounded.
  fImage.setDotsPerMeterX(3780);  // 96 DPI
  fImage.setDotsPerMeterY(3780);
  fImage.fill(ToQColor(background));
  fPainter = std::make_unique<QPainter>(&fImage);
  fCanvas = std::make_unique<TQtCanvas>(*fPainter);
}

TQtImageCanvas::~TQtImageCanvas() { Finish(); }

const QImage& TQtImageCanvas::Finish() {
  // The canvas goes first because its destructor restores the painter; the painter ends after.
  // Null pointers make repeated calls, such as from the destructor, do nothing.
  fCanvas.reset();
  if (fPainter) {
    fPainter->end();
    fPainter.reset();
  }
  return fImage;
}

// Painting is ended first so the saved image is complete.
bool TQtImageCanvas::SavePng(const QString& path) { return Finish().save(path, "PNG"); }

}  // namespace gdi
