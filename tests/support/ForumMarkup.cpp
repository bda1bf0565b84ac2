/*
 * Renders forum bracket-tag markup into the HTML the forum writes for it. Renderer works in three
 * passes. Tokenize splits the input into text runs and tag tokens, accepting a tag only when its
 * name and value pass the ForumTakes* checks. Pair links each closing tag to the innermost open
 * tag of its kind. Emit writes HTML token by token, turning any unpaired tag back into its typed
 * text. Text runs get smiley images, "<br />" line breaks and HTML escaping. SampleSmileysInUse
 * installs a dictionary built from SampleSmileys as _gSmileDict for its lifetime.
 */
#include "tests/support/ForumMarkup.h"

#include <vector>

#include "engine/JOXMarkup.h"
#include "engine/JOXParse.h"
#include "platform/Cp1251.h"
#include "tests/support/SamplePictures.h"

namespace fixtures {

namespace {

// Tag names are matched through kTags after lowercasing.
enum class Tag { B, I, U, S, Quote, Code, Spoiler, List, Url, Img, Email, Size, Color, Justify };

struct Token {
  // Item is "[*]", Indent is "[il]", Link is the "[url]address[/url]" form and its img/email kin,
  // and Raw is the content of a code block.
  enum Kind { Text, Open, Close, Item, Indent, Link, Raw } kind = Text;
  Tag tag = Tag::B;
  std::string value;  // Open: the tag's value; Link: the address; Text/Raw: the text
  std::string typed;  // the tag as typed, for tags that stay text
  // This is the index of the partner token in fTokens, or -1. Code tokens get it at push time; all
  // others get it in Pair.
  int pair = -1;      // Open <-> Close
};

struct NamedTag {
  const char* name;
  Tag tag;
};
constexpr NamedTag kTags[] = {{"b", Tag::B},         {"i", Tag::I},         {"u", Tag::U},
                              {"s", Tag::S},         {"quote", Tag::Quote}, {"code", Tag::Code},
                              {"spoiler", Tag::Spoiler}, {"list", Tag::List}, {"url", Tag::Url},
                              {"img", Tag::Img},     {"email", Tag::Email}, {"size", Tag::Size},
                              {"color", Tag::Color}, {"justify", Tag::Justify}};

// The comparison is exact, so the caller must pass a lowercased name.
bool FindTag(std::string_view name, Tag& tag) {
  for (const auto& t : kTags)
    if (name == t.name) {
      tag = t.tag;
      return true;
    }
  return false;
}

std::size_t FindNoCase(std::string_view s, std::string_view what, std::size_t from) {
  // The comparison is case-insensitive via cp1251::sameText; the result is npos when what does not
  // fit in the rest of s.
  for (std::size_t i = from; i + what.size() <= s.size(); ++i)
    if (cp1251::sameText(s.substr(i, what.size()), what)) return i;
  return std::string_view::npos;
}

std::string Attr(std::string_view a) {
  std::string out;
  // Only '&' is rewritten, so "a&b" becomes "a&amp;b".
  for (char c : a) out += c == '&' ? std::string("&amp;") : std::string(1, c);
  return out;
}

class Renderer {
 public:
  Renderer(std::string_view markup, std::string_view smileyUrl) : s(markup), fSmileyUrl(smileyUrl) {}

  std::string Run() {
    // The order matters: Pair needs every token, and Emit needs the pairs plus the fLists count it
    // builds as it goes. Because out is moved from, this is one call per Renderer.
    Tokenize();
    Pair();
    for (const Token& t : fTokens) Emit(t);
    return std::move(out);
  }

 private:
  void AddText(std::string_view text) {
    // Consecutive characters merge into one Text token, and a new one starts after any tag token.
    if (fTokens.empty() || fTokens.back().kind != Token::Text) fTokens.push_back(Token{});
    fTokens.back().value.append(text);
  }

  void Push(Token t) { fTokens.push_back(std::move(t)); }

  void Tokenize() {
    std::size_t i = 0;
    while (i < s.size()) {
      // A '[' that starts no tag becomes text alone and scanning resumes at the next character, so
      // "[[b]" gives the text "[" followed by a B open.
      if (s[i] != '[' || !TryTag(i)) AddText(s.substr(i++, 1));
    }
  }

  // A tag at i: consumed (i moved past it) or false, leaving the '[' as text.
  bool TryTag(std::size_t& i) {
    const std::size_t end = ForumTagEnd(s, i);
    if (end == std::string_view::npos) return false;
    const std::string_view inner = s.substr(i + 1, end - i - 1);
    const std::string_view typed = s.substr(i, end - i + 1);
    const bool closing = !inner.empty() && inner[0] == '/';
    const std::size_t eq = inner.find('=');
    // The name lies between an optional '/' and any '=', lowercased: "[/URL]" is a closing "url",
    // and "[size=3]" is "size" with the value "3".
    const std::string name = cp1251::lowerStr(inner.substr(closing ? 1 : 0, eq == std::string_view::npos
                                                                                 ? std::string_view::npos
                                                                                 : eq - (closing ? 1 : 0)));
    const bool hasValue = eq != std::string_view::npos;
    const std::string value = hasValue ? std::string(inner.substr(eq + 1)) : std::string();
    const std::size_t after = end + 1;

    // "[*]" and "[il]" count only without a '/' or a value; any other use fails the kTags lookup
    // and stays text.
    if (!closing && name == "*" && !hasValue) {
      Push({Token::Item, Tag::List, {}, std::string(typed)});
    } else if (!closing && name == "il" && !hasValue) {
      Push({Token::Indent, Tag::B, {}, std::string(typed)});
    } else {
      Tag tag;
      if (!FindTag(name, tag)) return false;
      if (closing) {
        // A closer with a value is refused, and so are standalone "[/code]" and "[/img]", since
        // those are consumed together with their opener.
        if (hasValue || tag == Tag::Code || tag == Tag::Img) return false;
        Push({Token::Close, tag, {}, std::string(typed)});
      } else if (tag == Tag::Code) {
        if (hasValue) return false;
        // Code content runs to the first "[/code]" in any case, with nothing inside parsed. If
        // fTokens held 4 tokens, Open is 4, Raw is 5 and Close is 6, hence open + 2.
        const std::size_t close = FindNoCase(s, "[/code]", after);
        if (close == std::string_view::npos) return false;
        const int open = static_cast<int>(fTokens.size());
        Push({Token::Open, Tag::Code, {}, std::string(typed), open + 2});
        Push({Token::Raw, Tag::Code, std::string(s.substr(after, close - after)), {}});
        Push({Token::Close, Tag::Code, {}, std::string(s.substr(close, 7)), open});
        i = close + 7;
        return true;
      } else if ((tag == Tag::Url || tag == Tag::Img || tag == Tag::Email) && !hasValue) {
        const std::string closer = "[/" + name + "]";
        // The closer is built lowercase, but the search ignores case. The address between the tags
        // is checked before a single Link token is pushed.
        const std::size_t close = FindNoCase(s, closer, after);
        if (close == std::string_view::npos) return false;
        const std::string_view address = s.substr(after, close - after);
        if (tag == Tag::Email ? !ForumTakesMail(address) : !ForumTakesAddress(address, tag == Tag::Img)) return false;
        Push({Token::Link, tag, std::string(address), {}});
        i = close + closer.size();
        return true;
      } else {
        switch (tag) {
          case Tag::Url:
            if (!ForumTakesAddress(value, false)) return false;
            break;
          case Tag::Email:
            if (!ForumTakesMail(value)) return false;
            break;
          case Tag::Size:
            if (!ForumTakesSize(value)) return false;
            break;
          case Tag::Color:
            if (!ForumTakesColor(value)) return false;
            break;
          case Tag::List:
            // A list value must be exactly "1", "a" or "A".
            if (hasValue && value != "1" && value != "a" && value != "A") return false;
            break;
          case Tag::Img:
            // "[img=...]" is never accepted.
            return false;
          default:
            // The remaining tags take no value.
            if (hasValue) return false;
        }
        Push({Token::Open, tag, value, std::string(typed)});
      }
    }
    i = after;
    return true;
  }

  // Each closing tag closes the innermost open tag of its kind; what stays unpaired is text.
  void Pair() {
    std::vector<int> open;
    // In "[b][i][/b]", the b tags pair while the "[i]" stays on the stack unpaired and is later
    // emitted as text.
    for (int k = 0; k < static_cast<int>(fTokens.size()); ++k) {
      Token& t = fTokens[static_cast<std::size_t>(k)];
      if (t.kind == Token::Open && t.pair < 0) {
        open.push_back(k);
      } else if (t.kind == Token::Close && t.pair < 0) {
        for (auto it = open.rbegin(); it != open.rend(); ++it)
          if (fTokens[static_cast<std::size_t>(*it)].tag == t.tag) {
            t.pair = *it;
            fTokens[static_cast<std::size_t>(*it)].pair = k;
            // std::next(it).base() is the forward iterator to the element it points at.
            open.erase(std::next(it).base());
            break;
          }
      }
    }
  }

  void Text(std::string_view text, bool smileys) {
    // At each position the longest matching smiley code wins, and on a tie the first in
    // SampleSmileys wins. This check runs before escaping, so codes containing '<' or '&' still
    // match the raw text.
    for (std::size_t i = 0; i < text.size();) {
      const char c = text[i];
      if (smileys) {
        const FxSmiley* best = nullptr;
        for (const auto& sm : SampleSmileys())
          if (text.compare(i, sm.code.size(), sm.code) == 0 && (!best || sm.code.size() > best->code.size()))
            best = &sm;
        if (best) {
          out += "<!--emo&";
          out += HtmlEscape(best->code);
          out += "--><img src='" + Attr(fSmileyUrl) + best->file +
                 "' border='0' style='vertical-align:middle' alt='" + best->file + "' /><!--endemo-->";
          i += best->code.size();
          continue;
        }
      }
      if (c == '\r' || c == '\n') {
        out += "<br />";
        // A CR LF pair makes a single break.
        i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        continue;
      }
      // A decimal reference, as a browser sends a character its page's code page has not.
      if (const std::size_t n = cp1251::decimalRefAt(text, i)) {
        // The reference's '&' is therefore not escaped.
        out.append(text.substr(i, n));  // the forum shows a decimal reference as its character
        i += n;
        continue;
      }
      out += HtmlEscape(text.substr(i, 1));
      ++i;
    }
  }

  void Emit(const Token& t) {
    switch (t.kind) {
      case Token::Text: Text(t.value, true); return;
      case Token::Raw: Text(t.value, false); return;
      case Token::Indent: out += IL_TAG_NBSP; return;
      case Token::Item:
        // fLists counts the paired list opens emitted so far, so a "[*]" outside them is shown as
        // typed.
        if (fLists > 0) out += "<li>";
        else Text(t.typed, true);
        return;
      case Token::Link:
        if (t.tag == Tag::Img) {
          out += "<img src='" + Attr(t.value) + "' border='0' alt='user posted image' />";
        } else {
          out += t.tag == Tag::Email ? "<a href='mailto:" + Attr(t.value) + "'>"
                                     : "<a href='" + Attr(t.value) + "' target='_blank'>";
          // The link text is the address itself, shown without smileys.
          Text(t.value, false);
          out += "</a>";
        }
        return;
      case Token::Open:
      case Token::Close:
        break;
    }
    // Unpaired tags are shown as typed, with smileys.
    if (t.pair < 0) {
      Text(t.typed, true);
      return;
    }
    const bool open = t.kind == Token::Open;
    // A closer takes its value from its opener, for example the list type.
    const Token& opener = open ? t : fTokens[static_cast<std::size_t>(t.pair)];
    switch (t.tag) {
      case Tag::B: out += open ? "<b>" : "</b>"; break;
      case Tag::I: out += open ? "<i>" : "</i>"; break;
      case Tag::U: out += open ? "<u>" : "</u>"; break;
      case Tag::S: out += open ? "<s>" : "</s>"; break;
      case Tag::Justify: out += open ? "<p align='justify'>" : "</p>"; break;
      case Tag::Quote:
        out += open ? "<!--QuoteBegin--><div class='quotetop'>" + std::string("Цитата"_cp) +
                          "</div><div class='quotemain'><!--QuoteEBegin-->"
                    : "<!--QuoteEnd--></div><!--QuoteEEnd-->";
        break;
      case Tag::Code:
        out += open ? "<!--c1--><div class='codetop'>" + std::string("Код"_cp) +
                          "</div><div class='codemain'><!--ec1-->"
                    : "<!--c2--></div><!--ec2-->";
        break;
      case Tag::Spoiler: out += open ? SPOILER_BEGIN : SPOILER_END; break;
      case Tag::List:
        if (open) ++fLists;
        else --fLists;
        // "[list]" becomes ul, "[list=1]" becomes ol type '1', and both "a" and "A" become ol type
        // 'A'.
        if (opener.value.empty()) out += open ? "<ul>" : "</ul>";
        else if (open) out += opener.value == "1" ? "<ol type='1'>" : "<ol type='A'>";
        else out += "</ol>";
        break;
      case Tag::Url: out += open ? "<a href='" + Attr(opener.value) + "' target='_blank'>" : "</a>"; break;
      case Tag::Email: out += open ? "<a href='mailto:" + Attr(opener.value) + "'>" : "</a>"; break;
      case Tag::Size:
        // The first value character plus 7 gives the point size: "[size=3]" gives 10pt.
        out += open ? "<span style='font-size:" + std::to_string(opener.value[0] - '0' + 7) + "pt;line-height:100%'>"
                    : "</span>";
        break;
      case Tag::Color: out += open ? "<span style='color:" + opener.value + "'>" : "</span>"; break;
      // No Img Open or Close token reaches here, since TryTag refuses them.
      case Tag::Img: break;
    }
  }

  std::string_view s;
  std::string_view fSmileyUrl;
  std::vector<Token> fTokens;
  std::string out;
  int fLists = 0;
};

}  // namespace

std::string RenderForumMarkup(std::string_view markup, std::string_view smileyUrl) {
  return Renderer(markup, smileyUrl).Run();
}

// The previous dictionary pointer is saved, and the sorted fDict is installed. The destructor puts
// the saved pointer back, so nested instances must end in reverse order.
SampleSmileysInUse::SampleSmileysInUse() : fBefore(_gSmileDict) {
  for (const auto& sm : SampleSmileys()) fDict.AddItem(sm.code, sm.file);
  fDict.Sort();
  _gSmileDict = &fDict;
}

SampleSmileysInUse::~SampleSmileysInUse() { _gSmileDict = fBefore; }

}  // namespace fixtures
