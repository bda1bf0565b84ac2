#pragma once
// Every message box, input box and chooser of the program goes through IDialogs, so that
// tests answer them without a person. Texts are cp1251 here and converted at the edge.
// Button sets, icons and answers keep the values of the Windows message box.
#include <cstdint>
#include <deque>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Guard.h"

class QMessageBox;
class QWidget;
class QString;

namespace dialogs {

// Button sets.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
constexpr unsigned MB_YESNOCANCEL = 0x3;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_RETRYCANCEL = 0x5;
constexpr unsigned MB_TYPEMASK = 0xF;
// Icons.
constexpr unsigned MB_ICONERROR = 0x10;  // the stop sign
constexpr unsigned MB_ICONSTOP = MB_ICONERROR;
constexpr unsigned MB_ICONHAND = MB_ICONERROR;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONEXCLAMATION = MB_ICONWARNING;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr unsigned MB_ICONASTERISK = MB_ICONINFORMATION;
constexpr unsigned MB_ICONMASK = 0xF0;
// Default button (the first one otherwise).
constexpr unsigned MB_DEFBUTTON1 = 0x000;
constexpr unsigned MB_DEFBUTTON2 = 0x100;
constexpr unsigned MB_DEFBUTTON3 = 0x200;
constexpr unsigned MB_DEFMASK = 0xF00;

// Answers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The buttons of a set, first to last, as answers.
std::vector<int> ButtonsOf(unsigned flags);
// What closing the box without a button (Esc, the close box) answers: Cancel where the set
// has it, OK for a lone OK, No for Yes/No (whose box cannot otherwise be dismissed).
int DismissAnswerOf(unsigned flags);

// A file chooser. filter keeps the classic form "Text (*.txt)|*.txt;*.log|All|*.*".
struct FileRequest {
  std::string title;
  std::string filter;
  int filterIndex = 1;      // 1-based
  std::string initialDir;
  std::string fileName;     // preset name
  std::string defaultExt;   // without the dot; added when the chosen name has none
  bool overwritePrompt = false;  // save: ask before replacing a file
  bool pathMustExist = false;
  bool fileMustExist = false;
};
// Choosers with no initialDir open in the folder the last one of the run was answered in,
// else in the user's home. This forgets that folder.
void ForgetLastFolder();
// The classic filter in Qt's form: "Text (*.txt *.log);;All (*)".
std::string QtFilterOf(std::string_view classic);

struct FontChoice {
  std::string name;
  int size = 10;           // points
  int charSet = 1;         // kept for the files that store it; the dialog does not change it
  uint32_t color = 0;      // 0x00BBGGRR
  bool bold = false, italic = false, underline = false, strikeOut = false;
};

class IDialogs {
 public:
  virtual ~IDialogs() = default;
  // One of the ID... answers.
  virtual int MessageBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
  // An input box with one line; on OK value holds what was typed.
  virtual bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) = 0;
  // File and folder choosers; on OK the chosen path (cp1251) replaces the argument.
  virtual bool OpenFile(const FileRequest& request, std::string& fileName) = 0;
  virtual bool SaveFile(const FileRequest& request, std::string& fileName) = 0;
  virtual bool ChooseFolder(const std::string& title, std::string& folder) = 0;
  virtual bool ChooseFont(FontChoice& font) = 0;
  virtual bool ChooseColor(uint32_t& color) = 0;  // 0x00BBGGRR
};

// The process-wide dialogs: the Qt ones unless a test installed its own.
IDialogs& Current();
// Installs d (not owned; nullptr returns to the Qt dialogs); returns the previous one.
IDialogs* Install(IDialogs* d);

// The caption of plain messages ("Клиент форума" until changed).
const std::string& ApplicationTitle();
void SetApplicationTitle(std::string title);

// Shorthands on Current().
int MessageBox(const std::string& text, const std::string& caption, unsigned flags);
void ShowMessage(const std::string& text);  // OK, no icon, the application's title
// A message box, unless one with the same text is on screen already (several windows whose
// requests fail together): then nothing is shown and the result is false.
bool MessageBoxOnce(const std::string& text, const std::string& caption, unsigned flags);

std::string InputBox(const std::string& caption, const std::string& prompt, const std::string& def);

// Qt's own Russian texts for its standard dialogs and buttons ("Открыть", "Отмена", ...),
// from the system's Qt translations; false when they are not installed.
bool InstallRussianTranslations();
// The width a window needs for its caption to show whole in the title bar.
int CaptionWidth(const QString& caption);
void KeepCaptionWhole(QMessageBox& box);
// A dialog with a fixed border keeps the size it opens with (w's size once it shows). The
// window system is told so: where a fixed dialog border means nothing by itself (X11), a
// window manager frames a resizable window with a resize handle, a strip below its bottom
// edge.
void KeepSizeWhenShown(QWidget& w);

// A link or folder handed to the desktop; when the desktop has no handler for it (no
// browser, no file manager) the user is told so. A link refused as unsafe stays silent.
bool OpenUrl(std::string_view url);
bool OpenFolder(std::string_view path);

// The Qt dialogs, modal over the active window.
class QtDialogs : public IDialogs {
 public:
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) override;
  bool OpenFile(const FileRequest& request, std::string& fileName) override;
  bool SaveFile(const FileRequest& request, std::string& fileName) override;
  bool ChooseFolder(const std::string& title, std::string& folder) override;
  bool ChooseFont(FontChoice& font) override;
  bool ChooseColor(uint32_t& color) override;
};

// Answers queued by a test, in order; every request is recorded. A request whose queued
// answer is of another kind, or that finds the queue empty, is answered as if dismissed
// (see DismissAnswerOf; choosers are cancelled) and counted in Unanswered().
class ScriptedDialogs : public IDialogs {
 public:
  enum class Kind { Message, Input, OpenFile, SaveFile, Folder, Font, Color };

  struct Request {
    Kind kind;
    std::string text;     // message text, input prompt, folder title
    std::string caption;  // message or input caption, chooser title
    unsigned flags = 0;   // message boxes
    std::string value;    // the preset value, file name or folder
    FileRequest file;     // file choosers
    bool answered = false;
  };

  ScriptedDialogs();   // installs itself
  ~ScriptedDialogs() override;  // puts the previous dialogs back
  ScriptedDialogs(const ScriptedDialogs&) = delete;
  ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

  void AnswerMessage(int id);
  void AnswerInput(bool ok, std::string value = {});
  void AnswerOpenFile(bool ok, std::string path = {});
  void AnswerSaveFile(bool ok, std::string path = {});
  void AnswerFolder(bool ok, std::string path = {});
  void AnswerFont(bool ok, FontChoice font = {});
  void AnswerColor(bool ok, uint32_t color = 0);

  const std::vector<Request>& Asked() const { return fAsked; }
  const Request& Last() const;  // Exception when nothing was asked
  int Unanswered() const;
  std::size_t Pending() const { return fAnswers.size(); }
  void Clear();

  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) override;
  bool OpenFile(const FileRequest& request, std::string& fileName) override;
  bool SaveFile(const FileRequest& request, std::string& fileName) override;
  bool ChooseFolder(const std::string& title, std::string& folder) override;
  bool ChooseFont(FontChoice& font) override;
  bool ChooseColor(uint32_t& color) override;

 private:
  struct Answer {
    Kind kind;
    bool ok = false;
    int id = 0;
    std::string text;
    FontChoice font;
    uint32_t color = 0;
  };
  // The next answer when it is of this kind (then taken from the queue).
  const Answer* Take(Kind kind, Request req);
  // Requests answered with a text (input, file and folder choosers): false when dismissed.
  bool TakeText(Kind kind, Request req, std::string& out);
  bool TakeFile(Kind kind, const FileRequest& request, std::string& fileName);

  std::deque<Answer> fAnswers;
  Answer fTaken;
  std::vector<Request> fAsked;
  IDialogs* fPrevious = nullptr;
};

}  // namespace dialogs
