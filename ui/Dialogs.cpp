/*
 * Puts every message, input and file, folder, font and colour question behind IDialogs: Current()
 * gives the installed implementation, else the Qt one kept in a static. QtDialogs shows real Qt
 * dialogs over ParentWindow() and passes text in cp1251, refusing a chosen path that cp1251 cannot
 * hold. ScriptedDialogs installs itself while it lives, answers from a queue of prepared answers
 * and records each request, so code that asks questions can run without a screen. The message-box
 * flags use the classic MB_ and ID constants, and ButtonsOf and DismissAnswerOf map them to
 * buttons and to the answer a closed box gives, the same way for both implementations.
 */
#include "ui/Dialogs.h"

#include <algorithm>
#include <set>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QColorDialog>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QFontDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLibraryInfo>
#include <QLocale>
#include <QSpacerItem>
#include <QTranslator>
#include <QInputDialog>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>

#include "platform/Cp1251.h"
#include "platform/Exceptions.h"
#include "platform/Guard.h"
#include "platform/Rtl.h"
#include "platform/qt/QtText.h"
#include "platform/qt/Shell.h"
#include "ui/FlexForm.h"

namespace dialogs {

namespace {

// Null means the Qt dialogs. Install sets it and returns the previous value.
IDialogs* gInstalled = nullptr;

std::string& Title() {
  // A function-local static, so the title exists on first use whatever order static initialisation
  // runs in.
  static std::string title("Клиент форума"_cp);
  return title;
}

// Tried in order: an open modal dialog, then the active visible window, then the visible main
// window. Null gives a dialog with no parent.
QWidget* ParentWindow() {
  if (QWidget* w = QApplication::activeModalWidget()) return w;
  // A window that has just closed counts as active until the window system says otherwise.
  if (QWidget* w = QApplication::activeWindow(); w && w->isVisible()) return w;
  if (QWidget* main = TFlexForm::MainWindow(); main && main->isVisible()) return main;
  return nullptr;
}

// A path the program can hold: cp1251 text. A name with other characters is refused.
bool PathToCp(const QString& path, std::string& out) {
  bool lossy = false;
  // A view over the QString's own UTF-16 data. It stays valid only while path lives, which covers
  // this call.
  const std::u16string_view u(reinterpret_cast<const char16_t*>(path.utf16()), static_cast<size_t>(path.size()));
  // Characters with no cp1251 form become '?' and set lossy. The message then shows the name with
  // those '?' in place.
  std::string cp = cp1251::fromUtf16(u, '?', &lossy);
  if (lossy) {
    Current().MessageBox(std::string("Имя файла содержит символы, с которыми программа не может работать:"_cp) +
                             "\r\n" + cp,
                         ApplicationTitle(), MB_OK | MB_ICONERROR);
    return false;
  }
  // On refusal out is left as it was.
  out = std::move(cp);
  return true;
}

QString ButtonText(int id) {
  switch (id) {
    case IDOK: return fromCp("ОК"_cp);
    case IDCANCEL: return fromCp("Отмена"_cp);
    case IDABORT: return fromCp("Прервать"_cp);
    case IDRETRY: return fromCp("Повторить"_cp);
    case IDIGNORE: return fromCp("Пропустить"_cp);
    case IDYES: return fromCp("Да"_cp);
    case IDNO: return fromCp("Нет"_cp);
  }
  // An id with no known button gets empty text.
  return {};
}

QMessageBox::ButtonRole RoleOf(int id) {
  switch (id) {
    case IDOK: return QMessageBox::AcceptRole;
    case IDCANCEL: return QMessageBox::RejectRole;
    case IDYES: return QMessageBox::YesRole;
    case IDNO: return QMessageBox::NoRole;
    case IDABORT: return QMessageBox::DestructiveRole;
    // Retry and Ignore have no role of their own and are placed as action buttons.
    default: return QMessageBox::ActionRole;
  }
}

// The folder the last chooser of this run was answered in (empty: none yet).
QString& LastFolder() {
  static QString folder;
  return folder;
}

// Where a chooser opens: the folder asked for, else the last one chosen in, else the user's
// home; never the folder the program happened to be started from.
QString StartFolder(const std::string& asked) {
  if (!asked.empty()) return fromCp(asked);
  // A remembered folder that has since been removed is skipped in favour of home.
  if (!LastFolder().isEmpty() && QDir(LastFolder()).exists()) return LastFolder();
  return QDir::homePath();
}

// Runs a Qt dialog with the rest of the program's windows blocked.
bool Accepted(QDialog& d) { return d.exec() == QDialog::Accepted; }

bool RunFileDialog(const FileRequest& r, std::string& fileName, bool save) {
  QFileDialog d(ParentWindow(), fromCp(r.title), StartFolder(r.initialDir));
  d.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // fileMustExist applies only when opening. A save dialog always accepts any name.
  d.setFileMode(!save && r.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  // overwritePrompt false turns the overwrite question off.
  if (save) d.setOption(QFileDialog::DontConfirmOverwrite, !r.overwritePrompt);
  const QStringList filters = fromCp(QtFilterOf(r.filter)).split(QStringLiteral(";;"), Qt::SkipEmptyParts);
  if (!filters.isEmpty()) {
    d.setNameFilters(filters);
    // filterIndex counts from 1. With three filters, 2 selects filters[1]; 0 or 5 falls back to
    // the first.
    const int i = r.filterIndex >= 1 && r.filterIndex <= filters.size() ? r.filterIndex - 1 : 0;
    d.selectNameFilter(filters[i]);
  }
  if (!r.defaultExt.empty()) d.setDefaultSuffix(fromCp(r.defaultExt));
  // The request's own file name wins over the caller's current value.
  const std::string preset = r.fileName.empty() ? fileName : r.fileName;
  if (!preset.empty()) d.selectFile(fromCp(preset));
  // A cancelled dialog returns false and leaves fileName as it was.
  if (!Accepted(d) || d.selectedFiles().isEmpty()) return false;
  const QString chosen = d.selectedFiles().first();
  if (r.pathMustExist && !QFileInfo(chosen).absoluteDir().exists()) return false;
  // On a refused name the message has already been shown. fileName and the remembered folder stay
  // unchanged.
  if (!PathToCp(chosen, fileName)) return false;
  // The folder is remembered only after an accepted, convertible path.
  LastFolder() = QFileInfo(chosen).absolutePath();
  return true;
}

}  // namespace

// After this, a chooser with no folder asked for opens in the user's home.
void ForgetLastFolder() { LastFolder().clear(); }

std::vector<int> ButtonsOf(unsigned flags) {
  // Only the type bits count. An unknown type gets a lone OK.
  switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
  }
}

// Cancel when the box has one, No for Yes/No, else the first button. Abort/Retry/Ignore gives
// Abort; a lone OK gives OK.
int DismissAnswerOf(unsigned flags) {
  const std::vector<int> b = ButtonsOf(flags);
  for (int id : b)
    if (id == IDCANCEL) return IDCANCEL;
  if ((flags & MB_TYPEMASK) == MB_YESNO) return IDNO;
  return b.front();  // OK of a lone OK; Abort of Abort/Retry/Ignore
}

// Turns "desc|patterns|…" pairs into Qt's "desc (patterns);;…" form. "Text
// (*.txt)|*.txt;*.log|All|*.*" becomes "Text (*.txt *.log);;All (*)". A pair without a description
// shows its patterns as the name: "*.*|*.*" gives "*.* (*)". A pair with no patterns, and an odd
// last part, are dropped. An empty input gives an empty result.
std::string QtFilterOf(std::string_view classic) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // "<=" keeps the part after the last '|', including an empty one after a trailing bar.
  while (start <= classic.size()) {
    std::size_t bar = classic.find('|', start);
    if (bar == std::string_view::npos) bar = classic.size();
    parts.emplace_back(classic.substr(start, bar - start));
    start = bar + 1;
  }
  std::string out;
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::string desc = rtl::Trim(parts[i]);
    // "Text (*.txt)" already names its patterns: they are written once, from the pattern part.
    if (!desc.empty() && desc.back() == ')') {
      const std::size_t open = desc.rfind('(');
      if (open != std::string::npos) desc = rtl::Trim(desc.substr(0, open));
    }
    std::string patterns;
    std::size_t p = 0;
    const std::string& list = parts[i + 1];
    while (p <= list.size()) {
      std::size_t semi = list.find(';', p);
      if (semi == std::string::npos) semi = list.size();
      std::string pat = rtl::Trim(std::string_view(list).substr(p, semi - p));
      if (pat == "*.*") pat = "*";
      if (!pat.empty()) patterns += (patterns.empty() ? "" : " ") + pat;
      p = semi + 1;
    }
    if (patterns.empty()) continue;
    if (!out.empty()) out += ";;";
    out += (desc.empty() ? patterns : desc) + " (" + patterns + ")";
  }
  return out;
}

// The Qt implementation is built on first call and stays for the run. An installed implementation
// always takes precedence.
IDialogs& Current() {
  static QtDialogs qtDialogs;
  return gInstalled ? *gInstalled : qtDialogs;
}

// Returns the previous implementation, so callers can put it back in reverse order, as
// ScriptedDialogs does.
IDialogs* Install(IDialogs* d) {
  IDialogs* prev = gInstalled;
  gInstalled = d;
  return prev;
}

const std::string& ApplicationTitle() { return Title(); }
void SetApplicationTitle(std::string title) { Title() = std::move(title); }

int MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  return Current().MessageBox(text, caption, flags);
}

void ShowMessage(const std::string& text) { Current().MessageBox(text, ApplicationTitle(), MB_OK); }

namespace {
// A guarded handler that is to tell the user does it in a message box, from the first window on.
[[maybe_unused]] const bool kGuardTellsInMessageBox = (guard::SetTeller(&ShowMessage), true);
}  // namespace

bool MessageBoxOnce(const std::string& text, const std::string& caption, unsigned flags) {
  // While a box is open, its nested loop can ask for the same text again. That call returns false
  // and shows no second box. On a throw the text is erased, so a later call can still show it.
  static std::set<std::string> onScreen;  // main thread only
  if (!onScreen.insert(text).second) return false;
  try {
    Current().MessageBox(text, caption, flags);
  } catch (...) {
    onScreen.erase(text);
    throw;
  }
  onScreen.erase(text);
  return true;
}

std::string InputBox(const std::string& caption, const std::string& prompt, const std::string& def) {
  std::string value = def;
  // On cancel the caller gets def back, not the edited text.
  return Current().InputQuery(caption, prompt, value) ? value : def;
}

// ---- Qt ----

int CaptionWidth(const QString& caption) {
  // The title bar's font and its buttons and margins, as a window manager draws them.
  const QFontMetrics fm(QApplication::font("QMdiSubWindowTitleBar"));
  return fm.horizontalAdvance(caption) + 140;
}

void KeepCaptionWhole(QMessageBox& box) {
  // A short text makes a narrow box whose title the window manager cuts ("Кл...ума"): the
  // box is made at least as wide as its caption.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
    grid->addItem(new QSpacerItem(CaptionWidth(box.windowTitle()), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

namespace {
// Fixes its widget's size at the first showing, then goes.
class TSizeKeeper : public QObject {
 public:
  // Parented to the widget, so it is destroyed with the widget even if the widget is never shown.
  explicit TSizeKeeper(QWidget* w) : QObject(w) { w->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Show && watched == parent()) {
      KeepSizeWhenShown(*static_cast<QWidget*>(watched));
      // deleteLater, because the keeper is still inside its own event filter here. Returning false
      // lets the widget handle the Show event as usual.
      deleteLater();
    }
    return false;
  }
};
}  // namespace

void KeepSizeWhenShown(QWidget& w) {
  if (!w.isVisible()) {
    new TSizeKeeper(&w);
    return;
  }
  // A fixed-size dialog needs no size grip.
  if (auto* d = qobject_cast<QDialog*>(&w)) d->setSizeGripEnabled(false);
  QLayout* layout = w.layout();
  if (layout && layout->sizeConstraint() == QLayout::SetFixedSize) return;  // fixed already
  // A layout with a constraint of its own would set the limits again at its next activation.
  if (layout) layout->setSizeConstraint(QLayout::SetNoConstraint);
  // The size the widget has now becomes both its minimum and its maximum.
  w.setFixedSize(w.size());
}

bool InstallRussianTranslations() {
  static QTranslator* installed = nullptr;
  // After one successful load, later calls return true without loading again. A failure keeps
  // nothing, so a later call tries again.
  if (installed) return true;
  auto* t = new QTranslator(QCoreApplication::instance());
  const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!t->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"), dir) ||
      !QCoreApplication::installTranslator(t)) {
    delete t;
    return false;
  }
  installed = t;
  return true;
}

bool OpenUrl(std::string_view url) {
  // A refused URL returns false without any message. Only a failure to open shows one.
  if (!shell::IsOpenableUrl(url)) return false;
  if (shell::OpenUrl(url)) return true;
  MessageBox(rtl::Format("Не удалось открыть адрес в браузере:\r\n%s\r\n"
                         "Проверьте, что в системе выбран браузер по умолчанию."_cp,
                         std::string(url)),
             ApplicationTitle(), MB_OK | MB_ICONERROR);
  return false;
}

bool OpenFolder(std::string_view path) {
  if (shell::OpenFolder(path)) return true;
  MessageBox(rtl::Format("Не удалось открыть папку:\r\n%s\r\n"
                         "Проверьте, что папка существует и в системе выбран файловый менеджер."_cp,
                         std::string(path)),
             ApplicationTitle(), MB_OK | MB_ICONERROR);
  return false;
}

int QtDialogs::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  QMessageBox box(ParentWindow());
  box.setWindowTitle(fromCp(caption));
  box.setText(fromCp(text));
  // No icon bits, or unknown ones, leave the box without an icon.
  switch (flags & MB_ICONMASK) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  const std::vector<int> ids = ButtonsOf(flags);
  std::vector<QPushButton*> buttons;
  for (int id : ids) buttons.push_back(box.addButton(ButtonText(id), RoleOf(id)));
  // The default-button bits, shifted down, index the buttons: the second default-button flag picks
  // index 1. An index past the last button falls back to the first.
  const std::size_t def = (flags & MB_DEFMASK) >> 8;
  box.setDefaultButton(buttons[def < buttons.size() ? def : 0]);
  const int dismiss = DismissAnswerOf(flags);
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (ids[i] == dismiss) box.setEscapeButton(buttons[i]);
  KeepCaptionWhole(box);
  box.exec();
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (box.clickedButton() == buttons[i]) return ids[i];
  // A box closed without clicking any button answers like Escape.
  return dismiss;
}

bool QtDialogs::InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
  QInputDialog d(ParentWindow());
  d.setInputMode(QInputDialog::TextInput);
  d.setWindowTitle(fromCp(caption));
  d.setLabelText(fromCp(prompt));
  d.setTextValue(fromCp(value));
  d.setOkButtonText(ButtonText(IDOK));
  d.setCancelButtonText(ButtonText(IDCANCEL));
  // Room for a forum address or a sentence, and for the whole caption.
  const int roomy = d.fontMetrics().averageCharWidth() * 60;
  // The widest of the dialog's own hint, that room and the caption's width, at the hinted height.
  // KeepSizeWhenShown then keeps that size.
  d.resize(std::max({d.sizeHint().width(), roomy, CaptionWidth(d.windowTitle())}), d.sizeHint().height());
  KeepSizeWhenShown(d);
  if (!Accepted(d)) return false;
  value = toCp(d.textValue());
  return true;
}

bool QtDialogs::OpenFile(const FileRequest& request, std::string& fileName) {
  return RunFileDialog(request, fileName, false);
}

bool QtDialogs::SaveFile(const FileRequest& request, std::string& fileName) {
  return RunFileDialog(request, fileName, true);
}

bool QtDialogs::ChooseFolder(const std::string& title, std::string& folder) {
  QFileDialog d(ParentWindow(), fromCp(title), StartFolder(folder));
  d.setFileMode(QFileDialog::Directory);
  d.setOption(QFileDialog::ShowDirsOnly, true);
  if (!Accepted(d) || d.selectedFiles().isEmpty()) return false;
  const QString chosen = d.selectedFiles().first();
  if (!PathToCp(chosen, folder)) return false;
  LastFolder() = QDir(chosen).absolutePath();
  return true;
}

bool QtDialogs::ChooseFont(FontChoice& font) {
  QFont initial(fromCp(font.name));
  if (font.size > 0) initial.setPointSize(font.size);
  initial.setBold(font.bold);
  initial.setItalic(font.italic);
  initial.setUnderline(font.underline);
  initial.setStrikeOut(font.strikeOut);
  // A name the system lacks (the viewer's "Times New Roman") is drawn in a substitute; the
  // dialog would fall back to its own default and show a font other than the one on screen.
  // The style goes by its name in that family ("Regular", not "Normal"), or the dialog
  // takes the family's first style, such as Bold Italic.
  const QFontInfo shown(initial);
  if (!shown.family().isEmpty()) initial.setFamily(shown.family());
  if (!shown.styleName().isEmpty()) initial.setStyleName(shown.styleName());
  QFontDialog d(initial, ParentWindow());
  KeepSizeWhenShown(d);
  if (!Accepted(d)) return false;
  const QFont f = d.selectedFont();
  font.name = toCp(f.family());
  // pointSize is -1 for a font sized in pixels. The old size is kept then.
  if (f.pointSize() > 0) font.size = f.pointSize();
  font.bold = f.bold();
  font.italic = f.italic();
  font.underline = f.underline();
  font.strikeOut = f.strikeOut();
  return true;
}

bool QtDialogs::ChooseColor(uint32_t& color) {
  // The colour is unpacked as 0x00BBGGRR: red from the low byte, blue from the third.
  QColorDialog d(QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF), ParentWindow());
  if (!Accepted(d)) return false;
  const QColor c = d.selectedColor();
  // An accepted dialog with an invalid colour counts as cancelled and leaves color unchanged.
  if (!c.isValid()) return false;
  color = static_cast<uint32_t>(c.red()) | (static_cast<uint32_t>(c.green()) << 8) |
          (static_cast<uint32_t>(c.blue()) << 16);
  return true;
}

// ---- scripted ----

ScriptedDialogs::ScriptedDialogs() { fPrevious = Install(this); }

// Restores whatever was installed before, so nested ScriptedDialogs must end in reverse order of
// creation.
ScriptedDialogs::~ScriptedDialogs() { Install(fPrevious); }

// Answers queue first-in, first-out. The first question asked takes the front answer.
void ScriptedDialogs::AnswerMessage(int id) { fAnswers.push_back({Kind::Message, true, id, {}, {}, 0}); }
void ScriptedDialogs::AnswerInput(bool ok, std::string value) {
  fAnswers.push_back({Kind::Input, ok, 0, std::move(value), {}, 0});
}
void ScriptedDialogs::AnswerOpenFile(bool ok, std::string path) {
  fAnswers.push_back({Kind::OpenFile, ok, 0, std::move(path), {}, 0});
}
void ScriptedDialogs::AnswerSaveFile(bool ok, std::string path) {
  fAnswers.push_back({Kind::SaveFile, ok, 0, std::move(path), {}, 0});
}
void ScriptedDialogs::AnswerFolder(bool ok, std::string path) {
  fAnswers.push_back({Kind::Folder, ok, 0, std::move(path), {}, 0});
}
void ScriptedDialogs::AnswerFont(bool ok, FontChoice font) {
  fAnswers.push_back({Kind::Font, ok, 0, {}, std::move(font), 0});
}
void ScriptedDialogs::AnswerColor(bool ok, uint32_t color) {
  fAnswers.push_back({Kind::Color, ok, 0, {}, {}, color});
}

const ScriptedDialogs::Request& ScriptedDialogs::Last() const {
  // Throws instead of returning a reference to nothing.
  if (fAsked.empty()) throw Exception("No dialog was asked");
  return fAsked.back();
}

int ScriptedDialogs::Unanswered() const {
  int n = 0;
  // Counts the questions that found no fitting answer at the front of the queue.
  for (const Request& r : fAsked) n += r.answered ? 0 : 1;
  return n;
}

void ScriptedDialogs::Clear() {
  fAnswers.clear();
  fAsked.clear();
}

// Each question is recorded, whether answered or not. An answer is taken only when the front of
// the queue is of this kind, so a mismatch leaves the queue intact for later questions. The
// returned pointer points to fTaken and is valid until the next Take.
const ScriptedDialogs::Answer* ScriptedDialogs::Take(Kind kind, Request req) {
  req.kind = kind;
  bool fits = !fAnswers.empty() && fAnswers.front().kind == kind;
  if (fits && kind == Kind::Message) {
    // An answer the box has no button for means the code asked with the wrong buttons.
    const std::vector<int> ids = ButtonsOf(req.flags);
    // A message answer must be one of the box's buttons. An id of 6 for an OK-only box leaves the
    // question unanswered.
    fits = std::find(ids.begin(), ids.end(), fAnswers.front().id) != ids.end();
  }
  req.answered = fits;
  fAsked.push_back(std::move(req));
  if (!fits) return nullptr;
  fTaken = std::move(fAnswers.front());
  fAnswers.pop_front();
  return &fTaken;
}

int ScriptedDialogs::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  Request r{};
  r.text = text;
  r.caption = caption;
  r.flags = flags;
  const Answer* a = Take(Kind::Message, std::move(r));
  // An unanswered box gives the answer a closed box would.
  return a ? a->id : DismissAnswerOf(flags);
}

bool ScriptedDialogs::TakeText(Kind kind, Request req, std::string& out) {
  const Answer* a = Take(kind, std::move(req));
  // A missing answer, or one scripted as cancelled, returns false and leaves out as it was.
  if (!a || !a->ok) return false;
  out = a->text;
  return true;
}

bool ScriptedDialogs::TakeFile(Kind kind, const FileRequest& request, std::string& fileName) {
  Request r{};
  r.caption = request.title;
  // Records the same preset the Qt chooser would show: the request's file name, else the caller's.
  r.value = request.fileName.empty() ? fileName : request.fileName;
  r.file = request;
  return TakeText(kind, std::move(r), fileName);
}

bool ScriptedDialogs::InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
  Request r{};
  r.text = prompt;
  r.caption = caption;
  r.value = value;
  return TakeText(Kind::Input, std::move(r), value);
}

bool ScriptedDialogs::OpenFile(const FileRequest& request, std::string& fileName) {
  return TakeFile(Kind::OpenFile, request, fileName);
}

bool ScriptedDialogs::SaveFile(const FileRequest& request, std::string& fileName) {
  return TakeFile(Kind::SaveFile, request, fileName);
}

bool ScriptedDialogs::ChooseFolder(const std::string& title, std::string& folder) {
  Request r{};
  r.text = title;
  r.caption = title;
  r.value = folder;
  return TakeText(Kind::Folder, std::move(r), folder);
}

bool ScriptedDialogs::ChooseFont(FontChoice& font) {
  Request r{};
  r.value = font.name;
  const Answer* a = Take(Kind::Font, std::move(r));
  if (!a || !a->ok) return false;
  font = a->font;
  return true;
}

bool ScriptedDialogs::ChooseColor(uint32_t& color) {
  Request r{};
  // The colour is recorded as six hex digits: 0x0000FF becomes "0000FF".
  r.value = rtl::Format("%06X", static_cast<unsigned>(color));
  const Answer* a = Take(Kind::Color, std::move(r));
  if (!a || !a->ok) return false;
  color = a->color;
  return true;
}

}  // namespace dialogs
