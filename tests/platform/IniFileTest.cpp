/*
 * Tests the INI reader and writer against real files in a temporary folder. Each test writes raw
 * bytes with Put, opens a TIniFile on fPath, and checks either what is read back or, through Get,
 * the exact bytes the writer leaves. Reads cover case folding (Cyrillic included), duplicate
 * sections and keys, quote stripping, whitespace, comments and mixed line ends. Writes cover
 * editing one line in place, where new keys and sections go, round trips, deletion, refused line
 * breaks and a path that cannot be read. Tests that reuse one TIniFile after a Put expect it to
 * act on the file's current bytes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Cp1251.h"
#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "platform/Stream.h"
#include "tests/support/TestUtil.h"

namespace {

class IniFileTest : public ::testing::Test {
 protected:
  testsupport::TempDir fTemp{"jox-ini"};  // first member: removed after the rest
  // fPath only names a file in the temporary folder; nothing exists there until Put or a write
  // creates it.
  void SetUp() override {
    fDir = fTemp.path();
    fPath = fDir + "/test.ini";
  }

  void Put(std::string_view bytes) { WriteFileBytes(fPath, bytes); }
  std::string Get() const { return ReadFileBytes(fPath); }

  std::string fDir;
  std::string fPath;
};

TEST_F(IniFileTest, ReadsValues) {
  struct Case {
    const char* name;
    std::string file;
    std::string section, key, def, want;
  };
  // The _cp literal is turned into std::string so that it fits Case::file like the plain cases.
  const std::string cyr = std::string("[Настройки]\r\nИмя=Вася\r\n"_cp);
  const Case cases[] = {
      {"case-insensitive", "[Main]\r\nHost=a.b\r\n", "MAIN", "host", "-", "a.b"},
      {"cyrillic section and key folded", cyr, std::string("НАСТРОЙКИ"_cp), std::string("имя"_cp), "-",
       std::string("Вася"_cp)},
      {"yo folded", std::string("[Ёлка]\nk=1\n"_cp), std::string("ёЛКА"_cp), "K", "-", "1"},
      {"first duplicate section wins", "[S]\nk=1\n[s]\nk=2\nonly=2\n", "S", "k", "-", "1"},
      {"later duplicate section is not searched", "[S]\nk=1\n[s]\nonly=2\n", "S", "only", "-", "-"},
      {"first duplicate key wins", "[S]\nk=1\nK=2\n", "S", "k", "-", "1"},
      {"double quotes stripped", "[S]\nk=  \" a b \"  \n", "S", "k", "-", " a b "},
      {"single quotes stripped", "[S]\nk='x'\n", "S", "k", "-", "x"},
      {"only one pair stripped", "[S]\nk=\"\"x\"\"\n", "S", "k", "-", "\"x\""},
      {"unmatched quotes kept", "[S]\nk=\"x'\n", "S", "k", "-", "\"x'"},
      {"lone quote kept", "[S]\nk=\"\n", "S", "k", "-", "\""},
      {"empty value is not the default", "[S]\nk=\n", "S", "k", "-", ""},
      {"empty quotes", "[S]\nk=\"\"\n", "S", "k", "-", ""},
      {"missing key", "[S]\nk=1\n", "S", "x", "-", "-"},
      {"missing section", "[S]\nk=1\n", "T", "k", "-", "-"},
      {"key in another section", "[S]\n[T]\nk=1\n", "S", "k", "-", "-"},
      {"whitespace around key and =", "[S]\n\t key \t=\t v \r\n", "S", "key", "-", "v"},
      {"whitespace in header", "  [ S ]  \nk=1\n", "S", "k", "-", "1"},
      {"value keeps later =", "[S]\nk=a=b\n", "S", "k", "-", "a=b"},
      {"lines before first section ignored", "k=0\n[S]\nk=1\n", "S", "k", "-", "1"},
      {"comment is not a key", "[S]\n;k=1\nk=2\n", "S", "k", "-", "2"},
      {"CR line ends", "[S]\rk=1\r[T]\rk=2\r", "T", "k", "-", "2"},
      {"mixed line ends, no final end", "[S]\r\nk=1\n[T]\rk=2", "T", "k", "-", "2"},
      {"raw cp1251 value bytes", std::string("[S]\nk=\xC0\x98\xFF\n"), "S", "k", "-", "\xC0\x98\xFF"},
  };
  // Every case rewrites the same file and opens a fresh TIniFile, so no case sees another's
  // contents.
  for (const auto& c : cases) {
    Put(c.file);
    TIniFile ini(fPath);
    EXPECT_EQ(ini.ReadString(c.section, c.key, c.def), c.want) << c.name;
    // The "empty value" case checks that a key with nothing after '=' still exists, since its want
    // is "" rather than "-".
    EXPECT_EQ(ini.ValueExists(c.section, c.key), c.want != "-") << c.name;
  }
}

TEST_F(IniFileTest, TypedReadsAndMissingFile) {
  TIniFile missing(fDir + "/none.ini");
  EXPECT_EQ(missing.ReadString("S", "k", "d"), "d");
  EXPECT_EQ(missing.ReadInteger("S", "k", 7), 7);
  EXPECT_TRUE(missing.ReadSections().empty());

  Put("[S]\nn=42\nneg=-3\nhex=$10\nbad=4x\nempty=\nt=1\nf=0\nbig=99999999999\nfl=1,5\nfd=2.25\n");
  TIniFile ini(fPath);
  EXPECT_EQ(ini.ReadInteger("S", "n", 0), 42);
  EXPECT_EQ(ini.ReadInteger("S", "neg", 0), -3);
  // A leading '$' reads as hex, so "$10" gives 16.
  EXPECT_EQ(ini.ReadInteger("S", "hex", 0), 16);
  EXPECT_EQ(ini.ReadInteger("S", "bad", 5), 5);
  EXPECT_EQ(ini.ReadInteger("S", "empty", 5), 5);
  EXPECT_TRUE(ini.ReadBool("S", "t", false));
  EXPECT_FALSE(ini.ReadBool("S", "f", true));
  // Any non-zero integer counts as true ("n" is 42), while text that is not an integer gives the
  // default, whichever default is passed.
  EXPECT_TRUE(ini.ReadBool("S", "n", false));
  EXPECT_TRUE(ini.ReadBool("S", "bad", true));
  EXPECT_FALSE(ini.ReadBool("S", "bad", false));
  // 99999999999 does not fit an int, so it is treated like "4x" and the default comes back.
  EXPECT_TRUE(ini.ReadBool("S", "big", true));  // not an integer
  // Both the comma in "1,5" and the point in "2.25" are accepted as decimal separators.
  EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "fl", 0), 1.5);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "fd", 0), 2.25);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "bad", 9), 9);
}

TEST_F(IniFileTest, ListsSectionsAndKeys) {
  Put("[A]\nx=1\n; c\nY = \"2\"\nX=3\n[b]\nz=\n[a]\nw=4\n");
  TIniFile ini(fPath);
  // The later [a] is the same section as [A], so it is not listed again, and the first spelling is
  // kept.
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"A", "b"}));
  // Only the first [A] block is searched: the comment is skipped, X=3 repeats x and is dropped,
  // and w from the later [a] is missing.
  EXPECT_EQ(ini.ReadSection("a"), (std::vector<std::string>{"x", "Y"}));
  // The spaces around '=' and the quotes around 2 are removed, so `Y = "2"` is listed as Y=2.
  EXPECT_EQ(ini.ReadSectionValues("a"), (std::vector<std::string>{"x=1", "Y=2"}));
  EXPECT_TRUE(ini.SectionExists("B"));
  EXPECT_FALSE(ini.SectionExists("C"));
}

TEST_F(IniFileTest, WriteChangesOneLineAndKeepsTheRest) {
  // Odd spacing, comments, a blank line, text before the first section and LF / CR ends.
  Put("top line\n; comment  \n[Main]\n  Host = old\t\n\n;tail\n[Other]\rv=1");
  TIniFile ini(fPath);
  ini.WriteString("MAIN", "host", "new");
  // The whole file is written back with CRLF and a final line end after v=1. The changed line
  // becomes Host=new, keeping the file's own spelling of the key, and every other line keeps its
  // text.
  EXPECT_EQ(Get(), "top line\r\n; comment  \r\n[Main]\r\nHost=new\r\n\r\n;tail\r\n[Other]\r\nv=1\r\n");
  EXPECT_EQ(ini.ReadString("Main", "Host", ""), "new");
}

TEST_F(IniFileTest, NewKeyGoesAfterTheLastKeyOfItsSection) {
  Put("[A]\r\nx=1\r\n\r\n; about B\r\n[B]\r\ny=2\r\n");
  TIniFile ini(fPath);
  // n goes right after x=1, ahead of the blank line and the comment that stand before [B].
  ini.WriteInteger("a", "n", -5);
  ini.WriteBool("B", "t", true);
  ini.WriteBool("B", "f", false);
  EXPECT_EQ(Get(), "[A]\r\nx=1\r\nn=-5\r\n\r\n; about B\r\n[B]\r\ny=2\r\nt=1\r\nf=0\r\n");

  Put("[A]\r\n; nothing yet\r\n[B]\r\n");
  // A section with no keys gets the new key straight after its header, ahead of the comment.
  ini.WriteString("A", "k", "v");
  EXPECT_EQ(Get(), "[A]\r\nk=v\r\n; nothing yet\r\n[B]\r\n");
}

TEST_F(IniFileTest, NewSectionIsAppended) {
  TIniFile ini(fPath);
  // Writing to a file that does not exist creates it, with only the new section in it.
  ini.WriteString("S", "k", "v");  // creates the file
  EXPECT_EQ(Get(), "[S]\r\nk=v\r\n");
  ini.WriteString("Т"_cp, "к"_cp, "значение"_cp);
  // A new section is appended after one blank separator line.
  EXPECT_EQ(Get(), std::string("[S]\r\nk=v\r\n\r\n[Т]\r\nк=значение\r\n"_cp));
  // The blank separator is not doubled.
  Put("[S]\r\nk=v\r\n\r\n");
  // An existing trailing blank line serves as the separator.
  ini.WriteString("U", "k", "1");
  EXPECT_EQ(Get(), "[S]\r\nk=v\r\n\r\n[U]\r\nk=1\r\n");
}

TEST_F(IniFileTest, WrittenValuesReadBackUnchanged) {
  TIniFile ini(fPath);
  // The reader trims whitespace and strips one matching pair of quotes, so these values come back
  // only if the writer protects them. Each one must read back unchanged.
  for (std::string v : {"", " lead", "trail\t", "\"q\"", "'s'", "\"half", "a=b", "\xC0\xFF"}) {
    ini.WriteString("S", "k", v);
    EXPECT_EQ(ini.ReadString("S", "k", "-"), v) << v;
  }
  // The float must read back as 0.1 within EXPECT_DOUBLE_EQ's tolerance.
  ini.WriteFloat("S", "f", 0.1);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "f", 0), 0.1);
}

TEST_F(IniFileTest, EraseSectionAndDeleteKey) {
  Put("[A]\r\nx=1\r\n[B]\r\ny=2\r\n; b's comment\r\n\r\n[C]\r\nx=1\r\nx=2\r\n[b]\r\nz=3\r\n");
  TIniFile ini(fPath);
  // Both [B] and [b] are removed, each together with every line up to the next header, including
  // the comment and the blank line.
  ini.EraseSection("b");
  EXPECT_EQ(Get(), "[A]\r\nx=1\r\n[C]\r\nx=1\r\nx=2\r\n");
  EXPECT_FALSE(ini.SectionExists("B"));
  // Only the first x of [C] goes, so the remaining x=2 becomes the value that is read.
  ini.DeleteKey("c", "X");
  EXPECT_EQ(Get(), "[A]\r\nx=1\r\n[C]\r\nx=2\r\n");
  EXPECT_EQ(ini.ReadString("C", "x", ""), "2");

  // Nothing to remove: the file is not rewritten (its LF ends stay).
  Put("[A]\nx=1\n");
  ini.DeleteKey("A", "nope");
  ini.DeleteKey("Nope", "x");
  ini.EraseSection("Nope");
  EXPECT_EQ(Get(), "[A]\nx=1\n");
}

TEST_F(IniFileTest, LineBreaksAreRefusedAndTheFileIsUnchanged) {
  const std::string before = "[S]\nk=1\n";
  Put(before);
  TIniFile ini(fPath);
  EXPECT_THROW(ini.WriteString("S", "k", "a\r\n[X]\r\nk=2"), EConvertError);
  EXPECT_THROW(ini.WriteString("S", "k", "a\nb"), EConvertError);
  EXPECT_THROW(ini.WriteString("S", "new", "a\rb"), EConvertError);
  EXPECT_THROW(ini.WriteString("S\n[T]", "k", "v"), EConvertError);
  // A '=' in a key would move the split point on reading, so the key is refused like a line break.
  EXPECT_THROW(ini.WriteString("S", "a=b", "v"), EConvertError);
  EXPECT_EQ(Get(), before);
  EXPECT_FALSE(std::filesystem::exists(fDir + "/none.ini"));
  TIniFile missing(fDir + "/none.ini");
  // The refusal comes before anything is created, so the missing file stays missing.
  EXPECT_THROW(missing.WriteString("S", "k", "\n"), EConvertError);
  EXPECT_FALSE(std::filesystem::exists(fDir + "/none.ini"));
}

TEST_F(IniFileTest, UnreadableFileIsNotReplaced) {
  // A name that exists but cannot be read as a file (a folder here, so this holds for root too).
  std::filesystem::create_directory(fPath);
  std::filesystem::create_directory(fPath + "/keep");
  TIniFile ini(fPath);
  EXPECT_EQ(ini.ReadString("S", "k", "d"), "d");
  // Reading falls back to the default, but writing throws EFOpenError instead of replacing the
  // folder.
  EXPECT_THROW(ini.WriteString("S", "k", "2"), EFOpenError);
  EXPECT_TRUE(std::filesystem::is_directory(fPath + "/keep"));
}

}  // namespace
