/*
 * Lays out, paints, hit-tests and copies text from the viewer's document model. A TSectionList
 * document is a TCell that holds a vertical list of sections, and a TSection holds one paragraph
 * as a character buffer in which control characters stand for pictures and form controls. Building
 * appends text and object placeholders, and Finish compresses the source positions. DrawLogic then
 * breaks the buffer into LineRec lines while an IndentManager tracks floating pictures, and Draw,
 * GetURL, FindCursor and CopyToClipboard all walk those same lines. Layout must therefore run
 * before any drawing or hit test, because the YValue, StartCurs and Len it sets tie each section
 * to document rows and cursor positions.
 */
#include "viewer/HtmlSections.h"

#include <algorithm>

#include "platform/Cp1251.h"
#include "platform/Rtl.h"
#include "viewer/HtmlForms.h"

// ---------------------------------------------------------------- fonts

void TMyFont::SetNormalSize(const TSectionList& List, int Size) {
  NormalSize = Size;
  Desc.Height = 0;
  // The point size scales the HTML size by the document's base size over 12: FontSize 15 with Size
  // 12 gives 15. The floor of 1 keeps a tiny base size from giving 0.
  Desc.Size = std::max(1, MulDivL(List.FontSize, Size, 12));
}

void TMyFont::UpdateFont(const TSectionList& List, gdi::TColor Color) {
  // Fixed runs take the preformatted face. The size is recomputed from the stored NormalSize, so a
  // later change of the document's FontSize reaches every run this is called for.
  Desc.Name = Fixed ? List.PreFontName : List.FontName;
  Desc.Charset = List.Charset;
  Desc.Height = 0;
  Desc.Size = std::max(1, MulDivL(List.FontSize, NormalSize, 12));
  Desc.Color = Color | gdi::PaletteBit;
}

// Draws a one-pixel bevel: top and left edges in one colour, bottom and right in the other,
// swapped by Raised. On a white background the light edge is silver instead of the button
// highlight colour. The pen is restored afterwards.
void RaisedRect(const TSectionList& SectionList, gdi::ICanvas& Canvas, int X1, int Y1, int X2,
                int Y2, bool Raised) {
  Y1 = std::clamp(Y1, -200, 3000);
  Y2 = std::clamp(Y2, -200, 3000);
  gdi::TColor Bg = SectionList.BackGround & ~gdi::PaletteBit;
  bool White = gdi::ColorToRGB(Bg) == gdi::clWhite;
  gdi::TColor Light = White ? gdi::clSilver : gdi::clBtnHighlight;
  gdi::TColor Dark = gdi::clBtnShadow;
  gdi::TColor OldPen = Canvas.PenColor();
  Canvas.SetPen(Raised ? Light : Dark);
  Canvas.MoveTo(X1, Y2);
  Canvas.LineTo(X1, Y1);
  Canvas.LineTo(X2, Y1);
  Canvas.SetPen(Raised ? Dark : Light);
  Canvas.LineTo(X2, Y2);
  Canvas.LineTo(X1, Y2);
  Canvas.SetPen(OldPen);
}

// ---------------------------------------------------------------- block base

int TSectionBase::DrawLogic(gdi::ICanvas& /*Canvas*/, int Y, IndentManager& IMgr, int& MaxWidth,
                            int& Curs) {
  // A plain block has a fixed height set by UpdateSpacing. Layout only records where the block
  // sits and takes no cursor positions, so Curs is left as it was.
  YValue = Y;
  StartCurs = Curs;
  DrawHeight = SectionHeight;
  MaxWidth = IMgr.Width;
  return SectionHeight;
}

int TSectionBase::Draw(gdi::ICanvas& /*Canvas*/, const gdi::TRect& /*ARect*/,
                       IndentManager& /*IMgr*/, int /*X*/, int Y) {
  // Fixed-height blocks paint nothing here; they only advance Y past themselves.
  YValue = Y;
  return Y + SectionHeight;
}

// ---------------------------------------------------------------- cell

TCell::TCell(TSectionList* Master) : MasterList(Master) {}

TCell::~TCell() = default;

// Text sections are finished on entry, which builds their source index. Every section gets the
// document as its parent, and its destructor later uses that parent to remove references to it.
void TCell::Add(std::unique_ptr<TSectionBase> Section) {
  if (!Section) return;
  if (auto* S = dynamic_cast<TSection*>(Section.get())) S->Finish();
  Section->SetParent(MasterList);
  Sections.push_back(std::move(Section));
}

// Lays out the sections top to bottom, each starting at the running height. H is summed in 64 bits
// and clamped, so very tall content cannot wrap around. ScrollWidth ends as the widest section.
int TCell::DoLogic(gdi::ICanvas& Canvas, int Y, int Width, int& ScrollWidth, int& Curs) {
  IMgr.Clear();
  IMgr.Reset(0, Width);
  IMgr.Width = Width;
  YValue = Y;
  StartCurs = Curs;
  long long H = 0;
  ScrollWidth = 0;
  for (auto& S : Sections) {
    int MaxWidth = 0;
    IMgr.Retire(ClampInt(Y + H));
    H += S->DrawLogic(Canvas, ClampInt(Y + H), IMgr, MaxWidth, Curs);
    ScrollWidth = std::max(ScrollWidth, MaxWidth);
  }
  Len = Curs - StartCurs;
  // A floating picture can hang below the last section, so the cell's height is the lower of the
  // text bottom and the picture bottom. Example: sections 300 rows tall with an image ending at
  // Y+420 give 420.
  return ClampInt(std::max<long long>(H, static_cast<long long>(IMgr.ImageBottom()) - Y));
}

// A cell is as wide as its widest section, both for its narrowest width and for its preferred
// width.
void TCell::MinMaxWidth(gdi::ICanvas& Canvas, int& Min, int& Max) {
  Min = 0;
  Max = 0;
  for (auto& S : Sections) {
    int Mn = 0, Mx = 0;
    S->MinMaxWidth(Canvas, Mn, Mx);
    Min = std::max(Min, Mn);
    Max = std::max(Max, Mx);
  }
}

// Reset sets the margins from X and the width found in DoLogic. Each section returns the row below
// itself, so the sections paint in sequence.
int TCell::Draw(gdi::ICanvas& Canvas, const gdi::TRect& ARect, int ClipWidth, int X, int Y) {
  IMgr.Reset(X, X + IMgr.Width);
  IMgr.ClipWidth = ClipWidth;
  for (auto& S : Sections) Y = S->Draw(Canvas, ARect, IMgr, X, Y);
  return Y;
}

// Y is relative to the cell, and each section is tested with Y shifted to its own top. The test
// uses DrawHeight, which covers pictures hanging below the section, while the next top advances by
// SectionHeight only. A hanging picture's area is therefore offered to its own section first.
bool TCell::GetURL(gdi::ICanvas& Canvas, int X, int Y, std::unique_ptr<TUrlTarget>& UrlTarg,
                   TFormControlObj*& FormControl) {
  UrlTarg.reset();
  FormControl = nullptr;
  int Top = 0;
  for (auto& S : Sections) {
    if (Y >= Top && Y < Top + S->DrawHeight && S->GetURL(Canvas, X, Y - Top, UrlTarg, FormControl))
      return true;
    Top += S->SectionHeight;
  }
  return false;
}

bool TCell::PtInObject(int X, int Y, TFloatingObj*& Obj, int& IX, int& IY) {
  int Top = 0;
  for (auto& S : Sections) {
    if (Y >= Top && Y < Top + S->DrawHeight && S->PtInObject(X, Y - Top, Obj, IX, IY)) return true;
    Top += S->SectionHeight;
  }
  return false;
}

// Returns the first section whose bottom lies past Pos, with its top in TopPos. Example: heights
// 20 and 30 with Pos 25 give the second section, TopPos 20, Index 1. A Pos beyond the last section
// gives nullptr.
TSectionBase* TCell::FindSectionAtPosition(int Pos, int& TopPos, int& Index) const {
  long long H = 0;
  for (std::size_t I = 0; I < Sections.size(); ++I) {
    H += Sections[I]->SectionHeight;
    if (H > Pos) {
      TopPos = ClampInt(H - Sections[I]->SectionHeight);
      Index = static_cast<int>(I);
      return Sections[I].get();
    }
  }
  return nullptr;
}

// SCell is cleared before the section is asked, so a nested cell can name itself. When none does
// and a position was found, this cell is reported.
int TCell::FindCursor(gdi::ICanvas& Canvas, int X, int Y, int& XR, int& YR, int& CaretHt,
                      TCell*& SCell, bool& Intext) {
  int Top = 0, Index = 0;
  TSectionBase* S = FindSectionAtPosition(Y, Top, Index);
  if (!S) return -1;
  SCell = nullptr;
  int R = S->FindCursor(Canvas, X, Y - Top, XR, YR, CaretHt, SCell, Intext);
  YR += Top;
  if (R >= 0 && SCell == nullptr) SCell = this;
  return R;
}

// Sections are searched in order and the first match wins; each section skips itself when From
// lies past its end.
int TCell::FindString(int From, std::string_view PC, bool MatchCase) {
  for (auto& S : Sections) {
    int R = S->FindString(From, PC, MatchCase);
    if (R >= 0) return R;
  }
  return -1;
}

int TCell::FindSourcePos(int DocPos) {
  for (auto& S : Sections) {
    int R = S->FindSourcePos(DocPos);
    if (R >= 0) return R;
  }
  return -1;
}

// With Prev the search runs backwards, so the last section that has a position at or before
// SourcePos answers first.
int TCell::FindDocPos(int SourcePos, bool Prev) {
  if (!Prev) {
    for (auto& S : Sections) {
      int R = S->FindDocPos(SourcePos, false);
      if (R >= 0) return R;
    }
  } else {
    for (auto It = Sections.rbegin(); It != Sections.rend(); ++It) {
      int R = (*It)->FindDocPos(SourcePos, true);
      if (R >= 0) return R;
    }
  }
  return -1;
}

bool TCell::CursorToXY(gdi::ICanvas& Canvas, int Cursor, int& X, int& Y) {
  for (auto& S : Sections)
    if (S->CursorToXY(Canvas, Cursor, X, Y)) return true;
  return false;
}

// The range test uses the Len set in DoLogic, so positions outside the cell are rejected without
// visiting any section.
bool TCell::GetChAtPos(int Pos, char& Ch, TSectionBase*& Obj) {
  if (Pos < StartCurs || Pos > StartCurs + Len) return false;
  for (auto& S : Sections)
    if (S->GetChAtPos(Pos, Ch, Obj)) return true;
  return false;
}

// Sections are in cursor order: the loop stops at the first one starting at or after the selection
// end and copies only those that overlap the selection. Output goes through the document's current
// sink, which is set only while WalkSelection runs.
void TCell::CopyToClipboard() {
  if (!MasterList) return;
  int SelB = MasterList->SelB, SelE = MasterList->SelE;
  for (auto& S : Sections) {
    if (S->StartCurs >= SelE) break;
    if (S->StartCurs + S->Len > SelB) S->CopyToClipboard();
  }
}

void TCell::UpdateFonts() {
  for (auto& S : Sections) S->UpdateFonts();
}

// Moves the cell and everything in it down by DY rows and on by DC cursor positions, without a new
// layout.
void TCell::Shift(int DY, int DC) {
  YValue += DY;
  StartCurs += DC;
  IMgr.Shift(DY);
  for (auto& S : Sections) S->Shift(DY, DC);
}

// ---------------------------------------------------------------- document

TSectionList::TSectionList(IHtmlHost* Owner) : TCell(nullptr), TheOwner(Owner) {
  // The document is its own master list, so sections added to it get it as their parent, just as
  // the sections of nested cells do.
  MasterList = this;
}

TSectionList::~TSectionList() { Clear(); }

// The lists of links, pictures and controls are emptied before the sections are destroyed, so each
// section's destructor finds nothing left to remove. The hover pointers are dropped as well.
void TSectionList::Clear() {
  BitmapName.clear();
  BitmapLoaded = false;
  FormControlList.clear();
  AGifList.clear();
  SelB = SelE = 0;
  MapList.clear();
  MissingImages.clear();
  LinkList.clear();
  ActiveLink = nullptr;
  ActiveImage = nullptr;
  Sections.clear();
  htmlFormList.clear();
  IMgr.Clear();
}

void TSectionList::SetFonts(std::string_view Name, std::string_view PreName, int ASize,
                            gdi::TColor AColor, gdi::TColor AHotSpot, gdi::TColor AVisitedColor,
                            gdi::TColor AActiveColor, gdi::TColor ABackground, bool LnksActive) {
  // Face names are cut to 33 characters and the size is kept in 1..200. UpdateFonts then
  // recomputes every run, so calling this after building restyles the whole document.
  FontName = std::string(Name.substr(0, 33));
  PreFontName = std::string(PreName.substr(0, 33));
  FontSize = std::clamp(ASize, 1, 200);
  FontColor = AColor;
  HotSpotColor = AHotSpot;
  LinkVisitedColor = AVisitedColor;
  LinkActiveColor = AActiveColor;
  LinksActive = LnksActive;
  SetBackground(ABackground);
  UpdateFonts();
}

// A picture handler set on the document takes precedence over the host. With neither one, the
// picture is reported as missing by returning nullptr.
IPicture* TSectionList::GetPicture(const std::string& Src) {
  if (OnGetPicture) return OnGetPicture(*this, Src);
  return TheOwner ? TheOwner->ImageWanted(Src) : nullptr;
}

void TSectionList::SetBackground(gdi::TColor AColor) {
  BackGround = AColor;
  if (OnBackgroundChange) OnBackgroundChange(*this);
}

void TSectionList::SetBackgroundBitmap(std::string_view Name) {
  BitmapName = Name;
  BitmapLoaded = false;
}

// Scrolling marks every control as not shown. The next Draw shows the controls it reaches, and
// because YOffChange is set, AdjustFormControls then deals with the rest.
void TSectionList::SetYOffset(int Y) {
  if (Y == YOff) return;
  YOff = Y;
  YOffChange = true;
  for (TFormControlObj* C : FormControlList) C->ShowIt = false;
}

// Form sizes are set before layout because control widths and heights feed into the line heights.
// After layout, controls that were not placed are hidden.
int TSectionList::DoLogic(gdi::ICanvas& Canvas, int Y, int Width, int& ScrollWidth, int& Curs) {
  for (auto& F : htmlFormList) F->SetSizes(Canvas);
  int H = TCell::DoLogic(Canvas, Y, Width, ScrollWidth, Curs);
  AdjustFormControls();
  return H;
}

int TSectionList::Draw(gdi::ICanvas& Canvas, const gdi::TRect& ARect, int ClipWidth, int X,
                       int Y) {
  // PageBottom is the document row at the bottom of the visible rectangle.
  PageBottom = YOff + ARect.Bottom;
  int R = TCell::Draw(Canvas, ARect, ClipWidth, X, Y);
  if (YOffChange) {
    AdjustFormControls();
    YOffChange = false;
  }
  return R;
}

// Controls not drawn in the last pass are hidden. While any control has focus, they are instead
// moved to x -4000.
void TSectionList::AdjustFormControls() {
  if (FormControlList.empty()) return;
  bool AnyFocused = std::any_of(FormControlList.begin(), FormControlList.end(),
                                [](TFormControlObj* C) { return C->Focused(); });
  for (TFormControlObj* C : FormControlList)
    if (!C->ShowIt) {
      if (AnyFocused) C->Show(-4000, 0);
      else C->Hide();
    }
}

// The section hit test records the link and the picture under the point in ActiveLink and
// ActiveImage. Comparing them with the previous ones switches hover on and off, and the panel is
// repainted only when one of them changed. Link hover depends on LinksActive; picture hover does
// not.
bool TSectionList::GetURL(gdi::ICanvas& Canvas, int X, int Y, std::unique_ptr<TUrlTarget>& UrlTarg,
                          TFormControlObj*& FormControl) {
  TFontObj* OldLink = ActiveLink;
  TImageObj* OldImage = ActiveImage;
  ActiveLink = nullptr;
  ActiveImage = nullptr;
  bool R = TCell::GetURL(Canvas, X, Y, UrlTarg, FormControl);
  if (LinksActive && ActiveLink != OldLink) {
    if (OldLink) OldLink->SetHover(false);
    if (ActiveLink) ActiveLink->SetHover(true);
    if (InvalidatePanel) InvalidatePanel();
  }
  if (ActiveImage != OldImage) {
    if (OldImage) OldImage->SetHover(false);
    if (ActiveImage) ActiveImage->SetHover(true);
    if (InvalidatePanel) InvalidatePanel();
  }
  return R;
}

// Repaints first if anything was hovered, then drops both hover states.
void TSectionList::CancelActives() {
  if ((ActiveLink || ActiveImage) && InvalidatePanel) InvalidatePanel();
  if (ActiveLink) ActiveLink->SetHover(false);
  if (ActiveImage) ActiveImage->SetHover(false);
  ActiveLink = nullptr;
  ActiveImage = nullptr;
}

// Installs Counter as the document's text sink for one pass over the top-level sections, and each
// section's CopyToClipboard writes through it. The sink is cleared afterwards, so no later copy
// writes into a counter that no longer exists.
void TSectionList::WalkSelection(SelTextCount& Counter) {
  CB = &Counter;
  for (auto& S : Sections) {
    if (S->StartCurs >= SelE) break;
    if (S->StartCurs + S->Len > SelB) S->CopyToClipboard();
  }
  CB = nullptr;
}

// The count walks the same text a copy would write, so the length includes line ends and list
// indents exactly as GetSelText does.
int TSectionList::GetSelLength() {
  if (SelE <= SelB) return 0;
  SelTextCount Counter;
  WalkSelection(Counter);
  return Counter.Terminate();
}

// With an empty selection, the buffer holds just the terminator and 1 is returned. A zero-sized
// buffer gets nothing, and 0 is returned.
int TSectionList::GetSelTextBuf(char* Buffer, int BufSize) {
  if (BufSize >= 1) Buffer[0] = 0;
  if (SelE <= SelB) return BufSize >= 1 ? 1 : 0;
  if (BufSize < 1) return 0;
  SelTextBuf Buf(Buffer, BufSize);
  WalkSelection(Buf);
  return Buf.Terminate();
}

std::string TSectionList::GetSelText() {
  if (SelE <= SelB) return {};
  SelTextString S;
  WalkSelection(S);
  return S.Text;
}

// Characters outside the code page reach the sink as code points through AddWide, so this form of
// the text keeps them.
std::u16string TSectionList::GetSelUnicode() {
  if (SelE <= SelB) return {};
  SelTextUnicode S;
  WalkSelection(S);
  return S.Text;
}

TMapItem* TSectionList::FindMap(std::string_view Name) const {
  for (const auto& M : MapList)
    if (M->MapName == Name) return M.get();
  return nullptr;
}

// Bullets are drawn in level colours only on these light backgrounds. clWindow counts only when
// the system draws it white.
bool TSectionList::LightBackground() const {
  gdi::TColor C = BackGround & ~gdi::PaletteBit;
  return C == gdi::clBtnFace || C == gdi::clWhite || C == gdi::clSilver ||
         (C == gdi::clWindow && gdi::ColorToRGB(gdi::clWindow) == gdi::clWhite);
}

// ---------------------------------------------------------------- text section: building

TSection::TSection(TSectionList* AMasterList, int ALevel, const TMyFont& AFont,
                   const TUrlTarget* AnURL, JustifyType AJustify)
    : TSectionBase(AMasterList) {
  // Starting a section resets sub- and superscript and folds the document's open font styles into
  // the first run.
  TMyFont F = AFont;
  if (AMasterList) {
    AMasterList->CurrentSScript = SubSuperType::Normal;
    F.Desc.Style |= AMasterList->CurrentStyle;
  }
  // Every section begins with a font run at position 0, so each character has a run at or before
  // it.
  auto FO = std::make_unique<TFontObj>(this, F, 0);
  if (AnURL && !AnURL->URL.empty()) {
    FO->UrlTarget = *AnURL;
    if (AMasterList) AMasterList->LinkList.push_back(FO.get());
  }
  DefFont = FO->TheFont;
  Fonts.Add(std::move(FO));
  // Level is kept in 0..MaxNestingDepth, and the indent is that many list steps.
  Level = std::clamp(ALevel, 0, MaxNestingDepth);
  Indent = Level * ListIndent;
  Justify = AJustify;
}

TSection::~TSection() {
  // Drop the document's references to runs, pictures and controls of this section.
  if (TSectionList* L = ParentSectionList) {
    // Runs are matched by their owning section and pictures and controls by address, because the
    // document's lists hold raw pointers into this section.
    if (!L->LinkList.empty())
      std::erase_if(L->LinkList, [this](TFontObj* F) { return F->Section == this; });
    if (L->ActiveLink && L->ActiveLink->Section == this) L->ActiveLink = nullptr;
    for (auto& I : Images.Items) {
      if (L->ActiveImage == I.get()) L->ActiveImage = nullptr;
      if (!L->AGifList.empty()) std::erase(L->AGifList, I.get());
      if (!L->MissingImages.empty())
        std::erase_if(L->MissingImages, [&](const auto& P) { return P.second == I.get(); });
    }
    if (!L->FormControlList.empty())
      for (auto& C : FormControls.Items) std::erase(L->FormControlList, C.get());
  }
}

// Appends a token of text and folds white space as HTML does. Control characters become spaces,
// except the no-break marker 5 when NoBreak is set. A leading space is dropped after a space or at
// the start of the section. Each kept character keeps its source position.
void TSection::AddTokenObj(const TokenObj& S, bool NoBreak) {
  if (S.Leng() == 0) return;
  std::string T;
  std::vector<int> TI;
  T.reserve(S.S.size());
  TI.reserve(S.S.size());
  // Control characters never reach the buffer as they are: they would read as
  // placeholders without objects or end the text early.
  for (std::size_t K = 0; K < S.S.size(); ++K) {
    char C = S.S[K];
    if (static_cast<unsigned char>(C) < 32 && !(C == 5 && NoBreak)) C = ' ';
    T.push_back(C);
    // A token with fewer positions than characters reuses its last position, or 0 when it has
    // none.
    TI.push_back(K < S.I.size() ? S.I[K] : (S.I.empty() ? 0 : S.I.back()));
  }
  char Last = Buff.empty() ? 0 : Buff.back();
  if (NoBreak) {
    // Under NoBreak, a leading marker is dropped when it follows a marker, a space, character 160
    // or the start of the section.
    if ((Buff.empty() || Last == 5 || Last == ' ' || static_cast<unsigned char>(Last) == 160) &&
        T[0] == 5) {
      T.erase(0, 1);
      TI.erase(TI.begin());
    }
    // Collapse the no-break markers: none next to a space, one for a run of them.
    std::string O;
    std::vector<int> OI;
    // Example: 'a',5,5,'b' becomes 'a',160,'b', and 'a',' ',5,'b' becomes 'a',' ','b'. The 160
    // takes the source position of the first marker of its run.
    for (std::size_t K = 0; K < T.size(); ++K) {
      if (T[K] != 5) {
        O.push_back(T[K]);
        OI.push_back(TI[K]);
        continue;
      }
      std::size_t E = K;
      while (E < T.size() && T[E] == 5) ++E;
      bool SpaceAfter = E < T.size() && T[E] == ' ';
      bool SpaceBefore = !O.empty() && O.back() == ' ';
      if (!SpaceAfter && !SpaceBefore) {
        O.push_back(static_cast<char>(160));
        OI.push_back(TI[K]);
      }
      // K jumps to the last marker of the run, and the loop's increment then moves past it.
      K = E - 1;
    }
    T = std::move(O);
    TI = std::move(OI);
  } else if ((Buff.empty() || Last == ' ') && T[0] == ' ') {
    T.erase(0, 1);
    TI.erase(TI.begin());
  }
  // While the buffer holds only floating pictures (fNonFloatCount 0), a leading space or 160 is
  // still dropped, so a line does not start with a blank after a left or right picture.
  if (!T.empty() && !Buff.empty() && fNonFloatCount == 0 &&
      (T[0] == ' ' || static_cast<unsigned char>(T[0]) == 160)) {
    T.erase(0, 1);
    TI.erase(TI.begin());
  }
  if (T.empty()) return;
  AppendText(S, T, TI);
  // Only the characters that were kept count as non-floating content.
  fNonFloatCount += static_cast<int>(T.size());
}

// Appends T together with its source positions. Wide maps buffer indexes to code points for the
// '?' characters that S.W pairs with a code point by source position.
void TSection::AppendText(const TokenObj& S, const std::string& T, const std::vector<int>& TI) {
  if (!S.W.empty()) {
    // Looked up by source position for every '?': sorted once, a long run of such characters
    // costs no more than its length.
    std::vector<std::pair<int, char32_t>> W = S.W;
    std::stable_sort(W.begin(), W.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t K = 0; K < T.size(); ++K) {
      if (T[K] != '?') continue;
      auto It = std::lower_bound(W.begin(), W.end(), TI[K], [](const auto& w, int pos) { return w.first < pos; });
      // The key is the buffer index Len + K, because Len still holds the length from before this
      // append.
      if (It != W.end() && It->first == TI[K]) Wide[Len + static_cast<int>(K)] = It->second;
    }
  }
  Buff += T;
  XP.insert(XP.end(), TI.begin(), TI.end());
  Len = static_cast<int>(Buff.size());
}

// A single character goes through the same folding as a whole token.
void TSection::AddChar(char C, int Index, bool NoBreak) {
  TokenObj T;
  T.AddChar(C, Index);
  AddTokenObj(T, NoBreak);
}

// Object placeholders bypass folding. Floating ones do not count as content, so a space after them
// can still be trimmed.
void TSection::AppendObjectChar(char C, int Index, bool Floating) {
  Buff.push_back(C);
  XP.push_back(Index);
  if (!Floating) ++fNonFloatCount;
  Len = static_cast<int>(Buff.size());
}

// The picture records Len as its position and is followed by one placeholder: 4, or 7 under
// NoBreak. DrawLogic treats 4 as a break point and 7 as not one.
TImageObj* TSection::AddImage(const TAttributeList& L, TCell* ACell, int Index, bool NoBreak) {
  auto Img = std::make_unique<TImageObj>(L, Len);
  Img->MyCell = ACell;
  Img->ParentSectionList = ParentSectionList;
  TImageObj* R = Img.get();
  Images.Items.push_back(std::move(Img));
  AppendObjectChar(NoBreak ? 7 : 4, Index, R->ObjAlign == ALeft || R->ObjAlign == ARight);
  return R;
}

TFormControlObj* TSection::AddFormControl(Symb Which, TSectionList* AMasterList,
                                          const TAttributeList& L, TCell* ACell, int Index,
                                          bool NoBreak) {
  std::string Type;
  // The TYPE attribute is lower-cased and limited to 255 characters before the control class is
  // chosen.
  if (const TAttribute* T = L.Find(TypeSy)) Type = cp1251::lowerStr(T->Name.substr(0, 255));
  std::unique_ptr<TFormControlObj> Ctl = CreateFormControl(Which, Type, AMasterList, Len, L, ACell);
  Ctl->MyCell = ACell;
  TFormControlObj* R = Ctl.get();
  // Hidden inputs take no place in the text. An image input is drawn as a picture whose clicks
  // reach the control through MyFormControl. Both kinds are kept in OtherControls, outside
  // FormControlList, so Draw neither shows nor hides them.
  if (Which == InputSy && (Type == "hidden" || Type == "image")) {
    if (Type == "image") {
      TImageObj* Img = AddImage(L, ACell, Index, NoBreak);
      Img->MyFormControl = R;
    }
    OtherControls.push_back(std::move(Ctl));
    return R;
  }
  // Radio buttons and check boxes are 13 by 13; text areas start at 200 by 60.
  if (Which == InputSy && (Type == "radio" || Type == "checkbox")) Ctl->SetSize(13, 13);
  else if (Which == TextAreaSy) Ctl->SetSize(200, 60);
  FormControls.Items.push_back(std::move(Ctl));
  if (AMasterList) AMasterList->FormControlList.push_back(R);
  // Placeholder 2, or 6 under NoBreak, follows the picture scheme: only 2 is a break point.
  AppendObjectChar(NoBreak ? 6 : 2, Index, false);
  return R;
}

// If no character was added since the last run began, that run is restyled in place so no empty
// run is left. Otherwise a new run starts at Len and carries the current link.
void TSection::ChangeFont(TSectionList* List, const TMyFont& NewFont) {
  TFontObj* Last = Fonts.Last();
  if (Last->Pos == Len) {
    Last->TheFont.Assign(NewFont);
  } else {
    auto F = std::make_unique<TFontObj>(this, NewFont, Len);
    F->UrlTarget = Last->UrlTarget;
    if (!F->URL().empty() && List) List->LinkList.push_back(F.get());
    Fonts.Add(std::move(F));
    Last = Fonts.Last();
  }
  if (List) {
    Last->TheFont.Desc.Style |= List->CurrentStyle;
    Last->SScript = List->CurrentSScript;
    // Sub- and superscripts are three quarters of the normal size, so 12 becomes 9.
    if (Last->SScript != SubSuperType::Normal)
      Last->TheFont.SetNormalSize(*List, MulDivL(Last->TheFont.NormalSize, 3, 4));
  }
  Last->FontChanged();
}

// Ends or replaces a link. The run starting at Len is cut and its URL cleared. When Sy is HrefSy
// with a non-empty URL, the new target is set on that run and the run is listed as a link.
void TSection::HRef(Symb Sy, TSectionList* List, const TUrlTarget* AnURL, const TMyFont& AFont) {
  ChangeFont(List, AFont);
  TFontObj* Last = Fonts.Last();
  bool WasLink = !Last->URL().empty();
  Last->UrlTarget.Clear();
  if (WasLink && List) {
    // The run was listed when its link began, so it sits at or near the end of the list;
    // searching from there keeps closing a link independent of the links before it.
    auto& Links = List->LinkList;
    auto It = std::find(Links.rbegin(), Links.rend(), Last);
    if (It != Links.rend()) Links.erase(std::next(It).base());
  }
  if (Sy == HrefSy && AnURL && !AnURL->URL.empty()) {
    Last->UrlTarget = *AnURL;
    if (List) List->LinkList.push_back(Last);
  }
}

// An empty section gets a space, so a break still produces a line with height. The section's
// justification is returned.
JustifyType TSection::BreakInfo(int Index, bool /*NoBreak*/) {
  if (Len == 0) {
    AppendObjectChar(' ', Index, false);
  }
  return Justify;
}

// Any CLEAR value other than left or right, including all or an unknown word, clears both sides.
void TSection::DoClearAttribute(const TAttributeList& L) {
  if (const TAttribute* T = L.Find(ClearSy)) {
    std::string S = cp1251::lowerStr(T->Name.substr(0, 15));
    ClearAttr = S == "left" ? clLeft : S == "right" ? clRight : clAll;
  }
}

void TSection::Finish() {
  if (Len == 0) return;
  SIndexList.clear();
  for (int I = 0; I < Len && I < static_cast<int>(XP.size()); ++I)
    if (I == 0 || XP[static_cast<std::size_t>(I)] != XP[static_cast<std::size_t>(I) - 1] + 1)
      SIndexList.push_back({I, XP[static_cast<std::size_t>(I)]});
  XP.clear();
  XP.shrink_to_fit();
  Finished = true;
}

void TSection::UpdateFonts() {
  Fonts.UpdateFonts();
  if (ParentSectionList) DefFont.UpdateFont(*ParentSectionList, ParentSectionList->FontColor);
  UpdateSpacing();
}

// ---------------------------------------------------------------- text section: measuring

TImageObj* TSection::ImageAt(int P) const {
  // Only placeholder characters are looked up in the picture list; other text returns nullptr
  // without a search.
  char C = Buff[static_cast<std::size_t>(P)];
  return IsImageChar(C) ? Images.FindImage(P) : nullptr;
}

TFormControlObj* TSection::ControlAt(int P) const {
  char C = Buff[static_cast<std::size_t>(P)];
  return IsControlChar(C) ? FormControls.FindControl(P) : nullptr;
}

// Where the text stretch that begins at P ends: a font change, an object or End.
int TSection::StretchEnd(int P, int End) const {
  // A stretch never crosses the end of the current font run. Example: a run of 10 characters from
  // P with End at P+4 gives P+4, unless an object comes first.
  int E = std::min(End, P + Fonts.GetFontCountAt(P, Len));
  for (int K = P; K < E; ++K)
    if (IsObjectChar(Buff[static_cast<std::size_t>(K)]) && (ImageAt(K) || ControlAt(K))) return K;
  return E;
}

// Floating pictures take no width on the line. Inline ones add HSpace on both sides, so an image
// 50 wide with HSpace 3 takes 56.
int TSection::ObjectWidth(int P, bool& IsObject) const {
  IsObject = true;
  if (TImageObj* I = ImageAt(P))
    return (I->ObjAlign == ALeft || I->ObjAlign == ARight) ? 0 : I->ImageWidth + 2 * I->HSpace;
  if (TFormControlObj* C = ControlAt(P)) return C->Width();
  IsObject = false;
  return 0;
}

int TSection::CharAdvance(const gdi::TFontInfo& FI, int K) const {
  // Characters with a code point in Wide are measured by that code point; all others are measured
  // in the run's font.
  if (!Wide.empty())
    if (auto It = Wide.find(K); It != Wide.end()) return gdi::ScreenMetrics().CodePointWidth(FI.Desc, It->second);
  return FI.CharWidth(Buff[static_cast<std::size_t>(K)]);
}

int TSection::TextWidthOf(const gdi::TFontInfo& FI, int P, int E) const {
  int W = FI.TextWidth(std::string_view(Buff).substr(static_cast<std::size_t>(P), static_cast<std::size_t>(E - P)));
  // The block width counts each '?' in Wide at the width of '?', so the difference to the code
  // point's width is added.
  for (auto It = Wide.lower_bound(P); It != Wide.end() && It->first < E; ++It)
    W += gdi::ScreenMetrics().CodePointWidth(FI.Desc, It->second) - FI.CharWidth('?');
  return W;
}

// Sums object widths and text stretch widths over N characters from Start. RemoveSpaces drops
// trailing spaces but keeps at least one character.
int TSection::FindTextWidth(int Start, int N, bool RemoveSpaces) const {
  if (RemoveSpaces)
    while (N > 1 && Buff[static_cast<std::size_t>(Start + N - 1)] == ' ') --N;
  long long W = 0;
  int P = Start, End = std::min(Len, Start + N);
  while (P < End) {
    bool IsObj;
    int OW = ObjectWidth(P, IsObj);
    if (IsObj) {
      W += OW;
      ++P;
      continue;
    }
    int E = StretchEnd(P, End);
    int Idx;
    const TFontObj* F = Fonts.GetFontObjAt(P, Idx);
    const gdi::TFontInfo& FI = F->Info();
    // Overhang is taken off once per stretch, matching how DrawTheText advances XX.
    W += TextWidthOf(FI, P, E) - F->Overhang;
    P = E;
  }
  return ClampInt(W);
}

// Counts the characters from Start that fit in Width, stopping at the first one that would cross
// it. Hit testing uses this to turn an x offset into a character index.
int TSection::FindCountThatFits(int Width, int Start, int Max) const {
  long long XX = 0;
  int Count = 0, P = Start;
  int End = std::min(Len, Start + Max);
  while (P < End) {
    bool IsObj;
    int OW = ObjectWidth(P, IsObj);
    if (IsObj) {
      if (XX + OW > Width) break;
      XX += OW;
      ++Count;
      ++P;
      continue;
    }
    int E = StretchEnd(P, End);
    int Idx;
    const TFontObj* F = Fonts.GetFontObjAt(P, Idx);
    const gdi::TFontInfo& FI = F->Info();
    long long Sum = 0;
    int K = P;
    while (K < E) {
      long long Next = Sum + CharAdvance(FI, K);
      if (XX + Next - F->Overhang > Width) break;
      Sum = Next;
      ++K;
    }
    Count += K - P;
    if (K < E) break;
    XX += Sum - F->Overhang;
    P = E;
  }
  return Count;
}

// Counts how much of a line fits for layout. Floating pictures met before any text or inline
// object are placed in IMgr at once and can narrow the lines that follow. Floats met after text
// are collected in NxImages, and LineComplete places them under the line. The Count > 0 tests let
// the first object on a line through even when it is wider than Width.
int TSection::FindCountThatFits1(int Width, int Start, int Max, int Y, IndentManager& IMgr,
                                 int& ImgHt, std::vector<TFloatingObj*>& NxImages) {
  long long XX = 0;
  int Count = 0, P = Start;
  ImgHt = 0;
  bool ImageAtStart = true;
  while (Count < Max) {
    if (TImageObj* I = ImageAt(P)) {
      bool Float = I->ObjAlign == ALeft || I->ObjAlign == ARight;
      if (!Float) {
        if (XX + I->ImageWidth + 2 * I->HSpace > Width && Count > 0) break;
        XX += I->ImageWidth + 2 * I->HSpace;
        ImageAtStart = false;
      } else if (ImageAtStart) {
        if (XX + I->HSpace + I->ImageWidth > Width && Count > 0) break;
        IMgr.Update(Y, *I);
        XX += I->HSpace + I->ImageWidth;
        // ImgHt keeps the tallest float started on this line, including its vertical space above
        // and below.
        ImgHt = std::max(ImgHt, I->ImageHeight + 2 * I->VSpace);
      } else {
        NxImages.push_back(I);
      }
      ++Count;
      ++P;
      if (XX > Width) break;
      continue;
    }
    if (TFormControlObj* C = ControlAt(P)) {
      if (XX + C->Width() > Width && Count > 0) break;
      XX += C->Width();
      ImageAtStart = false;
      ++Count;
      ++P;
      if (XX > Width) break;
      continue;
    }
    // Text up to the next font change or object, as far as it fits; only the
    // characters of this line are looked at.
    int RunEnd = std::min(Start + Max, P + Fonts.GetFontCountAt(P, Len));
    int Idx;
    const TFontObj* F = Fonts.GetFontObjAt(P, Idx);
    const gdi::TFontInfo& FI = F->Info();
    long long Sum = 0;
    int K = P;
    bool Full = false;
    while (K < RunEnd) {
      char C = Buff[static_cast<std::size_t>(K)];
      if (IsObjectChar(C) && (ImageAt(K) || ControlAt(K))) break;
      long long Next = Sum + CharAdvance(FI, K);
      if (XX + Next - F->Overhang > Width) {
        Full = true;
        break;
      }
      Sum = Next;
      ++K;
    }
    int N = K - P;
    // If the rest of the allowed characters fit, Max is returned at once.
    if (Count + N >= Max) return Max;
    Count += N;
    // Full means a character did not fit. N 0 means nothing was added, and continuing would loop
    // forever without advancing P.
    if (Full || N == 0) break;
    XX += Sum - F->Overhang;
    ImageAtStart = false;
    P = K;
  }
  return std::min(Count, Max);
}

// Returns how many rows the section must move down to get below the floating pictures on the side
// CLEAR names, or 0 when they already end above Y. Example: left floats ending at 120 with Y 100
// give 19.
int TSection::ClearSpace(int Y, IndentManager& IMgr) const {
  if (ClearAttr == clrNone) return 0;
  int CL, CR;
  IMgr.GetClearY(CL, CR);
  switch (ClearAttr) {
    case clLeft: return std::max(0, CL - Y - 1);
    case clRight: return std::max(0, CR - Y - 1);
    default: return std::max(CL - Y - 1, std::max(0, CR - Y - 1));
  }
}

// ---------------------------------------------------------------- text section: layout

int TSection::DrawLogic(gdi::ICanvas& Canvas, int Y, IndentManager& IMgr, int& MaxWidth,
                        int& Curs) {
  // Breaks the buffer into lines from Y downwards. Pictures are sized first because their widths
  // decide the line breaks. MaxWidth starts at the available width and grows for pictures,
  // controls or words wider than it.
  YValue = Y;
  StartCurs = Curs;
  SectionHeight = 0;
  Lines.clear();
  if (Indent == 15) IMgr.SetLevelSmall(Y, Level);
  else IMgr.SetLevel(Y, Level);
  // An empty section takes only the space that CLEAR asks for.
  if (Len == 0) {
    SectionHeight = DrawHeight = ClearSpace(Y, IMgr);
    MaxWidth = 0;
    return SectionHeight;
  }
  LevelIndent = IMgr.LeftIndent(Y);
  MaxWidth = IMgr.Width;
  int Width = IMgr.RightSide(Y) - IMgr.LeftIndent(Y);
  for (auto& I : Images.Items) {
    int Idx;
    I->DrawLogic(ParentSectionList, Canvas, Fonts.GetFontObjAt(I->Pos, Idx), Width);
    MaxWidth = std::max(MaxWidth, I->ImageWidth + Indent);
  }
  for (auto& C : FormControls.Items) MaxWidth = std::max(MaxWidth, C->Width() + Indent);

  std::vector<TFloatingObj*> NxImages;
  int P = 0;
  bool First = true;
  while (P < Len) {
    int Max = Len - P;
    if (First) {
      First = false;
      // The CLEAR space is added once, as an empty first line of that height before the first text
      // line.
      int CS = ClearSpace(Y, IMgr);
      if (CS > 0) {
        LineRec LR;
        LR.Start = P;
        LR.LineHt = CS;
        LR.LineImgHt = CS;
        LR.LineIndent = IMgr.LeftIndent(Y);
        Lines.push_back(LR);
        Y += CS;
        SectionHeight += CS;
      }
    }
    // Preformatted text is measured against a width of 32000, so in practice it is not wrapped.
    int W = fPre ? 32000 : IMgr.RightSide(Y) - IMgr.LeftIndent(Y);
    int ImgHt = 0;
    NxImages.clear();
    // At least one character is taken, so each pass advances P.
    int NN = std::max(1, FindCountThatFits1(W, P, Max, Y, IMgr, ImgHt, NxImages));
    auto Ch = [this](int K) { return Buff[static_cast<std::size_t>(K)]; };
    auto IsBreak = [&](int K) { char C = Ch(K); return C == ' ' || C == 2 || C == 4; };
    // Choosing where the line ends: if the whole rest fits, it is all taken. If the last fitting
    // character is a space, any following spaces join the line. If the next character is a
    // breakable object, the line breaks before it. Otherwise the line backs up to the last space
    // or breakable object. Example: 'hello world' with 8 characters fitting backs up from 'o' to
    // the space at index 5, giving NN 6.
    if (NN >= Max) {
      NN = Max;
    } else if (Ch(P + NN - 1) == ' ') {
      while (P + NN < Len && Ch(P + NN) == ' ') ++NN;
    } else if (Ch(P + NN) == 2 || Ch(P + NN) == 4) {
      // the line ends before the object
    } else {
      int K = P + NN - 1;
      while (K > P && !IsBreak(K)) --K;
      if (K > P || (K == P && (Ch(P) == 2 || Ch(P) == 4))) {
        NN = K - P + 1;
      } else {
        // No break point: the word runs on past the width and widens the content.
        int E = P + NN;
        while (E < Len && !IsBreak(E)) ++E;
        while (E < Len && Ch(E) == ' ') ++E;
        NN = E - P;
        // The overlong word widens the content, and through MaxWidth the cell's scroll width.
        MaxWidth = std::max(MaxWidth, FindTextWidth(P, NN, true) + IMgr.LeftIndent(Y));
      }
    }
    LineComplete(P, NN, Y, ImgHt, IMgr, NxImages);
    P += NN;
  }
  Curs = StartCurs + Len;
  // A list item reaches at least down to the row where its level's floats clear.
  if (Level > 0) SectionHeight = std::max(SectionHeight, IMgr.GetLevelClear() - YValue);
  // DrawHeight covers floating pictures that hang below the text. The returned height, which
  // places the next section, does not include them.
  DrawHeight = std::max(IMgr.ImageBottom() - YValue, SectionHeight);
  return SectionHeight;
}

// Builds one LineRec. Its height comes from the tallest run on the line, with extra space above or
// below for inline pictures and controls taller than the text. Its indent comes from the
// justification, and it places the floats collected after text.
void TSection::LineComplete(int Start, int NN, int& Y, int ImgHt, IndentManager& IMgr,
                            std::vector<TFloatingObj*>& NxImages) {
  LineRec LR;
  int DHt = 0, Desc = 0;
  bool NoText = true;
  // A line made only of objects has no text height.
  for (int K = Start; K < Start + NN; ++K)
    if (!IsObjectChar(Buff[static_cast<std::size_t>(K)])) {
      NoText = false;
      break;
    }
  if (!NoText) {
    int Idx;
    Fonts.GetFontObjAt(Start, Idx);
    // Desc ends as the descent of the last run on the line, while LR.Descent keeps the largest
    // descent.
    for (int F = std::max(Idx, 0); F < Fonts.Count() && Fonts[F]->Pos < Start + NN; ++F) {
      const TFontObj* FO = Fonts[F];
      DHt = std::max(DHt, FO->FontHeight);
      LR.Descent = std::max(LR.Descent, FO->Descent);
      Desc = FO->Descent;
    }
  }
  // Pictures and controls are ordered by position, so a binary search finds the first one on this
  // line.
  auto FirstImage = std::lower_bound(
      Images.Items.begin(), Images.Items.end(), Start,
      [](const std::unique_ptr<TImageObj>& I, int P) { return I->Pos < P; });
  for (auto It = FirstImage; It != Images.Items.end() && (*It)->Pos < Start + NN; ++It) {
    TImageObj* I = It->get();
    int H = I->ImageHeight - DHt;
    // ATop hangs the excess height below the text, AMiddle splits it, and ABottom puts it above
    // with the descent added. Example: text height 16, descent 4 and a 40-high picture give 24
    // after for ATop, 12 and 12 for AMiddle, and 28 before for ABottom.
    switch (I->ObjAlign) {
      case ATop: LR.SpaceAfter = std::max(LR.SpaceAfter, H); break;
      case AMiddle: {
        int Half = H / 2;
        LR.SpaceAfter = std::max(LR.SpaceAfter, Half);
        LR.SpaceBefore = std::max(LR.SpaceBefore, H - Half);
        break;
      }
      case ABottom: LR.SpaceBefore = std::max(LR.SpaceBefore, I->ImageHeight + Desc - DHt); break;
      default: break;
    }
  }
  auto FirstControl = std::lower_bound(
      FormControls.Items.begin(), FormControls.Items.end(), Start,
      [](const std::unique_ptr<TFormControlObj>& C, int P) { return C->Pos < P; });
  for (auto It = FirstControl; It != FormControls.Items.end() && (*It)->Pos < Start + NN; ++It) {
    TFormControlObj* C = It->get();
    // Controls sit on the text bottom, or on the baseline when BaseLine is set, which adds the
    // descent. Only the excess over the text height is added above the line.
    int H = C->Height() - DHt + (C->BaseLine ? Desc : 0);
    LR.SpaceBefore = std::max(LR.SpaceBefore, H);
    C->FYValue = Y;
  }
  LR.Start = Start;
  LR.LineHt = DHt;
  LR.Ln = NN;
  int TW = FindTextWidth(Start, NN, true);
  int LI = IMgr.LeftIndent(Y), RS = IMgr.RightSide(Y);
  switch (Justify) {
    case JustifyType::Left: LR.LineIndent = LI; break;
    // Example: margins 0 and 500 with a text width of 120 give 190 when centred and 379 when
    // right-aligned. Text wider than 500 starts at 0.
    case JustifyType::Centered: LR.LineIndent = std::max(LI, (RS + LI - TW) / 2); break;
    // Text wider than the line starts at its left edge, as centred text does, not before it.
    default: LR.LineIndent = std::max(LI, RS - TW - 1); break;
  }
  // The indent is stored relative to LfEdge, and DrawTheText adds the drawing X back.
  LR.LineIndent -= IMgr.LfEdge;
  int H = DHt + LR.SpaceBefore + LR.SpaceAfter;
  SectionHeight += H;
  Y += H;
  // LineImgHt is the line's full reach including pictures, so Draw still paints a line whose float
  // is visible even when its text is not.
  LR.LineImgHt = std::max(H, ImgHt);
  for (TFloatingObj* F : NxImages) {
    if (F->Pos >= Start + NN) continue;
    // Floats seen after text are placed starting under this line.
    IMgr.Update(Y, *F);
    LR.LineImgHt = std::max(LR.LineImgHt, H + F->ImageHeight + 2 * F->VSpace);
  }
  NxImages.clear();
  Lines.push_back(LR);
}

// Max is the width of all the text on one line plus floats and indent. Min is the widest word or
// inline picture plus floats and indent. Percent-wide pictures are left out of both, because their
// width follows the space they are given.
void TSection::MinMaxWidth(gdi::ICanvas& Canvas, int& Min, int& Max) {
  Min = 0;
  Max = 0;
  if (Len == 0) return;
  int FloatW = 0;
  for (auto& I : Images.Items) {
    int Idx;
    I->DrawLogic(ParentSectionList, Canvas, Fonts.GetFontObjAt(I->Pos, Idx), 0);
    if (I->PercentWidth) continue;
    if (I->ObjAlign == ALeft || I->ObjAlign == ARight) FloatW += I->ImageWidth + I->HSpace;
    else Min = std::max(Min, I->ImageWidth);
  }
  Max = ClampInt(static_cast<long long>(FloatW) + FindTextWidth(0, Len, false) + Indent);
  int P = 0;
  while (P < Len) {
    while (P < Len && (Buff[static_cast<std::size_t>(P)] == ' ' || Buff[static_cast<std::size_t>(P)] == 4)) ++P;
    int E = P;
    while (E < Len && Buff[static_cast<std::size_t>(E)] != ' ' && Buff[static_cast<std::size_t>(E)] != 4) ++E;
    if (E > P) Min = std::max(Min, FindTextWidth(P, E - P, false));
    P = E;
  }
  Min = ClampInt(static_cast<long long>(Min) + FloatW + Indent);
}

void TSection::Shift(int DY, int DC) {
  TSectionBase::Shift(DY, DC);
  // Controls keep their own row, so they are moved with the section.
  for (auto& C : FormControls.Items) C->FYValue += DY;
}

// ---------------------------------------------------------------- text section: drawing

std::string TSection::ListMarkerText() const {
  std::string S;
  if (IndexType == "a" || IndexType == "A") {
    char C = static_cast<char>((IndexType == "a" ? 'a' : 'A') + std::clamp(ListNumb - 1, 0, 25));
    S = std::string(1, C);
  } else if (IndexType == "i" || IndexType == "I") {
    static const char* const Roman[20] = {"i",  "ii",  "iii",  "iv",  "v",   "vi",  "vii",
                                          "viii", "ix", "x",  "xi",   "xii", "xiii", "xiv",
                                          "xv", "xvi", "xvii", "xviii", "xix", "xx"};
    S = Roman[std::clamp(ListNumb, 1, 20) - 1];
    if (IndexType == "I") S = cp1251::upperStr(S);
  } else {
    S = std::to_string(ListNumb);
  }
  return S + ".";
}

// Paints only when the section overlaps ARect in screen rows (document row minus YOff), and within
// it only the lines whose reach is visible. The selection is made relative to the section once,
// here.
int TSection::Draw(gdi::ICanvas& Canvas, const gdi::TRect& ARect, IndentManager& IMgr, int X,
                   int Y) {
  YValue = Y;
  int Result = Y + SectionHeight;
  if (Len == 0 || !ParentSectionList) return Result;
  int YOff = ParentSectionList->YOff;
  if (Y - YOff >= ARect.Bottom || Y - YOff + DrawHeight <= ARect.Top) return Result;
  unsigned OldAlign = Canvas.TextAlign();
  Canvas.SetTextAlign(gdi::TA_BASELINE | gdi::TA_LEFT);
  int MySelB = ParentSectionList->SelB - StartCurs;
  int MySelE = ParentSectionList->SelE - StartCurs;
  for (int I = 0; I < static_cast<int>(Lines.size()); ++I) {
    const LineRec& LR = Lines[static_cast<std::size_t>(I)];
    int H = LR.LineHt + LR.SpaceBefore + LR.SpaceAfter;
    // DoDraw advances Y itself, so only skipped lines add their height here.
    if (Y - YOff < ARect.Bottom && Y - YOff + std::max(LR.LineImgHt, H) > ARect.Top)
      DoDraw(Canvas, I, Y, X, IMgr, MySelB, MySelE);
    else
      Y += H;
  }
  Canvas.SetTextAlign(OldAlign);
  return Result;
}

// Paints one line and, on the first line, its list marker. Numbers are right-aligned 5 pixels left
// of the level indent; bullets are a 5 by 5 circle 8 pixels left of it.
void TSection::DoDraw(gdi::ICanvas& Canvas, int I, int& Y, int X, IndentManager& IMgr, int MySelB,
                      int MySelE) {
  LineRec& LR = Lines[static_cast<std::size_t>(I)];
  TSectionList& Doc = *ParentSectionList;
  int LineTop = Y;
  Y += LR.LineHt + LR.SpaceBefore;
  int Baseline = Y - LR.Descent - Doc.YOff;
  if (I == 0 && ListType == ListKind::Ordered) {
    gdi::TFontDesc F = DefFont.Desc;
    Canvas.SetFont(F);
    Canvas.SetTextColor(F.Color);
    Canvas.SetBkMode(gdi::TBkMode::Transparent);
    Canvas.SetTextAlign(gdi::TA_BASELINE | gdi::TA_RIGHT);
    Canvas.TextOut(X + LevelIndent - 5, Baseline, ListMarkerText());
    Canvas.SetTextAlign(gdi::TA_BASELINE | gdi::TA_LEFT);
  } else if (I == 0 && ListType == ListKind::Unordered && !Plain) {
    int XB = X + LevelIndent - 8;
    int YB = Y - LR.LineHt / 2 - Doc.YOff;
    gdi::TColor OldPen = Canvas.PenColor(), OldBrush = Canvas.BrushColor();
    gdi::TBrushStyle OldStyle = Canvas.BrushStyle();
    // On a light background, bullets of levels 0..5 are filled in red, navy and maroon, repeating;
    // deeper levels keep the current pen and brush. On other backgrounds bullets are outlined in
    // the text colour.
    if (Doc.LightBackground()) {
      static const gdi::TColor LevelColors[6] = {gdi::clRed, gdi::clNavy, gdi::clMaroon,
                                                 gdi::clRed, gdi::clNavy, gdi::clMaroon};
      if (Level <= 5) {
        Canvas.SetPen(LevelColors[Level]);
        Canvas.SetBrush(LevelColors[Level]);
      }
    } else {
      Canvas.SetPen(Doc.FontColor);
      Canvas.SetBrush(Doc.BackGround, gdi::TBrushStyle::Clear);
    }
    Canvas.Ellipse({XB - 2, YB - 2, XB + 3, YB + 3});
    Canvas.SetPen(OldPen);
    Canvas.SetBrush(OldBrush, OldStyle);
  }
  DrawTheText(Canvas, LR, LineTop, X, IMgr, MySelB, MySelE);
  Y += LR.SpaceAfter;
}

// Splits text at the selection ends. Count is how many characters from Start share the same state,
// with 32000 meaning no limit. Example: for selection 5..9, Start 3 gives Count 2, not inverted,
// and Start 6 gives Count 3, inverted. With an empty selection and the dummy caret shown, a run at
// the caret is cut to one character.
bool TSection::ChkInversion(int Start, int& Count, int MySelB, int MySelE) const {
  Count = 32000;
  if (MySelE < MySelB) return false;
  if (Start >= MySelB && Start < MySelE) {
    Count = MySelE - Start;
    return true;
  }
  if (Start < MySelB) {
    Count = MySelB - Start;
    return false;
  }
  if (Start == MySelB && MySelB == MySelE && ParentSectionList->ShowDummyCaret) Count = 1;
  return false;
}

// Rows here are document rows; YOff is subtracted only when calling the canvas.
void TSection::DrawTheText(gdi::ICanvas& Canvas, LineRec& LR, int LineTop, int X,
                           IndentManager& IMgr, int MySelB, int MySelE) {
  TSectionList& Doc = *ParentSectionList;
  int YOff = Doc.YOff;
  int TextTop = LineTop + LR.SpaceBefore;
  int TextBottom = TextTop + LR.LineHt;
  int LineBottom = TextBottom + LR.SpaceAfter;
  int Baseline = TextBottom - LR.Descent;  // document rows
  int XX = X + LR.LineIndent;
  LR.DrawX = XX;
  LR.DrawY = TextTop;
  int P = LR.Start, End = LR.Start + LR.Ln;
  bool OnlyFloatsBefore = true;
  while (P < End) {
    int Idx;
    const TFontObj* F = Fonts.GetFontObjAt(P, Idx);
    if (TImageObj* I = ImageAt(P)) {
      if (I->ObjAlign == ALeft || I->ObjAlign == ARight) {
        // Floats are drawn at their margin position: level with the line top when nothing inline
        // comes before them, otherwise below the line, matching where layout placed them.
        I->Draw(Canvas, IMgr.LfEdge + I->Indent, OnlyFloatsBefore ? LineTop : LineBottom, Baseline, F);
      } else {
        I->Draw(Canvas, XX + I->HSpace, TextTop, Baseline, F);
        XX += I->ImageWidth + 2 * I->HSpace;
        OnlyFloatsBefore = false;
      }
      ++P;
      continue;
    }
    OnlyFloatsBefore = false;
    if (TFormControlObj* C = ControlAt(P)) {
      // Marks the control as shown, so AdjustFormControls leaves it alone.
      C->ShowIt = true;
      int Top = TextBottom - C->Height() - (C->BaseLine ? LR.Descent : 0) - YOff;
      C->Show(XX, Top);
      XX += C->Width();
      ++P;
      continue;
    }
    int Count;
    bool Inverted = ChkInversion(P, Count, MySelB, MySelE);
    // A piece ends at an object, a font change or a selection edge, and has at least one
    // character.
    int E = std::min(StretchEnd(P, End), P + std::max(1, Count));
    std::string S = Buff.substr(static_cast<std::size_t>(P), static_cast<std::size_t>(E - P));
    for (char& C : S)
      if (static_cast<unsigned char>(C) == 160) C = ' ';
    const gdi::TFontInfo& FI = F->Info();
    Canvas.SetFont(F->TheFont.Desc);
    gdi::TColor FontColor = F->TheFont.Desc.Color;
    if (Inverted) {
      Canvas.SetBkMode(gdi::TBkMode::Opaque);
      Canvas.SetBrush(FontColor);
      Canvas.SetTextColor(Doc.BackGround);
    } else {
      Canvas.SetBkMode(gdi::TBkMode::Transparent);
      Canvas.SetTextColor(FontColor);
    }
    int YB = Baseline - YOff;
    // Subscripts drop by half the descent plus 1; superscripts rise by a third of the font height.
    if (F->SScript == SubSuperType::SubSc) YB += LR.Descent / 2 + 1;
    else if (F->SScript == SubSuperType::SupSc) YB -= F->FontHeight / 3;
    int TX = XX - F->Overhang / 2;
    const gdi::TRect Clip{IMgr.LfEdge, LineTop - YOff, IMgr.LfEdge + IMgr.ClipWidth, LineBottom - YOff + 1};
    auto Out = [&](int AtX, std::string_view Piece) {
      if (fPre) Canvas.TextOutClipped(Clip, AtX, YB, Piece);
      else Canvas.TextOut(AtX, YB, Piece);
    };
    // Characters outside the code page go out one by one between the runs of the rest.
    std::size_t From = 0;
    for (auto It = Wide.lower_bound(P); It != Wide.end() && It->first < E; ++It) {
      const std::size_t K = static_cast<std::size_t>(It->first - P);
      if (K > From) {
        Out(TX, std::string_view(S).substr(From, K - From));
        TX += FI.TextWidth(std::string_view(S).substr(From, K - From));
      }
      if (fPre) Canvas.PushClipRect(Clip);
      Canvas.CodePointOut(TX, YB, It->second);
      if (fPre) Canvas.PopClip();
      TX += gdi::ScreenMetrics().CodePointWidth(FI.Desc, It->second);
      From = K + 1;
    }
    if (From < S.size()) Out(TX, std::string_view(S).substr(From));
    // The dummy caret is a one-pixel bar at the start of the piece where the empty selection sits.
    if (Doc.ShowDummyCaret && !Inverted && P == MySelB && MySelB == MySelE) {
      gdi::TColor OldBrush = Canvas.BrushColor();
      Canvas.SetBrush(FontColor);
      Canvas.FillRect({XX - F->Overhang, TextTop - YOff, XX - F->Overhang + 1,
                       TextTop - YOff + F->FontHeight});
      Canvas.SetBrush(OldBrush);
    }
    // XX advances by the measured width of the piece, the same sum FindTextWidth uses, so hit
    // tests line up with the painting.
    XX += TextWidthOf(FI, P, E) - F->Overhang;
    P = E;
  }
  Canvas.SetBkMode(gdi::TBkMode::Transparent);
}

// ---------------------------------------------------------------- text section: hit testing

int TSection::LineAt(int Y, int& Top) const {
  // Y is relative to the section top. Returns the line that contains it together with that line's
  // top, or -1 below the last line.
  int T = 0;
  for (std::size_t I = 0; I < Lines.size(); ++I) {
    int H = Lines[I].LineHt + Lines[I].SpaceBefore + Lines[I].SpaceAfter;
    if (Y >= T && Y < T + H) {
      Top = T;
      return static_cast<int>(I);
    }
    T += H;
  }
  return -1;
}

// Pictures are tested first, with Y turned into a document row through YValue. A picture belonging
// to an image input reports that control with the click offset, and a client map answers with its
// own area. A server map link gets the click offset appended as '?x,y'.
bool TSection::GetURL(gdi::ICanvas& /*Canvas*/, int X, int Y, std::unique_ptr<TUrlTarget>& UrlTarg,
                      TFormControlObj*& FormControl) {
  TSectionList* Doc = ParentSectionList;
  if (!Doc) return false;
  int IX, IY, Posn;
  bool AMap, UMap;
  TMapItem* MapItem;
  TImageObj* Img;
  if (Images.PtInImage(X, YValue + Y, IX, IY, Posn, AMap, UMap, MapItem, Img)) {
    Doc->ActiveImage = Img;
    if (Img->MyFormControl) {
      FormControl = Img->MyFormControl;
      FormControl->XTmp = IX;
      FormControl->YTmp = IY;
      return true;
    }
    if (UMap) return MapItem->GetURL(IX, IY, UrlTarg);
    int Idx;
    TFontObj* F = Fonts.GetFontObjAt(Posn, Idx);
    if (!F || F->URL().empty()) return false;
    UrlTarg = std::make_unique<TUrlTarget>(F->UrlTarget);
    if (AMap) {
      // Appended piece by piece: GCC 12 warns falsely on the concatenated temporary.
      UrlTarg->URL += '?';
      UrlTarg->URL += std::to_string(IX);
      UrlTarg->URL += ',';
      UrlTarg->URL += std::to_string(IY);
    }
    Doc->ActiveLink = F;
    return true;
  }
  int Top;
  int L = LineAt(Y, Top);
  if (L < 0) return false;
  const LineRec& LR = Lines[static_cast<std::size_t>(L)];
  // For text, the line under Y is found and the character under X is counted from the line start.
  // A point left of the text, past its end, or on a picture placeholder gives no link.
  if (X < LR.DrawX) return false;
  int N = FindCountThatFits(X - LR.DrawX, LR.Start, LR.Ln);
  if (N >= LR.Ln) return false;
  int P = LR.Start + N;
  char C = Buff[static_cast<std::size_t>(P)];
  if (IsImageChar(C)) return false;
  int Idx;
  TFontObj* F = Fonts.GetFontObjAt(P, Idx);
  if (!F || F->URL().empty()) return false;
  UrlTarg = std::make_unique<TUrlTarget>(F->UrlTarget);
  Doc->ActiveLink = F;
  return true;
}

bool TSection::PtInObject(int X, int Y, TFloatingObj*& Obj, int& IX, int& IY) {
  if (Images.Count() == 0) return false;
  return Images.PtInObject(X, YValue + Y, Obj, IX, IY);
}

// Returns the document cursor position nearest to X on the line at Y, with the caret's place and
// height. Intext is false left of the text or past its end.
int TSection::FindCursor(gdi::ICanvas& /*Canvas*/, int X, int Y, int& XR, int& YR, int& CaretHt,
                         TCell*& /*SCell*/, bool& Intext) {
  int Top;
  int L = LineAt(Y, Top);
  if (L < 0) return -1;
  const LineRec& LR = Lines[static_cast<std::size_t>(L)];
  Intext = true;
  CaretHt = LR.LineHt;
  YR = Top + LR.SpaceBefore;
  if (X < LR.DrawX) {
    XR = LR.DrawX;
    Intext = false;
    return StartCurs + LR.Start;
  }
  int N = FindCountThatFits(X - LR.DrawX, LR.Start, LR.Ln);
  XR = LR.DrawX + FindTextWidth(LR.Start, N, false);
  if (N < LR.Ln) {
    int Next = LR.DrawX + FindTextWidth(LR.Start, N + 1, false);
    // Rounds to the nearer edge: with a character spanning 100 to 110, X 106 puts the caret after
    // it and X 104 before it.
    if (X - XR > (Next - XR) / 2) {
      XR = Next;
      ++N;
    }
  }
  if (N >= LR.Ln) Intext = false;
  return StartCurs + LR.Start + N;
}

// Walks the lines, subtracting their lengths, until the cursor falls inside one; the last line
// takes whatever remains.
bool TSection::CursorToXY(gdi::ICanvas& /*Canvas*/, int Cursor, int& X, int& Y) {
  if (Len == 0 || Cursor < StartCurs || Cursor >= StartCurs + Len || Lines.empty()) return false;
  int Rem = Cursor - StartCurs;
  int YY = YValue;
  std::size_t I = 0;
  while (I + 1 < Lines.size() && Rem >= Lines[I].Ln) {
    Rem -= Lines[I].Ln;
    YY += Lines[I].LineHt + Lines[I].SpaceBefore + Lines[I].SpaceAfter;
    ++I;
  }
  const LineRec& LR = Lines[I];
  X = LR.DrawX + FindTextWidth(LR.Start, Rem, false);
  Y = YY + LR.SpaceBefore;
  return true;
}

bool TSection::GetChAtPos(int Pos, char& Ch, TSectionBase*& Obj) {
  if (Pos < StartCurs || Pos >= StartCurs + Len) return false;
  Ch = Buff[static_cast<std::size_t>(Pos - StartCurs)];
  Obj = this;
  return true;
}

// ---------------------------------------------------------------- text section: text

void TSection::CopyToClipboard() {
  // Writes the selected part of each line to the document's sink, line by line. A line end is
  // written only where a line is copied to its end.
  TSectionList* Doc = ParentSectionList;
  if (!Doc || !Doc->CB) return;
  int MySelB = Doc->SelB - StartCurs, MySelE = Doc->SelE - StartCurs;
  for (const LineRec& LR : Lines) {
    if (LR.Ln == 0) continue;
    // A line that ends where the selection begins contributes nothing, not even its
    // line end.
    if (!(LR.Start < MySelE && LR.Start + LR.Ln > MySelB)) continue;
    int I = std::max(0, MySelB - LR.Start);
    int X2 = std::min(MySelE - LR.Start, LR.Ln);
    if (I == 0 && ListIndent > 0) {
      // List indents copy as groups of three spaces; centred or right-aligned lines
      // count only their list indent, not the centring.
      int Ind = Justify == JustifyType::Left ? LR.LineIndent : std::min(LR.LineIndent, LevelIndent);
      // Example: an indent of two list steps writes six spaces.
      for (int K = Ind / ListIndent; K > 0; --K) Doc->CB->AddText("   ", 3);
    }
    if (X2 > I) {
      int From = LR.Start + I;
      const int End = LR.Start + X2;
      // Wide characters go through AddWide, between the plain stretches around them.
      for (auto It = Wide.lower_bound(From); It != Wide.end() && It->first < End; ++It) {
        Doc->CB->AddText(Buff.data() + From, It->first - From);
        Doc->CB->AddWide(It->second);
        From = It->first + 1;
      }
      Doc->CB->AddText(Buff.data() + From, End - From);
    }
    if (X2 == LR.Ln) Doc->CB->AddText("\r\n", 2);
  }
}

// With MatchCase this is a plain search. Otherwise each occurrence of the first character, in
// either case, is a candidate and is compared case-blind over at most 255 characters.
int TSection::FindString(int From, std::string_view PC, bool MatchCase) {
  if (Len == 0 || From >= StartCurs + Len || PC.empty()) return -1;
  int I = std::max(0, From - StartCurs);
  std::string_view B(Buff);
  if (MatchCase) {
    std::size_t P = B.find(PC, static_cast<std::size_t>(I));
    return P == std::string_view::npos ? -1 : StartCurs + static_cast<int>(P);
  }
  int L = static_cast<int>(std::min<std::size_t>(PC.size(), 255));
  char Up = cp1251::upper(PC[0]), Lo = cp1251::lower(PC[0]);
  while (I < Len) {
    std::size_t PU = B.find(Up, static_cast<std::size_t>(I));
    std::size_t PL = B.find(Lo, static_cast<std::size_t>(I));
    std::size_t P = std::min(PU, PL);
    if (P == std::string_view::npos) return -1;
    // A candidate too near the end to hold the whole string ends the search.
    if (static_cast<int>(P) + L > Len) return -1;
    if (cp1251::sameText(B.substr(P, static_cast<std::size_t>(L)), PC.substr(0, static_cast<std::size_t>(L))))
      return StartCurs + static_cast<int>(P);
    I = static_cast<int>(P) + 1;
  }
  return -1;
}

void TSection::EnsureIndex() {
  // Sections queried before TCell::Add finished them build their index on first use.
  if (!Finished && !XP.empty()) Finish();
}

int TSection::FindSourcePos(int DocPos) {
  EnsureIndex();
  if (Len == 0 || SIndexList.empty() || DocPos < StartCurs || DocPos >= StartCurs + Len) return -1;
  int Rel = DocPos - StartCurs;
  // SIndexList holds one entry per run of consecutive source positions. Example: entries {0,100}
  // and {5,200} map document offset 7 to source 202.
  auto It = std::upper_bound(SIndexList.begin(), SIndexList.end(), Rel,
                             [](int R, const IndexObj& O) { return R < O.Pos; });
  if (It == SIndexList.begin()) return -1;
  --It;
  return It->Index + (Rel - It->Pos);
}

int TSection::FindDocPos(int SourcePos, bool Prev) {
  EnsureIndex();
  if (Len == 0 || SIndexList.empty()) return -1;
  auto RunLen = [this](std::size_t R) {
    int Next = R + 1 < SIndexList.size() ? SIndexList[R + 1].Pos : Len;
    return Next - SIndexList[R].Pos;
  };
  // Forward: a source position inside a run maps into that run, and one in the gap before a run
  // maps to the run's first character. Example: with runs {0,100} of length 5 and {5,200}, source
  // 150 gives offset 5.
  if (!Prev) {
    for (std::size_t R = 0; R < SIndexList.size(); ++R) {
      const IndexObj& O = SIndexList[R];
      if (SourcePos < O.Index) return StartCurs + O.Pos;  // before the run: first character after the gap
      if (SourcePos < O.Index + RunLen(R)) return StartCurs + O.Pos + (SourcePos - O.Index);
    }
    return -1;
  }
  // Backward: a position past a run's end maps to that run's last character, and one before the
  // first run has no answer.
  if (SourcePos < SIndexList.front().Index) return -1;
  for (std::size_t R = SIndexList.size(); R-- > 0;) {
    const IndexObj& O = SIndexList[R];
    if (SourcePos >= O.Index + RunLen(R)) return StartCurs + O.Pos + RunLen(R) - 1;
    if (SourcePos >= O.Index) return StartCurs + O.Pos + (SourcePos - O.Index);
  }
  return -1;
}

// ---------------------------------------------------------------- block sections

void TParagraphSpace::CopyToClipboard() {
  // A paragraph gap copies as a single line end.
  if (ParentSectionList && ParentSectionList->CB) ParentSectionList->CB->AddText("\r\n", 2);
}

void TParagraphSpace::UpdateSpacing() {
  int FS = ParentSectionList ? ParentSectionList->FontSize : 12;
  // The gap scales with the base font: 14 rows at size 12, 21 at size 18.
  SectionHeight = MulDivL(14, FS, 12);
}

void THeadingSpace::CopyToClipboard() {
  if (ParentSectionList && ParentSectionList->CB) ParentSectionList->CB->AddText("\r\n", 2);
}

void THeadingSpace::UpdateSpacing() {
  int H;
  // Heading gaps by level run from 16 for level 1 down to 4 for level 6, with 8 for level 4 and
  // unknown levels, all then scaled by FontSize/12.
  switch (HeadingSize) {
    case 1: H = 16; break;
    case 2: H = 12; break;
    case 3: H = 10; break;
    case 5: H = 6; break;
    case 6: H = 4; break;
    default: H = 8; break;
  }
  int FS = ParentSectionList ? ParentSectionList->FontSize : 12;
  SectionHeight = MulDivL(H, FS, 12);
}

THorzLine::THorzLine(TSectionList* AMasterList, const TAttributeList& L) : TSectionBase(AMasterList) {
  // SIZE 1..20 sets the thickness. A WIDTH containing '%' and at most 100 is a percentage, and a
  // plain WIDTH is capped at MaxAttrPixels. Out-of-range values keep the defaults, and only left
  // and right change the alignment.
  for (int I = 0; I < L.Count(); ++I) {
    const TAttribute& A = *L[I];
    switch (A.Which) {
      case ColorSy: BkGnd = GetColor(A.Name, Color); break;
      case NoShadeSy: NoShade = true; break;
      case SizeSy:
        if (A.Value >= 1 && A.Value <= 20) VSize = A.Value;
        break;
      case AlignSy: {
        std::string S = cp1251::lowerStr(A.Name.substr(0, 10));
        if (S == "left") Align = JustifyType::Left;
        else if (S == "right") Align = JustifyType::Right;
        break;
      }
      case WidthSy:
        if (A.Value >= 1) {
          if (A.Name.find('%') != std::string::npos) {
            if (A.Value <= 100) {
              HWidth = A.Value;
              AsPercent = true;
            }
          } else {
            HWidth = std::min(A.Value, MaxAttrPixels);
          }
        }
        break;
      default: break;
    }
  }
  UpdateSpacing();
}

void THorzLine::UpdateSpacing() {
  int FS = ParentSectionList ? ParentSectionList->FontSize : 12;
  // Example: font size 12 with thickness 2 gives 20 rows.
  SectionHeight = MulDivL(20, FS, 12) - 2 + VSize;
}

void THorzLine::CopyToClipboard() {
  if (ParentSectionList && ParentSectionList->CB) ParentSectionList->CB->AddText("\r\n", 2);
}

int THorzLine::DrawLogic(gdi::ICanvas& Canvas, int Y, IndentManager& IMgr, int& MaxWidth,
                         int& Curs) {
  return TSectionBase::DrawLogic(Canvas, Y, IMgr, MaxWidth, Curs);
}

int THorzLine::Draw(gdi::ICanvas& Canvas, const gdi::TRect& ARect, IndentManager& IMgr, int /*X*/,
                    int Y) {
  YValue = Y;
  int Result = Y + SectionHeight;
  if (!ParentSectionList) return Result;
  int YOff = ParentSectionList->YOff;
  if (Y - YOff >= ARect.Bottom || Y - YOff + SectionHeight <= ARect.Top) return Result;
  // The rule is centred vertically in its section.
  int YT = Y + (SectionHeight - VSize) / 2 - YOff;
  int L = IMgr.LeftIndent(Y), R = IMgr.RightSide(Y);
  int X1, X2;
  // With a width, the rule is placed by its alignment: 50% of a 400-wide space, centred, starts
  // 100 in. Without a width, it spans the space less 10 pixels on each side.
  if (HWidth > 0) {
    int W = AsPercent ? MulDivL(R - L, HWidth, 100) : HWidth;
    switch (Align) {
      case JustifyType::Left: X1 = L; break;
      case JustifyType::Right: X1 = R - W; break;
      default: X1 = L + (R - L - W) / 2; break;
    }
    X2 = X1 + W;
  } else {
    X1 = L + 10;
    X2 = R - 10;
  }
  gdi::TColor OldPen = Canvas.PenColor(), OldBrush = Canvas.BrushColor();
  gdi::TBrushStyle OldStyle = Canvas.BrushStyle();
  if (BkGnd) {
    Canvas.SetBrush(Color);
    Canvas.FillRect({X1, YT, X2, YT + VSize});
  } else {
    // Monochrome canvases and NOSHADE draw a flat black outline instead of the bevel.
    bool Mono = Canvas.BitsPerPixel() == 1;
    bool White = gdi::ColorToRGB(ParentSectionList->BackGround & ~gdi::PaletteBit) == gdi::clWhite;
    Canvas.SetPen(NoShade || Mono ? gdi::clBlack : gdi::clBtnShadow);
    Canvas.MoveTo(X1, YT + VSize);
    Canvas.LineTo(X1, YT);
    Canvas.LineTo(X2, YT);
    Canvas.SetPen(NoShade || Mono ? gdi::clBlack : White ? gdi::clSilver : gdi::clBtnHighlight);
    Canvas.LineTo(X2, YT + VSize);
    Canvas.LineTo(X1, YT + VSize);
  }
  Canvas.SetPen(OldPen);
  Canvas.SetBrush(OldBrush, OldStyle);
  return Result;
}

TPreFormated::TPreFormated(TSectionList* AMasterList, int ALevel, const TMyFont& AFont,
                           const TUrlTarget* AnURL, JustifyType AJustify)
    : TSection(AMasterList, ALevel, AFont, AnURL, AJustify) {
  // Marks the section preformatted: layout then uses a width of 32000, and drawing clips each
  // piece to the line.
  fPre = true;
}

// Preformatted text keeps every space, though control characters still become spaces. Appending
// stops once Len exceeds MaxPreLength; the test runs before each token, so the last token can pass
// the limit.
void TPreFormated::AddTokenObj(const TokenObj& S, bool /*NoBreak*/) {
  if (S.Leng() == 0 || Len > MaxPreLength) return;
  std::string T;
  std::vector<int> TI;
  T.reserve(S.S.size());
  TI.reserve(S.S.size());
  for (std::size_t K = 0; K < S.S.size(); ++K) {
    char C = S.S[K];
    if (static_cast<unsigned char>(C) < 32) C = ' ';
    T.push_back(C);
    TI.push_back(K < S.I.size() ? S.I[K] : (S.I.empty() ? 0 : S.I.back()));
  }
  AppendText(S, T, TI);
  fNonFloatCount += S.Leng();
}

void TPreFormated::MinMaxWidth(gdi::ICanvas& Canvas, int& Min, int& Max) {
  if (Len == 0) {
    Min = Max = Indent;
    return;
  }
  // Pictures learn their size in their own layout; measured before it, a table's first
  // layout would see them as nothing wide and its second as their real width.
  for (auto& I : Images.Items) {
    int Idx;
    I->DrawLogic(ParentSectionList, Canvas, Fonts.GetFontObjAt(I->Pos, Idx), 0);
  }
  Max = ClampInt(static_cast<long long>(FindTextWidth(0, Len, false)) + Indent);
  // The narrowest width is the full text width, capped at 2000.
  Min = std::min(2000, Max);
}

int TPreFormated::DrawLogic(gdi::ICanvas& Canvas, int Y, IndentManager& IMgr, int& MaxWidth,
                            int& Curs) {
  if (Len == 0) {
    YValue = Y;
    StartCurs = Curs;
    Lines.clear();
    IMgr.SetLevel(Y, Level);
    // An empty preformatted line still takes the height of its font size.
    SectionHeight = DrawHeight = std::max(0, DefFont.Desc.Size);
    MaxWidth = 0;
    return SectionHeight;
  }
  int OldWidth = IMgr.Width;
  // The width is raised to 32000 for the layout and then restored, and MaxWidth is replaced by the
  // full text width from MinMaxWidth.
  IMgr.Width = 32000;
  int H = TSection::DrawLogic(Canvas, Y, IMgr, MaxWidth, Curs);
  IMgr.Width = OldWidth;
  int Mn, Mx;
  MinMaxWidth(Canvas, Mn, Mx);
  MaxWidth = Mx;
  return H;
}

TUListItem::TUListItem(TSectionList* AMasterList, int ALevel, const TMyFont& AFont,
                       const TUrlTarget* AnURL)
    : TSection(AMasterList, ALevel, AFont, AnURL, JustifyType::Left) {
  // Unordered items draw a bullet on their first line unless Plain is set.
  ListType = ListKind::Unordered;
}

TDListItem::TDListItem(TSectionList* AMasterList, int ALevel, const TMyFont& AFont,
                       const TUrlTarget* AnURL)
    : TSection(AMasterList, ALevel, AFont, AnURL, JustifyType::Left) {
  ListType = ListKind::Definition;
}

TOListItem::TOListItem(TSectionList* AMasterList, int ALevel, int ListNumber,
                       std::string_view AIndexType, const TMyFont& AFont, const TUrlTarget* AnURL)
    : TSection(AMasterList, ALevel, AFont, AnURL, JustifyType::Left) {
  ListType = ListKind::Ordered;
  ListNumb = ListNumber;
  IndexType = std::string(AIndexType.substr(0, 1));
}
