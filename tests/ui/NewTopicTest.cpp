// The new-topic window: the checks, the form fields and the answer as tables, then the real
// window offscreen posting to the fake forum through the provider's shared client.
#include "ui/FormPostEdit.h"
#include "ui/FormSmileList.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeySequence>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/FileUtil.h"
#include "engine/HTTPTools.h"
#include "engine/JOXGlobals.h"
#include "engine/PostedThreadList.h"
#include "engine/JoxProviderDM.h"
#include "platform/Cp1251.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Stream.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/QtText.h"
#include "tests/support/FakeServer.h"
#include "tests/ui/UiTestUtil.h"
#include "ui/Dialogs.h"
#include "ui/FormForumView.h"
#include "ui/HtmlMsgForm.h"
#include "viewer/HtmlPane.h"

using newtopic::TTopicCheck;
using testsupport::FakeServer;
using testsupport::Reply;
using testsupport::Request;

namespace {

using testsupport::S;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// ================================================================ plain logic

TEST(NewTopicChecks, InTheirOrder) {
  // Each row gives one title, question, answer count and offline flag, and the single check
  // expected. The rows pin down the order. The first row is also offline, yet it expects
  // EmptyTitle, so the title is checked before the offline state. "A question without answers" is
  // offline too and still expects NoAnswers, so the poll checks also come before the offline
  // check.
  struct {
    const char* name;
    std::string title, question;
    int answers;
    bool offline;
    TTopicCheck want;
  } const cases[] = {
      {"no title comes first", "", "q", 0, true, TTopicCheck::EmptyTitle},
      {"blanks are no title", "  ", "", 0, false, TTopicCheck::EmptyTitle},
      {"a question without answers", "t", "q", 0, true, TTopicCheck::NoAnswers},
      {"answers without a question", "t", " ", 2, true, TTopicCheck::NoQuestion},
      {"offline", "t", "q", 1, true, TTopicCheck::Offline},
      {"no poll at all", "t", "", 0, false, TTopicCheck::Ok},
      {"a poll", "t", "q", 15, false, TTopicCheck::Ok},
  };
  // Each failure is labelled with the row's name, since all rows run in one test.
  for (const auto& c : cases)
    EXPECT_EQ(newtopic::CheckTopic(c.title, c.question, c.answers, c.offline), c.want) << c.name;
  // TopicCheckText turns each check into the message the user is shown.
  EXPECT_EQ(newtopic::TopicCheckText(TTopicCheck::EmptyTitle), S("Заголовок темы не может быть пустым."_cp));
  EXPECT_EQ(newtopic::TopicCheckText(TTopicCheck::NoAnswers), S("В опросе отсутствуют варианты ответов."_cp));
  EXPECT_EQ(newtopic::TopicCheckText(TTopicCheck::NoQuestion), S("Вы забыли задать вопрос."_cp));
  EXPECT_EQ(newtopic::TopicCheckText(TTopicCheck::Offline),
            S("Установлена опция \"Работать без связи\". Отправить сообщение невозможно."_cp));
  // Ok has no message: an empty text means there is nothing to show.
  EXPECT_EQ(newtopic::TopicCheckText(TTopicCheck::Ok), "");
}

// TopicFormFields must list the fields in a fixed order, so the comparison covers order as well as
// content.
TEST(NewTopicForm, FieldsInOrder) {
  // These six fields open every form; f and auth_key come from the input's ForumId and AuthKey.
  const Pairs head = {{"st", "0"}, {"act", "Post"}, {"s", ""}, {"f", "5"}, {"auth_key", "KEY"}, {"MAX_FILE_SIZE", "51200"}};
  // Builds the expected list: the head, CODE, title and description, then the poll fields, then
  // Post and enableemo, then the tail, where only the attachment goes.
  auto with = [&](std::string code, Pairs poll, Pairs tail) {
    Pairs all = head;
    all.insert(all.end(), {{"CODE", code}, {"TopicTitle", "Title"}, {"TopicDesc", "Desc"}});
    all.insert(all.end(), poll.begin(), poll.end());
    all.insert(all.end(), {{"Post", "hi "}, {"enableemo", "yes"}});
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  // CODE is "01" without a question and "11" with one. The answers are joined with "\r\n"
  // ({"A","B"} gives "A\r\nB"). multiselect appears only when there is a poll and MultiChoice is
  // set, so the first row's ticked box adds nothing.
  struct {
    const char* name;
    std::string question;
    std::vector<std::string> answers;
    bool multi;
    std::string file;
    Pairs want;
  } const cases[] = {
      {"no poll: no poll fields, even with the multi-choice box ticked", "", {}, true, "", with("01", {}, {})},
      {"a poll, one choice", "Q?", {"A", "B"}, false, "",
       with("11", {{"pollq", "Q?"}, {"PollAnswers", "A\r\nB"}}, {})},
      {"a poll, several choices, and a file after everything", "Q?", {"A"}, true, "/tmp/a.txt",
       with("11", {{"pollq", "Q?"}, {"PollAnswers", "A"}, {"multiselect", "1"}}, {{"FILE:FILE_UPLOAD", "/tmp/a.txt"}})},
  };
  for (const auto& c : cases) {
    newtopic::TTopicInput in;
    in.ForumId = "5";
    in.AuthKey = "KEY";
    in.Title = "Title";
    in.Description = "Desc";
    in.Question = c.question;
    in.Answers = c.answers;
    in.MultiChoice = c.multi;
    in.Text = "hi ";
    in.AttachedFile = c.file;
    Pairs got;
    // File fields get a "FILE:" prefix so they cannot be mistaken for a plain field of the same
    // name. Here the value is the path; in the posted request the part carries the file's content
    // instead.
    for (const auto& f : newtopic::TopicFormFields(in)) got.emplace_back(f.IsFile ? "FILE:" + f.Name : f.Name, f.Value);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// Builds an acceptance page whose only content is a meta refresh to index.php with the given
// query.
std::string RefreshPage(const std::string& query) {
  return "<html><head><meta http-equiv='refresh' content='2; url=http://forum/index.php?" + query +
         "'></head><body></body></html>";
}

// NewTopicOf reads the thread and forum ids from the refresh URL. It reports Found only when act
// is ST and a t parameter is present.
TEST(NewTopicAnswer, TheRefreshPageNamesTheTopic) {
  struct {
    const char* name;
    std::string page;
    bool found;
    std::string thread, forum;
  } const cases[] = {
      {"act=ST in any case", RefreshPage("act=ST&f=5&t=123"), true, "123", "5"},
      {"another act", RefreshPage("act=SF&f=5&t=123"), false, "", ""},
      {"no thread id", RefreshPage("act=ST&f=5"), false, "", ""},
      {"no meta at all", "<html><body></body></html>", false, "", ""},
      {"a later attribute in apostrophes",
       "<html><head><meta http-equiv=\"refresh\" content=\"1; url=/index.php?act=ST&f=5&t=9\" name='x'></head></html>",
       true, "9", "5"},
  };
  // Rows cover: ids found, another act, a missing thread id, a page with no meta, and a
  // double-quoted refresh followed by a single-quoted attribute with a relative URL.
  for (const auto& c : cases) {
    EXPECT_TRUE(IsEmptyHTML(c.page)) << c.name;  // every one of these is an acceptance
    const newtopic::TNewTopicRef r = newtopic::NewTopicOf(c.page);
    EXPECT_EQ(r.Found, c.found) << c.name;
    // Ids are compared only when a topic is found; for a page that names none, their values are
    // not part of the contract.
    if (c.found) {
      EXPECT_EQ(r.ThreadId, c.thread);
      EXPECT_EQ(r.ForumId, c.forum);
    }
  }
  // The error text ends with the code it was given.
  EXPECT_EQ(newtopic::PostErrorText(987654), S("При создании новой темы возникла ошибка. Код 987654"_cp));
}

// ================================================================ the window and the fake forum

using testsupport::PumpUntil;
using testsupport::MessageWindowCloser;



// Each test gets a fake forum and one new-topic window for forum "5", opened after the globals
// point at that server.
class NewTopicTest : public testsupport::WindowTest {
 protected:
  NewTopicTest() : WindowTest("jox-newtopic") {}
  void SetUp() override {
    WindowTest::SetUp();
    _gCheckSpellingOnSend = false;
    // Everything set after this call overrides what the loaded settings held, so the post goes to
    // the fake server with the key KEY42.
    GetGlobalProvider();  // loads the settings: what the test sets comes after
    auth_key = "KEY42";
    // Every route in these tests serves this path, so every POST lands on it.
    mainUrls.NewThreadURL = srv.BaseUrl() + "/forum/index.php";
    mainUrls.BaseURL = srv.BaseUrl();
    // The forum name becomes part of the window title, as the first window test checks.
    form = OpenNewTopicWindow("5", S("Флейм"_cp));
    ASSERT_TRUE(form);
  }
  void TearDown() override {
    // When the window has already closed itself, the QPointer is null, and deleting a null pointer
    // does nothing.
    delete form.data();
    WindowTest::TearDown();
  }

  // Only POSTs count as sends. The busy-client test's held GET therefore never shows up here.
  std::vector<Request> Posts() const { return srv.Requests("POST"); }
  void Fill(const QString& title, const QString& text) {
    form->SubjectEdit()->setText(title);
    form->Editor()->setPlainText(text);
  }
  // Goes through the edit and the button, as a user would, so the button's own rules (limit, empty
  // text) apply.
  void AddAnswer(const QString& a) {
    form->NewAnswerEdit()->setText(a);
    form->AddAnswerButton()->click();
  }
  // Presses "Создать" and waits until the answer is handled (or the window has gone).
  void Send() {
    form->SendButton()->click();
    // The wait ends in one of two ways. Either the window is gone (a posted topic closes it), or
    // posting is over and "Создать" is enabled again (a refusal or an error). A failed ASSERT here
    // only leaves Send, not the calling test.
    ASSERT_TRUE(PumpUntil([this] { return !form || (!form->IsPosting() && form->SendButton()->isEnabled()); }));
  }

  FakeServer srv;
  // QPointer goes null when the window is deleted; the tests watch it to see the window close.
  QPointer<TCreateThreadForm> form;
};

TEST_F(NewTopicTest, InitAndTheForumViewHook) {
  EXPECT_EQ(form->ForumID(), "5");
  EXPECT_EQ(toCp(form->windowTitle()), S("Создание темы для форума Флейм"_cp));
  EXPECT_EQ(form->SubjectEdit()->maxLength(), 50);
  EXPECT_EQ(form->DescriptionEdit()->maxLength(), 40);

  // The hook table is shared by all tests, so the old hook is kept here and restored at the end.
  const auto saved = ForumViewHooks().NewTopic;
  RegisterNewTopicWindow();
  ASSERT_TRUE(ForumViewHooks().NewTopic);
  // With the hook registered, calling it opens a second new-topic window for forum "7".
  ForumViewHooks().NewTopic("7", "Other");
  QPointer<TCreateThreadForm> opened;
  // Looks for the newly opened window among the top-level widgets, skipping the fixture's own
  // window.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* f = qobject_cast<TCreateThreadForm*>(w); f && f != form) opened = f;
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->ForumID(), "7");
  // Deleted here, because TearDown deletes only `form`.
  delete opened.data();
  ForumViewHooks().NewTopic = saved;
}

// Inside the main window the topic window is a child with a tab of its own: after the user
// has worked in another window (the key computed after a refusal), its tab brings it back with
// what was typed.
TEST_F(NewTopicTest, InsideTheMainWindowTheTopicWindowKeepsATab) {
  // The fixture's window was opened with no main window. It is dropped so the next one opens
  // inside fMain.
  delete form.data();
  fMain = std::make_unique<TForumClientForm>(std::vector<std::string>{});
  fMain->show();
  form = OpenNewTopicWindow("5", S("Флейм"_cp));
  ASSERT_TRUE(form);
  // With a main window present, the topic window is a child rather than a window of its own.
  EXPECT_FALSE(form->isWindow());
  ASSERT_EQ(fMain->Children(), std::vector<QWidget*>{form.data()});
  ASSERT_EQ(fMain->TabBar()->count(), 1);
  // The tab's text is the window title passed through MakeBtnTitle.
  EXPECT_EQ(toCp(fMain->TabBar()->tabText(0)),
            TForumClientForm::MakeBtnTitle(S("Создание темы для форума Флейм"_cp)));
  form->SubjectEdit()->setText(QStringLiteral("typed"));

  // Adding another child makes it active; selecting tab 0 must then bring back the same form with
  // its text.
  auto* other = new TChildForm;
  other->setWindowTitle(QStringLiteral("other"));
  fMain->AddChild(other);
  EXPECT_EQ(fMain->ActiveChild(), other);
  fMain->TabBar()->setCurrentIndex(0);
  EXPECT_EQ(fMain->ActiveChild(), form.data());
  EXPECT_EQ(form->SubjectEdit()->text(), QStringLiteral("typed"));
}

// Text fields on X11 take Ctrl+U (wipe the line) and Ctrl+E (go to its end); in the program's
// fields the main window's keys on those letters win, "Новости форума" and "Личные сообщения",
// and what was typed stays as it was. The keys a field edits with everywhere stay the field's.
// It runs on an X server only (see the build's X11 key test).
TEST_F(NewTopicTest, X11FieldKeysLoseToTheProgramKeys) {
  // With no binding for deleting a whole line, the platform lacks the X11 field keys, and the test
  // has nothing to prove.
  if (QKeySequence::keyBindings(QKeySequence::DeleteCompleteLine).isEmpty())
    GTEST_SKIP() << "the platform's text fields have no X11 keys";
  std::vector<std::string> fired;
  // The hooks only record which program action ran, so every key press can be checked against one
  // expected entry.
  ClientHooks().OpenNews = [&] { fired.push_back("news"); };
  ClientHooks().OpenPrivateMessages = [&] { fired.push_back("pm"); };
  delete form.data();
  fMain = std::make_unique<TForumClientForm>(std::vector<std::string>{});
  fMain->show();
  // Emits aboutToShow on every menu of the frame, as opening the menus would, before the two
  // items' enabled state is asserted.
  for (QMenu* m : fMain->Frame()->menuBar()->findChildren<QMenu*>()) emit m->aboutToShow();
  ASSERT_TRUE(fMain->MenuItem("idmNews")->isEnabled());
  ASSERT_TRUE(fMain->MenuItem("N4")->isEnabled());
  form = OpenNewTopicWindow("5", S("Флейм"_cp));
  ASSERT_TRUE(form);
  // The main window must be active so that its key sequences compete with the fields' own keys.
  fMain->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(fMain.get()));

  QLineEdit* subject = form->SubjectEdit();
  QPlainTextEdit* editor = form->Editor();
  const struct {
    QWidget* field;
    Qt::Key key;
    const char* fires;
  } cases[] = {{subject, Qt::Key_U, "news"}, {subject, Qt::Key_E, "pm"},
               {editor, Qt::Key_U, "news"},  {editor, Qt::Key_E, "pm"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field == subject ? "subject " : "editor ") + c.fires);
    // Both fields are reset with the cursor at 2 before each key. A wiped line or a jump to the
    // end would then show in the checks that follow.
    subject->setText(QStringLiteral("typed"));
    subject->setCursorPosition(2);
    editor->setPlainText(QStringLiteral("typed text"));
    QTextCursor at = editor->textCursor();
    at.setPosition(2);
    editor->setTextCursor(at);
    c.field->setFocus();
    // Focus changes arrive through events, so the test waits for them before sending the key.
    ASSERT_TRUE(PumpUntil([&] { return c.field->hasFocus(); }));
    fired.clear();
    QTest::keyClick(c.field, c.key, Qt::ControlModifier);
    EXPECT_EQ(fired, std::vector<std::string>{c.fires});
    EXPECT_EQ(subject->text(), QStringLiteral("typed"));
    EXPECT_EQ(subject->cursorPosition(), 2);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("typed text"));
    EXPECT_EQ(editor->textCursor().position(), 2);
  }

  // The second part checks that select all, copy, delete and undo stay with the field and fire no
  // program action.
  fired.clear();
  subject->setFocus();
  subject->clear();
  QTest::keyClicks(subject, QStringLiteral("abc"));
  QTest::keyClick(subject, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(subject->selectedText(), QStringLiteral("abc"));
  QTest::keyClick(subject, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("abc"));
  QTest::keyClick(subject, Qt::Key_Delete);
  EXPECT_EQ(subject->text(), QString());
  // Undo after Delete brings "abc" back, so the field's own undo history is intact.
  QTest::keyClick(subject, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(subject->text(), QStringLiteral("abc"));
  EXPECT_TRUE(fired.empty());
}

// An attachment gone or unreadable when the topic goes: nothing is sent, the user is told the
// file cannot be read, and the text and the attachment stay.
TEST_F(NewTopicTest, AnAttachmentThatCannotBeReadSendsNothing) {
  // The route exists so that a send would succeed; an empty Posts() therefore shows that the send
  // was stopped.
  srv.Route("POST", "/forum/index.php", Reply::Text(RefreshPage("act=ST&f=5&t=321")));
  const std::string gone = fDir + "gone.txt";
  // Two files that fail at send time: one deleted after it was attached, and /proc/self/mem, which
  // the test expects cannot be read.
  for (const std::string& file : {gone, std::string("/proc/self/mem")}) {
    SCOPED_TRACE(file);
    // A fresh window on each round keeps the previous round's attachment and answers out of this
    // one.
    delete form.data();
    form = OpenNewTopicWindow("5", S("Флейм"_cp));
    // The file must exist when it is attached and is removed before sending, so it is written
    // again on every round.
    WriteFileBytes(gone, "data");
    dialogs::ScriptedDialogs dlg;
    Fill(QStringLiteral("T"), QStringLiteral("my text"));
    dlg.AnswerOpenFile(true, file);
    form->AttachButtonClick();
    ASSERT_EQ(form->AttachedFile(), file);
    std::filesystem::remove(gone);
    Send();
    ASSERT_TRUE(form);
    EXPECT_TRUE(Posts().empty());
    // Two dialogs: the open-file dialog answered above, then the error about the attachment.
    ASSERT_EQ(dlg.Asked().size(), 2u);
    EXPECT_EQ(dlg.Asked()[1].text, reply::AttachmentErrorText(file));
    EXPECT_EQ(dlg.Asked()[1].flags, dialogs::MB_OK | dialogs::MB_ICONERROR);
    EXPECT_EQ(form->Editor()->toPlainText(), QStringLiteral("my text"));
    EXPECT_EQ(form->AttachedFile(), file);
    EXPECT_TRUE(form->SendButton()->isEnabled());
  }
}

TEST_F(NewTopicTest, ATopicWithAPollIsPostedRecordedAndTheWindowCloses) {
  // The fake forum accepts the topic and names thread 321.
  srv.Route("POST", "/forum/index.php", Reply::Text(RefreshPage("act=ST&f=5&t=321")));
  dialogs::ScriptedDialogs dlg;
  // A line break, a Russian word and a character code page 1251 cannot hold.
  Fill(QString::fromUtf8("Новая тема"), QString::fromUtf8("Привет\nмир \u2713"));
  form->DescriptionEdit()->setText(QStringLiteral("about"));
  form->QuestionEdit()->setText(QString::fromUtf8("Как?"));
  AddAnswer(QStringLiteral("A"));
  AddAnswer(QStringLiteral("B"));
  form->MultiChoiceBox()->setChecked(true);
  Send();

  ASSERT_EQ(Posts().size(), 1u);
  const Request r = Posts()[0];
  EXPECT_EQ(r.path, "/forum/index.php");
  // The text is converted for the forum. "\n" becomes "\r\n", the check mark becomes &#10003;, and
  // a trailing space is added. Without a question, the poll fields and CODE "11" would not be
  // there.
  const Pairs want = {{"st", "0"}, {"act", "Post"}, {"s", ""}, {"f", "5"}, {"auth_key", "KEY42"},
                      {"MAX_FILE_SIZE", "51200"}, {"CODE", "11"}, {"TopicTitle", S("Новая тема"_cp)},
                      {"TopicDesc", "about"}, {"pollq", S("Как?"_cp)}, {"PollAnswers", "A\r\nB"},
                      {"multiselect", "1"}, {"Post", S("Привет\r\nмир &#10003; "_cp)}, {"enableemo", "yes"}};
  EXPECT_EQ(r.MultipartParts(), want);
  // A multipart body is expected even without an attachment.
  EXPECT_NE(r.Header("Content-Type").find("multipart/form-data"), std::string::npos);

  ASSERT_EQ(dlg.Asked().size(), 1u);
  EXPECT_EQ(dlg.Asked()[0].text, S("Тема создана"_cp));
  EXPECT_EQ(dlg.Asked()[0].flags, dialogs::MB_OK | dialogs::MB_ICONINFORMATION);
  // The thread id from the refresh URL is recorded as posted by the current user.
  EXPECT_TRUE(GetGlobalProvider()->IsThreadPosted("321"));
  EXPECT_TRUE(PumpUntil([this] { return form.isNull(); }, 5000));
}

// The forum answers after another member has logged in: the topic is filed in the posted
// list of the member who sent it, not in the new one's.
TEST_F(NewTopicTest, ATopicAnsweredAfterALoginIsFiledForItsSender) {
  // User 11 sends. The reply is held so the answer arrives only after user 22 has logged in.
  GetGlobalProvider()->InitUser("11");
  Reply held = Reply::Text(RefreshPage("act=ST&f=5&t=321"));
  held.hold = true;
  srv.Route("POST", "/forum/index.php", held);
  dialogs::ScriptedDialogs dlg;
  Fill(QStringLiteral("Topic of 11"), QStringLiteral("text"));
  form->SendButton()->click();
  // Waiting for the POST to reach the server makes sure the user switch happens while the answer
  // is still pending.
  ASSERT_TRUE(PumpUntil([this] { return Posts().size() == 1; }));
  GetGlobalProvider()->InitUser("22");
  srv.ReleaseHeld();
  ASSERT_TRUE(PumpUntil([this] { return form.isNull(); }));
  EXPECT_FALSE(GetGlobalProvider()->IsThreadPosted("321"));
  TPostedThreadList sender;
  // The sender's own list is read from its file, fDir plus "11/PostedList.lst", to check the topic
  // was filed there.
  sender.LoadFromFile(fDir + "11/PostedList.lst");
  EXPECT_TRUE(sender.HasThread("321"));
}

TEST_F(NewTopicTest, AnAcceptanceThatNamesNoTopicClosesButRecordsNothing) {
  // act=SF is an acceptance that names no topic: the notice is shown and the window closes, but
  // nothing is recorded.
  srv.Route("POST", "/forum/index.php", Reply::Text(RefreshPage("act=SF&f=5&t=321")));
  dialogs::ScriptedDialogs dlg;
  Fill(QStringLiteral("T"), QStringLiteral("text"));
  const std::string file = fDir + "pic.txt";
  WriteFileBytes(file, "data");
  dlg.AnswerOpenFile(true, file);
  form->AttachButtonClick();
  ASSERT_EQ(form->AttachedFile(), file);
  Send();
  ASSERT_EQ(Posts().size(), 1u);
  const Pairs parts = Posts()[0].MultipartParts();
  // The attachment part carries the file's content "data" and comes after enableemo.
  ASSERT_GE(parts.size(), 2u);
  EXPECT_EQ(parts[parts.size() - 2], (std::pair<std::string, std::string>{"enableemo", "yes"}));
  EXPECT_EQ(parts.back(), (std::pair<std::string, std::string>{"FILE:FILE_UPLOAD", "data"}));
  // Index 6 is the first field after the six head fields; with no question it is CODE "01".
  EXPECT_EQ(parts[6], (std::pair<std::string, std::string>{"CODE", "01"}));
  EXPECT_EQ(dlg.Asked().back().text, S("Тема создана"_cp));
  EXPECT_FALSE(GetGlobalProvider()->IsThreadPosted("321"));
  EXPECT_TRUE(PumpUntil([this] { return form.isNull(); }, 5000));
}

// The user closes the window while "Тема создана" is shown: the topic is recorded anyway.
TEST_F(NewTopicTest, ClosingTheWindowDuringTheNoticeStillRecordsTheTopic) {
  // Shows the notice through the scripted dialogs, then closes the window and runs the pending
  // deferred deletions at once. The window can thus be gone before MessageBox returns, while the
  // posting code is still inside the notice.
  class ClosingDialogs : public dialogs::ScriptedDialogs {
   public:
    QPointer<TCreateThreadForm>* target = nullptr;
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
      const int r = ScriptedDialogs::MessageBox(text, caption, flags);
      if (target && *target) {
        (*target)->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      }
      return r;
    }
  } dlg;
  dlg.target = &form;
  // This page has a charset meta before the refresh, and "&amp;" in the URL. Thread 654 must still
  // be found.
  srv.Route("POST", "/forum/index.php",
            Reply::Text("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"
                        "<meta http-equiv='refresh' content='2; url=http://forum/index.php?act=ST&amp;f=5&amp;t=654'>"
                        "</head><body></body></html>"));
  Fill(QStringLiteral("Closed early"), QStringLiteral("text"));
  form->SendButton()->click();
  ASSERT_TRUE(PumpUntil([this] { return form.isNull(); }));
  ASSERT_FALSE(dlg.Asked().empty());
  EXPECT_EQ(dlg.Asked().back().text, S("Тема создана"_cp));
  EXPECT_TRUE(GetGlobalProvider()->IsThreadPosted("654"));
}

TEST_F(NewTopicTest, ARefusalIsShownAndKeepsTheText) {
  // A page with body text is a refusal; its text is shown in the message window that the closer
  // captures, not through the scripted dialogs.
  srv.Route("POST", "/forum/index.php",
            Reply::Text(S("<html><body><p>Тема слишком короткая</p></body></html>"_cp)));
  dialogs::ScriptedDialogs dlg;
  MessageWindowCloser closer;
  THTTPTool& http = GetGlobalProvider()->MainHttp();
  // The client's own handler is kept and put back at the end, so later tests see the client as it
  // was.
  const auto ownError = http.OnRequestError;
  int ownErrors = 0;
  // A counting handler stands in for the client's own. Calling it after the send proves the form
  // restored the handler it found.
  http.OnRequestError = [&](THTTPTool*, int) { ++ownErrors; };
  Fill(QStringLiteral("T"), QStringLiteral("my text"));
  Send();
  ASSERT_TRUE(form);
  ASSERT_EQ(closer.captions.size(), 1u);
  EXPECT_EQ(closer.captions[0], S("Результат отправки сообщения"_cp));
  EXPECT_NE(closer.texts[0].find(S("слишком короткая"_cp)), std::string::npos);
  EXPECT_EQ(form->Editor()->toPlainText(), QStringLiteral("my text"));
  EXPECT_TRUE(form->SendButton()->isEnabled());
  EXPECT_TRUE(dlg.Asked().empty());
  // The shared client is free and has its own handlers back.
  EXPECT_FALSE(http.IsBusy());
  ASSERT_TRUE(http.OnRequestError);
  http.OnRequestError(&http, 1);
  EXPECT_EQ(ownErrors, 1);
  http.OnRequestError = ownError;
}

TEST_F(NewTopicTest, ANetworkErrorShowsItsTextAndKeepsTheText) {
  // The server is destroyed at the end of this block, so nothing is listening on its port and the
  // connection fails.
  int deadPort = 0;
  {
    FakeServer gone;
    deadPort = gone.Port();
  }
  mainUrls.NewThreadURL = "http://127.0.0.1:" + std::to_string(deadPort) + "/forum/index.php";
  dialogs::ScriptedDialogs dlg;
  Fill(QStringLiteral("T"), QStringLiteral("my text"));
  Send();
  ASSERT_TRUE(form);
  ASSERT_EQ(dlg.Asked().size(), 1u);
  // The message carries the code the client reports for this failure, 12029 here.
  EXPECT_EQ(dlg.Asked()[0].text, newtopic::PostErrorText(12029));
  EXPECT_EQ(dlg.Asked()[0].flags, dialogs::MB_OK | dialogs::MB_ICONERROR);
  EXPECT_EQ(form->Editor()->toPlainText(), QStringLiteral("my text"));
  EXPECT_TRUE(form->SendButton()->isEnabled());
}

TEST_F(NewTopicTest, FailedChecksPostNothingAndFocusTheField) {
  dialogs::ScriptedDialogs dlg;
  form->Editor()->setPlainText(QStringLiteral("text"));
  // The first click fails on the empty title. The second has a question but no answers.
  form->SendButton()->click();
  form->SubjectEdit()->setText(QStringLiteral("T"));
  form->QuestionEdit()->setText(QStringLiteral("Q"));
  form->SendButton()->click();
  ASSERT_EQ(dlg.Asked().size(), 2u);
  EXPECT_EQ(dlg.Asked()[0].text, newtopic::TopicCheckText(TTopicCheck::EmptyTitle));
  EXPECT_EQ(dlg.Asked()[1].text, newtopic::TopicCheckText(TTopicCheck::NoAnswers));
  // After NoAnswers, the window shows page 1, the page that holds the poll fields.
  EXPECT_EQ(form->Pages()->currentIndex(), 1);
  EXPECT_TRUE(form->SendButton()->isEnabled());
  // RequestCount counts every request, so no request of any kind left the window.
  EXPECT_EQ(srv.RequestCount(), 0u);
}

TEST_F(NewTopicTest, ABusyClientAsksAndNoAbandonsTheSend) {
  Reply held = Reply::Text("x");
  held.hold = true;
  srv.Route("GET", "/busy", held);
  TMemoryStream out;
  THTTPTool& http = GetGlobalProvider()->MainHttp();
  // A held GET keeps the shared client busy while the send is tried.
  http.Get(srv.BaseUrl() + "/busy", &out);
  ASSERT_TRUE(http.IsBusy());
  dialogs::ScriptedDialogs dlg;
  dlg.AnswerMessage(dialogs::IDNO);
  Fill(QStringLiteral("T"), QStringLiteral("text"));
  form->SendButton()->click();
  ASSERT_EQ(dlg.Asked().size(), 1u);
  EXPECT_EQ(dlg.Asked()[0].text, S("Канал занят. Попробовать послать сообщение еще раз?"_cp));
  // MB_TYPEMASK keeps only the button set, so the check ignores any icon flag.
  EXPECT_EQ(dlg.Asked()[0].flags & dialogs::MB_TYPEMASK, dialogs::MB_YESNO);
  // Answering No leaves the window ready to send again, with no post in flight.
  EXPECT_TRUE(form->SendButton()->isEnabled());
  EXPECT_FALSE(form->IsPosting());
  // The held GET is aborted and the server lets go of it, so nothing stays pending after the test.
  http.Abort();
  srv.ReleaseHeld();
  EXPECT_TRUE(Posts().empty());
}

TEST_F(NewTopicTest, EditorKeysFrameAndSend) {
  dialogs::ScriptedDialogs dlg;
  form->Editor()->setPlainText(QStringLiteral("word"));
  form->Editor()->selectAll();
  // Ctrl+B wraps the selection in [b] tags.
  QTest::keyClick(form->Editor(), Qt::Key_B, Qt::ControlModifier);
  EXPECT_EQ(form->Editor()->toPlainText(), QStringLiteral("[b]word[/b]"));
  // Ctrl+Enter presses "Создать" (and adds no line break): here the title is missing.
  QTest::keyClick(form->Editor(), Qt::Key_Return, Qt::ControlModifier);
  ASSERT_EQ(dlg.Asked().size(), 1u);
  EXPECT_EQ(dlg.Asked()[0].text, newtopic::TopicCheckText(TTopicCheck::EmptyTitle));
  // The text is unchanged, so Ctrl+Return added no line break on its way to the checks.
  EXPECT_EQ(form->Editor()->toPlainText(), QStringLiteral("[b]word[/b]"));
}

TEST_F(NewTopicTest, TheSmileyPickerOutlivesTheWindowThatOpenedIt) {
  form->SmileClick();
  // The picker is held in the global SmileListForm, not by the window that opened it.
  QPointer<TSmileListForm> picker = SmileListForm.data();
  ASSERT_TRUE(picker);
  delete form.data();
  // Runs any deletion the window scheduled, so the picker's survival is checked after the window
  // has really gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The next editor gets the same picker.
  EXPECT_TRUE(picker);
  EXPECT_EQ(ShowSmileForm(GetGlobalProvider()), picker.data());
  // FreeSmileForm is what ends the picker; the QPointer going null confirms it.
  FreeSmileForm();
  EXPECT_FALSE(picker);
}

TEST_F(NewTopicTest, AtMostFifteenAnswers) {
  // Fifteen answers fill the list, and the add button turns off.
  for (int i = 1; i <= 15; ++i) AddAnswer(QString::number(i));
  EXPECT_EQ(form->AnswerList()->topLevelItemCount(), 15);
  EXPECT_FALSE(form->AddAnswerButton()->isEnabled());
  form->btnAddAnswerClick();  // the sixteenth does not get in, even called directly
  EXPECT_EQ(form->AnswerList()->topLevelItemCount(), 15);
  // The last AddAnswer left "15" in the edit, and the refused call did not clear it.
  EXPECT_EQ(form->NewAnswerEdit()->text(), QStringLiteral("15"));  // the edit keeps its text
  EXPECT_EQ(form->AnswerList()->currentItem()->text(0), QStringLiteral("15"));
  // Deleting removes the current item, the last one added, and frees a place again.
  form->DeleteAnswerButton()->click();
  EXPECT_EQ(form->AnswerList()->topLevelItemCount(), 14);
  EXPECT_TRUE(form->AddAnswerButton()->isEnabled());
  // An empty edit adds nothing.
  form->NewAnswerEdit()->clear();
  form->AddAnswerButton()->click();
  EXPECT_EQ(form->AnswerList()->topLevelItemCount(), 14);
}

// Enter in the answer field adds the answer, and the field keeps it. Ctrl+Enter there adds
// nothing: it does what it does in the window's other one-line fields, where nothing is sent,
// asked or changed.
TEST_F(NewTopicTest, OnlyEnterAddsAnAnswerCtrlEnterDoesWhatItDoesInEveryOneLineField) {
  // The title, text, question and two answers would pass every check. A send would therefore reach
  // the fake forum, and an empty Posts() proves none happened.
  srv.Route("POST", "/forum/index.php", Reply::Text(RefreshPage("act=ST&f=5&t=321")));
  dialogs::ScriptedDialogs dlg;
  Fill(QStringLiteral("T"), QStringLiteral("text"));
  form->QuestionEdit()->setText(QStringLiteral("Q"));
  // Page 1 holds the answer field, which must be visible to take keys.
  form->Pages()->setCurrentIndex(1);
  QLineEdit* answer = form->NewAnswerEdit();
  answer->setText(QStringLiteral("A"));
  QTest::keyClick(answer, Qt::Key_Return);
  EXPECT_EQ(form->Answers(), std::vector<std::string>{"A"});
  answer->setText(QStringLiteral("B"));
  // Keypad Enter adds an answer as Return does.
  QTest::keyClick(answer, Qt::Key_Enter, Qt::KeypadModifier);
  const std::vector<std::string> added = {"A", "B"};
  EXPECT_EQ(form->Answers(), added);
  EXPECT_EQ(answer->text(), QStringLiteral("B"));

  const struct {
    const char* name;
    QLineEdit* field;
  } fields[] = {{"title", form->SubjectEdit()},
                {"description", form->DescriptionEdit()},
                {"question", form->QuestionEdit()},
                {"answer", answer}};
  // Tries Ctrl with both Return and keypad Enter in each one-line field. Text and page are taken
  // before each key so any change shows.
  for (const auto& f : fields)
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
      SCOPED_TRACE(std::string(f.name) + (key == Qt::Key_Return ? " Ctrl+Return" : " Ctrl+Enter"));
      f.field->setFocus();
      const QString text = f.field->text();
      const int page = form->Pages()->currentIndex();
      QTest::keyClick(f.field, key, key == Qt::Key_Enter ? Qt::ControlModifier | Qt::KeypadModifier
                                                           : Qt::ControlModifier);
      // Lets any queued reaction to the key run before the checks.
      QCoreApplication::processEvents();
      EXPECT_EQ(form->Answers(), added);
      EXPECT_EQ(f.field->text(), text);
      EXPECT_EQ(form->Pages()->currentIndex(), page);
      EXPECT_TRUE(form->SendButton()->isEnabled());
      EXPECT_TRUE(dlg.Asked().empty());
      EXPECT_TRUE(Posts().empty());
    }
}

}  // namespace
