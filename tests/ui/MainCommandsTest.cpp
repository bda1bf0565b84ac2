// The main window's commands: forum links, the posting key, the items that follow the
// windows plugged in and the offline switch, saved threads and forum addresses from a file,
// and the two thread lookups.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/FileUtil.h"
#include "engine/HTTPTools.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXPersonalSettings.h"
#include "engine/JOXTypes.h"
#include "engine/JoxProviderDM.h"
#include "engine/PMTools.h"
#include "engine/ThreadDataSource.h"
#include "engine/UserList.h"
#include "platform/Cp1251.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Stream.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/QtText.h"
#include "tests/support/FakeServer.h"
#include "tests/support/ForumFixtures.h"
#include "tests/ui/UiTestUtil.h"
#include "ui/ClientForm.h"
#include "ui/Dialogs.h"
#include "ui/FormThreadView.h"
#include "ui/ThreadUtils.h"

namespace {

using testsupport::FakeServer;
using testsupport::Reply;

// Shared record of what the test views and hooks were asked to do; SetUp clears it, and tests
// compare the whole sequence, so both the order and the count of entries matter.
std::vector<std::string> gLog;

// Created through the NewThreadView hook that SetUp installs, so each Init, UpdateContent and
// GoToPost call adds one line to gLog instead of showing a thread.
class FakeThreadView : public TChildForm, public IThreadWindow {
 public:
  explicit FakeThreadView(QWidget* owner) : TChildForm(owner) {}
  std::string ThreadId() const override { return fId; }
  // Takes the id and post count from the source it is given. A thread loaded from a saved file has
  // an empty id and no post to go to, which logs as "thread  at ".
  void Init(TThreadDataSource* source, const std::string& sPostID) override {
    fId = source->ThreadID();
    fPosts = source->PostCount();
    gLog.push_back("thread " + fId + " at " + sPostID);
  }
  void UpdateContent(const std::string& sPostID) override { gLog.push_back("update " + fId + " at " + sPostID); }
  void GoToPost(const std::string& sPostID) override { gLog.push_back("goto " + fId + " at " + sPostID); }
  // Post count seen at Init; the saved-thread test reads it to check that both stored posts
  // arrived.
  int fPosts = 0;

 private:
  std::string fId;
};

// Created through the NewForumView hook; only UpdateData leaves a trace, so opening forum 12 logs
// "forum 12".
class FakeForumView : public TChildForm, public IForumWindow {
 public:
  explicit FakeForumView(QWidget* owner) : TChildForm(owner) {}
  std::string ForumID() const override { return fId; }
  void SetForumID(const std::string& sId) override { fId = sId; }
  // The opener callback is dropped, so no thread is ever opened from inside this view.
  void SetOnOpenThread(TOpenThreadEvent) override {}
  void UpdateData() override { gLog.push_back("forum " + fId); }

 private:
  std::string fId;
};

// Windows closed by a test are freed while it waits.
bool PumpUntil(const std::function<bool()>& cond, int timeoutMs = 10000) {
  // Waits up to timeoutMs, 10 s by default, and returns whether cond became true; tests wrap it in
  // ASSERT_TRUE when later checks depend on the wait.
  return testsupport::PumpUntil(cond, timeoutMs, true);
}

// Forum address that Make installs and the link-parsing tests use; links on any other host parse
// as lkNone.
constexpr char kBase[] = "http://forum.example.org/forum";

class MainCommandsTest : public testsupport::WindowTest {
 protected:
  MainCommandsTest() : WindowTest("jox-maincmd") {}
  void SetUp() override {
    WindowTest::SetUp();
    fSavedMain = mainUrls;  // the addresses a test finds
    gLog.clear();
    // Set before the form is built in Make, together with the hooks below, so the form sees them
    // from its start.
    _gPMSettings.iUpdateInterval = -1;
    // Reports a connection, so the form starts with its server commands on; the no-connection test
    // replaces this hook before calling Make.
    ClientHooks().IsOnline = [] { return true; };
    ClientHooks().NewThreadView = [](QWidget* owner) -> QWidget* { return new FakeThreadView(owner); };
    ClientHooks().NewForumView = [](QWidget* owner) -> QWidget* { return new FakeForumView(owner); };
    // Session file with WorkOffline=0, so the offline item starts unchecked; the saved-thread
    // window test rewrites it with 1 before calling Make.
    WriteFileBytes(fDir + "JOXReader.ini", "[Session]\r\nWorkOffline=0\r\nMoveToTray=0\r\n");
  }

  // The form is destroyed before the base fixture's TearDown, so windows and pending lookups go
  // while the window environment is still up.
  void TearDown() override {
    fForm.reset();
    WindowTest::TearDown();
  }

  // Builds the form with no start-up arguments and only then sets BaseURL to kBase, which
  // overrides any address loaded during construction. The returned reference stays valid until
  // fForm is reset.
  TForumClientForm& Make() {
    fForm = std::make_unique<TForumClientForm>(std::vector<std::string>{});
    mainUrls.BaseURL = kBase;
    return *fForm;
  }

  // Points the post script at the fake forum.
  void UseServer(const FakeServer& srv) {
    // Both addresses are needed: BaseURL lets links built from the server address parse as this
    // forum's links, and Script1URL sends the post lookups to the "/s1.php" route.
    mainUrls.BaseURL = srv.BaseUrl() + "/forum";
    mainUrls.Script1URL = srv.BaseUrl() + "/s1.php";
  }

  // Emits aboutToShow on every menu bar menu that holds the named item; item states are recomputed
  // at that signal, so this is how a test refreshes them.
  void ShowMenuOf(const char* item) {
    for (QMenu* m : fForm->Frame()->menuBar()->findChildren<QMenu*>())
      if (m->actions().contains(fForm->MenuItem(item))) emit m->aboutToShow();
  }

  // Starts from SectionURLList and is overwritten in SetUp with the current mainUrls, which gives
  // the address-import test a baseline for the fields the imported file leaves alone.
  TUrlSet fSavedMain{SectionURLList};
  std::unique_ptr<TForumClientForm> fForm;
};

// ---------------------------------------------------------------- links

TEST(ForumLinkTest, ParseForumLink) {
  using K = TForumLink;
  // Each row: a URL, the kind it must parse to, the forum or thread id, and the post id. For
  // example "t=9&showtopic=345" yields thread 9. "/t/345/?p=678" yields only a post, because the
  // path form needs "/p/". A post id like "1%26act" is dropped while thread 345 is kept.
  const struct {
    const char* url;
    TForumLink::TKind kind;
    const char* id;    // forum or thread id
    const char* post;  // post id
  } cases[] = {
      // forums: the bare id, whatever follows it
      {"http://forum.example.org/forum/index.php?showforum=12", K::lkForum, "12", ""},
      {"http://forum.example.org/forum/index.php?showforum=12&prune_day=30#top", K::lkForum, "12", ""},
      {"http://forum.example.org/forum/index.php?showforum=12#top", K::lkForum, "12", ""},
      {"http://forum.example.org/forum/index.php?showforum=1x2", K::lkNone, "", ""},
      {"http://forum.example.org/forum/index.php?showforum=", K::lkNone, "", ""},
      // threads in query form, t before showtopic
      {"http://forum.example.org/forum/index.php?showtopic=345", K::lkThread, "345", ""},
      {"http://forum.example.org/forum/index.php?showtopic=345&view=findpost&p=678", K::lkThread, "345", "678"},
      {"http://forum.example.org/forum/index.php?t=9&showtopic=345", K::lkThread, "9", ""},
      {"http://forum.example.org/forum/index.php?showtopic=345#entry678", K::lkThread, "345", ""},
      {"http://forum.example.org/forum/index.php?showtopic=345&p=678#entry678", K::lkThread, "345", "678"},
      // path form only with both /t/ and /p/
      {"http://forum.example.org/forum/t/345/p/678", K::lkThread, "345", "678"},
      {"http://forum.example.org/forum/t/345/p/678#entry678", K::lkThread, "345", "678"},
      {"http://forum.example.org/forum/t/345/?p=678", K::lkPost, "", "678"},  // query form: no t
      {"http://forum.example.org/forum/index.php/t/345?showtopic=7", K::lkThread, "7", ""},
      // a post alone: its thread is looked up
      {"http://forum.example.org/forum/index.php?act=findpost&p=678", K::lkPost, "", "678"},
      {"http://forum.example.org/forum/index.php?act=findpost&p=678;rm", K::lkNone, "", ""},
      // ids that are not numbers point nowhere; a bad post id is dropped from a thread link
      {"http://forum.example.org/forum/index.php?showtopic=../../x", K::lkNone, "", ""},
      {"http://forum.example.org/forum/index.php?showtopic=345&p=1%26act", K::lkThread, "345", ""},
      // nothing of the forum
      {"http://forum.example.org/forum/index.php?act=idx", K::lkNone, "", ""},
      {"http://elsewhere.example.org/index.php?showtopic=345", K::lkNone, "", ""},
      {"", K::lkNone, "", ""},
  };
  for (const auto& c : cases) {
    // Every case is parsed against kBase; the last check, with an empty base, shows that no link
    // counts as the forum's.
    const TForumLink l = ParseForumLink(c.url, kBase);
    EXPECT_EQ(l.kind, c.kind) << c.url;
    // The expected id is the forumId for forum links and the threadId otherwise, so post-only and
    // lkNone rows expect an empty id.
    EXPECT_EQ(l.kind == K::lkForum ? l.forumId : l.threadId, std::string(c.id)) << c.url;
    EXPECT_EQ(l.postId, std::string(c.post)) << c.url;
  }
  // No forum address known: no link is the forum's.
  EXPECT_EQ(ParseForumLink("http://x/index.php?showtopic=1", "").kind, K::lkNone);
}

TEST(ForumLinkTest, MovedThreadPage) {
  // Each row pairs a page with the thread id expected from its showtopic link. The id is taken
  // only from inside a quoted value and ends at the nearer quote, '&' or '#'. An empty or
  // non-numeric value, or no quote at all, gives "".
  const struct {
    const char* page;
    const char* id;
  } cases[] = {
      {"<a href='http://f/index.php?showtopic=55'>x</a>", "55"},
      {"<a href=\"http://f/index.php?showtopic=55\">x</a>", "55"},
      {"<a href=\"http://f/index.php?showtopic=55\" onclick='go()'>", "55"},  // the nearer quote ends it
      {"<a href='index.php?showtopic=55&view=new'>", "55"},
      {"<a href='index.php?showtopic=55#entry1'>", "55"},
      {"showtopic=55 and no quote at all", ""},
      {"<a href='index.php?showtopic='>", ""},
      {"<a href='index.php?showtopic=5x5'>", ""},
      {"no link here", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractMovedThreadId(c.page), std::string(c.id)) << c.page;
  // Cuts at the first '#', so "abc#def#g" keeps "abc"; a string without '#' comes back unchanged.
  EXPECT_EQ(RemoveRef("abc#def#g"), "abc");
  EXPECT_EQ(RemoveRef("abc"), "abc");
}

TEST_F(MainCommandsTest, OpenLinkOpensForumsAndThreadsAndMovesAnOpenThread) {
  TForumClientForm& f = Make();
  f.show();
  const std::string base = kBase;
  // The extra "st=30" parameter and the "#x" fragment do not stop the forum link from opening
  // forum 12.
  EXPECT_TRUE(f.OpenLink(base + "/index.php?showforum=12&st=30#x"));
  EXPECT_TRUE(f.IsForumOpened("12"));
  EXPECT_TRUE(f.OpenLink(base + "/index.php?showtopic=345&view=findpost&p=678"));
  EXPECT_TRUE(f.IsThreadOpened("345"));
  // Open already: only moves to the post.
  EXPECT_TRUE(f.OpenLink(base + "/t/345/p/700"));
  EXPECT_FALSE(f.OpenLink("http://elsewhere.example.org/index.php?showtopic=345"));
  // The ";" makes the thread id non-numeric, so the link is refused like a foreign one.
  EXPECT_FALSE(f.OpenLink(base + "/index.php?showtopic=3;45"));
  EXPECT_EQ(gLog, (std::vector<std::string>{"forum 12", "thread 345 at 678", "goto 345 at 700"}));
  // Two windows: forum 12 and thread 345. The move and the two refused links added none.
  EXPECT_EQ(f.Children().size(), 2u);

  // Through the menu: the typed link, blanks of the paste trimmed; a cancel does nothing.
  dialogs::ScriptedDialogs dlg;
  // Scripted answers are used in order. The first has a leading blank and a trailing CRLF that
  // must be trimmed before it opens thread 400; the second is a cancel.
  dlg.AnswerInput(true, " " + base + "/index.php?showtopic=400 \r\n");
  dlg.AnswerInput(false);
  f.MenuItem("idmOpenLink")->trigger();
  f.MenuItem("idmOpenLink")->trigger();
  ASSERT_EQ(dlg.Asked().size(), 2u);
  EXPECT_EQ(dlg.Asked()[0].caption, "Открыть по ссылке"_cp);
  EXPECT_EQ(dlg.Asked()[0].text, "URL темы или форума"_cp);
  EXPECT_TRUE(f.IsThreadOpened("400"));
  // Zero unanswered means both scripted inputs were used, so the cancel was really asked for and
  // then ignored.
  EXPECT_EQ(dlg.Unanswered(), 0);
}

TEST_F(MainCommandsTest, PostLinkFindsItsThreadFromTheServer) {
  FakeServer srv;
  fixtures::FxPost post{"678", std::string("Про котов"_cp), "Vasya", "5", "1600000000", "", "<b>text</b>"};
  // Routes match on the query, so only post 678 resolves, to thread 345 in forum 12; post 999 gets
  // the not-found reply.
  srv.Route("GET", "/s1.php", "mpost=678&", Reply::Text(fixtures::PostContentReply(post, "345", "12", "")));
  srv.Route("GET", "/s1.php", "mpost=999&", Reply::Text(fixtures::NotFoundReply()));
  TForumClientForm& f = Make();
  UseServer(srv);
  f.show();
  dialogs::ScriptedDialogs dlg;

  // Returns true at once, although the thread opens only after the server answers, hence the pump
  // that follows.
  EXPECT_TRUE(f.OpenLink(srv.BaseUrl() + "/forum/index.php?act=findpost&p=678"));
  ASSERT_TRUE(PumpUntil([&] { return f.IsThreadOpened("345"); }));
  EXPECT_EQ(gLog, (std::vector<std::string>{"thread 345 at 678"}));
  // The new window takes its title from the title of the looked-up post.
  EXPECT_EQ(toCp(f.ThreadWindow("345")->windowTitle()), "Про котов"_cp);
  ASSERT_TRUE(PumpUntil([] { return TThreadFinder::Pending() == 0; }));  // frees itself

  // A post the forum does not know: told, nothing opens.
  dlg.AnswerMessage(dialogs::IDOK);
  // The answer for 999 is not found, so an error box appears and no window opens. It comes
  // asynchronously, hence the pump that waits for a dialog.
  EXPECT_TRUE(f.OpenLink(srv.BaseUrl() + "/forum/index.php?act=findpost&p=999"));
  ASSERT_TRUE(PumpUntil([&] { return !dlg.Asked().empty(); }));
  EXPECT_EQ(dlg.Last().text, "Ошибка при попытке определить идентификатор темы (треда)\r\nТема не будет открыта."_cp);
  EXPECT_EQ(dlg.Last().flags & dialogs::MB_ICONMASK, dialogs::MB_ICONERROR);
  ASSERT_TRUE(PumpUntil([] { return TThreadFinder::Pending() == 0; }));
  EXPECT_EQ(f.OpenThreadIds(), (std::vector<std::string>{"345"}));
  // One request per lookup: two links, two requests.
  EXPECT_EQ(srv.RequestCount(), 2);
}

TEST_F(MainCommandsTest, PostLookupOfflineFailsAtOnceAndEndsWithTheMainWindow) {
  FakeServer srv;
  // A held reply is not sent until ReleaseHeld, which keeps the second lookup pending.
  Reply held = Reply::Text(fixtures::NotFoundReply());
  held.hold = true;
  // Route without a query filter, so every request to "/s1.php" gets the held reply.
  srv.Route("GET", "/s1.php", held);
  TForumClientForm& f = Make();
  UseServer(srv);
  dialogs::ScriptedDialogs dlg;

  // Offline the thread cannot be found: said at once, nothing asked of the server.
  GetGlobalProvider()->SetWorkOffline(true);
  dlg.AnswerMessage(dialogs::IDOK);
  // Offline, the error box is shown before OpenLink returns; the check right after runs without
  // pumping and relies on that.
  EXPECT_TRUE(f.OpenLink(srv.BaseUrl() + "/forum/index.php?p=678"));
  ASSERT_EQ(dlg.Asked().size(), 1u);
  EXPECT_EQ(dlg.Last().text, "Ошибка при попытке определить идентификатор темы (треда)\r\nТема не будет открыта."_cp);

  // A lookup still waiting when the main window goes is dropped without a word.
  GetGlobalProvider()->SetWorkOffline(false);
  EXPECT_TRUE(f.OpenLink(srv.BaseUrl() + "/forum/index.php?p=678"));
  // Waits until the request has reached the server, so the lookup is surely in flight before the
  // form goes.
  ASSERT_TRUE(PumpUntil([&] { return srv.RequestCount() == 1; }));
  EXPECT_EQ(TThreadFinder::Pending(), 1);
  // Destroying the form drops the pending lookup at once; Pending drops to 0 with no pumping.
  fForm.reset();
  EXPECT_EQ(TThreadFinder::Pending(), 0);
  // Once released, the late reply finds no lookup, and waiting for the HTTP workers proves it
  // raised no second dialog.
  srv.ReleaseHeld();
  PumpUntil([] { return HTTPWaitForWorkers(0); });
  EXPECT_EQ(dlg.Asked().size(), 1u);
}

TEST_F(MainCommandsTest, MovedThreadLinkOpensTheThreadNamedOnThePage) {
  FakeServer srv;
  // Three pages: "a" holds a quoted showtopic link, "b" a bare "showtopic=55" with no quote, and
  // "c" closes the connection without answering.
  srv.Route("GET", "/moved", "a", Reply::Text("<html><a href='http://f/index.php?showtopic=55'>here</a></html>"));
  srv.Route("GET", "/moved", "b", Reply::Text("<html>showtopic=55</html>"));
  Reply broken;
  broken.closeWithoutAnswer = true;
  srv.Route("GET", "/moved", "c", broken);
  std::vector<std::string> opened;
  // Records each opened thread as "id|name|post"; for a moved thread the post part stays empty.
  auto opener = [&opened](const std::string& id, const std::string& name, const std::string& post) {
    opened.push_back(id + "|" + name + "|" + post);
  };
  dialogs::ScriptedDialogs dlg;
  // Two OK answers, one for each failing lookup, "b" and "c".
  dlg.AnswerMessage(dialogs::IDOK);
  dlg.AnswerMessage(dialogs::IDOK);

  TThreadLinkFinder::Find(srv.BaseUrl() + "/moved?a", std::string("Старая тема"_cp), opener);
  ASSERT_TRUE(PumpUntil([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, (std::vector<std::string>{"55|" + std::string("Старая тема"_cp) + "|"}));

  // The page has no quoted link, so the format error names the thread "Т1" and nothing opens.
  TThreadLinkFinder::Find(srv.BaseUrl() + "/moved?b", std::string("Т1"_cp), opener);
  ASSERT_TRUE(PumpUntil([&] { return dlg.Asked().size() == 1; }));
  EXPECT_EQ(dlg.Last().text, "Неправильный формат ссылки на перенесённую тему Т1"_cp);

  // A dropped connection gives the lookup error with the error icon, unlike the format error
  // above.
  TThreadLinkFinder::Find(srv.BaseUrl() + "/moved?c", std::string("Т2"_cp), opener);
  ASSERT_TRUE(PumpUntil([&] { return dlg.Asked().size() == 2; }));
  EXPECT_EQ(dlg.Last().text, "Ошибка при попытке найти перенесённую тему Т2"_cp);
  EXPECT_EQ(dlg.Last().flags & dialogs::MB_ICONMASK, dialogs::MB_ICONERROR);
  EXPECT_EQ(opened.size(), 1u);
  // Finished lookups remove themselves, so the count returns to zero.
  EXPECT_TRUE(PumpUntil([] { return TThreadLinkFinder::Pending() == 0; }));
}

// ---------------------------------------------------------------- posting key

TEST_F(MainCommandsTest, PostingKeyIsComputedFromLowerCasedMailPassHashAndRegistrationDate) {
  // md5 of "user@mail.ru&abc123&1234567890"
  const std::string kKey = "6427d133cced0d4a80b5e0a8d05fa0ea";
  // The same key for a mixed-case e-mail shows that the e-mail is lower-cased before hashing.
  EXPECT_EQ(TForumClientForm::CalcAuthKey("user@mail.ru", "abc123", "1234567890"), kKey);
  EXPECT_EQ(TForumClientForm::CalcAuthKey("User@MAIL.ru", "abc123", "1234567890"), kKey);
  // cp1251 letters fold too: md5 of the cp1251 bytes of "вася@почта.рф&abc123&1234567890"
  EXPECT_EQ(TForumClientForm::CalcAuthKey("ВАСЯ@Почта.РФ"_cp, "abc123", "1234567890"),
            "289567f39ababc34630ec5af3f6bb302");

  TForumClientForm& f = Make();
  // Cookie lines give the pass hash "abc123", the same value passed to CalcAuthKey above, so the
  // menu command must produce kKey.
  AuthStr = "member_id=77; path=/\r\npass_hash=abc123; path=/\r\n";
  // The nick used to find the user's profile in the user list, which at this point has no entry
  // for it.
  _UserNick = "Vasya";
  dialogs::ScriptedDialogs dlg;

  // The profile has not arrived: said so, nothing saved.
  dlg.AnswerInput(true, "User@Mail.RU");
  dlg.AnswerMessage(dialogs::IDOK);
  f.MenuItem("idmCalcAuthKey")->trigger();
  EXPECT_EQ(dlg.Last().text, "Информация о пользователе, необходимая для вычисления ключа, ещё не получена с сервера."_cp);
  EXPECT_TRUE(auth_key.empty());

  auto user = std::make_unique<TUserData>("Vasya");
  user->SetRegistrationDate("1234567890");
  // With registration date "1234567890" now known, the command has all three parts of the kKey
  // computation.
  GetGlobalProvider()->UserList().AddUser("Vasya", std::move(user));
  dlg.AnswerInput(true, "User@Mail.RU");
  dlg.AnswerMessage(dialogs::IDOK);
  f.MenuItem("idmCalcAuthKey")->trigger();
  // Entries 0 and 1 belong to the first run, so index 2 is this run's e-mail prompt.
  EXPECT_EQ(dlg.Asked()[2].caption, "Ключ авторизации"_cp);
  EXPECT_EQ(dlg.Asked()[2].text, "E-mail, который Вы указали на форуме:"_cp);
  EXPECT_EQ(dlg.Last().text, "Ключ безопасности сохранён."_cp);
  // The confirmation does not show the key itself.
  EXPECT_EQ(dlg.Last().text.find(kKey), std::string::npos);
  EXPECT_EQ(auth_key, kKey);
  EXPECT_EQ(GetGlobalProvider()->PersonalSettings().AuthKey(), kKey);
  // Kept in the user's settings file for the next run.
  TPersonalSettings reread;
  reread.LoadSettings(_gHomeDir());
  EXPECT_EQ(reread.AuthKey(), kKey);

  // Without a login there is no pass hash to compute from.
  AuthStr.clear();
  dlg.AnswerInput(true, "user@mail.ru");
  dlg.AnswerMessage(dialogs::IDOK);
  f.MenuItem("idmCalcAuthKey")->trigger();
  EXPECT_EQ(dlg.Last().text, "Информация о пользователе, необходимая для вычисления ключа, ещё не получена с сервера."_cp);
  EXPECT_EQ(auth_key, kKey);

  // An empty answer ends the command without a word.
  const std::size_t asked = dlg.Asked().size();
  dlg.AnswerInput(true, "");
  f.MenuItem("idmCalcAuthKey")->trigger();
  EXPECT_EQ(dlg.Asked().size(), asked + 1);
  EXPECT_EQ(dlg.Unanswered(), 0);
}

TEST_F(MainCommandsTest, TypedPostingKeyIsSaved) {
  TForumClientForm& f = Make();
  dialogs::ScriptedDialogs dlg;
  // Three triggers use the three answers in order: empty, accepted and cancelled. Only "0123abcd"
  // is stored, and the cancelled "ffff" is ignored.
  dlg.AnswerInput(true, "");  // empty: nothing
  dlg.AnswerInput(true, "0123abcd");
  dlg.AnswerInput(false, "ffff");  // cancelled
  for (int i = 0; i < 3; ++i) f.MenuItem("idmAuthKey")->trigger();
  EXPECT_EQ(dlg.Asked()[0].caption, "Ключ авторизации"_cp);
  EXPECT_EQ(dlg.Asked()[0].text, "Значение поля auth_key в HTML форме ответа:"_cp);
  EXPECT_EQ(auth_key, "0123abcd");
  TPersonalSettings reread;
  reread.LoadSettings(_gHomeDir());
  EXPECT_EQ(reread.AuthKey(), "0123abcd");
}

// ---------------------------------------------------------------- items and hooks

TEST_F(MainCommandsTest, ItemsTurnOnWhenTheirWindowsArePluggedInAndRunThem) {
  // View hooks are cleared before Make so that the thread-opening items also start off.
  ClientHooks().NewThreadView = nullptr;
  ClientHooks().NewForumView = nullptr;
  TForumClientForm& f = Make();
  using Hook = std::function<void()> TClientHooks::*;
  const struct {
    const char* item;
    Hook hook;
  } cases[] = {
      {"idmAuthorize", &TClientHooks::Login},        {"idmForumList", &TClientHooks::OpenForumList},
      {"idmNews", &TClientHooks::OpenNews},          {"idmOpenHistory", &TClientHooks::OpenHistory},
      {"idmPostHistory", &TClientHooks::OpenPostHistory}, {"idmSearchCache", &TClientHooks::SearchCache},
      {"N4", &TClientHooks::OpenPrivateMessages},    {"idmSettings", &TClientHooks::OpenSettings},
      {"N5", &TClientHooks::About},
  };
  // With none of these hooks set, every item in the table starts disabled.
  for (const auto& c : cases) EXPECT_FALSE(f.MenuItem(c.item)->isEnabled()) << c.item;
  for (const char* item : {"idmEnter", "idmFindUser", "idmOpemThread", "idmOpenLink"})
    EXPECT_FALSE(f.MenuItem(item)->isEnabled()) << item;
  // Always there: the key commands and the address import.
  for (const char* item : {"idmAuthKey", "idmCalcAuthKey", "idmUpdateURL", "idmChooseFont", "idmStatistics"})
    EXPECT_TRUE(f.MenuItem(item)->isEnabled()) << item;

  for (const auto& c : cases) {
    const std::string name = c.item;
    // Each hook logs its own item name, so the expected log is the item names in table order.
    ClientHooks().*c.hook = [name] { gLog.push_back(name); };
  }
  ClientHooks().ShowUser = [](const std::string& nick) { gLog.push_back("user " + nick); };
  // Setting ShowUser and the thread view hook is enough to turn on the four items checked off
  // earlier, once the menus open.
  ClientHooks().NewThreadView = [](QWidget* owner) -> QWidget* { return new FakeThreadView(owner); };
  // Decided when a menu opens.
  ShowMenuOf("idmAuthorize");
  ShowMenuOf("idmNews");
  ShowMenuOf("N5");
  for (const auto& c : cases) {
    ASSERT_TRUE(f.MenuItem(c.item)->isEnabled()) << c.item;
    f.MenuItem(c.item)->trigger();
  }
  for (const char* item : {"idmEnter", "idmFindUser", "idmOpemThread", "idmOpenLink"})
    EXPECT_TRUE(f.MenuItem(item)->isEnabled()) << item;
  std::vector<std::string> expected;
  for (const auto& c : cases) expected.push_back(c.item);
  EXPECT_EQ(gLog, expected);

  // A command that holds its own item off keeps it off while a menu opens.
  f.MenuItem("idmForumList")->setEnabled(false);
  ShowMenuOf("idmForumList");
  EXPECT_FALSE(f.MenuItem("idmForumList")->isEnabled());
  // A hook taken away turns its item off again.
  ClientHooks().About = nullptr;
  ShowMenuOf("N5");
  EXPECT_FALSE(f.MenuItem("N5")->isEnabled());

  // Settings: afterwards the close follows the confirmation setting.
  ClientHooks().OpenSettings = [] { _gConfirmExit = false; };
  f.MenuItem("idmSettings")->trigger();
  EXPECT_TRUE(f.SilentClose());
}

TEST_F(MainCommandsTest, EnterLogsInWhenLoggedOutThenOpensTheForumList) {
  ClientHooks().Login = [] { gLog.push_back("login"); };
  ClientHooks().OpenForumList = [] { gLog.push_back("forum list"); };
  TForumClientForm& f = Make();
  f.show();
  // Logged out: the first trigger logs in and then opens the forum list, which accounts for the
  // first two log entries.
  f.MenuItem("idmEnter")->trigger();
  // A member_id cookie counts as logged in, so the second trigger only opens the forum list.
  AuthStr = "member_id=77; path=/\r\n";
  f.MenuItem("idmEnter")->trigger();
  EXPECT_EQ(gLog, (std::vector<std::string>{"login", "forum list", "forum list"}));

  // A double click on the user panel is the login command.
  gLog.clear();
  // Status bar panel named "Panel0"; a double click on it runs the login alone, without the forum
  // list.
  auto* panel = f.StatusBar()->findChild<QWidget*>(QStringLiteral("Panel0"));
  ASSERT_NE(panel, nullptr);
  QTest::mouseDClick(panel, Qt::LeftButton);
  EXPECT_EQ(gLog, (std::vector<std::string>{"login"}));
}

TEST_F(MainCommandsTest, FindUserAsksForTheNick) {
  ClientHooks().ShowUser = [](const std::string& nick) { gLog.push_back("user " + nick); };
  TForumClientForm& f = Make();
  dialogs::ScriptedDialogs dlg;
  // Answers in order: a nick, an empty answer and a cancel. Only the first reaches ShowUser.
  dlg.AnswerInput(true, std::string("Вася"_cp));
  dlg.AnswerInput(true, "");
  dlg.AnswerInput(false, std::string("Петя"_cp));
  for (int i = 0; i < 3; ++i) f.MenuItem("idmFindUser")->trigger();
  EXPECT_EQ(dlg.Asked()[0].caption, "Поиск участника форума"_cp);
  EXPECT_EQ(dlg.Asked()[0].text, "Псевдоним (Nickname):"_cp);
  EXPECT_EQ(gLog, (std::vector<std::string>{"user " + std::string("Вася"_cp)}));
}

TEST_F(MainCommandsTest, OfflineSwitchTurnsTheServerCommandsOffAndOn) {
  // These hooks are set so the server items start enabled and the switch has something to turn
  // off.
  ClientHooks().Login = [] {};
  ClientHooks().OpenNews = [] {};
  ClientHooks().OpenForumList = [] {};
  ClientHooks().ShowUser = [](const std::string&) {};
  TForumClientForm& f = Make();
  const char* online[] = {"idmNews", "idmEnter", "idmFindUser", "idmAuthorize"};
  ASSERT_FALSE(GetGlobalProvider()->WorkOffline());
  for (const char* item : online) EXPECT_TRUE(f.MenuItem(item)->isEnabled()) << item;

  f.MenuItem("idmWorkOffline")->trigger();
  EXPECT_TRUE(GetGlobalProvider()->WorkOffline());
  EXPECT_TRUE(f.MenuItem("idmWorkOffline")->isChecked());
  for (const char* item : online) EXPECT_FALSE(f.MenuItem(item)->isEnabled()) << item;
  // The forum list stays available offline, unlike the items in the online list.
  EXPECT_TRUE(f.MenuItem("idmForumList")->isEnabled());  // the cached list serves offline
  // Recomputing states when a menu opens must keep the offline state.
  ShowMenuOf("idmNews");  // a menu opening does not undo it
  EXPECT_FALSE(f.MenuItem("idmNews")->isEnabled());

  f.MenuItem("idmWorkOffline")->trigger();
  EXPECT_FALSE(GetGlobalProvider()->WorkOffline());
  EXPECT_FALSE(f.MenuItem("idmWorkOffline")->isChecked());
  for (const char* item : online) EXPECT_TRUE(f.MenuItem(item)->isEnabled()) << item;
}

// The settings cannot be saved (a folder where their file goes): the commands that save them
// tell the user.
TEST_F(MainCommandsTest, AFailedSettingsSaveIsToldToTheUser) {
  ClientHooks().Login = [] {};
  TForumClientForm& f = Make();
  dialogs::ScriptedDialogs dlg;
  const struct {
    const char* item;
    const char* file;
    std::function<void()> answer;
  } cases[] = {
      {"idmWorkOffline", "JOXReader.ini", [] {}},
      {"idmChooseFont", "FormSettings.ini", [&dlg] { dlg.AnswerFont(true, dialogs::FontChoice{"Arial", 12, 204}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    // Any old file is removed and a folder is made at its path, so writing the settings file
    // fails.
    std::filesystem::remove(fDir + c.file);
    files::ForceDirectories(fDir + c.file);
    dlg.Clear();
    c.answer();
    f.MenuItem(c.item)->trigger();
    // Zero pending means the scripted font answer was used before the failure was reported.
    EXPECT_EQ(dlg.Pending(), 0u);
    ASSERT_FALSE(dlg.Asked().empty());
    EXPECT_EQ(dlg.Last().kind, dialogs::ScriptedDialogs::Kind::Message);
    // The error message must name the file that could not be written.
    EXPECT_NE(dlg.Last().text.find(c.file), std::string::npos) << dlg.Last().text;
    // The folder is removed so the next case and teardown find the path clear.
    std::filesystem::remove(fDir + c.file);
  }
}

TEST_F(MainCommandsTest, StartingWithoutAConnectionLeavesTheServerCommandsOff) {
  // Set before Make: without a connection the form starts offline even though the session file
  // says WorkOffline=0.
  ClientHooks().IsOnline = [] { return false; };
  ClientHooks().Login = [] {};
  TForumClientForm& f = Make();
  EXPECT_TRUE(f.MenuItem("idmWorkOffline")->isChecked());
  EXPECT_FALSE(f.MenuItem("idmAuthorize")->isEnabled());
}

// ---------------------------------------------------------------- files

TEST_F(MainCommandsTest, SavedThreadOpensOutsideTheRegistry) {
  const std::string saved = fDir + "saved.dat";
  {
    // A source built only to write the file; the block ends it before the form reads the file
    // back.
    TThreadDataSource ds("345", nullptr);
    for (const char* id : {"10", "11"}) {
      TPostData p;
      p.SetPostID(id);
      ds.AddPostData(p);
    }
    // The first post's title becomes the window title.
    ds.Post(0)->SetTitle(std::string("Сохранённая"_cp));
    ds.Post(0)->SetContent("text");
    ds.SaveThreadTo(saved);
  }
  // A file that exists but is not a saved thread, for the failure case below.
  WriteFileBytes(fDir + "junk.dat", "not a thread at all");
  TForumClientForm& f = Make();
  f.show();
  dialogs::ScriptedDialogs dlg;
  dlg.AnswerOpenFile(true, saved);
  f.MenuItem("idmOpemThread")->trigger();
  ASSERT_EQ(f.Children().size(), 1u);
  auto* view = dynamic_cast<FakeThreadView*>(f.Children()[0]);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->fPosts, 2);
  EXPECT_EQ(toCp(view->windowTitle()), "Сохранённая"_cp);
  // A thread from a file is not listed under any id, and its window logs an empty id and post.
  EXPECT_TRUE(f.OpenThreadIds().empty());
  EXPECT_EQ(gLog, (std::vector<std::string>{"thread  at "}));

  // Neither a foreign file nor a missing one opens a window.
  for (const std::string& bad : {fDir + "junk.dat", fDir + "missing.dat"}) {
    dlg.AnswerOpenFile(true, bad);
    dlg.AnswerMessage(dialogs::IDOK);
    f.MenuItem("idmOpemThread")->trigger();
    EXPECT_EQ(dlg.Last().text, "Ошибка при чтении темы с диска"_cp) << bad;
  }
  EXPECT_EQ(f.Children().size(), 1u);
  EXPECT_EQ(dlg.Unanswered(), 0);

  // The window takes its thread with it.
  QPointer<QWidget> w = view;
  // The view's parent is closed, and the pump waits until the view itself is freed.
  view->parentWidget()->close();
  EXPECT_TRUE(PumpUntil([&] { return w.isNull(); }));
}

TEST_F(MainCommandsTest, SavedThreadInTheThreadWindowLivesAsLongAsTheWindow) {
  const std::string saved = fDir + "saved.dat";
  {
    TThreadDataSource ds("345", nullptr);
    TPostData p;
    p.SetPostID("10");
    ds.AddPostData(p);
    ds.Post(0)->SetTitle("Saved");
    ds.Post(0)->SetContent("<b>saved text</b>");
    ds.SaveThreadTo(saved);
  }
  // Rewritten before Make, so this form starts offline.
  WriteFileBytes(fDir + "JOXReader.ini", "[Session]\r\nWorkOffline=1\r\nMoveToTray=0\r\n");
  // This test uses the registered thread view instead of the one from SetUp's hook.
  RegisterThreadView();
  TForumClientForm& f = Make();
  f.show();
  // Opens the file directly rather than through the menu's file dialog.
  ASSERT_TRUE(f.OpenSavedThread(saved));
  ASSERT_EQ(f.Children().size(), 1u);
  QPointer<QWidget> w = f.Children()[0];
  EXPECT_EQ(toCp(w->windowTitle()), "Saved");
  EXPECT_TRUE(f.OpenThreadIds().empty());
  w->parentWidget()->close();
  EXPECT_TRUE(PumpUntil([&] { return w.isNull(); }));
}

TEST_F(MainCommandsTest, ForumAddressesComeFromAnotherIniFile) {
  TForumClientForm& f = Make();
  const std::string other = fDir + "other.ini";
  WriteFileBytes(other, "[Forum URL List]\r\nBaseURL=http://new.example.org/forum\r\n"
                        "[Forum Arc URL List]\r\nBaseURL=http://arc.example.org/forum\r\n");
  dialogs::ScriptedDialogs dlg;
  // A cancelled file dialog leaves the addresses as they were.
  dlg.AnswerOpenFile(false);
  f.MenuItem("idmUpdateURL")->trigger();
  EXPECT_EQ(GetUrlSet(false).BaseURL, kBase);
  // The file filter alternates descriptions and patterns, separated by '|'.
  EXPECT_EQ(dlg.Last().file.filter, "Файлы настроек (*.ini)|*.ini|Все файлы (*.*)|*.*"_cp);

  dlg.AnswerOpenFile(true, other);
  f.MenuItem("idmUpdateURL")->trigger();
  // The two sections feed the two address sets, the main one and the archive.
  EXPECT_EQ(GetUrlSet(false).BaseURL, "http://new.example.org/forum");
  EXPECT_EQ(GetUrlSet(true).BaseURL, "http://arc.example.org/forum");
  // The new main address is also written to the session file.
  EXPECT_EQ(TIniFile(fDir + "JOXReader.ini").ReadString("Forum URL List", "BaseURL", ""), "http://new.example.org/forum");
  // The other addresses stay as they were.
  EXPECT_EQ(GetUrlSet(false).Script1URL, fSavedMain.Script1URL);
}

}  // namespace
