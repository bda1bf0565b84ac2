// A forum's thread list against the fake forum, with the manual pump as the main loop: fetched,
// merged, cached and served offline; failures and busy refusals reach the window as they should.
#include "engine/ForumDataSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/FileUtil.h"
#include "engine/HTTPTools.h"
#include "engine/JOXGlobals.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Messages.h"
#include "platform/Stream.h"
#include "tests/support/FakeServer.h"
#include "tests/support/ForumFixtures.h"
#include "tests/support/TestUtil.h"

using testsupport::FakeServer;
using testsupport::Reply;

namespace {

// One window message as received: the id and both parameters, so tests can check the message and
// the list pointer it carries.
struct Msg {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

class ForumSourceTest : public testsupport::TempProgramDirTest {
 protected:
  ForumSourceTest() : TempProgramDirTest("jox-forum") {}
  // The data folder must exist for the cache file. Script2URL points every list request at the
  // fake server, and the registered window records each message in got.
  void SetUp() override {
    TempProgramDirTest::SetUp();
    files::ForceDirectories(fDir + "data");
    mainUrls.Script2URL = srv.BaseUrl() + "/s2.php";
    wnd = messages::RegisterWindow([this](UINT msg, WPARAM w, LPARAM l) -> LRESULT {
      got.push_back({msg, w, l});
      return 0;
    });
  }
  // The window is unregistered first, so late messages are no longer recorded. The pump then runs
  // until no HTTP worker is left, before the temporary folder is removed.
  void TearDown() override {
    messages::UnregisterWindow(wnd);
    srv.Stop();
    EXPECT_TRUE(pump.RunUntil([] { return HTTPWaitForWorkers(0); }, std::chrono::seconds(10)));
    TempProgramDirTest::TearDown();
  }
  bool WaitMessages(std::size_t n) {
    return pump.RunUntil([&] { return got.size() >= n; }, std::chrono::seconds(10));
  }
  static std::vector<std::string> Ids(const TForumDataSource& f) {
    std::vector<std::string> out;
    for (const auto& t : f.List()) out.push_back(t->ThreadID());
    return out;
  }

  dispatch::ManualPump pump;
  FakeServer srv;
  HWND wnd = 0;
  std::vector<Msg> got;
};

// Every thread gets the same time stamp; the creator and description contain '&' and '<' so the
// test can check they come back as written.
fixtures::FxThread Thread(std::string id, std::string title, int replies) {
  fixtures::FxThread t;
  t.id = std::move(id);
  t.title = std::move(title);
  t.timeStamp = "1600000000";
  t.replies = replies;
  t.creator = "Ann & Co";
  t.poster = "Bob";
  t.description = "about <it>";
  return t;
}

TEST_F(ForumSourceTest, FetchedMergedCachedAndServedOffline) {
  const std::string first = fixtures::ThreadListReply({Thread("101", "One", 41), Thread("102", "Two", 0)});
  srv.Route("GET", "/s2.php", "forum=7", Reply::Text(first));
  TForumDataSource forum("7", nullptr);
  forum.GetListOfThreads(wnd);
  ASSERT_TRUE(WaitMessages(1));
  ASSERT_EQ(srv.RequestCount(), 1u);
  // The source adds tlimit=100 after the forum id in the query.
  EXPECT_EQ(srv.Requests()[0].query, "forum=7&tlimit=100");
  EXPECT_EQ(got[0].msg, CM_FORUMDATARECIEVED);
  EXPECT_EQ(got[0].lParam, reinterpret_cast<LPARAM>(&forum.List()));
  ASSERT_EQ(Ids(forum), (std::vector<std::string>{"101", "102"}));
  const TThreadData* one = forum.GetItem("101", false);
  // NumPosts is one more than the reply count sent: 41 gives 42, and 50 below gives 51.
  EXPECT_EQ(one->NumPosts(), 42);
  EXPECT_EQ(one->Creator(), "Ann & Co");
  EXPECT_EQ(one->Description(), "about <it>");
  // The raw reply is stored unchanged as data/Forum<id>.txt.
  EXPECT_EQ(ReadFileBytes(fDir + "data/Forum7.txt"), first);

  // A known thread is updated in place, a new one appended, a missing one kept.
  const std::string second = fixtures::ThreadListReply({Thread("103", "Three", 1), Thread("101", "One again", 50)});
  srv.Route("GET", "/s2.php", "forum=7", Reply::Text(second));
  forum.GetListOfThreads(wnd);
  ASSERT_TRUE(WaitMessages(2));
  EXPECT_EQ(Ids(forum), (std::vector<std::string>{"101", "102", "103"}));
  // The same TThreadData object as before, so pointers taken before a merge stay valid after it.
  EXPECT_EQ(forum.GetItem("101", false), one);
  EXPECT_EQ(one->Title(), "One again");
  EXPECT_EQ(one->NumPosts(), 51);
  EXPECT_EQ(ReadFileBytes(fDir + "data/Forum7.txt"), second);

  // Offline a fresh data source serves the cached reply at once and sends nothing.
  _gWorkOffline = true;
  TForumDataSource offline("7", nullptr);
  offline.GetListOfThreads(wnd);
  // Offline the message arrives during the call itself, without running the pump.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].msg, CM_FORUMDATARECIEVED);
  EXPECT_EQ(got[2].lParam, reinterpret_cast<LPARAM>(&offline.List()));
  // A fresh source holds only what the cache holds, in the cache's order; thread 102 lives only in
  // the first source's merged list.
  EXPECT_EQ(Ids(offline), (std::vector<std::string>{"103", "101"}));
  EXPECT_EQ(srv.RequestCount(), 2u);

  // Without a cache file the failure reaches the caller.
  TForumDataSource uncached("8", nullptr);
  // Forum 8 has no cache file, and offline the open failure is thrown to the caller rather than
  // sent as a message.
  EXPECT_THROW(uncached.GetListOfThreads(wnd), EFOpenError);
}

TEST_F(ForumSourceTest, FailuresReachTheWindowAndKeepTheCache) {
  const std::string good = fixtures::ThreadListReply({Thread("101", "One", 1)});
  WriteFileBytes(fDir + "data/Forum7.txt", good);
  struct Case {
    const char* name;
    Reply reply;
    WPARAM code;
  };
  const Case cases[] = {
      {"no list in the reply", Reply::Text("<html>maintenance</html>"), static_cast<WPARAM>(-1)},
      {"server error", Reply::Status(500, "oops"), 500},
  };
  TForumDataSource forum("7", nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    got.clear();
    srv.Route("GET", "/s2.php", "forum=7", c.reply);
    forum.GetListOfThreads(wnd);
    ASSERT_TRUE(WaitMessages(1));
    EXPECT_EQ(got[0].msg, CM_INET_ERROR);
    EXPECT_EQ(got[0].wParam, c.code);
    // The cache written above was never loaded by this source, and the failed replies added
    // nothing.
    EXPECT_EQ(forum.Count(), 0);
    EXPECT_EQ(ReadFileBytes(fDir + "data/Forum7.txt"), good);
  }

  // A damaged cache read offline is reported as a failure, not as an empty list.
  WriteFileBytes(fDir + "data/Forum7.txt", "garbage");
  _gWorkOffline = true;
  got.clear();
  // Load(true) returns false and posts CM_INET_ERROR during the call, so got holds it without
  // pumping.
  EXPECT_FALSE(forum.Load(true));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].msg, CM_INET_ERROR);
}

TEST_F(ForumSourceTest, BusyRefusedBeforeAnythingIsSent) {
  Reply held = Reply::Text(fixtures::ThreadListReply({Thread("101", "One", 1)}));
  held.hold = true;
  srv.Route("GET", "/s2.php", "forum=7", held);
  TForumDataSource forum("7", nullptr);
  forum.GetListOfThreads(wnd);
  // Waits until the held request has reached the server, so the source is busy.
  ASSERT_TRUE(pump.RunUntil([&] { return srv.RequestCount() >= 1; }));
  try {
    // A second request while one is running throws EAbort before anything is sent.
    forum.GetListOfThreads(0);
    FAIL() << "no refusal";
  } catch (const EAbort& e) {
    EXPECT_STREQ(e.what(), "Request is in progress.");
  }
  // The refusal changed nothing: the first window still gets the list.
  EXPECT_EQ(forum.FormHandle(), wnd);
  srv.ReleaseHeld();
  ASSERT_TRUE(WaitMessages(1));
  EXPECT_EQ(got[0].msg, CM_FORUMDATARECIEVED);
  EXPECT_EQ(srv.RequestCount(), 1u);
}

TEST_F(ForumSourceTest, IdThatCannotNameAFileIsNeverCached) {
  srv.SetFallback([](const testsupport::Request&) {
    return Reply::Text(fixtures::ThreadListReply({Thread("101", "One", 1)}));
  });
  // An id with path separators gets no cache name, so nothing is read or written for it.
  TForumDataSource forum("../../x", nullptr);
  EXPECT_EQ(forum.GetForumFileName(), "");
  forum.GetListOfThreads(wnd);
  ASSERT_TRUE(WaitMessages(1));
  EXPECT_EQ(got[0].msg, CM_FORUMDATARECIEVED);
  // No file was written, either inside the data folder or by following the id's ".." parts out of
  // it.
  EXPECT_TRUE(std::filesystem::is_empty(fDir + "data"));
  EXPECT_FALSE(std::filesystem::exists(fDir + "../x.txt"));
  _gWorkOffline = true;
  EXPECT_THROW(forum.Load(true), EFOpenError);
}

}  // namespace
