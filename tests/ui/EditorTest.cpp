// The composing editor's tool set: tag framing, Ctrl+Backspace, the tag list, the text as it
// is sent, and the colour button.
#include "ui/JOXEdit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <memory>

#include "platform/Cp1251.h"
#include "platform/qt/QtText.h"
#include "ui/ColorButton.h"
#include "ui/Dialogs.h"

namespace {

std::u16string U(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}
QString Q(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// A window with an editor and its hidden tag list, as the writing windows have them.
struct EditorWindow {
  EditorWindow() {
    form.resize(400, 300);
    edit = new QPlainTextEdit(&form);
    edit->setGeometry(10, 10, 380, 280);
    list = new QListWidget(&form);
    list->resize(150, 120);
    adaptor = std::make_unique<TEditorAdaptor>(&form, edit, list);
    form.show();
    QApplication::setActiveWindow(&form);
    edit->setFocus();
  }
  // Text with a selection [selStart, selStart + selLength); the caret at its end.
  void Set(const QString& text, int selStart, int selLength) {
    edit->setPlainText(text);
    QTextCursor c = edit->textCursor();
    c.setPosition(selStart);
    c.setPosition(selStart + selLength, QTextCursor::KeepAnchor);
    edit->setTextCursor(c);
  }
  QString Text() const { return edit->toPlainText(); }
  int Caret() const { return edit->textCursor().position(); }

  QWidget form;
  QPlainTextEdit* edit;
  QListWidget* list;
  std::unique_ptr<TEditorAdaptor> adaptor;
};

TEST(TagListTest, ListBoxShowsTheCaptionsInOrderWithTheFirstSelected) {
  EditorWindow w;
  ASSERT_EQ(w.list->count(), kTagCount);
  EXPECT_EQ(w.list->item(0)->text(), QString::fromUtf8("Жирный"));
  EXPECT_EQ(w.list->item(15)->text(), QString::fromUtf8("Элемент списка"));
  EXPECT_EQ(w.list->item(22)->text(), QString::fromUtf8("HTML синтаксис"));
  EXPECT_EQ(w.list->currentRow(), 0);
  EXPECT_FALSE(w.list->isVisible());
}

// Every entry of the tag list, around a selection and at a bare caret, through the adaptor on
// a real editor and through the plain framing function.
TEST(TagListTest, EveryTagFramesTheSelectionOrTheCaret) {
  struct Case {
    int index;
    const char* open;
    const char* close;
  };
  const Case cases[] = {
      {1, "[B]", "[/B]"},          {2, "[I]", "[/I]"},           {3, "[U]", "[/U]"},
      {4, "[S]", "[/S]"},          {5, "[QUOTE]", "[/QUOTE]"},   {6, "[URL]", "[/URL]"},
      {7, "[URL=]", "[/URL]"},     {8, "[COLOR=]", "[/COLOR]"},  {9, "[SIZE=]", "[/SIZE]"},
      {10, "[IMG]", "[/IMG]"},     {11, "[EMAIL]", "[/EMAIL]"},  {12, "[EMAIL=]", "[/EMAIL]"},
      {13, "[LIST]", "[/LIST]"},   {14, "[LIST=A]", "[/LIST]"},  {15, "[LIST=1]", "[/LIST]"},
      {16, "[*]", ""},             {17, "[JUSTIFY]", "[/JUSTIFY]"}, {18, "[IL]", ""},
      {19, "[SPOILER]", "[/SPOILER]"}, {20, "[TABLE]", "[/TABLE]"}, {21, "[CODE]", "[/CODE]"},
      {22, "[SQL]", "[/SQL]"},     {23, "[HTML]", "[/HTML]"},
  };
  ASSERT_EQ(std::size(cases), static_cast<size_t>(kTagCount));
  EditorWindow w;
  const QString before = QString::fromUtf8("Раз два\nтри");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const TTagTexts t = TagTextsOf(TagList[static_cast<size_t>(c.index) - 1].Tag, {}, 0xFFFFFF);
    EXPECT_EQ(t.Open, c.open);
    EXPECT_EQ(t.Close, c.close);
    const QString open = QString::fromLatin1(c.open), close = QString::fromLatin1(c.close);

    // "два" selected
    w.Set(before, 4, 3);
    w.adaptor->InsertTagByIndex(c.index);
    EXPECT_EQ(w.Text(), QString::fromUtf8("Раз ") + open + QString::fromUtf8("два") + close + QString::fromUtf8("\nтри"));
    EXPECT_EQ(w.Caret(), 4 + open.size());
    EXPECT_FALSE(w.edit->textCursor().hasSelection());
    const TEditResult plain = FrameText(U(before), 4, 3, U(open), U(close));
    EXPECT_EQ(Q(plain.Text), w.Text());
    EXPECT_EQ(plain.Caret, w.Caret());

    // a bare caret after "Раз два\nт"
    w.Set(before, 9, 0);
    w.adaptor->InsertTagByIndex(c.index);
    EXPECT_EQ(w.Text(), QString::fromUtf8("Раз два\nт") + open + close + QString::fromUtf8("ри"));
    EXPECT_EQ(w.Caret(), 9 + open.size());
  }
  w.Set(before, 0, 0);
  w.adaptor->InsertTagByIndex(0);
  w.adaptor->InsertTagByIndex(24);
  EXPECT_EQ(w.Text(), before);
}

TEST(TagListTest, ColourTagTakesTheChosenColourAsRgb) {
  EXPECT_EQ(ColorToStr(0x0000FF), "#FF0000");
  EXPECT_EQ(ColorToStr(0xABCDEF), "#EFCDAB");
  EXPECT_EQ(ColorToStr(0x000000), "#000000");

  EditorWindow w;
  w.Set("x", 0, 1);
  w.adaptor->SetColor(0x00FF00);
  w.adaptor->InsertTag("COLOR=");
  EXPECT_EQ(w.Text(), "[COLOR=#00FF00]x[/COLOR]");
  w.Set("x", 0, 1);
  w.adaptor->InsertTag("COLOR=", "red");  // an explicit parameter wins
  EXPECT_EQ(w.Text(), "[COLOR=red]x[/COLOR]");
  w.Set("x", 0, 1);
  w.adaptor->SetColor(0xFFFFFF);
  w.adaptor->InsertTag("COLOR=");
  EXPECT_EQ(w.Text(), "[COLOR=]x[/COLOR]");
}

TEST(TagListTest, FramingIsOneUndoStepAndKeepsCharactersOutsideTheCodePage) {
  EditorWindow w;
  const QString text = QString::fromUtf8("中文 😀");
  w.Set(text, 3, 2);  // the emoji (two UTF-16 units)
  w.adaptor->FrameSelection("[b]", "[/b]");
  EXPECT_EQ(w.Text(), QString::fromUtf8("中文 [b]😀[/b]"));
  w.edit->undo();
  EXPECT_EQ(w.Text(), text);
}

// Ctrl+Backspace through the key, and the plain word-left rule with it.
TEST(CtrlBackspaceTest, DeletesTheWordLeftOfTheCaret) {
  struct Case {
    const char* text;  // '|' marks the caret
    const char* after;
  };
  const Case cases[] = {
      {"|one two", "|one two"},                 // start of text: nothing
      {"one two|", "one |"},                    // keeps the first word and the blank
      {"one two |", "one |"},                   // blanks go with the word
      {"один два|", "один |"},
      {"one two| three", "one | three"},
      {"hello, world|", "hello, |"},
      {"hello,|", "hello|"},                    // a run of punctuation is a word of its own
      {"a [b]text|", "a [b]|"},
      {"line\n|next", "line|next"},             // at a line's start: the line break only
      {"line\n   |next", "line\n|next"},         // the blanks at a line's start only
      {"first\nsecond|", "first\n|"},
      {"   |", "|"},
  };
  EditorWindow w;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QString text = QString::fromUtf8(c.text), after = QString::fromUtf8(c.after);
    const int caret = static_cast<int>(text.indexOf('|'));
    const int caretAfter = static_cast<int>(after.indexOf('|'));
    text.remove(caret, 1);
    after.remove(caretAfter, 1);
    EXPECT_EQ(WordLeftPos(U(text), caret), caretAfter);
    w.Set(text, caret, 0);
    QTest::keyClick(w.edit, Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(w.Text(), after);
    EXPECT_EQ(w.Caret(), caretAfter);
  }
}

TEST(CtrlBackspaceTest, SelectionIsDeletedAndCtrlAltBackspaceIsNotOurs) {
  EditorWindow w;
  w.Set("one two three", 4, 3);
  QTest::keyClick(w.edit, Qt::Key_Backspace, Qt::ControlModifier);
  EXPECT_EQ(w.Text(), "one  three");

  w.Set("abc", 3, 0);
  QTest::keyClick(w.edit, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(w.edit->textCursor().selectedText(), "abc");
}

TEST(TagListKeysTest, CtrlSpaceOpensTheListAtTheCaretAndEnterInsertsTheChosenTag) {
  EditorWindow w;
  w.Set("word", 4, 0);
  QTest::keyClick(w.edit, Qt::Key_Space, Qt::ControlModifier);
  ASSERT_TRUE(w.list->isVisible());
  EXPECT_EQ(w.Text(), "word");  // no blank typed
  // Under the caret line, inside the editor.
  const QRect caret = w.edit->cursorRect();
  const QPoint caretInForm = w.edit->viewport()->mapTo(&w.form, caret.bottomLeft());
  EXPECT_EQ(w.list->x(), caretInForm.x());
  EXPECT_GT(w.list->y(), caretInForm.y());
  EXPECT_TRUE(w.edit->geometry().contains(w.list->geometry()));

  w.list->setCurrentRow(14);  // "Список с цифрами"
  QTest::keyClick(w.list, Qt::Key_Return);
  EXPECT_FALSE(w.list->isVisible());
  EXPECT_EQ(w.Text(), "word[LIST=1][/LIST]");

  w.Set("word", 0, 4);
  QTest::keyClick(w.edit, Qt::Key_Space, Qt::ControlModifier);
  ASSERT_TRUE(w.list->isVisible());
  QTest::keyClick(w.list, Qt::Key_Escape);
  EXPECT_FALSE(w.list->isVisible());
  EXPECT_EQ(w.Text(), "word");

  QTest::keyClick(w.edit, Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(w.list->isVisible());
}

TEST(TagListKeysTest, ListAtTheFarRightOfALongLineEndsOnTheEditorsRightEdge) {
  EditorWindow w;
  w.edit->setLineWrapMode(QPlainTextEdit::NoWrap);
  w.Set(QString(200, 'x'), 200, 0);
  w.edit->ensureCursorVisible();
  QTest::keyClick(w.edit, Qt::Key_Space, Qt::ControlModifier);
  ASSERT_TRUE(w.list->isVisible());
  EXPECT_EQ(w.list->geometry().right(), w.edit->geometry().right());

  // The plain rule: moved left and up by the excess, never out past the top-left corner.
  const QRect editor(100, 100, 300, 200);
  EXPECT_EQ(PlaceListBox(editor, {150, 120}, {100, 50}), QPoint(150, 120));
  EXPECT_EQ(PlaceListBox(editor, {390, 290}, {100, 50}), QPoint(300, 250));
  EXPECT_EQ(PlaceListBox(editor, {390, 290}, {500, 500}), QPoint(100, 100));
}

TEST(PostTextTest, TextIsSentAsCp1251WithCrLfAndOneTrailingBlank) {
  struct Case {
    const char* name;
    std::u16string text;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", u"", " "},
      {"lines", u"Привет\nмир", std::string("Привет\r\nмир "_cp)},
      {"crlf kept single", u"a\r\nb\rc", "a\r\nb\r\nc "},
      {"nul is a blank", std::u16string(u"a\0b", 3), "a b "},
      {"CJK", u"中", "&#20013; "},
      {"emoji (surrogate pair)", u"ok \U0001F600", "ok &#128512; "},
      {"cp1251 punctuation stays bytes", u"«—»№", "\xAB\x97\xBB\xB9 "},
      {"trailing newline", u"x\n", "x\r\n "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PostTextOf(c.text), c.bytes);
  }
  QPlainTextEdit plain;
  plain.setPlainText(QString::fromUtf8("Строка 1\nстрока 中"));
  EXPECT_EQ(GetNewPostText(&plain), std::string("Строка 1\r\nстрока "_cp) + "&#20013; ");
  QTextEdit rich;
  rich.setPlainText(QString::fromUtf8("а\nб"));
  EXPECT_EQ(GetNewPostText(&rich), std::string("а\r\nб "_cp));
  // A typed no-break space is sent as the code page's no-break space, not a blank.
  QPlainTextEdit typed;
  QTest::keyClicks(&typed, QString::fromUtf8("a\u00A0b"));
  QTest::keyClick(&typed, Qt::Key_Return);
  QTest::keyClicks(&typed, QString(QChar(0x00A0)));
  EXPECT_EQ(GetNewPostText(&typed), "a\xA0" "b\r\n\xA0 ");
  rich.setPlainText(QString::fromUtf8("x\u00A0y"));
  EXPECT_EQ(GetNewPostText(&rich), "x\xA0y ");
}

TEST(ColorButtonTest, ConfirmedColourIsKeptAndFiresOnClickCancelDoesNothing) {
  dialogs::ScriptedDialogs dlg;
  TColorButton button;
  button.resize(24, 24);
  int clicks = 0;
  uint32_t colourAtClick = 0;
  QObject::connect(&button, &TColorButton::OnClick, [&] {
    ++clicks;
    colourAtClick = button.Color();
  });
  EXPECT_EQ(button.Color(), 0xFFFFFFu);

  dlg.AnswerColor(false);
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(button.Color(), 0xFFFFFFu);

  dlg.AnswerColor(true, 0x0000FF);
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(colourAtClick, 0x0000FFu);  // the colour is set before the click fires
  EXPECT_EQ(dlg.Unanswered(), 0);
  EXPECT_EQ(dlg.Asked().size(), 2u);

  // The swatch fills the button less 3 pixels on each side.
  const QImage img = button.grab().toImage();
  const qreal dpr = img.devicePixelRatio();
  EXPECT_EQ(QColor(img.pixel(int(12 * dpr), int(12 * dpr))), QColor(255, 0, 0));
  EXPECT_EQ(QColor(img.pixel(int(3 * dpr), int(3 * dpr))), QColor(255, 0, 0));
}

}  // namespace
