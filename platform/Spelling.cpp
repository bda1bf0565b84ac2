/*
 * Checks the spelling of cp1251 words against a Hunspell dictionary. The constructor only picks
 * the .aff/.dic pair. The dictionary itself is loaded once, under fLock, at the first call of any
 * public method, and that load also settles how words are converted to and from the dictionary's
 * encoding. Conversion goes through the cp1251 tables for UTF-8, is a plain copy for cp1251, and
 * uses iconv for any other encoding.
 */
#include "platform/Spelling.h"

#include <hunspell/hunspell.hxx>
#include <iconv.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Cp1251.h"

namespace spelling {

namespace {

// The folders are tried in this order; the first that holds both readable files is used.
const char* const kDictFolders[] = {"/usr/share/hunspell/", "/usr/share/myspell/", "/usr/share/myspell/dicts/"};

bool Readable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

// iconv over a whole string; false when a character cannot be converted.
bool Iconv(const char* to, const char* from, std::string_view in, std::string& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.clear();
  // The whole text is converted in one iconv call with room for four bytes per input byte. Output
  // that does not fit, or an unconvertible byte, makes the call fail.
  std::string buf(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = buf.data();
  size_t dstLeft = buf.size();
  bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1) && srcLeft == 0;
  iconv_close(cd);
  if (ok) out.assign(buf.data(), buf.size() - dstLeft);
  return ok;
}

}  // namespace

bool HasCyrillic(std::string_view word) {
  for (unsigned char c : word) {
    // Each byte is mapped to Unicode and tested against the Cyrillic block U+0400–U+04FF.
    char16_t u = cp1251::toUnicode(c);
    if (u >= 0x0400 && u <= 0x04FF) return true;
  }
  return false;
}

// When no folder matches, both paths stay empty and StartLocked refuses to load.
TSpelling::TSpelling() {
  for (const char* dir : kDictFolders) {
    std::string aff = std::string(dir) + "ru_RU.aff", dic = std::string(dir) + "ru_RU.dic";
    if (Readable(aff) && Readable(dic)) {
      fAffPath = aff;
      fDicPath = dic;
      return;
    }
  }
}

TSpelling::TSpelling(std::string affPath, std::string dicPath)
    : fAffPath(std::move(affPath)), fDicPath(std::move(dicPath)) {}

TSpelling::~TSpelling() = default;

bool TSpelling::StartLocked() {
  // Only one attempt is made per object: fTried is set before any check, so a failed load is never
  // retried. The caller must hold fLock.
  if (fTried) return fHunspell != nullptr;
  fTried = true;
  if (fAffPath.empty() || !Readable(fAffPath) || !Readable(fDicPath)) return false;
  auto h = std::make_unique<Hunspell>(fAffPath.c_str(), fDicPath.c_str());
  // The encoding name is upper-cased before the comparisons. Unknown names must pass a trial iconv
  // conversion; if that fails, h is freed on return and checking stays off.
  std::string enc = cp1251::upperStr(h->get_dict_encoding());
  if (enc == "UTF-8" || enc == "UTF8") {
    fEnc = Enc::Utf8;
  } else if (enc == "CP1251" || enc == "MICROSOFT-CP1251" || enc == "WINDOWS-1251") {
    fEnc = Enc::Cp1251;
  } else {
    fEnc = Enc::Other;
    fEncName = enc;
    std::string probe;
    if (!Iconv(fEncName.c_str(), "CP1251", "a", probe)) return false;  // an encoding iconv does not know
  }
  fHunspell = std::move(h);
  return true;
}

bool TSpelling::ToDict(std::string_view cp, std::string& out) const {
  switch (fEnc) {
    case Enc::Utf8: out = cp1251::toUtf8(cp); return true;
    case Enc::Cp1251: out.assign(cp); return true;
    case Enc::Other: return Iconv(fEncName.c_str(), "CP1251", cp, out);
  }
  return false;
}

bool TSpelling::FromDict(const std::string& dict, std::string& out) const {
  switch (fEnc) {
    case Enc::Utf8: {
      bool lossy = false;
      // A lossy conversion means some character has no cp1251 form, and the caller drops that
      // suggestion.
      out = cp1251::fromUtf8(dict, '?', &lossy);
      return !lossy;
    }
    case Enc::Cp1251: out = dict; return true;
    case Enc::Other: return Iconv("CP1251", fEncName.c_str(), dict, out);
  }
  return false;
}

bool TSpelling::CanCheck() {
  std::lock_guard<std::mutex> g(fLock);
  return StartLocked();
}

bool TSpelling::IsMisspelt(std::string_view word, std::vector<std::string>* suggestions) {
  if (suggestions) suggestions->clear();
  // The empty and non-Cyrillic cases return before taking the lock.
  if (word.empty() || !HasCyrillic(word)) return false;
  std::lock_guard<std::mutex> g(fLock);
  if (!StartLocked()) return false;
  std::string w;
  // A word that cannot be put into the dictionary's encoding is treated as correct.
  if (!ToDict(word, w)) return false;
  if (fHunspell->spell(w)) return false;
  std::vector<std::string> found;
  for (const std::string& s : fHunspell->suggest(w)) {
    std::string cp;
    // A suggestion that code page 1251 cannot hold could not be put into the text.
    if (FromDict(s, cp) && !cp.empty()) found.push_back(std::move(cp));
  }
  // A rejected word with no usable suggestion is not reported, and *suggestions stays cleared.
  if (found.empty()) return false;
  if (suggestions) *suggestions = std::move(found);
  return true;
}

void TSpelling::AddWord(std::string_view word) {
  if (word.empty()) return;
  std::lock_guard<std::mutex> g(fLock);
  if (!StartLocked()) return;
  // The lower-case form makes Hunspell accept every letter case of the word.
  std::string w;
  if (ToDict(cp1251::lowerStr(word), w)) fHunspell->add(w);
  if (ToDict(word, w)) fHunspell->add(w);
}

TSpelling& Speller() {
  // The function-local static is built once even under concurrent first calls; building it only
  // searches for the files.
  static TSpelling instance;
  return instance;
}

}  // namespace spelling
