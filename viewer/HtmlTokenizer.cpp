/*
 * Turns page text into tokens one at a time. GetCh delivers the next character with line ends
 * folded to '\r', tabs turned to blanks and comments removed. Next builds from it a tag with its
 * attributes, a run of text, a character reference or a single other character, in Sy and LCToken.
 * Characters come from the page buffer or, after an include directive, from the include buffer
 * until it runs out; SIndex counts page characters read and gives each token character its source
 * position. BeginTokens must run first; each later Next reads on from the character GetCh left in
 * LCh and Ch.
 */
#include "viewer/HtmlTokenizer.h"

#include "platform/Cp1251.h"
#include "platform/HtmlRefs.h"
#include "platform/Rtl.h"

using namespace htmlsym;

namespace {

bool IsUpperLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The byte of a code point in the page's code page; -1 when it has none, '?' for a number
// that names no character.
int CodePointToByte(unsigned cp) {
  // Numbers beyond the Unicode range and surrogate halves give '?' before the code page is
  // consulted at all.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return '?';
  return cp1251::fromUnicode(static_cast<char32_t>(cp));
}

// Adds the character of a code point: its byte, or with wide the code point itself (text
// keeps what the code page has not), else '?'.
void AddCharOf(TokenObj& Out, unsigned Cp, int Ind, bool Wide) {
  const int B = CodePointToByte(Cp);
  // Only code points from 0xA0 up are kept as themselves; a missing character below that shows as
  // '?' even when Wide is set.
  if (B >= 0) Out.AddChar(static_cast<char>(B), Ind);
  else if (Wide && Cp >= 0xA0) Out.AddCodePoint(Cp, Ind);
  else Out.AddChar('?', Ind);
}

// Tokens after which the next paragraph gets its space again.
const TSymbSet kNoPSpaceClear = MakeSymbSet({BRSy, HeadingSy, HRSy, ImageSy, TextSy, TableSy,
                                             InputSy, TextAreaSy, SelectSy});

}  // namespace

// Resets the whole input state, so one tokenizer can read another page. GetCh runs before Next
// because every reader below expects LCh and Ch to hold the current character.
void THtmlTokenizer::BeginTokens(std::string_view Doc) {
  DocS.assign(Doc);
  Buffer = 0;
  BuffEnd = DocS.size();
  SIBuff.clear();
  IBuff = IBuffEnd = 0;
  SIndex = -1;
  LoadStyle = SaveLoadStyle = lsPrimary;
  LastChar = lcOther;
  fEof = false;
  fCommentOpen = 0;
  LCToken.Clear();
  GetCh();
  Next();
}

int THtmlTokenizer::ReadChar() {
  for (;;) {
    // Included text is read first; once it is used up, the style returns to what it was before the
    // include and the page buffer goes on. Included characters leave SIndex unchanged, so they
    // share the position of the last page character.
    if (LoadStyle == lsInclude) {
      if (IBuff < IBuffEnd) return static_cast<unsigned char>(SIBuff[IBuff++]);
      LoadStyle = SaveLoadStyle;
      continue;
    }
    if (Buffer < BuffEnd) {
      ++SIndex;
      return static_cast<unsigned char>(DocS[Buffer++]);
    }
    return -1;
  }
}

int THtmlTokenizer::Peek() {
  // Does not consume, but an exhausted include buffer is dropped here already, as in ReadChar.
  if (LoadStyle == lsInclude) {
    if (IBuff < IBuffEnd) return static_cast<unsigned char>(SIBuff[IBuff]);
    LoadStyle = SaveLoadStyle;
  }
  if (Buffer < BuffEnd) return static_cast<unsigned char>(DocS[Buffer]);
  return -1;
}

void THtmlTokenizer::GetchBasic() {
  int c = ReadChar();
  // A CR LF or LF CR pair is one line end: its second character is skipped, so each line end
  // yields a single '\r' in LCh.
  if ((c == '\n' && LastChar == lcCR) || (c == '\r' && LastChar == lcLF)) c = ReadChar();
  fEof = c < 0;
  if (fEof) {
    LCh = EofChar;
    LastChar = lcOther;
  } else if (c == '\n') {
    LastChar = lcLF;
    LCh = '\r';
  } else if (c == '\r') {
    LastChar = lcCR;
    LCh = '\r';
  } else {
    LastChar = lcOther;
    LCh = c == '\t' ? ' ' : static_cast<char>(c);
  }
  // Ch is the upper-case copy that tag and attribute matching compare against; LCh keeps the case
  // for text and values.
  Ch = (LCh >= 'a' && LCh <= 'z') ? static_cast<char>(LCh - 32) : LCh;
  // fCommentOpen is above zero only while GetCh is inside a comment, so running out of input there
  // raises, unless the flag is off.
  if (fEof && fCommentOpen > 0 && OpenCommentIsError)
    throw EParseError("Open Comment at End of HTML File");
}

// From the current character: up to "--", further dashes, blanks and line ends, ">".
void THtmlTokenizer::SkipCommentBody() {
  while (!fEof) {
    // A single '-' starts nothing. After "--", further dashes and blanks may come before '>': "--
    // >" ends the comment, "--x>" does not.
    if (LCh == '-') {
      GetchBasic();
      if (LCh != '-') continue;
      while (LCh == '-' && !fEof) GetchBasic();
      while ((LCh == ' ' || LCh == '\r') && !fEof) GetchBasic();
      if (LCh == '>' && !fEof) return;
      continue;
    }
    GetchBasic();
  }
}

void THtmlTokenizer::GetCh() {
  bool comment;
  do {
    comment = false;
    GetchBasic();
    // "<!" outside scripts opens a comment or a declaration such as a document-type line; the
    // whole construct is read away before GetCh returns.
    if (Ch == '<' && !InScript && !fEof && Peek() == '!') {
      ++fCommentOpen;
      GetchBasic();  // '!'
      GetchBasic();
      // Only "<!--" is a comment ending in "-->"; any other "<!" ends at the first '>'.
      if (LCh == '-' && !fEof && Peek() == '-') {
        GetchBasic();
        GetchBasic();  // the character after "<!--"
        // A '#' right after "<!--" is an include directive when a hook is set, but not inside
        // included text, so includes do not nest.
        if (IncludeEvent && LCh == '#' && LoadStyle != lsInclude)
          DoInclude();
        else
          SkipCommentBody();
      } else {
        while (LCh != '>' && !fEof) GetchBasic();
      }
      --fCommentOpen;
      // The construct's closing '>' is still in LCh. The loop reads again so the caller sees the
      // character after it, which may open another comment.
      comment = !fEof;
    }
  } while (comment);
}

void THtmlTokenizer::DoInclude() {
  InclS.clear();
  // The command is the letters after '#', case kept: for <!--#include FILE="a"--> InclS is
  // "include" and Params gets FILE="a", the name upper-cased by GetID.
  GetchBasic();
  while ((LCh >= 'a' && LCh <= 'z') || (LCh >= 'A' && LCh <= 'Z')) {
    InclS += LCh;
    GetchBasic();
  }
  auto Params = std::make_unique<std::vector<std::string>>();
  Symb Sym;
  std::string St, S;
  int Val;
  while (GetAttribute(Sym, St, S, Val)) Params->push_back(St + "=\"" + S + "\"");
  SkipCommentBody();
  // A directive left open at the end of the input raises no event.
  if (fEof) return;
  std::string IString;
  IncludeEvent(CallingObject, InclS, std::move(Params), IString);
  // The returned text is read before the rest of the page; an empty answer leaves the directive
  // out entirely.
  if (!IString.empty()) {
    SIBuff = std::move(IString);
    IBuff = 0;
    IBuffEnd = SIBuff.size();
    SaveLoadStyle = LoadStyle;
    LoadStyle = lsInclude;
  }
}

void THtmlTokenizer::SkipWhiteSpace() {
  while (!fEof && (LCh == ' ' || LCh == '\r')) GetCh();
}

void THtmlTokenizer::Next() {
  LCToken.Clear();
  if (fEof) {
    Sy = EofSy;
  } else if (!GetTag() && !IsOddChar(LCToken, true) && !IsText()) {
    Sy = OtherChar;
    LCToken.AddChar(LCh, SIndex);
    GetCh();
  }
  // Once set, NoPSpace lasts until one of the tokens in kNoPSpaceClear arrives.
  if (NoPSpace && kNoPSpaceClear.test(Sy)) NoPSpace = false;
}

bool THtmlTokenizer::GetTag() {
  if (Ch != '<' || fEof) return false;
  TagIndex = SIndex;
  GetCh();
  bool EndTag = false;
  if (Ch == '/') {
    EndTag = true;
    GetCh();
  } else if (!IsUpperLetter(Ch)) {
    Sy = TextSy;
    LCToken.AddChar('<', TagIndex);
    return true;
  }
  std::string Word;
  while (IsUpperLetter(Ch)) {
    if (Word.size() < 255) Word += Ch;
    GetCh();
  }
  Sy = LookupTag(Word, EndTag);
  SkipWhiteSpace();
  Value = 0;
  // Headings carry their level right after the name: for <H2> Value is 2.
  if ((Sy == HeadingSy || Sy == HeadingEndSy) && Ch >= '1' && Ch <= '6') {
    Value = Ch - '0';
    GetCh();
  }
  // Only tags that keep attributes replace Attributes. For the others the attributes are still
  // read, then dropped, and the previous list stays.
  bool Keep = KeepsAttributes(Sy);
  if (Keep) Attributes.Clear();
  Symb Sym;
  std::string St, S;
  int Val;
  while (GetAttribute(Sym, St, S, Val))
    if (Keep) Attributes.Add(Sym, Val, S);
  while (!fEof && Ch != '>') GetCh();
  if (!fEof) {
    // For a </P> or <BR> that ends the page, its '>' becomes a blank instead of being read past.
    // One more blank text token then follows before the end of input.
    if (LoadStyle == lsPrimary && Buffer == BuffEnd && (Sy == PEndSy || Sy == BRSy)) {
      LCh = Ch = ' ';
    } else {
      GetCh();
    }
  }
  return true;
}

bool THtmlTokenizer::GetID(std::string& S) {
  S.clear();
  if (!IsUpperLetter(Ch) || fEof) return false;
  while (!fEof && (IsUpperLetter(Ch) || Ch == '-')) {
    if (S.size() < 255) S += Ch;
    GetCh();
  }
  return true;
}

bool THtmlTokenizer::GetAttribute(Symb& Sym, std::string& St, std::string& S, int& Val) {
  Sym = OtherAttribute;
  SkipWhiteSpace();
  if (!GetID(St)) return false;
  Sym = LookupAttribute(St);
  SkipWhiteSpace();
  S.clear();
  // A BORDER given without a value counts as 1; any other attribute without one gets 0 and an
  // empty S.
  Val = Sym == BorderSy ? 1 : 0;
  if (Ch == '=' && !fEof) {
    GetCh();
    SkipWhiteSpace();
    // Quoted values are tried first, then numbers, then anything up to a blank or '>'.
    if (!GetQuotedStr(S, Val) && !GetValue(S, Val)) GetSomething(S);
  }
  return true;
}

bool THtmlTokenizer::GetQuotedStr(std::string& S, int& Val) {
  if ((Ch != '"' && Ch != '\'') || fEof) return false;
  char Q = Ch;
  // IsOddChar sets Sy to TextSy, so the tag's symbol is saved and restored around the value.
  Symb SaveSy = Sy;
  GetCh();
  while (!fEof && LCh != Q) {
    // Line ends inside quotes are dropped, and character references are decoded in place.
    if (LCh == '\r') {
      GetCh();
    } else if (Ch == '&') {
      TokenObj T;
      IsOddChar(T);
      S += T.S;
    } else {
      S += LCh;
      GetCh();
    }
  }
  if (!fEof && LCh == Q) GetCh();
  Sy = SaveSy;
  std::string T = HtmlTrim(S);
  std::size_t P = T.find('%');
  // A single trailing '%' is dropped before the number is read: "50%" gives Val 50, while S keeps
  // the percent sign for TAttribute.
  if (P != std::string::npos && P + 1 == T.size()) T.pop_back();
  Val = rtl::StrToIntDef(T, 0);
  return true;
}

bool THtmlTokenizer::GetValue(std::string& S, int& Val) {
  if ((Ch != '+' && Ch != '-' && !IsDigit(Ch)) || fEof) return false;
  S.clear();
  if (Ch == '+' || Ch == '-') {
    S += Ch;
    GetCh();
  }
  // The number ends at a blank, line end, '%' or '>'. For 100% S ends as "100%" and Val is 100; a
  // '%' after blanks is taken too.
  while (!fEof && Ch != ' ' && Ch != '\r' && Ch != '%' && Ch != '>') {
    S += Ch;
    GetCh();
  }
  SkipWhiteSpace();
  Val = rtl::StrToIntDef(S, 0);
  if (Ch == '%' && !fEof) {
    S += '%';
    GetCh();
  }
  return true;
}

bool THtmlTokenizer::GetSomething(std::string& S) {
  while (!fEof && Ch != ' ' && Ch != '\r' && Ch != '>') {
    S += LCh;
    GetCh();
  }
  return true;
}

bool THtmlTokenizer::IsOddChar(TokenObj& Out, bool Wide) {
  if (Ch != '&' || fEof) return false;
  Sy = TextSy;
  TokenObj Scratch;  // what was read, for a reference that stays text
  // Each character of the result carries the position of the '&', except in expansions of more
  // than one character, whose positions count up from it.
  const int Amp = SIndex;
  Scratch.AddChar('&', SIndex);
  GetCh();
  htmlref::TRefScan Scan;
  // TRefScan decides how far the reference goes; Scratch keeps every character it takes.
  while (!fEof && Scan.Take(LCh)) {
    Scratch.AddChar(LCh, SIndex);
    GetCh();
  }
  long C = -1;
  std::string_view Dec;
  switch (Scan.Result()) {
    case htmlref::TRefScan::kDecimal: C = htmlref::ShownNumeric(Scan.Number()); break;
    case htmlref::TRefScan::kName: Dec = LookupCharRef(Scan.Name()); break;
    default: break;  // hexadecimal ones are not read
  }
  if (C >= 0) {
    if (C < 128) Out.AddChar(static_cast<char>(C), Amp);
    else AddCharOf(Out, static_cast<unsigned>(C), Amp, Wide);
  } else if (Dec.size() == 1 && static_cast<unsigned char>(Dec[0]) >= 160) {
    // Latin-1 names stand for code points; show their cp1251 character.
    AddCharOf(Out, static_cast<unsigned char>(Dec[0]), Amp, Wide);
  } else if (!Dec.empty()) {
    for (std::size_t i = 0; i < Dec.size(); ++i)
      Out.AddChar(Dec[i], Dec.size() > 1 ? Amp + static_cast<int>(i) : Amp);
  } else {
    // A reference that names nothing stays as the text that was read, '&' included.
    Out.Concat(Scratch);
  }
  return true;
}

bool THtmlTokenizer::IsText() {
  // Text stops at '&', '<', a control character other than a line end, or after MaxTextToken
  // characters; the next Next continues the run.
  while (LCToken.Leng() < MaxTextToken && !fEof) {
    unsigned char c = static_cast<unsigned char>(LCh);
    if (c == '&' || c == '<') break;
    if (c < 32 && c != '\r') break;
    // Outside preformatted text each run of blanks and line ends becomes one blank, or '\x05'
    // under NoBreak.
    if (!PreFormat && (c == ' ' || c == '\r')) {
      LCToken.AddChar(NoBreak ? '\x05' : ' ', SIndex);
      SkipWhiteSpace();
    } else {
      LCToken.AddChar(LCh, SIndex);
      GetCh();
    }
  }
  if (LCToken.Leng() == 0) return false;
  Sy = TextSy;
  return true;
}
