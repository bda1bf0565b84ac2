/*
 * Tests the rtl string helpers, which count positions from 1: StrToIntDef, Pos, Copy, Trim,
 * splitting and joining lines, and Format. It also tests the checker FormatProblemFor, which
 * returns null for a format whose conversions fit the argument types and a message naming the
 * problem otherwise.
 */
#include <gtest/gtest.h>

#include "platform/Cp1251.h"
#include "platform/Rtl.h"

TEST(Rtl, StrToIntDef) {
  // A leading space and a '$' hex prefix are accepted ("$1F" is 31), but 2147483648 overflows int
  // and "-" alone is no number, so both give the default.
  struct Case { const char* in; int def; int want; } cases[] = {
      {"12", 0, 12}, {"0012", 0, 12}, {"-5", 0, -5}, {" 7", 0, 7}, {"", 9, 9}, {"12a", 9, 9},
      {"$1F", 0, 31}, {"2147483647", 0, 2147483647}, {"2147483648", -1, -1}, {"-", 3, 3}};
  for (auto& c : cases) EXPECT_EQ(rtl::StrToIntDef(c.in, c.def), c.want) << c.in;
}

TEST(Rtl, PositionsAndCopies) {
  EXPECT_EQ(rtl::Pos("b", "abcb"), 2u);
  // The search starts at position 3, so it finds the second b at 4.
  EXPECT_EQ(rtl::Pos("b", "abcb", 3), 4u);
  EXPECT_EQ(rtl::Pos("x", "abc"), 0u);
  EXPECT_EQ(rtl::Copy("abcdef", 2, 3), "bcd");
  EXPECT_EQ(rtl::Copy("abcdef", 5, 100), "ef");
  // A start of 0 is treated as 1, and a start past the end gives an empty string.
  EXPECT_EQ(rtl::Copy("abcdef", 0, 2), "ab");
  EXPECT_EQ(rtl::Copy("abcdef", 7, 1), "");
  // Trim drops control characters such as \x01 as well as blanks.
  EXPECT_EQ(rtl::Trim("\x01 a b\t\r\n"), "a b");
}

TEST(Rtl, LinesAnyEndingInCrLfOut) {
  // CRLF, LF and CR each end a line, and a last line with no ending is kept.
  auto lines = rtl::SplitLines("a\r\nb\nc\rd");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "d");
  EXPECT_EQ(rtl::JoinLinesCRLF(lines), "a\r\nb\r\nc\r\nd\r\n");
  // A final line ending adds no empty line, so "a\r\n\r\n" splits into "a" and "".
  EXPECT_EQ(rtl::SplitLines("a\r\n\r\n").size(), 2u);
  EXPECT_EQ(rtl::Format("%s=%d", std::string("x"), 5), "x=5");
}

// The compile-time check of Format: every call's conversions against its argument types.
TEST(Rtl, FormatCheckTable) {
  using rtl::detail::FormatProblemFor;
  struct Case {
    const char* fmt;
    const char* problem;  // null: accepted
  };
  const Case one_int[] = {{"%d", nullptr},       {"%5.2x", nullptr},  {"%-04u!", nullptr}, {"%c", nullptr},
                          {"%%%d%%", nullptr},   {"%ld", "match"},     {"%s", "match"},     {"%f", "match"},
                          {"", "more"},          {"%d %d", "fewer"},   {"%n", "%n"},        {"%1$d", "positional"},
                          {"%y", "unknown"},     {"%Ld", "length"},    {"%d%", "ends"},     {"%*d", "fewer"}};
  // Each expected problem is a substring that the returned message must contain.
  for (const Case& c : one_int) {
    const char* got = FormatProblemFor<int>(c.fmt);
    if (!c.problem) EXPECT_EQ(got, nullptr) << c.fmt << ": " << got;
    else EXPECT_TRUE(got && std::string(got).find(c.problem) != std::string::npos) << c.fmt;
  }
  // Promotions and sizes: what printf reads must be what the call passes.
  EXPECT_EQ((FormatProblemFor<char, short, bool, unsigned>("%d%d%d%d")), nullptr);
  EXPECT_EQ((FormatProblemFor<long long, int64_t, std::size_t>("%lld%ld%zu")), nullptr);
  EXPECT_NE(FormatProblemFor<int64_t>("%d"), nullptr);
  // long long is rejected for %ld even where both are 64-bit, so the type must match, not only the
  // size.
  EXPECT_NE(FormatProblemFor<long long>("%ld"), nullptr);
  EXPECT_EQ((FormatProblemFor<float, double>("%3.2f%g")), nullptr);
  EXPECT_EQ((FormatProblemFor<std::string, const char*, char[3]>("%s%s%s")), nullptr);
  // Each '*' takes an int argument, so "%*.*s" needs two ints before the string.
  EXPECT_EQ((FormatProblemFor<int, int, const char*>("%*.*s")), nullptr);
  EXPECT_EQ((FormatProblemFor<void*, const char*>("%p%p")), nullptr);
  // Only string types and char pointers fit %s; int* and nullptr_t do not.
  EXPECT_NE(FormatProblemFor<int*>("%s"), nullptr);
  EXPECT_NE(FormatProblemFor<std::nullptr_t>("%s"), nullptr);
}

TEST(Rtl, FormatOutput) {
  EXPECT_EQ(rtl::Format("%02d.%04lld %s", 7, 2026LL, "x"), "07.2026 x");
  EXPECT_EQ(rtl::Format("#%.2X%06X", 0xABu, 0x12u), "#AB000012");
  EXPECT_EQ(rtl::Format("[%3.2f%s]", 12.345, "%"), "[12.35%]");
  // A cp1251 literal is a format too, its bytes kept.
  EXPECT_EQ(rtl::Format("Код %d"_cp, 5), std::string("Код 5"_cp));
  // Text from outside goes in as an argument, its '%' printed as they are.
  EXPECT_EQ(rtl::Format("%s", std::string("100% %s %n")), "100% %s %n");
  EXPECT_EQ(rtl::Format("no conversions"), "no conversions");
}
