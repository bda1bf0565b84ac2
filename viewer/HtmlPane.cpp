/*
 * Shows an HTML document: it parses a string, stream or file into a section list, lays it out, and
 * paints it on a child paint panel over a tiled background picture. It also keeps a caret and
 * selection, copies the selection as text, and serves as the document's host for pictures and form
 * controls. Loads, relayouts and picture inserts run under the processing flag, and most of them
 * decline to start while it is set. Loading runs LoadFromFile or LoadImageFile, then LoadFile,
 * LoadString, ParseStr and DoLogic. Work that must wait, such as a layout after pictures arrive or
 * a form submission, is posted to the event loop once, guarded by a posted flag.
 */
#include "viewer/HtmlPane.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QPaintEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <algorithm>
#include <utility>

#include "platform/Cp1251.h"
#include "platform/Files.h"
#include "platform/Rtl.h"
#include "platform/qt/QtGdi.h"
#include "viewer/HtmlForms.h"
#include "viewer/HtmlPaneParts.h"

// The control's core: creation, properties, pictures, loading, painting, selection and the
// document's host. History and links, scrolling, and mouse and keys are units of their own.

using htmlpane::ForEachImage;
using htmlpane::TFinally;

// ---------------------------------------------------------------- creation

THtmlPane::THtmlPane(QWidget* Parent) : QWidget(Parent) {
  hlParser = std::make_unique<THtmlParser>();
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(false);
  // When the style reports no scroll bar width, 16 pixels is used.
  sbWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  if (sbWidth <= 0) sbWidth = 16;

  // At 1,1 with a size 2 pixels short of the pane, the panel leaves a one-pixel frame where
  // paintEvent draws the border.
  fPaintPanel = new TPaintPanel(this);
  fPaintPanel->setGeometry(1, 1, 148, 148);

  fVScrollBar = new QScrollBar(Qt::Vertical, this);
  fVScrollBar->setSingleStep(16);
  fVScrollBar->setFocusPolicy(Qt::NoFocus);
  fVScrollBar->hide();
  connect(fVScrollBar, &QScrollBar::valueChanged, this,
          [this](int V) { guard::KeepInLog([&] { VScrolled(V); }); });

  fHScrollBar = new QScrollBar(Qt::Horizontal, this);
  fHScrollBar->setSingleStep(15);
  fHScrollBar->setFocusPolicy(Qt::NoFocus);
  fHScrollBar->hide();
  connect(fHScrollBar, &QScrollBar::valueChanged, this,
          [this](int V) { guard::KeepInLog([&] { HScrolled(V); }); });

  // The section list repaints through the panel; both callbacks check it first, as they may be
  // called when there is no panel.
  fSectionList = std::make_unique<TSectionList>(this);
  fSectionList->OnBackgroundChange = [this](TSectionList&) {
    if (fPaintPanel) fPaintPanel->update();
  };
  fSectionList->InvalidatePanel = [this] {
    if (fPaintPanel) fPaintPanel->update();
  };
  fSectionList->ShowImages = true;
  // The animator reports a rectangle as edges; it is turned into a QRect of width and height so
  // only that area is repainted.
  fPictures.Animator.Invalidate = [this](const gdi::TRect& R) {
    if (fPaintPanel) fPaintPanel->update(QRect(R.Left, R.Top, R.Width(), R.Height()));
  };

  HTMLTimer = new QTimer(this);
  // Hover checks run every 200 ms; the second timer steps the scrolling driven by the mouse every
  // 100 ms.
  HTMLTimer->setInterval(200);
  connect(HTMLTimer, &QTimer::timeout, this, [this] { guard::KeepInLog([&] { HoverTimerTimer(); }); });
  fScrollTimer = new QTimer(this);
  fScrollTimer->setInterval(100);
  connect(fScrollTimer, &QTimer::timeout, this, [this] { guard::KeepInLog([&] { MouseScrollStep(); }); });

  // The default wheel handler forwards to HTMLMouseWheel; a user may replace it.
  OnMouseWheel = [](THtmlPane* Sender, TShiftState Shift, int WheelDelta, int, int, bool& Handled) {
    Sender->HTMLMouseWheel(Shift, WheelDelta, Handled);
  };

  // InCreate is cleared only here, so SetProcessing fires no handler while the pane is being
  // built.
  ApplyFonts(false);
  resize(150, 150);
  InCreate = false;
}

// Timers are stopped first so no tick arrives during teardown; animations are cleared before the
// sections and the picture store.
THtmlPane::~THtmlPane() {
  HTMLTimer->stop();
  fScrollTimer->stop();
  fPictures.Animator.Clear();
  fSectionList->Clear();
  fPictures.Clear();
}

gdi::ICanvas& THtmlPane::MeasureCanvas() {
  // A 1x1 image canvas is made on first use and then reused for every measurement.
  if (!fMeasure) fMeasure = std::make_unique<gdi::TQtImageCanvas>(1, 1);
  return fMeasure->Canvas();
}

void THtmlPane::SetProcessing(bool Value) {
  // The handler hears only real changes, never during construction.
  if (fProcessing == Value) return;
  fProcessing = Value;
  if (OnProcessing && !InCreate) OnProcessing(this, Value);
}

int THtmlPane::PanelHeight() const { return fPaintPanel->height(); }
int THtmlPane::PanelWidth() const { return fPaintPanel->width(); }
// Turns a panel Y into a document Y: with Y 10, YOff 300 and margin 8 the result is 302.
int THtmlPane::DocY(int Y) const { return Y + fSectionList->YOff - FMarginHeightX; }

void THtmlPane::Invalidate() {
  // Both are repainted, as the pane itself draws the background and border around the panel.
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
  // A relayout happens only for a loaded document and not inside other work; the position taken
  // above is restored after it.
  if (Relayout && L.Count() > 0 && !fProcessing) {
    SetProcessing(true);
    TFinally Done([this] { SetProcessing(false); });
    DoLogic();
    SetPosition(Pos);
  }
  Invalidate();
}

void THtmlPane::SetDefBackground(gdi::TColor Value) {
  // Ignored while a load or layout is running.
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
  // A name equal apart from case changes nothing; longer names are cut to 32 characters.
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
  // Sizes below 6 are raised: 4 becomes 6.
  fFontSize = std::max(Value, 6);
  ApplyFonts(true);
}

void THtmlPane::SetCharSet(std::uint8_t Value) {
  fCharset = Value;
  ApplyFonts(true);
}

void THtmlPane::SetMargin(int& Margin, int& MarginX, int Value) {
  // Negative, unchanged or busy-time values are ignored; others are capped at 200. Both the chosen
  // margin and the one in effect are set; a page's own margins later override only the latter.
  if (Value == Margin || Value < 0 || fProcessing) return;
  Margin = MarginX = std::min(Value, 200);
  Layout();
}

void THtmlPane::SetMarginWidth(int Value) { SetMargin(fMarginWidth, FMarginWidthX, Value); }

void THtmlPane::SetMarginHeight(int Value) { SetMargin(fMarginHeight, FMarginHeightX, Value); }

void THtmlPane::SetImageCacheCount(int Value) {
  // Clamped before comparing: 25 becomes 20, so setting 25 while at 20 does nothing.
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
    // When images are turned on, sizes stay known only for images that already hold a picture, so
    // the rest are measured again by the relayout.
    if (Value)
      ForEachImage(*fSectionList, [](TImageObj* I) { I->ImageKnown = I->ImageKnown && I->Image; });
    // FetchBackground leaves no background picture while images are hidden.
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
  // Turning selection off also empties the current selection.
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

// ---------------------------------------------------------------- pictures

void THtmlPane::BindImageRequest() {
  // The lambda checks OnImageRequest again when called, so a handler removed later yields a null
  // stream, not a call through an empty function.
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
  // Only images still without a picture are asked for, and nothing when images are hidden or no
  // request handler is set.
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
  // Reset first, so a page with no background picture, or with images hidden, draws only the
  // colour.
  fBackgroundPic = nullptr;
  TSectionList& L = *fSectionList;
  if (L.BitmapName.empty() || !L.ShowImages) return;
  fBackgroundPic = GetPicture(L.BitmapName);
  L.BitmapLoaded = fBackgroundPic != nullptr;
}

void THtmlPane::UpdateImageCache() { BitmapList().BumpAndCheck(); }

bool THtmlPane::InsertImage(const std::string& Src, TStream* Stream) {
  // Returns false when the picture was deferred, true once it has been offered to the store.
  if (fProcessing) {
    // Busy (a handler called in the middle of a load or layout): the picture is kept and
    // handed in again once the current work is done, so it is not lost.
    std::string Bytes;
    if (Stream && Stream != WaitStream()) {
      // The whole stream is copied from its start and its position restored; a null stream replays
      // as null, a failed request.
      const std::int64_t Save = Stream->Position();
      Stream->SetPosition(0);
      Bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, Stream->Size())));
      Bytes.resize(Stream->Read(Bytes.data(), Bytes.size()));
      Stream->SetPosition(Save);
    }
    // The replay is posted; if the pane is still busy then, it defers again.
    QTimer::singleShot(0, this, [this, Src, Bytes = std::move(Bytes), Failed = Stream == nullptr] {
      guard::KeepInLog([&] {
        TMemoryStream Copy(Bytes);
        InsertImage(Src, Failed ? nullptr : &Copy);
      });
    });
    return false;
  }
  SetProcessing(true);
  TFinally Done([this] { SetProcessing(false); });
  if (fPictures.InsertImage(Src, Stream)) {
    // Images are matched by key; those already holding a picture are skipped, and a layout is
    // needed only if a matched image had no known size.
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
      // Only one call is posted; LateLayout clears the flag.
      if (!fLateLayoutPosted) {
        fLateLayoutPosted = true;
        QMetaObject::invokeMethod(this, [this] { guard::KeepInLog([&] { LateLayout(); }); },
                                  Qt::QueuedConnection);
      }
    }
  }
  Invalidate();
  return true;
}

void THtmlPane::LateLayout() {
  // If busy, it posts itself again. DropDocument clears the need, so a layout posted for a dropped
  // document does nothing.
  fLateLayoutPosted = false;
  if (!fLateLayoutNeeded) return;
  if (fProcessing) {
    fLateLayoutPosted = true;
    QTimer::singleShot(0, this, [this] { guard::KeepInLog([&] { LateLayout(); }); });
    return;
  }
  fLateLayoutNeeded = false;
  Layout();
}

// ---------------------------------------------------------------- loading

void THtmlPane::DropDocument() {
  // The generation is bumped so a control's handler can tell the document was replaced.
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
  // Margins go back to the set values before the parser may override them for the new page.
  FMarginWidthX = fMarginWidth;
  FMarginHeightX = fMarginHeight;
}

void THtmlPane::HandleMeta(const std::string& HttpEq, const std::string& Name,
                           const std::string& Content) {
  if (OnMeta) OnMeta(this, HttpEq, Name, Content);
  // Only refresh metas matter here, and only with an OnMetaRefresh handler: "5; url=next.htm"
  // gives delay 5 and URL "next.htm".
  if (!OnMetaRefresh || !cp1251::sameText(HttpEq, "refresh")) return;
  std::size_t Semi = Content.find(';');
  std::string DelayText = HtmlTrim(Semi == std::string::npos ? Content : Content.substr(0, Semi));
  // Text that is not a number gives -1 and is ignored; a delay of 0 becomes 1.
  int Delay = rtl::StrToIntDef(DelayText, -1);
  if (Delay < 0) return;
  if (Delay == 0) Delay = 1;
  std::string URL;
  std::size_t U = cp1251::lowerStr(Content).find("url=");
  if (U != std::string::npos) URL = Content.substr(U + 4);
  // Only recorded; LoadString fires OnMetaRefresh after the load has finished.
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
    TMetaType Meta = [this](IHtmlHost*, const std::string& HttpEq, const std::string& Name,
                            const std::string& Content) { HandleMeta(HttpEq, Name, Content); };
    hlParser->HtmlParseString(Source, fSectionList.get(), OnInclude, OnSoundRequest, Meta,
                              &fNameList);
  }
  // An empty result gets no title, base or layout, only its scroll bars updated.
  if (fSectionList->Count() > 0) {
    fTitle = hlParser->Title;
    // A page without its own base uses fBaseEx.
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
  // Reads from the stream's current position to its end; the view then goes to the top left
  // whatever the reference.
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
  // Empty sources and calls during other work are ignored.
  if (Source.empty() || fProcessing) return;
  std::string Name(Reference), Dest;
  // "page.htm#top" gives the name "page.htm" and anchor "top", the anchor cut to 255 characters.
  if (std::size_t H = Name.find('#'); H != std::string::npos) {
    Dest = Name.substr(H + 1, 255);
    Name.erase(H);
  }
  fRefreshDelay = 0;
  // The link under the mouse belonged to the page that goes.
  if (!fURL.empty()) {
    fURL.clear();
    fTarget.clear();
    if (OnHotSpotCovered) OnHotSpotCovered(this, "");
  }
  const std::string OldFile = fCurrentFile;
  const int OldScroll = VScrollBarPosition();
  fCurrentFile = Name.empty() ? std::string() : HTMLExpandFilename(Name);
  fCurrentFileType = ft;
  {
    // While set, PanelPaint only fills the background, so a half-built document is never drawn.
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
  // Scrolls to the anchor when it exists; a new or nameless file starts at the top; the same file
  // keeps its old scroll.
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
    // The anchor keeps its '#' here, so Name + Dest below hands LoadString the full reference
    // again.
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
    // A picture inside the program's folder is named by the part after that folder.
    if (files::IsInside(Native, Home)) Src = Native.substr(Home.size());
    Source = "<img src=\"" + Src + "\">";
  }
  else
    Source = ReadFileBytes(Native);
  // LoadString ignores an empty source, so an empty file becomes a single space.
  if (Source.empty()) Source.push_back(' ');  // push_back: GCC 12 warns falsely on = " "
  LoadString(Source, Name + Dest, ft);
}

void THtmlPane::LoadFromFile(std::string_view Name) {
  if (fProcessing || Name.empty()) return;
  const std::string OldFile = fCurrentFile, OldTitle = fTitle;
  const ThtmlFileType OldType = fCurrentFileType;
  const TPanePosition OldPos = Position();
  LoadFile(Name, HTMLType);
  // History grows only when the file or its type changed, using the state captured before the
  // load.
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
  // Reloads with the same type, so a picture stays a picture.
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
    // The blocker keeps VScrolled from running while the bar is reset.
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

// ---------------------------------------------------------------- painting

void THtmlPane::paintEvent(QPaintEvent*) {
  QPainter P(this);
  const QColor Bk = gdi::ToQColor(gdi::ColorToRGB(fSectionList->BackGround));
  P.fillRect(rect(), Bk);
  // The border shows only when enabled and the style is single, or focused while the pane has
  // focus.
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
  // Every form control is hidden; drawing shows again those it places.
  for (TFormControlObj* C : fSectionList->FormControlList) C->Hide();
  DrawBorder();
  fPaintPanel->repaint();
}

void THtmlPane::PanelPaint(QPaintEvent* e) {
  QPainter P(fPaintPanel);
  const QRect R = e->rect();
  // QRect's right and bottom are inclusive: a 100x50 rect at 0,0 gives Right 100 and Bottom 50.
  const gdi::TRect Clip{R.left(), R.top(), R.right() + 1, R.bottom() + 1};
  // Painting again from inside a paint, or during a load, only fills the background.
  if (DontDraw || fPainting) {
    P.fillRect(R, gdi::ToQColor(gdi::ColorToRGB(fSectionList->BackGround)));
    return;
  }
  fPainting = true;
  TFinally Done([this] { fPainting = false; });
  gdi::TQtCanvas Canvas(P);
  Canvas.PushClipRect(Clip);
  // The animator is told the clip and panel for this paint; EndPaint runs even if drawing throws.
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
  // Rounds toward minus infinity: A -5, B 4 gives -2, so tiles start at or before the clip edge.
  auto FloorDiv = [](int A, int B) { return A >= 0 ? A / B : -((-A + B - 1) / B); };
  // Scrolled 130 across with 64-wide tiles and a clip from 0, FloorDiv gives 2 and X0 is -2, so
  // the first tile covers the edge.
  const int X0 = OX + FloorDiv(Clip.Left - OX, W) * W;
  const int Y0 = OY + FloorDiv(Clip.Top - OY, H) * H;
  for (int Y = Y0; Y < Clip.Bottom; Y += H)
    for (int X = X0; X < Clip.Right; X += W) Pic->Draw(Canvas, {X, Y, X + W, Y + H});
}

void THtmlPane::HTMLPaint(gdi::ICanvas& Canvas, const gdi::TRect&) {
  // The horizontal offset is the margin less the horizontal scroll.
  fSectionList->Draw(Canvas, {0, 0, PanelWidth(), PanelHeight()}, MaxHScroll,
                     FMarginWidthX - HScrollBarPosition(), FMarginHeightX);
}

// ---------------------------------------------------------------- selection

int THtmlPane::SelStart() const { return fSectionList->SelB; }

void THtmlPane::SetSelStart(int Value) {
  // A negative value leaves the caret but still sets an empty selection there.
  if (Value >= 0) fCaretPos = Value;
  fSectionList->SelB = fSectionList->SelE = Value;
  fPaintPanel->update();
}

int THtmlPane::SelLength() const {
  const TSectionList& L = *fSectionList;
  // Negative when the selection runs back to the caret: caret 10, SelB 4, SelE 10 gives -6.
  if (L.SelB != fCaretPos) return L.SelB - L.SelE;
  return L.SelE - L.SelB;
}

void THtmlPane::SetSelLength(int Value) {
  TSectionList& L = *fSectionList;
  // Caret 10 and -3 give SelB 7 and SelE 10; 3 gives 10 and 13.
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
  // An empty selection gives an empty string without asking the sections.
  if (fSectionList->SelE - fSectionList->SelB < 1) return {};
  return fSectionList->GetSelText();
}

void THtmlPane::SelectAll() {
  fSectionList->SelB = 0;
  fSectionList->SelE = fSectionList->Len;
  fPaintPanel->update();
}

void THtmlPane::CopyToClipboard() {
  if (fSectionList->SelE - fSectionList->SelB < 1) return;
  // As shown: a reference the text spells stays text, a character outside the code page is itself.
  const std::u16string S = fSectionList->GetSelUnicode();
  if (S.empty()) return;
  std::u16string Out;
  Out.reserve(S.size());
  // Each CR directly before an LF is dropped, so line ends become LF; a lone CR stays.
  for (std::size_t I = 0; I < S.size(); ++I)
    if (!(S[I] == u'\r' && I + 1 < S.size() && S[I + 1] == u'\n')) Out.push_back(S[I]);
  QGuiApplication::clipboard()->setText(QString::fromUtf16(Out.data(), static_cast<qsizetype>(Out.size())));
}

// ---------------------------------------------------------------- forms

void THtmlPane::SubmitForm(const std::string& Action, const std::string& Target,
                           const std::string& EncType, const std::string& Method,
                           std::vector<std::string> Results) {
  // Without a handler nothing is kept; several submissions before the posted call fire once, with
  // the last one's data.
  if (!OnFormSubmit) return;
  fAction = Action;
  fFormTarget = Target;
  fEncType = EncType;
  fMethod = Method;
  fStringList = std::move(Results);
  // Never inside the click of the form control.
  if (!fFormSubmitPosted) {
    fFormSubmitPosted = true;
    QMetaObject::invokeMethod(this, [this] { guard::KeepInLog([&] { FireFormSubmit(); }); },
                              Qt::QueuedConnection);
  }
}

void THtmlPane::FireFormSubmit() {
  fFormSubmitPosted = false;
  // The list is moved out and cleared, so it never carries over to the next submission.
  if (!OnFormSubmit) return;
  std::vector<std::string> Results = std::move(fStringList);
  fStringList.clear();
  OnFormSubmit(this, fAction, fFormTarget, fEncType, fMethod, std::move(Results));
}

void THtmlPane::FormControlEnterEvent(TFormControlObj* Sender) {
  if (!Sender) return;
  // Scrolls when the control is above the view or within 20 pixels of its bottom, centring it: Y
  // 900, position 0, height 400 gives ScrollTo(700).
  const int Y = Sender->FYValue;
  const int Pos = VScrollBarPosition();
  if (Y < Pos || Y > Pos + PanelHeight() - 20) ScrollTo(Y - PanelHeight() / 2);
  Invalidate();
}

void THtmlPane::ObjectClick(TFormControlObj* Obj, const std::string& OnClick) {
  // Forwards to the user handler, if any.
  if (OnObjectClick) OnObjectClick(this, Obj, OnClick);
}

void THtmlPane::FormImageClick(TFormControlObj* Ctl) {
  // Only image inputs react; other controls are ignored.
  if (auto* I = dynamic_cast<TImageFormControlObj*>(Ctl)) I->ImageClick();
}
