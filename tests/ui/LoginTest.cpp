// The login and logout windows: the form's fields and the login string as tables, then the
// windows offscreen against the fake forum with the Qt main loop.
#include "ui/FormLogin.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMdiSubWindow>
#include <QStackedWidget>
#include <QTabBar>
#include <QTreeWidget>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/FileUtil.h"
#include "engine/HTTPTools.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXMarkup.h"
#include "engine/JoxProviderDM.h"
#include "engine/PMTools.h"
#include "engine/ThreadDataSource.h"
#include "engine/UserList.h"
#include "platform/Cp1251.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Inet.h"
#include "platform/Stream.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/QtText.h"
#include "tests/support/FakeServer.h"
#include "tests/support/ForumFixtures.h"
#include "tests/ui/UiTestUtil.h"
#include "ui/ClientForm.h"
#include "ui/Dialogs.h"
#include "ui/FormLogout.h"
#include "ui/FormPostEdit.h"
#include "ui/FormPrivateMsg.h"
#include "ui/FormThreadView.h"
#include "ui/HtmlMsgForm.h"
#include "ui/PMProgressForm.h"
#include "ui/ReplyPane.h"
#include "viewer/HtmlPane.h"

using testsupport::FakeServer;
using testsupport::Reply;
using testsupport::Request;

namespace {

using testsupport::S;

// ================================================================ plain logic

TEST(LoginFields, InTheOrderTheForumReadsThem) {
  const login::TFormFields shown = {{"referer", "http://f.test/forum/index.php?"},
                                    {"UserName", S("Вася"_cp)},
                                    {"PassWord", "p w"},
                                    {"CookieDate", "1"},
                                    {"Privacy", "0"}};
  EXPECT_EQ(login::LoginFields("http://f.test/forum/index.php", "Вася"_cp, "p w", false), shown);
  login::TFormFields hidden = shown;
  hidden[4].second = "1";
  EXPECT_EQ(login::LoginFields("http://f.test/forum/index.php", "Вася"_cp, "p w", true), hidden);
}

TEST(LoginString, PiecesOfTheReplyHeadersInTheirOwnOrder) {
  struct {
    const char* name;
    std::string headers;
    std::string want;
  } const cases[] = {
      {"all four, whatever order the forum sets them",
       "HTTP/1.1 200 OK\r\nSet-Cookie: anonlogin=1; path=/\r\nSet-Cookie: session_id=s9; path=/\r\n"
       "Set-Cookie: pass_hash=ab; path=/\r\nSet-Cookie: member_id=77; path=/\r\n\r\n",
       "member_id=77; path=/\r\npass_hash=ab; path=/\r\nsession_id=s9; path=/\r\nanonlogin=1; path=/\r\n"},
      {"missing keys give nothing", "HTTP/1.1 200 OK\r\nSet-Cookie: session_id=s9\r\n\r\n", "session_id=s9\r\n"},
      {"no cookies at all", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", ""},
      {"the last line without a line end runs to the end", "X: 1\r\nSet-Cookie: member_id=5; path=/",
       "member_id=5; path=/"},
      {"a longer name is another cookie",
       "Set-Cookie: coppa_member_id=5\r\nSet-Cookie: member_idx=6\r\nSet-Cookie:member_id=7\r\n"
       "Set-Cookie: xsession_id=q\r\nSet-Cookie: no_anonlogin=1\r\n",
       "member_id=7\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(login::CookiePieces(c.headers), c.want) << c.name;
}

TEST(LoginString, OnlyADecimalMemberIdCounts) {
  struct {
    std::string auth;
    std::string id;
    bool member;
    bool guest;
  } const cases[] = {
      {"member_id=77; path=/\r\npass_hash=ab; path=/\r\n", "77", true, false},
      {"member_id=77\r\npass_hash=ab; path=/\r\n", "77", true, false},  // the value ends with its line
      {"pass_hash=ab\r\nmember_id= 12 ;path=/\r\n", "12", true, false},
      {"member_id=0; path=/\r\n", "0", false, true},
      {"member_id=00\r\n", "00", false, true},
      // Ids that would lead the home folder elsewhere are no ids.
      {"member_id=../../etc; path=/\r\n", "", false, false},
      {"member_id=7/x\r\n", "", false, false},
      {"member_id=\r\n", "", false, false},
      {"member_id=123456789012345678901\r\n", "", false, false},  // longer than any id
      {"session_id=s9\r\n", "", false, false},
      {"coppa_member_id=5; path=/\r\nmember_id=7; path=/\r\n", "7", true, false},
      {"coppa_member_id=5; path=/\r\n", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.auth);
    EXPECT_EQ(login::MemberIdOf(c.auth), c.id);
    EXPECT_EQ(login::IsMemberLogin(c.auth), c.member);
    EXPECT_EQ(login::IsGuestLogin(c.auth), c.guest);
  }
}

TEST(LoginString, CookieLinesRebuiltFromTheStore) {
  EXPECT_EQ(login::InternetTime(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(login::InternetTime(0).size(), 29u);
  const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
  struct {
    std::string text, name, want;
  } const cases[] = {
      {"a=1; member_id=12; pass_hash=h", "member_id", "member_id=12; expires=" + date + "; path=/\r\n"},
      {"a=1; member_id=12; pass_hash=h", "pass_hash", "pass_hash=h; expires=" + date + "; path=/\r\n"},
      {"xmember_id=3; member_id=12", "member_id", "member_id=12; expires=" + date + "; path=/\r\n"},
      {"a=1", "member_id", ""},
      {"", "member_id", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(login::CookieLineFrom(c.text, c.name, date), c.want) << c.text;
}

// ================================================================ the windows

using testsupport::PumpUntil;
using testsupport::MessageWindowCloser;



const std::string kEmptyPage = "<html><body></body></html>";
const std::string kPassword = "Secret-9";

class LoginTest : public testsupport::WindowTest {
 protected:
  LoginTest() : WindowTest("jox-login") {}
  void SetUp() override {
    WindowTest::SetUp();
    GetGlobalProvider();  // loads the settings: what the test sets comes after
    mainUrls.BaseURL = srv.BaseUrl();
    mainUrls.DisplayForumURL = srv.BaseUrl() + "/forum/index.php";
    mainUrls.LoginURL = srv.BaseUrl() + "/forum/login.php";
    mainUrls.LogoutURL = srv.BaseUrl() + "/forum/logout.php";
  }
  void TearDown() override {
    fMain.reset();
    WindowTest::TearDown();
  }

  // The forum lets the user in with these cookies (set in another order than the login
  // string keeps them).
  void RouteLoginAccepted(const std::string& memberId = "77") {
    srv.Route("POST", "/forum/login.php",
              Reply::Text(kEmptyPage)
                  .Header("Set-Cookie", "session_id=s9; path=/")
                  .Header("Set-Cookie", "member_id=" + memberId + "; path=/")
                  .Header("Set-Cookie", "pass_hash=ab12; path=/"));
  }

  static void Fill(TLoginForm& f, const std::string& name, const std::string& password, bool remember = false,
                   bool hidden = false) {
    f.NameEdit()->setText(fromCp(name));
    f.PasswordEdit()->setText(fromCp(password));
    f.RememberBox()->setChecked(remember);
    f.HiddenBox()->setChecked(hidden);
  }
  // Presses "Зайти" and waits until the answer has been judged.
  static void Submit(TLoginForm& f) {
    f.LoginButton()->click();
    ASSERT_TRUE(PumpUntil([&f] { return !f.IsPosting(); }));
  }

  std::vector<Request> Posts() const { return srv.Requests("POST"); }
  // No file of the program folder holds the password.
  void ExpectPasswordNowhere() const {
    for (const auto& e : std::filesystem::recursive_directory_iterator(fDir)) {
      if (!e.is_regular_file()) continue;
      EXPECT_EQ(ReadFileBytes(e.path().string()).find(kPassword), std::string::npos) << e.path();
    }
  }
  TForumClientForm& MakeMain() {
    ClientHooks().IsOnline = [] { return true; };
    RegisterLoginWindows();
    fMain = std::make_unique<TForumClientForm>(std::vector<std::string>{});
    return *fMain;
  }

  FakeServer srv;
};

const std::string kAuth = "member_id=77; path=/\r\npass_hash=ab12; path=/\r\nsession_id=s9; path=/\r\n";

TEST_F(LoginTest, ALoginPostsTheFieldsKeepsTheCookiesAndNeverThePassword) {
  for (bool remember : {true, false}) {
    SCOPED_TRACE(remember ? "remembered" : "not remembered");
    srv.ClearRequests();
    RouteLoginAccepted();
    AuthStr.clear();
    // A login remembered earlier, which an unticked box forgets.
    GetGlobalProvider()->SaveLogin("Old", "member_id=5; path=/\r\n");
    dialogs::ScriptedDialogs dlg;
    dlg.AnswerMessage(dialogs::IDOK);
    TLoginForm f;
    Fill(f, S("Вася"_cp), kPassword, remember, true);
    Submit(f);

    ASSERT_EQ(Posts().size(), 1u);
    const Request r = Posts()[0];
    EXPECT_EQ(r.path, "/forum/login.php");
    const std::vector<std::pair<std::string, std::string>> want = {
        {"referer", srv.BaseUrl() + "/forum/index.php?"},
        {"UserName", S("Вася"_cp)},
        {"PassWord", kPassword},
        {"CookieDate", "1"},
        {"Privacy", "1"}};
    EXPECT_EQ(r.MultipartParts(), want);

    ASSERT_EQ(dlg.Asked().size(), 1u);
    EXPECT_EQ(dlg.Last().text, "Добро пожаловать на форум, Вася!"_cp);
    EXPECT_EQ(f.ModalResult(), mrOk);
    EXPECT_EQ(f.UserName(), "Вася"_cp);
    EXPECT_EQ(AuthStr, kAuth);
    std::string nick, auth;
    GetGlobalProvider()->RestoreLastUser(nick, auth);
    EXPECT_EQ(nick, remember ? S("Вася"_cp) : "");
    EXPECT_EQ(auth, remember ? kAuth : "");
    ExpectPasswordNowhere();
  }
}

TEST_F(LoginTest, TheLoginCommandShowsTheNickAndInitialisesTheUsersHome) {
  RouteLoginAccepted();
  TForumClientForm& main = MakeMain();
  EXPECT_EQ(main.StatusPanelText(0), "Неавторизован"_cp);
  ASSERT_TRUE(ClientHooks().Login);
  dialogs::ScriptedDialogs dlg;
  dlg.AnswerMessage(dialogs::IDOK);
  bool filled = false;
  QTimer::singleShot(0, &main, [&] {
    auto* f = main.findChild<TLoginForm*>();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->IsModal());
    EXPECT_EQ(toCp(f->windowTitle()), "Авторизация"_cp);
    EXPECT_EQ(f->NameEdit()->maxLength(), 20);
    EXPECT_EQ(f->PasswordEdit()->echoMode(), QLineEdit::Password);
    Fill(*f, S("Вася"_cp), kPassword);
    filled = true;
    f->LoginButton()->click();
  });
  ClientHooks().Login();
  ASSERT_TRUE(filled);
  EXPECT_EQ(main.findChild<TLoginForm*>(), nullptr);  // freed after the login
  EXPECT_EQ(main.StatusPanelText(0), "Вася"_cp);
  EXPECT_EQ(_UserNick, "Вася"_cp);
  EXPECT_EQ(_UserId, "77");
  EXPECT_EQ(main.AuthState(), asTempAuth);
  EXPECT_EQ(_gHomeDir(), fDir + "77/");
  EXPECT_TRUE(files::DirectoryExists(fDir + "77"));
}

// Stand-ins for the thread and forum windows: what counts here is which the main window opens.
class StubThreadWindow : public TChildForm, public IThreadWindow {
 public:
  using TChildForm::TChildForm;
  std::string ThreadId() const override { return fId; }
  void Init(TThreadDataSource* source, const std::string&) override { fId = source->ThreadID(); }
  void UpdateContent(const std::string&) override {}
  void GoToPost(const std::string&) override {}

 private:
  std::string fId;
};

class StubForumWindow : public TChildForm, public IForumWindow {
 public:
  using TChildForm::TChildForm;
  std::string ForumID() const override { return fId; }
  void SetForumID(const std::string& sId) override { fId = sId; }
  void SetOnOpenThread(TOpenThreadEvent) override {}
  void UpdateData() override {}

 private:
  std::string fId;
};

// A member whose password is not remembered logs in by hand after the start, which reopened
// the windows saved while no one was logged in: his own come back as well, as the reopening
// settings say.
TEST_F(LoginTest, TheFirstLoginOfARunReopensTheMembersWindows) {
  for (bool restore : {true, false}) {
    SCOPED_TRACE(restore ? "reopening on" : "reopening off");
    fMain.reset();
    ResetUiState();
    RouteLoginAccepted("77");
    AuthStr.clear();
    _UserId.clear();
    bNeedRestoreThreads = bNeedRestoreForums = restore;
    ClientHooks().NewThreadView = [](QWidget* owner) -> QWidget* { return new StubThreadWindow(owner); };
    ClientHooks().NewForumView = [](QWidget* owner) -> QWidget* { return new StubForumWindow(owner); };
    WriteFileBytes(fDir + "Threads.rcn", "5\r\n");
    WriteFileBytes(fDir + "Forums.rcn", "");
    files::ForceDirectories(fDir + "77");
    WriteFileBytes(fDir + "77/Threads.rcn", "12\r\n40\r\n");
    WriteFileBytes(fDir + "77/Forums.rcn", "3\r\n");
    TForumClientForm& main = MakeMain();
    main.show();
    EXPECT_EQ(main.OpenThreadIds(), restore ? std::vector<std::string>{"5"} : std::vector<std::string>{});
    dialogs::ScriptedDialogs dlg;
    dlg.AnswerMessage(dialogs::IDOK);
    QTimer::singleShot(0, &main, [&] {
      auto* f = main.findChild<TLoginForm*>();
      ASSERT_NE(f, nullptr);
      Fill(*f, "Ann", kPassword);
      f->LoginButton()->click();
    });
    ClientHooks().Login();
    ASSERT_EQ(main.AuthState(), asTempAuth);
    if (restore) {
      EXPECT_EQ(main.OpenThreadIds(), (std::vector<std::string>{"12", "40", "5"}));
      EXPECT_EQ(main.OpenForumIds(), std::vector<std::string>{"3"});
    } else {
      EXPECT_TRUE(main.OpenThreadIds().empty());
      EXPECT_TRUE(main.OpenForumIds().empty());
    }
  }
}

// A forum may set cookies whose names end (or begin) with those of the login: only the whole
// names count, for the member's folder, the login string and the one remembered.
TEST_F(LoginTest, CookiesWithLongerNamesSetFirstAreNotTheLogin) {
  srv.Route("POST", "/forum/login.php",
            Reply::Text(kEmptyPage)
                .Header("Set-Cookie", "coppa_member_id=5; path=/")
                .Header("Set-Cookie", "member_idx=6; path=/")
                .Header("Set-Cookie", "member_id=7; path=/")
                .Header("Set-Cookie", "old_pass_hash=x; path=/")
                .Header("Set-Cookie", "pass_hash=ab12; path=/")
                .Header("Set-Cookie", "my_session_id=q; path=/")
                .Header("Set-Cookie", "session_id=s9; path=/")
                .Header("Set-Cookie", "no_anonlogin=1; path=/"));
  TForumClientForm& main = MakeMain();
  dialogs::ScriptedDialogs dlg;
  dlg.AnswerMessage(dialogs::IDOK);
  QTimer::singleShot(0, &main, [&] {
    auto* f = main.findChild<TLoginForm*>();
    ASSERT_NE(f, nullptr);
    Fill(*f, "kate", kPassword, true);
    f->LoginButton()->click();
  });
  ClientHooks().Login();
  const std::string want = "member_id=7; path=/\r\npass_hash=ab12; path=/\r\nsession_id=s9; path=/\r\n";
  EXPECT_EQ(AuthStr, want);
  EXPECT_EQ(_UserId, "7");
  EXPECT_EQ(_gHomeDir(), fDir + "7/");
  EXPECT_FALSE(files::DirectoryExists(fDir + "5"));
  std::string nick, auth;
  GetGlobalProvider()->RestoreLastUser(nick, auth);
  EXPECT_EQ(nick, "kate");
  EXPECT_EQ(auth, want);
}

TEST_F(LoginTest, EveryLoginReadsTheSmileyTableAgain) {
  TForumClientForm& main = MakeMain();
  ASSERT_NE(GetGlobalProvider()->SmileDict(), nullptr);
  EXPECT_EQ(GetGlobalProvider()->SmileDict()->Count(), 0);
  // The table arrives during the run.
  files::ForceDirectories(fDir + "data");
  WriteFileBytes(fDir + "data/smile.htm",
                 "<HTML>\r\n<BODY>\r\n<TABLE>\r\n"
                 "<TR align=middle>\r\n<TD>:)</TD>\r\n<TD><img src=\"smiles/smile.gif\"></TD>\r\n</TR>\r\n"
                 "</TABLE>\r\n</BODY>\r\n</HTML>\r\n");
  // Even a cancelled login reads it.
  QTimer::singleShot(0, &main, [&] {
    auto* f = main.findChild<TLoginForm*>();
    ASSERT_NE(f, nullptr);
    f->CancelButton()->click();
  });
  ClientHooks().Login();
  ASSERT_NE(GetGlobalProvider()->SmileDict(), nullptr);
  EXPECT_EQ(GetGlobalProvider()->SmileDict()->Count(), 1);
  EXPECT_EQ(_gSmileDict, GetGlobalProvider()->SmileDict());
}

TEST_F(LoginTest, ARefusalIsShownAndTheLoginInForceStays) {
  struct {
    const char* name;
    Reply reply;
    bool page;  // shown in the message window; else an error box
  } const cases[] = {
      {"a page without cookies",
       Reply::Text(S("<html><body><b>Неверный пароль</b></body></html>"_cp)), true},
      {"the guest identity with an empty page",
       Reply::Text(kEmptyPage).Header("Set-Cookie", "member_id=0; path=/").Header("Set-Cookie", "pass_hash=0"),
       false},
      {"a member id that is no number",
       Reply::Text(kEmptyPage).Header("Set-Cookie", "member_id=../x; path=/"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    inet::ClearCookies();
    // The session in force: its cookies are what later requests carry.
    inet::SetCookie(srv.BaseUrl() + "/", "member_id", "5; path=/");
    inet::SetCookie(srv.BaseUrl() + "/", "pass_hash", "h5; path=/");
    Reply reply = c.reply;
    srv.Route("POST", "/forum/login.php", reply.Header("Set-Cookie", "session_id=guest; path=/"));
    AuthStr = "member_id=5; path=/\r\n";
    GetGlobalProvider()->SaveLogin("Old", AuthStr);
    dialogs::ScriptedDialogs dlg;
    MessageWindowCloser closer;
    TLoginForm f;
    Fill(f, "Petya", kPassword, true);
    Submit(f);
    if (c.page) {
      ASSERT_EQ(closer.captions.size(), 1u);
      EXPECT_EQ(closer.captions[0], "Результат авторизации"_cp);
      EXPECT_NE(closer.texts[0].find("Неверный пароль"_cp), std::string::npos);
      EXPECT_TRUE(dlg.Asked().empty());
    } else {
      EXPECT_TRUE(closer.captions.empty());
      ASSERT_EQ(dlg.Asked().size(), 1u);
      EXPECT_EQ(dlg.Last().flags & dialogs::MB_ICONMASK, dialogs::MB_ICONERROR);
      EXPECT_EQ(dlg.Last().text.find("Добро пожаловать"_cp), std::string::npos);
    }
    EXPECT_EQ(f.ModalResult(), mrCancel);
    EXPECT_EQ(AuthStr, "member_id=5; path=/\r\n");
    std::string cookies;
    inet::GetCookie(srv.BaseUrl() + "/", cookies);
    EXPECT_EQ(cookies, "member_id=5; pass_hash=h5");
    std::string nick, auth;
    GetGlobalProvider()->RestoreLastUser(nick, auth);
    EXPECT_EQ(nick, "Old");
  }
}

TEST_F(LoginTest, AGuestAnswerTakesTheIdentityFromTheCookieStore) {
  inet::SetCookie(srv.BaseUrl() + "/", "member_id", "12; path=/");
  inet::SetCookie(srv.BaseUrl() + "/", "pass_hash", "hh; path=/");
  const std::string before = login::InternetTime(std::time(nullptr) + 365 * 24 * 3600);
  const std::string auth = ExtractJOXCookie("HTTP/1.1 200 OK\r\nSet-Cookie: member_id=0; path=/\r\n\r\n");
  const std::string after = login::InternetTime(std::time(nullptr) + 365 * 24 * 3600);
  const std::string want1 = "member_id=12; expires=" + before + "; path=/\r\npass_hash=hh; expires=" + before +
                            "; path=/\r\n";
  const std::string want2 = "member_id=12; expires=" + after + "; path=/\r\npass_hash=hh; expires=" + after +
                            "; path=/\r\n";
  EXPECT_TRUE(auth == want1 || auth == want2) << auth;
  inet::ClearCookies();
  EXPECT_EQ(ExtractJOXCookie("Set-Cookie: member_id=0; path=/\r\n"), "");
}

// A forum that first sets the guest identity and then the member's: the login string is made
// of the cookies the login ended with, not of the session in force before it (another member's).
TEST_F(LoginTest, AGuestIdentityThenTheMembersIsTheMemberNotTheOneBefore) {
  inet::SetCookie(srv.BaseUrl() + "/", "member_id", "5; path=/");
  inet::SetCookie(srv.BaseUrl() + "/", "pass_hash", "h5; path=/");
  srv.Route("POST", "/forum/login.php",
            Reply::Text(kEmptyPage)
                .Header("Set-Cookie", "member_id=0; path=/")
                .Header("Set-Cookie", "pass_hash=0; path=/")
                .Header("Set-Cookie", "member_id=77; path=/")
                .Header("Set-Cookie", "pass_hash=ab12; path=/"));
  dialogs::ScriptedDialogs dlg;
  dlg.AnswerMessage(dialogs::IDOK);
  TLoginForm f;
  Fill(f, "Petya", kPassword);
  Submit(f);
  EXPECT_EQ(f.ModalResult(), mrOk);
  EXPECT_EQ(login::MemberIdOf(AuthStr), "77");
  EXPECT_NE(AuthStr.find("pass_hash=ab12; expires="), std::string::npos) << AuthStr;
  std::string cookies;
  inet::GetCookie(srv.BaseUrl() + "/", cookies);
  EXPECT_EQ(testsupport::SortedCookies(cookies), "member_id=77; pass_hash=ab12");
}

TEST_F(LoginTest, ANetworkErrorShowsItsTextAndTheWindowStaysForARetry) {
  std::string deadUrl;
  {
    FakeServer dead;
    deadUrl = dead.BaseUrl();
  }
  mainUrls.LoginURL = deadUrl + "/forum/login.php";
  dialogs::ScriptedDialogs dlg;
  TLoginForm f;
  Fill(f, "Petya", kPassword);
  Submit(f);
  ASSERT_EQ(dlg.Asked().size(), 1u);
  EXPECT_EQ(dlg.Last().text, GetInternetErrorMsg(inet::ERROR_INTERNET_CANNOT_CONNECT));
  EXPECT_EQ(dlg.Last().text, "Ошибка соединения с сервером"_cp);
  EXPECT_EQ(dlg.Last().flags & dialogs::MB_ICONMASK, dialogs::MB_ICONERROR);
  EXPECT_EQ(f.ModalResult(), mrNone);
  EXPECT_TRUE(f.LoginButton()->isEnabled());
  EXPECT_TRUE(AuthStr.empty());

  // The retry reaches the forum.
  mainUrls.LoginURL = srv.BaseUrl() + "/forum/login.php";
  RouteLoginAccepted();
  dlg.AnswerMessage(dialogs::IDOK);
  Submit(f);
  EXPECT_EQ(f.ModalResult(), mrOk);
  EXPECT_EQ(AuthStr, kAuth);
}

// A missing name or password is named, sends nothing and leaves the window open with the
// focus in the empty field, by the button and by Enter alike.
TEST_F(LoginTest, AnEmptyNameOrPasswordIsNamedAndTheWindowStaysOpen) {
  struct Case {
    const char* name;
    std::string user, password, message;
    bool byEnter;
  } const cases[] = {
      {"no name", "", kPassword, S("Укажите имя."_cp), false},
      {"no name, Enter", "", kPassword, S("Укажите имя."_cp), true},
      {"no password", "Petya", "", S("Укажите пароль."_cp), false},
      {"neither", "", "", S("Укажите имя."_cp), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs::ScriptedDialogs dlg;
    dlg.AnswerMessage(dialogs::IDOK);
    TLoginForm f;
    Fill(f, c.user, c.password);
    f.show();
    f.RememberBox()->setFocus();
    if (c.byEnter)
      QTest::keyClick(f.RememberBox(), Qt::Key_Return);
    else
      f.LoginButton()->click();
    EXPECT_EQ(f.ModalResult(), mrNone);
    EXPECT_FALSE(f.IsPosting());
    ASSERT_EQ(dlg.Asked().size(), 1u);
    EXPECT_EQ(dlg.Last().text, c.message);
    EXPECT_EQ(f.focusWidget(), c.user.empty() ? f.NameEdit() : f.PasswordEdit());
  }
  EXPECT_EQ(srv.RequestCount(), 0u);
}

// Enter is the default button's wherever the focus is ("Запомнить пароль" included), except
// on "Отмена", which it presses instead.
TEST_F(LoginTest, EnterLogsInFromEveryControlButCancel) {
  RouteLoginAccepted();
  struct Case {
    const char* name;
    QWidget* (*control)(TLoginForm&);
    bool logsIn;
  } const cases[] = {
      {"name", [](TLoginForm& f) -> QWidget* { return f.NameEdit(); }, true},
      {"password", [](TLoginForm& f) -> QWidget* { return f.PasswordEdit(); }, true},
      {"remember", [](TLoginForm& f) -> QWidget* { return f.RememberBox(); }, true},
      {"hidden", [](TLoginForm& f) -> QWidget* { return f.HiddenBox(); }, true},
      {"login button", [](TLoginForm& f) -> QWidget* { return f.LoginButton(); }, true},
      {"cancel button", [](TLoginForm& f) -> QWidget* { return f.CancelButton(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    srv.ClearRequests();
    AuthStr.clear();
    dialogs::ScriptedDialogs dlg;
    dlg.AnswerMessage(dialogs::IDOK);
    TLoginForm f;
    Fill(f, "Petya", kPassword);
    f.show();
    QWidget* w = c.control(f);
    w->setFocus();
    QTest::keyClick(w, Qt::Key_Return);
    ASSERT_TRUE(PumpUntil([&f] { return !f.IsPosting(); }));
    EXPECT_EQ(Posts().size(), c.logsIn ? 1u : 0u);
    EXPECT_EQ(f.ModalResult(), c.logsIn ? mrOk : mrCancel);
  }
  AuthStr.clear();
}

TEST_F(LoginTest, CancelWhilePostingDropsTheAnswer) {
  Reply held = Reply::Text(kEmptyPage).Header("Set-Cookie", "member_id=77; path=/");
  held.hold = true;
  srv.Route("POST", "/forum/login.php", held);
  dialogs::ScriptedDialogs dlg;
  TLoginForm f;
  Fill(f, "Petya", kPassword);
  f.LoginButton()->click();
  EXPECT_FALSE(f.LoginButton()->isEnabled());
  ASSERT_TRUE(PumpUntil([this] { return srv.RequestCount() == 1; }));
  f.CancelButton()->click();
  EXPECT_EQ(f.ModalResult(), mrCancel);
  EXPECT_FALSE(f.IsPosting());
  srv.ReleaseHeld();
  ASSERT_TRUE(PumpUntil([] { return HTTPWaitForWorkers(0); }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(dlg.Asked().empty());
  EXPECT_TRUE(AuthStr.empty());
}

// ---------------------------------------------------------------- one member after another

// Answers every message box with OK; the one that greets a member runs a step first, as the
// loop runs while a person reads it.
class GreetingDialogs : public dialogs::ScriptedDialogs {
 public:
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
    ScriptedDialogs::MessageBox(text, caption, flags);
    if (whileGreeted && text.rfind("Добро пожаловать"_cp, 0) == 0) std::exchange(whileGreeted, nullptr)();
    return dialogs::IDOK;
  }
  std::function<void()> whileGreeted;
};

class MemberAfterMemberTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    _gCheckSpellingOnSend = false;
    UseForum(srv.BaseUrl());
    mainUrls.ScriptPM = srv.BaseUrl() + "/pm.php";
    mainUrls.ReplyURL = srv.BaseUrl() + "/forum/index.php";
    KillGlobalPMManager();
    MakeMain();
    GetPMProgress()->JobTimer()->setInterval(1);
  }
  void TearDown() override {
    delete fThreadWindow.data();
    srv.ReleaseHeld();
    LoginTest::TearDown();
  }

  // The main window shown, with thread 77 of kate's one post (1001) titled title on the forum,
  // and the addresses of the edit and new-topic forms.
  void ServeKatesThread(const std::string& title) {
    fKatesTitle = title;
    RegisterThreadView();
    mainUrls.EditPostURL = srv.BaseUrl() + "/forum/edit.php";
    mainUrls.NewThreadURL = srv.BaseUrl() + "/forum/new.php";
    fMain->show();
    fixtures::FxPost post;
    post.id = "1001";
    post.title = title;
    post.author = "kate";
    post.authorId = "11";
    post.timeStamp = "1600000000";
    post.text = "Let us go";
    srv.Route("GET", "/s1.php", Reply::Text(fixtures::PostContentReply(post, "77", "5", "Desc")));
    srv.Route("GET", "/s2.php", Reply::Text(fixtures::WholeThreadReply("5", "", {post})));
    srv.Route("GET", "/bk.php", Reply::Text(fixtures::PostBlockReply({post})));
  }

  // Thread 77 opened, or brought forward, once nothing of it is loading, sending or under way.
  TThreadViewForm* OpenKatesThread() {
    fMain->DoOpenThread(fMain.get(), "77", fKatesTitle, "1001", true);
    auto* w = static_cast<TThreadViewForm*>(fMain->ThreadWindow("77"));
    EXPECT_TRUE(PumpUntil([w] { return !w->IsLoading() && !w->ReplyPane()->IsSending() && HTTPWaitForWorkers(0); }));
    return w;
  }

  // The reply, edit and new-topic forms answered as taken; the path of a file of kate's to attach.
  std::string AcceptFormsAndMakeKatesFile() {
    for (const char* path : {"/forum/index.php", "/forum/edit.php", "/forum/new.php"})
      srv.Route("POST", path, Reply::Text(kEmptyPage));
    const std::string file = fDir + "kate-file.txt";
    std::ofstream(file, std::ios::binary) << "attached by kate";
    return file;
  }

  // Logs in through the main window's command; the forum lets the member in with cookies of
  // his own. whileShown runs while the box that greets him, or the forum's page (page), is open.
  void LogIn(const std::string& name, const std::string& id, bool page = false,
             std::function<void()> whileShown = nullptr) {
    srv.Route("POST", "/forum/login.php",
              Reply::Text(page ? S("<html><body><p>Вы вошли как "_cp) + name + "</p></body></html>" : kEmptyPage)
                  .Header("Set-Cookie", "member_id=" + id + "; path=/")
                  .Header("Set-Cookie", "pass_hash=h" + id + "; path=/")
                  .Header("Set-Cookie", "session_id=s" + id + "; path=/"));
    GreetingDialogs dlg;
    bool ran = !whileShown;
    QTimer pageWatch;
    if (page) {
      pageWatch.setInterval(10);
      QObject::connect(&pageWatch, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* form = qobject_cast<THtmlMessageForm*>(w); form && form->IsModal() && form->isVisible()) {
            pageWatch.stop();
            if (whileShown) whileShown();
            ran = true;
            form->close();
            return;
          }
      });
      pageWatch.start();
    } else if (whileShown) {
      dlg.whileGreeted = [&] {
        whileShown();
        ran = true;
      };
    }
    QTimer::singleShot(0, fMain.get(), [&] {
      auto* f = fMain->findChild<TLoginForm*>();
      ASSERT_NE(f, nullptr);
      Fill(*f, name, kPassword);
      f->LoginButton()->click();
    });
    ClientHooks().Login();
    ASSERT_TRUE(ran);
    ASSERT_EQ(_UserId, id);
  }

  // kate's text in each window that sends one, written (an edit of her post left as it was),
  // with where it goes: a reply, an edit, a new topic, a new message, an answer to a message.
  struct TKatesText {
    const char* kind;
    std::function<TChildForm*()> write;
    std::string path;
  };
  std::vector<TKatesText> KatesTexts() {
    auto pane = [](QWidget* w) { return static_cast<TThreadViewForm*>(w)->ReplyPane(); };
    return {
        {"a reply",
         [this, pane] {
           TThreadViewForm* w = OpenKatesThread();
           pane(w)->Editor()->setPlainText(QStringLiteral("kate-draft"));
           return w;
         },
         "/forum/index.php"},
        {"an edit of her post",
         [this, pane] {
           TThreadViewForm* w = OpenKatesThread();
           pane(w)->Action("idmEditPost")->trigger();  // F4
           EXPECT_TRUE(pane(w)->State().EditMode());
           return w;
         },
         "/forum/edit.php"},
        {"a new topic",
         [] {
           TCreateThreadForm* w = OpenNewTopicWindow("5", S("Общий форум"_cp));
           w->SubjectEdit()->setText(QStringLiteral("kate-title"));
           w->Editor()->setPlainText(QStringLiteral("kate-topic-text"));
           return w;
         },
         "/forum/new.php"},
        {"a new message",
         [] {
           TPrivateMessageForm* w = WritePrivateMessage("Ann", "T");
           w->Editor()->setPlainText(QStringLiteral("kate-message"));
           return w;
         },
         "/forum/index.php"},
        {"an answer to a message", [] { return AnswerAnnsMessage(); }, "/forum/index.php"},
    };
  }
  // Its send button clicked.
  static void ClickSend(TChildForm* w) {
    for (QPushButton* b : w->findChildren<QPushButton*>())
      if (b->objectName() == QStringLiteral("Button1") && b->isVisibleTo(w)) b->click();
  }

  // An answer to Ann's message "For kate" shown, with "kate-answer" typed.
  static TPrivateMessageForm* AnswerAnnsMessage() {
    TPrivateMessage secret;
    secret.SetMsgId(1001);
    secret.SetMsgFolder("in");
    secret.SetMsgSubject("For kate");
    secret.SetAuthorNick("Ann");
    secret.SetMsgText("kate-secret");
    TPrivateMessageForm* w = NewPrivateMessageWindow();
    w->MakeReply("Ann", secret);
    w->show();
    w->Editor()->setPlainText(QStringLiteral("kate-answer"));
    return w;
  }

  static std::string MemberOf(const Request& r) {
    std::string id;
    inet::CookieValue(r.Header("Cookie"), "member_id", id);
    return id;
  }
  // The requests that carried a member's cookie.
  std::vector<Request> RequestsOf(const std::string& id) const {
    std::vector<Request> out;
    for (const Request& r : srv.Requests())
      if (MemberOf(r) == id) out.push_back(r);
    return out;
  }

  QPointer<TThreadViewForm> fThreadWindow;
  std::string fKatesTitle;
};

const fixtures::FxPM kOlgasMessage{1001, "1600000101", "Olga only", 7, "Ann", 11, "olga", "in", "for olga"};

// The mail check of the member before waits for its list when the next one logs in. The list
// arrives while he is greeted: the check goes no further, with his cookie or the new one.
TEST_F(MemberAfterMemberTest, AMailCheckUnderWayGoesNoFurtherOnceTheNextMemberIsLetIn) {
  for (const bool page : {false, true}) {
    SCOPED_TRACE(page ? "the forum's page" : "the welcome box");
    LogIn("olga", "11");
    Reply held = Reply::Text(fixtures::PMListReply({kOlgasMessage}));
    held.hold = true;
    srv.Route("GET", "/pm.php", "list=", held);
    srv.Route("GET", "/pm.php", "read=", Reply::Text(fixtures::PMMessageReply(kOlgasMessage)));
    srv.Route("GET", "/pm.php", "mkread=", Reply::Text(""));
    srv.ClearRequests();
    GetPMProgress()->DownloadNews(false);
    ASSERT_TRUE(PumpUntil([this] { return srv.RequestCount() == 1; }));

    LogIn("jack", "22", page, [this] {
      srv.ReleaseHeld();
      EXPECT_TRUE(PumpUntil([] { return !GetPMProgress()->IsBusy() && HTTPWaitForWorkers(0); }));
    });
    std::vector<std::string> asked;
    for (const Request& r : srv.Requests())
      if (r.path == "/pm.php") asked.push_back(r.query + " as " + MemberOf(r));
    EXPECT_EQ(asked, std::vector<std::string>{"list=1 as 11"});
    std::string cookies;
    ASSERT_TRUE(inet::GetCookie(srv.BaseUrl() + "/", cookies));
    EXPECT_EQ(testsupport::SortedCookies(cookies), "member_id=22; pass_hash=h22; session_id=s22");
  }
}

// A reply of the member before waits in a thread window behind the thread's update when the
// next one logs in. The update ends while he is greeted: the reply is not posted.
TEST_F(MemberAfterMemberTest, AReplyQueuedBehindAnUpdateIsNotPostedUnderTheNextMember) {
  LogIn("olga", "11");
  auth_key = "KEY11";
  TThreadDataSource* ds = GetGlobalProvider()->GetThreadDataSource("77");
  ds->SetForumID("5");
  TPostData first;
  first.SetPostID("1001");
  ds->AddPostData(first);
  fixtures::FxPost post;
  post.id = "1001";
  post.title = "Trip";
  post.author = "Petya";
  post.authorId = "9";
  post.timeStamp = "1600000000";
  post.text = "first";
  const std::string update = fixtures::PostContentReply(post, "77", "5", "Desc");
  Reply held = Reply::Text(update);
  held.hold = true;
  srv.Route("GET", "/s1.php", held);
  srv.Route("POST", "/forum/index.php", Reply::Text(kEmptyPage));
  srv.ClearRequests();
  TThreadViewForm::JobTimerInterval = 20;
  fThreadWindow = new TThreadViewForm;
  fThreadWindow->show();
  fThreadWindow->Init(ds, "1001");
  ASSERT_TRUE(ds->IsBusy());
  TReplyPane* pane = fThreadWindow->ReplyPane();
  pane->Editor()->setPlainText(QStringLiteral("queued by olga"));
  pane->SendButton()->click();
  ASSERT_TRUE(PumpUntil([this] { return srv.RequestCount() == 1; }));
  ASSERT_TRUE(pane->IsSending());

  LogIn("jack", "22", false, [&] {
    srv.Route("GET", "/s1.php", Reply::Text(update));
    srv.ReleaseHeld();
    EXPECT_TRUE(PumpUntil([&] {
      return !ds->IsBusy() && !fThreadWindow->IsLoading() && !pane->IsSending() && HTTPWaitForWorkers(0);
    }));
  });
  for (const Request& r : Posts()) EXPECT_NE(r.path, "/forum/index.php") << "a reply posted as " << MemberOf(r);
  ASSERT_FALSE(RequestsOf("11").empty());
  EXPECT_EQ(RequestsOf("11")[0].path, "/s1.php");
}

// What a thread window does for a member ends with his session: a send of kate's that finishes
// after jack's login, or a block of her read-ahead under way then, is followed by no request of
// the window (no refresh, no next block) under jack's cookies. The window asks the forum again
// when jack asks it to (F5), as a request of his own.
TEST_F(MemberAfterMemberTest, AThreadWindowsJobsOfTheMemberBeforeAskNothingUnderTheNextMember) {
  auto fx = [](int id, const std::string& author, const std::string& text) {
    fixtures::FxPost p;
    p.id = std::to_string(id);
    p.title = "Trip";
    p.author = author;
    p.authorId = author == "kate" ? "11" : "9";
    p.timeStamp = std::to_string(1600000000 + id);
    p.text = text;
    return p;
  };
  struct Case {
    const char* kind;
    const char* thread;
    int laterPosts;  // headers after the first post, whose texts read-ahead fetches in blocks
    bool sending;    // kate's reply is on its way at the login; else a block of read-ahead
  };
  const Case cases[] = {{"a send", "77", 0, true}, {"read-ahead", "78", 40, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    LogIn("kate", "11");
    auth_key = "KEY11";
    TThreadDataSource* ds = GetGlobalProvider()->GetThreadDataSource(c.thread);
    ds->SetForumID("5");
    TPostData first;
    first.SetPostID("1001");
    ds->AddPostData(first);
    std::vector<fixtures::FxPost> later;
    for (int i = 0; i < c.laterPosts; ++i) later.push_back(fx(1002 + i, "Petya", "later " + std::to_string(i)));
    srv.Route("GET", "/s1.php", Reply::Text(fixtures::PostContentReply(fx(1001, "Petya", "first"), c.thread, "5",
                                                                       "Desc", &later)));
    Reply block = Reply::Text(fixtures::PostBlockReply(
        std::vector<fixtures::FxPost>(later.begin(), later.begin() + std::min<std::size_t>(later.size(), 30))));
    block.hold = !c.sending;
    srv.Route("GET", "/bk.php", block);
    Reply answer = Reply::Text(kEmptyPage);
    answer.hold = c.sending;
    srv.Route("POST", "/forum/index.php", answer);
    srv.ClearRequests();

    TThreadViewForm::JobTimerInterval = 20;
    fThreadWindow = new TThreadViewForm;
    fThreadWindow->show();
    fThreadWindow->Init(ds, "1001");
    TReplyPane* pane = fThreadWindow->ReplyPane();
    auto idle = [&] {
      return !ds->IsBusy() && !fThreadWindow->IsLoading() && !fThreadWindow->WaitTimerEnabled() &&
             !pane->IsSending() && HTTPWaitForWorkers(0);
    };
    if (c.sending) {
      ASSERT_TRUE(PumpUntil(idle));
      pane->Editor()->setPlainText(QStringLiteral("sent by kate"));
      pane->SendButton()->click();
      ASSERT_TRUE(PumpUntil([&] { return pane->IsPosting() && Posts().size() == 1; }));
    } else {
      ASSERT_TRUE(PumpUntil([&] { return srv.Requests("GET").size() == 2 && ds->IsBusy(); }));
      ASSERT_EQ(srv.Requests("GET")[1].path, "/bk.php");
    }
    const std::size_t before = srv.Requests().size();

    LogIn("jack", "22");
    // Answered once jack's cookies are in force; kate's reply now stands in the thread.
    later.push_back(fx(1002 + c.laterPosts, "kate", "sent by kate"));
    srv.Route("GET", "/s1.php", Reply::Text(fixtures::PostContentReply(fx(1001, "Petya", "first"), c.thread, "5",
                                                                       "Desc", &later)));
    srv.Route("GET", "/bk.php", Reply::Text(fixtures::PostBlockReply(later)));
    srv.ReleaseHeld();
    if (c.sending) {
      // The notice of the send, in the pane that kate's unsent text may keep out of sight.
      ASSERT_TRUE(PumpUntil([&] { return !pane->IsSending() && !pane->SentNotice()->isHidden(); }));
    }
    ASSERT_TRUE(PumpUntil(idle));
    const std::vector<Request> all = srv.Requests();
    for (std::size_t i = before; i < all.size(); ++i)
      if (all[i].path == "/s1.php" || all[i].path == "/bk.php" || all[i].path == "/forum/index.php")
        ADD_FAILURE() << all[i].method << " " << all[i].path << "?" << all[i].query << " as " << MemberOf(all[i]);
    if (c.sending) {
      ASSERT_EQ(Posts().size(), 2u);  // her reply, jack's login
      EXPECT_EQ(Posts()[0].path, "/forum/index.php");
      EXPECT_EQ(MemberOf(Posts()[0]), "11");
    }

    // F5: jack's own refresh, which brings kate's reply.
    srv.ClearRequests();
    fThreadWindow->MenuItem("N2")->trigger();
    ASSERT_TRUE(PumpUntil(idle));
    std::vector<Request> asked;
    for (const Request& r : srv.Requests())
      if (r.path == "/s1.php" || r.path == "/bk.php") asked.push_back(r);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0].path, "/s1.php");
    for (const Request& r : asked) EXPECT_EQ(MemberOf(r), "22") << r.path << "?" << r.query;
    int i = -1;
    EXPECT_NE(ds->FindPost(std::to_string(1002 + c.laterPosts), i), nullptr);
    delete fThreadWindow.data();
    srv.ClearRequests();
  }
}

// The file choosers remember the last folder for the run, but not across a login: kate saved
// her message in a folder of hers; jack's choosers open where they would in a new run (the
// home folder), not among her files.
TEST_F(MemberAfterMemberTest, TheFileChoosersForgetTheFolderOfTheMemberBefore) {
  const QString home = QString::fromStdString(fDir) + "home", kates = QString::fromStdString(fDir) + "kate-files";
  for (const QString& d : {home, kates}) ASSERT_TRUE(QDir().mkpath(d));
  const QByteArray oldHome = qgetenv("HOME");
  qputenv("HOME", home.toLocal8Bit());
  dialogs::ForgetLastFolder();
  dialogs::QtDialogs qt;
  // The next chooser: where it opens, then it is answered with pick (cancelled when empty).
  QString opened;
  auto answer = [&opened](const QString& pick) {
    opened.clear();
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, &opened, pick] {
      auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!d) return;
      timer->stop();
      timer->deleteLater();
      opened = d->directory().absolutePath();
      if (pick.isEmpty()) {
        d->reject();
      } else {
        d->selectFile(pick);
        static_cast<QDialog*>(d)->accept();
      }
    });
    timer->start();
  };
  dialogs::FileRequest save;
  save.defaultExt = "htm";
  save.filter = S("HTML (*.htm)|*.htm;*.html"_cp);
  save.overwritePrompt = true;
  const std::function<bool(const QString&)> choosers[] = {
      [&](const QString& pick) {
        std::string file;
        answer(pick);
        return qt.SaveFile(save, file);
      },
      [&](const QString& pick) {
        std::string folder;
        answer(pick);
        return qt.ChooseFolder(S("Выберите каталог"_cp), folder);
      },
  };
  for (const char* kind : {"a file", "a folder"}) {
    SCOPED_TRACE(kind);
    const auto& choose = choosers[std::string(kind) == "a file" ? 0 : 1];
    LogIn("kate", "11");
    save.fileName = "Kate's subject.htm";
    ASSERT_TRUE(choose(std::string(kind) == "a file" ? kates + "/Kate's subject.htm" : kates));
    std::ofstream((kates + "/Kate's subject.htm").toStdString()) << "kate's message";
    EXPECT_FALSE(choose({}));
    EXPECT_EQ(opened.toStdString(), kates.toStdString()) << "remembered for the member";

    LogIn("jack", "22");
    save.fileName = "Jack's subject.htm";
    EXPECT_FALSE(choose({}));
    EXPECT_EQ(opened.toStdString(), home.toStdString());
  }
  dialogs::ForgetLastFolder();
  qputenv("HOME", oldHome);
}

// A member looked up before he joined the forum left a profile with nothing in it: his login
// asks for it again, so that his posting key can be computed from it.
TEST_F(MemberAfterMemberTest, AProfileLookedUpBeforeTheMemberJoinedIsAskedForAgainAtHisLogin) {
  mainUrls.Script3URL = srv.BaseUrl() + "/s3.php";
  TUserList& users = GetGlobalProvider()->UserList();
  // Looked up while there was no such member: the forum says so.
  srv.Route("GET", "/s3.php", Reply::Text(S("<html><body>Пользователь не найден</body></html>"_cp)));
  users.RequestUser("kate", true);
  ASSERT_TRUE(PumpUntil([&] { return srv.RequestCount() > 0 && !users.RequestItem() && users.QueueCount() == 0; }));
  fixtures::FxProfile profile;
  profile.userId = "11";
  profile.regDate = "1600000000";
  srv.Route("GET", "/s3.php", Reply::Text(fixtures::ProfileReply(profile)));
  LogIn("kate", "11");
  ASSERT_TRUE(PumpUntil([] {
    const TUserData* u = GetGlobalProvider()->UserList().UserData("kate");
    return u && !u->RegistrationDate().empty();
  }));
  dialogs::ScriptedDialogs dlg;
  dlg.AnswerInput(true, "demo@example.org");
  fMain->MenuItem("idmCalcAuthKey")->trigger();
  EXPECT_EQ(dlg.Last().text, S("Ключ безопасности сохранён."_cp));
  EXPECT_FALSE(auth_key.empty());
}

// Whether the user can bring c into sight: nothing between it and the window is hidden, but
// for the pages of a tab control.
bool Reachable(const QWidget* c, const QWidget* window) {
  for (; c && c != window; c = c->parentWidget())
    if (c->isHidden() && !qobject_cast<const QStackedWidget*>(c->parentWidget())) return false;
  return true;
}

// What a window shows of itself: its caption and the text of every widget the user can see,
// the page of a viewer included (cp1251).
std::string ShownText(QWidget* w) {
  std::string out = toCp(w->windowTitle()) + "\n";
  for (QWidget* c : w->findChildren<QWidget*>()) {
    if (!Reachable(c, w)) continue;
    out += toCp(c->toolTip()) + "\n";
    if (auto* e = qobject_cast<QLineEdit*>(c)) out += toCp(e->text());
    else if (auto* p = qobject_cast<QPlainTextEdit*>(c)) out += toCp(p->toPlainText());
    else if (auto* l = qobject_cast<QLabel*>(c)) out += toCp(l->text());
    else if (auto* b = qobject_cast<QAbstractButton*>(c)) out += toCp(b->text());
    else if (auto* h = qobject_cast<THtmlPane*>(c)) {
      h->SelectAll();
      out += h->SelText();
    } else if (auto* t = qobject_cast<QTreeWidget*>(c)) {
      for (int i = 0; i < t->topLevelItemCount(); ++i) out += toCp(t->topLevelItem(i)->text(0)) + "\n";
    }
    out += "\n";
  }
  return out;
}

// Text a member typed and did not send is his alone, in every window that holds such text. While
// another member is logged in nothing of it shows (the widgets, the caption, the tab, the close
// and exit questions name it by its member), and no key sends or changes it; his next login
// brings all of it back, and it goes out under his name.
TEST_F(MemberAfterMemberTest, AMembersUnsentTextIsHisAloneInEveryWindowThatHoldsIt) {
  ServeKatesThread(S("Поход в следующие выходные"_cp));
  const std::string file = AcceptFormsAndMakeKatesFile();

  auto threadWindow = [this] { return OpenKatesThread(); };
  auto pane = [](QWidget* w) { return static_cast<TThreadViewForm*>(w)->ReplyPane(); };
  auto clickSend = [](QAbstractButton* b) { b->click(); };
  auto ctrlEnter = [](QWidget* editor) { QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier); };

  struct Row {
    const char* kind;
    std::function<TChildForm*()> write;  // kate opens the window and writes
    std::function<void(TChildForm*)> keys;  // what the next member presses there
    std::function<void(TChildForm*)> send;  // kate sends
    std::string path;                       // where it goes
    std::vector<std::string> words;         // kate's, none of which the next member may see
    std::string named;                      // how the questions name it
    bool withFile = false;                  // a file chosen beside the text, named with it
  };
  const Row rows[] = {
      {"a reply with a file",
       [&] {
         TThreadViewForm* w = threadWindow();
         pane(w)->Editor()->setPlainText(QStringLiteral("kate-draft"));
         pane(w)->State().SetAttachedFile(file);
         return w;
       },
       [&](TChildForm* w) {
         clickSend(pane(w)->SendButton());
         ctrlEnter(pane(w)->Editor());
         pane(w)->Action("idmEditPost")->trigger();     // F4
         pane(w)->Action("idmRestoreReply")->trigger();  // Ctrl+Alt+Z
         pane(w)->Action("idpQuoteAll")->trigger();
         EXPECT_EQ(pane(w)->Editor()->toPlainText(), QStringLiteral("kate-draft"));
         EXPECT_FALSE(pane(w)->State().EditMode());
       },
       [&](TChildForm* w) { clickSend(pane(w)->SendButton()); }, "/forum/index.php",
       {"kate-draft", "kate-file"}, S("Ответ пользователя kate в теме"_cp), true},
      {"an edit of her post",
       [&] {
         TThreadViewForm* w = threadWindow();
         pane(w)->Action("idmEditPost")->trigger();  // F4
         EXPECT_TRUE(pane(w)->State().EditMode());
         pane(w)->Editor()->setPlainText(QStringLiteral("Let us go, kate-edit"));
         return w;
       },
       [&](TChildForm* w) {
         pane(w)->Action("idmEditPost")->trigger();
         clickSend(pane(w)->SendButton());
         EXPECT_TRUE(pane(w)->State().EditMode());
         EXPECT_EQ(pane(w)->Editor()->toPlainText(), QStringLiteral("Let us go, kate-edit"));
       },
       [&](TChildForm* w) { clickSend(pane(w)->SendButton()); }, "/forum/edit.php", {"kate-edit"},
       S("Правка поста пользователя kate в теме"_cp)},
      {"a new topic with a poll",
       [&] {
         TCreateThreadForm* w = OpenNewTopicWindow("5", S("Общий форум"_cp));
         w->SubjectEdit()->setText(QStringLiteral("kate-title"));
         w->DescriptionEdit()->setText(QStringLiteral("kate-desc"));
         w->Editor()->setPlainText(QStringLiteral("kate-topic-text"));
         w->QuestionEdit()->setText(QStringLiteral("kate-question"));
         w->NewAnswerEdit()->setText(QStringLiteral("kate-option"));
         w->btnAddAnswerClick();
         return w;
       },
       [&](TChildForm* f) {
         auto* w = static_cast<TCreateThreadForm*>(f);
         clickSend(w->SendButton());
         ctrlEnter(w->Editor());
         w->btnDeleteClick();
         EXPECT_EQ(w->Answers(), std::vector<std::string>{"kate-option"});
       },
       [&](TChildForm* f) { clickSend(static_cast<TCreateThreadForm*>(f)->SendButton()); }, "/forum/new.php",
       {"kate-title", "kate-desc", "kate-topic-text", "kate-question", "kate-option"},
       S("Тема пользователя kate не отправлена."_cp)},
      {"a new message",
       [&] {
         TPrivateMessageForm* w = WritePrivateMessage("Ann");
         QTest::keyClicks(w->SubjectEdit(), QStringLiteral("kate-subject"));
         w->Editor()->setPlainText(QStringLiteral("kate-message"));
         return w;
       },
       [&](TChildForm* f) {
         auto* w = static_cast<TPrivateMessageForm*>(f);
         clickSend(w->SendButton());
         ctrlEnter(w->Editor());
       },
       [&](TChildForm* f) { clickSend(static_cast<TPrivateMessageForm*>(f)->SendButton()); }, "/forum/index.php",
       {"kate-subject", "kate-message"}, S("Сообщение пользователя kate не отправлено."_cp)},
      {"an answer quoting her message",
       [&] {
         TPrivateMessage secret;
         secret.SetMsgId(1001);
         secret.SetMsgFolder("in");
         secret.SetMsgSubject(S("Секрет для kate"_cp));
         secret.SetAuthorNick("Ann");
         secret.SetMsgText("kate-secret");
         TPrivateMessageForm* w = NewPrivateMessageWindow();
         w->ShowPM(secret);
         w->show();
         w->idmReplyClick();  // Ctrl+R
         w->idpQuoteAllClick();
         w->Editor()->appendPlainText(QStringLiteral("kate-answer"));
         return w;
       },
       [&](TChildForm* f) {
         auto* w = static_cast<TPrivateMessageForm*>(f);
         w->idmReplyClick();
         w->idpQuoteAllClick();
         clickSend(w->SendButton());
         ctrlEnter(w->Editor());
       },
       [&](TChildForm* f) { clickSend(static_cast<TPrivateMessageForm*>(f)->SendButton()); }, "/forum/index.php",
       {"kate-secret", "kate-answer", S("Секрет"_cp)}, S("Ответ пользователя kate на личное сообщение не отправлен."_cp)},
  };
  dialogs::ScriptedDialogs outer;  // a box nobody expects does not hold the test
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    LogIn("kate", "11");
    fMain->SaveAuthKey("KEY11");
    QPointer<TChildForm> w = row.write();
    ASSERT_TRUE(w);
    auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget());
    ASSERT_NE(sub, nullptr);
    const std::string mine = ShownText(w);
    for (const std::string& word : row.words)
      if (word != "kate-file") {
        ASSERT_NE(mine.find(word), std::string::npos) << word;
      }
    auto tabs = [this] {
      std::string all;
      for (int i = 0; i < fMain->TabBar()->count(); ++i)
        all += toCp(fMain->TabBar()->tabText(i)) + toCp(fMain->TabBar()->tabToolTip(i)) + "\n";
      return all;
    };

    LogIn("jack", "22");
    fMain->SaveAuthKey("KEY22");
    srv.ClearRequests();
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->TextHeld());
    dialogs::ScriptedDialogs dlg;
    row.keys(w);
    // The send path itself, as a command that forgot to ask would take it: nothing goes, the
    // user is told whose the text is.
    const std::size_t beforeDirect = dlg.Asked().size();
    if (auto* t = qobject_cast<TThreadViewForm*>(w)) {
      t->ReplyPane()->SendReply();
      EXPECT_TRUE(PumpUntil([&] { return !t->ReplyPane()->IsSending() && HTTPWaitForWorkers(0); }));
    } else if (auto* topic = qobject_cast<TCreateThreadForm*>(w)) {
      topic->DoPostReply();
    } else if (auto* pm = qobject_cast<TPrivateMessageForm*>(w)) {
      pm->DoPostReply();
    }
    ASSERT_TRUE(w);
    EXPECT_TRUE(srv.Requests("POST").empty()) << "sent under the next member";
    EXPECT_EQ(dlg.Asked().size(), beforeDirect + 1);
    if (dlg.Asked().size() > beforeDirect) {
      EXPECT_EQ(dlg.Last().text, TChildForm::HeldTextNote("kate", {true, row.withFile}));
    }
    // The window's own keys still reach it: Ctrl+W asks, from wherever the focus is.
    fMain->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(fMain.get()));
    fMain->ActivateChild(w);
    EXPECT_TRUE(PumpUntil([&] { return w->isAncestorOf(QApplication::focusWidget()); }));
    QWidget* focus = QApplication::focusWidget();
    const std::size_t asked = dlg.Asked().size();
    QTest::keyClick(focus ? focus : w.data(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(dlg.Asked().size(), asked + 1);
    ASSERT_TRUE(w);
    // The questions before it is thrown away: "Нет" keeps it.
    sub->close();
    ASSERT_TRUE(w);
    fMain->close();
    ASSERT_TRUE(fMain->isVisible());
    ASSERT_GE(dlg.Asked().size(), 2u);
    const std::string closeQuestion = dlg.Asked()[dlg.Asked().size() - 2].text;
    const std::string exitQuestion = dlg.Last().text;
    EXPECT_EQ(closeQuestion.rfind(row.named, 0), 0u) << closeQuestion;
    EXPECT_EQ(exitQuestion.rfind(row.named, 0), 0u) << exitQuestion;
    const std::string shown = ShownText(w) + tabs() + toCp(sub->windowTitle());
    EXPECT_NE(shown.find(TChildForm::HeldTextNote("kate", {true, row.withFile})), std::string::npos);
    for (const std::string& word : row.words) {
      EXPECT_EQ(shown.find(word), std::string::npos) << word << " in\n" << shown;
      for (const auto& asked : dlg.Asked()) EXPECT_EQ(asked.text.find(word), std::string::npos) << asked.text;
    }
    EXPECT_TRUE(srv.Requests("POST").empty());

    // Kate again: all of it is back, with the focus in its editor, and it goes out as hers.
    LogIn("kate", "11");
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->TextHeld());
    // The window's focus, which it has whenever it is in front (no window is active here after
    // the login box has closed).
    EXPECT_TRUE(qobject_cast<QPlainTextEdit*>(w->focusWidget()));
    const std::string back = ShownText(w);
    for (const std::string& word : row.words)
      if (word != "kate-file") {
        EXPECT_NE(back.find(word), std::string::npos) << word;
      }
    srv.ClearRequests();
    row.send(w);
    ASSERT_TRUE(PumpUntil([&] { return !Posts().empty() && HTTPWaitForWorkers(0); }));
    ASSERT_EQ(Posts().size(), 1u);
    const Request sent = Posts()[0];
    EXPECT_EQ(sent.path, row.path);
    EXPECT_EQ(MemberOf(sent), "11");
    for (const std::string& word : row.words)
      if (word != S("Секрет"_cp)) {
        EXPECT_NE(sent.body.find(word), std::string::npos) << word;
      }
    if (w) {
      sub->close();
      ASSERT_TRUE(PumpUntil([&] { return w.isNull(); }));
    }
  }

  // Several such windows at once, gone through as tabs: while another member is logged in the
  // focus never enters the hidden text (keys would reach it), and once the text is back each
  // window's editor takes the focus at its next activation.
  LogIn("kate", "11");
  std::vector<QPointer<TChildForm>> all;
  for (const Row& row : rows)
    if (row.path != "/forum/edit.php") all.push_back(row.write());
  auto editorOf = [](QWidget* w) { return w->findChild<QPlainTextEdit*>(QStringLiteral("RichEdit1")); };
  auto focusIn = [](QWidget* w) { return w->isAncestorOf(QApplication::focusWidget()); };
  fMain->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(fMain.get()));
  for (auto& w : all) {
    fMain->ActivateChild(w);
    ASSERT_TRUE(PumpUntil([&] { return focusIn(w); }));
    editorOf(w)->setFocus();
  }
  LogIn("jack", "22");
  fMain->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(fMain.get()));
  for (auto& w : all) {
    SCOPED_TRACE(toCp(w->windowTitle()));
    fMain->ActivateChild(w);
    // In sight (the thread window's own list and buttons, or the note), never the hidden editor.
    EXPECT_TRUE(PumpUntil([&] {
      QWidget* f = QApplication::focusWidget();
      return focusIn(w) && f->isVisibleTo(w) && f != editorOf(w);
    }));
  }
  // Kate again, with the new topic in front: its editor has the focus when the login is over,
  // the others' at their next activation.
  fMain->ActivateChild(all[1]);
  LogIn("kate", "11");
  fMain->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(fMain.get()));
  EXPECT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == editorOf(all[1]); }));
  for (auto& w : all) {
    if (w == all[1]) continue;
    SCOPED_TRACE(toCp(w->windowTitle()));
    fMain->ActivateChild(w);
    EXPECT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == editorOf(w); }));
  }
}

// Answers every message box with OK and notes, for each, whether the window was in sight then
// holding its text.
class WatchingDialogs : public dialogs::ScriptedDialogs {
 public:
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
    heldAtBox.push_back(window && window->isVisible() && window->TextHeld());
    return ScriptedDialogs::MessageBox(text, caption, flags);
  }
  QPointer<TChildForm> window;
  std::vector<bool> heldAtBox;
};

// A member's text on its way when the next member logs in goes out as his. Until the forum has
// taken it the window holds it, named as being sent; then the window is no longer held, says
// whose text went out, and is the logged-in member's to use.
TEST_F(MemberAfterMemberTest, AMembersTextOnItsWayAtALoginGoesOutAsHisAndFreesItsWindow) {
  ServeKatesThread(S("Поход"_cp));
  auto pane = [](QWidget* w) { return static_cast<TThreadViewForm*>(w)->ReplyPane(); };
  // What was posted to the forum but the logins.
  auto Sent = [this] {
    std::vector<Request> out;
    for (const Request& r : Posts())
      if (r.path != "/forum/login.php") out.push_back(r);
    return out;
  };
  struct Row {
    std::string underWay;  // how the held window names it meanwhile
    std::string caption;   // its caption meanwhile, where the caption is made of the text
    std::string told;      // what the window or its box says once it went out
  };
  const std::vector<TKatesText> texts = KatesTexts();
  const Row rows[] = {
      {S("Ответ пользователя kate в теме «Поход» отправляется."_cp), "", S("Ответ пользователя kate отправлен."_cp)},
      {S("Правка поста пользователя kate в теме «Поход» сохраняется."_cp), "",
       S("Правка поста пользователя kate сохранена."_cp)},
      {S("Тема пользователя kate отправляется."_cp), S("kate: тема отправляется"_cp),
       S("Тема пользователя kate создана."_cp)},
      {S("Сообщение пользователя kate отправляется."_cp), S("kate: сообщение отправляется"_cp),
       S("Сообщение пользователя kate отправлено."_cp)},
      {S("Ответ пользователя kate на личное сообщение отправляется."_cp), S("kate: ответ отправляется"_cp),
       S("Ответ пользователя kate на личное сообщение отправлен."_cp)},
  };
  ASSERT_EQ(texts.size(), std::size(rows));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const TKatesText& text = texts[i];
    const Row& row = rows[i];
    SCOPED_TRACE(text.kind);
    LogIn("kate", "11");
    fMain->SaveAuthKey("KEY11");
    QPointer<TChildForm> w = text.write();
    ASSERT_TRUE(w);
    Reply held = Reply::Text(kEmptyPage);
    held.hold = true;
    srv.Route("POST", text.path, held);
    srv.ClearRequests();
    WatchingDialogs dlg;
    dlg.window = w;
    ClickSend(w);
    ASSERT_TRUE(PumpUntil([&] { return Sent().size() == 1; }));

    LogIn("jack", "22");
    fMain->SaveAuthKey("KEY22");
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->TextHeld());
    EXPECT_EQ(w->UnsentText().Note, row.underWay);
    // What the window shows in the text's place says so too: it is not waiting for her.
    ASSERT_NE(w->HeldNote(), nullptr);
    EXPECT_TRUE(w->HeldNote()->isVisibleTo(w));
    EXPECT_EQ(toCp(w->HeldNote()->text()), row.underWay);
    if (!row.caption.empty()) {
      EXPECT_EQ(toCp(w->windowTitle()), row.caption);
    }
    const std::size_t boxes = dlg.Asked().size();
    srv.ReleaseHeld();
    auto* t = qobject_cast<TThreadViewForm*>(w);
    if (t) {
      ASSERT_TRUE(PumpUntil([&] { return !pane(t)->IsSending(); }));
      EXPECT_FALSE(t->TextHeld());
      EXPECT_TRUE(pane(t)->SentNotice()->isVisibleTo(t));
      ASSERT_NE(pane(t)->SentNotice()->findChild<QLabel*>(), nullptr);
      EXPECT_EQ(toCp(pane(t)->SentNotice()->findChild<QLabel*>()->text()), row.told);
      EXPECT_EQ(dlg.Asked().size(), boxes);
    } else {
      // Its box names her, over a window that no longer says her text is unsent; then it goes.
      ASSERT_TRUE(PumpUntil([&] { return w.isNull() && dlg.Asked().size() > boxes; }));
      EXPECT_EQ(dlg.Last().text, row.told);
      EXPECT_FALSE(dlg.heldAtBox.back());
    }
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].path, text.path);
    EXPECT_EQ(MemberOf(Sent()[0]), "11");

    if (t) {
      // Jack's to use at once: his reply goes as his.
      srv.Route("POST", "/forum/index.php", Reply::Text(kEmptyPage));
      ASSERT_TRUE(PumpUntil([&] { return !t->IsLoading() && HTTPWaitForWorkers(0); }));
      pane(t)->NoticeOkButton()->click();
      QTest::keyClicks(pane(t)->Editor(), QStringLiteral("jack-reply"));
      pane(t)->SendButton()->click();
      ASSERT_TRUE(PumpUntil([&] { return !pane(t)->IsSending() && Sent().size() == 2; }));
      EXPECT_EQ(Sent()[1].path, "/forum/index.php");
      EXPECT_EQ(MemberOf(Sent()[1]), "22");
      EXPECT_NE(Sent()[1].body.find("jack-reply"), std::string::npos);
      ASSERT_TRUE(PumpUntil([&] { return !t->IsLoading() && HTTPWaitForWorkers(0); }));
      auto* sub = qobject_cast<QMdiSubWindow*>(t->parentWidget());
      ASSERT_NE(sub, nullptr);
      sub->close();
      ASSERT_TRUE(PumpUntil([&] { return w.isNull(); }));
    }
  }
}

// A member's send that fails after the next member has logged in: the box the next member sees
// names whose it was and what was sent, as the note of its success would; its text stays his.
TEST_F(MemberAfterMemberTest, AFailedSendOfTheMemberBeforeIsToldAsHis) {
  ServeKatesThread(S("Поход"_cp));
  const std::string serverError = S("Ошибка обращения к серверу. Код 500"_cp);
  const std::string postError = S("При создании новой темы возникла ошибка. Код 500"_cp);
  const std::vector<TKatesText> texts = KatesTexts();
  const std::string told[] = {
      S("Ответ пользователя kate не отправлен.\r\n"_cp) + serverError,
      S("Правка поста пользователя kate не сохранена.\r\n"_cp) + serverError,
      S("Тема пользователя kate не создана.\r\n"_cp) + postError,
      S("Сообщение пользователя kate не отправлено.\r\n"_cp) + postError,
      S("Ответ пользователя kate на личное сообщение не отправлен.\r\n"_cp) + postError,
  };
  ASSERT_EQ(texts.size(), std::size(told));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i].kind);
    LogIn("kate", "11");
    fMain->SaveAuthKey("KEY11");
    QPointer<TChildForm> w = texts[i].write();
    ASSERT_TRUE(w);
    Reply failing = Reply::Status(500);
    failing.hold = true;
    srv.Route("POST", texts[i].path, failing);
    srv.ClearRequests();
    dialogs::ScriptedDialogs dlg;
    ClickSend(w);
    ASSERT_TRUE(PumpUntil([&] { return !srv.Requests("POST").empty(); }));

    LogIn("jack", "22");
    ASSERT_TRUE(w);
    const std::size_t boxes = dlg.Asked().size();
    srv.ReleaseHeld();
    ASSERT_TRUE(PumpUntil([&] { return dlg.Asked().size() > boxes; }));
    EXPECT_EQ(dlg.Last().text, told[i]);
    EXPECT_EQ(dlg.Last().flags, dialogs::MB_OK | dialogs::MB_ICONERROR);
    ASSERT_TRUE(w);

    dlg.AnswerMessage(dialogs::IDYES);  // closed, her text with it
    ASSERT_TRUE(PumpUntil([&] { return HTTPWaitForWorkers(0); }));
    auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget());
    ASSERT_NE(sub, nullptr);
    sub->close();
    ASSERT_TRUE(PumpUntil([&] { return w.isNull(); }));
  }
}

// A file chosen to go with a member's text is his unsent work as the text is, with nothing typed
// beside it, in every window that sends one: the next member's login holds it (nothing he types
// or presses sends it, and the questions before it is thrown away name it as the member's), and
// the member's own login gives it back, to go out as his.
TEST_F(MemberAfterMemberTest, AFileChosenAloneIsItsMembersWorkAsHisTextIs) {
  ServeKatesThread(S("Поход"_cp));
  const std::string file = AcceptFormsAndMakeKatesFile();
  auto threadWindow = [this] { return OpenKatesThread(); };
  auto pane = [](QWidget* w) { return static_cast<TThreadViewForm*>(w)->ReplyPane(); };
  // "Вложение", the file chosen in the file chooser.
  auto chooseFile = [&file](const std::function<void()>& attachClick) {
    dialogs::ScriptedDialogs chooser;
    chooser.AnswerOpenFile(true, file);
    attachClick();
    EXPECT_EQ(chooser.Asked().size(), 1u);
  };
  struct Row {
    const char* kind;
    std::function<TChildForm*()> choose;  // kate opens the window and chooses the file only
    std::function<void(TChildForm*)> send;  // kate, back, sends (typing what the send needs)
    std::string path;
    std::string named;  // how the questions name it
    std::string loss;   // and what they say goes: the file, not a text
    std::string upload;  // the edit form's "editupload"
  };
  const Row rows[] = {
      {"a reply",
       [&] {
         TThreadViewForm* w = threadWindow();
         chooseFile([&] { pane(w)->AttachButtonClick(); });
         return w;
       },
       [&](TChildForm* w) {
         pane(w)->Editor()->setPlainText(QStringLiteral("kate-text"));
         pane(w)->SendButton()->click();
       },
       "/forum/index.php", S("Ответ пользователя kate в теме «Поход» не отправлен."_cp),
       S("Вложение ответа будет потеряно."_cp), "<none>"},
      {"an edit of her post",
       [&] {
         TThreadViewForm* w = threadWindow();
         pane(w)->Action("idmEditPost")->trigger();  // F4, the text left as it was
         EXPECT_TRUE(pane(w)->State().EditMode());
         chooseFile([&] { pane(w)->AttachButtonClick(); });
         return w;
       },
       [&](TChildForm* w) { pane(w)->SendButton()->click(); }, "/forum/edit.php",
       S("Правка поста пользователя kate в теме «Поход» не сохранена."_cp), S("Вложение правки будет потеряно."_cp),
       "new"},
      {"a new topic",
       [&] {
         TCreateThreadForm* w = OpenNewTopicWindow("5", S("Общий форум"_cp));
         chooseFile([&] { w->AttachButtonClick(); });
         return w;
       },
       [&](TChildForm* f) {
         auto* w = static_cast<TCreateThreadForm*>(f);
         w->SubjectEdit()->setText(QStringLiteral("kate-title"));
         w->SendButton()->click();
       },
       "/forum/new.php", S("Тема пользователя kate не отправлена."_cp), S("Вложение темы будет потеряно."_cp),
       "<none>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    LogIn("kate", "11");
    fMain->SaveAuthKey("KEY11");
    QPointer<TChildForm> w = row.choose();
    ASSERT_TRUE(w);
    auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget());
    ASSERT_NE(sub, nullptr);
    auto* attach = w->findChild<QToolButton*>(QStringLiteral("AttachButton"));
    ASSERT_NE(attach, nullptr);
    EXPECT_TRUE(attach->isChecked());

    LogIn("jack", "22");
    fMain->SaveAuthKey("KEY22");
    srv.ClearRequests();
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->TextHeld());
    EXPECT_FALSE(attach->isVisibleTo(w));
    // What the window shows in its place names it as a file.
    ASSERT_NE(w->HeldNote(), nullptr);
    EXPECT_EQ(toCp(w->HeldNote()->text()),
              S("Здесь неотправленное вложение пользователя kate. Оно скрыто, пока на форуме другой пользователь, "
                "и вернётся, когда kate снова войдёт на форум."_cp));
    // Jack writes where the window has the keyboard and sends, by key and by button.
    dialogs::ScriptedDialogs dlg;
    fMain->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(fMain.get()));
    fMain->ActivateChild(w);
    ASSERT_TRUE(PumpUntil([&] { return w->isAncestorOf(QApplication::focusWidget()); }));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("jack reply text"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
    for (QPushButton* b : w->findChildren<QPushButton*>())
      if (b->objectName() == QStringLiteral("Button1")) b->click();
    attach->click();
    PumpUntil([&] { return HTTPWaitForWorkers(0) && !(qobject_cast<TThreadViewForm*>(w) && pane(w)->IsSending()); });
    EXPECT_TRUE(srv.Requests("POST").empty()) << "sent under the next member";
    for (const auto& asked : dlg.Asked()) EXPECT_EQ(asked.kind, dialogs::ScriptedDialogs::Kind::Message);
    // The questions before it is thrown away: "Нет" keeps it.
    const std::size_t before = dlg.Asked().size();
    sub->close();
    ASSERT_TRUE(w);
    fMain->close();
    ASSERT_TRUE(fMain->isVisible());
    ASSERT_EQ(dlg.Asked().size(), before + 2);
    EXPECT_EQ(dlg.Asked()[before].text, row.named + S("\r\nЗакрыть окно? "_cp) + row.loss);
    EXPECT_EQ(dlg.Last().text, row.named + S("\r\nВыйти из программы? "_cp) + row.loss);

    // Kate again: her file is back, and goes out as hers.
    LogIn("kate", "11");
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->TextHeld());
    EXPECT_TRUE(attach->isVisibleTo(w));
    EXPECT_TRUE(attach->isChecked());
    srv.ClearRequests();
    row.send(w);
    ASSERT_TRUE(PumpUntil([&] { return !Posts().empty() && HTTPWaitForWorkers(0); }));
    ASSERT_EQ(Posts().size(), 1u);
    const Request sent = Posts()[0];
    EXPECT_EQ(sent.path, row.path);
    EXPECT_EQ(MemberOf(sent), "11");
    EXPECT_EQ(sent.MultipartField("auth_key"), "KEY11");
    EXPECT_EQ(sent.MultipartField("FILE:FILE_UPLOAD"), "attached by kate");
    EXPECT_EQ(sent.MultipartField("editupload"), row.upload);
    EXPECT_EQ(sent.body.find("jack reply text"), std::string::npos);
    if (w) {
      ASSERT_TRUE(PumpUntil([&] { return !w || !qobject_cast<TThreadViewForm*>(w) || !pane(w)->IsSending(); }));
      if (w) sub->close();
      ASSERT_TRUE(PumpUntil([&] { return w.isNull(); }));
    }
  }
}

// ---------------------------------------------------------------- logout

TEST_F(LoginTest, LogoutFetchesTheLogoutAddressAndClearsTheLoginString) {
  srv.Route("GET", "/forum/logout.php", Reply::Text(kEmptyPage).Header("Set-Cookie", "member_id=0; path=/"));
  THTTPTool::SetJOXCookies(srv.BaseUrl() + "/", "member_id=77\r");
  AuthStr = "member_id=77\r\n";
  dialogs::ScriptedDialogs dlg;
  EXPECT_EQ(RunLogout(nullptr), TLogoutResult::Done);
  ASSERT_EQ(srv.RequestCount(), 1u);
  const Request r = srv.Requests()[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/forum/logout.php");
  EXPECT_NE(r.Header("Cookie").find("member_id=77"), std::string::npos);
  EXPECT_TRUE(AuthStr.empty());
  EXPECT_EQ(LogoutForm, nullptr);
  EXPECT_TRUE(dlg.Asked().empty());

  // Offline nothing is sent.
  GetGlobalProvider()->SetWorkOffline(true);
  AuthStr = "member_id=77\r\n";
  EXPECT_EQ(RunLogout(nullptr), TLogoutResult::Offline);
  EXPECT_EQ(srv.RequestCount(), 1u);
  EXPECT_TRUE(AuthStr.empty());
}

TEST_F(LoginTest, AFailedLogoutIsReported) {
  {
    FakeServer dead;
    mainUrls.LogoutURL = dead.BaseUrl() + "/forum/logout.php";
  }
  dialogs::ScriptedDialogs dlg;
  EXPECT_EQ(RunLogout(nullptr), TLogoutResult::Failed);
  ASSERT_EQ(dlg.Asked().size(), 1u);
  EXPECT_EQ(dlg.Last().text, "Ошибка при завершении сессии работы с форумом"_cp);
  EXPECT_EQ(dlg.Last().flags & dialogs::MB_ICONMASK, dialogs::MB_ICONERROR);
}

TEST_F(LoginTest, ExitNowAbortsTheLogout) {
  Reply held = Reply::Text(kEmptyPage);
  held.hold = true;
  srv.Route("GET", "/forum/logout.php", held);
  for (bool byKey : {false, true}) {
    SCOPED_TRACE(byKey ? "Esc" : "the button");
    srv.ClearRequests();
    dialogs::ScriptedDialogs dlg;
    bool clicked = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (clicked || !LogoutForm || !LogoutForm->isVisible() || srv.RequestCount() == 0) return;
      EXPECT_EQ(LogoutForm->windowTitle(), QStringLiteral("Logout"));
      EXPECT_EQ(toCp(LogoutForm->ExitButton()->text()), "Выйти сейчас"_cp);
      clicked = true;
      if (byKey)
        QTest::keyClick(LogoutForm, Qt::Key_Escape);
      else
        LogoutForm->ExitButton()->click();
    });
    poll.start();
    EXPECT_EQ(RunLogout(nullptr), TLogoutResult::Aborted);
    poll.stop();
    EXPECT_TRUE(clicked);
    EXPECT_EQ(LogoutForm, nullptr);
    srv.ReleaseHeld();
    ASSERT_TRUE(PumpUntil([] { return HTTPWaitForWorkers(0); }));
    EXPECT_TRUE(dlg.Asked().empty());
  }
}

TEST_F(LoginTest, ClosingTheMainWindowEndsALoginThatWasNotRemembered) {
  srv.Route("GET", "/forum/logout.php", Reply::Text(kEmptyPage));
  TForumClientForm& main = MakeMain();
  AuthStr = "member_id=77; path=/\r\n";
  main.SetAuthState(asTempAuth);
  QSignalSpy closed(&main, &TForumClientForm::Closed);
  dialogs::ScriptedDialogs dlg;
  dlg.AnswerMessage(dialogs::IDYES);
  EXPECT_TRUE(main.close());
  EXPECT_EQ(closed.count(), 1);
  ASSERT_EQ(srv.RequestCount(), 1u);
  EXPECT_EQ(srv.Requests()[0].path, "/forum/logout.php");
  EXPECT_TRUE(AuthStr.empty());
  EXPECT_EQ(main.AuthState(), asNone);
}

}  // namespace
