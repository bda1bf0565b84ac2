// The main window: start-up order, the registries and their lists, the tab bar over the
// children, status icons, window messages and the two ways of shutting down.
#include "ui/ClientForm.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenuBar>
#include <QMdiSubWindow>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/FileUtil.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXTypes.h"
#include "engine/JoxProviderDM.h"
#include "engine/PMTools.h"
#include "engine/ThreadDataSource.h"
#include "platform/Cp1251.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Stream.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/QtText.h"
#include "platform/qt/Session.h"
#include "platform/qt/SingleInstance.h"
#include "platform/qt/Sound.h"
#include "tests/ui/UiTestUtil.h"
#include "ui/Dialogs.h"
#include "ui/WindowLists.h"

namespace {

std::vector<std::string> gLog;
// A thread window that cannot show this thread (its Init raises).
std::string gFailingThread;

class FakeChild : public TChildForm {
 public:
  explicit FakeChild(QWidget* owner, int status = 0) : TChildForm(owner), fStatus(status) {}
  int fStatus;
  std::vector<std::tuple<UINT, WPARAM, LPARAM>> fGot;

 protected:
  LRESULT WndProc(UINT msg, WPARAM w, LPARAM l) override {
    if (msg == CM_GETFORMSTATUS) return fStatus;
    fGot.emplace_back(msg, w, l);
    return 0;
  }
};

class FakeThreadView : public FakeChild, public IThreadWindow {
 public:
  using FakeChild::FakeChild;
  std::string ThreadId() const override { return fId; }
  void Init(TThreadDataSource* source, const std::string& sPostID) override {
    if (source->ThreadID() == gFailingThread) throw Exception("cannot show thread " + gFailingThread);
    fId = source->ThreadID();
    gLog.push_back("thread " + fId + " at " + sPostID);
  }
  void UpdateContent(const std::string& sPostID) override { gLog.push_back("update " + fId + " at " + sPostID); }
  void GoToPost(const std::string& sPostID) override { gLog.push_back("goto " + fId + " at " + sPostID); }

 private:
  std::string fId;
};

class FakeForumView : public FakeChild, public IForumWindow {
 public:
  using FakeChild::FakeChild;
  std::string ForumID() const override { return fId; }
  void SetForumID(const std::string& sId) override { fId = sId; }
  void SetOnOpenThread(TOpenThreadEvent handler) override { fOnOpenThread = std::move(handler); }
  void UpdateData() override { gLog.push_back("forum " + fId + " " + toCp(windowTitle())); }
  TOpenThreadEvent fOnOpenThread;

 private:
  std::string fId;
};

class ClientFormTest : public testsupport::WindowTest {
 protected:
  ClientFormTest() : WindowTest("jox-clientform") {}
  void SetUp() override {
    WindowTest::SetUp();
    gLog.clear();
    gFailingThread.clear();
    ClientHooks().IsOnline = [] { return false; };  // no network in tests
    ClientHooks().NewThreadView = [](QWidget* owner) -> QWidget* { return new FakeThreadView(owner, statReady); };
    ClientHooks().NewForumView = [](QWidget* owner) -> QWidget* { return new FakeForumView(owner); };
  }

  void TearDown() override {
    fForm.reset();
    WindowTest::TearDown();
  }

  void WriteIni(std::string_view text) { WriteFileBytes(fDir + "JOXReader.ini", text); }

  TForumClientForm& Make(const std::vector<std::string>& args = {}) {
    fForm = std::make_unique<TForumClientForm>(args);
    return *fForm;
  }

  static void FlushDeletes() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  static std::vector<std::string> Tabs(const TForumClientForm& f) {
    std::vector<std::string> t;
    for (int i = 0; i < f.TabBar()->count(); ++i) t.push_back(toCp(f.TabBar()->tabText(i)));
    return t;
  }

  FakeChild* AddChild(const std::string& caption, int status = 0) {
    auto* c = new FakeChild(fForm.get(), status);
    c->setWindowTitle(fromCp(caption));
    fForm->AddChild(c);
    return c;
  }

  std::unique_ptr<TForumClientForm> fForm;
};

// ---------------------------------------------------------------- start-up

TEST_F(ClientFormTest, StartUpRestoresLoginGoesOfflineInitialisesTheUserAndReopensWindows) {
  WriteIni(std::string("[Session]\r\nWorkOffline=0\r\nRestoreThreads=1\r\nRestoreForums=1\r\nMoveToTray=0\r\n"
                       "AppTitle=Мой форум\r\n"
                       "[Forum URL List]\r\nBaseURL=http://127.0.0.1:9/forum\r\n"
                       "[LastUser]\r\nUserNick=Вася\r\nAuthStr=member_id=77; path=/||pass_hash=abc; path=/||\r\n"_cp));
  // The lists of the last run live in the user's home folder.
  files::ForceDirectories(fDir + "77");
  WriteFileBytes(fDir + "77/Threads.rcn", "5\r\n12\n../../etc\r\n\r\n 40 \r\n");
  WriteFileBytes(fDir + "77/Forums.rcn", "3\r\n");
  ClientHooks().ConvertCache = [] { gLog.push_back("convert in " + _gHomeDir()); };
  ClientHooks().CheckPrivateMessages = [] { gLog.push_back("pm check"); };

  TForumClientForm& f = Make({"AllForums", "convert", "allforums", "LOGHTTP"});
  EXPECT_EQ(f.StatusPanelText(0), "Вася"_cp);
  EXPECT_EQ(_UserNick, "Вася"_cp);
  EXPECT_EQ(_UserId, "77");
  EXPECT_EQ(AuthStr, "member_id=77; path=/\r\npass_hash=abc; path=/\r\n");
  EXPECT_EQ(f.AuthState(), asPermanentAuth);
  EXPECT_FALSE(_gNeedHideForums);  // "AllForums" exactly
  EXPECT_TRUE(f.ConvertCacheRequested());
  EXPECT_FALSE(_gWriteLog);  // words are case-sensitive
  // No connection: offline for this run, the stored setting untouched.
  EXPECT_TRUE(GetGlobalProvider()->WorkOffline());
  EXPECT_TRUE(f.MenuItem("idmWorkOffline")->isChecked());
  EXPECT_FALSE(TIniFile(fDir + "JOXReader.ini").ReadBool("Session", "WorkOffline", true));
  EXPECT_EQ(toCp(f.windowTitle()), "Мой форум"_cp);
  EXPECT_EQ(_gHomeDir(), fDir + "77/");
  EXPECT_TRUE(f.PMTimerActive());
  EXPECT_EQ(f.PMTimerInterval(), 600000);
  // The cache pass runs once the user is known; one message check at once.
  EXPECT_EQ(gLog, (std::vector<std::string>{"convert in " + fDir + "77/", "pm check"}));
  EXPECT_TRUE(f.Children().empty());

  gLog.clear();
  f.show();
  EXPECT_EQ(gLog, (std::vector<std::string>{"thread 5 at ", "thread 12 at ", "thread 40 at ",
                                            "forum 3 " /* no cached forum list: no name */}));
  EXPECT_EQ(f.OpenThreadIds(), (std::vector<std::string>{"12", "40", "5"}));  // sorted as text
  EXPECT_EQ(ReadFileBytes(fDir + "77/Threads.rcn"), "12\r\n40\r\n5\r\n");
  EXPECT_EQ(ReadFileBytes(fDir + "77/Forums.rcn"), "3\r\n");
  EXPECT_EQ(f.Children().size(), 4u);
  gLog.clear();
  f.hide();
  f.show();  // only the first showing reopens
  EXPECT_TRUE(gLog.empty());
}

TEST_F(ClientFormTest, AWindowThatFailsToReopenIsSkippedAndTheOthersStay) {
  WriteIni("[Session]\r\nWorkOffline=1\r\nRestoreThreads=1\r\nMoveToTray=0\r\n");
  WriteFileBytes(fDir + "Threads.rcn", "1\r\n2\r\n3\r\n");
  gFailingThread = "2";
  TForumClientForm& f = Make();
  f.show();
  EXPECT_EQ(gLog, (std::vector<std::string>{"thread 1 at ", "thread 3 at "}));
  EXPECT_EQ(f.OpenThreadIds(), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(f.Children().size(), 2u);
  EXPECT_EQ(ReadFileBytes(fDir + "Threads.rcn"), "1\r\n3\r\n");
}

TEST_F(ClientFormTest, ARememberedLoginOfOneCookieALineKeepsItsUserAndHome) {
  const struct {
    const char* auth;
    const char* id;  // empty: no login
  } cases[] = {
      {"member_id=77||pass_hash=ab||", "77"},
      {"pass_hash=ab||member_id=12||", "12"},
      {"member_id=../x||pass_hash=ab||", ""},
      {"member_id=||pass_hash=ab||", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.auth);
    fForm.reset();
    ResetEngineState();  // the next run
    WriteIni(std::string("[Session]\r\nWorkOffline=1\r\nMoveToTray=0\r\n"
                         "[Forum URL List]\r\nBaseURL=http://127.0.0.1:9/forum\r\n"
                         "[LastUser]\r\nUserNick=Vasya\r\nAuthStr=") +
             c.auth + "\r\n");
    TForumClientForm& f = Make();
    EXPECT_EQ(_UserId, c.id);
    if (*c.id) {
      EXPECT_EQ(f.AuthState(), asPermanentAuth);
      EXPECT_EQ(_gHomeDir(), fDir + c.id + "/");
    } else {
      EXPECT_EQ(f.AuthState(), asNone);
      EXPECT_TRUE(AuthStr.empty());
      EXPECT_EQ(_gHomeDir(), fDir);
    }
  }
}

TEST_F(ClientFormTest, WithoutRememberedLoginOrRestoreFlagsNothingIsReopened) {
  WriteIni("[Session]\r\nWorkOffline=1\r\nRestoreThreads=0\r\nMoveToTray=0\r\n"
           "[Private Messages]\r\nPMUpdateInterval=-1\r\n");
  WriteFileBytes(fDir + "Threads.rcn", "5\r\n");
  int checks = 0;
  ClientHooks().CheckPrivateMessages = [&checks] { ++checks; };
  ClientHooks().IsOnline = [] {
    ADD_FAILURE() << "an offline provider asks no question";
    return true;
  };
  TForumClientForm& f = Make();
  f.show();
  EXPECT_EQ(f.StatusPanelText(0), "Неавторизован"_cp);
  EXPECT_EQ(f.AuthState(), asNone);
  EXPECT_EQ(_gHomeDir(), fDir);
  EXPECT_FALSE(f.PMTimerActive());  // negative interval: no timer...
  EXPECT_EQ(checks, 1);             // ...but one check at start
  EXPECT_TRUE(f.Children().empty());
  EXPECT_EQ(ReadFileBytes(fDir + "Threads.rcn"), "5\r\n");
}

TEST_F(ClientFormTest, MenuItemsExistAndLaterWindowsAreDisabled) {
  TForumClientForm& f = Make();
  struct Item {
    const char* name;
    const char* caption;
    bool enabled;
  };
  const Item items[] = {
      {"idmEnter", "Зайти", false},
      {"idmAuthorize", "Авторизация", false},
      {"idmFindUser", "Найти участника форума", false},
      {"idmForumList", "Список форумов", false},
      {"idmNews", "Новости форума", false},
      {"idmOpenHistory", "История", false},
      {"N4", "Личные сообщения", false},
      {"idmWorkOffline", "Работать без связи", true},
      {"idmExit", "Завершить работу", true},
      {"idmStatistics", "Статистика", true},
  };
  for (const Item& it : items) {
    QAction* a = f.MenuItem(it.name);
    ASSERT_NE(a, nullptr) << it.name;
    EXPECT_EQ(a->text(), QString::fromUtf8(it.caption)) << it.name;
    EXPECT_EQ(a->isEnabled(), it.enabled) << it.name;
  }
  EXPECT_EQ(f.MenuItem("idmAuthorize")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
  EXPECT_FALSE(f.MenuItem("idmNewPMMsg")->isVisible());
  ASSERT_NE(f.MenuItem("idpCloseTab"), nullptr);
}

TEST_F(ClientFormTest, ExtractCookieValue) {
  const struct {
    const char* name;
    const char* cookies;
    const char* value;
  } cases[] = {
      {"member_id", "member_id=77; pass_hash=abc", "77"},
      {"pass_hash", "member_id=77; pass_hash= abc ", "abc"},
      {"member_id", "member_id=77; path=/\r\npass_hash=abc; path=/\r\n", "77"},
      {"session_id", "member_id=77", ""},
      {"member_id", "member_id", ""},
      // The whole name counts, not the end of a longer one.
      {"id", "member_id=77; id=5", "5"},
      {"member_id", "coppa_member_id=5\r\nmember_id=77", "77"},
      {"member_id", "coppa_member_id=5; member_id=77", "77"},
      {"member_id", "coppa_member_id=5", ""},
      {"member_id", "member_idx=5; member_id =77", "77"},
      {"member_id", "xmember_id=5\nmember_id=77", "77"},
      // One cookie a line without attributes: the value ends with its line.
      {"member_id", "member_id=77\r\npass_hash=ab", "77"},
      {"member_id", "member_id=77\npass_hash=ab", "77"},
      {"pass_hash", "member_id=77\r\npass_hash=ab\r\n", "ab"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TForumClientForm::ExtractCookieValue(c.name, c.cookies), std::string(c.value)) << c.name << " in " << c.cookies;
}

TEST_F(ClientFormTest, WithoutATrayTheMinimisedWindowStaysReachable) {
  WriteIni("[Session]\r\nMoveToTray=1\r\nWorkOffline=1\r\n");
  TForumClientForm& f = Make();
  f.show();
  ASSERT_FALSE(f.IconInTray());  // the offscreen desktop has no notification area
  f.showMinimized();
  QCoreApplication::processEvents();
  EXPECT_FALSE(f.isHidden());
}

// ---------------------------------------------------------------- tabs

TEST_F(ClientFormTest, TabsFollowTheChildren) {
  TForumClientForm& f = Make();
  f.show();
  EXPECT_FALSE(f.Frame()->isWindow());  // the frame lies inside the window
  EXPECT_TRUE(f.Frame()->isVisible());
  FakeChild* a = AddChild("Short");
  FakeChild* b = AddChild(std::string("Ровно семнадцать!"_cp));    // 17 characters: whole
  FakeChild* c = AddChild(std::string("Восемнадцать симв."_cp));  // 18: cut
  EXPECT_EQ(Tabs(f), (std::vector<std::string>{"Short", std::string("Ровно семнадцать!"_cp), std::string("Восемнадцать симв..."_cp)}));
  EXPECT_EQ(f.TabBar()->currentIndex(), 2);
  EXPECT_EQ(f.ActiveChild(), c);

  // '&' in a title is shown, not taken for a keyboard accelerator.
  FakeChild* amp = AddChild(std::string("Техника & софт"_cp));
  EXPECT_EQ(Tabs(f).back(), std::string("Техника && софт"_cp));
  amp->close();
  FlushDeletes();

  f.TabBar()->setCurrentIndex(0);  // a tab brings its window forward
  EXPECT_EQ(f.ActiveChild(), a);
  f.ActivateChild(b);  // and the window's activation selects its tab
  EXPECT_EQ(f.TabBar()->currentIndex(), 1);

  b->setWindowTitle(QStringLiteral("Renamed"));
  EXPECT_EQ(Tabs(f)[1], "Renamed");

  b->close();  // the window's own close
  FlushDeletes();
  EXPECT_EQ(Tabs(f), (std::vector<std::string>{"Short", std::string("Восемнадцать симв..."_cp)}));
  EXPECT_EQ(f.Children(), (std::vector<QWidget*>{a, c}));

  // The news window takes the first tab when others exist.
  auto* news = new FakeChild(&f);
  news->setObjectName(QStringLiteral("ForumUpdateForm"));
  news->setWindowTitle(QStringLiteral("News"));
  f.AddChild(news);
  EXPECT_EQ(Tabs(f).front(), "News");
  EXPECT_EQ(f.TabBar()->currentIndex(), 0);

  // A middle click anywhere on the bar closes the selected tab's window.
  f.TabBar()->setCurrentIndex(2);
  QTest::mouseClick(f.TabBar(), Qt::MiddleButton, {}, f.TabBar()->tabRect(0).center());
  FlushDeletes();
  EXPECT_EQ(Tabs(f), (std::vector<std::string>{"News", "Short"}));
  f.TabBar()->setCurrentIndex(1);
  QTest::mouseDClick(f.TabBar(), Qt::LeftButton, {}, f.TabBar()->tabRect(1).center());
  FlushDeletes();
  EXPECT_EQ(Tabs(f), (std::vector<std::string>{"News"}));
}

// A window opened from another (a message from the message box) gives the front back to the
// window it was opened from when it closes, not to the first or the last window.
TEST_F(ClientFormTest, ClosingAWindowBringsBackTheOneActiveBeforeIt) {
  TForumClientForm& f = Make();
  f.show();
  FakeChild* first = AddChild("First");
  FakeChild* box = AddChild("Box");
  FakeChild* last = AddChild("Last");
  f.ActivateChild(box);
  FakeChild* message = AddChild("Message");
  EXPECT_EQ(f.ActiveChild(), message);
  message->close();
  FlushDeletes();
  QCoreApplication::processEvents();  // the frame goes on the turn after its window
  ASSERT_EQ(f.ActiveChild(), box);
  EXPECT_EQ(toCp(f.TabBar()->tabText(f.TabBar()->currentIndex())), "Box");
  EXPECT_TRUE(f.ActiveChild()->parentWidget()->isMaximized());
  EXPECT_EQ(f.Children(), (std::vector<QWidget*>{first, box, last}));
}

// Minimising the window in front of a maximised frame leaves the frame maximised: the window
// before it comes forward filling the frame, and the others still do when their tabs are
// chosen. A window restored from its tab lies inside the frame.
TEST_F(ClientFormTest, MinimisingAWindowLeavesTheOthersAndARestoredOneLiesInside) {
  TForumClientForm& f = Make();
  f.show();
  std::vector<FakeChild*> kids;
  for (const char* t : {"a", "b", "c", "d"}) kids.push_back(AddChild(t));
  auto frame = [](QWidget* w) { return qobject_cast<QMdiSubWindow*>(w->parentWidget()); };
  auto tabOf = [&f](QWidget* w) {
    const std::vector<QWidget*> all = f.Children();
    return static_cast<int>(std::find(all.begin(), all.end(), w) - all.begin());
  };
  const QRect full = f.MdiArea()->viewport()->rect();
  f.ActivateChild(kids[1]);
  f.ActivateChild(kids[3]);
  ASSERT_EQ(frame(kids[3])->geometry(), full);

  frame(kids[3])->showMinimized();
  ASSERT_TRUE(testsupport::PumpUntil([&] { return f.ActiveChild() == kids[1]; }, 2000));
  EXPECT_TRUE(frame(kids[1])->isMaximized());
  EXPECT_EQ(frame(kids[1])->geometry(), full);
  EXPECT_EQ(f.TabBar()->currentIndex(), 1);
  for (FakeChild* other : {kids[0], kids[2], kids[1]}) {
    f.TabBar()->setCurrentIndex(tabOf(other));
    EXPECT_EQ(f.ActiveChild(), other);
    EXPECT_EQ(frame(other)->geometry(), full) << toCp(other->windowTitle());
  }

  f.TabBar()->setCurrentIndex(tabOf(kids[3]));  // restored from its tab, into the maximised frame
  EXPECT_EQ(f.ActiveChild(), kids[3]);
  EXPECT_FALSE(frame(kids[3])->isMinimized());
  EXPECT_EQ(frame(kids[3])->geometry(), full);

  // Windows of their own size: the others keep theirs, and one that was left partly outside
  // the frame comes back inside it, wholly.
  frame(kids[3])->showNormal();
  frame(kids[3])->setGeometry(full.right() - 60, full.bottom() - 40, 300, 200);
  std::vector<QRect> was;
  for (FakeChild* k : kids) was.push_back(frame(k)->geometry());
  frame(kids[3])->showMinimized();
  f.TabBar()->setCurrentIndex(tabOf(kids[0]));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(frame(kids[i])->geometry(), was[i]) << i;
  f.TabBar()->setCurrentIndex(tabOf(kids[3]));
  EXPECT_FALSE(frame(kids[3])->isMinimized());
  EXPECT_FALSE(frame(kids[3])->isMaximized());
  EXPECT_TRUE(full.contains(frame(kids[3])->geometry())) << frame(kids[3])->x() << "," << frame(kids[3])->y();
  EXPECT_EQ(frame(kids[3])->size(), QSize(300, 200));

  // Brought back to its own size from filling the frame: inside it as well.
  frame(kids[2])->setGeometry(full.right() - 60, full.bottom() - 40, 300, 200);
  frame(kids[2])->showMaximized();
  ASSERT_EQ(frame(kids[2])->geometry(), full);
  frame(kids[2])->showNormal();
  EXPECT_TRUE(full.contains(frame(kids[2])->geometry())) << frame(kids[2])->x() << "," << frame(kids[2])->y();
  EXPECT_EQ(frame(kids[2])->size(), QSize(300, 200));
}

// The arrows of a bar too narrow for its tabs scroll it, and it stays where they put it while
// the tabs' images and titles are refreshed, some of the windows showing no image.
TEST_F(ClientFormTest, TabScrollArrowsScrollTheBar) {
  TForumClientForm& f = Make();
  f.resize(500, 400);
  f.show();
  for (int i = 0; i < 12; ++i) AddChild("Window " + std::to_string(i), i % 2 ? statReady : 0);
  QTabBar* bar = f.TabBar();
  QToolButton* left = bar->findChild<QToolButton*>(QStringLiteral("ScrollLeftButton"));
  QToolButton* right = bar->findChild<QToolButton*>(QStringLiteral("ScrollRightButton"));
  ASSERT_TRUE(left && right);
  ASSERT_TRUE(testsupport::PumpUntil([&] { return right->isVisible() && right->height() > 0; }, 2000));  // laid out
  f.ActivateChild(f.Children().front());
  ASSERT_EQ(bar->tabRect(0).left(), 0);

  // Where the bar's tabs begin: at 0, less when scrolled on.
  auto start = [bar] { return bar->tabRect(0).left(); };
  const struct {
    QToolButton* arrow;
    int direction;
  } clicks[] = {{right, 1}, {right, 1}, {left, -1}, {right, 1}};
  int was = start();
  for (const auto& c : clicks) {
    QTest::mouseClick(c.arrow, Qt::LeftButton);
    const int now = start();
    EXPECT_LT((now - was) * c.direction, 0) << was << " -> " << now;
    f.RefreshTabImages();
    f.UpdateTaskBar();
    EXPECT_EQ(start(), now) << "after a refresh";
    was = start();
  }
  EXPECT_EQ(bar->currentIndex(), 0);
}

TEST_F(ClientFormTest, ActiveChildsMenuStandsBetweenWindowsAndHelp) {
  TForumClientForm& f = Make();
  auto menuTitles = [&f] {
    std::vector<std::string> t;
    for (QAction* a : f.Frame()->menuBar()->actions())
      if (a->isVisible()) t.push_back(toCp(a->text()));
    return t;
  };
  FakeChild* a = AddChild("a");
  auto* withMenu = new FakeChild(&f);
  auto* ownBar = new QMenuBar(withMenu);
  ownBar->addMenu(QStringLiteral("Topic"));
  f.AddChild(withMenu);
  const std::string server("Сервер"_cp), windows("Полезные окна"_cp), help("Справка"_cp);
  EXPECT_EQ(menuTitles(), (std::vector<std::string>{server, windows, "Topic", help}));
  EXPECT_TRUE(ownBar->isHidden());
  f.ActivateChild(a);
  EXPECT_EQ(menuTitles(), (std::vector<std::string>{server, windows, help}));
  f.ActivateChild(withMenu);
  withMenu->close();
  FlushDeletes();
  EXPECT_EQ(menuTitles(), (std::vector<std::string>{server, windows, help}));
}

TEST_F(ClientFormTest, NewsWindowOnAnEmptyBarIsTheOnlyTab) {
  TForumClientForm& f = Make();
  auto* news = new FakeChild(&f);
  news->setObjectName(QStringLiteral("ForumUpdateForm"));
  news->setWindowTitle(QStringLiteral("News"));
  f.AddChild(news);
  AddChild("Other");
  EXPECT_EQ(Tabs(f), (std::vector<std::string>{"News", "Other"}));
}

TEST_F(ClientFormTest, MakeBtnTitleCutsAfter17Characters) {
  EXPECT_EQ(TForumClientForm::MakeBtnTitle(""), "");
  EXPECT_EQ(TForumClientForm::MakeBtnTitle("12345678901234567"), "12345678901234567");
  EXPECT_EQ(TForumClientForm::MakeBtnTitle("123456789012345678"), "12345678901234567...");
}

TEST_F(ClientFormTest, TabImagesComeFromTheChildrensStatus) {
  TForumClientForm& f = Make();
  AddChild("busy", statBusy);
  AddChild("semi", statSemiBusy);
  AddChild("ready", statReady);
  AddChild("other", 7);
  auto* plain = new QWidget;  // answers no message
  plain->setWindowTitle(QStringLiteral("plain"));
  f.AddChild(plain);
  const int expected[] = {0, 2, 1, -1, -1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(f.TabImageIndex(i), expected[i]) << i;
  EXPECT_EQ(f.TabImageIndex(5), -1);
  f.RefreshTabImages();
  EXPECT_FALSE(f.TabBar()->tabIcon(0).isNull());
  EXPECT_TRUE(f.TabBar()->tabIcon(3).isNull());
  static_cast<FakeChild*>(f.TabWindow(0))->fStatus = statReady;
  f.RefreshTabImages();
  EXPECT_EQ(f.TabBar()->tabIcon(0).cacheKey(), f.TabBar()->tabIcon(2).cacheKey());
}

// ---------------------------------------------------------------- registries and messages

TEST_F(ClientFormTest, ThreadRegistryFollowsOpeningAndClosing) {
  TForumClientForm& f = Make();
  f.show();
  f.DoOpenThread(&f, "12", std::string("Тема"_cp), "", true);
  f.DoOpenThread(&f, "12", "", "100", true);   // open: reload and go to the post
  f.DoOpenThread(&f, "12", "", "101", false);  // open: only go to the post
  f.DoOpenThread(&f, "../12", "x", "", true);  // not an id: nothing
  EXPECT_EQ(gLog, (std::vector<std::string>{"thread 12 at ", "update 12 at 100", "goto 12 at 101"}));
  EXPECT_EQ(f.OpenThreadIds(), (std::vector<std::string>{"12"}));
  EXPECT_EQ(Tabs(f), (std::vector<std::string>{std::string("Тема"_cp)}));

  // CM_OPENTHREAD from the history or the search: a thread and maybe a post.
  TThreadData td;
  td.SetThreadID("7");
  td.SetTitle("Seven");
  TPostData post;
  post.SetPostID("70");
  gLog.clear();
  messages::SendMessage(messages::MainWindow(), CM_OPENTHREAD, reinterpret_cast<WPARAM>(&post),
                        reinterpret_cast<LPARAM>(&td));
  EXPECT_EQ(gLog, (std::vector<std::string>{"thread 7 at 70"}));
  EXPECT_EQ(ReadFileBytes(fDir + "Threads.rcn"), "12\r\n7\r\n");

  // CM_CLOSETHREAD: the window is gone when the message returns.
  QPointer<QWidget> w7 = f.ThreadWindow("7");
  ASSERT_TRUE(w7);
  EXPECT_EQ(messages::SendMessage(messages::MainWindow(), CM_CLOSETHREAD, 0, reinterpret_cast<LPARAM>(&td)), 1);
  EXPECT_FALSE(w7);
  EXPECT_FALSE(f.IsThreadOpened("7"));
  EXPECT_EQ(ReadFileBytes(fDir + "Threads.rcn"), "12\r\n");
  EXPECT_EQ(messages::SendMessage(messages::MainWindow(), CM_CLOSETHREAD, 0, 0), 1);

  // Closing from the tab bar removes it too.
  f.CloseSelectedTab();
  FlushDeletes();
  EXPECT_TRUE(f.OpenThreadIds().empty());
  EXPECT_EQ(ReadFileBytes(fDir + "Threads.rcn"), "");
}

TEST_F(ClientFormTest, ForumViewsOpenOnceAndPassThreadsOn) {
  TForumClientForm& f = Make();
  f.DoOpenForumView(&f, "3", std::string("Флейм"_cp));
  f.DoOpenForumView(&f, "3", "again");
  EXPECT_EQ(gLog, (std::vector<std::string>{std::string("forum 3 Флейм"_cp)}));
  EXPECT_EQ(ReadFileBytes(fDir + "Forums.rcn"), "3\r\n");
  auto* fv = dynamic_cast<FakeForumView*>(f.ForumWindow("3"));
  ASSERT_NE(fv, nullptr);
  ASSERT_TRUE(fv->fOnOpenThread);
  fv->fOnOpenThread(fv, "9", "Nine", "", true);
  EXPECT_TRUE(f.IsThreadOpened("9"));

  // A window that fails shows the reason and stays out of the list, whether it failed to be
  // made or to load.
  class FailingForumView : public FakeForumView {
   public:
    using FakeForumView::FakeForumView;
    void UpdateData() override { throw Exception("no data"); }
  };
  dialogs::ScriptedDialogs dlg;
  const std::size_t children = f.Children().size();
  for (int i = 0; i < 2; ++i) {
    if (i == 0)
      ClientHooks().NewForumView = [](QWidget*) -> QWidget* { throw Exception("boom"); };
    else
      ClientHooks().NewForumView = [](QWidget* owner) -> QWidget* { return new FailingForumView(owner); };
    dlg.AnswerMessage(dialogs::IDOK);
    f.DoOpenForumView(&f, "4", "Four");
    EXPECT_EQ(dlg.Last().text, std::string("Can't display content of the forum due to the error ") +
                                   (i == 0 ? "boom" : "no data"));
    EXPECT_EQ(f.OpenForumIds(), (std::vector<std::string>{"3"}));
    EXPECT_EQ(f.Children().size(), children);
  }
  EXPECT_EQ(ReadFileBytes(fDir + "Forums.rcn"), "3\r\n");
}

TEST_F(ClientFormTest, UserDataLoadedReachesEveryChild) {
  TForumClientForm& f = Make();
  FakeChild* a = AddChild("a");
  FakeChild* b = AddChild("b");
  f.DoOpenThread(&f, "5", "t", "", true);
  auto* t = dynamic_cast<FakeChild*>(f.ThreadWindow("5"));
  ASSERT_NE(t, nullptr);
  messages::SendMessage(messages::MainWindow(), CM_USERDATALOADED, 11, 22);
  for (FakeChild* c : {a, b, t}) {
    ASSERT_EQ(c->fGot.size(), 1u);
    EXPECT_EQ(c->fGot[0], std::make_tuple(CM_USERDATALOADED, WPARAM(11), LPARAM(22)));
  }
}

TEST_F(ClientFormTest, PrivateMessageNewsShowsTheItemAndNewSettingsResetTheTimer) {
  TForumClientForm& f = Make();
  std::vector<std::string> played;
  sound::SetPlayerForTesting([&](std::string_view path) {
    played.emplace_back(path);
    return true;
  });
  const std::string ring = fDir + "ring.wav";
  WriteFileBytes(ring, "RIFF");
  _gPMSettings.sSoundFile = ring;
  messages::SendMessage(messages::MainWindow(), CM_PMLISTUPDATED, luListReceived, 0);
  EXPECT_FALSE(f.MenuItem("idmNewPMMsg")->isVisible());
  EXPECT_TRUE(played.empty());
  messages::SendMessage(messages::MainWindow(), CM_PMLISTUPDATED, luHasNewItems, 0);
  EXPECT_TRUE(f.MenuItem("idmNewPMMsg")->isVisible());
  EXPECT_EQ(played, std::vector<std::string>{ring});  // the user's sound, once
  f.MenuItem("idmNewPMMsg")->trigger();
  EXPECT_FALSE(f.MenuItem("idmNewPMMsg")->isVisible());
  // The news were the member's who had them: another member logging in does not see it.
  GetGlobalPMManager();
  messages::SendMessage(messages::MainWindow(), CM_PMLISTUPDATED, luHasNewItems, 0);
  GetGlobalProvider()->InitUser("22");
  EXPECT_FALSE(f.MenuItem("idmNewPMMsg")->isVisible());

  _gPMSettings.iUpdateInterval = -5;
  messages::SendMessage(messages::MainWindow(), CM_PMLISTUPDATED, luNewSettings, 0);
  EXPECT_FALSE(f.PMTimerActive());
  _gPMSettings.iUpdateInterval = 120000;
  messages::SendMessage(messages::MainWindow(), CM_PMLISTUPDATED, luNewSettings, 0);
  EXPECT_TRUE(f.PMTimerActive());
  EXPECT_EQ(f.PMTimerInterval(), 120000);
}

// ---------------------------------------------------------------- shut-down

TEST_F(ClientFormTest, ExitIsConfirmedUnlessSilent) {
  TForumClientForm& f = Make();
  f.show();
  f.DoOpenThread(&f, "8", "t", "", true);
  QSignalSpy closed(&f, &TForumClientForm::Closed);
  dialogs::ScriptedDialogs dlg;

  dlg.AnswerMessage(dialogs::IDNO);
  EXPECT_FALSE(f.close());
  ASSERT_EQ(dlg.Asked().size(), 1u);
  EXPECT_EQ(dlg.Last().text, "Вы уверены, что хотите выйти из программы?"_cp);
  EXPECT_EQ(dlg.Last().flags & dialogs::MB_TYPEMASK, dialogs::MB_YESNO);
  EXPECT_EQ(closed.count(), 0);
  EXPECT_TRUE(f.IsThreadOpened("8"));
  // Still whole after a refused close: the registry keeps its file up to date.
  f.DoOpenThread(&f, "9", "t", "", true);
  EXPECT_EQ(ReadFileBytes(fDir + "Threads.rcn"), "8\r\n9\r\n");

  dlg.AnswerMessage(dialogs::IDYES);
  EXPECT_TRUE(f.close());
  EXPECT_EQ(dlg.Asked().size(), 2u);
  EXPECT_EQ(closed.count(), 1);
}

TEST_F(ClientFormTest, ConfirmationOffClosesWithoutQuestion) {
  WriteFileBytes(fDir + "UserSettings.ini", "[Preferences]\r\nConfirmExit=0\r\n");
  TForumClientForm& f = Make();
  dialogs::ScriptedDialogs dlg;
  EXPECT_TRUE(f.SilentClose());
  EXPECT_TRUE(f.close());
  EXPECT_TRUE(dlg.Asked().empty());
}

TEST_F(ClientFormTest, SilentCloseOnSigtermKeepsTheListsOfOpenWindows) {
  int stored = 0;
  ClientHooks().StoreNews = [&stored] { ++stored; };
  TForumClientForm& f = Make();
  f.show();
  f.DoOpenThread(&f, "31", "a", "", true);
  f.DoOpenThread(&f, "4", "b", "", true);
  f.DoOpenForumView(&f, "2", "forum");
  // Lists written by an older run with other windows are replaced by what is open now.
  WriteFileBytes(fDir + "Threads.rcn", "999\r\n");
  QSignalSpy closed(&f, &TForumClientForm::Closed);
  dialogs::ScriptedDialogs dlg;  // nothing may be asked
  {
    session::TSession s([&f] { f.CloseSilently(); }, /*exitAfterClose=*/false);
    ::raise(SIGTERM);
    // The close comes through the event loop whenever the loop gets to it.
    EXPECT_TRUE(testsupport::PumpUntil([&] { return closed.count() > 0; }));
  }
  EXPECT_EQ(closed.count(), 1);
  EXPECT_TRUE(dlg.Asked().empty());
  EXPECT_EQ(stored, 1);
  EXPECT_EQ(ReadFileBytes(fDir + "Threads.rcn"), "31\r\n4\r\n");
  EXPECT_EQ(ReadFileBytes(fDir + "Forums.rcn"), "2\r\n");
  // The children close and go with the frame; the lists stay as they were at the close.
  FlushDeletes();
  fForm.reset();
  EXPECT_EQ(ReadFileBytes(fDir + "Threads.rcn"), "31\r\n4\r\n");
  EXPECT_EQ(ReadFileBytes(fDir + "Forums.rcn"), "2\r\n");
}

// ---------------------------------------------------------------- program start

TEST(ProgramStartTest, AFolderInUseElsewhereIsToldAndTheStartEnds) {
  testsupport::TempDir tmp("jox-start");
  files::TFolderLock elsewhere;  // a program on another display
  ASSERT_EQ(elsewhere.Lock(tmp.dir()), files::TFolderLock::flLocked);
  dialogs::ScriptedDialogs dlg;
  dlg.AnswerMessage(dialogs::IDOK);
  single_instance::TSingleInstance instance(
      QStringLiteral("JOXReaderTest-%1-start").arg(QCoreApplication::applicationPid()), tmp.dir());
  EXPECT_FALSE(StartAsOnlyProgram(instance));
  EXPECT_FALSE(instance.Listening());
  ASSERT_EQ(dlg.Asked().size(), 1u);
  EXPECT_EQ(dlg.Last().text, std::string("Программа уже запущена с папкой\r\n"_cp) + tmp.path() +
                                 std::string("\r\nна другом экране или в другом сеансе.\r\n\r\n"
                                             "Две программы с одной папкой затирали бы данные друг друга. "
                                             "Закройте ту программу и запустите эту снова."_cp));
  EXPECT_EQ(dlg.Last().flags, dialogs::MB_OK | dialogs::MB_ICONERROR);

  // Once that program has ended, the next start goes on and holds the folder.
  elsewhere.Unlock();
  EXPECT_TRUE(StartAsOnlyProgram(instance));
  EXPECT_TRUE(instance.Listening());
  EXPECT_TRUE(instance.HoldsFolder());
  EXPECT_EQ(elsewhere.Lock(tmp.dir()), files::TFolderLock::flInUse);
  EXPECT_EQ(dlg.Asked().size(), 1u);
}

// A folder that cannot be held at all is named to the user, and the start ends having written
// nothing: a second program could otherwise run on it unseen.
TEST(ProgramStartTest, AFolderThatCannotBeHeldIsToldAndTheStartEnds) {
  testsupport::TempDir tmp("jox-start");
  const std::string pidPlace = tmp.dir() + files::TFolderLock::kPidLockFileName;
  ASSERT_TRUE(files::ForceDirectories(tmp.dir() + files::TFolderLock::kLockFileName));
  ASSERT_TRUE(files::ForceDirectories(pidPlace));
  WriteFileBytes(tmp.dir() + "JOXReader.ini", "[Session]\r\n");
  const auto listing = [&] {
    std::vector<std::tuple<std::string, bool, double, int64_t>> out;
    for (const files::DirEntry& e : files::ListDir(tmp.path())) out.emplace_back(e.name, e.isDir, e.modified, e.size);
    return out;
  };
  const auto before = listing();
  dialogs::ScriptedDialogs dlg;
  dlg.AnswerMessage(dialogs::IDOK);
  single_instance::TSingleInstance instance(
      QStringLiteral("JOXReaderTest-%1-nolock").arg(QCoreApplication::applicationPid()), tmp.dir());
  EXPECT_FALSE(StartAsOnlyProgram(instance));
  EXPECT_FALSE(instance.Listening());
  EXPECT_FALSE(instance.HoldsFolder());
  ASSERT_EQ(dlg.Asked().size(), 1u);
  EXPECT_EQ(dlg.Last().text,
            std::string("Не удалось заблокировать папку программы\r\n"_cp) + tmp.path() +
                std::string("\r\n\r\nБез этого вторая программа с той же папкой затирала бы её данные. "
                            "Проверьте, что в папке можно создать файл JOXReader.lock.pid, "
                            "и запустите программу снова."_cp));
  EXPECT_EQ(dlg.Last().flags, dialogs::MB_OK | dialogs::MB_ICONERROR);
  EXPECT_EQ(listing(), before);

  // With the place of its lock file free, the next start holds the folder by that file, and a
  // program elsewhere is refused.
  ASSERT_TRUE(files::RemoveDir(pidPlace));
  EXPECT_TRUE(StartAsOnlyProgram(instance));
  EXPECT_TRUE(instance.Listening());
  EXPECT_TRUE(instance.HoldsFolder());
  files::TFolderLock elsewhere;
  EXPECT_EQ(elsewhere.Lock(tmp.dir()), files::TFolderLock::flInUse);
  EXPECT_EQ(dlg.Asked().size(), 1u);
}

// A folder held by a pid lock file that names no program running here (another machine's, or
// text that is not a lock) is told by the file, the machine and the time it names, and how to
// free the folder when no program runs there; a live program of this machine is told as before.
TEST(ProgramStartTest, AFolderHeldByALockFileIsToldByTheFileTheMachineAndTheTime) {
  testsupport::TempDir tmp("jox-start");
  const std::string pidFile = tmp.dir() + files::TFolderLock::kPidLockFileName;
  // The local time of the tests' instants below.
  struct Zone {
    Zone() {
      if (const char* tz = std::getenv("TZ")) old = tz;
      ::setenv("TZ", "<+03>-3", 1);
      ::tzset();
    }
    ~Zone() {
      if (old) ::setenv("TZ", old->c_str(), 1);
      else ::unsetenv("TZ");
      ::tzset();
    }
    std::optional<std::string> old;
  } zone;
  // The file a program of another machine keeps: this one's own, with its lines changed.
  std::vector<std::string> fields;
  {
    files::TFolderLock own;
    ASSERT_EQ(own.Lock(tmp.dir()), files::TFolderLock::flLocked);
    const std::string text = ReadFileBytes(pidFile);
    for (std::size_t from = 0, end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2)
      fields.push_back(text.substr(from, end - from));
  }
  ASSERT_EQ(fields.size(), 7u);
  const auto file = [&](std::size_t lines, const std::string& host, const std::string& taken) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i)
      text += (i == 1 ? host : i == 4 ? taken : i == 5 ? std::string("pid") : fields[i]) + "\r\n";
    return text;
  };
  const std::string folderInUseHere =
      std::string("Программа уже запущена с папкой\r\n"_cp) + tmp.path() +
      std::string("\r\nна другом экране или в другом сеансе.\r\n\r\n"
                  "Две программы с одной папкой затирали бы данные друг друга. "
                  "Закройте ту программу и запустите эту снова."_cp);
  const auto anotherMachine = [&](const std::string& host, const std::string& since) {
    return std::string("Папку программы\r\n"_cp) + tmp.path() + std::string("\r\nзанимает программа на компьютере "_cp) +
           host + std::string("\r\nс "_cp) + since + std::string(", как записано в файле\r\n"_cp) + pidFile +
           std::string("\r\n\r\nДве программы с одной папкой затирали бы данные друг друга. "
                       "Закройте ту программу и запустите эту снова. "
                       "Если на том компьютере программа с этой папкой не запущена, удалите этот файл: "
                       "это освободит папку."_cp);
  };
  const auto noMachine = [&](const std::string& since) {
    return std::string("Папку программы\r\n"_cp) + tmp.path() + std::string("\r\nзанимает файл\r\n"_cp) + pidFile +
           std::string("\r\nПо нему не видно, какая программа её заняла (файл записан "_cp) + since +
           std::string(").\r\n\r\nДве программы с одной папкой затирали бы данные друг друга. "
                       "Если ни на одном компьютере программа с этой папкой не запущена, удалите этот файл: "
                       "это освободит папку."_cp);
  };
  const timespec earlier[2] = {{978352245, 0}, {978352245, 0}};  // 2001-01-01 12:30:45 UTC
  const struct {
    const char* name;
    std::string text;  // of the pid lock file; empty: a live program of this machine holds it
    bool earlier;      // the file's time set to `earlier`
    std::function<std::string()> told;
  } cases[] = {
      {"another machine", file(7, "reader-2.example", "2026-03-01T09:15:00Z"), false,
       [&] { return anotherMachine("reader-2.example", "01.03.2026 12:15:00"); }},
      {"another machine, an earlier build's file", file(4, "reader-3", ""), true,
       [&] { return anotherMachine("reader-3", "01.01.2001 15:30:45"); }},
      {"another machine, a time that is no date", file(7, "reader-4", "9999-99-99T99:99:99Z"), true,
       [&] { return anotherMachine("reader-4", "01.01.2001 15:30:45"); }},
      {"fresh text that is not a lock", "not a lock\n", false,
       [&] { return noMachine(DateTimeToStr(files::FileAge(pidFile))); }},
      {"a live program of this machine", "", false, [&] { return folderInUseHere; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    files::TFolderLock here;
    if (c.text.empty()) {
      files::TFolderLock::SetFlockErrorForTesting(ENOLCK);  // held by its pid lock file alone
      ASSERT_EQ(here.Lock(tmp.dir()), files::TFolderLock::flLocked);
      files::TFolderLock::SetFlockErrorForTesting(0);
    } else {
      WriteFileBytes(pidFile, c.text);
      if (c.earlier) {
        ASSERT_EQ(::utimensat(AT_FDCWD, pidFile.c_str(), earlier, 0), 0);
      }
    }
    const std::string held = ReadFileBytes(pidFile);
    dialogs::ScriptedDialogs dlg;
    dlg.AnswerMessage(dialogs::IDOK);
    single_instance::TSingleInstance instance(
        QStringLiteral("JOXReaderTest-%1-held").arg(QCoreApplication::applicationPid()), tmp.dir());
    EXPECT_FALSE(StartAsOnlyProgram(instance));
    EXPECT_FALSE(instance.HoldsFolder());
    ASSERT_EQ(dlg.Asked().size(), 1u);
    EXPECT_EQ(dlg.Last().text, c.told());
    EXPECT_EQ(dlg.Last().flags, dialogs::MB_OK | dialogs::MB_ICONERROR);
    EXPECT_EQ(ReadFileBytes(pidFile), held) << "left as it was";
    here.Unlock();
    if (!c.text.empty()) {
      // Removed, as the box says, the file frees the folder.
      ASSERT_TRUE(files::DeleteFile(pidFile));
      EXPECT_TRUE(StartAsOnlyProgram(instance));
      EXPECT_TRUE(instance.HoldsFolder());
    }
  }
}

// A link where a lock file should be (at the pid lock file's name, or at a take-over's beside
// the file of a killed program) is named in the box as a file naming no machine is, with the
// link's own time; removing it frees the folder.
TEST(ProgramStartTest, ALinkInALockFilesPlaceIsToldByItsName) {
  for (const bool beside : {false, true}) {
    SCOPED_TRACE(beside ? "at a take-over's name" : "at the pid lock file's name");
    testsupport::TempDir tmp("jox-start");
    const std::string pidFile = tmp.dir() + files::TFolderLock::kPidLockFileName;
    std::string link = pidFile;
    if (beside) {
      const pid_t child = ::fork();
      if (child == 0) {
        files::TFolderLock killed;
        ::_exit(killed.Lock(tmp.dir()) == files::TFolderLock::flLocked ? 0 : 1);  // no Unlock
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      const std::string text = ReadFileBytes(pidFile);
      ASSERT_GE(text.size(), 18u);
      link = tmp.dir() + "JOXReader.lock.take." + text.substr(text.size() - 18, 16);
    }
    ASSERT_EQ(::symlink("gone", link.c_str()), 0);
    const timespec earlier[2] = {{978352245, 0}, {978352245, 0}};  // 2001-01-01 12:30:45 UTC
    ASSERT_EQ(::utimensat(AT_FDCWD, link.c_str(), earlier, AT_SYMLINK_NOFOLLOW), 0);
    testsupport::ScopedEnv zone("TZ", "<+03>-3");
    ::tzset();
    dialogs::ScriptedDialogs dlg;
    dlg.AnswerMessage(dialogs::IDOK);
    single_instance::TSingleInstance instance(
        QStringLiteral("JOXReaderTest-%1-link").arg(QCoreApplication::applicationPid()), tmp.dir());
    EXPECT_FALSE(StartAsOnlyProgram(instance));
    ASSERT_EQ(dlg.Asked().size(), 1u);
    EXPECT_EQ(dlg.Last().text,
              std::string("Папку программы\r\n"_cp) + tmp.path() + std::string("\r\nзанимает файл\r\n"_cp) + link +
                  std::string("\r\nПо нему не видно, какая программа её заняла (файл записан 01.01.2001 15:30:45)."
                              "\r\n\r\nДве программы с одной папкой затирали бы данные друг друга. "
                              "Если ни на одном компьютере программа с этой папкой не запущена, удалите этот файл: "
                              "это освободит папку."_cp));
    ASSERT_TRUE(files::DeleteFile(link));
    EXPECT_TRUE(StartAsOnlyProgram(instance));
    EXPECT_TRUE(instance.HoldsFolder());
    EXPECT_EQ(dlg.Asked().size(), 1u);
  }
  ::tzset();
}

// ---------------------------------------------------------------- the list files

TEST(WindowListsTest, ReadsAnyLineEndAndKeepsOnlyIds) {
  QTemporaryDir tmp;
  const std::string path = tmp.path().toStdString() + "/Threads.rcn";
  WriteFileBytes(path, "1\r\n22\n333\r\r\n  44  \r\n\r\nabc\r\n..\\x\r\n5/6\r\n123456789012345678901\r\n7");
  EXPECT_EQ(winlists::ReadIdList(path), (std::vector<std::string>{"1", "22", "333", "44", "7"}));
  winlists::WriteIdList(path, {"10", "9"});
  EXPECT_EQ(ReadFileBytes(path), "10\r\n9\r\n");
  winlists::WriteIdList(path, {});
  EXPECT_EQ(ReadFileBytes(path), "");
  EXPECT_THROW(winlists::ReadIdList(path + ".missing"), Exception);
}

}  // namespace
