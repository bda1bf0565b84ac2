/*
 * Shows the news of the forums as a three-level tree (forums, threads, posts) held in a TNewsTree,
 * fetches new news through the global provider and stores the tree to a file per member. An update
 * runs PerformUpdate, then BeginDataUpdate, then the provider's callback (OnUpdateRecieved or
 * OnUpdateError), which ends with EndDataUpdate; received news is merged with List2Tree, mirrored
 * into the widget by SyncTree and stored at once. Trees whose store failed wait in the
 * process-wide KeptTrees map, and the update time stamp is saved only once none is left. Callbacks
 * hold a weak pointer to fAlive, so one arriving after the window is gone does nothing.
 */
#include "ui/FormForumNews.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <climits>
#include <functional>
#include <set>
#include <vector>

#include "engine/FileUtil.h"
#include "engine/HTTPTools.h"
#include "engine/JOXGlobals.h"
#include "engine/NewsFilter.h"
#include "platform/Cp1251.h"
#include "platform/Dispatch.h"
#include "platform/Exceptions.h"
#include "platform/Rtl.h"
#include "platform/Stream.h"
#include "platform/qt/QtText.h"
#include "platform/qt/Shell.h"
#include "ui/Dialogs.h"
#include "ui/WaitUtil.h"

// The single news window: set by the constructor, cleared by the destructor only while it still
// points to that window.
TForumUpdateForm* ForumUpdateForm = nullptr;

using namespace news;

namespace {

// The id an item stands for (forum, thread or post id by its depth).
constexpr int kIdRole = Qt::UserRole;

// An item with no id data gives an empty string; the id is read back byte for byte, with no text
// conversion.
std::string ItemId(const QTreeWidgetItem* item) {
  const QByteArray b = item->data(0, kIdRole).toByteArray();
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// Stored as raw bytes so that ItemId returns exactly the string given here.
void SetItemId(QTreeWidgetItem* item, const std::string& id) {
  item->setData(0, kIdRole, QByteArray(id.data(), static_cast<qsizetype>(id.size())));
}

// Makes parent's children stand for `ids` in that order: items of ids no longer there go,
// items already there are kept (with their expansion and selection), new ones are made.
// fill(item, index, isNew) sets each item up.
void SyncChildren(QTreeWidgetItem* parent, const std::vector<std::string>& ids,
                  const std::function<void(QTreeWidgetItem*, std::size_t, bool)>& fill) {
  // A set for quick lookup; the first pass walks backwards so that taking a child does not shift
  // the rows still to be checked.
  const std::set<std::string> wanted(ids.begin(), ids.end());
  for (int i = parent->childCount() - 1; i >= 0; --i)
    if (!wanted.count(ItemId(parent->child(i)))) delete parent->takeChild(i);
  // Example: children [a, b, c] and ids [c, a, d]. The first pass deletes b, leaving [a, c]; at
  // row 0, a is not c, so c is found at row 1 and moved to row 0, giving [c, a]; row 1 already
  // holds a; d is not found and is made at row 2. fill runs for all three, with isNew true only
  // for d.
  for (std::size_t idx = 0; idx < ids.size(); ++idx) {
    const int row = static_cast<int>(idx);
    QTreeWidgetItem* item = row < parent->childCount() ? parent->child(row) : nullptr;
    bool isNew = false;
    // Rows before `row` are already in place, so the search for a match starts after it.
    if (!item || ItemId(item) != ids[idx]) {
      int found = -1;
      for (int j = row + 1; j < parent->childCount(); ++j)
        if (ItemId(parent->child(j)) == ids[idx]) {
          found = j;
          break;
        }
      if (found >= 0) {
        item = parent->takeChild(found);
      } else {
        item = new QTreeWidgetItem;
        SetItemId(item, ids[idx]);
        isNew = true;
      }
      parent->insertChild(row, item);
    }
    fill(item, idx, isNew);
  }
}

// Draws one 16x16 image for an image index onto a transparent pixmap; an unknown index gives a
// blank pixmap. The half-pixel coordinates put one-pixel lines on pixel centres under
// antialiasing.
QPixmap ImagePixmap(int image) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  switch (image) {
    case imgForum:  // a folder
      p.setPen(QColor(150, 110, 20));
      p.setBrush(QColor(240, 200, 80));
      p.drawRect(QRectF(1.5, 4.5, 13, 9));
      p.drawRect(QRectF(1.5, 2.5, 5, 2));
      break;
    case imgThread:  // a sheet
      p.setPen(QColor(80, 80, 120));
      p.setBrush(Qt::white);
      p.drawRect(QRectF(3.5, 1.5, 9, 13));
      p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 5.5));
      p.drawLine(QPointF(5.5, 8.5), QPointF(10.5, 8.5));
      break;
    case imgMoved:  // an arrow
      p.setPen(QPen(QColor(40, 110, 200), 2));
      p.drawLine(QPointF(2, 8), QPointF(13, 8));
      p.drawLine(QPointF(9, 4), QPointF(13, 8));
      p.drawLine(QPointF(9, 12), QPointF(13, 8));
      break;
    case imgClosed:  // a lock
      p.setPen(QPen(QColor(90, 90, 90), 1.5));
      p.setBrush(Qt::NoBrush);
      // Qt angles are in sixteenths of a degree: 0 to 180*16 draws the upper half of the ellipse
      // as the shackle.
      p.drawArc(QRectF(4.5, 1.5, 7, 8), 0, 180 * 16);
      p.setBrush(QColor(200, 160, 40));
      p.drawRect(QRectF(3.5, 6.5, 9, 7));
      break;
    case imgPosted:  // a pen mark
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(210, 50, 50));
      p.drawEllipse(QRectF(4, 4, 8, 8));
      break;
    default:
      break;
  }
  return pm;
}

// Trees whose store failed after their member logged out or the window closed, by file name:
// kept for their member until a store goes through (at the next update, at close, at his
// next login), since the time stamp of their news is not stored before them.
std::map<std::string, TNewsTree>& KeptTrees() {
  // A function-local static, made on first use and shared by every window and by StoreNews; there
  // is one entry per file name.
  static std::map<std::string, TNewsTree> kept;
  return kept;
}

// The stream is committed only after SaveToStream returns; any exception is reported with its text
// (empty for a non-standard one) and gives false.
bool WriteTree(const TNewsTree& tree, const std::string& fileName) {
  try {
    TAtomicFileStream strm(fileName);
    tree.SaveToStream(strm);
    strm.Commit();
  } catch (const std::exception& e) {
    ReportSaveFailure(fileName, e.what());
    return false;
  } catch (...) {
    ReportSaveFailure(fileName, "");
    return false;
  }
  ReportSaveSuccess(fileName);
  return true;
}

// Retries the kept trees; then, when the shown one is stored too, the time stamp follows them.
void StoreKeptTrees(bool shownStored) {
  auto& kept = KeptTrees();
  for (auto it = kept.begin(); it != kept.end();)
    it = WriteTree(it->second, it->first) ? kept.erase(it) : std::next(it);
  // Example: two kept trees with one failing leaves the map non-empty, so SaveUpdateTime is
  // skipped this time even when the shown tree was written.
  if (shownStored && kept.empty()) guard::KeepInLog([] { GetGlobalProvider()->SaveUpdateTime(); });
}

}  // namespace

// Builds the site link of a node by its level: 0 is the forum, 1 the thread, 2 a post found inside
// its thread. Any other level, such as that of an empty selection, gives an empty string, which
// callers take as no link.
std::string NewsNodeLink(const TUrlSet& urls, const TNewsNodeRef& ref) {
  switch (ref.level) {
    case 0:
      return rtl::Format("%s?showforum=%s", urls.DisplayForumURL, ref.forumId);
    case 1:
      return rtl::Format("%s?showtopic=%s", urls.DisplayThreadURL, ref.threadId);
    case 2:
      return rtl::Format("%s?act=ST&t=%s&view=findpost&p=%s", urls.DisplayThreadURL, ref.threadId, ref.postId);
    default:
      return {};
  }
}

// ---------------------------------------------------------------- creation

TForumUpdateForm::TForumUpdateForm(QWidget* owner) : TChildForm(owner) {
  // Closing deletes the window, so the destructor's store also runs on close.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("ForumUpdateForm"));
  setWindowTitle(fromCp("Новости форумов"_cp));
  ForumUpdateForm = this;
  CreateControls();
  CreateMenus();

  TJOXProvider* provider = GetGlobalProvider();
  fModified = false;
  // The auto-update mark must be set before UpdateTimer (below) reads it; CreateMenus must have
  // made N3 first.
  MenuItem("N3")->setChecked(provider->NeedAutoupdate());
  fBusy = false;
  fHttp = std::make_unique<THTTPTool>();
  // Status messages of the HTTP tool go to the main window's status bar, and only while the main
  // window exists.
  fHttp->OnStatusUpdate = [](THTTPTool*, int code, int d1, int d2) {
    if (ForumClientForm) ForumClientForm->SetStatusMsg(GetStdStatusString(code, d1, d2));
  };
  // Points into the provider and is not owned by the window.
  fFilter = &provider->Filter();
  // SetUpTree precedes Load so that the loaded tree can already ask the provider whether a thread
  // was posted in.
  SetUpTree();
  UpdateTimer();
  Load();
}

void TForumUpdateForm::SetUpTree() {
  TJOXProvider* provider = GetGlobalProvider();
  // Captures the provider pointer; Load and UserChanged call this again after fTree is replaced or
  // cleared.
  fTree.IsPosted = [provider](const std::string& id) { return provider->IsThreadPosted(id); };
}

TForumUpdateForm::~TForumUpdateForm() {
  *fAlive = false;
  // The timer stops first so that no tick starts an update during teardown.
  fTimer.Stop();
  if (fHttp) {
    guard::KeepInLog([this] { fHttp->Abort(); });
    // Cleared so that the tool, which lives until the members are destroyed, does not report
    // status for a window being torn down.
    fHttp->OnStatusUpdate = nullptr;
  }
  // Only this window asks the provider for news.
  if (fBusy) GetGlobalProvider()->OnUpdateRecieved = nullptr;
  guard::KeepInLog([this] {
    // Store runs first; if the write still failed, the tree is moved into KeptTrees instead of
    // dying with the window.
    Store();
    // Not lost with the window: its member's next store or login tries again.
    if (fModified) KeptTrees()[fFileName] = std::move(fTree);
  });
  fWait.reset();
  if (ForumUpdateForm == this) ForumUpdateForm = nullptr;
}

void TForumUpdateForm::CreateControls() {
  auto* root = MenuBarLayout();
  Tree1 = new QTreeWidget(this);
  Tree1->setObjectName(QStringLiteral("Tree1"));
  Tree1->setHeaderHidden(true);
  Tree1->setColumnCount(1);
  // 32 pixels wide so that the state image and the node image fit side by side, as Icon draws
  // them.
  Tree1->setIconSize(QSize(32, 16));
  Tree1->setSelectionMode(QAbstractItemView::SingleSelection);
  Tree1->setContextMenuPolicy(Qt::CustomContextMenu);
  // A double click opens the node instead (see the connection below).
  Tree1->setExpandsOnDoubleClick(false);
  root->addWidget(Tree1, 1);
  connect(Tree1, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem*, int) { guard::TellUser([this] { idmOpenClick(); }); });
  // A right click selects the node under the mouse before the menu shows.
  connect(Tree1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    // On empty space, itemAt returns null: the selection stays and the menu still shows.
    if (QTreeWidgetItem* item = Tree1->itemAt(pos)) Tree1->setCurrentItem(item);
    if (PopupMenu1) PopupMenu1->popup(Tree1->viewport()->mapToGlobal(pos));
  });
}

void TForumUpdateForm::CreateMenus() {
  // Each handler runs inside guard::TellUser, for menu items and shortcuts alike.
  auto on = [this](QAction* a, std::function<void()> fn) {
    connect(a, &QAction::triggered, this, [fn = std::move(fn)] { guard::TellUser(fn); });
  };
  QMenu* m = fMenuBar->addMenu(fromCp("Новости"_cp));
  m->setObjectName(QStringLiteral("idmNewsMenu"));
  on(AddItem(m, "idmOpen", "Открыть..."_cp, QKeySequence(Qt::CTRL | Qt::Key_O)), [this] { idmOpenClick(); });
  on(AddItem(m, "idmMarkAsRead", "Удалить прочитанное"_cp, QKeySequence(Qt::Key_Delete)),
     [this] { idmMarkAsReadClick(); });
  on(AddItem(m, "idmRemoveAll", "Удалить всё"_cp, QKeySequence(Qt::CTRL | Qt::Key_Delete)),
     [this] { idmRemoveAllClick(); });
  on(AddItem(m, "idmIgnore", "Игнорировать в дальнейшем"_cp), [this] { idmIgnoreClick(); });
  m->addSeparator();
  // Looked up later by its name "N3" through MenuItem, by UpdateTimer and N3Click.
  QAction* n3 = AddItem(m, "N3", "Авто обновление"_cp);
  n3->setCheckable(true);
  // The mark has been inverted by the item itself when this runs.
  on(n3, [this] {
    UpdateTimer();
    GetGlobalProvider()->SetNeedAutoupdate(MenuItem("N3")->isChecked());
  });

  QMenu* filter = m->addMenu(fromCp("Фильтр..."_cp));
  filter->setObjectName(QStringLiteral("N7"));
  // Registers the submenu's action under its name, like the items made by AddItem.
  fItems["N7"] = filter->menuAction();
  on(AddItem(filter, "idmResetFilter", "Сбросить фильтр"_cp), [this] {
    // Resetting clears all four lists of the filter.
    fFilter->ClearIgnoreUsers();
    fFilter->ClearIgnoreThreads();
    fFilter->ClearFavourUsers();
    fFilter->ClearFavourThreads();
  });
  filter->addSeparator();
  on(AddItem(filter, "idmResetFavouThreads", "Очистить список избранных тем"_cp),
     [this] { fFilter->ClearFavourThreads(); });
  on(AddItem(filter, "idmResetFavourUsers", "Очистить список избранных участников"_cp),
     [this] { fFilter->ClearFavourUsers(); });
  on(AddItem(filter, "idmresetIgnoreThreads", "Очистить список игнорируемых тем"_cp),
     [this] { fFilter->ClearIgnoreThreads(); });
  on(AddItem(filter, "idmResetIgnoreUsers", "Очистить список игнорируемых участников"_cp),
     [this] { fFilter->ClearIgnoreUsers(); });
  m->addSeparator();
  on(AddItem(m, "idmRenew", "Обновить"_cp, QKeySequence(Qt::Key_F5)), [this] { PerformUpdate(); });
  on(AddItem(m, "idmStop", "Стоп"_cp), [this] { idmStopClick(); });

  // Enter opens the node as a double click does.
  for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
    auto* a = new QAction(this);
    a->setShortcut(key);
    // The shortcut fires only while the focus is in the tree or its children, so Enter elsewhere
    // is left alone.
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    on(a, [this] { idmOpenClick(); });
    Tree1->addAction(a);
  }

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  on(AddItem(PopupMenu1, "idmOpen1", "Открыть"_cp), [this] { idmOpenClick(); });
  on(AddItem(PopupMenu1, "idmMarkAsRead1", "отметить как прочитанное"_cp), [this] { idmMarkAsReadClick(); });
  on(AddItem(PopupMenu1, "idpIgnore", "Игнорировать в дальнейшем"_cp), [this] { idmIgnoreClick(); });
  PopupMenu1->addSeparator();
  on(AddItem(PopupMenu1, "idpOpenInBrowser", "Открыть в браузере"_cp), [this] {
    // An empty link (nothing selected) does nothing here, nor in the copy item below.
    const std::string link = GetCurrentLink();
    if (!link.empty()) dialogs::OpenUrl(link);
  });
  on(AddItem(PopupMenu1, "idmCopyLink", "Копировать ссылку"_cp), [this] {
    const std::string link = GetCurrentLink();
    if (!link.empty()) QGuiApplication::clipboard()->setText(fromCp(link));
  });
}

// ---------------------------------------------------------------- updates

void TForumUpdateForm::PerformUpdate(bool userAsked) {
  TJOXProvider* provider = GetGlobalProvider();
  // Returns silently while an update runs or the provider works offline.
  if (fBusy || provider->WorkOffline()) return;
  BeginDataUpdate();
  fUserAsked = userAsked;
  fUpdateList = std::make_unique<TRenewList>();
  // The weak pointer expires with the window, so a reply arriving later is dropped.
  std::weak_ptr<bool> alive = fAlive;
  // The provider has one update handler; EndDataUpdate clears it again.
  provider->OnUpdateRecieved = [this, alive](TJOXProvider*, TRenewList* list) {
    if (!alive.expired()) guard::KeepInLog([&] { OnUpdateRecieved(list); });
  };
  try {
    provider->PerformUpdate(fUpdateList.get(), fHttp.get(), [this, alive](TJOXProvider*, int code) {
      if (!alive.expired()) guard::KeepInLog([&] { OnUpdateError(code); });
    });
  } catch (...) {
    EndDataUpdate();
    throw;
  }
}

void TForumUpdateForm::OnUpdateRecieved(TRenewList* list) {
  try {
    // List2Tree returns true when the tree changed, which alone marks it modified; a null list
    // merges nothing but the widget is still synced.
    if (list && fTree.List2Tree(*list, fFilter)) fModified = true;
    SyncTree();
  } catch (...) {
    // EndDataUpdate releases fUpdateList, which the provider was given to fill, so it runs only
    // after the merge, on both paths.
    EndDataUpdate();
    throw;
  }
  EndDataUpdate();
  // At once, and the time stamp of the news after them: the forum never sends them again.
  Store();
}

void TForumUpdateForm::OnUpdateError(int code) {
  EndDataUpdate();
  // fUserAsked tells TellRequestError whether the failed update came from the user or from the
  // timer.
  TellRequestError(RequestErrorText(code), fUserAsked);
}

void TForumUpdateForm::BeginDataUpdate() {
  fBusy = true;
  // No timer tick may start a second request while one is running.
  fTimer.Stop();
  fWait = std::make_unique<TWaitCursor>(std::initializer_list<QWidget*>{Tree1});
  UpdateTaskBar();
}

// fBusy is cleared before UpdateTimer, because UpdateTimer stops the timer while busy; the handler
// is cleared so that a late reply does not reach this window.
void TForumUpdateForm::EndDataUpdate() {
  fUpdateList.reset();
  GetGlobalProvider()->OnUpdateRecieved = nullptr;
  fWait.reset();
  fBusy = false;
  UpdateTimer();
  UpdateTaskBar();
}

void TForumUpdateForm::UpdateTimer() {
  const QAction* n3 = MenuItem("N3");
  if (!n3 || !n3->isChecked() || fBusy) {
    fTimer.Stop();
    return;
  }
  // A zero or absurd interval from the settings would ask the server without pause.
  const uint32_t interval = GetGlobalProvider()->UpdateInterval();
  // Example: 0 ms becomes 1000 ms, 30000 stays 30000, and 4000000000 is cut to INT_MAX
  // (2147483647).
  fTimerInterval = interval < 1000 ? 1000 : interval > INT_MAX ? INT_MAX : static_cast<int>(interval);
  std::weak_ptr<bool> alive = fAlive;
  fTimer.Start(fTimerInterval, [this, alive] {
    if (!alive.expired()) guard::KeepInLog([this] { TimerTick(); });
  });
}

// Timer updates pass false, so their errors are told as not asked for by the user.
void TForumUpdateForm::TimerTick() { PerformUpdate(false); }

void TForumUpdateForm::UpdateTaskBar() {
  // The main window reads the state of its children for its task bar, so it is refreshed on each
  // busy change.
  if (ForumClientForm) ForumClientForm->UpdateTaskBar();
}

void TForumUpdateForm::idmStopClick() {
  if (!fBusy) return;
  fHttp->Abort();
  // An aborted request reports nothing: the window must leave the busy state itself.
  EndDataUpdate();
}

// trigger() flips the check mark and runs the same handler as a click.
void TForumUpdateForm::N3Click() { MenuItem("N3")->trigger(); }

// Answers only CM_GETFORMSTATUS, with FormStatus; every other message gives 0.
LRESULT TForumUpdateForm::WndProc(UINT msg, WPARAM, LPARAM) {
  if (msg == CM_GETFORMSTATUS) return FormStatus();
  return 0;
}

void TForumUpdateForm::closeEvent(QCloseEvent* e) {
  // A running update is stopped before the store; the destructor that follows stores again, which
  // then only retries kept trees.
  if (fBusy) guard::KeepInLog([this] { idmStopClick(); });
  guard::KeepInLog([this] { Store(); });
  TChildForm::closeEvent(e);
}

// ---------------------------------------------------------------- file

void TForumUpdateForm::Store() {
  // Kept as modified when it fails: a later store tries again.
  if (fModified && WriteTree(fTree, fFileName)) fModified = false;
  // The shown tree counts as stored when it was written now or had nothing to write.
  StoreKeptTrees(!fModified);
}

// The file name comes from TNewsTree::FileName; a kept tree for that name is taken in preference
// to the file.
void TForumUpdateForm::Load() {
  const bool modified = fModified;
  fFileName = TNewsTree::FileName();
  auto& kept = KeptTrees();
  if (auto it = kept.find(fFileName); it != kept.end()) {
    // Newer than the file: it holds the news the file could not take.
    fTree = std::move(it->second);
    kept.erase(it);
    SetUpTree();
    fModified = true;
    SyncTree();
    return;
  }
  // A missing or unreadable file leaves the tree as it was (empty in the constructor and after
  // UserChanged).
  try {
    TFileStream strm(fFileName);
    TRenewList list = TNewsTree::ReadFromStream(strm);
    fTree.List2Tree(list, nullptr);
  } catch (...) {
  }
  // Reading the file does not mark the tree modified even when List2Tree reports a change, since
  // the tree then matches the file.
  fModified = modified;
  SyncTree();
}

void TForumUpdateForm::UserChanged() {
  // The same file name means the same member, so nothing is reloaded.
  if (fFileName == TNewsTree::FileName()) return;
  // News asked for in the old session is not the new user's.
  if (fBusy) idmStopClick();
  // Never cleared unsaved: a tree the disk does not take stays with its member.
  if (fModified && !WriteTree(fTree, fFileName)) KeptTrees()[fFileName] = std::move(fTree);
  // The moved-from tree is cleared before reuse, and its hooks are set again.
  fTree.Clear();
  SetUpTree();
  fModified = false;
  Load();
  // After the reload, the store retries any kept trees and may save the time stamp.
  Store();
}

// ---------------------------------------------------------------- the widget

QIcon TForumUpdateForm::Icon(int image, int stateImage) {
  // Icons are cached per (image, state) pair; -1 leaves that half blank. Example: Icon(imgThread,
  // imgPosted) draws the red mark in pixels 0 to 15 and the sheet in pixels 16 to 31.
  auto key = std::make_pair(image, stateImage);
  auto it = fIcons.find(key);
  if (it != fIcons.end()) return it->second;
  QPixmap pm(32, 16);
  pm.fill(Qt::transparent);
  {
    QPainter p(&pm);
    if (stateImage >= 0) p.drawPixmap(0, 0, ImagePixmap(stateImage));
    if (image >= 0) p.drawPixmap(16, 0, ImagePixmap(image));
  }
  QIcon icon(pm);
  fIcons.emplace(key, icon);
  return icon;
}

void TForumUpdateForm::SyncTree() {
  const auto& forums = fTree.Forums();
  std::vector<std::string> forumIds;
  // A node with no data stands for an empty id.
  for (const auto& f : forums) forumIds.push_back(f->data ? f->data->forumID() : std::string());
  SyncChildren(Tree1->invisibleRootItem(), forumIds, [&](QTreeWidgetItem* fi, std::size_t i, bool isNew) {
    const TNewsForumNode& f = *forums[i];
    fi->setText(0, fromCp(f.data ? f.data->forumName() : std::string()));
    // Every row keeps the room of the images, blank or not, so that each level's text
    // stands indented under its parent's.
    fi->setIcon(0, Icon(f.image, -1));
    // Only new forums are opened; existing ones keep the user's expansion.
    if (isNew) fi->setExpanded(true);
    std::vector<std::string> threadIds;
    for (const auto& t : f.threads) threadIds.push_back(t->data ? t->data->ThreadID() : std::string());
    SyncChildren(fi, threadIds, [&](QTreeWidgetItem* ti, std::size_t j, bool) {
      const TNewsThreadNode& t = *f.threads[j];
      ti->setText(0, fromCp(t.data ? t.data->Title() : std::string()));
      ti->setIcon(0, Icon(t.image, t.stateImage));
      std::vector<std::string> postIds;
      for (const auto& p : t.posts) postIds.push_back(p->data ? p->data->PostID() : std::string());
      SyncChildren(ti, postIds, [&](QTreeWidgetItem* pi, std::size_t k, bool isNewPost) {
        // Post items get their text and image only when made; an existing post item is left as it
        // is.
        if (!isNewPost) return;
        pi->setText(0, fromCp(t.posts[k]->Text()));
        pi->setIcon(0, Icon(imgPost, -1));
      });
    });
  });
}

// Builds the path from the top-level item down. Example: a selected post gives [forum, thread,
// post], level 2, with all three ids set; no selection or a deeper item gives the default ref,
// which callers treat as none.
TNewsNodeRef TForumUpdateForm::Selected() const {
  TNewsNodeRef ref;
  QTreeWidgetItem* item = Tree1->currentItem();
  if (!item || !item->isSelected()) return ref;
  std::vector<QTreeWidgetItem*> chain;
  for (QTreeWidgetItem* i = item; i; i = i->parent()) chain.insert(chain.begin(), i);
  if (chain.size() > 3) return ref;
  ref.level = static_cast<int>(chain.size()) - 1;
  ref.forumId = ItemId(chain[0]);
  if (chain.size() > 1) ref.threadId = ItemId(chain[1]);
  if (chain.size() > 2) ref.postId = ItemId(chain[2]);
  return ref;
}

// Walks down by id, one level at a time; any id not found gives false and leaves the selection
// unchanged.
bool TForumUpdateForm::Select(const TNewsNodeRef& ref) {
  if (ref.level < 0) return false;
  QTreeWidgetItem* item = Tree1->invisibleRootItem();
  const std::string ids[3] = {ref.forumId, ref.threadId, ref.postId};
  for (int level = 0; level <= ref.level && level < 3; ++level) {
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; i < item->childCount(); ++i)
      if (ItemId(item->child(i)) == ids[level]) {
        next = item->child(i);
        break;
      }
    if (!next) return false;
    item = next;
  }
  Tree1->setCurrentItem(item);
  item->setSelected(true);
  return true;
}

// ---------------------------------------------------------------- commands

void TForumUpdateForm::idmOpenClick() {
  // Level 0 opens the forum view; a thread or a post opens the thread, passing the post id only
  // for a post, then marks the thread read.
  const TNewsNodeRef ref = Selected();
  if (ref.level < 0) return;
  TNewsForumNode* forum = fTree.FindForum(ref.forumId);
  if (!forum) return;
  if (ref.level == 0) {
    if (FOnOpenForum) FOnOpenForum(this, ref.forumId, forum->data ? forum->data->forumName() : std::string());
    return;
  }
  TNewsThreadNode* thread = forum->FindThread(ref.threadId);
  if (!thread) return;
  const std::string title = thread->data ? thread->data->Title() : std::string();
  // Opening a thread may delete this window, so MarkAsRead runs only while the pointer is still
  // valid.
  QPointer<TForumUpdateForm> self(this);
  // A thread that failed to open stays in the tree (the failure passes on).
  if (FOnOpenThread) FOnOpenThread(this, ref.threadId, title, ref.level == 2 ? ref.postId : std::string(), true);
  if (self) MarkAsRead(ref);
}

void TForumUpdateForm::idmMarkAsReadClick() { MarkAsRead(Selected()); }

void TForumUpdateForm::MarkAsRead(const TNewsNodeRef& ref) {
  // A forum cannot be marked; a thread or any post of it removes the whole thread.
  if (ref.level < 1) return;
  if (!fTree.RemoveThread(ref.forumId, ref.threadId)) return;
  // Read threads stay out of the file too, or they come back at the next start.
  fModified = true;
  SyncTree();
}

void TForumUpdateForm::idmRemoveAllClick() {
  bool any = false;
  // Only a tree that held threads is marked modified, so clearing an empty tree writes nothing.
  for (const auto& f : fTree.Forums()) any = any || !f->threads.empty();
  fTree.RemoveAll();
  if (any) fModified = true;
  SyncTree();
}

void TForumUpdateForm::idmIgnoreClick() {
  const TNewsNodeRef ref = Selected();
  // Level 0 takes the forum out of the favourites, level 1 ignores the thread, and level 2 ignores
  // the post's author. The shown tree is not changed here; the filter is passed to List2Tree at
  // the next merge.
  switch (ref.level) {
    case 0:
      fFilter->SetFavourForum(ref.forumId, false);
      break;
    case 1:
      fFilter->SetIgnoreThread(ref.threadId, true);
      break;
    case 2: {
      TNewsForumNode* forum = fTree.FindForum(ref.forumId);
      TNewsThreadNode* thread = forum ? forum->FindThread(ref.threadId) : nullptr;
      TNewsPostNode* post = thread ? thread->FindPost(ref.postId) : nullptr;
      if (!post || !post->data) return;
      fFilter->SetIgnoreUser(post->data->Author(), true);
      break;
    }
    default:
      return;
  }
  SaveFilter();
}

void TForumUpdateForm::SaveFilter() {
  // Kept at once, so an edit survives a run that does not end in order.
  guard::KeepInLog([this] { fFilter->Save(); });
}

// Uses the site URLs in mainUrls; with no selection the link is empty.
std::string TForumUpdateForm::GetCurrentLink() const { return NewsNodeLink(mainUrls, Selected()); }

// ---------------------------------------------------------------- registration

TForumUpdateForm* OpenNewsWindow() {
  // An existing window is reused; otherwise one is made, and its open callbacks look up the main
  // window at call time, not at creation.
  TForumUpdateForm* f = ForumUpdateForm;
  if (!f) {
    f = new TForumUpdateForm(ForumClientForm);
    if (ForumClientForm) {
      f->SetOnOpenThread([](QObject* sender, const std::string& id, const std::string& name, const std::string& post,
                            bool update) {
        if (ForumClientForm) ForumClientForm->DoOpenThread(sender, id, name, post, update);
      });
      f->SetOnOpenForum([](QObject* sender, const std::string& id, const std::string& name) {
        if (ForumClientForm) ForumClientForm->DoOpenForumView(sender, id, name);
      });
      ForumClientForm->AddChild(f);
    }
  }
  if (ForumClientForm) {
    ForumClientForm->ActivateChild(f);
  } else {
    f->show();
    f->raise();
    f->activateWindow();
  }
  // Every opening asks for an update; PerformUpdate does nothing while busy or offline.
  f->PerformUpdate();
  return f;
}

void RegisterNewsWindow() {
  // The main window reaches this window only through these hooks.
  ClientHooks().OpenNews = [] { OpenNewsWindow(); };
  ClientHooks().StoreNews = [] { StoreNews(); };
}

void StoreNews() {
  if (ForumUpdateForm)
    ForumUpdateForm->Store();
  else
    StoreKeptTrees(true);
}

// Drops every unsaved tree kept for any member.
void ForgetKeptNews() { KeptTrees().clear(); }
