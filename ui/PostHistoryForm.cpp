/*
 * Builds and runs the post-history child window. The constructor makes the tree view and the menu,
 * then BuildList copies each entry of the provider's posted-thread list into an owned row.
 * ShowRows sorts those rows by the current sort type and refills the tree in the same order, so
 * item i of the tree is always fRows[i]. A header click changes the sort, and activating an item
 * or choosing "Открыть" sends that row's thread to the main window as CM_OPENTHREAD.
 * OpenPostHistoryCommand keeps the single window in FormPostHistory, and the destructor clears it
 * again.
 */
#include "ui/PostHistoryForm.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/JOXGlobals.h"
#include "engine/JoxProviderDM.h"
#include "engine/PMTools.h"
#include "engine/PostedThreadList.h"
#include "platform/qt/QtText.h"
#include "ui/Dialogs.h"

TFormPostHistory* FormPostHistory = nullptr;

TFormPostHistory::TFormPostHistory(QWidget* owner) : TChildForm(owner) {
  // Closing destroys the window, the destructor clears FormPostHistory, and the next command makes
  // a fresh one.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("FormPostHistory"));
  setWindowTitle(fromCp("История сообщений"_cp));
  // The provider must be set before BuildList, which reads its list and forum names.
  FProvider = GetGlobalProvider();
  CreateControls();
  CreateMenus();
  // Comes after CreateControls because ShowRows fills fList.
  BuildList();
}

// The list is the member's who is logged in: another one's login brings his.
void TFormPostHistory::MemberChanged() { BuildList(); }

TFormPostHistory::~TFormPostHistory() {
  // The global is cleared only when it points at this window, so no other instance's destruction
  // can drop the current one.
  if (FormPostHistory == this) FormPostHistory = nullptr;
}

void TFormPostHistory::CreateControls() {
  auto* root = MenuBarLayout();
  fList = new QTreeWidget(this);
  fList->setObjectName(QStringLiteral("TopicListView"));
  fList->setColumnCount(3);
  fList->setHeaderLabels(
      {fromCp("Название темы"_cp), fromCp("Дата последнего сообщения"_cp), fromCp("Форум"_cp)});
  fList->setColumnWidth(0, FontWidth(300));
  fList->setColumnWidth(1, FontWidth(200));
  fList->setColumnWidth(2, FontWidth(200));
  fList->header()->setMinimumSectionSize(100);
  // The title column takes the spare width while the last column keeps its set width.
  fList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  fList->header()->setStretchLastSection(false);
  fList->header()->setSectionsClickable(true);
  fList->setRootIsDecorated(false);
  fList->setUniformRowHeights(true);
  fList->setSelectionMode(QAbstractItemView::SingleSelection);
  fList->setSelectionBehavior(QAbstractItemView::SelectRows);
  fList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  fList->setAlternatingRowColors(true);
  root->addWidget(fList, 1);
  connect(fList, &QTreeWidget::itemActivated, this, [this] { guard::TellUser([this] { OpenThread(); }); });
  // The clicked column maps to a sort type through PostedSortOfColumn; ShowRows keeps the current
  // row selected across the new order.
  connect(fList->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { guard::TellUser([&] { SetSortType(PostedSortOfColumn(column)); }); });
}

void TFormPostHistory::CreateMenus() {
  QMenu* m = fMenuBar->addMenu(fromCp("История сообщений"_cp));
  // Wraps each menu action's handler in guard::TellUser; fn is moved into the slot.
  auto on = [this](QAction* a, std::function<void()> fn) {
    connect(a, &QAction::triggered, this, [fn = std::move(fn)] { guard::TellUser(fn); });
  };
  on(AddItem(m, "idmOpen", "Открыть"_cp, QKeySequence(Qt::CTRL | Qt::Key_O)), [this] { OpenThread(); });
  on(AddItem(m, "idmUpdate", "Обновить"_cp, QKeySequence(Qt::Key_F5)), [this] { BuildList(); });
  m->addSeparator();
  on(AddItem(m, "idmClose", "Закрыть"_cp, QKeySequence(Qt::CTRL | Qt::Key_W)), [this] { close(); });
}

void TFormPostHistory::BuildList() {
  fRows.clear();
  const TPostedThreadList& list = FProvider->PostedThreads();
  for (int i = 0; i < list.Count(); ++i) {
    const TPostedThreadData& d = list.item(i);
    auto row = std::make_unique<TPostedRow>();
    row->threadId = d.FThreadId;
    row->forumId = d.FForumId;
    row->threadName = d.FThreadName;
    row->lastPosted = d.FLastPosted;
    // The forum name is looked up once here and kept in the row, so sorting or showing by forum
    // later asks the provider nothing.
    row->forumName = FProvider->GetForumName(d.FForumId);
    fRows.push_back(std::move(row));
  }
  ShowRows();
}

void TFormPostHistory::SetSortType(TPostedHistorySort t) {
  fSortType = t;
  ShowRows();
}

void TFormPostHistory::ShowRows() {
  QTreeWidgetItem* current = fList->currentItem();
  const TPostedRow* selected = nullptr;
  if (current) {
    const int i = fList->indexOfTopLevelItem(current);
    // After BuildList the tree still shows the old items, so the index is checked against the new
    // fRows before it is used.
    if (i >= 0 && i < RowCount()) selected = fRows[static_cast<std::size_t>(i)].get();
  }
  // Stable, so rows that compare equal keep their previous order; for example, switching to the
  // forum sort keeps the earlier order within each forum.
  std::stable_sort(fRows.begin(), fRows.end(), [this](const auto& a, const auto& b) {
    return ComparePostedRows(fSortType, a.get(), b.get()) < 0;
  });
  // Repainting is held off while every item is removed and re-added.
  fList->setUpdatesEnabled(false);
  fList->clear();
  for (const auto& r : fRows)
    fList->addTopLevelItem(new QTreeWidgetItem(
        QStringList{fromCp(r->threadName), fromCp(DateTimeToStr(r->lastPosted)), fromCp(r->forumName)}));
  fList->setUpdatesEnabled(true);
  // The selection follows the row object, not its position: a row at position 0 that sorts to
  // position 3 is selected at 3. With no current item, selected is null and no row matches.
  for (int i = 0; i < RowCount(); ++i)
    if (fRows[static_cast<std::size_t>(i)].get() == selected) SelectRow(i);
}

std::string TFormPostHistory::RowText(int row, int column) const {
  QTreeWidgetItem* item = fList->topLevelItem(row);
  // Reads back the shown text in cp1251; a row outside the tree gives an empty string.
  return item ? toCp(item->text(column)) : std::string();
}

void TFormPostHistory::SelectRow(int row) {
  QTreeWidgetItem* item = fList->topLevelItem(row);
  // A row outside the tree passes null, which leaves no current item.
  fList->setCurrentItem(item);
  if (item) item->setSelected(true);
}

void TFormPostHistory::OpenThread() {
  QTreeWidgetItem* item = fList->currentItem();
  const int i = item ? fList->indexOfTopLevelItem(item) : -1;
  // Nothing happens when no item is current or its index lies outside fRows.
  if (i < 0 || i >= RowCount()) return;
  const TPostedRow& r = *fRows[static_cast<std::size_t>(i)];
  // td lives on this stack frame, so its address passed as LPARAM is valid only until this
  // function returns.
  TThreadData td;
  td.SetThreadID(r.threadId);
  td.SetForumId(r.forumId);
  td.SetTitle(r.threadName);
  messages::SendMessage(messages::MainWindow(), CM_OPENTHREAD, 0, reinterpret_cast<LPARAM>(&td));
}

void OpenPostHistoryCommand() {
  // On the first call the window is made with ForumClientForm as owner and added as its child, or
  // shown on its own when there is no main form. Later calls show the existing window and activate
  // it.
  if (!FormPostHistory) {
    FormPostHistory = new TFormPostHistory(ForumClientForm);
    if (ForumClientForm)
      ForumClientForm->AddChild(FormPostHistory);
    else
      FormPostHistory->show();
    return;
  }
  FormPostHistory->show();
  if (ForumClientForm) ForumClientForm->ActivateChild(FormPostHistory);
}

// Whoever calls ClientHooks().OpenPostHistory opens the window or brings it forward.
void RegisterPostHistoryWindow() { ClientHooks().OpenPostHistory = [] { OpenPostHistoryCommand(); }; }
