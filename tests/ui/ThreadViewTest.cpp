// The thread window: its job queue, row window and read-ahead choices as tables, then the
// real window offscreen against the fake forum with the Qt main loop.
#include "ui/FormThreadView.h"

#include <gtest/gtest.h>

#include <QMdiArea>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QCheckBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <csignal>
#include <sys/stat.h>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/HTTPTools.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXPersonalSettings.h"
#include "engine/JoxProviderDM.h"
#include "engine/ThreadDataSource.h"
#include "platform/Cp1251.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/QtText.h"
#include "platform/qt/Session.h"
#include "tests/support/FakeServer.h"
#include "tests/support/ForumFixtures.h"
#include "tests/ui/UiTestUtil.h"
#include "ui/ClientForm.h"
#include "ui/Dialogs.h"
#include "ui/ImageLoader.h"
#include "ui/ThreadTools.h"
#include "ui/WindowLists.h"
#include "ui/ThreadJobs.h"

using testsupport::FakeServer;
using testsupport::Reply;
using testsupport::Request;

namespace {

using testsupport::S;

// ================================================================ plain logic

struct QueueCase {
  const char* name;
  std::vector<TJobStatus> before;
  bool runs;
  TTaskEnum task;
  std::vector<TJobStatus> after;
};

TEST(ThreadJobQueue, OneJobPerTickInPriorityOrder) {
  constexpr auto N = jsNotRequired, R = jsRequired, P = jsInProgress;
  const std::vector<QueueCase> cases = {
      {"nothing queued", {N, N, N, N, N, N}, false, teUpdateThread, {N, N, N, N, N, N}},
      {"two requests: the higher slot runs, the other waits",
       {N, N, R, N, N, R}, true, teGetPost, {N, N, P, N, N, R}},
      {"update beats everything", {R, R, R, R, R, R}, true, teUpdateThread, {P, R, R, R, R, R}},
      {"a job still marked ahead of the request is taken as over",
       {P, N, N, N, N, R}, true, teReadAhead, {N, N, N, N, N, P}},
      {"a job marked behind the request is left alone", {N, N, R, N, N, P}, true, teGetPost, {N, N, P, N, N, P}},
      {"only stale marks: all cleared, nothing runs", {N, P, N, P, N, P}, false, teUpdateThread,
       {N, N, N, N, N, N}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TJobQueue q;
    for (int i = 0; i < kTaskCount; ++i) q.Set(static_cast<TTaskEnum>(i), c.before[i]);
    TTaskEnum t = teUpdateThread;
    EXPECT_EQ(q.TakeNext(t), c.runs);
    if (c.runs) {
      EXPECT_EQ(t, c.task);
    }
    for (int i = 0; i < kTaskCount; ++i) EXPECT_EQ(q.Status(static_cast<TTaskEnum>(i)), c.after[i]) << "slot " << i;
  }
}

TEST(ThreadJobQueue, RequestResetAndLoading) {
  TJobQueue q;
  q.Set(teGetPost, jsInProgress);
  q.Request(teGetPost);  // a job under way is not queued again
  EXPECT_EQ(q.Status(teGetPost), jsInProgress);
  q.Request(teGetPoll);
  EXPECT_EQ(q.Status(teGetPoll), jsRequired);
  EXPECT_TRUE(q.IsLoading());

  TJobQueue keep = q;
  keep.Reset(false);  // what was under way goes back into the queue
  EXPECT_EQ(keep.Status(teGetPost), jsRequired);
  EXPECT_EQ(keep.Status(teGetPoll), jsNotRequired);
  q.Reset(true);
  EXPECT_FALSE(q.AnyPending());
  EXPECT_FALSE(q.IsLoading());

  q.Set(teReadAhead, jsInProgress);
  EXPECT_FALSE(q.IsLoading());  // read-ahead alone does not make the window busy
  q.Set(teUpdateThread, jsRequired);
  EXPECT_TRUE(q.IsLoading());
}

TEST(ThreadJobQueue, FormStatusAndReadAheadTransitions) {
  EXPECT_EQ(FormStatusOf(true, raCompleted), statBusy);
  EXPECT_EQ(FormStatusOf(false, raCompleted), statReady);
  EXPECT_EQ(FormStatusOf(false, raRun), statSemiBusy);
  EXPECT_EQ(FormStatusOf(false, raSuspended), statSemiBusy);

  struct {
    TReadAheadState from, to;
    bool changes;
  } const cases[] = {
      {raRun, raRun, false},           {raSuspended, raRun, true},        {raRun, raCompleted, true},
      {raCompleted, raSuspended, false}, {raCompleted, raRun, true},      {raRun, raSuspended, true},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAheadChanges(c.from, c.to), c.changes) << c.from << "->" << c.to;
}

// States written as a string: '.' not loaded, 'p' on its way, 'L' loaded, 'R' read.
TStateOf States(const std::string& s) {
  return [s](int i) {
    switch (s.at(static_cast<std::size_t>(i))) {
      case 'L': return lsLoaded;
      case 'R': return lsLoadedAndRead;
      case 'p': return lsLoadInProcess;
      default: return lsNotLoaded;
    }
  };
}

TEST(ThreadReadAhead, WhatIsFetchedNext) {
  struct {
    const char* states;
    int start;
    int first;  // FirstNotLoaded
    int run;    // NotLoadedRun from start
  } const cases[] = {
      {"RRR.RR", 0, 3, 0},
      {"RRR.RR", 3, 3, 1},            // a lone post: fetched on its own
      {"RR.RR..", 3, 5, 0},
      {"LLLL", 0, -1, 0},             // nothing left: read-ahead completes
      {"p..L", 0, 1, 3},              // a post on its way is not fetched again by read-ahead
      {"....", 4, -1, 0},
      {"....", -1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.states + std::string(" from ") + std::to_string(c.start));
    const int n = static_cast<int>(std::string(c.states).size());
    EXPECT_EQ(FirstNotLoaded(c.start, n, States(c.states)), c.first);
    EXPECT_EQ(NotLoadedRun(c.start, n, States(c.states)), c.run);
  }
  // 41 posts without text: a block of at most 30.
  EXPECT_EQ(NotLoadedRun(0, 41, States(std::string(41, '.'))), MAX_BLOCK_SIZE);
  EXPECT_EQ(NotLoadedRun(20, 41, States(std::string(41, '.'))), 21);
}

// What the list's counts by state settle leaves every post unlooked at.
TEST(ThreadReadAhead, CountsOfTheListSpareTheSearch) {
  const TStateOf never = [](int) {
    ADD_FAILURE() << "a post was looked at";
    return lsNotLoaded;
  };
  EXPECT_EQ(FirstNotLoaded(0, 50000, never, 0), -1);  // every text here: read-ahead completes
  EXPECT_EQ(PostToShow(-1, 50000, never, 0), 0);      // nothing read: the first post
  EXPECT_EQ(PostToShow(-1, 50000, never, 50000), 49999);
  // Counts that leave the question open: the posts are looked at.
  EXPECT_EQ(FirstNotLoaded(1, 5, States("RR.RR"), 1), 2);
  EXPECT_EQ(FirstNotLoaded(3, 5, States("RR.RR"), 1), -1);
  EXPECT_EQ(PostToShow(-1, 5, States("RRLR."), 3), 3);
}

TEST(ThreadReadAhead, PostShownAfterAnUpdate) {
  EXPECT_EQ(PostToShow(-1, 4, States("....")), 0);  // nothing read: the first post
  EXPECT_EQ(PostToShow(-1, 5, States("RRLR.")), 3);  // the last read one
  EXPECT_EQ(PostToShow(1, 5, States("RRLR.")), 1);   // the post asked for wins
  EXPECT_EQ(PostToShow(-1, 0, States("")), 0);
  EXPECT_EQ(ImageOfState(lsLoaded), itemUnread);
  EXPECT_EQ(ImageOfState(lsLoadedAndRead), itemRead);
  EXPECT_EQ(ImageOfState(lsLoadInProcess), itemUnloaded);
  EXPECT_EQ(ImageOfState(lsNotLoaded), itemUnloaded);
}

TEST(ThreadRowWindow, MoveToIndex) {
  struct {
    const char* name;
    int posts, rows, start, index;
    bool force;
    int wantStart, wantCount;
  } const cases[] = {
      {"3 posts in 20 rows", 3, 20, 0, 2, false, 0, 3},
      {"a tail of 3 is closed up", 100, 20, 77, 85, false, 80, 20},
      {"closing up stops at the post asked for", 100, 20, 77, 78, false, 78, 20},
      {"a visible post leaves the window", 100, 20, 10, 25, false, 10, 20},
      {"an invisible post comes to the top", 100, 20, 10, 40, false, 40, 20},
      {"forced to the top", 100, 20, 10, 12, true, 12, 20},
      {"the last post shows a full window", 100, 20, 0, 99, false, 80, 20},
      {"a tail of 5 is left", 100, 20, 0, 75, false, 75, 20},
      {"an empty thread", 0, 20, 0, 0, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TJOXDataSet ds;
    ds.SetMaxItems(c.rows);
    ds.MoveToRealIndexEx(c.start, true, c.posts);
    if (c.posts > 0) {
      ASSERT_EQ(ds.StartRealIndex(), std::min(c.start, std::max(c.posts - c.rows, 0)));
    }
    ds.MoveToRealIndexEx(c.index, c.force, c.posts);
    EXPECT_EQ(ds.StartRealIndex(), c.wantStart);
    EXPECT_EQ(ds.Count(), c.wantCount);
    if (c.posts > 0) {
      EXPECT_TRUE(ds.IsVisible(c.index));
      EXPECT_EQ(ds.GetRealIndex(ds.RealIndexToSet(c.index)), c.index);
    }
  }
}

TEST(ThreadRowWindow, KeepWindowAtAfterResize) {
  struct {
    const char* name;
    int posts, rows, start, index;
    int wantStart, wantCount;
  } const cases[] = {
      {"grown back: the old start", 100, 25, 20, 30, 20, 25},
      {"shrunk: the post at the bottom row", 100, 3, 20, 30, 28, 3},
      {"shrunk: a post above the start at the top", 100, 3, 20, 10, 10, 3},
      {"no post to keep", 100, 10, 20, -1, 20, 10},
      {"past the end: the last full window", 100, 30, 90, 95, 70, 30},
      {"fewer posts than rows", 5, 30, 3, 4, 0, 5},
      {"an empty thread", 0, 20, 4, -1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TJOXDataSet ds;
    ds.SetMaxItems(c.rows);
    ds.KeepWindowAt(c.start, c.index, c.posts);
    EXPECT_EQ(ds.StartRealIndex(), c.wantStart);
    EXPECT_EQ(ds.Count(), c.wantCount);
    if (c.index >= 0) {
      EXPECT_TRUE(ds.IsVisible(c.index));
    }
  }
}

TEST(ThreadRowWindow, WheelScrollBarAndPages) {
  TJOXDataSet ds;
  ds.SetMaxItems(20);
  ds.MoveToRealIndexEx(10, true, 100);
  ds.MoveStartIndex(3, 100);  // three notches away from the user: up
  EXPECT_EQ(ds.StartRealIndex(), 7);
  ds.MoveStartIndex(20, 100);
  EXPECT_EQ(ds.StartRealIndex(), 0);
  ds.MoveStartIndex(-200, 100);
  EXPECT_EQ(ds.StartRealIndex(), 80);

  TScrollBarState sb = ScrollBarFor(ds, 100);
  EXPECT_TRUE(sb.visible);
  EXPECT_EQ(sb.max, 100);
  EXPECT_EQ(sb.pageSize, 21);
  EXPECT_EQ(sb.position, 80);
  ds.MoveToRealIndexEx(0, true, 3);
  EXPECT_FALSE(ScrollBarFor(ds, 3).visible);
  EXPECT_FALSE(ScrollBarFor(ds, 20).visible);
  EXPECT_TRUE(ScrollBarFor(ds, 21).visible);

  ds.SetMaxItemsFor(440, 20);
  EXPECT_EQ(ds.MaxItems(), 20);
  ds.SetMaxItemsFor(30, 20);  // a list not laid out yet
  EXPECT_EQ(ds.MaxItems(), 1);

  EXPECT_EQ(PageCount(0, 20), 0);
  EXPECT_EQ(PageCount(40, 20), 2);
  EXPECT_EQ(PageCount(41, 20), 3);
  EXPECT_EQ(PostIndexToPage(39, 20), 1);
  EXPECT_EQ(StepIndex(0, -1, 5), -1);
  EXPECT_EQ(StepIndex(4, 1, 5), -1);
  EXPECT_EQ(StepIndex(2, 1, 5), 3);
  EXPECT_EQ(PageStepIndex(30, true, 100), 0);
  EXPECT_EQ(PageStepIndex(70, false, 100), 99);
  EXPECT_EQ(PageStepIndex(10, false, 100), 60);
}

// ================================================================ the window against the forum

constexpr char kThread[] = "77";
constexpr char kForum[] = "5";

fixtures::FxPost MakePost(int n) {
  fixtures::FxPost p;
  p.id = std::to_string(1000 + n);
  p.title = S("Тема про всё"_cp);
  p.author = S("Автор "_cp) + std::to_string(n % 7);
  p.authorId = std::to_string(10 + n % 7);
  p.timeStamp = std::to_string(1600000000 + n * 60);
  p.text = "<b>text of " + std::to_string(n) + "</b>";
  return p;
}

// The export scripts of one thread, answered like the forum does.
class FakeForum {
 public:
  explicit FakeForum(int posts) {
    for (int i = 0; i < posts; ++i) fPosts.push_back(MakePost(i));
    srv.Route("GET", "/s2.php", [this](const Request& r) { return Script2(r); });
    srv.Route("GET", "/s1.php", [this](const Request& r) { return Script1(r); });
    srv.Route("GET", "/bk.php", [this](const Request& r) { return Block(r); });
  }

  // Every later request to these scripts gets this reply instead.
  void Override(Reply r) {
    std::lock_guard<std::mutex> g(fMutex);
    fOverride = std::make_unique<Reply>(std::move(r));
  }
  void ClearOverride() {
    std::lock_guard<std::mutex> g(fMutex);
    fOverride.reset();
  }
  // Request targets of the thread's scripts, in order.
  std::vector<std::string> Targets() const {
    return srv.Targets();
  }

  FakeServer srv;
  std::vector<fixtures::FxPost> fPosts;
  std::set<std::string> fNoText;  // posts whose text blocks leave out (set before the first request)

 private:
  static std::map<std::string, std::string> Query(const Request& r) {
    std::map<std::string, std::string> q;
    std::string_view s = r.query;
    while (!s.empty()) {
      auto amp = s.find('&');
      std::string_view kv = s.substr(0, amp);
      auto eq = kv.find('=');
      q[std::string(kv.substr(0, eq))] = eq == std::string_view::npos ? "" : std::string(kv.substr(eq + 1));
      if (amp == std::string_view::npos) break;
      s.remove_prefix(amp + 1);
    }
    return q;
  }
  bool Overridden(Reply& out) {
    std::lock_guard<std::mutex> g(fMutex);
    if (!fOverride) return false;
    out = *fOverride;
    return true;
  }
  int IndexOf(const std::string& id) const {
    for (std::size_t i = 0; i < fPosts.size(); ++i)
      if (fPosts[i].id == id) return static_cast<int>(i);
    return -1;
  }
  Reply Script2(const Request&) {
    Reply o;
    if (Overridden(o)) return o;
    return Reply::Text(fixtures::WholeThreadReply(kForum, "", fPosts));
  }
  Reply Script1(const Request& r) {
    Reply o;
    if (Overridden(o)) return o;
    auto q = Query(r);
    const int i = IndexOf(q["mpost"]);
    if (i < 0) return Reply::Text(fixtures::NotFoundReply());
    if (q["llimit"] == "0") return Reply::Text(fixtures::PostContentReply(fPosts[i], kThread, kForum, "Desc"));
    std::vector<fixtures::FxPost> after(fPosts.begin() + i + 1, fPosts.end());
    return Reply::Text(fixtures::PostContentReply(fPosts[i], kThread, kForum, "Desc", &after));
  }
  Reply Block(const Request& r) {
    Reply o;
    if (Overridden(o)) return o;
    auto q = Query(r);
    const int i = IndexOf(q["mpost"]);
    if (i < 0) return Reply::Text(fixtures::NotFoundReply());
    const int n = std::max(1, std::atoi(q["backlimit"].c_str()));
    std::vector<fixtures::FxPost> block;
    for (int k = i; k < std::min<int>(static_cast<int>(fPosts.size()), i + n); ++k)
      if (!fNoText.count(fPosts[k].id)) block.push_back(fPosts[k]);
    return Reply::Text(fixtures::PostBlockReply(block, "Desc"));
  }

  std::mutex fMutex;
  std::unique_ptr<Reply> fOverride;
};

using testsupport::PumpUntil;

using testsupport::PumpTicks;

class ThreadViewTest : public testsupport::WindowTest {
 protected:
  ThreadViewTest() : WindowTest("jox-threadview") {}
  void SetUp() override {
    WindowTest::SetUp();
    TThreadViewForm::JobTimerInterval = 40;
    TThreadViewForm::SaveDelay = 40;
  }
  void TearDown() override {
    CloseForm();
    WindowTest::TearDown();
  }

  TJOXProvider* Provider(const FakeForum& forum) {
    TJOXProvider* p = GetGlobalProvider();
    UseForum(forum.srv.BaseUrl());
    return p;
  }

  TThreadViewForm* Open(TJOXProvider* p, const std::string& postId = {}) {
    fForm = new TThreadViewForm;
    fForm->resize(900, 600);
    fForm->show();
    fForm->Init(p->GetThreadDataSource(kThread), postId);
    return fForm;
  }
  void CloseForm() { testsupport::CloseAndWait(fForm); }

  // The main window opens real thread windows and starts offline. (SetUp and TearDown reset
  // the hooks.)
  static void OfflineWithThreadWindows() {
    ClientHooks().IsOnline = [] { return false; };
    RegisterThreadView();
  }

  // A cache file of the thread's first `posts` posts; `loaded` tells which have text ('R' read,
  // 'L' loaded, '.' none).
  void WriteCache(const FakeForum& forum, const std::string& loaded) {
    TThreadDataSource ds(kThread, nullptr);
    ds.SetForumID(kForum);
    for (std::size_t i = 0; i < loaded.size(); ++i) {
      TPostData p;
      p.SetPostID(forum.fPosts[i].id);
      ds.AddPostData(p);
      TPostData* q = ds.Post(static_cast<int>(i));
      q->SetAuthor(forum.fPosts[i].author);
      if (loaded[i] != '.') q->SetTitle(forum.fPosts[i].title);  // the post list gives no titles
      q->SetTimeStamp(forum.fPosts[i].timeStamp);
      if (loaded[i] != '.') q->SetContent(forum.fPosts[i].text);
      if (loaded[i] == 'R') q->MarkAsRead();
    }
    ds.SetIsModified(true);
    ds.SaveThread();
  }

  std::string CacheFile() const { return fDir + "data/f" + kThread + ".dat"; }

  bool Idle() const { return fForm && !fForm->IsLoading() && !fForm->DataSource()->IsBusy(); }

  QPointer<TThreadViewForm> fForm;
};

TEST_F(ThreadViewTest, OpensFromCacheAtOnceThenUpdatesFromTheServer) {
  FakeForum forum(8);
  WriteCache(forum, "RR...");
  TJOXProvider* p = Provider(forum);
  p->PersonalSettings().SetNeedReadAhead(false);
  // Hold the update until the cached state has been looked at.
  Reply held = Reply::Text(fixtures::PostContentReply(forum.fPosts[4], kThread, kForum, "Desc", nullptr));
  held.hold = true;
  {
    std::vector<fixtures::FxPost> after(forum.fPosts.begin() + 5, forum.fPosts.end());
    held.body = fixtures::PostContentReply(forum.fPosts[4], kThread, kForum, "Desc", &after);
  }
  forum.srv.Route("GET", "/s1.php", "mpost=1004&llimit=65535", held);

  TThreadViewForm* f = Open(p);
  // The cached posts are there before the server said anything; the last read one is shown.
  EXPECT_EQ(f->DataSource()->PostCount(), 5);
  EXPECT_EQ(f->ListView()->count(), 5);
  EXPECT_EQ(f->SelPostIndex(), 1);
  EXPECT_NE(f->ShownPage().find("text of 1"), std::string::npos);
  EXPECT_EQ(f->FormStatus(), statBusy);
  EXPECT_EQ(toCp(f->windowTitle()), forum.fPosts[1].title);

  ASSERT_TRUE(PumpUntil([&] { return forum.srv.RequestCount() >= 1; }));
  forum.srv.ReleaseHeld();
  ASSERT_TRUE(PumpUntil([&] { return f->DataSource()->PostCount() == 8 && Idle(); }));
  EXPECT_EQ(f->ListView()->count(), 8);
  EXPECT_EQ(toCp(f->ListView()->item(7)->text()), forum.fPosts[7].author);
  EXPECT_EQ(f->SelPostIndex(), 1);  // the reader stays where he was
  const auto targets = forum.Targets();
  ASSERT_GE(targets.size(), 1u);
  EXPECT_EQ(targets[0], "/s1.php?mpost=1004&llimit=65535");  // updated from the last cached post
  EXPECT_EQ(f->FormStatus(), statSemiBusy);                   // read-ahead is off: never ready
}

// A window opened without a caption (the threads reopened at start, a link) shows the thread's
// title, its first post's, as one opened from the forum does, not the title of the post it
// shows; while the first post is not known that post's title stands in.
TEST_F(ThreadViewTest, AWindowOpenedWithoutACaptionShowsTheThreadsTitle) {
  FakeForum forum(6);
  const std::string title = forum.fPosts[0].title;
  for (std::size_t i = 1; i < forum.fPosts.size(); ++i) forum.fPosts[i].title = "Re: " + title;
  TJOXProvider* p = Provider(forum);
  p->PersonalSettings().SetNeedReadAhead(false);
  for (const std::string cache : {"RRRR", ".RRR"}) {
    SCOPED_TRACE(cache);
    CloseForm();
    ASSERT_TRUE(p->DeleteThread(kThread));
    WriteCache(forum, cache);
    TThreadViewForm* f = Open(p);
    EXPECT_EQ(f->SelPostIndex(), 3);
    EXPECT_EQ(toCp(f->windowTitle()), cache[0] == '.' ? forum.fPosts[3].title : title);
    ASSERT_TRUE(PumpUntil([&] { return f->DataSource()->PostCount() == 6 && Idle(); }));
    f->ListView()->setCurrentRow(0);
    ASSERT_TRUE(PumpUntil([&] { return f->DataSource()->Post(0)->Loaded() && Idle(); }));
    EXPECT_EQ(toCp(f->windowTitle()), title);
    // Another post shown later leaves it as it is.
    f->ListView()->setCurrentRow(4);
    ASSERT_TRUE(PumpUntil([&] { return f->DataSource()->Post(4)->Loaded() && Idle(); }));
    EXPECT_EQ(toCp(f->windowTitle()), title);
  }
}

TEST_F(ThreadViewTest, TextsComeSinglyAndInBlocksAndReadAheadSavesTheThread) {
  FakeForum forum(70);
  TJOXProvider* p = Provider(forum);
  TThreadViewForm* f = Open(p);

  // Whole thread, then the first post's block, then read-ahead block by block.
  ASSERT_TRUE(PumpUntil([&] { return f->ReadAheadState() == raCompleted; }, 30000));
  ASSERT_TRUE(PumpUntil([&] { return Idle(); }));
  const auto targets = forum.Targets();
  const std::vector<std::string> want = {
      "/s2.php?thread=77&llimit=65530",
      "/bk.php?mpost=1000&backlimit=30",
      "/bk.php?mpost=1030&backlimit=30",
      "/bk.php?mpost=1060&backlimit=30",
  };
  EXPECT_EQ(targets, want);
  EXPECT_EQ(f->FormStatus(), statReady);
  EXPECT_EQ(f->ItemToLoad(), -1);
  EXPECT_FALSE(f->WaitTimerEnabled());
  EXPECT_NE(f->ShownPage().find("text of 0"), std::string::npos);

  // Saved shortly after read-ahead completed: the file reads back with every text.
  ASSERT_TRUE(PumpUntil([&] { return !f->SavePending(); }));
  ASSERT_TRUE(files::FileExists(CacheFile()));
  {
    TThreadDataSource back(kThread, nullptr);
    back.LoadThread();
    ASSERT_EQ(back.PostCount(), 70);
    for (int i = 0; i < 70; ++i) {
      ASSERT_TRUE(back.Post(i)->Loaded()) << i;
      EXPECT_EQ(back.Post(i)->Content(), forum.fPosts[static_cast<std::size_t>(i)].text);
    }
    EXPECT_EQ(back.Post(0)->LoadState(), lsLoadedAndRead);
  }

  // Moving through loaded posts asks nothing.
  forum.srv.ClearRequests();
  f->ChangeListSelection(true);
  EXPECT_EQ(f->SelPostIndex(), 1);
  EXPECT_NE(f->ShownPage().find("text of 1"), std::string::npos);
  f->GoLast();
  EXPECT_EQ(f->SelPostIndex(), 69);
  EXPECT_TRUE(f->DataSet()->IsVisible(69));
  {
    // One window of rows, all of them whole, over 70 posts; the scroll bar moves it.
    QListWidget* list = f->ListView();
    ASSERT_GT(list->count(), 1);
    EXPECT_LT(list->count(), 70);
    EXPECT_EQ(list->count(), f->DataSet()->Count());
    EXPECT_LE(list->visualItemRect(list->item(list->count() - 1)).bottom(), list->viewport()->height());
    EXPECT_TRUE(f->ScrollBar()->isVisible());
    EXPECT_EQ(f->ScrollBar()->value(), f->DataSet()->StartRealIndex());
    f->ScrollBar()->setValue(0);  // scrolling the rows keeps the post shown
    EXPECT_EQ(f->DataSet()->StartRealIndex(), 0);
    EXPECT_EQ(toCp(list->item(0)->text()), forum.fPosts[0].author);
    EXPECT_EQ(f->DataSet()->CurSel(), 69);
    EXPECT_NE(f->ShownPage().find("text of 69"), std::string::npos);
    EXPECT_TRUE(list->selectedItems().isEmpty());  // its row is out of the window
  }
  f->GoLast();
  f->ListMovePage(true);
  EXPECT_EQ(f->SelPostIndex(), 19);
  PumpTicks(3);
  EXPECT_EQ(forum.srv.RequestCount(), 0u);

  // "Прочитать пост заново": one post, on its own.
  f->RereadPost();
  ASSERT_TRUE(PumpUntil([&] { return Idle(); }));
  ASSERT_EQ(forum.Targets().size(), 1u);
  EXPECT_EQ(forum.Targets()[0], "/s1.php?mpost=1019&llimit=0");
  EXPECT_TRUE(f->DataSource()->Post(19)->Loaded());
}

TEST_F(ThreadViewTest, ALonePostIsFetchedOnItsOwnAndTheLastOneWithWhatFollows) {
  FakeForum forum(6);
  WriteCache(forum, "RR.RR.");
  TJOXProvider* p = Provider(forum);
  p->PersonalSettings().SetNeedReadAhead(false);
  TThreadViewForm* f = Open(p);
  ASSERT_TRUE(PumpUntil([&] { return Idle() && forum.srv.RequestCount() >= 1; }));
  forum.srv.ClearRequests();

  f->UpdateListToShow(2, true);
  ASSERT_TRUE(PumpUntil([&] { return Idle() && f->DataSource()->Post(2)->Loaded(); }));
  EXPECT_NE(f->ShownPage().find("text of 2"), std::string::npos);
  auto targets = forum.Targets();
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0], "/s1.php?mpost=1002&llimit=0");
}

TEST_F(ThreadViewTest, ErrorsStopAndNotFoundIsQuiet) {
  FakeForum forum(40);
  TJOXProvider* p = Provider(forum);
  p->PersonalSettings().SetNeedReadAhead(false);
  dialogs::ScriptedDialogs dlg;

  // The whole thread comes; the first block fails with a server error.
  forum.srv.Route("GET", "/bk.php", Reply::Status(500, "boom"));
  TThreadViewForm* f = Open(p);
  ASSERT_TRUE(PumpUntil([&] { return !dlg.Asked().empty(); }));
  EXPECT_EQ(dlg.Last().text, S("Ошибка обращения к серверу. Код 500"_cp));
  EXPECT_EQ(dlg.Last().flags, dialogs::MB_OK | dialogs::MB_ICONERROR);
  EXPECT_FALSE(f->IsLoading());
  EXPECT_TRUE(f->MenuItem("N2")->isEnabled());

  // The not-found marker stops quietly.
  dlg.Clear();
  forum.srv.Route("GET", "/bk.php", Reply::Text(fixtures::NotFoundReply()));
  f->UpdateListToShow(5, true);
  ASSERT_TRUE(PumpUntil([&] { return Idle(); }));
  PumpTicks(3);
  EXPECT_TRUE(dlg.Asked().empty());
  EXPECT_FALSE(f->WaitTimerEnabled());

  // Stop while a request hangs: nothing is shown, the window is free again.
  Reply held = Reply::Text(fixtures::PostBlockReply({forum.fPosts[10]}));
  held.hold = true;
  forum.srv.Route("GET", "/bk.php", held);
  const std::size_t before = forum.srv.RequestCount();
  f->UpdateListToShow(10, true);
  ASSERT_TRUE(PumpUntil([&] { return forum.srv.RequestCount() > before; }));
  EXPECT_EQ(f->FormStatus(), statBusy);
  f->Stop();
  EXPECT_FALSE(f->IsLoading());
  EXPECT_FALSE(f->WaitTimerEnabled());
  forum.srv.ReleaseHeld();
  PumpTicks(3);
  EXPECT_TRUE(dlg.Asked().empty());
  EXPECT_FALSE(f->DataSource()->Post(10)->Loaded());  // the late answer was dropped
}

TEST_F(ThreadViewTest, AnUpdateFromAPostDeletedOnTheServerReadsTheWholeThreadAndSaysSo) {
  FakeForum forum(8);
  WriteCache(forum, "RR...");
  forum.fPosts.erase(forum.fPosts.begin() + 4);  // the last cached post is gone from the server
  ClientHooks().IsOnline = [] { return true; };
  {
    TForumClientForm main({});
    main.show();
    TJOXProvider* p = Provider(forum);
    p->PersonalSettings().SetNeedReadAhead(false);
    p->SetWorkOffline(false);
    TThreadViewForm* f = Open(p);
    ASSERT_TRUE(PumpUntil([&] { return f->DataSource()->PostCount() == 8 && Idle(); }));
    const auto targets = forum.Targets();
    ASSERT_GE(targets.size(), 2u);
    EXPECT_EQ(targets[0], "/s1.php?mpost=1004&llimit=65535");
    EXPECT_EQ(targets[1], "/s2.php?thread=" + std::string(kThread) + "&llimit=65530");
    EXPECT_EQ(f->ListView()->count(), 8);  // the deleted post stays in the cache
    EXPECT_NE(main.StatusPanelText(1).find(S("удалено на сервере"_cp)), std::string::npos);
    CloseForm();
    main.CloseSilently();
    QCoreApplication::processEvents();
  }
}

TEST_F(ThreadViewTest, APostWhoseTextNeverComesDoesNotHoldReadAheadForEver) {
  FakeForum forum(45);
  forum.fNoText.insert(forum.fPosts[10].id);
  TJOXProvider* p = Provider(forum);
  TThreadViewForm* f = Open(p);
  ASSERT_TRUE(PumpUntil([&] { return f->ReadAheadState() == raCompleted && Idle(); }, 30000));
  const auto targets = forum.Targets();
  const std::vector<std::string> want = {
      "/s2.php?thread=77&llimit=65530",
      "/bk.php?mpost=1000&backlimit=30",
      "/bk.php?mpost=1010&backlimit=30",  // asked once more, then passed over
      "/bk.php?mpost=1040&backlimit=30",
  };
  EXPECT_EQ(targets, want);
  EXPECT_FALSE(f->DataSource()->Post(10)->Loaded());
  EXPECT_TRUE(f->DataSource()->Post(44)->Loaded());
  ASSERT_TRUE(PumpUntil([&] { return !f->SavePending(); }));
  EXPECT_TRUE(files::FileExists(CacheFile()));

  // The reader can still ask for it himself.
  forum.srv.ClearRequests();
  f->UpdateListToShow(10, true);
  ASSERT_TRUE(PumpUntil([&] { return Idle(); }));
  PumpTicks(3);
  EXPECT_EQ(forum.Targets(), std::vector<std::string>{"/s1.php?mpost=1010&llimit=0"});
}

TEST_F(ThreadViewTest, PicturesOfPostsAreFetchedOnceIntoTheThreadsFolder) {
  FakeForum forum(3);
  // A GIF of one pixel.
  const std::string gif("GIF89a\x01\0\x01\0\x80\0\0\0\0\0\xff\xff\xff!\xf9\x04\x01\0\0\0\0,\0\0\0\0\x01\0\x01\0\0\x02\x02D\x01\0;", 43);
  forum.srv.Route("GET", "/img/pic.gif", Reply::Text(gif, "image/gif"));
  const std::string src = forum.srv.BaseUrl() + "/img/pic.gif";
  forum.fPosts[0].text = "<p>look <img src=\"" + src + "\"></p>";
  forum.fPosts[2].text = "<p>again <img src=\"" + src + "\"></p>";
  TJOXProvider* p = Provider(forum);
  TThreadViewForm* f = Open(p);
  ASSERT_TRUE(PumpUntil([&] { return f->ReadAheadState() == raCompleted && Idle(); }, 30000));
  ASSERT_TRUE(PumpUntil([&] { return f->ImageLoader()->QueueCount() == 0; }));
  f->GoLast();
  PumpTicks(3);

  int picRequests = 0;
  for (const auto& t : forum.Targets()) picRequests += t.rfind("/img/pic.gif", 0) == 0;
  EXPECT_EQ(picRequests, 1);
  const std::string folder = fDir + "imgCache/th77";
  EXPECT_EQ(f->ImageLoader()->CachePath(), folder);
  EXPECT_TRUE(files::FileExists(folder + "/ImageList.idx"));
  EXPECT_TRUE(f->ImageLoader()->IsImageLoaded(src, forum.fPosts[2].id));
  EXPECT_FALSE(f->ImageLoader()->IndexedFileName(src).empty());
}

TEST_F(ThreadViewTest, OfflineSecondOpenShowsTheCacheWithoutARequest) {
  FakeForum forum(35);
  {
    TJOXProvider* p = Provider(forum);
    TThreadViewForm* f = Open(p);
    ASSERT_TRUE(PumpUntil([&] { return f->ReadAheadState() == raCompleted && Idle(); }, 30000));
    f->GoToPost(forum.fPosts[20].id);
    EXPECT_EQ(f->SelPostIndex(), 20);
  }
  CloseForm();  // saves the thread
  FreeGlobalProvider();
  ASSERT_TRUE(PumpUntil([] { return HTTPWaitForWorkers(0); }));

  forum.srv.ClearRequests();
  TJOXProvider* p = Provider(forum);
  p->SetWorkOffline(true);
  ASSERT_TRUE(_gWorkOffline);
  TThreadViewForm* f = Open(p);
  ASSERT_TRUE(PumpUntil([&] { return Idle(); }));
  PumpTicks(4);
  EXPECT_EQ(forum.Targets(), std::vector<std::string>{});
  ASSERT_EQ(f->DataSource()->PostCount(), 35);
  EXPECT_EQ(f->SelPostIndex(), 20);  // the last post read
  EXPECT_NE(f->ShownPage().find("text of 20"), std::string::npos);
  f->GoFirst();
  EXPECT_NE(f->ShownPage().find("text of 0"), std::string::npos);
  EXPECT_EQ(f->FormStatus(), statReady);
  EXPECT_EQ(forum.srv.RequestCount(), 0u);
}

TEST_F(ThreadViewTest, AThreadNeverReadOpenedOfflineSaysSoAndShowsItsPostsOnceOnline) {
  FakeForum forum(3);
  TJOXProvider* p = Provider(forum);
  p->SetWorkOffline(true);
  TThreadViewForm* f = Open(p);
  ASSERT_TRUE(PumpUntil([&] { return Idle(); }));
  PumpTicks(4);
  EXPECT_EQ(forum.srv.RequestCount(), 0u);
  EXPECT_EQ(f->DataSource()->PostCount(), 0);
  // Not an empty window that looks like a fault: the reader is told why and what to do.
  EXPECT_NE(f->ShownPage().find(S("Эта тема ещё не сохранена, а программа работает без связи."_cp)),
            std::string::npos);

  p->SetWorkOffline(false);
  f->UpdateContent({});
  ASSERT_TRUE(PumpUntil([&] { return f->DataSource()->PostCount() == 3 && Idle(); }));
  EXPECT_NE(f->ShownPage().find("text of 0"), std::string::npos);
}

TEST_F(ThreadViewTest, TheMainWindowOpensItsThreadsInThisWindow) {
  FakeForum forum(5);
  WriteCache(forum, "RRL..");
  OfflineWithThreadWindows();  // nothing may be asked
  {
    TForumClientForm main({});
    main.show();
    Provider(forum);
    main.DoOpenThread(nullptr, kThread, "Title", "", false);
    auto* w = dynamic_cast<TThreadViewForm*>(main.ThreadWindow(kThread));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !w->IsLoading(); }));
    EXPECT_EQ(w->ListView()->count(), 5);
    EXPECT_EQ(w->SelPostIndex(), 1);
    EXPECT_EQ(messages::SendMessage(w->Handle(), CM_GETFORMSTATUS, 0, 0), w->FormStatus());
    // Opening it again only moves to the post.
    main.DoOpenThread(nullptr, kThread, "Title", forum.fPosts[2].id, false);
    EXPECT_EQ(w->SelPostIndex(), 2);
    EXPECT_EQ(main.OpenThreadIds(), std::vector<std::string>{kThread});
    main.CloseSilently();  // the children close with it and save their threads
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(forum.srv.RequestCount(), 0u);
  TThreadDataSource back(kThread, nullptr);
  back.LoadThread();
  ASSERT_EQ(back.PostCount(), 5);
  EXPECT_EQ(back.Post(2)->LoadState(), lsLoadedAndRead);  // read in the window, saved at closing
  EXPECT_EQ(winlists::LoadWindowList(winlists::kThreadsFile), std::vector<std::string>{kThread});
}

// A thread window open across a login holds the member's who logs in: the reply editor is
// offered, his marks show, his choice of e-mail notices, and the reply the member before sent
// last is not his to restore. What was typed stays.
TEST_F(ThreadViewTest, AThreadWindowOpenAcrossALoginHoldsTheDataOfTheMemberWhoLogsIn) {
  FakeForum forum(5);
  WriteCache(forum, "RRL..");
  OfflineWithThreadWindows();
  dialogs::ScriptedDialogs dlg;
  for (auto [member, post] : {std::pair{"11", 1}, std::pair{"22", 3}}) {
    TIntList marks;
    marks.Add(post);
    files::ForceDirectories(fDir + member + "/th" + kThread);
    threadtools::SaveMarks(fDir + member + "/th" + kThread + "/Marks.lst", marks);
  }
  WriteFileBytes(fDir + "22/UserSettings.ini", "[Preferences]\r\nNeedSubscribe=1\r\n");
  TForumClientForm main({});
  main.show();
  TJOXProvider* p = Provider(forum);
  auto open = [&] {
    main.DoOpenThread(nullptr, kThread, "Title", "", false);
    QPointer<TThreadViewForm> w = dynamic_cast<TThreadViewForm*>(main.ThreadWindow(kThread));
    EXPECT_TRUE(w && PumpUntil([&] { return !w->IsLoading(); }));
    return w;
  };
  auto marked = [](TThreadViewForm* w) {
    std::vector<int> posts;
    for (int r = 0; r < w->ListView()->count(); ++r)
      if (w->ListView()->item(r)->data(Qt::UserRole + 1).toInt() == itemMarked)
        posts.push_back(w->DataSet()->GetRealIndex(r));
    return posts;
  };

  // Opened while no one was logged in: the login offers the editor.
  QPointer<TThreadViewForm> w = open();
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->ReplyPane()->isVisible());
  AuthStr = "member_id=11\r\n";
  p->InitUser("11");
  EXPECT_TRUE(w->ReplyPane()->isVisible());
  EXPECT_TRUE(w->MenuItem("N26")->isChecked());
  EXPECT_TRUE(w->MenuItem("idmRestoreReply")->isEnabled());
  EXPECT_EQ(marked(w), std::vector<int>{1});
  w->close();
  ASSERT_TRUE(PumpUntil([&] { return w.isNull() && !main.IsThreadOpened(kThread); }, 15000, true));

  // Opened by member 11, who sent a reply and typed some more.
  w = open();
  ASSERT_TRUE(w);
  TReplyPane* pane = w->ReplyPane();
  EXPECT_EQ(marked(w), std::vector<int>{1});
  EXPECT_FALSE(pane->EmailNotify()->isChecked());
  pane->State().BeginPost("reply of 11");
  pane->State().EndPost(true);
  pane->Editor()->setPlainText(QStringLiteral("typed by 11"));

  AuthStr = "member_id=22\r\n";
  p->InitUser("22");
  EXPECT_EQ(marked(w), std::vector<int>{3});
  EXPECT_EQ(w->MarkedList().Items(), std::vector<int>{3});
  EXPECT_TRUE(pane->EmailNotify()->isChecked());
  EXPECT_EQ(pane->Editor()->toPlainText(), QStringLiteral("typed by 11"));
  pane->Editor()->clear();
  w->MenuItem("idmRestoreReply")->trigger();
  EXPECT_FALSE(pane->Editor()->toPlainText().contains(QStringLiteral("reply of 11")));
  main.CloseSilently();
  QCoreApplication::processEvents();
  AuthStr.clear();
}

}  // namespace

// A child that loses the front is made small for a while: back in front, its list shows the
// rows it showed before, the current post among them.
TEST_F(ThreadViewTest, TheListKeepsItsRowsThroughASmallSpell) {
  FakeForum forum(60);
  WriteCache(forum, std::string(60, 'R'));
  _gWorkOffline = true;
  TThreadViewForm* f = Open(Provider(forum), forum.fPosts[30].id);
  ASSERT_TRUE(PumpUntil([&] { return Idle() && f->SelPostIndex() == 30; }));
  f->ScrollBar()->setValue(20);
  ASSERT_EQ(f->DataSet()->StartRealIndex(), 20);
  ASSERT_EQ(f->DataSet()->CurSel(), 30);
  f->resize(900, 120);
  QCoreApplication::processEvents();
  EXPECT_TRUE(f->DataSet()->IsVisible(30));
  f->resize(900, 600);
  QCoreApplication::processEvents();
  EXPECT_EQ(f->DataSet()->StartRealIndex(), 20);
  EXPECT_EQ(f->SelPostIndex(), 30);
}

// A new font changes the height of the list's rows: the list is measured again, so that it
// neither leaves rows empty at its bottom nor cuts its last posts off. The list's own font
// may change while its height stays.
TEST_F(ThreadViewTest, TheListIsMeasuredAgainWhenItsFontChanges) {
  FakeForum forum(60);
  WriteCache(forum, std::string(60, 'R'));
  _gWorkOffline = true;
  TThreadViewForm* f = Open(Provider(forum), forum.fPosts[59].id);
  ASSERT_TRUE(PumpUntil([&] { return Idle() && f->SelPostIndex() == 59; }));
  QListWidget* list = f->ListView();
  const TFormFont design = f->FormFont();
  struct Case {
    bool wholeWindow;
    int size;
  };
  for (const Case c : {Case{true, 20}, Case{true, 6}, Case{false, 22}, Case{false, 6}, Case{false, 9}}) {
    SCOPED_TRACE(testing::Message() << (c.wholeWindow ? "window " : "list ") << c.size);
    if (c.wholeWindow) {
      f->SetFormFont(TFormFont{design.Name, c.size, design.CharSet});
    } else {
      QFont font = list->font();
      font.setPointSize(c.size);
      list->setFont(font);
    }
    QCoreApplication::processEvents();
    ASSERT_EQ(QFontInfo(list->font()).pointSize(), c.size);
    ASSERT_GT(list->count(), 0);
    const int rowHeight = list->visualItemRect(list->item(0)).height();
    const int room = list->viewport()->height();
    // Every row fits, and no more than the two spare rows and a part of one stay empty.
    EXPECT_LE(list->count() * rowHeight, room);
    EXPECT_LT(room - list->count() * rowHeight, 3 * rowHeight);
    EXPECT_TRUE(f->DataSet()->IsVisible(59));
    EXPECT_EQ(f->SelPostIndex(), 59);
  }
}

// Only the window in front reports its requests in the status bar; picture messages go to the
// last panel; the update query is answered.
TEST_F(ThreadViewTest, TheWindowInFrontOwnsTheStatusBar) {
  FakeForum forum(3);
  WriteCache(forum, "RRR");
  OfflineWithThreadWindows();
  {
    TForumClientForm main({});
    main.show();
    Provider(forum);
    main.DoOpenThread(nullptr, kThread, "One", "", false);
    auto* one = dynamic_cast<TThreadViewForm*>(main.ThreadWindow(kThread));
    ASSERT_NE(one, nullptr);
    EXPECT_TRUE(one->DataSource()->NewHttp().OnStatusUpdate);
    main.DoOpenThread(nullptr, "4242", "Two", "", false);
    auto* two = dynamic_cast<TThreadViewForm*>(main.ThreadWindow("4242"));
    ASSERT_NE(two, nullptr);
    EXPECT_FALSE(one->DataSource()->NewHttp().OnStatusUpdate);
    ASSERT_TRUE(two->DataSource()->NewHttp().OnStatusUpdate);
    main.ActivateChild(one);
    EXPECT_TRUE(one->DataSource()->NewHttp().OnStatusUpdate);
    EXPECT_FALSE(two->DataSource()->NewHttp().OnStatusUpdate);

    ASSERT_TRUE(one->ImageLoader()->OnShowMessage);
    main.SetStatusMsg("requests");
    one->ImageLoader()->OnShowMessage("pictures");
    EXPECT_EQ(main.StatusPanelText(2), "pictures");
    EXPECT_EQ(main.StatusPanelText(1), "requests");
    EXPECT_EQ(messages::SendMessage(one->Handle(), 0x8001 /* WM_UserUpdate */, 0, 0), 1);
    main.CloseSilently();
    QCoreApplication::processEvents();
  }
}

// Every thread window has the same shortcuts: a key acts in the active one only.
TEST_F(ThreadViewTest, ShortcutsOfTwoThreadWindowsActInTheActiveOne) {
  FakeForum forum(3);
  WriteCache(forum, "RRR");
  OfflineWithThreadWindows();
  {
    TForumClientForm main({});
    main.resize(1000, 700);
    main.show();
    QApplication::setActiveWindow(&main);
    Provider(forum);
    main.DoOpenThread(nullptr, kThread, "One", "", false);
    main.DoOpenThread(nullptr, "4242", "Two", "", false);
    QPointer<QWidget> one = main.ThreadWindow(kThread), two = main.ThreadWindow("4242");
    ASSERT_TRUE(one && two);
    bool first = true;
    for (QPointer<QWidget> w : {two, one}) {
      SCOPED_TRACE(first ? "two" : "one");
      main.ActivateChild(w);
      auto* tv = dynamic_cast<TThreadViewForm*>(w.data());
      tv->ListView()->setFocus();
      QApplication::processEvents();
      ASSERT_EQ(main.ActiveChild(), w.data());
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : tv->ListView(), Qt::Key_W,
                      Qt::ControlModifier);
      ASSERT_TRUE(PumpUntil([&] { return w.isNull(); }, 2000));
      if (first) {
        first = false;
        // The window left in front fills the frame as the closed one did.
        EXPECT_TRUE(PumpUntil([&] {
          QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
          return main.MdiArea()->subWindowList().size() == 1 &&
                 main.MdiArea()->subWindowList().front()->isMaximized();
        }, 2000));
      }
    }
    EXPECT_TRUE(main.OpenThreadIds().empty());
    // The frames went with their windows.
    EXPECT_TRUE(PumpUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return main.MdiArea()->subWindowList().isEmpty();
    }, 2000));
    main.CloseSilently();
    QCoreApplication::processEvents();
  }
}

TEST_F(ThreadViewTest, AThreadOpenedFreshAtAPostShowsThatPost) {
  FakeForum forum(8);
  RegisterThreadView();
  {
    TForumClientForm main({});
    main.show();
    TJOXProvider* p = Provider(forum);
    p->PersonalSettings().SetNeedReadAhead(false);
    main.DoOpenThread(nullptr, kThread, "Title", forum.fPosts[5].id, true);
    auto* w = dynamic_cast<TThreadViewForm*>(main.ThreadWindow(kThread));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !w->IsLoading() && w->DataSource()->PostCount() == 8; }));
    // Every queued job has its turn before the post is looked at.
    PumpTicks(4);
    ASSERT_TRUE(PumpUntil([&] { return !w->IsLoading() && !w->DataSource()->IsBusy(); }));
    EXPECT_EQ(w->SelPostIndex(), 5);
    main.CloseSilently();
    QCoreApplication::processEvents();
  }
}

namespace {

ino_t InodeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Notes which file stood at a path when the post view (or a part of it) was first painted.
class FirstPostPaint : public QObject {
 public:
  explicit FirstPostPaint(std::string path) : fPath(std::move(path)) { qApp->installEventFilter(this); }
  ~FirstPostPaint() override { qApp->removeEventFilter(this); }
  bool painted = false;
  ino_t inodeAtPaint = 0;
  std::string shownAtPaint;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (painted || e->type() != QEvent::Paint) return false;
    bool inView = false;
    for (QObject* p = o; p; p = p->parent()) {
      inView = inView || p->objectName() == QLatin1String("htmlView");
      auto* f = qobject_cast<TThreadViewForm*>(p);
      if (f && inView) {
        painted = true;
        inodeAtPaint = InodeOf(fPath);
        shownAtPaint = f->ShownPage();
      }
      if (f) break;
    }
    return false;
  }

 private:
  std::string fPath;
};

}  // namespace

TEST_F(ThreadViewTest, ACachedThreadShowsItsPostBeforeItsFileIsWrittenAndSigtermStillSavesIt) {
  FakeForum forum(6);
  WriteCache(forum, "LLLLLL");  // every text here, none read: read-ahead completes at once
  const std::string before = ReadFileBytes(CacheFile());
  const ino_t inode = InodeOf(CacheFile());
  TThreadViewForm::SaveDelay = 3600 * 1000;  // the delayed save is not raced here
  OfflineWithThreadWindows();
  dialogs::ScriptedDialogs dlg;  // nothing may be asked
  {
    TForumClientForm main({});
    main.show();
    Provider(forum);
    FirstPostPaint paint(CacheFile());
    main.DoOpenThread(nullptr, kThread, "Title", "", false);
    auto* w = dynamic_cast<TThreadViewForm*>(main.ThreadWindow(kThread));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return paint.painted; }));
    EXPECT_NE(paint.shownAtPaint.find("text of 0"), std::string::npos);
    EXPECT_EQ(paint.inodeAtPaint, inode);  // not replaced on the way to the first paint
    // Showing the post read it and read-ahead completed: the save is due, not done.
    EXPECT_EQ(w->ReadAheadState(), raCompleted);
    EXPECT_EQ(w->DataSource()->Post(0)->LoadState(), lsLoadedAndRead);
    EXPECT_TRUE(w->DataSource()->IsModified());
    EXPECT_TRUE(w->SavePending());
    EXPECT_EQ(ReadFileBytes(CacheFile()), before);

    QSignalSpy closed(&main, &TForumClientForm::Closed);
    {
      session::TSession s([&main] { main.CloseSilently(); }, /*exitAfterClose=*/false);
      ::raise(SIGTERM);
      ASSERT_TRUE(PumpUntil([&] { return closed.count() == 1; }));
    }
    QCoreApplication::processEvents();
  }
  EXPECT_TRUE(dlg.Asked().empty());
  TThreadDataSource back(kThread, nullptr);
  back.LoadThread();
  ASSERT_EQ(back.PostCount(), 6);
  EXPECT_EQ(back.Post(0)->LoadState(), lsLoadedAndRead);  // the change of the open window is kept
  EXPECT_EQ(back.Post(1)->LoadState(), lsLoaded);
}

TEST_F(ThreadViewTest, TheSaveAfterReadAheadCompletedComesOnItsTimer) {
  FakeForum forum(4);
  WriteCache(forum, "LLLL");
  TJOXProvider* p = Provider(forum);
  p->SetWorkOffline(true);
  TThreadViewForm::SaveDelay = 30;
  TThreadViewForm* f = Open(p);
  ASSERT_TRUE(PumpUntil([&] { return !f->SavePending(); }));
  EXPECT_FALSE(f->DataSource()->IsModified());
  TThreadDataSource back(kThread, nullptr);
  back.LoadThread();
  ASSERT_EQ(back.PostCount(), 4);
  EXPECT_EQ(back.Post(0)->LoadState(), lsLoadedAndRead);
  EXPECT_TRUE(f->isVisible());  // saved while the window stays open
}
