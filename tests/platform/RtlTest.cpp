#include <gtest/gtest.h>

#include "platform/Rtl.h"

TEST(Rtl, StrToIntDef) {
  struct Case { const char* in; int def; int want; } cases[] = {
      {"12", 0, 12}, {"0012", 0, 12}, {"-5", 0, -5}, {" 7", 0, 7}, {"", 9, 9}, {"12a", 9, 9},
      {"$1F", 0, 31}, {"2147483647", 0, 2147483647}, {"2147483648", -1, -1}, {"-", 3, 3}};
  for (auto& c : cases) EXPECT_EQ(rtl::StrToIntDef(c.in, c.def), c.want) << c.in;
}

TEST(Rtl, PositionsAndCopies) {
  EXPECT_EQ(rtl::Pos("b", "abcb"), 2u);
  EXPECT_EQ(rtl::Pos("b", "abcb", 3), 4u);
  EXPECT_EQ(rtl::Pos("x", "abc"), 0u);
  EXPECT_EQ(rtl::Copy("abcdef", 2, 3), "bcd");
  EXPECT_EQ(rtl::Copy("abcdef", 5, 100), "ef");
  EXPECT_EQ(rtl::Copy("abcdef", 0, 2), "ab");
  EXPECT_EQ(rtl::Copy("abcdef", 7, 1), "");
  EXPECT_EQ(rtl::Trim("\x01 a b\t\r\n"), "a b");
}

TEST(Rtl, LinesAnyEndingInCrLfOut) {
  auto lines = rtl::SplitLines("a\r\nb\nc\rd");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "d");
  EXPECT_EQ(rtl::JoinLinesCRLF(lines), "a\r\nb\r\nc\r\nd\r\n");
  EXPECT_EQ(rtl::SplitLines("a\r\n\r\n").size(), 2u);
  EXPECT_EQ(rtl::Format("%s=%d", std::string("x"), 5), "x=5");
}
