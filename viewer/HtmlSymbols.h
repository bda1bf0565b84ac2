#pragma once
// Token kinds and the fixed word tables of the HTML reader: tag words, attribute words,
// character-reference names, colour names, font-size steps and charset names.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Gdi.h"

// Every token kind, tag and attribute symbol (183 members, values 0..182).
enum Symb : std::uint8_t {
    HtmlSy, TitleSy, BodySy, HeadSy, PSy, PEndSy, BSy, BEndSy, ISy, IEndSy, HtmlEndSy, TitleEndSy,
    BodyEndSy, HeadEndSy, BRSy, HeadingSy, HeadingEndSy, EmSy, EmEndSy, StrongSy, StrongEndSy, USy,
    UEndSy, HRSy, CiteSy, VarSy, CiteEndSy, VarEndSy, BaseSy, TTSy, CodeSy, KbdSy, SampSy, TTEndSy,
    CodeEndSy, KbdEndSy, SampEndSy, OLSy, OLEndSy, LISy, ULSy, ULEndSy, DirSy, DirEndSy, MenuSy,
    MenuEndSy, DLSy, DLEndSy, DDSy, DTSy, AddressSy, AddressEndSy, BlockQuoteSy, BlockQuoteEndSy,
    PreSy, PreEndSy, ImageSy, Centersy, CenterEndSy, OtherAttribute, ASy, AEndSy, HrefSy, NameSy,
    SrcSy, AltSy, AlignSy, OtherChar, OtherSy, CommandSy, TextSy, EofSy, LinkSy, BGColorSy,
    BackgroundSy, TableSy, TableEndSy, TDSy, TDEndSy, TRSy, TREndSy, THSy, THEndSy, ColSpanSy,
    RowSpanSy, BorderSy, CellPaddingSy, CellSpacingSy, VAlignSy, WidthSy, CaptionSy, CaptionEndSy,
    StartSy, ButtonSy, InputSy, ValueSy, TypeSy, CheckBoxSy, RadioSy, FormSy, FormEndSy, MethodSy,
    ActionSy, CheckedSy, SizeSy, MaxLengthSy, TextAreaSy, TextAreaEndSy, ColsSy, RowsSy, SelectSy,
    SelectEndSy, OptionSy, OptionEndSy, SelectedSy, MultipleSy, FontSy, FontEndSy, ColorSy, FaceSy,
    BaseFontSy, TranspSy, SubSy, SubEndSy, SupSy, SupEndSy, ClearSy, IsMapSy, BigSy, BigEndSy,
    SmallSy, SmallEndSy, BorderColorSy, MapSy, MapEndSy, AreaSy, ShapeSy, CoordsSy, NoHrefSy,
    UseMapSy, HeightSy, PlainSy, FrameSetSy, FrameSetEndSy, FrameSy, TargetSy, NoFramesSy,
    NoFramesEndSy, NoResizeSy, ScrollingSy, HSpaceSy, VSpaceSy, ScriptSy, ScriptEndSy, LanguageSy,
    DivSy, DivEndSy, SSy, SEndSy, StrikeSy, StrikeEndSy, FrameBorderSy, MarginWidthSy,
    MarginHeightSy, BgSoundSy, LoopSy, OnClickSy, WrapSy, NoShadeSy, MetaSy, HttpEqSy, ContentSy,
    EncTypeSy, VLinkSy, OLinkSy, ActiveSy, NoBrSy, NoBrEndSy, WbrSy, NoWrapSy, StyleSy, StyleEndSy,
    EolSy,
};

namespace htmlsym {

constexpr int SymbCount = 183;
static_assert(EolSy == SymbCount - 1);

constexpr char EofChar = 26;
constexpr char Tab = 9;
constexpr int MaxRes = 67;     // tag words
constexpr int MaxEndRes = 50;  // tag words that have an end tag (the first rows)
constexpr int MaxAttr = 63;    // attribute words
constexpr int MaxChars = 104;  // character-reference names
constexpr int Lim = 8;         // names that map to strings
constexpr int MaxX = 14;       // charset table rows

struct TResWord {
  const char* Word;
  Symb StartSy;
  Symb EndSy;  // meaningful for the first MaxEndRes rows only
};
extern const TResWord ResWords[MaxRes];

struct TAttribWord {
  const char* Word;
  Symb Sym;
};
extern const TAttribWord Attrib[MaxAttr];

extern const char* const Colors[16];
extern const gdi::TColor ColorValues[16];

// Points for the HTML font sizes 1..7 (index 0..6).
extern const int FontConv[7];
extern const int PreFontConv[7];

struct TXRow {
  const char* Text;
  std::uint8_t Charset;
};
extern const TXRow XTable[MaxX];

// Upper-case tag word -> symbol; EndTag selects the end symbol. CommandSy when unknown
// (or an end tag of a word that has none).
Symb LookupTag(std::string_view upperWord, bool endTag);
// Upper-case attribute word -> symbol; OtherAttribute when unknown.
Symb LookupAttribute(std::string_view upperWord);
// Character-reference name (case-sensitive) -> decoded text; empty when unknown. Rows 0..Lim-1
// map to strings, the others to the bytes 160..255 (so "nbsp" is 160 and "yuml" 255).
std::string_view LookupCharRef(std::string_view name);
// True for tags whose attributes the reader keeps.
bool KeepsAttributes(Symb sy);
// The tag or attribute word of a symbol ("" when it has none), for diagnostics.
const char* SymbName(Symb sy);

}  // namespace htmlsym

// Colour text ("red", "#ff0000", "ff0000") to a Windows colour; False (Value unchanged)
// when it is neither a colour name nor a hexadecimal number.
bool GetColor(std::string_view S, gdi::TColor& Value);
// Charset number for a META content text; DefCharset when no known name occurs in it.
std::uint8_t TranslateCharset(std::uint8_t DefCharset, std::string_view Content);
