/*
 * A thread window: a list of post headers on the left, driven by a TJOXDataSet window of rows and
 * its own scroll bar, and on the right the selected post's page above a reply pane. Init binds a
 * TThreadDataSource whose callbacks (content updated, post loaded, internet error) drive the list.
 * Work that has to wait is put into fJobQueue, and WaitTimer runs one task per tick while the
 * source is not busy. Read-ahead walks forward from the selection, asking for blocks of unloaded
 * posts until none are left, and then schedules a delayed save. fAlive lets code that survives a
 * modal box or a request see that the window is gone. fMemberEpoch stops the previous member's
 * requests and refreshes after a login change.
 */
#include "ui/FormThreadView.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <QWheelEvent>

#include "engine/FileUtil.h"
#include "engine/HTTPTools.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXPersonalSettings.h"
#include "engine/JoxProviderDM.h"
#include "engine/PMTools.h"
#include "engine/ThreadDataSource.h"
#include "engine/UserList.h"
#include "platform/Cp1251.h"
#include "platform/Exceptions.h"
#include "platform/Rtl.h"
#include "platform/qt/QtText.h"
#include "platform/qt/Shell.h"
#include "ui/Dialogs.h"
#include "ui/ImageLoader.h"
#include "ui/PostPage.h"
#include "ui/WaitUtil.h"
#include "viewer/HtmlPane.h"

// Static and writable, so every window's timers can be set at once before windows are made.
int TThreadViewForm::JobTimerInterval = kJobTimerInterval;
int TThreadViewForm::SaveDelay = kSaveDelay;

namespace {

// Turns a string_view into the std::string that ShowToolPage takes.
std::string S(std::string_view s) { return std::string(s); }

// A null source or provider gives null. Callers read null settings as "read-ahead allowed", since
// they test ps && !NeedReadAhead().
TPersonalSettings* SettingsOf(TThreadDataSource* ds) {
  TJOXProvider* p = ds ? ds->Provider() : nullptr;
  return p ? &p->PersonalSettings() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- creation

namespace {

// The reply pane's commands are offered only while the pane is.
void ShowReplyCommands(TReplyPane* pane, bool show) {
  // All the pane's commands are enabled or disabled together.
  for (const char* name : {"idmEditPost", "idmRestoreReply", "idpQuote", "idpNamedQuote", "idpQuoteWithLink",
                           "idpQuoteAll", "idpNickToEditor"})
    pane->Action(name)->setEnabled(show);
  // Only the quote and nick commands are also hidden; edit and restore stay visible even when
  // disabled.
  for (const char* name : {"idpQuote", "idpNamedQuote", "idpQuoteWithLink", "idpQuoteAll", "idpNickToEditor"})
    pane->Action(name)->setVisible(show);
}
}  // namespace

TThreadViewForm::TThreadViewForm(QWidget* owner) : TChildForm(owner) {
  // Closing deletes the window, after closeEvent has saved the thread.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("ThreadViewForm"));
  CreateControls();
  CreateMenus();
  // Inside the main window, activation is the frame's choice of the active child.
  if (auto* main = dynamic_cast<TForumClientForm*>(owner)) {
    // With any other owner fMain stays null, and IsFrontChild then treats this window as the one
    // in front.
    fMain = main;
    connect(main->MdiArea(), &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* sub) {
      // The status callback follows activation: it is installed when this window's frame becomes
      // active and removed when another frame does.
      guard::KeepInLog([&] { InstallStatusCallback(sub && sub->widget() == this); });
    });
  }
  fItemToLoad = 0;
  fReadAheadState = raSuspended;
  PanelDescription->hide();
  ResetJobQueue(true);
  // The post page wraps htmlView and takes the pane's editor, so it can only be made after
  // CreateControls.
  fPostPage = std::make_unique<TPostPageView>(htmlView);
  fPostPage->Owner = this;
  fPostPage->CurrentPostId = [this] { return GetCurPostId(); };
  // Forum links in posts open inside the program; others go to the browser.
  fPostPage->OpenLink = [](const std::string& u) { return ForumClientForm && ForumClientForm->OpenLink(u); };
  fPostPage->ShowLinkText = [](const std::string& text) {
    if (ForumClientForm) ForumClientForm->SetStatusMsg(text);
  };
  fPostPage->ReplyEditor = fReplyPane->Editor();
  fPostPage->RestoreFontSettings();
  fPostPage->PopupMenu()->addSeparator();
  for (const char* name : {"idpQuote", "idpNamedQuote", "idpQuoteWithLink", "idpQuoteAll", "idpNickToEditor"})
    fPostPage->PopupMenu()->addAction(fReplyPane->Action(name));
  // The editor is offered only to a logged-in user whose setting asks for it; Init narrows this
  // further for read-only threads.
  fShowEditor = !AuthStr.empty() && GetGlobalProvider()->ShowReplyEditor();
  ShowReplyCommands(fReplyPane, fShowEditor);
  ReplyPanel->setVisible(fShowEditor);
  // MemberChanged compares this folder with the current one to tell whether another member has
  // logged in.
  fMemberHome = _gHomeDir();
}

void TThreadViewForm::ApplyReplyHeight() {
  if (!fShowEditor) return;
  // Stays at 0 or below until the splitter has been laid out; showEvent calls again once it has a
  // height.
  const int total = Splitter2->height() - Splitter2->handleWidth();
  if (total <= 0) return;
  // The stored height as far as the post page keeps its minimum; the pane's own minimum first.
  const int least = std::max(ReplyPanel->minimumSizeHint().height(), 1);
  // Example: a total of 595 and a stored height of 250 give 250, unless that leaves the post page
  // under kMinPostPageHeight. The pane's own minimum then wins even over the post page's, and the
  // sizes become {345, 250}.
  int h = std::min(GetGlobalProvider()->ReplyEditorHeight(), total - kMinPostPageHeight);
  h = std::max(h, least);
  Splitter2->setSizes({std::max(total - h, 0), h});
}

TThreadViewForm::~TThreadViewForm() {
  *fAlive = false;
  WaitTimer.Stop();
  SaveTimer.Stop();
  // The source is not owned by the window: its callbacks, which capture this, are cleared and its
  // request is aborted.
  if (FThreadDataSource) {
    FThreadDataSource->OnContentUpdated = nullptr;
    FThreadDataSource->OnPostLoaded = nullptr;
    FThreadDataSource->OnInternetError = nullptr;
    FThreadDataSource->OnShowMessage = nullptr;
    FThreadDataSource->NewHttp().OnStatusUpdate = nullptr;
    guard::KeepInLog([&] { FThreadDataSource->NewHttp().Abort(); });
    // The handle is given back only while it is still this window's.
    if (FThreadDataSource->WindowHandle() == Handle()) FThreadDataSource->SetWindowHandle(0);
  }
  if (htmlView) htmlView->OnImageRequest = nullptr;
  // The post page holds the image loader's raw pointer, so it goes before the loader.
  fPostPage.reset();
  fImgLoader.reset();
  fWait.reset();
}

void TThreadViewForm::CreateControls() {
  auto* root = MenuBarLayout();

  Splitter1 = new QSplitter(Qt::Horizontal, this);
  root->addWidget(Splitter1, 1);

  ListPanel = new QWidget(Splitter1);
  ListPanel->setObjectName(QStringLiteral("ListPanel"));
  auto* lv = new QVBoxLayout(ListPanel);
  lv->setContentsMargins(0, 0, 0, 0);
  lv->setSpacing(2);
  auto* listRow = new QHBoxLayout;
  listRow->setSpacing(0);
  ListView1 = new QListWidget(ListPanel);
  ListView1->setObjectName(QStringLiteral("ListView1"));
  // Only ScrollBar1 scrolls the list: it holds one window of rows at a time.
  ListView1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ListView1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1->setMouseTracking(true);
  // Two 16-pixel images side by side, drawn by RowIcon.
  ListView1->setIconSize(QSize(32, 16));
  // The list gets key and font events, and its viewport gets wheel and resize events, through
  // eventFilter.
  ListView1->installEventFilter(this);
  ListView1->viewport()->installEventFilter(this);
  ScrollBar1 = new QScrollBar(Qt::Vertical, ListPanel);
  ScrollBar1->setObjectName(QStringLiteral("ScrollBar1"));
  ScrollBar1->hide();
  listRow->addWidget(ListView1, 1);
  listRow->addWidget(ScrollBar1);
  lv->addLayout(listRow, 1);

  auto* steps = new QHBoxLayout;
  steps->setSpacing(1);
  auto mkBtn = [&](const char* name, const char* text, const char* hint) {
    auto* b = new QToolButton(ListPanel);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(QString::fromLatin1(text));
    b->setToolTip(QString::fromLatin1(hint));
    b->setAutoRaise(true);
    steps->addWidget(b);
    return b;
  };
  btnFirst = mkBtn("btnFirst", "|<", "Ctrl+PgUp");
  btnPrev = mkBtn("btnPrev", "<", "Ctrl+Up");
  btnNext = mkBtn("btnNext", ">", "Ctrl+Down");
  btnLast = mkBtn("btnLast", ">|", "Ctrl+PgDown");
  cbPages = new QComboBox(ListPanel);
  cbPages->setObjectName(QStringLiteral("cbPages"));
  steps->addWidget(cbPages, 1);
  lv->addLayout(steps);

  // The post page above, the reply pane below, the border between them movable.
  Splitter2 = new QSplitter(Qt::Vertical, Splitter1);
  Splitter2->setObjectName(QStringLiteral("Splitter2"));
  // Neither part can be dragged down to nothing.
  Splitter2->setChildrenCollapsible(false);
  auto* right = new QWidget(Splitter2);
  auto* rv = new QVBoxLayout(right);
  rv->setContentsMargins(0, 0, 0, 0);
  rv->setSpacing(0);
  PanelDescription = new QWidget(right);
  auto* dl = new QHBoxLayout(PanelDescription);
  dl->setContentsMargins(4, 2, 4, 2);
  lDescription = new QLabel(PanelDescription);
  lDescription->setObjectName(QStringLiteral("lDescription"));
  lDescription->setTextFormat(Qt::PlainText);
  dl->addWidget(lDescription);
  rv->addWidget(PanelDescription);
  TabViewSwitch = new QTabBar(right);
  TabViewSwitch->setObjectName(QStringLiteral("TabViewSwitch"));
  // Tab 0 is the post and tab 1 the poll results; the bar shows only for an open poll.
  TabViewSwitch->addTab(fromCp("Сообщение"_cp));
  TabViewSwitch->addTab(fromCp("Результаты опроса"_cp));
  TabViewSwitch->hide();
  rv->addWidget(TabViewSwitch);
  htmlView = new THtmlPane(right);
  htmlView->setObjectName(QStringLiteral("htmlView"));
  htmlView->setMinimumHeight(kMinPostPageHeight);
  rv->addWidget(htmlView, 1);
  fReplyPane = new TReplyPane(this, Splitter2);
  ReplyPanel = fReplyPane;
  // In a small window the editor may shrink to two lines, so the border moves both ways.
  QPlainTextEdit* editor = fReplyPane->Editor();
  // Two lines of text plus the frame and 8 px: with a line spacing of 16 and a frame of 1 this is
  // 32 + 2 + 8 = 42.
  editor->setMinimumHeight(editor->fontMetrics().lineSpacing() * 2 + 2 * editor->frameWidth() + 8);
  // On a resize the post page takes the change, and the reply pane keeps its height.
  Splitter2->setStretchFactor(0, 1);
  Splitter2->setStretchFactor(1, 0);
  connect(Splitter2, &QSplitter::splitterMoved, this, [this] {
    // Every drag stores the pane's height globally, and ApplyReplyHeight in any thread window
    // reads it back.
    guard::KeepInLog([&] { GetGlobalProvider()->SetReplyEditorHeight(ReplyPanel->height()); });
  });
  Splitter1->setStretchFactor(0, 0);
  Splitter1->setStretchFactor(1, 1);
  // Widths follow the font, not fixed pixels.
  Splitter1->setSizes({FontWidth(200), FontWidth(600)});

  connect(ListView1, &QListWidget::itemSelectionChanged, this, [this] {
    // fSelecting marks changes made by code, so that only the user's selections load a post.
    if (fSelecting) return;
    const auto sel = ListView1->selectedItems();
    if (sel.isEmpty()) return;
    const int row = ListView1->row(sel.first());
    guard::KeepInLog([&] { ListView1SelectItem(row); });
  });
  connect(ListView1, &QListWidget::itemEntered, this, [this](QListWidgetItem* item) {
    const int row = ListView1->row(item);
    // With mouse tracking on this fires as the pointer moves. The tooltip, the post's date, is
    // changed only when the row changes.
    if (row == fPointedItem || !FThreadDataSource || !fDataSet) return;
    fPointedItem = row;
    guard::KeepInLog([&] { ListView1->setToolTip(fromCp(FThreadDataSource->PostDate(fDataSet->GetRealIndex(row)))); });
  });
  connect(ScrollBar1, &QScrollBar::valueChanged, this, [this](int v) {
    // The value set by UpdateListToShow does not scroll the list again.
    if (fSelecting) return;
    guard::KeepInLog([&] { ScrollBar1Scroll(v); });
  });
  connect(btnPrev, &QToolButton::clicked, this, [this] { guard::TellUser([&] { ChangeListSelection(false); }); });
  connect(btnNext, &QToolButton::clicked, this, [this] { guard::TellUser([&] { ChangeListSelection(true); }); });
  connect(btnFirst, &QToolButton::clicked, this, [this] { guard::TellUser([&] { GoFirst(); }); });
  connect(btnLast, &QToolButton::clicked, this, [this] { guard::TellUser([&] { GoLast(); }); });
  connect(cbPages, &QComboBox::activated, this, [this](int page) { guard::TellUser([&] { PageSelected(page); }); });
  connect(TabViewSwitch, &QTabBar::currentChanged, this,
          [this](int tab) { guard::TellUser([&] { TabViewSwitchChange(tab); }); });
}

QAction* TThreadViewForm::AddKey(const QKeySequence& key, std::function<void()> fn) {
  auto* a = new QAction(this);
  a->setShortcut(key);
  // Several thread windows share one area, so the shortcut fires only while the focus is inside
  // this one.
  a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(a, &QAction::triggered, this, [fn = std::move(fn)] { guard::TellUser(fn); });
  addAction(a);
  return a;
}

void TThreadViewForm::CreateMenus() {
  QMenu* m = fMenuBar->addMenu(fromCp("Тема"_cp));
  // Every menu handler is wrapped in TellUser in the same way as AddKey.
  auto on = [this](QAction* a, std::function<void()> fn) {
    connect(a, &QAction::triggered, this, [fn = std::move(fn)] { guard::TellUser(fn); });
  };
  on(AddItem(m, "N2", "Обновить"_cp, QKeySequence(Qt::Key_F5)), [this] { Refresh(); });
  on(AddItem(m, "N14", "Перечитать все начиная с выбранного"_cp, QKeySequence(Qt::CTRL | Qt::Key_F5)),
     [this] { ReloadFromSelected(); });
  on(AddItem(m, "idmRefreshPost", "Прочитать пост заново"_cp, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F5)),
     [this] { RereadPost(); });
  on(AddItem(m, "idmStop", "Стоп"_cp, QKeySequence(Qt::Key_Escape)), [this] { Stop(); });
  m->addSeparator();
  on(AddItem(m, "N5", "Открыть в браузере"_cp), [this] { OpenInBrowser(); });
  // Disabled until Init finds the thread's forum id.
  on(AddItem(m, "idmParentForum", "Родительский форум"_cp, {}, false), [this] { OpenParentForum(); });
  m->addSeparator();
  // The thread tools (their handlers are wired by CreateToolMenus).
  AddItem(m, "idmSearch", "Искать..."_cp, QKeySequence(Qt::Key_F7), false);
  AddItem(m, "idmSearchNext", "Искать далее"_cp, QKeySequence(Qt::SHIFT | Qt::Key_F7), false);
  AddItem(m, "idmMarkPost", "Отметить сообщение"_cp, QKeySequence(Qt::CTRL | Qt::Key_F2), false);
  AddItem(m, "idmNextMark", "Следующая отметка"_cp, QKeySequence(Qt::Key_F2), false);
  AddItem(m, "idmPrevMark", "Предыдущая отметка"_cp, QKeySequence(Qt::SHIFT | Qt::Key_F2), false);
  AddItem(m, "idmClearAllMarks", "Снять все отметки"_cp, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F2), false);
  m->addSeparator();
  AddItem(m, "idmViewPoll", "Посмотреть результаты опроса"_cp, {}, false);
  AddItem(m, "idmViewMeeting", "Посмотреть запись на митинг"_cp, {}, false);
  AddItem(m, "idmSubmitMeeting", "Записаться (в браузере)"_cp, {}, false);
  m->addSeparator();
  AddItem(m, "idmShotCutToTopic", "Копировать ссылку на тему"_cp, {}, false);
  AddItem(m, "idmCopyPostRef", "Копировать ссылку на пост"_cp, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C), false);
  AddItem(m, "idmForPrint", "Для печати..."_cp, {}, false);
  AddItem(m, "idmSaveAs", "Сохранить как..."_cp, {}, false);
  on(AddItem(m, "idmOpenImageFolder", "Открыть папку картинок"_cp), [this] { fPostPage->idmOpenImageFolderClick(); });
  AddItem(m, "idmThreadFavour", "Избранная"_cp, {}, false)->setCheckable(true);
  AddItem(m, "idmThreadIgnore", "Игнорируемая"_cp, {}, false)->setCheckable(true);
  m->addSeparator();
  // Editing and restoring are the reply pane's commands.
  for (const char* name : {"idmEditPost", "idmRestoreReply"}) {
    QAction* a = fReplyPane->Action(name);
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m->addAction(a);
    addAction(a);
    fItems[name] = a;
  }
  QAction* n26 = AddItem(m, "N26", "Показать редактор ответов"_cp, QKeySequence(Qt::CTRL | Qt::Key_R));
  n26->setCheckable(true);
  on(n26, [this] { ToggleShowEditor(); });
  m->addSeparator();
  on(AddItem(m, "N3", "Закрыть"_cp, QKeySequence(Qt::CTRL | Qt::Key_W)), [this] { close(); });

  // The list's pop-up menu.
  ListPopup = new QMenu(this);
  // The mark and edit entries are the same actions as in the menu, so they share its enabled
  // state.
  ListPopup->addAction(fItems["idmMarkPost"]);
  ListPopup->addAction(fItems["idmEditPost"]);
  QAction* copyRef = ListPopup->addAction(fromCp("Копировать ссылку на пост"_cp));
  copyRef->setObjectName(QStringLiteral("idmCopyRef"));
  copyRef->setEnabled(false);
  ListPopup->addSeparator();
  for (auto [name, caption] : {std::pair{"idpAuthFavourite", "Автора - в избранные"_cp},
                               std::pair{"idpAuthIgnore", "Игнорировать автора"_cp},
                               std::pair{"idpShowProfile", "Показать профиль"_cp},
                               std::pair{"idpPrivateMsg", "Отправить приватное сообщение"_cp},
                               std::pair{"idpRefreshUser", "Обновить данные об авторе"_cp}}) {
    QAction* a = ListPopup->addAction(fromCp(caption));
    a->setObjectName(QString::fromLatin1(name));
    a->setEnabled(false);
    // Disabled here; registered in fItems so that other code can find them by name.
    fItems[name] = a;
  }
  ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ListView1, &QListWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { ListPopup->popup(ListView1->viewport()->mapToGlobal(p)); });

  CreateToolMenus();

  // Keys of the form: Ctrl with Up/Down steps, Alt with PgUp/PgDn/Home/End jumps.
  auto whileEnabled = [this](std::function<void()> fn) {
    return [this, fn = std::move(fn)] {
      if (ListView1->isEnabled()) fn();
    };
  };
  AddKey(QKeySequence(Qt::CTRL | Qt::Key_Up), whileEnabled([this] { ChangeListSelection(false); }));
  AddKey(QKeySequence(Qt::CTRL | Qt::Key_Down), whileEnabled([this] { ChangeListSelection(true); }));
  AddKey(QKeySequence(Qt::ALT | Qt::Key_PageUp), whileEnabled([this] { ListMovePage(true); }));
  AddKey(QKeySequence(Qt::ALT | Qt::Key_PageDown), whileEnabled([this] { ListMovePage(false); }));
  AddKey(QKeySequence(Qt::ALT | Qt::Key_Home), whileEnabled([this] { GoFirst(); }));
  AddKey(QKeySequence(Qt::ALT | Qt::Key_End), whileEnabled([this] { GoLast(); }));
}

void RegisterThreadView() {
  // The factory goes into ClientHooks, so code that only sees the hooks can create thread windows.
  ClientHooks().NewThreadView = [](QWidget* owner) -> QWidget* { return new TThreadViewForm(owner); };
}

// ---------------------------------------------------------------- binding

void TThreadViewForm::Init(TThreadDataSource* source, const std::string& sPostID) {
  // A null source leaves the window unbound, and every method below checks FThreadDataSource.
  if (!source) return;
  FThreadDataSource = source;
  // The destructor gives this handle back only if the source still holds it.
  source->SetWindowHandle(Handle());
  // The status bar shows the requests of the window in front only.
  if (IsFrontChild()) InstallStatusCallback(true);
  // The source's HTTP tool already reports its errors through OnInternetError.
  source->OnInternetError = [this](TThreadDataSource* s, int code) { OnInternetError(s, code); };
  source->OnShowMessage = [](TThreadDataSource*, const std::string& text) {
    if (ForumClientForm) ForumClientForm->SetStatusMsg(text);
  };
  source->OnPostLoaded = [this](TThreadDataSource* s, TPostData* p, int i) { OnPostLoaded(s, p, i); };
  source->OnContentUpdated = [this](TThreadDataSource* s) { OnContentUpdated(s); };
  fThreadID = source->ThreadID();
  LoadMarkList();

  if (QAction* a = MenuItem("idmParentForum"); a && !source->ForumID().empty())
    a->setEnabled(ForumClientForm != nullptr);

  // A thread opened from a saved copy keeps no pictures.
  const std::string folder = source->ReadOnly() ? std::string() : TImageLoader::MakeCachePathName(fThreadID);
  fImgLoader = std::make_unique<TImageLoader>(PaneImageSink(htmlView), folder);
  // Picture messages have the status bar's last panel, the requests the middle one.
  fImgLoader->OnShowMessage = [](const std::string& text) {
    if (ForumClientForm) ForumClientForm->SetStatusPanel(2, text);
  };
  fPostPage->SetImageLoader(fImgLoader.get());
  htmlView->OnImageRequest = [this](THtmlPane*, const std::string& src, TStream*& stream) {
    stream = nullptr;
    if (!fImgLoader) return;
    guard::KeepInLog([&] { stream = fImgLoader->RequestImage(GetCurPostId(), src, false); });
  };

  // The callbacks set above return early while fDataSet is null, so nothing reaches the list
  // before this point.
  fDataSet = std::make_unique<TJOXDataSet>();
  CalcMaxItems();
  TabViewSwitch->setCurrentIndex(0);
  UpdateMenuItems();

  // Posts already cached are shown before the server is asked.
  if (source->PostCount() > 0) {
    CheckThreadImages();
    // A post asked for and already cached shows at once, not only once the update answers
    // (which may never come when the server cannot be reached).
    fCurPostId = sPostID;
    OnContentUpdated(source);
  }

  // A read-only thread never shows the editor, whatever the constructor chose.
  fShowEditor = fShowEditor && !source->ReadOnly();
  ReplyPanel->setVisible(fShowEditor);
  ApplyReplyHeight();
  ShowReplyCommands(fReplyPane, fShowEditor);
  if (QAction* a = MenuItem("N26")) a->setChecked(fShowEditor);
  fReplyPane->EmailNotify()->setChecked(GetGlobalProvider()->PersonalSettings().NeedSubscribe());

  // Then the server is asked for the update; sPostID is again the post to select when it answers.
  UpdateThread(sPostID);
}

void TThreadViewForm::UpdateThread(const std::string& sPostID) {
  if (!FThreadDataSource) return;
  // Refresh stays disabled until the answer (OnContentUpdated) or an error enables it again.
  if (QAction* a = MenuItem("N2")) a->setEnabled(false);
  fCurPostId = sPostID;
  fJobQueue.Set(teUpdateThread, jsInProgress);
  BeginLoad();
  try {
    FThreadDataSource->UpdateContent();
  } catch (...) {
    // When the request throws, the task is requeued so that WaitTimer tries again on a later tick.
    fJobQueue.Set(teUpdateThread, jsNotRequired);
    EndLoad();
    RequestTask(teUpdateThread);
  }
}

void TThreadViewForm::UpdateContent(const std::string& sPostID) {
  // An empty id keeps the current selection.
  UpdateThread(sPostID.empty() ? GetCurPostId() : sPostID);
}

void TThreadViewForm::GoToPost(const std::string& sPostID) {
  if (!FThreadDataSource || !fDataSet) return;
  int i = -1;
  // Only posts already in the source: an unknown id does nothing.
  TPostData* p = FThreadDataSource->FindPost(sPostID, i);
  if (!p) return;
  TakeThreadTitle(p);
  fCurPostId = sPostID;
  UpdateScrollBarMax();
  UpdateListToShow(i, true);
  UpdatePages();
  CheckToReadAhead(i);
  UpdateTabViewSwitch();
}

void TThreadViewForm::TakeThreadTitle(const TPostData* shown) {
  if (!windowTitle().isEmpty() && !fStandInCaption) return;  // given by the opener, or the thread's own
  const TPostData* first = FThreadDataSource && FThreadDataSource->PostCount() > 0 ? FThreadDataSource->Post(0) : nullptr;
  // The first post's title is the thread's own and final.
  if (first && !first->Title().empty()) {
    setWindowTitle(fromCp(first->Title()));
    fStandInCaption = false;
  } else if (windowTitle().isEmpty() && shown && !shown->Title().empty()) {
    setWindowTitle(fromCp(shown->Title()));
    fStandInCaption = true;
  }
}

// ---------------------------------------------------------------- data source events

void TThreadViewForm::OnContentUpdated(TThreadDataSource* Sender) {
  if (!fDataSet) return;
  SetTaskStatus(teUpdateThread, jsNotRequired);
  SetThreadDescription(Sender->Description());
  // The selection is cleared as code's own change, so it loads nothing.
  fSelecting = true;
  ListView1->clearSelection();
  fSelecting = false;

  int found = -1;
  // A post asked for and found is used once, and its id is cleared so later updates do not jump
  // back to it. Otherwise PostToShow chooses from the load states and the number already read.
  if (!fCurPostId.empty() && Sender->FindPost(fCurPostId, found)) fCurPostId.clear();
  else found = -1;
  const int count = Sender->PostCount();
  const int i = PostToShow(found, count, [Sender](int k) { return Sender->PostState(k); },
                           Sender->CountInState(lsLoadedAndRead));

  if (count > 0) TakeThreadTitle(Sender->Post(i));
  UpdateScrollBarMax();
  UpdateListToShow(i, true);
  Sender->SetNeedUpdate(true);
  if (QAction* a = MenuItem("N2")) a->setEnabled(true);
  UpdatePages();
  // Read-ahead starts again from the selection.
  CheckToReadAhead(-1);
  UpdateTabViewSwitch();
  // Offline a thread never read has nothing to show: an empty window would look broken.
  if (count == 0 && _gWorkOffline.load())
    ShowToolPage(S("<html><body><p>Эта тема ещё не сохранена, а программа работает без связи.</p>"
                   "<p>Снимите «Работать без связи» в меню «Сервер», чтобы загрузить её.</p></body></html>"_cp));
}

void TThreadViewForm::OnPostLoaded(TThreadDataSource* Sender, TPostData* newItem, int index) {
  if (!fDataSet) return;
  // Any post arriving ends the wait for a single post. A read-ahead block in progress goes back to
  // required, so the timer asks for the next block.
  if (fJobQueue.Status(teGetPost) != jsNotRequired) SetTaskStatus(teGetPost, jsNotRequired);
  if (fJobQueue.Status(teReadAhead) == jsInProgress) SetTaskStatus(teReadAhead, jsRequired);
  const auto sel = ListView1->selectedItems();
  if (!sel.isEmpty() && SelPostIndex() == index) {
    // The selected post's page is rebuilt, keeping its scroll and selection.
    SetPostData(newItem, true);
    SetRowImage(sel.first(), index);
  }
  // The read-ahead cursor moves on only when the post it waits for is the one that came.
  if (fItemToLoad == index) ++fItemToLoad;
  if (fDataSet->IsVisible(index)) {
    if (QListWidgetItem* it = ListView1->item(fDataSet->RealIndexToSet(index))) SetRowImage(it, index);
  }
  if (newItem) TakeThreadTitle(newItem);
  SetThreadDescription(Sender->Description());
  if (newItem) RequestImageInAdvance(*newItem);
}

void TThreadViewForm::OnInternetError(TThreadDataSource* /*Sender*/, int iCode) {
  const bool wasLoading = IsLoading();
  // A reply queued behind the failed request is dropped with it, before it went out.
  const bool replyDropped = fReplyPane->IsSending() && !fReplyPane->IsPosting();
  ResetJobQueue(true);
  if (QAction* a = MenuItem("N2")) a->setEnabled(true);
  if (fReplyPane->IsSending()) fReplyPane->EndSendReply();
  std::string text;
  // A missing post during a load stops quietly; an error outside a load gives no text at all.
  if (wasLoading && iCode == ERROR_NO_POST) {
    Stop();
  } else if (wasLoading) {
    text = RequestErrorText(iCode);
  }
  if (replyDropped) {
    // Told always and in its own box: an error about the update alone reads as if the reply
    // had gone out.
    if (!text.empty()) text += "\r\n";
    // The box runs its own event loop, during which the window may be deleted; alive tells whether
    // the pane still exists.
    std::shared_ptr<bool> alive = fAlive;
    dialogs::MessageBox(text + reply::NotSentText(), dialogs::ApplicationTitle(),
                        dialogs::MB_OK | dialogs::MB_ICONERROR);
    if (*alive) fReplyPane->KeyboardBackAfterFailedSend();
    return;
  }
  // The windows of the last run fail together when the server is down: one box tells it.
  if (!text.empty()) TellRequestError(text, true);
}

// ---------------------------------------------------------------- job queue

void TThreadViewForm::RequestTask(TTaskEnum t) {
  fJobQueue.Request(t);
  // Started only if the timer is not running, so repeated requests do not push the tick back.
  if (!WaitTimer.Enabled()) WaitTimer.Start(JobTimerInterval, [this] { guard::KeepInLog([&] { WaitTimerTimer(); }); });
}

void TThreadViewForm::SetTaskStatus(TTaskEnum t, TJobStatus s) {
  fJobQueue.Set(t, s);
  // Ending the update or a single-post load drops the wait cursor.
  if ((t == teUpdateThread || t == teGetPost) && s == jsNotRequired) EndLoad();
  if (s == jsRequired && !WaitTimer.Enabled())
    WaitTimer.Start(JobTimerInterval, [this] { guard::KeepInLog([&] { WaitTimerTimer(); }); });
}

void TThreadViewForm::ResetJobQueue(bool bAll) {
  fJobQueue.Reset(bAll);
  EndLoad();
}

void TThreadViewForm::WaitTimerTimer() {
  // While the source is busy the timer keeps ticking and nothing is taken.
  if (!FThreadDataSource || FThreadDataSource->IsBusy()) return;
  WaitTimer.Stop();
  std::shared_ptr<bool> alive = fAlive;
  const bool wasLoading = IsLoading();
  TTaskEnum t;
  // One task per tick.
  const bool any = fJobQueue.TakeNext(t);
  if (wasLoading && !IsLoading()) EndLoad();
  if (any) {
    switch (t) {
      case teUpdateThread:
        if (fCurPostId.empty()) fCurPostId = GetCurPostId();
        UpdateThread(fCurPostId);
        break;
      case teSendReply:
        // The epoch at the start of the send lets ReplyUpdateThread skip the refresh if another
        // member has logged in meanwhile.
        fSendEpoch = fMemberEpoch;
        fReplyPane->DoPostReply();
        break;
      case teGetPost: {
        QListWidgetItem* it = ListView1->currentItem();
        // Re-selecting the current row asks for its post again; with no current row the task is
        // dropped.
        if (it) ListView1SelectItem(ListView1->row(it));
        else fJobQueue.Set(teGetPost, jsNotRequired);
        break;
      }
      case teGetPoll:
        try {
          FThreadDataSource->RequestPoll();
        } catch (...) {
          // Marked required again, so AnyPending keeps the timer running for another try.
          fJobQueue.Set(teGetPoll, jsRequired);
        }
        break;
      case teGetMeeting:
        try {
          FThreadDataSource->RequestMeeting();
        } catch (...) {
          fJobQueue.Set(teGetMeeting, jsRequired);
        }
        break;
      case teReadAhead:
        ReadAheadTimerTimer();
        break;
    }
  }
  // Any of the tasks above can show a box and so destroy the window; nothing below may touch it
  // then.
  if (!*alive) return;
  if (fJobQueue.AnyPending()) {
    if (!WaitTimer.Enabled()) WaitTimer.Start(JobTimerInterval, [this] { guard::KeepInLog([&] { WaitTimerTimer(); }); });
  } else {
    WaitTimer.Stop();
  }
}

void TThreadViewForm::BeginLoad() { UpdateButtons(); }
void TThreadViewForm::EndLoad() { UpdateButtons(); }

void TThreadViewForm::UpdateButtons() {
  if (IsLoading()) {
    // One wait cursor over the list for as long as IsLoading holds.
    if (!fWait) fWait = std::make_unique<TWaitCursor>(std::initializer_list<QWidget*>{ListPanel, ListView1});
  } else {
    fWait.reset();
  }
  RefreshTabImage();
}

void TThreadViewForm::RefreshTabImage() {
  if (ForumClientForm) ForumClientForm->RefreshTabImages();
}

int TThreadViewForm::FormStatus() const { return FormStatusOf(IsLoading(), fReadAheadState); }

// ---------------------------------------------------------------- read-ahead

void TThreadViewForm::CheckToReadAhead(int start) {
  TThreadDataSource* ds = FThreadDataSource;
  if (!ds || ds->ReadOnly()) return;
  TPersonalSettings* ps = SettingsOf(ds);
  if (ps && !ps->NeedReadAhead()) return;
  // -1 means "from the selected post".
  if (start == -1) start = SelPostIndex();
  // Cleared so that a fresh start does not take the post at the start of the last block for one
  // without text.
  fLastReadAheadStart = -1;
  // Posts recorded in fNoTextIds count as in process here, so the search passes over them.
  const int i = FirstNotLoaded(start, ds->PostCount(), [this](int k) { return ReadAheadStateOf(k); },
                               ds->CountInState(lsNotLoaded));
  if (i >= 0) {
    fItemToLoad = i;
    RequestTask(teReadAhead);
    SetReadAheadState(raRun);
  } else {
    // No unloaded post left: read-ahead completes, which schedules the save.
    SetReadAheadState(raCompleted);
  }
  RefreshTabImage();
}

void TThreadViewForm::ReadAheadTimerTimer() {
  TThreadDataSource* ds = FThreadDataSource;
  if (!ds || ds->ReadOnly()) return;
  TPersonalSettings* ps = SettingsOf(ds);
  if (ps && !ps->NeedReadAhead()) return;
  const int count = ds->PostCount();
  // Outside 0..count-1 (-1 after completion) the start is looked for again from the selection.
  if (fItemToLoad >= 0 && fItemToLoad < count) {
    auto skipLoaded = [&] {
      while (fItemToLoad < count && ReadAheadStateOf(fItemToLoad) != lsNotLoaded) ++fItemToLoad;
    };
    // Example: count 50, cursor 10, and posts 10 to 12 loaded: the cursor moves to 13.
    skipLoaded();
    // The last block began here and still brought no text for this post (deleted on the
    // server, or a text that does not parse): asking again would bring the same answer for
    // ever, so read-ahead leaves it to the reader and goes on behind it.
    if (fItemToLoad < count && fItemToLoad == fLastReadAheadStart) {
      if (TPostData* post = ds->Post(fItemToLoad)) fNoTextIds.insert(post->PostID());
      skipLoaded();
    }
    if (fItemToLoad >= count) {
      SetReadAheadState(raCompleted);
    } else {
      // Remembered, so that the next tick can tell a block that brought nothing for its first
      // post.
      fLastReadAheadStart = fItemToLoad;
      try {
        // Up to MAX_BLOCK_SIZE posts from the cursor in one request.
        ds->RequestBlock(fItemToLoad, MAX_BLOCK_SIZE);
      } catch (const EAbort&) {
        // Busy after all: the step is taken at a later tick.
        fJobQueue.Set(teReadAhead, jsNotRequired);
        RequestTask(teReadAhead);
      }
    }
  } else {
    CheckToReadAhead(-1);
  }
}

TLoadState TThreadViewForm::ReadAheadStateOf(int index) {
  const TLoadState st = FThreadDataSource->PostState(index);
  // Only unloaded posts can be changed, and only when some post is on record as having no text.
  if (st != lsNotLoaded || fNoTextIds.empty()) return st;
  TPostData* post = FThreadDataSource->Post(index);
  // Such a post reads as in process for read-ahead alone, while PostState, and so the list's
  // icons, stays unchanged.
  return post && fNoTextIds.count(post->PostID()) ? lsLoadInProcess : st;
}

void TThreadViewForm::SetReadAheadState(TReadAheadState s) {
  // ReadAheadChanges decides whether s is a change worth making; otherwise nothing happens.
  if (!ReadAheadChanges(fReadAheadState, s)) return;
  fReadAheadState = s;
  if (s == raCompleted) {
    fJobQueue.Set(teReadAhead, jsNotRequired);
    // -1 sends the next read-ahead tick to CheckToReadAhead.
    fItemToLoad = -1;
    RefreshTabImage();
    // Not now: opening a cached thread completes read-ahead at once, and rewriting a big
    // file here would hold back the first paint of the post. Closing saves in any case.
    if (FThreadDataSource && !SaveTimer.Enabled())
      SaveTimer.Start(SaveDelay, [this] {
        SaveTimer.Stop();
        if (FThreadDataSource) guard::KeepInLog([&] { FThreadDataSource->SaveThread(); });
      });
  }
}

// ---------------------------------------------------------------- the list

void TThreadViewForm::CalcMaxItems() {
  if (!fDataSet) return;
  int rowHeight = 0;
  fSelecting = true;
  // An empty list gets a throwaway row, with icon, to measure; fSelecting keeps this from reaching
  // the selection handler.
  if (ListView1->count() == 0) {
    // Measured as a real row: with its images.
    auto* test = new QListWidgetItem(RowIcon(itemUnloaded, itemNone), QStringLiteral("Test"));
    ListView1->addItem(test);
    rowHeight = ListView1->visualItemRect(ListView1->item(0)).height();
    delete ListView1->takeItem(0);
  } else {
    rowHeight = ListView1->visualItemRect(ListView1->item(0)).height();
  }
  fSelecting = false;
  // With nothing measurable, the size hint, then 18 px.
  if (rowHeight <= 0) rowHeight = ListView1->sizeHintForRow(0) > 0 ? ListView1->sizeHintForRow(0) : 18;
  // The data set gets the viewport height and the row height and works out how many rows fit.
  fDataSet->SetMaxItemsFor(ListView1->viewport()->height(), rowHeight);
}

QIcon TThreadViewForm::RowIcon(int image, int second) {
  // One pixmap per pair of images, built once and kept in fIcons.
  auto key = std::make_pair(image, second);
  auto it = fIcons.find(key);
  if (it != fIcons.end()) return it->second;
  QPixmap pm(32, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  auto drawOne = [&](int img, int x) {
    switch (img) {
      case itemUnloaded:
        p.setPen(QColor(128, 128, 128));
        p.setBrush(Qt::NoBrush);
        p.drawRect(x + 3, 3, 9, 9);
        break;
      case itemUnread:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(220, 60, 40));
        p.drawEllipse(x + 3, 3, 10, 10);
        break;
      case itemRead:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(70, 150, 70));
        p.drawEllipse(x + 4, 4, 8, 8);
        break;
      case itemMarked:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(240, 190, 0));
        p.drawRect(x + 5, 2, 6, 12);
        break;
      case itemEdit:
        p.setPen(QPen(QColor(40, 40, 200), 2));
        p.drawLine(x + 3, 13, x + 13, 3);
        break;
      default:
        break;
    }
  };
  // The state image on the left, the mark or edit image at x = 16; itemNone and any other value
  // draw nothing.
  drawOne(image, 0);
  drawOne(second, 16);
  p.end();
  return fIcons[key] = QIcon(pm);
}

void TThreadViewForm::SetItemImages(QListWidgetItem* item, int image, int second) {
  // The third role records that icons were ever set. A fresh item reads 0/0 for the first two, and
  // without the flag a pair equal to that would never get an icon.
  if (item->data(Qt::UserRole).toInt() == image && item->data(Qt::UserRole + 1).toInt() == second &&
      item->data(Qt::UserRole + 2).toBool())
    return;
  item->setData(Qt::UserRole, image);
  item->setData(Qt::UserRole + 1, second);
  item->setData(Qt::UserRole + 2, true);
  item->setIcon(RowIcon(image, second));
}

void TThreadViewForm::SetRowImage(QListWidgetItem* item, int index) {
  if (!item || !FThreadDataSource) return;
  // The edit mark wins over a bookmark for the post being edited.
  int second = PostIsMarked(index) ? itemMarked : itemNone;
  if (!fReplyPane->State().EditPostId().empty()) {
    const TPostData* p = FThreadDataSource->Post(index);
    if (p && p->PostID() == fReplyPane->State().EditPostId()) second = itemEdit;
  }
  SetItemImages(item, ImageOfState(FThreadDataSource->PostState(index)), second);
}

void TThreadViewForm::UpdateListToShow(int iPostIndex, bool bSelect) {
  if (!fDataSet || !FThreadDataSource) return;
  TThreadDataSource* ds = FThreadDataSource;
  const int count = ds->PostCount();
  // The data set's window moves so that iPostIndex is inside it, and the existing rows are reused.
  fDataSet->MoveToRealIndex(iPostIndex, count);
  fSelecting = true;
  const int n = fDataSet->Count();
  for (int r = 0; r < n; ++r) {
    QListWidgetItem* it = ListView1->item(r);
    if (!it) {
      it = new QListWidgetItem;
      ListView1->addItem(it);
    }
    const int idx = fDataSet->GetRealIndex(r);
    const QString caption = fromCp(ds->PostHead(idx));
    // Only changed captions are set, to spare a repaint of every row.
    if (it->text() != caption) it->setText(caption);
    SetRowImage(it, idx);
  }
  while (ListView1->count() > n) delete ListView1->takeItem(ListView1->count() - 1);
  ScrollBar1->setValue(fDataSet->StartRealIndex());
  // During a resize the anchor stays where it was, so the rows can go back there.
  if (!fResizingList) fListAnchor = fDataSet->StartRealIndex();
  fSelecting = false;
  if (bSelect) {
    // Selecting the row loads and shows its post; otherwise the selection and current item are
    // cleared without loading anything.
    SelectAndShowItem(fDataSet->RealIndexToSet(iPostIndex));
  } else {
    fSelecting = true;
    ListView1->clearSelection();
    ListView1->setCurrentItem(nullptr, QItemSelectionModel::NoUpdate);
    fSelecting = false;
  }
}

void TThreadViewForm::SelectAndShowItem(int row) {
  if (row < 0 || row >= ListView1->count()) return;
  const auto sel = ListView1->selectedItems();
  const int prev = sel.isEmpty() ? -1 : ListView1->row(sel.first());
  QListWidgetItem* it = ListView1->item(row);
  ListView1->scrollToItem(it);
  ListView1->setCurrentItem(it, QItemSelectionModel::ClearAndSelect);
  // Not from the notice of a sent reply (the refresh after the send lands here): its "ОК"
  // keeps Enter and Space.
  QWidget* focused = focusWidget();
  // The list takes the focus only while the window is visible.
  if (isVisible() && !(focused && fReplyPane->SentNotice()->isAncestorOf(focused))) ListView1->setFocus();
  // Selecting the selected row again fires nothing by itself: show (and load) it anyway.
  if (prev == row) ListView1SelectItem(row);
}

void TThreadViewForm::ReselectCurSel() {
  // Restores the highlight of CurSel when it is inside the window, without loading it again.
  if (!fDataSet || !fDataSet->IsVisible(fDataSet->CurSel())) return;
  fSelecting = true;
  ListView1->setCurrentItem(ListView1->item(fDataSet->RealIndexToSet(fDataSet->CurSel())),
                            QItemSelectionModel::ClearAndSelect);
  fSelecting = false;
}

void TThreadViewForm::UpdateScrollBarMax() {
  if (!fDataSet || !FThreadDataSource) return;
  const TScrollBarState s = ScrollBarFor(*fDataSet, FThreadDataSource->PostCount());
  fSelecting = true;
  if (!s.visible) {
    ScrollBar1->hide();
  } else {
    // The scroll bar moves row 0 of the window: its last place shows the last full window.
    ScrollBar1->setRange(0, std::max(0, s.max - s.pageSize + 1));
    ScrollBar1->setPageStep(s.pageSize);
    ScrollBar1->setValue(s.position);
    ScrollBar1->show();
  }
  fSelecting = false;
}

void TThreadViewForm::ScrollBar1Scroll(int pos) {
  if (!fDataSet || !FThreadDataSource) return;
  // The bar's value is the real index of the first row.
  fDataSet->MoveToRealIndexEx(pos, true, FThreadDataSource->PostCount());
  UpdateListToShow(pos, false);
  ReselectCurSel();
}

void TThreadViewForm::ListWheel(int wheelDelta) {
  if (!fDataSet || !FThreadDataSource) return;
  // Integer division: a delta smaller than iSingleStep moves nothing.
  fDataSet->MoveStartIndex(wheelDelta / iSingleStep, FThreadDataSource->PostCount());
  UpdateListToShow(fDataSet->StartRealIndex(), false);
  ReselectCurSel();
}

void TThreadViewForm::ChangeListSelection(bool bNext) {
  if (!fDataSet || !FThreadDataSource) return;
  QListWidgetItem* it = ListView1->currentItem();
  // From the current row, or from CurSel when there is none.
  const int from = it ? fDataSet->GetRealIndex(ListView1->row(it)) : fDataSet->CurSel();
  // -1 (no step possible) changes nothing.
  const int i = StepIndex(from, bNext ? 1 : -1, FThreadDataSource->PostCount());
  if (i >= 0) UpdateListToShow(i, true);
}

void TThreadViewForm::ListMovePage(bool bUp) {
  if (!fDataSet || !FThreadDataSource || !ListView1->currentItem()) return;
  const int i = PageStepIndex(SelPostIndex(), bUp, FThreadDataSource->PostCount());
  if (i >= 0) UpdateListToShow(i, true);
}

void TThreadViewForm::GoFirst() {
  if (FThreadDataSource && FThreadDataSource->PostCount() > 0) UpdateListToShow(0, true);
}

void TThreadViewForm::GoLast() {
  if (FThreadDataSource && FThreadDataSource->PostCount() > 0)
    UpdateListToShow(FThreadDataSource->PostCount() - 1, true);
}

void TThreadViewForm::PageSelected(int page) {
  if (!FThreadDataSource || page < 0) return;
  // Pages count from 0: page 2 starts at 2 * nMessagesOnPage, and a start past the last post does
  // nothing.
  const int i = nMessagesOnPage * page;
  if (i < FThreadDataSource->PostCount()) UpdateListToShow(i, true);
}

void TThreadViewForm::UpdatePages() {
  if (!FThreadDataSource) return;
  const int pages = PageCount(FThreadDataSource->PostCount(), nMessagesOnPage);
  const QSignalBlocker block(cbPages);
  // The combo only grows: pages are added and never taken away.
  for (int k = cbPages->count(); k < pages; ++k) cbPages->addItem(QString::number(k + 1));
  if (!ListView1->selectedItems().isEmpty()) cbPages->setCurrentIndex(PostIndexToPage(SelPostIndex(), nMessagesOnPage));
  else cbPages->setCurrentIndex(-1);
}

void TThreadViewForm::ListView1Resize() {
  if (!fDataSet || !FThreadDataSource) return;
  const int before = fDataSet->MaxItems();
  CalcMaxItems();
  // Only a change in the number of rows per window moves the list.
  if (fDataSet->MaxItems() == before) return;
  // The rows shown stay where they were before any resize (a child that loses the tabs' focus
  // is made small for a while), as far as the post shown stays in view.
  const int cur = fDataSet->CurSel();
  const int anchor = fListAnchor >= 0 ? fListAnchor : fDataSet->StartRealIndex();
  fDataSet->KeepWindowAt(anchor, cur, FThreadDataSource->PostCount());
  fResizingList = true;
  UpdateListToShow(cur < 0 ? fDataSet->StartRealIndex() : cur, false);
  fResizingList = false;
  ReselectCurSel();
  UpdateScrollBarMax();
}

// ---------------------------------------------------------------- selection and the page

int TThreadViewForm::SelPostIndex() const {
  if (!fDataSet) return 0;
  const auto sel = ListView1->selectedItems();
  if (sel.isEmpty()) return 0;
  return fDataSet->GetRealIndex(ListView1->row(sel.first()));
}

TPostData* TThreadViewForm::GetCurPost() {
  if (!FThreadDataSource || !fDataSet || ListView1->selectedItems().isEmpty()) return nullptr;
  // Any SetPostData reached from inside Post() is ignored while the post is fetched.
  fLockpostUpdate = true;
  TPostData* p = FThreadDataSource->Post(SelPostIndex());
  fLockpostUpdate = false;
  return p;
}

std::string TThreadViewForm::GetCurPostId() {
  TPostData* p = GetCurPost();
  return p ? p->PostID() : std::string();
}

void TThreadViewForm::ListView1SelectItem(int row) {
  if (!fDataSet || !FThreadDataSource) return;
  TThreadDataSource* ds = FThreadDataSource;
  // A new selection always shows the post tab.
  TabViewSwitch->setCurrentIndex(0);
  const int idx = fDataSet->GetRealIndex(row);
  TPostData* post = ds->Post(idx);
  if (!post) return;
  fDataSet->SetCurSel(idx);
  {
    const QSignalBlocker block(cbPages);
    cbPages->setCurrentIndex(PostIndexToPage(idx, nMessagesOnPage) < cbPages->count()
                                 ? PostIndexToPage(idx, nMessagesOnPage)
                                 : -1);
  }
  htmlView->SetPosition(0);
  htmlView->SetSelLength(0);
  if (post->Loaded()) {
    // A post from the cache is marked read here, and its icon follows.
    if (post->LoadState() != lsLoadedAndRead) {
      post->MarkAsRead();
      ds->SetIsModified(true);
      SetRowImage(ListView1->item(row), idx);
    }
    CheckToReadAhead(-1);
  } else {
    fJobQueue.Set(teGetPost, jsInProgress);
    BeginLoad();
    const int count = ds->PostCount();
    // The run of unloaded posts from idx, at least 1. A single post uses RequestPostContent, which
    // is told whether it is the thread's last.
    const int n = std::max(1, NotLoadedRun(idx, count, [ds](int k) { return ds->PostState(k); }));
    std::shared_ptr<bool> alive = fAlive;
    try {
      if (n == 1) ds->RequestPostContent(post, idx == count - 1);
      else ds->RequestBlock(idx, n);
      // A request answered at once can run callbacks that close the window.
      if (!*alive) return;
      // Nothing went out (offline, or the answer came at once): the post is not awaited.
      if (!ds->IsBusy() && fJobQueue.Status(teGetPost) == jsInProgress) SetTaskStatus(teGetPost, jsNotRequired);
      // Read-ahead resumes after the run just asked for.
      CheckToReadAhead(idx + n);
    } catch (...) {
      if (!*alive) return;
      // On a throw the load is requeued for the timer, and the read-ahead cursor goes back to this
      // post.
      fJobQueue.Set(teGetPost, jsNotRequired);
      EndLoad();
      RequestTask(teGetPost);
      fItemToLoad = idx;
    }
    // The source may have answered at once (offline) and moved the list.
    post = ds->Post(idx);
    if (!post) return;
  }
  SetPostData(post, false);
}

std::string TThreadViewForm::MakePage(const TPostData& post) {
  TPostAuthorInfo author;
  if (FThreadDataSource && FThreadDataSource->Provider())
    author = GetPostAuthorInfo(FThreadDataSource->Provider()->UserList(), post.Author());
  return fPostPage->MakePage(post, author, GetUrlSet(false).AttachmentURL);
}

void TThreadViewForm::RequestImageInAdvance(const TPostData& item) {
  if (!fImgLoader || !item.Loaded()) return;
  TImageLoader* loader = fImgLoader.get();
  const std::string postId = item.PostID();
  // ImagesInAdvance gets a test of which sources this post already has, and each source it returns
  // is requested.
  const auto srcs = ImagesInAdvance(item, GetUrlSet(false).AttachmentURL,
                                    [&](const std::string& src) { return loader->IsImageLoaded(src, postId); });
  for (const auto& src : srcs) loader->RequestImage(postId, src, false);
}

void TThreadViewForm::CheckThreadImages() {
  if (!FThreadDataSource || !fImgLoader) return;
  const int last = FThreadDataSource->PostCount() - 1;
  // From the newest post back over MAX_POSTS_BACK more, or down to post 0 if the thread is
  // shorter.
  for (int i = last; i >= 0 && i >= last - MAX_POSTS_BACK; --i)
    if (TPostData* p = FThreadDataSource->Post(i)) RequestImageInAdvance(*p);
}

void TThreadViewForm::SetPostData(TPostData* post, bool bPreserve) {
  // Nothing is shown while the poll tab is up, while locked, or for a null post.
  if (fLockpostUpdate || !post || TabViewSwitch->currentIndex() != 0) return;
  const TPanePosition pos = htmlView->Position();
  const int selStart = htmlView->SelStart();
  const int selLength = htmlView->SelLength();
  // The page is kept in fShownPage as well as loaded.
  fShownPage = MakePage(*post);
  htmlView->LoadFromString(fShownPage);
  if (post->LoadState() != lsLoadedAndRead) {
    post->MarkAsRead();
    if (FThreadDataSource) {
      FThreadDataSource->SetIsModified(true);
      // Shown by a way other than its row (the tab back to the post, say): the selected row,
      // which is the post shown, follows.
      const auto sel = ListView1->selectedItems();
      if (!sel.isEmpty() && FThreadDataSource->Post(SelPostIndex()) == post) SetRowImage(sel.first(), SelPostIndex());
    }
  }
  // bPreserve restores the scroll and selection taken before the reload, for the same post being
  // rebuilt; -1 means there was no position.
  if (bPreserve) {
    if (pos != -1) htmlView->SetPosition(pos);
    htmlView->SetSelStart(selStart);
    htmlView->SetSelLength(selLength);
  }
}

void TThreadViewForm::SetThreadDescription(const std::string& s) {
  // Only the first non-empty description is shown; later ones do not change the label.
  if (PanelDescription->isHidden() && !s.empty()) {
    lDescription->setText(fromCp(s));
    PanelDescription->show();
  }
}

void TThreadViewForm::UpdateTabViewSwitch() {
  if (!FThreadDataSource) return;
  // The tab bar shows only when the source's poll id is "open".
  TabViewSwitch->setVisible(FThreadDataSource->PollID() == "open");
}

// ---------------------------------------------------------------- commands

void TThreadViewForm::Stop() {
  ResetJobQueue(true);
  WaitTimer.Stop();
  if (QAction* a = MenuItem("N2")) a->setEnabled(true);
  // The source and the image loader are aborted, and a reply being sent is ended too.
  if (FThreadDataSource) FThreadDataSource->Abort(true);
  if (fImgLoader) fImgLoader->Abort();
  if (fReplyPane->IsSending()) fReplyPane->EndSendReply();
}

// ---------------------------------------------------------------- the reply pane

std::string TThreadViewForm::ReplyViewerSelection() { return htmlView->SelText(); }

void TThreadViewForm::ReplyEditMarkChanged(const std::string& sPostID, bool editing) {
  if (!FThreadDataSource || !fDataSet) return;
  int i = -1;
  // Only a row inside the window changes; edit ends with the mark or no image.
  if (!FThreadDataSource->FindPost(sPostID, i) || !fDataSet->IsVisible(i)) return;
  if (QListWidgetItem* it = ListView1->item(fDataSet->RealIndexToSet(i)))
    SetItemImages(it, ImageOfState(FThreadDataSource->PostState(i)),
                  editing ? itemEdit : (PostIsMarked(i) ? itemMarked : itemNone));
}

// Another member has logged in. The marks, the choice of e-mail notices and the last reply
// held here were the member's before; a member logged in is offered the editor. Typed text stays,
// but a reply not gone yet does not go under the new name, nor does an edit of the member before.
void TThreadViewForm::MemberChanged() {
  // The same home folder means the same member, so nothing happens.
  if (_gHomeDir() == fMemberHome) return;
  fMemberHome = _gHomeDir();
  fReplyPane->MemberChanged();
  DropJobsOfMemberBefore();
  fReplyPane->State().ForgetPrevReply();
  fReplyPane->EmailNotify()->setChecked(GetGlobalProvider()->PersonalSettings().NeedSubscribe());
  if (FThreadDataSource && fDataSet) {
    LoadMarkList();
    for (int r = 0; r < ListView1->count(); ++r) SetRowImage(ListView1->item(r), fDataSet->GetRealIndex(r));
    UpdateMenuItems();
  }
  const bool offer = !AuthStr.empty() && GetGlobalProvider()->ShowReplyEditor() &&
                     !(FThreadDataSource && FThreadDataSource->ReadOnly());
  // The editor is only ever added here, never taken away.
  if (!offer || fShowEditor) return;
  fShowEditor = true;
  ReplyPanel->setVisible(true);
  ApplyReplyHeight();
  ShowReplyCommands(fReplyPane, true);
  if (QAction* a = MenuItem("N26")) a->setChecked(true);
}

// The requests the window has queued or under way were asked for in the session before: none
// of them, nor what their answers would start (the next block of read-ahead), goes out under the
// next member's cookies. A send already on its way ends as its sender's, without the refresh
// that follows it. The window asks again when the member now logged in asks it to.
void TThreadViewForm::DropJobsOfMemberBefore() {
  // A reply already on its way keeps the older fSendEpoch, so ReplyUpdateThread skips its refresh.
  ++fMemberEpoch;
  ResetJobQueue(true);
  WaitTimer.Stop();
  // A busy source is aborted unless a reply is being posted; that reply ends as its sender's.
  if (FThreadDataSource && FThreadDataSource->IsBusy() && !fReplyPane->IsPosting()) FThreadDataSource->Abort(true);
  if (QAction* a = MenuItem("N2")) a->setEnabled(true);
}

void TThreadViewForm::ReplyUpdateThread(const std::string& sPostID) {
  if (fSendEpoch == fMemberEpoch) UpdateThread(sPostID);
}

void TThreadViewForm::ToggleShowEditor() {
  QAction* n26 = MenuItem("N26");
  // Not logged in or read-only: the checkable action has toggled itself, so its check is set back
  // to the real state.
  if (AuthStr.empty() || (FThreadDataSource && FThreadDataSource->ReadOnly())) {
    if (n26) n26->setChecked(fShowEditor);
    return;
  }
  fShowEditor = !fShowEditor;
  if (n26) n26->setChecked(fShowEditor);
  ReplyPanel->setVisible(fShowEditor);
  ShowReplyCommands(fReplyPane, fShowEditor);
  GetGlobalProvider()->SetShowReplyEditor(fShowEditor);
  if (fShowEditor) {
    ApplyReplyHeight();
    // Shown again, the pane offers the editor; the notice of an earlier send is over.
    if (!fReplyPane->IsSending()) fReplyPane->UpdateReplyVisibility(true);
    fReplyPane->Editor()->setFocus();
  }
}

void TThreadViewForm::Refresh() { UpdateThread(GetCurPostId()); }

void TThreadViewForm::ReloadFromSelected() {
  if (!FThreadDataSource || ListView1->selectedItems().isEmpty()) return;
  const int sel = SelPostIndex();
  // The posts from the selection on become unloaded, and the update asks for them again.
  FThreadDataSource->ResetLoaded(sel);
  UpdateScrollBarMax();
  UpdateListToShow(sel, true);
  Refresh();
}

void TThreadViewForm::RereadPost() {
  if (!FThreadDataSource || ListView1->selectedItems().isEmpty()) return;
  const int sel = SelPostIndex();
  // Only the selected post is reset; selecting its row again requests it.
  FThreadDataSource->ResetPostLoaded(sel);
  const int row = ListView1->row(ListView1->selectedItems().first());
  SetRowImage(ListView1->item(row), sel);
  ListView1SelectItem(row);
}

void TThreadViewForm::OpenInBrowser() {
  dialogs::OpenUrl(GetUrlSet(false).getNewPosUrl(fThreadID, GetCurPostId()));
}

void TThreadViewForm::OpenParentForum() {
  if (!ForumClientForm || !FThreadDataSource || FThreadDataSource->ForumID().empty()) return;
  std::string name;
  if (TJOXProvider* p = FThreadDataSource->Provider()) name = p->GetForumName(FThreadDataSource->ForumID());
  ForumClientForm->DoOpenForumView(this, FThreadDataSource->ForumID(), name);
}

// ---------------------------------------------------------------- window events

bool TThreadViewForm::IsFrontChild() const { return !fMain || fMain->ActiveChild() == this; }

void TThreadViewForm::InstallStatusCallback(bool install) {
  // One status bar serves every window, so only the front window's source reports to it.
  if (!FThreadDataSource) return;
  if (!install) {
    FThreadDataSource->NewHttp().OnStatusUpdate = nullptr;
    return;
  }
  FThreadDataSource->NewHttp().OnStatusUpdate = [](THTTPTool*, int code, int d1, int d2) {
    if (ForumClientForm) ForumClientForm->SetStatusMsg(GetStdStatusString(code, d1, d2));
  };
}

LRESULT TThreadViewForm::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case CM_GETFORMSTATUS:
      return FormStatus();
    case CM_USERDATALOADED: {
      auto* user = reinterpret_cast<TUserData*>(lParam);
      if (!IsLoading() && user && !ListView1->selectedItems().isEmpty()) {
        TPostData* p = GetCurPost();
        // When a member's data arrives, the current post's page is rebuilt if that member wrote it
        // (names compared in cp1251 without case), but not while loading.
        if (p && cp1251::sameText(p->Author(), user->NikName())) guard::KeepInLog([&] { SetPostData(p, true); });
      }
      return 1;
    }
    case CM_POLLRESULT:
      guard::TellUser([&] { CMPollResult(reinterpret_cast<TPollData*>(lParam)); });
      return 0;
    case CM_MEETINGDATA:
      guard::TellUser([&] { CMMeetingData(reinterpret_cast<TMeetingData*>(lParam)); });
      return 0;
    case WM_UserUpdate:
      return 1;
    default:
      return TChildForm::WndProc(msg, wParam, lParam);
  }
}

TChildForm::TUnsentText TThreadViewForm::UnsentEdit() const {
  // Once closing, nothing is reported as unsent.
  if (fClosing || !fReplyPane->HasEditUnsent()) return {};
  const bool underWay = fReplyPane->IsPosting();
  const reply::TReplyState& st = fReplyPane->State();
  // A post saved as it was on its way is its text.
  TUnsentWhat holds;
  // A file counts when it differs from the edit's original attachment. The text counts when it
  // changed, or when nothing else did, so something is always named. Example: only a new file
  // added gives File alone.
  holds.File = st.AttachedFile() != st.EditAttachId();
  holds.Text = fReplyPane->EditTextChanged() || !holds.File;
  TUnsentText t = NameUnsent("Правка поста"_cp, underWay ? "сохраняется"_cp : "не сохранена"_cp,
                             LossText({{"правки"_cp, holds}}), UnsentWhere(), holds);
  t.UnderWay = underWay;
  return t;
}

std::string TThreadViewForm::UnsentWhere() const { return rtl::Format("в теме «%s»"_cp, toCp(windowTitle())); }

// An edit and the reply set aside under it are both named, each on a line of its own.
TChildForm::TUnsentText TThreadViewForm::UnsentText() const {
  // With no reply held, the edit alone is named.
  if (fClosing || !fReplyPane->HasReplyUnsent()) return UnsentEdit();
  // A reply set aside under an edit is not on its way.
  const bool underWay = fReplyPane->IsPosting() && !fReplyPane->State().EditMode();
  // The same rule: the text is named when there is no file.
  const TUnsentWhat holds{fReplyPane->ReplyHasText() || !fReplyPane->ReplyHasFile(), fReplyPane->ReplyHasFile()};
  TUnsentText t = NameUnsent("Ответ"_cp, underWay ? "отправляется"_cp : "не отправлен"_cp,
                             LossText({{"ответа"_cp, holds}}), UnsentWhere(), holds);
  t.UnderWay = underWay;
  const TUnsentText edit = UnsentEdit();
  if (edit.Note.empty()) return t;
  // The edit's note comes first; the loss names both, What joins the two, and UnderWay is the
  // edit's.
  t.Note = edit.Note + "\r\n" + t.Note;
  t.Loss = LossText({{"правки"_cp, edit.What}, {"ответа"_cp, holds}});
  t.What = {edit.What.Text || holds.Text, edit.What.File || holds.File};
  t.UnderWay = edit.UnderWay;
  return t;
}

void TThreadViewForm::TextOwnerLeft() { fReplyPane->EndEditOfMemberBefore(); }

QWidget* TThreadViewForm::UnsentArea() const { return fReplyPane->Page(); }

std::string TThreadViewForm::ReplyLeaveEditQuestion() {
  // The edit alone: the reply set aside comes back.
  const TUnsentText t = UnsentEdit();
  if (t.Note.empty()) return IReplyHost::ReplyLeaveEditQuestion();
  return reply::LeaveEditQuestionText(t.Note, t.Loss);
}

void TThreadViewForm::closeEvent(QCloseEvent* e) {
  // Asked before the thread is saved; once closing, the window has nothing left to ask about.
  if (!MayClose()) {
    e->ignore();
    return;
  }
  // The first close saves and aborts; fClosing then makes UnsentText empty, so there is nothing
  // more to ask.
  if (!fClosing && FThreadDataSource) {
    fClosing = true;
    SaveTimer.Stop();
    guard::KeepInLog([&] { FThreadDataSource->SaveThread(); });
    guard::KeepInLog([&] { FThreadDataSource->Abort(true); });
  }
  fClosing = true;
  WaitTimer.Stop();
  TChildForm::closeEvent(e);
}

void TThreadViewForm::showEvent(QShowEvent* e) {
  TChildForm::showEvent(e);
  // The reply height is applied once, the first time the splitter has a height.
  if (!fReplyHeightApplied && Splitter2->height() > 0) {
    fReplyHeightApplied = true;
    guard::KeepInLog([&] { ApplyReplyHeight(); });
  }
  guard::KeepInLog([&] { ListView1Resize(); });
}

bool TThreadViewForm::eventFilter(QObject* watched, QEvent* e) {
  if (watched == ListView1 && e->type() == QEvent::FontChange) {
    // The rows change height but the list may keep its size: measure them again once the
    // list has laid them out in the new font.
    QMetaObject::invokeMethod(
        this, [this] { guard::KeepInLog([&] { ListView1Resize(); }); }, Qt::QueuedConnection);
  }
  if (watched == ListView1 && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    // Plain Up and Down scroll the post, not the list.
    if ((k->key() == Qt::Key_Up || k->key() == Qt::Key_Down) && !(k->modifiers() & Qt::ControlModifier)) {
      // The pane takes Windows key codes.
      int key = k->key() == Qt::Key_Up ? VK_UP : VK_DOWN;
      guard::KeepInLog([&] { htmlView->KeyDown(key, 0); });
      return true;
    }
  }
  if (watched == ListView1->viewport()) {
    // The wheel is consumed, since the list itself does not scroll; ListWheel moves the data set's
    // window instead.
    if (e->type() == QEvent::Wheel) {
      auto* w = static_cast<QWheelEvent*>(e);
      guard::KeepInLog([&] { ListWheel(w->angleDelta().y()); });
      return true;
    }
    // A new viewport height can change how many rows fit.
    if (e->type() == QEvent::Resize) guard::KeepInLog([&] { ListView1Resize(); });
  }
  return TChildForm::eventFilter(watched, e);
}
