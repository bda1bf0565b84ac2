#pragma once
#include <QKeySequence>
// The main window: a frame whose reading windows (forum list, forum views, thread views,
// news, history, search, private messages) live inside it as children, with a tab bar over
// them, the main menu, the status bar, the tray icon and the private-message timer. It owns
// the registries of open forum and thread windows and their lists "Forums.rcn" and
// "Threads.rcn", reopens the windows of the last run and shuts the program down in order.
#include <QIcon>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/NewsFilter.h"  // TCaseLess
#include "platform/Messages.h"
#include "ui/FlexForm.h"

class QAction;
class QLabel;
class QMainWindow;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QStatusBar;
class QTabBar;
class QTimer;
class TJOXProvider;
class TThreadDataSource;
namespace tray {
class TTrayIcon;
}
namespace single_instance {
class TSingleInstance;
}

enum TAuthState { asNone = 0, asTempAuth = 1, asPermanentAuth = 2, asLoggingOut = 3 };

using TOpenThreadEvent = std::function<void(QObject* Sender, const std::string& sId, const std::string& sName,
                                            const std::string& sPostID, bool bNeedUpdate)>;
using TOpenForumEvent =
    std::function<void(QObject* Sender, const std::string& sId, const std::string& sForumName)>;

// A child window that answers window messages (CM_GETFORMSTATUS for its tab's icon,
// CM_USERDATALOADED passed on by the main window) through a handle of its own.
class IChildWindow {
 public:
  virtual ~IChildWindow() = default;
  virtual HWND Handle() const = 0;
};

// What the main window needs of a thread window.
class IThreadWindow {
 public:
  virtual ~IThreadWindow() = default;
  virtual std::string ThreadId() const = 0;
  // Binds the window to its thread and shows the post (empty: where the reader left off).
  virtual void Init(TThreadDataSource* source, const std::string& sPostID) = 0;
  // Reloads from the server and goes to the post.
  virtual void UpdateContent(const std::string& sPostID) = 0;
  virtual void GoToPost(const std::string& sPostID) = 0;
};

// What the main window needs of a forum window.
class IForumWindow {
 public:
  virtual ~IForumWindow() = default;
  virtual std::string ForumID() const = 0;
  virtual void SetForumID(const std::string& sId) = 0;
  virtual void SetOnOpenThread(TOpenThreadEvent handler) = 0;
  virtual void UpdateData() = 0;
};

class QMenuBar;
class QTreeWidget;
class QVBoxLayout;

// What a window's unsent work holds: typed text, a chosen file, or both.
struct TUnsentWhat {
  bool Text = true;
  bool File = false;
};

// The usual base of a child window: a form with a registered handle whose messages go to
// WndProc.
class TChildForm : public TFlexForm, public IChildWindow {
  Q_OBJECT
 public:
  explicit TChildForm(QWidget* owner = nullptr);
  ~TChildForm() override;
  HWND Handle() const override { return fHandle; }
  // A command of the window's own menus by its name; nullptr when there is none.
  QAction* MenuItem(const char* name) const;

  // Text typed here and never sent, as the questions before it is thrown away name it (cp1251):
  // Note, a line for each text ("Тема «...» не отправлена."), Loss, what goes ("Текст темы будет
  // потерян."). An empty Note: closing loses nothing.
  using TUnsentWhat = ::TUnsentWhat;
  struct TUnsentText {
    std::string Note;
    std::string Loss;
    std::string Caption;  // the caption while it is held ("kate: сообщение не отправлено")
    bool UnderWay = false;  // handed to the forum, its answer not in yet
    TUnsentWhat What;
  };
  // A question's last words for what of each text goes, "of" naming the text ("ответа"):
  // "Текст ответа будет потерян.", "Вложение ответа будет потеряно.", "Текст правки и вложение
  // ответа будут потеряны."
  struct TLossPart {
    std::string_view Of;
    TUnsentWhat What;
  };
  static std::string LossText(const std::vector<TLossPart>& parts);
  virtual TUnsentText UnsentText() const { return {}; }
  // The question before closing a window that holds such text.
  static std::string CloseQuestion(const TUnsentText& t);

  // Such text is the member's who was logged in while it was typed. While another member is
  // logged in the window keeps all of it out of sight (its UnsentArea gives way to a note that
  // says whose it is; a caption made of the text gives way to a neutral one) and no command
  // sends or changes it; his next login brings it back as it was.
  bool TextHeld() const { return fHeld; }
  // The note shown in place of the text while it is held (null before the first hold).
  QLabel* HeldNote() const { return fHeldNote; }
  // The note, and the caption of a window whose text is held, for nick (cp1251).
  static std::string HeldTextNote(std::string_view nick, TUnsentWhat what = {});
  static std::string HeldTextCaption(std::string_view nick);
  // A window's unsent text as the questions and the held caption name it: by its member and
  // what it is, never by what it says (what "Сообщение", notSent "не отправлено", loss the
  // question's last words, where e.g. the thread).
  TUnsentText NameUnsent(std::string_view what, std::string_view notSent, std::string_view loss,
                         std::string_view where = {}, TUnsentWhat holds = {}) const;
  // Called first by a command that would send or change the text: while it is held the user is
  // told whose it is, and the answer is true (the command does nothing).
  bool RefuseHeldText();
  // The member whose text the window holds: the one logged in while it could be typed (cp1251).
  const std::string& TextOwnerId() const { return fTextOwnerId; }
  const std::string& TextOwnerNick() const { return fTextOwnerNick; }
  // Asked where the window's text is handed to the forum, whatever command led there: true
  // while its member is the one logged in; otherwise the user is told whose it is.
  bool MayHandOverText();
  // What the window holds unsent has changed (a send began, went out or failed): held text is
  // named anew, and with nothing of its member left unsent the window is the logged-in
  // member's again.
  void UnsentTextChanged();
  // A text that went out as its member's (id, nick), named by him when he is not the one logged
  // in now: "Ответ пользователя kate отправлен." (what "Ответ", done "отправлен"); else
  // "Ответ отправлен."
  static std::string WentOutText(std::string_view what, std::string_view id, std::string_view nick,
                                 std::string_view done, std::string_view where = {});
  // The box of a send that failed with error (cp1251): when the text was another member's than
  // the one logged in now, led by what was not done and whose, as WentOutText names it ("Ответ
  // пользователя kate не отправлен.").
  static std::string SendFailedText(std::string_view error, std::string_view what, std::string_view id,
                                    std::string_view nick, std::string_view done, std::string_view where = {});

 protected:
  // Whether the window may close: with unsent text it asks first ("Нет", the default, keeps
  // it), unless the program is closing (it asked once for all its windows, or the session ends).
  bool MayClose();
  // A close the user refuses at that question is ignored.
  void closeEvent(QCloseEvent* e) override;
  // Answers 0 for every message it does not know.
  virtual LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam);
  // Another member has logged in (or out): what the window holds of the member before is his.
  // Called after unsent text has been held or given back.
  virtual void MemberChanged() {}
  // The window passes to the member logged in with nothing of the one before unsent: what was
  // his and is not typed text (an edit of his post left as it was) ends.
  virtual void TextOwnerLeft() {}
  // The widget that holds the unsent text, hidden while it is held; null: the window holds none.
  virtual QWidget* UnsentArea() const { return nullptr; }
  // A page that fills the window (under its menu bar): for a window whose every field is its
  // unsent text, to be its UnsentArea.
  QWidget* NewUnsentPage(const QString& objectName);
  // Whether the caption is made of what was typed or answered (a subject, a recipient).
  virtual bool CaptionShowsText() const { return true; }
  // The text has gone out of sight (false) or is back (true): what shows it outside UnsentArea
  // (a page of the message answered) is emptied or filled again.
  virtual void UnsentTextShown(bool) {}
  void changeEvent(QEvent* e) override;
  // Adds a named command to one of the window's menus; a shortcut works anywhere in the window.
  QAction* AddItem(QMenu* menu, const char* name, std::string_view caption, const QKeySequence& key = {},
                   bool enabled = true);
  // The window's layout, edge to edge, with fMenuBar on top: what each child window is built in.
  QVBoxLayout* MenuBarLayout();
  // A flat list's selected row (-1 when none is selected), and selecting a row, made current
  // and scrolled to; an index outside the list does nothing.
  static int SelectedTopRow(const QTreeWidget* list);
  static void SelectTopRow(QTreeWidget* list, int row);

  std::map<std::string, QAction*> fItems;
  QMenuBar* fMenuBar = nullptr;

 private:
  void TakeMemberChange();
  void TakeOwner();  // the window is the logged-in member's
  void HoldText(bool hold);
  QString HeldCaption() const;
  // What the window says in place of its held text: whose it is, or, while it is on its way
  // (it will not wait for its member), that it is being sent.
  std::string HeldNoteText() const;
  void FocusText(QWidget* area);
  bool InFront() const;  // the active window of the frame, or a window of its own
  void FocusMoved(QWidget* now);

  HWND fHandle = 0;
  int fMemberListener = 0;
  // Whose unsent text the window holds: the member logged in while it could be typed.
  std::string fTextOwnerId;
  std::string fTextOwnerNick;
  bool fHeld = false;
  QLabel* fHeldNote = nullptr;
  QString fHeldCaption;  // the caption the window had, back with the text
  bool fFocusTextOnReturn = false;  // the text is back: its editor takes the next focus here
  QMetaObject::Connection fFocusWatch;
};

// The windows of other units that the main window creates, and the steps of its start-up
// and shut-down that those units fill in. An empty entry leaves its command disabled or its
// step out.
struct TClientHooks {
  // A new thread window (implements IThreadWindow), owned by `owner`, not yet shown.
  std::function<QWidget*(QWidget* owner)> NewThreadView;
  // A new forum window (implements IForumWindow), owned by `owner`, not yet shown.
  std::function<QWidget*(QWidget* owner)> NewForumView;
  // The private-message timer's tick: download the news of the message folders.
  std::function<void()> CheckPrivateMessages;
  // The command-line word "convert": the image-cache pass, shown modally.
  std::function<void()> ConvertCache;
  // Start-up commands run when the settings ask for them (news window, forum list).
  std::function<void()> OpenNews;
  std::function<void()> OpenForumList;
  // At shut-down: the news window stores its tree.
  std::function<void()> StoreNews;
  // At shut-down, silent or not: the private-message job stops; what it fetched is saved.
  std::function<void()> StopPrivateMessages;
  // At a close that is not silent, for a login that was not remembered: ends the session
  // with the server. True while the logout runs (the close is refused until it ends; the
  // logout closes the main window again afterwards).
  std::function<bool()> Logout;
  // Whether the system has a connection (tests replace it).
  std::function<bool()> IsOnline;
  // The login command: shows the login window and takes its outcome into the main window
  // (user panel, user, login state).
  std::function<void()> Login;
  // The windows behind the main menu's items.
  std::function<void()> OpenSettings;         // settings dialog, modal
  std::function<void()> OpenHistory;          // the one history window
  std::function<void()> OpenPostHistory;      // the one post-history window
  std::function<void()> SearchCache;          // a new cache-search window
  std::function<void()> OpenPrivateMessages;  // the private-message box
  std::function<void()> About;                // about box, modal
  // The profile window of a forum member, by nick.
  std::function<void(const std::string& sNick)> ShowUser;
};
TClientHooks& ClientHooks();

class TForumClientForm : public TFlexForm {
  Q_OBJECT
 public:
  // args: the command-line words after the program name.
  explicit TForumClientForm(const std::vector<std::string>& args, QWidget* owner = nullptr);
  ~TForumClientForm() override;

  // ---- the registries ----
  void DoOpenForumView(QObject* Sender, const std::string& sId, const std::string& sForumName);
  // The forum list has been read: a forum window opened before without its forum's name takes it.
  void TakeForumNames();
  void DoOpenThread(QObject* Sender, const std::string& sId, const std::string& sName, const std::string& sPostID,
                    bool bNeedUpdate);
  bool IsThreadOpened(const std::string& sId) const { return fOpenThreads.count(sId) != 0; }
  bool IsForumOpened(const std::string& sId) const { return fOpenForums.count(sId) != 0; }
  QWidget* ThreadWindow(const std::string& sId) const;
  QWidget* ForumWindow(const std::string& sId) const;
  std::vector<std::string> OpenThreadIds() const;
  std::vector<std::string> OpenForumIds() const;
  // Writes "Threads.rcn" and "Forums.rcn" from the registries.
  void SaveWindowLists();

  // ---- commands ----
  // Opens what a forum link points to (a forum, a thread at a post, or the thread of a post);
  // true when it started something. A link outside the forum is ignored.
  bool OpenLink(const std::string& sURL);
  // The login command (also a double click on the user panel).
  void LoginCommand();
  // The value of the cookie "pass_hash" in AuthStr.
  static std::string GetPassHash();
  // The posting key of the forum's forms: md5 of "e-mail&pass hash&registration date", the
  // e-mail in lower case.
  static std::string CalcAuthKey(std::string_view sEmail, std::string_view sPassHash, std::string_view sRegDate);
  // Takes the key for this run and keeps it in the personal settings.
  void SaveAuthKey(const std::string& key);
  // Opens a thread saved to a file, read-only, outside the registry of open threads. False
  // (after telling the user) when the file cannot be read.
  bool OpenSavedThread(const std::string& sFileName);

  // ---- child windows and the tab bar ----
  // Puts a window into the frame as a child (a tab is added) and shows it.
  QMdiSubWindow* AddChild(QWidget* w);
  std::vector<QWidget*> Children() const;  // the frame's children, in tab order
  QWidget* ActiveChild() const;
  void ActivateChild(QWidget* w);
  QWidget* FindByClass(const char* className) const;
  QWidget* TabWindow(int index) const;
  // "s" when it has at most 17 characters, else its first 17 followed by "...".
  static std::string MakeBtnTitle(std::string_view s);
  void UpdateTaskBar();
  // The active child's own menu bar shows in the main menu, between "Полезные окна" and
  // "Справка"; the children's bars themselves stay hidden.
  void MergeChildMenu();
  // The image of a tab from its window's answer to CM_GETFORMSTATUS: 0 busy, 2 semi-busy,
  // 1 ready, -1 none.
  int TabImageIndex(int index) const;
  void RefreshTabImages();
  // Closes the window of the selected tab (double click, middle button, pop-up item).
  void CloseSelectedTab();

  // ---- status, timers, state ----
  void SetStatusMsg(const std::string& s);
  // Any of the three panels (cp1251).
  void SetStatusPanel(int panel, const std::string& s);
  std::string StatusPanelText(int panel) const;
  void UpdatePMTimer();
  bool PMTimerActive() const;
  int PMTimerInterval() const;
  TAuthState AuthState() const { return fAuthState; }
  void SetAuthState(TAuthState s) { fAuthState = s; }
  bool SilentClose() const { return fSilentClose; }
  void SetSilentClose(bool value) { fSilentClose = value; }
  bool ConvertCacheRequested() const { return m_bConvertCache; }
  bool IconInTray() const { return fIconInTray; }
  // Closes without a question and without logout (end of session, SIGTERM).
  void CloseSilently();
  // The program is closing: its children close without questions of their own.
  bool ShuttingDown() const { return fShuttingDown; }
  // The one question at leaving the program while windows hold text that was never sent (cp1251).
  static std::string UnsentTextsQuestion(const std::vector<TChildForm::TUnsentText>& texts);
  // Reopens the windows of the last run (runs at the first showing).
  void InitUserSettings();

  // The main menu's items by name ("idmExit", ...).
  QAction* MenuItem(const char* name) const;
  // Enables each item whose window exists (its hook is set) and, for the items that need the
  // server, only while online. Runs at showing and whenever a menu is about to open.
  void UpdateMenuState();
  QMainWindow* Frame() const { return fFrame; }
  QMdiArea* MdiArea() const { return fMdi; }
  QTabBar* TabBar() const { return TabControl1; }
  QStatusBar* StatusBar() const { return StatusBar1; }
  HWND Handle() const { return fHandle; }

  // The value of a cookie in a login text of "name=value" lines or "; " pairs.
  static std::string ExtractCookieValue(std::string_view sName, std::string_view sCookies);
  static QIcon AppIcon();

 signals:
  // The main window has closed for good: the program ends.
  void Closed();
  // A child window became the active one inside the main window.
  void ChildActivated(QWidget* child);

 protected:
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void KeyboardBack() override;

 private:
  struct TOpenEntry {
    QWidget* key = nullptr;  // identity, still valid while the window is being destroyed
    QPointer<QWidget> window;
  };
  using TRegistry = std::map<std::string, TOpenEntry, TCaseLess>;

  void ProcessCommandLine(const std::vector<std::string>& args);
  void CreateMenu();
  void CreateStatusBar();
  QAction* AddItem(QMenu* menu, const char* name, std::string_view caption, const QKeySequence& key = {});
  void RestoreLogin();
  void UpdateTrayIcon(bool bShow);
  void RestoreFromTray();
  void Timer1Timer();
  void ChildDestroyed(QWidget* w);
  void AddMDIChild(QWidget* w);
  void DeleteMDIChild(QWidget* w);
  void TabControl1Change(int index);
  void SaveList(const char* file, const TRegistry& reg);
  bool FormCloseQuery();
  bool FormClose();
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam);
  void CMUserDataLoaded(UINT msg, WPARAM wParam, LPARAM lParam);
  void CMPMListUpdated(WPARAM wParam);
  void idmWorkOfflineClick();
  void idmNewPMMsgClick();
  void ConnectCommands();
  void RunHook(const std::function<void()>& hook);
  void idmEnterClick();
  void idmAuthKeyClick();
  void idmCalcAuthKeyClick();
  void idmFindUserClick();
  void idmOpemThreadClick();
  void idmSettingsClick();
  void idmUpdateURLClick();
  void idmOpenLinkClick();

  TJOXProvider* m_Provider = nullptr;
  TRegistry fOpenForums;
  TRegistry fOpenThreads;
  TAuthState fAuthState = asNone;
  bool m_bConvertCache = false;
  bool m_bFirstStart = true;
  bool fIconInTray = false;
  bool fSilentClose = false;
  bool fEndOfSession = false;  // CloseSilently: nothing may stop the close
  bool fShuttingDown = false;  // the registries keep their files from here on
  bool fClosed = false;
  bool fUpdatingTabs = false;
  HWND fHandle = 0;

  QMainWindow* fFrame = nullptr;
  QMdiArea* fMdi = nullptr;
  // For each child frame, the frame that was in front before it came forward: it comes back
  // when the child closes (the message box after a message sent from it).
  std::map<QMdiSubWindow*, QPointer<QMdiSubWindow>> fCameFrom;
  QPointer<QMdiSubWindow> fFront;
  int fPMUserListener = 0;  // hides the new-messages item when the member changes
  QMdiSubWindow* CameFrom(QMdiSubWindow* sub) const;
  // A child minimised or restored: keeps a maximised frame maximised, a restored child inside.
  void ChildStateChanged(QMdiSubWindow* sub, Qt::WindowStates was, Qt::WindowStates now);
  // The field of each child frame that had the keyboard last: as a maximised frame goes behind
  // another, the area moves its keyboard on to the next field, and it comes back there.
  std::map<QMdiSubWindow*, QPointer<QWidget>> fChildFocus;
  QPointer<QMdiSubWindow> fActivating;  // the area is choosing its field: not the user's
  QMdiSubWindow* FrameOf(QWidget* w) const;
  void ChildFocusMoved(QWidget* old, QWidget* now);
  void GiveBackFocus(QMdiSubWindow* sub);
  QWidget* RememberedField(QMdiSubWindow* sub) const;
  QTabBar* TabControl1 = nullptr;
  std::vector<QWidget*> fTabWindows;  // the window of each tab
  QStatusBar* StatusBar1 = nullptr;
  QLabel* fPanels[3] = {nullptr, nullptr, nullptr};
  bool fAbortOnClose = false;  // "Завершить работу": the main tool's request ends with a close
  QTimer* Timer1 = nullptr;
  QTimer* fTabImageTimer = nullptr;
  QMenu* TabPopupMenu = nullptr;
  QIcon ThreadStateImages[3];
  std::unique_ptr<tray::TTrayIcon> fTray;
  QMenu* fHelpMenu = nullptr;
  std::vector<QPointer<QAction>> fMergedActions;
  // Items that UpdateMenuState turned off; it turns on no others (a command may hold its
  // own item off while it runs).
  std::set<std::string> fHeldOff;
};

// The one main window (null before it is created and after it is freed).
extern TForumClientForm* ForumClientForm;

// The text of a failed request of a window: the network error of that code ("Запрос прерван."
// for 0).
std::string RequestErrorText(int code);
// Tells that a request failed. The status bar shows it in place of the request's last status
// ("Задание выполнено"); a request the user asked for tells it in a box as well, one box when
// several windows fail together.
void TellRequestError(const std::string& text, bool userAsked);
// Tells that a request ended well: "Задание выполнено" takes the place of an error told before.
void TellRequestDone();

// Program start, before anything is written to the program folder: true when this start is
// the program of its display and its folder and goes on. False when it must end: the program
// already running on this display was brought forward, or the folder is in use by a program
// on another display or in another session, or cannot be held at all; the user is told the
// last two.
bool StartAsOnlyProgram(single_instance::TSingleInstance& instance);
