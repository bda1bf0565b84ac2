#pragma once
// The quotes the writing windows insert into their editors, as markup that shows the quoted
// text as it was shown: plain C++, no widgets, so that tests and the fuzz targets reach it.
#include <string>
#include <string_view>

#include "engine/JOXTypes.h"

namespace reply {

// "написал", "написала" or empty by the author's sex.
std::string GetQuotSexStr(TSexEnum sex);
enum class TQuoteKind {
  Plain,          // "Цитата"
  Named,          // "Цитата автора"
  NamedWithLink,  // "Цитата автора (со ссылкой на пост)"
  All,            // "Цитировать все": text is the whole post as markup
};
// A name as it is shown, as markup that shows it so, put between tags: a '&' before "#N;" as
// "&#38;", a smiley code, a '[' the name could close, a line break or tab with a reference.
std::string ShownNameMarkup(std::string_view name);
// A selection of the viewer (its references written, its line breaks shown) as markup that
// shows it so: as a name, but line breaks stay.
std::string SelectionMarkup(std::string_view selection);
// The quote inserted into the editor (all cp1251); link is used by NamedWithLink only.
std::string MakeQuoteText(TQuoteKind kind, std::string_view author, TSexEnum sex, std::string_view link,
                          std::string_view text);
// "Ник автора".
std::string NickText(std::string_view author);

}  // namespace reply

namespace pmmsg {

// " написал", " написала" or empty by the author's sex.
std::string GetQuotSexStr(TSexEnum sex);
// "[quote]text[/quote]", or with the author "[quote][b]nick[/b]<verb>: text[/quote]", as markup
// of a message (MessageMarkup).
std::string MakeQuoteText(bool bWithAuthor, std::string_view nick, TSexEnum sex, std::string_view text);

}  // namespace pmmsg
