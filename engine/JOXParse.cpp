#include "engine/JOXParse.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/JOXMarkup.h"
#include "platform/Cp1251.h"
#include "platform/HtmlRefs.h"
#include "platform/Rtl.h"

// ---------------------------------------------------------------- text sources

TAbstractTextSource::~TAbstractTextSource() = default;

std::string_view TAbstractTextSource::Refill() {
  for (;;) {
    if (fOnStack) {
      fStack.pop_back();  // the top has run dry
      if (!fStack.empty()) {
        Pending& t = fStack.back();
        fCur = t.text.data() + t.pos;
        fEnd = t.text.data() + t.text.size();
      } else {
        fOnStack = false;
        fCur = fBaseCur;
        fEnd = fBaseEnd;
      }
      if (fCur != fEnd) return {fCur, static_cast<std::size_t>(fEnd - fCur)};
      continue;
    }
    std::string_view c = NextChunk();
    if (c.empty()) {
      fCur = fEnd = nullptr;
      return {};
    }
    fCur = c.data();
    fEnd = c.data() + c.size();
    return c;
  }
}

void TAbstractTextSource::PushBack(std::string_view s) {
  if (fOnStack) {
    Pending& t = fStack.back();
    t.pos = static_cast<std::size_t>(fCur - t.text.data());
  } else {
    fBaseCur = fCur;
    fBaseEnd = fEnd;
  }
  fStack.push_back(Pending{std::string(s), 0});
  fOnStack = true;
  // Pointers into older entries may have moved with the vector; only positions are kept.
  fCur = fStack.back().text.data();
  fEnd = fCur + fStack.back().text.size();
}

bool TAbstractTextSource::HasNext() { return !Window().empty(); }

char TAbstractTextSource::GetNextChar() {
  std::string_view w = Window();
  if (w.empty()) return 0;
  Advance(1);
  return w[0];
}

TStringTextSource::TStringTextSource(std::string s) : fValue(std::move(s)), fText(fValue) { fStableChunks = true; }

std::unique_ptr<TStringTextSource> TStringTextSource::View(std::string_view s) {
  return std::unique_ptr<TStringTextSource>(new TStringTextSource(ViewTag{}, s));
}

std::string_view TStringTextSource::NextChunk() {
  if (fHandedOut) return {};
  fHandedOut = true;
  return fText;
}

TFileTextSource::TFileTextSource(std::string_view fileName)
    : fFile(std::make_unique<TFileStream>(fileName)) {}

TFileTextSource::~TFileTextSource() = default;

std::string_view TFileTextSource::NextChunk() {
  constexpr std::size_t kChunk = 64 * 1024;
  fChunk.resize(kChunk);
  std::size_t n = fFile->Read(fChunk.data(), kChunk);
  return {fChunk.data(), n};
}

// ---------------------------------------------------------------- tag reader

void ReadToNextTag(TAbstractTextSource& f, std::string& buf, std::string& sTag) {
  sTag.clear();
  bool inTag = false;
  for (;;) {
    std::string_view w = f.Window();
    if (w.empty()) return;
    if (!inTag) {
      const void* p = std::memchr(w.data(), '<', w.size());
      if (!p) {
        buf.append(w);
        f.Advance(w.size());
        continue;
      }
      std::size_t n = static_cast<std::size_t>(static_cast<const char*>(p) - w.data());
      buf.append(w.data(), n);
      f.Advance(n + 1);
      sTag.assign(1, '<');
      inTag = true;
      continue;
    }
    std::size_t start = 0;
    for (std::size_t i = 0; i < w.size(); ++i) {
      char c = w[i];
      if (c == '>') {
        sTag.append(w.data() + start, i + 1 - start);
        f.Advance(i + 1);
        return;
      }
      if (c == '<') {
        // Not a tag after all: what was collected is text, and a new tag starts here.
        sTag.append(w.data() + start, i - start);
        buf += sTag;
        sTag.assign(1, '<');
        start = i + 1;
      } else if (c == '\0') {
        sTag.append(w.data() + start, i - start);
        start = i + 1;
      }
    }
    sTag.append(w.data() + start, w.size() - start);
    f.Advance(w.size());
  }
}

namespace {
// A tag text that the reader can only ever read as itself: '<', then no '<', '>' or NUL, then '>'.
bool IsPlainTag(std::string_view t) {
  if (t.size() < 2 || t.front() != '<' || t.back() != '>') return false;
  for (std::size_t i = 1; i + 1 < t.size(); ++i)
    if (t[i] == '<' || t[i] == '>' || t[i] == '\0') return false;
  return true;
}

// The first '<' of w: fields are short, so a plain loop before handing over to memchr.
inline const char* FindLt(std::string_view w) {
  const std::size_t head = w.size() < 24 ? w.size() : 24;
  for (std::size_t i = 0; i < head; ++i)
    if (w[i] == '<') return w.data() + i;
  if (head == w.size()) return nullptr;
  return static_cast<const char*>(std::memchr(w.data() + head, '<', w.size() - head));
}

bool StartsWith(const char* p, std::size_t avail, std::string_view t) {
  if (avail < t.size()) return false;
  for (std::size_t i = 0; i < t.size(); ++i)
    if (p[i] != t[i]) return false;
  return true;
}
}  // namespace

bool ReadToTag(TAbstractTextSource& f, std::string_view TAG, std::string& buf, bool bIgnoreOther) {
  const bool plain = IsPlainTag(TAG);
  if (plain && bIgnoreOther) {
    // Every occurrence of a plain tag text is read as that tag, and what comes before it
    // reaches buf unchanged unless it holds NUL bytes (dropped inside tags): one search.
    std::string_view w = f.Window();
    std::size_t q = w.find(TAG);
    if (q != std::string_view::npos && !std::memchr(w.data(), '\0', q)) {
      buf.append(w.data(), q);
      f.Advance(q + TAG.size());
      return true;
    }
  }
  std::string tag;
  for (;;) {
    // Fast path: when the text at the next '<' is TAG itself, that is the tag read.
    std::string_view w = f.Window();
    if (w.empty()) return false;
    const char* lt = FindLt(w);
    if (!lt) {
      buf.append(w);
      f.Advance(w.size());
      continue;
    }
    std::size_t n = static_cast<std::size_t>(lt - w.data());
    buf.append(w.data(), n);
    f.Advance(n);
    if (plain && StartsWith(w.data() + n, w.size() - n, TAG)) {
      f.Advance(TAG.size());
      return true;
    }
    ReadToNextTag(f, buf, tag);
    if (tag.empty()) return false;
    if (tag == TAG) return true;
    buf += tag;
    if (!bIgnoreOther) return false;
  }
}

bool ReadFieldTo(TAbstractTextSource& f, std::string_view TAG, std::string& scratch, std::string_view& field) {
  std::string_view w = f.Window();
  if (f.WindowIsStable() && IsPlainTag(TAG)) {
    const char* lt = FindLt(w);
    if (lt && StartsWith(lt, static_cast<std::size_t>(w.data() + w.size() - lt), TAG)) {
      std::size_t n = static_cast<std::size_t>(lt - w.data());
      field = w.substr(0, n);
      f.Advance(n + TAG.size());
      return true;
    }
  }
  scratch.clear();
  bool ok = ReadToTag(f, TAG, scratch, false);
  field = scratch;
  return ok;
}

namespace {
// The '<' bytes of the 64 bytes at p (fewer before end), one bit each.
uint64_t LtMask(const char* p, const char* end) {
#if defined(__SSE2__)
  if (end - p >= 64) {
    const __m128i lt = _mm_set1_epi8('<');
    uint64_t m = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      m |= uint64_t(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lt)))) << (16 * k);
    }
    return m;
  }
#endif
  uint64_t m = 0;
  const std::size_t n = end - p < 64 ? static_cast<std::size_t>(end - p) : 64;
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] == '<') m |= uint64_t(1) << i;
  return m;
}
}  // namespace

TRecordReader::TRecordReader(std::initializer_list<std::string_view> tags)
    : fTags(tags), fScratch(tags.size()), fFields(tags.size()) {
  fPlain = std::all_of(fTags.begin(), fTags.end(), IsPlainTag);
  for (std::string_view t : fTags) {
    TTagWord w;
    if (t.size() <= 8) {
      unsigned char ones[8] = {};
      std::memset(ones, 0xFF, t.size());
      std::memcpy(&w.bytes, t.data(), t.size());
      std::memcpy(&w.mask, ones, sizeof ones);
    }
    fTagWords.push_back(w);
  }
}

bool TRecordReader::TagAt(std::size_t i, const char* lt, const char* end) const {
  const TTagWord& w = fTagWords[i];
  if (w.mask && end - lt >= 8) {
    uint64_t v;
    std::memcpy(&v, lt, 8);
    return ((v ^ w.bytes) & w.mask) == 0;
  }
  return StartsWith(lt, static_cast<std::size_t>(end - lt), fTags[i]);
}

inline const char* TRecordReader::NextLt() {
  while (!fMask) {
    if (fScanEnd - fBlock <= 64) return nullptr;
    fBlock += 64;
    fMask = LtMask(fBlock, fScanEnd);
  }
  const char* lt = fBlock + __builtin_ctzll(fMask);
  fMask &= fMask - 1;
  return lt;
}

bool TRecordReader::Read(TAbstractTextSource& f) {
  const std::size_t n = fTags.size();
  if (fPlain && f.WindowIsStable()) {
    // The usual record: every field ends at its first '<', which opens the field's tag.
    // The '<' bytes are found ahead, a block at a time, so no field waits for the search
    // that ends the one before; what was found stays good while the source's text starts
    // where the last record read this way ended.
    const std::string_view w = f.Window();
    const char* p = w.data();
    const char* const end = p + w.size();
    if (&f != fSource || p != fNext || end != fScanEnd || !p) {
      fSource = &f;
      fBlock = p;
      fScanEnd = end;
      fMask = p ? LtMask(p, end) : 0;
    }
    std::size_t i = 0;
    for (; i < n; ++i) {
      const std::string_view tag = fTags[i];
      const char* lt = NextLt();
      // A plain tag holds no other '<': the next one found is the first after it.
      if (!lt || !TagAt(i, lt, end)) break;
      fFields[i] = {p, static_cast<std::size_t>(lt - p)};
      p = lt + tag.size();
    }
    if (i == n) {
      f.Advance(static_cast<std::size_t>(p - w.data()));
      fNext = p;
      return true;
    }
    fNext = nullptr;
  }
  // Anything else (and text that does not stay) field by field, as the reading steps read it.
  for (std::size_t i = 0; i < n; ++i)
    if (!ReadFieldTo(f, fTags[i], fScratch[i], fFields[i])) return false;
  return true;
}

bool ReadToTagEx(TAbstractTextSource& f, std::string_view TAG, std::string& buf, bool bIgnoreOther,
                 std::string& buf1) {
  std::string tag;
  ReadToNextTag(f, buf, tag);
  if (tag.empty()) return false;
  if (tag == TAG) return true;
  buf1 = tag;
  if (!bIgnoreOther) return false;
  return ReadToTag(f, TAG, buf1, true);
}

bool TagIs(std::string_view sTag, std::string_view TAG_PATTERN) {
  std::string_view name = sTag.size() < 2 ? std::string_view() : sTag.substr(1, sTag.size() - 2);
  std::size_t blank = name.find(' ');
  if (blank != std::string_view::npos) name = name.substr(0, blank);
  return cp1251::sameText(name, TAG_PATTERN);
}

// ---------------------------------------------------------------- entities

namespace {

bool EqualsLower(std::string_view name, std::string_view lowerWord) {
  if (name.size() != lowerWord.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (cp1251::lower(name[i]) != lowerWord[i]) return false;
  return true;
}

// Titles, nicks and names: the references a page of the forum shows there, each as its cp1251
// byte ('?' where there is none); names in any case, "&nbsp;" as two blanks, "&copy;" as "(c)".
void DecodeEntitiesTo(std::string_view s, std::string& out) {
  out.clear();
  out.reserve(s.size());
  htmlref::Walk(
      s, [&](std::string_view run) { out.append(run); },
      [&](const htmlref::TRefScan& ref, std::string_view raw) {
        const std::string_view name = ref.Name();
        switch (ref.Result()) {
          case htmlref::TRefScan::kDecimal:
          case htmlref::TRefScan::kHex: {
            const unsigned long v = ref.Number();
            if (v == 0 || v > 0x10FFFF) {
              out += '?';
            } else if (htmlref::ShownNumeric(v) < 0) {
              out.append(raw);  // a control character shows as written
            } else {
              // The character a browser shows for the number, as its cp1251 byte.
              const int b = cp1251::fromUnicode(htmlref::NumericChar(static_cast<char32_t>(v)));
              out += b >= 0 ? static_cast<char>(b) : '?';
            }
            return;
          }
          case htmlref::TRefScan::kName:
            if (EqualsLower(name, "quot")) out += '"';
            else if (EqualsLower(name, "gt")) out += '>';
            else if (EqualsLower(name, "lt")) out += '<';
            else if (EqualsLower(name, "amp")) out += '&';
            else if (EqualsLower(name, "nbsp")) out += "  ";
            else if (EqualsLower(name, "copy")) out += "(c)";
            else out.append(raw);
            return;
          case htmlref::TRefScan::kText:
            out.append(raw);
            return;
        }
      });
}

// Characters the forum's markup reads whatever the smileys: a bracket opens or ends a tag, a
// line break breaks the line, a tab is a wide blank.
constexpr std::string_view kMarkupChars = "[]\n\t";

}  // namespace

TMarkupText::TMarkupText(TRefs refs, std::string_view smileyChars, TMarkupUse use)
    : fRefs(refs), fUse(use), fSmileyChars(smileyChars) {}

void TMarkupText::Shown(std::string_view text) {
  fOut.append(text);
  fShown.append(text.size(), '\1');
}

void TMarkupText::Verbatim(std::string_view text) {
  fOut.append(text);
  fShown.append(text.size(), '\0');
}

void TMarkupText::Ref(char32_t cp) {
  std::string ref;
  cp1251::appendRef(ref, cp);
  Verbatim(ref);
}

void TMarkupText::Run(std::string_view text) {
  if (fUse != TMarkupUse::Quote) {
    Shown(text);
    return;
  }
  // Its ']' is the one to write as a reference: a '[' that stays text keeps an earlier '[' from
  // reaching a later ']', as it did in the post.
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = text.substr(i);
    const std::size_t len = cp1251::sameText(rest.substr(0, 7), "[quote]")    ? 7
                            : cp1251::sameText(rest.substr(0, 8), "[/quote]") ? 8
                                                                               : 0;
    if (len) {
      Shown(text.substr(from, i + len - 1 - from));
      Ref(']');
      from = i + len;
    }
  }
  Shown(text.substr(from));
}

bool TMarkupText::MayBeMarkup(char c) const {
  return kMarkupChars.find(c) != std::string_view::npos || fSmileyChars.find(c) != std::string_view::npos;
}

void TMarkupText::ShownChar(char c, char32_t cp) {
  if (MayBeMarkup(c)) {
    Ref(cp);
  } else {
    if (c == '&') fAmps.push_back(fOut.size());
    Shown(std::string_view(&c, 1));
  }
}

void TMarkupText::ShownCodePoint(char32_t cp) {
  const bool character = cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
  if (const int b = character ? cp1251::fromUnicode(cp) : -1; b >= 0) ShownChar(static_cast<char>(b), cp);
  else Ref(cp);  // outside the code page, or no character: the thread's '?'
}

void TMarkupText::Literal(std::string_view raw) {
  // Its '&' is shown as it stands.
  fAmps.push_back(fOut.size());
  Shown(raw);
}

void TMarkupText::Text(std::string_view s) {
  htmlref::Walk(
      s, [this](std::string_view run) { Run(run); },
      [this](const htmlref::TRefScan& ref, std::string_view raw) {
        switch (ref.Result()) {
          case htmlref::TRefScan::kDecimal: {
            if (fRefs == TRefs::Held && ref.Semicolon()) {
              Verbatim(raw);  // as the forum holds it
              return;
            }
            const long c = htmlref::ShownNumeric(ref.Number());
            const std::size_t at = fOut.size();
            if (c < 0) Literal(raw);
            else if (ref.Number() == '\t') ShownChar('\t', '\t');  // shown as a blank, but a tab to the markup
            else ShownCodePoint(static_cast<char32_t>(c));
            if (c >= 0 && fOut.size() == at + 1) fDecoded.emplace_back(at, static_cast<char32_t>(ref.Number()));
            return;
          }
          case htmlref::TRefScan::kName: {
            const std::string_view dec = htmlref::Named(ref.Name());
            if (dec.empty()) {
              Literal(raw);
            } else if (dec.size() == 1 && static_cast<unsigned char>(dec[0]) >= 160) {
              ShownCodePoint(static_cast<unsigned char>(dec[0]));  // a Latin-1 name stands for its code point
            } else {
              for (char c : dec) ShownChar(c, cp1251::toUnicode(static_cast<unsigned char>(c)));
            }
            return;
          }
          case htmlref::TRefScan::kHex:  // not read: shown as written
          case htmlref::TRefScan::kText:
            Literal(raw);
            return;
        }
      });
}

void TMarkupText::Address(std::string_view s) {
  htmlref::Walk(
      s, [this](std::string_view run) { Verbatim(run); },
      [this](const htmlref::TRefScan& ref, std::string_view raw) {
        // The characters of the code page as themselves; anything else as it came.
        long c = -1;
        if (ref.Result() == htmlref::TRefScan::kDecimal) {
          c = htmlref::ShownNumeric(ref.Number());
        } else if (ref.Result() == htmlref::TRefScan::kName) {
          const std::string_view dec = htmlref::Named(ref.Name());
          if (dec.size() == 1 && static_cast<unsigned char>(dec[0]) >= 160) c = static_cast<unsigned char>(dec[0]);
          else if (!dec.empty()) {
            Verbatim(dec);
            return;
          }
        }
        const int b = c < 0 ? -1 : cp1251::fromUnicode(static_cast<char32_t>(c));
        const char byte = static_cast<char>(b);
        Verbatim(b >= 0 ? std::string_view(&byte, 1) : raw);
      });
}

void TMarkupText::Markup(std::string_view markup) { Verbatim(markup); }

std::string TMarkupText::Take() {
  // Between a '[' and the ']' that ends it the forum reads every character for a tag's name
  // and value: a number written as its character there could make a tag of text, so it stays
  // the reference it came as.
  std::vector<char32_t> asRef(fOut.size(), 0);
  std::size_t d = 0;
  for (std::size_t i = fOut.find('['); i != std::string::npos && d < fDecoded.size(); i = fOut.find('[', i + 1)) {
    const std::size_t j = ForumTagEnd(fOut, i);
    if (j == std::string::npos) continue;
    while (d < fDecoded.size() && fDecoded[d].first < i) ++d;
    for (; d < fDecoded.size() && fDecoded[d].first < j; ++d) asRef[fDecoded[d].first] = fDecoded[d].second;
    i = j;
  }
  std::string out;
  out.reserve(fOut.size() + fAmps.size() * 4);
  auto put = [&](std::size_t k, bool textAfterAmp) {
    if (asRef[k]) cp1251::appendRef(out, asRef[k]);
    else if (textAfterAmp && fShown[k] && ForumReadsMarkupAt(fOut, k)) cp1251::appendRef(out, static_cast<unsigned char>(fOut[k]));
    else out += fOut[k];
  };
  std::size_t a = 0;  // the next of fAmps
  for (std::size_t k = 0; k < fOut.size();) {
    while (a < fAmps.size() && fAmps[a] < k) ++a;
    // A '&' shown as it stands that the forum would read as a reference with what follows it
    // is written "&#38;", so that the forum shows it as it stands.
    const std::size_t len = a < fAmps.size() && fAmps[a] == k ? cp1251::decimalRefAt(fOut, k) : 0;
    if (!len) {
      put(k++, false);
      continue;
    }
    out += "&#38;";
    // What followed it is text now, which the forum reads for smileys: a ';' of the text
    // could begin one.
    for (std::size_t e = k + len, i = k + 1; i < e; ++i) put(i, true);
    k += len;
  }
  fOut.clear();
  fShown.clear();
  fAmps.clear();
  fDecoded.clear();
  return out;
}

std::string HTMLString2Visible(std::string_view s) {
  std::string out;
  HTMLString2VisibleTo(s, out);
  return out;
}

void HTMLString2VisibleTo(std::string_view s, std::string& out) { DecodeEntitiesTo(s, out); }

namespace {
// The "&lt;" or "&gt;" at s[i] that the message script writes for a '<' or '>': its length, else 0.
std::size_t ScriptEscapeAt(std::string_view s, std::size_t i) {
  return s.compare(i, 4, "&lt;") == 0 || s.compare(i, 4, "&gt;") == 0 ? 4 : 0;
}
}  // namespace

std::size_t AppendMessageAmp(std::string& out, std::string_view s, std::size_t i) {
  std::size_t n = cp1251::decimalRefAt(s, i);
  if (!n) n = ScriptEscapeAt(s, i);
  if (n) {
    out.append(s.substr(i, n));
    return n;
  }
  out += "&amp;";  // whatever follows: a tag's output could make a reference of it
  return 1;
}

std::string MessageMarkup(std::string_view markup) {
  std::string out;
  out.reserve(markup.size());
  for (std::size_t i = 0; i < markup.size(); ++i) {
    if (ScriptEscapeAt(markup, i)) out += "&#38;";
    else out += markup[i];
  }
  return out;
}

std::string MessageTextHtml(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t a = s.find('&', i);
    out.append(s.substr(i, a == std::string_view::npos ? std::string_view::npos : a - i));
    if (a == std::string_view::npos) break;
    i = a + AppendMessageAmp(out, s, a);
  }
  return out;
}

std::string HTMLString2Markup(std::string_view s, std::string_view smileyChars) {
  TMarkupText m(TRefs::Decoded, smileyChars);
  m.Text(s);
  return m.Take();
}

std::string HTMLString2HeldMarkup(std::string_view s, std::string_view smileyChars) {
  TMarkupText m(TRefs::Held, smileyChars);
  m.Text(s);
  return m.Take();
}

namespace {

bool IsTagStart(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return c == '/' || c == '!' || c == '?' || (u < 0x80 && std::isalpha(u));
}

// Tags after which the next word starts on a new line (or in a new cell).
bool BreaksWords(std::string_view tag) {
  std::size_t i = tag.size() > 1 && tag[1] == '/' ? 2 : 1;
  std::size_t j = i;
  while (j < tag.size() && std::isalnum(static_cast<unsigned char>(tag[j]))) ++j;
  const std::string_view name = tag.substr(i, j - i);
  static constexpr std::string_view kBreaking[] = {"br", "p", "div", "li", "tr", "td", "th",
                                                   "hr", "blockquote", "table", "ul", "ol"};
  for (std::string_view b : kBreaking)
    if (EqualsLower(name, b)) return true;
  return false;
}

}  // namespace

std::string PostVisibleText(std::string_view s) {
  std::string text;
  text.reserve(s.size());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const void* p = std::memchr(s.data() + i, '<', n - i);
    const std::size_t lt = p ? static_cast<std::size_t>(static_cast<const char*>(p) - s.data()) : n;
    text.append(s.data() + i, lt - i);
    if (lt >= n) break;
    if (lt + 1 >= n || !IsTagStart(s[lt + 1])) {  // a '<' that opens no tag is text
      text += '<';
      i = lt + 1;
      continue;
    }
    if (s.substr(lt, 4) == "<!--") {
      const std::size_t end = s.find("-->", lt + 4);
      i = end == std::string_view::npos ? n : end + 3;
      continue;
    }
    // The tag ends at the first '>' outside a quoted attribute value.
    std::size_t j = lt + 1;
    char quote = 0;
    for (; j < n; ++j) {
      const char c = s[j];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    const std::size_t end = j < n ? j + 1 : n;
    if (BreaksWords(s.substr(lt, end - lt)) && !text.empty() && text.back() != ' ') text += ' ';
    i = end;
  }
  return CollapseBlanks(HTMLString2Visible(text));
}

std::string CollapseBlanks(std::string_view s) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' ||
           static_cast<unsigned char>(c) == 0xA0;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!blank(s[i])) out += s[i];
    else if (i == 0 || !blank(s[i - 1])) out += ' ';
  }
  return out;
}

std::string NickToHTML(std::string_view sValue) {
  std::string out;
  out.reserve(sValue.size());
  for (char c : sValue) {
    switch (c) {
      case '!': out += "&#33;"; break;
      case '\'': out += "&#39;"; break;
      case '$': out += "&#036;"; break;
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string RemoveSQLSpan(std::string_view sValue) {
  auto f = TStringTextSource::View(sValue);
  std::string out, tag;
  out.reserve(sValue.size());
  for (;;) {
    ReadToNextTag(*f, out, tag);
    if (tag.empty()) break;
    if (!TagIs(tag, "span") && !TagIs(tag, "/span")) out += tag;
  }
  return out;
}

void ReplaceAll(std::string& sValue, std::string_view sFind, std::string_view sReplace) {
  if (sFind.empty()) return;
  if (sReplace.find(sFind) != std::string_view::npos) {
    // Searching again would never end; one pass instead.
    sValue = rtl::StringReplaceAll(sValue, sFind, sReplace);
    return;
  }
  // One pass per round; a replacement that forms a new occurrence with its neighbours
  // is caught by the next round, so no occurrence is left, as with searching again.
  while (sValue.find(sFind) != std::string::npos) sValue = rtl::StringReplaceAll(sValue, sFind, sReplace);
}

void DoReplace(std::string& s, int iFrom, int iTo, std::string_view sWith) {
  if (iFrom < 1) iFrom = 1;
  if (static_cast<std::size_t>(iFrom) > s.size() + 1) iFrom = static_cast<int>(s.size()) + 1;
  std::size_t start = static_cast<std::size_t>(iFrom - 1);
  std::size_t count = iTo < iFrom ? 0 : static_cast<std::size_t>(iTo - iFrom + 1);
  if (count > s.size() - start) count = s.size() - start;
  s.replace(start, count, sWith);
}

void ExtractImagesFromPost(std::string_view sHtml, std::vector<std::string>& list) {
  auto f = TStringTextSource::View(sHtml);
  std::string text, tag;
  for (;;) {
    text.clear();
    ReadToNextTag(*f, text, tag);
    if (tag.empty()) return;
    if (!TagIs(tag, "img")) continue;
    std::size_t p = tag.find("src");
    if (p == std::string::npos) continue;
    std::string rest = rtl::Trim(std::string_view(tag).substr(p + 3));
    if (rest.size() < 2) continue;
    char quote = rest[1];  // after the '='
    std::size_t end = rest.find(quote, 2);
    if (end == std::string::npos) continue;
    list.push_back(rest.substr(2, end - 2));
  }
}

void ParseURLParams(std::string_view sURL, std::vector<std::string>& list) {
  if (sURL.find('=') == std::string_view::npos) return;
  std::size_t q = sURL.find('?');
  std::string_view rest = q == std::string_view::npos ? sURL : sURL.substr(q + 1);
  for (;;) {
    std::size_t amp = rest.find('&');
    list.emplace_back(rest.substr(0, amp));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
}

void ParseNewURLParams(std::string_view sURL, std::vector<std::string>& list) {
  std::string_view rest = sURL;
  std::size_t t = sURL.find("/t/");
  if (t != std::string_view::npos) {
    std::string_view after = sURL.substr(t + 3);
    std::size_t slash = after.find('/');
    SetListValue(list, "t", slash == std::string_view::npos ? std::string_view() : after.substr(0, slash));
    rest = slash == std::string_view::npos ? after : after.substr(slash);
  }
  std::size_t p = rest.find("/p/");
  if (p != std::string_view::npos) {
    std::string_view after = rest.substr(p + 3);
    std::size_t end = after.find('/');
    if (end == std::string_view::npos) end = after.find('?');
    SetListValue(list, "p", after.substr(0, end));
  }
}

std::string StripSlashes(std::string_view value) {
  std::size_t n = value.size();
  while (n > 0 && (value[n - 1] == '/' || value[n - 1] == '\\')) --n;
  return std::string(value.substr(0, n));
}

bool ParseMetaData(std::string_view sURL, std::vector<std::string>& list) {
  auto f = TStringTextSource::View(sURL);
  std::string text, tag;
  bool anyMeta = false;
  for (;;) {
    text.clear();
    ReadToNextTag(*f, text, tag);
    if (tag.empty()) return anyMeta;
    if (!TagIs(tag, "meta")) continue;
    anyMeta = true;
    // The refresh is the meta tag with an address; a charset or other meta before it is not.
    std::string lowered = cp1251::lowerStr(tag);
    std::size_t u = lowered.find("url=");
    if (u == std::string::npos) continue;
    std::string_view after = std::string_view(lowered).substr(u + 4);
    // The address ends with the attribute's value: at the quote that opened it, which a
    // later attribute quoted with the other kind does not change.
    char open = 0;
    for (std::size_t k = 0; k < u; ++k) {
      const char c = lowered[k];
      if (open ? c == open : (c == '"' || c == '\'')) open = open ? 0 : c;
    }
    // An unquoted value ends at a blank or the end of the tag.
    const std::size_t end = open ? after.find(open) : after.find_first_of(" \t\r\n>\"'");
    // An attribute's value: "&amp;" is the '&' between the parameters.
    ParseURLParams(HTMLString2Visible(after.substr(0, end)), list);
    return true;
  }
}

// ---------------------------------------------------------------- name=value lists

namespace {
std::ptrdiff_t IndexOfName(const std::vector<std::string>& list, std::string_view name) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::string_view line = list[i];
    std::size_t eq = line.find('=');
    if (eq != std::string_view::npos && cp1251::sameText(line.substr(0, eq), name))
      return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}
}  // namespace

std::string ListValue(const std::vector<std::string>& list, std::string_view name) {
  std::ptrdiff_t i = IndexOfName(list, name);
  return i < 0 ? std::string() : rtl::ValueOf(list[static_cast<std::size_t>(i)]);
}

void SetListValue(std::vector<std::string>& list, std::string_view name, std::string_view value) {
  std::ptrdiff_t i = IndexOfName(list, name);
  if (value.empty()) {
    if (i >= 0) list.erase(list.begin() + i);
    return;
  }
  std::string line = std::string(name) + "=" + std::string(value);
  if (i >= 0) list[static_cast<std::size_t>(i)] = std::move(line);
  else list.push_back(std::move(line));
}
