/*
 * Implements the history window: a tree of forums, with the cached threads that were read listed
 * under each forum. A TReadCacheThread made by the constructor walks the cached thread files on
 * its own thread and hands each record to the window with a blocking CM_HISTORYADD. The window
 * copies the record into a THistoryNode through PutObjToTree, which creates the forum's top-level
 * node when it is first needed. FormActivate feeds the threads the provider holds in memory
 * through the same path, and PutObjToTree adds nothing when HistoryInsertIndex returns a negative
 * position. The single window is reached through ViewHistoryForm, which OpenHistoryCommand sets
 * and the destructor clears.
 */
#include "ui/FormHistory.h"

#include <QAction>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <vector>

#include "engine/CacheScan.h"
#include "engine/JOXTypes.h"
#include "engine/JoxProviderDM.h"
#include "engine/NewsFilter.h"
#include "engine/ThreadDataSource.h"
#include "platform/Cp1251.h"
#include "platform/qt/QtText.h"
#include "ui/Dialogs.h"

TViewHistoryForm* ViewHistoryForm = nullptr;

namespace {

// A node owns its record: a thread's, or the forum's for a top-level node.
class THistoryNode : public QTreeWidgetItem {
 public:
  // Exactly one of thread and forum is set: ForumNode fills forum for top-level nodes, and
  // PutObjToTree fills thread for their children.
  std::unique_ptr<TThreadData> thread;
  std::unique_ptr<TForumData> forum;
  // -1 means no icon; any other value comes from HistoryNodeImage and is drawn by NodeIcon.
  int image = -1;
};

// Every item this window adds is a THistoryNode, which is what the cast relies on.
THistoryNode* Node(QTreeWidgetItem* item) { return static_cast<THistoryNode*>(item); }
const THistoryNode* Node(const QTreeWidgetItem* item) { return static_cast<const THistoryNode*>(item); }

// A new pixmap is painted on each call, with no cache; -1 gives a blank transparent icon.
QIcon NodeIcon(int image) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  if (image >= 0) {
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Favourite: a gold dot; ignored: a grey one.
    p.setBrush(image == 0 ? QColor(230, 180, 0) : QColor(150, 150, 150));
    p.drawEllipse(3, 3, 10, 10);
  }
  return QIcon(pm);
}

}  // namespace

// ---------------------------------------------------------------- the reader

TReadCacheThread::TReadCacheThread(HWND form) : FhistForm(form), fThread([this] { Execute(); }) {}

TReadCacheThread::~TReadCacheThread() {
  // Terminate comes before WaitFor: the loop checks fTerminated between files, so the join waits
  // only for the file in hand.
  Terminate();
  WaitFor();
}

void TReadCacheThread::WaitFor() {
  if (fThread.joinable()) fThread.join();
}

void TReadCacheThread::Execute() {
  try {
    for (const TCachedThreadFile& f : ListCachedThreadFiles()) {
      if (fTerminated) break;
      std::unique_ptr<TThreadData> rec = ReadHistoryRecord(f);
      if (!rec) continue;  // a damaged file hides no other thread
      // Checked again after the read: the window may have gone while the file was read, and then
      // no message is sent.
      if (fTerminated || !messages::IsWindow(FhistForm)) break;
      // SendMessage blocks until the window has copied the record, so rec can be freed at the end
      // of this iteration.
      messages::SendMessage(FhistForm, CM_HISTORYADD, 0, reinterpret_cast<LPARAM>(rec.get()));
    }
  } catch (...) {
  }
  // Set on every exit from the loop, including after an exception.
  fFinished = true;
}

// ---------------------------------------------------------------- the window

TViewHistoryForm::TViewHistoryForm(QWidget* owner) : TChildForm(owner) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("ViewHistoryForm"));
  setWindowTitle(fromCp("История "_cp));
  FProvider = GetGlobalProvider();
  CreateControls();
  CreateMenus();
  if (auto* main = dynamic_cast<TForumClientForm*>(owner)) {
    connect(main->MdiArea(), &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* sub) {
      if (sub && sub->widget() == this) guard::TellUser([this] { FormActivate(); });
    });
  }
  // The reader is made last, after the tree it fills has been built.
  fReader = std::make_unique<TReadCacheThread>(Handle());
}

TViewHistoryForm::~TViewHistoryForm() {
  if (ViewHistoryForm == this) ViewHistoryForm = nullptr;
  // Terminate first, so the reader stops at its next check.
  if (fReader) fReader->Terminate();
  // A reader waiting on this window is let go before it is joined.
  messages::UnregisterWindow(Handle());
  fReader.reset();
}

void TViewHistoryForm::CreateControls() {
  auto* root = MenuBarLayout();
  fTree = new QTreeWidget(this);
  fTree->setObjectName(QStringLiteral("HistoryTree"));
  fTree->setColumnCount(1);
  fTree->setHeaderHidden(true);
  fTree->setUniformRowHeights(true);
  fTree->setSelectionMode(QAbstractItemView::SingleSelection);
  fTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  root->addWidget(fTree, 1);
  connect(fTree, &QTreeWidget::itemActivated, this, [this] { guard::TellUser([this] { HistoryTreeDblClick(); }); });
}

void TViewHistoryForm::CreateMenus() {
  QMenu* m = fMenuBar->addMenu(fromCp("История"_cp));
  auto on = [this](QAction* a, std::function<void()> fn) {
    connect(a, &QAction::triggered, this, [fn = std::move(fn)] { guard::TellUser(fn); });
  };
  on(AddItem(m, "N2", "Открыть"_cp, QKeySequence(Qt::CTRL | Qt::Key_O)), [this] { HistoryTreeDblClick(); });
  on(AddItem(m, "N3", "Удалить"_cp, QKeySequence(Qt::Key_Delete)), [this] { DeleteThreadFile(); });
  m->addSeparator();
  on(AddItem(m, "N5", "Закрыть окно"_cp, QKeySequence(Qt::CTRL | Qt::Key_W)), [this] { close(); });
}

LRESULT TViewHistoryForm::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == CM_HISTORYADD) {
    // The sender keeps its record; the tree keeps a copy.
    if (auto* d = reinterpret_cast<const TThreadData*>(lParam)) guard::TellUser([&] { CMHistoryAdd(*d); });
    return 0;
  }
  // statSemiBusy until the reader has finished its scan.
  if (msg == CM_GETFORMSTATUS) return ScanFinished() ? statReady : statSemiBusy;
  return TChildForm::WndProc(msg, wParam, lParam);
}

void TViewHistoryForm::showEvent(QShowEvent* e) {
  TChildForm::showEvent(e);
  guard::TellUser([this] { FormActivate(); });
}

void TViewHistoryForm::CMHistoryAdd(const TThreadData& data) {
  // Records without a title are not shown.
  if (data.Title().empty()) return;
  PutObjToTree(std::make_unique<TThreadData>(data));
}

void TViewHistoryForm::FormActivate() {
  for (const auto& [id, ds] : FProvider->GetCachedTopics()) {
    if (!ds) continue;
    std::unique_ptr<TThreadData> d = ds->GetThreadData();
    if (d) CMHistoryAdd(*d);
  }
}

QTreeWidgetItem* TViewHistoryForm::ForumNode(const std::string& sForumId) {
  for (int i = 0; i < fTree->topLevelItemCount(); ++i) {
    THistoryNode* n = Node(fTree->topLevelItem(i));
    // Forum nodes are matched by id; the first thread of a forum creates its node, named by the
    // provider's forum name, or by the id when that name is empty.
    if (n->forum && n->forum->forumID() == sForumId) return n;
  }
  auto* n = new THistoryNode;
  n->forum = std::make_unique<TForumData>();
  n->forum->SetForumID(sForumId);
  n->forum->SetForumName(FProvider->GetForumName(sForumId));
  n->setText(0, fromCp(n->forum->forumName().empty() ? sForumId : n->forum->forumName()));
  fTree->addTopLevelItem(n);
  n->setExpanded(true);
  return n;
}

void TViewHistoryForm::PutObjToTree(std::unique_ptr<TThreadData> data) {
  QTreeWidgetItem* forum = ForumNode(data->ForumId());
  std::vector<const TThreadData*> children;
  children.reserve(static_cast<std::size_t>(forum->childCount()));
  // children lists the forum's records in their current order for HistoryInsertIndex, which
  // returns where the new one goes, or a negative value to add nothing.
  for (int i = 0; i < forum->childCount(); ++i) children.push_back(Node(forum->child(i))->thread.get());
  const int at = HistoryInsertIndex(children, *data);
  if (at < 0) return;
  auto* n = new THistoryNode;
  n->setText(0, fromCp(HistoryNodeText(*data)));
  const TNewsFilter& filter = FProvider->Filter();
  n->image = HistoryNodeImage(filter.FavourThread(data->ThreadID()), filter.IgnoreThread(data->ThreadID()));
  if (n->image >= 0) n->setIcon(0, NodeIcon(n->image));
  // data is read for the text and the image before it is moved into the node, which then owns it.
  n->thread = std::move(data);
  forum->insertChild(at, n);
}

const TThreadData* TViewHistoryForm::NodeThread(const QTreeWidgetItem* item) const {
  return item ? Node(item)->thread.get() : nullptr;
}

int TViewHistoryForm::NodeImage(const QTreeWidgetItem* item) const { return item ? Node(item)->image : -1; }

QTreeWidgetItem* TViewHistoryForm::FindThreadNode(const std::string& sThreadId) const {
  for (int i = 0; i < fTree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* f = fTree->topLevelItem(i);
    for (int j = 0; j < f->childCount(); ++j)
      if (const TThreadData* d = NodeThread(f->child(j)); d && d->ThreadID() == sThreadId) return f->child(j);
  }
  return nullptr;
}

void TViewHistoryForm::SelectNode(QTreeWidgetItem* item) {
  fTree->setCurrentItem(item);
  if (item) item->setSelected(true);
}

void TViewHistoryForm::HistoryTreeDblClick() {
  const TThreadData* d = NodeThread(fTree->currentItem());
  if (!d) return;
  // The record stays owned by the node; SendMessage returns only after the main window has handled
  // it.
  messages::SendMessage(messages::MainWindow(), CM_OPENTHREAD, 0, reinterpret_cast<LPARAM>(d));
}

void TViewHistoryForm::DeleteThreadFile() {
  QTreeWidgetItem* item = fTree->currentItem();
  const TThreadData* d = NodeThread(item);
  if (!d) return;
  if (!FProvider->DeleteThread(d->ThreadID())) {
    // A thread window still shows it: the window may hold posts and an unsent reply.
    dialogs::MessageBox(std::string("Тема открыта в окне. Закройте окно темы, чтобы удалить её кэш."_cp),
                        dialogs::ApplicationTitle(), dialogs::MB_OK | dialogs::MB_ICONINFORMATION);
    return;
  }
  // Only thread nodes reach this point (d is non-null), so item always has a forum parent.
  QTreeWidgetItem* parent = item->parent();
  const int i = parent->indexOfChild(item);
  // Selection moves to the next sibling, else to the previous one, else to the forum; deleting a
  // forum's only thread selects the forum, which stays in the tree with no children.
  QTreeWidgetItem* next = i + 1 < parent->childCount() ? parent->child(i + 1) : i > 0 ? parent->child(i - 1) : parent;
  delete item;
  SelectNode(next);
}

// ---------------------------------------------------------------- the command

void OpenHistoryCommand() {
  // The first call creates the window and adds it to the main window, or shows it alone; later
  // calls show and activate the same window until its destructor clears ViewHistoryForm.
  if (!ViewHistoryForm) {
    ViewHistoryForm = new TViewHistoryForm(ForumClientForm);
    if (ForumClientForm) {
      ForumClientForm->AddChild(ViewHistoryForm);
    } else {
      ViewHistoryForm->show();
    }
    return;
  }
  ViewHistoryForm->show();
  if (ForumClientForm) ForumClientForm->ActivateChild(ViewHistoryForm);
}

void RegisterHistoryWindow() { ClientHooks().OpenHistory = [] { OpenHistoryCommand(); }; }
