// The news tree and its file "NewsData.dat" as plain data, then the news window offscreen
// against the fake forum: updates through the filter, the time stamp of the next query, the
// tree across a restart, and opening a thread in the real main window.
#include "ui/FormForumNews.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/FileUtil.h"
#include "engine/HTTPTools.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXPersonalSettings.h"
#include "engine/JoxProviderDM.h"
#include "engine/NewsFilter.h"
#include "engine/ThreadDataSource.h"
#include "platform/Cp1251.h"
#include "platform/Dispatch.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Stream.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/QtText.h"
#include "tests/support/FakeServer.h"
#include "tests/support/ForumFixtures.h"
#include "tests/support/TestUtil.h"
#include "tests/ui/UiTestUtil.h"
#include "ui/ClientForm.h"
#include "ui/Dialogs.h"
#include "ui/FormLogin.h"
#include "ui/FormThreadView.h"

using testsupport::B;
using testsupport::FakeServer;
using testsupport::Reply;
using testsupport::Request;

namespace {

using testsupport::S;

std::unique_ptr<TRenewData> Renew(const std::string& forumId, const std::string& forumName,
                                  const std::string& threadId, const std::string& title, const std::string& postId,
                                  const std::string& author, const std::string& stamp, char status = ' ',
                                  const std::string& pollId = "") {
  auto r = std::make_unique<TRenewData>();
  r->forum.SetForumID(forumId);
  r->forum.SetForumName(forumName);
  r->thread.SetThreadID(threadId);
  r->thread.SetTitle(title);
  r->thread.SetPollId(pollId);
  r->thread.SetMoved(status == 'm');
  r->thread.SetClosed(status == 'c');
  r->post.SetPostID(postId);
  r->post.SetAuthor(author);
  r->post.SetTimeStamp(stamp);
  return r;
}

// The tree as text: "forum[image]{thread[image,state]{post,post}}".
std::string Dump(const TNewsTree& t) {
  std::string s;
  for (const auto& f : t.Forums()) {
    s += f->data->forumID() + "[" + std::to_string(f->image) + "]{";
    for (const auto& th : f->threads) {
      s += th->data->ThreadID() + "[" + std::to_string(th->image) + "," + std::to_string(th->stateImage) + "]{";
      for (const auto& p : th->posts) s += p->data->PostID() + ",";
      s += "}";
    }
    s += "}";
  }
  return s;
}

// The widget's tree as text, by item texts.
std::string DumpWidget(QTreeWidget* w) {
  std::string s;
  std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
    for (int i = 0; i < item->childCount(); ++i) {
      s += toCp(item->child(i)->text(0));
      if (item->child(i)->childCount()) {
        s += "{";
        walk(item->child(i));
        s += "}";
      } else {
        s += ";";
      }
    }
  };
  walk(w->invisibleRootItem());
  return s;
}

// Two forums: the first with two threads (one closed with two posts, one moved with a poll),
// the second emptied of its only thread.
void BuildSample(TNewsTree& t) {
  TRenewList list;
  list.push_back(Renew("3", S("Форум"_cp), "77", "Hi", "1001", "Bob", "1100000000", 'c'));
  list.push_back(Renew("3", "", "77", "ignored", "1002", "Ann", "1100000060", 'c'));
  list.push_back(Renew("3", "", "78", "Mv", "1003", "Bob", "1100000100", 'm', "5"));
  list.push_back(Renew("9", "Empty", "90", "Gone", "9001", "Eve", "1100000200"));
  EXPECT_TRUE(t.List2Tree(list, nullptr));
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(t.RemoveThread("9", "90"));
}

const std::string kGolden = B(
    "\x02\0\0\0"
    "\x09\0\0\0" "ForumNode" "\x01\0\0\0" "3" "\x05\0\0\0" "\xD4\xEE\xF0\xF3\xEC" "\x02\0\0\0"
      "\x0A\0\0\0" "ThreadNode" "\x02\0\0\0" "77" "\x02\0\0\0" "Hi" "\x01" "\x00" "\0\0\0\0" "\x02\0\0\0"
        "\x08\0\0\0" "PostNode" "\x04\0\0\0" "1001" "\x03\0\0\0" "Bob" "\x0A\0\0\0" "1100000000"
        "\x0B\0\0\0" "PostNodeEnd"
        "\x08\0\0\0" "PostNode" "\x04\0\0\0" "1002" "\x03\0\0\0" "Ann" "\x0A\0\0\0" "1100000060"
        "\x0B\0\0\0" "PostNodeEnd"
      "\x0D\0\0\0" "ThreadNodeEnd"
      "\x0A\0\0\0" "ThreadNode" "\x02\0\0\0" "78" "\x02\0\0\0" "Mv" "\x00" "\x01" "\x01\0\0\0" "5" "\x01\0\0\0"
        "\x08\0\0\0" "PostNode" "\x04\0\0\0" "1003" "\x03\0\0\0" "Bob" "\x0A\0\0\0" "1100000100"
        "\x0B\0\0\0" "PostNodeEnd"
      "\x0D\0\0\0" "ThreadNodeEnd"
    "\x0C\0\0\0" "ForumNodeEnd"
    "\x09\0\0\0" "ForumNode" "\x01\0\0\0" "9" "\x05\0\0\0" "Empty" "\0\0\0\0"
    "\x0C\0\0\0" "ForumNodeEnd");

// ================================================================ the tree and its file

TEST(NewsTree, BuildsForumThreadPostWithImagesAndDropsDuplicates) {
  TNewsTree t;
  t.IsPosted = [](const std::string& id) { return id == "20" || id == "21"; };
  TRenewList list;
  list.push_back(Renew("1", "A", "20", "open, posted", "1", "u", "1100000000"));
  list.push_back(Renew("1", "A", "21", "moved, posted", "2", "u", "1100000000", 'm'));
  list.push_back(Renew("2", "B", "22", "closed", "3", "u", "1100000000", 'c'));
  list.push_back(Renew("1", "A", "20", "open, posted", "1", "u", "1100000000"));  // the same post again
  list.push_back(Renew("1", "A", "20", "open, posted", "4", "v", "1100000060"));
  t.List2Tree(list, nullptr);
  // Posted marks only open threads; moved 4, closed 5; each post once, in arrival order.
  EXPECT_EQ(Dump(t), "1[2]{20[0,6]{1,4,}21[4,-1]{2,}}2[2]{22[5,-1]{3,}}");
  EXPECT_EQ(t.FindForum("1")->threads[0]->posts[1]->Text(), "v (" + StrTimeStampToDateTimeStr("1100000060") + ")");

  // Each answer says the status anew: the server reopened 21 and closed 20.
  TRenewList later;
  later.push_back(Renew("1", "A", "21", "reopened", "7", "u", "1100000100"));
  later.push_back(Renew("1", "A", "20", "closed now", "8", "u", "1100000100", 'c'));
  t.List2Tree(later, nullptr);
  EXPECT_EQ(Dump(t), "1[2]{20[5,-1]{1,4,8,}21[0,6]{2,7,}}2[2]{22[5,-1]{3,}}");
  EXPECT_FALSE(t.FindForum("1")->threads[1]->data->Moved());
  EXPECT_TRUE(t.FindForum("1")->threads[0]->data->Closed());

  // Mark as read: the forum left without threads loses its image; a later item brings it back.
  EXPECT_TRUE(t.RemoveThread("2", "22"));
  EXPECT_FALSE(t.RemoveThread("2", "22"));
  EXPECT_EQ(Dump(t), "1[2]{20[5,-1]{1,4,8,}21[0,6]{2,7,}}2[-1]{}");
  // Remove all: threads go, forums and their images stay.
  t.RemoveAll();
  EXPECT_EQ(Dump(t), "1[2]{}2[-1]{}");
  TRenewList more;
  more.push_back(Renew("2", "B", "23", "t", "5", "u", "1100000000"));
  t.List2Tree(more, nullptr);
  EXPECT_EQ(Dump(t), "1[2]{}2[2]{23[0,-1]{5,}}");

  TRenewList none;
  EXPECT_FALSE(t.List2Tree(none, nullptr));
}

// A forum's name comes with the news only once the forum list has been read: a row made
// before takes the name when it is known, and a later answer without it keeps it.
TEST(NewsTree, AForumRowTakesItsNameWhenItBecomesKnown) {
  TNewsTree t;
  TRenewList first;
  first.push_back(Renew("1", "", "20", "t", "1", "u", "1100000000"));
  t.List2Tree(first, nullptr);
  EXPECT_EQ(t.FindForum("1")->data->forumName(), "");
  TRenewList named;
  named.push_back(Renew("1", "Flea market", "20", "t", "2", "u", "1100000060"));
  t.List2Tree(named, nullptr);
  EXPECT_EQ(t.FindForum("1")->data->forumName(), "Flea market");
  TRenewList unnamed;
  unnamed.push_back(Renew("1", "", "21", "t", "3", "u", "1100000100"));
  t.List2Tree(unnamed, nullptr);
  EXPECT_EQ(t.FindForum("1")->data->forumName(), "Flea market");
}

TEST(NewsTree, FilterDecidesWhatEnters) {
  TNewsFilter filter;
  filter.SetFavourForum("1", true);
  filter.SetFavourThread("30", true);
  filter.SetFavourUser("Fan", true);
  filter.SetIgnoreUser("troll", true);
  filter.SetIgnoreThread("12", true);
  TNewsTree t;
  TRenewList list;
  list.push_back(Renew("1", "Fav", "10", "a", "1", "Bob", "1100000000"));   // favourite forum
  list.push_back(Renew("1", "Fav", "11", "b", "2", "TROLL", "1100000000")); // ignored user, any case
  list.push_back(Renew("1", "Fav", "12", "c", "3", "Bob", "1100000000"));   // ignored thread
  list.push_back(Renew("2", "Other", "20", "d", "4", "Bob", "1100000000")); // other forum
  list.push_back(Renew("2", "Other", "30", "e", "5", "Bob", "1100000000")); // favourite thread
  list.push_back(Renew("2", "Other", "31", "f", "6", "fan", "1100000000")); // favourite user
  EXPECT_TRUE(t.List2Tree(list, &filter));
  EXPECT_EQ(Dump(t), "1[2]{10[0,-1]{1,}}2[2]{30[0,-1]{5,}31[0,-1]{6,}}");

  // Everything rejected: the tree stays as it was, yet the list held records.
  TRenewList rejected;
  rejected.push_back(Renew("3", "New", "40", "g", "7", "troll", "1100000000"));
  const std::string before = Dump(t);
  EXPECT_TRUE(t.List2Tree(rejected, &filter));
  EXPECT_EQ(Dump(t), before);
}

TEST(NewsTreeFile, GoldenBytesAndRoundTrip) {
  TNewsTree t;
  BuildSample(t);
  TMemoryStream out;
  t.SaveToStream(out);
  EXPECT_EQ(out.Data(), kGolden);

  // Reading rebuilds the tree from its posts: the forum without threads does not come back.
  TMemoryStream in(kGolden);
  TRenewList list = TNewsTree::ReadFromStream(in);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1]->forum.forumName(), "Форум"_cp);  // each post carries its forum and thread
  EXPECT_EQ(list[1]->thread.Title(), "Hi");
  EXPECT_TRUE(list[1]->thread.Closed());
  EXPECT_EQ(list[2]->thread.PollId(), "5");
  TNewsTree back;
  back.List2Tree(list, nullptr);
  EXPECT_EQ(Dump(back), "3[2]{77[5,-1]{1001,1002,}78[4,-1]{1003,}}");
  TMemoryStream again;
  back.SaveToStream(again);
  std::string expected = kGolden.substr(0, kGolden.size() - 47);  // without the empty forum
  expected[0] = '\x01';
  EXPECT_EQ(again.Data(), expected);
}

TEST(NewsTreeFile, EveryTruncationLoadsNothing) {
  for (std::size_t n = 0; n < kGolden.size(); ++n) {
    TMemoryStream in(kGolden.substr(0, n));
    TNewsTree t;
    EXPECT_THROW(t.LoadFromStream(in), Exception) << "cut at " << n;
    EXPECT_TRUE(t.Empty()) << "cut at " << n;
  }
}

TEST(NewsTreeFile, DamagedFiles) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // the message, or "" for any read error
    const char* tree;   // when it loads
  };
  const std::string post = B("\x08\0\0\0" "PostNode" "\x01\0\0\0" "1" "\x01\0\0\0" "a" "\x01\0\0\0" "7");
  const std::string thread = B("\x0A\0\0\0" "ThreadNode" "\x01\0\0\0" "5" "\x01\0\0\0" "T" "\x01\x01" "\0\0\0\0");
  const std::string forumHead = B("\x09\0\0\0" "ForumNode" "\x01\0\0\0" "2" "\x01\0\0\0" "F");
  const std::string one = B("\x01\0\0\0"), zero = B("\0\0\0\0");
  auto str = [](const std::string& s) {
    std::string r(4, '\0');
    r[0] = static_cast<char>(s.size());
    return r + s;
  };
  const std::vector<Case> cases = {
      {"a wrong end marker names what was found",
       one + forumHead + one + thread + one + post + str("PostNodeEnX"), "Unexpected file format PostNodeEnX", ""},
      {"a huge count stops at the end of the data",
       B("\xFF\xFF\xFF\x7F") + forumHead + zero + str("ForumNodeEnd"), "", ""},
      {"a length beyond what a reader takes", B("\x01\0\0\0" "\xFF\xFF\xFF\x7F" "ForumNode"), "", ""},
      {"a stray string where a forum should start is skipped",
       B("\x02\0\0\0") + str("junk") + forumHead + one + thread + one + post + str("PostNodeEnd") +
           str("ThreadNodeEnd") + str("ForumNodeEnd"),
       nullptr, "2[2]{5[4,-1]{1,}}"},  // moved and closed at once: shown as moved
      {"a negative count reads nothing", B("\xFF\xFF\xFF\xFF"), nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream in(c.bytes);
    TNewsTree t;
    if (c.error) {
      try {
        t.LoadFromStream(in);
        ADD_FAILURE() << "loaded";
      } catch (const Exception& e) {
        if (*c.error) {
          EXPECT_EQ(std::string(e.what()), c.error);
        }
      }
      EXPECT_TRUE(t.Empty());
    } else {
      EXPECT_NO_THROW(t.LoadFromStream(in));
      EXPECT_EQ(Dump(t), c.tree);
    }
  }
}

TEST(NewsTreeFile, LinksOfEachLevel) {
  TUrlSet u{"x"};
  u.DisplayForumURL = "http://f/index.php";
  u.DisplayThreadURL = "http://f/topic.php";
  EXPECT_EQ(NewsNodeLink(u, {0, "3", "", ""}), "http://f/index.php?showforum=3");
  EXPECT_EQ(NewsNodeLink(u, {1, "3", "77", ""}), "http://f/topic.php?showtopic=77");
  EXPECT_EQ(NewsNodeLink(u, {2, "3", "77", "1001"}), "http://f/topic.php?act=ST&t=77&view=findpost&p=1001");
  EXPECT_EQ(NewsNodeLink(u, {}), "");
}

// ================================================================ the window and the fake forum

using testsupport::PumpUntil;

// A forum whose news reply the test sets; thread 10 can also be read.
class NewsForum {
 public:
  ~NewsForum() { srv.Stop(); }  // its handlers use the members below
  NewsForum() {
    for (int i = 1; i <= 2; ++i)
      fPosts.push_back({std::to_string(1000 + i), "Re", i == 1 ? "Bob" : "Ann", "", std::to_string(1100000000 + i), "",
                        "text of " + std::to_string(1000 + i)});
    srv.Route("GET", "/s1.php", [this](const Request& r) {
      if (r.query.rfind("mpost=", 0) == 0) {
        for (const auto& p : fPosts)
          if (r.query.find("mpost=" + p.id + "&") == 0) return Reply::Text(fixtures::PostContentReply(p, "10", "1", ""));
        return Reply::Text(fixtures::NotFoundReply());
      }
      std::lock_guard<std::mutex> g(fMutex);
      Reply rep = Reply::Text(fNews);
      rep.hold = fHold;
      return rep;
    });
    srv.Route("GET", "/s2.php", Reply::Text(fixtures::WholeThreadReply("1", "", fPosts)));
    srv.Route("GET", "/bk.php", Reply::Text(fixtures::PostBlockReply(fPosts)));
  }
  void SetNews(const std::vector<fixtures::FxNewsItem>& items, const std::string& blueTime, bool hold = false) {
    std::lock_guard<std::mutex> g(fMutex);
    fNews = fixtures::NewsReply(items, blueTime);
    fHold = hold;
  }
  std::vector<std::string> NewsQueries() const {
    std::vector<std::string> q;
    for (const auto& r : srv.Requests())
      if (r.path == "/s1.php" && r.query.rfind("mpost=", 0) != 0) q.push_back(r.query);
    return q;
  }

  FakeServer srv;
  std::vector<fixtures::FxPost> fPosts;

 private:
  std::mutex fMutex;
  std::string fNews = "<threads></threads>";
  bool fHold = false;
};

class NewsWindowTest : public testsupport::WindowTest {
 protected:
  NewsWindowTest() : WindowTest("jox-news") {}
  void SetUp() override {
    WindowTest::SetUp();
    TThreadViewForm::JobTimerInterval = 40;
    // Forum names come from the cached forum list.
    files::ForceDirectories(fDir + "data");
    WriteFileBytes(fDir + "data/ForumList.txt",
                   fixtures::ForumListReply({{"1", S("Общий"_cp)}, {"2", S("Техника"_cp)}}));
    WriteFileBytes(fDir + "JOXReader.ini", "[Session]\r\nMoveToTray=0\r\nWorkOffline=0\r\n");
  }
  void TearDown() override {
    CloseNews();
    fMain.reset();
    WindowTest::TearDown();
  }

  TJOXProvider* Provider(const NewsForum& forum) {
    TJOXProvider* p = GetGlobalProvider();
    UseForum(forum.srv.BaseUrl());
    mainUrls.DisplayThreadURL = "http://forum.example/index.php";
    return p;
  }

  TForumUpdateForm* OpenNews() {
    fNews = new TForumUpdateForm;
    fNews->resize(500, 400);
    fNews->show();
    return fNews;
  }
  void CloseNews() { testsupport::CloseAndWait(fNews); }
  bool Update(TForumUpdateForm* f) {
    f->PerformUpdate();
    return PumpUntil([f] { return !f->Busy(); });
  }

  dialogs::ScriptedDialogs fDialogs;
  QPointer<TForumUpdateForm> fNews;
};

fixtures::FxNewsItem Item(const char* forum, const char* post, const char* thread, const std::string& title,
                          const char* author, const char* stamp = "1100000000", const char* status = "") {
  return {forum, post, thread, title, author, stamp, "", status};
}

// The post ids a news file holds (none when it cannot be read).
std::vector<std::string> StoredPosts(const std::string& file) {
  std::vector<std::string> ids;
  try {
    TFileStream strm(file);
    for (const auto& r : TNewsTree::ReadFromStream(strm)) ids.push_back(r->post.PostID());
  } catch (...) {
  }
  return ids;
}

TEST_F(NewsWindowTest, NewsArrivesThroughTheFilterAndTheNextQueryCarriesTheTimeStamp) {
  NewsForum forum;
  TJOXProvider* p = Provider(forum);
  p->Filter().SetFavourForum("1", true);
  p->Filter().SetFavourThread("21", true);
  p->Filter().SetIgnoreUser("troll", true);
  forum.SetNews({Item("1", "1001", "10", S("a <b> title"), "Bob"),
                 Item("1", "1101", "11", "ignored user", "Troll"),
                 Item("2", "2001", "20", "not a favourite", "Ann"),
                 Item("2", "2101", "21", "favourite thread", "Ann", "1100000000", "closed")},
                "1100000500");
  TForumUpdateForm* f = OpenNews();
  EXPECT_EQ(toCp(f->windowTitle()), "Новости форумов"_cp);
  EXPECT_EQ(f->objectName(), QStringLiteral("ForumUpdateForm"));
  EXPECT_FALSE(f->Modified());

  ASSERT_TRUE(Update(f));
  EXPECT_EQ(Dump(f->Tree()), "1[2]{10[0,-1]{1001,}}2[2]{21[5,-1]{2101,}}");
  // Server text is shown as it reads, never as markup.
  const std::string stamp = StrTimeStampToDateTimeStr("1100000000");
  EXPECT_EQ(DumpWidget(f->TreeView()), S("Общий{a <b> title{Bob ("_cp) + stamp + ");}}" +
                                           S("Техника{favourite thread{Ann ("_cp) + stamp + ");}}");
  EXPECT_TRUE(f->TreeView()->topLevelItem(0)->isExpanded());
  EXPECT_FALSE(f->Modified());  // stored with the update
  EXPECT_EQ(LastUpdateTime, "1100000500");

  // The next update asks from the stored stamp; a post already shown is not added twice.
  forum.SetNews({Item("1", "1001", "10", "a", "Bob"), Item("1", "1002", "10", "a", "Ann", "1100000600")}, "1100000700");
  ASSERT_TRUE(Update(f));
  EXPECT_EQ(forum.NewsQueries(), (std::vector<std::string>{"", "bluetime=1100000500&mlimit=500"}));
  EXPECT_EQ(Dump(f->Tree()), "1[2]{10[0,-1]{1001,1002,}}2[2]{21[5,-1]{2101,}}");
  EXPECT_EQ(f->TreeView()->topLevelItem(0)->child(0)->childCount(), 2);

  // Offline: nothing is asked.
  p->SetWorkOffline(true);
  f->PerformUpdate();
  EXPECT_FALSE(f->Busy());
  EXPECT_EQ(forum.NewsQueries().size(), 2u);
}

TEST_F(NewsWindowTest, BusyWhileTheUpdateRunsAndStopEndsIt) {
  NewsForum forum;
  TJOXProvider* p = Provider(forum);
  p->SetUpdateInterval(60000);
  forum.SetNews({Item("1", "1001", "10", "t", "Bob")}, "1100000500", true);
  TForumUpdateForm* f = OpenNews();
  EXPECT_TRUE(f->MenuItem("N3")->isChecked());  // "AutoUpdate" is on by default
  EXPECT_TRUE(f->AutoUpdateActive());
  EXPECT_EQ(f->AutoUpdateInterval(), 60000);

  f->PerformUpdate();
  EXPECT_TRUE(f->Busy());
  EXPECT_FALSE(f->AutoUpdateActive());  // no tick while busy
  EXPECT_EQ(messages::SendMessage(f->Handle(), CM_GETFORMSTATUS, 0, 0), statSemiBusy);
  ASSERT_TRUE(PumpUntil([&] { return forum.srv.RequestCount() >= 1; }));
  f->PerformUpdate();  // a second one waits for the first
  // Stop leaves the busy state though the aborted request reports nothing.
  f->MenuItem("idmStop")->trigger();
  EXPECT_FALSE(f->Busy());
  EXPECT_TRUE(f->AutoUpdateActive());
  EXPECT_EQ(messages::SendMessage(f->Handle(), CM_GETFORMSTATUS, 0, 0), statReady);
  forum.srv.ReleaseHeld();

  // An update that fails ends quietly too.
  Reply broken;
  broken.closeWithoutAnswer = true;
  forum.srv.Route("GET", "/s1.php", broken);
  ASSERT_TRUE(Update(f));
  EXPECT_TRUE(f->Tree().Empty());
  EXPECT_TRUE(f->AutoUpdateActive());

  // The automatic update's switch follows the item and is stored.
  f->N3Click();
  EXPECT_FALSE(f->MenuItem("N3")->isChecked());
  EXPECT_FALSE(f->AutoUpdateActive());
  EXPECT_FALSE(TIniFile(fDir + "JOXReader.ini").ReadBool("Session", "AutoUpdate", true));
  f->N3Click();
  EXPECT_TRUE(f->AutoUpdateActive());
}

TEST_F(NewsWindowTest, TheTreeSurvivesARestartWithWhatWasReadLeftOut) {
  NewsForum forum;
  Provider(forum);
  RegisterNewsWindow();
  forum.SetNews({Item("1", "1001", "10", "ten", "Bob"), Item("1", "1002", "11", "eleven", "Ann"),
                 Item("2", "2001", "20", "twenty", "Eve", "1100000000", "link")},
                "1100000500");
  TForumUpdateForm* f = OpenNews();
  ASSERT_TRUE(Update(f));
  const std::string file = fDir + "NewsData.dat";
  ASSERT_TRUE(files::FileExists(file));  // stored with the update
  EXPECT_FALSE(f->Modified());
  const std::string stored = ReadFileBytes(file);
  ClientHooks().StoreNews();  // as the main window does at shut-down: nothing left to write
  EXPECT_EQ(ReadFileBytes(file), stored);

  CloseNews();  // nothing changed: the file stays as it was
  EXPECT_EQ(ReadFileBytes(file), stored);
  f = OpenNews();
  EXPECT_EQ(Dump(f->Tree()), "1[2]{10[0,-1]{1001,}11[0,-1]{1002,}}2[2]{20[4,-1]{2001,}}");
  EXPECT_EQ(toCp(f->TreeView()->topLevelItem(1)->text(0)), "Техника"_cp);
  EXPECT_FALSE(f->Modified());  // loading marks nothing

  // A thread marked as read stays away after the next start.
  ASSERT_TRUE(f->Select({1, "1", "11", ""}));
  f->MenuItem("idmMarkAsRead")->trigger();
  EXPECT_TRUE(f->Modified());
  CloseNews();
  f = OpenNews();
  EXPECT_EQ(Dump(f->Tree()), "1[2]{10[0,-1]{1001,}}2[2]{20[4,-1]{2001,}}");

  // A damaged file gives an empty tree and is left alone.
  CloseNews();
  WriteFileBytes(file, stored.substr(0, stored.size() - 3));
  f = OpenNews();
  EXPECT_TRUE(f->Tree().Empty());
  EXPECT_EQ(f->TreeView()->topLevelItemCount(), 0);
  CloseNews();
  EXPECT_EQ(ReadFileBytes(file), stored.substr(0, stored.size() - 3));
}

TEST_F(NewsWindowTest, AFailedStoreIsToldOnceAndTheTreeStaysChanged) {
  std::vector<std::string> told;
  SaveErrorHook = [&](const std::string& text) { told.push_back(text); };
  NewsForum forum;
  Provider(forum);
  RegisterNewsWindow();
  forum.SetNews({Item("1", "1001", "10", "ten", "Bob")}, "1100000500");
  TForumUpdateForm* f = OpenNews();
  // A folder where the file should go: the store cannot replace it.
  const std::string file = fDir + "NewsData.dat";
  files::ForceDirectories(file);
  ASSERT_TRUE(Update(f));
  ClientHooks().StoreNews();
  ClientHooks().StoreNews();
  EXPECT_TRUE(f->Modified());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("NewsData.dat"), std::string::npos);
  // Once the disk takes it again, the next store goes through; a new failure is told again.
  std::filesystem::remove(file);
  ClientHooks().StoreNews();
  EXPECT_FALSE(f->Modified());
  ASSERT_TRUE(files::FileExists(file));
  std::filesystem::remove(file);
  files::ForceDirectories(file);
  ASSERT_TRUE(f->Select({1, "1", "10", ""}));
  f->MenuItem("idmMarkAsRead")->trigger();
  ClientHooks().StoreNews();
  EXPECT_TRUE(f->Modified());
  EXPECT_EQ(told.size(), 2u);
  std::filesystem::remove(file);
  CloseNews();
  EXPECT_EQ(told.size(), 2u);  // the close stores it
  EXPECT_TRUE(files::FileExists(file));
  SaveErrorHook = nullptr;
}

// What a run killed after an update leaves: the news on disk with their time stamp, without
// the window closing; the list is written first, the stamp after it.
TEST_F(NewsWindowTest, AnUpdateStoresItsNewsAndThenTheirTimeStampAtOnce) {
  NewsForum forum;
  Provider(forum);
  const std::string file = fDir + "NewsData.dat";
  auto blueTime = [this] { return TIniFile(fDir + "JOXReader.ini").ReadString("Session", "BlueTime", "<none>"); };
  forum.SetNews({Item("1", "1001", "10", "ten", "Bob"), Item("2", "2001", "20", "twenty", "Eve")}, "1100000500");
  TForumUpdateForm* f = OpenNews();
  ASSERT_TRUE(Update(f));
  EXPECT_EQ(StoredPosts(file), (std::vector<std::string>{"1001", "2001"}));
  EXPECT_EQ(blueTime(), "1100000500");
  EXPECT_FALSE(f->Modified());

  // News the filter drops and an answer with nothing new move the stamp on as well.
  GetGlobalProvider()->Filter().SetIgnoreUser("ann", true);
  forum.SetNews({Item("1", "1002", "10", "ten", "Ann")}, "1100000600");
  ASSERT_TRUE(Update(f));
  EXPECT_EQ(blueTime(), "1100000600");
  forum.SetNews({}, "1100000700");
  ASSERT_TRUE(Update(f));
  EXPECT_EQ(blueTime(), "1100000700");
  EXPECT_EQ(StoredPosts(file), (std::vector<std::string>{"1001", "2001"}));

  // A list the disk does not take holds the stamp back, so that the forum sends that news
  // again to a run killed now; the next store that goes through takes both.
  std::filesystem::remove(file);
  files::ForceDirectories(file);
  forum.SetNews({Item("1", "1003", "11", "eleven", "Cy")}, "1100000800");
  ASSERT_TRUE(Update(f));
  EXPECT_TRUE(f->Modified());
  EXPECT_EQ(blueTime(), "1100000700");
  EXPECT_EQ(LastUpdateTime, "1100000800");  // the next query asks from it all the same
  std::filesystem::remove(file);
  forum.SetNews({}, "1100000900");
  ASSERT_TRUE(Update(f));
  EXPECT_EQ(forum.NewsQueries().back(), "bluetime=1100000800&mlimit=500");
  EXPECT_EQ(StoredPosts(file), (std::vector<std::string>{"1001", "1003", "2001"}));
  EXPECT_EQ(blueTime(), "1100000900");
}

// A member's unsaved news belong to him: another member's login neither shows them nor
// drops them; they go to his own folder at the first store the disk takes (the next update,
// the window's close, his next login), and the time stamp waits for them.
class NewsOfTwoMembersTest : public NewsWindowTest {
 protected:
  void SetUp() override {
    NewsWindowTest::SetUp();
    SaveErrorHook = [this](const std::string& text) { told.push_back(text); };
    TIniFile(fDir + "JOXReader.ini").WriteString("Session", "BlueTime", "1000000000");
    Provider(forum);
    RegisterNewsWindow();
    // jack's own list from an earlier run.
    files::ForceDirectories(fDir + "7");
    TNewsTree t;
    BuildSample(t);
    TMemoryStream out;
    t.SaveToStream(out);
    WriteFileBytes(jack, out.Data());
    LogIn("6");
    OpenNews();
  }
  void TearDown() override {
    SaveErrorHook = nullptr;
    NewsWindowTest::TearDown();
  }
  // As a login does.
  void LogIn(const char* id) {
    GetGlobalProvider()->InitUser(id);
    if (fNews) fNews->UserChanged();
  }
  std::string BlueTime() const {
    return TIniFile(fDir + "JOXReader.ini").ReadString("Session", "BlueTime", "<none>");
  }
  void DiskFull() { files::ForceDirectories(kate); }  // nothing can replace kate's file
  void DiskFree() { std::filesystem::remove(kate); }
  // kate's ten threads arrive on a full disk.
  void KateUpdatesOnAFullDisk() {
    static const char* const threads[] = {"10", "11", "12", "13", "14", "15", "16", "17", "18", "19"};
    std::vector<fixtures::FxNewsItem> items;
    for (int i = 0; i < 10; ++i)
      items.push_back(Item(i < 5 ? "1" : "2", kKatePosts[i].c_str(), threads[i], "t", "Bob"));
    forum.SetNews(items, "1100000500");
    DiskFull();
    ASSERT_TRUE(Update(fNews));
    ASSERT_EQ(Dump(fNews->Tree()), kKate);
    EXPECT_TRUE(fNews->Modified());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("6/NewsData.dat"), std::string::npos);
    EXPECT_EQ(BlueTime(), "1000000000");
  }

  static constexpr const char* kKate =
      "1[2]{10[0,-1]{1001,}11[0,-1]{1002,}12[0,-1]{1003,}13[0,-1]{1004,}14[0,-1]{1005,}}"
      "2[2]{15[0,-1]{1006,}16[0,-1]{1007,}17[0,-1]{1008,}18[0,-1]{1009,}19[0,-1]{1010,}}";
  static constexpr const char* kJack = "3[2]{77[5,-1]{1001,1002,}78[4,-1]{1003,}}";
  const std::vector<std::string> kKatePosts = {"1001", "1002", "1003", "1004", "1005",
                                               "1006", "1007", "1008", "1009", "1010"};
  NewsForum forum;
  std::vector<std::string> told;
  const std::string kate = fDir + "6/NewsData.dat", jack = fDir + "7/NewsData.dat";
};

TEST_F(NewsOfTwoMembersTest, KeptThroughAnotherLoginAndStoredAtTheNextUpdate) {
  KateUpdatesOnAFullDisk();
  LogIn("7");
  EXPECT_EQ(fNews->FileName(), jack);
  EXPECT_EQ(Dump(fNews->Tree()), kJack);
  EXPECT_FALSE(fNews->Modified());
  EXPECT_EQ(told.size(), 1u);  // told once, not at every try

  // jack's update: his list is stored, kate's is tried again; the stamp waits for hers.
  forum.SetNews({Item("1", "1011", "20", "t", "Cy")}, "1100000600");
  ASSERT_TRUE(Update(fNews));
  EXPECT_EQ(forum.NewsQueries().back(), "bluetime=1100000500&mlimit=500");
  EXPECT_EQ(StoredPosts(jack), (std::vector<std::string>{"1001", "1002", "1003", "1011"}));
  EXPECT_EQ(BlueTime(), "1000000000");
  EXPECT_EQ(told.size(), 1u);

  // Space again: the next update takes kate's list to her folder, then the stamp.
  DiskFree();
  forum.SetNews({}, "1100000700");
  ASSERT_TRUE(Update(fNews));
  EXPECT_EQ(StoredPosts(kate), kKatePosts);
  EXPECT_EQ(BlueTime(), "1100000700");
  EXPECT_EQ(Dump(fNews->Tree()), std::string(kJack) + "1[2]{20[0,-1]{1011,}}");

  LogIn("6");
  EXPECT_EQ(Dump(fNews->Tree()), kKate);
  EXPECT_FALSE(fNews->Modified());
  EXPECT_EQ(told.size(), 1u);
}

TEST_F(NewsOfTwoMembersTest, BackAtTheMembersNextLoginAndStoredWhenTheWindowCloses) {
  KateUpdatesOnAFullDisk();
  LogIn("7");
  EXPECT_EQ(Dump(fNews->Tree()), kJack);
  // kate again, the disk still full: her list is back, still to be stored.
  LogIn("6");
  EXPECT_EQ(fNews->FileName(), kate);
  EXPECT_EQ(Dump(fNews->Tree()), kKate);
  EXPECT_TRUE(fNews->Modified());
  // A close that cannot store it does not drop it either: the window opens with it again.
  CloseNews();
  OpenNews();
  EXPECT_EQ(Dump(fNews->Tree()), kKate);
  EXPECT_TRUE(fNews->Modified());
  EXPECT_EQ(BlueTime(), "1000000000");
  EXPECT_EQ(told.size(), 1u);

  DiskFree();
  CloseNews();
  EXPECT_EQ(StoredPosts(kate), kKatePosts);
  EXPECT_EQ(BlueTime(), "1100000500");
  EXPECT_EQ(StoredPosts(jack), (std::vector<std::string>{"1001", "1002", "1003"}));
  OpenNews();
  EXPECT_EQ(Dump(fNews->Tree()), kKate);
  EXPECT_FALSE(fNews->Modified());
}

// The forum stopped: the news command and F5 tell the error in a box, the automatic update
// in the status bar alone; none of them leaves "Задание выполнено" there.
TEST_F(NewsWindowTest, AFailedUpdateIsToldInABoxOnlyWhenTheUserAskedForIt) {
  NewsForum forum;
  TJOXProvider* p = Provider(forum);
  p->SetUpdateInterval(1000);
  p->SetNeedAutoupdate(false);  // no tick in the middle of what the user asks for
  ClientHooks().IsOnline = [] { return true; };
  RegisterNewsWindow();
  fMain = std::make_unique<TForumClientForm>(std::vector<std::string>{});
  fMain->show();
  forum.srv.Stop();
  const std::string refused = S("Ошибка соединения с сервером"_cp);
  auto boxes = [this] {
    std::vector<std::string> texts;
    for (const auto& r : fDialogs.Asked())
      if (r.kind == dialogs::ScriptedDialogs::Kind::Message) texts.push_back(r.text);
    return texts;
  };
  const std::vector<std::pair<const char*, std::function<void()>>> asked = {
      {"news command", [this] { fMain->MenuItem("idmNews")->trigger(); }},
      {"F5", [this] { ForumUpdateForm->MenuItem("idmRenew")->trigger(); }},
  };
  for (const auto& [name, update] : asked) {
    SCOPED_TRACE(name);
    fDialogs.Clear();
    fMain->SetStatusMsg("");
    update();
    fNews = ForumUpdateForm;
    ASSERT_TRUE(PumpUntil([&] { return !boxes().empty(); }));
    EXPECT_EQ(boxes(), std::vector<std::string>{refused});
    EXPECT_EQ(fMain->StatusPanelText(1), refused);
  }

  fDialogs.Clear();
  fMain->SetStatusMsg("");
  fNews->N3Click();
  ASSERT_TRUE(fNews->AutoUpdateActive());
  ASSERT_TRUE(PumpUntil([&] { return fMain->StatusPanelText(1) == refused; }));
  EXPECT_TRUE(boxes().empty());
}

TEST_F(NewsWindowTest, ALoginKeepsEachUsersTreeInItsOwnHome) {
  NewsForum forum;
  Provider(forum);
  mainUrls.LoginURL = forum.srv.BaseUrl() + "/login.php";
  forum.srv.Route("POST", "/login.php",
                  Reply::Text("<html><body></body></html>")
                      .Header("Set-Cookie", "member_id=77; path=/")
                      .Header("Set-Cookie", "pass_hash=ab; path=/"));
  // User 77's own tree from an earlier run.
  files::ForceDirectories(fDir + "77");
  {
    TNewsTree t;
    BuildSample(t);
    TMemoryStream out;
    t.SaveToStream(out);
    WriteFileBytes(fDir + "77/NewsData.dat", out.Data());
  }
  const std::string theirs = ReadFileBytes(fDir + "77/NewsData.dat");
  ClientHooks().IsOnline = [] { return true; };
  RegisterNewsWindow();
  RegisterLoginWindows();
  fMain = std::make_unique<TForumClientForm>(std::vector<std::string>{});
  forum.SetNews({Item("1", "1001", "10", "ten", "Bob")}, "1100000500");
  ClientHooks().OpenNews();
  fNews = ForumUpdateForm;
  ASSERT_TRUE(fNews);
  ASSERT_TRUE(PumpUntil([&] { return !fNews->Busy() && !fNews->Tree().Empty(); }));
  EXPECT_FALSE(fNews->Modified());  // stored with the update

  fDialogs.AnswerMessage(dialogs::IDOK);  // the greeting
  QTimer::singleShot(0, fMain.get(), [&] {
    auto* f = fMain->findChild<TLoginForm*>();
    ASSERT_NE(f, nullptr);
    f->NameEdit()->setText("Vasya");
    f->PasswordEdit()->setText("pw");
    f->LoginButton()->click();
  });
  ClientHooks().Login();
  EXPECT_EQ(_gHomeDir(), fDir + "77/");
  // The guest's tree went to the guest's file; the member's tree is the member's own.
  EXPECT_EQ(Dump(fNews->Tree()), "3[2]{77[5,-1]{1001,1002,}78[4,-1]{1003,}}");
  EXPECT_FALSE(fNews->Modified());
  EXPECT_EQ(fNews->FileName(), fDir + "77/NewsData.dat");
  TFileStream guest(fDir + "NewsData.dat");
  TRenewList stored = TNewsTree::ReadFromStream(guest);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->post.PostID(), "1001");
  // Closing writes nothing over the member's file unless the tree changed.
  CloseNews();
  EXPECT_EQ(ReadFileBytes(fDir + "77/NewsData.dat"), theirs);
  fMain.reset();
}

TEST_F(NewsWindowTest, IgnoreAndLinksFollowTheSelectedNode) {
  NewsForum forum;
  TJOXProvider* p = Provider(forum);
  p->Filter().SetFavourForum("1", true);
  forum.SetNews({Item("1", "1001", "10", "ten", "Bob")}, "1100000500");
  TForumUpdateForm* f = OpenNews();
  ASSERT_TRUE(Update(f));

  ASSERT_TRUE(f->Select({2, "1", "10", "1001"}));
  EXPECT_EQ(f->GetCurrentLink(), "http://forum.example/index.php?act=ST&t=10&view=findpost&p=1001");
  f->MenuItem("idpIgnore")->trigger();
  EXPECT_TRUE(p->Filter().IgnoreUser("bob"));
  ASSERT_TRUE(f->Select({1, "1", "10", ""}));
  f->idmIgnoreClick();
  EXPECT_TRUE(p->Filter().IgnoreThread("10"));
  ASSERT_TRUE(f->Select({0, "1", "", ""}));
  f->idmIgnoreClick();
  EXPECT_FALSE(p->Filter().FavourForum("1"));
  EXPECT_EQ(Dump(f->Tree()), "1[2]{10[0,-1]{1001,}}");  // the nodes stay
  // The edits are kept at once.
  TNewsFilter stored;
  stored.Load();
  EXPECT_EQ(stored.IgnoreThreadKeys(), std::vector<std::string>{"10"});
  EXPECT_EQ(stored.IgnoreUserKeys(), std::vector<std::string>{"bob"});
  EXPECT_TRUE(stored.FavourForumKeys().empty());

  f->MenuItem("idmResetFilter")->trigger();
  EXPECT_TRUE(p->Filter().IsEmpty());
  f->MenuItem("idmRemoveAll")->trigger();
  EXPECT_EQ(Dump(f->Tree()), "1[2]{}");
}

// Where the tree draws an item's text: the left edge its item delegate gives the text.
int TextLeft(QTreeWidget* tree, QTreeWidgetItem* item) {
  struct Probe : QStyledItemDelegate {
    using QStyledItemDelegate::initStyleOption;
  } probe;
  QModelIndex index;
  if (QTreeWidgetItem* parent = item->parent()) {
    const QModelIndex up = parent->parent() ? tree->model()->index(parent->parent()->indexOfChild(parent), 0,
                                                                   tree->model()->index(tree->indexOfTopLevelItem(parent->parent()), 0))
                                            : tree->model()->index(tree->indexOfTopLevelItem(parent), 0);
    index = tree->model()->index(parent->indexOfChild(item), 0, up);
  } else {
    index = tree->model()->index(tree->indexOfTopLevelItem(item), 0);
  }
  QStyleOptionViewItem opt;
  opt.initFrom(tree);
  opt.widget = tree;
  opt.font = tree->font();
  opt.decorationSize = tree->iconSize();
  opt.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
  opt.rect = tree->visualItemRect(item);
  probe.initStyleOption(&opt, index);
  return tree->style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, tree).left();
}

// Each level's text begins to the right of its parent's, whatever images the rows carry.
TEST_F(NewsWindowTest, EachLevelIsDrawnIndentedUnderItsParent) {
  NewsForum forum;
  Provider(forum);
  forum.SetNews({Item("1", "1001", "10", "ten", "Bob"), Item("1", "1101", "11", "eleven", "Ann", "1100000000", "link")},
                "1100000500");
  TForumUpdateForm* f = OpenNews();
  ASSERT_TRUE(Update(f));
  QTreeWidget* tree = f->TreeView();
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  QTreeWidgetItem* forumItem = tree->topLevelItem(0);
  ASSERT_EQ(forumItem->childCount(), 2);
  tree->expandAll();
  for (int t = 0; t < 2; ++t) {
    QTreeWidgetItem* threadItem = forumItem->child(t);
    ASSERT_EQ(threadItem->childCount(), 1);
    SCOPED_TRACE(threadItem->text(0).toStdString());
    EXPECT_GT(TextLeft(tree, threadItem), TextLeft(tree, forumItem));
    EXPECT_GT(TextLeft(tree, threadItem->child(0)), TextLeft(tree, threadItem));
  }
}

TEST_F(NewsWindowTest, OpeningAPostOpensItsThreadInTheMainWindowAndDropsTheThread) {
  NewsForum forum;
  TJOXProvider* p = Provider(forum);
  p->PersonalSettings().SetNeedReadAhead(false);
  ClientHooks().IsOnline = [] { return true; };
  RegisterThreadView();
  RegisterNewsWindow();
  fMain = std::make_unique<TForumClientForm>(std::vector<std::string>{});
  fMain->resize(1000, 700);
  fMain->show();
  // The thread window first: the news still takes the first tab.
  fMain->DoOpenThread(fMain.get(), "10", "ten", "", false);
  auto* tv = qobject_cast<TThreadViewForm*>(fMain->ThreadWindow("10"));
  ASSERT_NE(tv, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return tv->DataSource()->PostCount() == 2 && !tv->IsLoading(); }));
  ASSERT_TRUE(PumpUntil([&] { return tv->ShownPage().find("text of 1001") != std::string::npos; }));
  forum.SetNews({Item("1", "1001", "10", "ten", "Bob"), Item("1", "1002", "10", "ten", "Ann", "1100000002"),
                 Item("2", "2001", "20", "twenty", "Eve")},
                "1100000500");

  ClientHooks().OpenNews();
  fNews = ForumUpdateForm;
  ASSERT_TRUE(fNews);
  EXPECT_EQ(fMain->TabWindow(0), fNews.data());
  EXPECT_EQ(fMain->ActiveChild(), fNews.data());
  ASSERT_TRUE(PumpUntil([&] { return !fNews->Busy() && !fNews->Tree().Empty(); }));
  fMain->ActivateChild(tv);
  ClientHooks().OpenNews();  // the same window again, brought forward, updated again
  EXPECT_EQ(ForumUpdateForm, fNews.data());
  EXPECT_EQ(fMain->ActiveChild(), fNews.data());
  ASSERT_TRUE(PumpUntil([&] { return !fNews->Busy(); }));
  EXPECT_EQ(forum.NewsQueries().size(), 2u);

  // Opening a post node: the thread window goes to that post (reloading), the thread leaves
  // the tree.
  ASSERT_TRUE(fNews->Select({2, "1", "10", "1002"}));
  fNews->MenuItem("idmOpen")->trigger();
  EXPECT_EQ(fMain->ThreadWindow("10"), tv);
  EXPECT_EQ(fMain->ActiveChild(), tv);
  EXPECT_EQ(Dump(fNews->Tree()), "1[-1]{}2[2]{20[0,-1]{2001,}}");
  ASSERT_TRUE(PumpUntil([&] { return tv->ShownPage().find("text of 1002") != std::string::npos; }));
  EXPECT_EQ(forum.srv.Requests().back().query.rfind("mpost=", 0), 0u);

  // A thread not yet open gets a window of its own.
  ASSERT_TRUE(fNews->Select({1, "2", "20", ""}));
  fNews->idmOpenClick();
  EXPECT_TRUE(fMain->IsThreadOpened("20"));
  EXPECT_NE(qobject_cast<TThreadViewForm*>(fMain->ThreadWindow("20")), nullptr);
  EXPECT_EQ(Dump(fNews->Tree()), "1[-1]{}2[-1]{}");

  // A forum node asks for its forum view and stays.
  std::string opened;
  fNews->SetOnOpenForum([&](QObject*, const std::string& id, const std::string& name) { opened = id + " " + name; });
  ASSERT_TRUE(fNews->Select({0, "2", "", ""}));
  fNews->MenuItem("idmOpen1")->trigger();
  EXPECT_EQ(opened, "2 " + S("Техника"_cp));
  EXPECT_EQ(Dump(fNews->Tree()), "1[-1]{}2[-1]{}");
  fMain.reset();  // before the forum goes
}

}  // namespace
