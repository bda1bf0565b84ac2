// The one dialog interface: the scripted answers tests rely on, and the Qt boxes.
#include "ui/Dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QUrl>
#include <QDeadlineTimer>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QFontInfo>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <utility>

#include "platform/Cp1251.h"
#include "platform/Exceptions.h"
#include "platform/qt/QtText.h"
#include "platform/qt/Shell.h"

using namespace dialogs;

namespace {

TEST(Dialogs, ButtonSetsAndDismissAnswers) {
  struct Case {
    unsigned flags;
    std::vector<int> buttons;
    int dismiss;
  } cases[] = {
      {MB_OK | MB_ICONINFORMATION, {IDOK}, IDOK},
      {MB_OKCANCEL | MB_ICONQUESTION, {IDOK, IDCANCEL}, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, {IDYES, IDNO}, IDNO},
      {MB_YESNOCANCEL | MB_ICONWARNING, {IDYES, IDNO, IDCANCEL}, IDCANCEL},
      {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_ICONERROR, {IDABORT, IDRETRY, IDIGNORE}, IDABORT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ButtonsOf(c.flags), c.buttons) << c.flags;
    EXPECT_EQ(DismissAnswerOf(c.flags), c.dismiss) << c.flags;
  }
}

TEST(Dialogs, ClassicFiltersInQtForm) {
  struct Case {
    const char* classic;
    const char* qt;
  } cases[] = {
      {"Text files|*.txt", "Text files (*.txt)"},
      {"Pictures (*.gif;*.jpg)|*.gif; *.jpg|All files (*.*)|*.*", "Pictures (*.gif *.jpg);;All files (*)"},
      {"|*.htm", "*.htm (*.htm)"},
      {"Broken|", ""},
      {"Lonely description", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(QtFilterOf(c.classic), c.qt) << c.classic;
}

// ---- scripted ----

TEST(ScriptedDialogs, AnswersInOrderAndRecordsWhatWasAsked) {
  IDialogs* before = &Current();
  {
    ScriptedDialogs d;
    EXPECT_EQ(&Current(), &d);
    d.AnswerMessage(IDYES);
    d.AnswerInput(true, "Вася"_cp.data());
    d.AnswerSaveFile(true, "/tmp/out.htm");
    d.AnswerFolder(false);
    d.AnswerColor(true, 0x0000FF);

    const std::string question(
        "Канал занят. Попробовать послать сообщение еще раз?"_cp);
    EXPECT_EQ(MessageBox(question, "JOX Reader", MB_YESNO | MB_ICONQUESTION), IDYES);
    EXPECT_EQ(InputBox("Поиск"_cp.data(), "Ник:"_cp.data(), "x"), std::string("Вася"_cp));
    FileRequest save;
    save.title = "Save";
    save.overwritePrompt = true;
    std::string name = "pic.gif";
    EXPECT_TRUE(Current().SaveFile(save, name));
    EXPECT_EQ(name, "/tmp/out.htm");
    std::string folder = "/home";
    EXPECT_FALSE(Current().ChooseFolder(std::string("Выберите каталог"_cp), folder));
    EXPECT_EQ(folder, "/home");  // cancelled: unchanged
    uint32_t color = 0xFFFFFF;
    EXPECT_TRUE(Current().ChooseColor(color));
    EXPECT_EQ(color, 0x0000FFu);

    ASSERT_EQ(d.Asked().size(), 5u);
    EXPECT_EQ(d.Asked()[0].kind, ScriptedDialogs::Kind::Message);
    EXPECT_EQ(d.Asked()[0].text, question);
    EXPECT_EQ(d.Asked()[0].caption, "JOX Reader");
    EXPECT_EQ(d.Asked()[0].flags, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(d.Asked()[1].text, "Ник:"_cp);
    EXPECT_EQ(d.Asked()[1].value, "x");
    EXPECT_EQ(d.Asked()[2].value, "pic.gif");
    EXPECT_TRUE(d.Asked()[2].file.overwritePrompt);
    EXPECT_EQ(d.Asked()[3].text, "Выберите каталог"_cp);
    EXPECT_EQ(d.Unanswered(), 0);
    EXPECT_EQ(d.Pending(), 0u);
  }
  EXPECT_EQ(&Current(), before);  // the previous dialogs are back
}

TEST(ScriptedDialogs, WrongOrMissingAnswersAreDismissedAndCounted) {
  ScriptedDialogs d;
  // No answer queued: a box is dismissed, a chooser cancelled.
  EXPECT_EQ(MessageBox("a", "c", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(MessageBox("b", "c", MB_YESNO), IDNO);
  ShowMessage("plain");
  EXPECT_EQ(d.Last().caption, "Клиент форума"_cp);
  EXPECT_EQ(d.Last().flags, MB_OK);
  EXPECT_EQ(d.Unanswered(), 3);

  // An answer the box has no button for means the code asked with the wrong buttons:
  // it is left in the queue for the box it was meant for.
  d.Clear();
  d.AnswerMessage(IDYES);
  EXPECT_EQ(MessageBox("wrong buttons", "c", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(d.Pending(), 1u);
  EXPECT_EQ(MessageBox("right buttons", "c", MB_YESNOCANCEL), IDYES);
  EXPECT_EQ(d.Pending(), 0u);

  // An answer of another kind is not taken either.
  d.Clear();
  d.AnswerOpenFile(true, "/x");
  std::string v = "keep";
  EXPECT_FALSE(Current().InputQuery("c", "p", v));
  EXPECT_EQ(v, "keep");
  EXPECT_EQ(InputBox("c", "p", "default"), "default");
  std::string file;
  EXPECT_TRUE(Current().OpenFile({}, file));
  EXPECT_EQ(file, "/x");
  EXPECT_EQ(d.Unanswered(), 2);
  EXPECT_FALSE(d.Asked()[0].answered);
  EXPECT_TRUE(d.Asked()[2].answered);
}

TEST(ScriptedDialogs, NestedScriptsRestoreInOrder) {
  ScriptedDialogs outer;
  {
    ScriptedDialogs inner;
    inner.AnswerMessage(IDOK);
    MessageBox("x", "y", MB_OK);
    EXPECT_EQ(inner.Asked().size(), 1u);
  }
  MessageBox("z", "y", MB_OK);
  EXPECT_EQ(outer.Asked().size(), 1u);
  EXPECT_EQ(outer.Last().text, "z");
  EXPECT_THROW(ScriptedDialogs().Last(), Exception);
}

// ---- the Qt boxes ----

// Runs `act` on the first modal dialog that appears, from the event loop.
void OnModal(std::function<void(QWidget*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      timer->stop();
      timer->deleteLater();
      act(w);
    }
  });
  timer->start();
}

QPushButton* ButtonWithText(QWidget* box, const QString& text) {
  for (QPushButton* b : box->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// While a box is up the event loop runs on: another window's failure with the same text
// does not stack a second box; another text does.
TEST(ScriptedDialogs, AMessageAlreadyOnScreenIsNotShownAgain) {
  struct Nested : ScriptedDialogs {
    std::function<void()> whileShown;
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
      const int r = ScriptedDialogs::MessageBox(text, caption, flags);
      if (auto f = std::exchange(whileShown, nullptr)) f();
      return r;
    }
  } dlg;
  std::vector<bool> shown;
  dlg.whileShown = [&] {
    shown.push_back(MessageBoxOnce("down", "t", MB_OK));
    shown.push_back(MessageBoxOnce("other", "t", MB_OK));
  };
  EXPECT_TRUE(MessageBoxOnce("down", "t", MB_OK));
  EXPECT_EQ(shown, (std::vector<bool>{false, true}));
  EXPECT_TRUE(MessageBoxOnce("down", "t", MB_OK));  // once it is gone, it shows again
  ASSERT_EQ(dlg.Asked().size(), 3u);
  EXPECT_EQ(dlg.Asked()[1].text, "other");
}

// The windows' guarded handlers that tell the user do it in the program's message box.
TEST(ScriptedDialogs, AGuardedFailureForTheUserIsAMessageBox) {
  ScriptedDialogs d;
  guard::TellUser([] { throw Exception("Тема не найдена"_cp.data()); });
  guard::KeepInLog([] { throw Exception("in the log only"); }, "test");
  ASSERT_EQ(d.Asked().size(), 1u);
  EXPECT_EQ(d.Asked()[0].text, "Тема не найдена"_cp);
  EXPECT_EQ(d.Asked()[0].caption, ApplicationTitle());
  EXPECT_EQ(d.Asked()[0].flags, MB_OK);
}

TEST(QtDialogs, MessageBoxButtonsAnswerAsOnWindows) {
  QtDialogs q;
  struct Case {
    unsigned flags;
    const char* press;  // a button caption, or "Esc" / "Enter"
    int expected;
    QMessageBox::Icon icon;
  } cases[] = {
      {MB_OK | MB_ICONINFORMATION, "ОК", IDOK, QMessageBox::Information},
      {MB_OK | MB_ICONERROR, "Esc", IDOK, QMessageBox::Critical},
      {MB_OKCANCEL | MB_ICONQUESTION, "Отмена", IDCANCEL, QMessageBox::Question},
      {MB_OKCANCEL, "Enter", IDOK, QMessageBox::NoIcon},
      {MB_YESNO | MB_ICONQUESTION, "Да", IDYES, QMessageBox::Question},
      {MB_YESNO | MB_ICONQUESTION, "Esc", IDNO, QMessageBox::Question},
      {MB_YESNO | MB_DEFBUTTON2, "Enter", IDNO, QMessageBox::NoIcon},
      {MB_YESNOCANCEL | MB_ICONWARNING, "Нет", IDNO, QMessageBox::Warning},
      {MB_YESNOCANCEL, "Esc", IDCANCEL, QMessageBox::NoIcon},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, "Enter", IDCANCEL, QMessageBox::NoIcon},
  };
  for (const Case& c : cases) {
    QString seenText, seenTitle, missing;
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    int buttons = 0;
    OnModal([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box) return;
      seenText = box->text();
      seenTitle = box->windowTitle();
      seenIcon = box->icon();
      buttons = static_cast<int>(box->buttons().size());
      const QString press = QString::fromUtf8(c.press);
      if (press == QLatin1String("Esc") || press == QLatin1String("Enter")) {
        QKeyEvent key(QEvent::KeyPress, press == QLatin1String("Esc") ? Qt::Key_Escape : Qt::Key_Return,
                      Qt::NoModifier);
        QApplication::sendEvent(box->focusWidget() ? box->focusWidget() : box, &key);
      } else if (QPushButton* b = ButtonWithText(box, press)) {
        b->click();
      } else {
        missing = press;
        box->done(0);
      }
    });
    const int answer = q.MessageBox(std::string("Вы уверены?"_cp), std::string("Клиент форума"_cp), c.flags);
    EXPECT_EQ(answer, c.expected) << c.flags << " " << c.press;
    EXPECT_TRUE(missing.isEmpty()) << c.press;
    EXPECT_EQ(seenText, QString::fromUtf8("Вы уверены?"));
    EXPECT_EQ(seenTitle, QString::fromUtf8("Клиент форума"));
    EXPECT_EQ(seenIcon, c.icon) << c.flags;
    EXPECT_EQ(buttons, static_cast<int>(ButtonsOf(c.flags).size())) << c.flags;
  }
}

// A short text under a long caption: the box is wide enough for the caption to show whole.
TEST(QtDialogs, AMessageBoxIsAsWideAsItsCaption) {
  QtDialogs q;
  const std::string caption(std::string("Клиент форума: длинное название программы"_cp));
  int width = 0;
  OnModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (!box) return;
    width = box->width();
    box->done(0);
  });
  q.MessageBox("OK?", caption, MB_OK);
  EXPECT_GE(width, CaptionWidth(fromCp(caption)));
  EXPECT_GT(CaptionWidth(fromCp(caption)), CaptionWidth(QStringLiteral("x")));
}

// An input box has room for a forum address.
TEST(QtDialogs, AnInputBoxIsWideEnoughForAnAddress) {
  QtDialogs q;
  int width = 0, needed = 0;
  OnModal([&](QWidget* w) {
    auto* box = qobject_cast<QInputDialog*>(w);
    if (!box) return;
    width = box->width();
    needed = box->fontMetrics().horizontalAdvance(QStringLiteral("http://forum.example.org/index.php?showtopic=123456"));
    box->done(0);
  });
  std::string value;
  q.InputQuery(std::string("Открыть ссылку"_cp), std::string("Ссылка:"_cp), value);
  EXPECT_GT(width, needed);
}

// The input box and the font dialog keep the size they open with, and say so to the window
// system: a window manager gives a resizable window a resize handle, a strip below its bottom
// edge.
TEST(QtDialogs, TheInputBoxAndTheFontDialogKeepTheirSize) {
  QtDialogs q;
  struct Seen {
    QSize size, min, max;
    bool grip = true;
  };
  std::vector<Seen> seen;
  auto look = [&seen](QWidget* w) {
    auto* d = qobject_cast<QDialog*>(w);
    if (!d) return;
    seen.push_back({d->size(), d->minimumSize(), d->maximumSize(), d->isSizeGripEnabled()});
    d->done(0);
  };
  OnModal(look);
  std::string value;
  q.InputQuery(std::string("Ключ авторизации"_cp), std::string("Значение поля auth_key в HTML форме ответа:"_cp), value);
  OnModal(look);
  FontChoice font;
  font.name = "DejaVu Sans";
  q.ChooseFont(font);
  ASSERT_EQ(seen.size(), 2u);
  for (const Seen& s : seen) {
    EXPECT_EQ(s.min, s.size);
    EXPECT_EQ(s.max, s.size);
    EXPECT_FALSE(s.grip);
  }
}

// Qt's own dialogs speak Russian once the system's translations are loaded.
TEST(QtDialogs, QtsOwnTextsInRussian) {
  ASSERT_TRUE(InstallRussianTranslations()) << "qt6-translations-l10n is not installed";
  EXPECT_TRUE(InstallRussianTranslations());  // once is enough
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QString::fromUtf8("Перейти к:"));
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString::fromUtf8("Отмена"));
}

// Without a browser or file manager the user hears about it; a link refused as unsafe is
// not the desktop's failure and stays silent.
TEST(ShellCommands, AFailedOpenIsReported) {
  ScriptedDialogs dlg;
  bool handled = false;
  shell::SetOpenerForTesting([&](const QUrl&) { return handled; });
  EXPECT_FALSE(dialogs::OpenUrl("http://forum.test/index.php?showtopic=5"));
  ASSERT_EQ(dlg.Asked().size(), 1u);
  EXPECT_NE(dlg.Last().text.find("Не удалось открыть адрес в браузере"_cp), std::string::npos);
  EXPECT_NE(dlg.Last().text.find("http://forum.test/index.php?showtopic=5"), std::string::npos);
  EXPECT_EQ(dlg.Last().flags & MB_ICONMASK, MB_ICONERROR);
  EXPECT_FALSE(dialogs::OpenUrl("javascript:alert(1)"));
  EXPECT_EQ(dlg.Asked().size(), 1u);
  const QString dir = QDir::tempPath();
  EXPECT_FALSE(dialogs::OpenFolder(toCp(dir)));
  ASSERT_EQ(dlg.Asked().size(), 2u);
  EXPECT_NE(dlg.Last().text.find("Не удалось открыть папку"_cp), std::string::npos);
  handled = true;
  EXPECT_TRUE(dialogs::OpenUrl("https://forum.test/"));
  EXPECT_TRUE(dialogs::OpenFolder(toCp(dir)));
  EXPECT_EQ(dlg.Asked().size(), 2u);
  shell::SetOpenerForTesting(nullptr);
}

// The font dialog opens on the font the text is drawn in: a name the system lacks (the
// viewer's default "Times New Roman") shows as its substitute, not as the dialog's default,
// in the style asked for; OK without a change gives that font back.
TEST(QtDialogs, FontDialogOpensOnTheFontShown) {
  QtDialogs q;
  struct Case {
    const char* name;
    bool bold, italic;
  } cases[] = {
      {"Times New Roman", false, false}, {"Times New Roman", true, false}, {"Courier New", false, true},
      {"No Such Font Family", false, false}, {"No Such Font Family", true, true},
  };
  for (const Case& c : cases) {
    const QString drawn = QFontInfo(QFont(QString::fromLatin1(c.name))).family();
    QFont preset;
    OnModal([&](QWidget* w) {
      auto* d = qobject_cast<QFontDialog*>(w);
      if (!d) return;
      preset = d->currentFont();
      d->accept();
    });
    FontChoice fc;
    fc.name = c.name;
    fc.size = 14;
    fc.bold = c.bold;
    fc.italic = c.italic;
    ASSERT_TRUE(q.ChooseFont(fc)) << c.name;
    const std::string what = std::string(c.name) + (c.bold ? " bold" : "") + (c.italic ? " italic" : "");
    EXPECT_EQ(preset.family().toStdString(), drawn.toStdString()) << what;
    EXPECT_EQ(preset.pointSize(), 14) << what;
    EXPECT_EQ(preset.bold(), c.bold) << what;
    EXPECT_EQ(preset.italic(), c.italic) << what;
    EXPECT_EQ(fc.name, drawn.toStdString()) << what;
    EXPECT_EQ(fc.bold, c.bold) << what;
    EXPECT_EQ(fc.italic, c.italic) << what;
  }
}

// A chooser opens in the user's home, then in the folder the last one was answered in (a file's
// folder, or the folder chosen), never in the folder the program was started from; a preset
// path still opens its own folder.
TEST(QtDialogs, ChoosersOpenWhereTheUserLastChose) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString home = tmp.path() + "/home", started = tmp.path() + "/started", a = tmp.path() + "/a",
                b = tmp.path() + "/b";
  for (const QString& d : {home, started, a, b}) ASSERT_TRUE(QDir().mkpath(d));
  for (const QString& f : {b + "/x.txt", home + "/ding.wav"}) {
    QFile file(f);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  const QByteArray oldHome = qgetenv("HOME");
  const QString oldCwd = QDir::currentPath();
  qputenv("HOME", home.toLocal8Bit());
  QDir::setCurrent(started);
  ForgetLastFolder();
  QtDialogs q;

  // Each chooser: where it opened, then it is answered with `pick` (cancelled when empty).
  QString opened;
  std::string name;
  auto answer = [&opened, &name](const QString& pick) {
    opened.clear();
    name.clear();
    OnModal([&opened, pick](QWidget* w) {
      auto* d = qobject_cast<QFileDialog*>(w);
      if (!d) return;
      opened = d->directory().absolutePath();
      if (pick.isEmpty()) {
        d->reject();
      } else {
        // The pick's folder, and its name typed in the name field as a user types it: once the
        // field has the keyboard, which comes when the window system gets to it, selectFile
        // leaves the field as it is.
        d->selectFile(pick);
        auto* field = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        EXPECT_NE(field, nullptr);
        if (field) field->setText(QFileInfo(pick).fileName());
        static_cast<QDialog*>(d)->accept();  // the file dialog's own checks run
      }
    });
  };
  FileRequest save;
  save.defaultExt = "htm";
  FileRequest open;
  open.fileMustExist = true;

  answer(a + "/copy.htm");
  EXPECT_TRUE(q.SaveFile(save, name));
  EXPECT_EQ(opened.toStdString(), home.toStdString());
  EXPECT_EQ(name, (a + "/copy.htm").toStdString());
  answer({});
  EXPECT_FALSE(q.OpenFile(open, name));
  EXPECT_EQ(opened.toStdString(), a.toStdString());
  answer(b);
  std::string folder;
  EXPECT_TRUE(q.ChooseFolder("t", folder));
  EXPECT_EQ(opened.toStdString(), a.toStdString());
  EXPECT_EQ(folder, b.toStdString());
  FileRequest preset = open;
  preset.fileName = (home + "/ding.wav").toStdString();
  answer({});
  EXPECT_FALSE(q.OpenFile(preset, name));
  EXPECT_EQ(opened.toStdString(), home.toStdString());
  answer(b + "/x.txt");
  EXPECT_TRUE(q.OpenFile(open, name));
  EXPECT_EQ(opened.toStdString(), b.toStdString());
  // A folder that has gone sends the next chooser home again.
  QDir(b).removeRecursively();
  answer({});
  EXPECT_FALSE(q.SaveFile(save, name));
  EXPECT_EQ(opened.toStdString(), home.toStdString());

  ForgetLastFolder();
  QDir::setCurrent(oldCwd);
  qputenv("HOME", oldHome);
}

TEST(QtDialogs, InputBoxConvertsBothWays) {
  QtDialogs q;
  QString preset;
  OnModal([&](QWidget* w) {
    auto* d = qobject_cast<QInputDialog*>(w);
    if (!d) return;
    preset = d->textValue();
    d->setTextValue(QString::fromUtf8("Новый ник"));
    d->accept();
  });
  std::string value("Старый"_cp);
  EXPECT_TRUE(q.InputQuery("Title", std::string("Ник:"_cp), value));
  EXPECT_EQ(preset, QString::fromUtf8("Старый"));
  EXPECT_EQ(value, "Новый ник"_cp);

  OnModal([](QWidget* w) {
    if (auto* d = qobject_cast<QInputDialog*>(w)) d->reject();
  });
  EXPECT_FALSE(q.InputQuery("Title", "Prompt", value));
  EXPECT_EQ(value, "Новый ник"_cp);
}

}  // namespace
