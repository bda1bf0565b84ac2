/*
 * Checks the binary stream primitives and the file-name and folder helpers. Each value type is
 * written and compared with fixed bytes, then read back from those bytes. Streams are also cut at
 * every offset to show which values survive a short read. TStreamReader is checked for the
 * exception texts it raises and for its end-of-stream answer. The on-disk tests run in a fixture
 * whose temporary program folder is fDir, so every expanded path is compared against it.
 */
#include "engine/FileUtil.h"

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

#include "platform/Files.h"
#include "tests/support/TestUtil.h"

namespace {

using testsupport::Hex;

class FileUtilOnDisk : public testsupport::TempProgramDirTest {
 protected:
  FileUtilOnDisk() : TempProgramDirTest("jox-fileutil") {}
  void Touch(const std::string& path) { WriteFileBytes(path, "x"); }
};

}  // namespace

// ---- encodings ----

TEST(StreamPrimitives, GoldenEncodings) {
  // One encoding per row: what names the row in failure output, write puts one value on a fresh
  // stream, and hex is the exact byte sequence expected.
  struct Case {
    const char* what;
    std::function<void(TStream&)> write;
    const char* hex;
  };
  // A string is a four-byte little-endian length followed by the raw bytes, so "ab\xC0\xFF"
  // becomes 04 00 00 00 and then its four bytes unchanged. Integers are stored low byte first:
  // 0x12345678 becomes 78 56 34 12, and -2 becomes fe ff ff ff.
  const Case cases[] = {
      {"empty string", [](TStream& s) { WriteString(s, ""); }, "00 00 00 00"},
      {"cp1251 string", [](TStream& s) { WriteString(s, "ab\xC0\xFF"); }, "04 00 00 00 61 62 c0 ff"},
      {"true", [](TStream& s) { WriteBoolean(s, true); }, "01"},
      {"false", [](TStream& s) { WriteBoolean(s, false); }, "00"},
      {"byte", [](TStream& s) { WriteByte(s, 0xFE); }, "fe"},
      {"integer", [](TStream& s) { WriteInteger(s, 0x12345678); }, "78 56 34 12"},
      {"negative integer", [](TStream& s) { WriteInteger(s, -2); }, "fe ff ff ff"},
      {"date-time", [](TStream& s) { WriteDateTime(s, 36526.5); }, "00 00 00 00 d0 d5 e1 40"},
  };
  for (const auto& c : cases) {
    TMemoryStream m;
    c.write(m);
    EXPECT_EQ(m.Data(), Hex(c.hex)) << c.what;
  }
}

TEST(StreamPrimitives, ReadsGoldenBytesBack) {
  // Holds, in order, the golden encodings of the string, true, the byte, -2 and the date-time; the
  // spaces only aid reading.
  TMemoryStream m(Hex("04 00 00 00 61 62 c0 ff  01  fe  fe ff ff ff  00 00 00 00 d0 d5 e1 40"));
  std::string s;
  bool b = false;
  uint8_t by = 0;
  int32_t i = 0;
  TDateTime d = 0;
  ASSERT_TRUE(ReadString(m, s));
  ASSERT_TRUE(ReadBoolean(m, b));
  ASSERT_TRUE(ReadByte(m, by));
  ASSERT_TRUE(ReadInteger(m, i));
  ASSERT_TRUE(ReadDateTime(m, d));
  EXPECT_EQ(s, "ab\xC0\xFF");
  EXPECT_TRUE(b);
  EXPECT_EQ(by, 0xFE);
  EXPECT_EQ(i, -2);
  EXPECT_EQ(d, 36526.5);
  // Every byte has been consumed, so a further read reports false.
  EXPECT_FALSE(ReadByte(m, by));
}

TEST(StreamPrimitives, AnyNonZeroBooleanByteIsTrue) {
  for (uint8_t raw : {uint8_t(1), uint8_t(2), uint8_t(255)}) {
    // Reading takes any non-zero byte as true, although writing only ever produced 01 for true
    // above.
    TMemoryStream m(std::string(1, static_cast<char>(raw)));
    bool b = false;
    ASSERT_TRUE(ReadBoolean(m, b));
    EXPECT_TRUE(b) << int(raw);
  }
}

// A stream of each kind cut at every offset: every value before the cut reads back, the
// one that is cut fails, nothing after it is attempted.
TEST(StreamPrimitives, TruncationAtEveryOffsetKeepsWhatCameBefore) {
  // Holds a string of length 3 ("abc"), a true boolean, the byte 0x7f, the integer 10 and an
  // eight-byte date-time, in that order.
  const std::string golden = Hex("03 00 00 00 61 62 63  01  7f  0a 00 00 00  00 00 00 00 00 00 f8 3f");
  const std::size_t ends[] = {7, 8, 9, 13, 21};  // end offset of each value
  ASSERT_EQ(golden.size(), ends[4]);
  for (std::size_t cut = 0; cut <= golden.size(); ++cut) {
    TMemoryStream m(golden.substr(0, cut));
    // Seeded with "old" so a failed string read can be seen to leave its target untouched.
    std::string s = "old";
    bool b = false;
    uint8_t by = 0;
    int32_t i = 0;
    TDateTime d = 0;
    int read = 0;
    // Each read is tried only if the one before succeeded, like a caller that stops at the first
    // failure; read counts how far it got.
    if (ReadString(m, s)) {
      ++read;
      EXPECT_EQ(s, "abc");
      if (ReadBoolean(m, b)) {
        ++read;
        EXPECT_TRUE(b);
        if (ReadByte(m, by)) {
          ++read;
          EXPECT_EQ(by, 0x7F);
          if (ReadInteger(m, i)) {
            ++read;
            EXPECT_EQ(i, 10);
            if (ReadDateTime(m, d)) {
              ++read;
              EXPECT_EQ(d, 1.5);
            }
          }
        }
      }
    } else {
      EXPECT_EQ(s, "old") << "a failed string read leaves the value";
    }
    int expected = 0;
    while (expected < 5 && cut >= ends[expected]) ++expected;
    EXPECT_EQ(read, expected) << "cut at " << cut;
  }
}

TEST(StreamPrimitives, StringLengthLimits) {
  // The longest accepted string reads back whole.
  const std::string longest(65535, '\xE9');
  TMemoryStream m;
  WriteString(m, longest);
  m.SetPosition(0);
  std::string s;
  ASSERT_TRUE(ReadString(m, s));
  EXPECT_EQ(s, longest);

  // Stored lengths a reader refuses: over the limit and negative.
  for (const char* hex : {"00 00 01 00 41 41", "ff ff ff ff 41 41"}) {
    // The stored lengths are 65536 and -1. The StreamReader test below shows both are refused as
    // lengths, before any content is read.
    TMemoryStream bad(Hex(hex));
    std::string v = "keep";
    EXPECT_FALSE(ReadString(bad, v)) << hex;
    EXPECT_EQ(v, "keep");
  }
}

TEST(StreamPrimitives, OverlongStringIsNeverWritten) {
  TMemoryStream m;
  WriteInteger(m, 7);
  // 65536 bytes is one past the readable limit, so writing refuses it with EWriteError.
  EXPECT_THROW(WriteString(m, std::string(65536, 'a')), EWriteError);
  EXPECT_EQ(m.Data(), Hex("07 00 00 00")) << "nothing of the refused string reaches the stream";
}

TEST(StreamPrimitives, OverlongStringKeepsTheOldFileOfAnAtomicWrite) {
  testsupport::TempDir tmp("jox-atomic");
  const std::string path = tmp.path() + "/f.dat";
  WriteFileBytes(path, "old");
  // The first string is accepted and the second throws, so Commit is never reached and the stream
  // leaves scope uncommitted.
  try {
    TAtomicFileStream f(path);
    WriteString(f, "fine");
    WriteString(f, std::string(70000, 'a'));
    f.Commit();
    ADD_FAILURE() << "no exception";
  } catch (const EWriteError&) {
  }
  // The file still holds its earlier content, with nothing of the "fine" string that was written
  // first.
  EXPECT_EQ(ReadFileBytes(path), "old");
}

// ---- TStreamReader ----

TEST(StreamReader, RaisesWithItsTexts) {
  struct Case {
    const char* hex;
    const char* message;  // nullptr: the empty string without an exception
  };
  // The first two lengths are refused by value. The third claims five bytes while only two follow.
  // An empty stream, and a two-byte stream too short to hold a length, give an empty string
  // instead of raising.
  const Case cases[] = {
      {"00 00 01 00", "Error reading length of a string: 65536"},
      {"ff ff ff ff", "Error reading length of a string: -1"},
      {"05 00 00 00 61 62", "Error reading content of a String."},
      {"", nullptr},
      {"05 00", nullptr},
  };
  for (const auto& c : cases) {
    TMemoryStream m(Hex(c.hex));
    TStreamReader r(m);
    if (!c.message) {
      EXPECT_EQ(r.ReadString(), "") << c.hex;
      continue;
    }
    try {
      r.ReadString();
      ADD_FAILURE() << "no exception for " << c.hex;
    } catch (const EStreamError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(StreamReader, ReadsIntegersAndStringsToTheEnd) {
  // Holds a string of length 2, the integer 42, then two bytes, too few for another integer.
  TMemoryStream m(Hex("02 00 00 00 68 69  2a 00 00 00  01 00"));
  TStreamReader r(m);
  EXPECT_EQ(&r.Stream(), &m);
  EXPECT_FALSE(r.Eof());
  EXPECT_EQ(r.ReadString(), "hi");
  EXPECT_EQ(r.ReadInt(), 42);
  try {
    r.ReadInt();
    ADD_FAILURE() << "no exception";
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), "Error reading Integer");
  }
  // Eof is true once the failed integer read has met the end of the data.
  EXPECT_TRUE(r.Eof());
}

// ---- names and folders ----

TEST(RemoveInvalidSymbols, MakesASafeFileNameComponent) {
  struct Case {
    std::string in, out;
  };
  // Both path separators, ':', '*', '?' and control bytes such as NUL, 0x01 and tab each become
  // '_'. Double quotes and the cp1251 letters pass unchanged. A result that would be empty, "." or
  // ".." becomes "_", but "..." stays.
  const Case cases[] = {
      {"a:b*c?", "a_b_c_"},
      {"say \"hi\"", "say \"hi\""},
      {"a/b\\c", "a_b_c"},
      {"../../etc", ".._.._etc"},
      {"", "_"},
      {".", "_"},
      {"..", "_"},
      {"...", "..."},
      {std::string("a\0b\x01\tc", 6), "a_b__c"},
      {"\xCF\xF0\xE8\xE2\xE5\xF2", "\xCF\xF0\xE8\xE2\xE5\xF2"},  // cp1251 letters pass
  };
  for (const auto& c : cases) EXPECT_EQ(RemoveInvalidSymbols(c.in), c.out) << c.in;
}

TEST_F(FileUtilOnDisk, PathsUnderTheProgramAndHomeFolders) {
  EXPECT_EQ(ExpandPathBase("data\\meeting\\m42.dat"), fDir + files::MapName("data\\meeting\\m42.dat"));
  EXPECT_EQ(ExpandPathBase("data\\meeting\\m42.dat"), fDir + "data/meeting/m42.dat");
  EXPECT_EQ(GetConfigFileName(), fDir + "JOXReader.ini");
  EXPECT_EQ(ExpandHomeBase("UserSettings.ini"), fDir + "UserSettings.ini");

  // A trailing backslash becomes '/', and a folder given with no separator still gets one before
  // the name, so both forms join as folder + "/th5".
  SetHomeDir(fDir + "123\\");
  EXPECT_EQ(_gHomeDir(), fDir + "123/");
  EXPECT_EQ(ExpandHomeBase("th5"), fDir + "123/th5");
  SetHomeDir(fDir + "124");
  EXPECT_EQ(ExpandHomeBase("th5"), fDir + "124/th5");
}

TEST_F(FileUtilOnDisk, ForcePathCreatesEveryMissingFolder) {
  // Only the folder part is created; the last component is taken as a file name and not made.
  ForcePath(fDir + "a/b/c/file.dat");
  EXPECT_TRUE(files::DirectoryExists(fDir + "a/b/c"));
  EXPECT_FALSE(files::FileExists(fDir + "a/b/c/file.dat"));
  ForcePath(ExpandPathBase("data\\meeting\\m1.dat"));
  EXPECT_TRUE(files::DirectoryExists(fDir + "data/meeting"));
  ForcePath("nofolder.dat");  // nothing to create, nothing raised
  Touch(fDir + "blocker");
  ForcePath(fDir + "blocker/x/y.dat");  // a file in the way: swallowed
  EXPECT_FALSE(files::DirectoryExists(fDir + "blocker/x"));
}

TEST_F(FileUtilOnDisk, RemoveFolderDeletesFilesAndKeepsAFolderWithSubFolders) {
  const std::string plain = fDir + "plain";
  // With a trailing slash the last component is empty, so the folder itself is created.
  ForcePath(plain + "/");
  Touch(plain + "/a.gif");
  Touch(plain + "/b.jpg");
  JOXRemoveFolder(plain);
  EXPECT_FALSE(files::DirectoryExists(plain));

  const std::string nested = fDir + "nested";
  ForcePath(nested + "/sub/");
  Touch(nested + "/a.gif");
  Touch(nested + "/sub/keep.gif");
  // Because a subfolder is present, only the top-level files go; the folder and the subfolder with
  // its content stay.
  JOXRemoveFolder(nested);
  EXPECT_TRUE(files::DirectoryExists(nested));
  EXPECT_FALSE(files::FileExists(nested + "/a.gif"));
  EXPECT_TRUE(files::FileExists(nested + "/sub/keep.gif"));

  JOXRemoveFolder(fDir + "missing");  // never raises

  // A link to a folder elsewhere goes; what it points to stays.
  const std::string outside = fDir + "outside";
  ForcePath(outside + "/");
  Touch(outside + "/precious.dat");
  // A non-zero result means the link could not be made, and the checks after it would prove
  // nothing.
  ASSERT_EQ(::symlink(NativePath(outside).c_str(), NativePath(fDir + "link").c_str()), 0);
  JOXRemoveFolder(fDir + "link");
  EXPECT_TRUE(files::FileExists(outside + "/precious.dat"));
  EXPECT_FALSE(files::DirectoryExists(fDir + "link"));
}
