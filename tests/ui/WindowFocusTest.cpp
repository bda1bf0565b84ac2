// Where the keyboard goes among the windows of the main window: a minimise and restore (or a
// hide to the tray and back) leaves it where the user had it.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/JOXGlobals.h"
#include "engine/JoxProviderDM.h"
#include "engine/PMTools.h"
#include "platform/Files.h"
#include "platform/Stream.h"
#include "platform/qt/QtText.h"
#include "tests/support/FakeServer.h"
#include "tests/support/ForumFixtures.h"
#include "tests/ui/UiTestUtil.h"
#include "ui/ClientForm.h"
#include "ui/Dialogs.h"
#include "ui/FormLogin.h"
#include "ui/FormLogout.h"
#include "ui/FormMsgBox.h"
#include "ui/FormPostEdit.h"
#include "ui/FormPrivateMsg.h"
#include "ui/FormSmileList.h"
#include "ui/FormThreadView.h"
#include "ui/ReplyPane.h"
#include "viewer/HtmlPaneEx.h"

namespace {

using testsupport::FirstImage;
using testsupport::PumpUntil;
using testsupport::S;

// How a window goes away and comes back: minimised, or hidden to the tray.
struct Away {
  const char* name;
  std::function<void(QWidget&)> leave, back;
  std::function<bool(QWidget&)> gone;
};
const Away kAways[] = {
    {"minimised", [](QWidget& w) { w.showMinimized(); }, [](QWidget& w) { w.showNormal(); },
     [](QWidget& w) { return w.isMinimized(); }},
    {"hidden to the tray", [](QWidget& w) { w.hide(); }, [](QWidget& w) { w.show(); },
     [](QWidget& w) { return !w.isVisible(); }},
};

// A main window with what a member writes in at once: a thread with its reply editor, a new
// topic, the message box and an answer to a private message.
class WindowFocusTest : public testsupport::WindowTest {
 protected:
  WindowFocusTest() : WindowTest("jox-focus") {}
  void SetUp() override {
    WindowTest::SetUp();
    _gWorkOffline = true;  // the thread window reads its cache only
    GetGlobalProvider()->SetShowReplyEditor(true);
    KillGlobalPMManager();
    ClientHooks().IsOnline = [] { return false; };
    RegisterThreadView();
    fMain = std::make_unique<TForumClientForm>(std::vector<std::string>{});
    AuthStr = "session_id=s77\r";  // logged in: the reply editor shows
    fMain->resize(1000, 700);
    fMain->show();
    BringToFront(*fMain);
    ASSERT_TRUE(PumpUntil([this] { return fMain->isActiveWindow(); }));

    fMain->DoOpenThread(fMain.get(), "501", "501", "", true);
    thread = static_cast<TThreadViewForm*>(fMain->ThreadWindow("501"));
    ASSERT_TRUE(thread);
    ASSERT_TRUE(PumpUntil([this] { return !thread->IsLoading(); }));
    topic = OpenNewTopicWindow("5", S("Общий форум"_cp));
    box = OpenPrivateMessageBox();
    TPrivateMessage pm;
    pm.SetMsgId(1001);
    pm.SetMsgFolder("in");
    pm.SetMsgSubject(S("Вопрос"_cp));
    pm.SetAuthorNick("Ann");
    pm.SetMsgText("question");
    answer = NewPrivateMessageWindow();
    answer->ShowPM(pm);
    answer->show();
    answer->idmReplyClick();
    ASSERT_TRUE(thread && topic && box && answer);
    ASSERT_TRUE(thread->ReplyPane()->Editor()->isVisible());
    ASSERT_TRUE(answer->Editor()->isVisible());
  }
  void TearDown() override {
    AuthStr.clear();
    WindowTest::TearDown();
  }
  virtual void BringToFront(QWidget& w) { w.activateWindow(); }

  // The user brings w to the front and puts the keyboard into field.
  void FocusIn(QWidget* w, QWidget* field) {
    fMain->ActivateChild(w);
    field->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == field && fMain->ActiveChild() == w; }));
    // What the program queued on the way may run only now on a busy machine: the keyboard stays.
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(QApplication::focusWidget(), field) << QApplication::focusWidget()->objectName().toStdString();
  }
  // w goes away and comes back, as the window system does it: another program has the
  // keyboard meanwhile, and w gets it back once it is restored.
  void AwayAndBack(QWidget& w, const Away& away) {
    away.leave(w);
    ASSERT_TRUE(PumpUntil([&] { return away.gone(w); }));
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(PumpUntil([&] { return other.isActiveWindow(); }));
    away.back(w);
    w.activateWindow();
    ASSERT_TRUE(PumpUntil([&] { return w.isActiveWindow() && QApplication::focusWidget(); }));
  }

  QPointer<TThreadViewForm> thread;
  QPointer<TCreateThreadForm> topic;
  QPointer<TPrivatMsgBoxForm> box;
  QPointer<TPrivateMessageForm> answer;
};

// A restore shows every child again: the window in front keeps its place, the field that had
// the keyboard keeps it, and what is typed next lands there, however often it happens.
TEST_F(WindowFocusTest, X11ARestoreLeavesTheKeyboardWhereItWas) {
  struct Field {
    const char* name;
    QWidget* window;
    QWidget* field;
    std::function<QString()> text;  // what it holds; none: typing does not show
  };
  auto plain = [](QPlainTextEdit* e) { return [e] { return e->toPlainText(); }; };
  auto line = [](QLineEdit* e) { return [e] { return e->text(); }; };
  const Field fields[] = {
      {"the reply", thread, thread->ReplyPane()->Editor(), plain(thread->ReplyPane()->Editor())},
      {"the text of the new topic", topic, topic->Editor(), plain(topic->Editor())},
      {"the description of the new topic", topic, topic->DescriptionEdit(), line(topic->DescriptionEdit())},
      {"the answer", answer, answer->Editor(), plain(answer->Editor())},
      {"the messages of the box", box, box->Messages(), nullptr},
  };
  ASSERT_GE(box->Folders()->count(), 2);
  box->Folders()->setCurrentRow(1);  // the folder the user chose stays chosen
  int n = 0;
  for (const Away& away : kAways)
    for (const Field& f : fields) {
      SCOPED_TRACE(std::string(away.name) + ", " + f.name);
      FocusIn(f.window, f.field);
      for (int round = 0; round < 3; ++round) {
        const QString typed = QStringLiteral("after%1").arg(++n);
        const QString before = f.text ? f.text() : QString();
        AwayAndBack(*fMain, away);
        // The window in front may settle its field a turn after it is active again.
        ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == f.field; }))
            << "the keyboard is in "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
        EXPECT_EQ(fMain->ActiveChild(), f.window);
        QTest::keyClicks(QApplication::focusWidget(), typed);
        if (f.text) {
          EXPECT_EQ(f.text(), before + typed);
        }
        EXPECT_EQ(box->Folders()->currentRow(), 1);
        EXPECT_EQ(topic->SubjectEdit()->text(), QString());
      }
    }
}

// Back to a window through its tab, or the area's own step to the next window, the field the
// user had the keyboard in has it again: the area would give it to the next field (the
// description after the title) or to none, and the next keys would go astray.
TEST_F(WindowFocusTest, X11SwitchingWindowsLeavesTheKeyboardWhereItWas) {
  struct Field {
    const char* name;
    QWidget* window;
    QWidget* field;
    std::function<QString()> text;
  };
  auto plain = [](QPlainTextEdit* e) { return [e] { return e->toPlainText(); }; };
  auto line = [](QLineEdit* e) { return [e] { return e->text(); }; };
  const Field fields[] = {
      {"the title of the new topic", topic, topic->SubjectEdit(), line(topic->SubjectEdit())},
      {"the reply", thread, thread->ReplyPane()->Editor(), plain(thread->ReplyPane()->Editor())},
      {"the answer", answer, answer->Editor(), plain(answer->Editor())},
  };
  QTabBar* tabs = fMain->TabBar();
  auto clickTab = [&](QWidget* w) {
    const std::vector<QWidget*> children = fMain->Children();
    const auto at = std::find(children.begin(), children.end(), w);
    ASSERT_NE(at, children.end());
    const int i = static_cast<int>(at - children.begin());
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
  };
  struct Switch {
    const char* name;
    std::function<void(QWidget* away, QWidget* back)> go;
  } const switches[] = {
      {"by the tabs",
       [&](QWidget* away, QWidget* back) {
         clickTab(away);
         ASSERT_TRUE(PumpUntil([&] { return fMain->ActiveChild() == away; }));
         clickTab(back);
       }},
      {"to the next window",
       [&](QWidget*, QWidget* back) {
         auto* mdi = fMain->findChild<QMdiArea*>(QStringLiteral("MDIClient"));
         ASSERT_TRUE(mdi);
         for (int i = 0; i < 10 && (i == 0 || fMain->ActiveChild() != back); ++i) mdi->activateNextSubWindow();
         ASSERT_EQ(fMain->ActiveChild(), back);
       }},
  };
  int n = 0;
  for (const Switch& sw : switches)
    for (const Field& f : fields) {
      SCOPED_TRACE(std::string(sw.name) + ", " + f.name);
      FocusIn(f.window, f.field);
      QTest::keyClicks(f.field, QStringLiteral("in"));
      for (int round = 0; round < 2; ++round) {
        const QString typed = QStringLiteral("back%1").arg(++n);
        const QString before = f.text();
        sw.go(box, f.window);
        ASSERT_TRUE(PumpUntil([&] { return fMain->ActiveChild() == f.window && QApplication::focusWidget() == f.field; }))
            << "the keyboard is in "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing") << " "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : std::string());
        QTest::keyClicks(QApplication::focusWidget(), typed);
        EXPECT_EQ(f.text(), before + typed);
      }
    }
  EXPECT_EQ(topic->DescriptionEdit()->text(), QString());
}

// The login box goes and comes back with the program: the password being typed keeps the
// keyboard; only the box's opening puts it into the name.
TEST_F(WindowFocusTest, X11ALoginBoxRestoredKeepsThePasswordBeingTyped) {
  for (const Away& away : kAways) {
    SCOPED_TRACE(away.name);
    TLoginForm login(fMain.get());
    login.show();
    login.activateWindow();
    ASSERT_TRUE(PumpUntil([&] { return login.isActiveWindow() && QApplication::focusWidget() == login.NameEdit(); }));
    QTest::keyClicks(login.NameEdit(), QStringLiteral("kate"));
    login.PasswordEdit()->setFocus(Qt::TabFocusReason);
    for (const QString& typed : {QStringLiteral("pa"), QStringLiteral("ss")}) {
      AwayAndBack(login, away);
      ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == login.PasswordEdit(); }));
      QTest::keyClicks(QApplication::focusWidget(), typed);
    }
    EXPECT_EQ(login.NameEdit()->text(), QStringLiteral("kate"));
    EXPECT_EQ(login.PasswordEdit()->text(), QStringLiteral("pass"));
  }
}

// A smiley picked in the picker goes into the editor that opened it, and the keyboard goes
// back there with it: what is typed next follows the smiley. The picker stays open for the
// next pick, in whichever editor asks.
TEST_F(WindowFocusTest, X11APickedSmileyLeavesTheKeyboardInTheEditor) {
  files::ForceDirectories(fDir + "data");
  WriteFileBytes(fDir + "data/smile.htm",
                 "<HTML>\r\n<BODY>\r\n<TABLE>\r\n"
                 "<TR align=middle>\r\n<TD>:)</TD>\r\n<TD><img src=\"smiles/smile.gif\"></TD>\r\n</TR>\r\n"
                 "</TABLE>\r\n</BODY>\r\n</HTML>\r\n");
  struct Editor {
    const char* name;
    QWidget* window;
    QPlainTextEdit* editor;
    QString smiley;  // as it goes into the text
  } const editors[] = {
      {"the reply", thread, thread->ReplyPane()->Editor(), QStringLiteral(" :) ")},
      {"the new topic", topic, topic->Editor(), QStringLiteral(":)")},
      {"the answer", answer, answer->Editor(), QStringLiteral(":)")},
  };
  for (int round = 0; round < 2; ++round)
    for (const Editor& e : editors) {
      SCOPED_TRACE(e.name);
      FocusIn(e.window, e.editor);
      const QString before = e.editor->toPlainText();
      QTest::keyClicks(e.editor, QStringLiteral("x"));
      auto* button = e.window->findChild<QToolButton*>(QStringLiteral("ToolButton9"));
      ASSERT_TRUE(button);
      button->click();
      QPointer<TSmileListForm> picker = SmileListForm.data();
      ASSERT_TRUE(picker);
      // The click on a smiley gives the picker the keyboard first.
      picker->activateWindow();
      QPoint at;
      ASSERT_TRUE(PumpUntil([&] { return picker->isActiveWindow() && FirstImage(*picker->HtmlPane(), at); }));
      QTest::mouseClick(picker->windowHandle(), Qt::LeftButton, {},
                        picker->HtmlPane()->PaintPanel()->mapTo(picker.data(), at));
      // The window system activates the main window a while after the editor has the focus.
      ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == e.editor && fMain->isActiveWindow(); }));
      EXPECT_EQ(fMain->ActiveChild(), e.window);
      QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("y"));
      EXPECT_EQ(e.editor->toPlainText(), before + "x" + e.smiley + "y");
      EXPECT_TRUE(picker->isVisible());
    }
}

// After a quick click the window manager may activate the picker for that click only after
// the pick: the keyboard goes back to the editor again. Once the user turns to the picker
// (a press in it), its activation is his and it keeps the keyboard.
TEST_F(WindowFocusTest, X11ALateActivationOfThePickerForThePickGoesBackToTheEditor) {
  files::ForceDirectories(fDir + "data");
  WriteFileBytes(fDir + "data/smile.htm",
                 "<HTML>\r\n<BODY>\r\n<TABLE>\r\n"
                 "<TR align=middle>\r\n<TD>:)</TD>\r\n<TD><img src=\"smiles/smile.gif\"></TD>\r\n</TR>\r\n"
                 "</TABLE>\r\n</BODY>\r\n</HTML>\r\n");
  const int was = TSmileListForm::LateActivationMs;
  TSmileListForm::LateActivationMs = 600000;  // however slow the machine
  QPlainTextEdit* editor = topic->Editor();
  FocusIn(topic, editor);
  topic->findChild<QToolButton*>(QStringLiteral("ToolButton9"))->click();
  QPointer<TSmileListForm> picker = SmileListForm.data();
  ASSERT_TRUE(picker);
  picker->activateWindow();
  QPoint at;
  ASSERT_TRUE(PumpUntil([&] { return picker->isActiveWindow() && FirstImage(*picker->HtmlPane(), at); }));
  const QPoint inPicker = picker->HtmlPane()->PaintPanel()->mapTo(picker.data(), at);
  QTest::mouseClick(picker->windowHandle(), Qt::LeftButton, {}, inPicker);
  ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == editor; }));
  // The window manager's late activation for that click.
  bool pickerActivated = false;
  const auto watch = QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, [&](QWindow* w) {
    if (w && w == picker->windowHandle()) pickerActivated = true;
  });
  picker->activateWindow();
  EXPECT_TRUE(PumpUntil([&] {
    return pickerActivated && QApplication::focusWidget() == editor && fMain->isActiveWindow();
  }));
  QObject::disconnect(watch);
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("y"));
  EXPECT_EQ(editor->toPlainText(), QStringLiteral(":)y"));
  // The user presses in the picker (the next page, say): it keeps the keyboard.
  QTest::mousePress(picker->windowHandle(), Qt::LeftButton, {}, QPoint(2, 2));
  QTest::mouseRelease(picker->windowHandle(), Qt::LeftButton, {}, QPoint(2, 2));
  picker->activateWindow();
  ASSERT_TRUE(PumpUntil([&] { return picker->isActiveWindow(); }));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);  // closes it: it has the keyboard
  EXPECT_TRUE(PumpUntil([&] { return !picker->isVisible(); }));
  EXPECT_EQ(editor->toPlainText(), QStringLiteral(":)y"));
  TSmileListForm::LateActivationMs = was;
}

// A send that fails (the forum cannot be reached) or is refused (the forum answers with a page
// of its own) leaves the keyboard in the field the user sent from once he has closed the box
// that tells it: what he types next lands there, whether he sent with Ctrl+Enter or a click on
// the window's send button.
TEST_F(WindowFocusTest, X11AFailedSendGivesTheKeyboardBackToTheFieldItWasSentFrom) {
  testsupport::FakeServer srv;
  srv.Route("POST", "/refuse", testsupport::Reply::Text(S("<html><body><p>Сообщение отклонено</p></body></html>"_cp)));
  testsupport::Reply gone;
  gone.closeWithoutAnswer = true;
  srv.Route("POST", "/fail", gone);
  // Kate's own thread, read from the forum: her post can be edited.
  fixtures::FxPost post;
  post.id = "1001";
  post.title = "Trip";
  post.author = "kate";
  post.authorId = "11";
  post.timeStamp = "1600000000";
  post.text = "Let us go";
  srv.Route("GET", "/s1.php", testsupport::Reply::Text(fixtures::PostContentReply(post, "77", "5", "Desc")));
  srv.Route("GET", "/s2.php", testsupport::Reply::Text(fixtures::WholeThreadReply("5", "", {post})));
  srv.Route("GET", "/bk.php", testsupport::Reply::Text(fixtures::PostBlockReply({post})));
  mainUrls.Script1URL = srv.BaseUrl() + "/s1.php";
  mainUrls.Script2URL = srv.BaseUrl() + "/s2.php";
  mainUrls.Clt1Bk = srv.BaseUrl() + "/bk.php";
  _gWorkOffline = false;
  _gCheckSpellingOnSend = false;
  _UserNick = "kate";
  auth_key = "KEY11";
  fMain->DoOpenThread(fMain.get(), "77", "Trip", "1001", true);
  QPointer<TThreadViewForm> kates = static_cast<TThreadViewForm*>(fMain->ThreadWindow("77"));
  ASSERT_TRUE(kates);
  ASSERT_TRUE(PumpUntil([&] { return !kates->IsLoading() && HTTPWaitForWorkers(0); }));
  TReplyPane* pane = kates->ReplyPane();
  topic->SubjectEdit()->setText(QStringLiteral("T"));

  // The next box is answered as the user does: once it has the keyboard, a key in it.
  int answered = 0;
  auto answerBox = [&answered](Qt::Key key) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, key, &answered] {
      QWidget* box = QApplication::activeModalWidget();
      if (!box || !box->isActiveWindow()) return;
      timer->stop();
      timer->deleteLater();
      ++answered;
      QTest::keyClick(box, key);
    });
    timer->start();
  };
  auto ctrlEnter = [](QWidget* field) { QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier); };
  auto click = [](QWidget* button) {
    return [button](QWidget*) { QTest::mouseClick(button, Qt::LeftButton); };
  };
  struct Row {
    const char* name;
    QWidget* window;
    QWidget* field;
    std::function<void(QWidget*)> send;
    std::function<QString()> text;
  };
  auto plain = [](QPlainTextEdit* e) { return [e] { return e->toPlainText(); }; };
  auto line = [](QLineEdit* e) { return [e] { return e->text(); }; };
  const Row rows[] = {
      {"the reply, Ctrl+Enter", kates, pane->Editor(), ctrlEnter, plain(pane->Editor())},
      {"the reply, its button", kates, pane->Editor(), click(pane->SendButton()), plain(pane->Editor())},
      {"the new topic, Ctrl+Enter", topic, topic->Editor(), ctrlEnter, plain(topic->Editor())},
      {"the new topic's description, its button", topic, topic->DescriptionEdit(), click(topic->SendButton()),
       line(topic->DescriptionEdit())},
      {"the answer, Ctrl+Enter", answer, answer->Editor(), ctrlEnter, plain(answer->Editor())},
      {"the answer, its button", answer, answer->Editor(), click(answer->SendButton()), plain(answer->Editor())},
      {"an edit, Ctrl+Enter", kates, pane->Editor(), ctrlEnter, plain(pane->Editor())},
  };
  int n = 0;
  for (const Row& row : rows) {
    if (std::string(row.name).rfind("an edit", 0) == 0) {
      fMain->ActivateChild(kates);
      kates->MenuItem("idmEditPost")->trigger();  // F4 on her post
      ASSERT_TRUE(pane->State().EditMode());
    }
    for (const char* kind : {"/fail", "/refuse"}) {
      SCOPED_TRACE(std::string(row.name) + ", " + kind);
      mainUrls.ReplyURL = mainUrls.EditPostURL = mainUrls.NewThreadURL = srv.BaseUrl() + kind;
      FocusIn(row.window, row.field);
      QTest::keyClicks(row.field, QStringLiteral("sent%1").arg(++n));
      const int before = answered;
      answerBox(std::string(kind) == "/fail" ? Qt::Key_Return : Qt::Key_Escape);
      row.send(row.field);
      ASSERT_TRUE(PumpUntil([&] { return answered == before + 1; }));
      ASSERT_TRUE(PumpUntil([&] {
        return !QApplication::activeModalWidget() && !pane->IsSending() && topic->SendButton()->isEnabled() &&
               answer->SendButton()->isEnabled();
      }));
      // The window system gives the main window the keyboard back as the box goes.
      fMain->activateWindow();
      ASSERT_TRUE(PumpUntil([&] { return fMain->isActiveWindow(); }));
      ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == row.field; }))
          << "the keyboard is in "
          << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing") << " "
          << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : std::string());
      EXPECT_EQ(fMain->ActiveChild(), row.window);
      const QString was = row.text();
      const QString typed = QStringLiteral("typed%1").arg(n);
      QTest::keyClicks(QApplication::focusWidget(), typed);
      EXPECT_EQ(row.text(), was + typed);
    }
  }
}

// The X11 tests above run on a bare X server. These run under a window manager, which decides
// itself where the keyboard goes when a window closes: on a busy machine it may give it to its
// own window, to none of the program's. The user's keys are real ones, to whatever window has
// the keyboard.
class WindowManagerFocusTest : public WindowFocusTest {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    const QString xprop = QStandardPaths::findExecutable(QStringLiteral("xprop"));
    fXdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (openbox.isEmpty() || xprop.isEmpty() || fXdotool.isEmpty()) GTEST_SKIP() << "needs openbox, xprop and xdotool";
    fWm.start(openbox, {QStringLiteral("--sm-disable")});
    ASSERT_TRUE(fWm.waitForStarted());
    ASSERT_TRUE(PumpUntil([&] {
      QProcess p;
      p.start(xprop, {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
      return p.waitForFinished() && p.readAllStandardOutput().contains("window id");
    })) << "openbox did not start";
    fUp = true;
    WindowFocusTest::SetUp();
  }
  void TearDown() override {
    if (fUp) WindowFocusTest::TearDown();
    if (fWm.state() != QProcess::NotRunning) {
      fWm.terminate();
      fWm.waitForFinished();
    }
  }
  // The user brings the program to the front, asking the window manager as a pager does.
  void BringToFront(QWidget& w) override {
    PumpUntil([&] {
      Xdotool({QStringLiteral("windowactivate"), QString::number(w.winId())});
      return PumpUntil([&] { return w.isActiveWindow(); }, 1000);
    });
  }
  // Keys pressed by the user, to the window that has the keyboard.
  void Xdotool(const QStringList& args) {
    QProcess p;
    p.start(fXdotool, args);
    p.waitForFinished();
  }
  // What the user waits for before typing: the window manager shows w as the active window
  // and the X server sends the keys to it.
  bool InFrontForTheUser(QWidget& w) {
    auto ask = [this](const char* what) {
      QProcess p;
      p.start(fXdotool, {QString::fromLatin1(what)});
      p.waitForFinished();
      return p.readAllStandardOutput().trimmed().toULongLong();
    };
    const auto id = static_cast<qulonglong>(w.winId());
    return ask("getactivewindow") == id && ask("getwindowfocus") == id;
  }
  void Type(const QString& text) { Xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text}); }
  void Key(const char* key) { Xdotool({QStringLiteral("key"), QString::fromLatin1(key)}); }

  // Answers the windows that come up, in turn, as the user does: each once it has the keyboard
  // (a step that returns false is taken again then). A window that never gets the keyboard is
  // closed after a while, so that the test goes on to tell it.
  class Answerer {
   public:
    explicit Answerer(std::vector<std::function<bool(QWidget*)>> steps) : fSteps(std::move(steps)) {
      fSince.start();
      QObject::connect(&fTimer, &QTimer::timeout, [this] {
        QWidget* w = QApplication::activeWindow();
        if (QWidget* modal = QApplication::activeModalWidget(); modal && fSince.elapsed() > 30000) {
          fFailed = true;
          if (auto* box = qobject_cast<QMessageBox*>(modal)) fUnanswered = box->text().toStdString();
          modal->close();
          return;
        }
        if (fNext >= fSteps.size() || !w || w == ForumClientForm || w == fLast || !w->isVisible()) return;
        if (!fSteps[fNext](w)) return;
        fLast = w;
        ++fNext;
      });
      fTimer.start(10);
    }
    bool Done() const { return fNext == fSteps.size() && !fFailed; }
    std::string fUnanswered;

   private:
    std::vector<std::function<bool(QWidget*)>> fSteps;
    std::size_t fNext = 0;
    QPointer<QWidget> fLast;
    QTimer fTimer;
    QElapsedTimer fSince;
    bool fFailed = false;
  };

  QProcess fWm;
  QString fXdotool;
  bool fUp = false;
};

// Whatever window stood over the main window (a box, a question, a chooser, the login window
// and the boxes of a login), once it is closed the main window is active again and the field of
// the window in front has the keyboard, the one it was in; what is typed next lands there.
TEST_F(WindowManagerFocusTest, X11AClosedWindowGivesTheKeyboardBackToTheMainWindow) {
  testsupport::FakeServer srv;
  srv.Route("POST", "/login.php", testsupport::Reply::Text("<html><body></body></html>")
                                      .Header("Set-Cookie", "session_id=s9; path=/")
                                      .Header("Set-Cookie", "member_id=78; path=/")
                                      .Header("Set-Cookie", "pass_hash=ab12; path=/"));
  mainUrls.LoginURL = srv.BaseUrl() + "/login.php";
  QPlainTextEdit* reply = thread->ReplyPane()->Editor();
  FocusIn(topic, topic->DescriptionEdit());
  auto key = [this](const char* k) {
    return [this, k](QWidget*) {
      Key(k);
      return true;
    };
  };
  struct Row {
    const char* name;
    std::function<void()> open;  // runs modally
    std::vector<std::function<bool(QWidget*)>> answers;
    QWidget* window;  // in front afterwards, with the keyboard in field
    QWidget* field;
  };
  const Row rows[] = {
      {"a box", [] { dialogs::ShowMessage("Box"); }, {key("Return")}, thread, reply},
      {"a question",
       [] { dialogs::MessageBox("Question?", dialogs::ApplicationTitle(), dialogs::MB_YESNO | dialogs::MB_ICONQUESTION); },
       {key("Escape")}, thread, reply},
      {"an input box", [] { dialogs::InputBox("Input", "Value:", "v"); }, {key("Escape")}, thread, reply},
      {"a file chooser",
       [] {
         std::string name;
         dialogs::Current().OpenFile(dialogs::FileRequest{}, name);
       },
       {key("Escape")}, thread, reply},
      {"the login window, cancelled", [this] { ShowLoginForm(fMain.get()); }, {key("Escape")}, thread, reply},
      {"a login and its welcome",
       [this] { ShowLoginForm(fMain.get()); },
       {[this](QWidget*) {
          Type(QStringLiteral("jack"));
          Key("Tab");
          Type(QStringLiteral("pw"));
          Key("Return");
          return true;
        },
        key("Return")},
       thread, reply},
  };
  int n = 0;
  for (int round = 0; round < 3; ++round)
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + ", round " + std::to_string(round + 1));
      FocusIn(thread, reply);
      Answerer answerer(row.answers);
      bool over = false;
      QTimer::singleShot(0, fMain.get(), [&] {
        row.open();
        over = true;
      });
      ASSERT_TRUE(PumpUntil([&] { return over; }));
      EXPECT_TRUE(answerer.Done()) << answerer.fUnanswered;
      if (!PumpUntil([&] {
            return fMain->isActiveWindow() && QApplication::focusWidget() == row.field && InFrontForTheUser(*fMain);
          })) {
        ADD_FAILURE() << "the active window is "
                      << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none")
                      << ", the keyboard is in "
                      << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
        BringToFront(*fMain);
        continue;
      }
      EXPECT_EQ(fMain->ActiveChild(), row.window);
      auto text = [&] {
        if (auto* e = qobject_cast<QPlainTextEdit*>(row.field)) return e->toPlainText();
        return static_cast<QLineEdit*>(row.field)->text();
      };
      const QString was = text();
      const QString typed = QStringLiteral("typed%1").arg(++n);
      Type(typed);
      EXPECT_TRUE(PumpUntil([&] { return text() == was + typed; })) << text().toStdString();
    }
}

}  // namespace
