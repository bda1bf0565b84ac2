/*
 * Turns Qt's mouse, wheel and key events into THtmlPane's handlers and behaviour. The paint panel
 * converts each event to a TMouseButton and TShiftState and passes it to the HTMLMouse* methods.
 * Those call the user's On* handler first, then select text, follow links, report pictures or
 * start automatic scrolling. A left press puts the selection anchor in Sel1, and moves and
 * releases extend it through DoHilite into the section list's SelB/SelE. Middle-button scrolling
 * and selecting past the panel edge share fMouseScrolling, fLastMouse and the scroll timer with
 * the scrolling unit, while keys arrive as Windows virtual-key numbers and scroll the view.
 */
#include "viewer/HtmlPane.h"

#include <QApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>

#include "viewer/HtmlPaneInput.h"
#include "viewer/HtmlPaneParts.h"

// THtmlPane: the mouse (links, pictures, selecting, the word under the cursor), the wheel and
// the keys; the paint panel hands its mouse events here.


namespace {

// Word characters are ASCII digits and letters plus every byte from 192 up, so underscore,
// apostrophe and hyphen end a word.
bool IsWordChar(char C) {
  // Casting to unsigned keeps bytes above 127 large; as a plain char they could be negative and
  // fail the U >= 192 test.
  unsigned char U = static_cast<unsigned char>(C);
  return (U >= '0' && U <= '9') || (U >= 'A' && U <= 'Z') || (U >= 'a' && U <= 'z') || U >= 192;
}

}  // namespace

// ---------------------------------------------------------------- paint panel

TPaintPanel::TPaintPanel(THtmlPane* Viewer) : QWidget(Viewer), fViewer(Viewer) {
  // The panel paints all of its pixels, so Qt skips erasing the background before each paint.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Tracking delivers move events with no button held, which the hover cursor and the link report
  // in HTMLMouseMove need.
  setMouseTracking(true);
  // The panel never takes focus; HTMLMouseDown gives focus to the pane, which receives the keys.
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::IBeamCursor);
}

void TPaintPanel::paintEvent(QPaintEvent* e) {
  guard::KeepInLog([&] { fViewer->PanelPaint(e); });
}

void TPaintPanel::mousePressEvent(QMouseEvent* e) {
  TMouseButton B;
  // Buttons other than left, right and middle are dropped here, so the pane never sees them.
  if (!ButtonOf(e->button(), B)) return;
  QPointer<THtmlPane> V(fViewer);
  const QPoint P = e->position().toPoint();
  guard::KeepInLog([&] { fViewer->HTMLMouseDown(B, ShiftOf(e->modifiers(), e->buttons()), P.x(), P.y()); });
}

void TPaintPanel::mouseMoveEvent(QMouseEvent* e) {
  const QPoint P = e->position().toPoint();
  guard::KeepInLog([&] { fViewer->HTMLMouseMove(ShiftOf(e->modifiers(), e->buttons()), P.x(), P.y()); });
}

void TPaintPanel::mouseReleaseEvent(QMouseEvent* e) {
  TMouseButton B;
  if (!ButtonOf(e->button(), B)) return;
  const QPoint P = e->position().toPoint();
  guard::KeepInLog([&] { fViewer->HTMLMouseUp(B, ShiftOf(e->modifiers(), e->buttons()), P.x(), P.y()); });
}

void TPaintPanel::mouseDoubleClickEvent(QMouseEvent* e) {
  const QPoint P = e->position().toPoint();
  // A right or middle double-click is handled as another press, so that button's second press is
  // not lost.
  if (e->button() != Qt::LeftButton) {
    mousePressEvent(e);
    return;
  }
  guard::KeepInLog([&] { fViewer->HTMLMouseDblClk(P.x(), P.y(), ShiftOf(e->modifiers(), e->buttons())); });
}

// ---------------------------------------------------------------- mouse

void THtmlPane::HTMLMouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  // Handlers may replace the page, or close the window: after calling out, check first.
  const QPointer<THtmlPane> Self(this);
  const std::uint64_t Gen = fDocGeneration;
  if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y);
  // DocChanged compares against the generation taken before the handler ran.
  if (!Self || DocChanged(Gen)) return;
  // Focus goes to the pane only after the handler, so the keys that follow reach keyPressEvent.
  setFocus();
  HotSpotAction = false;
  fLastMouse = {X, Y};
  // While middle scrolling is on, any press ends it and does nothing else.
  if (fMiddleScrollOn) {
    StopMiddleScroll();
    return;
  }
  // A middle press enters middle scrolling: MiddleY is the reference row, and moves more than
  // ScrollGap away from it start the scroll.
  if (Button == TMouseButton::mbMiddle) {
    fMiddleScrollOn = true;
    MiddleY = Y;
    fPaintPanel->setCursor(Qt::SizeVerCursor);
    return;
  }
  // DontDraw is set while DoLogic lays out, so no selection starts against half-built sections.
  if (Button != TMouseButton::mbLeft || DontDraw) return;
  LeftButtonDown = true;
  Hiliting = true;
  int XR, YR, CaretHt;
  TCell* SCell = nullptr;
  bool InText = false;
  // FindCursor maps the panel point, moved to document Y by DocY, onto a cursor position; a result
  // below 0 means no text there.
  Sel1 = fSectionList->FindCursor(MeasureCanvas(), X, DocY(Y), XR, YR, CaretHt, SCell, InText);
  if (Sel1 > -1) {
    // An old selection is repainted only when one was visible, since this press collapses it.
    if (fSectionList->SelB != fSectionList->SelE) fPaintPanel->update();
    // The selection collapses to the anchor, and DoHilite later spans from Sel1 to the pointer.
    fSectionList->SelB = fSectionList->SelE = Sel1;
    fCaretPos = Sel1;
  }
}

void THtmlPane::HTMLMouseMove(TShiftState Shift, int X, int Y) {
  // Handlers may replace the page, or close the window: after calling out, check first.
  const QPointer<THtmlPane> Self(this);
  const std::uint64_t Gen = fDocGeneration;
  if (OnMouseMove) OnMouseMove(this, Shift, X, Y);
  if (!Self || DocChanged(Gen) || DontDraw) return;
  fLastMouse = {X, Y};
  // In middle mode a move only starts the timed scroll once the pointer is farther than ScrollGap
  // from MiddleY. MouseScrollStep stops the scroll when the pointer comes back.
  if (fMiddleScrollOn) {
    if (!fMouseScrolling && std::abs(Y - MiddleY) > ScrollGap) StartMouseScroll();
    return;
  }
  std::unique_ptr<TUrlTarget> UT;
  TFormControlObj* FC = nullptr;
  // A hit counts as a link only when GetURL succeeds and gives a target; a form control alone does
  // not.
  const bool OnLink = GetURL(X, Y, UT, FC) && UT != nullptr;
  // With no link or picture under the pointer, the cursor goes back to fOwnCursor, which DoLogic
  // keeps in step with the panel's I-beam.
  Qt::CursorShape Cursor = fOwnCursor;
  if (OnLink) {
    Cursor = Qt::PointingHandCursor;
  } else if (OnImageOver || OnImageClick) {
    TFloatingObj* Obj = nullptr;
    int IX = 0, IY = 0;
    if (fSectionList->PtInObject(X, DocY(Y), Obj, IX, IY)) {
      if (auto* Img = dynamic_cast<TImageObj*>(Obj)) {
        Cursor = Qt::ArrowCursor;
        if (OnImageOver) OnImageOver(this, Img, Shift, IX, IY);
        if (!Self || DocChanged(Gen)) return;
      }
    }
  }
  fPaintPanel->setCursor(Cursor);
  // The hover timer runs while a link or an active image is under the pointer, so HoverTimerTimer
  // can clear them once the pointer leaves the panel.
  if (Cursor == Qt::PointingHandCursor || fSectionList->ActiveImage) {
    if (!HTMLTimer->isActive()) HTMLTimer->start();
  }
  const std::string NewURL = OnLink ? UT->URL : std::string();
  const std::string NewTarget = OnLink ? UT->Target : std::string();
  // OnHotSpotCovered fires only when the link changes, with an empty address when the pointer
  // leaves a link.
  if (NewURL != fURL || NewTarget != fTarget) {
    fURL = NewURL;
    fTarget = NewTarget;
    if (OnHotSpotCovered) OnHotSpotCovered(this, fURL);
    if (!Self || DocChanged(Gen)) return;
  }
  // Drag-selecting needs the left press to have been taken here (LeftButtonDown) and the left
  // button still held (ssLeft).
  if (LeftButtonDown && (Shift & ssLeft) && !fNoSelect) {
    // Above the top row (Y < 1) or at or below the bottom edge, timed scrolling starts, and
    // MouseScrollStep keeps extending the selection.
    if ((Y < 1 || Y >= PanelHeight()) && !fMouseScrolling) StartMouseScroll();
    DoHilite(X, Y);
  }
}

void THtmlPane::DoHilite(int X, int Y) {
  if (!Hiliting || Sel1 < 0) return;
  // Y is clamped to the panel, so a pointer dragged outside selects up to the visible edge row.
  Y = std::clamp(Y, 0, PanelHeight());
  int XR, YR, CaretHt;
  TCell* SCell = nullptr;
  bool InText = false;
  const int DY = DocY(Y);
  int P = fSectionList->FindCursor(MeasureCanvas(), X, DY, XR, YR, CaretHt, SCell, InText);
  if (P < 0) {
    // Between paragraphs the selection reaches to the start of what follows; past the end
    // of the document, to its end.
    int Top = 0, Index = 0;
    // The section at that height gives its first cursor position; with no section and DY not
    // negative, the pointer is past the end and P becomes the document length.
    if (TSectionBase* S = fSectionList->FindSectionAtPosition(DY, Top, Index)) P = S->StartCurs;
    else if (DY >= 0) P = fSectionList->Len;
  }
  // Above the document's start no position exists, and the selection stays as it is.
  if (P < 0) return;
  if (!fNoSelect) {
    // The ends are ordered whatever the drag direction: anchor 40 dragged back to 25 gives SelB 25
    // and SelE 40.
    const int B = std::min(P, Sel1), E = std::max(P, Sel1);
    if (B != fSectionList->SelB || E != fSectionList->SelE) {
      fSectionList->SelB = B;
      fSectionList->SelE = E;
      fPaintPanel->update();
    }
  }
  // The caret follows the pointer even when selecting is turned off.
  fCaretPos = P;
}

void THtmlPane::HTMLMouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  // A middle release on the row where the middle press happened keeps middle mode, because a plain
  // click toggles it on. Any other release ends it, and no handler is called.
  if (fMiddleScrollOn) {
    if (!(Button == TMouseButton::mbMiddle && Y == MiddleY)) StopMiddleScroll();
    return;
  }
  // Handlers may replace the page, or close the window: after calling out, check first.
  const QPointer<THtmlPane> Self(this);
  const std::uint64_t Gen = fDocGeneration;
  if (OnMouseUp) OnMouseUp(this, Button, Shift, X, Y);
  if (!Self || DocChanged(Gen)) return;
  // Picture and right-click lookups run only when one of those handlers is set.
  if ((OnImageClick || OnRightClick) && !DontDraw) {
    TFloatingObj* Obj = nullptr;
    int IX = 0, IY = 0;
    TImageObj* Img = nullptr;
    if (fSectionList->PtInObject(X, DocY(Y), Obj, IX, IY)) Img = dynamic_cast<TImageObj*>(Obj);
    if (OnImageClick && Img) {
      OnImageClick(this, Img, Button, Shift, IX, IY);
      if (!Self || DocChanged(Gen)) return;
    }
    if (Button == TMouseButton::mbRight && OnRightClick) {
      TRightClickParameters Params;
      if (Img) {
        Params.Image = Img;
        Params.ImageX = IX;
        Params.ImageY = IY;
      }
      std::unique_ptr<TUrlTarget> UT;
      TFormControlObj* FC = nullptr;
      if (GetURL(X, Y, UT, FC) && UT) {
        Params.URL = UT->URL;
        Params.Target = UT->Target;
      }
      int St = 0, En = 0;
      // GetWordAtCursor also moves fCaretPos to the clicked position.
      Params.ClickWord = GetWordAtCursor(X, Y, St, En);
      OnRightClick(this, Params);
      if (!Self || DocChanged(Gen)) return;
    }
  }
  if (Button != TMouseButton::mbLeft) return;
  // Releasing the left button ends any timed scroll the drag started.
  fMouseScrolling = false;
  fScrollTimer->stop();
  // One last extension to the release point, before Hiliting is turned off.
  DoHilite(X, Y);
  Hiliting = false;
  const bool WasDown = LeftButtonDown;
  LeftButtonDown = false;
  // A release whose press was not taken here (DontDraw, another button, or a press that ended
  // middle mode) follows no link.
  if (!WasDown || DontDraw) return;
  std::unique_ptr<TUrlTarget> UT;
  TFormControlObj* FC = nullptr;
  if (!GetURL(X, Y, UT, FC)) return;
  // A click on a form control's picture goes to the form, not to a link.
  if (FC) {
    FormImageClick(FC);
    return;
  }
  // A link is followed only when the press and release made no selection, so dragging across a
  // link to select it does not open it. HotSpotAction also makes the double-click that may follow
  // do nothing.
  if (UT && fSectionList->SelE <= fSectionList->SelB) {
    fURL = UT->URL;
    fTarget = UT->Target;
    HotSpotAction = true;
    URLAction();
  }
}

std::string THtmlPane::GetWordAtCursor(int X, int Y, int& St, int& En) {
  // St and En stay -1 when no word is found; otherwise En is one past the word's last character.
  St = En = -1;
  if (DontDraw) return {};
  int XR, YR, CaretHt;
  TCell* SCell = nullptr;
  bool InText = false;
  const int P = fSectionList->FindCursor(MeasureCanvas(), X, DocY(Y), XR, YR, CaretHt, SCell, InText);
  if (P < 0) return {};
  fCaretPos = P;
  // Positions outside text, such as past a line's end, give no word.
  if (!InText) return {};
  char Ch = 0;
  TSectionBase* Obj = nullptr;
  if (!fSectionList->GetChAtPos(P, Ch, Obj) || !IsWordChar(Ch)) return {};
  std::string Word(1, Ch);
  int B = P, E = P + 1;
  char C2 = 0;
  TSectionBase* O2 = nullptr;
  // The word grows left and right only inside the same section. For "abc def" starting at 100 and
  // a click at 105 ('e'), B stops at 104 and E at 107, giving "def" with St 104 and En 107.
  while (B > 0 && fSectionList->GetChAtPos(B - 1, C2, O2) && O2 == Obj && IsWordChar(C2)) {
    Word.insert(Word.begin(), C2);
    --B;
  }
  while (fSectionList->GetChAtPos(E, C2, O2) && O2 == Obj && IsWordChar(C2)) {
    Word.push_back(C2);
    ++E;
  }
  St = B;
  En = E;
  return Word;
}

void THtmlPane::HTMLMouseDblClk(int X, int Y, TShiftState Shift) {
  // A double-click is ignored during layout and just after the first click followed a link.
  if (fProcessing || HotSpotAction) return;
  // The drag state from the double-click's first press ends, so later moves do not stretch the
  // word selection.
  LeftButtonDown = false;
  Hiliting = false;
  int St = 0, En = 0;
  const std::string Word = GetWordAtCursor(X, Y, St, En);
  if (!Word.empty() && !fNoSelect) {
    fSectionList->SelB = St;
    fSectionList->SelE = En;
    fCaretPos = En;
    fPaintPanel->update();
  }
  // The handler is told of a left double-click even when no word was found.
  if (OnMouseDouble) OnMouseDouble(this, TMouseButton::mbLeft, Shift, X, Y);
}

void THtmlPane::HoverTimerTimer() {
  // While the widget under the pointer is still the panel, the hover state is left alone; only
  // after the pointer leaves are the active images and the link cleared.
  if (QApplication::widgetAt(QCursor::pos()) == fPaintPanel) return;
  fSectionList->CancelActives();
  HTMLTimer->stop();
  if (!fURL.empty()) {
    fURL.clear();
    fTarget.clear();
    if (OnHotSpotCovered) OnHotSpotCovered(this, "");
  }
}

// ---------------------------------------------------------------- wheel and keys

void THtmlPane::HTMLMouseWheel(TShiftState, int WheelDelta, bool& Handled) {
  // Half the wheel delta becomes pixels: one notch of 120 moves 60 pixels, and a positive delta
  // scrolls up. The result is clamped to the bar's range.
  SetVScrollBarPosition(VScrollBarPosition() - WheelDelta / 2);
  Handled = true;
}

void THtmlPane::wheelEvent(QWheelEvent* e) {
  bool Handled = false;
  // The position is mapped into the paint panel, so wheel handlers get the same coordinates as the
  // mouse handlers.
  const QPoint P = fPaintPanel->mapFrom(this, e->position().toPoint());
  guard::KeepInLog([&] {
    if (OnMouseWheel)
      OnMouseWheel(this, ShiftOf(e->modifiers(), e->buttons()), e->angleDelta().y(), P.x(), P.y(),
                   Handled);
  });
  // An unhandled wheel event is ignored, so Qt passes it to the parent widget.
  if (Handled) e->accept();
  else e->ignore();
}

void THtmlPane::keyPressEvent(QKeyEvent* e) {
  int Key = VirtualKey(*e);
  const TShiftState Shift = ShiftOf(e->modifiers());
  guard::KeepInLog([&] {
    if (OnKeyDown) OnKeyDown(this, Key, Shift);
    // A key with no virtual-key code (0) never reaches the default scrolling.
    if (Key != 0) KeyDown(Key, Shift);
  });
}

void THtmlPane::KeyDown(int& Key, TShiftState) {
  // Any key ends middle scrolling and is otherwise dropped.
  if (fMiddleScrollOn) {
    StopMiddleScroll();
    return;
  }
  if (DontDraw) return;
  // The page step is the panel height less 16 (set in DoScrollBars), so Page Up and Page Down keep
  // 16 pixels of overlap; ScrollTo clamps every target.
  const int Large = fVScrollBar->pageStep();
  const int Pos = VScrollBarPosition();
  switch (Key) {
    case VK_PRIOR: ScrollTo(Pos - Large); break;
    case VK_NEXT: ScrollTo(Pos + Large); break;
    case VK_HOME: ScrollTo(0); break;
    case VK_END: ScrollTo(MaxVertical); break;
    case VK_UP: ScrollTo(Pos - 16); break;
    case VK_DOWN: ScrollTo(Pos + 16); break;
    case VK_LEFT: SetHScrollBarPosition(HScrollBarPosition() - 15); break;
    case VK_RIGHT: SetHScrollBarPosition(HScrollBarPosition() + 15); break;
    default: break;
  }
}

// ---------------------------------------------------------------- from Qt

TShiftState ShiftOf(Qt::KeyboardModifiers M, Qt::MouseButtons B) {
  // ssDouble is never set here.
  TShiftState S = 0;
  if (M & Qt::ShiftModifier) S |= ssShift;
  if (M & Qt::AltModifier) S |= ssAlt;
  if (M & Qt::ControlModifier) S |= ssCtrl;
  if (B & Qt::LeftButton) S |= ssLeft;
  if (B & Qt::RightButton) S |= ssRight;
  if (B & Qt::MiddleButton) S |= ssMiddle;
  return S;
}

bool ButtonOf(Qt::MouseButton B, TMouseButton& Out) {
  switch (B) {
    case Qt::LeftButton: Out = TMouseButton::mbLeft; return true;
    case Qt::RightButton: Out = TMouseButton::mbRight; return true;
    case Qt::MiddleButton: Out = TMouseButton::mbMiddle; return true;
    default: return false;
  }
}

int VirtualKey(const QKeyEvent& E) {
  switch (E.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    // Tab, Backspace and Space map to their virtual-key numbers 9, 8 and 32.
    case Qt::Key_Tab: return 9;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Space: return 32;
    default: break;
  }
  int K = E.key();
  // Qt's F1 to F24 are consecutive, like the virtual keys, so F5 gives VK_F1 + 4 = 116.
  if (K >= Qt::Key_F1 && K <= Qt::Key_F24) return VK_F1 + (K - Qt::Key_F1);
  // Qt's codes for digits and letters are their uppercase ASCII values, which are also their
  // virtual-key numbers; any other key gives 0.
  if ((K >= '0' && K <= '9') || (K >= 'A' && K <= 'Z')) return K;
  return 0;
}
