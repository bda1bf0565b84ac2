#pragma once
// The HTML reader: a recursive-descent builder that fills a document (TSectionList) with
// sections from the tokens of its tokenizer (HtmlTokenizer).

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
#include "viewer/HtmlTokenizer.h"
#include "viewer/HtmlUtils.h"

class IHtmlHost;
class TSectionList;
class TSectionBase;
class TSection;
class TCell;
class TFormControlObj;
class ThtmlForm;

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

class THtmlParser : public THtmlTokenizer {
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

  static constexpr int MaxStack = 25;

 private:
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
