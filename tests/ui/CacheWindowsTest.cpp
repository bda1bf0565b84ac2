// The cache windows inside a real main window, offscreen, with the Qt main loop, on thread
// files written by the program's own writer: history, search in what was read, post history
// and the image-cache pass of "convert".
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QPointer>
#include <QTreeView>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <limits>
#include <set>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "engine/FileUtil.h"
#include "engine/HTTPTools.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXPersonalSettings.h"
#include "engine/JoxProviderDM.h"
#include "engine/PostedThreadList.h"
#include "engine/ThreadDataSource.h"
#include "platform/Cp1251.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Messages.h"
#include "platform/Stream.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/QtText.h"
#include "platform/qt/Shell.h"
#include "tests/support/CacheFixtures.h"
#include "tests/support/FakeServer.h"
#include "tests/support/TestUtil.h"
#include "tests/ui/UiTestUtil.h"
#include "ui/CacheConverterForm.h"
#include "ui/ClientForm.h"
#include "ui/Dialogs.h"
#include "ui/FlexForm.h"
#include "ui/FormHistory.h"
#include "ui/FormThreadView.h"
#include "ui/ImageLoader.h"
#include "ui/ListTools.h"
#include "ui/PostHistoryForm.h"
#include "ui/SearchResultForm.h"

using fixtures::FxPost;
using fixtures::WriteCachedThread;
using testsupport::PumpUntil;

namespace {

namespace fs = std::filesystem;

using testsupport::S;

// Fixture for the cache windows. Each test gets a fresh program folder with the prefix
// "jox-cachewin", the thread view, history, search, post-history and converter windows registered,
// and a data folder where the tests write cached threads as f<id>.dat.
class CacheWindowsTest : public testsupport::WindowTest {
 protected:
  CacheWindowsTest() : WindowTest("jox-cachewin") {}
  void SetUp() override {
    WindowTest::SetUp();
    _gWorkOffline = true;  // thread windows read their cache only
    ClientHooks().IsOnline = [] { return true; };
    RegisterThreadView();
    RegisterHistoryWindow();
    RegisterSearchWindow();
    RegisterPostHistoryWindow();
    RegisterCacheConverter();
    // The folder exists even in a test that caches no thread, such as the empty-cache search, so a
    // window that scans it finds an empty folder rather than none.
    files::ForceDirectories(fDir + "data");
  }

  // The new window is built before make_unique's assignment destroys the old one, so a test that
  // needs the old window gone first resets fMain itself, as the convert test does. args are the
  // command-line words; {"convert"} starts the image-cache pass.
  TForumClientForm& Main(std::vector<std::string> args = {}) {
    fMain = std::make_unique<TForumClientForm>(args);
    fMain->show();
    return *fMain;
  }
  // Sets the file's modification time that many hours in the past. The history orders a forum's
  // threads newest first by this time.
  void Age(const std::string& file, int hours) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(hours));
  }
  // Thread ids under the top-level node at index forum, in tree order. An index past the last
  // forum gives an empty list, because topLevelItem returns null then.
  static std::vector<std::string> ChildIds(TViewHistoryForm& h, int forum) {
    std::vector<std::string> out;
    QTreeWidgetItem* f = h.HistoryTree()->topLevelItem(forum);
    for (int i = 0; f && i < f->childCount(); ++i) out.push_back(h.NodeThread(f->child(i))->ThreadID());
    return out;
  }
  // A set, so the check ignores row order and only looks at which posts were found.
  static std::set<std::string> RowPosts(const TFormSearchResults& f) {
    std::set<std::string> out;
    for (int i = 0; i < f.RowCount(); ++i) out.insert(f.RowData(i).post.PostID());
    return out;
  }

  // Outlives the main window, which TearDown closes.
  std::unique_ptr<dialogs::ScriptedDialogs> fDialogs = std::make_unique<dialogs::ScriptedDialogs>();
};

// ================================================================ orders

TEST(SearchOrder, TimeStampsAsNumbersAndTiesByTime) {
  // old's stamp 999999999 has fewer digits than mid's 1000000000. Compared as bytes, '9' > '1'
  // would put old after mid; compared as numbers it comes first. junk's stamp is no number at all.
  const TSearchRowKey old{"Beta", "amy", "999999999", "Forum B"}, mid{"Alpha", "bob", "1000000000", "Forum B"},
      late{"Alpha", "amy", "1600000000", "Forum A"}, junk{"Alpha", "amy", "not a time", "Forum A"};
  struct {
    const char* name;
    TSearchResultSortType t;
    const TSearchRowKey* a;
    const TSearchRowKey* b;
    int sign;
  } const rows[] = {
      {"by time: older first, by value not by bytes", stTimestamp, &old, &mid, -1},
      {"by thread title", stThread, &mid, &old, -1},
      {"equal titles by time", stThread, &late, &mid, 1},
      {"by author, equal ones by time", stAuthor, &old, &late, -1},
      {"by forum", stForum, &late, &old, -1},
      {"equal forums by time", stForum, &old, &mid, -1},
      {"a time that is no number first", stTimestamp, &junk, &old, -1},
      {"a row without data first", stThread, nullptr, &old, -1},
      {"two rows without data", stAuthor, nullptr, nullptr, 0},
  };
  // Only the sign of the result is checked, so the comparator may return any magnitude.
  for (const auto& c : rows) {
    const int r = CompareSearchRows(c.t, c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.name;
  }
  // Each of the 12 stamps is paired with both titles, giving 24 rows. Empty, leading zeros,
  // negatives, values past 64 bits, non-numbers and a leading space must still form a strict weak
  // order, or sorting them is undefined.
  std::vector<TSearchRowKey> hostile;
  for (const char* stamp : {"", "0", "00", "7", "-1", "18446744073709551616", "9223372036854775807", "-9223372036854775808",
                            "abc", "1e9", " 5", "5"})
    for (const char* title : {"A", "B"}) hostile.push_back({title, title, stamp, title});
  // All four sort types are checked on the same 24 rows, which is 24³ triples per type.
  for (TSearchResultSortType t : {stTimestamp, stThread, stForum, stAuthor})
    testsupport::ExpectStrictWeakOrder<TSearchRowKey>(
        hostile, [t](const TSearchRowKey& a, const TSearchRowKey& b) { return CompareSearchRows(t, &a, &b); });
  // Column index to sort type: 0 title, 1 author, 2 time, 3 forum. The header click in the search
  // test relies on column 1 meaning author.
  EXPECT_EQ(SearchSortOfColumn(0), stThread);
  EXPECT_EQ(SearchSortOfColumn(1), stAuthor);
  EXPECT_EQ(SearchSortOfColumn(2), stTimestamp);
  EXPECT_EQ(SearchSortOfColumn(3), stForum);
}

TEST(SearchOrder, NewRowsMergeInPlaceAfterEqualOnesInArrivalOrder) {
  using Row = std::unique_ptr<std::pair<int, char>>;  // key, tag
  // Only the key is compared, so rows of equal key can be told apart only by their tags.
  auto less = [](const Row& a, const Row& b) { return a->first < b->first; };
  auto tags = [](const std::vector<Row>& v) {
    std::string out;
    for (const auto& r : v) out += r->second;
    return out;
  };
  struct {
    const char* name;
    std::vector<std::pair<int, char>> shown, arrived;
    std::string want;
  } const cases[] = {
      {"into an empty list, sorted", {}, {{3, 'c'}, {1, 'a'}, {2, 'b'}}, "abc"},
      {"between, before and after the shown ones", {{2, 'B'}, {4, 'D'}}, {{5, 'e'}, {3, 'c'}, {1, 'a'}}, "aBcDe"},
      {"after shown rows of the same key; new equal ones in arrival order",
       {{1, 'A'}, {2, 'B'}, {2, 'C'}},
       {{2, 'x'}, {1, 'y'}, {2, 'z'}},
       "AyBCxz"},
      {"nothing new", {{1, 'A'}}, {}, "A"},
  };
  // Third case traced: y (key 1) lands after A, the shown key-1 row. x and z (key 2) land after B
  // and C, with x before z as they arrived, which gives AyBCxz.
  for (const auto& c : cases) {
    std::vector<Row> rows, pending;
    for (auto p : c.shown) rows.push_back(std::make_unique<std::pair<int, char>>(p));
    for (auto p : c.arrived) pending.push_back(std::make_unique<std::pair<int, char>>(p));
    MergeSortedRows(rows, pending, less);
    EXPECT_EQ(tags(rows), c.want) << c.name;
    // The merge consumes pending: every arrived row is moved into rows and none is left behind.
    EXPECT_TRUE(pending.empty()) << c.name;
  }
}

TEST(PostHistoryOrder, ExactTimesNewestFirstTitlesAndForums) {
  auto row = [](const char* name, double t, const char* forum) {
    TPostedRow r;
    r.threadName = name;
    r.lastPosted = t;
    r.forumName = forum;
    return r;
  };
  // The two posts of one morning differ only by hours within the same day. c, at later - 3, is the
  // row the cases below call days apart.
  const double morning = EncodeDateTime(2024, 3, 5, 8, 0, 0), later = EncodeDateTime(2024, 3, 5, 10, 30, 0);
  const TPostedRow a = row("Beta", morning, "Z"), b = row("alpha", later, "A"), c = row("Gamma", later - 3, "M"),
                   nan = row("Nan", std::numeric_limits<double>::quiet_NaN(), "Q");
  struct {
    const char* name;
    TPostedHistorySort t;
    const TPostedRow* x;
    const TPostedRow* y;
    int sign;
  } const cases[] = {
      {"two posts of the same morning are not equal: the later first", phsDate, &b, &a, -1},
      {"days apart", phsDate, &a, &c, -1},
      {"a damaged time goes last", phsDate, &nan, &c, 1},
      {"titles by bytes: capitals first", phsTitle, &a, &b, -1},
      {"by forum name", phsForum, &b, &c, -1},
      {"a row without data first", phsDate, nullptr, &a, -1},
  };
  for (const auto& k : cases) {
    const int r = ComparePostedRows(k.t, k.x, k.y);
    EXPECT_EQ((r > 0) - (r < 0), k.sign) << k.name;
  }
  // Extremes and infinity sit beside NaN. A NaN compares unordered with every double, so the
  // comparator must place it itself (last, as the case above expects) for the strict-weak-order
  // check to pass.
  const std::vector<TPostedRow> all{a, b, c, nan, row("x", -1e300, "B"), row("y", 1e300, "B"),
                                    row("z", std::numeric_limits<double>::infinity(), "B")};
  for (TPostedHistorySort t : {phsTitle, phsDate, phsForum})
    testsupport::ExpectStrictWeakOrder<TPostedRow>(
        all, [t](const TPostedRow& x, const TPostedRow& y) { return ComparePostedRows(t, &x, &y); });
  // Columns 1 and 2 map to date and forum. Column 0 and any other index, such as 9, fall back to
  // title.
  EXPECT_EQ(PostedSortOfColumn(1), phsDate);
  EXPECT_EQ(PostedSortOfColumn(2), phsForum);
  EXPECT_EQ(PostedSortOfColumn(0), phsTitle);
  EXPECT_EQ(PostedSortOfColumn(9), phsTitle);
}

// ================================================================ history

TEST_F(CacheWindowsTest, HistoryGroupsByForumNewestFirstSkipsDamagedFilesAndDeletes) {
  // Threads 1 (72 hours old) and 2 (24 hours) are both in forum 5, so that forum lists 2 before 1.
  // Thread 3, in forum 6, is 48 hours old.
  Age(WriteCachedThread("1", "5", {{"11", "One", "amy", "", "1600000000", "", "a"}}), 72);
  Age(WriteCachedThread("2", "5", {{"21", "Two", "bob", "", "1600000000", "", "b"}}), 24);
  Age(WriteCachedThread("3", "6", {{"31", "Three", "cat", "", "1600000000", "", "c"}}), 48);
  // Listed between the good ones: a damaged file hides nothing after it.
  WriteFileBytes(fDir + "data/f15.dat", "garbage, not a thread");
  // Thread 1's pictures and a meeting file. Deleting thread 1 below must remove them along with
  // its data file.
  files::ForceDirectories(fDir + "imgCache/th1");
  WriteFileBytes(fDir + "imgCache/th1/a.gif", "GIF89a");
  files::ForceDirectories(fDir + "data/meeting");
  WriteFileBytes(fDir + "data/meeting/m1.dat", "x");
  // Thread 2 is marked as a favourite, which gives its node image 0 while thread 1 has none (-1).
  GetGlobalProvider()->Filter().SetFavourThread("2", true);

  TForumClientForm& main = Main();
  main.MenuItem("idmOpenHistory")->trigger();
  // The menu command sets this global; null would mean no window was made.
  ASSERT_NE(ViewHistoryForm, nullptr);
  TViewHistoryForm& h = *ViewHistoryForm;
  EXPECT_EQ(toCp(h.windowTitle()), S("История "_cp));
  // The scan runs in the background. The test waits until the scan has ended and placed both
  // forums, so that the garbage f15.dat has neither stopped it nor added a node.
  ASSERT_TRUE(PumpUntil([&] { return h.ScanFinished() && h.HistoryTree()->topLevelItemCount() == 2; }));
  // One more pass over events, so updates posted at the end of the scan reach the tree before it
  // is read.
  QCoreApplication::processEvents();
  EXPECT_EQ(ChildIds(h, 0), (std::vector<std::string>{"2", "1"}));
  EXPECT_EQ(ChildIds(h, 1), (std::vector<std::string>{"3"}));
  EXPECT_EQ(h.NodeImage(h.FindThreadNode("2")), 0);  // a favourite
  EXPECT_EQ(h.NodeImage(h.FindThreadNode("1")), -1);
  // The node text carries a bracketed prefix that ends at byte 11, right before the title.
  EXPECT_EQ(toCp(h.FindThreadNode("2")->text(0)).find("] Two"), 11u);

  // Records sent by the main window: a known thread is dropped, one without a title too,
  // and a new one of the same time as the newest goes ahead of it.
  auto send = [&](const char* id, const char* title, double t) {
    TThreadData d;
    d.SetThreadID(id);
    d.SetForumId("5");
    d.SetTitle(title);
    d.SetLastAccess(t);
    // The record is passed by address and lives only until the lambda returns. The checks right
    // after rely on the message being handled before SendMessage returns.
    messages::SendMessage(h.Handle(), CM_HISTORYADD, 0, reinterpret_cast<LPARAM>(&d));
  };
  // Thread 2's time, the newest in forum 5, so that "9" arrives tied with it.
  const double twoAt = h.NodeThread(h.FindThreadNode("2"))->LastAccess();
  send("1", "One again", Now());
  send("8", "", Now());
  send("9", "Nine", twoAt);
  EXPECT_EQ(ChildIds(h, 0), (std::vector<std::string>{"9", "2", "1"}));

  // Delete the last thread of a forum: its file, pictures and meeting list go, and the
  // selection moves to the one before.
  h.SelectNode(h.FindThreadNode("1"));
  h.MenuItem("N3")->trigger();
  EXPECT_FALSE(files::FileExists(fDir + "data/f1.dat"));
  EXPECT_FALSE(files::DirectoryExists(fDir + "imgCache/th1"));
  EXPECT_FALSE(files::FileExists(fDir + "data/meeting/m1.dat"));
  EXPECT_EQ(ChildIds(h, 0), (std::vector<std::string>{"9", "2"}));
  EXPECT_EQ(h.NodeThread(h.HistoryTree()->currentItem())->ThreadID(), "2");

  // Open goes to the main window; closing that thread window later keeps one node of it.
  h.MenuItem("N2")->trigger();
  QWidget* tw = main.ThreadWindow("2");
  ASSERT_NE(tw, nullptr);
  // While its window is open the thread's cache stays, and the user is told why.
  h.SelectNode(h.FindThreadNode("2"));
  h.MenuItem("N3")->trigger();
  EXPECT_TRUE(files::FileExists(fDir + "data/f2.dat"));
  EXPECT_NE(h.FindThreadNode("2"), nullptr);
  EXPECT_EQ(fDialogs->Last().text, S("Тема открыта в окне. Закройте окно темы, чтобы удалить её кэш."_cp));
  // A thread read after the scan shows up when its window closes.
  WriteCachedThread("4", "6", {{"41", "Four", "dan", "", "1600000000", "", "d"}});
  main.DoOpenThread(nullptr, "4", "Four", "", false);
  ASSERT_NE(main.ThreadWindow("4"), nullptr);
  // QPointer, because closing the frame deletes the thread window later and a plain pointer would
  // dangle.
  QPointer<QWidget> four = main.ThreadWindow("4");
  // The thread window's parent is its frame, and closing the frame is what ends the thread window.
  four->parentWidget()->close();
  // The close is deferred through the event loop, so the test pumps events until the main window
  // no longer lists thread 4.
  ASSERT_TRUE(PumpUntil([&] { return !main.IsThreadOpened("4"); }));
  EXPECT_EQ(ChildIds(h, 1), (std::vector<std::string>{"4", "3"}));

  // A thread the program holds open comes in when the window is activated, as read now.
  TThreadDataSource* held = GetGlobalProvider()->GetThreadDataSource("77");
  held->SetForumID("6");
  TPostData first;
  first.SetPostID("771");
  first.SetTitle("Held open");
  held->AddPostData(first);
  // Called directly, as activation would call it. Thread 77 joins forum 6 at the front.
  h.FormActivate();
  EXPECT_EQ(ChildIds(h, 1), (std::vector<std::string>{"77", "4", "3"}));

  // A second "История" brings the same window forward.
  main.MenuItem("idmOpenHistory")->trigger();
  EXPECT_EQ(ViewHistoryForm, &h);
}

// ================================================================ search

class SearchWindowTest : public CacheWindowsTest {
 protected:
  // Five posts in two threads. "vasya" matches 11 and 13 by author in different case, and 21 by
  // its text. 12 has the name in Cyrillic capitals, and 22 has it only inside a link's markup,
  // which the first search does not count.
  void SeedThreads() {
    WriteCachedThread("1", "5",
                      {{"11", S("Ёжики"_cp), "Vasya", "77", "1600000300", "", "hello <b>world</b>"},
                       {"12", "", "amy", "", "1600000100", "", S("Привет, ВАСЯ"_cp)},
                       {"13", "", "VASYA", "", "1600000200", "", "second"}});
    WriteCachedThread("2", "6", {{"21", "Other", "bob", "", "999999999", "", "vasya was here"},
                                 {"22", "", "cat", "", "1600000400", "", "<a href=\"http://vasya.example\">link</a>"}});
  }
  // The main window takes the search window as a child. Tests pass TSearchCacheThread::kPauseMs as
  // pauseMs to keep a search running long enough to be cut off.
  TFormSearchResults* NewWindow(TForumClientForm& main, int pauseMs = 0) {
    auto* f = new TFormSearchResults(&main, pauseMs);
    main.AddChild(f);
    return f;
  }
};

TEST_F(SearchWindowTest, FindsByAuthorAndVisibleTextInTimeOrderAndReorders) {
  SeedThreads();
  TForumClientForm& main = Main();
  // The answer is queued before the window exists, because the window asks for its search string
  // as soon as it is made.
  fDialogs->AnswerInput(true, "vasya");
  TFormSearchResults* f = NewWindow(main);
  // The first search starts by itself.
  ASSERT_TRUE(PumpUntil([&] { return f->RowCount() == 3 && !f->Searching(); }));
  EXPECT_EQ(fDialogs->Last().caption, S("Искать в теме"_cp));
  EXPECT_EQ(fDialogs->Last().text, S("Строка для поиска:"_cp));
  EXPECT_EQ(toCp(f->windowTitle()), S("Результаты поиска: vasya"_cp));
  EXPECT_EQ(_globalSearchStr, "vasya");
  // By time stamp as numbers: 999999999 is the oldest.
  EXPECT_EQ(f->RowData(0).post.PostID(), "21");
  // 13's stamp 1600000200 is below 11's 1600000300, so 13 comes second and 11 last.
  EXPECT_EQ(f->RowData(1).post.PostID(), "13");
  EXPECT_EQ(f->RowData(2).post.PostID(), "11");
  EXPECT_EQ(f->RowText(2, 0), S("Ёжики"_cp));
  EXPECT_EQ(f->RowText(2, 1), "Vasya");
  // The time column shows the stamp through the same conversion the test uses, not the raw number.
  EXPECT_EQ(f->RowText(2, 2), StrTimeStampToDateTimeStr("1600000300"));
  EXPECT_EQ(f->RowData(2).thread.ThreadID(), "1");

  // Emitting the header's signal runs the sort slot without any mouse event.
  f->ListView()->header()->sectionClicked(1);  // author
  EXPECT_EQ(f->SortMethod(), stAuthor);
  // Author order is by bytes: "VASYA" < "Vasya" < "bob", because 'V' (0x56) comes before 'b'
  // (0x62).
  EXPECT_EQ(f->RowText(0, 1), "VASYA");
  EXPECT_EQ(f->RowText(2, 1), "bob");

  // Cyrillic case folding, and the window opens the thread at the post.
  fDialogs->AnswerInput(true, S("вася"_cp));
  f->MenuItem("idmSearch")->trigger();
  ASSERT_TRUE(PumpUntil([&] { return !f->Searching(); }));
  // Only 12 matches. Its text holds the query in other case, so the search folds Cyrillic case.
  EXPECT_EQ(RowPosts(*f), (std::set<std::string>{"12"}));
  f->SelectRow(0);
  f->MenuItem("idmRead")->trigger();
  auto* tv = dynamic_cast<TThreadViewForm*>(main.ThreadWindow("1"));
  ASSERT_NE(tv, nullptr);
  // The view moves to the post after it opens, so the test pumps until it gets there. The message
  // prints the post it did reach.
  EXPECT_TRUE(PumpUntil([&] { return tv->GetCurPostId() == "12"; })) << tv->GetCurPostId();
}

TEST_F(SearchWindowTest, RowCommandsOpenThePostAndItsAuthor) {
  SeedThreads();
  mainUrls.ReplyURL = "http://forum.example/index.php";
  mainUrls.DisplayThreadURL = "http://forum.example/index.php";
  std::vector<std::string> opened, profiles;
  // Browser openings go through this catcher, which records the URL and reports success instead of
  // starting a browser.
  shell::SetOpenerForTesting([&](const QUrl& u) {
    opened.push_back(u.toString().toStdString());
    return true;
  });
  ClientHooks().ShowUser = [&](const std::string& nick) { profiles.push_back(nick); };
  TForumClientForm& main = Main();
  fDialogs->AnswerInput(true, "vasya");
  TFormSearchResults* f = NewWindow(main);
  ASSERT_TRUE(PumpUntil([&] { return f->RowCount() == 3 && !f->Searching(); }));
  // Rows are looked up by post id, because their order follows the sort, not the seeding.
  auto rowOf = [&](const char* post) {
    for (int i = 0; i < f->RowCount(); ++i)
      if (f->RowData(i).post.PostID() == post) return i;
    return -1;
  };
  f->SelectRow(rowOf("11"));
  f->MenuItem("idpOpenInBrowser")->trigger();
  f->MenuItem("idpShowProfile")->trigger();
  f->MenuItem("idpProfileInBrowser")->trigger();  // the post carries the member's number
  f->SelectRow(rowOf("13"));
  f->MenuItem("idpProfileInBrowser")->trigger();  // no number, not in the user list: nothing
  f->SelectRow(rowOf("21"));
  f->MenuItem("idpRead")->trigger();
  // The catcher refers to this test's locals, so it is taken out before the ASSERT below can
  // return early.
  shell::SetOpenerForTesting(nullptr);
  // Two URLs only: post 11's own link and member 77's profile, the number post 11 carries. Post 13
  // opened nothing.
  EXPECT_EQ(opened, (std::vector<std::string>{_GetPostUrl("11", "1", false),
                                               "http://forum.example/index.php?s=&showuser=77"}));
  // ShowUser was called once, for post 11's author.
  EXPECT_EQ(profiles, std::vector<std::string>{"Vasya"});
  auto* tw = dynamic_cast<TThreadViewForm*>(main.ThreadWindow("2"));
  ASSERT_NE(tw, nullptr);
  EXPECT_TRUE(PumpUntil([&] { return tw->GetCurPostId() == "21"; })) << tw->GetCurPostId();
}

TEST_F(SearchWindowTest, CancelRunningMessageAndAnEmptyCacheEndAtOnce) {
  TForumClientForm& main = Main();
  // The input box is answered with cancel, so the window asks once, searches nothing and leaves
  // the search command enabled.
  fDialogs->AnswerInput(false);
  TFormSearchResults* f = NewWindow(main);
  // Asked holds every question put. Waiting for exactly one means the window has asked and
  // received its cancel.
  ASSERT_TRUE(PumpUntil([&] { return fDialogs->Asked().size() == 1; }));
  EXPECT_TRUE(f->MenuItem("idmSearch")->isEnabled());
  EXPECT_FALSE(f->Searching());

  // Nothing cached: the search ends instead of staying "searching".
  fDialogs->AnswerInput(true, "anything");
  f->MenuItem("idmSearch")->trigger();
  ASSERT_TRUE(PumpUntil([&] { return !f->Searching(); }));
  EXPECT_EQ(toCp(f->windowTitle()), S("Результаты поиска: anything"_cp));
  EXPECT_TRUE(f->MenuItem("idmSearch")->isEnabled());
  EXPECT_EQ(f->RowCount(), 0);
}

TEST_F(SearchWindowTest, AStoppedSearchNeverFeedsTheNextOne) {
  std::vector<FxPost> posts;
  // Odd posts say alpha and even ones beta. Over the two threads that gives 40 beta hits, all with
  // even ids.
  for (int i = 1; i <= 40; ++i)
    posts.push_back({std::to_string(i), "t", "amy", "", "1600000000", "", i % 2 ? "alpha text" : "beta text"});
  WriteCachedThread("1", "5", posts);
  WriteCachedThread("2", "5", posts);
  // Calls to the window are held, so the first search is known to be waiting with a hit when
  // it is stopped and the next one starts.
  UninstallQtMainLoop();
  dispatch::Restart();
  {
    // It installs itself as the dispatcher when made and removes itself at the end of this block.
    testsupport::HeldDispatcher held;
    // With no parent, the window is owned only by f, so reset deletes it at a known point.
    auto f = std::make_unique<TFormSearchResults>(nullptr, 0);
    fDialogs->AnswerInput(true, "alpha");
    f->idmSearchClick();
    // One call posted means the first worker has a hit and is waiting for the window to take it.
    ASSERT_TRUE(held.WaitForPosts(1));
    f->idmSearchClick();  // still running: told to wait or stop
    EXPECT_EQ(fDialogs->Last().caption, "Search");
    EXPECT_EQ(fDialogs->Last().text, S("Механизм поиска запущен. Дождитесь окончания или нажмите Стоп"_cp));
    EXPECT_TRUE(f->MenuItem("idmStop")->isEnabled());
    f->idmStopClick();
    EXPECT_FALSE(f->MenuItem("idmStop")->isEnabled());
    EXPECT_EQ(toCp(f->windowTitle()), S("Поиск прерван: alpha"_cp));
    fDialogs->AnswerInput(true, "beta");
    f->idmSearchClick();
    // Runs held calls until the second search ends, for at most 5000 turns of about 1 ms each. A
    // hit from the stopped alpha search delivered here would show up as an odd id.
    for (int i = 0; i < 5000 && f->Searching(); ++i) {
      held.RunAll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(f->Searching());
    EXPECT_EQ(f->RowCount(), 40);
    for (int i = 0; i < f->RowCount(); ++i) EXPECT_EQ(f->RowData(i).post.IntId() % 2, 0) << "a row of the stopped search";
    // Closing joins both workers; a call still held is dropped with the window.
    f.reset();
    held.RunAll();
  }
  // The reverse of the setup above, so the fixture's tear-down and the next test run on the Qt
  // loop again.
  dispatch::Restart();
  InstallQtMainLoop();
}

TEST_F(SearchWindowTest, ClosingTheWindowOrTheProgramStopsAndJoinsTheWorkers) {
  SeedThreads();
  // 37 more threads with one vasya post each. With the pause these keep both searches running
  // while the windows are closed.
  for (int i = 3; i < 40; ++i) WriteCachedThread(std::to_string(i), "5", {{"9" + std::to_string(i), "t", "vasya", "", "1", "", "x"}});
  TForumClientForm& main = Main();
  // Two answers are queued, one for each window's first question.
  fDialogs->AnswerInput(true, "vasya");
  fDialogs->AnswerInput(true, "vasya");
  QPointer<TFormSearchResults> a = NewWindow(main, TSearchCacheThread::kPauseMs);
  QPointer<TFormSearchResults> b = NewWindow(main, TSearchCacheThread::kPauseMs);
  // Both windows have shown hits, so both workers are running.
  ASSERT_TRUE(PumpUntil([&] { return a->RowCount() > 0 && b->RowCount() > 0; }));
  ASSERT_TRUE(a->Searching());
  a->close();
  // close only schedules deletion. Sending the DeferredDelete events on each turn lets the
  // QPointer go null once the window is destroyed.
  ASSERT_TRUE(PumpUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return a.isNull();
  }));
  // The program ends while b still searches: its window goes before the provider does.
  ASSERT_TRUE(b->Searching());
  // Closes without the exit question.
  fMain->CloseSilently();
  QCoreApplication::processEvents();
  fMain.reset();
  // b went with the main window, before FreeGlobalProvider runs below.
  EXPECT_TRUE(b.isNull());
  FreeGlobalProvider();
}

// ================================================================ post history

TEST_F(CacheWindowsTest, PostHistoryOrdersCopiesOfTheListAndOpensThreads) {
  {
    // posted.lst is written as a count, then for each record an id, title, forum id and time.
    TMemoryStream m;
    WriteInteger(m, 3);
    auto rec = [&](const char* id, const char* name, const char* forum, double t) {
      WriteString(m, id);
      WriteString(m, name);
      WriteString(m, forum);
      WriteDateTime(m, t);
    };
    // Posts 1 and 2 are two hours apart on one day. Post 3 is four days earlier.
    rec("1", "Beta", "5", EncodeDateTime(2024, 3, 5, 8, 0, 0));
    rec("2", "alpha", "6", EncodeDateTime(2024, 3, 5, 10, 0, 0));
    rec("3", "Gamma", "5", EncodeDateTime(2024, 3, 1, 9, 0, 0));
    WriteFileBytes(fDir + "posted.lst", m.Data());
  }
  WriteCachedThread("2", "6", {{"21", "alpha", "amy", "", "1600000000", "", "x"}});
  TForumClientForm& main = Main();
  GetGlobalProvider()->PostedThreads().LoadFromFile(fDir + "posted.lst");
  main.MenuItem("idmPostHistory")->trigger();
  ASSERT_NE(FormPostHistory, nullptr);
  TFormPostHistory& p = *FormPostHistory;
  EXPECT_EQ(toCp(p.windowTitle()), S("История сообщений"_cp));
  auto names = [&] {
    std::vector<std::string> out;
    for (int i = 0; i < p.RowCount(); ++i) out.push_back(p.RowText(i, 0));
    return out;
  };
  // Newest first by the exact time: two posts of one morning are not taken as equal.
  EXPECT_EQ(names(), (std::vector<std::string>{"alpha", "Beta", "Gamma"}));
  // Row 1 is Beta at 08:00, with its date column in DateTimeToStr's form.
  EXPECT_EQ(p.RowText(1, 1), DateTimeToStr(EncodeDateTime(2024, 3, 5, 8, 0, 0)));

  // The list drops its entries; the rows still hold what they showed.
  GetGlobalProvider()->PostedThreads().Clear();
  // Title order by bytes: "Beta" and "Gamma" start with capitals, so they precede "alpha".
  p.TopicListView()->header()->sectionClicked(0);
  EXPECT_EQ(names(), (std::vector<std::string>{"Beta", "Gamma", "alpha"}));
  p.TopicListView()->header()->sectionClicked(2);
  EXPECT_EQ(p.SortType(), phsForum);
  // Forum "6" sorts after "5", so the last row is alpha, thread 2. It is the one with a cache
  // file, so opening it gives a thread window.
  p.SelectRow(p.RowCount() - 1);
  p.MenuItem("idmOpen")->trigger();
  EXPECT_NE(main.ThreadWindow("2"), nullptr);
  // Update rereads the provider's list, which was cleared above, so the window empties.
  p.MenuItem("idmUpdate")->trigger();
  EXPECT_EQ(p.RowCount(), 0);
}

// The window lists the threads of the member logged in: another one's login lists his.
TEST_F(CacheWindowsTest, PostHistoryListsTheThreadsOfTheMemberWhoLogsIn) {
  TForumClientForm& main = Main();
  TJOXProvider* p = GetGlobalProvider();
  // Posted threads are kept per member: thread 2 is added for member 22 and thread 1 for member
  // 11.
  p->InitUser("22");
  p->AddPostedData("2", "Gamma", "5");
  p->InitUser("11");
  p->AddPostedData("1", "Beta", "5");
  main.MenuItem("idmPostHistory")->trigger();
  ASSERT_NE(FormPostHistory, nullptr);
  TFormPostHistory& h = *FormPostHistory;
  ASSERT_EQ(h.RowCount(), 1);
  EXPECT_EQ(h.RowText(0, 0), "Beta");

  // Logging in as 22 again refills the open window with that member's list without reopening it.
  p->InitUser("22");
  ASSERT_EQ(h.RowCount(), 1);
  EXPECT_EQ(h.RowText(0, 0), "Gamma");
  EXPECT_EQ(h.Row(0).threadId, "2");
}

// ================================================================ the image-cache pass

TEST_F(CacheWindowsTest, ConvertMovesOldPicturesOfflineWithoutRequestsAndOnlyOnce) {
  // A local server whose request count shows the pass fetched nothing.
  testsupport::FakeServer srv;
  // Attachments resolve under the server, so post 601's photo.jpg is indexed as
  // <base>/att/photo.jpg.
  mainUrls.AttachmentURL = srv.BaseUrl() + "/att";
  // cat.gif has a file under Post601, but none.gif has none, so the pass has nothing on disk for
  // it.
  const std::string pic = srv.BaseUrl() + "/img/cat.gif", missing = srv.BaseUrl() + "/img/none.gif";
  WriteCachedThread("60", "5",
                    {{"601", "Pictures", "amy", "", "1600000000", "photo.jpg",
                      "<img src=\"" + pic + "\"> and <img src=\"" + missing + "\">"},
                     {"602", "", "bob", "", "1600000001", "0", "no pictures"}});
  // Pictures kept per post, which the pass moves into the per-thread folder th60.
  files::ForceDirectories(fDir + "imgCache/Post601");
  WriteFileBytes(fDir + "imgCache/Post601/photo.jpg", "JPEGDATA");
  WriteFileBytes(fDir + "imgCache/Post601/cat.gif", "GIFDATA");
  // The program is online and loading images, so only the pass's own handling keeps it off the
  // network.
  _gWorkOffline = false;
  LoadImages = true;

  Main({"convert"});
  EXPECT_FALSE(_gWorkOffline);
  EXPECT_EQ(ReadFileBytes(fDir + "imgCache/th60/photo.jpg"), "JPEGDATA");
  EXPECT_EQ(ReadFileBytes(fDir + "imgCache/th60/cat.gif"), "GIFDATA");
  EXPECT_FALSE(files::FileExists(fDir + "imgCache/Post601/photo.jpg"));
  EXPECT_FALSE(files::FileExists(fDir + "imgCache/Post601/cat.gif"));
  {
    TImageLoader index(nullptr, TImageLoader::MakeCachePathName("60"));
    EXPECT_EQ(index.IndexedFileName(srv.BaseUrl() + "/att/photo.jpg"), fDir + "imgCache/th60/photo.jpg");
    EXPECT_EQ(index.IndexedFileName(pic), fDir + "imgCache/th60/cat.gif");
    // Two entries: the attachment and cat.gif. none.gif, never fetched, is not indexed.
    EXPECT_EQ(index.ImageList().size(), 2u);
  }
  // The predicate is never true, so this pumps events for the full 200 ms.
  PumpUntil([] { return false; }, 200);  // a request would have reached the server by now
  EXPECT_EQ(srv.RequestCount(), 0u);

  // A second run finds nothing left to do.
  const std::string indexBefore = ReadFileBytes(fDir + "imgCache/th60/ImageList.idx");
  fMain->CloseSilently();
  QCoreApplication::processEvents();
  fMain.reset();
  Main({"convert"});
  EXPECT_EQ(ReadFileBytes(fDir + "imgCache/th60/ImageList.idx"), indexBefore);
  EXPECT_EQ(ReadFileBytes(fDir + "imgCache/th60/photo.jpg"), "JPEGDATA");
  EXPECT_EQ(srv.RequestCount(), 0u);
  EXPECT_FALSE(_gWorkOffline);
}

TEST_F(CacheWindowsTest, ThePassPutsTheOfflineFlagBackHoweverItEnds) {
  // Two threads, so a pass that is not stopped calls the hook twice.
  WriteCachedThread("1", "5", {{"11", "One", "amy", "", "1", "", "a"}});
  WriteCachedThread("2", "5", {{"21", "Two", "amy", "", "1", "", "b"}});
  enum How { Normal, Stopped, Failing };
  for (bool initially : {false, true}) {
    for (How how : {Normal, Stopped, Failing}) {
      _gWorkOffline = initially;
      std::vector<bool> offlineDuring;
      // self lets the hook stop the pass that calls it. It is set right after construction and
      // before Run.
      TImageCachePass* self = nullptr;
      TImageCachePass pass(
          TImageCachePassHooks{nullptr, nullptr,
                               [&](int, const std::string&) {
                                 offlineDuring.push_back(_gWorkOffline);
                                 if (how == Stopped) self->Terminate();
                                 if (how == Failing) throw std::runtime_error("disk gone");
                               },
                               nullptr},
          0, 0);
      self = &pass;
      // Run returns false only when stopped. A throw inside a thread does not end the pass: both
      // threads are still visited and Run returns true.
      const bool ran = pass.Run();
      EXPECT_EQ(ran, how != Stopped) << how;
      // Stopped after the first thread gives one call. Otherwise both threads are reached, even
      // when the first threw.
      EXPECT_EQ(offlineDuring.size(), how == Stopped ? 1u : 2u) << how;
      // Offline throughout the pass, whatever the flag was before it.
      for (bool b : offlineDuring) EXPECT_TRUE(b) << how;
      // Put back to its earlier value whether the pass returned, was stopped or threw.
      EXPECT_EQ(_gWorkOffline.load(), initially) << how;
    }
  }
}

TEST_F(CacheWindowsTest, StopEndsThePassAndClosesTheWindow) {
  const std::string title = S("Кошки и собаки"_cp);
  for (int i = 1; i <= 5; ++i)
    WriteCachedThread(std::to_string(i), "5", {{"1" + std::to_string(i), title, "a", "", "1", "", "x"}});
  _gWorkOffline = false;
  TFormCacheConverter form(nullptr, 0, 60000);  // it would rest a minute after the first thread
  EXPECT_EQ(toCp(form.windowTitle()), S("Конвертер"_cp));
  EXPECT_EQ(toCp(form.LabelLocalWidget()->text()), S("Тема:"_cp));
  // Queued to run inside ShowModal's event loop. It waits until the first thread is counted,
  // checks the label, and presses Stop during the minute's rest.
  QTimer::singleShot(0, [&] {
    PumpUntil([&] { return form.CommonBar()->value() >= 1; });
    // The thread being worked on is named by its title alone.
    EXPECT_EQ(toCp(form.LabelLocalWidget()->text()), title);
    form.StopButton()->click();
  });
  // ShowModal returns only when the window closes, which the Stop press causes, and it reports
  // mrOk even though the pass was stopped.
  EXPECT_EQ(form.ShowModal(), mrOk);
  EXPECT_TRUE(form.PassFinished());
  EXPECT_FALSE(form.StopButton()->isEnabled());
  // The flag was false before the pass and is false again after it.
  EXPECT_FALSE(_gWorkOffline);
}

}  // namespace
