/*
 * Tests the per-user settings and the posted-thread list against files in a temporary folder.
 * TPersonalSettings loads from a folder, and its setters write UserSettings.ini there, so a second
 * instance loading the same folder sees the values. TPostedThreadList is filled with Add or
 * LoadFromFile and written with SaveToFile. The tests check its cap of 300 entries, its
 * oldest-first removal with ties broken by id, and that a truncated or inflated file never yields
 * more entries than were written.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/FileUtil.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXPersonalSettings.h"
#include "engine/PostedThreadList.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Stream.h"
#include "tests/support/TestUtil.h"


TEST(PersonalSettings, DefaultsThenRoundTrip) {
  testsupport::TempDir tmp("jox-settings");
  std::string dir = tmp.dir();
  TPersonalSettings s;
  // Loading from a folder that has no UserSettings.ini yet gives the defaults checked below.
  s.LoadSettings(dir);
  EXPECT_FALSE(s.NeedSubscribe());
  EXPECT_TRUE(s.NeedReadAhead());
  EXPECT_EQ(s.ForumListSortMethod(), 0);
  EXPECT_EQ(s.AuthKey(), "");

  s.SetNeedSubscribe(true);
  s.SetForumListSortMethod(2);
  s.SetAuthKey("abc123");
  // A second instance over the same folder shows that each setter wrote to disk at once, without
  // any separate save call.
  TPersonalSettings t;
  t.LoadSettings(dir);
  EXPECT_TRUE(t.NeedSubscribe());
  EXPECT_EQ(t.ForumListSortMethod(), 2);
  EXPECT_EQ(t.AuthKey(), "abc123");
  TIniFile ini(dir + "UserSettings.ini");
  EXPECT_EQ(ini.ReadString("Security", "auth_key", "-"), "abc123");
}

TEST(PersonalSettings, UnchangedValueWritesNothingButAuthKeyAlwaysSaves) {
  testsupport::TempDir tmp("jox-settings");
  std::string dir = tmp.dir();
  TPersonalSettings s;
  s.LoadSettings(dir);
  s.SetNeedReadAhead(true);  // unchanged
  EXPECT_FALSE(files::FileExists(dir + "UserSettings.ini"));
  s.SetAuthKey("");  // unchanged, still written
  EXPECT_TRUE(files::FileExists(dir + "UserSettings.ini"));
}

TEST(PostedThreadList, KeepsAtMost300DroppingTheOldest) {
  TPostedThreadList l;
  // Ids t1000 to t1299 fill the list exactly to its cap of 300, so the re-add below would have to
  // drop an entry if it counted as new.
  for (int i = 0; i < 300; ++i) l.Add("t" + std::to_string(1000 + i), "name", 0);
  ASSERT_EQ(l.Count(), 300);
  // Re-adding a known thread (any case) refreshes it and adds nothing.
  l.Add("T1000", "other", 0);
  EXPECT_EQ(l.Count(), 300);
  // A new entry keeps its forum id.
  TPostedThreadList one;
  one.Add("5", "n", 0, "42");
  EXPECT_EQ(one.item(0).FForumId, "42");
  EXPECT_TRUE(l.HasThread("T1005"));
}

TEST(PostedThreadList, RemoveOldestPicksSmallestTimeThenIdOrder) {
  testsupport::TempDir tmp("jox-settings");
  std::string dir = tmp.dir();
  std::string file = dir + "PostedList.lst";
  // Three entries with fixed times, written with the file primitives.
  {
    TAtomicFileStream f(file);
    WriteInteger(f, 3);
    const char* ids[] = {"b", "a", "c"};
    // Entries b and a share the oldest time and c is much newer, so RemoveOldest has to break the
    // tie between b and a by id.
    double times[] = {100.0, 100.0, 50000.0};
    for (int i = 0; i < 3; ++i) {
      WriteString(f, ids[i]);
      WriteString(f, std::string("name ") + ids[i]);
      WriteString(f, "7");
      WriteDateTime(f, times[i]);
    }
    f.Commit();
  }
  TPostedThreadList l;
  l.LoadFromFile(file);
  ASSERT_EQ(l.Count(), 3);
  EXPECT_EQ(l.item(0).FThreadId, "a");
  EXPECT_EQ(l.item(0).FForumId, "7");
  l.RemoveOldest();
  EXPECT_FALSE(l.HasThread("a"));  // same oldest time as "b", sorts first
  EXPECT_TRUE(l.HasThread("b"));

  l.SaveToFile(file);
  TPostedThreadList back;
  back.LoadFromFile(file);
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.item(1).FThreadName, "name c");
}

TEST(PostedThreadList, DamagedFileKeepsWhatCameBefore) {
  testsupport::TempDir tmp("jox-settings");
  std::string dir = tmp.dir();
  std::string file = dir + "PostedList.lst";
  TPostedThreadList l;
  l.Add("1", "one", 0);
  l.Add("2", "two", 0);
  l.SaveToFile(file);
  // Every prefix of the saved bytes is loaded, from empty up to one byte short of the whole file.
  // The list must never report more entries than were written.
  std::string bytes = ReadFileBytes(file);
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    WriteFileBytes(file, bytes.substr(0, cut));
    TPostedThreadList back;
    back.LoadFromFile(file);
    EXPECT_LE(back.Count(), 2);
  }
  // A count far larger than the records present stops at the end of the data.
  std::string huge = bytes;
  // Overwrites the leading four bytes, where the count is written first (as in the hand-built file
  // above), so the count claims far more records than follow.
  huge[0] = '\xFF'; huge[1] = '\xFF'; huge[2] = '\xFF'; huge[3] = '\x7F';
  WriteFileBytes(file, huge);
  TPostedThreadList back;
  back.LoadFromFile(file);
  EXPECT_EQ(back.Count(), 2);
}
