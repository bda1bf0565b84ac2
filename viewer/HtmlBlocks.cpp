/*
 * Supports layout and painting of a section's inline content. IndentManager keeps left and right
 * margin records, each an X offset over a Y range with a level (0 for floats and tables, above 0
 * for list nesting), and answers margin and clearance queries from them. Retire moves finished
 * floats aside, and Shift moves every record vertically. Font runs, pictures and form controls sit
 * in lists ordered by text position. TImageObj sizes itself in DrawLogic; Draw then paints the
 * picture or an ALT placeholder and records its place for PtInImage. Image maps and selection-text
 * writers complete the file.
 */
#include "viewer/HtmlBlocks.h"

#include <algorithm>

#include "platform/Cp1251.h"
#include "platform/Rtl.h"
#include "viewer/HtmlSections.h"

// Pixels each nesting level adds in SetLevel; SetLevelSmall uses 15 instead.
int ListIndent = 35;

// ---------------------------------------------------------------- indent manager

// Retired records all end above RetiredBelow, so they matter only to rows above it
// (painting, which runs after the whole layout).
int IndentManager::LeftIndent(int Y) const {
  int I = 0;
  // The largest offset covering Y wins, with YB exclusive. If records of X 35 and 120 both span Y,
  // the result is LfEdge + 120; with no record it is LfEdge.
  for (const IndentRec& Rec : L)
    if (Y >= Rec.YT && Y < Rec.YB && Rec.X > I) I = Rec.X;
  if (Y < RetiredBelow)
    for (const IndentRec& Rec : OldL)
      if (Y >= Rec.YT && Y < Rec.YB && Rec.X > I) I = Rec.X;
  return LfEdge + I;
}

int IndentManager::RightSide(int Y) const {
  int I = 0;
  for (const IndentRec& Rec : R)
    if (Y >= Rec.YT && Y < Rec.YB && Rec.X < I) I = Rec.X;
  if (Y < RetiredBelow)
    for (const IndentRec& Rec : OldR)
      if (Y >= Rec.YT && Y < Rec.YB && Rec.X < I) I = Rec.X;
  return RtEdge + I;
}

int IndentManager::ImageBottom() const {
  int B = std::max({0, OldBottomL, OldBottomR});
  for (const IndentRec& Rec : L)
    if (Rec.Lev == 0 && Rec.YB > B) B = Rec.YB;
  for (const IndentRec& Rec : R)
    if (Rec.Lev == 0 && Rec.YB > B) B = Rec.YB;
  return B;
}

void IndentManager::GetClearY(int& CL, int& CR) const {
  int ML = OldBottomL, MR = OldBottomR;
  for (const IndentRec& Rec : L)
    if (Rec.Lev == 0 && Rec.YB > ML) ML = Rec.YB;
  for (const IndentRec& Rec : R)
    if (Rec.Lev == 0 && Rec.YB > MR) MR = Rec.YB;
  // Each clear row is one below the lowest float bottom on its side, retired floats included. When
  // Shift has left OldBottomL at -1 and no float is on the left, CL is 0.
  CL = ML + 1;
  CR = MR + 1;
}

// Retired records are left out: they end above the block asking, so the clearance they
// would give lies above it too and never adds to its height.
int IndentManager::GetLevelClear() const {
  int LevelX = 0;
  // LevelX is the X of the first record of the current level, or 0 at level 0. The result is one
  // below the lowest closed bottom among records reaching further in than LevelX. Open records are
  // skipped because they have no bottom yet, and with none left the result is 1.
  for (const IndentRec& Rec : L)
    if (Rec.Lev == CurrentLevel && CurrentLevel > 0) {
      LevelX = Rec.X;
      break;
    }
  int B = 0;
  for (const IndentRec& Rec : L)
    if (Rec.X > LevelX && Rec.YB > B && Rec.YB != OpenIndentBottom) B = Rec.YB;
  return B + 1;
}

void IndentManager::CloseLevelsAbove(int Y, int Level) {
  for (IndentRec& Rec : L)
    if (Rec.Lev > Level) {
      // Deeper levels end on the row above Y and become level 0. From then on they count as floats
      // for ImageBottom, GetClearY and Retire.
      Rec.Lev = 0;
      Rec.YB = Y - 1;
    }
}

void IndentManager::SetLevel(int Y, int Level) {
  Level = std::clamp(Level, 0, MaxNestingDepth);
  // Levels open one at a time. Each record lies ListIndent past whatever LeftIndent(Y) returns
  // when it is pushed, so a record just pushed that covers Y adds to the next. Level is clamped to
  // 0..MaxNestingDepth first.
  for (int Lv = CurrentLevel + 1; Lv <= Level; ++Lv)
    L.push_back({LeftIndent(Y) - LfEdge + ListIndent, Y, OpenIndentBottom, Lv});
  if (Level < CurrentLevel && CurrentLevel >= 1) CloseLevelsAbove(Y, Level);
  CurrentLevel = Level;
}

void IndentManager::SetLevelSmall(int Y, int Level) {
  // Only single steps are honoured. A jump of two or more levels, or one past MaxNestingDepth,
  // leaves the level unchanged.
  if (Level == CurrentLevel + 1 && Level <= MaxNestingDepth) {
    L.push_back({LeftIndent(Y) - LfEdge + 15, Y, OpenIndentBottom, Level});
    CurrentLevel = Level;
  } else if (Level == CurrentLevel - 1 && CurrentLevel >= 1) {
    CloseLevelsAbove(Y, Level);
    CurrentLevel = Level;
  }
}

void IndentManager::Update(int Y, TFloatingObj& I) {
  // Floats reserve their width plus HSpace once, and their height plus VSpace above and below.
  int IW = I.ImageWidth + I.HSpace;
  int IH = I.ImageHeight + 2 * I.VSpace;
  if (I.ObjAlign == ALeft) {
    I.Indent = LeftIndent(Y) - LfEdge;
    L.push_back({I.Indent + IW, Y, Y + IH, 0});
  } else if (I.ObjAlign == ARight) {
    // The record holds the float's left edge as an offset from RtEdge, and Indent is the absolute
    // X where the picture starts. With RtEdge 600, no right records, width 100 and HSpace 5: IW is
    // 105, the record X is -105 and Indent is 500.
    IndentRec Rec{RightSide(Y) - RtEdge - IW, Y, Y + IH, 0};
    R.push_back(Rec);
    I.Indent = RtEdge + Rec.X + I.HSpace;
  }
}

void IndentManager::UpdateTable(int Y, int IW, int IH, JustifyType Justify) {
  // Tables reserve exactly their size with no spacing, and any other justification adds no record.
  if (Justify == JustifyType::Left)
    L.push_back({LeftIndent(Y) - LfEdge + IW, Y, Y + IH, 0});
  else if (Justify == JustifyType::Right)
    R.push_back({RightSide(Y) - RtEdge - IW, Y, Y + IH, 0});
}

void IndentManager::Shift(int DY) {
  // Every record moves by DY, except an open bottom, which keeps the sentinel SetLevel gave it.
  for (auto* List : {&L, &R, &OldL, &OldR})
    for (IndentRec& Rec : *List) {
      Rec.YT += DY;
      if (Rec.YB != OpenIndentBottom) Rec.YB += DY;
    }
  OldBottomL = OldBottomR = -1;
  for (const IndentRec& Rec : OldL) OldBottomL = std::max(OldBottomL, Rec.YB);
  for (const IndentRec& Rec : OldR) OldBottomR = std::max(OldBottomR, Rec.YB);
  // INT_MIN means nothing has been retired and is left as is. Otherwise the boundary moves with
  // the records, summed as long long before ClampInt.
  if (RetiredBelow != INT_MIN) RetiredBelow = ClampInt(static_cast<long long>(RetiredBelow) + DY);
}

void IndentManager::Retire(int Y) {
  if (Y <= RetiredBelow) return;
  RetiredBelow = Y;
  auto Move = [Y](std::vector<IndentRec>& From, std::vector<IndentRec>& To, int& Bottom) {
    // Floats that end above Y move to the retired lists in their old order and raise the retired
    // bottoms. Level records, and floats reaching Y, stay active, so later lookups scan fewer
    // records.
    auto Keep = std::stable_partition(From.begin(), From.end(), [Y](const IndentRec& Rec) {
      return Rec.Lev != 0 || Rec.YB >= Y;
    });
    for (auto It = Keep; It != From.end(); ++It) {
      Bottom = std::max(Bottom, It->YB);
      To.push_back(*It);
    }
    From.erase(Keep, From.end());
  };
  Move(L, OldL, OldBottomL);
  Move(R, OldR, OldBottomR);
}

// ---------------------------------------------------------------- font runs

TFontObj::TFontObj(TSection* ASection, const TMyFont& F, int Position)
    : Section(ASection), Pos(Position), TheFont(F) {
  FontChanged();
}

const gdi::TFontInfo& TFontObj::Info() const {
  gdi::IFontMetricsProvider& P = gdi::ScreenMetrics();
  // The info pointer is fetched again when it was cleared, or when ScreenMetrics now returns a
  // different provider, so a cached pointer is never used with another provider.
  if (fInfo == nullptr || fProvider != &P) {
    fProvider = &P;
    fInfo = &P.FontInfo(TheFont.Desc);
  }
  return *fInfo;
}

void TFontObj::FontChanged() {
  fInfo = nullptr;
  const gdi::TFontMetrics& M = Info().Metrics;
  tmHeight = M.Height;
  FontHeight = M.Height + M.ExternalLeading;
  Overhang = M.Overhang;
  Descent = M.Descent;
}

namespace {
gdi::TColor LinkColor(const TSectionList* L, bool Hover, bool Visited) {
  // Hover wins over visited, which wins over the plain link colour. The chosen colour is marked
  // with PaletteBit, and without a section list plain blue is used.
  if (L == nullptr) return gdi::clBlue;
  return (Hover ? L->LinkActiveColor : Visited ? L->LinkVisitedColor : L->HotSpotColor) |
         gdi::PaletteBit;
}
}  // namespace

void TFontObj::SetVisited(bool Value) {
  if (Value == FVisited) return;
  FVisited = Value;
  TheFont.Desc.Color = LinkColor(Section ? Section->ParentSectionList : nullptr, FHover, FVisited);
}

void TFontObj::SetHover(bool Value) {
  if (Value == FHover) return;
  FHover = Value;
  TheFont.Desc.Color = LinkColor(Section ? Section->ParentSectionList : nullptr, FHover, FVisited);
}

void TFontObj::UpdateFont() {
  if (Section == nullptr || Section->ParentSectionList == nullptr) return;
  const TSectionList& L = *Section->ParentSectionList;
  // Runs without a URL take the list's font colour and link runs its hot-spot colour. The metrics
  // are then refreshed, because the font may have changed.
  TheFont.UpdateFont(L, URL().empty() ? L.FontColor : L.HotSpotColor);
  FontChanged();
}

TFontObj* TFontList::GetFontAt(int Posn, int& OHang) const {
  int Index;
  TFontObj* F = GetFontObjAt(Posn, Index);
  OHang = F ? F->Overhang : 0;
  return F;
}

TFontObj* TFontList::GetFontObjAt(int Posn, int& Index) const {
  // The run that begins at or before Posn and is the last to do so.
  auto It = std::upper_bound(Items.begin(), Items.end(), Posn,
                             [](int P, const std::unique_ptr<TFontObj>& F) { return P < F->Pos; });
  // With runs starting at 0, 10 and 25, Posn 12 stops upper_bound at 25 and gives index 1. A Posn
  // before the first run still gets the first run with index 0. An empty list gives nullptr and
  // -1.
  if (It == Items.begin()) {
    Index = Items.empty() ? -1 : 0;
    return Items.empty() ? nullptr : Items.front().get();
  }
  Index = static_cast<int>(It - Items.begin()) - 1;
  return Items[static_cast<std::size_t>(Index)].get();
}

int TFontList::GetFontCountAt(int Posn, int Leng) const {
  auto It = std::upper_bound(Items.begin(), Items.end(), Posn,
                             [](int P, const std::unique_ptr<TFontObj>& F) { return P < F->Pos; });
  // The count runs to the next run start, so Posn 12 gives 25 - 12 = 13; past the last run it
  // reaches Leng.
  if (It == Items.end()) return Leng - Posn;
  return (*It)->Pos - Posn;
}

void TFontList::UpdateFonts() {
  for (auto& F : Items) F->UpdateFont();
}

// ---------------------------------------------------------------- pictures

TImageObj::TImageObj(const TAttributeList& L, int Position) {
  Pos = Position;
  ObjAlign = ABottom;
  bool HSpaceGiven = false;
  for (int I = 0; I < L.Count(); ++I) {
    const TAttribute& A = *L[I];
    switch (A.Which) {
      case SrcSy: Source = HtmlTrim(A.Name); break;
      case AltSy: Alt = A.Name; break;
      case AlignSy: {
        std::string S = cp1251::upperStr(A.Name);
        if (S == "TOP") ObjAlign = ATop;
        else if (S == "MIDDLE" || S == "ABSMIDDLE") ObjAlign = AMiddle;
        else if (S == "LEFT") ObjAlign = ALeft;
        else if (S == "RIGHT") ObjAlign = ARight;
        break;
      }
      case BorderSy: NoBorder = A.Value == 0; break;
      case WidthSy:
        // Pixel widths are clamped to 0..MaxAttrPixels. Percentages outside 1..100 are ignored and
        // leave any earlier width.
        if (!A.Percent) {
          SpecWidth = std::clamp(A.Value, 0, MaxAttrPixels);
        } else if (A.Value >= 1 && A.Value <= 100) {
          SpecWidth = A.Value;
          PercentWidth = true;
        }
        break;
      case TranspSy: break;  // transparency is the decoders' business
      case IsMapSy: IsMap = true; break;
      case UseMapSy: {
        UseMap = true;
        std::string S = cp1251::upperStr(HtmlTrim(A.Name));
        // The '#' is dropped only when at least one character follows, so a bare '#' stays as the
        // name. Names are stored upper-cased.
        if (S.size() > 1 && S[0] == '#') S.erase(0, 1);
        MapName = S;
        break;
      }
      case HeightSy: SpecHeight = std::clamp(A.Value, 1, MaxAttrPixels); break;
      case HSpaceSy:
        // Spacing takes the absolute value capped at 40, so -60 gives 40 and -7 gives 7.
        HSpace = std::min(40, std::abs(std::clamp(A.Value, -1000, 1000)));
        HSpaceGiven = true;
        break;
      case VSpaceSy: VSpace = std::min(40, std::abs(std::clamp(A.Value, -1000, 1000))); break;
      case ActiveSy: FHoverImage = true; break;
      default: break;
    }
  }
  if (!HSpaceGiven) HSpace = (ObjAlign == ALeft || ObjAlign == ARight) ? ImageSpace : 0;
}

TImageObj::~TImageObj() = default;

namespace {
gdi::TFontDesc AltFont() {
  gdi::TFontDesc F;
  F.Name = "Arial";
  F.Size = 8;
  return F;
}
}  // namespace

void TImageObj::DrawLogic(TSectionList* SectionList, gdi::ICanvas& /*Canvas*/,
                          const TFontObj* FO, int AvailableWidth) {
  ParentSectionList = SectionList;
  if (Image == nullptr && SectionList && SectionList->ShowImages && !Source.empty() &&
      SectionList->CanGetPictures())
    Image = SectionList->GetPicture(Source);
  bool Placeholder = Image == nullptr;
  int NatW = Placeholder ? PlaceholderSize : Image->Width();
  int NatH = Placeholder ? PlaceholderSize : Image->Height();
  // Natural sizes stay at least 1, so the ratio scaling below never divides by zero.
  if (NatW < 1) NatW = 1;
  if (NatH < 1) NatH = 1;
  if (!ImageKnown) {
    // A percentage width leaves ImageKnown false, so it is recomputed on each layout as
    // AvailableWidth changes. A missing HEIGHT keeps the natural aspect ratio.
    if (PercentWidth) {
      ObjWidth = MulDivL(std::max(0, AvailableWidth), SpecWidth, 100);
      ObjHeight = SpecHeight != 0 ? SpecHeight : MulDivL(ObjWidth, NatH, NatW);
    } else if (Placeholder) {
      // A missing picture with both sizes given is final. Otherwise its size is provisional, and
      // it is worked out again on a later call once GetPicture returns a picture.
      if (SpecWidth > 0 && SpecHeight > 0) {
        ObjWidth = SpecWidth;
        ObjHeight = SpecHeight;
        ImageKnown = true;
      } else {
        ObjWidth = NatW;
        ObjHeight = NatH;
      }
    } else {
      if (SpecWidth > 0 && SpecHeight > 0) {
        ObjWidth = SpecWidth;
        ObjHeight = SpecHeight;
      } else if (SpecHeight > 0) {
        // One given side scales the other by the natural ratio, so a 200 x 100 picture with
        // WIDTH=50 becomes 50 x 25.
        ObjHeight = SpecHeight;
        ObjWidth = MulDivL(SpecHeight, NatW, NatH);
      } else if (SpecWidth > 0) {
        ObjWidth = SpecWidth;
        ObjHeight = MulDivL(SpecWidth, NatH, NatW);
      } else {
        ObjWidth = NatW;
        ObjHeight = NatH;
      }
      ImageKnown = true;
    }
    if (Placeholder && !ImageKnown) {
      const gdi::TFontInfo& FI = gdi::ScreenMetrics().FontInfo(AltFont());
      // A provisional placeholder widens to fit the ALT text after a 24-pixel icon area plus 2
      // pixels. It is at least 24 pixels or one ALT-font line high.
      ObjWidth = std::max(ObjWidth, FI.TextWidth(Alt) + 2 + 24);
      ObjHeight = std::max(ObjHeight, std::max(24, FI.Metrics.Height));
    }
    ObjWidth = std::clamp(ObjWidth, 0, MaxAttrPixels);
    ObjHeight = std::clamp(ObjHeight, 0, MaxAttrPixels);
  }
  ImageWidth = ObjWidth;
  ImageHeight = ObjHeight;
  HasBlueBox = FO != nullptr && !FO->URL().empty() && !NoBorder;
  // A linked picture with a border gets a one-pixel frame on each side. This adds 2 to ImageWidth
  // and ImageHeight, the space it takes, but not to ObjWidth and ObjHeight.
  if (HasBlueBox) {
    ImageWidth += 2;
    ImageHeight += 2;
  }
}

void TImageObj::Draw(gdi::ICanvas& Canvas, int X, int TopY, int YBaseline, const TFontObj* FO) {
  int Y;
  switch (ObjAlign) {
    case ATop: Y = TopY; break;
    case AMiddle:
      // Middle alignment centres the picture on the font cell's middle, Descent - tmHeight / 2
      // below the baseline. Left and right floats sit VSpace below the line top.
      Y = YBaseline + (FO ? FO->Descent - FO->tmHeight / 2 : 0) - ImageHeight / 2;
      break;
    case ABottom: Y = YBaseline - ImageHeight; break;
    default: Y = TopY + VSpace; break;
  }
  int YOff = ParentSectionList ? ParentSectionList->YOff : 0;
  DrawX = X;
  DrawYY = Y;
  // DrawX and DrawYY keep document coordinates for PtInImage, while painting subtracts the list's
  // YOff.
  int SX = X, SY = Y - YOff;
  if (HasBlueBox) {
    ++DrawX;
    ++DrawYY;
    ++SX;
    ++SY;
  }
  gdi::TRect Box{SX, SY, SX + ObjWidth, SY + ObjHeight};
  if (Image != nullptr) {
    Image->Draw(Canvas, Box);
  } else {
    // The ALT box of a picture that is pending or missing.
    gdi::TColor OldBrush = Canvas.BrushColor();
    gdi::TBrushStyle OldStyle = Canvas.BrushStyle();
    gdi::TColor OldPen = Canvas.PenColor();
    // The silver frame appears only when the box is at least 24 x 24. The ALT text wraps to its
    // right, and the canvas brush, pen, font and text colour are put back afterwards.
    if (ObjWidth >= 24 && ObjHeight >= 24) {
      Canvas.SetBrush(gdi::clSilver, gdi::TBrushStyle::Solid);
      Canvas.FrameRect({SX + 4, SY + 4, SX + 4 + PlaceholderSize, SY + 4 + PlaceholderSize});
    }
    gdi::TFontDesc F = AltFont();
    F.Color = FO ? FO->TheFont.Desc.Color : gdi::clBlack;
    gdi::TFontDesc Old = Canvas.Font();
    gdi::TColor OldText = Canvas.TextColor();
    Canvas.SetFont(F);
    WrapText(Canvas, SX + 24, SY + 4, SX + ObjWidth - 2, SY + ObjHeight, Alt);
    Canvas.SetFont(Old);
    Canvas.SetTextColor(OldText);
    if (!HasBlueBox && ParentSectionList)
      RaisedRect(*ParentSectionList, Canvas, SX, SY, SX + ObjWidth - 1, SY + ObjHeight - 1, false);
    Canvas.SetBrush(OldBrush, OldStyle);
    Canvas.SetPen(OldPen);
  }
  if (HasBlueBox) {
    gdi::TColor OldBrush = Canvas.BrushColor();
    gdi::TBrushStyle OldStyle = Canvas.BrushStyle();
    Canvas.SetBrush(FO ? FO->TheFont.Desc.Color : gdi::clBlue, gdi::TBrushStyle::Solid);
    // The frame wraps the full ImageWidth x ImageHeight at the unshifted X and Y, one pixel
    // outside the picture.
    Canvas.FrameRect({X, Y - YOff, X + ImageWidth, Y - YOff + ImageHeight});
    Canvas.SetBrush(OldBrush, OldStyle);
  }
}

TImageObj* TImageObjList::FindImage(int Posn) const {
  // Pictures are added in position order.
  auto It = std::lower_bound(Items.begin(), Items.end(), Posn,
                             [](const std::unique_ptr<TImageObj>& I, int P) { return I->Pos < P; });
  return It != Items.end() && (*It)->Pos == Posn ? It->get() : nullptr;
}

int TImageObjList::GetHeightAt(int Posn, AlignmentType& AAlign) const {
  TImageObj* I = FindImage(Posn);
  if (!I) return -1;
  AAlign = I->ObjAlign;
  return I->ImageHeight;
}

int TImageObjList::GetWidthAt(int Posn, AlignmentType& AAlign, int& HSpc) const {
  TImageObj* I = FindImage(Posn);
  if (!I) return -1;
  AAlign = I->ObjAlign;
  HSpc = I->HSpace;
  return I->ImageWidth;
}

int TImageObjList::GetImageCountAt(int Posn) const {
  auto It = std::lower_bound(Items.begin(), Items.end(), Posn,
                             [](const std::unique_ptr<TImageObj>& I, int P) { return I->Pos < P; });
  // The result is the distance to the next picture at or after Posn, or 9999 when none follows.
  return It != Items.end() ? (*It)->Pos - Posn : 9999;
}

bool TImageObjList::PtInImage(int X, int Y, int& IX, int& IY, int& Posn, bool& AMap, bool& UMap,
                              TMapItem*& MapItem, TImageObj*& ImageObj) const {
  for (const auto& I : Items) {
    // Hits are tested against the picture alone, without the link frame. When nothing is hit, IX
    // and IY are left relative to the last picture tried.
    int W = I->ImageWidth - (I->HasBlueBox ? 2 : 0);
    int H = I->ImageHeight - (I->HasBlueBox ? 2 : 0);
    IX = X - I->DrawX;
    IY = Y - I->DrawYY;
    if (IX >= 0 && IX < W && IY >= 0 && IY < H) {
      ImageObj = I.get();
      Posn = I->Pos;
      AMap = I->IsMap;
      UMap = false;
      MapItem = nullptr;
      // UMap is true only when the named map exists in the section list.
      if (I->UseMap && I->ParentSectionList) {
        MapItem = I->ParentSectionList->FindMap(I->MapName);
        UMap = MapItem != nullptr;
      }
      return true;
    }
  }
  return false;
}

bool TImageObjList::PtInObject(int X, int Y, TFloatingObj*& Obj, int& IX, int& IY) const {
  int Posn;
  bool AMap, UMap;
  TMapItem* MapItem;
  TImageObj* Img;
  if (PtInImage(X, Y, IX, IY, Posn, AMap, UMap, MapItem, Img)) {
    Obj = Img;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- form controls

TFormControlObj::TFormControlObj(TSectionList* AMasterList, int Position, const TAttributeList& L)
    : Pos(Position), MasterList(AMasterList) {
  for (int I = 0; I < L.Count(); ++I) {
    const TAttribute& A = *L[I];
    if (A.Which == NameSy) Name = A.Name;
    else if (A.Which == ValueSy) Value = A.Name;
  }
  // A neutral size until a native control measures itself.
  fWidth = 120;
  fHeight = 22;
}

TFormControlObj* TFormControlList::FindControl(int Posn) const {
  auto It = std::lower_bound(Items.begin(), Items.end(), Posn,
                             [](const std::unique_ptr<TFormControlObj>& C, int P) { return C->Pos < P; });
  return It != Items.end() && (*It)->Pos == Posn ? It->get() : nullptr;
}

int TFormControlList::GetControlCountAt(int Posn) const {
  for (const auto& C : Items)
    if (C->Pos >= Posn) return C->Pos - Posn;
  return 9999;
}

int TFormControlList::GetWidthAt(int Posn) const {
  TFormControlObj* C = FindControl(Posn);
  return C ? C->Width() : -1;
}

ThtmlForm::ThtmlForm(TSectionList* AMasterList, const TAttributeList& L) : MasterList(AMasterList) {
  for (int I = 0; I < L.Count(); ++I) {
    const TAttribute& A = *L[I];
    if (A.Which == MethodSy) Method = A.Name;
    else if (A.Which == ActionSy) Action = A.Name;
    else if (A.Which == TargetSy) Target = A.Name;
    else if (A.Which == EncTypeSy) EncType = A.Name;
  }
}

// ---------------------------------------------------------------- image maps

void TMapItem::AddArea(const TAttributeList& Attrib) {
  enum { Rect, Circle, Poly } Shape = Rect;
  std::string HRef, Target, Coords;
  for (int I = 0; I < Attrib.Count(); ++I) {
    const TAttribute& A = *Attrib[I];
    switch (A.Which) {
      case HrefSy: HRef = A.Name; break;
      case NoHrefSy: HRef.clear(); break;
      case TargetSy: Target = A.Name; break;
      case ShapeSy: {
        // Only the first four letters count, lower-cased, so CIRCLE and circ both give a circle.
        // Any other shape, or none, is a rectangle.
        std::string S = cp1251::lowerStr(A.Name.substr(0, 4));
        Shape = S == "circ" ? Circle : S == "poly" ? Poly : Rect;
        break;
      }
      case CoordsSy: Coords = HtmlTrim(A.Name); break;
      default: break;
    }
  }
  // Numbers separated by commas, spaces or both in any mix.
  std::vector<int> Nums;
  std::size_t P = 0;
  // At most 301 numbers are read. Each piece is cut to 20 characters, a non-number gives 0, and a
  // run of separators counts as one. A leading comma makes an empty first piece, so ",5,6" yields
  // 0, 5, 6.
  while (P < Coords.size() && Nums.size() < 301) {
    std::size_t Comma = Coords.find(',', P), Space = Coords.find(' ', P);
    std::size_t End = (Comma != std::string::npos && (Space == std::string::npos || Comma < Space))
                          ? Comma
                          : Space;
    if (End == std::string::npos) End = Coords.size();
    std::string Piece = Coords.substr(P, std::min<std::size_t>(End - P, 20));
    Nums.push_back(std::clamp(rtl::StrToIntDef(Piece, 0), -MaxAttrPixels, MaxAttrPixels));
    P = End;
    while (P < Coords.size() && (Coords[P] == ',' || Coords[P] == ' ')) ++P;
  }
  Area A{HRef, Target, {}};
  if (Shape == Rect) {
    // With too few numbers the area is dropped without notice. The +1 treats the given right and
    // bottom coordinates as inclusive, and the circle's bounding box follows the same rule.
    if (Nums.size() < 4) return;
    A.Region = gdi::TRegion::FromRect({Nums[0], Nums[1], Nums[2] + 1, Nums[3] + 1});
  } else if (Shape == Circle) {
    if (Nums.size() < 3) return;
    int X = Nums[0], Y = Nums[1], R = Nums[2];
    A.Region = gdi::TRegion::FromEllipse({X - R, Y - R, X + R + 1, Y + R + 1});
  } else {
    if (Nums.size() < 6) return;
    std::vector<gdi::TPoint> Pts;
    // Points are taken in pairs, and an odd trailing number is ignored.
    for (std::size_t I = 0; I + 1 < Nums.size(); I += 2) Pts.push_back({Nums[I], Nums[I + 1]});
    A.Region = gdi::TRegion::FromPolygon(std::move(Pts), gdi::TFillMode::Winding);
  }
  Areas.push_back(std::move(A));
}

bool TMapItem::GetURL(int X, int Y, std::unique_ptr<TUrlTarget>& URLTarg) const {
  // The first area containing the point decides. An area without HREF, for example one with
  // NOHREF, returns false even if a later area would match.
  for (const Area& A : Areas)
    if (A.Region.Contains(X, Y)) {
      if (A.HRef.empty()) return false;
      URLTarg = std::make_unique<TUrlTarget>();
      URLTarg->Assign(A.HRef, A.Target);
      return true;
    }
  return false;
}

// ---------------------------------------------------------------- selection text

void SelTextCount::AddText(const char* P, int Size) {
  // The placeholders go first: a reference spelled around a picture reads as one without it.
  std::string Shown;
  Shown.reserve(static_cast<std::size_t>(std::max(Size, 0)));
  for (int I = 0; I < Size; ++I) {
    char C = P[I];
    if (IsObjectChar(C)) continue;
    // Byte 160, the non-breaking space, is copied as a plain space.
    Shown.push_back(static_cast<unsigned char>(C) == 160 ? ' ' : C);
  }
  std::string Out;
  // Escaping runs only when Plain is false and "&#" occurs, so ordinary text is not copied a
  // second time.
  if (!Plain && Shown.find("&#") != std::string::npos) {
    cp1251::appendEscapingRefs(Out, Shown);
    Shown.swap(Out);
  }
  for (char C : Shown) Put(C);
}

void SelTextCount::AddWide(char32_t Cp) {
  std::string Ref;
  cp1251::appendRef(Ref, Cp);
  for (char C : Ref) Put(C);
}

void SelTextUnicode::Put(char C) {
  Text.push_back(cp1251::toUnicode(static_cast<unsigned char>(C)));
  ++Leng;
}

void SelTextUnicode::AddWide(char32_t Cp) {
  cp1251::appendUtf16(Text, Cp);
  ++Leng;
}

void SelTextBuf::Put(char C) {
  // One slot is kept for the terminator. Characters beyond it are dropped and not counted.
  if (Leng < BufferLeng - 1) Buffer[Leng++] = C;
}

int SelTextBuf::Terminate() {
  // The terminator goes right after the last stored character, and the result counts it, so an
  // empty buffer returns 1. A zero-length buffer is not written.
  if (BufferLeng > 0) Buffer[std::min(Leng, BufferLeng - 1)] = 0;
  return Leng + 1;
}
