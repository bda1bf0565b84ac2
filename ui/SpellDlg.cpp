/*
 * Spell-checks a text word by word through a dictionary checker and a modal dialog that lets the
 * user skip a flagged word, skip it always, or replace it. TSpeller walks the lines of an
 * ISpellText (a Qt editor's blocks or a list of strings) with iCurrentLine, a one-based
 * iCurrentPos and iCurrentLength. CheckMemo opens the dialog on the first flagged word; each
 * dialog button calls back into FindNextError, which then only shows the next word in the dialog
 * already up. The ignore list is kept sorted in cp1251 order and written to the custom dictionary
 * file when a check ends.
 */
#include "ui/SpellDlg.h"

#include <QFocusEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <memory>

#include "platform/Cp1251.h"
#include "platform/Rtl.h"
#include "platform/Spelling.h"
#include "platform/Stream.h"
#include "platform/qt/QtText.h"
#include "ui/Dialogs.h"
#include "ui/JOXEdit.h"

namespace {

QString FromU16(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// The QString's UTF-16 units are copied as they are, with no conversion.
std::u16string ToU16(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}

// The cp1251 spelling of a word; false when it holds a character the code page lacks (such a
// word can be neither judged by the dictionary nor kept in the ignore list).
bool WordToCp(std::u16string_view word, std::string& out) {
  // fromUtf16 sets lossy when it had to put '?' for a character; such a word is then skipped by
  // the check.
  bool lossy = false;
  out = cp1251::fromUtf16(word, '?', &lossy);
  return !lossy;
}

// The one order both AddIgnore and IsIgnored search with lower_bound; the list works only while
// every insert uses it.
bool LessText(const std::string& a, const std::string& b) { return cp1251::compareText(a, b) < 0; }

// Only plain and rich text edits have a document; any other widget gives null, and the text
// methods then act as on an empty text.
QTextDocument* DocumentOf(QWidget* editor) {
  if (auto* p = qobject_cast<QPlainTextEdit*>(editor)) return p->document();
  if (auto* t = qobject_cast<QTextEdit*>(editor)) return t->document();
  return nullptr;
}

// A line edit that keeps the flagged word selected while the user works with the buttons:
// QLineEdit drops its selection when it loses the focus and when its window is activated
// while it is not focused. The user's own clicks and keys in the line end the mark.
class TKeepSelectionEdit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

  // The range is remembered so RestoreMark can set it again after QLineEdit clears it.
  void Mark(int start, int length) {
    fMarkStart = start;
    fMarkLength = length;
    setSelection(start, length);
  }

 protected:
  bool event(QEvent* e) override {
    const bool result = QLineEdit::event(e);
    // QLineEdit deselects in a zero timer of its own; this one runs after it.
    if (e->type() == QEvent::WindowActivate) QTimer::singleShot(0, this, [this] { RestoreMark(); });
    return result;
  }
  // The selection the base handler drops is set again at once.
  void focusOutEvent(QFocusEvent* e) override {
    QLineEdit::focusOutEvent(e);
    RestoreMark();
  }
  // Any click or key by the user ends the mark, so their own selection or typing is not
  // overridden.
  void mousePressEvent(QMouseEvent* e) override {
    fMarkLength = 0;
    QLineEdit::mousePressEvent(e);
  }
  void keyPressEvent(QKeyEvent* e) override {
    fMarkLength = 0;
    QLineEdit::keyPressEvent(e);
  }

 private:
  // Only when no selection is left: one the user made stays.
  void RestoreMark() {
    if (fMarkLength > 0 && !hasSelectedText()) setSelection(fMarkStart, fMarkLength);
  }
  int fMarkStart = 0;
  int fMarkLength = 0;
};

}  // namespace

// Below 0x80 the control codes and the listed ASCII codes separate words; above it only the listed
// marks and spaces do. Every other code, every non-ASCII letter included, is part of a word.
bool IsWordSeparator(char16_t c) {
  if (c < 0x80) {
    if (c < 32) return true;  // tab and other control characters
    switch (c) {
      case 32: case 33: case 34: case 35: case 36: case 37: case 38:
      case 40: case 41: case 42: case 43: case 44: case 46: case 47:
      case 58: case 59: case 60: case 63: case 64:
      case 91: case 92: case 93: case 94:
      case 123: case 124: case 125:
        return true;
      default:
        return false;
    }
  }
  switch (c) {
    case 0x00A0:  // no-break space
    case 0x00AB: case 0x00BB:  // « »
    case 0x201C: case 0x201D: case 0x201E:  // “ ” „
    case 0x2039: case 0x203A:  // ‹ ›
    case 0x2013: case 0x2014:  // – —
    case 0x2022: case 0x2026:  // • …
    case 0x2028: case 0x2029:  // line and paragraph separators
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------
// Texts

TEditorSpellText::TEditorSpellText(QWidget* editor) : fEditor(editor) {}

// Each QTextDocument block is one line, so a paragraph wrapped on screen is still a single line
// here.
int TEditorSpellText::LineCount() const {
  QTextDocument* doc = DocumentOf(fEditor);
  return doc ? doc->blockCount() : 0;
}

std::u16string TEditorSpellText::Line(int index) const {
  QTextDocument* doc = DocumentOf(fEditor);
  if (!doc) return {};
  return ToU16(doc->findBlockByNumber(index).text());
}

void TEditorSpellText::ReplaceInLine(int index, int start, int length, const std::u16string& text) {
  QTextDocument* doc = DocumentOf(fEditor);
  if (!doc) return;
  const QTextBlock block = doc->findBlockByNumber(index);
  if (!block.isValid()) return;
  const int len = static_cast<int>(block.length()) - 1;  // without the block's end
  // start and length are clamped into the block: with len 5, start 3 and length 10, only the two
  // units from 3 are replaced.
  start = std::clamp(start, 0, len);
  length = std::clamp(length, 0, len - start);
  QTextCursor c(doc);
  c.setPosition(block.position() + start);
  c.setPosition(block.position() + start + length, QTextCursor::KeepAnchor);
  c.insertText(FromU16(text));
}

// fLines.at throws on an index out of range; the range is clamped as in the editor version.
void TStringSpellText::ReplaceInLine(int index, int start, int length, const std::u16string& text) {
  std::u16string& line = fLines.at(static_cast<size_t>(index));
  const int len = static_cast<int>(line.size());
  start = std::clamp(start, 0, len);
  length = std::clamp(length, 0, len - start);
  line.replace(static_cast<size_t>(start), static_cast<size_t>(length), text);
}

// ---------------------------------------------------------------------------------------
// TSpeller

TSpeller::TSpeller(spelling::TSpelling* checker) : fChecker(checker) {}

TSpeller::~TSpeller() {
  // Every check saves already; at the end only words added since then are left to write.
  if (fDirty) SaveDict();
}

// Without a checker given, the shared spelling::Speller() is used.
spelling::TSpelling& TSpeller::Checker() const { return fChecker ? *fChecker : spelling::Speller(); }

void TSpeller::Begin(ISpellText& memo) {
  fEdit = &memo;
  iCurrentLine = 0;
  iCurrentPos = 1;
  iCurrentLength = 0;
}

// True when the whole text was gone through or checking could not start; false when the dialog
// ended with mrCancel, as Stop ends it.
bool TSpeller::CheckMemo(ISpellText& memo, QWidget* owner) {
  Begin(memo);
  fDialogOwner = owner;
  // Clears the text and the owner on every way out, a throw included, so CanRun is false
  // afterwards and the memo is not held past the call.
  struct Done {
    TSpeller* s;
    ~Done() {
      s->fEdit = nullptr;
      s->fDialogOwner = nullptr;
    }
  } done{this};
  // A checker that cannot run is reported and the call counts as finished.
  if (!Checker().CanCheck()) {
    dialogs::ShowMessage(std::string("Не удалось запустить MS Word. Проверка орфографии невозможна."_cp));
    return true;
  }
  bool result = true;
  try {
    result = !FindNextError();
  } catch (...) {
    SaveDict();  // the words ignored so far are kept
    throw;
  }
  SaveDict();
  return result;
}

// NextWord moves iCurrentLine past the last line when the text runs out, which makes this false.
bool TSpeller::CanRun() const { return fEdit && iCurrentLine < fEdit->LineCount(); }

std::u16string TSpeller::NextWord() {
  if (!fEdit) return {};
  while (iCurrentLine < fEdit->LineCount()) {
    const std::u16string line = fEdit->Line(iCurrentLine);
    const size_t len = line.size();
    // The search starts after the current word: iCurrentPos is one-based, so position 5 with
    // length 3 starts at index 7 (5 - 1 + 3). A line with no word left moves on to the next line
    // at position 1.
    size_t pos = static_cast<size_t>(std::max(iCurrentPos, 1) - 1 + iCurrentLength);
    while (pos < len && IsWordSeparator(line[pos])) ++pos;
    if (pos < len) {
      const size_t start = pos;
      while (pos < len && !IsWordSeparator(line[pos])) ++pos;
      iCurrentPos = static_cast<int>(start) + 1;
      iCurrentLength = static_cast<int>(pos - start);
      return line.substr(start, pos - start);
    }
    ++iCurrentLine;
    iCurrentPos = 1;
    iCurrentLength = 0;
  }
  return {};
}

// Empty words, words cp1251 cannot hold and ignored words go unchecked, and OnNextWord may skip
// others. NextWord runs before CanRun is tested, so the loop ends just when it has passed the last
// line. Suggestions are handed back only for the flagged word.
bool TSpeller::FindNextMisspelt(std::vector<std::string>* suggestions) {
  std::vector<std::string> found;
  std::u16string word = NextWord();
  while (CanRun()) {
    std::string cp;
    if (!word.empty() && WordToCp(word, cp) && !IsIgnored(cp)) {
      bool skip = false;
      if (OnNextWord) OnNextWord(cp, skip);
      if (!skip && Checker().IsMisspelt(cp, &found)) {
        if (suggestions) *suggestions = std::move(found);
        return true;
      }
    }
    word = NextWord();
  }
  return false;
}

// The first call, from CheckMemo, makes the dialog and runs it modally; calls from its buttons
// find it up and only show the next word. FSpellDlg is cleared before the delete so nothing
// reaches a dead dialog, and the QPointer covers a dialog already deleted with its owner.
bool TSpeller::FindNextError() {
  std::vector<std::string> suggestions;
  if (!FindNextMisspelt(&suggestions)) return false;
  const bool created = FSpellDlg == nullptr;
  if (created) {
    FSpellDlg = new TSpellDialog(fDialogOwner);
    FSpellDlg->SetSpeller(this);
  }
  // iCurrentPos is one-based; the dialog takes a zero-based start.
  FSpellDlg->ShowWord(CurrentLineText(), iCurrentPos - 1, iCurrentLength, suggestions);
  if (!created) return true;  // called from the dialog's buttons: it stays up with this word

  QPointer<TSpellDialog> dlg(FSpellDlg);
  int result = mrCancel;
  try {
    result = dlg->ShowModal();
  } catch (...) {
    FSpellDlg = nullptr;
    delete dlg.data();
    throw;
  }
  FSpellDlg = nullptr;
  delete dlg.data();  // null when its owner went first
  return result == mrCancel;
}

std::u16string TSpeller::CurrentLineText() const {
  if (!fEdit || iCurrentLine >= fEdit->LineCount()) return {};
  return fEdit->Line(iCurrentLine);
}

// An empty string when the position lies past the end of the line; substr shortens a length that
// runs past it.
std::u16string TSpeller::CurrentWord() const {
  const std::u16string line = CurrentLineText();
  const size_t start = static_cast<size_t>(std::max(iCurrentPos, 1) - 1);
  if (start >= line.size()) return {};
  return line.substr(start, static_cast<size_t>(iCurrentLength));
}

// Trimmed; an empty word is dropped. lower_bound finds the slot and a word sameText matches there
// is not added again; fDirty is set only on a real insert.
void TSpeller::AddIgnore(std::string_view word) {
  const std::string w = rtl::Trim(word);
  if (w.empty()) return;
  auto it = std::lower_bound(fIgnoreList.begin(), fIgnoreList.end(), w, LessText);
  if (it != fIgnoreList.end() && cp1251::sameText(*it, w)) return;
  fIgnoreList.insert(it, w);
  fDirty = true;
}

// Only the slot lower_bound finds is compared, so the list must stay sorted by LessText for a word
// to be found.
bool TSpeller::IsIgnored(std::string_view word) const {
  const std::string w(word);
  auto it = std::lower_bound(fIgnoreList.begin(), fIgnoreList.end(), w, LessText);
  return it != fIgnoreList.end() && cp1251::sameText(*it, w);
}

// Clamping in ReplaceInLine keeps a range past the end of a changed line harmless.
void TSpeller::ReplaceWord(const std::u16string& newWord) {
  if (!fEdit || iCurrentLine >= fEdit->LineCount()) return;
  fEdit->ReplaceInLine(iCurrentLine, std::max(iCurrentPos, 1) - 1, iCurrentLength, newWord);
  iCurrentLength = 0;  // the replacement is checked next
}

// The whole line is swapped for the user's edit and checking resumes at the word holding the first
// change: "the cat" against "the cut" first differs at 6, MoveWordBack stops at 4, the space
// before "cut", and NextWord then finds "cut". Lines that differ only in length give 0, and the
// line is checked from its start.
void TSpeller::ResetLine(const std::u16string& newLine) {
  if (!fEdit || iCurrentLine >= fEdit->LineCount()) return;
  const std::u16string old = fEdit->Line(iCurrentLine);
  fEdit->ReplaceInLine(iCurrentLine, 0, static_cast<int>(old.size()), newLine);
  MoveWordBack(newLine, LocalCompare(old, newLine));
  iCurrentLength = 0;
}

// The one-based position of the first differing unit, or 0 when one text is a prefix of the other,
// equal texts included.
int TSpeller::LocalCompare(std::u16string_view a, std::u16string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<int>(i) + 1;
  return 0;
}

// p moves back while the unit before it belongs to a word; a p past the line's end is left as it
// is.
void TSpeller::MoveWordBack(const std::u16string& line, int p) {
  while (p >= 1 && static_cast<size_t>(p) <= line.size() && !IsWordSeparator(line[static_cast<size_t>(p) - 1])) --p;
  iCurrentPos = p;
}

void TSpeller::SetCustomDictName(std::string name) {
  // Another user's dictionary starts from its own file, not from the words of the last one.
  if (!fCustomDictName.empty() && name != fCustomDictName) fIgnoreList.clear();
  fCustomDictName = std::move(name);
  LoadDict();
}

// The file's words come first and mark the list clean; words held in memory are added after them,
// and any not in the file sets fDirty again so they are saved later.
void TSpeller::LoadDict() {
  if (fCustomDictName.empty()) return;
  std::string bytes;
  if (!TryReadFileBytes(fCustomDictName, bytes)) return;  // missing or unreadable: keep the list
  std::vector<std::string> kept;
  kept.swap(fIgnoreList);
  for (const std::string& line : rtl::SplitLines(bytes)) AddIgnore(line);
  fDirty = false;  // what the file holds
  for (const std::string& w : kept) AddIgnore(w);
}

// An empty list is never written; fDirty stays set when writing fails.
void TSpeller::SaveDict() {
  if (fCustomDictName.empty() || fIgnoreList.empty()) return;
  try {
    WriteFileBytes(fCustomDictName, rtl::JoinLinesCRLF(fIgnoreList));
    fDirty = false;
  } catch (...) {
    // an unwritable dictionary only costs the words of this run
  }
}

// ---------------------------------------------------------------------------------------
// TSpellDialog

TSpellDialog::TSpellDialog(QWidget* owner) : TFlexForm(owner) {
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(fromCp("Проверка орфографии"_cp));

  edLine = new TKeepSelectionEdit(this);
  edLine->setObjectName(QStringLiteral("edLine"));
  edLine->setMaxLength(INT_MAX);  // a long paragraph must come back whole
  lbSuggestions = new QListWidget(this);
  lbSuggestions->setObjectName(QStringLiteral("lbSuggestions"));
  btIgnoreOnce = new QPushButton(fromCp("Пропустить"_cp), this);
  btIgnoreOnce->setObjectName(QStringLiteral("btIgnoreOnce"));
  btIgnoreAlways = new QPushButton(fromCp("Пропускать всегда"_cp), this);
  btIgnoreAlways->setObjectName(QStringLiteral("btIgnoreAlways"));
  btReplace = new QPushButton(fromCp("Заменить"_cp), this);
  btReplace->setObjectName(QStringLiteral("btReplace"));
  // Replace is the default button, and keyPressEvent clicks it on Enter itself.
  btReplace->setDefault(true);
  btStop = new QPushButton(fromCp("Стоп"_cp), this);
  btStop->setObjectName(QStringLiteral("btStop"));

  auto* lineLabel = new QLabel(fromCp("Строка:"_cp), this);
  lineLabel->setBuddy(edLine);
  auto* suggLabel = new QLabel(fromCp("Замены:"_cp), this);
  suggLabel->setBuddy(lbSuggestions);

  auto* buttons = new QVBoxLayout;
  buttons->addWidget(btIgnoreOnce);
  buttons->addWidget(btIgnoreAlways);
  buttons->addWidget(btReplace);
  buttons->addStretch(1);
  buttons->addWidget(btStop);

  auto* grid = new QGridLayout(this);
  grid->addWidget(lineLabel, 0, 0, 1, 2);
  grid->addWidget(edLine, 1, 0, 1, 2);
  grid->addWidget(suggLabel, 2, 0);
  grid->addWidget(lbSuggestions, 3, 0);
  grid->addLayout(buttons, 3, 1);
  grid->setColumnMinimumWidth(0, 300);
  // SetFixedSize gives the dialog its layout's size and keeps it from being resized.
  grid->setSizeConstraint(QLayout::SetFixedSize);

  connect(btIgnoreOnce, &QPushButton::clicked, this, [this] { IgnoreOnceClick(); });
  connect(btIgnoreAlways, &QPushButton::clicked, this, [this] { IgnoreAlwaysClick(); });
  connect(btReplace, &QPushButton::clicked, this, [this] { ReplaceClick(); });
  // Stop ends the modal run with mrCancel, which CheckMemo reports as stopped.
  connect(btStop, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
  // The item is made current first, since ReplaceClick uses only a selected current item.
  connect(lbSuggestions, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    if (!item) return;
    lbSuggestions->setCurrentItem(item);
    ReplaceClick();
  });
  // textEdited fires only on the user's edits, not on setText in ShowWord, so the flag means the
  // user changed the line.
  connect(edLine, &QLineEdit::textEdited, this, [this] { fLineModified = true; });
}

// The first suggestion is selected, and the flagged word is kept in fNewWord for "Пропускать
// всегда": start 4 with length 3 in "the cat" keeps "cat".
void TSpellDialog::ShowWord(const std::u16string& line, int start, int length,
                            const std::vector<std::string>& suggestions) {
  lbSuggestions->clear();
  for (const std::string& s : suggestions) lbSuggestions->addItem(fromCp(s));
  if (lbSuggestions->count() > 0) lbSuggestions->setCurrentRow(0);
  edLine->setText(FromU16(line));
  static_cast<TKeepSelectionEdit*>(edLine)->Mark(start, length);
  fNewWord = line.substr(static_cast<size_t>(std::clamp(start, 0, static_cast<int>(line.size()))),
                         static_cast<size_t>(std::max(length, 0)));
  fLineModified = false;
}

// Plain Enter and Escape go to Replace and Stop; with a modifier they pass to the base form.
void TSpellDialog::keyPressEvent(QKeyEvent* e) {
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && e->modifiers() == Qt::NoModifier) {
    btReplace->click();  // the default button
    return;
  }
  if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
    btStop->click();
    return;
  }
  TFlexForm::keyPressEvent(e);
}

// A line the user edited goes into the text before the check moves on, whichever button
// moves it: what was typed is never dropped.
bool TSpellDialog::ApplyEditedLine() {
  // Returns whether an edit went in; the flag is cleared first so the line goes in only once.
  if (!fLineModified || !FSpeller) return false;
  fLineModified = false;
  FSpeller->ResetLine(ToU16(edLine->text()));
  return true;
}

void TSpellDialog::IgnoreOnceClick() {
  ApplyEditedLine();
  MoveNext();
}

// The word added is the flagged one kept by ShowWord, not what the user may have typed into the
// line.
void TSpellDialog::IgnoreAlwaysClick() {
  std::string word;
  if (FSpeller && WordToCp(fNewWord, word)) FSpeller->AddIgnore(word);
  ApplyEditedLine();
  MoveNext();
}

// An edited line wins over a selected suggestion: one change goes in per click.
void TSpellDialog::ReplaceClick() {
  if (!FSpeller) return;
  if (!ApplyEditedLine()) {
    // The suggestion the user selected; without one the word stays and checking moves on.
    QListWidgetItem* item = lbSuggestions->currentItem();
    if (item && item->isSelected()) FSpeller->ReplaceWord(ToU16(item->text()));
  }
  MoveNext();
}

// When no flagged word is left, or the search throws, the modal run ends with mrYes, which
// CheckMemo counts as finished.
void TSpellDialog::MoveNext() {
  if (!FSpeller) return;
  try {
    FCheckResult = FSpeller->FindNextError();
  } catch (...) {
    FCheckResult = false;  // the check ends; what was done stays done
  }
  if (!FCheckResult) SetModalResult(mrYes);
}
