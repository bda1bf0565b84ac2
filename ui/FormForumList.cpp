/*
 * Shows the forums as a child window of the main window, with one row for each forum passed in
 * except those IsForumShown hides. fRows holds the forums in the order of the chosen sort method,
 * and fImages holds each row's mark parallel to it. Menu and popup commands act on the selected
 * row: opening goes out through OnOpenForumView, and the others toggle the favourite, open the
 * forum's web address or copy it. At most one list is held in ForumListForm: OpenForumListCommand
 * shows that one again, or asks the provider for the list and builds the window from the answer
 * through ShowForumList.
 */
#include "ui/FormForumList.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "engine/HTTPTools.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXPersonalSettings.h"
#include "engine/JOXTypes.h"
#include "engine/JoxProviderDM.h"
#include "engine/NewsFilter.h"
#include "engine/PMTools.h"
#include "platform/Cp1251.h"
#include "platform/Rtl.h"
#include "platform/qt/QtText.h"
#include "platform/qt/Shell.h"
#include "ui/Dialogs.h"
#include "ui/WaitUtil.h"

TForumListForm* ForumListForm = nullptr;

namespace {

// A negative image gives an empty transparent icon; imgHasNew gives a green dot, and any other
// image gives a gold one. imgFavouriteHasNew adds a smaller green dot over the lower right of the
// gold one: gold at (3,3) sized 10, green at (8,8) sized 8.
QIcon MarkIcon(int image) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  if (image >= 0) {
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QColor favourite(230, 180, 0), fresh(40, 160, 40);
    p.setBrush(image == imgHasNew ? fresh : favourite);
    p.drawEllipse(3, 3, 10, 10);
    if (image == imgFavouriteHasNew) {
      p.setBrush(fresh);
      p.drawEllipse(8, 8, 8, 8);
    }
  }
  return QIcon(pm);
}

}  // namespace

TForumListForm::TForumListForm(QWidget* owner) : TChildForm(owner) {
  // The window frees itself on closing, and the destructor then clears ForumListForm.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("ForumListForm"));
  setWindowTitle(fromCp("Список форумов"_cp));
  FProvider = GetGlobalProvider();
  CreateControls();
  CreateMenus();
  fSortMethod = ForumListSortFromInt(FProvider->PersonalSettings().ForumListSortMethod());
  // The marks are set here directly because fSortMethod was assigned above, and SetSortMethod does
  // nothing for the method already held.
  for (auto [name, m] : {std::pair{"idmSortById", stById}, std::pair{"idmSortAlphabetically", stAlphabetically},
                         std::pair{"idmSortFavourites", stFavourites}})
    MenuItem(name)->setChecked(m == fSortMethod);
  // Inside the main window, activation is the frame's choice of the active child.
  if (auto* main = dynamic_cast<TForumClientForm*>(owner)) {
    // Each time the frame makes this child the active one, the row marks are recomputed.
    connect(main->MdiArea(), &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* sub) {
      if (sub && sub->widget() == this) guard::KeepInLog([this] { FormActivate(); });
    });
  }
}

// The order is a member's own choice: another one's login sorts by his.
void TForumListForm::MemberChanged() {
  // When the member's stored order equals the current one, SetSortMethod returns without
  // re-sorting.
  SetSortMethod(ForumListSortFromInt(FProvider->PersonalSettings().ForumListSortMethod()));
}

TForumListForm::~TForumListForm() {
  // Only clears the global when it still points at this window.
  if (ForumListForm == this) ForumListForm = nullptr;
}

void TForumListForm::CreateControls() {
  auto* root = MenuBarLayout();
  ListView1 = new QTreeWidget(this);
  ListView1->setObjectName(QStringLiteral("ListView1"));
  ListView1->setColumnCount(1);
  ListView1->setHeaderLabels({fromCp("Название"_cp)});
  // FillForumList widens the single column to the window's width, but never below this minimum.
  ListView1->header()->setMinimumSectionSize(250);
  ListView1->header()->setSectionsClickable(false);
  ListView1->setRootIsDecorated(false);
  ListView1->setUniformRowHeights(true);
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setAlternatingRowColors(true);
  root->addWidget(ListView1, 1);
  // Double click and Enter.
  connect(ListView1, &QTreeWidget::itemActivated, this, [this] { guard::TellUser([this] { OpenSelected(); }); });
}

void TForumListForm::CreateMenus() {
  QMenu* m = fMenuBar->addMenu(fromCp("Форум"_cp));
  // Wraps each command in guard::TellUser, so the command runs inside it whenever the action
  // fires.
  auto on = [this](QAction* a, std::function<void()> fn) {
    connect(a, &QAction::triggered, this, [fn = std::move(fn)] { guard::TellUser(fn); });
  };
  on(AddItem(m, "idmOpen", "Читать"_cp, QKeySequence(Qt::CTRL | Qt::Key_O)), [this] { OpenSelected(); });
  QAction* stop = AddItem(m, "idmStop", "Стоп"_cp);
  stop->setEnabled(false);
  on(stop, [this] { Stop(); });
  QMenu* order = m->addMenu(fromCp("Упорядочить"_cp));
  order->setObjectName(QStringLiteral("N10"));
  for (auto [name, caption, method] :
       {std::tuple{"idmSortAlphabetically", "по алфавиту"_cp, stAlphabetically},
        std::tuple{"idmSortFavourites", "по предпочтению"_cp, stFavourites},
        std::tuple{"idmSortById", "по очерёдности создания"_cp, stById}}) {
    QAction* a = AddItem(order, name, caption);
    a->setCheckable(true);
    // The check mark is SetSortMethod's.
    connect(a, &QAction::triggered, this, [this, a, method = method] {
      // Qt flips a checkable action before triggered. Clicking the item that is already checked
      // would uncheck it, and SetSortMethod ignores the same method, so the mark is put back here.
      // For another method, this unchecks the clicked item and SetSortMethod then checks it.
      a->setChecked(method == fSortMethod);
      guard::TellUser([&] { SetSortMethod(method); });
    });
  }
  on(AddItem(m, "idmFavourite", "Добавить в избранное"_cp, QKeySequence(Qt::Key_Insert)), [this] { ToggleFavourite(); });
  on(AddItem(m, "idmOpenExt", "Открыть в браузере"_cp, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_O)),
     [this] { OpenInBrowser(); });
  m->addSeparator();
  on(AddItem(m, "N2", "Закрыть"_cp, QKeySequence(Qt::CTRL | Qt::Key_W)), [this] { close(); });

  PopupMenu1 = new QMenu(this);
  on(AddItem(PopupMenu1, "N1", "Открыть форум"_cp), [this] { OpenSelected(); });
  on(AddItem(PopupMenu1, "idpFavourite", "Изменить избранное/неизбранное"_cp), [this] { ToggleFavourite(); });
  on(AddItem(PopupMenu1, "idpOpenExt", "Открыть в броузере"_cp), [this] { OpenInBrowser(); });
  QAction* copy = AddItem(PopupMenu1, "idpCopyRef", "Копировать ссылку на форум"_cp);
  on(copy, [this] { CopyRef(); });
  // The shortcut is added to the form itself with this context, so Ctrl+Insert copies from the
  // list without opening the popup.
  copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Insert));
  copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  addAction(copy);
  ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ListView1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { PopupMenu1->popup(ListView1->viewport()->mapToGlobal(p)); });
}

// ---------------------------------------------------------------- rows

bool TForumListForm::IsFavourite(const TForumData* f) const {
  // A null forum counts as not favourite.
  return f && FProvider->Filter().FavourForum(f->forumID());
}

void TForumListForm::FillForumList(const std::vector<TForumData*>& list) {
  // The width is the window's less 5, with 250 as the floor: a width of 400 gives 395, and a width
  // of 200 gives 250.
  ListView1->setColumnWidth(0, std::max(250, width() - 5));
  fRows.clear();
  for (TForumData* f : list) {
    // Null entries and hidden forums never reach fRows, so later code reads its rows without null
    // checks.
    if (!f || !IsForumShown(f->forumID(), _gNeedHideForums)) continue;
    fRows.push_back(f);
  }
  SortRows();
  // Selects the first row, or no row when the list is empty.
  ShowRows(fRows.empty() ? -1 : 0);
}

void TForumListForm::SortRows() {
  // Each key is built once per row before sorting. Because stable_sort is used, rows that
  // CompareForumRows finds equal keep the order they were passed in.
  std::vector<std::pair<TForumRowKey, TForumData*>> keyed;
  keyed.reserve(fRows.size());
  for (TForumData* f : fRows) keyed.push_back({TForumRowKey{f->forumID(), f->forumName(), IsFavourite(f)}, f});
  std::stable_sort(keyed.begin(), keyed.end(), [this](const auto& a, const auto& b) {
    return CompareForumRows(fSortMethod, &a.first, &b.first) < 0;
  });
  fRows.clear();
  for (auto& [key, f] : keyed) fRows.push_back(f);
}

void TForumListForm::ShowRows(int select) {
  ListView1->clear();
  // fImages is kept the same size as fRows, which RowImage and SetRowImage rely on when they check
  // the row against RowCount.
  fImages.assign(fRows.size(), -1);
  for (std::size_t i = 0; i < fRows.size(); ++i) {
    // Names are shown as the text they are, never as markup.
    auto* item = new QTreeWidgetItem(ListView1, QStringList{fromCp(fRows[i]->forumName())});
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    SetRowImage(static_cast<int>(i), ForumRowImage(IsFavourite(fRows[i]), fRows[i]->HasNew()));
  }
  SelectRow(select);
}

TForumData* TForumListForm::RowForum(int row) const {
  // Any row out of range gives nullptr, including -1 when nothing is selected.
  return row >= 0 && row < RowCount() ? fRows[static_cast<std::size_t>(row)] : nullptr;
}

int TForumListForm::RowImage(int row) const {
  return row >= 0 && row < RowCount() ? fImages[static_cast<std::size_t>(row)] : -1;
}

void TForumListForm::SetRowImage(int row, int image) {
  if (row < 0 || row >= RowCount()) return;
  fImages[static_cast<std::size_t>(row)] = image;
  // The icon is redrawn from the new image, but only when the list has an item for that row.
  if (QTreeWidgetItem* item = ListView1->topLevelItem(row)) item->setIcon(0, MarkIcon(image));
}

int TForumListForm::SelectedRow() const { return SelectedTopRow(ListView1); }

void TForumListForm::SelectRow(int row) { SelectTopRow(ListView1, row); }

TForumData* TForumListForm::GetSelectedForum() const { return RowForum(SelectedRow()); }

// ---------------------------------------------------------------- commands

void TForumListForm::FireOpenForumEvent(const std::string& sId, const std::string& sName) {
  // With no handler set, opening does nothing.
  if (OnOpenForumView) OnOpenForumView(this, sId, sName);
}

void TForumListForm::SetSortMethod(TForumListSortType m) {
  if (m == fSortMethod) return;
  auto itemOf = [this](TForumListSortType s) {
    return MenuItem(s == stAlphabetically ? "idmSortAlphabetically" : s == stFavourites ? "idmSortFavourites" : "idmSortById");
  };
  // The old method's item is unchecked before fSortMethod changes, because itemOf reads the method
  // it is given.
  itemOf(fSortMethod)->setChecked(false);
  fSortMethod = m;
  itemOf(m)->setChecked(true);
  // The selected forum follows its new place. If it was at row 5 and the sort moves it to row 2,
  // row 2 is selected. With no selection, no row matches, because fRows holds no nulls, and row 0
  // is chosen.
  TForumData* selected = GetSelectedForum();
  SortRows();
  int row = 0;
  for (int i = 0; i < RowCount(); ++i)
    if (fRows[static_cast<std::size_t>(i)] == selected) row = i;
  ShowRows(fRows.empty() ? -1 : row);
  // The new order is stored for the member, and the constructor and MemberChanged read it back
  // from there.
  FProvider->PersonalSettings().SetForumListSortMethod(m);
}

void TForumListForm::OpenSelected() {
  QAction* open = MenuItem("idmOpen");
  // The disabled idmOpen item also blocks a second open started while this one is still running:
  // that call returns here.
  if (!open->isEnabled()) return;
  open->setEnabled(false);
  // The main window may close this one while the forum opens.
  QPointer<TForumListForm> self(this);
  // Held through a QPointer so the item is re-enabled only while it still exists.
  QPointer<QAction> item(open);
  try {
    // The wait cursor covers the list until the block ends.
    TWaitCursor wait({ListView1});
    if (TForumData* f = GetSelectedForum()) {
      // The id and name are copied first, so the handler gets strings of its own rather than
      // references into f.
      const std::string id = f->forumID(), name = f->forumName();
      FireOpenForumEvent(id, name);
    }
  } catch (...) {
    // The item is re-enabled before the exception goes on to the caller's guard::TellUser.
    if (item) item->setEnabled(true);
    throw;
  }
  if (item) item->setEnabled(true);
}

void TForumListForm::ToggleFavourite() {
  const int row = SelectedRow();
  TForumData* f = RowForum(row);
  if (!f) return;
  FProvider->MakeForumFavourite(f->forumID());
  // The mark is read back from the filter, so it shows whatever the provider decided for the
  // forum.
  SetRowImage(row, ForumRowImage(IsFavourite(f), f->HasNew()));
}

void TForumListForm::FormActivate() {
  // Each row's mark is recomputed from the filter and from whether the forum has new messages.
  for (int i = 0; i < RowCount(); ++i) {
    TForumData* f = fRows[static_cast<std::size_t>(i)];
    SetRowImage(i, ForumRowImage(IsFavourite(f), f->HasNew()));
  }
}

void TForumListForm::OpenInBrowser() {
  // When the desktop has no handler for the address, OpenUrl tells the user.
  if (TForumData* f = GetSelectedForum()) dialogs::OpenUrl(ForumWebAddress(GetUrlSet(false), f->forumID()));
}

void TForumListForm::CopyRef() {
  if (TForumData* f = GetSelectedForum())
    QApplication::clipboard()->setText(fromCp(ForumWebAddress(GetUrlSet(false), f->forumID())));
}

// Aborts the provider's main HTTP request.
void TForumListForm::Stop() { FProvider->MainHttp().Abort(); }

void TForumListForm::showEvent(QShowEvent* e) {
  TChildForm::showEvent(e);
  // The marks are recomputed on every show, not only on the first one.
  guard::KeepInLog([this] { FormActivate(); });
}

// ---------------------------------------------------------------- the command

std::string ForumListErrorText(int code) {
  // A text from GetInternetErrorMsg wins. Otherwise -1 gives the "server busy" text, and any other
  // code gives the generic text with the number, for example 404 gives "Код 404".
  std::string text = GetInternetErrorMsg(code);
  if (!text.empty()) return text;
  if (code == -1) return std::string("Сервер занят. Повторите запрос через некоторое время."_cp);
  return rtl::Format("Ошибка обращения к форуму. Код %d"_cp, code);
}

TForumListForm* ShowForumList(const std::vector<TForumData*>& list) {
  TForumListForm* f = ForumListForm;
  const bool made = !f;
  // A new window is owned by the main window, and its open handler forwards to DoOpenForumView
  // only while the main window exists.
  if (made) {
    f = new TForumListForm(ForumClientForm);
    ForumListForm = f;
    f->OnOpenForumView = [](QObject* sender, const std::string& id, const std::string& name) {
      if (ForumClientForm) ForumClientForm->DoOpenForumView(sender, id, name);
    };
  }
  f->FillForumList(list);
  // An existing window is only activated, a new one is added as a child of the main window, and
  // with no main window the list is shown as a window of its own.
  if (!made && ForumClientForm) {
    ForumClientForm->ActivateChild(f);
  } else if (ForumClientForm) {
    ForumClientForm->AddChild(f);
  } else {
    f->show();
  }
  return f;
}

void OpenForumListCommand() {
  // An existing list is shown again as it is, without asking the provider for it anew.
  if (ForumListForm) {
    ForumListForm->show();
    if (ForumClientForm) ForumClientForm->ActivateChild(ForumListForm);
    return;
  }
  // The menu item stays disabled while the request runs; each of the two answers, and a throwing
  // call, enables it again.
  QPointer<QAction> item = ForumClientForm ? ForumClientForm->MenuItem("idmForumList") : nullptr;
  if (item) item->setEnabled(false);
  try {
    GetGlobalProvider()->GetListOfForums(
        [item](TJOXProvider*, const TForumList& list) {
          // The names come with the list alone (news and a forum's threads carry none).
          if (ForumClientForm) ForumClientForm->TakeForumNames();
          ShowForumList(list);
          if (item) item->setEnabled(true);
        },
        [item](TJOXProvider*, int code) {
          if (item) item->setEnabled(true);
          TellRequestError(ForumListErrorText(code), true);
        });
  } catch (...) {
    // A busy server or an unreadable cached list: the command may be tried again.
    if (item) item->setEnabled(true);
  }
}
