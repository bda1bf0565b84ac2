/*
 * Shows the private-message box: a folder list on the left and the messages of the chosen folder
 * on the right, newest first, all read from the global PM manager. Rows hold a folder name and a
 * message id; every lookup goes through MessageOfRow, which refuses rows built for an earlier
 * manager generation, and CheckGeneration rebuilds both lists when the generation moved. Downloads
 * run in the shared PM progress window, which reports to WndProc. An unloaded message the user
 * asked to open is remembered and shown when it arrives. At most one box exists, kept in gMsgBox.
 */
#include "ui/FormMsgBox.h"

#include <QEvent>
#include <QHeaderView>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/JOXGlobals.h"
#include "engine/FileUtil.h"
#include "platform/Cp1251.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Rtl.h"
#include "platform/Stream.h"
#include "platform/qt/QtText.h"
#include "platform/qt/Shell.h"
#include "ui/Dialogs.h"
#include "ui/FormPrivateMsg.h"
#include "ui/FormUserData.h"
#include "engine/ServerNumbers.h"

namespace {
std::string S(std::string_view s) { return std::string(s); }
// Each row keeps, in column 0, its message's folder name (as text) and its id (as an int); these
// two find the message again.
constexpr int kFolderRole = Qt::UserRole;
constexpr int kIdRole = Qt::UserRole + 1;
// Turns null by itself once the box, deleted on close, is gone.
QPointer<TPrivatMsgBoxForm> gMsgBox;
}  // namespace

namespace pmbox {

// Not loaded wins over the read flag: a state with MSG_READ but without MSG_LOADED still gives
// IMG_UNLOADED.
int MsgImageIndex(int32_t state) {
  if (!(state & MSG_LOADED)) return IMG_UNLOADED;
  return (state & MSG_READ) ? IMG_READ : IMG_UNREAD;
}

// Both sent folders show the recipient instead of the author.
bool IsSentFolder(std::string_view folder) { return folder == "sent" || folder == "local_sent"; }

// Widths are in font-width units; FolderToList passes them through FontWidth.
std::vector<TColumn> FolderColumns(std::string_view folder) {
  if (IsSentFolder(folder)) return {{S("Заголовок"_cp), 250}, {S("Кому"_cp), 200}, {S("Отправлено"_cp), 200}};
  return {{S("Заголовок"_cp), 250}, {S("От кого"_cp), 200}, {S("Получено"_cp), 200}};
}

// b is compared against a, so a sorts first when its time stamp is the later one; stable_sort
// keeps equal stamps in the manager's order.
bool NewerFirst(std::string_view a, std::string_view b) { return CompareServerTimeStamps(b, a) < 0; }

// "in" and "sent" always come first, in this order and with these captions, even when the manager
// has no such folders; its own "in" and "sent" are skipped so they are not listed twice. A folder
// without a display name is given its name, stored back in the folder.
std::vector<TFolderRow> FolderRows(TPMManager& mgr) {
  std::vector<TFolderRow> rows = {{"in", S("Входящие"_cp)}, {"sent", S("Исходящие"_cp)}};
  for (int i = 0; i < mgr.FolderCount(); ++i) {
    TPMFolder* f = mgr.FolderItem(i);
    if (!f || f->Name() == "in" || f->Name() == "sent") continue;
    if (f->DisplayName().empty()) f->SetDisplayName(f->Name());
    rows.push_back({f->Name(), f->DisplayName()});
  }
  return rows;
}

// Existing files are not overwritten: when "Re.htm" exists, "Re_2.htm", "Re_3.htm" and so on are
// tried until one is free. A separator is added only when the folder does not end with one.
std::string GetPMFileName(const std::string& dir, std::string_view subject) {
  const std::string name = RemoveInvalidSymbols(subject);
  std::string base = dir;
  if (!base.empty() && base.back() != '/' && base.back() != '\\') base += '/';
  std::string path = base + name + ".htm";
  for (int n = 2; files::FileExists(path); ++n) path = base + name + "_" + std::to_string(n) + ".htm";
  return path;
}

// The charset tag lets a browser read the windows-1251 text; it goes right after the 6 characters
// of "<HTML>", or in front of the page when that exact uppercase tag is not found.
std::string PMPageForFile(const TPrivateMessage& msg) {
  std::string page = PrivateMsgToHTML(&msg);
  const std::string meta = "<HEAD><META http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\"></HEAD>";
  const std::size_t at = page.find("<HTML>");
  if (at == std::string::npos) return meta + page;
  page.insert(at + 6, meta);
  return page;
}

// Any exception from the write becomes false; callers tell the user.
bool SaveMessageAsHtml(const TPrivateMessage& msg, const std::string& fileName) {
  try {
    WriteFileBytes(fileName, PMPageForFile(msg));
    return true;
  } catch (...) {
    return false;
  }
}

std::string MessageWebAddress(std::string_view baseUrl, int32_t msgId) {
  return rtl::Format("%s/index.php?act=Msg&CODE=03&VID=in&MSID=%d", std::string(baseUrl), msgId);
}

std::string FolderWebAddress(std::string_view baseUrl) {
  return rtl::Format("%s?act=Msg&CODE=01", std::string(baseUrl));
}

}  // namespace pmbox

// ================================================================ the window

namespace {

// A 16x16 envelope: grey for unloaded, yellow for unread, blue outline on white for read; an
// unloaded message also gets a red cross.
QIcon MsgIcon(int image) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QColor pen(90, 90, 90), fill(235, 235, 235);
  if (image == pmbox::IMG_UNREAD) {
    pen = QColor(150, 100, 0);
    fill = QColor(255, 215, 60);
  } else if (image == pmbox::IMG_READ) {
    pen = QColor(60, 90, 150);
    fill = Qt::white;
  }
  p.setPen(pen);
  p.setBrush(fill);
  p.drawRect(QRectF(1.5, 3.5, 13, 9));
  p.drawLine(QPointF(1.5, 3.5), QPointF(8, 9));
  p.drawLine(QPointF(14.5, 3.5), QPointF(8, 9));
  if (image == pmbox::IMG_UNLOADED) {
    p.setPen(QPen(QColor(200, 40, 40), 1.5));
    p.drawLine(QPointF(10, 11), QPointF(15, 15));
    p.drawLine(QPointF(15, 11), QPointF(10, 15));
  }
  return QIcon(pm);
}

}  // namespace

TPrivatMsgBoxForm::TPrivatMsgBoxForm(QWidget* owner) : TChildForm(owner) {
  setObjectName(QStringLiteral("PrivatMsgBoxForm"));
  // Closing destroys the box; gMsgBox then turns null and the next opening builds a new one.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(fromCp("Личные сообщения"_cp));
  resize(820, 480);
  CreateControls();
  CreateMenus();
  TFormPMProgress* progress = GetPMProgress();
  // The progress window's reports reach this box through its handle; the destructor sets it back
  // to 0 so none reach a box that is gone.
  progress->SetMsgBoxForm(Handle());
  progress->hide();
  UpdateListOfFolders();
  // Outside the signal blocker of UpdateListOfFolders, so currentRowChanged fires and lists the
  // first folder.
  if (ListViewFolders->count() > 0) ListViewFolders->setCurrentRow(0);
  // Switching between the main window's children does not change the active top-level window.
  if (ForumClientForm)
    connect(ForumClientForm, &TForumClientForm::ChildActivated, this, [this](QWidget* child) {
      if (child == this) Activated();
    });
}

// Detached here as well, since the progress window outlives the box.
TPrivatMsgBoxForm::~TPrivatMsgBoxForm() {
  if (TFormPMProgress* p = GetPMProgress()) p->SetMsgBoxForm(0);
}

void TPrivatMsgBoxForm::CreateControls() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  auto* split = new QSplitter(Qt::Horizontal, this);
  ListViewFolders = new QListWidget(split);
  ListViewFolders->setObjectName(QStringLiteral("ListViewFolders"));
  ListViewFolders->setSelectionMode(QAbstractItemView::SingleSelection);
  ListViewFolders->setContextMenuPolicy(Qt::CustomContextMenu);
  ListViewMessages = new QTreeWidget(split);
  ListViewMessages->setObjectName(QStringLiteral("ListViewMessages"));
  ListViewMessages->setRootIsDecorated(false);
  ListViewMessages->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListViewMessages->setSelectionMode(QAbstractItemView::SingleSelection);
  ListViewMessages->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListViewMessages->setContextMenuPolicy(Qt::CustomContextMenu);
  ListViewMessages->setAlternatingRowColors(true);
  split->addWidget(ListViewFolders);
  split->addWidget(ListViewMessages);
  // The message list takes all extra width when the window grows.
  split->setStretchFactor(1, 1);
  split->setSizes({FontWidth(170), FontWidth(650)});
  root->addWidget(split, 1);

  // Row -1, when the list loses its selection, lists nothing.
  connect(ListViewFolders, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row >= 0) guard::TellUser([&] { SetCurFolder(row); });
  });
  connect(ListViewMessages, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem*, int) { guard::TellUser([this] { idmOpenClick(); }); });
  connect(ListViewMessages, &QTreeWidget::currentItemChanged, this, [this] { UpdateMessageCommands(); });
}

// Actions are found by object name, so one call covers the main menu and the popup, which share
// the same action objects.
void TPrivatMsgBoxForm::UpdateMessageCommands() {
  // The commands of one message, offered while a message is chosen.
  const bool chosen = ListViewMessages->currentItem() != nullptr;
  for (const char* name : {"idmOpen", "idmDelete", "idmSaveHTML", "idmReply", "idmForward", "idpOpenInBrowser"})
    if (QAction* a = MenuItem(name)) a->setEnabled(chosen);
}

void TPrivatMsgBoxForm::CreateMenus() {
  auto* bar = new QMenuBar(this);
  layout()->setMenuBar(bar);
  QMenu* m = bar->addMenu(fromCp("Личные сообщения"_cp));
  // Wraps each command in guard::TellUser and returns the action, so it can be added to the popup
  // too.
  auto on = [this](QAction* a, void (TPrivatMsgBoxForm::*fn)()) {
    connect(a, &QAction::triggered, this, [this, fn] { guard::TellUser([&] { (this->*fn)(); }); });
    return a;
  };
  on(AddItem(m, "idmCheck", "Проверить почту"_cp, QKeySequence(Qt::Key_F5)), &TPrivatMsgBoxForm::idmCheckClick);
  on(AddItem(m, "idmSynchronize", "Синхронизировать"_cp, QKeySequence(Qt::CTRL | Qt::Key_F5)),
     &TPrivatMsgBoxForm::idmSynchronizeClick);
  on(AddItem(m, "idmStop", "Стоп"_cp), &TPrivatMsgBoxForm::idmStopClick);
  m->addSeparator();
  QAction* open = on(AddItem(m, "idmOpen", "Открыть"_cp, QKeySequence(Qt::CTRL | Qt::Key_O)), &TPrivatMsgBoxForm::idmOpenClick);
  QAction* del = on(AddItem(m, "idmDelete", "Удалить"_cp, QKeySequence(Qt::Key_Delete)), &TPrivatMsgBoxForm::idmDeleteClick);
  on(AddItem(m, "idmSaveHTML", "Сохранить как HTML..."_cp), &TPrivatMsgBoxForm::idmSaveHTMLClick);
  QAction* rep = on(AddItem(m, "idmReply", "Ответить"_cp, QKeySequence(Qt::CTRL | Qt::Key_R)), &TPrivatMsgBoxForm::idmReplyClick);
  QAction* fwd = AddItem(m, "idmForward", "Переслать"_cp, QKeySequence(Qt::CTRL | Qt::Key_F));
  m->addSeparator();
  connect(AddItem(m, "N4", "Закрыть окно"_cp, QKeySequence(Qt::CTRL | Qt::Key_W)), &QAction::triggered, this,
          [this] { close(); });

  // The popup reuses the menu's actions, so enabling them once covers both places.
  fMsgPopup = new QMenu(this);
  fMsgPopup->addAction(open);
  fMsgPopup->addAction(rep);
  fMsgPopup->addAction(fwd);
  fMsgPopup->addAction(del);
  fMsgPopup->addSeparator();
  on(AddItem(fMsgPopup, "idpOpenInBrowser", "Открыть в броузере"_cp), &TPrivatMsgBoxForm::idpOpenInBrowserClick);
  connect(ListViewMessages, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pt) { fMsgPopup->popup(ListViewMessages->viewport()->mapToGlobal(pt)); });

  fFolderPopup = new QMenu(this);
  on(AddItem(fFolderPopup, "HTML1", "Сохранить все сообщения как HTML..."_cp), &TPrivatMsgBoxForm::HTML1Click);
  on(AddItem(fFolderPopup, "N7", "Открыть в броузере"_cp), &TPrivatMsgBoxForm::N7Click);
  // Called once all the message actions exist, so they start disabled while no message is chosen.
  UpdateMessageCommands();
  connect(ListViewFolders, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pt) { fFolderPopup->popup(ListViewFolders->viewport()->mapToGlobal(pt)); });
}

// ---------------------------------------------------------------- lists

// The member's folders, or none, the moment the login changes: no rows of the one before.
void TPrivatMsgBoxForm::MemberChanged() {
  // A pending open is dropped so a message of the member before is not shown when its download
  // arrives.
  fOpenWhenLoaded = TPMMsgRef{};
  guard::TellUser([this] { CheckGeneration(); });
}

// True while the lists still match the manager. On a new generation the handle is given to the
// progress window again and both lists are rebuilt; false then tells callers that the row they had
// no longer means anything.
bool TPrivatMsgBoxForm::CheckGeneration() {
  if (fGeneration == PMManagerGeneration()) return true;
  fGeneration = PMManagerGeneration();
  GetPMProgress()->SetMsgBoxForm(Handle());
  UpdateListOfFolders();
  RefreshList();
  return false;
}

// Rows are reused in place: extra ones are deleted, the rest retitled, new ones appended; e.g. 5
// rows before and 3 now, the last two go. fFolderNames[i] is the folder of row i. Signals are
// blocked, so restoring the row does not relist the messages; callers use RefreshList for that.
void TPrivatMsgBoxForm::UpdateListOfFolders() {
  TPMManager* mgr = GetGlobalPMManager();
  fGeneration = PMManagerGeneration();
  const std::vector<pmbox::TFolderRow> rows = pmbox::FolderRows(*mgr);
  fFolderNames.clear();
  const QSignalBlocker block(ListViewFolders);
  const int current = ListViewFolders->currentRow();
  while (ListViewFolders->count() > static_cast<int>(rows.size())) delete ListViewFolders->takeItem(ListViewFolders->count() - 1);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    fFolderNames.push_back(rows[i].Name);
    if (static_cast<int>(i) < ListViewFolders->count())
      ListViewFolders->item(static_cast<int>(i))->setText(fromCp(rows[i].Caption));
    else
      ListViewFolders->addItem(fromCp(rows[i].Caption));
  }
  if (current >= 0 && current < ListViewFolders->count()) ListViewFolders->setCurrentRow(current);
}

// An out-of-range index is ignored; a folder the manager does not find leaves only the headers.
void TPrivatMsgBoxForm::SetCurFolder(int index) {
  if (index < 0 || index >= static_cast<int>(fFolderNames.size())) return;
  fCurFolder = fFolderNames[static_cast<std::size_t>(index)];
  FolderToList(GetGlobalPMManager()->Folder(fCurFolder));
}

// With rows but no selection, choosing row 0 lists through the row-change signal; otherwise the
// current folder is relisted directly.
void TPrivatMsgBoxForm::RefreshList() {
  if (ListViewFolders->currentRow() < 0 && ListViewFolders->count() > 0) {
    ListViewFolders->setCurrentRow(0);  // lists the folder through the selection
    return;
  }
  SetCurFolder(ListViewFolders->currentRow());
}

void TPrivatMsgBoxForm::FolderToList(TPMFolder* folder) {
  // The focused message stays focused when it is still there.
  const QTreeWidgetItem* cur = ListViewMessages->currentItem();
  // Kept as folder and id, since clear below deletes the item.
  const QString curFolder = cur ? cur->data(0, kFolderRole).toString() : QString();
  const int curId = cur ? cur->data(0, kIdRole).toInt() : 0;
  ListViewMessages->clear();
  // Headers are set per folder, since the sent folders name the recipient instead of the sender.
  const std::vector<pmbox::TColumn> cols = pmbox::FolderColumns(fCurFolder);
  QStringList captions;
  for (const auto& c : cols) captions << fromCp(c.Caption);
  ListViewMessages->setColumnCount(static_cast<int>(cols.size()));
  ListViewMessages->setHeaderLabels(captions);
  for (std::size_t i = 0; i < cols.size(); ++i) ListViewMessages->setColumnWidth(static_cast<int>(i), FontWidth(cols[i].Width));
  // No folder: the list stays empty, with its headers.
  if (!folder) return;
  std::vector<TPrivateMessage*> msgs;
  for (int i = 0; i < folder->Count(); ++i) msgs.push_back(folder->Item(i));
  std::stable_sort(msgs.begin(), msgs.end(), [](const TPrivateMessage* a, const TPrivateMessage* b) {
    return pmbox::NewerFirst(a->MsgDate(), b->MsgDate());
  });
  const bool sent = pmbox::IsSentFolder(fCurFolder);
  QTreeWidgetItem* focus = nullptr;
  for (TPrivateMessage* m : msgs) {
    auto* item = new QTreeWidgetItem(ListViewMessages);
    item->setText(0, fromCp(m->MsgSubject()));
    item->setText(1, fromCp(sent ? m->ToNick() : m->AuthorNick()));
    item->setText(2, fromCp(m->MsgDate().empty() ? std::string() : StrTimeStampToDateTimeStr(m->MsgDate())));
    item->setData(0, kFolderRole, fromCp(m->MsgFolder()));
    item->setData(0, kIdRole, m->MsgId());
    item->setIcon(0, MsgIcon(pmbox::MsgImageIndex(m->MsgState())));
    if (cur && fromCp(m->MsgFolder()) == curFolder && m->MsgId() == curId) focus = item;
  }
  if (focus) ListViewMessages->setCurrentItem(focus);
}

// Null when the manager changed since the lists were built, so ids of the old manager are never
// looked up in the new one. The lookup is by the id as text plus the folder name.
TPrivateMessage* TPrivatMsgBoxForm::MessageOfRow(const QTreeWidgetItem* item) const {
  if (!item || fGeneration != PMManagerGeneration()) return nullptr;
  return GetGlobalPMManager()->GetMessage(std::to_string(item->data(0, kIdRole).toInt()),
                                          toCp(item->data(0, kFolderRole).toString()));
}

TPrivateMessage* TPrivatMsgBoxForm::FocusedMessage() const { return MessageOfRow(ListViewMessages->currentItem()); }

// A row matches only on both id and folder; every matching row gets the new icon.
void TPrivatMsgBoxForm::UpdateMsgStatus(const TPrivateMessage* msg) {
  if (!msg) return;
  for (int i = 0; i < ListViewMessages->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = ListViewMessages->topLevelItem(i);
    if (item->data(0, kIdRole).toInt() == msg->MsgId() && toCp(item->data(0, kFolderRole).toString()) == msg->MsgFolder())
      item->setIcon(0, MsgIcon(pmbox::MsgImageIndex(msg->MsgState())));
  }
}

// ---------------------------------------------------------------- commands

void TPrivatMsgBoxForm::idmCheckClick() { GetPMProgress()->DownloadNews(true); }

void TPrivatMsgBoxForm::idmSynchronizeClick() { GetPMProgress()->DownloadAll(true); }

void TPrivatMsgBoxForm::idmStopClick() { GetPMProgress()->btnStopClick(); }

// Action 0 opens, 1 replies. A loaded message is shown at once; an unloaded one is downloaded and
// remembered for CM_POSTLOADED, but only while the progress window is idle, otherwise the request
// is ignored. A rebuilt list stops here, since its focus belongs to the old one.
void TPrivatMsgBoxForm::OpenFocused(int action) {
  if (!CheckGeneration()) return;
  TPrivateMessage* msg = FocusedMessage();
  if (!msg) return;
  if (msg->MsgState() & MSG_LOADED) {
    ShowMessage(msg, action);
    return;
  }
  TFormPMProgress* progress = GetPMProgress();
  if (progress->IsBusy()) return;
  fOpenWhenLoaded = TPMMsgRef::Of(msg);
  fOpenAction = action;
  progress->DownloadMsg(msg, true);
}

void TPrivatMsgBoxForm::idmOpenClick() { OpenFocused(0); }

void TPrivatMsgBoxForm::idmReplyClick() { OpenFocused(1); }

void TPrivatMsgBoxForm::ShowMessage(TPrivateMessage* msg, int action) {
  if (!msg) return;
  // An action outside 0 to 2 throws before any window is made.
  if (action < 0 || action > 2) throw Exception(rtl::Format("Unknown action code %d", action));
  QPointer<TPrivateMessageForm> f = NewPrivateMessageWindow();
  try {
    if (action == 0) f->ShowPM(*msg);
    if (action == 1) f->MakeReply(msg->AuthorNick(), *msg);
    // Marked read, its folder saved and its icon redrawn only after the window was filled, so a
    // failing fill leaves the message unread.
    if (!(msg->MsgState() & MSG_READ)) {
      msg->SetMsgState(msg->MsgState() | MSG_READ);
      if (TPMFolder* folder = GetGlobalPMManager()->Folder(msg->MsgFolder())) folder->Save();
      UpdateMsgStatus(msg);
    }
    f->show();
    if (action == 1) f->Editor()->setFocus();
  } catch (...) {
    // The window goes; the box stays as it was.
    if (f) delete f.data();
  }
}

void TPrivatMsgBoxForm::idmDeleteClick() {
  if (!CheckGeneration()) return;
  QTreeWidgetItem* item = ListViewMessages->currentItem();
  TPrivateMessage* msg = MessageOfRow(item);
  if (!msg) return;
  // The message is found through the row before either goes; the manager deletes it first, then
  // the row is removed.
  GetGlobalPMManager()->DeleteMessage(msg);
  delete item;
}

void TPrivatMsgBoxForm::idmSaveHTMLClick() {
  TPrivateMessage* msg = FocusedMessage();
  if (!msg) return;
  dialogs::FileRequest req;
  req.defaultExt = "htm";
  req.filter = S("HTML (*.htm)|*.htm;*.html"_cp);
  req.fileName = RemoveInvalidSymbols(msg->MsgSubject()) + ".htm";
  req.overwritePrompt = true;
  std::string file;
  // Cancelled or with no name chosen, nothing is written.
  if (!dialogs::Current().SaveFile(req, file) || file.empty()) return;
  msg = FocusedMessage();  // the dialog let anything happen meanwhile
  if (!msg) return;
  if (!pmbox::SaveMessageAsHtml(*msg, file))
    dialogs::MessageBox(S("Ошибка записи приватного сообщения в HTML"_cp), dialogs::ApplicationTitle(),
                        dialogs::MB_OK | dialogs::MB_ICONERROR);
}

// fCurFolder stays empty until a folder was selected. Each message of the folder goes to its own
// new file in the chosen folder; a failed write is reported and the loop goes on with the next
// message.
void TPrivatMsgBoxForm::HTML1Click() {
  if (fCurFolder.empty()) {
    dialogs::MessageBox(S("Не выбрана папка личных сообщений."_cp), S("Личные сообщения"_cp),
                        dialogs::MB_OK | dialogs::MB_ICONWARNING);
    return;
  }
  std::string dir;
  if (!dialogs::Current().ChooseFolder(S("Выберите каталог"_cp), dir) || dir.empty()) return;
  TPMFolder* folder = GetGlobalPMManager()->Folder(fCurFolder);
  if (!folder) return;
  QPointer<TPrivatMsgBoxForm> self(this);
  // Noted so that a manager replaced while an error box is open ends the loop.
  const int generation = PMManagerGeneration();
  for (int i = 0; i < folder->Count(); ++i) {
    if (!pmbox::SaveMessageAsHtml(*folder->Item(i), pmbox::GetPMFileName(dir, folder->Item(i)->MsgSubject()))) {
      dialogs::MessageBox(S("Ошибка записи приватного сообщения в HTML"_cp), dialogs::ApplicationTitle(),
                          dialogs::MB_OK | dialogs::MB_ICONERROR);
      // The box's loop may have let a deletion or a login through.
      if (!self || generation != PMManagerGeneration()) return;
      folder = GetGlobalPMManager()->Folder(fCurFolder);
      if (!folder) return;
    }
  }
}

void TPrivatMsgBoxForm::idpOpenInBrowserClick() {
  TPrivateMessage* msg = FocusedMessage();
  if (!msg) return;
  dialogs::OpenUrl(pmbox::MessageWebAddress(GetUrlSet(false).BaseURL, msg->MsgId()));
}

void TPrivatMsgBoxForm::N7Click() { dialogs::OpenUrl(pmbox::FolderWebAddress(GetUrlSet(false).BaseURL)); }

// ---------------------------------------------------------------- events

void TPrivatMsgBoxForm::showEvent(QShowEvent* e) {
  TChildForm::showEvent(e);
  // Every show refreshes the folder names.
  UpdateListOfFolders();
  // The first folder and the keyboard only as the box opens: later shows are restores, and
  // keep the folder and the field the user chose.
  if (FirstShow() && ListViewFolders->count() > 0) {
    ListViewFolders->setCurrentRow(0);
    ListViewFolders->setFocus();
  }
}

void TPrivatMsgBoxForm::changeEvent(QEvent* e) {
  TChildForm::changeEvent(e);
  // Only gaining activation counts; losing it does nothing.
  if (e->type() != QEvent::ActivationChange || !isActiveWindow()) return;
  // The main window coming to the front: only for the box as its active child.
  if (ForumClientForm && ForumClientForm->isAncestorOf(this) && ForumClientForm->ActiveChild() != this) return;
  Activated();
}

// Rebuilds the lists if the manager changed and brings a hidden, busy progress window forward.
void TPrivatMsgBoxForm::Activated() {
  guard::TellUser([this] {
    CheckGeneration();
    TFormPMProgress* p = GetPMProgress();
    if (p->IsBusy() && !p->isVisible()) {
      p->show();
      p->raise();
    }
  });
}

LRESULT TPrivatMsgBoxForm::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  guard::TellUser([&] {
    switch (msg) {
      // Each message handled here returns 1; the rest go to the base window.
      case CM_PMLISTUPDATED:
        result = 1;
        // Status changes alone are left to CM_POSTLOADED, which redraws the icon.
        if (wParam == luMsgStatusChanged) break;
        // Folders are rebuilt here only when CheckGeneration found the manager unchanged;
        // otherwise it has rebuilt both lists already.
        if (CheckGeneration() && wParam == luFolders) UpdateListOfFolders();
        RefreshList();
        break;
      case CM_POSTLOADED: {
        result = 1;
        // lParam carries the loaded message.
        auto* m = reinterpret_cast<TPrivateMessage*>(lParam);
        if (!m) break;
        UpdateMsgStatus(m);
        // The message the user asked to open is in: shown now, while the job reads on.
        if (fOpenWhenLoaded.IsSet && TPMMsgRef::Of(m) == fOpenWhenLoaded) {
          fOpenWhenLoaded = TPMMsgRef{};
          ShowMessage(m, fOpenAction);
          break;
        }
        TFormPMProgress* p = GetPMProgress();
        if (p->IsBusy()) {
          if (p->isVisible()) p->raise();
        }
        break;
      }
      case CM_INET_ERROR:
        result = 1;
        // The pending open is dropped, so a message that comes in later is not opened unasked.
        fOpenWhenLoaded = TPMMsgRef{};
        // An answer that came but is not what was asked is no fault of the network.
        dialogs::MessageBox(static_cast<int>(static_cast<intptr_t>(wParam)) == PM_ERROR_BAD_REPLY
                                ? S("Ответ сервера не понят."_cp)
                                : S("Ошибка сети."_cp),
                            dialogs::ApplicationTitle(), dialogs::MB_OK | dialogs::MB_ICONERROR);
        break;
      default:
        result = TChildForm::WndProc(msg, wParam, lParam);
        break;
    }
  });
  return result;
}

// ---------------------------------------------------------------- opening and hooks

TPrivatMsgBoxForm* OpenPrivateMessageBox() {
  // The one box is reused: inside the main window its frame is shown and activated before the box
  // itself is raised.
  if (gMsgBox) {
    if (auto* sub = qobject_cast<QMdiSubWindow*>(gMsgBox->parentWidget())) {
      sub->show();
      // Raising the box alone leaves another child in front: the frame must activate it.
      if (ForumClientForm) ForumClientForm->ActivateChild(gMsgBox);
    }
    gMsgBox->show();
    gMsgBox->raise();
    gMsgBox->activateWindow();
    return gMsgBox.data();
  }
  // A new box becomes the main window's child; without a main window it shows as a window of its
  // own.
  auto* f = new TPrivatMsgBoxForm(ForumClientForm);
  gMsgBox = f;
  if (ForumClientForm)
    ForumClientForm->AddChild(f);
  else
    f->show();
  return f;
}

// Does nothing while no box is open.
void PMBoxFoldersChanged() {
  if (!gMsgBox) return;
  gMsgBox->UpdateListOfFolders();
  gMsgBox->RefreshList();
}

// Fills the main window's hooks for opening, checking and stopping private messages, and the
// writing hook.
void RegisterPMWindows() {
  ClientHooks().OpenPrivateMessages = [] { OpenPrivateMessageBox(); };
  ClientHooks().CheckPrivateMessages = [] { GetPMProgress()->DownloadNews(false); };
  ClientHooks().StopPrivateMessages = [] { StopPMProgress(); };
  gWritePrivateMessageHook = [](const std::string& sNick, const std::string& sTitle) {
    WritePrivateMessage(sNick, sTitle);
  };
}
