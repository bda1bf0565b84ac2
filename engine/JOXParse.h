#pragma once
// Reading toolkit for the export scripts' replies, cached reply files and post HTML:
// text sources with push-back, the tag reader, entity decoding and small helpers.
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Stream.h"

// A character stream that can take text back. Pushed-back text is read first, the
// latest pushed first. Besides the one-character operations, a source exposes the run
// of characters it can hand out next in one piece (Window/Advance), which the tag
// reader scans with memchr instead of calling per character.
class TAbstractTextSource {
 public:
  TAbstractTextSource() = default;
  virtual ~TAbstractTextSource();
  TAbstractTextSource(const TAbstractTextSource&) = delete;
  TAbstractTextSource& operator=(const TAbstractTextSource&) = delete;

  virtual void PushBack(std::string_view s);
  virtual bool HasNext();
  // The next character; 0 past the end.
  virtual char GetNextChar();

  // The characters that come next, as one contiguous run; empty only at the end.
  std::string_view Window() {
    if (fCur != fEnd) return {fCur, static_cast<std::size_t>(fEnd - fCur)};
    return Refill();
  }
  // Consumes n characters of the current window (n <= Window().size()).
  void Advance(std::size_t n) { fCur += n; }
  // The current window lies in text that stays as it is while the source lives, so views
  // into it may be kept (not pushed-back text, which is freed once read).
  bool WindowIsStable() const { return fStableChunks && !fOnStack; }

 protected:
  bool fStableChunks = false;  // every run NextChunk hands out lives as long as the source

  // The next run of the underlying text after everything handed out before; empty at
  // the end. The run stays valid until the next call.
  virtual std::string_view NextChunk() = 0;

 private:
  struct Pending {
    std::string text;
    std::size_t pos = 0;
  };
  std::string_view Refill();

  std::vector<Pending> fStack;  // pushed-back text, the top is read first
  bool fOnStack = false;        // the window lies in fStack.back()
  const char* fCur = nullptr;   // the window
  const char* fEnd = nullptr;
  const char* fBaseCur = nullptr;  // the underlying window while pushed-back text is read
  const char* fBaseEnd = nullptr;
};

class TStringTextSource : public TAbstractTextSource {
 public:
  // A source over a copy of s.
  explicit TStringTextSource(std::string s);
  explicit TStringTextSource(std::string_view s) : TStringTextSource(std::string(s)) {}
  explicit TStringTextSource(const char* s) : TStringTextSource(std::string(s)) {}
  // A source over s without copying it; s must outlive the source.
  static std::unique_ptr<TStringTextSource> View(std::string_view s);

 protected:
  std::string_view NextChunk() override;

 private:
  struct ViewTag {};
  TStringTextSource(ViewTag, std::string_view s) : fText(s) { fStableChunks = true; }

  std::string fValue;
  std::string_view fText;  // fValue, or the viewed text
  bool fHandedOut = false;
};

class TFileTextSource : public TAbstractTextSource {
 public:
  // Opens the file for reading; EFOpenError when it cannot be opened.
  explicit TFileTextSource(std::string_view fileName);
  ~TFileTextSource() override;

 protected:
  std::string_view NextChunk() override;

 private:
  std::unique_ptr<TFileStream> fFile;
  std::string fChunk;
};

// ---------------------------------------------------------------- tag reader

// Appends text to buf up to the next tag, which goes to sTag ('<' to '>' inclusive).
// A '<' inside a tag makes the text so far plain text; NUL inside a tag is dropped.
// At the end of the source sTag is empty, or holds an unfinished tag.
void ReadToNextTag(TAbstractTextSource& f, std::string& buf, std::string& sTag);
// Reads up to the tag TAG (whole tag text, case-sensitive). Other tags go to buf as
// text; without bIgnoreOther the first other tag ends the call with false.
bool ReadToTag(TAbstractTextSource& f, std::string_view TAG, std::string& buf, bool bIgnoreOther);
// As ReadToTag, but the text before the first tag goes to buf and everything from the
// first other tag up to TAG goes to buf1.
bool ReadToTagEx(TAbstractTextSource& f, std::string_view TAG, std::string& buf, bool bIgnoreOther,
                 std::string& buf1);
// ExpectTag of a field that is only wanted for a moment: when possible the field is a view
// into the source's text (valid while the source lives), else it is read into scratch.
bool ReadFieldTo(TAbstractTextSource& f, std::string_view TAG, std::string& scratch, std::string_view& field);
// ReadFieldTo for each field of a record of fixed form in turn, the record given by the
// tag that ends each field. A record of plain fields in text that stays is read in one step.
class TRecordReader {
 public:
  // The tags' text must outlive the reader (literals do).
  TRecordReader(std::initializer_list<std::string_view> tags);
  // False as soon as a field fails, as a chain of ReadFieldTo calls would stop there.
  bool Read(TAbstractTextSource& f);
  // The fields of the last record read; valid until the next Read while the source lives.
  std::string_view Field(std::size_t i) const { return fFields[i]; }

 private:
  std::vector<std::string_view> fTags;
  bool fPlain = false;
  std::vector<std::string> fScratch;
  std::vector<std::string_view> fFields;
  // The '<' bytes not yet used of the 64-byte block at fBlock, while fSource's window
  // still starts at fNext and ends at fScanEnd.
  const TAbstractTextSource* fSource = nullptr;
  const char* fNext = nullptr;
  const char* fScanEnd = nullptr;
  const char* fBlock = nullptr;
  uint64_t fMask = 0;
  const char* NextLt();
  // A tag of up to 8 bytes as one word and the mask of its bytes, compared in one step.
  struct TTagWord {
    uint64_t bytes = 0, mask = 0;
  };
  std::vector<TTagWord> fTagWords;
  bool TagAt(std::size_t i, const char* lt, const char* end) const;
};
// The tag's name (without brackets, cut at the first blank) equals the pattern, ignoring case.
bool TagIs(std::string_view sTag, std::string_view TAG_PATTERN);

// ---------------------------------------------------------------- text helpers

// Decodes character entities, the references read where a page of the forum reads them:
// quot, gt, lt, amp (names in any case), nbsp (two blanks), copy ("(c)") and numbers (&#NNN;
// and &#xHH;). A number names the character a browser shows for it (Windows-1252 ones for
// 128..159), which becomes its cp1251 byte, or '?' when the code page has none. Unknown
// entities, control characters and a lone '&' stay as they are.
std::string HTMLString2Visible(std::string_view sValue);
// The same into out (replacing what it held), reusing its storage.
void HTMLString2VisibleTo(std::string_view sValue, std::string& out);

// How a post's references are written: decoded where that shows the same (to edit), or each
// decimal reference as it came (the post as the forum holds it, for an edit saved unchanged).
enum class TRefs { Decoded, Held };
// What the markup is for: the post, or a quote of the whole post, where a [quote] or [/quote]
// the text shows (one the forum did not pair) would pair with the quote's own: its ']' is
// written "&#93;".
enum class TMarkupUse { Post, Quote };

// Markup for the forum built from pieces of a post: text as the viewer shows it, addresses and
// markup. What the forum shows of the markup is what the viewer showed: a character the code
// page cannot hold, or no character at all (the viewer's '?'), is its reference "&#N;"; a
// character the forum's markup reads (a bracket, a line break, a tab, a character of a smiley
// code, any character inside a bracket's tag) that came as a reference stays one; a '&' shown
// before "#N;" becomes "&#38;".
class TMarkupText {
 public:
  // smileyChars: the characters of the smiley codes (the view must outlive this).
  TMarkupText(TRefs refs, std::string_view smileyChars, TMarkupUse use = TMarkupUse::Post);
  // Text of a page.
  void Text(std::string_view html);
  // The value of an address attribute, as the forum takes it from [URL=...]: the references
  // to characters of the code page decoded, the others as they came.
  void Address(std::string_view html);
  // Markup written as it stands.
  void Markup(std::string_view markup);
  // The markup so far; the builder starts empty again.
  std::string Take();

 private:
  // Whether c could be part of markup wherever it stands (a bracket, a line break, a tab, a
  // character of any smiley code): one that came as a reference stays one, so that the forum
  // makes of the markup the post it held. Shown text with no record of its references needs
  // less: ForumReadsMarkupAt.
  bool MayBeMarkup(char c) const;
  void ShownChar(char c, char32_t cp);
  void ShownCodePoint(char32_t cp);
  void Literal(std::string_view raw);

  void Shown(std::string_view text);
  void Verbatim(std::string_view text);
  void Ref(char32_t cp);
  void Run(std::string_view text);

  TRefs fRefs;
  TMarkupUse fUse;
  std::string_view fSmileyChars;
  std::string fOut;
  std::string fShown;              // per byte of fOut: 1 where it is shown text
  std::vector<std::size_t> fAmps;  // where fOut has a '&' shown as it stands
  std::vector<std::pair<std::size_t, char32_t>> fDecoded;  // a character of fOut that came as "&#N;": where, N
};

// Appends the '&' at s[i] of a private message's text as the HTML the viewer shows it by,
// showing what the forum shows: a reference the forum reads there (a decimal one, or the "&lt;"
// or "&gt;" it writes for '<' and '>') as it stands, else "&amp;". Returns the characters taken.
std::size_t AppendMessageAmp(std::string& out, std::string_view s, std::size_t i);
// Markup for a private message that shows its text as it stands: a "&lt;" or "&gt;" in it, which
// the message script would carry as the '<' or '>' it writes so, has its '&' as "&#38;".
std::string MessageMarkup(std::string_view markup);
// A private message's text with each '&' written as AppendMessageAmp writes it.
std::string MessageTextHtml(std::string_view s);

// Text the user edits and sends again, as TMarkupText writes it.
std::string HTMLString2Markup(std::string_view sValue, std::string_view smileyChars = {});
// As HTMLString2Markup, but every decimal reference "&#N;" stays as it came: the text the
// forum turns into the same HTML again.
std::string HTMLString2HeldMarkup(std::string_view sValue, std::string_view smileyChars = {});
// The nick as the forum stores it: ! ' $ " & < > as entities.
std::string NickToHTML(std::string_view sValue);
// What a reader sees of a post's stored HTML, for searching it: every tag and comment
// removed, entities decoded. Quote headers, spoiler and link texts stay; addresses,
// picture names and comment markers go. Tags that break a line leave one blank so the
// words on both sides stay apart. White space is collapsed as CollapseBlanks does.
std::string PostVisibleText(std::string_view sHtml);
// Each run of white space (blanks, tabs, line breaks, no-break spaces 0xA0) as one blank,
// as a page shows it: a search pattern and the text it is looked for in both go through it.
std::string CollapseBlanks(std::string_view s);
// Text (already decoded) placed into generated HTML: & < > " become entities.
std::string HtmlEscape(std::string_view s);
// The text without its span and /span tags.
std::string RemoveSQLSpan(std::string_view sValue);
// Replaces every occurrence, searching again where a replacement may have made a new one.
void ReplaceAll(std::string& sValue, std::string_view sFind, std::string_view sReplace);
// Replaces the characters iFrom..iTo (1-based, inclusive) by sWith.
void DoReplace(std::string& s, int iFrom, int iTo, std::string_view sWith);
// The src addresses of the img tags, in order.
void ExtractImagesFromPost(std::string_view sHtml, std::vector<std::string>& list);
// name=value pieces of the query part of a link (nothing when it has no '=').
void ParseURLParams(std::string_view sURL, std::vector<std::string>& list);
// The t and p values of the forum's path-style links (".../t/123/p/456").
void ParseNewURLParams(std::string_view sURL, std::vector<std::string>& list);
// The text without trailing '/' and '\'.
std::string StripSlashes(std::string_view value);
// Parameters of the url= of the first meta tag of a page; false when it has none.
bool ParseMetaData(std::string_view sURL, std::vector<std::string>& list);

// name=value lists: the value of the first line with that name (ignoring case), and
// setting one (an empty value removes the line).
std::string ListValue(const std::vector<std::string>& list, std::string_view name);
void SetListValue(std::vector<std::string>& list, std::string_view name, std::string_view value);
