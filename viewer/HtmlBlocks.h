#pragma once
// Building blocks of the document: indent manager, line and index records, font runs,
// pictures and form controls as seen by layout, image maps and selection-text collectors.

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Gdi.h"
#include "viewer/HtmlUtils.h"

class TSectionList;
class TSection;
class TCell;

enum class JustifyType { NoJustify, Left, Centered, Right };
enum AlignmentType { ATop, AMiddle, ABottom, ALeft, ARight };
enum class SubSuperType { Normal, SubSc, SupSc };
enum ClearAttrType { clrNone, clLeft, clRight, clAll };
enum class ListKind { None, Ordered, Unordered, Definition };

// Width of one list level in pixels; the builder uses 15 while it builds an item outside
// any list.
extern int ListIndent;

// ---------------------------------------------------------------- indent manager

struct IndentRec {
  int X = 0;   // left: indent from the left edge; right: negative offset from the right edge
  int YT = 0;  // first row covered
  int YB = 0;  // row below the last covered
  int Lev = 0; // 0 for a float, else the list level
};

// Open list levels reach to this row.
constexpr int OpenIndentBottom = 9999999;

class TFloatingObj;

class IndentManager {
 public:
  int Width = 0;
  int ClipWidth = 0;
  std::vector<IndentRec> L, R;
  int CurrentLevel = 0;
  int LfEdge = 0, RtEdge = 0;

  void Clear() {
    L.clear();
    R.clear();
    OldL.clear();
    OldR.clear();
    OldBottomL = OldBottomR = -1;
    RetiredBelow = INT_MIN;
  }
  void Reset(int Lf, int Rt) {
    LfEdge = Lf;
    RtEdge = Rt;
    CurrentLevel = 0;
  }
  int LeftIndent(int Y) const;
  int RightSide(int Y) const;
  int ImageBottom() const;
  void GetClearY(int& CL, int& CR) const;
  int GetLevelClear() const;
  void SetLevel(int Y, int Level);
  void SetLevelSmall(int Y, int Level);
  void Update(int Y, TFloatingObj& I);
  void UpdateTable(int Y, int IW, int IH, JustifyType Justify);
  // Moves every record down by DY (a cell laid out at one place and moved to another).
  void Shift(int DY);
  // Called before a block starting at Y is laid out, when no later block starts above Y:
  // floats and closed list levels ending above Y move out of the lists scanned per line,
  // so a long page does not rescan every float and list it ever had.
  void Retire(int Y);

 private:
  // List levels deeper than Level end just above Y.
  void CloseLevelsAbove(int Y, int Level);
  // Retired records: each ends above RetiredBelow, all are floats or closed levels (Lev 0).
  std::vector<IndentRec> OldL, OldR;
  int OldBottomL = -1, OldBottomR = -1;  // their largest YB on each side
  int RetiredBelow = INT_MIN;
};

// ---------------------------------------------------------------- lines and indexes

struct LineRec {
  int Start = 0;        // index in the section's buffer of the line's first character
  int SpaceBefore = 0;
  int SpaceAfter = 0;
  int LineHt = 0;
  int LineImgHt = 0;
  int Ln = 0;
  int Descent = 0;
  int LineIndent = 0;
  int DrawX = 0;
  int DrawY = 0;
};

struct IndexObj {
  int Pos = 0;    // index in the buffer
  int Index = 0;  // source position
};

// ---------------------------------------------------------------- font runs

class TFontObj {
 public:
  TFontObj(TSection* ASection, const TMyFont& F, int Position);

  TSection* Section;
  bool FVisited = false, FHover = false;
  int Pos;
  TMyFont TheFont;
  int FontHeight = 0;  // tmHeight + tmExternalLeading
  int tmHeight = 0;
  int Overhang = 0;
  int Descent = 0;
  SubSuperType SScript = SubSuperType::Normal;
  TUrlTarget UrlTarget;

  const std::string& URL() const { return UrlTarget.URL; }
  // Metrics of the run's font (refetched when the screen metrics change).
  const gdi::TFontInfo& Info() const;
  // Stores the metrics of the current font; call after changing TheFont.
  void FontChanged();
  void SetVisited(bool Value);
  void SetHover(bool Value);
  void UpdateFont();
  int GetOverhang() const { return Overhang; }
  int GetHeight(int& Desc) const {
    Desc = Descent;
    return FontHeight;
  }

 private:
  mutable const gdi::TFontInfo* fInfo = nullptr;
  mutable gdi::IFontMetricsProvider* fProvider = nullptr;
};

class TFontList {
 public:
  std::vector<std::unique_ptr<TFontObj>> Items;

  int Count() const { return static_cast<int>(Items.size()); }
  TFontObj* operator[](int I) const { return Items[static_cast<std::size_t>(I)].get(); }
  TFontObj* Last() const { return Items.empty() ? nullptr : Items.back().get(); }
  void Add(std::unique_ptr<TFontObj> F) { Items.push_back(std::move(F)); }
  TFontObj* GetFontAt(int Posn, int& OHang) const;
  TFontObj* GetFontObjAt(int Posn, int& Index) const;
  int GetFontCountAt(int Posn, int Leng) const;
  void UpdateFonts();
};

// ---------------------------------------------------------------- pictures

// A decoded picture as the document sees it; decoders provide the real ones.
class IPicture {
 public:
  virtual ~IPicture() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual void Draw(gdi::ICanvas& Canvas, const gdi::TRect& Dest) = 0;
};

class TFloatingObj {
 public:
  virtual ~TFloatingObj() = default;
  int Pos = 0;
  int ImageHeight = 0, ImageWidth = 0;
  AlignmentType ObjAlign = ABottom;
  int Indent = 0;
  int HSpace = 0, VSpace = 0;
};

class TFormControlObj;
class TMapItem;

constexpr int ImageSpace = 5;
// Size of the placeholder shown while a picture is pending or missing.
constexpr int PlaceholderSize = 16;

class TImageObj : public TFloatingObj {
 public:
  TImageObj(const TAttributeList& L, int Position);
  ~TImageObj() override;

  bool FHover = false, FHoverImage = false;
  int SpecHeight = 0, SpecWidth = 0;
  bool PercentWidth = false;
  int ObjHeight = 0, ObjWidth = 0;
  bool ImageKnown = false;
  std::string Source, Alt;
  bool NoBorder = false;
  IPicture* Image = nullptr;  // not owned
  TSectionList* ParentSectionList = nullptr;
  bool IsMap = false, UseMap = false, HasBlueBox = false;
  int DrawX = 0, DrawYY = 0;
  std::string MapName;
  TFormControlObj* MyFormControl = nullptr;
  TCell* MyCell = nullptr;

  // Sizes the picture for AvailableWidth (asks the document for the picture).
  void DrawLogic(TSectionList* SectionList, gdi::ICanvas& Canvas, const TFontObj* FO,
                 int AvailableWidth);
  void Draw(gdi::ICanvas& Canvas, int X, int TopY, int YBaseline, const TFontObj* FO);
  void SetHover(bool Value) { FHover = Value; }
};

class TImageObjList {
 public:
  std::vector<std::unique_ptr<TImageObj>> Items;

  int Count() const { return static_cast<int>(Items.size()); }
  TImageObj* operator[](int I) const { return Items[static_cast<std::size_t>(I)].get(); }
  TImageObj* FindImage(int Posn) const;
  int GetHeightAt(int Posn, AlignmentType& AAlign) const;
  int GetWidthAt(int Posn, AlignmentType& AAlign, int& HSpc) const;
  int GetImageCountAt(int Posn) const;
  bool PtInImage(int X, int Y, int& IX, int& IY, int& Posn, bool& AMap, bool& UMap,
                 TMapItem*& MapItem, TImageObj*& ImageObj) const;
  bool PtInObject(int X, int Y, TFloatingObj*& Obj, int& IX, int& IY) const;
};

// ---------------------------------------------------------------- form controls

class ThtmlForm;

// The layout side of a form control; the native control lives with its subclass.
class TFormControlObj {
 public:
  TFormControlObj(TSectionList* AMasterList, int Position, const TAttributeList& L);
  virtual ~TFormControlObj() = default;

  int Pos = 0;
  int FYValue = 0;
  bool ShowIt = false;
  bool BaseLine = false;
  std::string Name, Value;
  ThtmlForm* MyForm = nullptr;
  TSectionList* MasterList = nullptr;
  TCell* MyCell = nullptr;

  virtual int Width() const { return fWidth; }
  virtual int Height() const { return fHeight; }
  virtual void SetSize(int W, int H) {
    fWidth = W;
    fHeight = H;
  }
  // Native placement; the base has no native control.
  virtual void Show(int /*Left*/, int /*Top*/) {}
  virtual void Hide() {}
  virtual bool Focused() const { return false; }
  // The click offset of an image button.
  int XTmp = 0, YTmp = 0;

 protected:
  int fWidth = 0, fHeight = 0;
};

class TFormControlList {
 public:
  std::vector<std::unique_ptr<TFormControlObj>> Items;
  int Count() const { return static_cast<int>(Items.size()); }
  TFormControlObj* operator[](int I) const { return Items[static_cast<std::size_t>(I)].get(); }
  TFormControlObj* FindControl(int Posn) const;
  int GetControlCountAt(int Posn) const;
  int GetWidthAt(int Posn) const;
};

class ThtmlForm {
 public:
  ThtmlForm(TSectionList* AMasterList, const TAttributeList& L);
  virtual ~ThtmlForm() = default;
  TSectionList* MasterList;
  std::string Method, Action, Target, EncType;
  std::vector<TFormControlObj*> ControlList;  // not owned
  virtual void InsertControl(TFormControlObj* Ctl) { ControlList.push_back(Ctl); }
  // Called before each layout so that controls can take their sizes.
  virtual void SetSizes(gdi::ICanvas& /*Canvas*/) {}
};

// ---------------------------------------------------------------- image maps

class TMapItem {
 public:
  std::string MapName;
  struct Area {
    std::string HRef;
    std::string Target;
    gdi::TRegion Region;
  };
  std::vector<Area> Areas;

  void AddArea(const TAttributeList& Attrib);
  // The first area holding the point decides; a link gives a new target.
  bool GetURL(int X, int Y, std::unique_ptr<TUrlTarget>& URLTarg) const;
};

// ---------------------------------------------------------------- selection text

// The text carries a character outside the code page as its reference "&#N;"; a '&' of the
// shown text that would start one is written "&#38;", so that the text is read as shown.
class SelTextCount {
 public:
  virtual ~SelTextCount() = default;
  int Leng = 0;
  // Adds Size characters, leaving out placeholders; #160 becomes a space.
  void AddText(const char* P, int Size);
  void AddTextCR(const char* P, int Size) {
    AddText(P, Size);
    AddText("\r\n", 2);
  }
  // Adds a character outside the code page.
  virtual void AddWide(char32_t Cp);
  virtual int Terminate() { return Leng; }

 protected:
  virtual void Put(char) { ++Leng; }
  // Writes the shown characters as they are, without references.
  bool Plain = false;
};

// Writes into a caller's buffer of BufferLeng bytes (one kept for the terminator).
class SelTextBuf : public SelTextCount {
 public:
  SelTextBuf(char* ABuffer, int Size) : Buffer(ABuffer), BufferLeng(Size) {}
  char* Buffer;
  int BufferLeng;
  int Terminate() override;

 protected:
  void Put(char C) override;
};

// Collects into a string.
class SelTextString : public SelTextCount {
 public:
  std::string Text;

 protected:
  void Put(char C) override {
    Text.push_back(C);
    ++Leng;
  }
};

// Collects the text as shown, in UTF-16.
class SelTextUnicode : public SelTextCount {
 public:
  SelTextUnicode() { Plain = true; }
  std::u16string Text;
  void AddWide(char32_t Cp) override;

 protected:
  void Put(char C) override;
};

inline bool IsObjectChar(char C) { return C == 2 || C == 4 || C == 6 || C == 7; }
inline bool IsImageChar(char C) { return C == 4 || C == 7; }
inline bool IsControlChar(char C) { return C == 2 || C == 6; }
