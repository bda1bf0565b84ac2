// The private-message windows: the message window's texts and send, the progress window's
// jobs against the fake forum, the box's order, images and saved pages, and where the
// message files live.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/FileUtil.h"
#include "engine/HTTPTools.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXMarkup.h"
#include "engine/JOXParse.h"
#include "engine/JoxProviderDM.h"
#include "engine/PMTools.h"
#include "platform/Cp1251.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Messages.h"
#include "platform/Rtl.h"
#include "platform/Stream.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/QtText.h"
#include "tests/support/FakeServer.h"
#include "tests/support/ForumFixtures.h"
#include "tests/support/ForumMarkup.h"
#include "tests/support/TestUtil.h"
#include "tests/ui/UiTestUtil.h"
#include "ui/ClientForm.h"
#include "ui/ComposeBar.h"
#include "ui/Dialogs.h"
#include "ui/FormMsgBox.h"
#include "ui/FormPostEdit.h"
#include "ui/FormPrivateMsg.h"
#include "ui/FrmSettings.h"
#include "ui/PMProgressForm.h"
#include "ui/ReplyPane.h"

using fixtures::FxPM;
using testsupport::FakeServer;
using testsupport::MessageWindowCloser;
using testsupport::PumpUntil;
using testsupport::Reply;
using testsupport::Request;
using testsupport::S;

namespace {

// ================================================================ plain logic

TEST(PMLogicTest, SubjectsQuotesAndChecks) {
  EXPECT_EQ(pmmsg::GetreplySubj("Re: hi"), "Re: hi");
  EXPECT_EQ(pmmsg::GetreplySubj("Re:hi"), "Re:hi");
  EXPECT_EQ(pmmsg::GetreplySubj("hi"), "Re: hi");
  EXPECT_EQ(pmmsg::GetreplySubj("re: hi"), "Re: re: hi");
  EXPECT_EQ(pmmsg::NewMessageSubject("Re: t"), "Re: Re: t");
  EXPECT_EQ(pmmsg::NewMessageSubject(""), "");

  EXPECT_EQ(pmmsg::MakeQuoteText(false, "Ann", seFemale, "x"), "[quote]x[/quote]");
  EXPECT_EQ(pmmsg::MakeQuoteText(true, "Ann", seFemale, "x"), S("[quote][b]Ann[/b] написала: x[/quote]"_cp));
  EXPECT_EQ(pmmsg::MakeQuoteText(true, "Bob", seMale, "x"), S("[quote][b]Bob[/b] написал: x[/quote]"_cp));
  EXPECT_EQ(pmmsg::MakeQuoteText(true, "Cid", seUndefined, "x"), "[quote][b]Cid[/b]: x[/quote]");
  EXPECT_EQ(pmmsg::MakeQuoteText(true, "&#937;", seUndefined, "x"), "[quote][b]&#38;#937;[/b]: x[/quote]");

  using C = pmmsg::TSendCheck;
  struct Case {
    const char *subject, *to;
    bool offline;
    C want;
  } cases[] = {
      {"", "", true, C::EmptySubject}, {"  ", "Ann", false, C::EmptySubject}, {"s", "", true, C::EmptyRecipient},
      {"s", "Ann", true, C::Offline},  {"s", "Ann", false, C::Ok},
  };
  for (const auto& c : cases) EXPECT_EQ(pmmsg::CheckSend(c.subject, c.to, c.offline), c.want) << c.subject << "|" << c.to;
  EXPECT_EQ(pmmsg::SendCheckText(C::EmptyRecipient), S("Укажите получателя письма."_cp));
}

// A quote of a message, drawn as the message window draws it, shows what the message showed:
// the nick, the whole message, a selection of it.
TEST(PMLogicTest, AQuoteShowsWhatTheMessageShowed) {
  fixtures::SampleSmileysInUse smileys;
  // The text as the window shows it (the viewer reads the references), the quote's own frame
  // around the message put in its place.
  auto shown = [](const std::string& markup) {
    return PostVisibleText(rtl::StringReplaceAll(VbTextToHTML(markup, _gSmileDict, true), "<IMG SRC=", "IMG="));
  };
  // A quote as the recipient's window gets it: the forum writes '<' and '>' as references.
  auto sent = [&](const std::string& markup) { return shown(rtl::StringReplaceAll(fixtures::PMText(markup), "<br>", "\r\n")); };
  auto framed = [&](bool named, const std::string& message) {
    std::string frame = sent(pmmsg::MakeQuoteText(named, "kate", seUndefined, "\x01"));
    return frame.replace(frame.find('\x01'), 1, message);
  };
  const std::string nick = "x[b]y:)";
  EXPECT_EQ(sent(pmmsg::MakeQuoteText(true, nick, seUndefined, "m")), "quote: " + nick + ": m ");
  const std::string messages[] = {
      "caf&#233;) x &#128512;))) &#58;) x[b]y",
      "&#38;#91&#59; &#91;b] &amp;#937; &#91 &lt;b&gt; a & b",
      "a [code]b :) [b]c",
      "[code]x[/code] [code]&#233;;)",
      "a [email]b :) c\r\nd",
      "&#38;#91;) &#58;;)",
      "[img]a-[b[code]x :)",
      "a [/quote] b [quote] c",
  };
  // The quote stays one to its end: no quote the message opens or closes ends it early or late.
  auto quoteEndsLast = [](const std::string& html) {
    int depth = 0;
    for (std::size_t i = html.find("BLOCKQUOTE>"); i != std::string::npos; i = html.find("BLOCKQUOTE>", i + 1)) {
      depth += html[i - 1] == '/' ? -1 : 1;
      if (depth == 0) return html.find("BLOCKQUOTE>", i + 1) == std::string::npos;
    }
    return false;
  };
  for (const std::string& m : messages) {
    SCOPED_TRACE(m);
    const std::string quote = pmmsg::MakeQuoteText(true, "kate", seUndefined, MessageQuoteMarkup(m));
    EXPECT_EQ(sent(quote), framed(true, shown(m)));
    EXPECT_TRUE(quoteEndsLast(VbTextToHTML(quote, _gSmileDict, true))) << quote;
  }
  // A selection as the viewer gives it: a character outside the code page as its reference, a
  // '&' shown before one as "&#38;" (a character outside the code page shows here as '?').
  const struct {
    std::string selection, shown;
  } selections[] = {
      {"http://a/b:)", "http://a/b:)"},
      {"caf&#233;) x &#128512;)))", "caf?) x ?)))"},
      {"&#38;#91; x[b]y:)", "&#91; x[b]y:)"},
      {"x &lt;b&gt; y", "x &lt;b&gt; y"},
  };
  for (const auto& c : selections) {
    SCOPED_TRACE(c.selection);
    EXPECT_EQ(sent(pmmsg::MakeQuoteText(false, {}, seUndefined, reply::SelectionMarkup(c.selection))),
              framed(false, c.shown));
  }
}

TEST(PMLogicTest, FormFieldsInOrderAddSentOnlyWhenKeptOnServer) {
  auto names = [](bool keep) {
    std::vector<std::string> n;
    for (const auto& f : pmmsg::PMFormFields("Ann", "S", "T ", keep)) n.push_back(f.Name + "=" + f.Value);
    return n;
  };
  EXPECT_EQ(names(true), (std::vector<std::string>{"act=Msg", "CODE=04", "MODE=01", "OID=", "entered_name=Ann",
                                                   "msg_title=S", "add_sent=yes", "Post=T "}));
  EXPECT_EQ(names(false), (std::vector<std::string>{"act=Msg", "CODE=04", "MODE=01", "OID=", "entered_name=Ann",
                                                    "msg_title=S", "Post=T "}));
}

TEST(PMLogicTest, NewestFirstIsAStrictWeakOrder) {
  EXPECT_TRUE(pmbox::NewerFirst("1600000002", "1600000001"));
  EXPECT_FALSE(pmbox::NewerFirst("1600000001", "1600000002"));
  // A subtraction would overflow on these and put the oldest first.
  EXPECT_TRUE(pmbox::NewerFirst("9223372036854775807", "-9223372036854775808"));
  EXPECT_FALSE(pmbox::NewerFirst("-9223372036854775808", "9223372036854775807"));
  EXPECT_TRUE(pmbox::NewerFirst("5", "abc"));
  EXPECT_FALSE(pmbox::NewerFirst("abc", "5"));

  const std::vector<std::string> v = {"", "abc", "0", "-1", "12", "12", "9223372036854775807", "-9223372036854775808",
                                      "99999999999999999999", "1600000000", "x1"};
  testsupport::ExpectStrictWeakOrder(v, [](const std::string& a, const std::string& b) {
    return pmbox::NewerFirst(a, b) ? -1 : (pmbox::NewerFirst(b, a) ? 1 : 0);
  });
}

TEST(PMLogicTest, ImagesAndColumnsPerFolderKind) {
  EXPECT_EQ(pmbox::MsgImageIndex(0), pmbox::IMG_UNLOADED);
  EXPECT_EQ(pmbox::MsgImageIndex(MSG_READ), pmbox::IMG_UNLOADED);
  EXPECT_EQ(pmbox::MsgImageIndex(MSG_LOADED), pmbox::IMG_UNREAD);
  EXPECT_EQ(pmbox::MsgImageIndex(MSG_LOADED | MSG_READ), pmbox::IMG_READ);
  EXPECT_EQ(pmbox::FolderColumns("local_sent")[1].Caption, S("Кому"_cp));
  EXPECT_EQ(pmbox::FolderColumns("local_sent")[2].Caption, S("Отправлено"_cp));
  EXPECT_EQ(pmbox::FolderColumns("sent")[1].Caption, S("Кому"_cp));
  EXPECT_EQ(pmbox::FolderColumns("in")[1].Caption, S("От кого"_cp));
  EXPECT_EQ(pmbox::FolderColumns("f3")[2].Caption, S("Получено"_cp));
}

class PMFilesTest : public testsupport::TempProgramDirTest {
 protected:
  PMFilesTest() : TempProgramDirTest("jox-pmfiles", "prog/") {}
};

TEST_F(PMFilesTest, SavedPagesStayInTheFolderNumberTheirNamesAndDeclareTheCodePage) {
  const std::string out = fRoot + "out/";
  files::ForceDirectories(out);
  for (const std::string& subject :
       std::vector<std::string>{"../../evil", "a/b\\c", "..", "x\x01y\ty", S("Тема"_cp)}) {
    const std::string path = pmbox::GetPMFileName(out, subject);
    EXPECT_TRUE(files::IsInside(path, out)) << path;
    EXPECT_EQ(path.find('/', out.size()), std::string::npos) << path;
    EXPECT_EQ(path.find_first_of(std::string("\x01\t\\", 3), out.size()), std::string::npos) << path;
  }
  TPrivateMessage m;
  m.SetMsgSubject("S");
  m.SetAuthorNick("Ann");
  m.SetMsgText(S("Привет"_cp));
  m.SetMsgState(MSG_LOADED);
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    const std::string path = pmbox::GetPMFileName(fRoot + "out", "S");  // without the trailing slash
    ASSERT_TRUE(pmbox::SaveMessageAsHtml(m, path));
    names.push_back(path.substr(out.size()));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"S.htm", "S_2.htm", "S_3.htm"}));
  const std::string page = ReadFileBytes(out + "S.htm");
  EXPECT_NE(page.find("charset=windows-1251"), std::string::npos);
  EXPECT_LT(page.find("charset=windows-1251"), page.find("<BODY>"));
  EXPECT_NE(page.find(S("Привет"_cp)), std::string::npos);
  EXPECT_FALSE(pmbox::SaveMessageAsHtml(m, out + "missing/dir/x.htm"));
}

TEST_F(PMFilesTest, SentMessagesAreFiledWithFreeIdsInTheMembersOwnFolder) {
  // An earlier build kept the files in the program folder: until a login hands them to a member
  // without folders of his own, nobody sees them and nothing replaces them.
  files::ForceDirectories(fDir + "data/pm");
  WriteFileBytes(fDir + "data/pm/Folders.lst", "old list");
  const std::string memberA = fDir + "11/", memberB = fDir + "22/";
  files::ForceDirectories(memberA);
  files::ForceDirectories(memberB);

  SetHomeDir(memberA);
  KillGlobalPMManager();
  TPrivateMessage sent;
  sent.SetToNick("Ann");
  sent.SetMsgSubject("Hi");
  sent.SetMsgText("text ");
  TPMManager& mgr = *GetGlobalPMManager();
  TPrivateMessage* a = pmmsg::FileSentMessage(mgr, sent, "Bob", 5000, "1600000000");
  TPrivateMessage* b = pmmsg::FileSentMessage(mgr, sent, "Bob", 5000, "1600000001");  // the same minute
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->MsgId(), 5000);
  EXPECT_EQ(b->MsgId(), 5001);
  EXPECT_EQ(b->MsgState(), MSG_LOADED | MSG_READ);
  EXPECT_EQ(b->AuthorNick(), "Bob");
  EXPECT_EQ(b->ToNick(), "Ann");
  EXPECT_EQ(mgr.Folder("local_sent")->DisplayName(), S("Локальные исходящие"_cp));

  // Read back from the member's files.
  KillGlobalPMManager();
  TPMFolder* f = GetGlobalPMManager()->Folder("local_sent");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Count(), 2);
  EXPECT_EQ(f->DisplayName(), S("Локальные исходящие"_cp));
  EXPECT_TRUE(files::FileExists(memberA + "data/pm/local_sent.box"));

  // The next member starts empty.
  SetHomeDir(memberB);
  KillGlobalPMManager();
  EXPECT_EQ(GetGlobalPMManager()->Folder("local_sent"), nullptr);
  EXPECT_EQ(GetGlobalPMManager()->FolderCount(), 0);
  EXPECT_EQ(ReadFileBytes(fDir + "data/pm/Folders.lst"), "old list");

  // With no member known the program folder serves as home, yet the old files stay unseen
  // and untouched.
  ClearHomeDir();
  KillGlobalPMManager();
  EXPECT_EQ(GetGlobalPMManager()->FolderCount(), 0);
  ASSERT_NE(pmmsg::FileSentMessage(*GetGlobalPMManager(), sent, "Bob", 5000, "1600000002"), nullptr);
  GetGlobalPMManager()->SaveFolders();
  EXPECT_TRUE(files::FileExists(fDir + "data/pm/guest/local_sent.box"));
  EXPECT_EQ(ReadFileBytes(fDir + "data/pm/Folders.lst"), "old list");
  EXPECT_FALSE(files::FileExists(fDir + "data/pm/local_sent.box"));
}

// ================================================================ against the fake forum

const FxPM kPm101{101, "1600000101", "First", 7, "Ann", 8, "Bob", "in", "one"};
const FxPM kPm102{102, "1600000102", "Second", 9, "Cid", 8, "Bob", "in", "two"};
const FxPM kPm103{103, "1600000103", "Third", 9, "Cid", 8, "Bob", "in", "three"};

// The main window as far as the progress window talks to it.
class FakeMain {
 public:
  FakeMain() {
    fOld = messages::MainWindow();
    h = messages::RegisterWindow([this](UINT msg, WPARAM w, LPARAM) {
      if (msg == CM_PMLISTUPDATED && w == luHasNewItems) ++newItems;
      return LRESULT(1);
    });
    messages::SetMainWindow(h);
  }
  ~FakeMain() {
    messages::SetMainWindow(fOld);
    messages::UnregisterWindow(h);
  }
  HWND h = 0;
  int newItems = 0;

 private:
  HWND fOld = 0;
};

class PMWindowsTest : public testsupport::WindowTest {
 protected:
  PMWindowsTest() : WindowTest("jox-pmwin") {}
  void SetUp() override {
    WindowTest::SetUp();
    _gCheckSpellingOnSend = false;
    GetGlobalProvider();
    mainUrls.ScriptPM = srv.BaseUrl() + "/pm.php";
    mainUrls.ReplyURL = srv.BaseUrl() + "/forum/index.php";
    KillGlobalPMManager();
    GetPMProgress()->JobTimer()->setInterval(1);
  }
  void TearDown() override {
    delete box.data();
    srv.Stop();
    WindowTest::TearDown();
  }

  void RoutePMs(const std::vector<FxPM>& pms) {
    srv.Route("GET", "/pm.php", "list=", Reply::Text(fixtures::PMListReply(pms)));
    for (const auto& m : pms)
      srv.Route("GET", "/pm.php", "read=" + std::to_string(m.id), Reply::Text(fixtures::PMMessageReply(m)));
    srv.Route("GET", "/pm.php", "mkread=", Reply::Text(""));
  }
  std::vector<std::string> Queries() const {
    std::vector<std::string> out;
    for (const auto& r : srv.Requests())
      if (r.method == "GET") out.push_back(r.query);
    return out;
  }
  bool JobDone() { return PumpUntil([] { return !GetPMProgress()->IsBusy(); }); }
  static std::vector<std::string> Subjects(QTreeWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out.push_back(toCp(list->topLevelItem(i)->text(0)));
    return out;
  }
  static std::vector<std::string> FolderCaptions(QListWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(toCp(list->item(i)->text()));
    return out;
  }
  std::string InBox() const {
    std::string b;
    TryReadFileBytes(fDir + "data/pm/guest/in.box", b);
    return b;
  }

  FakeServer srv;
  QPointer<TPrivatMsgBoxForm> box;
};

TEST_F(PMWindowsTest, CheckReadsEachNewMessageThenMarksItOneRequestAtATime) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "left on server" : "deleted on server");
    std::filesystem::remove_all(fDir + "data");
    KillGlobalPMManager();
    srv.ClearRoutes();
    srv.ClearRequests();
    _gPMSettings.bLeaveMsgOnServer = keep;
    RoutePMs({kPm101, kPm102, kPm103});
    // At the moment the server is asked to mark a message read or to delete it, its text is
    // in its file.
    std::vector<bool> storedBeforeMark;
    srv.Route("GET", "/pm.php", "mkread=", [&](const Request& r) {
      const std::string id = r.query.substr(7, 3);
      const std::string text = id == "101" ? "one" : id == "102" ? "two" : "three";
      storedBeforeMark.push_back(InBox().find(text) != std::string::npos);
      return Reply::Text("");
    });
    FakeMain mainWnd;
    GetPMProgress()->DownloadNews(false);
    ASSERT_TRUE(GetPMProgress()->IsBusy());
    ASSERT_TRUE(JobDone());

    const std::string mark = keep ? "1" : "3";
    EXPECT_EQ(Queries(), (std::vector<std::string>{"list=1", "read=101", "mkread=101&mark=" + mark, "read=102",
                                                   "mkread=102&mark=" + mark, "read=103", "mkread=103&mark=" + mark}));
    EXPECT_EQ(GetPMProgress()->Progress()->maximum(), 3);
    EXPECT_EQ(mainWnd.newItems, 1);
    EXPECT_EQ(storedBeforeMark, (std::vector<bool>{true, true, true}));
    for (const char* t : {"one", "two", "three"}) EXPECT_NE(InBox().find(t), std::string::npos) << t;
    EXPECT_FALSE(GetPMProgress()->isVisible());

    // Nothing new: one list request and nothing more.
    srv.Route("GET", "/pm.php", "list=", Reply::Text(fixtures::PMListReply({})));
    srv.ClearRequests();
    GetPMProgress()->DownloadNews(false);
    ASSERT_TRUE(JobDone());
    EXPECT_EQ(Queries(), std::vector<std::string>{"list=1"});
    EXPECT_EQ(mainWnd.newItems, 1);
  }
  _gPMSettings.bLeaveMsgOnServer = true;
}

TEST_F(PMWindowsTest, DroppedConnectionOrBadReplyEndsTheJobAndTheNextCheckRuns) {
  dialogs::ScriptedDialogs dlg;
  box = OpenPrivateMessageBox();
  RoutePMs({kPm101, kPm102});
  Reply cut;
  cut.closeWithoutAnswer = true;
  srv.Route("GET", "/pm.php", "read=102", cut);
  FakeMain mainWnd;
  GetPMProgress()->DownloadNews(false);
  ASSERT_TRUE(PumpUntil([&] { return dlg.Asked().size() == 1; }));
  EXPECT_FALSE(GetPMProgress()->IsBusy());
  EXPECT_EQ(dlg.Last().text, S("Ошибка сети."_cp));
  // What was read before the drop is kept on disk.
  EXPECT_NE(InBox().find("one"), std::string::npos);
  EXPECT_EQ(mainWnd.newItems, 0);

  // A malformed list ends the job as well; the next check is not blocked.
  for (int i = 0; i < 2; ++i) {
    srv.ClearRequests();
    srv.Route("GET", "/pm.php", "list=", Reply::Text("<pm-list><pm>broken"));
    GetPMProgress()->DownloadNews(false);
    ASSERT_TRUE(PumpUntil([&] { return dlg.Asked().size() == 2u + i; }));
    EXPECT_FALSE(GetPMProgress()->IsBusy());
    EXPECT_EQ(Queries(), std::vector<std::string>{"list=1"});
  }
}

TEST_F(PMWindowsTest, AMessageDeletedWhileQueuedIsSkippedAndClosingTheBoxMidJobIsSafe) {
  dialogs::ScriptedDialogs dlg;
  box = OpenPrivateMessageBox();
  RoutePMs({kPm101, kPm102});
  TFormPMProgress* p = GetPMProgress();
  p->JobTimer()->setInterval(60000);  // the test runs the ticks
  p->DownloadNews(false);
  p->JobTimerTimer();
  ASSERT_TRUE(PumpUntil([&] { return p->Driver().Job().jobStatus == pmjGetMessage; }));
  // The box deletes the message the job holds next.
  TPrivateMessage* m101 = GetGlobalPMManager()->GetMessage("101", "in");
  ASSERT_NE(m101, nullptr);
  GetGlobalPMManager()->DeleteMessage(m101);
  p->JobTimerTimer();
  ASSERT_TRUE(PumpUntil([&] { return p->Driver().Job().jobStatus == pmjSetMsgStatus; }));
  EXPECT_EQ(Queries(), (std::vector<std::string>{"list=1", "read=102"}));
  // The box goes while the job runs; the job ends on its own.
  delete box.data();
  p->JobTimer()->setInterval(1);
  p->JobTimerTimer();
  ASSERT_TRUE(JobDone());
  EXPECT_EQ(Queries().back(), "mkread=102&mark=1");
  EXPECT_EQ(dlg.Asked().size(), 0u);
}

TEST_F(PMWindowsTest, BoxListsNewestFirstAndOpensAnUnloadedMessageOnceFetched) {
  TPMManager* mgr = GetGlobalPMManager();
  for (const FxPM& fx : {kPm102, kPm101, kPm103}) {
    auto m = std::make_unique<TPrivateMessage>();
    m->SetMsgId(fx.id);
    m->SetMsgDate(fx.date);
    m->SetMsgSubject(fx.subject);
    m->SetAuthorNick(fx.authorNick);
    if (fx.id != 102) m->SetMsgState(MSG_LOADED);
    mgr->AddMsg(std::move(m), "in");
  }
  RoutePMs({kPm102});
  box = OpenPrivateMessageBox();
  QTreeWidget* list = box->Messages();
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_EQ(toCp(list->topLevelItem(0)->text(0)), "Third");
  EXPECT_EQ(toCp(list->topLevelItem(2)->text(0)), "First");
  EXPECT_EQ(toCp(list->headerItem()->text(1)), S("От кого"_cp));
  // The commands of one message wait for a message to be chosen.
  list->setCurrentItem(nullptr);
  for (const char* name : {"idmOpen", "idmDelete", "idmSaveHTML", "idmReply", "idmForward", "idpOpenInBrowser"})
    EXPECT_FALSE(box->MenuItem(name)->isEnabled()) << name;

  list->setCurrentItem(list->topLevelItem(1));  // "Second", not fetched
  for (const char* name : {"idmOpen", "idmDelete", "idmSaveHTML", "idmReply", "idmForward", "idpOpenInBrowser"})
    EXPECT_TRUE(box->MenuItem(name)->isEnabled()) << name;
  box->idmOpenClick();
  TPrivateMessageForm* opened = nullptr;
  ASSERT_TRUE(PumpUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* f = qobject_cast<TPrivateMessageForm*>(w)) opened = f;
    return opened != nullptr;
  }));
  EXPECT_EQ(opened->Message().MsgText(), "two");
  EXPECT_NE(opened->PageHtml().find("two"), std::string::npos);
  EXPECT_TRUE(mgr->GetMessage("102", "in")->MsgState() & MSG_READ);
  delete opened;
  JobDone();
}

// With a large shared font the folder names and the message columns grow with it: nothing is cut.
TEST_F(PMWindowsTest, TheBoxFitsALargeFont) {
  testsupport::UseLargeFormFont();
  TPMManager* mgr = GetGlobalPMManager();
  mgr->CreateFolder("local_sent")->SetDisplayName(S("Локальные исходящие"_cp));
  auto m = std::make_unique<TPrivateMessage>();
  m->SetMsgId(101);
  m->SetMsgDate("1600000101");
  m->SetMsgSubject(S("Фотографии с прогулки"_cp));
  m->SetAuthorNick(S("Администратор"_cp));
  m->SetMsgState(MSG_LOADED);
  mgr->AddMsg(std::move(m), "in");
  box = OpenPrivateMessageBox();
  box->resize(2400, 600);
  box->show();
  ASSERT_TRUE(PumpUntil([&] { return box->Folders()->viewport()->width() > 0 && box->Messages()->topLevelItemCount() == 1; }));
  EXPECT_EQ(box->Folders()->count(), 3);
  testsupport::ExpectNothingCut(*box->Folders());
  testsupport::ExpectNothingCut(*box->Messages());
}

// "Личные сообщения" again, with another window in front: the box that exists comes forward.
TEST_F(PMWindowsTest, OpeningTheBoxAgainBringsItForward) {
  TForumClientForm main({});
  main.resize(900, 600);
  main.show();
  box = OpenPrivateMessageBox();
  EXPECT_EQ(main.ActiveChild(), box.data());
  auto* other = new QWidget;
  main.AddChild(other);
  ASSERT_EQ(main.ActiveChild(), other);
  EXPECT_EQ(OpenPrivateMessageBox(), box.data());
  EXPECT_EQ(main.ActiveChild(), box.data());
  delete box.data();
  main.CloseSilently();
  QCoreApplication::processEvents();
}

TEST_F(PMWindowsTest, SendPostsTheFieldsFilesTheCopyAndClosesRefusalAndErrorKeepTheText) {
  _UserNick = "Bob";
  dialogs::ScriptedDialogs dlg;
  MessageWindowCloser closer;
  auto write = [&](const std::string& text) {
    QPointer<TPrivateMessageForm> f = WritePrivateMessage("Ann", S("Тема"_cp));
    f->Editor()->setPlainText(fromCp(text));
    return f;
  };
  auto posts = [&] { return srv.Requests("POST"); };

  // Refused: the forum's page, the text stays and "Отправить" works again.
  srv.Route("POST", "/forum/index.php", "", Reply::Text("<html><body><p>No such member</p></body></html>"));
  QPointer<TPrivateMessageForm> f = write("hello");
  f->SendButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return !f->IsPosting(); }));
  ASSERT_TRUE(PumpUntil([&] { return closer.captions.size() == 1; }));
  EXPECT_EQ(closer.captions[0], S("Результат отправки сообщения"_cp));
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->SendButton()->isEnabled());
  EXPECT_EQ(toCp(f->Editor()->toPlainText()), "hello");

  // A network error: its text in a box, the text stays.
  Reply cut;
  cut.closeWithoutAnswer = true;
  srv.Route("POST", "/forum/index.php", "", cut);
  f->SendButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return dlg.Asked().size() == 1; }));
  ASSERT_TRUE(f);
  EXPECT_FALSE(dlg.Last().text.empty());
  EXPECT_TRUE(f->SendButton()->isEnabled());
  EXPECT_EQ(toCp(f->Editor()->toPlainText()), "hello");

  // Accepted (an empty page): filed in "local_sent", the window closes.
  srv.Route("POST", "/forum/index.php", "", Reply::Text("<html><body></body></html>"));
  for (int i = 0; i < 2; ++i) {
    QPointer<TPrivateMessageForm> g = i == 0 ? f : write("second");
    g->SendButton()->click();
    ASSERT_TRUE(PumpUntil([&] { return g.isNull(); }));
  }
  const std::vector<Request> p = posts();
  ASSERT_GE(p.size(), 4u);  // the dropped one may have been tried twice by the transport
  const testsupport::HeaderList want = {{"act", "Msg"},          {"CODE", "04"},
                                        {"MODE", "01"},          {"OID", ""},
                                        {"entered_name", "Ann"}, {"msg_title", S("Re: Тема"_cp)},
                                        {"add_sent", "yes"},     {"Post", "hello "}};
  EXPECT_EQ(p[p.size() - 2].MultipartParts(), want);
  TPMFolder* sent = GetGlobalPMManager()->Folder("local_sent");
  ASSERT_NE(sent, nullptr);
  ASSERT_EQ(sent->Count(), 2);  // both, though sent within the same minute
  EXPECT_NE(sent->Item(0)->MsgId(), sent->Item(1)->MsgId());
  EXPECT_EQ(sent->Item(0)->MsgState(), MSG_LOADED | MSG_READ);
  EXPECT_EQ(sent->Item(0)->AuthorNick(), "Bob");
  EXPECT_EQ(sent->Item(1)->MsgText(), "second ");
  EXPECT_EQ(sent->DisplayName(), S("Локальные исходящие"_cp));
  _UserNick.clear();
}

TEST_F(PMWindowsTest, SendChecksComeInOrderAndAddSentFollowsTheSetting) {
  dialogs::ScriptedDialogs dlg;
  QPointer<TPrivateMessageForm> f = WritePrivateMessage("", "");
  // Ctrl+Enter in the editor sends; the key types nothing.
  f->Editor()->setPlainText("x");
  QTest::keyClick(f->Editor(), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(f->Editor()->toPlainText(), "x");
  ASSERT_EQ(dlg.Asked().size(), 1u);
  EXPECT_EQ(dlg.Last().text, S("Заголовок темы не может быть пустым"_cp));
  f->SubjectEdit()->setText("s");
  f->SendButton()->click();
  EXPECT_EQ(dlg.Last().text, S("Укажите получателя письма."_cp));
  f->ToUserEdit()->setText("Ann");
  _gWorkOffline = true;
  f->SendButton()->click();
  EXPECT_NE(dlg.Last().text.find("Работать без связи"_cp), std::string::npos);
  _gWorkOffline = false;
  EXPECT_TRUE(srv.Requests().empty());

  _gPMSettings.bLeaveMsgOnServer = false;
  srv.Route("POST", "/forum/index.php", "", Reply::Text("<html><body></body></html>"));
  f->SendButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return f.isNull(); }));
  EXPECT_EQ(srv.Requests()[0].MultipartField("add_sent"), "<none>");
  _gPMSettings.bLeaveMsgOnServer = true;
}

TEST_F(PMWindowsTest, PMSettingsFromTheIniAreInForceAfterARestart) {
  {
    TIniFile ini(GetConfigFileName());
    ini.WriteInteger("Private Messages", "PMUpdateInterval", -1);
    ini.WriteBool("Private Messages", "PMLeaveOnServer", false);
    ini.WriteString("Private Messages", "PMSoundFile", "/tmp/ding.wav");
  }
  ResetEngineState();  // the next run
  EXPECT_EQ(_gPMSettings.iUpdateInterval, 600000);
  GetGlobalProvider();
  EXPECT_EQ(_gPMSettings.iUpdateInterval, -1);
  EXPECT_FALSE(_gPMSettings.bLeaveMsgOnServer);
  EXPECT_EQ(_gPMSettings.sSoundFile, "/tmp/ding.wav");
  TFormSettings form;
  form.FormShow();
  EXPECT_FALSE(form.cbCheckPMNews->isChecked());
  EXPECT_FALSE(form.cbLeaveOnServer->isChecked());
  EXPECT_EQ(toCp(form.edtSoundFile->text()), "/tmp/ding.wav");
}

}  // namespace

namespace {

TEST_F(PMWindowsTest, MembersLoggedInOneAfterTheOtherNeverSeeEachOthersMessages) {
  RoutePMs({kPm101});
  GetGlobalProvider()->InitUser("11");
  box = OpenPrivateMessageBox();
  GetPMProgress()->DownloadNews(false);
  ASSERT_TRUE(JobDone());
  EXPECT_TRUE(files::FileExists(fDir + "11/data/pm/in.box"));
  EXPECT_EQ(box->Messages()->topLevelItemCount(), 1);

  // A login replaces the manager while a check waits for its reply: that check is given up,
  // and the next one runs for the new member.
  srv.ClearRequests();
  Reply held = Reply::Text(fixtures::PMListReply({kPm102}));
  held.hold = true;
  srv.Route("GET", "/pm.php", "list=", held);
  GetPMProgress()->DownloadNews(false);
  ASSERT_TRUE(PumpUntil([&] { return srv.Requests().size() == 1; }));
  GetGlobalProvider()->InitUser("22");
  srv.ReleaseHeld();
  RoutePMs({kPm102});
  GetPMProgress()->DownloadNews(false);
  ASSERT_TRUE(PumpUntil([&] { return Queries().size() >= 3; }));
  ASSERT_TRUE(JobDone());
  box->RefreshList();
  ASSERT_EQ(box->Messages()->topLevelItemCount(), 1);
  EXPECT_EQ(toCp(box->Messages()->topLevelItem(0)->text(0)), "Second");
  std::string other;
  ASSERT_TRUE(TryReadFileBytes(fDir + "22/data/pm/in.box", other));
  EXPECT_EQ(other.find("First"), std::string::npos);
  EXPECT_EQ(GetGlobalPMManager()->GetMessage("101", "in"), nullptr);
  EXPECT_FALSE(files::FileExists(fDir + "data/pm/in.box"));
}

}  // namespace

namespace {

TPrivateMessage* AddLoaded(const FxPM& fx, std::string_view text = {}) {
  auto m = std::make_unique<TPrivateMessage>();
  m->SetMsgId(fx.id);
  m->SetMsgDate(fx.date);
  m->SetMsgSubject(fx.subject);
  m->SetAuthorNick(fx.authorNick);
  m->SetToNick(fx.toNick);
  m->SetMsgText(text.empty() ? fx.text : std::string(text));
  m->SetMsgState(MSG_LOADED);
  return GetGlobalPMManager()->AddMsg(std::move(m), fx.folder);
}

TEST_F(PMWindowsTest, ReadingAnsweringAndQuotingViews) {
  TPrivateMessage* msg = AddLoaded(kPm101, "[b]bold[/b] & more");
  ASSERT_NE(msg, nullptr);
  QPointer<TPrivateMessageForm> f = NewPrivateMessageWindow();
  f->ShowPM(*msg);
  f->show();
  EXPECT_FALSE(f->ReplyPanel()->isVisible());
  EXPECT_FALSE(f->TopPanel()->isVisible());
  EXPECT_TRUE(f->PanelHtmlWidget()->isVisible());

  // The box deletes the message: the window keeps its own copy.
  GetGlobalPMManager()->DeleteMessage(msg);
  f->idmReplyClick();
  EXPECT_TRUE(f->ReplyPanel()->isVisible());
  EXPECT_TRUE(f->PanelHtmlWidget()->isVisible());
  EXPECT_EQ(toCp(f->ToUserEdit()->text()), "Ann");
  EXPECT_EQ(toCp(f->SubjectEdit()->text()), "Re: First");
  // Nothing selected in the page: the quote button quotes the whole message, named.
  f->ToolButton5Click();
  EXPECT_EQ(toCp(f->Editor()->toPlainText()), "[quote][b]Ann[/b]: [b]bold[/b] & more[/quote]");

  // A profile loaded for the author redraws the page; for another member nothing changes.
  TUserData other("Zed"), author("ann");
  EXPECT_EQ(messages::SendMessage(f->Handle(), CM_USERDATALOADED, 0, reinterpret_cast<LPARAM>(&other)), 1);
  EXPECT_EQ(messages::SendMessage(f->Handle(), CM_USERDATALOADED, 0, reinterpret_cast<LPARAM>(&author)), 1);
  EXPECT_EQ(messages::SendMessage(f->Handle(), 0x8001, 0, 0), 1);
  delete f.data();
}

// A reference the message shows as it is beside the character it names, and references to
// Latin-1 and Windows-1252 characters: the copy holds what is shown, the quotes the markup
// that shows it so again.
TEST_F(PMWindowsTest, ReferencesShownAsTextStayTextInTheCopyAndTheQuotes) {
  TPrivateMessage* msg = AddLoaded(kPm101, "&#38;#128512; &#128512; &#38;#937; caf&#233; &#171;&#128;&#151;");
  ASSERT_NE(msg, nullptr);
  QPointer<TPrivateMessageForm> f = NewPrivateMessageWindow();
  const auto cleanup = qScopeGuard([&] { delete f.data(); });
  f->ShowPM(*msg);
  f->show();
  f->idmReplyClick();
  f->ToolButton5Click();
  EXPECT_EQ(f->Editor()->toPlainText().toStdString(), "[quote][b]Ann[/b]: &#38;#128512; 😀 &#38;#937; café «€—[/quote]");

  f->Editor()->clear();
  f->HtmlPane()->SelectAll();
  f->HtmlPane()->CopyToClipboard();
  EXPECT_NE(QGuiApplication::clipboard()->text().indexOf(QString::fromUtf8("&#128512; 😀 &#937; café «€—")), -1)
      << QGuiApplication::clipboard()->text().toStdString();
  f->MakeQuote(false);
  EXPECT_NE(f->Editor()->toPlainText().indexOf(QString::fromUtf8("&#38;#128512; 😀 &#38;#937; café «€—")), -1)
      << f->Editor()->toPlainText().toStdString();
}

// A new topic, a new message and an answer hold what the user typed: closing one (Ctrl+W, its
// close button, its tab) asks first and "Нет", the default, keeps it; windows with nothing
// typed close without a word; leaving the program asks once, naming each of them.
TEST_F(PMWindowsTest, TypedTopicsAndMessagesAreNotThrownAwayWithoutAQuestion) {
  const TPrivateMessage msg = *AddLoaded(kPm101);
  fMain = std::make_unique<TForumClientForm>(std::vector<std::string>{});
  fMain->show();
  QPointer<TCreateThreadForm> topic = OpenNewTopicWindow("5", S("Флейм"_cp));
  topic->SubjectEdit()->setText(QString::fromUtf8("Новая тема"));
  topic->Editor()->setPlainText(QStringLiteral("first post"));
  QPointer<TPrivateMessageForm> message = WritePrivateMessage("Ann");
  message->SubjectEdit()->setText(QString::fromUtf8("Привет"));
  message->Editor()->setPlainText(QStringLiteral("hello"));
  QPointer<TPrivateMessageForm> answer = NewPrivateMessageWindow();
  answer->MakeReply("Ann", msg);
  answer->Editor()->setPlainText(QStringLiteral("half an answer"));
  // Any field typed into counts: a subject alone, a recipient changed.
  QPointer<TPrivateMessageForm> subjectOnly = WritePrivateMessage("Ann");
  QTest::keyClicks(subjectOnly->SubjectEdit(), QStringLiteral("Hi there"));
  QPointer<TPrivateMessageForm> recipientOnly = WritePrivateMessage("Ann");
  QTest::keyClicks(recipientOnly->ToUserEdit(), QStringLiteral("ie"));
  // Nothing typed: a title or a recipient given by the program, a poll question of blanks.
  QPointer<TPrivateMessageForm> blankAnswer = NewPrivateMessageWindow();
  blankAnswer->MakeReply("Ann", msg);
  QPointer<TPrivateMessageForm> blankMessage = WritePrivateMessage("Ann", S("Поход"_cp));
  QPointer<TCreateThreadForm> blankTopic = OpenNewTopicWindow("5", S("Флейм"_cp));
  blankTopic->QuestionEdit()->setText(QStringLiteral("  "));
  ASSERT_EQ(fMain->Children().size(), 8u);
  dialogs::ScriptedDialogs dlg;

  // Named by what they are, never by what was typed.
  const std::string topicQuestion = S("Тема не отправлена.\r\nЗакрыть окно? Текст темы будет потерян."_cp);
  const std::string messageQuestion =
      S("Сообщение не отправлено.\r\nЗакрыть окно? Текст сообщения будет потерян."_cp);
  const struct {
    const char* how;
    QWidget* window;
    std::function<void()> close;
    std::string question;
  } closes[] = {
      {"the tab", topic.data(), [&] { fMain->ActivateChild(topic); fMain->CloseSelectedTab(); }, topicQuestion},
      {"Ctrl+W", message.data(), [&] { message->MenuItem("idmClose")->trigger(); }, messageQuestion},
      {"the close button", answer.data(),
       [&] { qobject_cast<QMdiSubWindow*>(answer->parentWidget())->close(); },
       S("Ответ на личное сообщение не отправлен.\r\nЗакрыть окно? Текст ответа будет потерян."_cp)},
      {"Ctrl+W, a subject alone", subjectOnly.data(), [&] { subjectOnly->MenuItem("idmClose")->trigger(); },
       messageQuestion},
      {"Ctrl+W, a recipient alone", recipientOnly.data(), [&] { recipientOnly->MenuItem("idmClose")->trigger(); },
       messageQuestion},
  };
  for (const auto& c : closes) {
    SCOPED_TRACE(c.how);
    const std::size_t asked = dlg.Asked().size();
    dlg.AnswerMessage(dialogs::IDNO);
    c.close();
    QCoreApplication::processEvents();
    ASSERT_EQ(dlg.Asked().size(), asked + 1);
    EXPECT_EQ(dlg.Last().text, c.question);
    EXPECT_EQ(dlg.Last().flags, dialogs::MB_YESNO | dialogs::MB_ICONQUESTION | dialogs::MB_DEFBUTTON2);
  }
  ASSERT_TRUE(topic && message && answer && subjectOnly && recipientOnly);
  EXPECT_EQ(topic->SubjectEdit()->text(), QString::fromUtf8("Новая тема"));
  EXPECT_EQ(topic->Editor()->toPlainText(), QStringLiteral("first post"));
  EXPECT_EQ(message->Editor()->toPlainText(), QStringLiteral("hello"));
  EXPECT_EQ(answer->Editor()->toPlainText(), QStringLiteral("half an answer"));

  blankAnswer->MenuItem("idmClose")->trigger();
  blankMessage->MenuItem("idmClose")->trigger();
  qobject_cast<QMdiSubWindow*>(blankTopic->parentWidget())->close();
  ASSERT_TRUE(PumpUntil([&] { return !blankAnswer && !blankMessage && !blankTopic; }, 15000, true));
  EXPECT_EQ(dlg.Asked().size(), 5u);

  // Leaving the program, even with its own question switched off: one question for all five.
  fMain->SetSilentClose(true);
  dlg.AnswerMessage(dialogs::IDNO);
  fMain->close();
  ASSERT_EQ(dlg.Asked().size(), 6u);
  EXPECT_EQ(dlg.Last().text, S("Тема не отправлена.\r\nСообщение не отправлено.\r\n"
                               "Ответ на личное сообщение не отправлен.\r\nСообщение не отправлено.\r\n"
                               "Сообщение не отправлено.\r\nВыйти из программы? Эти тексты будут потеряны."_cp));
  EXPECT_EQ(dlg.Last().flags, dialogs::MB_YESNO | dialogs::MB_ICONQUESTION | dialogs::MB_DEFBUTTON2);
  EXPECT_TRUE(fMain->isVisible());
  ASSERT_TRUE(topic && message && answer && subjectOnly && recipientOnly);

  // "Да": everything closes, with no question of its own.
  fMain->SetSilentClose(false);
  dlg.AnswerMessage(dialogs::IDYES);
  fMain->close();
  ASSERT_TRUE(PumpUntil([&] { return !topic && !message && !answer && !subjectOnly && !recipientOnly; }, 15000, true));
  EXPECT_EQ(dlg.Asked().size(), 7u);
}

TEST_F(PMWindowsTest, BoxSavesMessagesAsHtmlPagesWithNumberedNames) {
  dialogs::ScriptedDialogs dlg;
  FxPM a = kPm101, b = kPm102;
  a.subject = b.subject = "Same/..";
  AddLoaded(a);
  AddLoaded(b);
  box = OpenPrivateMessageBox();
  const std::string out = fDir + "out";
  files::ForceDirectories(out);
  dlg.AnswerFolder(true, out);
  box->HTML1Click();
  EXPECT_EQ(dlg.Asked().size(), 1u);
  EXPECT_EQ(dlg.Last().kind, dialogs::ScriptedDialogs::Kind::Folder);
  std::vector<std::string> names;
  for (const auto& e : files::ListDir(out)) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  // Both in the chosen folder itself, the second numbered.
  ASSERT_EQ(names.size(), 2u);
  const std::string stem = names[0].substr(0, names[0].size() - 4);
  EXPECT_EQ(names[0], stem + ".htm");
  EXPECT_EQ(names[1], stem + "_2.htm");
  EXPECT_EQ(stem.find('/'), std::string::npos);

  // One message to a file of the user's choice; a file that cannot be written is reported.
  box->Messages()->setCurrentItem(box->Messages()->topLevelItem(0));
  dlg.AnswerSaveFile(true, out + "/one.htm");
  box->idmSaveHTMLClick();
  EXPECT_NE(ReadFileBytes(out + "/one.htm").find("charset=windows-1251"), std::string::npos);
  dlg.AnswerSaveFile(true, out + "/no/such/dir/x.htm");
  dlg.AnswerMessage(dialogs::IDOK);
  box->idmSaveHTMLClick();
  EXPECT_EQ(dlg.Last().text, S("Ошибка записи приватного сообщения в HTML"_cp));
}

}  // namespace

namespace {

TEST_F(PMWindowsTest, WhileBusyNewTasksOnlyShowOrHideAndStopEndsTheJob) {
  Reply held = Reply::Text(fixtures::PMListReply({kPm101}));
  held.hold = true;
  srv.Route("GET", "/pm.php", "list=", held);
  TFormPMProgress* p = GetPMProgress();
  p->DownloadNews(false);
  ASSERT_TRUE(PumpUntil([&] { return srv.Requests().size() == 1; }));
  EXPECT_FALSE(p->isVisible());
  p->DownloadAll(true);  // shows the running job, starts nothing
  EXPECT_TRUE(p->isVisible());
  TPrivateMessage msg;
  p->DownloadMsg(&msg, false);  // nothing while busy
  EXPECT_TRUE(p->isVisible());
  EXPECT_EQ(p->Driver().Job().task, pmtGetUpdate);
  EXPECT_EQ(p->StepLabel()->text(), fromCp("Получаем список сообщений..."_cp));

  p->btnStopClick();
  EXPECT_FALSE(p->IsBusy());
  EXPECT_FALSE(p->isVisible());
  srv.ReleaseHeld();
  // The stopped request reports nothing; a new check runs at once.
  RoutePMs({});
  p->DownloadNews(false);
  ASSERT_TRUE(JobDone());
  EXPECT_EQ(Queries(), (std::vector<std::string>{"list=1", "list=1"}));
  EXPECT_EQ(GetGlobalPMManager()->GetMessage("101", "in"), nullptr);
}

}  // namespace

// ================================================================ two members, stopped jobs

namespace {

class PMMembersTest : public PMWindowsTest {
 protected:
  std::string BoxOf(const std::string& member, const std::string& folder) const {
    std::string b;
    TryReadFileBytes(fDir + member + "/data/pm/" + folder + ".box", b);
    return b;
  }
  // A message of the member logged in, kept in his files.
  void Keep(const FxPM& fx, int32_t state = MSG_LOADED) {
    TPrivateMessage* m = AddLoaded(fx);
    ASSERT_NE(m, nullptr);
    m->SetMsgState(state);
    ASSERT_TRUE(GetGlobalPMManager()->Folder(fx.folder)->Save());
    GetGlobalPMManager()->SaveFolders();
  }
  std::unique_ptr<TPrivateMessage> Sent(const std::string& text) {
    auto m = std::make_unique<TPrivateMessage>();
    m->SetToNick("Ann");
    m->SetMsgSubject("Hi");
    m->SetMsgText(text);
    return m;
  }
};

TEST_F(PMMembersTest, ACopySentByOneMemberIsFiledForHimWhateverLoginCameBeforeTheAnswer) {
  GetGlobalProvider()->InitUser("11");
  _UserNick = "Bob";
  box = OpenPrivateMessageBox();
  Reply held = Reply::Text("<html><body></body></html>");
  held.hold = true;
  srv.Route("POST", "/forum/index.php", "", held);
  QPointer<TPrivateMessageForm> f = WritePrivateMessage("Ann", "T");
  f->Editor()->setPlainText("from eleven");
  f->SendButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return srv.Requests("POST").size() == 1; }));

  _UserNick = "Cid";
  GetGlobalProvider()->InitUser("22");
  srv.ReleaseHeld();
  ASSERT_TRUE(PumpUntil([&] { return f.isNull(); }));
  // Nothing of it with member 22, in memory, on disk or in the box.
  EXPECT_EQ(GetGlobalPMManager()->Folder("local_sent"), nullptr);
  EXPECT_FALSE(files::FileExists(fDir + "22/data/pm/local_sent.box"));
  box->UpdateListOfFolders();
  EXPECT_EQ(box->Folders()->count(), 2);

  // Member 11 finds it in his own folder, under his own nick.
  _UserNick = "Bob";
  GetGlobalProvider()->InitUser("11");
  TPMFolder* sent = GetGlobalPMManager()->Folder("local_sent");
  ASSERT_NE(sent, nullptr);
  ASSERT_EQ(sent->Count(), 1);
  EXPECT_EQ(sent->Item(0)->AuthorNick(), "Bob");
  EXPECT_EQ(sent->Item(0)->MsgText(), "from eleven ");
  EXPECT_EQ(sent->DisplayName(), S("Локальные исходящие"_cp));
  _UserNick.clear();
}

TEST_F(PMMembersTest, TheOpenBoxShowsTheNewMembersFoldersAtTheMomentOfTheLogin) {
  GetGlobalProvider()->InitUser("11");
  Keep(kPm101);
  ASSERT_NE(pmmsg::FileSentMessage(*GetGlobalPMManager(), *Sent("x"), "Bob", 5000, "1600000000"), nullptr);
  box = OpenPrivateMessageBox();
  ASSERT_EQ(Subjects(box->Messages()), std::vector<std::string>{"First"});
  ASSERT_EQ(box->Folders()->count(), 3);

  // No click, no event loop: the rows change with the login.
  GetGlobalProvider()->InitUser("22");
  EXPECT_EQ(Subjects(box->Messages()), std::vector<std::string>{});
  EXPECT_EQ(FolderCaptions(box->Folders()), (std::vector<std::string>{S("Входящие"_cp), S("Исходящие"_cp)}));
  Keep(kPm102);
  GetGlobalProvider()->InitUser("11");
  EXPECT_EQ(Subjects(box->Messages()), std::vector<std::string>{"First"});
  EXPECT_EQ(FolderCaptions(box->Folders()).back(), S("Локальные исходящие"_cp));
  GetGlobalProvider()->InitUser("22");
  EXPECT_EQ(Subjects(box->Messages()), std::vector<std::string>{"Second"});
}

// A message window of one member does not stay open for the next: one that shows a message
// or a reply not begun closes with the login; one holding text the user typed stays, without a
// question, a subject typed alone included.
TEST_F(PMMembersTest, TheMessageWindowsOfOneMemberCloseWithTheLoginButKeepTypedText) {
  dialogs::ScriptedDialogs dlg;
  GetGlobalProvider()->InitUser("11");
  const TPrivateMessage* kept = AddLoaded(kPm101);
  ASSERT_NE(kept, nullptr);
  const TPrivateMessage msg = *kept;
  QPointer<TPrivateMessageForm> shown = NewPrivateMessageWindow();
  shown->ShowPM(msg);
  QPointer<TPrivateMessageForm> replyNotBegun = NewPrivateMessageWindow();
  replyNotBegun->MakeReply("Ann", msg);
  QPointer<TPrivateMessageForm> replyTyped = NewPrivateMessageWindow();
  replyTyped->MakeReply("Ann", msg);
  replyTyped->Editor()->setPlainText(QStringLiteral("half a reply"));
  QPointer<TPrivateMessageForm> subjectTyped = NewPrivateMessageWindow();
  subjectTyped->MakeReply("Ann", msg);
  QTest::keyClicks(subjectTyped->SubjectEdit(), QStringLiteral("!"));
  QPointer<TPrivateMessageForm> fresh = WritePrivateMessage("Ann", "T");
  for (TPrivateMessageForm* f : {shown.data(), replyNotBegun.data(), replyTyped.data(), subjectTyped.data()}) f->show();

  GetGlobalProvider()->InitUser("22");
  EXPECT_TRUE(PumpUntil([&] { return !shown && !replyNotBegun; }));
  ASSERT_TRUE(replyTyped && subjectTyped);
  EXPECT_EQ(replyTyped->Editor()->toPlainText(), QStringLiteral("half a reply"));
  EXPECT_EQ(subjectTyped->SubjectEdit()->text(), QStringLiteral("Re: First!"));
  EXPECT_TRUE(dlg.Asked().empty());
  EXPECT_TRUE(fresh);
  delete replyTyped.data();
  delete subjectTyped.data();
  delete fresh.data();
}

// A window kept for its typed text belongs to the member it was opened for: while another one
// is logged in it shows and quotes nothing of his message, sends nothing under the other's
// name and says whom to log in as; the text stays. His login again gives him all of it back.
TEST_F(PMMembersTest, AKeptWindowShowsAndSendsNothingOfItsMemberWhileAnotherIsLoggedIn) {
  auto logIn = [](const std::string& id, const std::string& nick) {
    _UserId = id;
    _UserNick = nick;
    GetGlobalProvider()->InitUser(id);
  };
  auto pageText = [](TPrivateMessageForm* f) {
    f->HtmlPane()->SelectAll();
    return f->HtmlPane()->SelText();
  };
  srv.Route("POST", "/forum/index.php", "", Reply::Text("<html><body></body></html>"));
  dialogs::ScriptedDialogs dlg;
  dlg.AnswerMessage(dialogs::IDOK);
  logIn("11", "kate");
  QPointer<TPrivateMessageForm> reply, fresh;
  // Gone before the scripted answers are: a failed check leaves no window to ask a person.
  const auto cleanup = qScopeGuard([&] {
    delete reply.data();
    delete fresh.data();
    _UserId.clear();
    _UserNick.clear();
  });
  const TPrivateMessage* kept = AddLoaded(kPm101, "secret of kate");
  ASSERT_NE(kept, nullptr);
  reply = NewPrivateMessageWindow();
  reply->ShowPM(*kept);
  reply->show();
  reply->idmReplyClick();  // Ctrl+R
  reply->Editor()->setPlainText(QStringLiteral("typed by kate"));
  ASSERT_NE(pageText(reply).find("secret of kate"), std::string::npos);
  fresh = WritePrivateMessage("Ann", "T");
  fresh->Editor()->setPlainText(QStringLiteral("draft of kate"));

  logIn("22", "jack");
  ASSERT_TRUE(reply);
  ASSERT_TRUE(fresh);
  const std::string note = TChildForm::HeldTextNote("kate");
  EXPECT_NE(note.find("kate"), std::string::npos);
  EXPECT_FALSE(reply->PanelHtmlWidget()->isVisibleTo(reply));
  EXPECT_EQ(pageText(reply).find("secret"), std::string::npos);
  const std::size_t before = dlg.Asked().size();
  reply->idpQuoteAllClick();
  reply->MakeQuote(true);
  EXPECT_EQ(dlg.Asked().size(), before + 2);
  EXPECT_EQ(reply->Editor()->toPlainText(), QStringLiteral("typed by kate"));
  for (TPrivateMessageForm* f : {reply.data(), fresh.data()}) {
    ASSERT_NE(f->HeldNote(), nullptr);
    EXPECT_TRUE(f->HeldNote()->isVisibleTo(f));
    EXPECT_EQ(toCp(f->HeldNote()->text()), note);
    const std::size_t asked = dlg.Asked().size();
    f->SendButton()->click();
    EXPECT_EQ(dlg.Asked().size(), asked + 1);
    if (dlg.Asked().size() > asked) {
      EXPECT_EQ(dlg.Last().text, note);
    }
  }
  EXPECT_TRUE(srv.Requests("POST").empty());
  EXPECT_EQ(fresh->Editor()->toPlainText(), QStringLiteral("draft of kate"));
  EXPECT_EQ(GetGlobalPMManager()->Folder("local_sent"), nullptr);

  // Kate again: her message, its quotes and the send are hers once more.
  logIn("11", "kate");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->HeldNote()->isHidden());
  EXPECT_TRUE(reply->PanelHtmlWidget()->isVisibleTo(reply));
  EXPECT_NE(pageText(reply).find("secret of kate"), std::string::npos);
  EXPECT_TRUE(reply->ReplyPanel()->QuoteButton()->isEnabled());
  reply->SendButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return reply.isNull(); }));
  ASSERT_EQ(srv.Requests("POST").size(), 1u);
  EXPECT_NE(srv.Requests("POST")[0].body.find("typed by kate"), std::string::npos);
  TPMFolder* sent = GetGlobalPMManager()->Folder("local_sent");
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->Item(0)->AuthorNick(), "kate");
}

// The files an earlier build kept in the program folder for everybody: a member without
// folders of his own takes his messages from them and sees nobody else's; the others wait there
// for their members.
TEST_F(PMMembersTest, AnEarlierBuildsFilesGiveAMemberWithoutFoldersOfHisOwnOnlyHisMessages) {
  const FxPM forKate{105, "1600000105", "For kate", 7, "Ann", 12, "kate", "in", "hers"};
  const auto cleanup = qScopeGuard([] { _UserNick.clear(); });
  auto logIn = [](const std::string& id, const std::string& nick) {
    _UserNick = nick;
    GetGlobalProvider()->InitUser(id);
  };
  logIn("11", "Cid");
  Keep(kPm103);
  // The files an earlier build kept in the program folder: Bob's (member 8) and kate's.
  ClearHomeDir();
  KillGlobalPMManager();
  Keep(kPm101);
  Keep(forKate);
  ASSERT_NE(pmmsg::FileSentMessage(*GetGlobalPMManager(), *Sent("kept"), "Bob", 5000, "1600000000"), nullptr);
  KillGlobalPMManager();
  for (const char* name : {"Folders.lst", "in.box", "local_sent.box"})
    std::filesystem::rename(fDir + "data/pm/guest/" + name, fDir + "data/pm/" + name);

  // Member 11 has folders of his own, kate a list that cannot be read: they take nothing.
  logIn("11", "Cid");
  EXPECT_EQ(GetGlobalPMManager()->Folder("local_sent"), nullptr);
  files::ForceDirectories(fDir + "12/data/pm");
  WriteFileBytes(fDir + "12/data/pm/Folders.lst", "JOX List");
  logIn("12", "kate");
  EXPECT_EQ(GetGlobalPMManager()->FolderCount(), 0);

  // Bob has none: his messages move to him, and he is shown them and nothing of kate's.
  logIn("8", "Bob");
  box = OpenPrivateMessageBox();
  EXPECT_EQ(Subjects(box->Messages()), std::vector<std::string>{"First"});
  TPMFolder* sent = GetGlobalPMManager()->Folder("local_sent");
  ASSERT_NE(sent, nullptr);
  ASSERT_EQ(sent->Count(), 1);
  EXPECT_EQ(sent->Item(0)->MsgText(), "kept");
  EXPECT_EQ(BoxOf("8", "in").find("hers"), std::string::npos);
  EXPECT_FALSE(files::FileExists(fDir + "data/pm/local_sent.box"));
  std::string left;
  ASSERT_TRUE(TryReadFileBytes(fDir + "data/pm/in.box", left));
  EXPECT_NE(left.find("hers"), std::string::npos);
  EXPECT_EQ(left.find("one"), std::string::npos);

  // Nobody else sees them; member 11 keeps his own.
  logIn("33", "lena");
  EXPECT_EQ(GetGlobalPMManager()->FolderCount(), 0);
  EXPECT_EQ(Subjects(box->Messages()), std::vector<std::string>{});
  logIn("11", "Cid");
  EXPECT_EQ(Subjects(box->Messages()), std::vector<std::string>{"Third"});

  // kate's list sound again (naming no folder): hers come to her.
  WriteFileBytes(fDir + "12/data/pm/Folders.lst", std::string("JOX List of PM Folders\x01\0\0\0", 26));
  logIn("12", "kate");
  EXPECT_EQ(Subjects(box->Messages()), std::vector<std::string>{"For kate"});
  EXPECT_FALSE(files::FileExists(fDir + "data/pm/in.box"));
}

TEST_F(PMMembersTest, ALoginWhileACheckWaitsLeavesTheNewMemberFreeToOpenAMessage) {
  GetGlobalProvider()->InitUser("11");
  box = OpenPrivateMessageBox();
  Reply held = Reply::Text(fixtures::PMListReply({kPm101}));
  held.hold = true;
  srv.Route("GET", "/pm.php", "list=", held);
  GetPMProgress()->DownloadNews(true);
  ASSERT_TRUE(PumpUntil([&] { return srv.Requests().size() == 1; }));

  GetGlobalProvider()->InitUser("22");
  EXPECT_FALSE(GetPMProgress()->IsBusy());
  EXPECT_FALSE(GetPMProgress()->isVisible());
  // Member 22 opens a message of his not fetched yet: it is asked for at once.
  Keep(kPm102, 0);
  srv.Route("GET", "/pm.php", "read=102", Reply::Text(fixtures::PMMessageReply(kPm102)));
  srv.Route("GET", "/pm.php", "mkread=", Reply::Text(""));
  box->UpdateListOfFolders();
  box->RefreshList();
  box->Messages()->setCurrentItem(box->Messages()->topLevelItem(0));
  box->idmOpenClick();
  TPrivateMessageForm* opened = nullptr;
  EXPECT_TRUE(PumpUntil(
      [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* f = qobject_cast<TPrivateMessageForm*>(w)) opened = f;
        return opened != nullptr;
      },
      5000));
  EXPECT_EQ(Queries()[1], "read=102");
  if (opened) {
    EXPECT_EQ(opened->Message().MsgText(), "two");
  }
  delete opened;
  srv.ReleaseHeld();
  JobDone();
}

TEST_F(PMWindowsTest, SwitchingToTheBoxAmongTheMainWindowsChildrenShowsAHiddenRunningJob) {
  TForumClientForm main({});
  main.resize(900, 600);
  main.show();
  box = OpenPrivateMessageBox();
  auto* other = new QWidget;
  main.AddChild(other);
  ASSERT_EQ(main.ActiveChild(), other);
  Reply held = Reply::Text(fixtures::PMListReply({}));
  held.hold = true;
  srv.Route("GET", "/pm.php", "list=", held);
  TFormPMProgress* p = GetPMProgress();
  p->DownloadNews(false);
  ASSERT_TRUE(PumpUntil([&] { return srv.Requests().size() == 1; }));
  ASSERT_FALSE(p->isVisible());

  main.ActivateChild(other);  // another child: stays hidden
  QCoreApplication::processEvents();
  EXPECT_FALSE(p->isVisible());
  main.ActivateChild(box);
  EXPECT_TRUE(PumpUntil([&] { return p->isVisible(); }, 3000));

  // Idle: switching to the box shows nothing.
  srv.ReleaseHeld();
  ASSERT_TRUE(JobDone());
  main.ActivateChild(other);
  main.ActivateChild(box);
  QCoreApplication::processEvents();
  EXPECT_FALSE(p->isVisible());
  delete box.data();
  main.CloseSilently();
  QCoreApplication::processEvents();
}

// The progress window comes forward for a check the user started and goes when the job
// ends or is stopped: the main window, where the box is, has the keys again.
TEST_F(PMWindowsTest, TheKeysGoBackToTheMainWindowWhenTheProgressWindowGoes) {
  TForumClientForm main({});
  main.resize(900, 600);
  main.show();
  box = OpenPrivateMessageBox();
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "Стоп" : "the job ends");
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    Reply held = Reply::Text(fixtures::PMListReply({}));
    held.hold = true;
    srv.Route("GET", "/pm.php", "list=", held);
    const std::size_t asked = srv.Requests().size();
    TFormPMProgress* p = GetPMProgress();
    p->DownloadNews(true);
    ASSERT_TRUE(QTest::qWaitForWindowActive(p));
    ASSERT_TRUE(PumpUntil([&] { return srv.Requests().size() > asked; }));
    if (stop) {
      p->btnStopClick();
    } else {
      srv.ReleaseHeld();
      ASSERT_TRUE(JobDone());
    }
    EXPECT_FALSE(p->isVisible());
    EXPECT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == &main; }, 3000));
    srv.ReleaseHeld();
  }
  delete box.data();
  main.CloseSilently();
  QCoreApplication::processEvents();
}

TEST_F(PMWindowsTest, AMessageDeletedWhileItsTextIsFetchedIsSkippedQuietly) {
  dialogs::ScriptedDialogs dlg;
  box = OpenPrivateMessageBox();
  RoutePMs({kPm101, kPm102});
  Reply held = Reply::Text(fixtures::PMMessageReply(kPm101));
  held.hold = true;
  srv.Route("GET", "/pm.php", "read=101", held);
  GetPMProgress()->DownloadNews(false);
  ASSERT_TRUE(PumpUntil([&] { return Queries().size() == 2; }));
  box->RefreshList();
  QTreeWidget* list = box->Messages();
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (toCp(list->topLevelItem(i)->text(0)) == "First") list->setCurrentItem(list->topLevelItem(i));
  box->idmDeleteClick();
  srv.ReleaseHeld();
  ASSERT_TRUE(JobDone());
  EXPECT_EQ(Queries(), (std::vector<std::string>{"list=1", "read=101", "read=102", "mkread=102&mark=1"}));
  EXPECT_EQ(dlg.Asked().size(), 0u);
  EXPECT_EQ(InBox().find("one"), std::string::npos);
  EXPECT_NE(InBox().find("two"), std::string::npos);
}

TEST_F(PMWindowsTest, AnAnswerThatIsNotWhatWasAskedIsToldAsNotUnderstoodNotAsANetworkFault) {
  struct Case {
    const char* name;
    const char* query;
    std::string body;
  } cases[] = {
      {"empty list", "list=", ""},
      {"page for a list", "list=", "<html><body>Sorry</body></html>"},
      {"page for a message", "read=101", "<html><body>Sorry</body></html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs::ScriptedDialogs dlg;
    box = OpenPrivateMessageBox();
    srv.ClearRoutes();
    RoutePMs({kPm101});
    srv.Route("GET", "/pm.php", c.query, Reply::Text(c.body));
    GetPMProgress()->DownloadNews(false);
    ASSERT_TRUE(PumpUntil([&] { return dlg.Asked().size() == 1; }));
    EXPECT_FALSE(GetPMProgress()->IsBusy());
    EXPECT_EQ(dlg.Last().text, S("Ответ сервера не понят."_cp));
    delete box.data();
  }
}

TEST_F(PMWindowsTest, TheBarStepsAfterEachMessageUpToTheCount) {
  RoutePMs({kPm101, kPm102, kPm103});
  QProgressBar* bar = GetPMProgress()->Progress();
  std::vector<std::pair<int, int>> seen;  // (value, maximum) at each change
  QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) { seen.emplace_back(v, bar->maximum()); });
  GetPMProgress()->DownloadNews(false);
  ASSERT_TRUE(JobDone());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), std::make_pair(3, 3));
  std::vector<int> steps;
  for (const auto& [v, max] : seen)
    if (max == 3) steps.push_back(v);
  EXPECT_EQ(steps, (std::vector<int>{1, 2, 3}));
}

// The forum lists as new what it has not had a read mark or a deletion for: a message kept
// just before a job was stopped gets only its missing mark at the next check, and no check
// after that lists it again.
TEST_F(PMWindowsTest, StopAndASilentCloseMidJobKeepWhatWasFetchedAndTheNextCheckBringsTheRest) {
  struct Case {
    const char* name;
    bool viaClose;
    int ticks;  // requests sent before the job is ended
    std::vector<std::string> sent;
    std::vector<std::string> next;  // by the next check, mark "M"
  } cases[] = {
      {"stop, first fetched and not marked", false, 2, {"list=1", "read=101"},
       {"list=1", "mkread=101&mark=M", "read=102", "mkread=102&mark=M"}},
      {"close, first fetched and not marked", true, 2, {"list=1", "read=101"},
       {"list=1", "mkread=101&mark=M", "read=102", "mkread=102&mark=M"}},
      {"stop, second in hand", false, 3, {"list=1", "read=101", "mkread=101&mark=M"},
       {"list=1", "read=102", "mkread=102&mark=M"}},
      {"close, second in hand", true, 3, {"list=1", "read=101", "mkread=101&mark=M"},
       {"list=1", "read=102", "mkread=102&mark=M"}},
  };
  auto marked = [](std::vector<std::string> v, const std::string& mark) {
    for (auto& q : v)
      if (q.size() > 1 && q.compare(q.size() - 1, 1, "M") == 0) q.replace(q.size() - 1, 1, mark);
    return v;
  };
  for (const bool keep : {true, false})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (keep ? ", left on server" : ", deleted on server"));
      const std::string mark = keep ? "1" : "3";
      _gPMSettings.bLeaveMsgOnServer = keep;
      std::filesystem::remove_all(fDir + "data");
      KillGlobalPMManager();
      srv.ClearRoutes();
      srv.ClearRequests();
      RoutePMs({kPm101, kPm102});
      // New to the forum: what it has had no mark for.
      auto unread = std::make_shared<std::pair<std::mutex, std::vector<FxPM>>>();
      unread->second = {kPm101, kPm102};
      srv.Route("GET", "/pm.php", "list=", [unread](const Request&) {
        std::lock_guard<std::mutex> lock(unread->first);
        return Reply::Text(fixtures::PMListReply(unread->second));
      });
      srv.Route("GET", "/pm.php", "mkread=", [unread](const Request& r) {
        std::lock_guard<std::mutex> lock(unread->first);
        const int id = std::atoi(r.query.substr(7).c_str());
        auto& v = unread->second;
        v.erase(std::remove_if(v.begin(), v.end(), [id](const FxPM& m) { return m.id == id; }), v.end());
        return Reply::Text("");
      });
      auto unreadCount = [unread] {
        std::lock_guard<std::mutex> lock(unread->first);
        return unread->second.size();
      };
      std::unique_ptr<TForumClientForm> main;
      if (c.viaClose) {
        main = std::make_unique<TForumClientForm>(std::vector<std::string>{});
        RegisterPMWindows();
      }
      TFormPMProgress* p = GetPMProgress();
      p->JobTimer()->setInterval(60000);  // the test runs the ticks
      p->DownloadNews(false);
      for (int i = 0; i < c.ticks; ++i) {
        const TPMJob before = p->Driver().Job().jobStatus;
        p->JobTimerTimer();
        ASSERT_TRUE(PumpUntil([&] { return p->Driver().Job().jobStatus != before; }));
      }
      if (c.viaClose)
        main->CloseSilently();  // as on SIGTERM
      else
        p->btnStopClick();
      EXPECT_FALSE(p->IsBusy());
      EXPECT_NE(InBox().find("one"), std::string::npos);
      EXPECT_EQ(Queries(), marked(c.sent, mark));
      main.reset();
      ClientHooks() = TClientHooks{};

      // The next check brings the rest and sends the mark that was missing, fetching nothing
      // twice; the check after it finds nothing new.
      for (const auto& want : {marked(c.next, mark), std::vector<std::string>{"list=1"}}) {
        srv.ClearRequests();
        p->JobTimer()->setInterval(1);
        p->DownloadNews(false);
        ASSERT_TRUE(JobDone());
        EXPECT_EQ(Queries(), want);
      }
      EXPECT_EQ(unreadCount(), 0u);
      EXPECT_NE(InBox().find("one"), std::string::npos);
      EXPECT_NE(InBox().find("two"), std::string::npos);
    }
  _gPMSettings.bLeaveMsgOnServer = true;
}

// A message too long for its folder file stays on the forum: a check reads it in full for the
// run but neither marks it read nor deletes it there, and says so, once a run; after a restart
// the file's copy has no text, and the next check fetches it from the forum again.
TEST_F(PMWindowsTest, AMessageTooLongForItsFileStaysOnTheForumAndIsToldOncePerRun) {
  const FxPM big{104, "1600000104", "Big", 9, "Cid", 8, "Bob", "in", std::string(74 * 1024, 'x') + "end"};
  dialogs::ScriptedDialogs dlg;
  // Runs queued before it ran: a box told after the job is there by then.
  auto settled = [] {
    bool ran = false;
    QTimer::singleShot(0, [&ran] { ran = true; });
    return PumpUntil([&] { return ran; });
  };
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "left on server" : "deleted on server");
    _gPMSettings.bLeaveMsgOnServer = keep;
    std::filesystem::remove_all(fDir + "data");
    KillGlobalPMManager();
    srv.ClearRoutes();
    RoutePMs({kPm101, big});
    // The forum lists as new what it has had no mark for.
    auto marked = std::make_shared<std::pair<std::mutex, std::vector<int>>>();
    srv.Route("GET", "/pm.php", "list=", [marked, big](const Request&) {
      std::lock_guard<std::mutex> lock(marked->first);
      std::vector<FxPM> list;
      for (const FxPM& m : {kPm101, big})
        if (std::find(marked->second.begin(), marked->second.end(), m.id) == marked->second.end()) list.push_back(m);
      return Reply::Text(fixtures::PMListReply(list));
    });
    srv.Route("GET", "/pm.php", "mkread=", [marked](const Request& r) {
      std::lock_guard<std::mutex> lock(marked->first);
      marked->second.push_back(std::atoi(r.query.substr(7).c_str()));
      return Reply::Text("");
    });
    const std::string mark = keep ? "1" : "3";
    const std::size_t before = dlg.Asked().size();
    auto check = [&](const std::vector<std::string>& want) {
      srv.ClearRequests();
      GetPMProgress()->DownloadNews(false);
      ASSERT_TRUE(JobDone());
      EXPECT_EQ(Queries(), want);
      ASSERT_TRUE(settled());
    };

    check({"list=1", "read=101", "mkread=101&mark=" + mark, "read=104"});
    ASSERT_EQ(dlg.Asked().size(), before + 1);
    EXPECT_NE(dlg.Last().text.find(S("«Big» от Cid"_cp)), std::string::npos);
    EXPECT_NE(dlg.Last().text.find(S("на сервере оно не отмечено прочитанным и не удалено"_cp)), std::string::npos);
    EXPECT_EQ(GetGlobalPMManager()->GetMessage("104", "in")->MsgText(), big.text);
    // The file stays readable: the message in it is one not fetched.
    {
      TPMManager fromFile(fDir + "data/pm/guest/");
      ASSERT_EQ(fromFile.Folder("in")->Count(), 2);
      EXPECT_EQ(fromFile.GetMessage("101", "in")->MsgText(), "one");
      EXPECT_EQ(fromFile.GetMessage("104", "in")->MsgState() & MSG_LOADED, 0);
      EXPECT_FALSE(files::FileExists(fDir + "data/pm/guest/in.box.damaged"));
    }
    // Listed as new again: nothing sent for it, nothing told again.
    check({"list=1"});
    EXPECT_EQ(dlg.Asked().size(), before + 1);

    // The next run: the forum still has it, whole.
    KillGlobalPMManager();
    check({"list=1", "read=104"});
    EXPECT_EQ(dlg.Asked().size(), before + 2);
    EXPECT_EQ(GetGlobalPMManager()->GetMessage("104", "in")->MsgText(), big.text);
    std::lock_guard<std::mutex> lock(marked->first);
    EXPECT_EQ(marked->second, std::vector<int>{101});
  }
  _gPMSettings.bLeaveMsgOnServer = true;
}

// A folder list that cannot be read in full hides no folder file beside it, and the check that
// rewrites the list keeps the damaged one.
TEST_F(PMWindowsTest, TheBoxShowsEveryFolderFileBesideADamagedListAndACheckKeepsTheList) {
  const std::string dir = fDir + "data/pm/guest/";
  auto str = [](std::string_view s) {
    std::string len(4, '\0');
    for (int i = 0; i < 4; ++i) len[i] = static_cast<char>((s.size() >> (8 * i)) & 0xFF);
    return len + std::string(s);
  };
  // The second entry's length is past what a list may hold.
  const std::string list = std::string("JOX List of PM Folders\x01\0\0\0", 26) + str("Входящие"_cp) + str("in") +
                           std::string("\0\0\1\0", 4) + S("Архив"_cp) + str("arch") + str("Отправленные"_cp) + str("sent");
  AddLoaded(kPm101);
  FxPM old1 = kPm102, old2 = kPm103;
  old1.folder = old2.folder = "arch";
  AddLoaded(old1);
  AddLoaded(old2);
  for (const char* f : {"in", "arch"}) ASSERT_TRUE(GetGlobalPMManager()->Folder(f)->Save());
  KillGlobalPMManager();
  WriteFileBytes(dir + "Folders.lst", list);

  box = OpenPrivateMessageBox();
  EXPECT_EQ(FolderCaptions(box->Folders()), (std::vector<std::string>{S("Входящие"_cp), S("Исходящие"_cp), "arch"}));
  RoutePMs({});
  GetPMProgress()->DownloadNews(false);
  ASSERT_TRUE(JobDone());
  EXPECT_EQ(ReadFileBytes(dir + "Folders.lst.damaged"), list);

  // The next run reads all of them from the list the check wrote.
  KillGlobalPMManager();
  box->UpdateListOfFolders();
  EXPECT_EQ(FolderCaptions(box->Folders()), (std::vector<std::string>{S("Входящие"_cp), S("Исходящие"_cp), "arch"}));
  box->SetCurFolder(2);
  EXPECT_EQ(Subjects(box->Messages()), (std::vector<std::string>{"Third", "Second"}));
  box->SetCurFolder(0);
  EXPECT_EQ(Subjects(box->Messages()), std::vector<std::string>{"First"});
}

TEST_F(PMWindowsTest, AMessageThatCannotBeKeptIsNeverMarkedRead) {
  dialogs::ScriptedDialogs dlg;
  FxPM odd = kPm102;
  odd.folder = "a/b";
  RoutePMs({kPm101, odd});
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "left on server" : "deleted on server");
    _gPMSettings.bLeaveMsgOnServer = keep;
    KillGlobalPMManager();
    std::filesystem::remove_all(fDir + "data");
    srv.ClearRequests();
    GetPMProgress()->DownloadNews(false);
    ASSERT_TRUE(JobDone());
    const std::string mark = keep ? "1" : "3";
    EXPECT_EQ(Queries(), (std::vector<std::string>{"list=1", "read=101", "mkread=101&mark=" + mark, "read=102"}));
    EXPECT_EQ(dlg.Asked().size(), 0u);
  }
  _gPMSettings.bLeaveMsgOnServer = true;
}

}  // namespace
