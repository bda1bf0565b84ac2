#pragma once
// The window that reads one thread: a list of post headers on the left (a window of rows
// over all posts, with its own scroll bar, step buttons and pages), the selected post as an
// HTML page on the right. Server work goes through the thread's data source; the window
// queues its own requests in six slots drained by a timer, one per tick while the source
// is idle, and fetches the rest of the thread behind the reader (read-ahead).
#include <QIcon>
#include <QPointer>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/JOXTypes.h"
#include "platform/Timers.h"
#include "ui/ClientForm.h"
#include "ui/ListTools.h"
#include "ui/ReplyPane.h"
#include "ui/ThreadJobs.h"

class QAction;
class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QMenuBar;
class QScrollBar;
class QSplitter;
class QTabBar;
class QToolButton;
class THtmlPane;
class TPostData;
class TThreadDataSource;
class TImageLoader;
class TPostPageView;
class TWaitCursor;

class TThreadViewForm : public TChildForm, public IThreadWindow, private IReplyHost {
  Q_OBJECT
 public:
  explicit TThreadViewForm(QWidget* owner = nullptr);
  ~TThreadViewForm() override;

  // ---- IThreadWindow ----
  std::string ThreadId() const override { return fThreadID; }
  void Init(TThreadDataSource* source, const std::string& sPostID) override;
  void UpdateContent(const std::string& sPostID) override;
  void GoToPost(const std::string& sPostID) override;
  // What was never sent, named by the window's title: the edit, the reply set aside under it,
  // or both, each on a line of its own.
  TUnsentText UnsentText() const override;

  void UpdateThread(const std::string& sPostID);

  // ---- job queue ----
  void RequestTask(TTaskEnum t);
  void SetTaskStatus(TTaskEnum t, TJobStatus s);
  void ResetJobQueue(bool bAll);
  bool IsLoading() const { return fJobQueue.IsLoading(); }
  TJobStatus TaskStatus(TTaskEnum t) const { return fJobQueue.Status(t); }
  bool WaitTimerEnabled() const { return WaitTimer.Enabled(); }
  void WaitTimerTimer();

  // ---- read-ahead ----
  void CheckToReadAhead(int start);
  void ReadAheadTimerTimer();
  void SetReadAheadState(TReadAheadState s);
  TReadAheadState ReadAheadState() const { return fReadAheadState; }
  int ItemToLoad() const { return fItemToLoad; }

  // ---- the list ----
  void UpdateListToShow(int iPostIndex, bool bSelect);
  void SelectAndShowItem(int row);
  void UpdateScrollBarMax();
  void UpdatePages();
  void CalcMaxItems();
  void ScrollBar1Scroll(int pos);
  void ListWheel(int wheelDelta);
  void ChangeListSelection(bool bNext);
  void ListMovePage(bool bUp);
  void GoFirst();
  void GoLast();
  void PageSelected(int page);

  // ---- queries ----
  TPostData* GetCurPost();
  std::string GetCurPostId();
  int SelPostIndex() const;
  int FormStatus() const;
  const TJOXDataSet* DataSet() const { return fDataSet.get(); }
  TThreadDataSource* DataSource() const { return FThreadDataSource; }

  // ---- commands ----
  void Stop();
  void Refresh();           // "Обновить"
  void ReloadFromSelected();  // "Перечитать все начиная с выбранного"
  void RereadPost();        // "Прочитать пост заново"

  // Controls by their names (tests, the main window).
  QListWidget* ListView() const { return ListView1; }
  QScrollBar* ScrollBar() const { return ScrollBar1; }
  QComboBox* Pages() const { return cbPages; }
  THtmlPane* HtmlView() const { return htmlView; }
  // The page the viewer was last given.
  const std::string& ShownPage() const { return fShownPage; }
  TImageLoader* ImageLoader() const { return fImgLoader.get(); }
  TPostPageView* PostPage() const { return fPostPage.get(); }
  TReplyPane* ReplyPane() const { return fReplyPane; }
  QSplitter* ReplySplitter() const { return Splitter2; }
  // The post page never gets less than this.
  static constexpr int kMinPostPageHeight = 60;

  // The job timer's period; tests shorten it.
  static int JobTimerInterval;
  // How long after read-ahead completes the thread file is written (the window's close
  // writes it at once). Keeps the save of a big thread off the way to the first paint.
  static int SaveDelay;
  bool SavePending() const { return SaveTimer.Enabled(); }

  // ---- thread tools: find, marks, copies, poll and meeting pages, link and author
  // commands (FormThreadViewTools.cpp) ----
  void idmSearchClick();      // "Искать..."
  void idmSearchNextClick();  // "Искать далее"
  // The find dialog when no pattern is set, then the scan from startItem (-1: none).
  void FindInThread(int startItem);
  void ToggleMark();  // "Отметить сообщение"
  void GoToMark(bool bNext);
  void ClearAllMarks();
  bool PostIsMarked(int index);
  void LoadMarkList();
  void SaveMarkList();
  const TIntList& MarkedList() const { return fMarkedList; }
  void idmForPrintClick();
  void idmSaveAsClick();
  void idmViewPollClick();
  void idmViewMeetingClick();
  void idmSubmitMeetingClick();
  void CMPollResult(TPollData* data);
  void CMMeetingData(TMeetingData* data);
  // Shows the tab switch with the second tab for TAB_POLL or TAB_MEETING.
  void UpdateTabViewSwitch(int kind);
  void TabViewSwitchChange(int tab);
  void CallModerator();        // "Сообщить модератору (через броузер)"
  void CopyThreadRef();        // "Копировать ссылку на тему"
  void CopyPostRef();          // "Копировать ссылку на пост"
  void ShowProfileInBrowser();  // "Показать профиль в броузере"
  void ShowAuthorProfile();    // "Показать профиль"
  void WriteAuthorMessage();   // "Отправить приватное сообщение"
  void RefreshAuthor();        // "Обновить данные об авторе"
  void SetAuthorFavourite(bool value);
  void SetAuthorIgnored(bool value);
  void SetThreadFavourite(bool value);
  void SetThreadIgnored(bool value);
  // Check marks and availability of the thread tools' commands.
  void UpdateMenuItems();
  QTabBar* TabSwitch() const { return TabViewSwitch; }
  // The clock of the meeting list's re-fetch rule; tests replace it.
  static std::function<TDateTime()> NowFn;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void CreateControls();
  void CreateMenus();
  QAction* AddKey(const QKeySequence& key, std::function<void()> fn);

  void BeginLoad();
  void EndLoad();
  void UpdateButtons();
  void RefreshTabImage();

  // Data source events.
  void OnContentUpdated(TThreadDataSource* Sender);
  void OnPostLoaded(TThreadDataSource* Sender, TPostData* newItem, int index);
  void OnInternetError(TThreadDataSource* Sender, int iCode);

  void ListView1SelectItem(int row);
  void SetPostData(TPostData* post, bool bPreserve);
  std::string MakePage(const TPostData& post);
  void RequestImageInAdvance(const TPostData& item);
  void CheckThreadImages();
  // The thread tools (FormThreadViewTools.cpp).
  void CreateToolMenus();
  void ShowToolPage(const std::string& html);
  void PreparePopup();
  // A post's state as read-ahead sees it: one it gave up on counts as on its way.
  TLoadState ReadAheadStateOf(int index);
  void SetThreadDescription(const std::string& s);
  // A window opened without a caption takes the thread's title, its first post's, however it
  // was opened; until that post is known, the title of the post shown stands in.
  void TakeThreadTitle(const TPostData* shown);
  void SetRowImage(QListWidgetItem* item, int index);
  void SetItemImages(QListWidgetItem* item, int image, int second);
  QIcon RowIcon(int image, int second);
  void ListView1Resize();
  void ReselectCurSel();
  void UpdateTabViewSwitch();
  void OpenInBrowser();
  void OpenParentForum();
  void ToggleShowEditor();  // "Показать редактор ответов"
  void MemberChanged() override;
  void DropJobsOfMemberBefore();
  QWidget* UnsentArea() const override;
  // The caption is the thread's, not the reply's.
  bool CaptionShowsText() const override { return false; }
  // The window is the main window's active child (or stands alone).
  bool IsFrontChild() const;
  // The data source's requests show their progress in the status bar, or stop doing so.
  void InstallStatusCallback(bool install);
  // Splitter2 gives the reply pane its stored height, as far as the post page keeps its least.
  void ApplyReplyHeight();

  // ---- IReplyHost ----
  TThreadDataSource* ReplyDataSource() override { return FThreadDataSource; }
  TPostData* ReplyCurrentPost() override { return GetCurPost(); }
  std::string ReplyViewerSelection() override;
  void ReplyRequestSend() override { SetTaskStatus(teSendReply, jsRequired); }
  void ReplySendEnded() override { SetTaskStatus(teSendReply, jsNotRequired); }
  // The refresh after a send, unless another member has logged in since it went.
  void ReplyUpdateThread(const std::string& sPostID) override;
  void ReplyEditMarkChanged(const std::string& sPostID, bool editing) override;
  bool ReplyRefuseHeld() override { return RefuseHeldText(); }
  // Names the edit as the close question does.
  std::string ReplyLeaveEditQuestion() override;
  reply::TMember ReplyTextOwner() override { return {TextOwnerId(), TextOwnerNick()}; }
  bool ReplyMayHandOver() override { return MayHandOverText(); }
  void ReplyUnsentChanged() override { UnsentTextChanged(); }
  void TextOwnerLeft() override;
  // The edit alone, and where the texts are ("в теме «…»").
  TUnsentText UnsentEdit() const;
  std::string UnsentWhere() const;

  TThreadDataSource* FThreadDataSource = nullptr;  // the provider's
  QPointer<TForumClientForm> fMain;               // the frame, when inside one
  std::string fThreadID;
  std::string fCurPostId;
  int fPointedItem = -1;
  std::unique_ptr<TWaitCursor> fWait;
  std::unique_ptr<TImageLoader> fImgLoader;
  std::unique_ptr<TPostPageView> fPostPage;  // links, pop-up menu and font of the viewer
  int fItemToLoad = 0;
  int fLastReadAheadStart = -1;  // where the last read-ahead block began
  std::set<std::string> fNoTextIds;  // posts read-ahead gave up on: their text never came
  TReadAheadState fReadAheadState = raSuspended;
  bool fLockpostUpdate = false;
  TJobQueue fJobQueue;
  bool fShowEditor = false;
  std::unique_ptr<TJOXDataSet> fDataSet;
  timers::TTimer WaitTimer;
  timers::TTimer SaveTimer;  // the save after read-ahead completed
  bool fSelecting = false;  // rows are being refilled: no selection handling
  int fListAnchor = -1;        // the first row's post as last chosen, not by a resize
  bool fResizingList = false;
  bool fClosing = false;
  bool fStandInCaption = false;  // the caption is a post's title, not yet the thread's
  std::string fShownPage;
  std::map<std::pair<int, int>, QIcon> fIcons;
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
  TIntList fMarkedList;  // marked post indexes
  std::string fFindStr;      // text pattern
  std::string fFindNickStr;  // author pattern
  bool fLookForward = true;
  int fSearchParams = 0;
  int fWantedToolPage = 0;  // TAB_POLL or TAB_MEETING asked for from the menu, until it arrives
  std::string fMemberHome;  // the home folder of the member whose marks and last reply are held
  unsigned fMemberEpoch = 0;  // counts the logins of other members while the window is open
  unsigned fSendEpoch = 0;    // fMemberEpoch when the send under way was started

  QWidget* ListPanel = nullptr;
  QListWidget* ListView1 = nullptr;
  QScrollBar* ScrollBar1 = nullptr;
  QToolButton* btnFirst = nullptr;
  QToolButton* btnPrev = nullptr;
  QToolButton* btnNext = nullptr;
  QToolButton* btnLast = nullptr;
  QComboBox* cbPages = nullptr;
  QWidget* PanelDescription = nullptr;
  QLabel* lDescription = nullptr;
  QTabBar* TabViewSwitch = nullptr;
  THtmlPane* htmlView = nullptr;
  QWidget* ReplyPanel = nullptr;
  TReplyPane* fReplyPane = nullptr;  // the ReplyPanel
  QSplitter* Splitter1 = nullptr;
  QSplitter* Splitter2 = nullptr;  // post page | reply pane
  bool fReplyHeightApplied = false;
  QMenu* ListPopup = nullptr;
};

// Makes the main window create its thread windows as TThreadViewForm.
void RegisterThreadView();
