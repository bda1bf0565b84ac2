/*
 * Two kinds of code live here. Plain functions work on UTF-16 text: tag texts, framing a
 * selection, where Ctrl+Backspace deletes from, placing the list box, and the text that is sent.
 * TEditorAdaptor filters the key and focus events of one editor and its list box, and applies
 * those functions through the editor's QTextCursor. Ctrl+Space shows the list; Enter or a
 * double-click goes through DoSelectItem, which hides the list and inserts TagList[row]. The
 * spelling checker is one per process, kept in a function-local static slot that GetSpeller fills
 * on first use and FreeSpeller empties.
 */
#include "ui/JOXEdit.h"

#include <QApplication>
#include <QChar>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>
#include <memory>

#include "engine/JoxProviderDM.h"
#include "platform/Cp1251.h"
#include "platform/Rtl.h"
#include "platform/qt/QtText.h"
#include "ui/Dialogs.h"
#include "ui/SpellDlg.h"

// The order fixes the indexes that InsertTagByIndex uses: list row 0 is index 1, which is "B". A
// tag ending in '=' takes its parameter right after the '='.
const std::array<TTagEntry, kTagCount> TagList = {{
    {"Жирный"_cp, "B"},
    {"Курсив"_cp, "I"},
    {"Подчеркивание"_cp, "U"},
    {"Перечёркнутый"_cp, "S"},
    {"Цитата"_cp, "QUOTE"},
    {"URL", "URL"},
    {"URL=", "URL="},
    {"Цвет"_cp, "COLOR="},
    {"Размер"_cp, "SIZE="},
    {"Картинка"_cp, "IMG"},
    {"E-mail", "EMAIL"},
    {"E-mail=", "EMAIL="},
    {"Несортированный список"_cp, "LIST"},
    {"Список с буквами"_cp, "LIST=A"},
    {"Список с цифрами"_cp, "LIST=1"},
    {"Элемент списка"_cp, "*"},
    {"Выравнять (Justify)"_cp, "JUSTIFY"},
    {"Отступ (il)"_cp, "IL"},
    {"Спойлер"_cp, "SPOILER"},
    {"Таблица"_cp, "TABLE"},
    {"Фрагмент кода"_cp, "CODE"},
    {"SQL выражение"_cp, "SQL"},
    {"HTML синтаксис"_cp, "HTML"},
}};

namespace {

QString FromU16(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

std::u16string ToU16(const QString& s) {
  // QString's UTF-16 units are copied one to one, so an index into the result is the same index as
  // in the QString.
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}

// U+2028 and U+2029 count as breaks because the document's raw text can hold them.
bool IsLineBreak(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029; }
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == 0x00A0; }
bool IsWordChar(char16_t c) { return c == u'_' || QChar(c).isLetterOrNumber(); }

// For any other widget this returns null, and GetNewPostText then works on empty text.
QTextDocument* DocumentOf(const QWidget* editor) {
  if (auto* p = qobject_cast<const QPlainTextEdit*>(editor)) return p->document();
  if (auto* t = qobject_cast<const QTextEdit*>(editor)) return t->document();
  return nullptr;
}

QRect CaretRectOf(const QWidget* editor) {
  if (auto* p = qobject_cast<const QPlainTextEdit*>(editor)) return p->cursorRect();
  if (auto* t = qobject_cast<const QTextEdit*>(editor)) return t->cursorRect();
  return {};
}

// cursorRect is relative to the scroll area's viewport, so the caret is mapped to global
// coordinates from there; any other widget stands for itself.
QWidget* ViewportOf(QWidget* editor) {
  if (auto* area = qobject_cast<QAbstractScrollArea*>(editor)) return area->viewport();
  return editor;
}

std::unique_ptr<TSpeller>& SpellerSlot() {
  static std::unique_ptr<TSpeller> speller;
  return speller;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Text logic

std::string ColorToStr(uint32_t color) {
  // The low byte is red: 0x0000FF gives "#FF0000", and 0x123456 gives "#563412".
  return rtl::Format("#%.2X%.2X%.2X", color & 0xFFu, (color >> 8) & 0xFFu, (color >> 16) & 0xFFu);
}

TTagTexts TagTextsOf(std::string_view sTag, std::string_view sParam, uint32_t color) {
  const std::string tag(sTag);
  std::string param(sParam);
  TTagTexts t;
  // The closing text drops the trailing '=': "URL=" with parameter "x" opens "[URL=x]" and closes
  // "[/URL]".
  if (!tag.empty() && tag.back() == '=') t.Close = "[/" + tag.substr(0, tag.size() - 1) + "]";
  else t.Close = "[/" + tag + "]";
  if (tag == "*" || tag == "IL") {
    t.Close.clear();
  } else if (tag.starts_with("COLOR")) {
    // Only the low 24 bits are tested, and a chosen colour fills in only when the caller passed no
    // parameter: 0x0000FF gives "[COLOR=#FF0000]", while no colour gives "[COLOR=]".
    if (param.empty() && (color & 0xFFFFFFu) != 0xFFFFFFu) param = ColorToStr(color);
  } else if (tag.starts_with("LIST")) {
    // Without this, "LIST=A" would close as "[/LIST=A]".
    t.Close = "[/LIST]";
  }
  t.Open = "[" + tag + param + "]";
  return t;
}

TEditResult FrameText(std::u16string_view text, int selStart, int selLength, std::u16string_view openStr,
                      std::u16string_view closeStr) {
  const int len = static_cast<int>(text.size());
  // A leftward selection is turned around: start 5 and length -3 become start 2 and length 3.
  if (selLength < 0) {  // a selection made leftwards
    selStart += selLength;
    selLength = -selLength;
  }
  // Clamping keeps both ends inside the text, so an out-of-range selection shrinks instead of
  // making substr throw.
  const int start = std::clamp(selStart, 0, len);
  const int end = std::clamp(start + selLength, start, len);
  TEditResult r;
  r.Text.reserve(text.size() + openStr.size() + closeStr.size());
  r.Text.append(text.substr(0, static_cast<size_t>(start)));
  r.Text.append(openStr);
  r.Text.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
  r.Text.append(closeStr);
  r.Text.append(text.substr(static_cast<size_t>(end)));
  // For "abc" with "b" selected, "[B]" and "[/B]" give "a[B]b[/B]c" with the caret at 1 + 3 = 4.
  r.Caret = start + static_cast<int>(openStr.size());
  return r;
}

int WordLeftPos(std::u16string_view text, int pos) {
  pos = std::clamp(pos, 0, static_cast<int>(text.size()));
  int p = pos;
  while (p > 0 && IsBlank(text[static_cast<size_t>(p) - 1])) --p;
  // With only blanks left of pos, everything up to the text's start goes.
  if (p == 0) return 0;
  const char16_t c = text[static_cast<size_t>(p) - 1];
  if (IsLineBreak(c)) {
    if (p != pos) return p;  // only the blanks at the line's start go
    // In "ab\r\n" at pos 4, c is '\n' and p drops to 3; the '\r' before it takes p to 2.
    --p;                     // the line break alone (CR LF counts as one)
    if (c == u'\n' && p > 0 && text[static_cast<size_t>(p) - 1] == u'\r') --p;
    return p;
  }
  if (IsWordChar(c)) {
    while (p > 0 && IsWordChar(text[static_cast<size_t>(p) - 1])) --p;
  } else {
    // A run of punctuation goes as one word, stopping at a word character, blank or break: "x+="
    // at its end returns 1.
    while (p > 0) {
      const char16_t d = text[static_cast<size_t>(p) - 1];
      if (IsWordChar(d) || IsBlank(d) || IsLineBreak(d)) break;
      --p;
    }
  }
  return p;
}

QPoint PlaceListBox(const QRect& editorRect, const QPoint& caretBottomLeft, const QSize& listSize) {
  int x = caretBottomLeft.x();
  int y = caretBottomLeft.y();
  // With the editor's right edge at 400, a caret at x 350 and a list 120 wide, overRight is 70 and
  // x becomes 280.
  const int overRight = x + listSize.width() - (editorRect.x() + editorRect.width());
  if (overRight > 0) x -= overRight;
  const int overBottom = y + listSize.height() - (editorRect.y() + editorRect.height());
  if (overBottom > 0) y -= overBottom;
  // A list larger than the editor keeps its top-left corner inside it.
  x = std::max(x, editorRect.x());
  y = std::max(y, editorRect.y());
  return {x, y};
}

std::string PostTextOf(std::u16string_view text) {
  std::u16string norm;
  // This is only a capacity guess for the CR LF growth.
  norm.reserve(text.size() + text.size() / 16 + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // A lone CR and CR LF both become one CR LF; in "a\r\nb" the LF is skipped, so the pair is not
    // doubled.
    if (c == u'\r') {
      norm += u"\r\n";
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else if (c == u'\n' || c == 0x2028 || c == 0x2029) {
      norm += u"\r\n";
    } else if (c == 0) {
      norm += u' ';
    } else {
      norm += c;
    }
  }
  norm += u' ';  // the text always ends with one blank
  return toCp(FromU16(norm), true);
}

std::string GetNewPostText(const QWidget* editor) {
  // A widget that is not a text editor gives empty text, and the answer is then a single blank.
  const QTextDocument* doc = DocumentOf(editor);
  // The raw text: the plain one turns a typed no-break space into a blank.
  return PostTextOf(doc ? ToU16(doc->toRawText()) : std::u16string());
}

// The caller checks the answer with isNull; for any other widget it is a null cursor.
QTextCursor EditorCursor(const QWidget* editor) {
  if (auto* p = qobject_cast<const QPlainTextEdit*>(editor)) return p->textCursor();
  if (auto* t = qobject_cast<const QTextEdit*>(editor)) return t->textCursor();
  return {};
}

void SetEditorCursor(QWidget* editor, const QTextCursor& cursor) {
  if (auto* p = qobject_cast<QPlainTextEdit*>(editor)) p->setTextCursor(cursor);
  else if (auto* t = qobject_cast<QTextEdit*>(editor)) t->setTextCursor(cursor);
}

// ---------------------------------------------------------------------------------------
// TEditorAdaptor

TEditorAdaptor::TEditorAdaptor(QWidget* form, QWidget* editCtrl, QListWidget* listBoxCtrl)
    : QObject(nullptr), fForm(form), fEdit(editCtrl), fListBox(listBoxCtrl) {
  // Both widgets are filtered, so eventFilter sees the editor's keys and the list box's keys and
  // focus loss.
  if (fEdit) fEdit->installEventFilter(this);
  if (fListBox) {
    fListBox->installEventFilter(this);
    fListBox->hide();
    connect(fListBox, &QListWidget::itemDoubleClicked, this, [this] { DoSelectItem(); });
    // FillListbox dereferences fListBox, so it is called only when a list box exists.
    FillListbox();
  }
}

TEditorAdaptor::~TEditorAdaptor() {
  if (fEdit) fEdit->removeEventFilter(this);
  if (fListBox) fListBox->removeEventFilter(this);
}

void TEditorAdaptor::FillListbox() {
  fListBox->clear();
  for (const TTagEntry& e : TagList) fListBox->addItem(fromCp(e.Desc));
  // The first row is current, so Enter pressed right after Ctrl+Space inserts entry 1.
  fListBox->setCurrentRow(0);
}

void TEditorAdaptor::InsertTag(std::string_view sTag, std::string_view sParam) {
  const TTagTexts t = TagTextsOf(sTag, sParam, fColor);
  FrameSelection(t.Open, t.Close);
}

void TEditorAdaptor::InsertTagByIndex(int index) {
  // A list with no current row gives row -1, which arrives here as 0 and is ignored.
  if (index < 1 || index > kTagCount) return;
  InsertTag(TagList[static_cast<size_t>(index) - 1].Tag, {});
}

void TEditorAdaptor::FrameSelection(std::string_view openStr, std::string_view closeStr) {
  if (!fEdit) return;
  QTextCursor c = EditorCursor(fEdit);
  if (c.isNull()) return;
  const int start = c.selectionStart();
  const int end = c.selectionEnd();
  // The closing text goes in first, at end, so start is still valid for the opening text; the
  // other order would shift end. The cursor is left right after the opening text, as FrameText's
  // Caret is.
  c.beginEditBlock();  // one step to undo
  c.clearSelection();
  c.setPosition(end);
  c.insertText(fromCp(closeStr));
  c.setPosition(start);
  c.insertText(fromCp(openStr));
  c.endEditBlock();
  SetEditorCursor(fEdit, c);
}

void TEditorAdaptor::KillWordLeft() {
  if (!fEdit) return;
  QTextCursor c = EditorCursor(fEdit);
  if (c.isNull()) return;
  if (c.hasSelection()) {
    c.removeSelectedText();
  } else {
    const int pos = c.position();
    // Plain-text positions match the document positions that QTextCursor uses.
    const int from = WordLeftPos(ToU16(c.document()->toPlainText()), pos);
    // When nothing lies left of the caret, the cursor is left untouched.
    if (from == pos) return;
    c.setPosition(from);
    c.setPosition(pos, QTextCursor::KeepAnchor);
    c.removeSelectedText();
  }
  SetEditorCursor(fEdit, c);
}

void TEditorAdaptor::ShowListBox() {
  if (!fEdit || !fListBox) return;
  QWidget* viewport = ViewportOf(fEdit);
  const QRect caret = CaretRectOf(fEdit);
  // One pixel below the caret's bottom puts the list under the caret's line.
  const QPoint caretGlobal = viewport->mapToGlobal(QPoint(caret.left(), caret.bottom() + 1));
  const QRect editorGlobal(fEdit->mapToGlobal(QPoint(0, 0)), fEdit->size());
  const QPoint at = PlaceListBox(editorGlobal, caretGlobal, fListBox->size());
  QWidget* parent = fListBox->parentWidget();
  // move() takes the parent's coordinates, or screen coordinates for a top-level list.
  fListBox->move(parent ? parent->mapFromGlobal(at) : at);
  fListBox->show();
  fListBox->raise();
  // Focus moves to the list, so that its keys reach the list-box branch of eventFilter.
  fListBox->setFocus(Qt::OtherFocusReason);
}

void TEditorAdaptor::HideListBox() {
  // The visibility test stops a loop: hiding moves focus to the editor, which fires the list's
  // FocusOut and calls this again. That second call then returns at once.
  if (!fListBox || !fListBox->isVisible()) return;
  fListBox->hide();
  if (fEdit) fEdit->setFocus(Qt::OtherFocusReason);
}

void TEditorAdaptor::DoSelectItem() {
  // The row is read before the list is hidden, and the editor has focus again before the text
  // changes.
  const int row = fListBox ? fListBox->currentRow() : -1;
  HideListBox();
  InsertTagByIndex(row + 1);
  if (fEdit) fEdit->setFocus(Qt::OtherFocusReason);
}

bool TEditorAdaptor::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == fEdit && (type == QEvent::KeyPress || type == QEvent::ShortcutOverride)) {
    auto* ke = static_cast<QKeyEvent*>(event);
    // The keypad flag is masked off, so a keypad key with Ctrl matches as well.
    const Qt::KeyboardModifiers mods = ke->modifiers() & ~Qt::KeypadModifier;
    const int key = ke->key();
    if (mods == Qt::ControlModifier && (key == Qt::Key_Backspace || key == Qt::Key_Space || key == Qt::Key_A)) {
      // Accepting ShortcutOverride makes Qt deliver the key as a KeyPress to the editor instead of
      // firing a window shortcut.
      if (type == QEvent::ShortcutOverride) {  // the editor's key, not a window shortcut's
        ke->accept();
        return true;
      }
      try {
        if (key == Qt::Key_Backspace) KillWordLeft();
        else if (key == Qt::Key_Space) ShowListBox();
        else if (QTextCursor c = EditorCursor(fEdit); !c.isNull()) {
          c.select(QTextCursor::Document);
          SetEditorCursor(fEdit, c);
        }
      } catch (...) {
        // nothing of the editor's text depends on it; the key is simply spent
      }
      // The key is consumed, so the editor's own handling of it never runs.
      return true;
    }
    return false;
  }
  if (watched == fListBox) {
    if (type == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      // Both the main Enter key and the keypad one choose the item.
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        DoSelectItem();
        return true;
      }
      if (key == Qt::Key_Escape) {
        HideListBox();
        return true;
      }
    } else if (type == QEvent::FocusOut) {
      // Losing focus hides the list, but the event still goes on to the base filter.
      HideListBox();
    }
  }
  return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------
// Spelling

TSpeller& GetSpeller() {
  std::unique_ptr<TSpeller>& s = SpellerSlot();
  // Made on first call; after FreeSpeller the next call makes a fresh one.
  if (!s) s = std::make_unique<TSpeller>();
  return *s;
}

void FreeSpeller() { SpellerSlot().reset(); }

bool CheckSpelling(QWidget* memo, bool bForSending) {
  bool result = true;
  try {
    TSpeller& speller = GetSpeller();
    // The custom dictionary name is set again before every check.
    speller.SetCustomDictName(CustomDictName);
    TEditorSpellText text(memo);
    // The check's dialogs get the editor's window as parent, or none for a null editor.
    const bool completed = speller.CheckMemo(text, memo ? memo->window() : nullptr);
    // The question is asked only for an unfinished check while sending; OK keeps the answer true.
    if (!completed && bForSending)
      result = dialogs::MessageBox(std::string("Проверка орфографии не завершена. Отправить сообщение?"_cp),
                                   dialogs::ApplicationTitle(), dialogs::MB_OKCANCEL | dialogs::MB_ICONQUESTION) ==
               dialogs::IDOK;
  } catch (...) {
    // a failing check never stands in the way of sending
  }
  return result;
}
