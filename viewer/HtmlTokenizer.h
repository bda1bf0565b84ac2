#pragma once
// The HTML tokenizer: reads cp1251 page text into tags with their attributes, runs of text
// and character references, folding line ends, skipping comments and reading include
// directives in place. The builder (HtmlParser) reads the tokens it gives.

#include <bitset>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exceptions.h"
#include "viewer/HtmlSymbols.h"
#include "viewer/HtmlUtils.h"

class IHtmlHost;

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

using TSymbSet = std::bitset<256>;

inline TSymbSet MakeSymbSet(std::initializer_list<Symb> L) {
  TSymbSet S;
  for (Symb X : L) S.set(X);
  return S;
}

class THtmlTokenizer {
 public:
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
  void GetCh();
  void Next();
  void SkipWhiteSpace();

  static constexpr int MaxTextToken = 100;

 protected:
  // The builder (a subclass) reads the input's state directly: the end of input, the end
  // of the page text, the buffers it releases.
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
  // Wide: a character the code page has not is kept as its code point (text), else '?'.
  bool IsOddChar(TokenObj& Out, bool Wide = false);
  bool IsText();

  std::string DocS, SIBuff;
  std::size_t Buffer = 0, BuffEnd = 0, IBuff = 0, IBuffEnd = 0;
  bool fEof = false;
  int fCommentOpen = 0;
};
