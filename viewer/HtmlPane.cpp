#include "viewer/HtmlPane.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>

#include "platform/Cp1251.h"
#include "platform/Files.h"
#include "platform/Rtl.h"
#include "platform/qt/QtGdi.h"
#include "platform/qt/QtText.h"
#include "viewer/HtmlForms.h"
#include "viewer/HtmlTable.h"

namespace {

// Runs a step on scope exit, also when an exception passes.
template <class F>
class TFinally {
 public:
  explicit TFinally(F Fn) : fFn(std::move(Fn)) {}
  ~TFinally() { fFn(); }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

 private:
  F fFn;
};

// Entry points from Qt: no exception may cross the event loop.
template <class F>
void Guarded(F&& Fn) {
  try {
    Fn();
  } catch (const std::exception& E) {
    qWarning("THtmlPane: %s", E.what());
  } catch (...) {
    qWarning("THtmlPane: unknown exception");
  }
}

TShiftState ShiftOf(Qt::KeyboardModifiers M, Qt::MouseButtons B = Qt::NoButton) {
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
    case Qt::Key_Tab: return 9;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Space: return 32;
    default: break;
  }
  int K = E.key();
  if (K >= Qt::Key_F1 && K <= Qt::Key_F24) return VK_F1 + (K - Qt::Key_F1);
  if ((K >= '0' && K <= '9') || (K >= 'A' && K <= 'Z')) return K;
  return 0;
}

bool IsWordChar(char C) {
  unsigned char U = static_cast<unsigned char>(C);
  return (U >= '0' && U <= '9') || (U >= 'A' && U <= 'Z') || (U >= 'a' && U <= 'z') || U >= 192;
}

// Every picture of a cell, tables and captions included.
template <class F>
void ForEachImage(TCell& Cell, F&& Fn) {
  for (auto& S : Cell.Sections) {
    if (auto* T = dynamic_cast<TSection*>(S.get())) {
      for (auto& I : T->Images.Items) Fn(I.get());
    } else if (auto* Tb = dynamic_cast<ThtmlTable*>(S.get())) {
      if (Tb->Caption && Tb->Caption->Cell) ForEachImage(*Tb->Caption->Cell, Fn);
      for (auto& R : Tb->Rows)
        if (R)
          for (auto& C : R->Cells)
            if (C && C->Cell) ForEachImage(*C->Cell, Fn);
    }
  }
}

bool HasScheme(std::string_view S) {
  if (S.find("://") != std::string_view::npos) return true;
  std::string L = cp1251::lowerStr(S.substr(0, 7));
  return L.rfind("mailto:", 0) == 0 || L.rfind("news:", 0) == 0 || L.rfind("ftp:", 0) == 0;
}

}  // namespace

// ---------------------------------------------------------------- paint panel

TPaintPanel::TPaintPanel(THtmlPane* Viewer) : QWidget(Viewer), fViewer(Viewer) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::IBeamCursor);
}

void TPaintPanel::paintEvent(QPaintEvent* e) {
  Guarded([&] { fViewer->PanelPaint(e); });
}

void TPaintPanel::mousePressEvent(QMouseEvent* e) {
  TMouseButton B;
  if (!ButtonOf(e->button(), B)) return;
  QPointer<THtmlPane> V(fViewer);
  const QPoint P = e->position().toPoint();
  Guarded([&] { fViewer->HTMLMouseDown(B, ShiftOf(e->modifiers(), e->buttons()), P.x(), P.y()); });
}

void TPaintPanel::mouseMoveEvent(QMouseEvent* e) {
  const QPoint P = e->position().toPoint();
  Guarded([&] { fViewer->HTMLMouseMove(ShiftOf(e->modifiers(), e->buttons()), P.x(), P.y()); });
}

void TPaintPanel::mouseReleaseEvent(QMouseEvent* e) {
  TMouseButton B;
  if (!ButtonOf(e->button(), B)) return;
  const QPoint P = e->position().toPoint();
  Guarded([&] { fViewer->HTMLMouseUp(B, ShiftOf(e->modifiers(), e->buttons()), P.x(), P.y()); });
}

void TPaintPanel::mouseDoubleClickEvent(QMouseEvent* e) {
  const QPoint P = e->position().toPoint();
  if (e->button() != Qt::LeftButton) {
    mousePressEvent(e);
    return;
  }
  Guarded([&] { fViewer->HTMLMouseDblClk(P.x(), P.y(), ShiftOf(e->modifiers(), e->buttons())); });
}

// ---------------------------------------------------------------- creation

THtmlPane::THtmlPane(QWidget* Parent) : QWidget(Parent) {
  hlParser = std::make_unique<THtmlParser>();
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(false);
  sbWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  if (sbWidth <= 0) sbWidth = 16;

  fPaintPanel = new TPaintPanel(this);
  fPaintPanel->setGeometry(1, 1, 148, 148);

  fVScrollBar = new QScrollBar(Qt::Vertical, this);
  fVScrollBar->setSingleStep(16);
  fVScrollBar->setFocusPolicy(Qt::NoFocus);
  fVScrollBar->hide();
  connect(fVScrollBar, &QScrollBar::valueChanged, this,
          [this](int V) { Guarded([&] { VScrolled(V); }); });

  fHScrollBar = new QScrollBar(Qt::Horizontal, this);
  fHScrollBar->setSingleStep(15);
  fHScrollBar->setFocusPolicy(Qt::NoFocus);
  fHScrollBar->hide();
  connect(fHScrollBar, &QScrollBar::valueChanged, this,
          [this](int V) { Guarded([&] { HScrolled(V); }); });

  fSectionList = std::make_unique<TSectionList>(this);
  fSectionList->OnBackgroundChange = [this](TSectionList&) {
    if (fPaintPanel) fPaintPanel->update();
  };
  fSectionList->OnGetPicture = [this](TSectionList&, const std::string& Src) {
    return GetPicture(Src);
  };
  fSectionList->InvalidatePanel = [this] {
    if (fPaintPanel) fPaintPanel->update();
  };
  fSectionList->ShowImages = true;
  fPictures.Animator.Invalidate = [this](const gdi::TRect& R) {
    if (fPaintPanel) fPaintPanel->update(QRect(R.Left, R.Top, R.Width(), R.Height()));
  };

  HTMLTimer = new QTimer(this);
  HTMLTimer->setInterval(200);
  connect(HTMLTimer, &QTimer::timeout, this, [this] { Guarded([&] { HoverTimerTimer(); }); });
  fScrollTimer = new QTimer(this);
  fScrollTimer->setInterval(100);
  connect(fScrollTimer, &QTimer::timeout, this, [this] { Guarded([&] { MouseScrollStep(); }); });

  OnMouseWheel = [](THtmlPane* Sender, TShiftState Shift, int WheelDelta, int, int, bool& Handled) {
    Sender->HTMLMouseWheel(Shift, WheelDelta, Handled);
  };

  ApplyFonts(false);
  resize(150, 150);
  InCreate = false;
}

THtmlPane::~THtmlPane() {
  HTMLTimer->stop();
  fScrollTimer->stop();
  fPictures.Animator.Clear();
  fSectionList->Clear();
  fPictures.Clear();
}

gdi::ICanvas& THtmlPane::MeasureCanvas() {
  if (!fMeasure) fMeasure = std::make_unique<gdi::TQtImageCanvas>(1, 1);
  return fMeasure->Canvas();
}

void THtmlPane::SetProcessing(bool Value) {
  if (fProcessing == Value) return;
  fProcessing = Value;
  if (OnProcessing && !InCreate) OnProcessing(this, Value);
}

int THtmlPane::PanelHeight() const { return fPaintPanel->height(); }
int THtmlPane::PanelWidth() const { return fPaintPanel->width(); }
int THtmlPane::DocY(int Y) const { return Y + fSectionList->YOff - FMarginHeightX; }

void THtmlPane::Invalidate() {
  fPaintPanel->update();
  update();
}

// ---------------------------------------------------------------- fonts and colours

void THtmlPane::ApplyFonts(bool Relayout) {
  TSectionList& L = *fSectionList;
  // Taken before the fonts change, as spacing sections take their new heights at once.
  const TPanePosition Pos = Position();
  L.Charset = fCharset;
  L.UnLine = (fOptions & htNoLinkUnderline) ? 0 : gdi::fsUnderline;
  L.ShowDummyCaret = (fOptions & htShowDummyCaret) != 0;
  L.SetFonts(fFontName, fPreFontName, fFontSize, fFontColor, fHotSpotColor, fVisitedColor,
             fOverColor, fBackground, (fOptions & htOverLinksActive) != 0);
  if (Relayout && L.Count() > 0 && !fProcessing) {
    SetProcessing(true);
    TFinally Done([this] { SetProcessing(false); });
    DoLogic();
    SetPosition(Pos);
  }
  Invalidate();
}

void THtmlPane::SetDefBackground(gdi::TColor Value) {
  if (fProcessing) return;
  fBackground = Value;
  fSectionList->SetBackground(Value);
  Invalidate();
}

void THtmlPane::SetDefFontColor(gdi::TColor Value) {
  fFontColor = Value;
  ApplyFonts(false);
}
void THtmlPane::SetDefHotSpotColor(gdi::TColor Value) {
  fHotSpotColor = Value;
  ApplyFonts(false);
}
void THtmlPane::SetDefOverLinkColor(gdi::TColor Value) {
  fOverColor = Value;
  ApplyFonts(false);
}
void THtmlPane::SetDefVisitedLinkColor(gdi::TColor Value) {
  fVisitedColor = Value;
  ApplyFonts(false);
}

void THtmlPane::SetDefFontName(std::string_view Value) {
  if (cp1251::sameText(Value, fFontName)) return;
  fFontName = std::string(Value.substr(0, 32));
  ApplyFonts(true);
}

void THtmlPane::SetDefPreFontName(std::string_view Value) {
  if (cp1251::sameText(Value, fPreFontName)) return;
  fPreFontName = std::string(Value.substr(0, 32));
  ApplyFonts(true);
}

void THtmlPane::SetDefFontSize(int Value) {
  fFontSize = std::max(Value, 6);
  ApplyFonts(true);
}

void THtmlPane::SetCharSet(std::uint8_t Value) {
  fCharset = Value;
  ApplyFonts(true);
}

void THtmlPane::SetMargin(int& Margin, int& MarginX, int Value) {
  if (Value == Margin || Value < 0 || fProcessing) return;
  Margin = MarginX = std::min(Value, 200);
  Layout();
}

void THtmlPane::SetMarginWidth(int Value) { SetMargin(fMarginWidth, FMarginWidthX, Value); }

void THtmlPane::SetMarginHeight(int Value) { SetMargin(fMarginHeight, FMarginHeightX, Value); }

void THtmlPane::SetVisitedMaxCount(int Value) {
  Value = std::max(Value, 0);
  if (Value == fVisitedMaxCount) return;
  fVisitedMaxCount = Value;
  if (Value == 0) {
    fVisited.clear();
    for (TFontObj* F : fSectionList->LinkList) MarkVisited(F, false);
    Invalidate();
  } else if (static_cast<int>(fVisited.size()) > Value) {
    fVisited.resize(static_cast<std::size_t>(Value));
  }
}

void THtmlPane::SetImageCacheCount(int Value) {
  Value = std::clamp(Value, 0, 20);
  if (Value == fImageCacheCount) return;
  fImageCacheCount = Value;
  BitmapList().SetCacheCount(Value);
}

void THtmlPane::SetViewImages(bool Value) {
  if (Value == fSectionList->ShowImages || fProcessing) return;
  SetProcessing(true);
  TFinally Done([this] { SetProcessing(false); });
  fSectionList->ShowImages = Value;
  if (fSectionList->Count() > 0) {
    if (Value)
      ForEachImage(*fSectionList, [](TImageObj* I) { I->ImageKnown = I->ImageKnown && I->Image; });
    FetchBackground();
    RelayoutKeepingPosition();
  }
  Invalidate();
}

void THtmlPane::SetScrollBars(TScrollStyle Value) {
  if (Value == fScrollBars) return;
  fScrollBars = Value;
  if (!fProcessing) {
    SetProcessing(true);
    TFinally Done([this] { SetProcessing(false); });
    RelayoutKeepingPosition();
  }
}

void THtmlPane::SetBorderStyle(THTMLBorderStyle Value) {
  fBorderStyle = Value;
  if (!fProcessing) DoScrollBars();
  DrawBorder();
}

void THtmlPane::SetNoSelect(bool Value) {
  fNoSelect = Value;
  if (Value) {
    fSectionList->SelB = fSectionList->SelE = 0;
    Invalidate();
  }
}

void THtmlPane::SetOptions(htOptions Value) {
  fOptions = Value;
  ApplyFonts(false);
  if (!fProcessing && !InCreate) DoScrollBars();
}

void THtmlPane::SetServerRoot(std::string_view Value) {
  std::string S = HtmlTrim(Value);
  if (!S.empty() && (S.back() == '\\' || S.back() == '/')) S.pop_back();
  fServerRoot = S;
}

void THtmlPane::SetHistoryMaxCount(int Value) {
  if (Value < 0 || Value == fHistoryMaxCount) return;
  if (Value < fHistoryMaxCount) ClearHistory();
  fHistoryMaxCount = Value;
}

// ---------------------------------------------------------------- pictures

void THtmlPane::BindImageRequest() {
  if (OnImageRequest)
    fPictures.OnImageRequest = [this](const std::string& S) -> TStream* {
      TStream* Stream = nullptr;
      if (OnImageRequest) OnImageRequest(this, S, Stream);
      return Stream;
    };
  else
    fPictures.OnImageRequest = nullptr;
}

IPicture* THtmlPane::GetPicture(const std::string& Src) {
  BindImageRequest();
  return fPictures.GetPicture(Src);
}

void THtmlPane::PrefetchPictures() {
  if (!fSectionList->ShowImages || !OnImageRequest) return;
  std::vector<std::string> Srcs;
  ForEachImage(*fSectionList, [&](TImageObj* I) {
    if (!I->Image && !I->Source.empty()) Srcs.push_back(I->Source);
  });
  if (Srcs.empty()) return;
  BindImageRequest();
  fPictures.Prefetch(Srcs);
}

void THtmlPane::FetchBackground() {
  fBackgroundPic = nullptr;
  TSectionList& L = *fSectionList;
  if (L.BitmapName.empty() || !L.ShowImages) return;
  fBackgroundPic = GetPicture(L.BitmapName);
  L.BitmapLoaded = fBackgroundPic != nullptr;
}

void THtmlPane::UpdateImageCache() { BitmapList().BumpAndCheck(); }

bool THtmlPane::InsertImage(const std::string& Src, TStream* Stream) {
  if (fProcessing) {
    // Busy (a handler called in the middle of a load or layout): the picture is kept and
    // handed in again once the current work is done, so it is not lost.
    std::string Bytes;
    if (Stream && Stream != WaitStream()) {
      const std::int64_t Save = Stream->Position();
      Stream->SetPosition(0);
      Bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, Stream->Size())));
      Bytes.resize(Stream->Read(Bytes.data(), Bytes.size()));
      Stream->SetPosition(Save);
    }
    QTimer::singleShot(0, this, [this, Src, Bytes = std::move(Bytes), Failed = Stream == nullptr] {
      Guarded([&] {
        TMemoryStream Copy(Bytes);
        InsertImage(Src, Failed ? nullptr : &Copy);
      });
    });
    return false;
  }
  SetProcessing(true);
  TFinally Done([this] { SetProcessing(false); });
  if (fPictures.InsertImage(Src, Stream)) {
    const std::string Key = TStringBitmapList::KeyOf(Src);
    bool NeedLayout = false;
    if (fSectionList->ShowImages)
      ForEachImage(*fSectionList, [&](TImageObj* I) {
        if (I->Image || TStringBitmapList::KeyOf(I->Source) != Key) return;
        I->Image = GetPicture(I->Source);
        if (!I->ImageKnown) NeedLayout = true;
      });
    if (TStringBitmapList::KeyOf(fSectionList->BitmapName) == Key) FetchBackground();
    if (NeedLayout && fSectionList->Count() > 0) {
      // Pictures arriving together are laid out once.
      fLateLayoutNeeded = true;
      if (!fLateLayoutPosted) {
        fLateLayoutPosted = true;
        QMetaObject::invokeMethod(this, [this] { Guarded([&] { LateLayout(); }); },
                                  Qt::QueuedConnection);
      }
    }
  }
  Invalidate();
  return true;
}

void THtmlPane::LateLayout() {
  fLateLayoutPosted = false;
  if (!fLateLayoutNeeded) return;
  if (fProcessing) {
    fLateLayoutPosted = true;
    QTimer::singleShot(0, this, [this] { Guarded([&] { LateLayout(); }); });
    return;
  }
  fLateLayoutNeeded = false;
  Layout();
}

// ---------------------------------------------------------------- loading

void THtmlPane::DropDocument() {
  fSectionList->Clear();
  fPictures.Clear();
  fBackgroundPic = nullptr;
  fLateLayoutNeeded = false;
  ++fDocGeneration;
}

void THtmlPane::InitLoad() {
  HTMLTimer->stop();
  DropDocument();
  UpdateImageCache();
  ApplyFonts(false);
  fNameList.clear();
  FMarginWidthX = fMarginWidth;
  FMarginHeightX = fMarginHeight;
}

void THtmlPane::HandleMeta(const std::string& HttpEq, const std::string& Name,
                           const std::string& Content) {
  if (OnMeta) OnMeta(this, HttpEq, Name, Content);
  if (!OnMetaRefresh || !cp1251::sameText(HttpEq, "refresh")) return;
  std::size_t Semi = Content.find(';');
  std::string DelayText = HtmlTrim(Semi == std::string::npos ? Content : Content.substr(0, Semi));
  int Delay = rtl::StrToIntDef(DelayText, -1);
  if (Delay < 0) return;
  if (Delay == 0) Delay = 1;
  std::string URL;
  std::size_t U = cp1251::lowerStr(Content).find("url=");
  if (U != std::string::npos) URL = Content.substr(U + 4);
  fRefreshDelay = Delay;
  fRefreshURL = URL;
}

void THtmlPane::ParseStr(std::string_view Source, ThtmlFileType ft) {
  SetProcessing(true);
  TFinally Done([this] { SetProcessing(false); });
  fRefreshDelay = 0;
  InitLoad();
  MaxVertical = 0;
  fCaretPos = 0;
  Sel1 = -1;
  if (OnSoundRequest) OnSoundRequest(this, "", 0, true);
  hlParser->CallingObject = this;
  hlParser->ScriptEvent = OnScript;
  // Pictures shown alone are an IMG tag, so only text files skip the HTML reader.
  if (ft == TextType) {
    hlParser->HtmlParseTextString(Source, fSectionList.get(), &fNameList);
  } else {
    TMetaType Meta = [this](THtmlPane*, const std::string& HttpEq, const std::string& Name,
                            const std::string& Content) { HandleMeta(HttpEq, Name, Content); };
    hlParser->HtmlParseString(Source, fSectionList.get(), OnInclude, OnSoundRequest, Meta,
                              &fNameList);
  }
  if (fSectionList->Count() > 0) {
    fTitle = hlParser->Title;
    fBase = hlParser->Base.empty() ? fBaseEx : hlParser->Base;
    fBaseTarget = hlParser->BaseTarget;
    if (hlParser->MarginWidthX >= 0) FMarginWidthX = hlParser->MarginWidthX;
    if (hlParser->MarginHeightX >= 0) FMarginHeightX = hlParser->MarginHeightX;
    FetchBackground();
    // Decoded together before the layout asks for them one by one.
    PrefetchPictures();
    DoLogic();
  } else {
    DoScrollBars();
  }
  fPaintPanel->update();
}

void THtmlPane::LoadFromString(std::string_view S, std::string_view Reference) {
  LoadString(S, Reference, HTMLType);
}

void THtmlPane::LoadFromStream(TStream& Stream, std::string_view Reference) {
  std::string S;
  const std::int64_t N = Stream.Size() - Stream.Position();
  if (N > 0) {
    S.resize(static_cast<std::size_t>(N));
    S.resize(Stream.Read(S.data(), S.size()));
  }
  LoadString(S, Reference, HTMLType);
  ScrollTo(0);
  SetHScrollBarPosition(0);
}

void THtmlPane::LoadString(std::string_view Source, std::string_view Reference, ThtmlFileType ft) {
  if (Source.empty() || fProcessing) return;
  std::string Name(Reference), Dest;
  if (std::size_t H = Name.find('#'); H != std::string::npos) {
    Dest = Name.substr(H + 1, 255);
    Name.erase(H);
  }
  fRefreshDelay = 0;
  const std::string OldFile = fCurrentFile;
  const int OldScroll = VScrollBarPosition();
  fCurrentFile = Name.empty() ? std::string() : HTMLExpandFilename(Name);
  fCurrentFileType = ft;
  {
    DontDraw = true;
    // A failing load or layout must not leave the control refusing to draw.
    TFinally Done([this] {
      DontDraw = false;
      SetProcessing(false);
      Invalidate();
    });
    ParseStr(Source, ft);
  }
  CheckVisitedLinks();
  if (!Dest.empty() && PositionTo(Dest)) {
    // stands at the anchor
  } else if (fCurrentFile != OldFile || fCurrentFile.empty()) {
    ScrollTo(0);
    SetHScrollBarPosition(0);
  } else {
    ScrollTo(OldScroll);
  }
  Invalidate();
  if (fRefreshDelay > 0 && OnMetaRefresh) OnMetaRefresh(this, fRefreshDelay, fRefreshURL);
}

void THtmlPane::LoadFile(std::string_view FullName, ThtmlFileType ft) {
  std::string Name(FullName), Dest;
  if (std::size_t H = Name.find('#'); H != std::string::npos) {
    Dest = Name.substr(H);
    Name.erase(H);
  }
  Name = HTMLExpandFilename(Name);
  const std::string Native = files::MapName(Name);
  if (Name.empty() || !files::FileExists(Native))
    throw EInOutError("Can't locate file: " + std::string(Name));
  std::string Source;
  if (ft == ImgType || ft == OtherType) {
    // Pictures are named relative to the program's folder, the only place they are read from.
    std::string Src = Name;
    const std::string Home = files::ProgramDir();
    if (files::IsInside(Native, Home)) Src = Native.substr(Home.size());
    Source = "<img src=\"" + Src + "\">";
  }
  else
    Source = ReadFileBytes(Native);
  if (Source.empty()) Source.push_back(' ');  // push_back: GCC 12 warns falsely on = " "
  LoadString(Source, Name + Dest, ft);
}

void THtmlPane::LoadFromFile(std::string_view Name) {
  if (fProcessing || Name.empty()) return;
  const std::string OldFile = fCurrentFile, OldTitle = fTitle;
  const ThtmlFileType OldType = fCurrentFileType;
  const TPanePosition OldPos = Position();
  LoadFile(Name, HTMLType);
  if (!(OldFile == fCurrentFile && OldType == fCurrentFileType))
    BumpHistory(OldFile, OldTitle, OldType, OldPos);
}

void THtmlPane::LoadImageFile(std::string_view Name) {
  if (fProcessing || Name.empty()) return;
  const std::string OldFile = fCurrentFile, OldTitle = fTitle;
  const ThtmlFileType OldType = fCurrentFileType;
  const TPanePosition OldPos = Position();
  LoadFile(Name, ImgType);
  if (!(OldFile == fCurrentFile && OldType == fCurrentFileType))
    BumpHistory(OldFile, OldTitle, OldType, OldPos);
}

void THtmlPane::Reload() {
  if (fProcessing || fCurrentFile.empty()) return;
  LoadFile(fCurrentFile, fCurrentFileType);
}

void THtmlPane::Clear() {
  if (fProcessing) return;
  HTMLTimer->stop();
  fScrollTimer->stop();
  fMouseScrolling = false;
  DropDocument();
  ApplyFonts(false);
  fNameList.clear();
  fBase.clear();
  fBaseEx.clear();
  fBaseTarget.clear();
  fTitle.clear();
  MaxVertical = 0;
  {
    QSignalBlocker B(fVScrollBar);
    fVScrollBar->setValue(0);
    fVScrollBar->setRange(0, 0);
  }
  fVScrollBar->hide();
  fHScrollBar->hide();
  fSectionList->SetYOffset(0);
  fCaretPos = 0;
  Sel1 = -1;
  if (OnSoundRequest) OnSoundRequest(this, "", 0, true);
  Invalidate();
}

// ---------------------------------------------------------------- anchors, links, visited

bool THtmlPane::PositionTo(std::string_view Dest) {
  if (Dest.empty()) return false;
  if (Dest[0] == '#') Dest.remove_prefix(1);
  const std::string Key = cp1251::upperStr(Dest);
  for (const auto& [Name, Obj] : fNameList)
    if (Name == Key && Obj) {
      ScrollTo(Obj->YValue);
      SetHScrollBarPosition(0);
      AddVisitedLink(fCurrentFile + "#" + std::string(Dest));
      return true;
    }
  return false;
}

bool THtmlPane::GetURL(int X, int Y, std::unique_ptr<TUrlTarget>& UrlTarget,
                       TFormControlObj*& FormControl) {
  UrlTarget.reset();
  FormControl = nullptr;
  if (DontDraw) return false;
  return fSectionList->GetURL(MeasureCanvas(), X, DocY(Y), UrlTarget, FormControl);
}

bool THtmlPane::HotSpotClickHandled() {
  bool Handled = false;
  if (OnHotSpotClick) OnHotSpotClick(this, fURL, Handled);
  return Handled;
}

void THtmlPane::URLAction() {
  // Handlers may replace the page, or close the window: after calling out, check first.
  const QPointer<THtmlPane> Self(this);
  const std::uint64_t Gen = fDocGeneration;
  if (HotSpotClickHandled()) return;
  if (!Self || DocChanged(Gen)) return;  // the handler showed something else
  const TPanePosition OldPos = Position();
  const std::string S = fURL;
  if (!S.empty() && S[0] == '#') {
    if (PositionTo(S)) {
      BumpHistory(fCurrentFile, fTitle, fCurrentFileType, OldPos);
      AddVisitedLink(fCurrentFile + S);
    }
    return;
  }
  std::string Name = S, Dest;
  if (std::size_t H = Name.find('#'); H != std::string::npos) {
    Dest = Name.substr(H);
    Name.erase(H);
  }
  if (HasScheme(Name)) return;  // web addresses are the windows' business
  Name = HTMLExpandFilename(Name);
  std::string Ext;
  if (std::size_t Dot = Name.find_last_of('.');
      Dot != std::string::npos && Name.find_first_of("/\\", Dot) == std::string::npos)
    Ext = cp1251::upperStr(Name.substr(Dot));
  if (Ext == ".HTM" || Ext == ".HTML") {
    if (Name != fCurrentFile) {
      LoadFromFile(Name + Dest);
      AddVisitedLink(Name + Dest);
    } else if (PositionTo(Dest)) {
      BumpHistory(fCurrentFile, fTitle, HTMLType, OldPos);
      AddVisitedLink(Name + Dest);
    }
  } else if (Ext == ".BMP" || Ext == ".GIF" || Ext == ".JPG" || Ext == ".JPEG" || Ext == ".PNG") {
    LoadImageFile(Name);
  }
}

std::string THtmlPane::HTMLExpandFilename(std::string_view Filename) {
  const std::string Trimmed = HtmlTrim(Filename);
  if (Trimmed.empty() || HasScheme(Trimmed)) return Trimmed;
  std::string S = HTMLServerToDos(Trimmed, fServerRoot);
  if (S.rfind("\\\\", 0) == 0 || (S.size() > 1 && S[1] == ':')) return S;
  if (cp1251::sameText(fBase, "DosPath")) return S;
  std::string P = files::MapName(S);
  namespace fs = std::filesystem;
  if (!P.empty() && P[0] == '/') return fs::path(P).lexically_normal().string();
  std::string Base;
  if (!fBase.empty() && !HasScheme(fBase)) {
    Base = files::MapName(HTMLToDos(fBase));
    if (!Base.empty() && Base.back() != '/') {
      std::size_t Slash = Base.find_last_of('/');
      Base = Slash == std::string::npos ? std::string() : Base.substr(0, Slash + 1);
    }
  } else if (!fCurrentFile.empty()) {
    std::string Cur = files::MapName(fCurrentFile);
    std::size_t Slash = Cur.find_last_of('/');
    if (Slash != std::string::npos) Base = Cur.substr(0, Slash + 1);
  }
  // With nothing to go by, names are the program folder's.
  if (Base.empty()) Base = files::ProgramDir();
  return (fs::path(Base) / P).lexically_normal().string();
}

std::string THtmlPane::AbsoluteLinkURL(const std::string& URL) {
  if (!URL.empty() && URL[0] == '#') return fCurrentFile + URL;
  std::string Name = URL, Dest;
  if (std::size_t H = Name.find('#'); H != std::string::npos) {
    Dest = Name.substr(H);
    Name.erase(H);
  }
  return HTMLExpandFilename(Name) + Dest;
}

void THtmlPane::MarkVisited(TFontObj* F, bool Value) {
  if (F->FVisited != Value) F->SetVisited(Value);
}

void THtmlPane::AddVisitedLink(const std::string& S) {
  if (fVisitedMaxCount == 0) return;
  if (!fVisited.empty() && fVisited.front() == S) return;
  auto It = std::find(fVisited.begin(), fVisited.end(), S);
  if (It != fVisited.end()) {
    fVisited.erase(It);
    fVisited.insert(fVisited.begin(), S);
    return;
  }
  bool Any = false;
  for (TFontObj* F : fSectionList->LinkList)
    if (cp1251::sameText(AbsoluteLinkURL(F->URL()), S)) {
      MarkVisited(F, true);
      Any = true;
    }
  fVisited.insert(fVisited.begin(), S);
  if (static_cast<int>(fVisited.size()) > fVisitedMaxCount)
    fVisited.resize(static_cast<std::size_t>(fVisitedMaxCount));
  if (Any) Invalidate();
}

void THtmlPane::CheckVisitedLinks() {
  if (fVisited.empty()) return;
  for (TFontObj* F : fSectionList->LinkList) {
    const std::string U = AbsoluteLinkURL(F->URL());
    for (const std::string& V : fVisited)
      if (cp1251::sameText(U, V)) {
        MarkVisited(F, true);
        break;
      }
  }
}

// ---------------------------------------------------------------- history

void THtmlPane::BumpHistory(const std::string& OldFile, const std::string& OldTitle,
                            ThtmlFileType OldType, TPanePosition OldPos) {
  if (fHistoryMaxCount < 1 || fCurrentFile.empty()) return;
  if (OldFile == fCurrentFile && OldType == fCurrentFileType && OldPos == Position()) return;
  if (!fHistory.empty() && !OldFile.empty()) {
    const auto I = static_cast<std::size_t>(fHistoryIndex);
    fHistory[I] = OldFile;
    fTitleHistory[I] = OldTitle;
    fPositionHistory[I] = {OldPos, OldType};
    fHistory.erase(fHistory.begin(), fHistory.begin() + fHistoryIndex);
    fTitleHistory.erase(fTitleHistory.begin(), fTitleHistory.begin() + fHistoryIndex);
    fPositionHistory.erase(fPositionHistory.begin(), fPositionHistory.begin() + fHistoryIndex);
  }
  fHistoryIndex = 0;
  fHistory.insert(fHistory.begin(), fCurrentFile);
  fTitleHistory.insert(fTitleHistory.begin(), fTitle);
  fPositionHistory.insert(fPositionHistory.begin(), {Position(), fCurrentFileType});
  if (static_cast<int>(fHistory.size()) > fHistoryMaxCount) {
    const auto I = static_cast<std::size_t>(fHistoryMaxCount);
    fHistory.erase(fHistory.begin() + I);
    fTitleHistory.erase(fTitleHistory.begin() + I);
    fPositionHistory.erase(fPositionHistory.begin() + I);
  }
  if (OnHistoryChange) OnHistoryChange(this);
}

void THtmlPane::ClearHistory() {
  const bool Had = !fHistory.empty();
  fHistory.clear();
  fTitleHistory.clear();
  fPositionHistory.clear();
  fHistoryIndex = 0;
  if (Had && OnHistoryChange) OnHistoryChange(this);
}

void THtmlPane::SetHistoryIndex(int Value) {
  if (fProcessing || Value < 0 || Value >= static_cast<int>(fHistory.size()) ||
      Value == fHistoryIndex)
    return;
  fPositionHistory[static_cast<std::size_t>(fHistoryIndex)].Pos = Position();
  const std::string File = fHistory[static_cast<std::size_t>(Value)];
  const PositionObj P = fPositionHistory[static_cast<std::size_t>(Value)];
  if (File != fCurrentFile || P.FileType != fCurrentFileType) LoadFile(File, P.FileType);
  fHistoryIndex = Value;
  SetPosition(P.Pos);
  if (OnHistoryChange) OnHistoryChange(this);
}

// ---------------------------------------------------------------- layout and scroll bars

void THtmlPane::Layout() {
  if (fProcessing) return;
  SetProcessing(true);
  TFinally Done([this] { SetProcessing(false); });
  RelayoutKeepingPosition();
  Invalidate();
}

void THtmlPane::RelayoutKeepingPosition() {
  const TPanePosition P = Position();
  DoLogic();
  SetPosition(P);
}

void THtmlPane::DoLogic() {
  ScrollWidth = 0;
  const bool OldDontDraw = DontDraw;
  DontDraw = true;
  TFinally Done([&] {
    DontDraw = OldDontDraw;
    DoScrollBars();
  });
  const int Border = fBorderStyle == htNone ? 1 : 3;
  const bool Vert = fScrollBars == ssVertical || fScrollBars == ssBoth;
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
  MaxVertical = Vert ? H + 2 * FMarginHeightX : H + FMarginHeightX;
  ScrollWidth += 2 * FMarginWidthX;
  if (fPaintPanel->cursor().shape() == Qt::IBeamCursor) fOwnCursor = Qt::IBeamCursor;
}

void THtmlPane::DoScrollBars() {
  const bool Old = fScrollBarsChanging;
  fScrollBarsChanging = true;
  TFinally Done([&] { fScrollBarsChanging = Old; });
  const int B = fBorderStyle != htNone ? 1 : 0, W2 = 2 * B;
  const int Wd = width(), Ht = height();
  const bool ShowV = (fOptions & htShowVScroll) != 0;
  const bool VertStyle = fScrollBars == ssVertical || fScrollBars == ssBoth;
  ScrollWidth = std::min(ScrollWidth, MaxHScroll);
  bool VBar = false, HBar = false;
  if ((!ShowV && Ht - W2 > MaxVertical && Wd - W2 >= ScrollWidth) || fScrollBars == ssNone) {
  } else if (fScrollBars == ssHorizontal) {
    HBar = Wd - W2 < ScrollWidth;
  } else {
    VBar = Ht - W2 <= MaxVertical;
    if (fScrollBars == ssBoth) {
      if (!VBar && Ht - W2 - sbWidth <= MaxVertical && Wd - sbWidth - W2 < ScrollWidth) VBar = true;
      HBar = Wd - W2 < ScrollWidth || ((VBar || ShowV) && Wd - sbWidth - W2 < ScrollWidth);
    }
  }
  const bool VShown = VBar || (ShowV && VertStyle);
  const int Wid = VShown ? Wd - sbWidth : Wd;
  const int PW = std::max(0, Wid - W2);
  const int PH = std::max(0, Ht - W2 - (HBar ? sbWidth : 0));
  fPaintPanel->setGeometry(B, B, PW, PH);
  fBorderShown = B != 0;

  {
    QSignalBlocker Blk(fHScrollBar);
    fHScrollBar->setGeometry(B, Ht - sbWidth - B, std::max(0, Wid - W2), sbWidth);
    fHScrollBar->setPageStep(std::max(1, Wid - 20));
    fHScrollBar->setRange(0, HBar ? std::max(0, std::max(ScrollWidth, PW) - PW) : 0);
    fHScrollBar->setVisible(HBar);
  }
  {
    QSignalBlocker Blk(fVScrollBar);
    const int Pos = fSectionList->YOff;
    fVScrollBar->setGeometry(Wd - sbWidth - B, B, sbWidth, PH);
    fVScrollBar->setPageStep(std::max(1, PH - 16));
    fVScrollBar->setRange(0, VBar ? std::max(0, MaxVertical - PH) : 0);
    fVScrollBar->setValue(Pos);
    fVScrollBar->setEnabled(VBar);
    fVScrollBar->setVisible(VShown);
  }
  fSectionList->SetYOffset(fVScrollBar->value());
  update();
  fPaintPanel->update();
}

int THtmlPane::VScrollBarPosition() const { return fSectionList->YOff; }

void THtmlPane::SetVScrollBarPosition(int Value) {
  Value = std::clamp(Value, 0, std::max(0, fVScrollBar->maximum()));
  if (Value != VScrollBarPosition()) ScrollTo(Value);
}

int THtmlPane::HScrollBarPosition() const { return fHScrollBar->value(); }

void THtmlPane::SetHScrollBarPosition(int Value) {
  QSignalBlocker Blk(fHScrollBar);
  fHScrollBar->setValue(std::clamp(Value, 0, fHScrollBar->maximum()));
  fPaintPanel->update();
}

void THtmlPane::ScrollTo(int Y) {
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
  setFocus();
  fPaintPanel->update();
}

TPanePosition THtmlPane::Position() {
  int Top = 0, Index = 0;
  const int Pos = VScrollBarPosition();
  TSectionBase* S = fSectionList->FindSectionAtPosition(Pos, Top, Index);
  if (!S) return 0;
  return MakePanePosition(Index, Pos - Top);
}

void THtmlPane::SetPosition(TPanePosition Value) {
  if (Value < 0) return;
  const std::int64_t Index = Value >> 32;
  const int Offset = static_cast<int>(Value & 0x7FFFFFFF);
  const int Count = fSectionList->Count();
  if (Index >= Count) return;
  long long Top = 0;
  for (int I = 0; I <= std::min<int>(static_cast<int>(Index) - 1, Count - 2); ++I)
    Top += (*fSectionList)[I]->SectionHeight;
  ScrollTo(ClampInt(Top + Offset));
}

void THtmlPane::resizeEvent(QResizeEvent*) {
  if (InCreate) return;
  Guarded([&] {
    if (fProcessing) DoScrollBars();
    else Layout();
    if (PanelHeight() <= MaxVertical) ScrollTo(VScrollBarPosition());
    else ScrollTo(0);
    SetHScrollBarPosition(HScrollBarPosition());
  });
}

// ---------------------------------------------------------------- painting

void THtmlPane::paintEvent(QPaintEvent*) {
  QPainter P(this);
  const QColor Bk = gdi::ToQColor(gdi::ColorToRGB(fSectionList->BackGround));
  P.fillRect(rect(), Bk);
  if (fBorderShown &&
      ((fBorderStyle == htFocused && hasFocus()) || fBorderStyle == htSingle)) {
    P.setPen(QColor(0x80, 0x80, 0x80));
    P.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void THtmlPane::DrawBorder() { update(); }

void THtmlPane::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  DrawBorder();
}

void THtmlPane::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  DrawBorder();
}

void THtmlPane::Repaint() {
  for (TFormControlObj* C : fSectionList->FormControlList) C->Hide();
  DrawBorder();
  fPaintPanel->repaint();
}

void THtmlPane::PanelPaint(QPaintEvent* e) {
  QPainter P(fPaintPanel);
  const QRect R = e->rect();
  const gdi::TRect Clip{R.left(), R.top(), R.right() + 1, R.bottom() + 1};
  if (DontDraw || fPainting) {
    P.fillRect(R, gdi::ToQColor(gdi::ColorToRGB(fSectionList->BackGround)));
    return;
  }
  fPainting = true;
  TFinally Done([this] { fPainting = false; });
  gdi::TQtCanvas Canvas(P);
  Canvas.PushClipRect(Clip);
  fPictures.Animator.BeginPaint(Clip, {0, 0, PanelWidth(), PanelHeight()});
  TFinally EndPaint([this] { fPictures.Animator.EndPaint(); });
  DoBackground(Canvas, Clip);
  HTMLPaint(Canvas, Clip);
}

void THtmlPane::DoBackground(gdi::ICanvas& Canvas, const gdi::TRect& Clip) {
  Canvas.SetBrush(fSectionList->BackGround);
  Canvas.FillRect(Clip);
  IPicture* Pic = fBackgroundPic;
  if (!Pic || !fSectionList->ShowImages) return;
  const int W = Pic->Width(), H = Pic->Height();
  if (W <= 0 || H <= 0) return;
  // Tiles on a grid anchored to the document's origin, so the background scrolls too.
  const int OX = -HScrollBarPosition(), OY = -fSectionList->YOff;
  auto FloorDiv = [](int A, int B) { return A >= 0 ? A / B : -((-A + B - 1) / B); };
  const int X0 = OX + FloorDiv(Clip.Left - OX, W) * W;
  const int Y0 = OY + FloorDiv(Clip.Top - OY, H) * H;
  for (int Y = Y0; Y < Clip.Bottom; Y += H)
    for (int X = X0; X < Clip.Right; X += W) Pic->Draw(Canvas, {X, Y, X + W, Y + H});
}

void THtmlPane::HTMLPaint(gdi::ICanvas& Canvas, const gdi::TRect&) {
  fSectionList->Draw(Canvas, {0, 0, PanelWidth(), PanelHeight()}, MaxHScroll,
                     FMarginWidthX - HScrollBarPosition(), FMarginHeightX);
}

// ---------------------------------------------------------------- mouse

void THtmlPane::HTMLMouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  // Handlers may replace the page, or close the window: after calling out, check first.
  const QPointer<THtmlPane> Self(this);
  const std::uint64_t Gen = fDocGeneration;
  if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y);
  if (!Self || DocChanged(Gen)) return;
  setFocus();
  HotSpotAction = false;
  fLastMouse = {X, Y};
  if (fMiddleScrollOn) {
    StopMiddleScroll();
    return;
  }
  if (Button == TMouseButton::mbMiddle) {
    fMiddleScrollOn = true;
    MiddleY = Y;
    fPaintPanel->setCursor(Qt::SizeVerCursor);
    return;
  }
  if (Button != TMouseButton::mbLeft || DontDraw) return;
  LeftButtonDown = true;
  Hiliting = true;
  int XR, YR, CaretHt;
  TCell* SCell = nullptr;
  bool InText = false;
  Sel1 = fSectionList->FindCursor(MeasureCanvas(), X, DocY(Y), XR, YR, CaretHt, SCell, InText);
  if (Sel1 > -1) {
    if (fSectionList->SelB != fSectionList->SelE) fPaintPanel->update();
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
  if (fMiddleScrollOn) {
    if (!fMouseScrolling && std::abs(Y - MiddleY) > ScrollGap) StartMouseScroll();
    return;
  }
  std::unique_ptr<TUrlTarget> UT;
  TFormControlObj* FC = nullptr;
  const bool OnLink = GetURL(X, Y, UT, FC) && UT != nullptr;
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
  if (Cursor == Qt::PointingHandCursor || fSectionList->ActiveImage) {
    if (!HTMLTimer->isActive()) HTMLTimer->start();
  }
  const std::string NewURL = OnLink ? UT->URL : std::string();
  const std::string NewTarget = OnLink ? UT->Target : std::string();
  if (NewURL != fURL || NewTarget != fTarget) {
    fURL = NewURL;
    fTarget = NewTarget;
    if (OnHotSpotCovered) OnHotSpotCovered(this, fURL);
    if (!Self || DocChanged(Gen)) return;
  }
  if (LeftButtonDown && (Shift & ssLeft) && !fNoSelect) {
    if ((Y < 1 || Y >= PanelHeight()) && !fMouseScrolling) StartMouseScroll();
    DoHilite(X, Y);
  }
}

void THtmlPane::DoHilite(int X, int Y) {
  if (!Hiliting || Sel1 < 0) return;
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
    if (TSectionBase* S = fSectionList->FindSectionAtPosition(DY, Top, Index)) P = S->StartCurs;
    else if (DY >= 0) P = fSectionList->Len;
  }
  if (P < 0) return;
  if (!fNoSelect) {
    const int B = std::min(P, Sel1), E = std::max(P, Sel1);
    if (B != fSectionList->SelB || E != fSectionList->SelE) {
      fSectionList->SelB = B;
      fSectionList->SelE = E;
      fPaintPanel->update();
    }
  }
  fCaretPos = P;
}

void THtmlPane::HTMLMouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (fMiddleScrollOn) {
    if (!(Button == TMouseButton::mbMiddle && Y == MiddleY)) StopMiddleScroll();
    return;
  }
  // Handlers may replace the page, or close the window: after calling out, check first.
  const QPointer<THtmlPane> Self(this);
  const std::uint64_t Gen = fDocGeneration;
  if (OnMouseUp) OnMouseUp(this, Button, Shift, X, Y);
  if (!Self || DocChanged(Gen)) return;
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
      Params.ClickWord = GetWordAtCursor(X, Y, St, En);
      OnRightClick(this, Params);
      if (!Self || DocChanged(Gen)) return;
    }
  }
  if (Button != TMouseButton::mbLeft) return;
  fMouseScrolling = false;
  fScrollTimer->stop();
  DoHilite(X, Y);
  Hiliting = false;
  const bool WasDown = LeftButtonDown;
  LeftButtonDown = false;
  if (!WasDown || DontDraw) return;
  std::unique_ptr<TUrlTarget> UT;
  TFormControlObj* FC = nullptr;
  if (!GetURL(X, Y, UT, FC)) return;
  if (FC) {
    FormImageClick(FC);
    return;
  }
  if (UT && fSectionList->SelE <= fSectionList->SelB) {
    fURL = UT->URL;
    fTarget = UT->Target;
    HotSpotAction = true;
    URLAction();
  }
}

std::string THtmlPane::GetWordAtCursor(int X, int Y, int& St, int& En) {
  St = En = -1;
  if (DontDraw) return {};
  int XR, YR, CaretHt;
  TCell* SCell = nullptr;
  bool InText = false;
  const int P = fSectionList->FindCursor(MeasureCanvas(), X, DocY(Y), XR, YR, CaretHt, SCell, InText);
  if (P < 0) return {};
  fCaretPos = P;
  if (!InText) return {};
  char Ch = 0;
  TSectionBase* Obj = nullptr;
  if (!fSectionList->GetChAtPos(P, Ch, Obj) || !IsWordChar(Ch)) return {};
  std::string Word(1, Ch);
  int B = P, E = P + 1;
  char C2 = 0;
  TSectionBase* O2 = nullptr;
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
  if (fProcessing || HotSpotAction) return;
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
  if (OnMouseDouble) OnMouseDouble(this, TMouseButton::mbLeft, Shift, X, Y);
}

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
        Guarded([&] {
          if (!fMouseScrolling) return;
          MouseScrollStep();
          if (fMouseScrolling) fScrollTimer->start();
        });
      },
      Qt::QueuedConnection);
}

void THtmlPane::MouseScrollStep() {
  const int X = fLastMouse.x(), Y = fLastMouse.y();
  const int PH = PanelHeight();
  const bool Selecting = fMouseScrolling && LeftButtonDown && (Y < 1 || Y >= PH);
  const bool Middle = fMiddleScrollOn && std::abs(Y - MiddleY) > ScrollGap;
  if (!(Selecting || Middle) || DontDraw) {
    fMouseScrolling = false;
    fScrollTimer->stop();
    if (fMiddleScrollOn) fPaintPanel->setCursor(Qt::SizeVerCursor);
    return;
  }
  int Step;
  if (Middle) {
    const int D = Y - MiddleY;
    Step = std::abs(D) > 60 ? 32 : 8;
    if (D < 0) Step = -Step;
    fPaintPanel->setCursor(D < 0 ? Qt::UpArrowCursor : Qt::SizeVerCursor);
  } else {
    const int D = Y < 1 ? -Y : Y - PH;
    Step = D < 15 ? 16 : 8 * 16;
    if (Y < 1) Step = -Step;
  }
  ScrollTo(VScrollBarPosition() + Step);
  if (Selecting) DoHilite(X, Y);
}

void THtmlPane::HoverTimerTimer() {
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
  SetVScrollBarPosition(VScrollBarPosition() - WheelDelta / 2);
  Handled = true;
}

void THtmlPane::wheelEvent(QWheelEvent* e) {
  bool Handled = false;
  const QPoint P = fPaintPanel->mapFrom(this, e->position().toPoint());
  Guarded([&] {
    if (OnMouseWheel)
      OnMouseWheel(this, ShiftOf(e->modifiers(), e->buttons()), e->angleDelta().y(), P.x(), P.y(),
                   Handled);
  });
  if (Handled) e->accept();
  else e->ignore();
}

void THtmlPane::keyPressEvent(QKeyEvent* e) {
  int Key = VirtualKey(*e);
  const TShiftState Shift = ShiftOf(e->modifiers());
  Guarded([&] {
    if (OnKeyDown) OnKeyDown(this, Key, Shift);
    if (Key != 0) KeyDown(Key, Shift);
  });
}

void THtmlPane::KeyDown(int& Key, TShiftState) {
  if (fMiddleScrollOn) {
    StopMiddleScroll();
    return;
  }
  if (DontDraw) return;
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

// ---------------------------------------------------------------- selection

int THtmlPane::SelStart() const { return fSectionList->SelB; }

void THtmlPane::SetSelStart(int Value) {
  if (Value >= 0) fCaretPos = Value;
  fSectionList->SelB = fSectionList->SelE = Value;
  fPaintPanel->update();
}

int THtmlPane::SelLength() const {
  const TSectionList& L = *fSectionList;
  if (L.SelB != fCaretPos) return L.SelB - L.SelE;
  return L.SelE - L.SelB;
}

void THtmlPane::SetSelLength(int Value) {
  TSectionList& L = *fSectionList;
  if (Value < 0) {
    L.SelB = fCaretPos + Value;
    L.SelE = fCaretPos;
  } else {
    L.SelB = fCaretPos;
    L.SelE = fCaretPos + Value;
  }
  fPaintPanel->update();
}

std::string THtmlPane::SelText() {
  if (fSectionList->SelE - fSectionList->SelB < 1) return {};
  return fSectionList->GetSelText();
}

void THtmlPane::SelectAll() {
  fSectionList->SelB = 0;
  fSectionList->SelE = fSectionList->Len;
  fPaintPanel->update();
}

void THtmlPane::CopyToClipboard() {
  std::string S = SelText();
  if (S.empty()) return;
  std::string Out;
  Out.reserve(S.size());
  for (std::size_t I = 0; I < S.size(); ++I)
    if (!(S[I] == '\r' && I + 1 < S.size() && S[I + 1] == '\n')) Out.push_back(S[I]);
  QGuiApplication::clipboard()->setText(fromCp(Out));
}

// ---------------------------------------------------------------- forms

void THtmlPane::SubmitForm(const std::string& Action, const std::string& Target,
                           const std::string& EncType, const std::string& Method,
                           std::vector<std::string> Results) {
  if (!OnFormSubmit) return;
  fAction = Action;
  fFormTarget = Target;
  fEncType = EncType;
  fMethod = Method;
  fStringList = std::move(Results);
  // Never inside the click of the form control.
  if (!fFormSubmitPosted) {
    fFormSubmitPosted = true;
    QMetaObject::invokeMethod(this, [this] { Guarded([&] { FireFormSubmit(); }); },
                              Qt::QueuedConnection);
  }
}

void THtmlPane::FireFormSubmit() {
  fFormSubmitPosted = false;
  if (!OnFormSubmit) return;
  std::vector<std::string> Results = std::move(fStringList);
  fStringList.clear();
  OnFormSubmit(this, fAction, fFormTarget, fEncType, fMethod, std::move(Results));
}

void THtmlPane::FormControlEnterEvent(TFormControlObj* Sender) {
  if (!Sender) return;
  const int Y = Sender->FYValue;
  const int Pos = VScrollBarPosition();
  if (Y < Pos || Y > Pos + PanelHeight() - 20) ScrollTo(Y - PanelHeight() / 2);
  Invalidate();
}

void THtmlPane::ObjectClick(TFormControlObj* Obj, const std::string& OnClick) {
  if (OnObjectClick) OnObjectClick(this, Obj, OnClick);
}

void THtmlPane::FormImageClick(TFormControlObj* Ctl) {
  if (auto* I = dynamic_cast<TImageFormControlObj*>(Ctl)) I->ImageClick();
}
