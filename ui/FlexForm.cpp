#include "ui/FlexForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontMetricsF>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>
#include <QPointer>
#include <cmath>

#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/qt/QtText.h"
#include "ui/Dialogs.h"

TFontRecord CachedFormFont;

// A window manager gives the keyboard where it likes when a window closes: on a busy machine
// to a window of its own, long after or for good. Every window of the program that closes with
// the keyboard hands it back itself to the window it stood over: its owner while that is
// shown, else the main window.
class TKeyboardAfterClose : public QObject {
 public:
  static void Watch() {
    static QPointer<TKeyboardAfterClose> watcher;
    if (!watcher && qApp) {
      watcher = new TKeyboardAfterClose(qApp);
      qApp->installEventFilter(watcher);
    }
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::WindowActivate) {
      fHandedTo = nullptr;
    } else if (e->type() == QEvent::Hide && !e->spontaneous()) {
      if (auto* w = qobject_cast<QWidget*>(o); w && w->isWindow()) Closed(*w);
    }
    return false;
  }

 private:
  using QObject::QObject;

  void Closed(QWidget& w) {
    const Qt::WindowType type = w.windowType();
    if (type != Qt::Window && type != Qt::Dialog && type != Qt::Tool) return;
    // Not when the keyboard is with another window shown, the program's or, after none of the
    // program's had it, another program's.
    QWidget* active = QApplication::activeWindow();
    if (active && active != &w && active->isVisible()) return;
    // The window was active: Qt takes that from it as it hides, the window system later.
    if (!active && qApp->applicationState() != Qt::ApplicationActive && !fHandedTo) return;
    QWidget* back = nullptr;
    for (QWidget* p = w.parentWidget(); p && !back; p = p->parentWidget())
      if (QWidget* below = p->window(); below->isVisible() && !below->isMinimized()) back = below;
    if (!back) back = TFlexForm::MainWindow();
    if (!back || back == &w || !back->isVisible() || back->isMinimized()) return;
    fHandedTo = back;
    if (auto* form = qobject_cast<TFlexForm*>(back)) form->KeyboardBack();
    back->activateWindow();
  }

  // Asked to take the keyboard, not yet active: the keyboard is still the program's.
  QPointer<QWidget> fHandedTo;
};

namespace {

// Held as a widget: the main window is still one while its destructor runs.
QPointer<QWidget>& MainForm() {
  static QPointer<QWidget> main;
  return main;
}

const char* const kFontName = "Font_Name";
const char* const kFontSize = "Font_Size";
const char* const kFontCharset = "Font_Charset";

// Reads the three keys over the defaults in f. A value that cannot make a font (an empty
// name, a size below 1, a character set outside a byte) keeps the default.
void ReadKeys(TFormFont& f, const TIniFile& ini, std::string_view section) {
  std::string name = ini.ReadString(section, kFontName, f.Name);
  if (!name.empty()) f.Name = std::move(name);
  const int size = ini.ReadInteger(section, kFontSize, f.Size);
  if (size > 0) f.Size = size;
  const int charSet = ini.ReadInteger(section, kFontCharset, f.CharSet);
  if (charSet >= 0 && charSet <= 255) f.CharSet = charSet;
}

void WriteKeys(const TFormFont& f, TIniFile& ini, std::string_view section) {
  ini.WriteString(section, kFontName, f.Name);
  ini.WriteInteger(section, kFontSize, f.Size);
  ini.WriteInteger(section, kFontCharset, f.CharSet);
}

}  // namespace

TFlexForm::TFlexForm(QWidget* owner) : QWidget(owner, Qt::Window) { Init(font(), 1); }

TFlexForm::TFlexForm(QWidget* owner, const QFont& designFont, int designCharSet) : QWidget(owner, Qt::Window) {
  Init(designFont, designCharSet);
}

TFlexForm::~TFlexForm() {
  if (fModalLoop) fModalLoop->quit();
}

void TFlexForm::SetMainWindow(TFlexForm* w) { MainForm() = w; }

TFlexForm* TFlexForm::MainWindow() { return qobject_cast<TFlexForm*>(MainForm().data()); }

void TFlexForm::Init(const QFont& designFont, int designCharSet) {
  TKeyboardAfterClose::Watch();
  setFont(designFont);
  fFontCharSet = designCharSet;
  fDesignCharWidth = QFontMetricsF(designFont).averageCharWidth();
  LoadFont();
}

int TFlexForm::FontWidth(int designPixels) const {
  if (fDesignCharWidth <= 0) return designPixels;
  return static_cast<int>(std::lround(designPixels * QFontMetricsF(font()).averageCharWidth() / fDesignCharWidth));
}

QFont TFlexForm::ToQFont(const TFormFont& f, const QFont& base) {
  QFont q(base);
  if (!f.Name.empty()) q.setFamily(fromCp(f.Name));
  if (f.Size > 0) q.setPointSize(f.Size);
  return q;
}

TFormFont TFlexForm::FromQFont(const QFont& f, int charSet) {
  TFormFont r;
  r.Name = toCp(f.family());
  // A font given in pixels is stored in points at the fixed 96 DPI.
  r.Size = f.pointSize() > 0 ? f.pointSize() : static_cast<int>(std::lround(f.pixelSize() * 72.0 / 96.0));
  r.CharSet = charSet;
  return r;
}

TFormFont TFlexForm::FormFont() const { return FromQFont(font(), fFontCharSet); }

void TFlexForm::SetFormFont(const TFormFont& f) {
  setFont(ToQFont(f, font()));
  if (f.CharSet >= 0 && f.CharSet <= 255) fFontCharSet = f.CharSet;
}

std::string TFlexForm::GetIniFileName() { return files::ProgramDir() + "FormSettings.ini"; }

std::string TFlexForm::GetIniFileSectionName() { return "Font_Settings"; }

void TFlexForm::LoadFont() {
  TIniFile ini(GetIniFileName());
  ReadFontData(ini);
  CachedFormFont.initialized = true;
}

void TFlexForm::ReadFontData(const TIniFile& ini) {
  if (!CachedFormFont.initialized) {
    static_cast<TFormFont&>(CachedFormFont) = FormFont();
    ReadKeys(CachedFormFont, ini, GetIniFileSectionName());
  }
  SetFormFont(CachedFormFont);
}

void TFlexForm::SaveFont() {
  TIniFile ini(GetIniFileName());
  SaveFontData(ini);
}

void TFlexForm::SaveFontData(TIniFile& ini) {
  static_cast<TFormFont&>(CachedFormFont) = FormFont();
  WriteKeys(CachedFormFont, ini, GetIniFileSectionName());
}

void TFlexForm::ReadOneFont(TFormFont& font, const TIniFile& ini, std::string_view section) {
  ReadKeys(font, ini, section);
}

void TFlexForm::SaveOneFont(const TFormFont& font, TIniFile& ini, std::string_view section) {
  WriteKeys(font, ini, section);
}

int TFlexForm::ShowModal() {
  if (fModalLoop) return mrNone;  // already shown modally
  fModalResult = mrNone;
  const Qt::WindowModality oldModality = windowModality();
  setWindowModality(Qt::ApplicationModal);
  show();
  activateWindow();
  QPointer<TFlexForm> self(this);
  QEventLoop loop;
  fModalLoop = &loop;
  loop.exec(QEventLoop::DialogExec);
  if (!self) return mrCancel;  // freed while shown
  fModalLoop = nullptr;
  hide();
  setWindowModality(oldModality);
  return fModalResult;
}

void TFlexForm::SetModalResult(int result) {
  fModalResult = result;
  if (result != mrNone && fModalLoop) fModalLoop->quit();
}

void TFlexForm::CentreOnOwner() {
  QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
  if (!isWindow() || !owner || owner == this) return;
  fPlaced = true;
  const QRect o = owner->frameGeometry();
  QRect r(QPoint(0, 0), frameGeometry().size().expandedTo(size()));
  r.moveCenter(o.center());
  if (QScreen* screen = owner->screen()) {
    const QRect avail = screen->availableGeometry();
    r.moveLeft(std::max(avail.left(), std::min(r.left(), avail.right() - r.width() + 1)));
    r.moveTop(std::max(avail.top(), std::min(r.top(), avail.bottom() - r.height() + 1)));
  }
  move(r.topLeft());
}

void TFlexForm::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (fShows < 2) ++fShows;
  // Without a place of its own the window would open at the screen's corner, over the
  // main window's menu.
  if (!fPlaced && !e->spontaneous() && isWindow() && !testAttribute(Qt::WA_Moved)) CentreOnOwner();
  fPlaced = true;
  // The flag alone does nothing outside Windows: the size is fixed for every window system.
  if (isWindow() && windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint)) dialogs::KeepSizeWhenShown(*this);
}

void TFlexForm::closeEvent(QCloseEvent* e) {
  QWidget::closeEvent(e);
  if (e->isAccepted() && fModalLoop) {
    if (fModalResult == mrNone) fModalResult = mrCancel;
    fModalLoop->quit();
  }
}
