// The thread data source: its cache file byte for byte, damaged files, and the requests
// against the fake forum with the manual pump as the main loop.
#include "engine/ThreadDataSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "engine/FileUtil.h"
#include "engine/HTTPTools.h"
#include "engine/JOXGlobals.h"
#include "platform/Cp1251.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Messages.h"
#include "platform/Stream.h"
#include "tests/support/FakeServer.h"
#include "tests/support/TestUtil.h"

using testsupport::FakeServer;
using testsupport::Reply;

namespace {

using testsupport::B;
using testsupport::S;

// Relative paths of every regular file below dir, in iteration order. Tests compare two listings
// to prove that nothing was created or removed.
std::vector<std::string> FilesUnder(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), dir).string());
  return out;
}

class TempProgramDir : public testsupport::TempProgramDirTest {
 protected:
  TempProgramDir() : TempProgramDirTest("jox-thread") {}
  // The base SetUp runs first. The data folder is then created because the thread cache file goes
  // there (data/f55.dat).
  void SetUp() override {
    TempProgramDirTest::SetUp();
    files::ForceDirectories(fDir + "data");
  }
};

// A small thread: header and two posts, the first read with its text, the second without.
void FillSmallThread(TThreadDataSource& ds) {
  // AddPostData stores a copy, so p is reused for the second id. The posts are then changed
  // through the pointers Post returns.
  ds.SetForumID("17");
  ds.SetPollID("9");
  ds.SetDescription("Desc");
  TPostData p;
  p.SetPostID("101");
  ds.AddPostData(p);
  p.SetPostID("102");
  ds.AddPostData(p);
  TPostData* a = ds.Post(0);
  a->SetAuthor(S("Вася"_cp));
  a->SetAuthorId("11");
  a->SetTitle("Hello");
  a->SetTimeStamp("1600000000");
  a->SetContent("<b>x</b>");
  a->MarkAsRead();
  TPostData* b = ds.Post(1);
  // The entity is saved as written (see kPost2) but decoded when loaded back.
  b->SetAuthor("Pete &amp; Co");
  b->SetTimeStamp("1600000100");
  b->SetAttachID("7");
  // Without the modified flag SaveThread would have nothing to write.
  ds.SetIsModified(true);
}

// The signature is followed by fields that each carry their length in four bytes ahead of the
// bytes, e.g. a length of 2 before "17". The signature is 19 bytes long, so kHeader.substr(19)
// below is the header without it.
const std::string kHeader = B("Thread data ver 1.4") + B("\x02\0\0\0") + "17" + B("\x01\0\0\0") + "9" +
                            B("\x04\0\0\0") + "Desc";
// Post 1 ends with a one-byte field followed by its 8-byte content. Post 2, stored without text,
// ends at that byte.
const std::string kPost1 = B("\x03\0\0\0") + "101" + B("\x04\0\0\0") + S("Вася"_cp) + B("\x02\0\0\0") + "11" +
                           B("\x05\0\0\0") + "Hello" + B("\x0A\0\0\0") + "1600000000" + B("\0\0\0\0") + B("\x03") +
                           B("\x08\0\0\0") + "<b>x</b>";
const std::string kPost2 = B("\x03\0\0\0") + "102" + B("\x0D\0\0\0") + "Pete &amp; Co" + B("\0\0\0\0") +
                           B("\0\0\0\0") + B("\x0A\0\0\0") + "1600000100" + B("\x01\0\0\0") + "7" + B("\x00");
const std::string kGolden = kHeader + kPost1 + kPost2;

using ThreadFileTest = TempProgramDir;

// Byte-for-byte comparison after SaveThread, then a read back through LoadThread and through the
// static LoadHeader.
TEST_F(ThreadFileTest, GoldenBytesAndReadBack) {
  {
    TThreadDataSource ds("55", nullptr);
    FillSmallThread(ds);
    ds.SaveThread();
    EXPECT_FALSE(ds.IsModified());
    // The cache file name is data/f<thread id>.dat under the program folder.
    EXPECT_EQ(ds.ThreadStorageName(), fDir + "data/f55.dat");
  }
  EXPECT_EQ(ReadFileBytes(fDir + "data/f55.dat"), kGolden);

  TThreadDataSource back("55", nullptr);
  back.LoadThread();
  EXPECT_EQ(back.ForumID(), "17");
  EXPECT_EQ(back.PollID(), "9");
  EXPECT_EQ(back.Description(), "Desc");
  ASSERT_EQ(back.PostCount(), 2);
  EXPECT_EQ(back.Post(0)->Content(), "<b>x</b>");
  EXPECT_EQ(back.Post(0)->LoadState(), lsLoadedAndRead);
  EXPECT_EQ(back.Post(0)->AuthorId(), "11");
  EXPECT_EQ(back.Post(1)->Author(), "Pete & Co");  // entities of the author are decoded on load
  EXPECT_EQ(back.Post(1)->LoadState(), lsNotLoaded);
  // The thread's title is taken from its first post.
  EXPECT_EQ(back.GetThreadTitle(), "Hello");
  EXPECT_FALSE(back.IsModified());

  TThreadData header;
  // LoadHeader fills the header fields without a data source, taking title and creator from the
  // first post.
  ASSERT_TRUE(TThreadDataSource::LoadHeader(fDir + "data/f55.dat", header));
  EXPECT_EQ(header.ForumId(), "17");
  EXPECT_EQ(header.PollId(), "9");
  EXPECT_EQ(header.Description(), "Desc");
  EXPECT_EQ(header.Title(), "Hello");
  EXPECT_EQ(header.Creator(), S("Вася"_cp));
}

// The golden file is cut at every length from 0 upward, and each cut is loaded.
TEST_F(ThreadFileTest, TruncatedAtEveryOffsetKeepsWholePosts) {
  const std::size_t headerEnd = kHeader.size(), post1End = headerEnd + kPost1.size();
  const std::string path = fDir + "cut.dat";
  for (std::size_t cut = 0; cut < kGolden.size(); ++cut) {
    SCOPED_TRACE(cut);
    WriteFileBytes(path, kGolden.substr(0, cut));
    TThreadDataSource ds("55", nullptr);
    // Even an empty or cut file loads successfully, and the data source then becomes read-only.
    ASSERT_TRUE(ds.LoadFromFile(path));
    EXPECT_TRUE(ds.ReadOnly());
    // Post 1 counts only once it is complete. Post 2 never is, since cut stays below the full
    // length.
    const int expected = cut < post1End ? 0 : 1;
    ASSERT_EQ(ds.PostCount(), expected);
    if (expected == 1) {
      EXPECT_EQ(ds.Post(0)->Content(), "<b>x</b>");
    }
    if (cut >= headerEnd) {
      EXPECT_EQ(ds.Description(), "Desc");
    }
    TThreadData h;
    // The result is ignored; only that it returns on every prefix matters.
    TThreadDataSource::LoadHeader(path, h);  // a short header never hangs or raises
  }
}

TEST_F(ThreadFileTest, VersionsAndDamagedRecords) {
  // A record as minor versions below 4 store it: no author id.
  const std::string oldPost = B("\x01\0\0\0") + "5" + B("\x01\0\0\0") + "A" + B("\x01\0\0\0") + "T" +
                              B("\x01\0\0\0") + "1" + B("\0\0\0\0") + B("\x01") + B("\x02\0\0\0") + "hi";
  // A 1.3 header has three fields, here forum id "3", poll id and description.
  const std::string hdr13 = B("\x01\0\0\0") + "3" + B("\x01\0\0\0") + "4" + B("\x01\0\0\0") + "D";
  struct Case {
    const char* name;
    std::string bytes;
    int posts;
    std::string forumId;
    bool oldRecords = false;
  } cases[] = {
      {"1.1: posts only", B("Thread data ver 1.1") + oldPost + oldPost, 2, "", true},
      {"1.3: header, posts without author id", B("Thread data ver 1.3") + hdr13 + oldPost, 1, "3", true},
      {"2.4: unknown major version", B("Thread data ver 2.4") + kHeader.substr(19) + kPost1, 0, ""},
      {"no minor version", B("Thread data ver 1.x") + kHeader.substr(19) + kPost1, 0, ""},
      {"foreign signature", B("Thread data vXr 1.4") + kHeader.substr(19) + kPost1, 0, ""},
      {"shorter than the signature", B("Thread data"), 0, ""},
      {"huge length after a good post", kHeader + kPost1 + B("\xFF\xFF\xFF\x7F") + "102", 1, "17"},
      {"negative length", kHeader + B("\xFE\xFF\xFF\xFF") + kPost1, 0, "17"},
      {"unknown load state", kHeader + kPost1 + kPost2.substr(0, kPost2.size() - 1) + B("\x07") + kPost1, 1, "17"},
  };
  const std::string path = fDir + "v.dat";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(path, c.bytes);
    TThreadDataSource ds("55", nullptr);
    ASSERT_TRUE(ds.LoadFromFile(path));
    EXPECT_EQ(ds.PostCount(), c.posts);
    EXPECT_EQ(ds.ForumID(), c.forumId);
    if (c.oldRecords) {
      EXPECT_EQ(ds.Post(0)->Content(), "hi");
      EXPECT_EQ(ds.Post(0)->AuthorId(), "");
    }
  }
  TThreadDataSource missing("55", nullptr);
  EXPECT_FALSE(missing.LoadFromFile(fDir + "nothing.dat"));
}

TEST_F(ThreadFileTest, TooLongPostStoredAsNotLoaded) {
  {
    TThreadDataSource ds("55", nullptr);
    FillSmallThread(ds);
    // Content this long is stored without its text, and the post after it is still written whole.
    ds.Post(0)->SetContent(std::string(70000, 'a'));
    ds.SaveThread();
  }
  TThreadDataSource back("55", nullptr);
  back.LoadThread();
  ASSERT_EQ(back.PostCount(), 2);  // the post after it survives
  EXPECT_EQ(back.Post(0)->LoadState(), lsNotLoaded);
  EXPECT_EQ(back.Post(0)->Content(), "");
  EXPECT_EQ(back.Post(1)->PostID(), "102");
}

TEST_F(ThreadFileTest, AFailedSaveIsToldOnceAndTheThreadStaysChanged) {
  std::vector<std::string> told;
  // SaveErrorHook is global, so it is reset at the end of this test.
  SaveErrorHook = [&](const std::string& text) { told.push_back(text); };
  TThreadDataSource ds("55", nullptr);
  TPostData p;
  p.SetPostID("101");
  ds.AddPostData(p);
  // A folder where the file should go: the save cannot replace it.
  files::ForceDirectories(fDir + "data/f55.dat");
  EXPECT_ANY_THROW(ds.SaveThread());
  EXPECT_ANY_THROW(ds.SaveThread());
  EXPECT_TRUE(ds.IsModified());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("f55.dat"), std::string::npos);
  // Once the disk takes it again, the next save goes through; a new failure is told again.
  std::filesystem::remove(fDir + "data/f55.dat");
  ds.SaveThread();
  EXPECT_FALSE(ds.IsModified());
  ds.SetIsModified(true);
  std::filesystem::remove(fDir + "data/f55.dat");
  files::ForceDirectories(fDir + "data/f55.dat");
  EXPECT_ANY_THROW(ds.SaveThread());
  EXPECT_EQ(told.size(), 2u);
  std::filesystem::remove(fDir + "data/f55.dat");
  SaveErrorHook = nullptr;
}

// SaveThreadTo writes the same bytes to another path and copies imgCache/th55 into a th55 folder
// beside that path.
TEST_F(ThreadFileTest, SaveThreadToCopiesPicturesAndKeepsOwnFileDue) {
  files::ForceDirectories(fDir + "imgCache/th55");
  WriteFileBytes(fDir + "imgCache/th55/a.gif", "GIF89a");
  files::ForceDirectories(fDir + "out");
  TThreadDataSource ds("55", nullptr);
  FillSmallThread(ds);
  ds.SaveThreadTo(fDir + "out/copy.dat");
  EXPECT_EQ(ReadFileBytes(fDir + "out/copy.dat"), kGolden);
  EXPECT_EQ(ReadFileBytes(fDir + "out/th55/a.gif"), "GIF89a");
  // The copy is not the cache file: that one still has to be written.
  EXPECT_TRUE(ds.IsModified());
  ds.SaveThread();
  EXPECT_EQ(ReadFileBytes(fDir + "data/f55.dat"), kGolden);
}

TEST_F(ThreadFileTest, UnsafeThreadIdsNameNoFile) {
  // Traversals, an empty id, an id with a letter and a 21-digit id are all refused.
  for (const char* id : {"../55", "55/../../x", "", "5a", "..", "123456789012345678901"}) {
    SCOPED_TRACE(id);
    // A file a traversal could reach must not be read either.
    WriteFileBytes(fDir + "data/f55.dat", kGolden);
    const auto before = FilesUnder(fDir);
    {
      TThreadDataSource ds(id, nullptr);
      EXPECT_EQ(ds.ThreadStorageName(), "");
      EXPECT_EQ(ds.GetMeetingFileName(), "");
      EXPECT_EQ(ds.GetWorkDataPath(), "");
      EXPECT_EQ(ds.ExpandWorkDataPath("Marks.lst"), "");
      // With no file name, loading reads nothing and saving, cleaning and copying write nothing.
      ds.LoadThread();
      EXPECT_EQ(ds.PostCount(), 0);
      FillSmallThread(ds);
      ds.SaveThread();
      ds.CleanImgCache();
      ds.SaveThreadTo(fDir + "copy.dat");
      std::filesystem::remove(fDir + "copy.dat");
    }  // destruction saves too
    // Unsorted comparison is enough because nothing changes between the two listings.
    EXPECT_EQ(FilesUnder(fDir), before);
  }
}

TEST_F(ThreadFileTest, ImageAndWorkFoldersOfTheThreadOnly) {
  // Files of thread 55 and thread 56 side by side, to see that only 55's go.
  for (const char* f : {"imgCache/th55/a.gif", "imgCache/Post101/b.gif", "imgCache/th56/c.gif", "data/meeting/m55.dat",
                        "123/th55/Marks.lst", "123/th56/Marks.lst"}) {
    ForcePath(fDir + f);
    WriteFileBytes(fDir + f, "x");
  }
  {
    TThreadDataSource ds("55", nullptr);
    FillSmallThread(ds);
    ds.CleanImgCache();
    // The work path is th55 under the program folder, and asking for it creates that folder.
    EXPECT_EQ(ds.ExpandWorkDataPath("Marks.lst"), fDir + "th55/Marks.lst");
    EXPECT_TRUE(files::DirectoryExists(fDir + "th55"));
  }  // the empty work folder goes with the data source; the thread file is saved
  auto left = FilesUnder(fDir);
  std::sort(left.begin(), left.end());
  // Only thread 56's files and the saved thread file remain; thread 55's pictures, meeting file
  // and marks are gone.
  EXPECT_EQ(left, (std::vector<std::string>{"123/th56/Marks.lst", "data/f55.dat", "imgCache/th56/c.gif"}));
  EXPECT_FALSE(files::DirectoryExists(fDir + "th55"));
  EXPECT_FALSE(files::DirectoryExists(fDir + "imgCache/th55"));
}

TEST_F(ThreadFileTest, AddPostDataKeepsAscendingIds) {
  struct Case {
    const char* add;
    std::string stamp;
    std::vector<std::string> ids;
  } cases[] = {
      {"25", "t", {"10", "20", "25", "30"}},
      {"5", "t", {"5", "10", "20", "30"}},
      {"40", "t", {"10", "20", "30", "40"}},
      {"20", "new", {"10", "20", "30"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.add);
    // Each case starts from posts 10, 20 and 30, all titled "old".
    TThreadDataSource ds("1", nullptr);
    for (const char* id : {"10", "20", "30"}) {
      TPostData p;
      p.SetPostID(id);
      p.SetTitle("old");
      ds.AddPostData(p);
    }
    TPostData n;
    n.SetPostID(c.add);
    n.SetTimeStamp(c.stamp);
    n.SetTitle("new");
    ds.AddPostData(n);
    std::vector<std::string> ids;
    for (int i = 0; i < ds.PostCount(); ++i) ids.push_back(ds.Post(i)->PostID());
    // Order is numeric, not textual: "5" goes first, while as text it would sort after "30".
    EXPECT_EQ(ids, c.ids);
    int index;
    TPostData* p = ds.FindPost(c.add, index);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->TimeStamp(), c.stamp);
    EXPECT_EQ(p->Title(), c.stamp == "new" ? "old" : "new");  // a known id takes the time stamp only
  }
}

// The counts by load state follow every way a post's state changes, and posts leaving
// the list; copies of its posts are not counted.
TEST_F(ThreadFileTest, CountsByStateFollowThePosts) {
  TThreadDataSource ds("5", nullptr);
  // Counts the states by walking the list and compares them with CountInState, which has to follow
  // every change itself.
  auto expectCounts = [&ds](const char* step) {
    SCOPED_TRACE(step);
    int n[4] = {0, 0, 0, 0};
    // Indexes the array by the state's value, one slot for each of the four states checked.
    for (int i = 0; i < ds.PostCount(); ++i) ++n[ds.Post(i)->LoadState()];
    for (TLoadState s : {lsNotLoaded, lsLoaded, lsLoadInProcess, lsLoadedAndRead})
      EXPECT_EQ(ds.CountInState(s), n[s]) << "state " << int(s);
  };
  for (const char* id : {"10", "30", "20", "40", "50", "60"}) {  // 20 goes between
    TPostData p;
    p.SetPostID(id);
    if (std::string(id) == "40") p.SetContent("given");  // Assign brings the state along
    ds.AddPostData(p);
  }
  expectCounts("added");
  // Only post 40, added with its content, is loaded at first.
  EXPECT_EQ(ds.CountInState(lsLoaded), 1);
  ds.Post(0)->SetContent("a");
  ds.Post(1)->SetContent("b");
  ds.Post(1)->MarkAsRead();
  ds.Post(2)->BeginLoading();
  expectCounts("texts, a read and a request");
  {
    TPostData copy = *ds.Post(1);  // a copy stands outside the list
    copy.ResetLoaded();
    TPostData moved = std::move(copy);
    moved.SetContent("c");
  }
  expectCounts("copies");
  ds.SaveThread();  // the post on its way is stored, and left, as not loaded
  expectCounts("saved");
  EXPECT_EQ(ds.CountInState(lsLoadInProcess), 0);
  ds.ResetPostLoaded(1);
  ds.ResetLoaded(4);  // drops the last post
  expectCounts("reset");
  EXPECT_EQ(ds.PostCount(), 5);
  // Reloading replaces the posts with what was saved. Only post 20 was marked read, hence one read
  // post.
  ds.LoadThread();
  expectCounts("loaded from the file");
  EXPECT_EQ(ds.CountInState(lsLoadedAndRead), 1);
  {
    TThreadDataSource other("6", nullptr);
    other.LoadFromFile(ds.ThreadStorageName());
    // Posts 10, 20 and 40 were saved with text; 30 was still loading and was stored without, so 3.
    EXPECT_EQ(other.CountInState(lsLoaded) + other.CountInState(lsLoadedAndRead), 3);
  }
  // Loading the same file into another data source must leave this one's counts untouched.
  expectCounts("another list over the same file");
}

TEST(ThreadFileNames, ExtractThreadId) {
  const std::pair<const char*, const char*> cases[] = {
      {"f12345.dat", "12345"}, {"x77", "77"}, {"/a/b/f9.dat", "9"}, {"data\\f42.dat", "42"}, {"", ""}};
  // The id is the run of digits in the name after its last / or \\, e.g. "/a/b/f9.dat" gives "9".
  for (const auto& [name, id] : cases) EXPECT_EQ(TThreadDataSource::ExtractThreadId(name), id) << name;
}

// ---------------------------------------------------------------- against the fake forum

std::string PostReply(const std::string& id, const std::string& text, const std::string& threadId = "55") {
  // A reply in the grammar of the single-post export: header fields split by "<|>", then text,
  // reply id and attachment. For id "101" the stamp is "1600000101", the title "Title &amp; 101"
  // is read as "Title & 101" and the attachment is "att101".
  return "<xpost><hdr>" + id + "<|>Title &amp; " + id + "<|>creator<|>a" + id + "<|>1600000" + id + "<|> 17 <|>" +
         threadId + "<|>x<|>Thread &lt;desc&gt;</hdr><posttext>" + text +
         "</posttext></xpost><replyid></replyid><attach>att" + id + "</attach>";
}

std::string BlockPost(const std::string& id, const std::string& text) {
  // A block entry for id "102" has title "T102", author "Au102" and stamp "1600000102".
  return "<xpost><hdr>" + id + "<|>T" + id + "<|>Au" + id + "<|>a" + id + "<|>1600000" + id + "<|>x<|>x<|>" + id +
         "<|></hdr><posttext>" + text + "</posttext></xpost>";
}

// Three rows of id, author, author id, stamp and attachment. Post 102 carries attachment "5" and
// author id "12", which the first online test checks.
const std::string kThreadReply =
    "<pinfo>x<|>17<|>9<|></pinfo><plist>101<|>Pete &amp; Co<|>11<|>1600000101<|><br>"
    "102<|>Ann<|>12<|>1600000102<|>5<br>103<|>Bob<|>13<|>1600000103<|><br>";

// This page makes the data source report error -1000, as the not-found test shows.
const std::string kNotFound = "<html><font color=#FF0000> not found, sorry</font></html>";

// Records the events of a data source as short texts.
struct Recorder {
  // "U" for content updated, "L<id>@<index>" for a loaded post, "E<code>" for an error.
  std::vector<std::string> events;
  void Attach(TThreadDataSource& ds) {
    ds.OnContentUpdated = [this](TThreadDataSource*) { events.push_back("U"); };
    ds.OnPostLoaded = [this](TThreadDataSource*, TPostData* p, int index) {
      events.push_back("L" + p->PostID() + "@" + std::to_string(index));
    };
    ds.OnInternetError = [this](TThreadDataSource*, int code) { events.push_back("E" + std::to_string(code)); };
  }
  bool Has(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
};

class ThreadOnlineTest : public TempProgramDir {
 protected:
  void SetUp() override {
    TempProgramDir::SetUp();
    // mainUrls is global. Pointing its script addresses at the fake server sends every request of
    // these tests there.
    mainUrls.Script1URL = srv.BaseUrl() + "/s1.php";
    mainUrls.Script2URL = srv.BaseUrl() + "/s2.php";
    mainUrls.Clt1Bk = srv.BaseUrl() + "/bk.php";
    mainUrls.ScriptMeetingURL = srv.BaseUrl() + "/meet.php";
  }
  void TearDown() override {
    // The server stops first, then the pump runs until no HTTP worker is left, so no callback
    // reaches a test folder already being removed.
    srv.Stop();
    EXPECT_TRUE(pump.RunUntil([] { return HTTPWaitForWorkers(0); }, std::chrono::seconds(10)));
    TempProgramDir::TearDown();
  }
  bool WaitFor(const Recorder& r, const std::string& e) {
    // Progress arrives through the main-thread pump, so the wait must keep pumping; it gives up
    // after ten seconds.
    return pump.RunUntil([&] { return r.Has(e); }, std::chrono::seconds(10));
  }
  // The worker hands its progress to the main thread, so the pump runs while waiting.
  bool WaitRequests(std::size_t n) {
    return pump.RunUntil([&] { return srv.RequestCount() >= n; }, std::chrono::seconds(10));
  }
  std::vector<std::string> Queries() const {
    // Each target is path and query in the order the server received them.
    return srv.Targets();
  }
  // A data source holding posts 101..(100+n), none loaded.
  static void AddPosts(TThreadDataSource& ds, int n) {
    for (int i = 1; i <= n; ++i) {
      TPostData p;
      p.SetPostID(std::to_string(100 + i));
      ds.AddPostData(p);
    }
  }

  dispatch::ManualPump pump;
  FakeServer srv;
};

struct PostFields {
  std::string id, author, authorId, title, stamp, attach, content;
  TLoadState state;
  // Defaulted equality lets a whole thread be compared field by field with one EXPECT_EQ.
  bool operator==(const PostFields&) const = default;
};
std::vector<PostFields> Snapshot(TThreadDataSource& ds) {
  std::vector<PostFields> out;
  for (int i = 0; i < ds.PostCount(); ++i) {
    const TPostData* p = ds.Post(i);
    out.push_back({p->PostID(), p->Author(), p->AuthorId(), p->Title(), p->TimeStamp(), p->AttachID(), p->Content(),
                   p->LoadState()});
  }
  return out;
}

TEST_F(ThreadOnlineTest, FetchedWholeFilledSavedReadOfflineAndUpdated) {
  // Routes with a query answer only that exact query, so an unexpected request is noticed.
  srv.Route("GET", "/s2.php", "thread=55&llimit=65530", Reply::Text(kThreadReply));
  srv.Route("GET", "/s1.php", "mpost=101&llimit=0", Reply::Text(PostReply("101", "First <b>post</b>")));
  srv.Route("GET", "/bk.php", "mpost=102&backlimit=2",
            Reply::Text(BlockPost("102", "second") + BlockPost("999", "stranger") + BlockPost("103", "third")));
  std::vector<PostFields> saved;
  {
    TThreadDataSource ds("55", nullptr);
    Recorder rec;
    rec.Attach(ds);
    // A thread with no posts asks for the whole thread list.
    ds.UpdateContent();
    ASSERT_TRUE(WaitFor(rec, "U"));
    ASSERT_EQ(ds.PostCount(), 3);
    EXPECT_EQ(ds.ForumID(), "17");
    EXPECT_EQ(ds.PollID(), "9");
    EXPECT_EQ(ds.Post(0)->Author(), "Pete & Co");
    EXPECT_EQ(ds.Post(1)->AuthorId(), "12");
    EXPECT_EQ(ds.Post(1)->AttachID(), "5");
    EXPECT_EQ(ds.PostState(2), lsNotLoaded);

    // One text alone.
    EXPECT_EQ(ds.RequestPostContent(ds.Post(0), false), ds.Post(0));
    EXPECT_EQ(ds.PostState(0), lsLoadInProcess);
    ASSERT_TRUE(WaitFor(rec, "L101@0"));
    EXPECT_EQ(ds.Post(0)->Content(), "First <b>post</b>");
    EXPECT_EQ(ds.Post(0)->Title(), "Title & 101");
    EXPECT_EQ(ds.Post(0)->AttachID(), "att101");
    EXPECT_EQ(ds.PostState(0), lsLoaded);
    // The description comes from the post reply, with its entities decoded.
    EXPECT_EQ(ds.Description(), "Thread <desc>");

    // A block: known posts in reply order, the stranger skipped.
    ds.RequestBlock(1, 2);
    ASSERT_TRUE(WaitFor(rec, "L103@2"));
    // Events keep reply order, and the stranger 999 raises none.
    EXPECT_EQ(rec.events, (std::vector<std::string>{"U", "L101@0", "L102@1", "L103@2"}));
    EXPECT_EQ(ds.Post(2)->Content(), "third");
    EXPECT_EQ(ds.Post(1)->Author(), "Au102");
    EXPECT_EQ(ds.PostCount(), 3);

    ds.Post(2)->MarkAsRead();
    // Marking a post read marks the thread modified, so SaveThread has something to write.
    EXPECT_TRUE(ds.IsModified());
    ds.SaveThread();
    EXPECT_FALSE(ds.IsModified());
    saved = Snapshot(ds);
  }
  EXPECT_EQ(Queries(), (std::vector<std::string>{"/s2.php?thread=55&llimit=65530", "/s1.php?mpost=101&llimit=0",
                                                 "/bk.php?mpost=102&backlimit=2"}));

  // Offline: the same posts from the file, at once, and nothing sent.
  _gWorkOffline = true;
  TThreadDataSource ds("55", nullptr);
  Recorder rec;
  rec.Attach(ds);
  ds.UpdateContent();
  // The update event fires during the call, without pumping.
  EXPECT_EQ(rec.events, std::vector<std::string>{"U"});
  EXPECT_EQ(Snapshot(ds), saved);
  EXPECT_EQ(ds.ForumID(), "17");
  EXPECT_EQ(ds.Description(), "Thread <desc>");
  ds.RequestPostContent(ds.Post(1), false);
  ds.RequestBlock(0, 3);
  // The already loaded post 102 is reported at once. The block asks for nothing offline and raises
  // no event.
  EXPECT_EQ(rec.events, (std::vector<std::string>{"U", "L102@1"}));
  pump.RunFor(std::chrono::milliseconds(50));
  EXPECT_EQ(srv.RequestCount(), 3u);

  // Online again: asked from the last post on; the last post keeps showing as read meanwhile.
  _gWorkOffline = false;
  // The held reply lets the test look at the thread while the update is still in flight.
  Reply update = Reply::Text(PostReply("103", "third, edited") +
                             "<next>103<|>Bob<|>x<|>x<|>1600000999<br>104<|>Eve &amp; Co<|>x<|>x<|>1600001104<br>"
                             "105<|>Max<|>x<|>x<|>1600001105<br>");
  update.hold = true;
  // An update asks from the last post with llimit=65535.
  srv.Route("GET", "/s1.php", "mpost=103&llimit=65535", update);
  rec.events.clear();
  ds.UpdateContent();
  ASSERT_TRUE(WaitRequests(4));
  // While the update runs, the last post keeps its read state.
  EXPECT_EQ(ds.PostState(2), lsLoadedAndRead);
  srv.ReleaseHeld();
  ASSERT_TRUE(WaitFor(rec, "L103@2"));
  EXPECT_EQ(rec.events, (std::vector<std::string>{"U", "L103@2"}));
  EXPECT_EQ(Queries().back(), "/s1.php?mpost=103&llimit=65535");
  ASSERT_EQ(ds.PostCount(), 5);
  EXPECT_EQ(ds.Post(2)->Content(), "third, edited");
  EXPECT_EQ(ds.Post(2)->LoadState(), lsLoadedAndRead);
  EXPECT_EQ(ds.Post(2)->TimeStamp(), "1600000999");  // the <next> record of a known post
  EXPECT_EQ(ds.Post(3)->Author(), "Eve & Co");
  EXPECT_EQ(ds.PostState(4), lsNotLoaded);
  EXPECT_TRUE(ds.IsModified());
}

// Both the post and the block requests get the not-found page.
TEST_F(ThreadOnlineTest, NotFoundIsNoPostError) {
  srv.Route("GET", "/s1.php", Reply::Text(kNotFound));
  // A not-found page with a good block post after it still counts as an error, and nothing is
  // filled.
  srv.Route("GET", "/bk.php", Reply::Text(kNotFound + BlockPost("101", "text")));
  TThreadDataSource ds("55", nullptr);
  AddPosts(ds, 1);
  Recorder rec;
  rec.Attach(ds);
  ds.RequestPostContent(ds.Post(0), false);
  ASSERT_TRUE(WaitFor(rec, "E-1000"));
  ds.RequestBlock(0, 1);
  ASSERT_TRUE(pump.RunUntil([&] { return rec.events.size() == 2; }));
  EXPECT_EQ(rec.events, (std::vector<std::string>{"E-1000", "E-1000"}));
  EXPECT_EQ(ds.Post(0)->Content(), "");
}

TEST_F(ThreadOnlineTest, PostRepliesOfOtherShapes) {
  struct Case {
    const char* name;
    std::string reply;
    std::string filledId;  // the post that takes the text, empty when none
    std::string content;
    // State of the post that was asked for once the reply is handled.
    TLoadState askedState;
  } cases[] = {
      {"another post of the thread", PostReply("102", "other"), "102", "other", lsLoadInProcess},
      {"a post not in the thread", PostReply("777", "lost"), "", "", lsLoadInProcess},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    srv.ClearRoutes();
    srv.Route("GET", "/s1.php", Reply::Text(c.reply));
    TThreadDataSource ds("55", nullptr);
    AddPosts(ds, 2);
    Recorder rec;
    rec.Attach(ds);
    ds.RequestPostContent(ds.Post(0), false);
    // The load event names the requested post even when the reply filled another one, or none at
    // all.
    ASSERT_TRUE(WaitFor(rec, "L101@0"));  // names the post that was asked for
    EXPECT_EQ(ds.Post(0)->LoadState(), c.askedState);
    if (!c.filledId.empty()) {
      EXPECT_EQ(ds.FindPost(c.filledId)->Content(), c.content);
    }
    EXPECT_EQ(ds.PostCount(), 2);
  }
}

// An error page that an overloaded forum or a proxy sends with status 200.
const std::string kErrorPage = "<html><head><title>503</title></head><body><h1>Too busy</h1></body></html>";

TEST_F(ThreadOnlineTest, RepliesThatAreNotTheGrammarsAreErrorsAndStoreNothing) {
  // Every script answers with the same HTML error page and status 200.
  srv.Route("GET", "/s1.php", Reply::Text(kErrorPage));
  srv.Route("GET", "/bk.php", Reply::Text(kErrorPage));
  srv.Route("GET", "/s2.php", Reply::Text(kErrorPage));
  srv.Route("GET", "/meet.php", Reply::Text(kErrorPage));
  files::ForceDirectories(fDir + "data/meeting");
  {
    TMeetingData m;
    m.AddItem({"1600000000", "11", "Ann", "2", "4", "hi"});
    m.Save(fDir + "data/meeting/m55.dat");
  }
  const std::string meetingBytes = ReadFileBytes(fDir + "data/meeting/m55.dat");
  {
    // An empty thread asks for the whole thread: nothing is added, the window hears of it.
    TThreadDataSource ds("55", nullptr);
    Recorder rec;
    rec.Attach(ds);
    ds.UpdateContent();
    ASSERT_TRUE(WaitFor(rec, "E-1"));
    EXPECT_EQ(rec.events, std::vector<std::string>{"E-1"});
    EXPECT_EQ(ds.PostCount(), 0);
  }
  TThreadDataSource ds("55", nullptr);
  AddPosts(ds, 2);
  ds.SaveThread();
  Recorder rec;
  rec.Attach(ds);
  const std::vector<std::pair<const char*, std::function<void()>>> asks = {
      {"post text", [&] { ds.RequestPostContent(ds.Post(0), false); }},
      {"post text with the posts after it", [&] { ds.RequestPostContent(ds.Post(1), true); }},
      {"block", [&] { ds.RequestBlock(0, 2); }},
      {"meeting", [&] { ds.RequestMeeting(); }},
  };
  for (const auto& [name, ask] : asks) {
    SCOPED_TRACE(name);
    rec.events.clear();
    ask();
    ASSERT_TRUE(WaitFor(rec, "E-1"));
    // Each ask waits until the data source is idle, because a busy one refuses the next request.
    ASSERT_TRUE(pump.RunUntil([&] { return !ds.IsBusy(); }));
    EXPECT_EQ(rec.events, std::vector<std::string>{"E-1"});
    ASSERT_EQ(ds.PostCount(), 2);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(ds.Post(i)->Content(), "");
      // After a failed reply the post goes back to not loaded rather than staying in process.
      EXPECT_EQ(ds.PostState(i), lsNotLoaded);  // asked again later
    }
    EXPECT_FALSE(ds.IsModified());
  }
  EXPECT_EQ(ReadFileBytes(fDir + "data/meeting/m55.dat"), meetingBytes);
  ASSERT_NE(ds.MeetingData(), nullptr);
  EXPECT_EQ(ds.MeetingData()->RecCount(), 1);
}

TEST_F(ThreadOnlineTest, AnUpdateWhoseLastPostIsGoneFallsBackToTheWholeThread) {
  // Post 103, the last one cached, was deleted on the server; 104 is new.
  srv.Route("GET", "/s1.php", "mpost=103&llimit=65535", Reply::Text(kNotFound));
  srv.Route("GET", "/s2.php", "thread=55&llimit=65530",
            Reply::Text("<pinfo>x<|>17<|>9<|></pinfo><plist>101<|>Pete<|>11<|>1600000201<|><br>"
                        "102<|>Ann<|>12<|>1600000102<|><br>104<|>Eve<|>14<|>1600000104<|><br>"));
  srv.Route("GET", "/s1.php", "mpost=104&llimit=65535",
            Reply::Text(PostReply("104", "fourth") + "<next>105<|>Max<|>x<|>x<|>1600000105<br>"));
  TThreadDataSource ds("55", nullptr);
  AddPosts(ds, 3);
  ds.Post(2)->SetContent("third");
  ds.Post(2)->MarkAsRead();
  Recorder rec;
  rec.Attach(ds);
  std::vector<std::string> shown;
  ds.OnShowMessage = [&](TThreadDataSource*, const std::string& text) { shown.push_back(text); };

  ds.UpdateContent();
  ASSERT_TRUE(WaitFor(rec, "U"));
  EXPECT_EQ(rec.events, std::vector<std::string>{"U"});
  // The user is told once about the fallback.
  EXPECT_EQ(shown.size(), 1u);
  std::vector<std::string> ids;
  for (int i = 0; i < ds.PostCount(); ++i) ids.push_back(ds.Post(i)->PostID());
  // The deleted post stays in the cache as it was; the new one is in id order.
  EXPECT_EQ(ids, (std::vector<std::string>{"101", "102", "103", "104"}));
  EXPECT_EQ(ds.Post(2)->Content(), "third");
  EXPECT_EQ(ds.PostState(2), lsLoadedAndRead);
  EXPECT_EQ(ds.Post(3)->Author(), "Eve");
  // The thread list refreshes known posts, here the stamp of 101.
  EXPECT_EQ(ds.Post(0)->TimeStamp(), "1600000201");
  EXPECT_EQ(ds.ForumID(), "17");
  EXPECT_TRUE(ds.IsModified());

  // The next update starts from the last post the server has.
  ASSERT_TRUE(pump.RunUntil([&] { return !ds.IsBusy(); }));
  rec.events.clear();
  ds.UpdateContent();
  ASSERT_TRUE(WaitFor(rec, "L104@3"));
  EXPECT_EQ(ds.PostCount(), 5);
  EXPECT_EQ(ds.Post(3)->Content(), "fourth");
  // Three requests in all: the failed update, the whole-thread fallback and the next update from
  // 104.
  EXPECT_EQ(Queries(), (std::vector<std::string>{"/s1.php?mpost=103&llimit=65535", "/s2.php?thread=55&llimit=65530",
                                                 "/s1.php?mpost=104&llimit=65535"}));
  EXPECT_EQ(shown.size(), 1u);
}

TEST_F(ThreadOnlineTest, AnUpdateOfAThreadGoneFromTheServerIsNoPost) {
  srv.Route("GET", "/s1.php", Reply::Text(kNotFound));
  // The thread list comes back with no posts, so the thread is gone.
  srv.Route("GET", "/s2.php", Reply::Text("<pinfo>x<|><|><|></pinfo><plist></plist>"));
  TThreadDataSource ds("55", nullptr);
  AddPosts(ds, 2);
  Recorder rec;
  rec.Attach(ds);
  ds.UpdateContent();
  ASSERT_TRUE(WaitFor(rec, "E-1000"));
  EXPECT_EQ(rec.events, std::vector<std::string>{"E-1000"});
  EXPECT_EQ(ds.PostCount(), 2);
  // One post request and one thread-list request; the cached posts are kept.
  EXPECT_EQ(srv.RequestCount(), 2u);
}

TEST_F(ThreadOnlineTest, BusyRefusedBeforeAnythingIsSent) {
  // An empty "<next>" adds no posts. The reply is held so the data source stays busy during the
  // refusals below.
  Reply held = Reply::Text(PostReply("102", "text") + "<next>");
  held.hold = true;
  srv.Route("GET", "/s1.php", held);
  TThreadDataSource ds("55", nullptr);
  AddPosts(ds, 2);
  Recorder rec;
  rec.Attach(ds);
  ds.UpdateContent();
  ASSERT_TRUE(WaitRequests(1));
  ASSERT_TRUE(ds.IsBusy());

  struct Case {
    const char* name;
    std::function<void()> call;
    std::string message;
  } cases[] = {
      {"UpdateContent", [&] { ds.UpdateContent(); }, S("Канал занят."_cp)},
      {"RequestPostContent", [&] { ds.RequestPostContent(ds.Post(0), false); }, "DataSource is busy."},
      {"RequestBlock", [&] { ds.RequestBlock(0, 2); }, "Resource is busy"},
      {"RequestPoll", [&] { ds.RequestPoll(); }, "DataSource is busy."},
      {"RequestMeeting", [&] { ds.RequestMeeting(); }, "DataSource is busy."},
  };
  // Each entry point throws EAbort with its own message while busy, before anything is sent or
  // changed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      ADD_FAILURE() << "not refused";
    } catch (const EAbort& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  EXPECT_EQ(ds.PostState(0), lsNotLoaded);  // no state changed
  pump.RunFor(std::chrono::milliseconds(50));
  EXPECT_EQ(srv.RequestCount(), 1u);
  EXPECT_TRUE(rec.events.empty());

  srv.ReleaseHeld();
  ASSERT_TRUE(WaitFor(rec, "L102@1"));
  // After the release, the held update completes with its usual two events.
  EXPECT_EQ(rec.events, (std::vector<std::string>{"U", "L102@1"}));
  EXPECT_FALSE(ds.IsBusy());
}

TEST_F(ThreadOnlineTest, NoCallbackAfterDestructionOrForAFreedPost) {
  Reply held = Reply::Text(kThreadReply);
  held.hold = true;
  srv.Route("GET", "/s2.php", held);
  Reply heldPost = Reply::Text(PostReply("103", "text"));
  heldPost.hold = true;
  srv.Route("GET", "/s1.php", heldPost);
  Recorder rec;

  // Destroyed while its request runs: no event reaches anyone.
  auto ds = std::make_unique<TThreadDataSource>("55", nullptr);
  rec.Attach(*ds);
  ds->UpdateContent();
  ASSERT_TRUE(WaitRequests(1));
  // The data source goes away while its reply is held. After the release no callback may run on
  // it.
  ds.reset();
  srv.ReleaseHeld();
  ASSERT_TRUE(pump.RunUntil([] { return HTTPWaitForWorkers(0); }));
  EXPECT_TRUE(rec.events.empty());

  // The post whose text is awaited is dropped by ResetLoaded: its reply fills nothing.
  TThreadDataSource live("55", nullptr);
  AddPosts(live, 3);
  rec.Attach(live);
  // Post 103, the third post, awaits its text.
  live.RequestPostContent(live.Post(2), false);
  ASSERT_TRUE(WaitRequests(2));
  // ResetLoaded(0) keeps only the first post, so the awaited post is freed before its reply
  // arrives.
  live.ResetLoaded(0);
  EXPECT_EQ(live.PostCount(), 1);
  srv.ReleaseHeld();
  ASSERT_TRUE(pump.RunUntil([] { return HTTPWaitForWorkers(0); }));
  EXPECT_TRUE(rec.events.empty());
  EXPECT_EQ(live.PostCount(), 1);
  EXPECT_FALSE(live.IsBusy());
}

TEST_F(ThreadOnlineTest, ThreadIdFromTheServerNamesNoFile) {
  // The reply names a thread id that would leave the program folder.
  srv.Route("GET", "/s1.php", Reply::Text(PostReply("101", "text", "../../../evil")));
  const auto before = FilesUnder(fDir);
  {
    TThreadDataSource ds("", nullptr);
    AddPosts(ds, 1);
    Recorder rec;
    rec.Attach(ds);
    ds.RequestPostContent(ds.Post(0), false);
    ASSERT_TRUE(WaitFor(rec, "L101@0"));
    // A data source without an id takes the one the reply names, but no file may be written under
    // that name.
    EXPECT_EQ(ds.ThreadID(), "../../../evil");
    EXPECT_TRUE(ds.IsModified());
    ds.SaveThread();
  }
  EXPECT_EQ(FilesUnder(fDir), before);
  // The data folder must stay empty, even though the thread is modified and saved.
  EXPECT_TRUE(std::filesystem::is_empty(fDir + "data"));
}

// A copy opened from a file is updated from the server like any thread; the reply names the
// thread, but the copy must not take that id: it would then save itself over the live
// thread's cache file and keep its marks in the live thread's work folder.
TEST_F(ThreadOnlineTest, ASavedCopyUpdatedFromTheServerNeverWritesTheLiveThreadsFiles) {
  std::string liveFile;
  {
    TThreadDataSource live("55", nullptr);
    AddPosts(live, 1);
    live.SetIsModified(true);
    live.SaveThread();
    // The live thread's cache file, whose bytes must not change.
    liveFile = live.ThreadStorageName();
  }
  const std::string liveBytes = ReadFileBytes(liveFile);
  const std::string copyFile = fDir + "copies/f55.dat";
  ASSERT_TRUE(files::ForceDirectories(fDir + "copies"));
  WriteFileBytes(copyFile, liveBytes);
  const auto before = FilesUnder(fDir);
  srv.Route("GET", "/s1.php", Reply::Text(PostReply("101", "newer text")));
  {
    // The copy has no id of its own; it is opened from copies/f55.dat.
    TThreadDataSource copy("", nullptr);
    ASSERT_TRUE(copy.LoadFromFile(copyFile));
    Recorder rec;
    rec.Attach(copy);
    copy.RequestPostContent(copy.Post(0), false);
    ASSERT_TRUE(WaitFor(rec, "L101@0"));
    EXPECT_EQ(copy.Post(0)->Content(), "newer text");
    EXPECT_EQ(copy.ThreadID(), "");
    EXPECT_EQ(copy.GetWorkDataPath(), "");
    copy.Post(0)->MarkAsRead();
    EXPECT_TRUE(copy.IsModified());
    copy.SaveThread();
  }  // and once more on destruction
  EXPECT_EQ(ReadFileBytes(liveFile), liveBytes);
  // The copy's own file is not rewritten either, since the copy has no storage name.
  EXPECT_EQ(ReadFileBytes(copyFile), liveBytes);
  EXPECT_EQ(FilesUnder(fDir), before);
}

TEST_F(ThreadOnlineTest, PollAndMeetingReachTheWindow) {
  // A serialized array of two answers, "Yes" with 3 votes and "No" with 1, so TotalVotes is 4.
  const std::string answers = "a:2:{i:0;a:2:{i:0;s:3:\"Yes\";i:1;i:3;}i:1;a:2:{i:0;s:2:\"No\";i:1;i:1;}}";
  srv.Route("GET", "/s2.php", "poll=55", Reply::Text("poll<|>Go?<|>2<|>" + answers + "<|>"));
  srv.Route("GET", "/meet.php", "thread=55",
            Reply::Text("<hdr>11<|>1600000000<|>x<|>1</hdr><list><item>1600000000<|>11<|>Ann<|>2<|>4<|>hi</item>"
                        "</list>"));
  std::vector<std::pair<UINT, LPARAM>> got;
  // Collects each message the data source sends to the window, with its lParam.
  HWND wnd = messages::RegisterWindow([&](UINT msg, WPARAM, LPARAM l) -> LRESULT {
    got.emplace_back(msg, l);
    return 0;
  });
  TThreadDataSource ds("55", nullptr);
  ds.SetWindowHandle(wnd);
  Recorder rec;
  rec.Attach(ds);
  // Waits for the nth message and for the data source to be idle before the next request.
  auto waitMessages = [&](std::size_t n) { return pump.RunUntil([&] { return got.size() >= n && !ds.IsBusy(); }); };

  ds.RequestPoll();
  ASSERT_TRUE(waitMessages(1));
  ASSERT_NE(ds.PollData(), nullptr);
  // lParam carries a pointer to the data source's poll object.
  EXPECT_EQ(got[0], std::make_pair(CM_POLLRESULT, reinterpret_cast<LPARAM>(ds.PollData())));
  EXPECT_EQ(ds.PollData()->TotalVotes(), 4);

  // A poll of bad form still tells the window, with the poll it had.
  srv.Route("GET", "/s2.php", "poll=55", Reply::Text("Go?<|>2<|>"));
  TPollData* previous = ds.PollData();
  ds.RequestPoll();
  ASSERT_TRUE(waitMessages(2));
  EXPECT_EQ(got[1], std::make_pair(CM_POLLRESULT, reinterpret_cast<LPARAM>(previous)));

  ds.RequestMeeting();
  ASSERT_TRUE(waitMessages(3));
  ASSERT_NE(ds.MeetingData(), nullptr);
  EXPECT_EQ(got[2], std::make_pair(CM_MEETINGDATA, reinterpret_cast<LPARAM>(ds.MeetingData())));
  TMeetingData stored;
  // A meeting fetched from the server is stored in data/meeting/m<thread id>.dat.
  stored.Load(fDir + "data/meeting/m55.dat");
  ASSERT_EQ(stored.RecCount(), 1);
  EXPECT_EQ(stored.Item(0).fMemberName, "Ann");

  srv.Route("GET", "/meet.php", "thread=55", Reply::Text("<error>closed</error>"));
  ds.RequestMeeting();
  // An "<error>" reply raises error 0 and sends the window nothing new.
  ASSERT_TRUE(WaitFor(rec, "E0"));
  EXPECT_EQ(got.size(), 3u);

  // A window that is gone gets nothing and nothing breaks.
  messages::UnregisterWindow(wnd);
  ds.RequestPoll();
  ASSERT_TRUE(pump.RunUntil([&] { return !ds.IsBusy(); }));
  EXPECT_EQ(got.size(), 3u);
}

}  // namespace
