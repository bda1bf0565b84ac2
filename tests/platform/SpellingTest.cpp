// Spelling with the real Russian dictionary of the system.
#include "platform/Spelling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Cp1251.h"

namespace {

// One loaded dictionary for the whole suite: loading takes a moment.
spelling::TSpelling& Dict() {
  static spelling::TSpelling s;
  return s;
}

bool Contains(const std::vector<std::string>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(Spelling, TheSystemDictionaryLoads) {
  ASSERT_TRUE(Dict().CanCheck()) << "the ru_RU hunspell dictionary is missing (package hunspell-ru)";
  EXPECT_TRUE(spelling::Speller().CanCheck());
  EXPECT_EQ(&spelling::Speller(), &spelling::Speller());
}

TEST(Spelling, CorrectWordsAndForeignTokensAreNeverReported) {
  ASSERT_TRUE(Dict().CanCheck());
  const std::string_view words[] = {
      "привет"_cp, "Привет"_cp, "ПРИВЕТ"_cp, "молоко"_cp, "ёлка"_cp, "елка"_cp, "что-то"_cp, "сообщение"_cp,
      // markup, numbers and Latin words: the dictionary cannot judge them
      "COLOR=", "URL=", "FF0000", "LIST=1", "123", "hello", "Helo",
      // a Cyrillic word Hunspell rejects but has nothing to offer for
      "абвгдежзийк"_cp,
      ""};
  for (std::string_view w : words) {
    std::vector<std::string> sugg{"stale"};
    EXPECT_FALSE(Dict().IsMisspelt(w, &sugg)) << cp1251::toUtf8(w);
    EXPECT_TRUE(sugg.empty()) << cp1251::toUtf8(w);
  }
}

TEST(Spelling, MisspeltWordsAreReportedWithCp1251Suggestions) {
  ASSERT_TRUE(Dict().CanCheck());
  struct Case {
    std::string_view word, expected;
  } cases[] = {
      {"превет"_cp, "привет"_cp},
      {"малоко"_cp, "молоко"_cp},
      {"Малоко"_cp, "Молоко"_cp},  // the letter case of the word is kept
      {"сабщение"_cp, "сообщение"_cp},
  };
  for (const Case& c : cases) {
    std::vector<std::string> sugg;
    EXPECT_TRUE(Dict().IsMisspelt(c.word, &sugg)) << cp1251::toUtf8(c.word);
    EXPECT_TRUE(Contains(sugg, c.expected)) << cp1251::toUtf8(c.word);
    for (const std::string& s : sugg) EXPECT_TRUE(spelling::HasCyrillic(s));
  }
  EXPECT_TRUE(Dict().IsMisspelt("превет"_cp));  // suggestions are optional for the caller
}

TEST(Spelling, AddedWordsAreAcceptedInAnyCase) {
  spelling::TSpelling s;  // its own instance: the added word must not leak into other tests
  ASSERT_TRUE(s.IsMisspelt("малоко"_cp));
  s.AddWord("Малоко"_cp);
  for (std::string_view w : {"малоко"_cp, "Малоко"_cp, "МАЛОКО"_cp}) EXPECT_FALSE(s.IsMisspelt(w)) << cp1251::toUtf8(w);
  EXPECT_TRUE(Dict().IsMisspelt("малоко"_cp));
}

TEST(Spelling, MissingDictionaryMeansCannotCheck) {
  spelling::TSpelling s("/nonexistent/ru_RU.aff", "/nonexistent/ru_RU.dic");
  EXPECT_FALSE(s.CanCheck());
  std::vector<std::string> sugg;
  EXPECT_FALSE(s.IsMisspelt("превет"_cp, &sugg));
  EXPECT_TRUE(sugg.empty());
  s.AddWord("слово"_cp);  // harmless
  EXPECT_FALSE(s.CanCheck());
}

}  // namespace
