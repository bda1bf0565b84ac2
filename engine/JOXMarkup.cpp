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

// ---------------------------------------------------------------- the forum's reading of markup

std::size_t ForumTagEnd(std::string_view s, std::size_t i) {
  constexpr std::size_t kLongest = 1100;  // from the '[' to the ']'
  const std::size_t end = s.find_first_of("[]\r\n", i + 1);
  return end == std::string_view::npos || s[end] != ']' || end - i > kLongest ? std::string_view::npos : end;
}

bool ForumReadsMarkupAt(std::string_view s, std::size_t i) {
  switch (s[i]) {
    case '[': return ForumTagEnd(s, i) != std::string_view::npos;
    case '\r':
    case '\n':
    case '\t': return true;
    default: return _gSmileDict && _gSmileDict->CodeAt(s, i);
  }
}

bool ForumTakesAddress(std::string_view a, bool picture) {
  if (a.empty() || a.size() > 1000) return false;
  for (char c : a)
    if (static_cast<unsigned char>(c) <= 0x20 || c == '"' || c == '\'' || c == '<' || c == '>' || c == '[' ||
        c == ']')
      return false;
  const std::string lower = cp1251::lowerStr(a);
  if (StartsWith(lower, "http://") || StartsWith(lower, "https://")) return true;
  if (picture) return false;
  if (StartsWith(lower, "ftp://")) return true;
  const std::size_t colon = lower.find(':'), slash = lower.find_first_of("/?#");
  return colon == std::string::npos || (slash != std::string::npos && slash < colon);
}

bool ForumTakesMail(std::string_view a) {
  return a.find('@') != std::string_view::npos && a.find(':') == std::string_view::npos && ForumTakesAddress(a, false);
}

bool ForumTakesColor(std::string_view v) {
  if (v.empty() || v.size() > 20) return false;
  for (char c : v)
    if (!(c == '#' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

bool ForumTakesSize(std::string_view v) { return v.size() == 1 && v[0] >= '1' && v[0] <= '7'; }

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
// can still reach, it closes the one whose next tag shown as text comes first. A bare [url] or
// [email] shown as text pairs with nothing before it, but a closing written after it could make
// a link of it: it decides only between kinds no other tag shown as text decides.
//
// The post is read twice: the recording step closes the innermost and notes the tags opened,
// shown as text and closed; its plan, the kind each closing closes, is what the replaying step
// follows.
class TClosings {
 public:
  // Two kinds share the HTML closing; what else opens with it is closed by it as it stands.
  using Kind = int;
  static constexpr Kind kOther = 2;
  // A tag (lower case, without its brackets) as the forum reads it: its kind, -1 for none, and
  // whether it is a bare opening.
  struct TTagRead {
    Kind kind = -1;
    bool bare = false;
  };
  using ReadTag = TTagRead (*)(std::string_view tag);
  using Plan = std::vector<Kind>;

  static TClosings Recording(ReadTag readTag) { return TClosings(readTag, nullptr); }
  static TClosings Replaying(ReadTag readTag, const Plan& plan) { return TClosings(readTag, &plan); }
  bool IsRecording() const { return fPlan == nullptr; }

  void Open(Kind kind, std::string closing) {
    fOpen[kind].push_back({fOpened++, std::move(closing)});
    Note(Event::Open, kind);
  }

  // Markup written as text: the tags of the two kinds in it that the forum reads.
  void Text(std::string_view markup) {
    if (!IsRecording()) return;
    for (std::size_t i = markup.find('['); i != std::string_view::npos; i = markup.find('[', i + 1)) {
      const std::size_t j = ForumTagEnd(markup, i);
      if (j == std::string_view::npos) continue;
      if (const TTagRead tag = fReadTag(cp1251::lowerStr(markup.substr(i + 1, j - i - 1))); tag.kind >= 0)
        Note(tag.bare ? Event::Bare : Event::Shown, tag.kind);
      i = j;
    }
  }

  // The markup that closes; false when nothing is open.
  bool Close(std::string& closing) {
    Kind kind = Innermost();
    if (kind < 0) return false;
    if (fPlan && fNext < fPlan->size()) {
      const Kind planned = (*fPlan)[fNext++];
      if (!fOpen[planned].empty()) kind = planned;
    }
    closing = std::move(fOpen[kind].back().closing);
    fOpen[kind].pop_back();
    Note(Event::Close, kind);
    return true;
  }

  // What the recording step saw, as the kind each closing closes; empty when that is always
  // the innermost.
  Plan MakePlan() const {
    const std::size_t n = fEvents.size(), never = n;
    // next[k][kind]: the first tag of the kind shown as text at or after event k, and the first
    // bare one.
    struct Due {
      std::size_t shown, bare;
      bool operator<(const Due& o) const { return shown != o.shown ? shown < o.shown : bare < o.bare; }
    };
    std::vector<std::array<Due, 2>> next(n + 1, {Due{never, never}, Due{never, never}});
    for (std::size_t k = n; k-- > 0;) {
      next[k] = next[k + 1];
      const auto kind = static_cast<std::size_t>(fEvents[k].kind);
      if (fEvents[k].what == Event::Shown) next[k][kind].shown = k;
      else if (fEvents[k].what == Event::Bare) next[k][kind].bare = k;
    }
    // Per kind the events that opened the tags still open; a tag is reached while no tag of its
    // kind was shown as text since it opened.
    std::array<std::vector<std::size_t>, 3> open;
    std::array<std::size_t, 2> lastShown = {never, never};
    auto reached = [&](Kind kind) {
      const auto k = static_cast<std::size_t>(kind);
      return lastShown[k] == never || lastShown[k] < open[k].back();
    };
    Plan plan;
    bool innermost = true;
    for (std::size_t k = 0; k < n; ++k) {
      const Event& e = fEvents[k];
      const auto ek = static_cast<std::size_t>(e.kind);
      if (e.what == Event::Open) {
        open[ek].push_back(k);
        continue;
      }
      if (e.what == Event::Shown) {
        lastShown[ek] = k;
        continue;
      }
      if (e.what == Event::Bare) continue;
      const Kind inner = InnermostOf(open, [](std::size_t opened) { return opened; });
      Kind kind = inner;
      if (inner != kOther) {
        // The innermost tag of each kind, the inner one first.
        Kind order[2] = {0, 1};
        if (!open[1].empty() && (open[0].empty() || open[1].back() > open[0].back())) std::swap(order[0], order[1]);
        Due due{never + 1, never + 1};
        for (Kind o : order) {
          if (open[o].empty() || !reached(o)) continue;
          if (next[k][static_cast<std::size_t>(o)] < due) {
            kind = o;
            due = next[k][static_cast<std::size_t>(o)];
          }
        }
      }
      innermost = innermost && kind == inner;
      plan.push_back(kind);
      open[kind].pop_back();
    }
    return innermost ? Plan() : plan;
  }

 private:
  struct Event {
    enum What : char { Open, Shown, Bare, Close } what;
    Kind kind;
  };
  struct Opened {
    std::size_t order;
    std::string closing;
  };

  TClosings(ReadTag readTag, const Plan* plan) : fReadTag(readTag), fPlan(plan) {}

  // The kind of the tag opened last of those still open, -1 when none is: lists per kind, in the
  // order opened, and when each was opened.
  template <class Lists, class When>
  static Kind InnermostOf(const Lists& open, When when) {
    Kind inner = -1;
    for (Kind o = 0; o < 3; ++o)
      if (!open[o].empty() && (inner < 0 || when(open[o].back()) > when(open[inner].back()))) inner = o;
    return inner;
  }
  Kind Innermost() const { return InnermostOf(fOpen, [](const Opened& o) { return o.order; }); }

  void Note(Event::What what, Kind kind) {
    if (IsRecording()) fEvents.push_back({what, kind});
  }

  ReadTag fReadTag;
  const Plan* fPlan;
  std::size_t fNext = 0;
  std::size_t fOpened = 0;
  std::array<std::vector<Opened>, 3> fOpen;
  std::vector<Event> fEvents;
};

// The kinds of "</span>": sizes and colours, with the values the forum takes.
constexpr TClosings::Kind kSize = 0, kColor = 1;
TClosings::TTagRead ReadSpanTag(std::string_view tag) {
  if (tag == "/size" || (StartsWith(tag, "size=") && ForumTakesSize(tag.substr(5)))) return {kSize};
  if (tag == "/color" || (StartsWith(tag, "color=") && ForumTakesColor(tag.substr(6)))) return {kColor};
  return {};
}

// The kinds of "</a>": links and mail links with an address the forum takes, and the bare
// [url] and [email] shown as text, which a closing written after them could pair with.
constexpr TClosings::Kind kUrl = 0, kMail = 1;
TClosings::TTagRead ReadLinkTag(std::string_view tag) {
  if (tag == "url" || tag == "email") return {tag == "url" ? kUrl : kMail, true};
  if (tag == "/url" || (StartsWith(tag, "url=") && ForumTakesAddress(tag.substr(4), false))) return {kUrl};
  if (tag == "/email" || (StartsWith(tag, "email=") && ForumTakesMail(tag.substr(6)))) return {kMail};
  return {};
}

// Tags that stand for markup as they are.
struct TTagMarkup {
  std::string_view name, markup;
};
constexpr TTagMarkup kTagMarkup[] = {
    {"br", CRLF},     {"/li", CRLF},          {"!--qen--", CRLF}, {"b", "[b]"},      {"/b", "[/b]"},
    {"i", "[i]"},     {"/i", "[/i]"},         {"u", "[u]"},       {"/u", "[/u]"},    {"s", "[s]"},
    {"/s", "[/s]"},   {"li", "[*]"},          {"p", "[justify]"}, {"/p", "[/justify]"}, {"ul", "[list]"},
    {"/ol", "[/list]"}, {"/ul", "[/list]"},
};

// The forum's markers: the tag, the marker that ends its HTML (dropped with it), its markup.
struct TMarker {
  enum Effect { None, CodeStarts, CodeEnds, SqlStarts, SqlEnds };
  std::string_view name, end, markup;
  Effect effect = None;
};
constexpr TMarker kMarkers[] = {
    {"!--quotebegin--", "<!--QuoteEBegin-->", "[quote]"},
    {"!--quoteend--", "<!--QuoteEEnd-->", "[/quote]"},
    {"!--c1--", "<!--ec1-->", "[code]", TMarker::CodeStarts},
    {"!--c2--", "<!--ec2-->", "[/code]", TMarker::CodeEnds},
    {"!--sql--", "<!--sql1-->", "[sql]", TMarker::SqlStarts},
    {"!--sql2--", "<!--sql3-->", "[/sql]", TMarker::SqlEnds},
    {"!--spoiler--", "<!--SpoilerS1-->", "[SPOILER]"},
    {"!--spoilers2--", "<!--SpoilerEnd-->", "[/SPOILER]"},
};

// One reading of a post's HTML into markup, its closings as spans and links decide.
class TPostMarkup {
 public:
  TPostMarkup(std::string_view html, TRefs refs, TMarkupUse use, TClosings& spans, TClosings& links)
      : fRefs(refs), fUse(use), fSmileyChars(SmileyCodeChars()), fM(NewText()), fSrc(TStringTextSource::View(html)),
        fSpans(spans), fLinks(links) {}

  std::string Run() {
    TAbstractTextSource& f = *fSrc;
    std::string text, tag;
    for (;;) {
      text.clear();
      ReadToNextTag(f, text, tag);
      ReadTags(text);
      PostText(fM, text);
      if (tag.empty()) break;
      if (tag.back() != '>') {  // unfinished at the end: text
        PostText(fM, tag);
        break;
      }
      if (!Smiley(tag) && !NamedQuote(tag)) Tag(tag);
    }
    return fM.Take();
  }

 private:
  TMarkupText NewText() const { return TMarkupText(fRefs, fSmileyChars, fUse); }

  // Text the forum will read for tags, except in code: read as the markup writes it.
  void ReadTags(std::string_view text) {
    // Only a '[' of the HTML is one in the markup.
    if (fInCode || !fSpans.IsRecording() || text.find('[') == std::string_view::npos) return;
    TMarkupText piece = NewText();
    PostText(piece, text);
    const std::string markup = piece.Take();
    fSpans.Text(markup);
    fLinks.Text(markup);
  }

  // <!--emo&CODE--> picture <!--endemo-->: the code stands for the picture.
  bool Smiley(std::string_view tag) {
    if (!StartsWith(tag, "<!--emo&")) return false;
    if (tag.size() > 11) fM.Markup(HTMLString2Visible(tag.substr(8, tag.size() - 11)));
    SkipToTag(*fSrc, "<!--endemo-->", fAbsent);
    return true;
  }

  // A named quote, <!--QuoteBegin-NAME+DATE-->, is the forum's rendering of [quote=NAME,DATE];
  // read as any other tag it would leave raw HTML in the editor.
  bool NamedQuote(std::string_view tag) {
    constexpr std::string_view kNamedQuote = "<!--QuoteBegin-";
    if (!(tag.size() > kNamedQuote.size() + 3 && StartsWith(tag, kNamedQuote) && tag.compare(tag.size() - 3, 3, "-->") == 0 &&
          tag.compare(tag.size() - 5, 5, "---->") != 0 && tag != "<!--QuoteBegin-->"))
      return false;
    std::string who(tag.substr(kNamedQuote.size(), tag.size() - kNamedQuote.size() - 3));
    while (!who.empty() && who.back() == '-') who.pop_back();
    if (const auto plus = who.rfind('+'); plus != std::string::npos) who[plus] = ',';
    if (SkipToTag(*fSrc, "<!--QuoteEBegin-->", fAbsent)) {
      fM.Markup("[quote=");
      fM.Text(who);
      fM.Markup("]");
    }
    return true;
  }

  void Tag(const std::string& tag) {
    const std::string name = TagName(tag);
    // Between the sql markers the span tags of the forum's highlighting are dropped.
    if (fInSql && (name == "span" || name == "/span")) return;
    for (const TTagMarkup& t : kTagMarkup)
      if (name == t.name) return fM.Markup(t.markup);
    for (const TMarker& mk : kMarkers)
      if (name == mk.name) return Marker(mk);
    if (name == "ol") {
      fM.Markup(tag.find("type='A'") != std::string::npos   ? "[list=A]"
                : tag.find("type='1'") != std::string::npos ? "[list=1]"
                                                            : "[list]");
    } else if (name == "a") {
      Link(tag);
    } else if (name == "/a") {
      if (std::string closing; fLinks.Close(closing)) fM.Markup(closing);
    } else if (name == "img") {
      if (std::string value; AttrValue(tag, "src", value)) {
        fM.Markup("[IMG]");
        fM.Address(value);
        fM.Markup("[/IMG]");
      }
    } else if (name == "span") {
      Span(tag);
    } else if (name == "/span") {
      if (std::string closing; fSpans.Close(closing)) fM.Markup(closing);
      else fM.Text(tag);
    } else {
      ReadTags(tag);
      fM.Text(tag);
    }
  }

  void Marker(const TMarker& mk) {
    if (mk.effect == TMarker::SqlEnds) fInSql = false;
    if (!SkipToTag(*fSrc, mk.end, fAbsent)) return;
    fM.Markup(mk.markup);
    if (mk.effect == TMarker::CodeStarts) fInCode = true;
    else if (mk.effect == TMarker::CodeEnds) fInCode = false;
    else if (mk.effect == TMarker::SqlStarts) fInSql = true;
  }

  // Links nest as the forum nests them; one without an address closes with nothing.
  void Link(std::string_view tag) {
    std::string value;
    if (!AttrValue(tag, "href", value)) {
      fLinks.Open(TClosings::kOther, {});
    } else if (const std::size_t mail = value.find("mailto:"); mail != std::string::npos) {
      if (!BareLink(std::string_view(value).substr(mail + 7), "[EMAIL", "[/EMAIL]")) fLinks.Open(kMail, "[/EMAIL]");
    } else if (!BareLink(value, "[URL", "[/URL]")) {
      fLinks.Open(kUrl, "[/URL]");
    }
  }

  // A link whose text is its address, [URL]address[/URL] as typed: read as [URL=address]text,
  // its text would be read for smileys. False when it is not such a link: its opening is written.
  bool BareLink(std::string_view address, std::string_view opening, std::string_view closing) {
    TAbstractTextSource& f = *fSrc;
    std::string linkText, next;
    ReadToNextTag(f, linkText, next);
    TMarkupText a = NewText();
    a.Address(address);
    const std::string shownAddress = a.Take();
    if (!linkText.empty() && TagName(next) == "/a" && linkText == BareLinkText(shownAddress)) {
      fM.Markup(opening);
      fM.Markup("]");
      fM.Markup(shownAddress);
      fM.Markup(closing);
      return true;
    }
    fM.Markup(opening);
    fM.Markup("=");
    fM.Markup(shownAddress);
    fM.Markup("]");
    f.PushBack(next);
    f.PushBack(linkText);
    return false;
  }

  void Span(const std::string& tag) {
    if (tag.find("font-size:") != std::string::npos) {
      fM.Markup("[SIZE=" + std::to_string(SpanFontSize(tag) - 7) + "]");
      fSpans.Open(kSize, "[/SIZE]");
    } else if (tag.find("color:") != std::string::npos) {
      fM.Markup("[COLOR=");
      fM.Address(SpanColor(tag));
      fM.Markup("]");
      fSpans.Open(kColor, "[/COLOR]");
    } else {
      fM.Text(tag);
      fSpans.Open(TClosings::kOther, "</span>");
    }
  }

  const TRefs fRefs;
  const TMarkupUse fUse;
  const std::string fSmileyChars;
  TMarkupText fM;
  std::unique_ptr<TAbstractTextSource> fSrc;
  TClosings& fSpans;
  TClosings& fLinks;
  std::vector<std::string_view> fAbsent;
  bool fInSql = false;
  bool fInCode = false;
};

// The markup of a post's HTML. Read once, each closing closing the innermost; read again
// following the plan when the forum paired some closing otherwise.
std::string PostHTML2Markup(std::string_view html, TRefs refs, TMarkupUse use) {
  auto spans = TClosings::Recording(ReadSpanTag), links = TClosings::Recording(ReadLinkTag);
  std::string markup = TPostMarkup(html, refs, use, spans, links).Run();
  const TClosings::Plan spanPlan = spans.MakePlan(), linkPlan = links.MakePlan();
  if (spanPlan.empty() && linkPlan.empty()) return markup;
  auto plannedSpans = TClosings::Replaying(ReadSpanTag, spanPlan);
  auto plannedLinks = TClosings::Replaying(ReadLinkTag, linkPlan);
  return TPostMarkup(html, refs, use, plannedSpans, plannedLinks).Run();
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

std::string PostHTML2VBPost(std::string_view sValue) { return PostHTML2Markup(sValue, TRefs::Decoded, TMarkupUse::Post); }

std::string PostHTML2QuoteMarkup(std::string_view sValue) { return PostHTML2Markup(sValue, TRefs::Decoded, TMarkupUse::Quote); }

std::string PostHTML2HeldMarkup(std::string_view sValue) { return PostHTML2Markup(sValue, TRefs::Held, TMarkupUse::Post); }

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
  void AsWritten(std::string_view raw) {
    if (!code && collect != Collect::None) buf.append(raw);
    else out.append(raw);
  }
  // A tag that is not converted stays as typed, its '&' and '"' shown as in the rest of the
  // text; inside [url]...[/url] it is part of the address.
  void TagAsWritten(std::string_view written) {
    if (!code && collect != Collect::None) {
      buf.append(written);
      return;
    }
    for (std::size_t i = 0; i < written.size();) {
      if (written[i] == '&') {
        i += AppendMessageAmp(out, written, i);
      } else {
        if (written[i] == '"') out += "&quot;";
        else out += written[i];
        ++i;
      }
    }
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
        if (std::binary_search(fUnpaired.begin(), fUnpaired.end(), fTagAt)) TagAsWritten(written);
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
      TagAsWritten(written);
    }
  }

  // Inside [code] only [/code] is a tag.
  void CodeTag(std::string_view t, std::string_view written) {
    if (t == "/code") {
      out += "</code></blockquote><hr><BR />";
      code = false;
    } else {
      TagAsWritten(written);
    }
  }

  // Quotes deeper than kMaxQuoteDepth, and the closings that match them, stay as typed.
  void QuoteTag(bool opening, std::string_view written) {
    if (opening) {
      if (quotes >= kMaxQuoteDepth) {
        ++flatQuotes;
        TagAsWritten(written);
      } else {
        ++quotes;
        out += "<BLOCKQUOTE>quote:<hr>";
      }
    } else if (flatQuotes > 0) {
      --flatQuotes;
      TagAsWritten(written);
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
  // Read again only when some stay as typed.
  std::vector<MarkupWriter::TagAt> tags;
  MarkupWriter reading(sValue, dict, bLoadImages);
  reading.RecordSimpleTags(&tags);
  std::string html = reading.Run();
  std::vector<std::size_t> unpaired = UnpairedTags(tags);
  if (unpaired.empty()) return html;
  MarkupWriter writer(sValue, dict, bLoadImages);
  writer.KeepAsTyped(std::move(unpaired));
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
  TMarkupText m(TRefs::Decoded, smileyChars);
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
