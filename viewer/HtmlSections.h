#pragma once
// The viewer's document: a cell of sections (text blocks, spacers, rules, preformatted
// lines, list items, tables), laid out into lines, drawn, hit tested and searched.
//
// Coordinates: X is in device pixels throughout. Layout and drawing take Y in document
// rows (the document laid out from its top margin); drawing puts a row Y on screen at
// Y - YOff. Hit tests take Y relative to the top of the cell or section asked (for the
// document, relative to the Y it was laid out from), and CursorToXY answers in document
// rows at the top of the text line, where FindCursor's YR points too.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Gdi.h"
#include "viewer/HtmlBlocks.h"
#include "viewer/HtmlHost.h"
#include "viewer/HtmlUtils.h"

class TSectionList;
class TCell;
class THtmlParser;

// ---------------------------------------------------------------- block interface

class TSectionBase {
 public:
  explicit TSectionBase(TSectionList* AParent) : ParentSectionList(AParent) {}
  virtual ~TSectionBase() = default;
  TSectionBase(const TSectionBase&) = delete;
  TSectionBase& operator=(const TSectionBase&) = delete;

  TSectionList* ParentSectionList;
  int SectionHeight = 0;
  int DrawHeight = 0;
  int YValue = 0;
  int StartCurs = 0;
  int Len = 0;

  void SetParent(TSectionList* List) {
    ParentSectionList = List;
    UpdateSpacing();
  }

  virtual void CopyToClipboard() {}
  virtual int DrawLogic(gdi::ICanvas& Canvas, int Y, IndentManager& IMgr, int& MaxWidth,
                        int& Curs);
  virtual int Draw(gdi::ICanvas& Canvas, const gdi::TRect& ARect, IndentManager& IMgr, int X,
                   int Y);
  virtual bool GetURL(gdi::ICanvas& /*Canvas*/, int /*X*/, int /*Y*/,
                      std::unique_ptr<TUrlTarget>& /*UrlTarg*/,
                      TFormControlObj*& /*FormControl*/) {
    return false;
  }
  virtual bool PtInObject(int /*X*/, int /*Y*/, TFloatingObj*& /*Obj*/, int& /*IX*/,
                          int& /*IY*/) {
    return false;
  }
  virtual int FindCursor(gdi::ICanvas& /*Canvas*/, int /*X*/, int /*Y*/, int& /*XR*/,
                         int& /*YR*/, int& /*CaretHt*/, TCell*& /*SCell*/, bool& /*Intext*/) {
    return -1;
  }
  virtual int FindString(int /*From*/, std::string_view /*PC*/, bool /*MatchCase*/) {
    return -1;
  }
  virtual int FindSourcePos(int /*DocPos*/) { return -1; }
  virtual int FindDocPos(int /*SourcePos*/, bool /*Prev*/) { return -1; }
  virtual bool CursorToXY(gdi::ICanvas& /*Canvas*/, int /*Cursor*/, int& /*X*/, int& /*Y*/) {
    return false;
  }
  virtual bool GetChAtPos(int /*Pos*/, char& /*Ch*/, TSectionBase*& /*Obj*/) { return false; }
  virtual void UpdateFonts() { UpdateSpacing(); }
  virtual void UpdateSpacing() {}
  virtual void MinMaxWidth(gdi::ICanvas& /*Canvas*/, int& Min, int& Max) {
    Min = 0;
    Max = 0;
  }
  // Moves a laid-out block down by DY rows and its character positions by DC, as if it
  // had been laid out there (a table cell is measured once and then put in place).
  virtual void Shift(int DY, int DC) {
    YValue += DY;
    StartCurs += DC;
  }
};

// ---------------------------------------------------------------- cell

class TCell {
 public:
  explicit TCell(TSectionList* Master);
  virtual ~TCell();
  TCell(const TCell&) = delete;
  TCell& operator=(const TCell&) = delete;

  std::vector<std::unique_ptr<TSectionBase>> Sections;
  TSectionList* MasterList;
  int YValue = 0;
  int StartCurs = 0;
  int Len = 0;
  IndentManager IMgr;
  bool BkGnd = false;
  gdi::TColor BkColor = gdi::clWhite;

  int Count() const { return static_cast<int>(Sections.size()); }
  TSectionBase* operator[](int I) const { return Sections[static_cast<std::size_t>(I)].get(); }
  // Appends a section (nil is ignored); a text section is finished first.
  void Add(std::unique_ptr<TSectionBase> Section);
  void Add(TSectionBase* Section) { Add(std::unique_ptr<TSectionBase>(Section)); }
  void Clear() { Sections.clear(); }

  virtual int DoLogic(gdi::ICanvas& Canvas, int Y, int Width, int& ScrollWidth, int& Curs);
  virtual void MinMaxWidth(gdi::ICanvas& Canvas, int& Min, int& Max);
  virtual int Draw(gdi::ICanvas& Canvas, const gdi::TRect& ARect, int ClipWidth, int X, int Y);
  virtual bool GetURL(gdi::ICanvas& Canvas, int X, int Y, std::unique_ptr<TUrlTarget>& UrlTarg,
                      TFormControlObj*& FormControl);
  bool PtInObject(int X, int Y, TFloatingObj*& Obj, int& IX, int& IY);
  int FindCursor(gdi::ICanvas& Canvas, int X, int Y, int& XR, int& YR, int& CaretHt,
                 TCell*& SCell, bool& Intext);
  int FindString(int From, std::string_view PC, bool MatchCase);
  int FindSourcePos(int DocPos);
  int FindDocPos(int SourcePos, bool Prev);
  bool CursorToXY(gdi::ICanvas& Canvas, int Cursor, int& X, int& Y);
  bool GetChAtPos(int Pos, char& Ch, TSectionBase*& Obj);
  void CopyToClipboard();
  void UpdateFonts();
  TSectionBase* FindSectionAtPosition(int Pos, int& TopPos, int& Index) const;
  void Shift(int DY, int DC);
};

// ---------------------------------------------------------------- document

class TSectionList : public TCell {
 public:
  explicit TSectionList(IHtmlHost* Owner = nullptr);
  ~TSectionList() override;

  int FontSize = 12;
  bool ShowImages = true;
  int YOff = 0;
  bool YOffChange = false;
  bool NoPartialLine = false;
  int SelB = 0, SelE = 0;
  std::string FontName = "Times New Roman";
  std::string PreFontName = "Courier New";
  gdi::TColor FontColor = gdi::clBlack;
  gdi::TColor LinkVisitedColor = gdi::clPurple;
  gdi::TColor LinkActiveColor = gdi::clRed;
  gdi::TColor HotSpotColor = gdi::clBlue;
  std::uint8_t Charset = gdi::DEFAULT_CHARSET;
  gdi::TFontStyles UnLine = gdi::fsUnderline;
  IHtmlHost* TheOwner;  // the control showing the document; null for none
  gdi::TColor BackGround = gdi::clWhite;
  std::function<void(TSectionList&)> OnBackgroundChange;
  std::string BitmapName;
  bool BitmapLoaded = false;
  // Pictures for IMG sources of a document with no host; a null answer shows the placeholder.
  std::function<IPicture*(TSectionList&, const std::string& Src)> OnGetPicture;
  // Repaint request for the paint panel (links and pictures changing under the mouse).
  std::function<void()> InvalidatePanel;
  // Height of the viewer's client area and margin, for tables with HEIGHT in percent.
  int ClientHeight = 0;
  int MarginHeight = 0;

  std::vector<std::unique_ptr<ThtmlForm>> htmlFormList;
  std::vector<TImageObj*> AGifList;                       // not owned
  SelTextCount* CB = nullptr;
  int PageBottom = 0;
  std::vector<std::unique_ptr<TMapItem>> MapList;
  std::vector<TFormControlObj*> FormControlList;          // not owned
  std::vector<std::pair<std::string, TImageObj*>> MissingImages;
  std::vector<TFontObj*> LinkList;                        // not owned
  TFontObj* ActiveLink = nullptr;
  bool LinksActive = false;
  TImageObj* ActiveImage = nullptr;
  bool ShowDummyCaret = false;
  THtmlParser* Parser = nullptr;
  // The style the builder has in force; read when sections are created and fonts change.
  gdi::TFontStyles CurrentStyle = 0;
  SubSuperType CurrentSScript = SubSuperType::Normal;

  void Clear();
  void SetFonts(std::string_view Name, std::string_view PreName, int ASize, gdi::TColor AColor,
                gdi::TColor AHotSpot, gdi::TColor AVisitedColor, gdi::TColor AActiveColor,
                gdi::TColor ABackground, bool LnksActive);
  void SetBackground(gdi::TColor AColor);
  void SetBackgroundBitmap(std::string_view Name);
  void SetYOffset(int Y);
  // Whether pictures can be asked for at all, and the picture for Src (nullptr: the
  // placeholder) from the hook, else from the host.
  bool CanGetPictures() const { return OnGetPicture || TheOwner; }
  IPicture* GetPicture(const std::string& Src);

  int DoLogic(gdi::ICanvas& Canvas, int Y, int Width, int& ScrollWidth, int& Curs) override;
  int Draw(gdi::ICanvas& Canvas, const gdi::TRect& ARect, int ClipWidth, int X, int Y) override;
  bool GetURL(gdi::ICanvas& Canvas, int X, int Y, std::unique_ptr<TUrlTarget>& UrlTarg,
              TFormControlObj*& FormControl) override;
  void CancelActives();
  void AdjustFormControls();
  int GetSelLength();
  int GetSelTextBuf(char* Buffer, int BufSize);
  std::string GetSelText();
  // The selection as shown, for the clipboard.
  std::u16string GetSelUnicode();
  TMapItem* FindMap(std::string_view Name) const;
  // True when the background is light (bullets and frames pick their colours by it).
  bool LightBackground() const;

 private:
  void WalkSelection(SelTextCount& Counter);
};

// ---------------------------------------------------------------- text section

class TSection : public TSectionBase {
 public:
  TSection(TSectionList* AMasterList, int ALevel, const TMyFont& AFont, const TUrlTarget* AnURL,
           JustifyType AJustify);
  ~TSection() override;

  std::string Buff;
  std::vector<int> XP;  // source positions while building
  std::map<int, char32_t> Wide;  // characters outside the code page: their '?' in Buff
  TFontList Fonts;
  TImageObjList Images;
  TFormControlList FormControls;
  std::vector<IndexObj> SIndexList;
  int Level = 0;
  int Indent = 0;
  int ListNumb = 0;
  std::vector<LineRec> Lines;
  TMyFont DefFont;
  ListKind ListType = ListKind::None;
  JustifyType Justify = JustifyType::Left;
  ClearAttrType ClearAttr = clrNone;
  int LevelIndent = 0;
  bool Finished = false;

  // Building.
  virtual void AddTokenObj(const TokenObj& S, bool NoBreak);
  void AddChar(char C, int Index, bool NoBreak);
  TImageObj* AddImage(const TAttributeList& L, TCell* ACell, int Index, bool NoBreak);
  TFormControlObj* AddFormControl(Symb Which, TSectionList* AMasterList, const TAttributeList& L,
                                  TCell* ACell, int Index, bool NoBreak);
  void ChangeFont(TSectionList* List, const TMyFont& NewFont);
  void HRef(Symb Sy, TSectionList* List, const TUrlTarget* AnURL, const TMyFont& AFont);
  JustifyType BreakInfo(int Index, bool NoBreak = false);
  void DoClearAttribute(const TAttributeList& L);
  void Finish();

  const IndexObj& PosIndex(int I) const { return SIndexList[static_cast<std::size_t>(I)]; }

  void CopyToClipboard() override;
  int DrawLogic(gdi::ICanvas& Canvas, int Y, IndentManager& IMgr, int& MaxWidth,
                int& Curs) override;
  int Draw(gdi::ICanvas& Canvas, const gdi::TRect& ARect, IndentManager& IMgr, int X,
           int Y) override;
  bool GetURL(gdi::ICanvas& Canvas, int X, int Y, std::unique_ptr<TUrlTarget>& UrlTarg,
              TFormControlObj*& FormControl) override;
  bool PtInObject(int X, int Y, TFloatingObj*& Obj, int& IX, int& IY) override;
  int FindCursor(gdi::ICanvas& Canvas, int X, int Y, int& XR, int& YR, int& CaretHt,
                 TCell*& SCell, bool& Intext) override;
  int FindString(int From, std::string_view PC, bool MatchCase) override;
  int FindSourcePos(int DocPos) override;
  int FindDocPos(int SourcePos, bool Prev) override;
  bool CursorToXY(gdi::ICanvas& Canvas, int Cursor, int& X, int& Y) override;
  bool GetChAtPos(int Pos, char& Ch, TSectionBase*& Obj) override;
  void UpdateFonts() override;
  void MinMaxWidth(gdi::ICanvas& Canvas, int& Min, int& Max) override;
  void Shift(int DY, int DC) override;

  // Width of N characters from Start (without trailing spaces when RemoveSpaces).
  int FindTextWidth(int Start, int N, bool RemoveSpaces) const;
  // Advance of the character at K, and the width of the text P..E-1, in one font.
  int CharAdvance(const gdi::TFontInfo& FI, int K) const;
  int TextWidthOf(const gdi::TFontInfo& FI, int P, int E) const;
  // Characters from Start that fit in Width, without float handling (hit testing).
  int FindCountThatFits(int Width, int Start, int Max) const;

 protected:
  int FindCountThatFits1(int Width, int Start, int Max, int Y, IndentManager& IMgr, int& ImgHt,
                         std::vector<TFloatingObj*>& NxImages);
  int ClearSpace(int Y, IndentManager& IMgr) const;
  void LineComplete(int Start, int NN, int& Y, int ImgHt, IndentManager& IMgr,
                    std::vector<TFloatingObj*>& NxImages);
  void DoDraw(gdi::ICanvas& Canvas, int I, int& Y, int X, IndentManager& IMgr, int MySelB,
              int MySelE);
  void DrawTheText(gdi::ICanvas& Canvas, LineRec& LR, int Y, int X, IndentManager& IMgr,
                   int MySelB, int MySelE);
  bool ChkInversion(int Start, int& Count, int MySelB, int MySelE) const;
  // The line holding row Y (relative to the section); -1 when none. Top gets its top.
  int LineAt(int Y, int& Top) const;
  std::string ListMarkerText() const;
  TImageObj* ImageAt(int P) const;
  TFormControlObj* ControlAt(int P) const;
  int StretchEnd(int P, int End) const;
  int ObjectWidth(int P, bool& IsObject) const;
  void AppendObjectChar(char C, int Index, bool Floating);
  // Buff and XP grow by T and TI; the code points of S's wide characters are kept.
  void AppendText(const TokenObj& S, const std::string& T, const std::vector<int>& TI);
  void EnsureIndex();

  bool fPre = false;          // preformatted: never wrapped, clipped to the cell
  int fNonFloatCount = 0;     // characters that are not floating pictures
  std::vector<std::unique_ptr<TFormControlObj>> OtherControls;  // hidden and image inputs

 public:
  // Only for ordered items.
  std::string IndexType;
  bool Plain = false;  // unordered items drawn without a bullet
};

// ---------------------------------------------------------------- block sections

class TParagraphSpace : public TSectionBase {
 public:
  explicit TParagraphSpace(TSectionList* AMasterList) : TSectionBase(AMasterList) {
    UpdateSpacing();
  }
  void CopyToClipboard() override;
  void UpdateSpacing() override;
};

class THeadingSpace : public TSectionBase {
 public:
  THeadingSpace(TSectionList* AMasterList, int AHeadingSize)
      : TSectionBase(AMasterList), HeadingSize(AHeadingSize) {
    UpdateSpacing();
  }
  int HeadingSize;
  void CopyToClipboard() override;
  void UpdateSpacing() override;
};

class THorzLine : public TSectionBase {
 public:
  THorzLine(TSectionList* AMasterList, const TAttributeList& L);
  int VSize = 2;
  int HWidth = -1;
  bool AsPercent = false;
  gdi::TColor Color = gdi::clBlack;
  JustifyType Align = JustifyType::Centered;
  bool NoShade = false;
  bool BkGnd = false;

  void CopyToClipboard() override;
  int DrawLogic(gdi::ICanvas& Canvas, int Y, IndentManager& IMgr, int& MaxWidth,
                int& Curs) override;
  int Draw(gdi::ICanvas& Canvas, const gdi::TRect& ARect, IndentManager& IMgr, int X,
           int Y) override;
  void UpdateSpacing() override;
};

// Text kept verbatim and never wrapped (one section per line).
class TPreFormated : public TSection {
 public:
  TPreFormated(TSectionList* AMasterList, int ALevel, const TMyFont& AFont,
               const TUrlTarget* AnURL, JustifyType AJustify);
  static constexpr int MaxPreLength = 20000;
  void AddTokenObj(const TokenObj& S, bool NoBreak) override;
  int DrawLogic(gdi::ICanvas& Canvas, int Y, IndentManager& IMgr, int& MaxWidth,
                int& Curs) override;
  void MinMaxWidth(gdi::ICanvas& Canvas, int& Min, int& Max) override;
};

class TUListItem : public TSection {
 public:
  TUListItem(TSectionList* AMasterList, int ALevel, const TMyFont& AFont,
             const TUrlTarget* AnURL);
};

class TDListItem : public TSection {
 public:
  TDListItem(TSectionList* AMasterList, int ALevel, const TMyFont& AFont,
             const TUrlTarget* AnURL);
};

class TOListItem : public TSection {
 public:
  TOListItem(TSectionList* AMasterList, int ALevel, int ListNumber, std::string_view ListType,
             const TMyFont& AFont, const TUrlTarget* AnURL);
};

// The sunken or raised 3-D frame of tables, cells and picture boxes.
void RaisedRect(const TSectionList& SectionList, gdi::ICanvas& Canvas, int X1, int Y1, int X2,
                int Y2, bool Raised);
