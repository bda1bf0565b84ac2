#pragma once
// The markup tool set shared by every composing editor (tag list on Ctrl+Space, tag framing,
// Ctrl+Backspace, Ctrl+A), the text as it is sent, and the spelling check before sending.
// The text logic is plain functions over UTF-16 text (the editor's own positions), so that it
// is tested without widgets; TEditorAdaptor only wires an editor to them.
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

class QListWidget;
class QTextCursor;
class QWidget;
class TSpeller;

// One entry of the tag list: the caption shown and the tag inserted (cp1251).
struct TTagEntry {
  std::string_view Desc;
  std::string_view Tag;
};
inline constexpr int kTagCount = 23;
// The tag list in the order the list box shows it; TagList[i] is entry i + 1.
extern const std::array<TTagEntry, kTagCount> TagList;

// "#RRGGBB" (upper-case hex) of a colour held as 0x00BBGGRR.
std::string ColorToStr(uint32_t color);

// The opening and closing texts that InsertTag writes for a tag (cp1251).
struct TTagTexts {
  std::string Open;
  std::string Close;  // empty for tags that have no closing text
};
// color: the colour chosen for the colour tag, 0xFFFFFF when none is.
TTagTexts TagTextsOf(std::string_view sTag, std::string_view sParam, uint32_t color);

// Text with a selection framed: the selected text ends up between the two texts, nothing
// stays selected, and the caret stands right after the opening text.
struct TEditResult {
  std::u16string Text;
  int Caret = 0;
};
TEditResult FrameText(std::u16string_view text, int selStart, int selLength, std::u16string_view openStr,
                      std::u16string_view closeStr);

// Where Ctrl+Backspace deletes from: the start of the word left of pos, the blanks before it
// included (a line break is a stop of its own). pos when nothing is left of it.
int WordLeftPos(std::u16string_view text, int pos);

// The tag list's top-left corner (global coordinates) for a caret whose line ends at
// caretBottomLeft: right under the caret, moved left and up so that the list stays inside
// the editor.
QPoint PlaceListBox(const QRect& editorRect, const QPoint& caretBottomLeft, const QSize& listSize);

// The message text as the forum gets it: cp1251 with CR LF line ends, NULs as blanks, one
// blank appended, characters outside cp1251 as numeric character references ("&#NNNN;").
std::string PostTextOf(std::u16string_view text);
// The same of an editor (a QPlainTextEdit or a QTextEdit).
std::string GetNewPostText(const QWidget* editor);

// The editor's text cursor and setting it (QPlainTextEdit or QTextEdit; null cursor otherwise).
QTextCursor EditorCursor(const QWidget* editor);
void SetEditorCursor(QWidget* editor, const QTextCursor& cursor);

// The tool set over one editor and the window's hidden list box. The window owns the
// adaptor, the editor and the list box; the adaptor lives no longer than they do.
class TEditorAdaptor : public QObject {
  Q_OBJECT
 public:
  TEditorAdaptor(QWidget* form, QWidget* editCtrl, QListWidget* listBoxCtrl);
  ~TEditorAdaptor() override;
  TEditorAdaptor(const TEditorAdaptor&) = delete;
  TEditorAdaptor& operator=(const TEditorAdaptor&) = delete;

  // Frames the selection with the tag's opening and closing texts (tags and parameters
  // are cp1251).
  void InsertTag(std::string_view sTag, std::string_view sParam = {});
  // 1-based index into TagList; other indexes do nothing.
  void InsertTagByIndex(int index);
  void FrameSelection(std::string_view openStr, std::string_view closeStr);

  // The colour of the colour tag (0x00BBGGRR); 0xFFFFFF means none is chosen.
  uint32_t Color() const { return fColor; }
  void SetColor(uint32_t color) { fColor = color; }

  // The tag list at the caret, focused.
  void ShowListBox();
  // Deletes the word left of the caret (or the selection, when there is one).
  void KillWordLeft();

  QWidget* Editor() const { return fEdit; }
  QListWidget* ListBox() const { return fListBox; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FillListbox();
  void DoSelectItem();
  void HideListBox();

  QWidget* fForm;
  QWidget* fEdit;
  QListWidget* fListBox;
  uint32_t fColor = 0xFFFFFF;
};

// Runs the process-wide spelling check over the editor. The answer says whether the caller
// may go on: false only when the user stopped the check and, sending, declined to send.
// Errors of the check are swallowed (the answer is then true).
bool CheckSpelling(QWidget* memo, bool bForSending);
// The process-wide checker (made on first use) and freeing it (program end, tests).
TSpeller& GetSpeller();
void FreeSpeller();
