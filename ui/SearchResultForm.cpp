/*
 * Searches the cached thread files on a worker thread and lists the hits in a four-column list
 * that can be sorted by clicking a column. The worker sends each hit, and then an end notice, to
 * the window by message, with a generation number in wParam; the window drops messages whose
 * number is not the current search's. Hits wait in fPending and a 100 ms timer merges them into
 * fRows, while ShowRows keeps the selection and the scroll position across each model reset. A
 * stopped worker is told to end but kept in fRetired until it reports that it has finished,
 * because it may be waiting on this window. The row commands open the thread, open the post in a
 * browser, or show the author's profile.
 */
#include "ui/SearchResultForm.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QAbstractTableModel>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "engine/JOXGlobals.h"
#include "engine/JoxProviderDM.h"
#include "engine/UserList.h"
#include "platform/Rtl.h"
#include "platform/qt/QtText.h"
#include "platform/qt/Shell.h"
#include "ui/Dialogs.h"

// ---------------------------------------------------------------- the worker

TSearchCacheThread::TSearchCacheThread(HWND form, std::string_view sPattern, WPARAM generation, int pauseMs)
    : FFormHandle(form), FPattern(sPattern), fGeneration(generation), fPauseMs(pauseMs), fThread([this] { Execute(); }) {}

// Terminate comes first so that the search loop and Pause see the flag; a join without it could
// wait out the whole search.
TSearchCacheThread::~TSearchCacheThread() {
  Terminate();
  WaitFor();
}

// The flag is set under fWaitLock, so a Pause that has checked the flag but not yet begun waiting
// cannot miss the wakeup.
void TSearchCacheThread::Terminate() {
  {
    std::lock_guard<std::mutex> lk(fWaitLock);
    fTerminated = true;
  }
  fWake.notify_all();
}

void TSearchCacheThread::WaitFor() {
  if (fThread.joinable()) fThread.join();
}

// Sleeps up to fPauseMs between files and returns false when Terminate ended the wait. With
// fPauseMs 0 it checks the flag and returns at once.
bool TSearchCacheThread::Pause() {
  std::unique_lock<std::mutex> lk(fWaitLock);
  fWake.wait_for(lk, std::chrono::milliseconds(fPauseMs), [this] { return fTerminated.load(); });
  return !fTerminated;
}

// The end notice is sent whether the loop finished or was stopped. Exceptions are swallowed so
// that fFinished is still set, because ReapFinished only frees workers that report it.
void TSearchCacheThread::Execute() {
  try {
    // With nothing cached, or nothing to look for, the search ends at once.
    if (!FPattern.Empty()) {
      for (const TCachedThreadFile& f : ListCachedThreadFiles()) {
        if (fTerminated) break;
        SearchThreadFile(
            f, FPattern,
            [this](const TSearchHit& hit) {
              // The hit's address is only good during this call, so the window copies what it
              // keeps. A callback result of false tells SearchThreadFile to stop.
              messages::SendMessage(FFormHandle, WM_ADDFINDRESULT, fGeneration, reinterpret_cast<LPARAM>(&hit));
              return !fTerminated.load();
            },
            &fTerminated);
        if (fTerminated || !Pause()) break;
      }
    }
    // A stopped worker still sends this; the window ignores its old generation but still schedules
    // a reap.
    messages::SendMessage(FFormHandle, WM_ENDSEARCH, fGeneration, 0);
  } catch (...) {
  }
  // Set last, so a worker counted as finished has left its loop and its join returns promptly.
  fFinished = true;
}

// ---------------------------------------------------------------- the list

// The rows of the window as the list shows them.
class TSearchRowsModel : public QAbstractTableModel {
 public:
  // The model holds no rows itself and reads the window's fRows through RowCount and RowText.
  // Every change to fRows must therefore go through Reset, via ShowRows, or the view reads rows
  // that no longer match.
  explicit TSearchRowsModel(TFormSearchResults* form) : QAbstractTableModel(form), fForm(form) {}
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : fForm->RowCount(); }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 4; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= fForm->RowCount()) return {};
    return fromCp(fForm->RowText(index.row(), index.column()));
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    // The four captions match columnCount; any section outside 0..3 gets no header.
    static const std::string_view kCaptions[] = {"Название темы"_cp, "Автор"_cp, "Дата поста"_cp, "Форум"_cp};
    if (o != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 3) return {};
    return fromCp(kCaptions[section]);
  }
  // change runs between beginResetModel and endResetModel, so the view never reads a half-changed
  // fRows.
  void Reset(const std::function<void()>& change) {
    beginResetModel();
    change();
    endResetModel();
  }

 private:
  TFormSearchResults* fForm;
};

// ---------------------------------------------------------------- the window

TFormSearchResults::TFormSearchResults(QWidget* owner, int pauseMs) : TChildForm(owner), fPauseMs(pauseMs) {
  // Closing deletes the window, and its destructor then stops and joins every worker.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("FormSearchResults"));
  setWindowTitle(fromCp("Результаты поиска"_cp));
  FProvider = GetGlobalProvider();
  CreateControls();
  CreateMenus();
  // Opens the search prompt 100 ms after construction, once the window is up. idmSearchClick stops
  // this timer, so pressing F7 first does not lead to a second prompt.
  InitialTimer = new QTimer(this);
  InitialTimer->setSingleShot(true);
  InitialTimer->setInterval(100);
  connect(InitialTimer, &QTimer::timeout, this, [this] { guard::TellUser([this] { idmSearchClick(); }); });
  InitialTimer->start();
  // Batches hits so the model resets at most once per 100 ms instead of once per hit. Started by
  // idmSearchClick and stopped by Retire.
  fFlushTimer = new QTimer(this);
  fFlushTimer->setInterval(100);
  connect(fFlushTimer, &QTimer::timeout, this, [this] { guard::TellUser([this] { FlushRows(); }); });
}

// Every worker is told to end and the window is unregistered before any worker is joined by the
// resets below; a join done first could wait on a worker blocked on this window.
TFormSearchResults::~TFormSearchResults() {
  if (workThread) workThread->Terminate();
  for (auto& w : fRetired) w->Terminate();
  // Workers waiting on this window are let go before they are joined.
  messages::UnregisterWindow(Handle());
  workThread.reset();
  fRetired.clear();
  // The list asks the model for rows while it is being torn down: both go while the rows exist.
  delete ListView1;
  delete fModel;
}

void TFormSearchResults::CreateControls() {
  auto* root = MenuBarLayout();
  ListView1 = new QTreeView(this);
  ListView1->setObjectName(QStringLiteral("ListView1"));
  fModel = new TSearchRowsModel(this);
  ListView1->setModel(fModel);
  // Wide enough for a full name and date in the dialog font.
  const int widths[] = {250, 130, 150, 250};
  for (int i = 0; i < 4; ++i) ListView1->setColumnWidth(i, FontWidth(widths[i]));
  ListView1->header()->setSectionsClickable(true);
  ListView1->setRootIsDecorated(false);
  ListView1->setUniformRowHeights(true);
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setAlternatingRowColors(true);
  ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
  root->addWidget(ListView1, 1);
  connect(ListView1, &QTreeView::activated, this, [this] { guard::TellUser([this] { OpenRow(); }); });
  // The column is mapped to its sort type, and the rows are sorted again by that type.
  connect(ListView1->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { guard::TellUser([&] { SetSortMethod(SearchSortOfColumn(column)); }); });
  // The popup appears only over a row, so its commands act on the row under the cursor.
  connect(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    if (ListView1->indexAt(pos).isValid()) PopupMenu1->popup(ListView1->viewport()->mapToGlobal(pos));
  });
}

void TFormSearchResults::CreateMenus() {
  QMenu* m = fMenuBar->addMenu(fromCp("Поиск"_cp));
  auto on = [this](QAction* a, std::function<void()> fn) {
    connect(a, &QAction::triggered, this, [fn = std::move(fn)] { guard::TellUser(fn); });
  };
  on(AddItem(m, "idmSearch", "Искать"_cp, QKeySequence(Qt::Key_F7)), [this] { idmSearchClick(); });
  on(AddItem(m, "idmStop", "Стоп"_cp, {}, false), [this] { idmStopClick(); });
  on(AddItem(m, "idmRead", "Открыть"_cp, QKeySequence(Qt::CTRL | Qt::Key_O)), [this] { OpenRow(); });
  AddItem(m, "idmDelete", "Удалить"_cp)->setVisible(false);
  m->addSeparator();
  on(AddItem(m, "idmClose", "Закрыть окно"_cp, QKeySequence(Qt::CTRL | Qt::Key_W)), [this] { close(); });

  PopupMenu1 = new QMenu(this);
  on(AddItem(PopupMenu1, "idpRead", "Открыть"_cp), [this] { OpenRow(); });
  on(AddItem(PopupMenu1, "idpOpenInBrowser", "Открыть в броузере"_cp), [this] { OpenInBrowser(); });
  on(AddItem(PopupMenu1, "idpShowProfile", "Показать профиль"_cp), [this] {
    ShowProfile();
  });
  on(AddItem(PopupMenu1, "idpProfileInBrowser", "Открыть профиль в броузере"_cp), [this] { ProfileInBrowser(); });
}

// A zero lParam is ignored. The window reports itself semi-busy for as long as a current worker
// exists.
LRESULT TFormSearchResults::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_ADDFINDRESULT:
      if (auto* hit = reinterpret_cast<const TSearchHit*>(lParam)) guard::TellUser([&] { WMAddFindResult(wParam, *hit); });
      return 0;
    case WM_ENDSEARCH:
      guard::TellUser([&] { WMEndSearch(wParam); });
      return 0;
    case CM_GETFORMSTATUS:
      return workThread ? statSemiBusy : statReady;
    default:
      return TChildForm::WndProc(msg, wParam, lParam);
  }
}

// ---------------------------------------------------------------- searching

void TFormSearchResults::idmSearchClick() {
  InitialTimer->stop();
  // Only one search runs at a time; a retired worker does not count.
  if (workThread) {
    dialogs::MessageBox(std::string("Механизм поиска запущен. Дождитесь окончания или нажмите Стоп"_cp), "Search",
                        dialogs::MB_OK | dialogs::MB_ICONEXCLAMATION);
    return;
  }
  QAction* search = MenuItem("idmSearch");
  // Search stays disabled while the prompt is open and for the whole search; cancelling the prompt
  // enables it again.
  search->setEnabled(false);
  std::string text = _globalSearchStr;
  if (!dialogs::Current().InputQuery(std::string("Искать в теме"_cp), std::string("Строка для поиска:"_cp), text)) {
    search->setEnabled(true);
    return;
  }
  _globalSearchStr = text;
  setWindowTitle(fromCp(std::string("Поиск: "_cp) + text));
  // Hits not yet shown from an earlier search are dropped along with the old rows.
  ReapFinished();
  fPending.clear();
  ShowRows([this] { fRows.clear(); });
  // The new worker gets the next generation. For example, after search 1 is stopped, search 2 runs
  // as generation 2, and a late hit tagged 1 is dropped by WMAddFindResult.
  workThread = std::make_unique<TSearchCacheThread>(Handle(), text, ++fGeneration, fPauseMs);
  fFlushTimer->start();
  MenuItem("idmStop")->setEnabled(true);
  if (ForumClientForm) ForumClientForm->UpdateTaskBar();
}

void TFormSearchResults::idmStopClick() {
  if (!workThread) return;
  MenuItem("idmSearch")->setEnabled(true);
  Retire();
  setWindowTitle(fromCp(std::string("Поиск прерван: "_cp) + _globalSearchStr));
  if (ForumClientForm) ForumClientForm->UpdateTaskBar();
}

// The worker is told to stop and kept until it has ended: it may be waiting on this window
// now, so it cannot be joined here.
void TFormSearchResults::Retire() {
  // Hits already received are flushed before the worker stops, so they still appear.
  MenuItem("idmStop")->setEnabled(false);
  fFlushTimer->stop();
  FlushRows();
  workThread->Terminate();
  fRetired.push_back(std::move(workThread));
}

void TFormSearchResults::ReapFinished() {
  // Erasing a worker destroys it, which joins its thread; only finished workers are erased, so the
  // join does not hold up the window.
  std::erase_if(fRetired, [](const std::unique_ptr<TSearchCacheThread>& w) { return w->Finished(); });
}

void TFormSearchResults::WMAddFindResult(WPARAM generation, const TSearchHit& hit) {
  // Hits from a retired worker or an older search are ignored.
  if (!workThread || generation != fGeneration) return;  // a stopped search
  PutObjToTree(hit);
}

void TFormSearchResults::WMEndSearch(WPARAM generation) {
  // The sender ends right after this; it is joined once it has.
  QTimer::singleShot(0, this, [this] { ReapFinished(); });
  // The end notice of an old search only triggers the reap.
  if (!workThread || generation != fGeneration) return;
  Retire();
  MenuItem("idmSearch")->setEnabled(true);
  setWindowTitle(fromCp(std::string("Результаты поиска: "_cp) + _globalSearchStr));
  if (ForumClientForm) ForumClientForm->UpdateTaskBar();
}

// ---------------------------------------------------------------- rows

void TFormSearchResults::PutObjToTree(const TSearchHit& hit) {
  // Copies everything from the hit, because the hit's memory ends with the send. The key holds the
  // values that are shown and sorted on: title, author, raw time stamp and forum name.
  auto row = std::make_unique<TRow>();
  row->data.thread = hit.thread;
  row->data.post.Assign(hit.post);
  row->data.forum.SetForumID(hit.thread.ForumId());
  row->data.forum.SetForumName(FProvider->GetForumName(hit.thread.ForumId()));
  row->key = {hit.thread.Title(), hit.post.Author(), hit.post.TimeStamp(), row->data.forum.forumName()};
  fPending.push_back(std::move(row));
}

// Pending rows are merged into fRows by the current sort method.
void TFormSearchResults::FlushRows() {
  if (fPending.empty()) return;
  ShowRows([this] {
    MergeSortedRows(fRows, fPending, [this](const auto& a, const auto& b) {
      return CompareSearchRows(fSortMethod, &a->key, &b->key) < 0;
    });
  });
}

// Remembers the selected row by pointer, not by index. After a merge or a re-sort, the same row is
// selected again at its new index, and the scroll position is restored by value.
void TFormSearchResults::ShowRows(const std::function<void()>& change) {
  const QModelIndex current = ListView1->currentIndex();
  const TRow* selected = current.isValid() && current.row() < RowCount() ? fRows[static_cast<std::size_t>(current.row())].get() : nullptr;
  const int scroll = ListView1->verticalScrollBar()->value();
  fModel->Reset(change);
  ListView1->verticalScrollBar()->setValue(scroll);
  if (!selected) return;
  for (int i = 0; i < RowCount(); ++i)
    if (fRows[static_cast<std::size_t>(i)].get() == selected) {
      ListView1->setCurrentIndex(fModel->index(i, 0));
      break;
    }
}

void TFormSearchResults::SetSortMethod(TSearchResultSortType t) {
  // Pending rows are flushed first so that the sort covers them too. stable_sort keeps rows with
  // equal keys in their earlier order.
  fSortMethod = t;
  FlushRows();
  ShowRows([this] {
    std::stable_sort(fRows.begin(), fRows.end(), [this](const auto& a, const auto& b) {
      return CompareSearchRows(fSortMethod, &a->key, &b->key) < 0;
    });
  });
}

std::string TFormSearchResults::RowText(int row, int column) const {
  if (row < 0 || row >= RowCount()) return {};
  const TSearchRowKey& k = fRows[static_cast<std::size_t>(row)]->key;
  switch (column) {
    case 0:
      return k.title;
    case 1:
      return k.author;
    case 2:
      // The time stamp is converted only for display; sorting uses the raw value in the key.
      return StrTimeStampToDateTimeStr(k.timeStamp);
    case 3:
      return k.forum;
    default:
      return {};
  }
}

void TFormSearchResults::SelectRow(int row) { ListView1->setCurrentIndex(fModel->index(row, 0)); }

const TFormSearchResults::TRow* TFormSearchResults::SelectedRow() const {
  const QModelIndex i = ListView1->currentIndex();
  return i.isValid() && i.row() < RowCount() ? fRows[static_cast<std::size_t>(i.row())].get() : nullptr;
}

// ---------------------------------------------------------------- row commands

void TFormSearchResults::OpenRow() {
  const TRow* r = SelectedRow();
  if (!r) return;
  // The pointers passed point into the selected row and are valid while that row exists.
  messages::SendMessage(messages::MainWindow(), CM_OPENTHREAD, reinterpret_cast<WPARAM>(&r->data.post),
                        reinterpret_cast<LPARAM>(&r->data.thread));
}

void TFormSearchResults::OpenInBrowser() {
  const TRow* r = SelectedRow();
  if (!r) return;
  dialogs::OpenUrl(_GetPostUrl(r->data.post.PostID(), r->data.thread.ThreadID(), false));
}

void TFormSearchResults::ShowProfile() {
  const TRow* r = SelectedRow();
  if (r && ClientHooks().ShowUser) ClientHooks().ShowUser(r->data.post.Author());
}

void TFormSearchResults::ProfileInBrowser() {
  const TRow* r = SelectedRow();
  if (!r) return;
  // When the post has no author id, the id is looked up in the user list by the author's nick.
  std::string id = r->data.post.AuthorId();
  if (id.empty()) {
    if (const TUserData* u = FProvider->UserList().UserData(r->data.post.Author())) id = u->userID();
  }
  // Without the member's number there is no page to show.
  if (id.empty()) return;
  dialogs::OpenUrl(rtl::Format("%s?s=&showuser=%s", GetUrlSet(false).ReplyURL, id));
}

// ---------------------------------------------------------------- the command

void SearchCacheCommand() {
  // If AddChild throws, the window is deleted here; otherwise deleting it is left to Qt when it
  // closes.
  auto* f = new TFormSearchResults(ForumClientForm);
  try {
    if (ForumClientForm)
      ForumClientForm->AddChild(f);
    else
      f->show();
  } catch (...) {
    delete f;
  }
}

// Makes the search-cache command reachable through ClientHooks.
void RegisterSearchWindow() { ClientHooks().SearchCache = [] { SearchCacheCommand(); }; }
