// The forum list and the forum view: their orders as tables, then the real windows inside a
// real main window, offscreen, against the fake forum with the Qt main loop.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/HTTPTools.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXPersonalSettings.h"
#include "engine/JOXTypes.h"
#include "engine/JoxProviderDM.h"
#include "engine/NewsFilter.h"
#include "engine/ThreadDataSource.h"
#include "platform/Cp1251.h"
#include "platform/Dispatch.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Messages.h"
#include "platform/Stream.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/QtText.h"
#include "tests/support/FakeServer.h"
#include "tests/support/ForumFixtures.h"
#include "tests/support/TestUtil.h"
#include "tests/ui/UiTestUtil.h"
#include "ui/ClientForm.h"
#include "ui/Dialogs.h"
#include "ui/FlexForm.h"
#include "ui/FormForumList.h"
#include "ui/FormForumView.h"
#include "ui/FormThreadView.h"
#include "ui/ListTools.h"
#include "ui/WindowLists.h"

using testsupport::FakeServer;
using testsupport::Reply;
using testsupport::Request;
using testsupport::ExpectStrictWeakOrder;

namespace {

using testsupport::S;

// ================================================================ orders

TEST(ForumListOrder, ComparesByIdNameAndPreference) {
  const TForumRowKey nine{"9", "beta", false}, ten{"10", "Alpha", false}, word{"x", "Zeta", false},
      favB{"3", "b", true}, favA{"4", "a", true}, cyrA{"5", S("Арбуз"_cp), false}, cyra{"6", S("арбуз"_cp), false};
  struct {
    const char* name;
    TForumListSortType m;
    const TForumRowKey* a;
    const TForumRowKey* b;
    int sign;
  } const cases[] = {
      {"by id numerically: 9 before 10", stById, &nine, &ten, -1},
      {"a non-number counts as 0", stById, &word, &nine, -1},
      {"by name: capitals first", stAlphabetically, &ten, &nine, -1},
      {"by name: Latin before Cyrillic", stAlphabetically, &word, &cyrA, -1},
      {"by name: Cyrillic capital before small", stAlphabetically, &cyrA, &cyra, -1},
      {"equal names", stAlphabetically, &nine, &nine, 0},
      {"preference: a favourite first", stFavourites, &favB, &ten, -1},
      {"preference: the other favourite last", stFavourites, &ten, &favA, 1},
      {"preference: two favourites by name", stFavourites, &favB, &favA, 1},
      {"preference: neither, by name", stFavourites, &ten, &nine, -1},
      {"a row without data first", stById, nullptr, &nine, -1},
      {"a row without data, second", stAlphabetically, &nine, nullptr, 1},
      {"two rows without data are equal", stFavourites, nullptr, nullptr, 0},
  };
  for (const auto& c : cases) {
    const int r = CompareForumRows(c.m, c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.name;
  }
  EXPECT_EQ(ForumListSortFromInt(2), stFavourites);
  EXPECT_EQ(ForumListSortFromInt(7), stById);  // a damaged setting
  EXPECT_FALSE(IsForumShown("81", true));
  EXPECT_FALSE(IsForumShown("106", true));
  EXPECT_TRUE(IsForumShown("81", false));
  EXPECT_TRUE(IsForumShown("810", true));
  EXPECT_EQ(ForumRowImage(true, false), imgFavourite);
  EXPECT_EQ(ForumRowImage(false, true), imgHasNew);
  EXPECT_EQ(ForumRowImage(true, true), imgFavouriteHasNew);  // toggling a favourite always shows
  EXPECT_EQ(ForumRowImage(false, false), -1);
}

TThreadData Thread(const std::string& id, const std::string& title, const std::string& creator, int posts,
                   const std::string& poster, const std::string& stamp) {
  TThreadData t;
  t.SetThreadID(id);
  t.SetTitle(title);
  t.SetCreator(creator);
  t.SetNumPosts(posts);
  t.SetPoster(poster);
  t.SetTimeStamp(stamp);
  return t;
}

TEST(ForumViewOrder, ColumnsSortAsTheirOrders) {
  const TThreadData a = Thread("1", "beta", "bob", 10, "Zed", "1600000000");
  const TThreadData b = Thread("2", "Alpha", "Bob", 9, "amy", "999999999");  // older, one digit fewer
  const TThreadData c = Thread("3", S("Ёлка"_cp), S("ёж"_cp), 9, "", "1700000000");
  struct {
    const char* name;
    TForumSortType t;
    std::vector<std::string> order;  // ids
  } const cases[] = {
      {"title: byte order, capitals first", stCaption, {"2", "1", "3"}},
      {"author: capitals first", stAuthorNick, {"2", "1", "3"}},
      {"last poster", stLastUser, {"3", "1", "2"}},
      {"posts numerically, equal ones keep their order", stNumPosts, {"2", "3", "1"}},
      {"time: newest first, by number", stLastDate, {"3", "1", "2"}},
  };
  for (const auto& cs : cases) {
    std::vector<const TThreadData*> rows = {&a, &b, &c};
    SortThreadRows(cs.t, rows);
    std::vector<std::string> ids;
    for (const TThreadData* t : rows) ids.push_back(t->ThreadID());
    EXPECT_EQ(ids, cs.order) << cs.name;
  }
  // Server stamps and counts at the ends of their ranges, and stamps that are no number.
  {
    const char* stamps[] = {"9223372036854775807", "-5", "abc", "", "99999999999999999999", "1700000000",
                            "-9223372036854775808", "1700000000 "};
    std::vector<std::unique_ptr<TThreadData>> own;
    std::vector<const TThreadData*> rows;
    int n = 0;
    for (const char* st : stamps) {
      auto t = std::make_unique<TThreadData>();
      t->SetThreadID(std::to_string(++n));
      t->SetTimeStamp(st);
      t->SetNumPosts(n % 2 ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min());
      rows.push_back(t.get());
      own.push_back(std::move(t));
    }
    rows.push_back(nullptr);
    for (TForumSortType order : {stLastDate, stNumPosts}) {
      ExpectStrictWeakOrder<const TThreadData*>(rows, [order](const TThreadData* x, const TThreadData* y) {
        return CompareThreadRows(order, x, y);
      });
    }
    SortThreadRows(stLastDate, rows);
    std::vector<std::string> ids;
    for (const TThreadData* t : rows) ids.push_back(t ? t->ThreadID() : "-");
    // Newest first (the overlong stamp counts as the largest), stamps that are no number last.
    EXPECT_EQ(ids, (std::vector<std::string>{"-", "1", "5", "6", "8", "2", "7", "3", "4"}));
  }
  EXPECT_LT(CompareThreadRows(stCaption, nullptr, &a), 0);
  EXPECT_GT(CompareThreadRows(stNumPosts, &a, nullptr), 0);

  // Columns: title, author, posts, last poster, time; a click never reverses.
  const TForumSortType want[] = {stCaption, stAuthorNick, stNumPosts, stLastUser, stLastDate};
  for (int col = 0; col < 5; ++col) EXPECT_EQ(SortTypeOfColumn(col, stCaption), want[col]) << col;
  EXPECT_EQ(SortTypeOfColumn(5, stNumPosts), stNumPosts);

  EXPECT_EQ(ThreadRowImage(true, true, true, true), imgMoved);
  EXPECT_EQ(ThreadRowImage(false, true, true, true), imgClosed);
  EXPECT_EQ(ThreadRowImage(false, false, true, true), imgDown);
  EXPECT_EQ(ThreadRowImage(false, false, false, true), imgUp);
  EXPECT_EQ(ThreadRowImage(false, false, false, false), -1);

  EXPECT_EQ(RowAfterRefill(3, 10), 3);   // kept while the list is long enough
  EXPECT_EQ(RowAfterRefill(3, 3), 0);    // a shorter list: the first row
  EXPECT_EQ(RowAfterRefill(-1, 4), 0);
  EXPECT_EQ(RowAfterRefill(0, 0), -1);   // nothing to select

  TUrlSet u(SectionURLList);
  u.DisplayForumURL = "http://f/index.php";
  u.DisplayThreadURL = "http://f/index.php";
  EXPECT_EQ(ForumWebAddress(u, "12"), "http://f/index.php?showforum=12");
  EXPECT_EQ(ThreadWebAddress(u, "77"), "http://f/index.php?showtopic=77");
}

// ================================================================ server numbers

TEST(ServerNumbers, ParsedAndClampedBeforeAnyArithmetic) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  const struct {
    const char* text;
    int64_t value;  // with def 7
    bool number;
  } cases[] = {
      {"42", 42, true},
      {" -5 ", -5, true},
      {"+3", 3, true},
      {"9223372036854775807", kMax, true},
      {"9223372036854775808", kMax, true},
      {"99999999999999999999999", kMax, true},
      {"-9223372036854775808", kMin, true},
      {"-99999999999999999999999", kMin, true},
      {"", 7, false},
      {"-", 7, false},
      {"12a", 7, false},
      {"1 2", 7, false},
      {"0x10", 7, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ServerNumber(c.text, 7), c.value);
    EXPECT_EQ(IsServerNumber(c.text), c.number);
  }
  EXPECT_EQ(ServerNumber("500", 0, 0, 100), 100);
  EXPECT_EQ(ServerNumber("-500", 0, 0, 100), 0);
  EXPECT_EQ(ServerNumber("x", -1, 0, 100), 0);  // the default is clamped too
  EXPECT_EQ(ServerInt("2147483648"), std::numeric_limits<int>::max());
  EXPECT_EQ(ServerInt("-2147483649"), std::numeric_limits<int>::min());
  EXPECT_EQ(Compare3(kMax, int64_t{-5}), 1);
  EXPECT_EQ(Compare3(2, 2), 0);

  const std::vector<std::string> texts = {"9223372036854775807", "-5", "abc", "", "5", "05", " 5", "-0",
                                          "0", "99999999999999999999", "x", "-9223372036854775808"};
  ExpectStrictWeakOrder<std::string>(texts, [](const std::string& a, const std::string& b) {
    return CompareServerNumbers(a, b);
  });
  EXPECT_EQ(CompareServerTimeStamps("9223372036854775807", "-5"), 1);
  EXPECT_EQ(CompareServerNumbers("5", "05"), 0);
  EXPECT_LT(CompareServerNumbers("abc", "-9223372036854775808"), 0);  // no number goes first
  EXPECT_LT(CompareServerNumbers("", "abc"), 0);                       // in byte order among themselves
  EXPECT_LT(CompareServerTimeStamps("999", "1000"), 0);                // by value, not by text
}

// ================================================================ the windows

// The export scripts of a forum list and its thread lists.
class FakeForum {
 public:
  FakeForum() {
    srv.Route("GET", "/s2.php", [this](const Request& r) { return Script2(r); });
  }
  void SetForums(std::vector<fixtures::FxForum> f) {
    std::lock_guard<std::mutex> g(fMutex);
    fForums = std::move(f);
  }
  void SetThreads(const std::string& forum, std::vector<fixtures::FxThread> t) {
    std::lock_guard<std::mutex> g(fMutex);
    fThreads[forum] = std::move(t);
  }
  void Break(bool b) {
    std::lock_guard<std::mutex> g(fMutex);
    fBroken = b;
  }
  // The forum list is held until srv.ReleaseHeld().
  void HoldList(bool b) {
    std::lock_guard<std::mutex> g(fMutex);
    fHoldList = b;
  }
  std::vector<std::string> Targets() const {
    return srv.Targets();
  }
  FakeServer srv;

 private:
  Reply Script2(const Request& r) {
    std::lock_guard<std::mutex> g(fMutex);
    if (fBroken) return Reply::Text("<html>nothing like a list</html>");
    if (r.query == "forumlist=1") {
      Reply rep = Reply::Text(fixtures::ForumListReply(fForums));
      rep.hold = fHoldList;
      return rep;
    }
    const std::string prefix = "forum=";
    if (r.query.rfind(prefix, 0) == 0) {
      const std::string id = r.query.substr(prefix.size(), r.query.find('&') - prefix.size());
      return Reply::Text(fixtures::ThreadListReply(fThreads[id]));
    }
    if (r.query.rfind("thread=", 0) == 0) {
      fixtures::FxPost p{"5001", "t", "amy", "3", "1600000000", "", "hello"};
      return Reply::Text(fixtures::WholeThreadReply("5", "", {p}));
    }
    return Reply::Status(404);
  }
  std::mutex fMutex;
  std::vector<fixtures::FxForum> fForums;
  std::map<std::string, std::vector<fixtures::FxThread>> fThreads;
  bool fBroken = false;
  bool fHoldList = false;
};

// Windows closed by a test are freed while it waits.
bool PumpUntil(const std::function<bool()>& cond, int timeoutMs = 15000) {
  return testsupport::PumpUntil(cond, timeoutMs, true);
}

fixtures::FxThread FxT(std::string id, std::string title, std::string creator, int replies, std::string poster,
                       std::string stamp, std::string status = {}, std::string descr = {}) {
  fixtures::FxThread t;
  t.id = std::move(id);
  t.title = std::move(title);
  t.creator = std::move(creator);
  t.creatorId = "1";
  t.replies = replies;
  t.poster = std::move(poster);
  t.posterId = "2";
  t.timeStamp = std::move(stamp);
  t.status = std::move(status);
  t.description = std::move(descr);
  return t;
}

class ForumWindowsTest : public testsupport::WindowTest {
 protected:
  ForumWindowsTest() : WindowTest("jox-forumwin") {}
  void SetUp() override {
    WindowTest::SetUp();
    ClientHooks().IsOnline = [] { return true; };
    RegisterThreadView();
    RegisterForumWindows();
    ForumViewHooks() = TForumViewHooks{};  // a moved thread is followed only where a test says how
    forum.SetForums({{"10", "Beta"}, {"9", "alpha"}, {"81", "Hidden"}, {"2", S("Гамма"_cp)}});
    forum.SetThreads("5", {
        FxT("100", "<b>Bold</b> & co", "bob", 8, "amy", "1600000000", "", "first <i>thread</i>"),
        FxT("101", "Alpha", "Bob", 9, "Zed", "999999999"),
        FxT("102", "moved away", "cat", 0, "cat", "1700000000", "link"),
        FxT("103", "closed", "dan", 2, "dan", "1650000000", "closed"),
    });
  }
  TForumClientForm& Main(bool show = true) {
    fMain = std::make_unique<TForumClientForm>(std::vector<std::string>{});
    UseForum(forum.srv.BaseUrl());
    mainUrls.DisplayThreadURL = "http://forum.example/index.php";
    if (show) fMain->show();
    return *fMain;
  }

  static std::vector<std::string> ForumRows(const TForumListForm& f) {
    std::vector<std::string> out;
    for (int i = 0; i < f.RowCount(); ++i) out.push_back(toCp(f.ListView()->topLevelItem(i)->text(0)));
    return out;
  }
  static std::vector<std::string> ThreadIds(const TForumViewForm& f) {
    std::vector<std::string> out;
    for (int i = 0; i < f.RowCount(); ++i) out.push_back(f.RowThread(i)->ThreadID());
    return out;
  }
  static int RowOf(const TForumViewForm& f, const std::string& id) {
    for (int i = 0; i < f.RowCount(); ++i)
      if (f.RowThread(i)->ThreadID() == id) return i;
    return -1;
  }

  TForumViewForm* OpenForum(TForumClientForm& main, const std::string& id) {
    main.DoOpenForumView(nullptr, id, "Forum " + id);
    auto* w = dynamic_cast<TForumViewForm*>(main.ForumWindow(id));
    if (w) PumpUntil([w] { return !w->IsWaiting(); });
    return w;
  }

  FakeForum forum;
  // No box may wait for a person; outlives the main window, which TearDown closes.
  std::unique_ptr<dialogs::ScriptedDialogs> fDialogs = std::make_unique<dialogs::ScriptedDialogs>();
};

TEST_F(ForumWindowsTest, ForumListFillsFromTheServerThenFromTheCacheAndTogglesFavourites) {
  TForumClientForm& main = Main();
  GetGlobalProvider()->MakeForumFavourite("9");
  OpenForumListCommand();
  ASSERT_TRUE(PumpUntil([] { return ForumListForm != nullptr; }));
  TForumListForm* list = ForumListForm;
  EXPECT_EQ(forum.Targets(), std::vector<std::string>{"/s2.php?forumlist=1"});
  // By id (the stored order); forum 81 is hidden.
  EXPECT_EQ(ForumRows(*list), (std::vector<std::string>{S("Гамма"_cp), "alpha", "Beta"}));
  EXPECT_EQ(list->RowImage(1), imgFavourite);
  EXPECT_EQ(list->RowImage(0), -1);
  EXPECT_EQ(list->SelectedRow(), 0);
  EXPECT_EQ(main.ActiveChild(), list);
  EXPECT_TRUE(main.MenuItem("idmForumList")->isEnabled());

  // The command again brings the same window forward and asks nothing.
  OpenForumListCommand();
  EXPECT_EQ(ForumListForm, list);
  EXPECT_EQ(forum.srv.RequestCount(), 1u);

  // Favourite toggled and saved in the "Favourites" section.
  list->SelectRow(2);
  list->ToggleFavourite();
  EXPECT_EQ(list->RowImage(2), imgFavourite);
  EXPECT_TRUE(GetGlobalProvider()->Filter().FavourForum("10"));
  list->SelectRow(1);
  list->ToggleFavourite();
  EXPECT_EQ(list->RowImage(1), -1);
  EXPECT_FALSE(GetGlobalProvider()->Filter().FavourForum("9"));
  EXPECT_NE(ReadFileBytes(fDir + "JOXReader.ini").find("10"), std::string::npos);

  // A forum with new posts: toggling its favourite changes the row too.
  list->RowForum(0)->SetHasNew(true);
  list->SelectRow(0);
  list->ToggleFavourite();
  EXPECT_EQ(list->RowImage(0), imgFavouriteHasNew);
  list->ToggleFavourite();
  EXPECT_EQ(list->RowImage(0), imgHasNew);
  list->RowForum(0)->SetHasNew(false);
  list->SelectRow(1);

  // By preference: favourites first, then by name (capitals first); the order is stored.
  list->SetSortMethod(stFavourites);
  EXPECT_EQ(ForumRows(*list), (std::vector<std::string>{"Beta", "alpha", S("Гамма"_cp)}));
  EXPECT_EQ(list->RowForum(list->SelectedRow())->forumID(), "9");  // the selection stays on its forum
  EXPECT_TRUE(list->MenuItem("idmSortFavourites")->isChecked());
  EXPECT_FALSE(list->MenuItem("idmSortById")->isChecked());
  EXPECT_EQ(GetGlobalProvider()->PersonalSettings().ForumListSortMethod(), stFavourites);
  list->MenuItem("idmSortAlphabetically")->trigger();
  EXPECT_EQ(ForumRows(*list), (std::vector<std::string>{"Beta", "alpha", S("Гамма"_cp)}));
  EXPECT_TRUE(list->MenuItem("idmSortAlphabetically")->isChecked());
  EXPECT_EQ(GetGlobalProvider()->PersonalSettings().ForumListSortMethod(), stAlphabetically);

  // Opening a forum goes through the main window's registry.
  list->SelectRow(2);
  list->OpenSelected();
  EXPECT_NE(dynamic_cast<TForumViewForm*>(main.ForumWindow("2")), nullptr);
  EXPECT_TRUE(list->MenuItem("idmOpen")->isEnabled());

  // Closed, the list is made again from the cached reply without asking the server.
  list->close();
  ASSERT_TRUE(PumpUntil([] { return ForumListForm == nullptr; }));
  forum.srv.ClearRequests();
  OpenForumListCommand();
  ASSERT_NE(ForumListForm, nullptr);  // at once
  EXPECT_EQ(ForumListForm->RowCount(), 3);
  EXPECT_EQ(ForumListForm->SortMethod(), stAlphabetically);
  ForumListForm->close();
  ASSERT_TRUE(PumpUntil([] { return ForumListForm == nullptr; }));

  // Offline in a new run, from the cache too; "AllForums" shows the hidden forum.
  bFirstOpen = true;
  _gWorkOffline = true;
  _gNeedHideForums = false;
  OpenForumListCommand();
  ASSERT_NE(ForumListForm, nullptr);
  EXPECT_EQ(ForumListForm->RowCount(), 4);
  for (const std::string& t : forum.Targets()) EXPECT_EQ(t.find("forumlist"), std::string::npos) << t;
}

TEST_F(ForumWindowsTest, ForumListErrorsAreShownAndTheCommandCanBeTriedAgain) {
  dialogs::ScriptedDialogs dlg;
  TForumClientForm& main = Main();
  forum.Break(true);
  OpenForumListCommand();
  EXPECT_FALSE(main.MenuItem("idmForumList")->isEnabled());
  ASSERT_TRUE(PumpUntil([&] { return !dlg.Asked().empty(); }));
  EXPECT_EQ(dlg.Last().text, S("Сервер занят. Повторите запрос через некоторое время."_cp));
  EXPECT_EQ(ForumListForm, nullptr);
  EXPECT_TRUE(main.MenuItem("idmForumList")->isEnabled());
  EXPECT_EQ(ForumListErrorText(7), S("Ошибка обращения к форуму. Код 7"_cp));
}

// "Завершить работу" declined while the forum list is on its way: the request goes on and
// the command stays usable.
TEST_F(ForumWindowsTest, DecliningTheExitQuestionLeavesTheForumListCommand) {
  TForumClientForm& main = Main();
  forum.HoldList(true);
  OpenForumListCommand();
  ASSERT_TRUE(PumpUntil([&] { return forum.srv.RequestCount() == 1; }));
  ASSERT_FALSE(main.MenuItem("idmForumList")->isEnabled());
  fDialogs->AnswerMessage(dialogs::IDNO);
  main.MenuItem("idmExit")->trigger();
  EXPECT_TRUE(main.isVisible());
  forum.srv.ReleaseHeld();
  ASSERT_TRUE(PumpUntil([] { return ForumListForm != nullptr; }));
  EXPECT_TRUE(main.MenuItem("idmForumList")->isEnabled());
}

TEST_F(ForumWindowsTest, ForumViewFillsSortsAndOpensThreads) {
  TForumClientForm& main = Main();
  std::vector<std::pair<std::string, std::string>> moved;
  ForumViewHooks().FindMovedThread = [&](const std::string& url, const std::string& title) {
    moved.emplace_back(url, title);
  };
  TForumViewForm* f = OpenForum(main, "5");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(forum.Targets(), std::vector<std::string>{"/s2.php?forum=5&tlimit=100"});
  // Newest first by default, by number even where a time stamp has fewer digits.
  EXPECT_EQ(ThreadIds(*f), (std::vector<std::string>{"102", "103", "100", "101"}));
  EXPECT_EQ(f->SelectedRow(), 0);
  EXPECT_EQ(messages::SendMessage(f->Handle(), CM_GETFORMSTATUS, 0, 0), statReady);
  EXPECT_TRUE(f->MenuItem("N6")->isEnabled());
  // Titles, nicks and descriptions are shown as the text they are.
  const int bold = RowOf(*f, "100");
  QTreeWidgetItem* item = f->ListView()->topLevelItem(bold);
  EXPECT_EQ(toCp(item->text(0)), "<b>Bold</b> & co");
  EXPECT_EQ(item->text(2), QStringLiteral("9"));  // 8 replies
  EXPECT_EQ(toCp(item->text(4)), StrTimeStampToDateTimeStr("1600000000"));
  f->SelectRow(bold);
  EXPECT_EQ(f->Description(), "first <i>thread</i>");
  EXPECT_EQ(f->RowImage(RowOf(*f, "102")), imgMoved);
  EXPECT_EQ(f->RowImage(RowOf(*f, "103")), imgClosed);

  // Columns: posts ascending (9 before 10), authors with capitals first.
  f->SortByColumn(2);
  EXPECT_EQ(ThreadIds(*f), (std::vector<std::string>{"102", "103", "100", "101"}));
  EXPECT_EQ(f->SortType(), stNumPosts);
  EXPECT_EQ(f->RowThread(f->SelectedRow())->ThreadID(), "100");
  f->SortByColumn(1);
  EXPECT_EQ(ThreadIds(*f), (std::vector<std::string>{"101", "100", "102", "103"}));
  f->SortByColumn(1);  // the same column again does not reverse
  EXPECT_EQ(ThreadIds(*f), (std::vector<std::string>{"101", "100", "102", "103"}));

  // Favourite, then ignored: the image and both marks follow the filter.
  f->SelectRow(0);
  f->ToggleFavourite();
  EXPECT_EQ(f->RowImage(0), imgUp);
  EXPECT_TRUE(f->MenuItem("idmFavourite")->isChecked());
  EXPECT_TRUE(f->MenuItem("idpFavourite")->isChecked());
  EXPECT_TRUE(GetGlobalProvider()->Filter().FavourThread("101"));
  f->ToggleIgnore();
  EXPECT_EQ(f->RowImage(0), imgDown);
  EXPECT_TRUE(f->MenuItem("idmIgnore")->isChecked());
  EXPECT_FALSE(f->MenuItem("idmFavourite")->isChecked());  // one or the other
  // A moved favourite shows as moved, yet its mark still lets the user undo it.
  f->SelectRow(RowOf(*f, "102"));
  f->ToggleFavourite();
  EXPECT_EQ(f->RowImage(f->SelectedRow()), imgMoved);
  EXPECT_TRUE(f->MenuItem("idmFavourite")->isChecked());
  f->ToggleFavourite();
  EXPECT_FALSE(GetGlobalProvider()->Filter().FavourThread("102"));
  // Changed elsewhere: activation shows it.
  GetGlobalProvider()->Filter().SetFavourThread("101", true);
  f->FormActivate();
  EXPECT_EQ(f->RowImage(RowOf(*f, "101")), imgUp);

  // A refresh keeps the selected row.
  f->SelectRow(2);
  forum.srv.ClearRequests();
  f->UpdateData();
  EXPECT_TRUE(f->IsWaiting());
  EXPECT_FALSE(f->MenuItem("N6")->isEnabled());
  ASSERT_TRUE(PumpUntil([f] { return !f->IsWaiting(); }));
  EXPECT_EQ(forum.srv.RequestCount(), 1u);
  EXPECT_EQ(f->SelectedRow(), 2);

  // A moved thread goes to the link finder, never straight to a window.
  f->SelectRow(RowOf(*f, "102"));
  f->OpenSelected();
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].first, "http://forum.example/index.php?showtopic=102");
  EXPECT_EQ(moved[0].second, "moved away");
  EXPECT_EQ(main.ThreadWindow("102"), nullptr);

  // Any other opens in the main window's registry, captioned with its title.
  f->SelectRow(RowOf(*f, "101"));
  f->MenuItem("N2")->trigger();
  auto* tw = dynamic_cast<TThreadViewForm*>(main.ThreadWindow("101"));
  ASSERT_NE(tw, nullptr);
  EXPECT_EQ(toCp(tw->windowTitle()), "Alpha");
  EXPECT_EQ(main.OpenThreadIds(), std::vector<std::string>{"101"});
}

// With a large shared font the thread list's columns grow with it: no caption or cell is cut.
TEST_F(ForumWindowsTest, ForumViewColumnsFitALargeFont) {
  testsupport::UseLargeFormFont();
  TForumClientForm& main = Main();
  TForumViewForm* f = OpenForum(main, "5");
  ASSERT_NE(f, nullptr);
  ASSERT_GT(f->RowCount(), 0);
  EXPECT_EQ(f->ListView()->font().pointSize(), 20);
  testsupport::ExpectNothingCut(*f->ListView());
}

TEST_F(ForumWindowsTest, CleaningTheCacheClosesTheThreadWindowFirst) {
  TForumClientForm& main = Main();
  {
    TThreadDataSource ds("101", nullptr);
    ds.SetForumID("5");
    TPostData p;
    p.SetPostID("5001");
    ds.AddPostData(p);
    ds.SetIsModified(true);
    ds.SaveThread();
  }
  const std::string cache = fDir + "data/f101.dat";
  ASSERT_TRUE(files::FileExists(cache));
  TForumViewForm* f = OpenForum(main, "5");
  ASSERT_NE(f, nullptr);
  _gWorkOffline = true;  // the thread window reads its cache only
  f->SelectRow(RowOf(*f, "101"));
  f->OpenSelected();
  QPointer<QWidget> tw = main.ThreadWindow("101");
  ASSERT_TRUE(tw);
  PumpUntil([&] { return tw && !static_cast<TThreadViewForm*>(tw.data())->IsLoading(); });

  f->CleanThreadCache();
  EXPECT_TRUE(tw.isNull());  // closed by the main window before anything is deleted
  EXPECT_EQ(main.ThreadWindow("101"), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !files::FileExists(cache); }, 5000));
}

TEST_F(ForumWindowsTest, NetworkErrorsEndTheWaitAndBadRequestsSayTheServerIsBusy) {
  dialogs::ScriptedDialogs dlg;
  TForumClientForm& main = Main();
  TForumViewForm* f = OpenForum(main, "5");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->RowCount(), 4);
  forum.Break(true);
  f->UpdateData();
  ASSERT_TRUE(PumpUntil([f] { return !f->IsWaiting(); }));
  EXPECT_EQ(f->RowCount(), 4);  // the last list stays
  ASSERT_EQ(dlg.Asked().size(), 1u);  // a reply that is not a list is told
  EXPECT_EQ(dlg.Last().text, S("Ошибка обращения к серверу. Код -1"_cp));
  EXPECT_TRUE(f->MenuItem("N6")->isEnabled());

  // Offline without a cached list: the server is not busy, the list was never saved.
  _gWorkOffline = true;
  f->SetForumID("6");
  f->UpdateData();
  ASSERT_EQ(dlg.Asked().size(), 2u);
  EXPECT_EQ(dlg.Last().text, S("Список тем этого форума не сохранён, а программа работает без связи.\r\n"
                               "Снимите «Работать без связи» в меню «Сервер», чтобы загрузить его."_cp));
  EXPECT_FALSE(f->IsWaiting());
  _gWorkOffline = false;
  // An id that cannot name a file: the busy message, and nothing is asked.
  forum.srv.ClearRequests();
  f->SetForumID("../6");
  f->UpdateData();
  EXPECT_EQ(dlg.Asked().size(), 3u);
  EXPECT_EQ(dlg.Last().text, S("Сервер занят.\r\nПопробуйте послать запрос позже."_cp));
  EXPECT_EQ(forum.srv.RequestCount(), 0u);
  EXPECT_TRUE(f->MenuItem("N6")->isEnabled());
}

// Windows open across a login show what is the member's who logs in: the threads he has
// posted in, the order of the forum list he chose.
TEST_F(ForumWindowsTest, OpenForumWindowsShowTheDataOfTheMemberWhoLogsIn) {
  TForumClientForm& main = Main();
  TJOXProvider* p = GetGlobalProvider();
  p->InitUser("22");
  p->AddPostedData("101", "Alpha", "5");
  p->InitUser("11");
  p->AddPostedData("100", "Bold", "5");
  p->PersonalSettings().SetForumListSortMethod(stAlphabetically);
  OpenForumListCommand();
  ASSERT_TRUE(PumpUntil([] { return ForumListForm != nullptr; }));
  QPointer<TForumListForm> list = ForumListForm;
  EXPECT_EQ(list->SortMethod(), stAlphabetically);
  TForumViewForm* f = OpenForum(main, "5");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(main.ActiveChild(), f);
  auto posted = [f] {
    std::vector<std::string> ids;
    for (int i = 0; i < f->RowCount(); ++i)
      if (f->RowStateImage(i) == 0) ids.push_back(f->RowThread(i)->ThreadID());
    return ids;
  };
  EXPECT_EQ(posted(), std::vector<std::string>{"100"});

  p->InitUser("22");
  EXPECT_EQ(posted(), std::vector<std::string>{"101"});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->SortMethod(), stById);
  EXPECT_EQ(ForumRows(*list), (std::vector<std::string>{S("Гамма"_cp), "alpha", "Beta"}));
  EXPECT_EQ(p->PersonalSettings().ForumListSortMethod(), stById);  // his choice is not overwritten
}

// The forum stopped: the forum list command, a forum opened from the list and F5 in a forum
// tell the error in a box and leave it in the status bar, never "Задание выполнено".
TEST_F(ForumWindowsTest, AFailedUpdateIsToldInABoxAndInTheStatusBar) {
  dialogs::ScriptedDialogs dlg;
  TForumClientForm& main = Main();
  TForumViewForm* f = OpenForum(main, "5");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->RowCount(), 4);
  forum.srv.Stop();
  const std::string refused = S("Ошибка соединения с сервером"_cp);
  const std::vector<std::pair<const char*, std::function<void()>>> updates = {
      {"forum list", [] { OpenForumListCommand(); }},
      {"forum opened", [&] { main.DoOpenForumView(nullptr, "6", "Forum 6"); }},
      {"F5", [&] { f->MenuItem("N6")->trigger(); }},
  };
  for (const auto& [name, update] : updates) {
    SCOPED_TRACE(name);
    dlg.Clear();
    main.SetStatusMsg("");
    update();
    ASSERT_TRUE(PumpUntil([&] { return !dlg.Asked().empty(); }, 10000));
    EXPECT_EQ(dlg.Asked().size(), 1u);
    EXPECT_EQ(dlg.Last().text, refused);
    EXPECT_EQ(main.StatusPanelText(1), refused);
  }
  EXPECT_FALSE(f->IsWaiting());
  EXPECT_EQ(f->RowCount(), 4);  // the last list stays
}

// F5 in a forum that failed, then F5 that succeeds: the error leaves the status bar, as a
// thread window's does, whichever way the first one failed.
TEST_F(ForumWindowsTest, AGoodUpdateAfterAFailedOneEndsTheErrorInTheStatusBar) {
  dialogs::ScriptedDialogs dlg;
  TForumClientForm& main = Main();
  TForumViewForm* f = OpenForum(main, "5");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->RowCount(), 4);
  int closedPort = 0;
  {
    FakeServer gone;
    closedPort = gone.Port();
  }
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::string error;
  };
  const Case cases[] = {
      {"the forum stopped", [&] { UseForum("http://127.0.0.1:" + std::to_string(closedPort)); },
       S("Ошибка соединения с сервером"_cp)},
      {"an answer that is no list", [&] { forum.Break(true); }, S("Ошибка обращения к серверу. Код -1"_cp)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dlg.Clear();
    c.fail();
    f->MenuItem("N6")->trigger();
    ASSERT_TRUE(PumpUntil([&] { return !f->IsWaiting(); }));
    ASSERT_EQ(dlg.Asked().size(), 1u);
    EXPECT_EQ(main.StatusPanelText(1), c.error);

    UseForum(forum.srv.BaseUrl());
    forum.Break(false);
    forum.SetThreads("5", {FxT("104", "fresh", "eve", 1, "eve", "1750000000")});
    f->MenuItem("N6")->trigger();
    ASSERT_TRUE(PumpUntil([&] { return !f->IsWaiting(); }));
    EXPECT_GE(RowOf(*f, "104"), 0);  // the new list is shown
    EXPECT_EQ(main.StatusPanelText(1), S("Задание выполнено"_cp));
    EXPECT_EQ(dlg.Asked().size(), 1u);
  }
}

TEST_F(ForumWindowsTest, ANewTopicWindowThatCannotBeMadeIsTold) {
  ForumViewHooks().NewTopic = [](const std::string&, const std::string&) { throw Exception("no window"); };
  dialogs::ScriptedDialogs dlg;
  TForumViewForm* f = OpenForum(Main(), "5");
  ASSERT_NE(f, nullptr);
  f->MenuItem("N9")->trigger();
  ASSERT_EQ(dlg.Asked().size(), 1u);
  EXPECT_EQ(dlg.Last().text, "no window");
}

TEST_F(ForumWindowsTest, ForumWindowsOfTheLastRunReopen) {
  WriteFileBytes(fDir + "Forums.rcn", "5\r\n");
  WriteFileBytes(fDir + "JOXReader.ini", "[Session]\r\nRestoreForums=1\r\nRestoreThreads=0\r\nMoveToTray=0\r\n");
  TForumClientForm& main = Main(false);
  main.show();  // the first showing reopens the windows
  auto* f = dynamic_cast<TForumViewForm*>(main.ForumWindow("5"));
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(PumpUntil([f] { return !f->IsWaiting(); }));
  EXPECT_EQ(f->RowCount(), 4);
  EXPECT_EQ(main.OpenForumIds(), std::vector<std::string>{"5"});
  f->close();
  ASSERT_TRUE(PumpUntil([&] { return main.ForumWindow("5") == nullptr; }));
  EXPECT_EQ(winlists::LoadWindowList(winlists::kForumsFile), std::vector<std::string>{});
}

// A forum window reopened before the program knows its forum's name (the forum list never read
// in this run) has no title; it takes the name as soon as the forum list is read.
TEST_F(ForumWindowsTest, AForumWindowReopenedWithoutItsNameTakesItFromTheForumList) {
  WriteFileBytes(fDir + "Forums.rcn", "10\r\n");
  WriteFileBytes(fDir + "JOXReader.ini", "[Session]\r\nRestoreForums=1\r\nRestoreThreads=0\r\nMoveToTray=0\r\n");
  TForumClientForm& main = Main(false);
  main.show();
  QPointer<TForumViewForm> f = dynamic_cast<TForumViewForm*>(main.ForumWindow("10"));
  ASSERT_TRUE(f);
  ASSERT_TRUE(PumpUntil([f] { return !f->IsWaiting(); }));
  EXPECT_EQ(f->windowTitle(), QString());
  OpenForumListCommand();
  ASSERT_TRUE(PumpUntil([] { return ForumListForm != nullptr; }));
  EXPECT_EQ(f->windowTitle(), QStringLiteral("Beta"));
  auto tabShown = [&] {
    for (int i = 0; i < main.TabBar()->count(); ++i)
      if (main.TabBar()->tabText(i) == QStringLiteral("Beta")) return true;
    return false;
  };
  EXPECT_TRUE(PumpUntil(tabShown));
}

}  // namespace
