/*
 * Maps HTML tag and attribute words to the parser's Symb codes and gives each symbol a printable
 * name. It also reads colour and charset values from attribute text. The tag, attribute, colour
 * and charset tables are plain arrays searched front to back, so the first matching row wins. The
 * lookup helpers build what they need on first call as function-local statics and reuse it.
 * GetColor and TranslateCharset sit outside the namespace and read its tables.
 */
#include "viewer/HtmlSymbols.h"

#include <array>
#include <cstring>

#include "platform/Cp1251.h"
#include "platform/HtmlRefs.h"

namespace htmlsym {

// Each row pairs a tag word with its start and end symbols; a row whose end symbol is CommandSy
// stands for a tag with no closing form. Words are upper case and compared exactly, so only an
// upper-case word finds its row.
const TResWord ResWords[MaxRes] = {
    {"HTML", HtmlSy, HtmlEndSy},
    {"TITLE", TitleSy, TitleEndSy},
    {"BODY", BodySy, BodyEndSy},
    {"HEAD", HeadSy, HeadEndSy},
    {"B", BSy, BEndSy},
    {"I", ISy, IEndSy},
    {"H", HeadingSy, HeadingEndSy},
    {"EM", EmSy, EmEndSy},
    {"STRONG", StrongSy, StrongEndSy},
    {"U", USy, UEndSy},
    {"CITE", CiteSy, CiteEndSy},
    {"VAR", VarSy, VarEndSy},
    {"TT", TTSy, TTEndSy},
    {"CODE", CodeSy, CodeEndSy},
    {"KBD", KbdSy, KbdEndSy},
    {"SAMP", SampSy, SampEndSy},
    {"OL", OLSy, OLEndSy},
    {"UL", ULSy, ULEndSy},
    {"DIR", DirSy, DirEndSy},
    {"MENU", MenuSy, MenuEndSy},
    {"DL", DLSy, DLEndSy},
    {"A", ASy, AEndSy},
    {"ADDRESS", AddressSy, AddressEndSy},
    {"BLOCKQUOTE", BlockQuoteSy, BlockQuoteEndSy},
    {"PRE", PreSy, PreEndSy},
    {"CENTER", Centersy, CenterEndSy},
    {"TABLE", TableSy, TableEndSy},
    {"TD", TDSy, TDEndSy},
    {"TH", THSy, THEndSy},
    {"CAPTION", CaptionSy, CaptionEndSy},
    {"FORM", FormSy, FormEndSy},
    {"TEXTAREA", TextAreaSy, TextAreaEndSy},
    {"SELECT", SelectSy, SelectEndSy},
    {"OPTION", OptionSy, OptionEndSy},
    {"FONT", FontSy, FontEndSy},
    {"SUB", SubSy, SubEndSy},
    {"SUP", SupSy, SupEndSy},
    {"BIG", BigSy, BigEndSy},
    {"SMALL", SmallSy, SmallEndSy},
    {"P", PSy, PEndSy},
    {"MAP", MapSy, MapEndSy},
    {"FRAMESET", FrameSetSy, FrameSetEndSy},
    {"NOFRAMES", NoFramesSy, NoFramesEndSy},
    {"SCRIPT", ScriptSy, ScriptEndSy},
    {"DIV", DivSy, DivEndSy},
    {"S", SSy, SEndSy},
    {"STRIKE", StrikeSy, StrikeEndSy},
    {"TR", TRSy, TREndSy},
    {"NOBR", NoBrSy, NoBrEndSy},
    {"STYLE", StyleSy, StyleEndSy},
    {"LI", LISy, CommandSy},
    {"BR", BRSy, CommandSy},
    {"HR", HRSy, CommandSy},
    {"DD", DDSy, CommandSy},
    {"DT", DTSy, CommandSy},
    {"IMG", ImageSy, CommandSy},
    {"BASE", BaseSy, CommandSy},
    {"BUTTON", ButtonSy, CommandSy},
    {"INPUT", InputSy, CommandSy},
    {"SELECTED", SelectedSy, CommandSy},
    {"BASEFONT", BaseFontSy, CommandSy},
    {"AREA", AreaSy, CommandSy},
    {"FRAME", FrameSy, CommandSy},
    {"BGSOUND", BgSoundSy, CommandSy},
    {"WRAP", WrapSy, CommandSy},
    {"META", MetaSy, CommandSy},
    {"WBR", WbrSy, CommandSy},
};

// Attribute words are upper case and compared exactly. VALUE appears twice; the search stops at
// the first, so the second row is never reached.
const TAttribWord Attrib[MaxAttr] = {
    {"HREF", HrefSy},
    {"NAME", NameSy},
    {"SRC", SrcSy},
    {"ALT", AltSy},
    {"ALIGN", AlignSy},
    {"TEXT", TextSy},
    {"BGCOLOR", BGColorSy},
    {"LINK", LinkSy},
    {"BACKGROUND", BackgroundSy},
    {"COLSPAN", ColSpanSy},
    {"ROWSPAN", RowSpanSy},
    {"BORDER", BorderSy},
    {"CELLPADDING", CellPaddingSy},
    {"CELLSPACING", CellSpacingSy},
    {"VALIGN", VAlignSy},
    {"WIDTH", WidthSy},
    {"START", StartSy},
    {"VALUE", ValueSy},
    {"TYPE", TypeSy},
    {"CHECKBOX", CheckBoxSy},
    {"RADIO", RadioSy},
    {"METHOD", MethodSy},
    {"ACTION", ActionSy},
    {"CHECKED", CheckedSy},
    {"SIZE", SizeSy},
    {"MAXLENGTH", MaxLengthSy},
    {"COLS", ColsSy},
    {"ROWS", RowsSy},
    {"MULTIPLE", MultipleSy},
    {"VALUE", ValueSy},
    {"SELECTED", SelectedSy},
    {"FACE", FaceSy},
    {"COLOR", ColorSy},
    {"TRANSP", TranspSy},
    {"CLEAR", ClearSy},
    {"ISMAP", IsMapSy},
    {"BORDERCOLOR", BorderColorSy},
    {"USEMAP", UseMapSy},
    {"SHAPE", ShapeSy},
    {"COORDS", CoordsSy},
    {"NOHREF", NoHrefSy},
    {"HEIGHT", HeightSy},
    {"PLAIN", PlainSy},
    {"TARGET", TargetSy},
    {"NORESIZE", NoResizeSy},
    {"SCROLLING", ScrollingSy},
    {"HSPACE", HSpaceSy},
    {"LANGUAGE", LanguageSy},
    {"FRAMEBORDER", FrameBorderSy},
    {"MARGINWIDTH", MarginWidthSy},
    {"MARGINHEIGHT", MarginHeightSy},
    {"LOOP", LoopSy},
    {"ONCLICK", OnClickSy},
    {"WRAP", WrapSy},
    {"NOSHADE", NoShadeSy},
    {"HTTP-EQUIV", HttpEqSy},
    {"CONTENT", ContentSy},
    {"ENCTYPE", EncTypeSy},
    {"VLINK", VLinkSy},
    {"OLINK", OLinkSy},
    {"ACTIVE", ActiveSy},
    {"VSPACE", VSpaceSy},
    {"NOWRAP", NoWrapSy},
};

const char* const Colors[16] = {"BLACK", "MAROON", "GREEN", "OLIVE", "NAVY", "PURPLE",
                                "TEAL", "GRAY", "SILVER", "RED", "LIME", "YELLOW",
                                "BLUE", "FUCHSIA", "AQUA", "WHITE"};
// Pairs by index with Colors, stored with red in the low byte, the order GetColor's hex path
// produces: RED is 0x0000FF and BLUE is 0xFF0000.
const gdi::TColor ColorValues[16] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080,
                                     0x808000, 0x808080, 0xC0C0C0, 0x0000FF, 0x00FF00, 0x00FFFF,
                                     0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};

// Font sizes for seven size steps, indexed 0 to 6.
const int FontConv[7] = {8, 10, 12, 14, 18, 24, 36};
// At each step the preformatted size is smaller than FontConv's.
const int PreFontConv[7] = {7, 8, 10, 12, 15, 20, 30};

// TranslateCharset returns the number of the first row whose text occurs anywhere in the
// lower-cased content. Row order therefore decides when several texts occur, and the texts are
// lower case so they can match.
const TXRow XTable[MaxX] = {
    {"1252", 0},     {"8859-1", 0},   {"1253", 161}, {"8859-7", 161}, {"1250", 238},
    {"8859-2", 238}, {"1251", 204},   {"8859-5", 204}, {"koi8-r", 204}, {"1254", 162},
    {"8859-3", 162}, {"8859-9", 162}, {"1257", 186}, {"8859-4", 186},
};

namespace {
// Indexed by Symb value, so the order must follow the Symb enumeration exactly.
const char* const kSymbNames[SymbCount] = {
    "HtmlSy",
    "TitleSy",
    "BodySy",
    "HeadSy",
    "PSy",
    "PEndSy",
    "BSy",
    "BEndSy",
    "ISy",
    "IEndSy",
    "HtmlEndSy",
    "TitleEndSy",
    "BodyEndSy",
    "HeadEndSy",
    "BRSy",
    "HeadingSy",
    "HeadingEndSy",
    "EmSy",
    "EmEndSy",
    "StrongSy",
    "StrongEndSy",
    "USy",
    "UEndSy",
    "HRSy",
    "CiteSy",
    "VarSy",
    "CiteEndSy",
    "VarEndSy",
    "BaseSy",
    "TTSy",
    "CodeSy",
    "KbdSy",
    "SampSy",
    "TTEndSy",
    "CodeEndSy",
    "KbdEndSy",
    "SampEndSy",
    "OLSy",
    "OLEndSy",
    "LISy",
    "ULSy",
    "ULEndSy",
    "DirSy",
    "DirEndSy",
    "MenuSy",
    "MenuEndSy",
    "DLSy",
    "DLEndSy",
    "DDSy",
    "DTSy",
    "AddressSy",
    "AddressEndSy",
    "BlockQuoteSy",
    "BlockQuoteEndSy",
    "PreSy",
    "PreEndSy",
    "ImageSy",
    "Centersy",
    "CenterEndSy",
    "OtherAttribute",
    "ASy",
    "AEndSy",
    "HrefSy",
    "NameSy",
    "SrcSy",
    "AltSy",
    "AlignSy",
    "OtherChar",
    "OtherSy",
    "CommandSy",
    "TextSy",
    "EofSy",
    "LinkSy",
    "BGColorSy",
    "BackgroundSy",
    "TableSy",
    "TableEndSy",
    "TDSy",
    "TDEndSy",
    "TRSy",
    "TREndSy",
    "THSy",
    "THEndSy",
    "ColSpanSy",
    "RowSpanSy",
    "BorderSy",
    "CellPaddingSy",
    "CellSpacingSy",
    "VAlignSy",
    "WidthSy",
    "CaptionSy",
    "CaptionEndSy",
    "StartSy",
    "ButtonSy",
    "InputSy",
    "ValueSy",
    "TypeSy",
    "CheckBoxSy",
    "RadioSy",
    "FormSy",
    "FormEndSy",
    "MethodSy",
    "ActionSy",
    "CheckedSy",
    "SizeSy",
    "MaxLengthSy",
    "TextAreaSy",
    "TextAreaEndSy",
    "ColsSy",
    "RowsSy",
    "SelectSy",
    "SelectEndSy",
    "OptionSy",
    "OptionEndSy",
    "SelectedSy",
    "MultipleSy",
    "FontSy",
    "FontEndSy",
    "ColorSy",
    "FaceSy",
    "BaseFontSy",
    "TranspSy",
    "SubSy",
    "SubEndSy",
    "SupSy",
    "SupEndSy",
    "ClearSy",
    "IsMapSy",
    "BigSy",
    "BigEndSy",
    "SmallSy",
    "SmallEndSy",
    "BorderColorSy",
    "MapSy",
    "MapEndSy",
    "AreaSy",
    "ShapeSy",
    "CoordsSy",
    "NoHrefSy",
    "UseMapSy",
    "HeightSy",
    "PlainSy",
    "FrameSetSy",
    "FrameSetEndSy",
    "FrameSy",
    "TargetSy",
    "NoFramesSy",
    "NoFramesEndSy",
    "NoResizeSy",
    "ScrollingSy",
    "HSpaceSy",
    "VSpaceSy",
    "ScriptSy",
    "ScriptEndSy",
    "LanguageSy",
    "DivSy",
    "DivEndSy",
    "SSy",
    "SEndSy",
    "StrikeSy",
    "StrikeEndSy",
    "FrameBorderSy",
    "MarginWidthSy",
    "MarginHeightSy",
    "BgSoundSy",
    "LoopSy",
    "OnClickSy",
    "WrapSy",
    "NoShadeSy",
    "MetaSy",
    "HttpEqSy",
    "ContentSy",
    "EncTypeSy",
    "VLinkSy",
    "OLinkSy",
    "ActiveSy",
    "NoBrSy",
    "NoBrEndSy",
    "WbrSy",
    "NoWrapSy",
    "StyleSy",
    "StyleEndSy",
    "EolSy"};

constexpr Symb kKeep[] = {BodySy, PSy, BRSy, HeadingSy, HRSy, BaseSy, OLSy, ULSy, ImageSy, ASy, TableSy, TDSy, TRSy, THSy, CaptionSy, InputSy, FormSy, TextAreaSy, SelectSy, OptionSy, FontSy, BaseFontSy, MapSy, AreaSy, FrameSetSy, FrameSy, NoResizeSy, ScrollingSy, ScriptSy, DivSy, BgSoundSy, WrapSy, MetaSy};

// One flag per Symb, false by default and set for each symbol in kKeep, so a membership test is a
// single index.
struct TKeepSet {
  std::array<bool, SymbCount> In{};
  TKeepSet() {
    for (Symb s : kKeep) In[s] = true;
  }
};
}  // namespace

// Linear search for w. A start tag gets the row's start symbol. An end tag gets the row's end
// symbol only for rows before MaxEndRes, and CommandSy for later rows. An unknown word gives
// CommandSy either way.
Symb LookupTag(std::string_view w, bool endTag) {
  // Built once on the first call, so each comparison is between string_views with known lengths
  // rather than a scan of the C strings.
  static const std::array<std::string_view, MaxRes> kWords = [] {
    std::array<std::string_view, MaxRes> a;
    for (int i = 0; i < MaxRes; ++i) a[i] = ResWords[i].Word;
    return a;
  }();
  for (int i = 0; i < MaxRes; ++i)
    if (w == kWords[i]) {
      if (!endTag) return ResWords[i].StartSy;
      return i < MaxEndRes ? ResWords[i].EndSy : CommandSy;
    }
  return CommandSy;
}

// Same linear search over Attrib; an unknown word, including a lower-case one, gives
// OtherAttribute.
Symb LookupAttribute(std::string_view w) {
  static const std::array<std::string_view, MaxAttr> kWords = [] {
    std::array<std::string_view, MaxAttr> a;
    for (int i = 0; i < MaxAttr; ++i) a[i] = Attrib[i].Word;
    return a;
  }();
  for (int i = 0; i < MaxAttr; ++i)
    if (w == kWords[i]) return Attrib[i].Sym;
  return OtherAttribute;
}

std::string_view LookupCharRef(std::string_view name) { return htmlref::Named(name); }

// True only for symbols listed in kKeep; the bounds test keeps a value at or past SymbCount from
// indexing outside the flags.
bool KeepsAttributes(Symb sy) {
  static const TKeepSet set;
  return sy < SymbCount && set.In[sy];
}

// A symbol out of range gets an empty name instead of a read past the table.
const char* SymbName(Symb sy) { return sy < SymbCount ? kSymbNames[sy] : ""; }

}  // namespace htmlsym

// Reads a colour name or hexadecimal value into Value in the byte order of ColorValues. Returns
// false and leaves Value untouched on empty or unreadable text.
bool GetColor(std::string_view S, gdi::TColor& Value) {
  if (S.empty()) return false;
  // Only the first 10 characters are upper-cased and compared. The longest name has seven letters,
  // so longer text never matches a name and falls through to the hex path.
  std::string up = cp1251::upperStr(S.substr(0, 10));
  for (int i = 0; i < 16; ++i)
    if (up == htmlsym::Colors[i]) {
      Value = htmlsym::ColorValues[i];
      return true;
    }
  std::string t(S);
  // Only the first '#' is removed, wherever it stands. Short values are then padded on the right,
  // so "F00" becomes "F00000", read as 0xF00000 and stored as 0x0000F0.
  if (auto p = t.find('#'); p != std::string::npos) t.erase(p, 1);
  while (t.size() < 6) t += '0';
  // A hexadecimal integer as the runtime reads it: no sign, at most 8 digits significant
  // to 32 bits; anything else is not a colour.
  if (t.empty()) return false;
  // Kept in 64 bits so that a ninth significant digit pushes v past the 32-bit bound and is
  // rejected before any wrap. Leading zeros do not count.
  std::uint64_t v = 0;
  for (char c : t) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * 16 + static_cast<unsigned>(d);
    if (v > 0xFFFFFFFFull) return false;
  }
  auto V = static_cast<std::uint32_t>(v);
  // Swaps the outer bytes of an RRGGBB value and drops anything above 24 bits: "11223344" reads as
  // 0x11223344 and is stored as 0x443322.
  Value = (V & 0xFF00) + ((V & 0xFF) << 16) + ((V & 0xFF0000) >> 16);
  return true;
}

// Returns the charset of the first XTable row whose text occurs in Content, ignoring case, else
// DefCharset. Every row text is non-empty, so an empty Content always gives DefCharset.
std::uint8_t TranslateCharset(std::uint8_t DefCharset, std::string_view Content) {
  std::string low = cp1251::lowerStr(Content);
  for (const auto& row : htmlsym::XTable)
    if (low.find(row.Text) != std::string::npos) return row.Charset;
  return DefCharset;
}
