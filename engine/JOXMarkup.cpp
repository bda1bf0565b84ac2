#include "engine/JOXMarkup.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include "engine/FileUtil.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXParse.h"
#include "platform/Cp1251.h"
#include "platform/Rtl.h"
#include "platform/Stream.h"

TParserDictionary* _gSmileDict = nullptr;

namespace {

// ---------------------------------------------------------------- small helpers

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// A value placed inside a double-quoted HTML attribute (or shown as text): nothing in it
// may end the attribute or start a tag. '&' stays, so entities the text carries survive.
std::string EscapeAttr(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Only these schemes become links or pictures; an address without a scheme (a bare host
// or a relative name) cannot run anything and stays a link.
bool SchemeAllowed(std::string_view url, bool forImage) {
  std::size_t i = 0;
  while (i < url.size() && static_cast<unsigned char>(url[i]) <= 0x20) ++i;
  url.remove_prefix(i);
  std::size_t end = url.find_first_of(":/?#");
  if (end == std::string_view::npos || url[end] != ':') return true;
  std::string scheme;
  for (char c : url.substr(0, end))
    if (static_cast<unsigned char>(c) > 0x20) scheme += cp1251::lower(c);
  if (scheme == "http" || scheme == "https" || scheme == "ftp") return true;
  return !forImage && scheme == "mailto";
}

bool SafeAddress(std::string_view url, bool forImage) {
  // Entities could hide the scheme's colon from the check but not from the viewer.
  return SchemeAllowed(url, forImage) && SchemeAllowed(HTMLString2Visible(url), forImage);
}

// The name of a tag as the tag reader compares it: without its brackets, cut at the
// first blank, lower-cased.
std::string TagName(std::string_view tag) {
  std::string_view name = tag.size() < 2 ? std::string_view() : tag.substr(1, tag.size() - 2);
  std::size_t blank = name.find(' ');
  if (blank != std::string_view::npos) name = name.substr(0, blank);
  return cp1251::lowerStr(name);
}

// The value of attribute `attr` of a tag ("href", "src"), its quotes removed; false when
// the tag has no such attribute.
bool AttrValue(std::string_view tag, std::string_view attr, std::string& value) {
  std::size_t from = 0;
  for (;;) {
    std::size_t p = cp1251::findText(tag, attr, from);
    if (p == std::string_view::npos) return false;
    from = p + 1;
    if (p > 0 && tag[p - 1] != ' ' && tag[p - 1] != '\t' && tag[p - 1] != '<') continue;
    std::size_t q = p + attr.size();
    while (q < tag.size() && tag[q] == ' ') ++q;
    if (q >= tag.size() || tag[q] != '=') continue;
    ++q;
    while (q < tag.size() && tag[q] == ' ') ++q;
    std::size_t end;
    if (q < tag.size() && (tag[q] == '\'' || tag[q] == '"')) {
      char quote = tag[q++];
      end = tag.find(quote, q);
      if (end == std::string_view::npos) end = tag.size() - 1;  // before the '>'
    } else {
      end = tag.find_first_of(" >", q);
      if (end == std::string_view::npos) end = tag.size();
    }
    value.assign(tag.substr(q, end > q ? end - q : 0));
    return true;
  }
}

// The number in "font-size:Npt" of a span; 11 when it is not a number.
int SpanFontSize(std::string_view tag) {
  std::size_t p = tag.find("font-size:");
  p += 10;
  std::size_t q = tag.find("pt", p);
  std::string_view digits = q == std::string_view::npos ? tag.substr(p) : tag.substr(p, q - p);
  return rtl::StrToIntDef(rtl::Trim(digits), 11);
}

// The text after "color:" without the tag's last two characters (the quote and '>').
std::string SpanColor(std::string_view tag) {
  std::size_t p = tag.find("color:") + 6;
  std::size_t end = tag.size() >= 2 ? tag.size() - 2 : 0;
  return end > p ? std::string(tag.substr(p, end - p)) : std::string();
}

// ---------------------------------------------------------------- style table

struct TextLess {
  bool operator()(const std::string& a, const std::string& b) const { return cp1251::compareText(a, b) < 0; }
};
using TStyleMap = std::map<std::string, TParamItem, TextLess>;

std::mutex gStyleLock;
std::unique_ptr<TStyleMap> styleParams;

// "bgcolor:'silver'; color:'red'" -> "bgcolor='silver' color='red'"
std::string StyleToAttributes(std::string_view value) {
  std::string out;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t semi = value.find(';', start);
    if (semi == std::string_view::npos) semi = value.size();
    std::string piece = rtl::Trim(value.substr(start, semi - start));
    if (!piece.empty()) {
      std::size_t colon = piece.find(':');
      if (colon != std::string::npos) piece[colon] = '=';
      if (!out.empty()) out += ' ';
      out += piece;
    }
    start = semi + 1;
  }
  return out;
}

void AddStyle(TStyleMap& map, std::string_view name, std::string_view value) {
  // The first definition of a name wins.
  map.emplace(std::string(name), TParamItem{StyleToAttributes(value)});
}

std::unique_ptr<TStyleMap> LoadStyles() {
  auto map = std::make_unique<TStyleMap>();
  std::string text;
  if (TryReadFileBytes(ExpandPathBase("styles.dat"), text)) {
    for (const std::string& line : rtl::SplitLines(text)) {
      std::size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string name = rtl::Trim(std::string_view(line).substr(0, eq));
      if (name.empty()) continue;
      AddStyle(*map, name, rtl::Trim(std::string_view(line).substr(eq + 1)));
    }
  } else {
    static const char* const kBuiltIn[][2] = {
        {"qback1", "bgcolor:'silver'"}, {"qbackr1", "bgcolor:'#E0E0E0'"},
        {"qback2", "bgcolor:'blue'"},   {"qbackr2", "bgcolor:'#ADD8E6'"},
        {"qback3", "bgcolor:'black'"},  {"qbackr3", "bgcolor:'#FFF8DC'"},
    };
    for (const auto& s : kBuiltIn) AddStyle(*map, s[0], s[1]);
  }
  return map;
}

bool FindStyle(std::string_view name, std::string& params) {
  std::lock_guard<std::mutex> lock(gStyleLock);
  if (!styleParams) styleParams = LoadStyles();
  auto it = styleParams->find(std::string(name));
  if (it == styleParams->end()) return false;
  params = it->second.params;
  return true;
}

// ---------------------------------------------------------------- post HTML -> viewer

constexpr std::string_view kQuoteClose =
    "</td></tr><tr height='1'><td colspan='2' class='qbackb'></td></tr><br></table>";

}  // namespace

std::string GetStyleParams(std::string_view sName) {
  std::string params;
  FindStyle(sName, params);
  return params;
}

void DestroyStyles() {
  std::lock_guard<std::mutex> lock(gStyleLock);
  styleParams.reset();
}

std::string ReplaceClassInTag(std::string_view sValue) {
  const std::size_t n = sValue.size();
  std::size_t c = sValue.find("class");
  if (c == std::string_view::npos) return std::string(sValue);
  std::size_t p = sValue.find('=', c + 5);
  if (p == std::string_view::npos) return std::string(sValue);
  ++p;
  while (p < n && sValue[p] == ' ') ++p;
  if (p < n && (sValue[p] == '\'' || sValue[p] == '"')) ++p;
  std::size_t e = p;
  while (e < n && sValue[e] != ' ' && sValue[e] != '"' && sValue[e] != '\'' && sValue[e] != '>') ++e;
  std::string params;
  if (!FindStyle(sValue.substr(p, e - p), params)) return std::string(sValue);
  // A closing quote goes with the attribute; a blank or the '>' belongs to the tag.
  std::size_t tail = (e < n && (sValue[e] == '"' || sValue[e] == '\'')) ? e + 1 : e;
  std::string out(sValue.substr(0, c));
  out += params;
  out.append(sValue.substr(tail));
  return out;
}

std::string PostHTML2HtmlPane(std::string_view sValue) {
  enum class Kind { Span, Quote, FlatQuote };
  struct Closing {
    std::string text;
    Kind kind;
  };
  std::vector<Closing> stack;
  int level = 1;
  int depth = 0;  // quote tables open

  auto src = TStringTextSource::View(sValue);
  std::string out;
  out.reserve(sValue.size() + sValue.size() / 4);
  std::string tag;
  for (;;) {
    ReadToNextTag(*src, out, tag);  // text goes straight to the result
    if (tag.empty()) break;
    if (tag.back() != '>') {  // unfinished at the end: it is text
      out += tag;
      break;
    }
    if (TagIs(tag, "!--QEN--")) {
      out += "<br>";
    } else if (TagIs(tag, "span")) {
      if (tag.find("font-size:") != std::string::npos) {
        out += rtl::Format("<font size=%d>", SpanFontSize(tag) - 6);
        stack.push_back({"</font>", Kind::Span});
      } else if (tag.find("color:") != std::string::npos) {
        out += rtl::Format("<font color=%s>", SpanColor(tag));
        stack.push_back({"</font>", Kind::Span});
      } else {
        // Kept as it is; its closing tag must close it and nothing else.
        out += tag;
        stack.push_back({"</span>", Kind::Span});
      }
    } else if (TagIs(tag, "/span")) {
      if (stack.empty()) {
        out += tag;
      } else {
        out += stack.back().text;
        if (stack.back().kind == Kind::Quote) --depth;
        stack.pop_back();
      }
    } else if (TagIs(tag, "div")) {
      if (depth >= kMaxQuoteDepth) {
        stack.push_back({std::string(), Kind::FlatQuote});
        continue;
      }
      out += ReplaceClassInTag(rtl::Format("<table class='tableq%d' cellpadding='0' cellspacing='0'>", level));
      out += ReplaceClassInTag("<tr height='1'><td colspan='2' class='qbackb'>");
      out += ReplaceClassInTag(rtl::Format("</td></tr><tr><td width='15' class='qbackr%d'></td>", level));
      out += ReplaceClassInTag(rtl::Format("<td class='qbackr%d'>", level));
      stack.push_back({std::string(kQuoteClose), Kind::Quote});
      ++depth;
      level = level >= 3 ? 1 : level + 1;
    } else if (TagIs(tag, "/div")) {
      bool flat = false;
      if (stack.empty()) {
        out += tag;
      } else {
        out += stack.back().text;
        flat = stack.back().kind == Kind::FlatQuote;
        if (stack.back().kind == Kind::Quote) --depth;
        stack.pop_back();
      }
      if (!flat) level = std::max(1, level - 1);
    } else {
      out += ReplaceClassInTag(tag);
    }
  }
  return out;
}

// ---------------------------------------------------------------- post HTML -> markup

namespace {

// Reads up to and including endTag, dropping what lies before it. When the tag never
// comes, nothing is lost: the text read goes back to the source, and the tag is noted as
// absent so that later markers waiting for it do not read the rest of the post again.
bool SkipToTag(TAbstractTextSource& f, std::string_view endTag, std::vector<std::string_view>& absent) {
  if (std::find(absent.begin(), absent.end(), endTag) != absent.end()) return false;
  std::string skipped;
  if (ReadToTag(f, endTag, skipped, true)) return true;
  absent.push_back(endTag);
  f.PushBack(skipped);
  return false;
}

// The forum's text of a link written [URL]address[/URL]: the address with & < > " as entities
// and its decimal references as they stand.
std::string BareLinkText(std::string_view address) {
  std::string out;
  for (std::size_t i = 0; i < address.size();) {
    if (const std::size_t n = cp1251::decimalRefAt(address, i)) {
      out.append(address.substr(i, n));
      i += n;
    } else {
      out += HtmlEscape(address.substr(i, 1));
      ++i;
    }
  }
  return out;
}

// Text of a post: every IL_TAG_NBSP is the tag [il].
void PostText(TMarkupText& m, std::string_view s) {
  for (;;) {
    const std::size_t p = s.find(IL_TAG_NBSP);
    if (p == std::string_view::npos) break;
    m.Text(s.substr(0, p));
    m.Markup("[il]");
    s.remove_prefix(p + IL_TAG_NBSP.size());
  }
  m.Text(s);
}

// Sizes and colours all end in "</span>", links and mail links in "</a>". The forum pairs a
// closing tag with the innermost open tag of its kind, and an opening tag it shows as text (one
// it did not pair) is such a tag too, open for good: a closing of its kind after it reaches
// nothing before it, and a closing tag shown as text must find none of its kind open. So such an
// HTML closing is not always the innermost one's: of the kinds whose innermost open tag the forum
// can still reach, it closes the one whose next tag shown as text comes first.
class TClosings {
 public:
  // Two kinds share the HTML closing; what else opens with it is closed by it as it stands.
  using Kind = int;
  static constexpr Kind kOther = 2;
  // The kind of a tag (lower case, without its brackets) that the forum reads, -1 for none.
  using ReadTag = Kind (*)(std::string_view tag);

  // plan: the kind each closing closes, in turn; null: the innermost, and what a plan needs
  // is noted.
  TClosings(ReadTag readTag, const std::vector<Kind>* plan) : fReadTag(readTag), fPlan(plan) {}

  void Open(Kind kind, std::string closing) {
    fOpen.push_back({kind, std::move(closing)});
    Note(Event::Open, kind);
  }

  // Text written to the markup: the tags of the two kinds in it that the forum reads.
  void Text(std::string_view text) {
    if (fPlan) return;
    for (std::size_t i = text.find('['); i != std::string_view::npos; i = text.find('[', i + 1)) {
      const std::size_t j = text.find_first_of("[]\r\n", i + 1);
      if (j == std::string_view::npos) break;
      if (text[j] != ']') continue;
      if (const Kind kind = fReadTag(cp1251::lowerStr(text.substr(i + 1, j - i - 1))); kind >= 0)
        Note(Event::Shown, kind);
    }
  }

  // The markup that closes; false when nothing is open.
  bool Close(std::string& closing) {
    if (fOpen.empty()) return false;
    auto it = fOpen.end() - 1;
    if (fPlan && fNext < fPlan->size()) {
      const Kind kind = (*fPlan)[fNext++];
      while (it != fOpen.begin() && it->kind != kind) --it;
    }
    closing = std::move(it->closing);
    Note(Event::Close, it->kind);
    fOpen.erase(it);
    return true;
  }

  // The kind each closing closes, as the forum paired them; empty when that is always the
  // innermost.
  std::vector<Kind> Plan() const {
    const std::size_t n = fEvents.size(), never = n;
    // next[k][kind]: the first tag of the kind shown as text at or after event k.
    std::vector<std::array<std::size_t, 2>> next(n + 1, {never, never});
    for (std::size_t k = n; k-- > 0;) {
      next[k] = next[k + 1];
      if (fEvents[k].what == Event::Shown) next[k][static_cast<std::size_t>(fEvents[k].kind)] = k;
    }
    struct Reach {
      Kind kind;
      bool reached;  // no tag of its kind shown as text since it opened
    };
    std::vector<Reach> open;
    std::vector<Kind> plan;
    bool innermost = true;
    for (std::size_t k = 0; k < n; ++k) {
      const Event& e = fEvents[k];
      if (e.what == Event::Open) {
        open.push_back({e.kind, true});
      } else if (e.what == Event::Shown) {
        for (Reach& o : open)
          if (o.kind == e.kind) o.reached = false;
      } else {
        Kind kind = open.back().kind;
        std::size_t due = never + 1;
        bool seen[2] = {false, false};
        for (std::size_t i = open.size(); kind != kOther && i-- > 0;) {
          const Reach& o = open[i];
          if (o.kind == kOther || seen[o.kind]) continue;
          seen[o.kind] = true;
          if (o.reached && next[k][static_cast<std::size_t>(o.kind)] < due) {
            kind = o.kind;
            due = next[k][static_cast<std::size_t>(o.kind)];
          }
        }
        innermost = innermost && kind == open.back().kind;
        plan.push_back(kind);
        auto it = open.end() - 1;
        while (it != open.begin() && it->kind != kind) --it;
        open.erase(it);
      }
    }
    return innermost ? std::vector<Kind>() : plan;
  }

 private:
  struct Event {
    enum What : char { Open, Shown, Close } what;
    Kind kind;
  };
  struct Opened {
    Kind kind;
    std::string closing;
  };

  void Note(Event::What what, Kind kind) {
    if (!fPlan) fEvents.push_back({what, kind});
  }

  ReadTag fReadTag;
  const std::vector<Kind>* fPlan;
  std::size_t fNext = 0;
  std::vector<Opened> fOpen;
  std::vector<Event> fEvents;
};

// The kinds of "</span>": sizes and colours, with the values the forum takes.
constexpr TClosings::Kind kSize = 0, kColor = 1;
TClosings::Kind ReadSpanTag(std::string_view tag) {
  if (tag == "/size" || (tag.size() == 6 && StartsWith(tag, "size=") && tag[5] >= '1' && tag[5] <= '7')) return kSize;
  if (tag == "/color") return kColor;
  if (!StartsWith(tag, "color=") || tag.size() == 6 || tag.size() > 6 + 20) return -1;
  for (char c : tag.substr(6))
    if (!(c == '#' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return -1;
  return kColor;
}

// The kinds of "</a>": links and mail links, with an address the forum takes: no blank, quote
// or angle bracket; a link's with a scheme only when it is http, https or ftp; a mail address
// with an '@' and no scheme.
constexpr TClosings::Kind kUrl = 0, kMail = 1;
TClosings::Kind ReadLinkTag(std::string_view tag) {
  if (tag == "/url") return kUrl;
  if (tag == "/email") return kMail;
  const TClosings::Kind kind = StartsWith(tag, "url=") ? kUrl : StartsWith(tag, "email=") ? kMail : -1;
  if (kind < 0) return -1;
  const std::string_view address = tag.substr(tag.find('=') + 1);
  if (address.empty() || address.size() > 1000) return -1;
  for (char c : address)
    if (static_cast<unsigned char>(c) <= 0x20 || c == '"' || c == '\'' || c == '<' || c == '>') return -1;
  const std::size_t colon = address.find(':');
  if (kind == kMail) return address.find('@') != std::string_view::npos && colon == std::string_view::npos ? kind : -1;
  if (StartsWith(address, "http://") || StartsWith(address, "https://") || StartsWith(address, "ftp://")) return kind;
  const std::size_t slash = address.find_first_of("/?#");
  return colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon) ? kind : -1;
}

// The markup of a post's HTML.
std::string PostHTML2Markup(std::string_view sValue, bool held, bool quoting, TClosings& spans, TClosings& links) {
  std::vector<std::string_view> absent;
  // Between the sql markers the span tags of the forum's highlighting are dropped.
  bool inSql = false;
  bool inCode = false;
  // Text the forum will read for tags, except in code.
  auto readTags = [&](std::string_view text) {
    if (inCode) return;
    spans.Text(text);
    links.Text(text);
  };

  const std::string smileyChars = SmileyCodeChars();
  TMarkupText m(held, smileyChars, quoting);
  auto src = TStringTextSource::View(sValue);
  TAbstractTextSource& f = *src;
  std::string text, tag, value;
  // A link whose text is its address, [URL]address[/URL] as typed: read as [URL=address]text,
  // its text would be read for smileys.
  auto bareLink = [&](std::string_view address, std::string_view opening, std::string_view closing) {
    std::string linkText, next;
    ReadToNextTag(f, linkText, next);
    TMarkupText a(held, smileyChars);
    a.Address(address);
    const std::string shownAddress = a.Take();
    if (!linkText.empty() && TagName(next) == "/a" && linkText == BareLinkText(shownAddress)) {
      m.Markup(opening);
      m.Markup("]");
      m.Markup(shownAddress);
      m.Markup(closing);
      return true;
    }
    m.Markup(opening);
    m.Markup("=");
    m.Markup(shownAddress);
    m.Markup("]");
    f.PushBack(next);
    f.PushBack(linkText);
    return false;
  };
  for (;;) {
    text.clear();
    ReadToNextTag(f, text, tag);
    readTags(text);
    PostText(m, text);
    if (tag.empty()) break;
    if (tag.back() != '>') {
      PostText(m, tag);
      break;
    }
    if (StartsWith(tag, "<!--emo&")) {
      // <!--emo&CODE--> picture <!--endemo-->: the code stands for the picture.
      if (tag.size() > 11) m.Markup(HTMLString2Visible(std::string_view(tag).substr(8, tag.size() - 11)));
      SkipToTag(f, "<!--endemo-->", absent);
      continue;
    }
    // A named quote, <!--QuoteBegin-NAME+DATE-->, is the forum's rendering of
    // [quote=NAME,DATE]; read as any other tag it would leave raw HTML in the editor.
    constexpr std::string_view kNamedQuote = "<!--QuoteBegin-";
    if (tag.size() > kNamedQuote.size() + 3 && StartsWith(tag, kNamedQuote) && tag.compare(tag.size() - 3, 3, "-->") == 0 &&
        tag.compare(tag.size() - 5, 5, "---->") != 0 && tag != "<!--QuoteBegin-->") {
      std::string who = tag.substr(kNamedQuote.size(), tag.size() - kNamedQuote.size() - 3);
      while (!who.empty() && who.back() == '-') who.pop_back();
      if (const auto plus = who.rfind('+'); plus != std::string::npos) who[plus] = ',';
      if (SkipToTag(f, "<!--QuoteEBegin-->", absent)) {
        m.Markup("[quote=");
        m.Text(who);
        m.Markup("]");
      }
      continue;
    }
    const std::string name = TagName(tag);
    if (inSql && (name == "span" || name == "/span")) continue;

    if (name == "br" || name == "/li" || name == "!--qen--") {
      m.Markup(CRLF);
    } else if (name == "b" || name == "/b" || name == "i" || name == "/i" || name == "u" || name == "/u" ||
               name == "s" || name == "/s") {
      m.Markup("[" + name + "]");
    } else if (name == "li") {
      m.Markup("[*]");
    } else if (name == "p") {
      m.Markup("[justify]");
    } else if (name == "/p") {
      m.Markup("[/justify]");
    } else if (name == "ol") {
      if (tag.find("type='A'") != std::string::npos) m.Markup("[list=A]");
      else if (tag.find("type='1'") != std::string::npos) m.Markup("[list=1]");
      else m.Markup("[list]");
    } else if (name == "ul") {
      m.Markup("[list]");
    } else if (name == "/ol" || name == "/ul") {
      m.Markup("[/list]");
    } else if (name == "!--quotebegin--") {
      if (SkipToTag(f, "<!--QuoteEBegin-->", absent)) m.Markup("[quote]");
    } else if (name == "!--quoteend--") {
      if (SkipToTag(f, "<!--QuoteEEnd-->", absent)) m.Markup("[/quote]");
    } else if (name == "!--c1--") {
      if (SkipToTag(f, "<!--ec1-->", absent)) {
        m.Markup("[code]");
        inCode = true;
      }
    } else if (name == "!--c2--") {
      if (SkipToTag(f, "<!--ec2-->", absent)) {
        m.Markup("[/code]");
        inCode = false;
      }
    } else if (name == "!--sql--") {
      if (SkipToTag(f, "<!--sql1-->", absent)) {
        m.Markup("[sql]");
        inSql = true;
      }
    } else if (name == "!--sql2--") {
      inSql = false;
      if (SkipToTag(f, "<!--sql3-->", absent)) m.Markup("[/sql]");
    } else if (name == "!--spoiler--") {
      if (SkipToTag(f, "<!--SpoilerS1-->", absent)) m.Markup("[SPOILER]");
    } else if (name == "!--spoilers2--") {
      if (SkipToTag(f, "<!--SpoilerEnd-->", absent)) m.Markup("[/SPOILER]");
    } else if (name == "a") {
      // Links nest as the forum nests them; one without an address closes with nothing.
      if (!AttrValue(tag, "href", value)) {
        links.Open(TClosings::kOther, {});
      } else if (const std::size_t mail = value.find("mailto:"); mail != std::string::npos) {
        if (!bareLink(std::string_view(value).substr(mail + 7), "[EMAIL", "[/EMAIL]")) links.Open(kMail, "[/EMAIL]");
      } else if (!bareLink(value, "[URL", "[/URL]")) {
        links.Open(kUrl, "[/URL]");
      }
    } else if (name == "/a") {
      if (std::string closing; links.Close(closing)) m.Markup(closing);
    } else if (name == "img") {
      if (AttrValue(tag, "src", value)) {
        m.Markup("[IMG]");
        m.Address(value);
        m.Markup("[/IMG]");
      }
    } else if (name == "span") {
      if (tag.find("font-size:") != std::string::npos) {
        m.Markup("[SIZE=" + std::to_string(SpanFontSize(tag) - 7) + "]");
        spans.Open(kSize, "[/SIZE]");
      } else if (tag.find("color:") != std::string::npos) {
        m.Markup("[COLOR=");
        m.Address(SpanColor(tag));
        m.Markup("]");
        spans.Open(kColor, "[/COLOR]");
      } else {
        m.Text(tag);
        spans.Open(TClosings::kOther, "</span>");
      }
    } else if (name == "/span") {
      if (std::string closing; spans.Close(closing)) m.Markup(closing);
      else m.Text(tag);
    } else {
      readTags(tag);
      m.Text(tag);
    }
  }
  return m.Take();
}

std::string PostHTML2Markup(std::string_view sValue, bool held, bool quoting) {
  TClosings spans(ReadSpanTag, nullptr), links(ReadLinkTag, nullptr);
  std::string markup = PostHTML2Markup(sValue, held, quoting, spans, links);
  const auto spanPlan = spans.Plan(), linkPlan = links.Plan();
  if (!spanPlan.empty() || !linkPlan.empty()) {
    TClosings plannedSpans(ReadSpanTag, &spanPlan), plannedLinks(ReadLinkTag, &linkPlan);
    markup = PostHTML2Markup(sValue, held, quoting, plannedSpans, plannedLinks);
  }
  return markup;
}

}  // namespace

std::string SmileyCodeChars() {
  std::string chars;
  if (!_gSmileDict) return chars;
  for (int i = 0; i < _gSmileDict->Count(); ++i)
    for (char c : _gSmileDict->GetKey(i))
      if (chars.find(c) == std::string::npos) chars += c;
  if (_gSmileDict->IgnoreCase()) {
    const std::string upper = cp1251::upperStr(chars);
    for (char c : upper)
      if (chars.find(c) == std::string::npos) chars += c;
  }
  return chars;
}

std::string PostHTML2VBPost(std::string_view sValue) { return PostHTML2Markup(sValue, false, false); }

std::string PostHTML2QuoteMarkup(std::string_view sValue) { return PostHTML2Markup(sValue, false, true); }

std::string PostHTML2HeldMarkup(std::string_view sValue) { return PostHTML2Markup(sValue, true, false); }

// ---------------------------------------------------------------- markup -> HTML

namespace {

class MarkupWriter {
 public:
  MarkupWriter(std::string_view text, const TParserDictionary* dict, bool loadImages)
      : s(text), fDict(dict && dict->Count() > 0 ? dict : nullptr), fLoadImages(loadImages) {
    out.reserve(text.size() + text.size() / 4);
  }

  // The fixed-text tags read, in order: where each begins and its name.
  struct TagAt {
    std::size_t at;
    std::string_view name;
  };
  void RecordSimpleTags(std::vector<TagAt>* tags) { fSimpleTags = tags; }
  // The fixed-text tags (by where they begin, in order) that stay as typed.
  void KeepAsTyped(std::vector<std::size_t> unpaired) { fUnpaired = std::move(unpaired); }

  // Where the text shows a smiley: its code's place and length, in order.
  void RecordSmileys(std::vector<std::pair<std::size_t, std::size_t>>* smileys) { fSmileys = smileys; }

  // The [/quote] tags that close no quote of the text: where each begins and its length.
  void RecordStrayClosings(std::vector<std::pair<std::size_t, std::size_t>>* closings) { fStrayClosings = closings; }

  // What ends the code block, the collecting and the quotes left open at the end of the text.
  std::string Closings() const {
    std::string closings;
    if (code) closings += "[/code]";
    if (collect != Collect::None) closings += "[url][/url]";
    for (int k = 0; k < quotes; ++k) closings += "[/quote]";
    return closings;
  }

  std::string Run() {
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
      char c = s[i];
      if (c == '\t') {
        out += "&nbsp;&nbsp;&nbsp;";
        ++i;
      } else if (c == '\r' || c == '\n') {
        out += "<BR />";
        i += (c == '\r' && i + 1 < n && s[i + 1] == '\n') ? 2 : 1;
      } else if (c == '"') {
        if (!code && collect != Collect::None) buf += c;
        else out += "&quot;";
        ++i;
      } else if (c == '[' && TryTag(i)) {
        // TryTag moved i past the tag
      } else if (!code && collect == Collect::None && fDict && TrySmiley(i)) {
        // TrySmiley moved i past the code
      } else if (c == '&') {
        // A reference is read whole, as the forum reads it: no smiley code begins inside it.
        std::string piece;
        i += AppendMessageAmp(piece, s, i);
        AsWritten(piece);
      } else {
        Plain(c);
        ++i;
      }
    }
    if (collect != Collect::None) out += EscapeAttr(buf);  // an unclosed [url] keeps its text
    return std::move(out);
  }

 private:
  enum class Collect { None, Url, Img, Email };

  void Plain(char c) {
    if (!code && collect != Collect::None) buf += c;
    else out += c;
  }
  // A tag that is not converted stays as typed; inside [url]...[/url] it is part of the address.
  void AsWritten(std::string_view raw) {
    if (!code && collect != Collect::None) buf.append(raw);
    else out.append(raw);
  }

  // A tag is '[' up to the next ']' on the same line with no other '[' before it;
  // otherwise the '[' is plain text.
  bool TryTag(std::size_t& i) {
    std::size_t j = i + 1;
    while (j < s.size() && s[j] != ']' && s[j] != '[' && s[j] != '\r' && s[j] != '\n') ++j;
    if (j >= s.size() || s[j] != ']') return false;
    fTagAt = i;
    Tag(s.substr(i + 1, j - i - 1), s.substr(i, j - i + 1));
    i = j + 1;
    return true;
  }

  bool TrySmiley(std::size_t& i) {
    const std::size_t n = s.size();
    fAt = i;
    std::string pattern(1, fDict->Fold(s[i]));
    int pos = fDict->FirstWith(pattern[0]);
    if (pos < 0) return false;
    // The longest code read so far that is complete, for when a longer candidate fails.
    int best = fDict->IndexOfKey(pattern);
    std::size_t bestLen = best >= 0 ? 1 : 0;
    std::size_t len = 1;
    while (i + len < n) {
      TParserSearchResult r = fDict->Step(pattern, pos, s[i + len]);
      ++len;
      if (r == resComplete) {
        Smiley(pos);
        i += len;
        return true;
      }
      if (r == resNothing) break;
      int exact = fDict->IndexOfKey(pattern);
      if (exact >= 0) {
        best = exact;
        bestLen = len;
      }
    }
    if (best < 0) return false;  // the first character is text; the rest is read again
    Smiley(best);
    i += bestLen;
    return true;
  }

  void Smiley(int index) {
    if (fSmileys) fSmileys->emplace_back(fAt, fDict->GetKey(index).size());
    out += "<IMG SRC=\"";
    out += EscapeAttr(ExpandPathBase("Data\\" + fDict->GetValue(index)));
    out += "\">";
  }

  // Starts collecting the text of [url], [img] or [email]; text already collected for an
  // unfinished one is kept as text.
  void StartCollect(Collect kind) {
    if (collect != Collect::None) out += EscapeAttr(buf);
    buf.clear();
    collect = kind;
  }

  // Tags written as a fixed text, whatever is open.
  struct SimpleTag {
    std::string_view name;  // lower case
    std::string_view html;
  };
  static constexpr SimpleTag kSimpleTags[] = {
      {"b", "<B>"},          {"/b", "</B>"},      {"i", "<I>"},           {"/i", "</I>"},
      {"s", "<S>"},          {"/s", "</S>"},      {"u", "<U>"},           {"/u", "</U>"},
      {"justify", "<P align=justify>"},           {"/justify", "</P>"},   {"il", IL_TAG_NBSP},
      {"spoiler", SPOILER_BEGIN},                 {"/spoiler", SPOILER_END},
  };

  // [size=N], [color=X], [font=X]: a FONT with the value as its attribute; their closing tag
  // is converted only while one of its kind is open.
  struct FontTag {
    std::string_view open;   // lower case, the value follows
    std::string_view close;  // lower case
    std::string_view attr;
    std::size_t maxValue;    // bytes of the value kept
  };
  static constexpr FontTag kFontTags[] = {
      {"size=", "/size", "size", 1}, {"color=", "/color", "color", std::string_view::npos},
      {"font=", "/font", "face", std::string_view::npos}};

  void Tag(std::string_view raw, std::string_view written) {
    const std::string t = cp1251::lowerStr(raw);
    if (code) {
      CodeTag(t, written);
      return;
    }
    for (const SimpleTag& st : kSimpleTags)
      if (t == st.name) {
        if (fSimpleTags) fSimpleTags->push_back({fTagAt, st.name});
        if (std::binary_search(fUnpaired.begin(), fUnpaired.end(), fTagAt)) AsWritten(written);
        else out += st.html;
        return;
      }
    if (FontTagDone(t, raw) || UrlTagDone(t, raw) || ImgTagDone(t) || ListTagDone(t)) return;
    if (t == "code") {
      // An address being collected ends before the block, its text kept where it was typed.
      if (collect != Collect::None) out += EscapeAttr(buf);
      collect = Collect::None;
      out += "<blockquote>Code:<hr><code>";
      code = true;
    } else if (t == "quote" || t == "/quote") {
      QuoteTag(t == "quote", written);
    } else {
      AsWritten(written);
    }
  }

  // Inside [code] only [/code] is a tag.
  void CodeTag(std::string_view t, std::string_view written) {
    if (t == "/code") {
      out += "</code></blockquote><hr><BR />";
      code = false;
    } else {
      out.append(written);
    }
  }

  // Quotes deeper than kMaxQuoteDepth, and the closings that match them, stay as typed.
  void QuoteTag(bool opening, std::string_view written) {
    if (opening) {
      if (quotes >= kMaxQuoteDepth) {
        ++flatQuotes;
        AsWritten(written);
      } else {
        ++quotes;
        out += "<BLOCKQUOTE>quote:<hr>";
      }
    } else if (flatQuotes > 0) {
      --flatQuotes;
      AsWritten(written);
    } else {
      if (quotes > 0) --quotes;
      else if (fStrayClosings) fStrayClosings->emplace_back(fTagAt, written.size());
      out += "</BLOCKQUOTE><hr><p>";
    }
  }

  bool FontTagDone(std::string_view t, std::string_view raw) {
    for (std::size_t k = 0; k < std::size(kFontTags); ++k) {
      const FontTag& ft = kFontTags[k];
      if (t == ft.close && fontsOpen[k] > 0) {
        out += "</FONT>";
        --fontsOpen[k];
        return true;
      }
      if (StartsWith(t, ft.open)) {
        out += "<FONT " + std::string(ft.attr) + "=\"" + EscapeAttr(raw.substr(ft.open.size(), ft.maxValue)) + "\">";
        ++fontsOpen[k];
        return true;
      }
    }
    return false;
  }

  // [url]...[/url], [url=X]...[/url] and the same for [email].
  bool UrlTagDone(std::string_view t, std::string_view raw) {
    if (t == "url" || t == "email") {
      StartCollect(t == "url" ? Collect::Url : Collect::Email);
      ++(t == "url" ? url : email);
    } else if (t == "/url" && url > 0) {
      if (collect == Collect::Url) {
        if (SafeAddress(buf, false)) {
          std::string a = EscapeAttr(buf);
          out += "<A href=\"" + a + "\">" + a + "</A>";
        } else {
          out += EscapeAttr(buf);
        }
        collect = Collect::None;
      } else {
        out += "</A>";
      }
      --url;
    } else if (t == "/email" && email > 0) {
      if (collect == Collect::Email) {
        std::string a = EscapeAttr(buf);
        out += "<A href=\"mailto:" + a + "\">" + a + "</A>";
        collect = Collect::None;
      } else {
        out += "</A>";
      }
      --email;
    } else if (StartsWith(t, "url=") && SafeAddress(raw.substr(4), false)) {
      out += "<A href=\"" + EscapeAttr(raw.substr(4)) + "\">";
      ++url;
    } else if (StartsWith(t, "email=")) {
      out += "<A href=\"mailto:" + EscapeAttr(raw.substr(6)) + "\">";
      ++email;
    } else {
      return false;
    }
    return true;
  }

  // [img]address[/img]: the picture, or a numbered link to it when pictures are not loaded.
  bool ImgTagDone(std::string_view t) {
    if (t == "img") {
      StartCollect(Collect::Img);
      ++img;
      return true;
    }
    if (t != "/img" || img == 0) return false;
    if (collect == Collect::Img) {
      std::string a = EscapeAttr(buf);
      if (!SafeAddress(buf, true)) {
        out += a;
      } else if (fLoadImages) {
        ++images;
        out += "<IMG src=\"" + a + "\">";
      } else {
        ++images;
        out += rtl::Format("<A href=\"%s\"> %s %d</A>", a, std::string("Картинка"_cp), images);
      }
      collect = Collect::None;
    }
    --img;
    return true;
  }

  // [list], [list=1], [list=a], their items [*] and the closing of the innermost one.
  bool ListTagDone(std::string_view t) {
    if (t == "list") {
      out += "<UL>";
      lists.push_back("</UL>");
    } else if (StartsWith(t, "list=")) {
      out += t.size() > 5 && t[5] == '1' ? "<OL TYPE=\"1\">" : "<OL TYPE=\"A\">";
      lists.push_back("</OL>");
    } else if (lists.empty()) {
      return false;  // [*] and [/list] outside a list stay as typed
    } else if (t == "/list" || StartsWith(t, "/list=")) {
      out += lists.back();
      lists.pop_back();
    } else if (t == "*") {
      out += "<LI>";
    } else {
      return false;
    }
    return true;
  }

  std::string_view s;
  const TParserDictionary* fDict;
  bool fLoadImages;
  std::string out;
  std::string buf;  // text of the [url], [img] or [email] being collected
  Collect collect = Collect::None;
  bool code = false;
  int fontsOpen[std::size(kFontTags)] = {};  // open [size=], [color=], [font=]
  int url = 0, email = 0, img = 0;
  int quotes = 0, flatQuotes = 0;
  int images = 0;
  std::vector<std::string_view> lists;  // closing tag of each open list
  std::vector<std::pair<std::size_t, std::size_t>>* fSmileys = nullptr;
  std::size_t fAt = 0;  // where the smiley being read begins
  std::vector<TagAt>* fSimpleTags = nullptr;
  std::vector<std::pair<std::size_t, std::size_t>>* fStrayClosings = nullptr;
  std::vector<std::size_t> fUnpaired;
  std::size_t fTagAt = 0;  // where the tag being read begins
};

// The fixed-text tags that pair with none, as the forum pairs them: each closing tag closes the
// innermost open one of its kind; what stays unpaired is shown as typed. [il] stands alone.
std::vector<std::size_t> UnpairedTags(const std::vector<MarkupWriter::TagAt>& tags) {
  std::vector<std::size_t> unpaired;
  std::map<std::string_view, std::vector<std::size_t>> open;
  for (const auto& tag : tags) {
    if (tag.name == "il") continue;
    if (tag.name[0] != '/') {
      open[tag.name].push_back(tag.at);
    } else if (auto& openers = open[tag.name.substr(1)]; !openers.empty()) {
      openers.pop_back();
    } else {
      unpaired.push_back(tag.at);
    }
  }
  for (const auto& [name, openers] : open) unpaired.insert(unpaired.end(), openers.begin(), openers.end());
  std::sort(unpaired.begin(), unpaired.end());
  return unpaired;
}

}  // namespace

std::string VbTextToHTML(std::string_view sValue, const TParserDictionary* dict, bool bLoadImages) {
  // A first reading finds the tags that pair, as the forum shows only those as what they mark.
  std::vector<MarkupWriter::TagAt> tags;
  MarkupWriter reading(sValue, dict, bLoadImages);
  reading.RecordSimpleTags(&tags);
  reading.Run();
  MarkupWriter writer(sValue, dict, bLoadImages);
  writer.KeepAsTyped(UnpairedTags(tags));
  return writer.Run();
}

std::string VbTextToHTML(std::string_view sValue) { return VbTextToHTML(sValue, _gSmileDict, LoadImages.load()); }

std::string MessageQuoteMarkup(std::string_view sValue) {
  std::vector<std::pair<std::size_t, std::size_t>> smileys;
  MarkupWriter w(sValue, _gSmileDict, true);
  w.RecordSmileys(&smileys);
  w.Run();
  // The text between the smileys as the window shows it; a smiley's code as it stands.
  const std::string smileyChars = SmileyCodeChars();
  TMarkupText m(false, smileyChars);
  std::size_t from = 0;
  for (const auto& [at, len] : smileys) {
    m.Text(MessageTextHtml(sValue.substr(from, at - from)));
    m.Markup(sValue.substr(at, len));
    from = at + len;
  }
  m.Text(MessageTextHtml(sValue.substr(from)));
  const std::string markup = m.Take();
  // Inside the quote a [/quote] that closed none of the message's would close the quote itself:
  // it becomes the line break it showed (a rule and a new paragraph in the message).
  std::vector<std::pair<std::size_t, std::size_t>> stray;
  MarkupWriter reading(markup, _gSmileDict, true);
  reading.RecordStrayClosings(&stray);
  reading.Run();
  std::string quoted;
  from = 0;
  for (const auto& [at, len] : stray) {
    quoted.append(markup, from, at - from);
    quoted += "\r\n";
    from = at + len;
  }
  quoted.append(markup, from);
  // What the message leaves open is ended before the quote ends.
  MarkupWriter ending(quoted, _gSmileDict, true);
  ending.Run();
  return quoted + ending.Closings();
}

// ---------------------------------------------------------------- smiley dictionary

TParserDictionary::TParserDictionary(bool bIgnoreCase) : fIgnoreCase(bIgnoreCase) { fFirst.fill(-1); }

void TParserDictionary::AddItem(std::string_view sName, std::string_view sValue) {
  std::string key = fIgnoreCase ? cp1251::lowerStr(sName) : std::string(sName);
  if (fIndex.count(key)) return;
  fIndex.emplace(key, Count());
  if (!key.empty() && fFirst[static_cast<unsigned char>(key[0])] < 0) fFirst[static_cast<unsigned char>(key[0])] = Count();
  fItems.push_back({std::move(key), std::make_unique<TSmileData>(TSmileData{std::string(sName), std::string(sValue)})});
}

void TParserDictionary::Sort() {
  // Byte-wise over the common length; a key and its prefix count as equal and keep their
  // order, so the order the table lists them in decides which one a text matches.
  auto greater = [](const std::string& a, const std::string& b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      if (x != y) return x > y;
    }
    return false;
  };
  const std::size_t n = fItems.size();
  for (std::size_t pass = 1; pass < n; ++pass)
    for (std::size_t j = 0; j + pass < n; ++j)
      if (greater(fItems[j].key, fItems[j + 1].key)) std::swap(fItems[j], fItems[j + 1]);
  Reindex();
  fPos = -1;
}

void TParserDictionary::Reindex() {
  fIndex.clear();
  fFirst.fill(-1);
  for (int i = 0; i < Count(); ++i) {
    const std::string& key = fItems[static_cast<std::size_t>(i)].key;
    fIndex.emplace(key, i);
    if (!key.empty() && fFirst[static_cast<unsigned char>(key[0])] < 0) fFirst[static_cast<unsigned char>(key[0])] = i;
  }
}

int TParserDictionary::FirstWith(char foldedChar) const { return fFirst[static_cast<unsigned char>(foldedChar)]; }

TParserSearchResult TParserDictionary::Step(std::string& pattern, int& pos, char nextChar) const {
  if (pos < 0) return resNothing;
  const char next = Fold(nextChar);
  for (int i = pos; i < Count(); ++i) {
    const std::string& key = fItems[static_cast<std::size_t>(i)].key;
    if (!StartsWith(key, pattern)) return resNothing;
    if (key.size() == pattern.size()) continue;  // ends before: smaller than any character
    auto k = static_cast<unsigned char>(key[pattern.size()]);
    auto c = static_cast<unsigned char>(next);
    if (k < c) continue;
    pattern += next;
    if (k > c) return resNothing;
    pos = i;
    return key.size() == pattern.size() ? resComplete : resIncomplete;
  }
  pattern += next;
  return resNothing;
}

bool TParserDictionary::BeginSearch(char fromChar) {
  fPattern.assign(1, Fold(fromChar));
  fPos = FirstWith(fPattern[0]);
  return fPos >= 0;
}

TParserSearchResult TParserDictionary::NextChar(char nextChar) { return Step(fPattern, fPos, nextChar); }

std::string TParserDictionary::GetCurValue() const { return GetValue(fPos); }

std::string TParserDictionary::GetValue(int i) const {
  const TSmileData* item = GetItem(i);
  return item ? item->fImageFile : std::string();
}

const std::string& TParserDictionary::GetKey(int i) const {
  static const std::string kEmpty;
  return i >= 0 && i < Count() ? fItems[static_cast<std::size_t>(i)].key : kEmpty;
}

const TSmileData* TParserDictionary::GetItem(int i) const {
  return i >= 0 && i < Count() ? fItems[static_cast<std::size_t>(i)].data.get() : nullptr;
}

int TParserDictionary::IndexOfKey(std::string_view key) const {
  auto it = fIndex.find(std::string(key));
  return it == fIndex.end() ? -1 : it->second;
}

bool TParserDictionary::CodeAt(std::string_view s, std::size_t i) const {
  for (const Entry& e : fItems) {
    const std::string& key = e.key;
    if (key.empty() || i >= s.size() || key.size() > s.size() - i) continue;
    std::size_t j = 0;
    while (j < key.size() && Fold(s[i + j]) == key[j]) ++j;
    if (j == key.size()) return true;
  }
  return false;
}

std::string TParserDictionary::FindByValue(std::string_view sValue) const {
  if (sValue.empty()) return std::string();
  // A name that merely contains the clicked one (bigsmile.gif for smile.gif) is another smiley.
  for (const Entry& e : fItems) {
    std::string_view file = e.data->fImageFile;
    const std::size_t slash = file.find_last_of("/\\");
    if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
    if (cp1251::sameText(file, sValue)) return e.key;
  }
  return std::string();
}

std::string TParserDictionary::SmileHTMLPart(int startIndex) const { return ::SmileHTMLPart(this, startIndex); }

std::string SmileHTMLPart(const TParserDictionary* dict, int startIndex) {
  std::string out = "<HTML><BODY><TABLE width=\"100%\" border=\"1\">";
  const int count = dict ? dict->Count() : 0;
  int i = std::max(startIndex, 0);
  for (int row = 0; row < 3 && i < count; ++row) {
    out += "<TR>";
    for (int cell = 0; cell < 3 && i < count; ++cell, ++i)
      out += rtl::Format("<TD><IMG src=\"%s\"></TD>", EscapeAttr(ExpandPathBase("Data\\" + dict->GetValue(i))));
    out += "</TR>";
  }
  out += "</TABLE></BODY></HTML>";
  return out;
}
