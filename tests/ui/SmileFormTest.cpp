// The smiley picker (paging, picture requests, picking into an editor, the one instance)
// and the HTML message window.
#include "ui/FormSmileList.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "engine/FileUtil.h"
#include "engine/JOXMarkup.h"
#include "platform/Cp1251.h"
#include "platform/Files.h"
#include "platform/Stream.h"
#include "platform/qt/QtText.h"
#include "platform/qt/Shell.h"
#include "tests/ui/UiTestUtil.h"
#include "ui/Dialogs.h"
#include "ui/HtmlMsgForm.h"
#include "viewer/HtmlPaneEx.h"
#include "viewer/HtmlSections.h"

namespace {

// The program folder is a subfolder of the test's temporary folder, so that a file beside it
// is outside the program folder.
class SmileFormTest : public testsupport::WindowTest {
 protected:
  SmileFormTest() : WindowTest("smileform", "prog/") {}
  void SetUp() override {
    WindowTest::SetUp();
    files::ForceDirectories(fDir + "data/smiles");
  }

  // n smileys ":s0:" .. with pictures "smiles/s0.gif" ..
  static std::unique_ptr<TParserDictionary> Dict(int n) {
    auto d = std::make_unique<TParserDictionary>(false);
    for (int i = 0; i < n; ++i) d->AddItem(":s" + std::to_string(i) + ":", "smiles/s" + std::to_string(i) + ".gif");
    d->Sort();
    return d;
  }

};

using testsupport::FirstImage;
using testsupport::PumpUntil;

TEST_F(SmileFormTest, PagesStepByNineAndNeverPassTheLastFullPage) {
  struct Step {
    void (TSmileListForm::*click)();
    int index;
  };
  struct Case {
    int count;
    std::vector<Step> steps;
  } cases[] = {
      {20,
       {{&TSmileListForm::btnNextClick, 9},
        {&TSmileListForm::btnNextClick, 11},
        {&TSmileListForm::btnNextClick, 11},
        {&TSmileListForm::btnPrevClick, 2},
        {&TSmileListForm::btnPrevClick, 0},
        {&TSmileListForm::btnLastClick, 11},
        {&TSmileListForm::btnFirstClick, 0}}},
      {5, {{&TSmileListForm::btnNextClick, 0}, {&TSmileListForm::btnLastClick, 0}, {&TSmileListForm::btnPrevClick, 0}}},
      {0, {{&TSmileListForm::btnNextClick, 0}, {&TSmileListForm::btnLastClick, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    TSmileListForm form;
    form.SetDictionary(Dict(c.count));
    EXPECT_EQ(form.CurIndex(), 0);
    for (const auto& s : c.steps) {
      (form.*s.click)();
      EXPECT_EQ(form.CurIndex(), s.index);
      EXPECT_EQ(form.SelectedLabel()->text(), QString::number(s.index));
    }
  }

  // The wheel pages too: down is the next page, up the previous one.
  TSmileListForm form;
  form.SetDictionary(Dict(20));
  bool handled = false;
  form.HtmlPane()->OnMouseWheel(form.HtmlPane(), 0, -120, 0, 0, handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(form.CurIndex(), 9);
  form.HtmlPane()->OnMouseWheel(form.HtmlPane(), 0, 120, 0, 0, handled);
  EXPECT_EQ(form.CurIndex(), 0);
}

TEST_F(SmileFormTest, PicturesAreReadOnlyFromTheProgramFolder) {
  WriteFileBytes(fDir + "data/smiles/s0.gif", "GIF89a-bytes");
  const std::string outside = fRoot + "outside.gif";
  WriteFileBytes(outside, "secret");
  TSmileListForm form;
  auto ask = [&](const std::string& src) -> std::string {
    TStream* s = nullptr;
    form.HtmlPane()->OnImageRequest(form.HtmlPane(), src, s);
    auto* m = dynamic_cast<TMemoryStream*>(s);
    return m ? m->Data() : std::string("<none>");
  };
  EXPECT_EQ(ask(ExpandPathBase("Data\\smiles/s0.gif")), "GIF89a-bytes");
  EXPECT_EQ(ask(outside), "<none>");
  EXPECT_EQ(ask(fDir + "data/../../outside.gif"), "<none>");
  EXPECT_EQ(ask("file://" + outside), "<none>");
  EXPECT_EQ(ask("http://forum.test/s0.gif"), "<none>");
  EXPECT_EQ(ask(fDir + "data/smiles/missing.gif"), "<none>");
  files::DeleteFile(outside);
}

TEST_F(SmileFormTest, ClickedSmileGoesIntoTheEditorThatAskedLast) {
  // The table as the forum keeps it, read through the provider's path.
  WriteFileBytes(fDir + "data/smile.htm",
                 "<HTML>\r\n<BODY>\r\n<TABLE>\r\n"
                 "<TR align=middle>\r\n<TD>:)</TD>\r\n<TD><img src=\"smiles/smile.gif\" border=0></TD>\r\n</TR>\r\n"
                 "<TR align=middle>\r\n<TD>:-(</TD>\r\n<TD><img src=\"smiles/sad.gif\"></TD>\r\n</TR>\r\n"
                 "</TABLE>\r\n</BODY>\r\n</HTML>\r\n");
  TSmileListForm* form = ShowSmileForm(nullptr);
  ASSERT_TRUE(form);
  EXPECT_EQ(SmileListForm.data(), form);
  ASSERT_EQ(form->SmileCount(), 2);
  EXPECT_EQ(form->windowTitle(), fromCp("Смайлики"_cp));
  QApplication::processEvents();

  QPoint at;
  TImageObj* img = FirstImage(*form->HtmlPane(), at);
  ASSERT_TRUE(img) << "the page shows no picture";
  const std::string code = form->Dictionary()->FindByValue(img->Source.substr(img->Source.find_last_of('/') + 1));
  ASSERT_FALSE(code.empty());

  // No editor yet: a click does nothing.
  QTest::mouseClick(form->HtmlPane()->PaintPanel(), Qt::LeftButton, {}, at);

  auto first = std::make_unique<QPlainTextEdit>();
  auto second = std::make_unique<QPlainTextEdit>();
  second->setPlainText("x");
  second->moveCursor(QTextCursor::End);  // typed where the cursor stands
  form->SetOnSmileSelected(InsertSmileInto(first.get()));
  form->SetOnSmileSelected(InsertSmileInto(second.get()));  // the editor activated last
  second->show();
  QApplication::setActiveWindow(form);
  QTest::mouseClick(form->HtmlPane()->PaintPanel(), Qt::LeftButton, {}, at);
  EXPECT_EQ(first->toPlainText(), QString());
  EXPECT_EQ(second->toPlainText(), "x" + fromCp(code));
  QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), second.get()) << "typing goes on in the editor";

  // Hovering marks one picture at a time.
  form->SmileImageOver(img);
  EXPECT_TRUE(img->FHover);
  form->SmileImageOver(nullptr);
  EXPECT_FALSE(img->FHover);

  // The editor is gone: picking is harmless.
  second.reset();
  QTest::mouseClick(form->HtmlPane()->PaintPanel(), Qt::LeftButton, {}, at);

  // Closing hides the one picker; showing again brings the same window back.
  form->close();
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(ShowSmileForm(nullptr), form);
  EXPECT_TRUE(form->isVisible());
  const QRect screen = form->screen()->geometry();
  EXPECT_LE(form->x() + form->width(), screen.width());
  EXPECT_LE(form->y() + form->height(), screen.height());
}

TEST_F(SmileFormTest, PickedCodeWithoutPictureMatchIsHandedOnEmpty) {
  TSmileListForm form;
  form.SetDictionary(Dict(3));
  std::vector<std::string> got;
  form.SetOnSmileSelected([&](TSmileListForm* sender, const std::string& c) {
    EXPECT_EQ(sender, &form);
    got.push_back(c);
  });
  TAttributeList attrs;
  attrs.Add(SrcSy, 0, fDir + "data/smiles/s1.gif");
  TImageObj known(attrs, 0);
  TAttributeList other;
  other.Add(SrcSy, 0, fDir + "data/smiles/unknown.gif");
  TImageObj unknown(other, 0);
  form.SmileImageClick(&known);
  form.SmileImageClick(&unknown);
  EXPECT_EQ(got, (std::vector<std::string>{":s1:", ""}));
}

// A box the program shows while the picker is open comes above it: the picker stays over its
// owner, the main window, but never over the program's boxes (one under it could not be
// answered, and the picker, blocked by it, not be closed). Once the box is answered the
// picker closes as ever.
TEST_F(SmileFormTest, ABoxShownWhileThePickerIsOpenComesAboveIt) {
  ClientHooks().IsOnline = [] { return true; };
  fMain = std::make_unique<TForumClientForm>(std::vector<std::string>{});
  fMain->show();
  TSmileListForm* picker = ShowSmileForm(nullptr);
  ASSERT_TRUE(picker && picker->windowHandle());
  EXPECT_EQ(picker->windowHandle()->transientParent(), fMain->windowHandle());
  // The user goes on in the main window, which asks something.
  fMain->activateWindow();
  ASSERT_TRUE(PumpUntil([&] { return fMain->isActiveWindow(); }));
  auto layer = [](QWidget* w) { return w->windowFlags().testFlag(Qt::WindowStaysOnTopHint) ? 1 : 0; };
  bool seen = false;
  QTimer watch;
  watch.setInterval(10);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    watch.stop();
    seen = true;
    EXPECT_TRUE(picker->isVisible());
    EXPECT_GE(layer(box), layer(picker)) << "the box is under the picker";
    box->buttons().first()->click();
  });
  watch.start();
  dialogs::MessageBox(std::string("Укажите пароль."_cp), dialogs::ApplicationTitle(), dialogs::MB_OK | dialogs::MB_ICONERROR);
  EXPECT_TRUE(seen) << "no box was shown";
  picker->close();
  EXPECT_FALSE(picker->isVisible());
}

// ---- the HTML message window ----

using testsupport::WhenShown;

TEST_F(SmileFormTest, MessageWindowShowsTheAnswerAndRefusesToNavigate) {
  dialogs::ScriptedDialogs dlg;
  std::vector<std::string> opened;
  shell::SetOpenerForTesting([&](const QUrl& u) {
    opened.push_back(u.toString().toStdString());
    return true;
  });
  QWidget owner;
  TMemoryStream answer;
  answer.Data() = "<HTML><BODY><b>Ошибка</b> <a href=\"http://forum.test/x\">ссылка</a></BODY></HTML>"_cp;

  bool ran = false;
  QPointer<THtmlMessageForm> seen;
  WhenShown([&](THtmlMessageForm& form) {
    ran = true;
    seen = &form;
    EXPECT_EQ(form.windowTitle(), fromCp("Ответ сервера"_cp));
    EXPECT_EQ(form.parentWidget(), &owner);
    form.HtmlPane()->SelectAll();
    EXPECT_NE(form.HtmlPane()->SelText().find("Ошибка"_cp), std::string::npos);
    // A link click shows the notice and is not followed.
    bool handled = false;
    form.HtmlPane()->OnHotSpotClick(form.HtmlPane(), "http://forum.test/x", handled);
    EXPECT_TRUE(handled);
    QTest::keyClick(form.HtmlPane(), Qt::Key_Escape);  // the focus is in the viewer
  });
  ShowHtmlMsg(&owner, answer, "Ответ сервера"_cp);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(seen.isNull());  // freed after the call
  EXPECT_TRUE(opened.empty());
  ASSERT_EQ(dlg.Asked().size(), 1u);
  EXPECT_EQ(dlg.Asked()[0].text, HtmlMsgNoNavigationText());
  EXPECT_EQ(dlg.Asked()[0].flags, dialogs::MB_OK | dialogs::MB_ICONINFORMATION);
  EXPECT_EQ(HtmlMsgNoNavigationText(), "Данное окно предназначено только для показа сообщений.\n\rНавигация запрещена."_cp);

  // An empty caption keeps the window's own; the hidden OK button ends the run as well.
  ran = false;
  WhenShown([&](THtmlMessageForm& form) {
    ran = true;
    EXPECT_EQ(form.windowTitle(), fromCp("Сообщение с форума"_cp));
    EXPECT_FALSE(form.Panel()->isVisible());
    form.OkButton()->click();
  });
  ShowHtmlMsg(&owner, std::string_view("<p>text</p>"), "");
  EXPECT_TRUE(ran);
  shell::SetOpenerForTesting(nullptr);
}

}  // namespace
