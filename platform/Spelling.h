#pragma once
// Spelling suggestions for Russian text through Hunspell and Debian's ru_RU dictionary.
// Words go in and suggestions come out as cp1251; the dictionary's own encoding is met
// only inside. A word counts as misspelt only when Hunspell rejects it AND offers at least
// one suggestion, so names and foreign words it knows nothing about pass.
// Tokens without a single Cyrillic letter (markup such as "COLOR=", numbers, Latin words)
// are never reported: the dictionary cannot judge them.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class Hunspell;

namespace spelling {

class TSpelling {
 public:
  // The system's ru_RU dictionary (searched in the usual hunspell folders).
  TSpelling();
  // A given dictionary pair; tests use it for a missing one.
  TSpelling(std::string affPath, std::string dicPath);
  ~TSpelling();
  TSpelling(const TSpelling&) = delete;
  TSpelling& operator=(const TSpelling&) = delete;

  // Loads the dictionary on first use; false ("cannot check") when it cannot be loaded.
  bool CanCheck();
  // True when the word is to be reported; its suggestions (cp1251, in Hunspell's order)
  // go to *suggestions when given. Always false when the dictionary cannot be loaded.
  bool IsMisspelt(std::string_view word, std::vector<std::string>* suggestions = nullptr);
  // Accepts the word, in any letter case, for the rest of the run (nothing is written
  // to the dictionary files).
  void AddWord(std::string_view word);

 private:
  bool StartLocked();
  bool ToDict(std::string_view cp, std::string& out) const;
  bool FromDict(const std::string& dict, std::string& out) const;

  std::mutex fLock;  // Hunspell is not re-entrant
  std::string fAffPath, fDicPath;
  bool fTried = false;
  std::unique_ptr<Hunspell> fHunspell;
  enum class Enc { Utf8, Cp1251, Other } fEnc = Enc::Utf8;
  std::string fEncName;  // iconv name when fEnc is Other
};

// The process-wide checker: made on first use and kept for the run.
TSpelling& Speller();

// True when the cp1251 text holds a Cyrillic letter.
bool HasCyrillic(std::string_view word);

}  // namespace spelling
