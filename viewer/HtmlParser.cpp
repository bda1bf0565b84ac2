/*
 * Builds a document's section tree from HTML tokens read by the scanner (BeginTokens, Next, GetCh,
 * Sy, Attributes, LCToken). ParseInit resets all per-parse state. HtmlParseString then runs
 * DoBody, which hands tokens to DoLists, DoTable, DoPreSy and DoCommonSy by recursive descent;
 * HtmlParseTextString runs DoText instead. Text gathers in the open Section until CloseSection
 * moves it into SectionList, which DoTable switches to each cell's own list and back. The font
 * stack, MasterList->CurrentStyle, Justify, NoBreak and the open link are shared state that tags
 * push, toggle and restore. ParseDone flushes the open section, and if anything was dropped it
 * removes pointers to sections that are no longer in the tree.
 */
#include "viewer/HtmlParser.h"

#include <algorithm>
#include <unordered_set>

#include "platform/Cp1251.h"
#include "platform/Rtl.h"
#include "viewer/HtmlSections.h"
#include "viewer/HtmlTable.h"

using namespace htmlsym;

namespace {

// Tokens that end DoBody inside a table cell or caption, so that DoTable's own loop sees the next
// cell, row, caption or the table's end.
const TSymbSet kTableTermSet = MakeSymbSet({TableEndSy, TDSy, TDEndSy, TRSy, TREndSy, THSy,
                                            THEndSy, CaptionSy, CaptionEndSy});

// End tags that end any list level in DoLists; BLOCKQUOTE's end is here because a block quote is
// built as a list with no items.
const TSymbSet kListEnds =
    MakeSymbSet({OLEndSy, ULEndSy, DirEndSy, MenuEndSy, DLEndSy, BlockQuoteEndSy});

// Tokens that DoCommonOrSkip passes to DoCommonSy; any other token is skipped unless it is in the
// caller's terminating set.
const TSymbSet kCommonSet = MakeSymbSet({
    PSy, PEndSy, BSy, BEndSy, StrongSy, StrongEndSy, ISy, IEndSy, EmSy, EmEndSy, CiteSy,
    CiteEndSy, VarSy, VarEndSy, USy, UEndSy, SSy, SEndSy, StrikeSy, StrikeEndSy, SubSy, SubEndSy,
    SupSy, SupEndSy, BRSy, HeadingSy, HeadingEndSy, TTSy, CodeSy, KbdSy, SampSy, TTEndSy,
    CodeEndSy, KbdEndSy, SampEndSy, FontEndSy, BigEndSy, SmallEndSy, AddressSy, AddressEndSy,
    PreSy, ImageSy, ASy, AEndSy, TextSy, TableSy, InputSy, SelectSy, TextAreaSy, TextAreaEndSy,
    FormSy, FormEndSy, FontSy, BaseFontSy, BigSy, SmallSy, MapSy, ScriptSy, NoBrSy, NoBrEndSy,
    WbrSy});

// Inline tokens that a list item outside any list takes.
const TSymbSet kLooseItemSet = MakeSymbSet({
    BSy, BEndSy, ISy, IEndSy, EmSy, EmEndSy, StrongSy, StrongEndSy, USy, UEndSy, CiteSy,
    CiteEndSy, VarSy, VarEndSy, TTSy, TTEndSy, CodeSy, CodeEndSy, KbdSy, KbdEndSy, SampSy,
    SampEndSy, ASy, AEndSy, TextSy, FontEndSy, SubSy, SubEndSy, SupSy, SupEndSy, BigSy, BigEndSy,
    SmallSy, SmallEndSy, SSy, SEndSy, StrikeSy, StrikeEndSy, NoBrSy, NoBrEndSy, WbrSy});

const TSymbSet kListStarts = MakeSymbSet({OLSy, ULSy, DirSy, MenuSy, DLSy});

// Deeper blocks are built flat so hostile nesting cannot exhaust the stack.
constexpr int kMaxBuildDepth = MaxNestingDepth;

// Counts nesting in fDepth for as long as the guard lives; the destructor undoes the count on
// normal return and during exception unwinding alike.
struct TDepthGuard {
  int& D;
  explicit TDepthGuard(int& d) : D(d) { ++D; }
  ~TDepthGuard() { --D; }
};

// Returns the attribute's Name text, or an empty string when it is absent, so callers cannot tell
// an absent attribute from an empty one.
std::string AttrText(const TAttributeList& L, Symb S) {
  const TAttribute* A = L.Find(S);
  return A ? A->Name : std::string();
}

}  // namespace

// ====================================================================== names

namespace {

// Value 0..15 of one hex digit in either case, e.g. 'b' gives 11; -1 for any other character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every %XX decoded, however the caller's own decoding would stop.
std::string PercentDecoded(std::string_view S) {
  // One pass: "%2e%2E/x" becomes "../x", "%zz" and a trailing "%4" stay as written, and "%252e"
  // becomes "%2e" without being decoded a second time.
  std::string D;
  D.reserve(S.size());
  for (std::size_t i = 0; i < S.size(); ++i) {
    int h, l;
    // Needs two more characters after the '%' and both must be hex digits; otherwise the '%' is
    // copied as an ordinary character.
    if (S[i] == '%' && i + 2 < S.size() && (h = HexDigit(S[i + 1])) >= 0 && (l = HexDigit(S[i + 2])) >= 0) {
      D += static_cast<char>(h * 16 + l);
      i += 2;
    } else {
      D += S[i];
    }
  }
  return D;
}

// Lower-cases the trimmed name and turns backslashes into slashes. It accepts any scheme other
// than file, strips "file:", and then rejects a drive letter, a leading "//" or a leading slash
// after file:, and any path segment that is exactly "..". For example, "a/../b" is rejected and
// "a..b" is accepted.
bool SafeLocalForm(std::string_view Name) {
  std::string L = cp1251::lowerStr(HtmlTrim(Name));
  for (char& c : L)
    if (c == '\\') c = '/';
  // A scheme of two or more characters; one letter and a colon is a drive.
  std::size_t Colon = L.find(':');
  // A colon at index 1 ("c:") falls through to the drive test below; only a prefix of two or more
  // characters is treated as a possible scheme.
  if (Colon != std::string::npos && Colon >= 2) {
    std::string_view Scheme(L.data(), Colon);
    bool IsScheme = std::all_of(Scheme.begin(), Scheme.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
    if (IsScheme && Scheme != "file") return true;  // resolved on the server's side
    if (IsScheme) {
      // "file:c:/x" leaves "c:/x", which the drive test then rejects; "file:a/b" leaves "a/b",
      // whose segments are checked.
      L.erase(0, Colon + 1);
      if (!L.empty() && L[0] == '/') return false;  // file:/// and file:// name absolute places
    }
  }
  if (L.size() >= 2 && L[1] == ':') return false;
  // Starts-with test: rejects "//server/x", and also "\\server\x" because its backslashes were
  // turned into slashes above.
  if (L.rfind("//", 0) == 0) return false;
  std::size_t Start = 0;
  // Walks the segments between slashes, including an empty last one after a trailing slash; "a/.."
  // yields "a" and "..", and an empty name yields one empty segment and is accepted.
  while (Start <= L.size()) {
    std::size_t End = L.find('/', Start);
    if (End == std::string::npos) End = L.size();
    if (std::string_view(L.data() + Start, End - Start) == "..") return false;
    Start = End + 1;
  }
  return true;
}

}  // namespace

// e.g. "%2e%2e/x" passes as written but fails once decoded, so it is rejected.
bool IsSafeResourceName(std::string_view Name) {
  // The name is checked as written and with its escapes decoded, since a local file
  // name is made from the decoded form.
  return SafeLocalForm(Name) && SafeLocalForm(PercentDecoded(Name));
}

// ====================================================================== builder

THtmlParser::THtmlParser() { FontStack.reserve(MaxStack); }
THtmlParser::~THtmlParser() = default;

// Must run before any token is read. SectionList starts as the master list and is switched to cell
// lists while tables are built. The font stack gets a single base font that PopFont never removes,
// and a first section is opened for any content that comes before BODY.
void THtmlParser::ParseInit(TSectionList* ASectionList, TNameList* ANameList) {
  MasterList = ASectionList;
  SectionList = ASectionList;
  NameList = ANameList;
  CallingObject = ASectionList->TheOwner;
  MasterList->Parser = this;
  PreFormat = InScript = NoPSpace = NoBreak = InHref = false;
  fLinkFontPushed = false;
  FontStack.clear();
  TMyFont F;
  F.Desc.Name = MasterList->FontName;
  F.Desc.Color = MasterList->FontColor | gdi::PaletteBit;
  F.Desc.Charset = MasterList->Charset;
  F.SetNormalSize(*MasterList, 12);
  FontStack.push_back(F);
  CurrentURLTarget.Clear();
  // Base for relative FONT SIZE values such as "+2", and the value that BASEFONT SIZE replaces.
  BaseFontSize = 3;
  Title.clear();
  Base.clear();
  BaseTarget.clear();
  // -1 marks a margin not given; DoBodyTag only ever stores values in 0..200.
  MarginWidthX = MarginHeightX = -1;
  Justify = JustifyType::Left;
  MasterList->CurrentStyle = 0;
  MasterList->CurrentSScript = SubSuperType::Normal;
  CurrentForm = nullptr;
  fDepth = 0;
  fDiscarded = false;
  // This section has no link target; DoBodyTag may drop it and open a new one.
  Section = std::make_unique<TSection>(MasterList, 0, FontStack.front(), nullptr, JustifyType::Left);
  Attributes.Clear();
  SIndex = -1;
}

// Adds the open section, resets the state, prunes dropped objects when needed and detaches the
// parser from the master list. After a failure the section is only kept when SectionList is the
// master list, because otherwise it belongs to a table whose owner was destroyed during unwinding.
void THtmlParser::ParseDone(bool Failed) {
  Attributes.Clear();
  // After a failure inside a table the current list belongs to the lost table.
  if (Section) {
    if (!Failed || SectionList == MasterList)
      SectionList->Add(std::unique_ptr<TSectionBase>(std::move(Section)));
    Section.reset();
  }
  // A failure can lose sections that had already registered links, images or names, so the pass
  // below must run.
  if (Failed) fDiscarded = true;
  FontStack.clear();
  CurrentURLTarget.Clear();
  InHref = false;
  PreFormat = InScript = false;
  CurrentForm = nullptr;
  SectionList = MasterList;
  // The prune walks the whole tree, so it runs only when something was dropped.
  if (fDiscarded) PruneDetached();
  fDiscarded = false;
  MasterList->Parser = nullptr;
  DocS.clear();
  // Frees the memory held by the copy of the document.
  DocS.shrink_to_fit();
  SIBuff.clear();
}

// Sections dropped while building (a discarded first section, a table lost to an error)
// must leave no pointers behind in the document's lists or the anchor list.
void THtmlParser::PruneDetached() {
  // Gathers every pointer still reachable from the master list. That covers each section, each
  // TSection's fonts, images and form controls, and each table's caption and row cells, collected
  // with an explicit work list rather than recursion. Every master list and the name list then
  // lose any entry whose pointer is not in that set.
  std::unordered_set<const void*> Live;
  std::vector<TCell*> Todo{MasterList};
  while (!Todo.empty()) {
    TCell* C = Todo.back();
    Todo.pop_back();
    for (const auto& S : C->Sections) {
      Live.insert(S.get());
      if (auto* T = dynamic_cast<TSection*>(S.get())) {
        for (const auto& F : T->Fonts.Items) Live.insert(F.get());
        for (const auto& I : T->Images.Items) Live.insert(I.get());
        for (const auto& FC : T->FormControls.Items) Live.insert(FC.get());
      } else if (auto* Tb = dynamic_cast<ThtmlTable*>(S.get())) {
        if (Tb->Caption && Tb->Caption->Cell) Todo.push_back(Tb->Caption->Cell.get());
        for (const auto& R : Tb->Rows)
          if (R)
            for (const auto& CO : R->Cells)
              if (CO && CO->Cell) Todo.push_back(CO->Cell.get());
      }
    }
  }
  // A null pointer never counts as dead, so name entries made while no section was open are kept.
  auto Dead = [&](const void* p) { return p && !Live.count(p); };
  std::erase_if(MasterList->LinkList, [&](TFontObj* p) { return Dead(p); });
  std::erase_if(MasterList->AGifList, [&](TImageObj* p) { return Dead(p); });
  std::erase_if(MasterList->FormControlList, [&](TFormControlObj* p) { return Dead(p); });
  std::erase_if(MasterList->MissingImages, [&](const auto& e) { return Dead(e.second); });
  if (NameList) std::erase_if(*NameList, [&](const auto& e) { return Dead(e.second); });
  if (MasterList->ActiveLink && Dead(MasterList->ActiveLink)) MasterList->ActiveLink = nullptr;
  if (MasterList->ActiveImage && Dead(MasterList->ActiveImage)) MasterList->ActiveImage = nullptr;
}

// Parses Doc into ASectionList with the given event handlers. Every exception is caught here, so
// the caller never sees a parse failure; whatever was built before it stays as the document.
void THtmlParser::HtmlParseString(std::string_view Doc, TSectionList* ASectionList,
                                  TIncludeType AIncludeEvent, TSoundType ASoundEvent,
                                  TMetaType AMetaEvent, TNameList* ANameList) {
  ParseInit(ASectionList, ANameList);
  IncludeEvent = std::move(AIncludeEvent);
  SoundEvent = std::move(ASoundEvent);
  MetaEvent = std::move(AMetaEvent);
  // LI outside a list changes ListIndent, so it is saved here and restored after the try, whether
  // or not the parse failed.
  int SaveListIndent = ListIndent;
  bool Failed = false;
  bool SaveOpenComment = OpenCommentIsError;
  // Cleared for the length of this parse and restored below, even after a failure.
  OpenCommentIsError = false;
  try {
    BeginTokens(Doc);
    DoBody(0, TSymbSet());
  } catch (...) {
    // Whatever was built stays as the document.
    Failed = true;
  }
  ListIndent = SaveListIndent;
  OpenCommentIsError = SaveOpenComment;
  ParseDone(Failed);
  // Clears the handlers so that none of them is called outside a parse.
  IncludeEvent = nullptr;
  SoundEvent = nullptr;
  MetaEvent = nullptr;
}

// Treats the whole document as plain preformatted text. It sets up the scanner by hand instead of
// calling BeginTokens, then calls DoText. EParseError is absorbed, while any other exception is
// rethrown after ParseDone(true).
void THtmlParser::HtmlParseTextString(std::string_view Doc, TSectionList* ASectionList,
                                      TNameList* ANameList) {
  ParseInit(ASectionList, ANameList);
  IncludeEvent = nullptr;
  SoundEvent = nullptr;
  MetaEvent = nullptr;
  bool SaveOpenComment = OpenCommentIsError;
  OpenCommentIsError = false;
  struct TRestore {
    bool& Flag;
    bool Value;
    ~TRestore() { Flag = Value; }
  } Restore{OpenCommentIsError, SaveOpenComment};
  try {
    DocS.assign(Doc);
    Buffer = 0;
    // The scanner reads DocS from Buffer to BuffEnd; GetCh loads the first character into LCh
    // before DoText looks at it.
    BuffEnd = DocS.size();
    SIndex = -1;
    LoadStyle = SaveLoadStyle = lsPrimary;
    LastChar = lcOther;
    fEof = false;
    fCommentOpen = 0;
    GetCh();
    DoText();
  } catch (const EParseError&) {
    ParseDone(true);
    return;
  } catch (...) {
    ParseDone(true);
    throw;
  }
  ParseDone(false);
}

// ---------------------------------------------------------------- fonts

bool THtmlParser::PushNewFont() {
  // Refuses when the stack already holds MaxStack fonts and leaves it unchanged; otherwise pushes
  // a copy of the top font.
  if (static_cast<int>(FontStack.size()) >= MaxStack) return false;
  FontStack.push_back(FontStack.back());
  return true;
}

void THtmlParser::PopFont() {
  // The bottom font is never popped, so CurFont() always has a font and extra end tags do nothing.
  if (FontStack.size() > 1) FontStack.pop_back();
}

// Drops fonts above Height but never the bottom one, and does nothing when the stack is already
// lower.
void THtmlParser::PopTo(std::size_t Height) {
  while (FontStack.size() > Height && FontStack.size() > 1) FontStack.pop_back();
}

// Pushes a copy of the top font set to PreFontName, fixed and size 10; returns false only when the
// stack is full.
bool THtmlParser::PushFixedFont() {
  if (!PushNewFont()) return false;
  TMyFont& F = CurFont();
  F.Desc.Name = MasterList->PreFontName;
  F.Fixed = true;
  F.SetNormalSize(*MasterList, 10);
  return true;
}

// Copy of F sized by heading level: 1 gives 24, down to 6 which gives 8, and any other level gives
// 12. Every level above 0 also turns bold, so HLevel 7 gives bold 12 and HLevel 0 gives plain 12.
TMyFont THtmlParser::CreateFont(int HLevel, const TMyFont& F) const {
  TMyFont R = F;
  int Size;
  switch (HLevel) {
    case 1: Size = 24; break;
    case 2: Size = 18; break;
    case 3: Size = 14; break;
    case 4: Size = 12; break;
    case 5: Size = 10; break;
    case 6: Size = 8; break;
    default: Size = 12; break;
  }
  R.SetNormalSize(*MasterList, Size);
  if (HLevel > 0) R.Desc.Style |= gdi::fsBold;
  return R;
}

// Reads SIZE, COLOR and FACE from the current tag. A signed SIZE is added to BaseFontSize, so a
// Value of 2 from "+2" with base 3 gives 5; the result is clamped to 1..7, so "+9" gives 7.
// Returns true only when something changed, so the caller then calls ChangeSectionFont.
bool THtmlParser::ChangeTheFont(Symb S, bool Pre) {
  int Size = 0;
  bool HaveColor = false;
  gdi::TColor Color = 0;
  std::string Face;
  for (int i = 0; i < Attributes.Count(); ++i) {
    const TAttribute* A = Attributes[i];
    switch (A->Which) {
      case SizeSy: {
        int V = A->Value;
        // A lone "+" or "-" is not taken as relative.
        if (A->Name.size() >= 2 && (A->Name[0] == '+' || A->Name[0] == '-')) V += BaseFontSize;
        V = std::clamp(V, 1, 7);
        Size = V;
        // BASEFONT only moves the base size; its COLOR and FACE are ignored.
        if (S == BaseFontSy) BaseFontSize = V;
        break;
      }
      case ColorSy:
        if (S != BaseFontSy && GetColor(A->Name, Color)) HaveColor = true;
        break;
      case FaceSy:
        if (S != BaseFontSy && !A->Name.empty()) {
          // At most 50 characters, and only the first face before a comma: "Arial, Helvetica"
          // gives "Arial".
          std::string F = A->Name.substr(0, 50);
          if (auto p = F.find(','); p != std::string::npos) F.erase(p);
          F = rtl::Trim(F);
          if (!F.empty()) Face = F;
        }
        break;
      default:
        break;
    }
  }
  // FONT always pushes, so that its end tag has a font to pop. BASEFONT pushes only before any
  // section has reached the master list; after that it just changes BaseFontSize.
  bool DoPush = S == FontSy || (SectionList == MasterList && MasterList->Count() == 0);
  if (!DoPush || !PushNewFont()) return false;
  TMyFont& F = CurFont();
  if (HaveColor) F.Desc.Color = Color | gdi::PaletteBit;
  // SIZE 1..7 maps to table index 0..6, so SIZE 3 reads entry 2.
  if (Size > 0) F.SetNormalSize(*MasterList, Pre ? PreFontConv[Size - 1] : FontConv[Size - 1]);
  if (!Face.empty()) F.Desc.Name = Face;
  return Size > 0 || HaveColor || !Face.empty();
}

// Finds the current size in the size table (the preformatted table first when Pre) and moves one
// step up for BIG or down for SMALL, staying inside 1..7. It pushes even when the size cannot
// move, so the matching end tag still has a font to pop.
bool THtmlParser::IncrementFont(Symb S, bool Pre) {
  int NS = CurFont().NormalSize;
  auto IndexIn = [NS](const int* Table) {
    for (int i = 0; i < 7; ++i)
      if (Table[i] == NS) return i + 1;
    return 0;
  };
  const int* Table = FontConv;
  int Idx = 0;
  if (Pre) {
    Idx = IndexIn(PreFontConv);
    if (Idx) Table = PreFontConv;
  }
  if (!Idx) {
    Idx = IndexIn(FontConv);
    Table = FontConv;
  }
  if (!PushNewFont()) return false;
  // A size off the tables (scaled by SUB or SUP) stays as it is.
  if (Idx) {
    if (S == BigSy && Idx <= 6) ++Idx;
    else if (S == SmallSy && Idx >= 2) --Idx;
    CurFont().SetNormalSize(*MasterList, Table[Idx - 1]);
  }
  return true;
}

// ---------------------------------------------------------------- alignment

namespace {
// Reads the first 10 characters of ALIGN in lower case; left, center and right are recognized, and
// any other word, such as "justify", gives Default.
JustifyType JustifyWord(const TAttributeList& L, JustifyType Default) {
  const TAttribute* A = L.Find(AlignSy);
  if (!A) return Default;
  std::string W = cp1251::lowerStr(std::string_view(A->Name).substr(0, 10));
  if (W == "left") return JustifyType::Left;
  if (W == "center") return JustifyType::Centered;
  if (W == "right") return JustifyType::Right;
  return Default;
}
}  // namespace

JustifyType THtmlParser::FindAlignment() const {
  // An end paragraph tag keeps the current alignment and ignores any attributes it carries.
  if (Sy == PEndSy) return Justify;
  return JustifyWord(Attributes, Justify);
}

// NoJustify stands for "no ALIGN given", which lets DoTable tell a cell's own alignment apart from
// the row's or the default.
JustifyType THtmlParser::GetJustify() const { return JustifyWord(Attributes, JustifyType::NoJustify); }

AlignmentType THtmlParser::GetVAlign(AlignmentType Default) const {
  const TAttribute* A = Attributes.Find(VAlignSy);
  if (!A) return Default;
  std::string W = cp1251::lowerStr(A->Name);
  // baseline is treated the same as top.
  if (W == "top" || W == "baseline") return ATop;
  if (W == "middle") return AMiddle;
  if (W == "bottom") return ABottom;
  return Default;
}

// ---------------------------------------------------------------- sections

void THtmlParser::CloseSection() {
  // Moves ownership of the open section into the current list; afterwards no section is open.
  if (Section) SectionList->Add(std::unique_ptr<TSectionBase>(std::move(Section)));
  Section.reset();
}

void THtmlParser::NewSection(int Level, JustifyType J) {
  CloseSection();
  // The new section takes the current top font and link target.
  Section = std::make_unique<TSection>(MasterList, Level, CurFont(), &CurrentURLTarget, J);
}

void THtmlParser::EnsureSection(int Level) {
  // Opens a section only when none is open, using the current Justify.
  if (!Section) Section = std::make_unique<TSection>(MasterList, Level, CurFont(), &CurrentURLTarget, Justify);
}

void THtmlParser::ChangeSectionFont() {
  // Text added after this uses the new top font; with no open section there is nothing to do,
  // because the next section takes CurFont() when it is created.
  if (Section) Section->ChangeFont(MasterList, CurFont());
}

void THtmlParser::SetStyle(gdi::TFontStyles S, bool On) {
  // A single bit per style, not a count: in "<b><b>x</b>y" the first end tag already turns bold
  // off for y.
  if (On) MasterList->CurrentStyle |= S;
  else MasterList->CurrentStyle &= static_cast<gdi::TFontStyles>(~S);
}

// Stores the name in upper case without a leading '#', so "#Top" becomes "TOP", paired with the
// open section, which may be null.
void THtmlParser::AddName(const std::string& Name) {
  if (!NameList) return;
  std::string N = cp1251::upperStr(Name);
  if (!N.empty() && N[0] == '#') N.erase(0, 1);
  NameList->emplace_back(std::move(N), Section.get());
}

void THtmlParser::SanitizeSource(Symb Which) {
  TAttribute* A = nullptr;
  // The attribute is emptied rather than removed, so the object is still built, with no source.
  if (Attributes.Find(Which, A) && !IsSafeResourceName(A->Name)) A->Name.clear();
}

// ---------------------------------------------------------------- body

void THtmlParser::DoBody(int Level, const TSymbSet& TermSet) {
  // Handles tokens until the end of input or a token from TermSet, which is left unconsumed for
  // the caller. Every case reads at least one token, so the loop always advances.
  TDepthGuard G(fDepth);
  while (Sy != EofSy) {
    if (TermSet.test(Sy)) return;
    switch (Sy) {
      case TitleSy:
        DoTitle();
        break;
      case BodySy:
        DoBodyTag(Level);
        break;
      case HRSy:
        CloseSection();
        SectionList->Add(std::make_unique<THorzLine>(MasterList, Attributes));
        Next();
        break;
      case BaseSy:
        DoBase();
        break;
      case OLSy:
      case ULSy:
      case DirSy:
      case MenuSy:
      case DLSy:
        // DoLists stops on the list's end tag, and this Next consumes it.
        DoLists(1, Sy, TermSet);
        Next();
        break;
      case LISy:
        // LI outside any list builds one bullet item with indent 15 that takes only the inline
        // tokens of kLooseItemSet; the first other token ends the item.
        if (Level == 0) {
          CloseSection();
          int SaveIndent = ListIndent;
          ListIndent = 15;
          try {
            Section = std::make_unique<TUListItem>(MasterList, 1, CurFont(), &CurrentURLTarget);
            SkipWhiteSpace();
            Next();
            while (kLooseItemSet.test(Sy)) DoCommonSy(1);
            CloseSection();
          } catch (...) {
            // ListIndent is restored before the exception goes on, as well as on the normal path
            // below.
            ListIndent = SaveIndent;
            throw;
          }
          ListIndent = SaveIndent;
        } else {
          // Inside a block, a stray LI is skipped.
          Next();
        }
        break;
      case BlockQuoteSy:
        CloseSection();
        // A block quote is built as an indented list with no items.
        DoLists(1, BlockQuoteSy, TermSet);
        Next();
        break;
      case Centersy:
      case DivSy: {
        CloseSection();
        JustifyType SaveJ = Justify;
        if (Sy == Centersy) Justify = JustifyType::Centered;
        else Justify = JustifyWord(Attributes, Justify);
        if (fDepth >= kMaxBuildDepth) {
          // Too deep: only a break; the end tag is skipped where it shows up.
          NewSection(Level, Justify);
          Justify = SaveJ;
          Next();
          break;
        }
        NewSection(Level, Justify);
        Next();
        // The contents stop at CENTER or DIV end tags as well as the caller's own terminators.
        TSymbSet T = TermSet;
        T.set(CenterEndSy);
        T.set(DivEndSy);
        DoBody(Level, T);
        CloseSection();
        Justify = SaveJ;
        NewSection(Level, Justify);
        // Only its own end tag is consumed; a caller's terminator stays for that caller.
        if (Sy == CenterEndSy || Sy == DivEndSy) Next();
        break;
      }
      case BgSoundSy:
        DoSound();
        break;
      case MetaSy:
        DoMeta();
        break;
      case StyleSy:
        // STYLE contents are read and thrown away; no script handler is called for them.
        DoScript(true, false);
        Next();
        break;
      default:
        if (!DoCommonOrSkip(Level, TermSet)) return;
        break;
    }
  }
}

void THtmlParser::DoTitle() {
  Title.clear();
  Next();
  while (Sy == TextSy) {
    // Length is checked before each append, so the last token can take the title past 4096
    // characters.
    if (Title.size() < 4096) Title += LCToken.S;
    Next();
  }
}

// Acts only while nothing has been added to the current list. Any section built before BODY is
// dropped with its names, the page colors, background and margins are read, and a fresh section is
// opened. A BODY tag that comes later is only skipped.
void THtmlParser::DoBodyTag(int Level) {
  if (SectionList->Count() == 0) {
    if (NameList) {
      TSectionBase* Dropped = Section.get();
      std::erase_if(*NameList, [&](const auto& e) { return e.second == Dropped; });
    }
    // Text, more than one font object or a link means the dropped section may have registered
    // objects elsewhere, so ParseDone must prune.
    if (Section && (Section->Len > 0 || Section->Fonts.Count() > 1 ||
                    (Section->Fonts.Count() == 1 && !Section->Fonts[0]->URL().empty())))
      fDiscarded = true;
    Section.reset();
    for (int i = 0; i < Attributes.Count(); ++i) {
      const TAttribute* A = Attributes[i];
      gdi::TColor C;
      switch (A->Which) {
        case TextSy:
          if (GetColor(A->Name, C)) {
            // TEXT changes the current font and also the document's default font color.
            CurFont().Desc.Color = C | gdi::PaletteBit;
            MasterList->FontColor = C | gdi::PaletteBit;
          }
          break;
        case LinkSy:
          if (GetColor(A->Name, C)) MasterList->HotSpotColor = C | gdi::PaletteBit;
          break;
        case VLinkSy:
          if (GetColor(A->Name, C)) MasterList->LinkVisitedColor = C | gdi::PaletteBit;
          break;
        case OLinkSy:
          if (GetColor(A->Name, C)) {
            MasterList->LinkActiveColor = C | gdi::PaletteBit;
            MasterList->LinksActive = true;
          }
          break;
        case BGColorSy:
          if (GetColor(A->Name, C)) MasterList->SetBackground(C | gdi::PaletteBit);
          break;
        case BackgroundSy:
          // Ignored unless IsSafeResourceName accepts the name.
          if (IsSafeResourceName(A->Name)) MasterList->SetBackgroundBitmap(A->Name);
          break;
        case MarginWidthSy:
          // e.g. 500 gives 200 and -5 gives 0.
          MarginWidthX = std::clamp(A->Value, 0, 200);
          break;
        case MarginHeightSy:
          MarginHeightX = std::clamp(A->Value, 0, 200);
          break;
        default:
          break;
      }
    }
    // Starts from the bottom font, whatever has been pushed before BODY.
    Section = std::make_unique<TSection>(MasterList, Level, FontStack.front(), nullptr, Justify);
  }
  Next();
}

void THtmlParser::DoBase() {
  for (int i = 0; i < Attributes.Count(); ++i) {
    const TAttribute* A = Attributes[i];
    // A repeated HREF or TARGET replaces the earlier one, so the last one wins.
    if (A->Which == HrefSy) Base = A->Name;
    else if (A->Which == TargetSy) BaseTarget = A->Name;
  }
  Next();
}

// Ends the open link, popping its font only when DoA managed to push one, so a full stack never
// leads to an extra pop. The section is told that the link ended in every case.
void THtmlParser::DoAEnd() {
  if (InHref) {
    CurrentURLTarget.Clear();
    InHref = false;
    if (fLinkFontPushed) PopFont();
    fLinkFontPushed = false;
  }
  if (Section) Section->HRef(AEndSy, MasterList, nullptr, CurFont());
}

// A non-empty HREF closes any open link and starts a new one with an underlined font in the
// hot-spot color; an empty HREF is ignored. NAME opens a section if needed, so that the anchor
// points at a section.
void THtmlParser::DoA(int Level) {
  for (int i = 0; i < Attributes.Count(); ++i) {
    const TAttribute* A = Attributes[i];
    if (A->Which == HrefSy) {
      if (InHref) DoAEnd();
      if (!A->Name.empty()) {
        CurrentURLTarget.Assign(A->Name, AttrText(Attributes, TargetSy));
        InHref = true;
        fLinkFontPushed = PushNewFont();
        if (fLinkFontPushed) {
          CurFont().Desc.Style |= MasterList->UnLine;
          CurFont().Desc.Color = MasterList->HotSpotColor | gdi::PaletteBit;
        }
        if (Section) Section->HRef(HrefSy, MasterList, &CurrentURLTarget, CurFont());
      }
    } else if (A->Which == NameSy && !A->Name.empty()) {
      EnsureSection(Level);
      AddName(A->Name);
    }
  }
}

// SELECT then reads its options and TEXTAREA reads its raw text; both consume input up to their
// end tags before the caller's Next.
void THtmlParser::DoFormControl(int Level) {
  EnsureSection(Level);
  Symb S = Sy;
  if (S == InputSy) SanitizeSource(SrcSy);
  TFormControlObj* Ctl =
      Section->AddFormControl(S, MasterList, Attributes, SectionList, TagIndex, NoBreak);
  if (S == SelectSy) GetOptions(Ctl);
  else if (S == TextAreaSy) DoTextArea(Ctl);
}

// Returns false only for a token that DoCommonSy does not handle and that is in TermSet, which
// stays unconsumed; any other unknown token is skipped.
bool THtmlParser::DoCommonOrSkip(int Level, const TSymbSet& TermSet) {
  if (kCommonSet.test(Sy)) {
    DoCommonSy(Level);
    return true;
  }
  if (TermSet.test(Sy)) return false;
  Next();
  return true;
}

// The style toggles break out of the switch to the shared ChangeSectionFont and Next at the end;
// every other case reads its own next token and returns.
void THtmlParser::DoCommonSy(int Level) {
  switch (Sy) {
    case PSy:
    case PEndSy: {
      CloseSection();
      // NoPSpace keeps a run of paragraph tags to one gap.
      if (!NoPSpace) SectionList->Add(std::make_unique<TParagraphSpace>(MasterList));
      NoPSpace = true;
      // A run of P and end-P tags collapses into one break, taking the alignment of the last tag
      // in the run.
      JustifyType J;
      do {
        J = FindAlignment();
        // The blank that stands for a closing tag at the very end of the page stays.
        if (!(LoadStyle == lsPrimary && Buffer == BuffEnd && LCh == ' ')) SkipWhiteSpace();
        Next();
      } while (Sy == PSy || Sy == PEndSy);
      NewSection(Level, J);
      return;
    }
    case BSy: case StrongSy: SetStyle(gdi::fsBold, true); break;
    case BEndSy: case StrongEndSy: SetStyle(gdi::fsBold, false); break;
    case ISy: case EmSy: case CiteSy: case VarSy: SetStyle(gdi::fsItalic, true); break;
    case IEndSy: case EmEndSy: case CiteEndSy: case VarEndSy: SetStyle(gdi::fsItalic, false); break;
    case USy: SetStyle(gdi::fsUnderline, true); break;
    case UEndSy: SetStyle(gdi::fsUnderline, false); break;
    case SSy: case StrikeSy: SetStyle(gdi::fsStrikeOut, true); break;
    case SEndSy: case StrikeEndSy: SetStyle(gdi::fsStrikeOut, false); break;
    case SubSy:
    case SupSy:
      // Opens a section first so that the script state applies to a section.
      EnsureSection(Level);
      MasterList->CurrentSScript = Sy == SubSy ? SubSuperType::SubSc : SubSuperType::SupSc;
      break;
    case SubEndSy:
    case SupEndSy:
      MasterList->CurrentSScript = SubSuperType::Normal;
      break;
    case BRSy: {
      // The open section works out the alignment for the one that follows; the new section takes
      // the tag's CLEAR attribute.
      JustifyType J = Section ? Section->BreakInfo(TagIndex, NoBreak) : Justify;
      NewSection(Level, J);
      Section->DoClearAttribute(Attributes);
      Next();
      return;
    }
    case HeadingSy:
      // Value is the heading level. When the stack is full the heading tag is skipped with no font
      // change.
      if (static_cast<int>(FontStack.size()) < MaxStack) {
        CloseSection();
        TMyFont F = CreateFont(Value, CurFont());
        FontStack.push_back(F);
        SectionList->Add(std::make_unique<THeadingSpace>(MasterList, Value));
        NewSection(Level, FindAlignment());
      }
      Next();
      return;
    case HeadingEndSy:
      // Pops the top font, whichever tag pushed it.
      if (FontStack.size() > 1) {
        CloseSection();
        SectionList->Add(std::make_unique<THeadingSpace>(MasterList, Value));
        PopFont();
      }
      Next();
      return;
    case TTSy: case CodeSy: case KbdSy: case SampSy:
      if (PushFixedFont()) ChangeSectionFont();
      Next();
      return;
    case TTEndSy: case CodeEndSy: case KbdEndSy: case SampEndSy:
    case FontEndSy: case BigEndSy: case SmallEndSy:
      // These end tags all pop the top font, whichever tag pushed it.
      PopFont();
      ChangeSectionFont();
      Next();
      return;
    case AddressSy:
      CloseSection();
      // The address gets its own section in italics, even when the push failed.
      if (PushNewFont()) CurFont().Desc.Style |= gdi::fsItalic;
      NewSection(Level, Justify);
      Next();
      return;
    case AddressEndSy:
      CloseSection();
      PopFont();
      Next();
      return;
    case PreSy:
      DoPreSy(Level);
      return;
    case ImageSy:
      EnsureSection(Level);
      SanitizeSource(SrcSy);
      Section->AddImage(Attributes, SectionList, TagIndex, NoBreak);
      Next();
      return;
    case ASy:
      DoA(Level);
      Next();
      return;
    case AEndSy:
      DoAEnd();
      Next();
      return;
    case TextSy:
      EnsureSection(Level);
      Section->AddTokenObj(LCToken, NoBreak);
      Next();
      return;
    case TableSy:
      DoTable(Level);
      return;
    case InputSy:
    case SelectSy:
    case TextAreaSy:
      DoFormControl(Level);
      Next();
      return;
    case TextAreaEndSy:
      Next();
      return;
    case FormSy: {
      // The form is owned by the master list; CurrentForm points at it until its end tag.
      auto F = std::make_unique<ThtmlForm>(MasterList, Attributes);
      CurrentForm = F.get();
      MasterList->htmlFormList.push_back(std::move(F));
      Next();
      return;
    }
    case FormEndSy:
      CurrentForm = nullptr;
      Next();
      return;
    case FontSy:
    case BaseFontSy:
      if (ChangeTheFont(Sy, false)) ChangeSectionFont();
      Next();
      return;
    case BigSy:
    case SmallSy:
      if (IncrementFont(Sy, false)) ChangeSectionFont();
      Next();
      return;
    case MapSy:
      DoMap();
      Next();
      return;
    case ScriptSy:
      DoScript(false, true);
      Next();
      return;
    case NoBrSy:
    case NoBrEndSy:
      // A flag, not a count: one end tag clears any number of NOBR tags.
      NoBreak = Sy == NoBrSy;
      Next();
      return;
    case WbrSy:
      // Inside NOBR, WBR adds a space at the tag's index; outside it nothing is added.
      if (NoBreak && Section) Section->AddChar(' ', TagIndex, true);
      Next();
      return;
    default:
      Next();
      return;
  }
  // Style changes end here.
  ChangeSectionFont();
  Next();
}

// ---------------------------------------------------------------- lists

void THtmlParser::DoLists(int Level, Symb Sym, const TSymbSet& TermSet) {
  // Checked before the guard, so a list that is too deep leaves fDepth unchanged.
  if (fDepth >= kMaxBuildDepth) {
    CloseSection();  // too deep: the caller skips the tag and the list runs on flat
    return;
  }
  TDepthGuard G(fDepth);
  int Count = 1;
  std::string Numbering = "1";
  bool Plain = false;
  if (Sym == OLSy) {
    // START below 0 is ignored and counting starts at 1; TYPE keeps only its first character.
    if (const TAttribute* A = Attributes.Find(StartSy); A && A->Value >= 0) Count = A->Value;
    if (const TAttribute* A = Attributes.Find(TypeSy); A && !A->Name.empty()) Numbering = A->Name.substr(0, 1);
  } else if (Sym == ULSy) {
    Plain = Attributes.Find(PlainSy) != nullptr;
  }
  CloseSection();
  Next();
  // A list with no contents returns here, leaving the end tag for the caller's Next.
  if (kListEnds.test(Sy)) return;
  int ItemLevel = Level;
  // These terminators are used only for CENTER and DIV inside the list, so that their DoBody stops
  // at the next item or the end of the list.
  TSymbSet BodyTerms = TermSet | kListEnds;
  BodyTerms.set(EofSy);
  // Later items keep their markers after a CENTER or DIV inside the list.
  BodyTerms.set(LISy);
  BodyTerms.set(DDSy);
  BodyTerms.set(DTSy);
  while (Sy != EofSy && !kListEnds.test(Sy)) {
    switch (Sy) {
      case LISy:
        CloseSection();
        ItemLevel = Level;
        if (Sym == OLSy) {
          Section = std::make_unique<TOListItem>(MasterList, Level, Count, Numbering, CurFont(),
                                                 &CurrentURLTarget);
          // Stops counting at the largest int so the item number cannot overflow.
          if (Count < 0x7FFFFFFF) ++Count;
        } else {
          Section = std::make_unique<TUListItem>(MasterList, Level, CurFont(), &CurrentURLTarget);
          Section->Plain = Plain;
        }
        SkipWhiteSpace();
        Next();
        // A P directly after LI adds no gap.
        if (Sy == PSy) Next();
        break;
      case DDSy:
      case DTSy:
        CloseSection();
        // A DT is placed one level out from its DD, e.g. level 2 DD and level 1 DT.
        ItemLevel = Sy == DDSy ? Level : Level - 1;
        Section = std::make_unique<TDListItem>(MasterList, ItemLevel, CurFont(), &CurrentURLTarget);
        Next();
        break;
      case HRSy:
        CloseSection();
        SectionList->Add(std::make_unique<THorzLine>(MasterList, Attributes));
        Next();
        break;
      case OLSy:
      case ULSy:
      case DirSy:
      case MenuSy:
      case DLSy:
      case BlockQuoteSy:
        CloseSection();
        if (fDepth >= kMaxBuildDepth) {
          Next();  // too deep: the nested list runs on in this one
          break;
        }
        // The nested list stops on its own end tag, which Next then consumes.
        DoLists(Level + 1, Sy, TermSet);
        Next();
        break;
      case Centersy:
      case DivSy:
        // DoBody stops on an item tag or list end and leaves it for this loop.
        DoBody(ItemLevel, BodyTerms);
        break;
      case TableSy:
        if (Section) Section->BreakInfo(TagIndex, NoBreak);
        DoTable(ItemLevel);
        break;
      default:
        // A caller's terminator ends the list and is left for the caller.
        if (!DoCommonOrSkip(ItemLevel, TermSet)) return;
        break;
    }
  }
  CloseSection();
}

// ---------------------------------------------------------------- tables

void THtmlParser::DoTable(int Level) {
  if (fDepth >= kMaxBuildDepth) {
    Next();  // too deep: its rows and cells join the enclosing table
    return;
  }
  TDepthGuard G(fDepth);
  // Ends any open link first, so that no link spans the table.
  DoAEnd();
  // Each cell starts from the fonts that were open at the table, whatever an earlier cell pushed.
  std::size_t FontHeight = FontStack.size();
  CloseSection();
  TCell* SaveList = SectionList;
  JustifyType SaveJustify = Justify;
  gdi::TFontStyles SaveStyle = MasterList->CurrentStyle;
  bool SaveNoBreak = NoBreak;
  // No list receives sections between cells; text found there is sent before the table instead.
  SectionList = nullptr;
  // Held here until the table is complete; if an exception leaves this method, the table and its
  // cells are destroyed, which is why ParseDone drops the list that was current.
  auto Table = std::make_unique<ThtmlTable>(MasterList, Level, SaveList, Justify, Attributes);
  std::unique_ptr<TCellList> Row;
  std::unique_ptr<TCellObj> CellObj;
  JustifyType RowJustify = JustifyType::NoJustify;
  AlignmentType RowVAlign = AMiddle;
  Next();

  // Closes the open section into the cell, then adds the cell to the row only when a row exists
  // and the cell's list is still the current one. A cell that is not added is destroyed here, so
  // fDiscarded is set for ParseDone to prune.
  auto FinishCell = [&] {
    if (Section && SectionList) SectionList->Add(std::unique_ptr<TSectionBase>(std::move(Section)));
    Section.reset();
    if (CellObj && SectionList == CellObj->Cell.get() && Row) Row->Add(std::move(CellObj));
    if (CellObj) fDiscarded = true;
    CellObj.reset();
    SectionList = nullptr;
  };
  auto FinishRow = [&] {
    if (Row) {
      FinishCell();
      Table->AddRow(std::move(Row));
    }
    Row.reset();
  };

  while (Sy != TableEndSy && Sy != EofSy) {
    switch (Sy) {
      case TDSy:
      case THSy: {
        DoAEnd();
        PopTo(FontHeight);
        MasterList->CurrentStyle = SaveStyle;
        // NOWRAP counts only when the cell has no WIDTH.
        NoBreak = Attributes.Find(NoWrapSy) && !Attributes.Find(WidthSy);
        // A cell before any TR opens a row of its own.
        if (!Row) {
          Row = std::make_unique<TCellList>();
        } else {
          FinishCell();
        }
        if (Sy == TDSy) {
          // TD defaults to left and plain, TH to centered and bold; the row's ALIGN replaces that
          // default and the cell's own ALIGN replaces both.
          Justify = RowJustify == JustifyType::NoJustify ? JustifyType::Left : RowJustify;
          SetStyle(gdi::fsBold, false);
        } else {
          Justify = RowJustify == JustifyType::NoJustify ? JustifyType::Centered : RowJustify;
          SetStyle(gdi::fsBold, true);
        }
        JustifyType Own = GetJustify();
        if (Own != JustifyType::NoJustify) Justify = Own;
        AlignmentType VA = GetVAlign(RowVAlign);
        CellObj = std::make_unique<TCellObj>(MasterList, VA, &Attributes);
        SectionList = CellObj->Cell.get();
        SkipWhiteSpace();
        // No paragraph gap at the top of a cell; the first content clears this in Next.
        NoPSpace = true;
        Next();
        // Returns at the next cell, row, caption or table token, which this loop then handles.
        DoBody(0, kTableTermSet);
        break;
      }
      case TDEndSy:
      case THEndSy:
        FinishCell();
        Next();
        break;
      case TRSy:
        DoAEnd();
        FinishRow();
        Row = std::make_unique<TCellList>();
        RowJustify = GetJustify();
        RowVAlign = GetVAlign(AMiddle);
        Row->DoAttributes(Attributes);
        Next();
        break;
      case TREndSy:
        DoAEnd();
        FinishRow();
        Next();
        break;
      case CaptionSy: {
        DoAEnd();
        PopTo(FontHeight);
        MasterList->CurrentStyle = SaveStyle;
        NoBreak = false;
        FinishCell();
        if (const TAttribute* A = Attributes.Find(AlignSy))
          Table->TopCaption = cp1251::lowerStr(A->Name) != "bottom";
        // A second CAPTION adds to the same caption cell.
        if (!Table->Caption) Table->Caption = std::make_unique<TCellObj>(MasterList, ATop, nullptr);
        SectionList = Table->Caption->Cell.get();
        Justify = JustifyType::Centered;
        Next();
        DoBody(0, kTableTermSet);
        CloseSection();
        SectionList = nullptr;
        if (Sy == CaptionEndSy) Next();
        break;
      }
      case TextSy: {
        // Blank runs between table tags are layout of the source, not content.
        bool Blank = std::all_of(LCToken.S.begin(), LCToken.S.end(),
                                 [](char c) { return c == ' ' || c == '\x05' || c == '\r'; });
        if (Blank) {
          Next();
          break;
        }
        // Text outside any cell shows before the table.
        TCell* Cur = SectionList;
        SectionList = SaveList;
        JustifyType J = Justify;
        Justify = SaveJustify;
        DoBody(0, kTableTermSet);
        CloseSection();
        Justify = J;
        SectionList = Cur;
        break;
      }
      default:
        Next();
        break;
    }
  }
  // The closing order matters: fonts are trimmed, then the row with its last cell is finished,
  // then any cell left outside a row is dropped.
  DoAEnd();
  PopTo(FontHeight);
  FinishRow();
  FinishCell();
  SectionList = SaveList;
  SectionList->Add(std::move(Table));
  MasterList->CurrentStyle = SaveStyle;
  NoBreak = SaveNoBreak;
  Justify = SaveJustify;
  // Consumes the table's end tag, or stays at the end of input.
  Next();
}

// ---------------------------------------------------------------- preformatted text

void THtmlParser::DoPreSy(int Level) {
  // Reads characters straight from the scanner with GetCh rather than tokens, so spacing is kept,
  // and each line becomes its own section. Height is the stack size after the fixed font, so font
  // end tags inside cannot pop below it.
  CloseSection();
  bool Pushed = PushFixedFont();
  std::size_t Height = FontStack.size();
  Section = std::make_unique<TPreFormated>(MasterList, Level, CurFont(), &CurrentURLTarget,
                                           JustifyType::Left);
  PreFormat = true;
  TokenObj S;
  // Sends buffered characters to the section, opening one when none is open.
  auto Flush = [&] {
    if (S.Leng() > 0) {
      if (!Section)
        Section = std::make_unique<TPreFormated>(MasterList, Level, CurFont(), &CurrentURLTarget,
                                                 JustifyType::Left);
      Section->AddTokenObj(S, false);
      S.Clear();
    }
  };
  auto NewLine = [&] {
    Flush();
    CloseSection();
    Section = std::make_unique<TPreFormated>(MasterList, Level, CurFont(), &CurrentURLTarget,
                                             JustifyType::Left);
  };
  bool Done = false;
  while (!Done && !fEof) {
    if (LCh == '\r') {
      NewLine();
      GetCh();
    } else if (LCh == '&') {
      Next();
      S.Concat(LCToken);
    } else if (LCh == '<') {
      Next();
      switch (Sy) {
        case TextSy:
          S.Concat(LCToken);  // a '<' that opens no tag
          break;
        case PSy:
        case BRSy:
          NewLine();
          // P or BR directly before a line end does not also start an empty line.
          if (LCh == '\r' && !fEof) GetCh();
          break;
        case BSy: case BEndSy: case ISy: case IEndSy: case EmSy: case EmEndSy:
        case StrongSy: case StrongEndSy: case USy: case UEndSy: case CiteSy: case CiteEndSy:
        case VarSy: case VarEndSy: case SSy: case SEndSy: case StrikeSy: case StrikeEndSy: {
          Flush();
          bool On = Sy == BSy || Sy == ISy || Sy == EmSy || Sy == StrongSy || Sy == USy ||
                    Sy == CiteSy || Sy == VarSy || Sy == SSy || Sy == StrikeSy;
          gdi::TFontStyles St = gdi::fsBold;
          if (Sy == ISy || Sy == IEndSy || Sy == EmSy || Sy == EmEndSy || Sy == CiteSy ||
              Sy == CiteEndSy || Sy == VarSy || Sy == VarEndSy)
            St = gdi::fsItalic;
          else if (Sy == USy || Sy == UEndSy)
            St = gdi::fsUnderline;
          else if (Sy == SSy || Sy == SEndSy || Sy == StrikeSy || Sy == StrikeEndSy)
            St = gdi::fsStrikeOut;
          SetStyle(St, On);
          ChangeSectionFont();
          break;
        }
        case PreEndSy:
        case TDEndSy:
        case THEndSy:
          // PRE also ends at the end of a cell; the Next at the bottom then consumes that token.
          Done = true;
          break;
        case AEndSy:
          Flush();
          DoAEnd();
          break;
        case ImageSy:
          Flush();
          SanitizeSource(SrcSy);
          Section->AddImage(Attributes, SectionList, TagIndex, NoBreak);
          break;
        case ASy:
          Flush();
          DoA(Level);
          break;
        case InputSy:
        case SelectSy:
        case TextAreaSy:
          Flush();
          DoFormControl(Level);
          break;
        case FormSy: {
          auto F = std::make_unique<ThtmlForm>(MasterList, Attributes);
          CurrentForm = F.get();
          MasterList->htmlFormList.push_back(std::move(F));
          break;
        }
        case FormEndSy:
          CurrentForm = nullptr;
          break;
        case FontSy:
        case BaseFontSy:
          Flush();
          if (ChangeTheFont(Sy, true)) ChangeSectionFont();
          break;
        case FontEndSy:
          // Only fonts pushed inside the PRE are popped.
          if (FontStack.size() > Height) {
            PopFont();
            Flush();
            ChangeSectionFont();
          }
          break;
        case MapSy:
          DoMap();
          break;
        case ScriptSy:
          DoScript(false, true);
          break;
        default:
          break;  // other tags are dropped
      }
    } else {
      unsigned char c = static_cast<unsigned char>(LCh);
      // Control characters would stand for objects that do not exist.
      if (c >= 32) S.AddChar(LCh, SIndex);
      GetCh();
      // Long lines are sent in pieces of about 200 characters.
      if (S.Leng() > 200) Flush();
    }
  }
  Flush();
  CloseSection();
  PreFormat = false;
  // Removes the fixed font and any font still open inside; when the push failed only the inner
  // ones go.
  PopTo(Pushed ? Height - 1 : Height);
  Next();
}

// Lays out the whole input as fixed-font lines with no tags: each CR starts a new section, and
// other control characters are dropped.
void THtmlParser::DoText() {
  CloseSection();
  PushFixedFont();
  Section = std::make_unique<TPreFormated>(MasterList, 0, CurFont(), nullptr, JustifyType::Left);
  PreFormat = true;
  TokenObj S;
  auto Flush = [&] {
    if (S.Leng() > 0) {
      Section->AddTokenObj(S, false);
      S.Clear();
    }
  };
  while (!fEof) {
    if (LCh == '\r') {
      Flush();
      CloseSection();
      Section = std::make_unique<TPreFormated>(MasterList, 0, CurFont(), nullptr, JustifyType::Left);
    } else if (static_cast<unsigned char>(LCh) >= 32) {
      S.AddChar(LCh, SIndex);
      if (S.Leng() > 200) Flush();
    }
    GetCh();
  }
  Flush();
  CloseSection();
  PreFormat = false;
  PopFont();
}

// ---------------------------------------------------------------- forms, maps, scripts

void THtmlParser::GetOptions(TFormControlObj* Select) {
  // Reads tokens up to the end of the SELECT. Each OPTION or end-OPTION tag hands over the option
  // before it, with text and value cut to 255 characters. An option whose text trims to nothing is
  // not added. Without an option sink, the options are read and discarded.
  auto* Sink = dynamic_cast<IOptionSink*>(Select);
  bool SaveNoBreak = NoBreak;
  NoBreak = false;
  std::string Text, Val;
  bool Selected = false, InOption = false;
  auto AddOption = [&] {
    std::string T = HtmlTrim(Text);
    // When nothing is added, the text, value and selected flag are kept.
    if (!T.empty() && InOption) {
      if (Sink) Sink->AddStr(T, Val, Selected);
      Text.clear();
      Val.clear();
      Selected = false;
    }
  };
  Next();
  // The SELECT end tag is left in Sy for the caller's Next.
  while (Sy != SelectEndSy && Sy != EofSy) {
    if (Sy == OptionSy || Sy == OptionEndSy) {
      AddOption();
      if (Sy == OptionSy) {
        InOption = true;
        Selected = Attributes.Find(SelectedSy) != nullptr;
        if (const TAttribute* A = Attributes.Find(ValueSy)) Val = A->Name.substr(0, 255);
      }
    } else if (Sy == TextSy && InOption) {
      std::string T = LCToken.S;
      for (char& c : T)
        if (c == '\x05') c = ' ';
      Text += T;
      if (Text.size() > 255) Text.resize(255);
    }
    Next();
  }
  AddOption();
  NoBreak = SaveNoBreak;
}

// Reads raw characters up to a case-insensitive "</textarea". CR splits lines, entities are
// decoded, and any other tag-like word is kept as text. For example, "a\rb</TEXTAREA>" gives the
// lines "a" and "b". A line sink gets each line; otherwise the lines are joined with CRLF into
// Value.
void THtmlParser::DoTextArea(TFormControlObj* TxtArea) {
  auto* Sink = dynamic_cast<ITextLineSink*>(TxtArea);
  std::vector<std::string> Lines;
  std::string Line;
  for (;;) {
    if (fEof) break;
    if (LCh == '\r') {
      Lines.push_back(std::move(Line));
      Line.clear();
      GetCh();
    } else if (Ch == '&') {
      TokenObj T;
      IsOddChar(T);
      Line += T.S;
    } else if (LCh == '<') {
      std::string Word = "<";
      GetCh();
      // The word stops at a space, CR or '>', and that character is then handled by the loop.
      while (!fEof && LCh != ' ' && LCh != '\r' && LCh != '>') {
        Word += LCh;
        GetCh();
      }
      if (cp1251::sameText(Word, "</textarea")) {
        while (!fEof && LCh != '>') GetCh();
        if (!fEof) GetCh();
        break;
      }
      Line += Word;
    } else {
      Line += LCh;
      GetCh();
    }
  }
  if (!Line.empty()) Lines.push_back(std::move(Line));
  if (Sink) {
    for (const auto& L : Lines) Sink->AddStr(L);
  } else if (TxtArea) {
    std::string V;
    for (std::size_t i = 0; i < Lines.size(); ++i) {
      if (i) V += "\r\n";
      V += Lines[i];
    }
    TxtArea->Value = std::move(V);
  }
}

// Collects AREA tags under the upper-cased map NAME, ignoring text. The third token of any other
// kind abandons the map, and the map is kept only when its end tag is reached.
void THtmlParser::DoMap() {
  auto Item = std::make_unique<TMapItem>();
  Item->MapName = cp1251::upperStr(AttrText(Attributes, NameSy));
  int Errors = 0;
  Next();
  while (Sy != MapEndSy && Sy != EofSy) {
    if (Sy == AreaSy) {
      Item->AddArea(Attributes);
    } else if (Sy != TextSy) {
      if (++Errors >= 3) break;
    }
    Next();
  }
  if (Sy == MapEndSy) MasterList->MapList.push_back(std::move(Item));
}

// Reads raw characters up to the end tag, compared case-insensitively and only when written
// exactly. "</SCRIPT>" ends a script, while "</script >" does not, because the space stops the
// word before its '>'. The text is gathered, with CR as CRLF, only when a handler will be called
// with it.
void THtmlParser::DoScript(bool Style, bool UseHandler) {
  const TScriptEvent* Handler = UseHandler && ScriptEvent ? &ScriptEvent : nullptr;
  std::string Name, Language;
  if (Handler) {
    Name = AttrText(Attributes, NameSy);
    Language = AttrText(Attributes, LanguageSy);
  }
  const std::string_view EndWord = Style ? "</style>" : "</script>";
  std::string Block;
  InScript = true;
  try {
    while (!fEof) {
      if (LCh == '\r') {
        if (Handler) Block += "\r\n";
        GetCh();
      } else if (LCh == '<') {
        std::string Word = "<";
        GetCh();
        // A tag word holds at most 8 characters, made of letters and '/'.
        while (!fEof && Word.size() < 8 &&
               (LCh == '/' || (LCh >= 'a' && LCh <= 'z') || (LCh >= 'A' && LCh <= 'Z'))) {
          Word += LCh;
          GetCh();
        }
        if (!fEof && LCh == '>') {
          Word += '>';
          GetCh();
        }
        if (cp1251::sameText(Word, EndWord)) break;
        if (Handler) Block += Word;
      } else {
        if (Handler) Block += LCh;
        GetCh();
      }
    }
  } catch (...) {
    // InScript is cleared before the exception goes on, as well as on the normal path below.
    InScript = false;
    throw;
  }
  InScript = false;
  if (Handler) (*Handler)(CallingObject, Name, Language, Block);
}

void THtmlParser::DoMeta() {
  std::string HttpEq = AttrText(Attributes, HttpEqSy);
  std::string ATName = AttrText(Attributes, NameSy);
  std::string Content = AttrText(Attributes, ContentSy);
  // A content-type meta changes the charset of the current font.
  if (cp1251::sameText(HttpEq, "content-type"))
    CurFont().Desc.Charset = TranslateCharset(MasterList->Charset, Content);
  if (MetaEvent) MetaEvent(CallingObject, HttpEq, ATName, Content);
  Next();
}

void THtmlParser::DoSound() {
  const TAttribute* Src = Attributes.Find(SrcSy);
  if (SoundEvent && Src) {
    const TAttribute* Loop = Attributes.Find(LoopSy);
    // A sound without a LOOP attribute plays once.
    SoundEvent(CallingObject, Src->Name, Loop ? Loop->Value : 1, false);
  }
  Next();
}
