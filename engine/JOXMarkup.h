#pragma once
// The forum's markup. Posts arrive as the forum's HTML; users write square-bracket markup.
// PostHTML2HtmlPane turns post HTML into what the viewer shows (quotes as coloured nested
// tables), PostHTML2VBPost turns it back into markup for quoting and editing, and
// VbTextToHTML turns markup with smiley codes into HTML for previews and private messages.
// Quote colours come from the style table "styles.dat"; smiley codes are matched against
// a sorted dictionary, which also renders the pages of the smiley picker.
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/HTTPUtil.h"  // CRLF
#include "platform/Cp1251.h"

// ---- named strings ----

// The forum's HTML around a spoiler's hidden text.
inline constexpr std::string_view SPOILER_BEGIN =
    "<!--Spoiler--><b><span class='edit'>&nbsp;&nbsp;&nbsp;Спойлер!</span></b><br />"
    "<div class='spoiler'><!--SpoilerS1-->"_cp;
inline constexpr std::string_view SPOILER_END = "<!--SpoilerS2--></div><!--SpoilerEnd-->";
// The HTML form of the markup tag [il] (an indentation).
inline constexpr std::string_view IL_TAG_NBSP = "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;";

// Quote blocks nested deeper than this are shown flat inside the deepest one, so that no
// post can make the viewer build an unbounded nest of tables.
inline constexpr int kMaxQuoteDepth = 32;

// ---- style table ----

struct TParamItem {
  std::string params;  // HTML attributes, e.g. bgcolor='silver'
};

// The attribute text of a style ('' when unknown). Loads "styles.dat" from the program
// folder on first use; without a readable file the built-in quote colours are used.
std::string GetStyleParams(std::string_view sName);
// Frees the table; the next GetStyleParams loads it again.
void DestroyStyles();
// The tag with its class attribute replaced by the attributes of that style; unchanged
// when the tag has no class or the style is unknown.
std::string ReplaceClassInTag(std::string_view sValue);

// ---- conversions ----

// Post HTML to the viewer's HTML: quote divs become nested tables, font spans font tags.
std::string PostHTML2HtmlPane(std::string_view sValue);
// Post HTML to markup that the forum shows as the viewer showed the post (for quoting and
// editing): references decoded where that shows the same (see TMarkupText), a link whose text
// is its address as [URL]address[/URL].
std::string PostHTML2VBPost(std::string_view sValue);
// The same for a quote of the whole post: a [quote] or [/quote] the post shows as text stays
// text inside the quote.
std::string PostHTML2QuoteMarkup(std::string_view sValue);
// The same with the post's decimal references as they came: the markup that gives the forum
// the post's HTML again, for an edit saved without a change.
std::string PostHTML2HeldMarkup(std::string_view sValue);

// ---- the forum's reading of markup ----

// Where the tag the forum reads at the '[' of s[i] ends (its ']'), npos when that '[' is text:
// a tag runs to the first ']', unless a '[' or a line break comes first or it is too long.
std::size_t ForumTagEnd(std::string_view s, std::size_t i);
// Whether the forum reads s[i] as markup rather than as the character: a '[' that begins a tag,
// a line break, a tab, the first character of a smiley code of the engine-wide dictionary.
bool ForumReadsMarkupAt(std::string_view s, std::size_t i);
// Values the forum takes in its tags: the address of a link or picture (no blank, quote or
// bracket; a scheme only when it cannot run anything, a picture's a web one), a mail address,
// a colour, a size.
bool ForumTakesAddress(std::string_view address, bool picture);
bool ForumTakesMail(std::string_view address);
bool ForumTakesColor(std::string_view value);
bool ForumTakesSize(std::string_view value);

class TParserDictionary;
// The characters of the smiley codes of the engine-wide dictionary: written as themselves they
// could make a smiley of the text.
std::string SmileyCodeChars();
// Markup to HTML with the engine-wide smiley dictionary and the LoadImages option. A reference is
// read whole where the forum reads one (AppendMessageAmp), and a fixed-text tag ([b], [i], ...)
// that pairs with none stays as typed, as the forum shows them.
std::string VbTextToHTML(std::string_view sValue);
// The same with an explicit dictionary (none: no smileys) and image option.
std::string VbTextToHTML(std::string_view sValue, const TParserDictionary* dict, bool bLoadImages);

// A private message's text (drawn by VbTextToHTML) as markup that shows what it showed inside a
// quote of it: its text as TMarkupText writes what the window showed, its smileys as their codes;
// a [/quote] closing none of its quotes as a line break; what it leaves open at its end
// (a [code] block, which would take the quote's closing as text; an address being collected,
// whose text would show after the quote; a quote) ended.
std::string MessageQuoteMarkup(std::string_view sValue);

// ---- smiley dictionary ----

enum TParserSearchResult { resComplete = 0, resIncomplete = 1, resNothing = 2 };

struct TSmileData {
  std::string fCode;       // the smiley code as written
  std::string fImageFile;  // the picture's file name under the program's "Data\" folder
};

class TParserDictionary {
 public:
  explicit TParserDictionary(bool bIgnoreCase);
  TParserDictionary(const TParserDictionary&) = delete;
  TParserDictionary& operator=(const TParserDictionary&) = delete;

  // Adds (code, image file) unless the code's key is present already.
  void AddItem(std::string_view sName, std::string_view sValue);
  // Orders the keys for the incremental search (a key and its prefix keep their order).
  void Sort();

  // Starts a search with the first character; false when no code begins with it.
  bool BeginSearch(char fromChar);
  // Feeds the next character of the candidate code.
  TParserSearchResult NextChar(char nextChar);
  // The image file of the current candidate, '' when there is none.
  std::string GetCurValue() const;

  int Count() const { return static_cast<int>(fItems.size()); }
  // The image file of entry i ('' outside the list).
  std::string GetValue(int i) const;
  const std::string& GetKey(int i) const;
  const TSmileData* GetItem(int i) const;
  // The key of the first entry whose picture has the file name sValue (the whole name after
  // any folder, without regard to case), '' when none.
  std::string FindByValue(std::string_view sValue) const;
  // A page of up to nine smiley pictures from startIndex, three to a row.
  std::string SmileHTMLPart(int startIndex) const;
  bool IgnoreCase() const { return fIgnoreCase; }

  // The search without the dictionary's own cursor, so that conversions need not change
  // the shared dictionary: FirstWith gives the start position for a character (-1 when
  // none), Step does what NextChar does on (pattern, pos).
  char Fold(char c) const { return fIgnoreCase ? cp1251::lower(c) : c; }
  int FirstWith(char foldedChar) const;
  TParserSearchResult Step(std::string& pattern, int& pos, char nextChar) const;
  // Index of the entry whose key is exactly `key`, -1 when none.
  int IndexOfKey(std::string_view key) const;
  // Whether a code begins at s[i].
  bool CodeAt(std::string_view s, std::size_t i) const;

 private:
  struct Entry {
    std::string key;
    std::unique_ptr<TSmileData> data;
  };
  void Reindex();

  std::vector<Entry> fItems;
  std::unordered_map<std::string, int> fIndex;  // key -> position in fItems
  std::array<int, 256> fFirst;                  // first position of each first byte, -1 when none
  int fPos = -1;
  std::string fPattern;
  bool fIgnoreCase;
};

// The picker's page of dict (the empty frame without a dictionary).
std::string SmileHTMLPart(const TParserDictionary* dict, int startIndex);

// The engine-wide smiley dictionary used by VbTextToHTML. Owned by the provider.
extern TParserDictionary* _gSmileDict;
