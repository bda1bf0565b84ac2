#pragma once
// The spelling check of a composing editor: the checker walking the editor's lines word by
// word, the ignore list kept in the user's "Custom.dic", and the dialog that shows each
// misspelt word with its suggestions.
// Lines are UTF-16 (the editor's own text, so nothing the user typed is lost when a line is
// written back); words go to the dictionary and the ignore list as cp1251.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/FlexForm.h"

class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QWidget;
namespace spelling {
class TSpelling;
}

// The text being checked, line by line.
class ISpellText {
 public:
  virtual ~ISpellText() = default;
  virtual int LineCount() const = 0;
  virtual std::u16string Line(int index) const = 0;
  // Replaces `length` characters at the 0-based `start` of the line.
  virtual void ReplaceInLine(int index, int start, int length, const std::u16string& text) = 0;
};

// Lines of a QPlainTextEdit or QTextEdit (its paragraphs); edits go through the editor's
// document, so they can be undone.
class TEditorSpellText : public ISpellText {
 public:
  explicit TEditorSpellText(QWidget* editor);
  int LineCount() const override;
  std::u16string Line(int index) const override;
  void ReplaceInLine(int index, int start, int length, const std::u16string& text) override;

 private:
  QWidget* fEditor;
};

// Lines held in memory (tests and plain text).
class TStringSpellText : public ISpellText {
 public:
  explicit TStringSpellText(std::vector<std::u16string> lines) : fLines(std::move(lines)) {}
  int LineCount() const override { return static_cast<int>(fLines.size()); }
  std::u16string Line(int index) const override { return fLines.at(static_cast<size_t>(index)); }
  void ReplaceInLine(int index, int start, int length, const std::u16string& text) override;
  const std::vector<std::u16string>& Lines() const { return fLines; }

 private:
  std::vector<std::u16string> fLines;
};

// True for the characters that separate words: blanks and the ASCII punctuation of the
// list, and the typographic quotes, dashes, ellipsis and no-break space of Russian text.
// Apostrophe, hyphen, '=', '>', '_', '`', '~', digits and letters are part of words.
bool IsWordSeparator(char16_t c);

class TSpellDialog;

class TSpeller {
 public:
  // checker: the dictionary; the process-wide one unless a test gives another.
  explicit TSpeller(spelling::TSpelling* checker = nullptr);
  ~TSpeller();  // saves words not saved yet
  TSpeller(const TSpeller&) = delete;
  TSpeller& operator=(const TSpeller&) = delete;

  // Checks the text with the dialog: true when the check ran to its end (or could not run),
  // false when the user stopped it. The dictionary is saved afterwards.
  // owner: the window the dialog stands over.
  bool CheckMemo(ISpellText& memo, QWidget* owner = nullptr);

  // The next word of the text (empty when no line is left); the current position moves to it.
  std::u16string NextWord();
  bool CanRun() const;
  // Moves to the next word to report; false when none is left. Its suggestions (cp1251)
  // replace *suggestions.
  bool FindNextMisspelt(std::vector<std::string>* suggestions);
  // FindNextMisspelt, and a found word shown in the dialog (opened modally when it is not
  // open yet). True when a word was found (or, opened here, the dialog was stopped).
  bool FindNextError();

  // The word joins the ignore list (any letter case).
  void AddIgnore(std::string_view word);
  bool IsIgnored(std::string_view word) const;
  const std::vector<std::string>& IgnoreList() const { return fIgnoreList; }
  // The current word is replaced; checking goes on with the replacement.
  void ReplaceWord(const std::u16string& newWord);
  // The current line is replaced; checking goes on with the word of the first change.
  void ResetLine(const std::u16string& newLine);

  // Sets the dictionary file and (re)loads it, merged with the words of the list; a file other
  // than the one set before starts from its own words.
  void SetCustomDictName(std::string name);
  const std::string& CustomDictName() const { return fCustomDictName; }
  void LoadDict();
  void SaveDict();

  // 1-based position of the first difference within the shorter length; 0 when none.
  static int LocalCompare(std::u16string_view a, std::u16string_view b);
  // Moves the 1-based p back to the start of its word; the result becomes the current position.
  void MoveWordBack(const std::u16string& line, int p);

  // Excludes words from checking when it sets skip.
  std::function<void(const std::string& word, bool& skip)> OnNextWord;

  // The current word: 0-based line, 1-based position, length.
  int CurrentLine() const { return iCurrentLine; }
  int CurrentPos() const { return iCurrentPos; }
  int CurrentLength() const { return iCurrentLength; }
  std::u16string CurrentLineText() const;
  std::u16string CurrentWord() const;

  // Starts a walk over a text without the dialog (CheckMemo does it itself).
  void Begin(ISpellText& memo);
  TSpellDialog* SpellDialog() const { return FSpellDlg; }

 private:
  spelling::TSpelling& Checker() const;

  spelling::TSpelling* fChecker;
  ISpellText* fEdit = nullptr;
  int iCurrentLine = 0;
  int iCurrentPos = 1;
  int iCurrentLength = 0;
  std::vector<std::string> fIgnoreList;  // sorted, case-insensitive, no duplicates
  bool fDirty = false;                   // words the file does not hold yet
  std::vector<std::string> fSuggestions;
  TSpellDialog* FSpellDlg = nullptr;  // while open (owned by FindNextError)
  QWidget* fDialogOwner = nullptr;    // during CheckMemo
  std::string fCustomDictName;
};

// "Проверка орфографии": the line with the misspelt word selected, the suggestions, and the
// buttons "Пропустить", "Пропускать всегда", "Заменить" (default) and "Стоп".
class TSpellDialog : public TFlexForm {
  Q_OBJECT
 public:
  explicit TSpellDialog(QWidget* owner = nullptr);

  void SetSpeller(TSpeller* speller) { FSpeller = speller; }
  TSpeller* Speller() const { return FSpeller; }
  bool CheckResult() const { return FCheckResult; }

  // Shows a misspelt word: its line with the word selected (start 0-based) and its suggestions
  // (cp1251), the first one selected.
  void ShowWord(const std::u16string& line, int start, int length, const std::vector<std::string>& suggestions);

  QLineEdit* edLine;
  QListWidget* lbSuggestions;
  QPushButton* btIgnoreOnce;
  QPushButton* btIgnoreAlways;
  QPushButton* btReplace;
  QPushButton* btStop;

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  bool ApplyEditedLine();
  void IgnoreOnceClick();
  void IgnoreAlwaysClick();
  void ReplaceClick();
  void MoveNext();

  TSpeller* FSpeller = nullptr;
  bool FCheckResult = false;
  bool fLineModified = false;
  std::u16string fNewWord;  // the flagged word
};
