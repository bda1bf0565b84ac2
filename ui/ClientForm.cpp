#include "ui/ClientForm.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTabBar>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <utility>

#include "engine/HTTPTools.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXTypes.h"
#include "engine/JoxProviderDM.h"
#include "engine/JOXSecure.h"
#include "engine/PMTools.h"
#include "engine/ThreadDataSource.h"
#include "engine/UserList.h"
#include "engine/JOXPersonalSettings.h"
#include "platform/Cp1251.h"
#include "platform/Dispatch.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Inet.h"
#include "platform/Rtl.h"
#include "platform/qt/QtText.h"
#include "platform/qt/SingleInstance.h"
#include "platform/qt/Sound.h"
#include "platform/qt/Tray.h"
#include "ui/Dialogs.h"
#include "ui/ThreadUtils.h"
#include "ui/WindowLists.h"

TForumClientForm* ForumClientForm = nullptr;

TClientHooks& ClientHooks() {
  static TClientHooks hooks;
  return hooks;
}

namespace {

constexpr int kTabImageRefreshMs = 500;

QIcon StateIcon(const QColor& c) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(c.darker(150));
  p.setBrush(c);
  p.drawEllipse(QRectF(3.5, 3.5, 9, 9));
  return QIcon(pm);
}

// Text fields on X11 take some Ctrl+letter keys for emacs-style editing (Ctrl+U wipes the line,
// Ctrl+E goes to its end...). The program's fields have no such keys, so there the program's own
// key on the same letter wins; without one the field keeps its binding. The letters a field
// edits with everywhere (select all, copy, paste, cut, undo, redo) stay the field's.
class TProgramKeysFirst : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::ShortcutOverride || !IsTextField(watched)) return false;
    if (!IsX11EditingKey(*static_cast<QKeyEvent*>(e))) return false;
    e->ignore();  // the shortcut map decides now: a program key fires, else the field gets the key
    return true;
  }

 private:
  static bool IsTextField(QObject* o) {
    if (auto* c = qobject_cast<QComboBox*>(o)) return c->isEditable();
    return qobject_cast<QLineEdit*>(o) || qobject_cast<QTextEdit*>(o) || qobject_cast<QPlainTextEdit*>(o) ||
           qobject_cast<QAbstractSpinBox*>(o);
  }
  static bool IsX11EditingKey(const QKeyEvent& k) {
    const Qt::KeyboardModifiers mods = k.modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    const int key = k.key();
    if (mods != Qt::ControlModifier || key < Qt::Key_A || key > Qt::Key_Z) return false;
    for (int common : {Qt::Key_A, Qt::Key_C, Qt::Key_V, Qt::Key_X, Qt::Key_Y, Qt::Key_Z})
      if (key == common) return false;
    static constexpr QKeySequence::StandardKey kEditing[] = {
        QKeySequence::MoveToStartOfLine,  QKeySequence::MoveToEndOfLine,   QKeySequence::MoveToStartOfBlock,
        QKeySequence::MoveToEndOfBlock,   QKeySequence::MoveToNextChar,    QKeySequence::MoveToPreviousChar,
        QKeySequence::MoveToNextLine,     QKeySequence::MoveToPreviousLine, QKeySequence::Delete,
        QKeySequence::Backspace,          QKeySequence::DeleteEndOfLine,   QKeySequence::DeleteCompleteLine,
        QKeySequence::DeleteStartOfWord,  QKeySequence::DeleteEndOfWord,   QKeySequence::Deselect,
        QKeySequence::InsertLineSeparator, QKeySequence::InsertParagraphSeparator};
    for (QKeySequence::StandardKey s : kEditing)
      if (k.matches(s)) return true;
    return false;
  }
};

}  // namespace

// ------------------------------------------------------------------------- TChildForm

TChildForm::TChildForm(QWidget* owner) : TFlexForm(owner) {
  fHandle = messages::RegisterWindow([this](UINT msg, WPARAM w, LPARAM l) { return WndProc(msg, w, l); });
  fTextOwnerId = _UserId;
  fTextOwnerNick = _UserNick;
  fMemberListener = AddPMUserChangeListener([this] { guard::KeepInLog([this] { TakeMemberChange(); }, "member change"); });
}

TChildForm::~TChildForm() {
  // Focus moves while the widgets below go: this is no window of text any more by then.
  QObject::disconnect(fFocusWatch);
  RemovePMUserChangeListener(fMemberListener);
  messages::UnregisterWindow(fHandle);
}

LRESULT TChildForm::WndProc(UINT, WPARAM, LPARAM) { return 0; }

std::string TChildForm::CloseQuestion(const TUnsentText& t) {
  return t.Note + std::string("\r\nЗакрыть окно? "_cp) + t.Loss;
}

namespace {
// "текст", "вложение" or "текст и вложение", with the words that agree with it.
struct TWhatWords {
  std::string_view Noun;  // lower case
  std::string_view Plural;
  std::string_view Lost;  // "будет потерян."
  std::string_view Unsent;  // "неотправленный текст"
  std::string_view Hidden;  // "Он скрыт"
  std::string_view ComesBack;  // "вернётся"
};
const TWhatWords& WordsOf(TChildForm::TUnsentWhat what) {
  static const TWhatWords text{"текст"_cp, "тексты"_cp, "будет потерян."_cp, "неотправленный текст"_cp,
                               "Он скрыт"_cp, "вернётся"_cp};
  static const TWhatWords file{"вложение"_cp, "вложения"_cp, "будет потеряно."_cp, "неотправленное вложение"_cp,
                               "Оно скрыто"_cp, "вернётся"_cp};
  static const TWhatWords both{"текст и вложение"_cp, "тексты и вложения"_cp, "будут потеряны."_cp,
                               "неотправленные текст и вложение"_cp, "Они скрыты"_cp, "вернутся"_cp};
  return what.File ? (what.Text ? both : file) : text;
}
std::string Capital(std::string s) {
  if (!s.empty()) s[0] = cp1251::upperStr(s.substr(0, 1))[0];
  return s;
}
bool SameWhat(TChildForm::TUnsentWhat a, TChildForm::TUnsentWhat b) {
  return &WordsOf(a) == &WordsOf(b);
}
}  // namespace

std::string TChildForm::HeldTextNote(std::string_view nick, TUnsentWhat what) {
  const TWhatWords& w = WordsOf(what);
  return rtl::Format("Здесь %s пользователя %s. %s, пока на форуме другой пользователь, "
                     "и %s, когда %s снова войдёт на форум."_cp,
                     std::string(w.Unsent), std::string(nick), std::string(w.Hidden), std::string(w.ComesBack),
                     std::string(nick));
}

std::string TChildForm::LossText(const std::vector<TLossPart>& parts) {
  if (parts.empty()) return {};
  if (parts.size() == 1) {
    const TWhatWords& w = WordsOf(parts[0].What);
    return Capital(std::string(w.Noun)) + " " + std::string(parts[0].Of) + " " + std::string(w.Lost);
  }
  // "Тексты правки и ответа", else each with its own: "Текст правки и вложение ответа", and
  // "Текст и вложение правки, текст ответа" where one holds both.
  bool same = true, anyBoth = false;
  for (const TLossPart& p : parts) {
    same = same && SameWhat(p.What, parts[0].What);
    anyBoth = anyBoth || (p.What.Text && p.What.File);
  }
  const std::string sep = !same && anyBoth ? std::string(", ") : std::string(" и "_cp);
  std::string s;
  for (const TLossPart& p : parts) {
    if (!s.empty()) s += sep;
    if (!same || s.empty()) s += std::string(same ? WordsOf(p.What).Plural : WordsOf(p.What).Noun) + " ";
    s += std::string(p.Of);
  }
  return Capital(s) + " " + std::string("будут потеряны."_cp);
}

std::string TChildForm::HeldTextCaption(std::string_view nick) {
  return rtl::Format("Неотправленный текст пользователя %s"_cp, std::string(nick));
}

TChildForm::TUnsentText TChildForm::NameUnsent(std::string_view what, std::string_view notSent, std::string_view loss,
                                               std::string_view where, TUnsentWhat holds) const {
  TUnsentText t;
  t.What = holds;
  t.Note = std::string(what);
  if (!fTextOwnerNick.empty()) t.Note += std::string(" пользователя "_cp) + fTextOwnerNick;
  if (!where.empty()) t.Note += " " + std::string(where);
  t.Note += " " + std::string(notSent) + ".";
  t.Loss = std::string(loss);
  // The member first: a tab shows the caption's first characters only.
  t.Caption = fTextOwnerNick + ": " + cp1251::lowerStr(what) + " " + std::string(notSent);
  return t;
}

QWidget* TChildForm::NewUnsentPage(const QString& objectName) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* page = new QWidget(this);
  page->setObjectName(objectName);
  outer->addWidget(page, 1);
  return page;
}

bool TChildForm::RefuseHeldText() {
  if (!fHeld) return false;
  dialogs::MessageBox(HeldNoteText(), dialogs::ApplicationTitle(),
                      dialogs::MB_OK | dialogs::MB_ICONINFORMATION);
  return true;
}

bool TChildForm::MayHandOverText() {
  if (fTextOwnerId == _UserId) return true;
  dialogs::MessageBox(HeldTextNote(fTextOwnerNick, UnsentText().What), dialogs::ApplicationTitle(),
                      dialogs::MB_OK | dialogs::MB_ICONINFORMATION);
  return false;
}

std::string TChildForm::WentOutText(std::string_view what, std::string_view id, std::string_view nick,
                                    std::string_view done, std::string_view where) {
  std::string s(what);
  if (id != _UserId && !nick.empty()) s += std::string(" пользователя "_cp) + std::string(nick);
  if (!where.empty()) s += " " + std::string(where);
  return s + " " + std::string(done) + ".";
}

std::string TChildForm::SendFailedText(std::string_view error, std::string_view what, std::string_view id,
                                       std::string_view nick, std::string_view done, std::string_view where) {
  if (id == _UserId || nick.empty()) return std::string(error);
  return WentOutText(what, id, nick, std::string("не "_cp) + std::string(done), where) + "\r\n" + std::string(error);
}

// Text typed while one member was logged in is his: another member's login holds it, his own
// gives it back. A window with nothing typed simply becomes the new member's.
void TChildForm::TakeMemberChange() {
  if (fHeld) {
    if (fTextOwnerId == _UserId) HoldText(false);
  } else if (fTextOwnerId != _UserId) {
    if (!fTextOwnerId.empty() && UnsentArea() && !UnsentText().Note.empty()) {
      HoldText(true);
    } else {
      TextOwnerLeft();
      TakeOwner();
    }
  }
  MemberChanged();
}

void TChildForm::TakeOwner() {
  fTextOwnerId = _UserId;
  fTextOwnerNick = _UserNick;
}

void TChildForm::UnsentTextChanged() {
  if (!fHeld) return;
  const TUnsentText t = UnsentText();
  if (t.Note.empty()) {
    // Nothing of its member is left to give back: the window is the logged-in member's.
    HoldText(false);
    TakeOwner();
  } else {
    if (fHeldNote) fHeldNote->setText(fromCp(HeldNoteText()));
    if (CaptionShowsText()) setWindowTitle(HeldCaption());
  }
}

void TChildForm::HoldText(bool hold) {
  QWidget* area = UnsentArea();
  if (!area) return;
  if (hold && !fHeldNote) {
    // In the text's own place, so that the window keeps its shape.
    fHeldNote = new QLabel(area->parentWidget());
    fHeldNote->setObjectName(QStringLiteral("lblHeldText"));
    fHeldNote->setWordWrap(true);
    fHeldNote->setAlignment(Qt::AlignCenter);
    fHeldNote->setContentsMargins(8, 8, 8, 8);
    fHeldNote->setFocusPolicy(Qt::StrongFocus);
    if (auto* box = qobject_cast<QBoxLayout*>(area->parentWidget()->layout()))
      box->insertWidget(box->indexOf(area), fHeldNote, 1);
    // The MDI frame gives the focus back to the widget that had it, hidden or not: watched, so
    // that no key reaches held text.
    fFocusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { FocusMoved(now); });
  }
  fHeld = hold;
  if (hold) {
    fHeldNote->setText(fromCp(HeldNoteText()));
    // The note takes the focus from the text, so that the window's own keys (Ctrl+W) still work.
    const bool focused = isAncestorOf(QApplication::focusWidget()) || InFront();
    fFocusTextOnReturn = false;
    area->hide();
    fHeldNote->show();
    if (focused) fHeldNote->setFocus();
    if (CaptionShowsText()) {
      fHeldCaption = windowTitle();
      setWindowTitle(HeldCaption());
    }
    UnsentTextShown(false);
  } else {
    // The text comes back with the focus in its editor: at once in the window in front (where
    // a login box has the focus now, when it closes), in another when it is next activated.
    fHeldNote->hide();
    fHeldNote->clear();
    area->show();
    fFocusTextOnReturn = true;
    if (InFront()) {
      fFocusTextOnReturn = false;
      FocusText(area);
    }
    if (CaptionShowsText()) setWindowTitle(std::exchange(fHeldCaption, QString()));
    UnsentTextShown(true);
  }
}

bool TChildForm::InFront() const {
  auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget());
  return !sub || (sub->mdiArea() && sub->mdiArea()->activeSubWindow() == sub);
}

void TChildForm::FocusMoved(QWidget* now) {
  QWidget* area = UnsentArea();
  if (!now || !area || !fHeldNote || !(now == parentWidget() || isAncestorOf(now))) return;
  if (fHeld) {
    // Into the hidden text (the frame's memory of it) or onto the bare frame: the note takes it.
    if (now == parentWidget() || area->isAncestorOf(now)) fHeldNote->setFocus();
  } else if (fFocusTextOnReturn) {
    fFocusTextOnReturn = false;
    // After the activation is through: a window may set a focus of its own as it is shown.
    if (!qobject_cast<QPlainTextEdit*>(now))
      QTimer::singleShot(0, this, [this] {
        if (!fHeld && isAncestorOf(QApplication::focusWidget())) FocusText(UnsentArea());
      });
  }
}

std::string TChildForm::HeldNoteText() const {
  const TUnsentText t = UnsentText();
  return t.UnderWay ? t.Note : HeldTextNote(fTextOwnerNick, t.What);
}

QString TChildForm::HeldCaption() const {
  const TUnsentText t = UnsentText();
  return fromCp(t.Caption.empty() ? HeldTextCaption(fTextOwnerNick) : t.Caption);
}

// Back to the text: its editor when it is in sight, else the first field that takes the focus.
void TChildForm::FocusText(QWidget* area) {
  for (QPlainTextEdit* e : area->findChildren<QPlainTextEdit*>())
    if (e->isVisibleTo(this) && e->isEnabled()) {
      e->setFocus();
      return;
    }
  for (QWidget* w : area->findChildren<QWidget*>())
    if (w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
      w->setFocus();
      return;
    }
}

void TChildForm::changeEvent(QEvent* e) {
  TFlexForm::changeEvent(e);
  // A caption the window sets while the text is held is the text's: it waits with it.
  if (e->type() == QEvent::WindowTitleChange && fHeld && CaptionShowsText()) {
    const QString neutral = HeldCaption();
    if (windowTitle() != neutral) {
      fHeldCaption = windowTitle();
      setWindowTitle(neutral);
    }
  }
}

bool TChildForm::MayClose() {
  bool may = true;  // a question that cannot be asked does not hold the window
  guard::KeepInLog(
      [&] {
        const TUnsentText t = UnsentText();
        if (t.Note.empty() || (ForumClientForm && ForumClientForm->ShuttingDown())) return;
        may = dialogs::MessageBox(CloseQuestion(t), dialogs::ApplicationTitle(),
                                  dialogs::MB_YESNO | dialogs::MB_ICONQUESTION | dialogs::MB_DEFBUTTON2) ==
              dialogs::IDYES;
      },
      "close question");
  return may;
}

void TChildForm::closeEvent(QCloseEvent* e) {
  if (!MayClose()) {
    e->ignore();
    return;
  }
  TFlexForm::closeEvent(e);
}

// ------------------------------------------------------------------------- TForumClientForm

TForumClientForm::TForumClientForm(const std::vector<std::string>& args, QWidget* owner) : TFlexForm(owner) {
  ForumClientForm = this;
  SetMainWindow(this);
  // A failed save is told once: in the status bar while the window is up, in a message box
  // while it closes (the threads save then), and not at all at the end of the session.
  SaveErrorHook = [this](const std::string& text) {
    if (fSilentClose) return;
    if (!fShuttingDown && isVisible())
      SetStatusMsg(text);
    else
      dialogs::MessageBox(text, dialogs::ApplicationTitle(), dialogs::MB_OK | dialogs::MB_ICONERROR);
  };
  setObjectName(QStringLiteral("ForumClientForm"));
  setWindowTitle(fromCp("Клиент форума"_cp));
  setWindowIcon(AppIcon());
  resize(1000, 700);
  qApp->installEventFilter(new TProgramKeysFirst(this));

  // The frame: menu, tab bar over the children, status bar.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  fFrame = new QMainWindow(this);
  fFrame->setWindowFlags(Qt::Widget);  // the constructor makes every main window a window of its own
  layout->addWidget(fFrame);
  auto* central = new QWidget(fFrame);
  auto* vbox = new QVBoxLayout(central);
  vbox->setContentsMargins(0, 0, 0, 0);
  vbox->setSpacing(0);
  TabControl1 = new QTabBar(central);
  TabControl1->setObjectName(QStringLiteral("TabControl1"));
  TabControl1->setExpanding(false);
  TabControl1->setDrawBase(false);
  TabControl1->setElideMode(Qt::ElideNone);
  TabControl1->setUsesScrollButtons(true);
  TabControl1->installEventFilter(this);
  fMdi = new QMdiArea(central);
  fMdi->setObjectName(QStringLiteral("MDIClient"));
  fMdi->viewport()->installEventFilter(this);
  vbox->addWidget(TabControl1);
  vbox->addWidget(fMdi, 1);
  fFrame->setCentralWidget(central);

  ThreadStateImages[0] = StateIcon(QColor(220, 40, 40));   // busy
  ThreadStateImages[1] = StateIcon(QColor(40, 170, 60));   // ready
  ThreadStateImages[2] = StateIcon(QColor(240, 170, 20));  // semi-busy

  TabPopupMenu = new QMenu(this);
  QAction* closeTab = TabPopupMenu->addAction(fromCp("Закрыть окно"_cp));
  closeTab->setObjectName(QStringLiteral("idpCloseTab"));
  connect(closeTab, &QAction::triggered, this, [this] { guard::TellUser([this] { CloseSelectedTab(); }); });

  connect(TabControl1, &QTabBar::currentChanged, this, [this](int i) { TabControl1Change(i); });
  connect(fMdi, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* sub) {
    if (sub && sub != fFront) {
      fCameFrom[sub] = fFront;
      fFront = sub;
    }
    fActivating = nullptr;
    // Only from the area's pick: a field the user or the program has put the keyboard in
    // since stays.
    if (sub)
      QTimer::singleShot(0, this, [this, s = QPointer<QMdiSubWindow>(sub), picked = QPointer<QWidget>(QApplication::focusWidget())] {
        if (s && QApplication::focusWidget() == picked) GiveBackFocus(s);
      });
    UpdateTaskBar();
    if (sub && sub->widget()) emit ChildActivated(sub->widget());
  });
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) { ChildFocusMoved(old, now); });

  CreateMenu();
  CreateStatusBar();
  // The notice of new messages was for the member who had them, not for the one logging in.
  fPMUserListener = AddPMUserChangeListener([this] {
    if (QAction* a = MenuItem("idmNewPMMsg")) a->setVisible(false);
  });

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  fTabImageTimer = new QTimer(this);
  connect(fTabImageTimer, &QTimer::timeout, this, [this] { guard::KeepInLog([this] { RefreshTabImages(); }, "tab images"); });
  fTabImageTimer->start(kTabImageRefreshMs);

  fHandle = messages::RegisterWindow([this](UINT msg, WPARAM w, LPARAM l) { return WndProc(msg, w, l); });
  messages::SetMainWindow(fHandle);

  // The start-up order.
  try {
    m_bConvertCache = false;
    m_bFirstStart = true;
    ProcessCommandLine(args);
    fIconInTray = false;
    m_Provider = GetGlobalProvider();
    m_Provider->MainHttp().OnStatusUpdate = [this](THTTPTool*, int code, int d1, int d2) {
      SetStatusMsg(GetStdStatusString(code, d1, d2));
    };
    RestoreLogin();
    if (_gMoveToTray) UpdateTrayIcon(true);
    if (!m_Provider->WorkOffline()) {
      const bool online = ClientHooks().IsOnline ? ClientHooks().IsOnline() : ::IsOnline();
      // Offline for this run only: a start without a connection must not leave the stored
      // setting offline for the runs that follow.
      if (!online) _gWorkOffline = true;
    }
    MenuItem("idmWorkOffline")->setChecked(m_Provider->WorkOffline());
    UpdateMenuState();
    setWindowTitle(fromCp(::ApplicationTitle));
    dialogs::SetApplicationTitle(::ApplicationTitle);
    m_Provider->InitUser(_UserId);
    if (m_bConvertCache && ClientHooks().ConvertCache) guard::KeepInLog(ClientHooks().ConvertCache, "convert");
    m_Provider->StartCleaning();
    UpdatePMTimer();
    Timer1Timer();
    fSilentClose = !_gConfirmExit;
  } catch (...) {
    // No half-made main window stays reachable.
    if (m_Provider) m_Provider->MainHttp().OnStatusUpdate = nullptr;
    messages::SetMainWindow(0);
    messages::UnregisterWindow(fHandle);
    ForumClientForm = nullptr;
    throw;
  }
}

TForumClientForm::~TForumClientForm() {
  // FormDestroy. Children that go with the frame must not touch the registries or the tabs.
  fShuttingDown = true;
  RemovePMUserChangeListener(fPMUserListener);
  FreeThreadLookups();  // they would open their threads here
  fTabImageTimer->stop();
  Timer1->stop();
  if (fIconInTray) UpdateTrayIcon(false);
  fTray.reset();
  TabControl1->removeEventFilter(this);
  fMdi->viewport()->removeEventFilter(this);
  fPanels[0]->removeEventFilter(this);
  disconnect(fMdi, nullptr, this, nullptr);
  disconnect(TabControl1, nullptr, this, nullptr);
  disconnect(qApp, &QApplication::focusChanged, this, nullptr);  // the children go after the members
  for (QMdiSubWindow* sub : fMdi->subWindowList()) {
    disconnect(sub, nullptr, this, nullptr);
    if (sub->widget()) disconnect(sub->widget(), nullptr, this, nullptr);
  }
  fTabWindows.clear();
  if (m_Provider) m_Provider->MainHttp().OnStatusUpdate = nullptr;
  if (messages::MainWindow() == fHandle) messages::SetMainWindow(0);
  messages::UnregisterWindow(fHandle);
  delete fFrame;  // the children, while this window is still whole
  fFrame = nullptr;
  fOpenForums.clear();
  fOpenThreads.clear();
  if (ForumClientForm == this) ForumClientForm = nullptr;
  // What is saved after the window (the open threads, the user list) is still told.
  const bool silent = fSilentClose;
  SaveErrorHook = [silent](const std::string& text) {
    if (!silent) dialogs::MessageBox(text, dialogs::ApplicationTitle(), dialogs::MB_OK | dialogs::MB_ICONERROR);
  };
}

void TForumClientForm::ProcessCommandLine(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "AllForums")
      _gNeedHideForums = false;
    else if (a == "LogHttp")
      HTTPStartLogging();
    else if (a == "convert")
      m_bConvertCache = true;
  }
}

QAction* TChildForm::AddItem(QMenu* menu, const char* name, std::string_view caption, const QKeySequence& key,
                            bool enabled) {
  QAction* a = menu->addAction(fromCp(caption));
  a->setObjectName(QString::fromLatin1(name));
  if (!key.isEmpty()) {
    a->setShortcut(key);
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(a);
  }
  a->setEnabled(enabled);
  fItems[name] = a;
  return a;
}

QVBoxLayout* TChildForm::MenuBarLayout() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  fMenuBar = new QMenuBar(this);
  root->setMenuBar(fMenuBar);
  return root;
}

int TChildForm::SelectedTopRow(const QTreeWidget* list) {
  QTreeWidgetItem* item = list->currentItem();
  if (!item || !item->isSelected()) return -1;
  return list->indexOfTopLevelItem(item);
}

void TChildForm::SelectTopRow(QTreeWidget* list, int row) {
  QTreeWidgetItem* item = row >= 0 ? list->topLevelItem(row) : nullptr;
  if (!item) return;
  list->setCurrentItem(item);
  item->setSelected(true);
  list->scrollToItem(item);
}

QAction* TChildForm::MenuItem(const char* name) const {
  auto it = fItems.find(name);
  return it == fItems.end() ? nullptr : it->second;
}

QAction* TForumClientForm::AddItem(QMenu* menu, const char* name, std::string_view caption, const QKeySequence& key) {
  auto* a = new QAction(fromCp(caption), this);
  a->setObjectName(QString::fromLatin1(name));
  if (!key.isEmpty()) a->setShortcut(key);
  if (menu) menu->addAction(a);
  return a;
}

void TForumClientForm::CreateMenu() {
  QMenuBar* bar = fFrame->menuBar();
  bar->setObjectName(QStringLiteral("MainMenu1"));

  QMenu* server = bar->addMenu(fromCp("Сервер"_cp));
  server->setObjectName(QStringLiteral("idmServer"));
  AddItem(server, "idmEnter", "Зайти"_cp);
  AddItem(server, "idmAuthorize", "Авторизация"_cp, QKeySequence(Qt::CTRL | Qt::Key_P));
  server->addSeparator();
  AddItem(server, "idmAuthKey", "Ключ безопасности..."_cp);
  AddItem(server, "idmCalcAuthKey", "Вычислить ключ безопасности..."_cp);
  server->addSeparator();
  AddItem(server, "idmFindUser", "Найти участника форума"_cp, QKeySequence(Qt::CTRL | Qt::Key_S));
  AddItem(server, "idmOpemThread", "Открыть сохранённую тему..."_cp);
  server->addSeparator();
  AddItem(server, "idmSettings", "Настройки..."_cp);
  QAction* font = AddItem(server, "idmChooseFont", "Настроить шрифт..."_cp);
  AddItem(server, "idmUpdateURL", "Обновить адреса форума..."_cp);
  server->addSeparator();
  QAction* offline = AddItem(server, "idmWorkOffline", "Работать без связи"_cp);
  offline->setCheckable(true);
  server->addSeparator();
  QAction* exitItem = AddItem(server, "idmExit", "Завершить работу"_cp);
  // Hidden item: on the window, not in the menu, so that its key still works.
  QAction* minimize = AddItem(nullptr, "idmMinimize", "Минимизировать"_cp, QKeySequence(Qt::Key_F12));
  addAction(minimize);

  QMenu* windows = bar->addMenu(fromCp("Полезные окна"_cp));
  windows->setObjectName(QStringLiteral("idmWindows"));
  AddItem(windows, "idmForumList", "Список форумов"_cp, QKeySequence(Qt::CTRL | Qt::Key_L));
  windows->addSeparator();
  AddItem(windows, "idmNews", "Новости форума"_cp, QKeySequence(Qt::CTRL | Qt::Key_U));
  windows->addSeparator();
  QAction* link = AddItem(windows, "idmOpenLink", "Открыть ссылку"_cp, QKeySequence(Qt::CTRL | Qt::Key_G));
  link->setStatusTip(fromCp("Попытка открыть ссылку на тему или форум"_cp));
  QAction* hist = AddItem(windows, "idmOpenHistory", "История"_cp, QKeySequence(Qt::CTRL | Qt::Key_H));
  hist->setStatusTip(fromCp("Просмотр тем в кэше"_cp));
  QAction* posted = AddItem(windows, "idmPostHistory", "Вы нам писали"_cp, QKeySequence(Qt::Key_F9));
  posted->setStatusTip(fromCp("Список тем, куды Вы отправили сообщения"_cp));
  windows->addSeparator();
  AddItem(windows, "idmSearchCache", "Поиск в прочитанном"_cp);
  windows->addSeparator();
  AddItem(windows, "N4", "Личные сообщения"_cp, QKeySequence(Qt::CTRL | Qt::Key_E));

  QMenu* help = fHelpMenu = bar->addMenu(fromCp("Справка"_cp));
  help->setObjectName(QStringLiteral("idmHelp"));
  QAction* stat = AddItem(help, "idmStatistics", "Статистика"_cp);
  help->addSeparator();
  AddItem(help, "N5", "О программе..."_cp);

  QAction* newPM = AddItem(nullptr, "idmNewPMMsg", "Новые сообщения"_cp);
  bar->addAction(newPM);
  newPM->setVisible(false);

  // The commands of the windows that other units bring stay disabled until those windows
  // exist.
  for (QMenu* m : {server, windows, help})
    connect(m, &QMenu::aboutToShow, this, [this] { guard::KeepInLog([this] { UpdateMenuState(); }, "menu state"); });
  UpdateMenuState();
  ConnectCommands();

  connect(exitItem, &QAction::triggered, this, [this] {
    guard::KeepInLog(
        [this] {
          // The main tool's request is abandoned only once the user has said "Да": declined,
          // the forum list on its way still arrives and re-enables its command.
          fAbortOnClose = true;
          close();
          fAbortOnClose = false;
        },
        "idmExit");
  });
  connect(minimize, &QAction::triggered, this, [this] { showMinimized(); });
  connect(offline, &QAction::triggered, this, [this] { guard::TellUser([this] { idmWorkOfflineClick(); }); });
  connect(newPM, &QAction::triggered, this, [this] { guard::TellUser([this] { idmNewPMMsgClick(); }); });
  connect(stat, &QAction::triggered, this, [this] {
    guard::TellUser(
        [] {
          int64_t sent = 0, recv = 0, images = 0;
          GetTrafic(sent, recv, images);
          std::string text;
          text.append("Получено: "_cp).append(std::to_string(recv)).append(" байт"_cp).append("\r");
          text.append("  картинок: "_cp).append(std::to_string(images)).append("\r");
          text.append("Отправлено: "_cp).append(std::to_string(sent)).append(" байт"_cp).append("\r");
          text.append("Всего: "_cp).append(std::to_string(recv + sent)).append(" байт"_cp);
          dialogs::MessageBox(text, dialogs::ApplicationTitle(), dialogs::MB_OK | dialogs::MB_ICONINFORMATION);
        });
  });
  connect(font, &QAction::triggered, this, [this] {
    guard::TellUser(
        [this] {
          const TFormFont cur = FormFont();
          dialogs::FontChoice fc;
          fc.name = cur.Name;
          fc.size = cur.Size;
          fc.charSet = cur.CharSet;
          if (!dialogs::Current().ChooseFont(fc)) return;
          SetFormFont(TFormFont{fc.name, fc.size, fc.charSet});
          SaveFont();
        });
  });
}

void TForumClientForm::CreateStatusBar() {
  StatusBar1 = fFrame->statusBar();
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setSizeGripEnabled(false);
  // Panel 0 keeps its 200 pixels; panels 1 and 2 share the rest in halves, whatever the width.
  for (int i = 0; i < 3; ++i) {
    fPanels[i] = new QLabel(StatusBar1);
    fPanels[i]->setObjectName(QStringLiteral("Panel%1").arg(i));
    fPanels[i]->setFrameShape(QFrame::Panel);
    fPanels[i]->setFrameShadow(QFrame::Sunken);
    if (i == 0) {
      fPanels[i]->setFixedWidth(200);
      StatusBar1->addWidget(fPanels[i]);
    } else {
      fPanels[i]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      StatusBar1->addWidget(fPanels[i], 1);
    }
  }
  fPanels[0]->setAlignment(Qt::AlignCenter);
  fPanels[0]->installEventFilter(this);  // a double click there is the login command
  fPanels[0]->setText(fromCp("Неавторизован"_cp));
}

QAction* TForumClientForm::MenuItem(const char* name) const { return findChild<QAction*>(QString::fromLatin1(name)); }

void TForumClientForm::UpdateMenuState() {
  const TClientHooks& h = ClientHooks();
  const bool online = !m_Provider || !m_Provider->WorkOffline();
  auto set = [this](const char* name, bool on) {
    QAction* a = MenuItem(name);
    if (!a) return;
    if (!on) {
      if (a->isEnabled() || fHeldOff.count(name)) {
        a->setEnabled(false);
        fHeldOff.insert(name);
      }
    } else if (fHeldOff.erase(name)) {
      a->setEnabled(true);
    }
  };
  // The commands that need the server.
  set("idmEnter", online && (h.Login || h.OpenForumList));
  set("idmAuthorize", online && bool(h.Login));
  set("idmFindUser", online && bool(h.ShowUser));
  set("idmNews", online && bool(h.OpenNews));
  // The commands of other units' windows.
  set("idmOpemThread", bool(h.NewThreadView));
  set("idmSettings", bool(h.OpenSettings));
  set("idmForumList", bool(h.OpenForumList));
  set("idmOpenLink", h.NewThreadView || h.NewForumView);
  set("idmOpenHistory", bool(h.OpenHistory));
  set("idmPostHistory", bool(h.OpenPostHistory));
  set("idmSearchCache", bool(h.SearchCache));
  set("N4", bool(h.OpenPrivateMessages));
  set("N5", bool(h.About));
}

// ------------------------------------------------------------------------- start-up

std::string TForumClientForm::ExtractCookieValue(std::string_view sName, std::string_view sCookies) {
  std::string value;
  inet::CookieValue(sCookies, sName, value);
  return value;
}

void TForumClientForm::RestoreLogin() {
  std::string nick, auth;
  m_Provider->RestoreLastUser(nick, auth);
  fAuthState = asNone;
  if (auth.empty()) return;
  // The id names the user's home folder: a remembered login without a decimal id is none.
  const std::string id = ExtractCookieValue("member_id", auth);
  if (!files::IsSafeId(id)) return;
  if (!THTTPTool::SetJOXCookies(GetUrlSet(false).BaseURL + "/", auth)) return;
  fPanels[0]->setText(fromCp(nick));
  AuthStr = auth;
  _UserNick = nick;
  _UserId = id;
  fAuthState = asPermanentAuth;
}

void TForumClientForm::InitUserSettings() {
  if (bNeedRestoreThreads) {
    std::vector<std::string> ids;
    try {
      ids = winlists::LoadWindowList(winlists::kThreadsFile);
    } catch (const std::exception&) {
      // no list: nothing to reopen
    }
    // A window that fails is skipped; the others still open and stay in the list.
    for (const std::string& id : ids) guard::KeepInLog([&] { DoOpenThread(this, id, {}, {}, true); }, "reopen thread");
  }
  if (bNeedRestoreForums) {
    try {
      for (const std::string& id : winlists::LoadWindowList(winlists::kForumsFile))
        DoOpenForumView(this, id, m_Provider->GetForumName(id));
    } catch (const std::exception&) {
    }
  }
  if (m_Provider->OpenNewsOnStart() && ClientHooks().OpenNews) guard::KeepInLog(ClientHooks().OpenNews, "news at start");
  if (m_Provider->OpenForumListOnStart() && ClientHooks().OpenForumList)
    guard::KeepInLog(ClientHooks().OpenForumList, "forum list at start");
}

void TForumClientForm::showEvent(QShowEvent* e) {
  TFlexForm::showEvent(e);
  guard::KeepInLog([this] { UpdateMenuState(); }, "menu state");
  if (m_bFirstStart) {
    m_bFirstStart = false;
    guard::KeepInLog([this] { InitUserSettings(); }, "InitUserSettings");
  }
}

// ------------------------------------------------------------------------- registries

QWidget* TForumClientForm::ThreadWindow(const std::string& sId) const {
  auto it = fOpenThreads.find(sId);
  return it == fOpenThreads.end() ? nullptr : it->second.window.data();
}

QWidget* TForumClientForm::ForumWindow(const std::string& sId) const {
  auto it = fOpenForums.find(sId);
  return it == fOpenForums.end() ? nullptr : it->second.window.data();
}

std::vector<std::string> TForumClientForm::OpenThreadIds() const {
  std::vector<std::string> ids;
  for (const auto& [id, e] : fOpenThreads) ids.push_back(id);
  return ids;
}

std::vector<std::string> TForumClientForm::OpenForumIds() const {
  std::vector<std::string> ids;
  for (const auto& [id, e] : fOpenForums) ids.push_back(id);
  return ids;
}

void TForumClientForm::SaveList(const char* file, const TRegistry& reg) {
  std::vector<std::string> ids;
  for (const auto& [id, e] : reg) ids.push_back(id);
  winlists::SaveWindowList(file, ids);
}

void TForumClientForm::SaveWindowLists() {
  // A kind of window this build cannot make says nothing about the list of the last run.
  if (ClientHooks().NewThreadView) SaveList(winlists::kThreadsFile, fOpenThreads);
  if (ClientHooks().NewForumView) SaveList(winlists::kForumsFile, fOpenForums);
}

void TForumClientForm::DoOpenForumView(QObject*, const std::string& sId, const std::string& sForumName) {
  // The id names the forum's files.
  if (!files::IsSafeId(sId)) return;
  auto it = fOpenForums.find(sId);
  if (it != fOpenForums.end()) {
    if (QWidget* w = it->second.window) {
      ActivateChild(w);
      return;
    }
    fOpenForums.erase(it);
    SaveList(winlists::kForumsFile, fOpenForums);
  }
  if (!ClientHooks().NewForumView) return;
  QPointer<QWidget> w;
  try {
    w = ClientHooks().NewForumView(this);
    auto* fw = dynamic_cast<IForumWindow*>(w.data());
    if (!fw) throw Exception("not a forum window");
    w->setWindowTitle(fromCp(sForumName));
    fw->SetForumID(sId);
    fOpenForums[sId] = TOpenEntry{w, w};
    fw->SetOnOpenThread([this](QObject* sender, const std::string& id, const std::string& name,
                               const std::string& post, bool update) { DoOpenThread(sender, id, name, post, update); });
    AddChild(w);
    fw->UpdateData();
    SaveList(winlists::kForumsFile, fOpenForums);
  } catch (const std::exception& e) {
    // A window that cannot show its forum does not stay open half made.
    auto entry = fOpenForums.find(sId);
    if (entry != fOpenForums.end() && entry->second.key == w.data()) fOpenForums.erase(entry);
    if (w) {
      QWidget* sub = w->parentWidget();
      delete (qobject_cast<QMdiSubWindow*>(sub) ? sub : w.data());
    }
    dialogs::MessageBox("Can't display content of the forum due to the error " + std::string(e.what()),
                        dialogs::ApplicationTitle(), dialogs::MB_OK | dialogs::MB_ICONERROR);
  }
}

void TForumClientForm::TakeForumNames() {
  for (const auto& [id, e] : fOpenForums) {
    QWidget* w = e.window;
    if (!w || !w->windowTitle().isEmpty()) continue;
    const std::string name = m_Provider->GetForumName(id);
    if (!name.empty()) w->setWindowTitle(fromCp(name));
  }
}

void TForumClientForm::DoOpenThread(QObject*, const std::string& sId, const std::string& sName,
                                    const std::string& sPostID, bool bNeedUpdate) {
  // The id names the thread's files; anything but an id is not a thread.
  if (!files::IsSafeId(sId)) return;
  auto it = fOpenThreads.find(sId);
  if (it != fOpenThreads.end()) {
    try {
      QWidget* w = it->second.window;
      auto* tw = dynamic_cast<IThreadWindow*>(w);
      if (!tw) throw Exception("thread window is gone");
      ActivateChild(w);
      if (bNeedUpdate)
        tw->UpdateContent(sPostID);
      else
        tw->GoToPost(sPostID);
      return;
    } catch (const std::exception&) {
      fOpenThreads.erase(it);
    }
  }
  if (!ClientHooks().NewThreadView) return;
  QPointer<QWidget> w = ClientHooks().NewThreadView(this);
  auto* tw = dynamic_cast<IThreadWindow*>(w.data());
  if (!tw) {
    delete w.data();
    throw Exception("not a thread window");
  }
  w->setWindowTitle(fromCp(sName));
  fOpenThreads[sId] = TOpenEntry{w, w};
  try {
    AddChild(w);
    tw->Init(m_Provider->GetThreadDataSource(sId), sPostID);
  } catch (...) {
    // A window that cannot show its thread does not stay open half made.
    fOpenThreads.erase(sId);
    if (w) {
      QWidget* sub = w->parentWidget();
      delete (qobject_cast<QMdiSubWindow*>(sub) ? sub : w.data());
    }
    throw;
  }
  SaveList(winlists::kThreadsFile, fOpenThreads);
}

// ------------------------------------------------------------------------- children and tabs

namespace {

// The frame's system menu of a child claims its keys for the whole main window, in every
// child at once (its "Close" takes Ctrl+W, which the children's own "Закрыть" also has): its
// keys act only in their own child and give way to the child's commands.
void KeepFrameKeysInTheirChild(QMdiSubWindow* sub, QWidget* child) {
  QMenu* menu = sub->systemMenu();
  if (!menu) return;
  QList<QKeySequence> taken;
  QList<QAction*> own = child->actions();
  own += child->findChildren<QAction*>();
  for (QAction* a : own) taken += a->shortcuts();
  for (QAction* a : menu->actions()) {
    QList<QKeySequence> keys;
    for (const QKeySequence& k : a->shortcuts())
      if (!taken.contains(k)) keys += k;
    a->setShortcuts(keys);
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  }
}

}  // namespace

QMdiSubWindow* TForumClientForm::CameFrom(QMdiSubWindow* sub) const {
  auto it = fCameFrom.find(sub);
  return it == fCameFrom.end() ? nullptr : it->second.data();
}

void TForumClientForm::ChildStateChanged(QMdiSubWindow* sub, Qt::WindowStates was, Qt::WindowStates now) {
  if (fShuttingDown) return;
  if ((was & Qt::WindowMaximized) && (now & Qt::WindowMinimized)) {
    // Left in front as an icon, it would let every other child show at its own small size:
    // the window before it comes forward and fills the frame as it did.
    const QList<QMdiSubWindow*> recent = fMdi->subWindowList(QMdiArea::ActivationHistoryOrder);
    for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
      if (*it == sub || (*it)->isMinimized()) continue;
      (*it)->showMaximized();
      fMdi->setActiveSubWindow(*it);
      break;
    }
    return;
  }
  const Qt::WindowStates notOwnSize = Qt::WindowMinimized | Qt::WindowMaximized;
  if (!(was & notOwnSize) || (now & notOwnSize) || !fMdi->viewport()->isVisible()) return;
  // Restored to its own size (beside a maximised child the area maximises it), from an icon
  // or from filling the frame: at its place, moved wholly inside the frame, which may have
  // shrunk since, or the window was dragged partly out of it, or placed for a larger frame.
  const QRect area = fMdi->viewport()->rect();
  QRect g = sub->geometry();
  g.setSize(g.size().boundedTo(area.size()));
  g.moveLeft(std::clamp(g.left(), area.left(), area.right() + 1 - g.width()));
  g.moveTop(std::clamp(g.top(), area.top(), area.bottom() + 1 - g.height()));
  if (g != sub->geometry()) sub->setGeometry(g);
}

QMdiSubWindow* TForumClientForm::FrameOf(QWidget* w) const {
  for (; w; w = w->parentWidget())
    if (auto* sub = qobject_cast<QMdiSubWindow*>(w); sub && sub->mdiArea() == fMdi) return sub;
  return nullptr;
}

// Neither a field out of sight (its frame going behind another), nor the area's pick for a frame
// coming forward, nor the next field the keyboard moves on to from one switched off (a send
// in flight) is where the user put the keyboard.
void TForumClientForm::ChildFocusMoved(QWidget* old, QWidget* now) {
  if (fShuttingDown) return;
  QMdiSubWindow* sub = FrameOf(now);
  if (!sub || now == sub || sub == fActivating || !now->isVisible()) return;
  if (old && !old->isEnabled() && fChildFocus[sub] == old) return;
  fChildFocus[sub] = now;
}

// After the area has given the frame a field of its own choice, on the way to the front.
void TForumClientForm::GiveBackFocus(QMdiSubWindow* sub) {
  if (fShuttingDown || fMdi->activeSubWindow() != sub) return;
  // Not from a box or another window that has the keyboard meanwhile.
  QWidget* focus = QApplication::focusWidget();
  if (focus && focus != sub && !sub->isAncestorOf(focus)) return;
  if (QWidget* active = QApplication::activeWindow(); active && active != window()) return;
  QWidget* field = RememberedField(sub);
  if (field && field != focus)
    field->setFocus(Qt::OtherFocusReason);
  else if (!field && focus && focus != sub && focus->isVisible())
    fChildFocus[sub] = focus;  // a window's first field, which it chose itself
}

// Nor into a field hidden since (held text) or switched off.
QWidget* TForumClientForm::RememberedField(QMdiSubWindow* sub) const {
  const auto it = fChildFocus.find(sub);
  QWidget* field = it == fChildFocus.end() ? nullptr : it->second.data();
  if (field && sub->isAncestorOf(field) && field->isVisible() && field->isEnabled() &&
      field->focusPolicy() != Qt::NoFocus)
    return field;
  return nullptr;
}

// Back from a window that stood over this one: the window in front has its field again, also
// when it came to the front meanwhile and the area gave it a field of its own choice.
void TForumClientForm::KeyboardBack() {
  QMdiSubWindow* sub = fShuttingDown ? nullptr : fMdi->currentSubWindow();
  if (!sub) return;
  // A field the program put the keyboard in meanwhile (held text back at a login) keeps it.
  if (QWidget* focus = focusWidget();
      focus && focus != sub && sub->isAncestorOf(focus) && focus->isVisible() && focus->isEnabled()) {
    fChildFocus[sub] = focus;
    return;
  }
  if (QWidget* field = RememberedField(sub)) field->setFocus(Qt::ActiveWindowFocusReason);
}

QMdiSubWindow* TForumClientForm::AddChild(QWidget* w) {
  QMdiSubWindow* active = fMdi->currentSubWindow();
  const bool maximized = !active || active->isMaximized();
  QMdiSubWindow* sub = fMdi->addSubWindow(w);
  connect(sub, &QObject::destroyed, this, [this, sub] {
    fCameFrom.erase(sub);
    fChildFocus.erase(sub);
  });
  connect(sub, &QMdiSubWindow::aboutToActivate, this, [this, sub] { fActivating = sub; });
  connect(sub, &QMdiSubWindow::windowStateChanged, this, [this, sub](Qt::WindowStates was, Qt::WindowStates now) {
    guard::KeepInLog([&] { ChildStateChanged(sub, was, now); }, "child window state");
  });
  KeepFrameKeysInTheirChild(sub, w);
  sub->setAttribute(Qt::WA_DeleteOnClose);
  w->setAttribute(Qt::WA_DeleteOnClose);
  if (auto* childBar = w->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly)) childBar->hide();
  connect(w, &QObject::destroyed, this, [this, w](QObject*) { ChildDestroyed(w); });
  // A child that closes itself ("Закрыть", Ctrl+W) takes its frame along; the window active
  // before it comes to the front and takes over a maximised frame's place. Looked at on the
  // next turn: a frame that is closing itself is gone by then.
  connect(w, &QObject::destroyed, this, [this, frame = QPointer<QObject>(sub)] {
    QTimer::singleShot(0, this, [this, frame] {
      auto* s = qobject_cast<QMdiSubWindow*>(frame.data());
      if (!s || s->widget() || fShuttingDown) return;
      const bool maximized = s->isMaximized();
      // In front when it closed: the frame itself, or one the area brought forward for it.
      const bool wasFront = fFront == s || (fFront && CameFrom(fFront) == s);
      QPointer<QMdiSubWindow> back = CameFrom(s);
      delete s;
      QMdiSubWindow* next = wasFront && back ? back.data() : fMdi->currentSubWindow();
      if (!next) {
        const QList<QMdiSubWindow*> recent = fMdi->subWindowList(QMdiArea::ActivationHistoryOrder);
        if (!recent.isEmpty()) next = recent.back();
      }
      if (!next) return;
      if (maximized && !next->isMaximized()) next->showMaximized();
      fMdi->setActiveSubWindow(next);
    });
  });
  connect(w, &QWidget::windowTitleChanged, this, [this](const QString&) { UpdateTaskBar(); });
  AddMDIChild(w);
  if (maximized)
    sub->showMaximized();
  else
    sub->show();
  fMdi->setActiveSubWindow(sub);
  UpdateTaskBar();
  return sub;
}

void TForumClientForm::ChildDestroyed(QWidget* w) {
  if (fShuttingDown) return;
  DeleteMDIChild(w);
  for (auto it = fOpenForums.begin(); it != fOpenForums.end(); ++it) {
    if (it->second.key != w) continue;
    fOpenForums.erase(it);
    guard::KeepInLog([this] { SaveList(winlists::kForumsFile, fOpenForums); }, "Forums.rcn");
    break;
  }
  for (auto it = fOpenThreads.begin(); it != fOpenThreads.end(); ++it) {
    if (it->second.key != w) continue;
    const std::string id = it->first;
    fOpenThreads.erase(it);
    guard::KeepInLog(
        [this, &id] {
          SaveList(winlists::kThreadsFile, fOpenThreads);
          // The history shows the closed thread at once.
          if (auto* hist = dynamic_cast<IChildWindow*>(FindByClass("TViewHistoryForm"))) {
            std::unique_ptr<TThreadData> td = m_Provider->GetThreadData(id);
            if (td) messages::SendMessage(hist->Handle(), CM_HISTORYADD, 0, reinterpret_cast<LPARAM>(td.get()));
          }
        },
        "Threads.rcn");
    break;
  }
  // Later: the frame may be in the middle of freeing the child's subwindow.
  QTimer::singleShot(0, this, [this] { UpdateTaskBar(); });
}

namespace {
// A tab shows the window's title cut short; '&' is doubled so the tab bar does not take it
// for a keyboard accelerator.
QString TabTitle(const QWidget* w) {
  return fromCp(TForumClientForm::MakeBtnTitle(toCp(w->windowTitle()))).replace(QLatin1Char('&'), QStringLiteral("&&"));
}
}  // namespace

void TForumClientForm::AddMDIChild(QWidget* w) {
  const QString title = TabTitle(w);
  fUpdatingTabs = true;
  const bool news = w->inherits("TForumUpdateForm") || w->objectName() == QLatin1String("ForumUpdateForm");
  if (news && !fTabWindows.empty()) {
    TabControl1->insertTab(0, title);
    fTabWindows.insert(fTabWindows.begin(), w);
  } else {
    TabControl1->addTab(title);
    fTabWindows.push_back(w);
  }
  fUpdatingTabs = false;
}

void TForumClientForm::DeleteMDIChild(QWidget* w) {
  for (std::size_t i = 0; i < fTabWindows.size(); ++i) {
    if (fTabWindows[i] != w) continue;
    fUpdatingTabs = true;
    fTabWindows.erase(fTabWindows.begin() + static_cast<std::ptrdiff_t>(i));
    TabControl1->removeTab(static_cast<int>(i));
    fUpdatingTabs = false;
    return;
  }
}

std::vector<QWidget*> TForumClientForm::Children() const { return fTabWindows; }

QWidget* TForumClientForm::ActiveChild() const {
  QMdiSubWindow* sub = fMdi->currentSubWindow();
  return sub ? sub->widget() : nullptr;
}

void TForumClientForm::ActivateChild(QWidget* w) {
  auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget());
  if (!sub) return;
  if (sub->isMinimized()) sub->showNormal();
  fMdi->setActiveSubWindow(sub);
  // At once: a field set by the caller next is not moved again by the queued give-back. Behind
  // a box, the window's field is its remembered one, not the area's pick.
  if (QApplication::activeWindow() == this)
    GiveBackFocus(sub);
  else if (QWidget* field = RememberedField(sub))
    field->setFocus(Qt::OtherFocusReason);
  sub->raise();
  UpdateTaskBar();
}

QWidget* TForumClientForm::FindByClass(const char* className) const {
  for (QMdiSubWindow* sub : fMdi->subWindowList()) {
    if (sub->widget() && sub->widget()->inherits(className)) return sub->widget();
  }
  return nullptr;
}

QWidget* TForumClientForm::TabWindow(int index) const {
  if (index < 0 || index >= static_cast<int>(fTabWindows.size())) return nullptr;
  return fTabWindows[static_cast<std::size_t>(index)];
}

std::string TForumClientForm::MakeBtnTitle(std::string_view s) {
  if (s.size() <= 17) return std::string(s);
  return std::string(s.substr(0, 17)) + "...";
}

void TForumClientForm::UpdateTaskBar() {
  if (fUpdatingTabs || fShuttingDown) return;
  fUpdatingTabs = true;
  QWidget* active = ActiveChild();
  for (std::size_t i = 0; i < fTabWindows.size(); ++i) {
    const int idx = static_cast<int>(i);
    if (fTabWindows[i] == active) TabControl1->setCurrentIndex(idx);
    // Each change lays the bar out again, scrolling the selected tab back into view: only
    // a title that changed is set.
    if (const QString title = TabTitle(fTabWindows[i]); TabControl1->tabText(idx) != title) TabControl1->setTabText(idx, title);
  }
  fUpdatingTabs = false;
  MergeChildMenu();
  RefreshTabImages();
}

void TForumClientForm::MergeChildMenu() {
  QMenuBar* bar = fFrame->menuBar();
  for (const QPointer<QAction>& a : fMergedActions)
    if (a) bar->removeAction(a);
  fMergedActions.clear();
  QWidget* w = ActiveChild();
  if (!w) return;
  auto* childBar = w->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly);
  if (!childBar) return;
  childBar->hide();
  for (QAction* a : childBar->actions()) {
    bar->insertAction(fHelpMenu->menuAction(), a);
    fMergedActions.emplace_back(a);
  }
}

void TForumClientForm::TabControl1Change(int index) {
  if (fUpdatingTabs) return;
  if (QWidget* w = TabWindow(index)) ActivateChild(w);
}

int TForumClientForm::TabImageIndex(int index) const {
  auto* child = dynamic_cast<IChildWindow*>(TabWindow(index));
  if (!child) return -1;
  switch (messages::SendMessage(child->Handle(), CM_GETFORMSTATUS, 0, 0)) {
    case statBusy:
      return 0;
    case statSemiBusy:
      return 2;
    case statReady:
      return 1;
    default:
      return -1;
  }
}

void TForumClientForm::RefreshTabImages() {
  if (fShuttingDown) return;
  for (int i = 0; i < TabControl1->count(); ++i) {
    const int img = TabImageIndex(i);
    // Set only when it changed: even no image over no image lays the bar out again and
    // scrolls the selected tab back into view, undoing the scroll arrows at every tick.
    const QIcon icon = img < 0 ? QIcon() : ThreadStateImages[img];
    if (TabControl1->tabIcon(i).cacheKey() != icon.cacheKey()) TabControl1->setTabIcon(i, icon);
  }
}

void TForumClientForm::CloseSelectedTab() {
  QWidget* w = TabWindow(TabControl1->currentIndex());
  if (!w) return;
  if (auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget()))
    sub->close();
  else
    w->close();
}

bool TForumClientForm::eventFilter(QObject* watched, QEvent* e) {
  if (watched == fMdi->viewport() && e->type() == QEvent::Wheel) return true;  // the frame itself does not scroll
  if (watched == fPanels[0] && e->type() == QEvent::MouseButtonDblClick &&
      static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
    LoginCommand();
    return true;
  }
  if (watched == TabControl1) {
    if (e->type() == QEvent::MouseButtonDblClick && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
      guard::TellUser([this] { CloseSelectedTab(); });
      return true;
    }
    if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::MiddleButton) {
      guard::TellUser([this] { CloseSelectedTab(); });
      return true;
    }
    if (e->type() == QEvent::ContextMenu) {
      TabPopupMenu->popup(static_cast<QContextMenuEvent*>(e)->globalPos());
      return true;
    }
  }
  return TFlexForm::eventFilter(watched, e);
}

// ------------------------------------------------------------------------- status bar

void TForumClientForm::SetStatusMsg(const std::string& s) { SetStatusPanel(1, s); }

namespace {

// What the user is told of a folder another program holds. A pid lock file that names no
// program running here may be left from a run that ended without removing it, which only the
// user can know: the box names the file, and what it says.
std::string FolderInUseText(const std::string& folder, const files::TFolderLock::THolder& holder) {
  if (!holder.byPidFile)
    return rtl::Format("Программа уже запущена с папкой\r\n%s\r\n"
                       "на другом экране или в другом сеансе.\r\n\r\n"
                       "Две программы с одной папкой затирали бы данные друг друга. "
                       "Закройте ту программу и запустите эту снова."_cp,
                       folder);
  const std::string file = folder + "/" + holder.file;
  const std::string since = holder.since > 0 ? DateTimeToStr(holder.since) : std::string();
  if (!holder.host.empty()) {
    const std::string from = since.empty() ? std::string("с неизвестного времени"_cp) : std::string("с "_cp) + since;
    return rtl::Format("Папку программы\r\n%s\r\nзанимает программа на компьютере %s\r\n"
                       "%s, как записано в файле\r\n%s\r\n\r\n"
                       "Две программы с одной папкой затирали бы данные друг друга. "
                       "Закройте ту программу и запустите эту снова. "
                       "Если на том компьютере программа с этой папкой не запущена, удалите этот файл: "
                       "это освободит папку."_cp,
                       folder, holder.host, from, file);
  }
  return rtl::Format("Папку программы\r\n%s\r\nзанимает файл\r\n%s\r\n"
                     "По нему не видно, какая программа её заняла%s.\r\n\r\n"
                     "Две программы с одной папкой затирали бы данные друг друга. "
                     "Если ни на одном компьютере программа с этой папкой не запущена, удалите этот файл: "
                     "это освободит папку."_cp,
                     folder, file, since.empty() ? std::string() : std::string(" (файл записан "_cp) + since + ")");
}

}  // namespace

bool StartAsOnlyProgram(single_instance::TSingleInstance& instance) {
  using TStartResult = single_instance::TSingleInstance::TStartResult;
  const TStartResult result = instance.Start();
  if (result == TStartResult::First) return true;
  if (result == TStartResult::Raised) return false;
  std::string folder = instance.Folder();
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // Two programs on one folder would each rewrite the files from their own copy.
  const std::string text = result == TStartResult::FolderInUse
                               ? FolderInUseText(folder, instance.FolderHolder())
                               : rtl::Format("Не удалось заблокировать папку программы\r\n%s\r\n\r\n"
                                             "Без этого вторая программа с той же папкой затирала бы её данные. "
                                             "Проверьте, что в папке можно создать файл %s, "
                                             "и запустите программу снова."_cp,
                                             folder, files::TFolderLock::kPidLockFileName);
  dialogs::MessageBox(text, dialogs::ApplicationTitle(), dialogs::MB_OK | dialogs::MB_ICONERROR);
  return false;
}

std::string RequestErrorText(int code) {
  return code == 0 ? std::string("Запрос прерван."_cp) : InternetErrorText(code, "Ошибка обращения к серверу."_cp);
}

void TellRequestError(const std::string& text, bool userAsked) {
  if (ForumClientForm) ForumClientForm->SetStatusMsg(text);
  if (userAsked) dialogs::MessageBoxOnce(text, dialogs::ApplicationTitle(), dialogs::MB_OK | dialogs::MB_ICONERROR);
}

void TellRequestDone() {
  if (ForumClientForm) ForumClientForm->SetStatusMsg(GetStdStatusString(HTTP_STATUS_DONE, 0, 0));
}

void TForumClientForm::SetStatusPanel(int panel, const std::string& s) {
  if (panel >= 0 && panel < static_cast<int>(std::size(fPanels)) && fPanels[panel]) fPanels[panel]->setText(fromCp(s));
}

std::string TForumClientForm::StatusPanelText(int panel) const {
  if (panel < 0 || panel > 2) return {};
  return toCp(fPanels[panel]->text());
}

// ------------------------------------------------------------------------- tray

QIcon TForumClientForm::AppIcon() {
  static const QIcon icon = [] {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(40, 90, 170));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(22);
    p.setFont(f);
    p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, QStringLiteral("J"));
    return QIcon(pm);
  }();
  return icon;
}

void TForumClientForm::UpdateTrayIcon(bool bShow) {
  if (bShow) {
    if (!fTray) fTray = std::make_unique<tray::TTrayIcon>();
    fTray->OnDoubleClick = [this] { RestoreFromTray(); };
    fIconInTray = fTray->Add(AppIcon(), "Jox Reader");
  } else {
    if (fTray) fTray->Remove();
    fIconInTray = false;
  }
}

void TForumClientForm::RestoreFromTray() {
  if (isHidden() || isMinimized()) {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
  }
  raise();
  activateWindow();
}

void TForumClientForm::changeEvent(QEvent* e) {
  TFlexForm::changeEvent(e);
  // Minimised with the icon in the tray, the program leaves the task bar. Without an icon to
  // bring it back, it stays an ordinary minimised window.
  if (e->type() == QEvent::WindowStateChange && isMinimized() && fIconInTray)
    QTimer::singleShot(0, this, [this] {
      if (isMinimized()) hide();
    });
}

// ------------------------------------------------------------------------- timers

void TForumClientForm::UpdatePMTimer() {
  // A zero interval would never pause; like a negative one it means no automatic check.
  if (_gPMSettings.iUpdateInterval <= 0) {
    Timer1->stop();
    return;
  }
  Timer1->start(_gPMSettings.iUpdateInterval);
}

bool TForumClientForm::PMTimerActive() const { return Timer1->isActive(); }

int TForumClientForm::PMTimerInterval() const { return Timer1->interval(); }

void TForumClientForm::Timer1Timer() {
  if (ClientHooks().CheckPrivateMessages) guard::KeepInLog(ClientHooks().CheckPrivateMessages, "private messages");
}

// ------------------------------------------------------------------------- messages

LRESULT TForumClientForm::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  guard::KeepInLog(
      [&] {
        switch (msg) {
          case CM_USERDATALOADED:
            CMUserDataLoaded(msg, wParam, lParam);
            break;
          case CM_OPENTHREAD: {
            auto* td = reinterpret_cast<const TThreadData*>(lParam);
            auto* post = reinterpret_cast<const TPostData*>(wParam);
            if (td) DoOpenThread(this, td->ThreadID(), td->Title(), post ? post->PostID() : std::string(), true);
            break;
          }
          case CM_CLOSETHREAD: {
            result = 1;
            auto* td = reinterpret_cast<const TThreadData*>(lParam);
            if (!td) break;
            // Closed and freed now: the sender deletes the thread's cache next.
            if (QWidget* w = ThreadWindow(td->ThreadID())) {
              auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget());
              QPointer<QWidget> target = sub ? static_cast<QWidget*>(sub) : w;
              if (target->close() && target) delete target.data();
              // The user kept the window (its reply was not sent): its thread stays too.
              if (ThreadWindow(td->ThreadID())) result = 0;
            }
            break;
          }
          case CM_PMLISTUPDATED:
            CMPMListUpdated(wParam);
            break;
          default:
            break;
        }
      },
      "main window message");
  return result;
}

void TForumClientForm::CMUserDataLoaded(UINT msg, WPARAM wParam, LPARAM lParam) {
  std::vector<QPointer<QWidget>> children;
  for (QMdiSubWindow* sub : fMdi->subWindowList())
    if (sub->widget()) children.emplace_back(sub->widget());
  for (const QPointer<QWidget>& w : children) {
    if (auto* child = dynamic_cast<IChildWindow*>(w.data())) messages::SendMessage(child->Handle(), msg, wParam, lParam);
  }
}

void TForumClientForm::CMPMListUpdated(WPARAM wParam) {
  if (wParam == luHasNewItems) {
    if (!_gPMSettings.sSoundFile.empty()) sound::PlayWav(_gPMSettings.sSoundFile);
    MenuItem("idmNewPMMsg")->setVisible(true);
  } else if (wParam == luNewSettings) {
    UpdatePMTimer();
  }
}

void TForumClientForm::idmWorkOfflineClick() {
  m_Provider->SetWorkOffline(!m_Provider->WorkOffline());
  MenuItem("idmWorkOffline")->setChecked(m_Provider->WorkOffline());
  UpdateMenuState();
}

void TForumClientForm::idmNewPMMsgClick() {
  MenuItem("idmNewPMMsg")->setVisible(false);
  QAction* box = MenuItem("N4");
  if (box->isEnabled()) box->trigger();
}

// ------------------------------------------------------------------------- commands

namespace {

// A thread read from a saved file belongs to the window that shows it: the holder goes with
// the window, after the window has let go of the source.
class TSavedThreadHolder : public QObject {
 public:
  TSavedThreadHolder(QObject* owner, std::unique_ptr<TThreadDataSource> source)
      : QObject(owner), fSource(std::move(source)) {}
  TThreadDataSource* Source() const { return fSource.get(); }

 private:
  std::unique_ptr<TThreadDataSource> fSource;
};

constexpr std::string_view kAuthKeyCaption = "Ключ авторизации"_cp;

}  // namespace

void TForumClientForm::RunHook(const std::function<void()>& hook) {
  // A copy: the hook may be replaced while it runs.
  const std::function<void()> fn = hook;
  if (fn) guard::TellUser(fn);
}

void TForumClientForm::ConnectCommands() {
  auto on = [this](const char* name, void (TForumClientForm::*fn)()) {
    connect(MenuItem(name), &QAction::triggered, this, [this, fn] { guard::TellUser([this, fn] { (this->*fn)(); }); });
  };
  auto hook = [this](const char* name, std::function<void()> TClientHooks::*field) {
    connect(MenuItem(name), &QAction::triggered, this,
            [this, field] { RunHook(ClientHooks().*field); });
  };
  on("idmEnter", &TForumClientForm::idmEnterClick);
  on("idmAuthorize", &TForumClientForm::LoginCommand);
  on("idmAuthKey", &TForumClientForm::idmAuthKeyClick);
  on("idmCalcAuthKey", &TForumClientForm::idmCalcAuthKeyClick);
  on("idmFindUser", &TForumClientForm::idmFindUserClick);
  on("idmOpemThread", &TForumClientForm::idmOpemThreadClick);
  on("idmSettings", &TForumClientForm::idmSettingsClick);
  on("idmUpdateURL", &TForumClientForm::idmUpdateURLClick);
  on("idmOpenLink", &TForumClientForm::idmOpenLinkClick);
  hook("idmForumList", &TClientHooks::OpenForumList);
  hook("idmNews", &TClientHooks::OpenNews);
  hook("idmOpenHistory", &TClientHooks::OpenHistory);
  hook("idmPostHistory", &TClientHooks::OpenPostHistory);
  hook("idmSearchCache", &TClientHooks::SearchCache);
  hook("N4", &TClientHooks::OpenPrivateMessages);
  hook("N5", &TClientHooks::About);
}

void TForumClientForm::LoginCommand() { RunHook(ClientHooks().Login); }

void TForumClientForm::idmEnterClick() {
  if (AuthStr.empty()) LoginCommand();
  RunHook(ClientHooks().OpenForumList);
}

std::string TForumClientForm::GetPassHash() { return ExtractCookieValue("pass_hash", AuthStr); }

std::string TForumClientForm::CalcAuthKey(std::string_view sEmail, std::string_view sPassHash,
                                          std::string_view sRegDate) {
  return md5(cp1251::lowerStr(sEmail) + "&" + std::string(sPassHash) + "&" + std::string(sRegDate));
}

void TForumClientForm::SaveAuthKey(const std::string& key) {
  auth_key = key;
  m_Provider->PersonalSettings().SetAuthKey(key);
}

void TForumClientForm::idmAuthKeyClick() {
  std::string key;
  if (!dialogs::Current().InputQuery(std::string(kAuthKeyCaption),
                                     std::string("Значение поля auth_key в HTML форме ответа:"_cp), key))
    return;
  if (!key.empty()) SaveAuthKey(key);
}

void TForumClientForm::idmCalcAuthKeyClick() {
  std::string email;
  if (!dialogs::Current().InputQuery(std::string(kAuthKeyCaption),
                                     std::string("E-mail, который Вы указали на форуме:"_cp), email) ||
      email.empty())
    return;
  const TUserData* user = _UserNick.empty() ? nullptr : m_Provider->UserList().UserData(_UserNick);
  const std::string passHash = GetPassHash();
  // Without the profile's date or a login there is nothing to compute a valid key from.
  if (!user || user->RegistrationDate().empty() || passHash.empty()) {
    dialogs::MessageBox(
        std::string("Информация о пользователе, необходимая для вычисления ключа, ещё не получена с сервера."_cp),
        dialogs::ApplicationTitle(), dialogs::MB_OK | dialogs::MB_ICONERROR);
    return;
  }
  SaveAuthKey(CalcAuthKey(email, passHash, user->RegistrationDate()));
  dialogs::MessageBox(std::string("Ключ безопасности сохранён."_cp), dialogs::ApplicationTitle(), dialogs::MB_OK);
}

void TForumClientForm::idmFindUserClick() {
  const auto show = ClientHooks().ShowUser;
  if (!show) return;
  std::string nick;
  if (!dialogs::Current().InputQuery(std::string("Поиск участника форума"_cp), std::string("Псевдоним (Nickname):"_cp),
                                     nick))
    return;
  if (!nick.empty()) show(nick);
}

void TForumClientForm::idmOpemThreadClick() {
  dialogs::FileRequest req;
  req.fileMustExist = true;
  std::string file;
  if (!dialogs::Current().OpenFile(req, file)) return;
  OpenSavedThread(file);
}

bool TForumClientForm::OpenSavedThread(const std::string& sFileName) {
  if (!ClientHooks().NewThreadView) return false;
  auto source = std::make_unique<TThreadDataSource>(std::string(), m_Provider);
  // A file that is not a thread reads as no posts: nothing to show either.
  if (!source->LoadFromFile(sFileName) || source->PostCount() == 0) {
    dialogs::MessageBox(std::string("Ошибка при чтении темы с диска"_cp), dialogs::ApplicationTitle(),
                        dialogs::MB_OK | dialogs::MB_ICONERROR);
    return false;
  }
  QPointer<QWidget> w = ClientHooks().NewThreadView(this);
  auto* tw = dynamic_cast<IThreadWindow*>(w.data());
  if (!tw) {
    delete w.data();
    throw Exception("not a thread window");
  }
  auto* holder = new TSavedThreadHolder(w, std::move(source));
  w->setWindowTitle(fromCp(holder->Source()->GetThreadTitle()));
  try {
    AddChild(w);
    tw->Init(holder->Source(), std::string());
  } catch (...) {
    if (w) {
      QWidget* sub = w->parentWidget();
      delete (qobject_cast<QMdiSubWindow*>(sub) ? sub : w.data());
    }
    throw;
  }
  return true;
}

void TForumClientForm::idmSettingsClick() {
  RunHook(ClientHooks().OpenSettings);
  fSilentClose = !_gConfirmExit;
}

void TForumClientForm::idmUpdateURLClick() {
  dialogs::FileRequest req;
  req.filter = std::string("Файлы настроек (*.ini)|*.ini|Все файлы (*.*)|*.*"_cp);
  req.fileMustExist = true;
  std::string file;
  if (!dialogs::Current().OpenFile(req, file)) return;
  m_Provider->UpdateURLList(file);
}

void TForumClientForm::idmOpenLinkClick() {
  std::string url;
  if (!dialogs::Current().InputQuery(std::string("Открыть по ссылке"_cp), std::string("URL темы или форума"_cp), url))
    return;
  url = rtl::Trim(url);  // a pasted link often brings blanks or a line break
  if (!url.empty()) OpenLink(url);
}

bool TForumClientForm::OpenLink(const std::string& sURL) {
  const TForumLink link = ParseForumLink(sURL, GetUrlSet(false).BaseURL);
  switch (link.kind) {
    case TForumLink::lkForum:
      DoOpenForumView(this, link.forumId, m_Provider->GetForumName(link.forumId));
      return true;
    case TForumLink::lkThread:
      // A thread not open yet opens at the post; an open one only moves to it.
      DoOpenThread(this, link.threadId, std::string(), link.postId, !IsThreadOpened(link.threadId));
      return true;
    case TForumLink::lkPost:
      TThreadFinder::Find(link.postId);
      return true;
    case TForumLink::lkNone:
      break;
  }
  return false;
}

// ------------------------------------------------------------------------- shut-down

void TForumClientForm::CloseSilently() {
  fSilentClose = true;
  fEndOfSession = true;
  if (!fClosed) close();
}

std::string TForumClientForm::UnsentTextsQuestion(const std::vector<TChildForm::TUnsentText>& texts) {
  std::string notes;
  TChildForm::TUnsentWhat all{false, false};
  for (const TChildForm::TUnsentText& t : texts) {
    notes += t.Note + "\r\n";
    all.Text = all.Text || t.What.Text;
    all.File = all.File || t.What.File;
  }
  const std::string loss = texts.size() == 1 ? texts[0].Loss
                                              : std::string("Эти "_cp) + std::string(WordsOf(all).Plural) +
                                                    std::string(" будут потеряны."_cp);
  return notes + std::string("Выйти из программы? "_cp) + loss;
}

bool TForumClientForm::FormCloseQuery() {
  if (fEndOfSession) return true;
  // Text the user wrote is not thrown away without a word, even with the exit question
  // switched off; one question serves all the windows that hold such text.
  std::vector<TChildForm::TUnsentText> unsent;
  for (QWidget* w : Children())
    if (auto* child = dynamic_cast<TChildForm*>(w))
      if (TChildForm::TUnsentText t = child->UnsentText(); !t.Note.empty()) unsent.push_back(std::move(t));
  if (!unsent.empty())
    return dialogs::MessageBox(UnsentTextsQuestion(unsent), dialogs::ApplicationTitle(),
                               dialogs::MB_YESNO | dialogs::MB_ICONQUESTION | dialogs::MB_DEFBUTTON2) == dialogs::IDYES;
  if (fSilentClose) return true;
  return dialogs::MessageBox(std::string("Вы уверены, что хотите выйти из программы?"_cp), dialogs::ApplicationTitle(),
                             dialogs::MB_YESNO | dialogs::MB_ICONQUESTION) == dialogs::IDYES;
}

bool TForumClientForm::FormClose() {
  if (!fSilentClose && !AuthStr.empty() && (fAuthState == asNone || fAuthState == asTempAuth) &&
      ClientHooks().Logout) {
    fAuthState = asLoggingOut;
    AuthStr.clear();
    bool running = false;
    guard::KeepInLog([&running] { running = ClientHooks().Logout(); }, "logout");
    if (!running) fAuthState = asNone;
  }
  if (fAuthState == asLoggingOut) return false;  // closes again when the logout has ended

  // From here the lists keep the windows open now, whatever closes afterwards.
  fShuttingDown = true;
  fTabImageTimer->stop();
  Timer1->stop();
  if (ClientHooks().StoreNews) guard::KeepInLog(ClientHooks().StoreNews, "news tree");
  if (ClientHooks().StopPrivateMessages) guard::KeepInLog(ClientHooks().StopPrivateMessages, "private messages");
  guard::KeepInLog([this] { SaveWindowLists(); }, "window lists");
  // The children close with their own close handling (thread windows save their threads).
  for (QMdiSubWindow* sub : fMdi->subWindowList()) {
    QPointer<QMdiSubWindow> s(sub);
    guard::KeepInLog([&s] { if (s) s->close(); }, "child close");
  }
  return true;
}

void TForumClientForm::closeEvent(QCloseEvent* e) {
  if (fClosed) {
    e->accept();
    return;
  }
  bool ok = false;
  guard::KeepInLog(
      [&] {
        ok = FormCloseQuery();
        if (ok && fAbortOnClose) m_Provider->MainHttp().Abort();
        ok = ok && FormClose();
      },
      "close");
  if (!ok) {
    fShuttingDown = false;
    e->ignore();
    return;
  }
  fClosed = true;
  TFlexForm::closeEvent(e);
  emit Closed();
}
