/*
 * Lays out the document, sizes the panel and scroll bars around it, keeps the reading place across
 * re-layouts, and drives the automatic scrolling the input unit starts. Layout saves the position
 * as a section index plus offset and runs the section list's layout with DontDraw set.
 * DoScrollBars then picks the bars, sizes the panel and passes the vertical offset between the bar
 * and the section list's YOff. ScrollTo is where a vertical offset is clamped and applied. Bar
 * signals reach it through VScrolled, and fScrollBarsChanging and signal blockers keep it from
 * re-entering. ChooseScrollBars and AutoScrollStep hold the plain arithmetic.
 */
#include "viewer/HtmlPane.h"

#include <QSignalBlocker>
#include <algorithm>
#include <cstdlib>

#include "viewer/HtmlPaneParts.h"
#include "viewer/HtmlPaneScroll.h"

// THtmlPane: layout, the scroll bars, reading positions and automatic scrolling (selecting
// past the panel's edge, the middle button).

using htmlpane::TFinally;

// ---------------------------------------------------------------- layout and scroll bars

void THtmlPane::Layout() {
  // fProcessing stops a layout from starting inside another one; TFinally clears it even when an
  // exception passes.
  if (fProcessing) return;
  SetProcessing(true);
  TFinally Done([this] { SetProcessing(false); });
  RelayoutKeepingPosition();
  Invalidate();
}

void THtmlPane::RelayoutKeepingPosition() {
  // The place is held as section plus offset, which survives the height changes: text 50 pixels
  // into section 3 stays at the top after the layout.
  const TPanePosition P = Position();
  DoLogic();
  SetPosition(P);
}

void THtmlPane::DoLogic() {
  ScrollWidth = 0;
  const bool OldDontDraw = DontDraw;
  // DontDraw keeps the mouse handlers and painting off the sections while they are rebuilt.
  // TFinally restores it and sizes the bars even if layout throws.
  DontDraw = true;
  TFinally Done([&] {
    DontDraw = OldDontDraw;
    DoScrollBars();
  });
  const int Border = fBorderStyle == htNone ? 1 : 3;
  const bool Vert = fScrollBars == ssVertical || fScrollBars == ssBoth;
  // The width left for text is the pane less the border, both side margins and a possible vertical
  // bar, never below 1. For example, 800 − 3 − 2·10 − 16 = 761.
  int W = width() - Border - 2 * FMarginWidthX - (Vert ? sbWidth : 0);
  W = std::max(W, 1);
  TSectionList& L = *fSectionList;
  L.ClientHeight = height();
  L.MarginHeight = FMarginHeightX;
  fPictures.Animator.BeginLayout();
  TFinally EndLayout([this] { fPictures.Animator.EndLayout(); });
  int Curs = 0;
  MaxVertical = 0;
  const int H = L.DoLogic(MeasureCanvas(), FMarginHeightX, W, ScrollWidth, Curs);
  ++fLayoutCount;
  // The scroll height adds both vertical margins when vertical bars are allowed and one otherwise:
  // content 1000 with margin 5 gives 1010 or 1005.
  MaxVertical = Vert ? H + 2 * FMarginHeightX : H + FMarginHeightX;
  ScrollWidth += 2 * FMarginWidthX;
  if (fPaintPanel->cursor().shape() == Qt::IBeamCursor) fOwnCursor = Qt::IBeamCursor;
}

void THtmlPane::DoScrollBars() {
  const bool Old = fScrollBarsChanging;
  // The old value is saved, so nested calls do not clear the flag early; VScrolled and HScrolled
  // ignore signals while it is set.
  fScrollBarsChanging = true;
  TFinally Done([&] { fScrollBarsChanging = Old; });
  const int B = fBorderStyle != htNone ? 1 : 0, W2 = 2 * B;
  const int Wd = width(), Ht = height();
  ScrollWidth = std::min(ScrollWidth, MaxHScroll);
  const auto [VBar, HBar, VShown] = ChooseScrollBars(
      fScrollBars, (fOptions & htShowVScroll) != 0, Wd, Ht, W2, sbWidth, ScrollWidth, MaxVertical);
  // The panel narrows whenever the vertical bar is shown, even when it is disabled.
  const int Wid = VShown ? Wd - sbWidth : Wd;
  const int PW = std::max(0, Wid - W2);
  const int PH = std::max(0, Ht - W2 - (HBar ? sbWidth : 0));
  fPaintPanel->setGeometry(B, B, PW, PH);
  fBorderShown = B != 0;

  {
    QSignalBlocker Blk(fHScrollBar);
    fHScrollBar->setGeometry(B, Ht - sbWidth - B, std::max(0, Wid - W2), sbWidth);
    fHScrollBar->setPageStep(std::max(1, Wid - 20));
    // The horizontal range is the content width beyond the panel width, or 0 with no horizontal
    // bar.
    fHScrollBar->setRange(0, HBar ? std::max(0, std::max(ScrollWidth, PW) - PW) : 0);
    fHScrollBar->setVisible(HBar);
  }
  {
    QSignalBlocker Blk(fVScrollBar);
    // YOff is read before setRange, because setRange can clamp the bar's value. setValue then puts
    // it back, clamped to the new range.
    const int Pos = fSectionList->YOff;
    fVScrollBar->setGeometry(Wd - sbWidth - B, B, sbWidth, PH);
    fVScrollBar->setPageStep(std::max(1, PH - 16));
    fVScrollBar->setRange(0, VBar ? std::max(0, MaxVertical - PH) : 0);
    fVScrollBar->setValue(Pos);
    fVScrollBar->setEnabled(VBar);
    fVScrollBar->setVisible(VShown);
  }
  // The section list follows the clamped value, so a document that got shorter does not stay
  // scrolled past its end.
  fSectionList->SetYOffset(fVScrollBar->value());
  update();
  fPaintPanel->update();
}

int THtmlPane::VScrollBarPosition() const { return fSectionList->YOff; }

void THtmlPane::SetVScrollBarPosition(int Value) {
  // Clamped to the bar's maximum, and ScrollTo runs only when the offset really changes.
  Value = std::clamp(Value, 0, std::max(0, fVScrollBar->maximum()));
  if (Value != VScrollBarPosition()) ScrollTo(Value);
}

int THtmlPane::HScrollBarPosition() const { return fHScrollBar->value(); }

void THtmlPane::SetHScrollBarPosition(int Value) {
  // The blocker keeps HScrolled, with its setFocus, from running on changes made in code.
  QSignalBlocker Blk(fHScrollBar);
  fHScrollBar->setValue(std::clamp(Value, 0, fHScrollBar->maximum()));
  fPaintPanel->update();
}

void THtmlPane::ScrollTo(int Y) {
  // The top can go at most to MaxVertical less the panel height: 1000 and 400 allow 0 to 600. A
  // document shorter than the panel stays at 0.
  Y = std::clamp(Y, 0, std::max(0, MaxVertical - PanelHeight()));
  {
    QSignalBlocker Blk(fVScrollBar);
    fVScrollBar->setValue(Y);
  }
  fSectionList->SetYOffset(Y);
  fPaintPanel->update();
}

void THtmlPane::VScrolled(int Value) {
  if (fScrollBarsChanging) return;
  ScrollTo(Value);
}

void THtmlPane::HScrolled(int) {
  if (fScrollBarsChanging) return;
  // HScrollBarPosition reads the bar itself, so a repaint is all that follows a horizontal move.
  setFocus();
  fPaintPanel->update();
}

TPanePosition THtmlPane::Position() {
  int Top = 0, Index = 0;
  const int Pos = VScrollBarPosition();
  TSectionBase* S = fSectionList->FindSectionAtPosition(Pos, Top, Index);
  // With no section at the scroll offset, such as on an empty page, the place is 0.
  if (!S) return 0;
  return MakePanePosition(Index, Pos - Top);
}

void THtmlPane::SetPosition(TPanePosition Value) {
  if (Value < 0) return;
  const std::int64_t Index = Value >> 32;
  // Bit 31 of the low half is dropped; only the low 31 bits give the offset.
  const int Offset = static_cast<int>(Value & 0x7FFFFFFF);
  const int Count = fSectionList->Count();
  // An index past the current sections is ignored, and the view stays where it is.
  if (Index >= Count) return;
  long long Top = 0;
  // The heights of the sections before Index are added: index 3 sums sections 0, 1 and 2, and the
  // bound never goes past the second-to-last section.
  for (int I = 0; I <= std::min<int>(static_cast<int>(Index) - 1, Count - 2); ++I)
    Top += (*fSectionList)[I]->SectionHeight;
  ScrollTo(ClampInt(Top + Offset));
}

void THtmlPane::resizeEvent(QResizeEvent*) {
  if (InCreate) return;
  guard::KeepInLog([&] {
    // During a layout only the bars are sized again; otherwise a full layout keeps the reading
    // place.
    if (fProcessing) DoScrollBars();
    else Layout();
    // The offset is clamped again for the new size, and content that fits the panel goes back to
    // the top.
    if (PanelHeight() <= MaxVertical) ScrollTo(VScrollBarPosition());
    else ScrollTo(0);
    SetHScrollBarPosition(HScrollBarPosition());
  });
}

// ---------------------------------------------------------------- automatic scrolling

void THtmlPane::StopMiddleScroll() {
  fMiddleScrollOn = false;
  fMouseScrolling = false;
  fScrollTimer->stop();
  fPaintPanel->setCursor(fOwnCursor);
}

void THtmlPane::StartMouseScroll() {
  if (fMouseScrolling) return;
  fMouseScrolling = true;
  // Runs from the event loop (no nested loop): one step now, then one per 100 ms.
  QMetaObject::invokeMethod(
      this,
      [this] {
        guard::KeepInLog([&] {
          // A stop that came between queueing and running cancels the step.
          if (!fMouseScrolling) return;
          MouseScrollStep();
          // The timer is restarted only if this step did not end the scrolling.
          if (fMouseScrolling) fScrollTimer->start();
        });
      },
      Qt::QueuedConnection);
}

void THtmlPane::MouseScrollStep() {
  const int X = fLastMouse.x(), Y = fLastMouse.y();
  const int PH = PanelHeight();
  // Selecting scrolls only while the pointer is outside the panel vertically; middle mode scrolls
  // only beyond ScrollGap from MiddleY.
  const bool Selecting = fMouseScrolling && LeftButtonDown && (Y < 1 || Y >= PH);
  const bool Middle = fMiddleScrollOn && std::abs(Y - MiddleY) > ScrollGap;
  // Once neither holds, the timed scroll ends; middle mode itself stays on, with its cursor, until
  // a press, a key or a release ends it.
  if (!(Selecting || Middle) || DontDraw) {
    fMouseScrolling = false;
    fScrollTimer->stop();
    if (fMiddleScrollOn) fPaintPanel->setCursor(Qt::SizeVerCursor);
    return;
  }
  if (Middle) fPaintPanel->setCursor(Y < MiddleY ? Qt::UpArrowCursor : Qt::SizeVerCursor);
  ScrollTo(VScrollBarPosition() + AutoScrollStep(Middle, Y, MiddleY, PH));
  // DoHilite clamps Y to the panel, so the selection reaches the row just scrolled into view.
  if (Selecting) DoHilite(X, Y);
}

// ---------------------------------------------------------------- the arithmetic

TScrollBarChoice ChooseScrollBars(TScrollStyle Style, bool AlwaysV, int Width, int Height,
                                  int Border2, int BarWidth, int ContentWidth, int ContentHeight) {
  TScrollBarChoice C;
  const int W = Width - Border2, H = Height - Border2;
  // No bar when the content fits both ways and no vertical bar is forced, or when the style allows
  // none.
  if ((!AlwaysV && H > ContentHeight && W >= ContentWidth) || Style == ssNone) {
  } else if (Style == ssHorizontal) {
    C.HBar = W < ContentWidth;
  } else {
    // Content exactly as tall as the inner height already needs a bar. For ssBoth, a 500×400 pane
    // with 490×395 content and 16-pixel bars gets both: 384 ≤ 395 and 484 < 490.
    C.VBar = H <= ContentHeight;
    if (Style == ssBoth) {
      // A horizontal bar takes height, and a vertical one width: each may bring the other.
      if (!C.VBar && H - BarWidth <= ContentHeight && W - BarWidth < ContentWidth) C.VBar = true;
      C.HBar = W < ContentWidth || ((C.VBar || AlwaysV) && W - BarWidth < ContentWidth);
    }
  }
  // A forced vertical bar is shown, though disabled, when the style allows vertical bars.
  C.VShown = C.VBar || (AlwaysV && (Style == ssVertical || Style == ssBoth));
  return C;
}

int AutoScrollStep(bool Middle, int Y, int MiddleY, int PanelHeight) {
  if (Middle) {
    const int D = Y - MiddleY;
    // Middle scrolling moves 8 pixels a step within 60 pixels of the start row and 32 beyond,
    // toward the pointer's side.
    const int Step = std::abs(D) > 60 ? 32 : 8;
    return D < 0 ? -Step : Step;
  }
  const int D = Y < 1 ? -Y : Y - PanelHeight;
  // Selecting moves 16 pixels while the pointer is less than 15 pixels outside the panel and 128
  // beyond. With a 400-pixel panel, Y 420 gives +128, and Y −5 gives −16.
  const int Step = D < 15 ? 16 : 8 * 16;
  return Y < 1 ? -Step : Step;
}
