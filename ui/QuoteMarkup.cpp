#include "ui/QuoteMarkup.h"

#include <vector>

#include "engine/JOXMarkup.h"
#include "engine/JOXParse.h"
#include "platform/Cp1251.h"

namespace {
std::string S(std::string_view s) { return std::string(s); }
}  // namespace

namespace reply {

std::string GetQuotSexStr(TSexEnum sex) {
  switch (sex) {
    case seMale:
      return S("написал"_cp);
    case seFemale:
      return S("написала"_cp);
    default:
      return {};
  }
}

namespace {

// Shown text as markup that shows it so, put between tags: what the forum's markup would read
// in it is written as a reference (ForumReadsMarkupAt: what follows the text begins with a tag,
// so a '[' the text leaves open reads nothing after it), a line break only when it is not
// shown as one.
enum class TShownText {
  Typed,     // as typed (a nick): a shown '&' that would begin a reference becomes "&#38;"
  FromView,  // a selection of the viewer: its references already written ("&#N;", "&#38;" for a
             // shown '&' that would begin one), its line breaks shown
};
std::string ShownTextMarkup(std::string_view text, TShownText from) {
  const bool fromView = from == TShownText::FromView;
  // A '[' is written as a reference where the forum would read a tag from it in what is
  // written: where a ']' comes before any '[' or line break written as itself. Decided from the
  // end, so that a later '[' written as a reference no longer ends the search of an earlier one.
  std::vector<bool> opensTag(text.size());
  for (std::size_t i = text.size(), next = 0; i-- > 0;) {
    const char c = text[i];
    if (c == ']') next = ']';
    else if ((c == '\r' || c == '\n') && fromView) next = c;
    else if (c == '[' && !(opensTag[i] = next == ']')) next = c;
  }
  auto readAsMarkup = [&](std::size_t i) {
    if (text[i] == '\r' || text[i] == '\n') return !fromView;
    if (text[i] == '[') return static_cast<bool>(opensTag[i]);
    return ForumReadsMarkupAt(text, i);
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t ref = text[i] == '&' ? cp1251::decimalRefAt(text, i) : 0;
    if (ref && fromView) {
      // The reference stands; a smiley code its ';' would begin is broken by what follows.
      out.append(text.substr(i, ref));
      i += ref - 1;
      if (i + 1 < text.size() && ForumReadsMarkupAt(text, i)) {
        ++i;
        cp1251::appendRef(out, cp1251::toUnicode(static_cast<unsigned char>(text[i])));
      }
    } else if (ref) {
      out += "&#38;";  // what follows it is text
    } else if (readAsMarkup(i)) {
      cp1251::appendRef(out, cp1251::toUnicode(static_cast<unsigned char>(text[i])));
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string ShownNameMarkup(std::string_view name) { return ShownTextMarkup(name, TShownText::Typed); }

std::string SelectionMarkup(std::string_view selection) { return ShownTextMarkup(selection, TShownText::FromView); }

std::string MakeQuoteText(TQuoteKind kind, std::string_view author, TSexEnum sex, std::string_view link,
                          std::string_view text) {
  const std::string a = ShownNameMarkup(author), verb = GetQuotSexStr(sex), l(link), t(text);
  switch (kind) {
    case TQuoteKind::Plain:
      return "[quote]" + t + "[/quote]";
    case TQuoteKind::NamedWithLink:
      // An empty link text leaves the forum nothing to show as a link.
      return "[quote][b]" + a + "[/b] [URL=" + l + "]" + (verb.empty() ? S("написал(а)"_cp) : verb) + "[/URL]: " + t +
             "[/quote]";
    case TQuoteKind::Named:
    case TQuoteKind::All:
      return "[quote][b]" + a + "[/b] " + verb + ": " + t + "[/quote]";
  }
  return {};
}

std::string NickText(std::string_view author) { return "[b]" + ShownNameMarkup(author) + "[/b]"; }

}  // namespace reply

namespace pmmsg {

std::string GetQuotSexStr(TSexEnum sex) {
  const std::string verb = reply::GetQuotSexStr(sex);
  return verb.empty() ? verb : " " + verb;
}

std::string MakeQuoteText(bool bWithAuthor, std::string_view nick, TSexEnum sex, std::string_view text) {
  if (!bWithAuthor) return MessageMarkup(reply::MakeQuoteText(reply::TQuoteKind::Plain, {}, seUndefined, {}, text));
  return MessageMarkup("[quote][b]" + reply::ShownNameMarkup(nick) + "[/b]" + GetQuotSexStr(sex) + ": " +
                       std::string(text) + "[/quote]");
}

}  // namespace pmmsg
