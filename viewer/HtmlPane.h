#pragma once
// THtmlPane: the control that shows HTML in every window of the program. It owns the
// parser, the document, a paint panel, two scroll bars and the hover timer; it loads
// documents, follows links, keeps the visited list and the history, scrolls, paints,
// selects with the mouse and copies the selection. It is the document's host (IHtmlHost):
// the document and its form controls reach it only through that.
// It is spread over units by concern: HtmlPane (creation, properties, pictures, loading,
// painting, selection, the host), HtmlPaneHistory (reading places, anchors, links, the
// visited list, the history), HtmlPaneScroll (layout, scroll bars, positions, automatic
// scrolling) and HtmlPaneInput (mouse, wheel and keys).

#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Gdi.h"
#include "platform/Stream.h"
#include "viewer/HtmlHost.h"
#include "viewer/HtmlPaneHistory.h"
#include "viewer/HtmlPaneInput.h"
#include "viewer/HtmlPaneScroll.h"
#include "viewer/HtmlParser.h"
#include "viewer/HtmlSections.h"
#include "viewer/ImgUtil.h"

namespace gdi {
class TQtImageCanvas;
}

class EInOutError : public Exception {
  using Exception::Exception;
};

enum THTMLBorderStyle { htFocused = 0, htNone = 1, htSingle = 2 };

using htOptions = std::uint8_t;
constexpr htOptions htOverLinksActive = 1, htNoLinkUnderline = 2, htShowDummyCaret = 4,
                    htShowVScroll = 8;

// One right click: what lay under the mouse.
class TRightClickParameters {
 public:
  std::string URL, Target;
  TImageObj* Image = nullptr;
  int ImageX = 0, ImageY = 0;
  std::string ClickWord;
};

class THtmlPane;

using TNotifyEvent = std::function<void(THtmlPane* Sender)>;
using THotSpotEvent = std::function<void(THtmlPane* Sender, const std::string& SRC)>;
using THotSpotClickEvent =
    std::function<void(THtmlPane* Sender, const std::string& SRC, bool& Handled)>;
// Stream: a stream holding the picture (stays the handler's), WaitStream() when it comes
// later through InsertImage, or nullptr.
using TGetImageEvent =
    std::function<void(THtmlPane* Sender, const std::string& SRC, TStream*& Stream)>;
using TFormSubmitEvent = std::function<void(
    THtmlPane* Sender, const std::string& Action, const std::string& Target,
    const std::string& EncType, const std::string& Method, std::vector<std::string> Results)>;
using TProcessingEvent = std::function<void(THtmlPane* Sender, bool ProcessingOn)>;
using TMetaRefreshEvent = std::function<void(THtmlPane* Sender, int Delay, const std::string& URL)>;
using TRightClickEvent = std::function<void(THtmlPane* Sender, TRightClickParameters& Parameters)>;
using TImageClickEvent = std::function<void(THtmlPane* Sender, TImageObj* Obj, TMouseButton Button,
                                            TShiftState Shift, int X, int Y)>;
using TImageOverEvent =
    std::function<void(THtmlPane* Sender, TImageObj* Obj, TShiftState Shift, int X, int Y)>;
using TObjectClickEvent =
    std::function<void(THtmlPane* Sender, TFormControlObj* Obj, const std::string& OnClick)>;
using TMouseEvent = std::function<void(THtmlPane* Sender, TMouseButton Button, TShiftState Shift,
                                       int X, int Y)>;
using TMouseMoveEvent = std::function<void(THtmlPane* Sender, TShiftState Shift, int X, int Y)>;
using TKeyEvent = std::function<void(THtmlPane* Sender, int& Key, TShiftState Shift)>;
// Delta: 120 per notch, positive away from the user.
using TMouseWheelEvent =
    std::function<void(THtmlPane* Sender, TShiftState Shift, int WheelDelta, int X, int Y, bool& Handled)>;

// The surface the document is drawn on; mouse and paint go to the viewer.
class TPaintPanel : public QWidget {
  Q_OBJECT
 public:
  explicit TPaintPanel(THtmlPane* Viewer);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  THtmlPane* fViewer;
};

class THtmlPane : public QWidget, public IHtmlHost {
  Q_OBJECT
 public:
  explicit THtmlPane(QWidget* Parent = nullptr);
  ~THtmlPane() override;

  // ---- events (the control is always the Sender)
  THotSpotEvent OnHotSpotCovered;
  THotSpotClickEvent OnHotSpotClick;
  TGetImageEvent OnImageRequest;
  TScriptEvent OnScript;
  TFormSubmitEvent OnFormSubmit;
  TNotifyEvent OnHistoryChange;
  TProcessingEvent OnProcessing;
  TIncludeType OnInclude;
  TSoundType OnSoundRequest;
  TMetaType OnMeta;
  TMetaRefreshEvent OnMetaRefresh;
  TRightClickEvent OnRightClick;
  TImageClickEvent OnImageClick;
  TImageOverEvent OnImageOver;
  TObjectClickEvent OnObjectClick;
  TMouseEvent OnMouseDouble;
  TMouseEvent OnMouseDown, OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TKeyEvent OnKeyDown;
  // Starts as the viewer's own wheel scrolling; a window may replace it.
  TMouseWheelEvent OnMouseWheel;

  // ---- loading
  void LoadFromString(std::string_view S, std::string_view Reference = {});
  void LoadFromStream(TStream& Stream, std::string_view Reference = {});
  void LoadString(std::string_view Source, std::string_view Reference, ThtmlFileType ft);
  void LoadFromFile(std::string_view Name);
  void LoadImageFile(std::string_view Name);
  virtual void Clear();
  bool PositionTo(std::string_view Dest);
  // A late picture (Stream nullptr: the download failed). False while processing.
  bool InsertImage(const std::string& Src, TStream* Stream);
  void Layout();
  void UpdateImageCache();
  void Reload();

  // ---- links
  virtual void URLAction();
  virtual bool HotSpotClickHandled();
  virtual std::string HTMLExpandFilename(std::string_view Filename);
  bool GetURL(int X, int Y, std::unique_ptr<TUrlTarget>& UrlTarget, TFormControlObj*& FormControl);
  void AddVisitedLink(const std::string& S);
  void CheckVisitedLinks();
  const std::vector<std::string>& Visited() const { return fVisited.Items(); }

  // ---- history
  const std::vector<std::string>& History() const { return fHistory.Files(); }
  const std::vector<std::string>& TitleHistory() const { return fHistory.Titles(); }
  int HistoryIndex() const { return fHistory.Index(); }
  void SetHistoryIndex(int Value);
  void ClearHistory();
  int HistoryMaxCount() const { return fHistory.MaxCount(); }
  void SetHistoryMaxCount(int Value);

  // ---- position and scrolling
  TPanePosition Position();
  void SetPosition(TPanePosition Value);
  int VScrollBarPosition() const;
  void SetVScrollBarPosition(int Value);
  int VScrollBarRange() const { return MaxVertical; }
  int HScrollBarPosition() const;
  void SetHScrollBarPosition(int Value);
  void ScrollTo(int Y);
  void DoLogic();
  void DoScrollBars();

  // ---- selection
  int SelStart() const;
  void SetSelStart(int Value);
  int SelLength() const;
  void SetSelLength(int Value);
  // The selected text; a character outside the code page as its reference "&#N;", and a '&'
  // shown before "#N;" as "&#38;".
  std::string SelText();
  void SelectAll();
  void CopyToClipboard();
  int CaretPos() const { return fCaretPos; }
  void SetCaretPos(int Value) {
    if (Value >= 0) fCaretPos = Value;
  }
  // The word under a paint-panel point ('' when none); the caret goes to the point.
  std::string GetWordAtCursor(int X, int Y, int& St, int& En);

  // ---- properties
  gdi::TColor DefBackground() const { return fBackground; }
  void SetDefBackground(gdi::TColor Value);
  gdi::TColor DefFontColor() const { return fFontColor; }
  void SetDefFontColor(gdi::TColor Value);
  gdi::TColor DefHotSpotColor() const { return fHotSpotColor; }
  void SetDefHotSpotColor(gdi::TColor Value);
  gdi::TColor DefOverLinkColor() const { return fOverColor; }
  void SetDefOverLinkColor(gdi::TColor Value);
  gdi::TColor DefVisitedLinkColor() const { return fVisitedColor; }
  void SetDefVisitedLinkColor(gdi::TColor Value);
  const std::string& DefFontName() const { return fFontName; }
  void SetDefFontName(std::string_view Value);
  const std::string& DefPreFontName() const { return fPreFontName; }
  void SetDefPreFontName(std::string_view Value);
  int DefFontSize() const { return fFontSize; }
  void SetDefFontSize(int Value);
  std::uint8_t CharSet() const { return fCharset; }
  void SetCharSet(std::uint8_t Value);
  int MarginWidth() const { return fMarginWidth; }
  void SetMarginWidth(int Value);
  int MarginHeight() const { return fMarginHeight; }
  void SetMarginHeight(int Value);
  int VisitedMaxCount() const { return fVisited.MaxCount(); }
  void SetVisitedMaxCount(int Value);
  int ImageCacheCount() const { return fImageCacheCount; }
  void SetImageCacheCount(int Value);
  bool ViewImages() const { return fSectionList->ShowImages; }
  void SetViewImages(bool Value);
  TScrollStyle ScrollBars() const { return fScrollBars; }
  void SetScrollBars(TScrollStyle Value);
  THTMLBorderStyle BorderStyle() const { return fBorderStyle; }
  void SetBorderStyle(THTMLBorderStyle Value);
  bool NoSelect() const { return fNoSelect; }
  void SetNoSelect(bool Value);
  htOptions Options() const { return fOptions; }
  void SetOptions(htOptions Value);
  const std::string& ServerRoot() const { return fServerRoot; }
  void SetServerRoot(std::string_view Value);

  const std::string& DocumentTitle() const { return fTitle; }
  const std::string& URL() const { return fURL; }
  const std::string& Target() const { return fTarget; }
  const std::string& Base() const { return fBase; }
  void SetBase(std::string_view Value) { fBase = fBaseEx = std::string(Value); }
  const std::string& BaseTarget() const { return fBaseTarget; }
  const std::string& CurrentFile() const { return fCurrentFile; }
  ThtmlFileType CurrentFileType() const { return fCurrentFileType; }
  bool Processing() const { return fProcessing; }
  TSectionList* SectionList() const { return fSectionList.get(); }
  const TNameList& NameList() const { return fNameList; }
  std::vector<TFormControlObj*>& FormControlList() { return fSectionList->FormControlList; }
  std::vector<TFontObj*>& LinkList() { return fSectionList->LinkList; }
  TDocumentPictures& Pictures() { return fPictures; }
  QWidget* PaintPanel() const { return fPaintPanel; }
  QScrollBar* VScrollBar() const { return fVScrollBar; }
  QScrollBar* HScrollBar() const { return fHScrollBar; }
  // The document was replaced this many times (handlers may replace it during a click).
  std::uint64_t DocumentGeneration() const override { return fDocGeneration; }
  // Layout passes run so far (late pictures are laid out once per batch).
  int LayoutCount() const { return fLayoutCount; }

  // Hides every form control (drawing shows them again where they are) and repaints.
  void Repaint();
  void Invalidate();

  // ---- the document's host
  QWidget* ControlParent() const override { return fPaintPanel; }
  bool AcceptsFormSubmit() const override { return static_cast<bool>(OnFormSubmit); }
  void SubmitForm(const std::string& Action, const std::string& Target, const std::string& EncType,
                  const std::string& Method, std::vector<std::string> Results) override;
  void FormControlEnterEvent(TFormControlObj* Sender) override;
  void ObjectClick(TFormControlObj* Obj, const std::string& OnClick) override;
  IPicture* ImageWanted(const std::string& Src) override { return GetPicture(Src); }
  // A click on an image input: its form is submitted with the click point.
  void FormImageClick(TFormControlObj* Ctl);
  // The measuring canvas (font metrics of the screen).
  gdi::ICanvas& MeasureCanvas();

  // ---- mechanics (virtual so descendants may change them)
  virtual void HTMLPaint(gdi::ICanvas& Canvas, const gdi::TRect& ARect);
  virtual void HTMLMouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
  virtual void HTMLMouseMove(TShiftState Shift, int X, int Y);
  virtual void HTMLMouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
  void HTMLMouseDblClk(int X, int Y, TShiftState Shift);
  void HTMLMouseWheel(TShiftState Shift, int WheelDelta, bool& Handled);
  void KeyDown(int& Key, TShiftState Shift);
  bool MouseScrolling() const { return fMouseScrolling; }
  bool MiddleScrollOn() const { return fMiddleScrollOn; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  friend class TPaintPanel;
  void PanelPaint(QPaintEvent* e);
  void DoBackground(gdi::ICanvas& Canvas, const gdi::TRect& Clip);
  void DrawBorder();
  void SetProcessing(bool Value);
  // Frees the laid-out document and its pictures and starts a new document generation.
  void DropDocument();
  void InitLoad();
  void ParseStr(std::string_view Source, ThtmlFileType ft);
  void LoadFile(std::string_view Name, ThtmlFileType ft);
  void BumpHistory(const std::string& OldFile, const std::string& OldTitle, ThtmlFileType OldType,
                   TPanePosition OldPos);
  void HandleMeta(const std::string& HttpEq, const std::string& Name, const std::string& Content);
  void SetMargin(int& Margin, int& MarginX, int Value);
  void ApplyFonts(bool Relayout);
  void RelayoutKeepingPosition();
  void FetchBackground();
  IPicture* GetPicture(const std::string& Src);
  void BindImageRequest();
  void PrefetchPictures();
  void LateLayout();
  void DoHilite(int X, int Y);
  void StartMouseScroll();
  void StopMiddleScroll();
  void MouseScrollStep();
  void HoverTimerTimer();
  void VScrolled(int Value);
  void HScrolled(int Value);
  void FireFormSubmit();
  int PanelHeight() const;
  int PanelWidth() const;
  int DocY(int Y) const;
  std::string AbsoluteLinkURL(const std::string& URL);
  void MarkVisited(TFontObj* F, bool Value);
  bool DocChanged(std::uint64_t Gen) const { return Gen != fDocGeneration; }

  bool InCreate = true;
  std::unique_ptr<THtmlParser> hlParser;
  bool DontDraw = false;
  std::string fTitle, fURL, fTarget, fBase, fBaseEx, fBaseTarget, fCurrentFile;
  TNameList fNameList;
  ThtmlFileType fCurrentFileType = HTMLType;
  std::string fRefreshURL;
  int fRefreshDelay = 0;

  THtmlHistory fHistory;
  TVisitedList fVisited;

  std::string fFontName = "Times New Roman", fPreFontName = "Courier New";
  gdi::TColor fFontColor = gdi::clBtnText, fHotSpotColor = gdi::clBlue,
              fVisitedColor = gdi::clPurple, fOverColor = gdi::clBlue,
              fBackground = gdi::clBtnFace;
  int fFontSize = 12;
  bool fProcessing = false;
  std::string fAction, fFormTarget, fEncType, fMethod;
  std::vector<std::string> fStringList;
  bool fFormSubmitPosted = false;
  int fImageCacheCount = 5;
  bool fNoSelect = false;
  TScrollStyle fScrollBars = ssBoth;
  THTMLBorderStyle fBorderStyle = htFocused;
  int fCaretPos = 0;
  htOptions fOptions = 0;

  int sbWidth = 16;
  int ScrollWidth = 0;
  int MaxVertical = 0;
  bool fMouseScrolling = false;
  bool LeftButtonDown = false;
  bool fMiddleScrollOn = false;
  int MiddleY = 0;
  bool Hiliting = false;
  std::uint8_t fCharset = gdi::DEFAULT_CHARSET;
  bool HotSpotAction = false;
  int fMarginHeight = 5, fMarginWidth = 10;
  int FMarginHeightX = 5, FMarginWidthX = 10;
  std::string fServerRoot;
  std::unique_ptr<TSectionList> fSectionList;
  TDocumentPictures fPictures;
  IPicture* fBackgroundPic = nullptr;
  QTimer* HTMLTimer = nullptr;
  QTimer* fScrollTimer = nullptr;

  TPaintPanel* fPaintPanel = nullptr;
  QScrollBar* fVScrollBar = nullptr;
  QScrollBar* fHScrollBar = nullptr;
  bool fBorderShown = false;
  bool fPainting = false;
  int Sel1 = -1;
  QPoint fLastMouse;
  Qt::CursorShape fOwnCursor = Qt::IBeamCursor;
  std::unique_ptr<gdi::TQtImageCanvas> fMeasure;
  std::uint64_t fDocGeneration = 0;
  int fLayoutCount = 0;
  bool fLateLayoutPosted = false;
  bool fLateLayoutNeeded = false;
  bool fScrollBarsChanging = false;
};
