// The reply pane: the checks, the form fields, quotes and edit mode as tables, then the real
// pane offscreen posting to the fake forum with the Qt main loop.
#include "ui/ReplyPane.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/FileUtil.h"
#include "engine/HTTPTools.h"
#include "engine/HTTPUtil.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXMarkup.h"
#include "engine/JOXProtocol.h"
#include "engine/JOXSecure.h"
#include "engine/JoxProviderDM.h"
#include "engine/PostedThreadList.h"
#include "engine/ThreadDataSource.h"
#include "platform/Cp1251.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Rtl.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/QtText.h"
#include "tests/support/FakeServer.h"
#include "tests/support/ForumMarkup.h"
#include "tests/support/ForumFixtures.h"
#include "tests/support/SampleForum.h"
#include "tests/support/SamplePictures.h"
#include "tests/ui/UiTestUtil.h"
#include "ui/Dialogs.h"
#include "ui/FormPostEdit.h"
#include "ui/FormThreadView.h"
#include "ui/HtmlMsgForm.h"
#include "viewer/HtmlPane.h"
#include "viewer/HtmlParser.h"
#include "viewer/HtmlSections.h"
#include "viewer/HtmlTable.h"

using reply::TReplyField;
using reply::TReplyState;
using testsupport::FakeServer;
using testsupport::Reply;
using testsupport::Request;

namespace {

using testsupport::S;
using testsupport::WhenShown;

// The text a viewer document shows, in UTF-8: characters outside the code page as themselves.
std::string ShownText(const TCell& cell) {
  std::string out;
  for (const auto& sec : cell.Sections) {
    if (auto* t = dynamic_cast<ThtmlTable*>(sec.get())) {
      for (const auto& r : t->Rows)
        for (const auto& co : r->Cells)
          if (co && co->Cell) out += ShownText(*co->Cell);
    } else if (auto* t = dynamic_cast<TSection*>(sec.get())) {
      for (int k = 0; k < t->Len; ++k) {
        const auto w = t->Wide.find(k);
        cp1251::appendUtf8(out, w != t->Wide.end() ? w->second
                                                   : cp1251::toUnicode(static_cast<unsigned char>(t->Buff[static_cast<std::size_t>(k)])));
      }
      out += '\n';
    }
  }
  return out;
}

// ================================================================ plain logic

TEST(ReplyChecks, InTheirOrder) {
  using reply::TSendCheck;
  struct {
    const char* name;
    std::string text;
    std::string key;
    bool offline;
    TSendCheck want;
  } const cases[] = {
      {"blanks and line ends only are empty, before anything else", " \r\n\t ", "", true, TSendCheck::EmptyText},
      {"no posting key", "hi ", "", true, TSendCheck::NoAuthKey},
      {"offline", "hi ", "k", true, TSendCheck::Offline},
      {"all set", "hi ", "k", false, TSendCheck::Ok},
  };
  for (const auto& c : cases) EXPECT_EQ(reply::CheckSend(c.text, c.key, c.offline), c.want) << c.name;
  EXPECT_EQ(reply::SendCheckText(TSendCheck::EmptyText), S("Пустое сообщение не может быть отправлено."_cp));
  EXPECT_EQ(reply::SendCheckText(TSendCheck::NoAuthKey),
            S("Не задан ключ безопасности. Сообщение не будет принято сервером.\rВоспользуйтесь пунктом меню "
              "Сервер - Ключ безопасности...."_cp));
  EXPECT_EQ(reply::SendCheckText(TSendCheck::Offline),
            S("Установлена опция \"Работать без связи\". Отправить сообщение невозможно."_cp));
}

TEST(ReplyQuotes, TextsByKindAndSex) {
  using reply::TQuoteKind;
  const std::string nick = S("Вася"_cp), sel = "some text";
  struct {
    TQuoteKind kind;
    TSexEnum sex;
    std::string want;
  } const cases[] = {
      {TQuoteKind::Plain, seMale, "[quote]some text[/quote]"},
      {TQuoteKind::Named, seMale, S("[quote][b]Вася[/b] написал: some text[/quote]"_cp)},
      {TQuoteKind::Named, seFemale, S("[quote][b]Вася[/b] написала: some text[/quote]"_cp)},
      // Unknown sex: a blank, then the colon right after it.
      {TQuoteKind::Named, seUndefined, S("[quote][b]Вася[/b] : some text[/quote]"_cp)},
      {TQuoteKind::NamedWithLink, seFemale,
       S("[quote][b]Вася[/b] [URL=http://f/t/1/p/2]написала[/URL]: some text[/quote]"_cp)},
      {TQuoteKind::NamedWithLink, seMale,
       S("[quote][b]Вася[/b] [URL=http://f/t/1/p/2]написал[/URL]: some text[/quote]"_cp)},
      // Unknown sex: the link still has a text to be shown by.
      {TQuoteKind::NamedWithLink, seUndefined,
       S("[quote][b]Вася[/b] [URL=http://f/t/1/p/2]написал(а)[/URL]: some text[/quote]"_cp)},
      {TQuoteKind::All, seUndefined, S("[quote][b]Вася[/b] : some text[/quote]"_cp)},
      {TQuoteKind::All, seMale, S("[quote][b]Вася[/b] написал: some text[/quote]"_cp)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reply::MakeQuoteText(c.kind, nick, c.sex, "http://f/t/1/p/2", sel), c.want);
  EXPECT_EQ(reply::NickText(nick), S("[b]Вася[/b]"_cp));
  // A name that shows a reference as it is keeps showing it so.
  EXPECT_EQ(reply::MakeQuoteText(TQuoteKind::All, "a&#65;", seUndefined, {}, "x"), "[quote][b]a&#38;#65;[/b] : x[/quote]");
  EXPECT_EQ(reply::NickText("&#128512; & &#x41;"), "[b]&#38;#128512; & &#x41;[/b]");
}

// A nick is shown as it is: the characters of it the forum's markup would read (a smiley code, a
// '[' a later ']' of the nick could close) are written as references, so the quote shows the nick
// as the thread does.
TEST(ReplyQuotes, TheAuthorsNickShowsInTheQuoteAsInTheThread) {
  using reply::TQuoteKind;
  fixtures::SampleSmileysInUse smileys;
  const struct {
    std::string nick, markup;
  } cases[] = {
      {"a:)", "a&#58;)"},
      {";)Kate:D", "&#59;)Kate&#58;D"},
      {":cool::lol:", "&#58;cool:&#58;lol:"},
      {"x[b]y", "x&#91;b]y"},
      {"[[url=http://a/]", "&#91;&#91;url=http://a/]"},
      {"[url=[]", "&#91;url=&#91;]"},
      {"[color=red]a:)b", "&#91;color=red]a&#58;)b"},
      {"&#65;)", "&#38;#65&#59;)"},
      // Nothing the markup reads: as it stands.
      {"kate", "kate"},
      {"a]b[", "a]b["},
      {"a & b :", "a & b :"},
      {S("Вася"_cp), S("Вася"_cp)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nick);
    const std::string quote = reply::MakeQuoteText(TQuoteKind::All, c.nick, seUndefined, {}, "x");
    EXPECT_EQ(quote, "[quote][b]" + c.markup + "[/b] : x[/quote]");
    const std::string html = fixtures::RenderForumMarkup(quote, "http://forum/smiles/");
    const std::size_t from = html.find("<b>") + 3, to = html.find("</b>");
    ASSERT_LT(to, html.size()) << html;
    EXPECT_EQ(HTMLString2Visible(html.substr(from, to - from)), c.nick) << html;
  }
}

// A selection of the viewer quoted: what the forum's markup would read in the shown text is a
// reference, so the quote shows it as the thread did; its references and line breaks stand.
TEST(ReplyQuotes, ASelectionShowsInTheQuoteAsInTheThread) {
  fixtures::SampleSmileysInUse smileys;
  const struct {
    std::string selection, markup;
  } cases[] = {
      {"[b]X[/b] [quote]", "&#91;b]X&#91;/b] &#91;quote]"},
      {"a:) ;)b :cool:", "a&#58;) &#59;)b &#58;cool:"},
      // A reference's ';' would begin ";)": what follows it is one too.
      {"caf&#233;) &#128512;:)", "caf&#233;&#41; &#128512;&#58;)"},
      {"&#38;#65;) &#38;)", "&#38;#65&#59;) &#38;&#41;"},
      {"line\r\nnext [url=http://a/]", "line\r\nnext &#91;url=http://a/]"},
      // Nothing the markup reads: as it stands.
      {"a]b[ c & d : e", "a]b[ c & d : e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selection);
    EXPECT_EQ(reply::SelectionMarkup(c.selection), c.markup);
    const std::string quote =
        reply::MakeQuoteText(reply::TQuoteKind::Plain, {}, seUndefined, {}, reply::SelectionMarkup(c.selection));
    std::string html = fixtures::RenderForumMarkup(quote, "http://forum/smiles/");
    const std::size_t from = html.find("<!--QuoteEBegin-->");
    ASSERT_NE(from, std::string::npos) << html;
    html = rtl::StringReplaceAll(html.substr(from + 18, html.find("<!--QuoteEnd-->") - from - 18), "<br />", "");
    EXPECT_EQ(html.find('<'), std::string::npos) << html;
  }
}

std::vector<std::pair<std::string, std::string>> Pairs(const std::vector<TReplyField>& f) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& x : f) out.emplace_back(x.IsFile ? "FILE:" + x.Name : x.Name, x.Value);
  return out;
}

TEST(ReplyForm, FieldsInOrder) {
  using P = std::vector<std::pair<std::string, std::string>>;
  const P head = {{"st", "0"}, {"act", "Post"}, {"s", ""}, {"f", "5"}, {"auth_key", "KEY"}, {"MAX_FILE_SIZE", "102400"}};
  auto with = [&](P mid, P tail) {
    P all = head;
    all.insert(all.end(), mid.begin(), mid.end());
    all.insert(all.end(), {{"t", "77"}, {"Post", "hi "}});
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  struct {
    const char* name;
    bool edit;
    std::string quoted, attached, editAttach;
    bool notify;
    P want;
  } const cases[] = {
      {"plain reply", false, "", "", "", false, with({{"CODE", "03"}}, {{"enableemo", "yes"}, {"enableemo", "yes"}})},
      {"named quote with notification and a file", false, "1002", "/tmp/a.txt", "", true,
       with({{"CODE", "07"}, {"p", "1002"}},
            {{"enableemo", "yes"}, {"enabletrack", "1"}, {"enableemo", "yes"}, {"FILE:FILE_UPLOAD", "/tmp/a.txt"}})},
      {"edit keeps the attachment; edit beats a quote", true, "1002", "att9", "att9", false,
       with({{"CODE", "09"}, {"p", "1001"}}, {{"enableemo", "yes"}, {"enableemo", "yes"}, {"editupload", "keep"}})},
      {"edit drops the attachment", true, "", "", "att9", false,
       with({{"CODE", "09"}, {"p", "1001"}}, {{"enableemo", "yes"}, {"enableemo", "yes"}, {"editupload", "delete"}})},
      {"edit with a new file", true, "", "/tmp/b.png", "att9", false,
       with({{"CODE", "09"}, {"p", "1001"}},
            {{"enableemo", "yes"}, {"enableemo", "yes"}, {"editupload", "new"}, {"FILE:FILE_UPLOAD", "/tmp/b.png"}})},
  };
  for (const auto& c : cases) {
    reply::TReplyFormInput in;
    in.ForumId = "5";
    in.AuthKey = "KEY";
    in.ThreadId = "77";
    in.Text = "hi ";
    in.EditMode = c.edit;
    in.EditPostId = c.edit ? "1001" : "";
    in.EditAttachId = c.editAttach;
    in.QuotedPostId = c.quoted;
    in.EmailNotify = c.notify;
    in.AttachedFile = c.attached;
    EXPECT_EQ(Pairs(reply::ReplyFormFields(in)), c.want) << c.name;
  }
}

TPostData MakeTPost(const std::string& id, const std::string& author, bool loaded, const std::string& attach = {}) {
  TPostData p;
  p.SetPostID(id);
  p.SetAuthor(author);
  p.SetAttachID(attach);
  if (loaded) p.SetContent("<b>x</b>");
  return p;
}

TEST(ReplyState, EditModeChecks) {
  using R = TReplyState::TEditResult;
  const TPostData own = MakeTPost("10", S("Вася"_cp), true, "att1");
  const TPostData other = MakeTPost("11", "Petya", true);
  const TPostData unloaded = MakeTPost("12", S("вася"_cp), false);
  struct {
    const char* name;
    const TPostData* post;
    R want;
    std::string text;
  } const cases[] = {
      {"nothing selected", nullptr, R::NoPost, S("Не выбран пост для редактирования."_cp)},
      {"someone else's post", &other, R::NotOwn, S("Вы не можете редактировать чужие сообщения!"_cp)},
      {"own post without text (nick in another case)", &unloaded, R::NotLoaded,
       S("Содержание поста не получено с сервера"_cp)},
  };
  for (const auto& c : cases) {
    TReplyState st;
    EXPECT_EQ(st.ToggleEdit(c.post, S("ВАСЯ"_cp)), c.want) << c.name;
    EXPECT_FALSE(st.EditMode()) << c.name;
    EXPECT_EQ(TReplyState::EditResultText(c.want), c.text);
  }
  TReplyState st;
  ASSERT_EQ(st.ToggleEdit(&own, S("вася"_cp)), R::Started);
  EXPECT_TRUE(st.EditMode());
  EXPECT_EQ(st.EditPostId(), "10");
  EXPECT_EQ(st.AttachedFile(), "att1");
  EXPECT_EQ(st.ToggleEdit(&own, S("вася"_cp)), R::Left);
  EXPECT_FALSE(st.EditMode());
  EXPECT_EQ(st.EditPostId(), "");
}

TEST(ReplyState, AFailedSendKeepsWhatItSentAcceptedOneClears) {
  const TPostData own = MakeTPost("10", "me", true, "att1");
  TReplyState st;
  st.ToggleEdit(&own, "me");
  st.QuoteNamed("7");
  st.QuoteNamed("8");  // the first named quote stays the quoted post
  EXPECT_EQ(st.QuotedPostId(), "7");
  st.BeginPost("text ");
  EXPECT_EQ(st.QuotedPostId(), "");
  EXPECT_EQ(st.PrevReply().QuotedPostId, "7");
  st.EndPost(false);
  // Refused or failed: pressing send again repeats the edit, not a new reply.
  EXPECT_TRUE(st.EditMode());
  EXPECT_EQ(st.EditPostId(), "10");
  EXPECT_EQ(st.AttachedFile(), "att1");
  EXPECT_EQ(st.QuotedPostId(), "7");

  st.BeginPost("text2 ");
  st.EndPost(true);
  EXPECT_FALSE(st.EditMode());
  EXPECT_EQ(st.AttachedFile(), "");
  EXPECT_EQ(st.QuotedPostId(), "");
  // Restoring brings back the text and the file, not the quote.
  EXPECT_EQ(st.Restore(), "text2 ");
  EXPECT_EQ(st.AttachedFile(), "att1");
  EXPECT_EQ(st.QuotedPostId(), "");
}

// ================================================================ the pane against the forum

constexpr char kThread[] = "77";
constexpr char kForum[] = "5";

using testsupport::PumpUntil;
using testsupport::MessageWindowCloser;

void PumpFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}



// The thread window as far as the pane sees it, with a one-slot job queue that runs the send
// once the data source is free.
class FakeHost : public IReplyHost {
 public:
  FakeHost() {
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [this] { Tick(); });
  }
  TThreadDataSource* ReplyDataSource() override { return ds; }
  TPostData* ReplyCurrentPost() override { return cur; }
  std::string ReplyViewerSelection() override { return selection; }
  void ReplyRequestSend() override {
    queued = true;
    timer.start();
  }
  void ReplySendEnded() override {
    queued = false;
    ++ended;
  }
  void ReplyUpdateThread(const std::string& id) override { updates.push_back(id); }
  void ReplyEditMarkChanged(const std::string& id, bool editing) override { marks.emplace_back(id, editing); }
  reply::TMember ReplyTextOwner() override { return {_UserId, _UserNick}; }
  bool ReplyMayHandOver() override { return true; }

  void Tick() {
    if (!queued) {
      timer.stop();
      return;
    }
    if (ds->IsBusy()) return;
    timer.stop();
    queued = false;
    pane->DoPostReply();
  }

  TThreadDataSource* ds = nullptr;
  TPostData* cur = nullptr;
  std::string selection;
  TReplyPane* pane = nullptr;
  bool queued = false;
  int ended = 0;
  std::vector<std::string> updates;
  std::vector<std::pair<std::string, bool>> marks;
  QTimer timer;
};


class ReplyPaneTest : public testsupport::WindowTest {
 protected:
  ReplyPaneTest() : WindowTest("jox-replypane") {}
  void SetUp() override {
    WindowTest::SetUp();
    _gCheckSpellingOnSend = false;

    TJOXProvider* p = GetGlobalProvider();  // loads the settings: what the test sets comes after
    auth_key = "KEY42";
    _UserNick = S("Вася"_cp);
    mainUrls.ReplyURL = srv.BaseUrl() + "/forum/index.php";
    mainUrls.EditPostURL = srv.BaseUrl() + "/forum/edit.php";
    mainUrls.BaseURL = srv.BaseUrl();
    THTTPTool::SetJOXCookies(srv.BaseUrl() + "/", "session_id=s77\rmember_id=9\r");

    host.ds = p->GetThreadDataSource(kThread);
    host.ds->SetForumID(kForum);
    AddPost("1001", "Petya", "<b>first</b>", "");
    AddPost("1002", S("Вася"_cp), "my own [x]", "att5");
    fWindow = std::make_unique<QWidget>();
    fWindow->resize(600, 300);
    pane = new TReplyPane(&host, fWindow.get());
    pane->resize(600, 300);
    host.pane = pane;
    fWindow->show();
  }
  void TearDown() override {
    fWindow.reset();
    WindowTest::TearDown();
  }

  // The fixture's own last post as the thread's update answer gives it.
  static std::string OwnPostUpdate(const std::string& attachId) {
    fixtures::FxPost last;
    last.id = "1002";
    last.title = S("Тема"_cp);
    last.author = S("Вася"_cp);
    last.authorId = "9";
    last.timeStamp = "1600000000";
    last.attachId = attachId;
    last.text = "my own [x]";
    return fixtures::PostContentReply(last, kThread, kForum, "Desc");
  }
  // The thread's export answers on one address for both kinds of query.
  void ServeThread(const Reply& update) {
    srv.Route("GET", "/s1.php", update);
    mainUrls.Script1URL = srv.BaseUrl() + "/s1.php";
    mainUrls.Script2URL = srv.BaseUrl() + "/s1.php";
  }
  // A thread window shown, its job queue ticking quickly; Init is the test's.
  static QPointer<TThreadViewForm> ShowThreadWindow() {
    TThreadViewForm::JobTimerInterval = 20;
    QPointer<TThreadViewForm> form = new TThreadViewForm;
    form->resize(900, 600);
    form->show();
    return form;
  }

  void AddPost(const std::string& id, const std::string& author, const std::string& html, const std::string& attach) {
    TPostData p;
    p.SetPostID(id);
    host.ds->AddPostData(p);
    int i = 0;
    TPostData* q = host.ds->FindPost(id, i);
    q->SetAuthor(author);
    q->SetTitle(S("Тема"_cp));
    q->SetAttachID(attach);
    q->SetContent(html);
  }

  void Type(const QString& text) { pane->Editor()->setPlainText(text); }
  std::vector<Request> Posts() const { return srv.Requests("POST"); }
  // Presses send and waits until the send is over.
  void Send() {
    pane->SendButton()->click();
    ASSERT_TRUE(PumpUntil([this] { return !pane->IsSending(); }));
  }

  FakeServer srv;
  FakeHost host;
  TReplyPane* pane = nullptr;
  std::unique_ptr<QWidget> fWindow;
};

const std::string kEmptyAnswer = "<HTML><Body bgcolor=white></BODY></HTML>";

TEST_F(ReplyPaneTest, AReplyIsPostedAcceptedRecordedAndTheThreadUpdated) {
  srv.Route("POST", "/forum/index.php", Reply::Text(kEmptyAnswer));
  dialogs::ScriptedDialogs dlg;
  host.cur = host.ds->Post(0);
  pane->EmailNotify()->setChecked(true);
  // A line break, a Russian word and a character code page 1251 cannot hold.
  Type(QString::fromUtf8("Привет\nмир \u2713"));
  Send();

  ASSERT_EQ(Posts().size(), 1u);
  const Request r = Posts()[0];
  EXPECT_EQ(r.path, "/forum/index.php");
  const std::vector<std::pair<std::string, std::string>> want = {
      {"st", "0"}, {"act", "Post"}, {"s", ""}, {"f", kForum}, {"auth_key", "KEY42"}, {"MAX_FILE_SIZE", "102400"},
      {"CODE", "03"}, {"t", kThread}, {"Post", S("Привет\r\nмир &#10003; "_cp)}, {"enableemo", "yes"},
      {"enabletrack", "1"}, {"enableemo", "yes"}};
  EXPECT_EQ(r.MultipartParts(), want);
  EXPECT_NE(r.Header("Cookie").find("session_id=s77"), std::string::npos) << r.Header("Cookie");
  EXPECT_NE(r.Header("Content-Type").find("multipart/form-data"), std::string::npos);

  EXPECT_TRUE(pane->SentNotice()->isVisible());
  EXPECT_TRUE(pane->Editor()->toPlainText().isEmpty());
  EXPECT_TRUE(GetGlobalProvider()->IsThreadPosted(kThread));
  EXPECT_EQ(host.updates, std::vector<std::string>{"1001"});
  EXPECT_TRUE(pane->SendButton()->isEnabled());
  EXPECT_EQ(dlg.Asked().size(), 0u);
  pane->NoticeOkButton()->click();
  EXPECT_FALSE(pane->SentNotice()->isVisible());
  EXPECT_TRUE(pane->Editor()->isVisible());

  // Restoring brings the text back.
  pane->Action("idmRestoreReply")->trigger();
  EXPECT_EQ(pane->GetNewPostText(), S("Привет\r\nмир &#10003;  "_cp));
}

TEST_F(ReplyPaneTest, ANamedQuoteAnswersThatPostOnceThenPlainRepliesFollow) {
  srv.Route("POST", "/forum/index.php", Reply::Text(kEmptyAnswer));
  dialogs::ScriptedDialogs dlg;
  host.cur = host.ds->Post(0);
  host.selection = "first";
  Type("");
  pane->Action("idpQuoteWithLink")->trigger();
  EXPECT_EQ(toCp(pane->Editor()->toPlainText()),
            "[quote][b]Petya[/b] [URL=" + mainUrls.getNewPosUrl(kThread, "1001") + "]" + S("написал(а)"_cp) +
                "[/URL]: first[/quote]");
  Send();
  pane->NoticeOkButton()->click();
  Type("again");
  Send();
  const auto posts = Posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].MultipartField("CODE"), "07");
  EXPECT_EQ(posts[0].MultipartField("p"), "1001");
  EXPECT_EQ(posts[1].MultipartField("CODE"), "03");
  EXPECT_EQ(posts[1].MultipartField("p"), "<none>");
}

TEST_F(ReplyPaneTest, FailedChecksPostNothing) {
  dialogs::ScriptedDialogs dlg;
  Type("   \n ");
  pane->SendButton()->click();
  auth_key.clear();
  Type("text");
  pane->SendButton()->click();
  auth_key = "K";
  _gWorkOffline = true;
  pane->SendButton()->click();
  _gWorkOffline = false;
  PumpFor(100);
  EXPECT_EQ(Posts().size(), 0u);
  ASSERT_EQ(dlg.Asked().size(), 3u);
  EXPECT_EQ(dlg.Asked()[0].text, reply::SendCheckText(reply::TSendCheck::EmptyText));
  EXPECT_EQ(dlg.Asked()[1].text, reply::SendCheckText(reply::TSendCheck::NoAuthKey));
  EXPECT_EQ(dlg.Asked()[2].text, reply::SendCheckText(reply::TSendCheck::Offline));
  EXPECT_EQ(dlg.Asked()[2].flags, dialogs::MB_OK | dialogs::MB_ICONERROR);
  EXPECT_FALSE(pane->IsSending());
  EXPECT_EQ(pane->Editor()->toPlainText(), QStringLiteral("text"));
}

TEST_F(ReplyPaneTest, ARefusalIsShownAndKeepsTheTextAndTheEdit) {
  srv.Route("POST", "/forum/edit.php",
            Reply::Text(S("<html><body><p>Сообщение слишком короткое</p></body></html>"_cp)));
  dialogs::ScriptedDialogs dlg;
  MessageWindowCloser closer;
  host.cur = host.ds->Post(1);  // own post, with an attachment
  pane->Action("idmEditPost")->trigger();
  ASSERT_TRUE(pane->State().EditMode());
  EXPECT_EQ(pane->SendButton()->text(), QString::fromUtf8("Сохранить"));
  EXPECT_EQ(toCp(pane->Editor()->toPlainText()), "my own [x]");
  EXPECT_EQ(host.marks, (std::vector<std::pair<std::string, bool>>{{"1002", true}}));
  Type("my own, edited");
  Send();
  ASSERT_EQ(closer.captions.size(), 1u);
  EXPECT_EQ(closer.captions[0], S("Результат отправки сообщения"_cp));
  EXPECT_NE(closer.texts[0].find(S("слишком короткое"_cp)), std::string::npos);
  EXPECT_EQ(pane->Editor()->toPlainText(), QStringLiteral("my own, edited"));
  EXPECT_TRUE(pane->SendButton()->isEnabled());
  EXPECT_FALSE(pane->SentNotice()->isVisible());
  EXPECT_TRUE(host.updates.empty());
  EXPECT_FALSE(GetGlobalProvider()->IsThreadPosted(kThread));

  // The second press posts the same edit again, never a new reply.
  EXPECT_TRUE(pane->State().EditMode());
  Send();
  const auto posts = Posts();
  ASSERT_EQ(posts.size(), 2u);
  for (const auto& r : posts) {
    EXPECT_EQ(r.path, "/forum/edit.php");
    EXPECT_EQ(r.MultipartField("CODE"), "09");
    EXPECT_EQ(r.MultipartField("p"), "1002");
    EXPECT_EQ(r.MultipartField("editupload"), "keep");
    EXPECT_EQ(r.MultipartField("Post"), "my own, edited ");
  }

  // Accepted at last: edit mode ends and the row gets its image back.
  srv.Route("POST", "/forum/edit.php", Reply::Text(""));
  Send();
  EXPECT_FALSE(pane->State().EditMode());
  EXPECT_EQ(pane->SendButton()->text(), QString::fromUtf8("Отправить"));
  EXPECT_EQ(host.marks.back(), std::make_pair(std::string("1002"), false));
  EXPECT_EQ(closer.captions.size(), 2u);
}

// A reply being written is not replaced without a word: restoring with nothing sent yet leaves
// it; editing a post keeps it, with its attachment, and brings it back when the edit is left or
// saved, so the post's text never goes out again as a new reply.
TEST_F(ReplyPaneTest, TheReplyBeingWrittenOutlivesRestoreAndAnEdit) {
  srv.Route("POST", "/forum/index.php", Reply::Text(kEmptyAnswer));
  srv.Route("POST", "/forum/edit.php", Reply::Text(kEmptyAnswer));
  dialogs::ScriptedDialogs dlg;
  const std::string file = fDir + "draft.txt";
  WriteFileBytes(file, "data");
  Type(QString::fromUtf8("черновик \u2713"));
  pane->State().SetAttachedFile(file);
  pane->Action("idmRestoreReply")->trigger();
  EXPECT_EQ(pane->Editor()->toPlainText(), QString::fromUtf8("черновик \u2713"));
  EXPECT_EQ(pane->State().AttachedFile(), file);

  host.cur = host.ds->Post(1);  // own post, with an attachment
  for (const char* leave : {"F4 again", "saved"}) {
    SCOPED_TRACE(leave);
    pane->Action("idmEditPost")->trigger();
    ASSERT_TRUE(pane->State().EditMode());
    EXPECT_EQ(toCp(pane->Editor()->toPlainText()), "my own [x]");
    EXPECT_TRUE(pane->HasUnsentText());  // closing the window would lose the reply
    if (std::string(leave) == "saved") {
      Type("my own, edited");
      Send();
      EXPECT_TRUE(pane->SentNotice()->isVisible());
      pane->NoticeOkButton()->click();
    } else {
      pane->Action("idmEditPost")->trigger();
    }
    EXPECT_FALSE(pane->State().EditMode());
    EXPECT_EQ(pane->SendButton()->text(), QString::fromUtf8("Отправить"));
    EXPECT_EQ(pane->Editor()->toPlainText(), QString::fromUtf8("черновик \u2713"));
    EXPECT_EQ(pane->State().AttachedFile(), file);
  }
  Send();
  const auto posts = Posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].path, "/forum/edit.php");
  EXPECT_EQ(posts[0].MultipartField("Post"), "my own, edited ");
  EXPECT_EQ(posts[1].path, "/forum/index.php");
  EXPECT_EQ(posts[1].MultipartField("CODE"), "03");
  EXPECT_EQ(posts[1].MultipartField("Post"), S("черновик &#10003; "_cp));
  EXPECT_TRUE(dlg.Asked().empty());
}

// Restoring the last reply over one being written asks first, "Нет" the default. Once it is
// restored, the text and the attachment in the pane are the ones that go out together: Ctrl+Z
// cannot bring back the typed text under the restored file.
TEST_F(ReplyPaneTest, RestoringOverADraftAsksAndTheFileAlwaysGoesWithItsText) {
  srv.Route("POST", "/forum/index.php", Reply::Text(kEmptyAnswer));
  dialogs::ScriptedDialogs dlg;
  const std::string file = fDir + "sent.txt";
  WriteFileBytes(file, "sent file");
  pane->State().SetAttachedFile(file);
  Type(QStringLiteral("sent"));
  Send();
  pane->NoticeOkButton()->click();
  ASSERT_EQ(pane->State().AttachedFile(), "");
  QPlainTextEdit* ed = pane->Editor();
  QTest::keyClicks(ed, QStringLiteral("draft"));

  for (int answer : {0, dialogs::IDNO}) {
    SCOPED_TRACE(answer);
    const std::size_t asked = dlg.Asked().size();
    if (answer) dlg.AnswerMessage(answer);  // none: the box's default
    pane->Action("idmRestoreReply")->trigger();
    ASSERT_EQ(dlg.Asked().size(), asked + 1);
    EXPECT_EQ(dlg.Last().text,
              S("Ответ в редакторе не отправлен.\r\nВосстановить последний ответ? Набранный текст будет потерян."_cp));
    EXPECT_EQ(dlg.Last().flags, dialogs::MB_YESNO | dialogs::MB_ICONQUESTION | dialogs::MB_DEFBUTTON2);
    EXPECT_EQ(ed->toPlainText(), QStringLiteral("draft"));
    EXPECT_EQ(pane->State().AttachedFile(), "");
  }

  dlg.AnswerMessage(dialogs::IDYES);
  pane->Action("idmRestoreReply")->trigger();
  EXPECT_EQ(ed->toPlainText(), QStringLiteral("sent "));
  EXPECT_EQ(pane->State().AttachedFile(), file);
  QTest::keyClick(ed, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(ed->toPlainText(), QStringLiteral("sent "));
  EXPECT_EQ(pane->State().AttachedFile(), file);
  Send();
  ASSERT_EQ(Posts().size(), 2u);
  EXPECT_EQ(Posts()[1].MultipartField("Post"), "sent  ");
  EXPECT_EQ(Posts()[1].MultipartField("FILE:FILE_UPLOAD"), "sent file");

  // An empty editor holds nothing to lose: no question.
  pane->NoticeOkButton()->click();
  Type(QStringLiteral("  "));
  pane->Action("idmRestoreReply")->trigger();
  EXPECT_EQ(ed->toPlainText(), QStringLiteral("sent  "));
  EXPECT_EQ(dlg.Asked().size(), 3u);

  // A file chosen with nothing typed is the reply as its text would be: asked first, the question
  // naming the file; with text typed too, both.
  const std::string other = fDir + "other.txt";
  pane->State().SetAttachedFile(other);
  for (const QString& typed : {QString(), QStringLiteral("typed")}) {
    Type(typed);
    const std::size_t asked = dlg.Asked().size();
    pane->Action("idmRestoreReply")->trigger();
    ASSERT_EQ(dlg.Asked().size(), asked + 1);
    EXPECT_EQ(dlg.Last().text, typed.isEmpty() ? S("Ответ в редакторе не отправлен.\r\nВосстановить последний ответ? "
                                                   "Выбранное вложение будет потеряно."_cp)
                                               : S("Ответ в редакторе не отправлен.\r\nВосстановить последний ответ? "
                                                   "Набранный текст и выбранное вложение будут потеряны."_cp));
    EXPECT_EQ(pane->State().AttachedFile(), other);
    EXPECT_EQ(ed->toPlainText(), typed);
  }
}

TEST_F(ReplyPaneTest, SomeoneElsesPostIsNotEdited) {
  dialogs::ScriptedDialogs dlg;
  host.cur = host.ds->Post(0);
  Type("draft");
  pane->Action("idmEditPost")->trigger();
  EXPECT_FALSE(pane->State().EditMode());
  EXPECT_FALSE(pane->Action("idmEditPost")->isChecked());
  ASSERT_EQ(dlg.Asked().size(), 1u);
  EXPECT_EQ(dlg.Asked()[0].text, S("Вы не можете редактировать чужие сообщения!"_cp));
  EXPECT_EQ(pane->Editor()->toPlainText(), QStringLiteral("draft"));
}

TEST_F(ReplyPaneTest, ANetworkErrorShowsItsTextAndKeepsEverything) {
  int deadPort = 0;
  {
    FakeServer gone;
    deadPort = gone.Port();
  }
  mainUrls.ReplyURL = "http://127.0.0.1:" + std::to_string(deadPort) + "/forum/index.php";
  dialogs::ScriptedDialogs dlg;
  const std::string file = fDir + "pic.txt";
  { std::FILE* f = std::fopen(file.c_str(), "wb"); std::fputs("data", f); std::fclose(f); }
  dlg.AnswerOpenFile(true, file);
  pane->AttachButtonClick();
  ASSERT_EQ(pane->State().AttachedFile(), file);
  host.cur = host.ds->Post(0);
  host.selection = "first";
  pane->MakeQuote(true, false);
  Send();
  ASSERT_EQ(dlg.Asked().size(), 2u);
  EXPECT_EQ(dlg.Asked()[1].text, GetInternetErrorMsg(12029));
  EXPECT_EQ(dlg.Asked()[1].flags, dialogs::MB_OK | dialogs::MB_ICONERROR);
  EXPECT_EQ(toCp(pane->Editor()->toPlainText()), S("[quote][b]Petya[/b] : first[/quote]"_cp));
  EXPECT_EQ(pane->State().AttachedFile(), file);
  EXPECT_EQ(pane->State().QuotedPostId(), "1001");
  EXPECT_TRUE(pane->SendButton()->isEnabled());
  EXPECT_TRUE(pane->Editor()->isEnabled());

  // The data source has its own error handling back: a failure of its next request reaches it.
  int sourceErrors = 0;
  host.ds->OnInternetError = [&](TThreadDataSource*, int) { ++sourceErrors; };
  mainUrls.Script1URL = mainUrls.Script2URL = mainUrls.ReplyURL;
  EXPECT_NO_THROW(host.ds->UpdateContent());
  ASSERT_TRUE(PumpUntil([&] { return sourceErrors == 1; }));
  EXPECT_EQ(dlg.Asked().size(), 2u);

  // Sent for real once the forum is there: the quote and the file go with it.
  mainUrls.ReplyURL = srv.BaseUrl() + "/forum/index.php";
  srv.Route("POST", "/forum/index.php", Reply::Text(kEmptyAnswer));
  Send();
  ASSERT_EQ(Posts().size(), 1u);
  EXPECT_EQ(Posts()[0].MultipartField("CODE"), "07");
  EXPECT_EQ(Posts()[0].MultipartField("FILE:FILE_UPLOAD"), "data");
  EXPECT_EQ(pane->State().AttachedFile(), "");
}

TEST_F(ReplyPaneTest, ASendWaitsWhileTheDataSourceIsBusy) {
  Reply held = Reply::Text("");
  held.hold = true;
  srv.Route("GET", "/s1.php", held);
  srv.Route("GET", "/s2.php", held);
  srv.Route("POST", "/forum/index.php", Reply::Text(kEmptyAnswer));
  mainUrls.Script1URL = srv.BaseUrl() + "/s1.php";
  mainUrls.Script2URL = srv.BaseUrl() + "/s2.php";
  dialogs::ScriptedDialogs dlg;
  host.ds->UpdateContent();
  ASSERT_TRUE(host.ds->IsBusy());
  Type("waiting");
  pane->SendButton()->click();
  // The update must be at the server before it is released: a hold released before its
  // request came would stay held for good.
  ASSERT_TRUE(PumpUntil([&] { return srv.RequestCount() >= 1; }));
  PumpFor(200);  // the send must keep waiting meanwhile
  EXPECT_TRUE(pane->IsSending());
  EXPECT_FALSE(pane->SendButton()->isEnabled());
  EXPECT_TRUE(Posts().empty());
  srv.ReleaseHeld();
  ASSERT_TRUE(PumpUntil([this] { return !pane->IsSending(); }));
  ASSERT_EQ(Posts().size(), 1u);
  EXPECT_EQ(Posts()[0].MultipartField("Post"), "waiting ");
}

TEST_F(ReplyPaneTest, ShortcutsFrameTheSelectionAndSend) {
  srv.Route("POST", "/forum/index.php", Reply::Text(kEmptyAnswer));
  dialogs::ScriptedDialogs dlg;
  Type("word");
  pane->Editor()->selectAll();
  QKeyEvent bold(QEvent::KeyPress, Qt::Key_B, Qt::ControlModifier | Qt::AltModifier, QStringLiteral("b"));
  EXPECT_TRUE(pane->HandleEditorKey(&bold));
  EXPECT_EQ(pane->Editor()->toPlainText(), QStringLiteral("[b]word[/b]"));
  QKeyEvent plain(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
  EXPECT_FALSE(pane->HandleEditorKey(&plain));
  {
    MessageWindowCloser closer;
    pane->Action("idpPreview")->trigger();
    ASSERT_EQ(closer.captions.size(), 1u);
    EXPECT_EQ(closer.captions[0], S("Предварительный просмотр сообщения"_cp));
    EXPECT_NE(closer.texts[0].find("word"), std::string::npos);
    EXPECT_EQ(closer.texts[0].find("[b]"), std::string::npos);
  }
  QKeyEvent send(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(pane->HandleEditorKey(&send));
  ASSERT_TRUE(PumpUntil([this] { return !pane->IsSending() && Posts().size() == 1; }));
  EXPECT_EQ(Posts()[0].MultipartField("Post"), "[b]word[/b] ");
}

// The thread window with its pane: sends go through its job queue and Stop ends them.
TEST_F(ReplyPaneTest, TheThreadWindowSendsThroughItsJobQueue) {
  const std::string update = OwnPostUpdate("att5");
  Reply held = Reply::Text(update);
  held.hold = true;  // the source stays busy until the checks below are done
  ServeThread(held);
  srv.Route("POST", "/forum/index.php", Reply::Text(kEmptyAnswer));
  AuthStr = "session_id=s77\r";
  dialogs::ScriptedDialogs dlg;
  QPointer<TThreadViewForm> form = ShowThreadWindow();
  form->Init(host.ds, "1001");  // starts the update: the source is busy for a while
  TReplyPane* p = form->ReplyPane();
  ASSERT_TRUE(p->isVisible());
  EXPECT_EQ(form->MenuItem("idmEditPost"), p->Action("idmEditPost"));
  ASSERT_TRUE(host.ds->IsBusy());
  p->Editor()->setPlainText(QStringLiteral("queued"));
  p->SendButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return srv.RequestCount() >= 1; }));
  PumpFor(100);  // the job timer runs a few times: the send must keep waiting
  EXPECT_TRUE(p->IsSending());
  EXPECT_NE(form->TaskStatus(teSendReply), jsNotRequired);
  EXPECT_TRUE(Posts().empty());
  srv.Route("GET", "/s1.php", Reply::Text(update));  // later updates answer at once
  srv.ReleaseHeld();
  ASSERT_TRUE(PumpUntil([&] { return !p->IsSending(); }));
  ASSERT_EQ(Posts().size(), 1u);
  EXPECT_EQ(Posts()[0].MultipartField("Post"), "queued ");
  EXPECT_EQ(Posts()[0].MultipartField("f"), kForum);
  EXPECT_TRUE(p->SentNotice()->isVisible());
  EXPECT_EQ(form->TaskStatus(teSendReply), jsNotRequired);
  // The thread is asked for again after the send (the request may already be out).
  auto updatedAfterThePost = [&] {
    bool posted = false;
    for (const auto& r : srv.Requests()) {
      if (r.method == "POST") posted = true;
      else if (posted && r.method == "GET") return true;
    }
    return false;
  };
  ASSERT_TRUE(PumpUntil(updatedAfterThePost));

  // Stop during a send: the text and edit mode stay, the button is back.
  ASSERT_TRUE(PumpUntil([&] { return !host.ds->IsBusy() && !form->IsLoading(); }));
  Reply heldEdit = Reply::Text(kEmptyAnswer);
  heldEdit.hold = true;
  srv.Route("POST", "/forum/edit.php", heldEdit);
  p->NoticeOkButton()->click();
  form->GoToPost("1002");
  ASSERT_EQ(form->GetCurPostId(), "1002");
  form->MenuItem("idmEditPost")->trigger();
  ASSERT_TRUE(p->State().EditMode());
  p->Editor()->setPlainText(QStringLiteral("edited"));
  p->SendButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return p->IsPosting(); }));
  ASSERT_TRUE(PumpUntil([&] { return Posts().size() == 2; }));
  form->Stop();
  EXPECT_FALSE(p->IsSending());
  EXPECT_TRUE(p->SendButton()->isEnabled());
  EXPECT_TRUE(p->State().EditMode());
  EXPECT_EQ(p->Editor()->toPlainText(), QStringLiteral("edited"));
  srv.ReleaseHeld();
  dlg.AnswerMessage(dialogs::IDYES);  // the edit was never saved: closing asks
  testsupport::CloseAndWait(form);
  EXPECT_FALSE(form);
  TThreadViewForm::JobTimerInterval = kJobTimerInterval;
  AuthStr.clear();
}

// An edit saved while another post is selected: the edited post is read again when it is shown,
// and shows the text the forum now keeps.
TEST_F(ReplyPaneTest, AnEditSavedWithAnotherPostSelectedShowsItsNewText) {
  AddPost("1003", "Petya", "third", "");  // the update reads the last post again, not the edited one
  auto postReply = [](const std::string& id, const std::string& author, const std::string& text) {
    fixtures::FxPost fx;
    fx.id = id;
    fx.title = S("Тема"_cp);
    fx.author = author;
    fx.authorId = "9";
    fx.timeStamp = "1600000000";
    fx.text = text;
    return Reply::Text(fixtures::PostContentReply(fx, kThread, kForum, "Desc"));
  };
  ServeThread(postReply("1003", "Petya", "third"));
  srv.Route("GET", "/s1.php", "mpost=1002", postReply("1002", S("Вася"_cp), "my own, edited"));
  srv.Route("POST", "/forum/edit.php", Reply::Text(kEmptyAnswer));
  AuthStr = "session_id=s77\r";
  dialogs::ScriptedDialogs dlg;
  QPointer<TThreadViewForm> form = ShowThreadWindow();
  form->Init(host.ds, "1002");
  TReplyPane* p = form->ReplyPane();
  ASSERT_TRUE(PumpUntil([&] { return !host.ds->IsBusy() && !form->IsLoading(); }));
  form->GoToPost("1002");
  form->MenuItem("idmEditPost")->trigger();
  ASSERT_TRUE(p->State().EditMode());
  p->Editor()->setPlainText(QStringLiteral("my own, edited"));
  form->GoToPost("1001");
  ASSERT_EQ(form->GetCurPostId(), "1001");
  p->SendButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return !p->IsSending(); }));
  ASSERT_TRUE(p->SentNotice()->isVisible());
  ASSERT_TRUE(PumpUntil([&] { return !host.ds->IsBusy() && !form->IsLoading(); }));

  form->GoToPost("1002");
  auto shown = [&] {
    form->HtmlView()->SelectAll();
    return form->HtmlView()->SelText();
  };
  EXPECT_TRUE(PumpUntil([&] { return shown().find("my own, edited") != std::string::npos; }, 5000)) << shown();
  int i = -1;
  ASSERT_NE(host.ds->FindPost("1002", i), nullptr);
  EXPECT_NE(host.ds->Post(i)->Content().find("my own, edited"), std::string::npos);
  EXPECT_TRUE(dlg.Asked().empty());
  testsupport::CloseAndWait(form);
  TThreadViewForm::JobTimerInterval = kJobTimerInterval;
  AuthStr.clear();
}

// Leaving an edit with changes (F4 again, or F4 over another post) asks first, as closing the
// window would, "Нет" the default keeping the edit and its changes; the exit question still
// counts them. Without changes, or with "Да", the edit ends at once and the reply written
// before it comes back.
TEST_F(ReplyPaneTest, LeavingAChangedEditAsksFirst) {
  ServeThread(Reply::Text(OwnPostUpdate("att5")));
  AuthStr = "session_id=s77\r";
  dialogs::ScriptedDialogs dlg;
  QPointer<TThreadViewForm> form = ShowThreadWindow();
  form->Init(host.ds, "1002");
  TReplyPane* p = form->ReplyPane();
  ASSERT_TRUE(PumpUntil([&] { return !host.ds->IsBusy() && !form->IsLoading(); }));
  p->Editor()->setPlainText(QStringLiteral("draft"));
  const std::string question =
      S("Правка поста пользователя Вася в теме «Тема» не сохранена.\r\nЗакрыть правку? Текст правки будет потерян."_cp);
  struct Case {
    const char* name;
    int answer;         // 0: the box's default
    bool otherPost;     // F4 pressed over another post
    bool changed;
    bool left;
  };
  const Case cases[] = {
      {"F4 again, the default", 0, false, true, false},
      {"F4 again, no", dialogs::IDNO, false, true, false},
      {"another post, no", dialogs::IDNO, true, true, false},
      {"F4 again, yes", dialogs::IDYES, false, true, true},
      {"another post, yes", dialogs::IDYES, true, true, true},
      {"unchanged", 0, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dlg.Clear();
    form->GoToPost("1002");
    form->MenuItem("idmEditPost")->trigger();
    ASSERT_TRUE(p->State().EditMode());
    if (c.changed) p->Editor()->setPlainText(QStringLiteral("my own, changed"));
    const QString inEditor = p->Editor()->toPlainText();
    if (c.otherPost) form->GoToPost("1001");
    if (c.answer) dlg.AnswerMessage(c.answer);
    form->MenuItem("idmEditPost")->trigger();
    if (c.changed) {
      ASSERT_EQ(dlg.Asked().size(), 1u);
      EXPECT_EQ(dlg.Last().text, question);
      EXPECT_EQ(dlg.Last().flags, dialogs::MB_YESNO | dialogs::MB_ICONQUESTION | dialogs::MB_DEFBUTTON2);
      // The same note as the question of Ctrl+W.
      if (!c.left) {
        EXPECT_EQ(TChildForm::CloseQuestion(form->UnsentText()).substr(0, question.find('\r')),
                  question.substr(0, question.find('\r')));
      }
    } else {
      EXPECT_TRUE(dlg.Asked().empty());
    }
    EXPECT_EQ(p->State().EditMode(), !c.left);
    EXPECT_EQ(form->MenuItem("idmEditPost")->isChecked(), !c.left);
    if (c.left) {
      EXPECT_EQ(p->Editor()->toPlainText(), QStringLiteral("draft"));
      EXPECT_EQ(p->SendButton()->text(), QString::fromUtf8("Отправить"));
    } else {
      EXPECT_EQ(p->Editor()->toPlainText(), inEditor);
      EXPECT_EQ(p->SendButton()->text(), QString::fromUtf8("Сохранить"));
      // The exit question counts it, and the reply set aside under it.
      EXPECT_EQ(form->UnsentText().Note, question.substr(0, question.find('\r')) + "\r\n" +
                                             S("Ответ пользователя Вася в теме «Тема» не отправлен."_cp));
      dlg.AnswerMessage(dialogs::IDYES);
      form->MenuItem("idmEditPost")->trigger();
      ASSERT_FALSE(p->State().EditMode());
    }
  }
  EXPECT_TRUE(Posts().empty());
  dlg.AnswerMessage(dialogs::IDYES);  // the draft: closing asks
  testsupport::CloseAndWait(form);
  TThreadViewForm::JobTimerInterval = kJobTimerInterval;
  AuthStr.clear();
}

// While a post is edited the thread window holds two texts of its member: the edit and the
// reply set aside under it (its text, its file). A question that would lose them names each one
// it would lose, and what each holds (its text, its file, or both): closing the window and
// leaving the program name both; leaving the edit names the edit alone, and the reply comes back.
TEST_F(ReplyPaneTest, EveryQuestionNamesEachTextItWouldLose) {
  ServeThread(Reply::Text(OwnPostUpdate("att5")));
  AuthStr = "session_id=s77\r";
  const std::string file = fDir + "reply.txt";
  WriteFileBytes(file, "reply file");
  const std::string edit = S("Правка поста пользователя Вася в теме «Тема» не сохранена."_cp);
  const std::string answer = S("Ответ пользователя Вася в теме «Тема» не отправлен."_cp);
  const std::string both = S("Тексты правки и ответа будут потеряны."_cp);
  struct Case {
    const char* name;
    QString reply;         // written before F4
    bool replyFile;        // a file chosen for the reply before F4
    QString editText;      // the edit's text afterwards (empty: left as it was)
    bool editFile;         // the edit given a file of its own
    std::string note;      // how the questions name what would be lost
    std::string loss;
    std::string editLoss;  // what leaving the edit would lose; empty: it is unchanged
  };
  const Case cases[] = {
      {"a reply under a changed edit", QStringLiteral("draft"), false, QStringLiteral("my own, changed"), false,
       edit + "\r\n" + answer, both, S("Текст правки будет потерян."_cp)},
      {"a file alone under an edit given a file", QString(), true, QString(), true, edit + "\r\n" + answer,
       S("Вложения правки и ответа будут потеряны."_cp), S("Вложение правки будет потеряно."_cp)},
      {"a reply with a file under an edit given a file", QStringLiteral("draft"), true, QString(), true,
       edit + "\r\n" + answer, S("Вложение правки, текст и вложение ответа будут потеряны."_cp),
       S("Вложение правки будет потеряно."_cp)},
      {"a file alone under a changed edit", QString(), true, QStringLiteral("my own, changed"), false,
       edit + "\r\n" + answer, S("Текст правки и вложение ответа будут потеряны."_cp),
       S("Текст правки будет потерян."_cp)},
      {"a reply with a file under an edit left as it was", QStringLiteral("draft"), true, QString(), false, answer,
       S("Текст и вложение ответа будут потеряны."_cp), ""},
      {"a changed edit alone", QString(), false, QStringLiteral("my own, changed"), false, edit,
       S("Текст правки будет потерян."_cp), S("Текст правки будет потерян."_cp)},
      {"a changed edit with a file alone", QString(), false, QStringLiteral("my own, changed"), true, edit,
       S("Текст и вложение правки будут потеряны."_cp), S("Текст и вложение правки будут потеряны."_cp)},
  };
  fMain = std::make_unique<TForumClientForm>(std::vector<std::string>{});
  fMain->SetSilentClose(true);  // the program asks about unsent text only
  fMain->show();
  TThreadViewForm::JobTimerInterval = 20;
  dialogs::ScriptedDialogs dlg;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QPointer<TThreadViewForm> form = new TThreadViewForm;
    fMain->AddChild(form);
    form->Init(host.ds, "1002");
    TReplyPane* p = form->ReplyPane();
    ASSERT_TRUE(PumpUntil([&] { return !host.ds->IsBusy() && !form->IsLoading(); }));
    p->Editor()->setPlainText(c.reply);
    if (c.replyFile) p->State().SetAttachedFile(file);
    form->GoToPost("1002");
    form->MenuItem("idmEditPost")->trigger();  // F4
    ASSERT_TRUE(p->State().EditMode());
    if (!c.editText.isEmpty()) p->Editor()->setPlainText(c.editText);
    if (c.editFile) p->State().SetAttachedFile(fDir + "edit.txt");
    dlg.Clear();

    EXPECT_EQ(form->UnsentText().Note, c.note);
    EXPECT_EQ(form->UnsentText().Loss, c.loss);
    form->MenuItem("N3")->trigger();  // Ctrl+W: "Нет", the default
    fMain->close();
    ASSERT_EQ(dlg.Asked().size(), 2u);
    EXPECT_EQ(dlg.Asked()[0].text, c.note + S("\r\nЗакрыть окно? "_cp) + c.loss);
    EXPECT_EQ(dlg.Asked()[1].text, c.note + S("\r\nВыйти из программы? "_cp) + c.loss);
    ASSERT_TRUE(form && fMain->isVisible());

    // Leaving the edit loses the edit alone: the reply comes back.
    const bool changed = !c.editLoss.empty();
    dlg.AnswerMessage(dialogs::IDYES);
    form->MenuItem("idmEditPost")->trigger();
    ASSERT_FALSE(p->State().EditMode());
    ASSERT_EQ(dlg.Asked().size(), changed ? 3u : 2u);
    if (changed) {
      EXPECT_EQ(dlg.Last().text, edit + S("\r\nЗакрыть правку? "_cp) + c.editLoss);
    }
    EXPECT_EQ(p->Editor()->toPlainText(), c.reply);
    EXPECT_EQ(p->State().AttachedFile(), c.replyFile ? file : "");
    const bool reply = !c.reply.isEmpty() || c.replyFile;
    EXPECT_EQ(form->UnsentText().Note, reply ? answer : "");
    if (reply) dlg.AnswerMessage(dialogs::IDYES);
    auto* sub = qobject_cast<QMdiSubWindow*>(form->parentWidget());
    ASSERT_NE(sub, nullptr);
    sub->close();
    ASSERT_TRUE(PumpUntil([&] { return form.isNull(); }, 5000, true));
  }
  EXPECT_TRUE(Posts().empty());
  TThreadViewForm::JobTimerInterval = kJobTimerInterval;
  AuthStr.clear();
}

// An attachment gone or unreadable when the reply goes: nothing is sent, the user is told the
// file cannot be read, and the text and the attachment stay for another try.
TEST_F(ReplyPaneTest, AnAttachmentThatCannotBeReadSendsNothing) {
  srv.Route("POST", "/forum/index.php", Reply::Text(kEmptyAnswer));
  const std::string gone = fDir + "gone.txt";
  for (const std::string& file : {gone, std::string("/proc/self/mem")}) {
    SCOPED_TRACE(file);
    WriteFileBytes(gone, "data");
    dialogs::ScriptedDialogs dlg;
    pane->ClearAttachment();
    dlg.AnswerOpenFile(true, file);
    pane->AttachButtonClick();
    ASSERT_EQ(pane->State().AttachedFile(), file);
    std::filesystem::remove(gone);
    Type("with a file");
    Send();
    EXPECT_TRUE(Posts().empty());
    ASSERT_EQ(dlg.Asked().size(), 2u);
    EXPECT_EQ(dlg.Asked()[1].text, reply::AttachmentErrorText(file));
    EXPECT_EQ(dlg.Asked()[1].flags, dialogs::MB_OK | dialogs::MB_ICONERROR);
    EXPECT_EQ(pane->Editor()->toPlainText(), QStringLiteral("with a file"));
    EXPECT_EQ(pane->State().AttachedFile(), file);
    EXPECT_TRUE(pane->SendButton()->isEnabled());
    EXPECT_FALSE(pane->SentNotice()->isVisible());
  }
}

// "Вложение" with a file chosen: its menu shows the path, which opens the chooser in the file's
// folder with the file in it; a cancelled chooser leaves the file chosen and the button pressed,
// and the file goes out. The reply pane and the new-topic window alike.
TEST_F(ReplyPaneTest, ACancelledChooserKeepsTheFileChosen) {
  srv.Route("POST", "/forum/index.php", Reply::Text(kEmptyAnswer));
  mainUrls.NewThreadURL = srv.BaseUrl() + "/forum/new.php";
  srv.Route("POST", "/forum/new.php", Reply::Text(kEmptyAnswer));
  std::filesystem::create_directories(fDir + "files");
  const std::string folder = fDir + "files", first = folder + "/first.txt", second = folder + "/second.txt";
  WriteFileBytes(first, "first file");
  WriteFileBytes(second, "second file");
  QPointer<TCreateThreadForm> topic = OpenNewTopicWindow("5", "F");
  ASSERT_TRUE(topic);
  struct Row {
    const char* window;
    QToolButton* attach;
    QMenu* menu;
    std::function<std::string()> file;
    std::function<void()> send;  // with some text; the window's post is the last one
  };
  const Row rows[] = {
      {"reply pane", pane->findChild<QToolButton*>(QStringLiteral("AttachButton")), pane->AttachMenu(),
       [&] { return pane->State().AttachedFile(); },
       [&] {
         Type("with a file");
         Send();
       }},
      {"new topic", topic->AttachToolButton(), topic->AttachMenu(), [&] { return topic->AttachedFile(); },
       [&] {
         topic->SubjectEdit()->setText(QStringLiteral("T"));
         topic->SendButton()->click();
         ASSERT_TRUE(PumpUntil([&] { return topic.isNull(); }));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.window);
    ASSERT_NE(row.attach, nullptr);
    ASSERT_NE(row.menu, nullptr);
    dialogs::ScriptedDialogs dlg;
    // The path in the button's menu, as the user clicks it.
    auto menuItem = [&](const char* name) {
      row.attach->click();
      ASSERT_TRUE(PumpUntil([&] { return row.menu->isVisible(); }));
      QAction* a = row.menu->findChild<QAction*>(QString::fromLatin1(name));
      ASSERT_NE(a, nullptr);
      QTest::mouseClick(row.menu, Qt::LeftButton, {}, row.menu->actionGeometry(a).center());
      ASSERT_TRUE(PumpUntil([&] { return !row.menu->isVisible(); }));
    };
    dlg.AnswerOpenFile(true, first);
    row.attach->click();
    ASSERT_EQ(row.file(), first);
    EXPECT_TRUE(row.attach->isChecked());

    dlg.AnswerOpenFile(false);
    menuItem("AttachOther");
    ASSERT_EQ(dlg.Asked().size(), 2u);
    EXPECT_EQ(dlg.Last().kind, dialogs::ScriptedDialogs::Kind::OpenFile);
    EXPECT_EQ(dlg.Last().file.initialDir, folder);
    EXPECT_EQ(dlg.Last().value, first);
    EXPECT_EQ(row.file(), first);
    EXPECT_TRUE(row.attach->isChecked());

    // Another file taken in its place; "Очистить" and a new choice as before.
    dlg.AnswerOpenFile(true, second);
    menuItem("AttachOther");
    EXPECT_EQ(row.file(), second);
    menuItem("AttachClear");
    EXPECT_EQ(row.file(), "");
    EXPECT_FALSE(row.attach->isChecked());
    dlg.AnswerOpenFile(true, second);
    row.attach->click();
    ASSERT_EQ(dlg.Asked().size(), 4u);
    EXPECT_EQ(dlg.Last().file.initialDir, "");
    dlg.AnswerOpenFile(false);
    menuItem("AttachOther");
    EXPECT_EQ(row.file(), second);
    EXPECT_TRUE(row.attach->isChecked());

    row.send();
    ASSERT_FALSE(Posts().empty());
    EXPECT_EQ(Posts().back().MultipartField("FILE:FILE_UPLOAD"), "second file");
    for (const auto& asked : dlg.Asked())
      EXPECT_TRUE(asked.kind != dialogs::ScriptedDialogs::Kind::OpenFile || asked.answered);
  }
}

// A reply waiting behind an update of the thread that fails goes nowhere: the box says that
// it was not sent, after the update's own error, and the text stays in the editor.
TEST_F(ReplyPaneTest, AReplyHeldBackByAFailedUpdateIsToldNotSent) {
  Reply held = Reply::Text("");
  held.hold = true;
  held.closeWithoutAnswer = true;
  ServeThread(held);
  AuthStr = "session_id=s77\r";
  dialogs::ScriptedDialogs dlg;
  QPointer<TThreadViewForm> form = ShowThreadWindow();
  form->Init(host.ds, "1001");
  TReplyPane* p = form->ReplyPane();
  ASSERT_TRUE(host.ds->IsBusy());
  p->Editor()->setPlainText(QStringLiteral("queued"));
  p->SendButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return srv.RequestCount() >= 1; }));
  ASSERT_TRUE(p->IsSending());
  srv.ReleaseHeld();
  ASSERT_TRUE(PumpUntil([&] { return !p->IsSending(); }));
  PumpFor(100);
  EXPECT_TRUE(Posts().empty());
  ASSERT_EQ(dlg.Asked().size(), 1u);
  const std::string& text = dlg.Asked()[0].text;
  const std::string notSent = reply::NotSentText();
  ASSERT_GT(text.size(), notSent.size());
  EXPECT_EQ(text.substr(text.size() - notSent.size()), notSent);
  EXPECT_EQ(dlg.Asked()[0].flags, dialogs::MB_OK | dialogs::MB_ICONERROR);
  EXPECT_EQ(p->Editor()->toPlainText(), QStringLiteral("queued"));
  EXPECT_TRUE(p->SendButton()->isEnabled());
  delete form.data();
  TThreadViewForm::JobTimerInterval = kJobTimerInterval;
  AuthStr.clear();
}

// After a reply went out, the notice takes Enter and Space: its "ОК" is the default button and
// keeps the focus through the refresh of the thread that follows the send.
TEST_F(ReplyPaneTest, TheSentNoticeTakesEnterAndSpace) {
  ServeThread(Reply::Text(OwnPostUpdate("")));
  srv.Route("POST", "/forum/index.php", Reply::Text(kEmptyAnswer));
  AuthStr = "session_id=s77\r";
  dialogs::ScriptedDialogs dlg;
  QPointer<TThreadViewForm> form = ShowThreadWindow();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  form->Init(host.ds, "1001");
  TReplyPane* p = form->ReplyPane();
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
    SCOPED_TRACE(key == Qt::Key_Space ? "Space" : "Enter");
    ASSERT_TRUE(PumpUntil([&] { return !host.ds->IsBusy() && !form->IsLoading(); }));
    const std::size_t before = srv.RequestCount();
    p->Editor()->setPlainText(QStringLiteral("hello"));
    p->SendButton()->click();
    ASSERT_TRUE(PumpUntil([&] { return !p->IsSending() && p->SentNotice()->isVisible(); }));
    // The refresh after the send has come and gone.
    ASSERT_TRUE(PumpUntil([&] { return srv.RequestCount() >= before + 2 && !host.ds->IsBusy() && !form->IsLoading(); }));
    PumpFor(100);
    EXPECT_TRUE(p->NoticeOkButton()->isDefault());
    QWidget* focused = QApplication::focusWidget();
    EXPECT_EQ(focused, p->NoticeOkButton());
    ASSERT_TRUE(focused);
    QTest::keyClick(focused, key);
    EXPECT_FALSE(p->SentNotice()->isVisible());
    EXPECT_TRUE(p->Editor()->isVisible());
  }
  EXPECT_TRUE(dlg.Asked().empty());
  testsupport::CloseAndWait(form);
  TThreadViewForm::JobTimerInterval = kJobTimerInterval;
  AuthStr.clear();
}

// Text written in the reply editor and never sent is not thrown away without a word: closing
// its window asks ("Нет" keeps it), leaving the program asks once for all such windows, and
// the end of a session never asks.
TEST_F(ReplyPaneTest, UnsentRepliesAreNotThrownAwayWithoutAQuestion) {
  _gWorkOffline = true;  // the windows read their cache only
  AuthStr = "session_id=s77\r";
  ClientHooks().IsOnline = [] { return false; };
  RegisterThreadView();
  fMain = std::make_unique<TForumClientForm>(std::vector<std::string>{});
  fMain->show();
  for (const char* id : {"501", "502", "503", "504"}) fMain->DoOpenThread(fMain.get(), id, id, "", true);
  QPointer<QWidget> w501 = fMain->ThreadWindow("501"), w502 = fMain->ThreadWindow("502"),
                    w503 = fMain->ThreadWindow("503"), w504 = fMain->ThreadWindow("504");
  auto editor = [](QWidget* w) { return static_cast<TThreadViewForm*>(w)->ReplyPane()->Editor(); };
  editor(w501)->setPlainText(QStringLiteral("draft one"));
  editor(w502)->setPlainText(QStringLiteral("  \n "));  // blanks only: nothing to lose
  editor(w503)->setPlainText(QStringLiteral("draft three"));
  editor(w504)->setPlainText(QStringLiteral("draft four"));
  dialogs::ScriptedDialogs dlg;

  // Ctrl+W and the tab's close: the question, and "Нет" keeps the window with its text.
  dlg.AnswerMessage(dialogs::IDNO);
  static_cast<TThreadViewForm*>(w501.data())->MenuItem("N3")->trigger();
  fMain->ActivateChild(w503);
  dlg.AnswerMessage(dialogs::IDNO);
  fMain->CloseSelectedTab();
  QCoreApplication::processEvents();
  ASSERT_EQ(dlg.Asked().size(), 2u);
  EXPECT_EQ(dlg.Asked()[0].text, S("Ответ пользователя Вася в теме «501» не отправлен.\r\nЗакрыть окно? Текст ответа будет потерян."_cp));
  EXPECT_EQ(dlg.Asked()[1].text, S("Ответ пользователя Вася в теме «503» не отправлен.\r\nЗакрыть окно? Текст ответа будет потерян."_cp));
  EXPECT_EQ(dlg.Asked()[0].flags & dialogs::MB_TYPEMASK, dialogs::MB_YESNO);
  ASSERT_TRUE(w501 && w503);
  EXPECT_EQ(editor(w501)->toPlainText(), QStringLiteral("draft one"));
  EXPECT_TRUE(fMain->IsThreadOpened("501"));
  EXPECT_TRUE(fMain->IsThreadOpened("503"));

  // Blanks only close without a word; "Да" closes.
  static_cast<TThreadViewForm*>(w502.data())->MenuItem("N3")->trigger();
  dlg.AnswerMessage(dialogs::IDYES);
  static_cast<TThreadViewForm*>(w504.data())->MenuItem("N3")->trigger();
  ASSERT_TRUE(PumpUntil([&] { return !w502 && !w504; }, 5000, true));
  EXPECT_EQ(dlg.Asked().size(), 3u);

  // The forum view clearing the cache of a thread whose window the user keeps: the cache
  // stays, since the window still shows it.
  TThreadData td;
  td.SetThreadID("501");
  dlg.AnswerMessage(dialogs::IDNO);
  EXPECT_EQ(messages::SendMessage(fMain->Handle(), CM_CLOSETHREAD, 0, reinterpret_cast<LPARAM>(&td)), 0);
  EXPECT_TRUE(w501);

  // Leaving the program: one question naming both windows, even with the exit question off.
  fMain->SetSilentClose(true);
  dlg.AnswerMessage(dialogs::IDNO);
  fMain->close();
  ASSERT_EQ(dlg.Asked().size(), 5u);
  EXPECT_EQ(dlg.Asked()[4].text, S("Ответ пользователя Вася в теме «501» не отправлен.\r\nОтвет пользователя Вася в теме «503» не отправлен.\r\n"
                                    "Выйти из программы? Эти тексты будут потеряны."_cp));
  EXPECT_TRUE(fMain->isVisible());
  EXPECT_TRUE(w501 && w503);
  // It names what they hold: a file chosen with no text is no text.
  auto pane = [](QWidget* w) { return static_cast<TThreadViewForm*>(w)->ReplyPane(); };
  const std::string notes = S("Ответ пользователя Вася в теме «501» не отправлен.\r\nОтвет пользователя Вася в теме «503» "
                              "не отправлен.\r\nВыйти из программы? "_cp);
  pane(w503)->State().SetAttachedFile(fDir + "file.txt");
  editor(w503)->clear();
  for (const std::string& loss : {S("Эти тексты и вложения будут потеряны."_cp), S("Эти вложения будут потеряны."_cp)}) {
    dlg.AnswerMessage(dialogs::IDNO);
    fMain->close();
    EXPECT_EQ(dlg.Last().text, notes + loss);
    pane(w501)->State().SetAttachedFile(fDir + "file.txt");
    editor(w501)->clear();
  }
  ASSERT_EQ(dlg.Asked().size(), 7u);
  EXPECT_TRUE(w501 && w503);

  // The end of a session never asks.
  fMain->CloseSilently();
  ASSERT_TRUE(PumpUntil([&] { return !w501 && !w503; }, 5000, true));
  EXPECT_EQ(dlg.Asked().size(), 7u);
  AuthStr.clear();
}

// A thread opened before the login, the pane switched on afterwards: after a send the notice
// shows, and the pane comes back with its editor; a small window keeps both parts visible and
// the border between them moves and is remembered.
TEST_F(ReplyPaneTest, ThePaneSwitchedOnLaterStaysUsableAndSharesTheWindowWithThePost) {
  ServeThread(Reply::Text(fixtures::NotFoundReply()));
  srv.Route("POST", "/forum/index.php", Reply::Text(kEmptyAnswer));
  GetGlobalProvider()->SetShowReplyEditor(true);
  AuthStr.clear();
  dialogs::ScriptedDialogs dlg;
  QPointer<TThreadViewForm> form = ShowThreadWindow();
  form->Init(host.ds, "1001");
  ASSERT_TRUE(PumpUntil([&] { return !form->IsLoading() && !host.ds->IsBusy(); }));
  TReplyPane* p = form->ReplyPane();
  EXPECT_FALSE(p->isVisible());

  AuthStr = "session_id=s77\r";
  QAction* n26 = form->MenuItem("N26");
  n26->trigger();
  ASSERT_TRUE(p->isVisible());
  EXPECT_TRUE(n26->isChecked());
  EXPECT_GE(p->height(), 100);
  p->Editor()->setPlainText(QString::fromUtf8("Привет"));
  p->SendButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return !p->IsSending() && Posts().size() == 1; }));
  QApplication::processEvents();
  EXPECT_TRUE(p->SentNotice()->isVisible());
  EXPECT_GE(p->SentNotice()->height(), p->NoticeOkButton()->height());
  EXPECT_TRUE(p->NoticeOkButton()->isVisible());
  EXPECT_TRUE(p->SentNotice()->rect().contains(p->NoticeOkButton()->geometry()));

  // Off and on again: the editor is back.
  n26->trigger();
  EXPECT_FALSE(p->isVisible());
  n26->trigger();
  ASSERT_TRUE(p->isVisible());
  EXPECT_TRUE(p->Editor()->isVisible());
  EXPECT_FALSE(p->SentNotice()->isVisible());
  EXPECT_GE(p->Editor()->height(), 20);

  // A small window: the post page keeps its least height, the pane stays.
  form->resize(520, 300);
  QApplication::processEvents();
  EXPECT_GE(form->HtmlView()->height(), TThreadViewForm::kMinPostPageHeight);
  EXPECT_GT(p->height(), 0);
  EXPECT_TRUE(p->Editor()->isVisible());
  // Even there the border moves: the editor gives way to the post down to a few lines.
  {
    form->resize(520, 230);
    QApplication::processEvents();
    QSplitter* small = form->ReplySplitter();
    small->setSizes({small->height(), 1});
    QApplication::processEvents();
    EXPECT_LE(p->height(), small->height() / 2);
    EXPECT_TRUE(p->Editor()->isVisible());
    EXPECT_GE(p->Editor()->height(), p->Editor()->fontMetrics().lineSpacing());
  }

  // The border moves and the pane's height is remembered.
  form->resize(900, 600);
  QApplication::processEvents();
  QSplitter* sp = form->ReplySplitter();
  ASSERT_NE(sp, nullptr);
  QWidget* handle = sp->handle(1);
  const int before = p->height();
  const QPoint mid(handle->width() / 2, handle->height() / 2);
  QTest::mousePress(handle, Qt::LeftButton, {}, mid);
  QMouseEvent move(QEvent::MouseMove, QPointF(mid - QPoint(0, 80)), handle->mapToGlobal(QPointF(mid - QPoint(0, 80))),
                   Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(handle, &move);
  QTest::mouseRelease(handle, Qt::LeftButton, {}, mid - QPoint(0, 80));
  QApplication::processEvents();
  EXPECT_EQ(p->height(), before + 80);
  EXPECT_EQ(GetGlobalProvider()->ReplyEditorHeight(), p->height());

  testsupport::CloseAndWait(form);
  TThreadViewForm::JobTimerInterval = kJobTimerInterval;
  AuthStr.clear();
}

// Two members in one run: what one of them began in the reply pane goes out under his name or
// not at all. A login names the member (his nick) and makes his folder the home.
class ReplyMembersTest : public ReplyPaneTest {
 protected:
  void Login(const std::string& id, const std::string& nick) {
    _UserId = id;
    _UserNick = nick;
    AuthStr = "member_id=" + id + "\r\n";
    GetGlobalProvider()->InitUser(id);
    auth_key = "KEY" + id;  // each member's own posting key
  }
  bool PostedFor(const std::string& id) const {
    TPostedThreadList list;
    list.LoadFromFile(fDir + id + "/PostedList.lst");
    return list.HasThread(kThread);
  }
  void TearDown() override {
    delete form.data();  // left open by a failed check
    TThreadViewForm::JobTimerInterval = kJobTimerInterval;
    AuthStr.clear();
    _UserId.clear();
    ReplyPaneTest::TearDown();
  }
  QPointer<TThreadViewForm> form;
};

// An edit is the member's who began it, as the window's text is: changed, it is held while
// another member is logged in (nothing sends it, the note says whose it is) and saved once he
// is back; left as it was, it ends at the next member's login, so that he writes a reply of his
// own, never into the post of the member before. Nobody is left with an edit he cannot save.
TEST_F(ReplyMembersTest, AnEditIsHisWhoBeganItAndNeverTheNextMembersToTypeInto) {
  ServeThread(Reply::Text(OwnPostUpdate("att5")));
  srv.Route("POST", "/forum/edit.php", Reply::Text(kEmptyAnswer));
  srv.Route("POST", "/forum/index.php", Reply::Text(kEmptyAnswer));
  const std::string vasya = S("Вася"_cp);
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed" : "left as it was");
    srv.ClearRequests();
    Login("11", vasya);
    dialogs::ScriptedDialogs dlg;
    form = ShowThreadWindow();
    form->Init(host.ds, "1002");
    TReplyPane* p = form->ReplyPane();
    ASSERT_TRUE(PumpUntil([&] { return !host.ds->IsBusy() && !form->IsLoading(); }));
    form->GoToPost("1002");
    form->MenuItem("idmEditPost")->trigger();  // F4
    ASSERT_TRUE(p->State().EditMode());
    if (changed) p->Editor()->setPlainText(QStringLiteral("edited by 11"));

    Login("22", "kate");
    if (changed) {
      EXPECT_TRUE(form->TextHeld());
      p->SendButton()->click();
      ASSERT_EQ(dlg.Asked().size(), 1u);
      EXPECT_EQ(dlg.Asked()[0].text, TChildForm::HeldTextNote(vasya));
      EXPECT_TRUE(p->State().EditMode());
    } else {
      // Nothing typed is lost: the edit is over, the editor is kate's and empty.
      EXPECT_FALSE(form->TextHeld());
      EXPECT_FALSE(p->State().EditMode());
      EXPECT_EQ(p->SendButton()->text(), fromCp("Отправить"_cp));
      EXPECT_TRUE(p->Editor()->toPlainText().isEmpty());
      QTest::keyClicks(p->Editor(), QStringLiteral("kate"));
      EXPECT_EQ(p->Editor()->toPlainText(), QStringLiteral("kate"));
      // Hers now: Vasya's login holds it for her.
      Login("11", vasya);
      EXPECT_TRUE(form->TextHeld());
      p->SendButton()->click();
      ASSERT_EQ(dlg.Asked().size(), 1u);
      EXPECT_EQ(dlg.Asked()[0].text, TChildForm::HeldTextNote("kate"));
      Login("22", "kate");
      EXPECT_FALSE(form->TextHeld());
      EXPECT_FALSE(p->State().EditMode());
    }
    PumpUntil([&] { return !p->IsSending() && !form->IsLoading(); });
    EXPECT_TRUE(Posts().empty());
    EXPECT_TRUE(p->SendButton()->isEnabled());

    // Each member's text goes out as his, to where it belongs.
    const std::string owner = changed ? "11" : "22";
    Login(owner, changed ? vasya : std::string("kate"));
    EXPECT_FALSE(form->TextHeld());
    p->SendButton()->click();
    ASSERT_TRUE(PumpUntil([&] { return !p->IsSending(); }));
    ASSERT_EQ(Posts().size(), 1u);
    EXPECT_EQ(Posts()[0].MultipartField("auth_key"), "KEY" + owner);
    if (changed) {
      EXPECT_EQ(Posts()[0].path, "/forum/edit.php");
      EXPECT_EQ(Posts()[0].MultipartField("CODE"), "09");
      EXPECT_EQ(Posts()[0].MultipartField("p"), "1002");
      EXPECT_EQ(Posts()[0].MultipartField("Post"), "edited by 11 ");
    } else {
      EXPECT_EQ(Posts()[0].path, "/forum/index.php");
      EXPECT_EQ(Posts()[0].MultipartField("CODE"), "03");
      EXPECT_EQ(Posts()[0].MultipartField("Post"), "kate ");
    }
    EXPECT_TRUE(p->SentNotice()->isVisible());
    EXPECT_EQ(dlg.Asked().size(), 1u);
    ASSERT_TRUE(PumpUntil([&] { return !host.ds->IsBusy() && !form->IsLoading(); }));
    testsupport::CloseAndWait(form);
  }
}

// An edit on its way when another member logs in, with a reply set aside under it: the window
// names both while it holds them, and once the edit has gone out it still holds the reply for
// its member, who gets it back at his login.
TEST_F(ReplyMembersTest, AnEditOnItsWayAtALoginNamesTheReplySetAsideUnderItToo) {
  ServeThread(Reply::Text(OwnPostUpdate("att5")));
  Reply heldEdit = Reply::Text(kEmptyAnswer);
  heldEdit.hold = true;
  srv.Route("POST", "/forum/edit.php", heldEdit);
  const std::string vasya = S("Вася"_cp);
  Login("11", vasya);
  dialogs::ScriptedDialogs dlg;
  form = ShowThreadWindow();
  form->Init(host.ds, "1002");
  TReplyPane* p = form->ReplyPane();
  ASSERT_TRUE(PumpUntil([&] { return !host.ds->IsBusy() && !form->IsLoading(); }));
  p->Editor()->setPlainText(QStringLiteral("reply by 11"));
  form->GoToPost("1002");
  form->MenuItem("idmEditPost")->trigger();  // F4
  ASSERT_TRUE(p->State().EditMode());
  p->Editor()->setPlainText(QStringLiteral("edited by 11"));
  p->SendButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return p->IsPosting() && Posts().size() == 1; }));

  Login("22", "kate");
  EXPECT_TRUE(form->TextHeld());
  const std::string both = S("Правка поста пользователя Вася в теме «Тема» сохраняется.\r\n"
                             "Ответ пользователя Вася в теме «Тема» не отправлен."_cp);
  EXPECT_EQ(form->UnsentText().Note, both);
  ASSERT_NE(form->HeldNote(), nullptr);
  EXPECT_EQ(toCp(form->HeldNote()->text()), both);
  srv.ReleaseHeld();
  ASSERT_TRUE(PumpUntil([&] { return !p->IsSending(); }));
  EXPECT_FALSE(p->State().EditMode());
  // The reply is still Vasya's, held for him.
  EXPECT_TRUE(form->TextHeld());
  EXPECT_EQ(form->UnsentText().Note, S("Ответ пользователя Вася в теме «Тема» не отправлен."_cp));
  EXPECT_EQ(toCp(form->HeldNote()->text()), TChildForm::HeldTextNote(vasya));
  Login("11", vasya);
  EXPECT_FALSE(form->TextHeld());
  EXPECT_EQ(p->Editor()->toPlainText(), QStringLiteral("reply by 11"));
  ASSERT_TRUE(PumpUntil([&] { return !host.ds->IsBusy() && !form->IsLoading(); }));
  dlg.AnswerMessage(dialogs::IDYES);  // closing loses the reply: asked
  testsupport::CloseAndWait(form);
}

// A reply still waiting for the data source when another member logs in does not go under his
// name: it stops, its text stays and the user is told once. One already sent finishes as its
// sender's: the forum's answer files the thread in his posted list, not in the new member's.
TEST_F(ReplyMembersTest, AReplyNotSentAtALoginStopsAndOneSentStaysItsSenders) {
  const std::string update = OwnPostUpdate("att5");
  Reply heldUpdate = Reply::Text(update);
  heldUpdate.hold = true;
  ServeThread(heldUpdate);
  Login("11", S("Вася"_cp));
  dialogs::ScriptedDialogs dlg;
  form = ShowThreadWindow();
  form->Init(host.ds, "1001");  // the source is busy until the update is released
  TReplyPane* p = form->ReplyPane();
  ASSERT_TRUE(host.ds->IsBusy());
  p->Editor()->setPlainText(QStringLiteral("queued by 11"));
  p->SendButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return srv.RequestCount() >= 1; }));
  ASSERT_TRUE(p->IsSending());

  Login("22", "kate");
  EXPECT_FALSE(p->IsSending());
  EXPECT_TRUE(p->SendButton()->isEnabled());
  EXPECT_EQ(form->TaskStatus(teSendReply), jsNotRequired);
  ASSERT_TRUE(PumpUntil([&] { return dlg.Asked().size() == 1; }));
  EXPECT_EQ(dlg.Asked()[0].text, reply::NotSentAfterLoginText());
  EXPECT_EQ(dlg.Asked()[0].flags, dialogs::MB_OK | dialogs::MB_ICONERROR);
  srv.Route("GET", "/s1.php", Reply::Text(update));
  srv.ReleaseHeld();
  ASSERT_TRUE(PumpUntil([&] { return !host.ds->IsBusy() && !form->IsLoading(); }));
  EXPECT_TRUE(Posts().empty());
  EXPECT_EQ(p->Editor()->toPlainText(), QStringLiteral("queued by 11"));

  // Held for its member meanwhile: nothing sends it under 22.
  EXPECT_TRUE(form->TextHeld());

  // Back with 11, it goes; 22 logs in while it is on its way. It goes out as 11's and the window
  // holds it until the forum has taken it; then the window is 22's and says whose reply went out.
  Login("11", S("Вася"_cp));
  EXPECT_FALSE(form->TextHeld());
  Reply heldPost = Reply::Text(kEmptyAnswer);
  heldPost.hold = true;
  srv.Route("POST", "/forum/index.php", heldPost);
  p->SendButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return p->IsPosting() && Posts().size() == 1; }));
  EXPECT_EQ(Posts()[0].MultipartField("auth_key"), "KEY11");
  Login("22", "kate");
  EXPECT_TRUE(p->IsPosting());
  EXPECT_TRUE(form->TextHeld());
  const std::string note = form->UnsentText().Note;
  EXPECT_EQ(note.rfind(S("Ответ пользователя Вася в теме"_cp), 0), 0u) << note;
  EXPECT_EQ(note.substr(note.size() - 14), S(" отправляется."_cp)) << note;
  srv.ReleaseHeld();
  ASSERT_TRUE(PumpUntil([&] { return !p->IsSending(); }));
  EXPECT_FALSE(form->TextHeld());
  EXPECT_TRUE(p->SentNotice()->isVisible());
  ASSERT_NE(p->SentNotice()->findChild<QLabel*>(), nullptr);
  EXPECT_EQ(toCp(p->SentNotice()->findChild<QLabel*>()->text()), S("Ответ пользователя Вася отправлен."_cp));
  EXPECT_TRUE(PostedFor("11"));
  EXPECT_FALSE(PostedFor("22"));
  EXPECT_FALSE(GetGlobalProvider()->IsThreadPosted(kThread));
  EXPECT_EQ(dlg.Asked().size(), 1u);

  // 22's to use at once.
  srv.Route("POST", "/forum/index.php", Reply::Text(kEmptyAnswer));
  p->NoticeOkButton()->click();
  QTest::keyClicks(p->Editor(), QStringLiteral("by 22"));
  p->SendButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return !p->IsSending() && Posts().size() == 2; }));
  EXPECT_EQ(Posts()[1].MultipartField("auth_key"), "KEY22");
  EXPECT_EQ(Posts()[1].MultipartField("Post"), "by 22 ");
  EXPECT_TRUE(PostedFor("22"));
  EXPECT_EQ(dlg.Asked().size(), 1u);
  ASSERT_TRUE(PumpUntil([&] { return !host.ds->IsBusy() && !form->IsLoading(); }));
  testsupport::CloseAndWait(form);
}


// A member logged in to the sample forum as the program does it (cookies from the login, the
// key from the profile), replying in its thread 201.
class SampleForumReplyTest : public ReplyPaneTest {
 protected:
  void SetUp() override {
    ReplyPaneTest::SetUp();
    forum.Install(srv);
    const std::string nick = S("Новичок форума"_cp);
    TMultipartForm login;
    login.Add("UserName", nick);
    login.Add("PassWord", "pw");
    Request lr;
    lr.method = "POST";
    lr.path = "/forum/login.php";
    lr.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + login.Boundary());
    lr.body = login.GetCompletedStream().Data();
    std::string cookies, hash;
    for (const auto& [h, v] : forum.Answer(lr).headers) {
      if (h != "Set-Cookie") continue;
      const std::string pair = v.substr(0, v.find(';'));
      cookies += pair + "\r";
      if (pair.rfind("pass_hash=", 0) == 0) hash = pair.substr(10);
    }
    ASSERT_TRUE(THTTPTool::SetJOXCookies(srv.BaseUrl() + "/", cookies));
    TUserData profile(nick);
    jox::ParseUserData(profile, Get("/forum/export/s3.php", "pa=finduser&user=" + TURLEncoder::EncodeString(nick)));
    auth_key = md5(std::string(testsupport::SampleForum::kMemberEmail) + "&" + hash + "&" + profile.RegistrationDate());
    _UserNick = nick;
    host.ds = GetGlobalProvider()->GetThreadDataSource("201");
    host.ds->SetForumID("2");
  }

  std::string Get(const std::string& path, const std::string& query) {
    Request r;
    r.method = "GET";
    r.path = path;
    r.query = query;
    return forum.Answer(r).body;
  }

  // The last post of the thread: its id and the forum's HTML of it.
  std::pair<std::string, std::string> LastPost() {
    auto thread = jox::ParseThreadContent(Get("/forum/export/s2.php", "thread=201&llimit=65530"));
    if (thread.posts.empty()) return {};
    const std::string id = thread.posts.back()->PostID();
    EXPECT_EQ(thread.posts.back()->Author(), _UserNick);
    return {id, PostHtml(id)};
  }
  // The forum's HTML of a post.
  std::string PostHtml(const std::string& id) {
    auto content = jox::ParsePostContent(Get("/forum/export/s1.php", "mpost=" + id + "&llimit=0"), false);
    EXPECT_TRUE(content.hasContent);
    return content.content;
  }

  // The own post id with the given HTML made the selected one.
  void SelectOwnPost(const std::string& id, const std::string& html) {
    int index = 0;
    host.cur = host.ds->FindPost(id, index);
    if (!host.cur) {
      TPostData own;
      own.SetPostID(id);
      host.ds->AddPostData(own);
      host.cur = host.ds->FindPost(id, index);
    }
    host.cur->SetAuthor(_UserNick);
    host.cur->SetContent(html);
  }

  // F4 on the own post id with the given HTML.
  void EditOwnPost(const std::string& id, const std::string& html) {
    SelectOwnPost(id, html);
    pane->NoticeOkButton()->click();
    pane->Action("idmEditPost")->trigger();
  }

  testsupport::SampleForum forum{srv.BaseUrl()};
};

// What the pane posts to the sample forum comes back, through the forum's rendering, as the
// markup that was written: the editor of an own post shows it again and saves it back.
TEST_F(SampleForumReplyTest, MarkupPostedToTheSampleForumComesBackForEditing) {
  dialogs::ScriptedDialogs dlg;
  const std::string markup = S("[quote][b]Маша[/b] написала: вопрос :)[/quote]\r\n[SIZE=4]Ответ[/SIZE] "
                               "[COLOR=red]красным[/COLOR] [code]a < b[/code] [SPOILER]тайна[/SPOILER] ;)\r\n"
                               "[URL=http://example.com/?a=1&b=2]ссылка[/URL] [IMG]http://example.com/p.png[/IMG]\r\n"
                               "[list][*]раз[*]два[/list]"_cp);
  Type(fromCp(markup));
  Send();
  ASSERT_TRUE(pane->SentNotice()->isVisible()) << (dlg.Asked().empty() ? "" : dlg.Asked()[0].text);

  const auto [id, html] = LastPost();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(PostHTML2VBPost(html), markup + " ");

  // F4 on that post: the editor holds the markup, and saving sends it back unchanged.
  EditOwnPost(id, html);
  ASSERT_TRUE(pane->State().EditMode());
  EXPECT_EQ(toCp(pane->Editor()->toPlainText()), rtl::StringReplaceAll(markup, "\r\n", "\n"));
  Send();
  EXPECT_FALSE(pane->State().EditMode());
  EXPECT_EQ(PostHTML2VBPost(LastPost().second), markup + " ");
}

// F4 and a save without a change give the forum the post again, a link the forum closed with
// a mail link's closing, beside a bare [url] it shows as text, among it.
TEST_F(SampleForumReplyTest, AnEditSavedUnchangedGivesThePostAgain) {
  dialogs::ScriptedDialogs dlg;
  Type(QString::fromUtf8("F1 [url=http://h.ru/]a[email=b@c.ru]b[/url]c [url]w[/email]d end"));
  Send();
  ASSERT_TRUE(pane->SentNotice()->isVisible()) << (dlg.Asked().empty() ? "" : dlg.Asked()[0].text);
  const auto [id, html] = LastPost();
  ASSERT_FALSE(id.empty());

  EditOwnPost(id, html);
  ASSERT_TRUE(pane->State().EditMode());
  Send();
  EXPECT_FALSE(pane->State().EditMode());
  EXPECT_EQ(LastPost().second, html);
}

// Characters outside the code page: the preview shows them, the forum gets their numeric
// references as a browser sends them from the forum's pages and shows the characters, and an
// edit of the post sends the references again.
TEST_F(SampleForumReplyTest, CharactersOutsideTheCodePageArePreviewedSentAndShown) {
  dialogs::ScriptedDialogs dlg;
  const QString typed = QString::fromUtf8("€ № — «ёлка» ї Ω ≈ 😀 中文");
  const std::string sent = S("€ № — «ёлка» ї &#937; &#8776; &#128512; &#20013;&#25991; "_cp);
  Type(typed);
  std::string previewed;
  WhenShown([&](THtmlMessageForm& form) {
    previewed = ShownText(*form.HtmlPane()->SectionList());
    form.close();
  });
  pane->Action("idpPreview")->trigger();
  EXPECT_NE(previewed.find(typed.toStdString()), std::string::npos) << previewed;

  Send();
  ASSERT_TRUE(pane->SentNotice()->isVisible()) << (dlg.Asked().empty() ? "" : dlg.Asked()[0].text);
  const auto [id, html] = LastPost();
  ASSERT_FALSE(id.empty());
  EXPECT_NE(html.find("&#937; &#8776; &#128512; &#20013;&#25991;"), std::string::npos) << html;
  TSectionList shown;
  TNameList names;
  THtmlParser().HtmlParseString(PostHTML2HtmlPane(html), &shown, {}, {}, {}, &names);
  EXPECT_NE(ShownText(shown).find(typed.toStdString()), std::string::npos) << ShownText(shown);

  // The editor shows the characters again, as the forum's edit page does.
  EditOwnPost(id, html);
  ASSERT_TRUE(pane->State().EditMode());
  EXPECT_EQ(pane->Editor()->toPlainText(), typed);
  Send();
  EXPECT_FALSE(pane->State().EditMode());
  EXPECT_EQ(PostHTML2VBPost(LastPost().second), sent);

  // A quote of the viewer's selection, which holds such characters as their references.
  pane->NoticeOkButton()->click();
  host.selection = "&#937; &#128512;";
  pane->MakeQuote(false, false);
  EXPECT_NE(pane->Editor()->toPlainText().indexOf(QString::fromUtf8("Ω 😀")), -1) << pane->Editor()->toPlainText().toStdString();
}

// References in a post, and the same texts typed to be shown as they are ("&#38;#N;", as on the
// forum's own pages): Ctrl+C of the shown post copies what is shown; a quote of the selection,
// "Цитировать все" and F4 put in the editor what is shown, as markup that the forum shows so
// again; F4 saved unchanged leaves the forum's post as it was, and saved with a change sends
// the shown text.
// What the viewer shows of a post's stored HTML.
QString ShownByPost(const std::string& html) {
  TSectionList doc;
  TNameList names;
  THtmlParser().HtmlParseString(PostHTML2HtmlPane(html), &doc, {}, {}, {}, &names);
  return QString::fromStdString(ShownText(doc));
}

TEST_F(SampleForumReplyTest, ReferencesShownAsTextStayTextInTheCopyTheQuotesAndTheEdit) {
  dialogs::ScriptedDialogs dlg;
  struct Case {
    const char* typed;   // as the forum holds it
    const char* shown;   // in the thread
    const char* copied;  // by Ctrl+C, the selection's quote and the editor (a no-break space as a blank)
    const char* edited;  // in the editor after F4 and in a quote
  } const cases[] = {
      {"&#38;#128512;", "&#128512;", "&#128512;", "&#38;#128512;"},
      {"😀", "😀", "😀", "😀"},
      {"&#38;#128512;😀 &#38;#937; Ω, &#38;#65; & &#38;#38;", "&#128512;😀 &#937; Ω, &#65; & &#38;",
       "&#128512;😀 &#937; Ω, &#65; & &#38;", "&#38;#128512;😀 &#38;#937; Ω, &#38;#65; & &#38;#38;"},
      // Latin-1 letters the code page lacks, and characters it has.
      {"caf&#233; M&#252;ller se&#241;or stra&#223;e na&#239;ve &#161;&#176;", "café Müller señor straße naïve ¡°",
       "café Müller señor straße naïve ¡°", "café Müller señor straße naïve ¡°"},
      {"café Müller señor straße naïve ¡°", "café Müller señor straße naïve ¡°", "café Müller señor straße naïve ¡°",
       "café Müller señor straße naïve ¡°"},
      // Below 160 the Windows-1252 characters, as browsers show them.
      {"&#171;&#187;&#169; &#128;&#150;&#151;", "«»© €–—", "«»© €–—", "«»© €–—"},
      {"«»© €–—", "«»© €–—", "«»© €–—", "«»© €–—"},
      {"a&#160;b &#128512;", "a\u00A0b 😀", "a b 😀", "a b 😀"},
      {"&#38;#233; &#38;#128; &#38;#160; &#38;#171;", "&#233; &#128; &#160; &#171;", "&#233; &#128; &#160; &#171;",
       "&#38;#233; &#38;#128; &#38;#160; &#38;#171;"},
  };
  THtmlPane view;
  view.resize(600, 200);
  auto editorHolds = [this](const QString& text) {
    return pane->Editor()->toPlainText().indexOf(text) != -1;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const QString typed = QString::fromUtf8(c.typed), shown = QString::fromUtf8(c.shown);
    const QString edited = QString::fromUtf8(c.edited);
    pane->NoticeOkButton()->click();
    Type(typed);
    Send();
    ASSERT_TRUE(pane->SentNotice()->isVisible()) << (dlg.Asked().empty() ? "" : dlg.Asked()[0].text);
    const auto [id, html] = LastPost();
    ASSERT_FALSE(id.empty());
    EXPECT_NE(ShownByPost(html).indexOf(shown), -1) << ShownByPost(html).toStdString();

    // Ctrl+C of the post in the viewer.
    view.LoadFromString(PostHTML2HtmlPane(html), "");
    view.SelectAll();
    view.CopyToClipboard();
    EXPECT_EQ(QGuiApplication::clipboard()->text().trimmed().toStdString(), c.copied);

    // A quote of that selection.
    pane->NoticeOkButton()->click();
    Type({});
    host.selection = view.SelText();
    pane->MakeQuote(false, false);
    EXPECT_TRUE(editorHolds("[quote]" + edited)) << pane->Editor()->toPlainText().toStdString();

    // "Цитировать все", sent: the forum shows the quoted text as the post showed it.
    Type({});
    SelectOwnPost(id, html);
    pane->Action("idpQuoteAll")->trigger();
    EXPECT_TRUE(editorHolds(": " + edited + " [/quote]")) << pane->Editor()->toPlainText().toStdString();
    Send();
    EXPECT_NE(ShownByPost(LastPost().second).indexOf(shown), -1) << ShownByPost(LastPost().second).toStdString();

    // F4 shows the text as the post shows it; saved unchanged, the forum's post stays as it was.
    EditOwnPost(id, html);
    ASSERT_TRUE(pane->State().EditMode());
    EXPECT_EQ(pane->Editor()->toPlainText().toStdString(), c.edited);
    Send();
    EXPECT_FALSE(pane->State().EditMode());
    EXPECT_EQ(PostHtml(id), html);

    // Saved with a change, the post shows the changed text.
    EditOwnPost(id, html);
    ASSERT_TRUE(pane->State().EditMode());
    pane->Editor()->moveCursor(QTextCursor::End);
    pane->Editor()->insertPlainText(QStringLiteral("!"));
    Send();
    EXPECT_FALSE(pane->State().EditMode());
    EXPECT_NE(ShownByPost(PostHtml(id)).indexOf(shown + "!"), -1) << ShownByPost(PostHtml(id)).toStdString();
  }
}

// A post that shows markup as text (brackets, a smiley code, a line break), a reference with no
// character and a bare link ending in a smiley code: "Цитировать все" sent shows the post as it
// was, F4 saved unchanged leaves the forum's post byte for byte, and saved with one word changed
// changes only that word.
TEST_F(SampleForumReplyTest, MarkupTheThreadShowsAsTextStaysTextInTheQuoteAndTheEdit) {
  dialogs::ScriptedDialogs dlg;
  WriteFileBytes(ExpandPathBase("data\\smile.htm"), fixtures::SmileTableHtml("smiles/"));
  GetGlobalProvider()->ParseSmileList();
  ASSERT_GT(_gSmileDict->Count(), 0);
  const QString typed = QStringLiteral("&#91;b&#93;X&#91;/b&#93; &#91;quote&#93; &#58;) a&#10;b &#129; [url]http://a/b:)[/url] word");
  Type(typed);
  Send();
  ASSERT_TRUE(pane->SentNotice()->isVisible()) << (dlg.Asked().empty() ? "" : dlg.Asked()[0].text);
  const auto [id, html] = LastPost();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(html.find("emo"), std::string::npos) << html;

  pane->NoticeOkButton()->click();
  Type({});
  SelectOwnPost(id, html);
  pane->Action("idpQuoteAll")->trigger();
  const QString markup = QStringLiteral("&#91;b&#93;X&#91;/b&#93; &#91;quote&#93; &#58;) a&#10;b &#129; [URL]http://a/b:)[/URL] word ");
  EXPECT_NE(pane->Editor()->toPlainText().indexOf(": " + markup + "[/quote]"), -1) << pane->Editor()->toPlainText().toStdString();
  Send();
  EXPECT_NE(LastPost().second.find(rtl::Trim(html)), std::string::npos) << LastPost().second;

  // A quote of the post selected in the viewer, sent: the forum shows the text as the thread did.
  THtmlPane view;
  view.resize(600, 200);
  view.LoadFromString(PostHTML2HtmlPane(html), "");
  view.SelectAll();
  Type({});
  host.selection = view.SelText();
  pane->MakeQuote(false, false);
  Send();
  EXPECT_NE(ShownByPost(LastPost().second).indexOf(ShownByPost(html).trimmed()), -1)
      << ShownByPost(LastPost().second).toStdString() << "\n" << ShownByPost(html).toStdString();

  EditOwnPost(id, html);
  ASSERT_TRUE(pane->State().EditMode());
  EXPECT_EQ(pane->Editor()->toPlainText().toStdString(), markup.trimmed().toStdString());
  Send();
  EXPECT_EQ(PostHtml(id), html);

  EditOwnPost(id, html);
  ASSERT_TRUE(pane->State().EditMode());
  pane->Editor()->setPlainText(pane->Editor()->toPlainText().replace(QStringLiteral("word"), QStringLiteral("changed")));
  Send();
  EXPECT_EQ(PostHtml(id), rtl::StringReplaceAll(html, "word", "changed"));
}

}  // namespace
