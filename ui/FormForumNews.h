#pragma once
// The news window: the forum's new posts as a tree forum -> thread -> post, filled by the
// provider's news update (through the news filter) on demand and by a timer, kept between
// runs in "NewsData.dat". One per run (ForumUpdateForm).
#include <QIcon>
#include <map>
#include <memory>
#include <string>

#include "engine/JoxProviderDM.h"
#include "platform/Timers.h"
#include "ui/ClientForm.h"
#include "ui/NewsTree.h"

class QAction;
class QMenu;
class QMenuBar;
class QTreeWidget;
class QTreeWidgetItem;
class THTTPTool;
class TWaitCursor;
class TUrlSet;

// A node of the tree by its ids: level 0 forum, 1 thread, 2 post, -1 nothing.
struct TNewsNodeRef {
  int level = -1;
  std::string forumId, threadId, postId;
};

// The web address of a node (empty for none).
std::string NewsNodeLink(const TUrlSet& urls, const TNewsNodeRef& ref);

class TForumUpdateForm : public TChildForm {
  Q_OBJECT
 public:
  explicit TForumUpdateForm(QWidget* owner = nullptr);
  ~TForumUpdateForm() override;

  // One news update; nothing while one runs or while the provider is offline. A failure is
  // told in a box when the user asked for the update, else in the status bar only.
  void PerformUpdate(bool userAsked = true);
  // Writes the tree when it has changes not yet stored, then retries the trees kept for
  // other members; once nothing is left unsaved, the news' time stamp is stored after them.
  // A failure is told once per file and the tree stays changed, for the next store to try.
  void Store();
  // Reads the file into the (empty) tree; a missing or damaged file adds nothing. A tree of
  // this file kept after a failed store comes back instead, still to be stored.
  void Load();
  // After a login: the tree goes to the file it was read from (kept for its member when that
  // fails), and the new user's own tree (from the home folder now in force) takes its place.
  void UserChanged();
  // The file the tree was read from and is written to.
  const std::string& FileName() const { return fFileName; }

  void SetOnOpenThread(TOpenThreadEvent handler) { FOnOpenThread = std::move(handler); }
  void SetOnOpenForum(TOpenForumEvent handler) { FOnOpenForum = std::move(handler); }

  bool Busy() const { return fBusy; }
  bool Modified() const { return fModified; }
  int FormStatus() const { return fBusy ? statSemiBusy : statReady; }
  const TNewsTree& Tree() const { return fTree; }
  QTreeWidget* TreeView() const { return Tree1; }
  bool AutoUpdateActive() const { return fTimer.Enabled(); }
  int AutoUpdateInterval() const { return fTimerInterval; }

  // ---- commands (on the selected node) ----
  TNewsNodeRef Selected() const;
  bool Select(const TNewsNodeRef& ref);
  void idmOpenClick();
  void idmMarkAsReadClick();
  void idmRemoveAllClick();
  void idmIgnoreClick();
  void idmStopClick();
  void N3Click();
  std::string GetCurrentLink() const;

  // The automatic update's tick.
  void TimerTick();

 protected:
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void CreateControls();
  void CreateMenus();
  void BeginDataUpdate();
  void EndDataUpdate();
  void UpdateTimer();
  void UpdateTaskBar();
  void OnUpdateRecieved(TRenewList* list);
  void OnUpdateError(int code);
  // Brings the widget in line with the tree (items are kept by id).
  void SyncTree();
  void MarkAsRead(const TNewsNodeRef& ref);
  QIcon Icon(int image, int stateImage);
  void SaveFilter();
  void SetUpTree();

  TOpenThreadEvent FOnOpenThread;
  TOpenForumEvent FOnOpenForum;
  bool fBusy = false;
  bool fUserAsked = false;  // of the update in flight
  std::unique_ptr<THTTPTool> fHttp;
  std::unique_ptr<TWaitCursor> fWait;
  TNewsFilter* fFilter = nullptr;  // the provider's
  bool fModified = false;
  TNewsTree fTree;
  std::string fFileName;
  std::unique_ptr<TRenewList> fUpdateList;  // the answer of the update in flight
  timers::TTimer fTimer;
  int fTimerInterval = 0;
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
  std::map<std::pair<int, int>, QIcon> fIcons;

  QTreeWidget* Tree1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
};

// The one news window (null before it is first opened and after it is closed).
extern TForumUpdateForm* ForumUpdateForm;

// Shows the news window (created on first use inside the main window) and brings it
// forward; then one update.
TForumUpdateForm* OpenNewsWindow();

// Makes the main window's news command and shut-down use this window.
void RegisterNewsWindow();

// Stores the news window's tree and the trees kept for other members (the shut-down's store).
void StoreNews();
// Drops the trees kept after failed stores (a new session of the tests).
void ForgetKeptNews();
