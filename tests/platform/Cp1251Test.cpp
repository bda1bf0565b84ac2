/*
 * Checks the cp1251 helpers: the _cp suffix turns a UTF-8 literal into cp1251 bytes at compile
 * time, all 256 byte values survive a trip through UTF-8 or UTF-16 and back, characters with no
 * cp1251 byte are replaced and reported, and the case folding, comparison and search functions
 * handle Cyrillic letters as well as Latin ones.
 */
#include <gtest/gtest.h>

#include "platform/Cp1251.h"

TEST(Cp1251, LiteralsConvertAtCompileTime) {
  static_assert("Канал занят."_cp.size() == 12);
  EXPECT_EQ(std::string("Канал занят."_cp), "\xCA\xE0\xED\xE0\xEB\x20\xE7\xE0\xED\xFF\xF2\x2E");
  EXPECT_EQ(std::string("Ёё№«»—"_cp), "\xA8\xB8\xB9\xAB\xBB\x97");
  EXPECT_EQ(std::string("Сервер занят."_cp), "\xD1\xE5\xF0\xE2\xE5\xF0\x20\xE7\xE0\xED\xFF\xF2\x2E");
}

TEST(Cp1251, RoundTripsEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // The 256-byte string covers every value, control bytes and unassigned positions included, so
  // any byte the converters dropped or altered would break equality.
  EXPECT_EQ(cp1251::fromUtf8(cp1251::toUtf8(all)), all);
  EXPECT_EQ(cp1251::fromUtf16(cp1251::toUtf16(all)), all);
}

TEST(Cp1251, UnmappableCharactersAreReported) {
  bool lossy = false;
  EXPECT_EQ(cp1251::fromUtf8("a\xE4\xB8\xAD" "b", '?', &lossy), "a?b");  // a CJK character
  EXPECT_TRUE(lossy);
  lossy = false;
  EXPECT_EQ(cp1251::fromUtf8("\xD0\x81", '?', &lossy), "\xA8");
  EXPECT_FALSE(lossy);
}

TEST(Cp1251, FoldsCyrillicIncludingYo) {
  EXPECT_EQ(cp1251::upperStr("ёжик abc"_cp), std::string("ЁЖИК ABC"_cp));
  EXPECT_EQ(cp1251::lowerStr("ЁЖИК ABC"_cp), std::string("ёжик abc"_cp));
  EXPECT_TRUE(cp1251::sameText("Избранное"_cp, "ИЗБРАННОЕ"_cp));
  EXPECT_FALSE(cp1251::sameText("Ё"_cp, "Е"_cp));
  EXPECT_LT(cp1251::compareText("абв"_cp, "АБГ"_cp), 0);
  // The search ignores case and returns a byte offset: six letters, a comma and a space come
  // first, each one byte in cp1251, so the match starts at 8.
  EXPECT_EQ(cp1251::findText("Привет, МИР"_cp, "мир"_cp), 8u);
}
