// The news filter: which news items pass, its file byte for byte, damaged files, and the
// favourite forums in the configuration file.
#include "engine/NewsFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/FileUtil.h"
#include "platform/Cp1251.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Stream.h"
#include "tests/support/TestUtil.h"

namespace {

using testsupport::B;
using testsupport::S;

class FilterDirTest : public testsupport::TempProgramDirTest {
 protected:
  // The filter file goes in the data subfolder (data/Filter.dat), which SetUp creates under the
  // temporary program folder.
  FilterDirTest() : TempProgramDirTest("jox-filter") {}
  void SetUp() override {
    TempProgramDirTest::SetUp();
    files::ForceDirectories(fDir + "data");
  }
};

// Only forum id, thread id and author are set, since those are the fields these cases depend on.
TRenewData Item(std::string forum, std::string thread, std::string author) {
  TRenewData d;
  d.forum.SetForumID(std::move(forum));
  d.thread.SetThreadID(std::move(thread));
  d.post.SetAuthor(std::move(author));
  return d;
}

TEST(NewsFilter, AcceptRenewCases) {
  struct Case {
    const char* name;
    std::vector<std::string> favForums, favThreads, favUsers, ignThreads, ignUsers;
    TRenewData item;
    bool accepted;
  };
  // Favourite threads alone do not narrow anything. With favourite forums, other forums pass only
  // through a favourite thread or author. Ignores win even inside a favourite forum. Author
  // matching ignores case, Cyrillic included.
  const std::vector<Case> cases = {
      {"empty filter takes all", {}, {}, {}, {}, {}, Item("1", "10", "Ann"), true},
      {"favourite thread alone filters nothing", {}, {"99"}, {}, {}, {}, Item("1", "10", "Ann"), true},
      {"favourite forum takes its items", {"1"}, {}, {}, {}, {}, Item("1", "10", "Ann"), true},
      {"other forum dropped", {"1"}, {}, {}, {}, {}, Item("2", "10", "Ann"), false},
      {"other forum, favourite thread", {"1"}, {"10"}, {}, {}, {}, Item("2", "10", "Ann"), true},
      {"other forum, favourite author any case", {"1"}, {}, {"ann"}, {}, {}, Item("2", "10", "ANN"), true},
      {"ignored author even in favourite forum", {"1"}, {}, {}, {}, {"Ann"}, Item("1", "10", "ann"), false},
      {"ignored thread", {}, {}, {}, {"10"}, {}, Item("1", "10", "Ann"), false},
      {"ignored Cyrillic author any case", {}, {}, {}, {}, {S("Вася"_cp)}, Item("1", "10", S("ВАСЯ"_cp)), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TNewsFilter f;
    for (const auto& s : c.favForums) f.SetFavourForum(s, true);
    for (const auto& s : c.favThreads) f.SetFavourThread(s, true);
    for (const auto& s : c.favUsers) f.SetFavourUser(s, true);
    for (const auto& s : c.ignThreads) f.SetIgnoreThread(s, true);
    for (const auto& s : c.ignUsers) f.SetIgnoreUser(s, true);
    EXPECT_EQ(f.AcceptRenew(c.item), c.accepted);
    // AcceptRenew ends its check before returning.
    EXPECT_FALSE(f.InCheck());
  }
}

TEST(NewsFilter, FavouriteAndIgnoredExcludeEachOther) {
  TNewsFilter f;
  f.SetIgnoreUser("Ann", true);
  f.SetFavourThread("10", true);
  EXPECT_TRUE(f.IgnoreUser("ANN"));
  // Becoming a favourite clears the ignore, and the other way round.
  f.SetFavourUser("ann", true);
  EXPECT_FALSE(f.IgnoreUser("Ann"));
  EXPECT_TRUE(f.FavourUser("Ann"));
  f.SetIgnoreThread("10", true);
  EXPECT_FALSE(f.FavourThread("10"));
  EXPECT_TRUE(f.IgnoreThread("10"));
  f.SetIgnoreThread("10", false);
  EXPECT_FALSE(f.IgnoreThread("10"));
}

// Date-times as stored: 8-byte little-endian doubles.
const std::string kT0 = B("\x00\x00\x00\x00\x10\x88\xE3\x40");  // 40000.5
const std::string kT1 = B("\x00\x00\x00\x00\x20\x88\xE3\x40");  // 40001.0
const std::string kT2 = B("\x00\x00\x00\x00\x48\x88\xE3\x40");  // 40002.25
const std::string kT3 = B("\x00\x00\x00\x00\x60\x88\xE3\x40");  // 40003.0
const std::string kT4 = B("\x00\x00\x00\x00\x80\x88\xE3\x40");  // 40004.0

// "JOX Filter", version 1, then favourite threads, favourite users, ignored threads and
// ignored users, each a count and (key, last access) pairs, in sorted order.
const std::string kFilterGolden =
    B("\x0A\0\0\0") + "JOX Filter" + B("\x01\0\0\0") +                                  // header
    B("\x02\0\0\0") + B("\x02\0\0\0") + "12" + kT0 + B("\x01\0\0\0") + "7" + kT1 +  // favourite threads
    B("\x01\0\0\0") + B("\x04\0\0\0") + S("вася"_cp) + kT2 +                            // favourite users
    B("\x01\0\0\0") + B("\x02\0\0\0") + "99" + kT3 +                                    // ignored threads
    B("\x01\0\0\0") + B("\x03\0\0\0") + "bob" + kT4;                                    // ignored users

// Where each item of the golden file ends, in file order.
std::vector<std::size_t> GoldenItemEnds() {
  // Header: a 4-byte length, the 10 bytes of "JOX Filter" and a 4-byte version.
  const std::size_t header = 4 + 10 + 4;
  std::vector<std::size_t> ends;
  // Skips the favourite thread count. Each item then adds a 4-byte key length, the key and an
  // 8-byte date, and the count of each later list is skipped before its first item.
  std::size_t p = header + 4;
  ends.push_back(p += 4 + 2 + 8);
  ends.push_back(p += 4 + 1 + 8);
  p += 4;
  ends.push_back(p += 4 + 4 + 8);
  p += 4;
  ends.push_back(p += 4 + 2 + 8);
  p += 4;
  ends.push_back(p += 4 + 3 + 8);
  return ends;
}

// Counts the four lists the filter file holds. Favourite forums are left out because they are
// stored in the configuration file.
int ItemCount(const TNewsFilter& f) {
  return static_cast<int>(f.FavourThreadKeys().size() + f.FavourUserKeys().size() + f.IgnoreThreadKeys().size() +
                          f.IgnoreUserKeys().size());
}

TEST(NewsFilterFile, GoldenBytesRoundTrip) {
  // The computed item ends must reach exactly the end of the golden file, or the truncation test
  // below would check wrong offsets.
  ASSERT_EQ(GoldenItemEnds().back(), kFilterGolden.size());
  TNewsFilter f;
  TMemoryStream in(kFilterGolden);
  f.LoadFromStream(in);
  EXPECT_EQ(f.FavourThreadKeys(), (std::vector<std::string>{"12", "7"}));
  EXPECT_EQ(f.FavourUserKeys(), (std::vector<std::string>{S("вася"_cp)}));
  EXPECT_EQ(f.IgnoreThreadKeys(), (std::vector<std::string>{"99"}));
  EXPECT_EQ(f.IgnoreUserKeys(), (std::vector<std::string>{"bob"}));
  ASSERT_NE(f.FavourThreadItem("7"), nullptr);
  EXPECT_EQ(f.FavourThreadItem("7")->tLastAccess, 40001.0);

  TMemoryStream out;
  f.SaveToStream(out);
  // Saving what was loaded reproduces the file byte for byte, including the sorted order of the
  // keys.
  EXPECT_EQ(out.Data(), kFilterGolden);
}

TEST(NewsFilterFile, OnlyAMatchInACheckStampsTheItem) {
  TNewsFilter f;
  TMemoryStream in(kFilterGolden);
  f.LoadFromStream(in);
  EXPECT_TRUE(f.IgnoreUser("BOB"));
  // A plain IgnoreUser query leaves the stored last access as it was.
  EXPECT_EQ(f.IgnoreUserItem("bob")->tLastAccess, 40004.0);
  EXPECT_FALSE(f.AcceptRenew(Item("1", "10", "Bob")));
  // Only a match found inside AcceptRenew moves tLastAccess later.
  EXPECT_GT(f.IgnoreUserItem("bob")->tLastAccess, 40004.0);
}

TEST(NewsFilterFile, UserKeysComeBackLowerCased) {
  std::string bytes = kFilterGolden;
  bytes.replace(bytes.rfind("bob"), 3, "BoB");
  TNewsFilter f;
  TMemoryStream in(bytes);
  f.LoadFromStream(in);
  // A user key read as "BoB" is lower-cased, so it is stored and matched as "bob".
  EXPECT_EQ(f.IgnoreUserKeys(), (std::vector<std::string>{"bob"}));
  EXPECT_TRUE(f.IgnoreUser("BOB"));
}

TEST(NewsFilterFile, TruncatedAtEveryOffsetKeepsWholeItems) {
  const auto ends = GoldenItemEnds();
  for (std::size_t cut = 0; cut <= kFilterGolden.size(); ++cut) {
    SCOPED_TRACE(cut);
    TNewsFilter f;
    TMemoryStream in(kFilterGolden.substr(0, cut));
    f.LoadFromStream(in);
    int whole = 0;
    // Items whose end lies at or before the cut count as whole. For example, cut 32 keeps only
    // "12", since it ends at 18+4+14=36 and fails to qualify; cut 36 keeps it.
    for (std::size_t e : ends)
      if (e <= cut) ++whole;
    EXPECT_EQ(ItemCount(f), whole);
  }
}

TEST(NewsFilterFile, DamagedCountsAndForeignFilesEndTheLoad) {
  struct Case {
    const char* name;
    std::string bytes;
    int items;
  };
  const std::string header = B("\x0A\0\0\0") + "JOX Filter" + B("\x01\0\0\0");
  const std::string oneThread = B("\x02\0\0\0") + "12" + kT0;
  // A huge count keeps the one item present and stops at the end of the data. A negative count, an
  // overlong string or a foreign signature gives no items.
  const std::vector<Case> cases = {
      {"huge count, short data", header + B("\xFF\xFF\xFF\x7F") + oneThread, 1},
      {"negative count", header + B("\xFF\xFF\xFF\xFF") + oneThread, 0},
      {"string length beyond the limit", header + B("\x01\0\0\0") + B("\xFF\xFF\xFF\x0F") + "12", 0},
      {"foreign signature", B("\x0A\0\0\0") + "JOX Filtex" + B("\x01\0\0\0") + B("\x01\0\0\0") + oneThread, 0},
      {"empty", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TNewsFilter f;
    TMemoryStream in(c.bytes);
    f.LoadFromStream(in);
    EXPECT_EQ(ItemCount(f), c.items);
  }
}

using NewsFilterDir = FilterDirTest;

TEST_F(NewsFilterDir, SaveAndLoadThroughTheProgramFolder) {
  {
    TIniFile ini(GetConfigFileName());
    // The save rewrites the whole Favourites section, so this stale key must disappear.
    ini.WriteString("Favourites", "ForumId7", "stale");  // erased by the save
  }
  TNewsFilter f;
  f.SetFavourThread("12", true);
  f.SetIgnoreUser("Bob", true);
  f.SetFavourForum("30", true);
  f.SetFavourForum("4", true);
  f.Save();
  EXPECT_TRUE(files::FileExists(fDir + "data/Filter.dat"));
  TIniFile ini(GetConfigFileName());
  // Forums are saved as ForumId0, ForumId1 and so on, in the order they were added ("30" before
  // "4"), not sorted.
  EXPECT_EQ(ini.ReadSectionValues("Favourites"), (std::vector<std::string>{"ForumId0=30", "ForumId1=4"}));

  TNewsFilter g;
  g.Load();
  EXPECT_TRUE(g.FavourThread("12"));
  EXPECT_TRUE(g.IgnoreUser("bob"));
  EXPECT_EQ(g.FavourForumKeys(), (std::vector<std::string>{"30", "4"}));

  // Clearing a list saves at once.
  g.ClearFavourThreads();
  TNewsFilter h;
  h.Load();
  EXPECT_FALSE(h.FavourThread("12"));
  EXPECT_TRUE(h.IgnoreUser("bob"));
}

TEST_F(NewsFilterDir, FavourForumsStopAtTheFirstGapAndMissingFileIsEmpty) {
  TIniFile ini(GetConfigFileName());
  ini.WriteString("Favourites", "ForumId0", "5");
  ini.WriteString("Favourites", "ForumId1", "6");
  ini.WriteString("Favourites", "ForumId3", "8");
  TNewsFilter f;
  f.SetFavourThread("1", true);
  // Reading ForumId stops at the missing ForumId2, so ForumId3 is never read. A missing filter
  // file still clears the lists that were set before.
  f.Load();  // no filter file: the lists are empty, the forums still come
  EXPECT_FALSE(f.FavourThread("1"));
  EXPECT_EQ(f.FavourForumKeys(), (std::vector<std::string>{"5", "6"}));
}

}  // namespace
