/*
 * Implements the forum window: a five-column list of one forum's threads, a description label
 * under it, a menu and a context menu. UpdateData asks the provider's data source for the list and
 * passes the window handle. The list comes back as CM_FORUMDATARECIEVED in WndProc, which fills
 * fRows with pointers to the list's entries, sorts them by fSortType and rebuilds the widget
 * through ShowRows. fRows, fImages and the widget's top-level items run in parallel, so a row
 * index means the same thread in all three. BeginJob and EndJob bracket a request, and a non-null
 * fWait marks a request of this window as still in flight.
 */
#include "ui/FormForumView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "engine/JOXGlobals.h"
#include "engine/JOXTypes.h"
#include "engine/JoxProviderDM.h"
#include "engine/NewsFilter.h"
#include "engine/PMTools.h"
#include "platform/Cp1251.h"
#include "platform/Files.h"
#include "platform/Messages.h"
#include "platform/qt/QtText.h"
#include "platform/qt/Shell.h"
#include "ui/Dialogs.h"
#include "ui/FormForumList.h"
#include "ui/ThreadUtils.h"
#include "ui/WaitUtil.h"

namespace {

// Colours of the status dot, indexed by the image from ThreadRowImage; RowIcon draws no dot for an
// image outside 0..3.
const QColor kImageColors[] = {QColor(230, 180, 0), QColor(200, 40, 40), QColor(40, 90, 220), QColor(120, 120, 120)};

}  // namespace

// A function-local static, so the hooks exist on first use whichever unit reaches them first.
TForumViewHooks& ForumViewHooks() {
  static TForumViewHooks hooks;
  return hooks;
}

TForumViewForm::TForumViewForm(QWidget* owner) : TChildForm(owner) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("ForumViewForm"));
  FProvider = GetGlobalProvider();
  CreateControls();
  CreateMenus();
  fSortType = stLastDate;
  fForumData = nullptr;
  // Only inside the main window's MDI area: activating this sub-window re-runs FormActivate, so
  // favourite and ignore marks changed in other windows show here.
  if (auto* main = dynamic_cast<TForumClientForm*>(owner)) {
    connect(main->MdiArea(), &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* sub) {
      if (sub && sub->widget() == this) guard::KeepInLog([this] { FormActivate(); });
    });
  }
}

// The threads a member has posted in are his: another one's login shows his.
void TForumViewForm::MemberChanged() { FormActivate(); }

TForumViewForm::~TForumViewForm() {
  // The source keeps its list; the window no longer hears of it.
  if (fForumData && fForumData->FormHandle() == Handle()) fForumData->SetFormHandle(0);
  fWait.reset();
}

void TForumViewForm::CreateControls() {
  auto* root = MenuBarLayout();
  ListView1 = new QTreeWidget(this);
  ListView1->setObjectName(QStringLiteral("ListView1"));
  ListView1->setColumnCount(5);
  ListView1->setHeaderLabels({fromCp("Название"_cp), fromCp("Автор"_cp), fromCp("Постов"_cp),
                              fromCp("Последний пост"_cp), fromCp("Время последнего поста"_cp)});
  const int widths[] = {400, 170, 70, 170, 250};
  for (int i = 0; i < 5; ++i) ListView1->setColumnWidth(i, FontWidth(widths[i]));
  ListView1->header()->setSectionsClickable(true);
  ListView1->header()->setSortIndicatorShown(false);
  ListView1->setRootIsDecorated(false);
  ListView1->setUniformRowHeights(true);
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // 32x16 matches RowIcon's pixmap: the posted-in square sits on the left half and the status dot
  // on the right.
  ListView1->setIconSize(QSize(32, 16));
  root->addWidget(ListView1, 1);
  auto* panel = new QWidget(this);
  auto* pl = new QVBoxLayout(panel);
  pl->setContentsMargins(4, 2, 4, 2);
  lDescription = new QLabel(panel);
  lDescription->setObjectName(QStringLiteral("lDescription"));
  lDescription->setTextFormat(Qt::PlainText);  // the server's text, never markup
  lDescription->setWordWrap(true);
  pl->addWidget(lDescription);
  root->addWidget(panel);

  // Activation (double-click or Enter) opens the thread under guard::TellUser, while a selection
  // change only refreshes the marks and description under guard::KeepInLog.
  connect(ListView1, &QTreeWidget::itemActivated, this, [this] { guard::TellUser([this] { OpenSelected(); }); });
  connect(ListView1, &QTreeWidget::itemSelectionChanged, this, [this] { guard::KeepInLog([this] { ListView1SelectItem(); }); });
  connect(ListView1->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { guard::TellUser([&] { SortByColumn(column); }); });
}

void TForumViewForm::CreateMenus() {
  QMenu* m = fMenuBar->addMenu(fromCp("Темы"_cp));
  auto on = [this](QAction* a, std::function<void()> fn) {
    connect(a, &QAction::triggered, this, [fn = std::move(fn)] { guard::TellUser(fn); });
  };
  on(AddItem(m, "N2", "Читать тему"_cp, QKeySequence(Qt::CTRL | Qt::Key_O)), [this] { OpenSelected(); });
  on(AddItem(m, "idmOpenEx", "Открыть в броузере"_cp), [this] { OpenInBrowser(); });
  AddItem(m, "N3", "Пометить как прочитанную"_cp)->setVisible(false);
  AddItem(m, "N4", "Пометить как непрочитанную"_cp)->setVisible(false);
  m->addSeparator();
  QAction* fav = AddItem(m, "idmFavourite", "Избранная"_cp, QKeySequence(Qt::Key_Insert));
  fav->setCheckable(true);
  on(fav, [this] { ToggleFavourite(); });
  QAction* ign = AddItem(m, "idmIgnore", "Игнорируемая"_cp, QKeySequence(Qt::Key_Delete));
  ign->setCheckable(true);
  on(ign, [this] { ToggleIgnore(); });
  on(AddItem(m, "idmCopyRef", "Копировать ссылку на тему"_cp, QKeySequence(Qt::CTRL | Qt::Key_Insert)),
     [this] { CopyRef(); });
  m->addSeparator();
  QAction* newTopic = AddItem(m, "N9", "Создать новую тему"_cp, QKeySequence(Qt::CTRL | Qt::Key_N));
  // Enabled only if ForumViewHooks().NewTopic is set by the time this window's menu is built;
  // NewTopic checks the hook again on each use.
  newTopic->setEnabled(static_cast<bool>(ForumViewHooks().NewTopic));
  on(newTopic, [this] { NewTopic(); });
  on(AddItem(m, "idmCleanThreadCache", "Очистить кэш темы"_cp, QKeySequence(Qt::CTRL | Qt::Key_Delete)),
     [this] { CleanThreadCache(); });
  m->addSeparator();
  on(AddItem(m, "N6", "Обновить"_cp, QKeySequence(Qt::Key_F5)), [this] { UpdateData(); });
  on(AddItem(m, "N10", "Стоп"_cp), [this] { Stop(); });
  m->addSeparator();
  on(AddItem(m, "N17", "Закрыть"_cp, QKeySequence(Qt::CTRL | Qt::Key_W)), [this] { close(); });

  PopupMenu1 = new QMenu(this);
  on(AddItem(PopupMenu1, "N13", "Читать тему"_cp), [this] { OpenSelected(); });
  on(AddItem(PopupMenu1, "N14", "Открыть тему в броузере"_cp), [this] { OpenInBrowser(); });
  PopupMenu1->addSeparator();
  for (QAction* a : {AddItem(PopupMenu1, "idpFavourite", "Избранная"_cp), AddItem(PopupMenu1, "idpIgnored", "Игнорируемая"_cp)})
    a->setCheckable(true);
  // The popup's checkable items get their handlers by name after the loop; their checks are set
  // together with the menu bar's in ListView1SelectItem.
  on(MenuItem("idpFavourite"), [this] { ToggleFavourite(); });
  on(MenuItem("idpIgnored"), [this] { ToggleIgnore(); });
  on(AddItem(PopupMenu1, "N19", "Копировать ссылку на тему"_cp), [this] { CopyRef(); });
  ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ListView1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { PopupMenu1->popup(ListView1->viewport()->mapToGlobal(p)); });
}

// FindMovedThread is read on each OpenSelected of a moved thread, so this may run after forum
// windows exist; NewTopic is not set here, so the new-topic item stays disabled unless another
// unit sets it before a window is built.
void RegisterForumWindows() {
  ClientHooks().NewForumView = [](QWidget* owner) -> QWidget* { return new TForumViewForm(owner); };
  ClientHooks().OpenForumList = [] { OpenForumListCommand(); };
  ForumViewHooks().FindMovedThread = [](const std::string& sURL, const std::string& sTitle) {
    TThreadLinkFinder::Find(sURL, sTitle);
  };
}

// ---------------------------------------------------------------- the request

void TForumViewForm::UpdateData() {
  // BeginJob runs first: the catch below undoes it with EndJob, while on success EndJob waits for
  // CM_FORUMDATARECIEVED or CM_INET_ERROR.
  BeginJob();
  try {
    // The id names the forum's cache file and goes into the query.
    if (!files::IsSafeId(fForumId)) throw EAbort("bad forum id");
    // The source belongs to the provider; it is kept in fForumData for Stop, FormStatus,
    // CM_CLOSETHREAD and the destructor.
    fForumData = FProvider->GetForumDataSource(fForumId, true);
    // Offline the list arrives before this returns.
    fForumData->GetListOfThreads(Handle());
    // The main window's task bar is refreshed, so it sees the busy state FormStatus now reads from
    // the source's HTTP.
    UpdateTaskBar();
  } catch (const std::exception&) {
    // Offline the list can only come from the cache: a forum never opened has none, and the
    // server is not busy at all.
    const std::string text = _gWorkOffline.load() && files::IsSafeId(fForumId)
                                 ? std::string("Список тем этого форума не сохранён, а программа работает без связи.\r\n"
                                               "Снимите «Работать без связи» в меню «Сервер», чтобы загрузить его."_cp)
                                 : std::string("Сервер занят.\r\nПопробуйте послать запрос позже."_cp);
    dialogs::MessageBox(text, dialogs::ApplicationTitle(), dialogs::MB_OK | dialogs::MB_ICONERROR);
    EndJob();
  }
}

void TForumViewForm::BeginJob() {
  MenuItem("N6")->setEnabled(false);
  // Made once per job: a second UpdateData while one runs keeps the same cursor.
  if (!fWait) fWait = std::make_unique<TWaitCursor>(std::initializer_list<QWidget*>{ListView1, this});
  ListView1->viewport()->update();
}

void TForumViewForm::EndJob() {
  MenuItem("N6")->setEnabled(true);
  fWait.reset();
  UpdateTaskBar();
}

void TForumViewForm::UpdateTaskBar() {
  if (ForumClientForm) ForumClientForm->UpdateTaskBar();
}

int TForumViewForm::FormStatus() const {
  // statBusy while the data source's HTTP has a request running; a window with no source yet
  // (before its first UpdateData) counts as ready.
  return fForumData && fForumData->Http().IsBusy() ? statBusy : statReady;
}

void TForumViewForm::Stop() {
  // EndJob runs at once, so a CM_FORUMDATARECIEVED that still arrives fills the list without
  // TellRequestDone, and a late CM_INET_ERROR finds fWait empty and tells nothing.
  if (fForumData) fForumData->Abort();
  EndJob();
}

LRESULT TForumViewForm::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case CM_FORUMDATARECIEVED: {
      guard::KeepInLog([&] {
        // FillListOfThreads keeps pointers to this list's entries in fRows, not copies.
        if (const auto* list = reinterpret_cast<const TThreadList*>(lParam)) FillListOfThreads(*list);
      });
      // An error an earlier update of the window told is over.
      const bool asked = fWait != nullptr;
      EndJob();
      // asked is read before EndJob, because EndJob clears fWait.
      if (asked) TellRequestDone();
      return 0;
    }
    case CM_INET_ERROR:
      // No timer updates a forum window: the user asked for it (F5, a forum opened), or it
      // reopens from the last run, told as the thread windows tell theirs.
      if (fWait) {
        EndJob();
        TellRequestError(RequestErrorText(static_cast<int>(static_cast<intptr_t>(wParam))), true);
      }
      return 0;
    case CM_GETFORMSTATUS:
      return FormStatus();
    case CM_CLOSETHREAD: {
      // Only the message CleanThreadCache posts to this window carries MAGIC_NUMBER; the copy sent
      // to the main window has wParam 0, and any other CM_CLOSETHREAD is ignored.
      if (wParam != MAGIC_NUMBER || !lParam || !fForumData) return 0;
      // Only a thread this window's source still holds: the pointer came through the queue.
      const auto* td = reinterpret_cast<const TThreadData*>(lParam);
      // The pointer is only compared against the source's current entries, and the record is used
      // only after it matches one of them.
      for (const auto& t : fForumData->List()) {
        if (t.get() != td) continue;
        const std::string id = t->ThreadID();
        // The id is copied into a local first, so the argument of DeleteThread does not refer into
        // the record being deleted.
        guard::TellUser([&] { FProvider->DeleteThread(id); });
        break;
      }
      return 0;
    }
    default:
      return TChildForm::WndProc(msg, wParam, lParam);
  }
}

// ---------------------------------------------------------------- rows

int TForumViewForm::GetItemIndex(const TThreadData& t) const {
  const TNewsFilter& filter = FProvider->Filter();
  // ThreadRowImage folds moved, closed, ignored and favourite into one index; the index follows
  // the filter, so FormActivate recomputes it for every row.
  return ThreadRowImage(t.Moved(), t.Closed(), filter.IgnoreThread(t.ThreadID()), filter.FavourThread(t.ThreadID()));
}

// 0 makes RowIcon draw the posted-in square; -1 draws none.
int TForumViewForm::GetItemState(const TThreadData& t) const { return FProvider->IsThreadPosted(t.ThreadID()) ? 0 : -1; }

QIcon TForumViewForm::RowIcon(int image, int state) {
  // Icons are cached per (image, state) pair, so each pair is painted once per window; for example
  // (2, -1) gives only the dot in kImageColors[2], with the left half empty.
  auto key = std::make_pair(image, state);
  auto it = fIcons.find(key);
  if (it != fIcons.end()) return it->second;
  QPixmap pm(32, 16);
  pm.fill(Qt::transparent);
  {
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    if (state == 0) {  // the user has posted here
      p.setBrush(QColor(60, 140, 60));
      p.drawRect(4, 5, 6, 6);
    }
    // An image outside 0..3, such as -1, leaves the right half empty.
    if (image >= 0 && image < 4) {
      p.setBrush(kImageColors[image]);
      p.drawEllipse(19, 3, 10, 10);
    }
  }
  QIcon icon(pm);
  fIcons.emplace(key, icon);
  return icon;
}

void TForumViewForm::FillListOfThreads(const TThreadList& list) {
  // Only the selected row's position is kept, not its thread, so RowAfterRefill works from that
  // number and the new row count.
  const int remembered = SelectedRow();
  fRows.clear();
  for (const auto& t : list)
    if (t) fRows.push_back(t.get());
  SortThreadRows(fSortType, fRows);
  ShowRows(RowAfterRefill(remembered, RowCount()));
}

void TForumViewForm::ShowRows(int select) {
  ListView1->setUpdatesEnabled(false);
  {
    // Signals are blocked while the widget is cleared and refilled, so itemSelectionChanged does
    // not run ListView1SelectItem against half-built rows; it is called once after SelectRow.
    const QSignalBlocker block(ListView1);
    ListView1->clear();
    // fImages is sized to fRows before SetRowImages indexes it.
    fImages.assign(fRows.size(), {-1, -1});
    for (std::size_t i = 0; i < fRows.size(); ++i) {
      const TThreadData& t = *fRows[i];
      // Titles and nicks are shown as the text they are, never as markup.
      auto* item = new QTreeWidgetItem(
          ListView1, QStringList{fromCp(t.Title()), fromCp(t.Creator()), QString::number(t.NumPosts()),
                                 fromCp(t.Poster()), fromCp(StrTimeStampToDateTimeStr(t.TimeStamp()))});
      item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
      item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
      // SetRowImages finds the item by row index, which equals i because items are appended in
      // fRows order.
      SetRowImages(static_cast<int>(i));
    }
  }
  ListView1->setUpdatesEnabled(true);
  SelectRow(select);
  ListView1SelectItem();
}

void TForumViewForm::SetRowImages(int row) {
  if (row < 0 || row >= RowCount()) return;
  const TThreadData& t = *fRows[static_cast<std::size_t>(row)];
  auto& img = fImages[static_cast<std::size_t>(row)];
  img = {GetItemIndex(t), GetItemState(t)};
  if (QTreeWidgetItem* item = ListView1->topLevelItem(row)) item->setIcon(0, RowIcon(img.first, img.second));
}

const TThreadData* TForumViewForm::RowThread(int row) const {
  return row >= 0 && row < RowCount() ? fRows[static_cast<std::size_t>(row)] : nullptr;
}

int TForumViewForm::RowImage(int row) const {
  return row >= 0 && row < RowCount() ? fImages[static_cast<std::size_t>(row)].first : -1;
}

int TForumViewForm::RowStateImage(int row) const {
  return row >= 0 && row < RowCount() ? fImages[static_cast<std::size_t>(row)].second : -1;
}

int TForumViewForm::SelectedRow() const { return SelectedTopRow(ListView1); }

void TForumViewForm::SelectRow(int row) { SelectTopRow(ListView1, row); }

std::string TForumViewForm::Description() const { return toCp(lDescription->text()); }

void TForumViewForm::SortByColumn(int column) {
  const TForumSortType t = SortTypeOfColumn(column, fSortType);
  // The selected thread is kept by pointer; the sort only reorders fRows, so the pointer still
  // matches and the loop finds its new row. Without a selection row 0 is chosen, or -1 when there
  // are no rows.
  const TThreadData* selected = Selected();
  fSortType = t;
  SortThreadRows(fSortType, fRows);
  int row = fRows.empty() ? -1 : 0;
  for (int i = 0; i < RowCount(); ++i)
    if (fRows[static_cast<std::size_t>(i)] == selected) row = i;
  ShowRows(row);
}

void TForumViewForm::ListView1SelectItem() {
  const TThreadData* t = Selected();
  // The marks follow the filter itself: a moved or closed thread shows no favourite image,
  // yet its mark must still say what a click will undo.
  const bool fav = t && FProvider->Filter().FavourThread(t->ThreadID());
  const bool ign = t && FProvider->Filter().IgnoreThread(t->ThreadID());
  for (const char* name : {"idmFavourite", "idpFavourite"}) MenuItem(name)->setChecked(fav);
  for (const char* name : {"idmIgnore", "idpIgnored"}) MenuItem(name)->setChecked(ign);
  lDescription->setText(t ? fromCp(t->Description()) : QString());
}

// ---------------------------------------------------------------- commands

void TForumViewForm::OpenSelected() {
  const TThreadData* t = Selected();
  if (!t) return;
  const std::string id = t->ThreadID(), title = t->Title();
  if (t->Moved()) {
    // Where the thread lives now is known only to its web page.
    if (ForumViewHooks().FindMovedThread) ForumViewHooks().FindMovedThread(ThreadWebAddress(GetUrlSet(false), id), title);
    return;
  }
  // Without a handler set by the main window, nothing opens.
  if (FOnOpenThread) FOnOpenThread(this, id, title, std::string(), false);
}

void TForumViewForm::ToggleFavourite() {
  const int row = SelectedRow();
  const TThreadData* t = RowThread(row);
  if (!t) return;
  // The toggle goes against the filter's current value, not the menu check, so a stale check does
  // not turn the action round.
  const bool value = !FProvider->Filter().FavourThread(t->ThreadID());
  FProvider->Filter().SetFavourThread(t->ThreadID(), value);
  // Only this row's icon is redrawn; ListView1SelectItem then sets both checks from the filter.
  SetRowImages(row);
  ListView1SelectItem();
}

void TForumViewForm::ToggleIgnore() {
  const int row = SelectedRow();
  const TThreadData* t = RowThread(row);
  if (!t) return;
  const bool value = !FProvider->Filter().IgnoreThread(t->ThreadID());
  FProvider->Filter().SetIgnoreThread(t->ThreadID(), value);
  SetRowImages(row);
  ListView1SelectItem();
}

void TForumViewForm::FormActivate() {
  // Every row's icons are recomputed, because the filter and the posted-in set are shared and may
  // have changed while the window was inactive.
  for (int i = 0; i < RowCount(); ++i) SetRowImages(i);
  ListView1SelectItem();
}

void TForumViewForm::showEvent(QShowEvent* e) {
  TChildForm::showEvent(e);
  guard::KeepInLog([this] { FormActivate(); });
}

void TForumViewForm::OpenInBrowser() {
  if (const TThreadData* t = Selected()) dialogs::OpenUrl(ThreadWebAddress(GetUrlSet(false), t->ThreadID()));
}

void TForumViewForm::CopyRef() {
  if (const TThreadData* t = Selected())
    QApplication::clipboard()->setText(fromCp(ThreadWebAddress(GetUrlSet(false), t->ThreadID())));
}

void TForumViewForm::NewTopic() {
  // The caption is the window title converted back to the program's code page.
  if (ForumViewHooks().NewTopic) ForumViewHooks().NewTopic(fForumId, toCp(windowTitle()));
}

void TForumViewForm::CleanThreadCache() {
  const TThreadData* t = Selected();
  if (!t) return;
  // The thread is passed as a raw pointer; when CM_CLOSETHREAD comes back to this window, it is
  // accepted only if it is still one of the source's entries.
  const LPARAM lp = reinterpret_cast<LPARAM>(t);
  // The main window closes the thread's window first; the deletion waits for the queue, so
  // that the closing window has finished with the thread.
  const LRESULT closed = ForumClientForm ? messages::SendMessage(ForumClientForm->Handle(), CM_CLOSETHREAD, 0, lp) : 1;
  // Without a main window the result counts as 1; a result below 1 from the main window leaves the
  // cache as it is.
  if (closed >= 1) messages::PostMessage(Handle(), CM_CLOSETHREAD, MAGIC_NUMBER, lp);
}
