#pragma once
// The HTML reader: a tokenizer over cp1251 page text and a recursive-descent builder
// that fills a document (TSectionList) with sections.

#include <bitset>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "viewer/HtmlBlocks.h"
#include "viewer/HtmlSymbols.h"
#include "viewer/HtmlUtils.h"

class IHtmlHost;
class TSectionList;
class TSectionBase;
class TSection;
class TCell;
class TFormControlObj;
class ThtmlForm;

// Raised by the tokenizer for a comment, document-type line or include directive that
// the page never closes.
class EParseError : public EParseException {
  using EParseException::EParseException;
};

enum LoadStyleType { lsPrimary, lsInclude };
enum LastCharType { lcOther, lcCR, lcLF };

// Include hook: <!--#command NAME="value" ...-->. Params are lines NAME="value"; a
// non-empty IString is read in place of the directive.
using TIncludeType = std::function<void(IHtmlHost* Sender, const std::string& Command,
                                        std::unique_ptr<std::vector<std::string>> Params,
                                        std::string& IString)>;
using TSoundType = std::function<void(IHtmlHost* Sender, const std::string& SRC, int Loop,
                                      bool Terminate)>;
using TMetaType = std::function<void(IHtmlHost* Sender, const std::string& HttpEq,
                                     const std::string& Name, const std::string& Content)>;
// The script text has CR LF line ends.
using TScriptEvent = std::function<void(IHtmlHost* Sender, const std::string& Name,
                                        const std::string& Language, const std::string& Script)>;

// Anchor names (upper case) with the section that holds each.
using TNameList = std::vector<std::pair<std::string, TSectionBase*>>;

// Form controls that take SELECT options or TEXTAREA lines implement these.
class IOptionSink {
 public:
  virtual ~IOptionSink() = default;
  virtual void AddStr(const std::string& S, const std::string& Value, bool Selected) = 0;
};
class ITextLineSink {
 public:
  virtual ~ITextLineSink() = default;
  virtual void AddStr(const std::string& S) = 0;
};

using TSymbSet = std::bitset<256>;

class THtmlParser {
 public:
  THtmlParser();
  ~THtmlParser();
  THtmlParser(const THtmlParser&) = delete;
  THtmlParser& operator=(const THtmlParser&) = delete;

  // ---- building

  // Parses Doc as HTML into ASectionList (empty; the document). Never throws for
  // problems of the page: what was built before an error stays.
  void HtmlParseString(std::string_view Doc, TSectionList* ASectionList,
                       TIncludeType AIncludeEvent = {}, TSoundType ASoundEvent = {},
                       TMetaType AMetaEvent = {}, TNameList* ANameList = nullptr);
  // Shows Doc as plain text: one preformatted section per line, no tags, no references.
  void HtmlParseTextString(std::string_view Doc, TSectionList* ASectionList,
                           TNameList* ANameList = nullptr);

  // Results of the last parse.
  std::string Title, Base, BaseTarget;
  // BODY MARGINWIDTH / MARGINHEIGHT (0..200), -1 when the page gave none.
  int MarginWidthX = -1, MarginHeightX = -1;

  TScriptEvent ScriptEvent;
  ThtmlForm* CurrentForm = nullptr;  // the open form; new controls belong to it

  // ---- tokenizer

  Symb Sy = EofSy;
  int Value = 0;
  int TagIndex = 0;
  char LCh = 0, Ch = 0;
  int SIndex = -1;
  LastCharType LastChar = lcOther;
  TokenObj LCToken;
  TAttributeList Attributes;
  bool PreFormat = false, InScript = false, NoPSpace = false, NoBreak = false;
  LoadStyleType LoadStyle = lsPrimary, SaveLoadStyle = lsPrimary;
  TIncludeType IncludeEvent;
  IHtmlHost* CallingObject = nullptr;  // the document's host, the Sender of every event
  std::string InclS;
  // An unterminated comment raises EParseError; when false it ends the input instead
  // (the builder's choice, so that everything before it, open tables included, stays).
  bool OpenCommentIsError = true;

  // Sets the page text and reads the first character and the first token.
  void BeginTokens(std::string_view Doc);
  // True when LCh stands for the end of input (a literal byte 26 in the text does not).
  bool AtEof() const { return fEof; }
  void GetCh();
  void Next();
  void SkipWhiteSpace();

  static constexpr int MaxStack = 25;
  static constexpr int MaxTextToken = 100;

 private:
  // tokenizer
  int ReadChar();
  int Peek();
  void GetchBasic();
  void SkipCommentBody();
  void DoInclude();
  bool GetTag();
  bool GetAttribute(Symb& Sym, std::string& St, std::string& S, int& Val);
  bool GetID(std::string& S);
  bool GetQuotedStr(std::string& S, int& Val);
  bool GetValue(std::string& S, int& Val);
  bool GetSomething(std::string& S);
  bool IsOddChar(TokenObj& Out);
  bool IsText();

  std::string DocS, SIBuff;
  std::size_t Buffer = 0, BuffEnd = 0, IBuff = 0, IBuffEnd = 0;
  bool fEof = false;
  int fCommentOpen = 0;

  // builder
  void ParseInit(TSectionList* ASectionList, TNameList* ANameList);
  void ParseDone(bool Failed);
  void PruneDetached();

  TMyFont& CurFont() { return FontStack.back(); }
  bool PushNewFont();
  void PopFont();
  void PopTo(std::size_t Height);
  bool PushFixedFont();
  TMyFont CreateFont(int HLevel, const TMyFont& F) const;
  bool ChangeTheFont(Symb S, bool Pre);
  bool IncrementFont(Symb S, bool Pre);
  JustifyType FindAlignment() const;
  JustifyType GetJustify() const;
  AlignmentType GetVAlign(AlignmentType Default) const;

  void CloseSection();
  void NewSection(int Level, JustifyType J);
  void EnsureSection(int Level);
  void ChangeSectionFont();
  void SetStyle(gdi::TFontStyles S, bool On);
  void AddName(const std::string& Name);
  void SanitizeSource(Symb Which);

  void DoBody(int Level, const TSymbSet& TermSet);
  void DoCommonSy(int Level);
  // A tag any body takes is built; one of TermSet ends the body (false); others are skipped.
  bool DoCommonOrSkip(int Level, const TSymbSet& TermSet);
  void DoLists(int Level, Symb Sym, const TSymbSet& TermSet);
  void DoTable(int Level);
  void DoPreSy(int Level);
  void DoText();
  void DoTitle();
  void DoBodyTag(int Level);
  void DoBase();
  void DoA(int Level);
  void DoAEnd();
  void DoMap();
  void DoScript(bool Style, bool UseHandler);
  void DoMeta();
  void DoSound();
  void DoFormControl(int Level);
  void GetOptions(TFormControlObj* Select);
  void DoTextArea(TFormControlObj* TxtArea);

  TSectionList* MasterList = nullptr;
  TCell* SectionList = nullptr;
  std::unique_ptr<TSection> Section;
  TNameList* NameList = nullptr;
  std::vector<TMyFont> FontStack;
  TUrlTarget CurrentURLTarget;
  bool InHref = false;
  bool fLinkFontPushed = false;
  JustifyType Justify = JustifyType::Left;
  int BaseFontSize = 3;
  TSoundType SoundEvent;
  TMetaType MetaEvent;
  int fDepth = 0;  // nesting of bodies, lists and tables being built
  bool fDiscarded = false;  // something built was dropped: prune references at the end
};

// True when a name from a page may be used to find a local file: no ".." segment, no
// drive, no UNC or absolute file: path. Web addresses are always allowed.
bool IsSafeResourceName(std::string_view Name);
