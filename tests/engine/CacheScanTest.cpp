// What the cache windows decide about thread files, on files written by the program's own
// writer in a temporary program folder: which files count, the history records and their
// places, and the search of one file.
#include "engine/CacheScan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

#include "engine/FileUtil.h"
#include "engine/JOXGlobals.h"
#include "platform/Cp1251.h"
#include "platform/Files.h"
#include "platform/Stream.h"
#include "tests/support/CacheFixtures.h"
#include "tests/support/TestUtil.h"

using fixtures::FxPost;
using fixtures::WriteCachedThread;

namespace {

// Copies a string_view into a std::string, so "..."_cp literals can fill string fields and be
// compared with EXPECT_EQ.
std::string S(std::string_view s) { return std::string(s); }

class CacheScanTest : public testsupport::TempProgramDirTest {
 protected:
  CacheScanTest() : TempProgramDirTest("jox-cachescan") {}
  void SetUp() override {
    TempProgramDirTest::SetUp();
    // Thread files are written under fDir + "data/", so the folder must exist before any test
    // writes one.
    files::ForceDirectories(fDir + "data");
  }
  // Linear search by thread id; the pointer points into all and is valid only while that vector
  // lives.
  const TCachedThreadFile* FileOf(const std::vector<TCachedThreadFile>& all, const std::string& id) {
    for (const auto& f : all)
      if (f.threadId == id) return &f;
    return nullptr;
  }
  // Lists the cache anew on each call and collects the post id of every hit in order; the callback
  // returns true, so the search goes on to the end.
  std::vector<std::string> Found(const std::string& id, std::string_view pattern) {
    std::vector<std::string> ids;
    const auto all = ListCachedThreadFiles();
    const TCachedThreadFile* f = FileOf(all, id);
    EXPECT_NE(f, nullptr);
    // EXPECT_NE only records the failure, so the null case returns an empty list instead of
    // dereferencing.
    if (!f) return ids;
    EXPECT_TRUE(SearchThreadFile(*f, TCacheSearchPattern(pattern), [&](const TSearchHit& h) {
      ids.push_back(h.post.PostID());
      return true;
    }));
    return ids;
  }
};

TEST_F(CacheScanTest, ListsOnlyThreadFilesAndReadsTheirHeaders) {
  // Post fields in order: post id, title, author, author id, time stamp, an unused field, content.
  WriteCachedThread("12", "5", {{"100", S("Первая тема"_cp), "bob", "", "1600000000", "", "hello"}});
  WriteCachedThread("7", "6", {{"200", "Second", "amy", "", "1600000001", "", "x"}});
  // Each name misses the f<digits>.dat form, so none is listed even though its content begins like
  // a thread file.
  for (const char* other : {"Filter.dat", "fabc.dat", "f1.dat.bak", "f.dat", "x12.dat"})
    WriteFileBytes(fDir + "data/" + other, "Thread data ver 1.4");
  // A damaged file between good ones: its record is skipped, the others still come.
  WriteFileBytes(fDir + "data/f9.dat", "Not a thread file at all");
  WriteFileBytes(fDir + "data/f10.dat", "Thread");  // shorter than the signature

  const auto all = ListCachedThreadFiles();
  std::set<std::string> ids;
  for (const auto& f : all) ids.insert(f.threadId);
  // Listing goes by the name alone: the damaged 9 and 10 are listed, while the five look-alike
  // names are not.
  EXPECT_EQ(ids, (std::set<std::string>{"10", "12", "7", "9"}));

  std::vector<std::string> read;
  for (const auto& f : all)
    if (auto rec = ReadHistoryRecord(f)) read.push_back(rec->ThreadID());
  std::sort(read.begin(), read.end());
  // Only the two good files yield records; the damaged ones give none and do not stop the others.
  EXPECT_EQ(read, (std::vector<std::string>{"12", "7"}));

  auto rec = ReadHistoryRecord(*FileOf(all, "12"));
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->Title(), S("Первая тема"_cp));
  EXPECT_EQ(rec->Creator(), "bob");
  EXPECT_EQ(rec->ForumId(), "5");
  // The last access follows the file's modification time, and this file was written moments ago.
  EXPECT_NEAR(rec->LastAccess(), Now(), 1.0 / 24);
  EXPECT_EQ(HistoryNodeText(*rec).substr(0, 1), "[");

  // A file that went away after the listing, and one without a usable date.
  TCachedThreadFile gone = *FileOf(all, "7");
  files::DeleteFile(gone.fileName);
  EXPECT_FALSE(ReadHistoryRecord(gone));
  TCachedThreadFile undated = *FileOf(all, "12");
  // A modification time of zero counts as no usable date, so no record is made.
  undated.modified = 0;
  EXPECT_FALSE(ReadHistoryRecord(undated));
}

TEST(HistoryOrder, NewestFirstNewerArrivalAheadOfEqualTimesAndNoDuplicates) {
  auto rec = [](const char* id, double t) {
    TThreadData d;
    d.SetThreadID(id);
    d.SetLastAccess(t);
    return d;
  };
  // The existing children sorted newest first: times 300, 200, 100 at indexes 0, 1, 2.
  const TThreadData a = rec("1", 300), b = rec("2", 200), c = rec("3", 100);
  const std::vector<const TThreadData*> kids{&a, &b, &c};
  struct {
    const char* name;
    TThreadData r;
    int at;
  } const cases[] = {
      {"newest goes first", rec("9", 400), 0},
      {"between two", rec("9", 250), 1},
      {"same time as one: ahead of it", rec("9", 200), 1},
      {"oldest goes last", rec("9", 50), 3},
      {"a thread already listed is dropped", rec("2", 999), -1},
  };
  // Worked case: 250 lies between 300 and 200 and goes to index 1; 200 equals b's time and still
  // goes ahead of b, also at 1; id "2" is already listed, so the answer is -1 whatever its time.
  for (const auto& c : cases) EXPECT_EQ(HistoryInsertIndex(kids, c.r), c.at) << c.name;
  EXPECT_EQ(HistoryInsertIndex({}, rec("1", 1)), 0);
  EXPECT_EQ(HistoryNodeImage(true, true), 0);
  EXPECT_EQ(HistoryNodeImage(false, true), 1);
  EXPECT_EQ(HistoryNodeImage(false, false), -1);
}

TEST_F(CacheScanTest, SearchFindsAuthorsAndVisibleTextWithCyrillicCaseFolding) {
  // "vasya" appears as author of post 1 (author id 77), in capitals as author of post 4, and only
  // inside a picture address in post 3; post 2 hides capitals inside a <b> tag.
  WriteCachedThread("30", "5",
                    {
                        {"1", S("Тема"_cp), "Vasya", "77", "1600000000", "", "nothing here"},
                        {"2", "", "amy", "", "1600000001", "", S("Ёлка и <b>ПРИВЕТ</b> всем"_cp)},
                        {"3", "", "bob", "", "1600000002", "", "<img src=\"http://x/vasya.gif\"> <font color=red>ok</font>"},
                        {"4", "", "VASYA", "", "1600000003", "", "second post of vasya"},
                        {"5", "", "cat", "", "1600000004", "", "fish &amp; chips"},
                    });
  struct {
    const char* name;
    std::string pattern;
    std::vector<std::string> ids;
  } const cases[] = {
      {"a nick finds every post of its author, whatever the text", "vasya", {"1", "4"}},
      {"Cyrillic capitals fold", S("привет"_cp), {"2"}},
      {"Ё folds to ё", S("ёЛКА"_cp), {"2"}},
      {"a tag name matches nothing", "font", {}},
      {"an attribute matches nothing", "color", {}},
      {"a picture address matches nothing", "gif", {}},
      {"entities are decoded", "fish & chips", {"5"}},
      {"the empty text finds nothing", "", {}},
  };
  // Post 3 is not found by "vasya": only visible text and authors count, not tags, attributes or
  // addresses.
  for (const auto& c : cases) EXPECT_EQ(Found("30", c.pattern), c.ids) << c.name;

  // What a hit carries: the thread's title and first author, the post without its text.
  const auto all = ListCachedThreadFiles();
  std::vector<TSearchHit> hits;
  SearchThreadFile(*FileOf(all, "30"), TCacheSearchPattern("vasya"), [&](const TSearchHit& h) {
    hits.push_back(h);
    return true;
  });
  // Hits come in post order: post 1, then post 4. The thread's creator is the first author
  // "Vasya", even in the hit for the post written by "VASYA".
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[1].thread.ThreadID(), "30");
  EXPECT_EQ(hits[1].thread.ForumId(), "5");
  EXPECT_EQ(hits[1].thread.Title(), S("Тема"_cp));
  EXPECT_EQ(hits[1].thread.Creator(), "Vasya");
  EXPECT_EQ(hits[0].post.AuthorId(), "77");
  EXPECT_EQ(hits[1].post.TimeStamp(), "1600000003");
  EXPECT_TRUE(hits[1].post.Content().empty());
}

// A phrase the reader sees with one blank between its words is found however the post
// spaces it, and a pattern typed with several blanks finds it too.
TEST_F(CacheScanTest, SearchTakesEveryRunOfWhiteSpaceAsOneBlank) {
  // Posts 1 to 6 each separate the two words with a different blank: &nbsp;, &#160;, CRLF, spaces
  // with a tab, byte 0xA0, and <br>. Post 7 has no blank at all.
  WriteCachedThread("31", "5",
                    {
                        {"1", "", "amy", "", "1600000000", "", "red&nbsp;fox"},
                        {"2", "", "bob", "", "1600000001", "", "red&#160;fox"},
                        {"3", "", "cat", "", "1600000002", "", "red\r\nfox"},
                        {"4", "", "dan", "", "1600000003", "", "red  \t fox"},
                        {"5", "", "eve", "", "1600000004", "", "red\xA0" "fox"},
                        {"6", "", "fay", "", "1600000005", "", "red<br>fox"},
                        {"7", "", "gus", "", "1600000006", "", "redfox"},
                    });
  // Post 7 is absent: text with no blank between the words is not the phrase.
  const std::vector<std::string> all = {"1", "2", "3", "4", "5", "6"};
  for (const char* pattern : {"red fox", "RED  FOX", "red\t \tfox", "red\xA0" "fox", "red\r\nfox"})
    EXPECT_EQ(Found("31", pattern), all) << pattern;
}

TEST_F(CacheScanTest, SearchStopsWhenTold) {
  std::vector<FxPost> posts;
  // Twenty posts, each with the word, so each post is a hit.
  for (int i = 1; i <= 20; ++i) posts.push_back({std::to_string(i), "t", "amy", "", "1600000000", "", "word"});
  WriteCachedThread("40", "5", posts);
  const auto all = ListCachedThreadFiles();
  int seen = 0;
  EXPECT_TRUE(SearchThreadFile(*FileOf(all, "40"), TCacheSearchPattern("word"), [&](const TSearchHit&) {
    // A callback that returns false ends the search after the third hit, yet SearchThreadFile
    // still reports true.
    return ++seen < 3;
  }));
  EXPECT_EQ(seen, 3);

  // The flag is raised inside the fifth callback and no sixth hit arrives, so the search looks at
  // it between hits.
  std::atomic<bool> stop{false};
  seen = 0;
  SearchThreadFile(
      *FileOf(all, "40"), TCacheSearchPattern("word"),
      [&](const TSearchHit&) {
        if (++seen == 5) stop = true;
        return true;
      },
      &stop);
  EXPECT_EQ(seen, 5);

  // A file deleted after the listing has nothing to find.
  TCachedThreadFile gone = *FileOf(all, "40");
  files::DeleteFile(gone.fileName);
  seen = 0;
  // The entry still names the deleted file; the search finds nothing to read, and the callback is
  // never called.
  SearchThreadFile(gone, TCacheSearchPattern("word"), [&](const TSearchHit&) { return ++seen > 0; });
  EXPECT_EQ(seen, 0);
}

}  // namespace
