// The thread window's tools: find, marks, the printable copy and the copy of the thread's
// file, the poll and meeting pages behind the tab switch, and the link and author commands.
// The decisions live in ui/ThreadTools; this part wires them to the window.
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTabBar>

#include "engine/JOXGlobals.h"
#include "engine/JoxProviderDM.h"
#include "engine/NewsFilter.h"
#include "engine/ThreadDataSource.h"
#include "engine/UserList.h"
#include "platform/Cp1251.h"
#include "platform/Files.h"
#include "platform/Stream.h"
#include "platform/qt/QtText.h"
#include "platform/qt/Shell.h"
#include "ui/Dialogs.h"
#include "ui/FormThreadSearchParams.h"
#include "ui/FormThreadView.h"
#include "ui/FormUserData.h"
#include "ui/ThreadTools.h"
#include "viewer/HtmlPane.h"

using namespace threadtools;

// The meeting page's re-fetch test in idmViewMeetingClick reads the time only through NowFn, so a
// test can replace Now with a fixed clock.
std::function<TDateTime()> TThreadViewForm::NowFn = Now;

namespace {

// Turns a string_view, such as a _cp literal, into the std::string that the dialogs and
// comparisons take.
std::string S(std::string_view s) { return std::string(s); }

// Shows the exception's text in an error box under the application's title; the tools catch
// std::exception here so that a failed write leaves the window working.
void ShowError(const std::exception& e) {
  dialogs::MessageBox(e.what(), dialogs::ApplicationTitle(), dialogs::MB_OK | dialogs::MB_ICONERROR);
}

// The window's strings are code-page text, and fromCp turns them into the QString that the
// clipboard takes.
void ToClipboard(const std::string& text) { QGuiApplication::clipboard()->setText(fromCp(text)); }

// An empty id and "0" both count as no poll: "0" gives false and "17" gives true.
bool HasPoll(const std::string& pollId) { return !pollId.empty() && pollId != "0"; }

// Uses the data source's provider when there is a source and it has one, otherwise the global
// provider, so the filter and user-list commands still run before Init.
TJOXProvider& ProviderOf(TThreadDataSource* ds) {
  TJOXProvider* p = ds ? ds->Provider() : nullptr;
  return p ? *p : *GetGlobalProvider();
}

}  // namespace

// ---------------------------------------------------------------- menus

void TThreadViewForm::CreateToolMenus() {
  // Connects an action so that its handler runs inside guard::TellUser, and returns the action.
  // The window is the context object, so the connection ends with the window.
  auto on = [this](QAction* a, std::function<void()> fn) {
    connect(a, &QAction::triggered, this, [fn = std::move(fn)] { guard::TellUser(fn); });
    return a;
  };
  // The action is made checkable before it is connected, so triggered carries the new check state
  // and the handler gets that state.
  auto onCheck = [this](QAction* a, std::function<void(bool)> fn) {
    a->setCheckable(true);
    connect(a, &QAction::triggered, this, [fn = std::move(fn)](bool checked) { guard::TellUser([&] { fn(checked); }); });
    return a;
  };
  on(MenuItem("idmSearch"), [this] { idmSearchClick(); });
  on(MenuItem("idmSearchNext"), [this] { idmSearchNextClick(); });
  on(MenuItem("idmMarkPost"), [this] { ToggleMark(); });
  on(MenuItem("idmNextMark"), [this] { GoToMark(true); });
  on(MenuItem("idmPrevMark"), [this] { GoToMark(false); });
  on(MenuItem("idmClearAllMarks"), [this] { ClearAllMarks(); });
  // From the menu the page comes to the front once it is there, also when the tab switch
  // already shows the post.
  on(MenuItem("idmViewPoll"), [this] {
    // Set before the click because idmViewPollClick may call CMPollResult at once with cached
    // data, and UpdateTabViewSwitch consumes this request there.
    fWantedToolPage = TAB_POLL;
    idmViewPollClick();
  });
  on(MenuItem("idmViewMeeting"), [this] {
    fWantedToolPage = TAB_MEETING;
    idmViewMeetingClick();
  });
  on(MenuItem("idmSubmitMeeting"), [this] { idmSubmitMeetingClick(); });
  on(MenuItem("idmShotCutToTopic"), [this] { CopyThreadRef(); });
  on(MenuItem("idmCopyPostRef"), [this] { CopyPostRef(); });
  on(MenuItem("idmForPrint"), [this] { idmForPrintClick(); });
  on(MenuItem("idmSaveAs"), [this] { idmSaveAsClick(); });
  // Qt flips the check before the handler runs; SetThreadFavourite then re-reads the real state
  // through UpdateMenuItems.
  onCheck(MenuItem("idmThreadFavour"), [this](bool v) { SetThreadFavourite(v); });
  onCheck(MenuItem("idmThreadIgnore"), [this](bool v) { SetThreadIgnored(v); });

  // The list's pop-up menu: its link copy (also Ctrl+Insert in the list) and the author's
  // commands.
  for (QAction* a : ListPopup->actions())
    if (a->objectName() == QLatin1String("idmCopyRef")) fItems["idmCopyRef"] = a;
  // The pop-up's existing copy action, stored in fItems under its name so that UpdateMenuItems can
  // enable it like the menu items.
  QAction* copyRef = fItems["idmCopyRef"];
  // With WidgetShortcut and the action added to ListView1, Ctrl+Insert fires only while the list
  // has focus.
  copyRef->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Insert));
  copyRef->setShortcutContext(Qt::WidgetShortcut);
  ListView1->addAction(copyRef);
  on(copyRef, [this] { CopyPostRef(); });
  // Creates an action owned by ListPopup and puts it before `before`, or at the end when that is
  // null. It is registered by name so that UpdateMenuItems can reach it.
  auto popupItem = [this](const char* name, std::string_view caption, QAction* before) {
    auto* a = new QAction(fromCp(caption), ListPopup);
    a->setObjectName(QString::fromLatin1(name));
    if (before) ListPopup->insertAction(before, a);
    else ListPopup->addAction(a);
    fItems[name] = a;
    return a;
  };
  // The browser-profile item goes just ahead of the private-message item.
  on(popupItem("N16", "Показать профиль в броузере"_cp, fItems["idpPrivateMsg"]), [this] { ShowProfileInBrowser(); });
  ListPopup->addSeparator();
  on(popupItem("idpCallModerator", "Сообщить модератору (через броузер)"_cp, nullptr), [this] { CallModerator(); });
  // These checks are set from the filter by PreparePopup each time the pop-up opens.
  onCheck(fItems["idpAuthFavourite"], [this](bool v) { SetAuthorFavourite(v); });
  onCheck(fItems["idpAuthIgnore"], [this](bool v) { SetAuthorIgnored(v); });
  on(fItems["idpShowProfile"], [this] { ShowAuthorProfile(); });
  on(fItems["idpPrivateMsg"], [this] { WriteAuthorMessage(); });
  on(fItems["idpRefreshUser"], [this] { RefreshAuthor(); });
  // Each opening of the pop-up re-reads what is enabled and the current author's favourite and
  // ignore checks.
  connect(ListPopup, &QMenu::aboutToShow, this, [this] { guard::TellUser([this] { PreparePopup(); }); });
  // The find menu is the parent of idmSearch; when that parent is a QMenu, opening it refreshes
  // the items.
  if (auto* m = qobject_cast<QMenu*>(MenuItem("idmSearch")->parent()))
    connect(m, &QMenu::aboutToShow, this, [this] { guard::TellUser([this] { UpdateMenuItems(); }); });
  // Shortcuts follow the selection, not only the menu's last opening.
  connect(ListView1, &QListWidget::itemSelectionChanged, this, [this] { guard::TellUser([this] { UpdateMenuItems(); }); });
  // Gives the items their first state before any menu is opened.
  UpdateMenuItems();
}

// Derives every item's state from the data source, the selection and the marks. Without a data
// source, count is 0 and selected and hasThread are false.
void TThreadViewForm::UpdateMenuItems() {
  TThreadDataSource* ds = FThreadDataSource;
  const int count = ds ? ds->PostCount() : 0;
  const bool selected = ds && !ListView1->selectedItems().isEmpty();
  const bool hasThread = ds && !fThreadID.empty();
  auto set = [this](const char* name, bool enabled) {
    if (QAction* a = MenuItem(name)) a->setEnabled(enabled);
  };
  set("idmSearch", count > 0);
  set("idmSearchNext", count > 0);
  set("idmMarkPost", selected);
  // Asks for the next mark from before the first post; any result ≥ 0 means a mark can be reached,
  // and that enables both directions.
  const bool marks = MarkToGo(fMarkedList, -1, true, count) >= 0;
  set("idmNextMark", marks);
  set("idmPrevMark", marks);
  set("idmClearAllMarks", fMarkedList.Count() > 0);
  set("idmViewPoll", hasThread && (HasPoll(ds->PollID()) || ds->PollData()));
  set("idmViewMeeting", hasThread);
  set("idmShotCutToTopic", hasThread);
  set("idmCopyPostRef", selected && hasThread);
  set("idmCopyRef", selected && hasThread);
  set("idmForPrint", count > 0);
  set("idmSaveAs", count > 0 && files::IsSafeId(fThreadID));
  // The parent-forum item is changed only when the thread has a forum id; otherwise it keeps its
  // state. It is enabled only while a ForumClientForm exists.
  if (QAction* a = MenuItem("idmParentForum"); a && ds && !ds->ForumID().empty())
    a->setEnabled(ForumClientForm != nullptr);
  set("idmThreadFavour", hasThread);
  set("idmThreadIgnore", hasThread);
  // The checks come from the provider's filter, so changes made elsewhere show here too.
  if (hasThread) {
    TNewsFilter& filter = ProviderOf(ds).Filter();
    MenuItem("idmThreadFavour")->setChecked(filter.FavourThread(fThreadID));
    MenuItem("idmThreadIgnore")->setChecked(filter.IgnoreThread(fThreadID));
  }
  set("idpCallModerator", selected && hasThread);
  set("N16", selected);
  set("idpShowProfile", selected && static_cast<bool>(ClientHooks().ShowUser));
  set("idpPrivateMsg", selected && static_cast<bool>(gWritePrivateMessageHook));
  set("idpRefreshUser", selected);
  set("idpAuthFavourite", selected);
  set("idpAuthIgnore", selected);
}

// Enables the items first, then checks the author items for the current post's author; with no
// post, both are left unchecked.
void TThreadViewForm::PreparePopup() {
  UpdateMenuItems();
  TPostData* post = GetCurPost();
  TNewsFilter& filter = ProviderOf(FThreadDataSource).Filter();
  const bool fav = post && filter.FavourUser(post->Author());
  const bool ign = post && filter.IgnoreUser(post->Author());
  MenuItem("idpAuthFavourite")->setChecked(fav);
  MenuItem("idpAuthIgnore")->setChecked(ign);
}

// ---------------------------------------------------------------- find

void TThreadViewForm::idmSearchClick() {
  // Clearing both patterns makes FindInThread show the dialog; "search next" keeps them and scans
  // without asking.
  fFindStr.clear();
  fFindNickStr.clear();
  FindInThread(-1);
}

void TThreadViewForm::idmSearchNextClick() {
  // The current row is mapped to its post index through fDataSet's GetRealIndex, and the scan
  // starts there; with no current row it starts at -1.
  QListWidgetItem* it = ListView1->currentItem();
  FindInThread(it && fDataSet ? fDataSet->GetRealIndex(ListView1->row(it)) : -1);
}

void TThreadViewForm::FindInThread(int startItem) {
  TThreadDataSource* ds = FThreadDataSource;
  if (!ds || !fDataSet) return;
  if (fFindStr.empty() && fFindNickStr.empty()) {
    TThreadSearchParamsForm dlg(this);
    dlg.SetPattern(_globalSearchStr);
    dlg.SetNick(_globalSearchNickStr);
    dlg.adjustSize();
    // Centres the dialog on this window.
    dlg.move(mapToGlobal(rect().center()) - QPoint(dlg.width() / 2, dlg.height() / 2));
    const int result = dlg.ShowModal();
    // The keys of the window work again at once.
    window()->activateWindow();
    ListView1->setFocus();
    // A cancel clears the patterns, so the next "search next" opens the dialog again.
    if (result != mrOk) {
      fFindStr.clear();
      fFindNickStr.clear();
      return;
    }
    fSearchParams = dlg.SearchParams();
    fLookForward = dlg.LookForward();
    fFindStr = dlg.Pattern();
    fFindNickStr = dlg.Nick();
    // The globals fill in the next dialog's fields, as SetPattern and SetNick read them above.
    _globalSearchStr = fFindStr;
    _globalSearchNickStr = fFindNickStr;
    // "From current" replaces the caller's start with the current row's post.
    if (dlg.FromCurrent()) {
      QListWidgetItem* it = ListView1->currentItem();
      startItem = it ? fDataSet->GetRealIndex(ListView1->row(it)) : -1;
    }
  }
  const TFindPatterns patterns = MakeFindPatterns(fFindNickStr, fFindStr, fSearchParams);
  int found = -1;
  // The load lock is held for the whole scan and released on both paths; an exception is rethrown
  // only after the unlock.
  ds->SetLockLoad(true);
  try {
    // Walks the PostCount posts from startItem in the chosen direction; a post that is not loaded
    // (null) never matches.
    found = FindPostIndex(ds->PostCount(), startItem, fLookForward, [&](int i) {
      const TPostData* p = ds->Post(i);
      return p && PostMatches(*p, patterns);
    });
  } catch (...) {
    ds->SetLockLoad(false);
    throw;
  }
  ds->SetLockLoad(false);
  // A hit is brought into the list window and selected; a miss shows the not-found text built from
  // the patterns.
  if (found >= 0) UpdateListToShow(found, true);
  else dialogs::ShowMessage(NotFoundText(patterns));
}

// ---------------------------------------------------------------- marks

bool TThreadViewForm::PostIsMarked(int index) {
  // False without a data source; otherwise IsMarked gets the current post count with the list.
  return FThreadDataSource && IsMarked(fMarkedList, index, FThreadDataSource->PostCount());
}

// Starts empty. No source or no work folder leaves no marks, and a failed load also ends empty,
// not partly filled.
void TThreadViewForm::LoadMarkList() {
  fMarkedList.Clear();
  if (!FThreadDataSource) return;
  const std::string dir = FThreadDataSource->GetWorkDataPath();
  if (dir.empty()) return;
  try {
    threadtools::LoadMarks(dir + "/Marks.lst", fMarkedList);
  } catch (...) {
    fMarkedList.Clear();
  }
}

void TThreadViewForm::SaveMarkList() {
  if (!FThreadDataSource || FThreadDataSource->GetWorkDataPath().empty()) return;
  // With marks, the path comes from ExpandWorkDataPath; with none, it is built straight from
  // GetWorkDataPath. Either way an empty list is still saved.
  const std::string path = fMarkedList.Count() > 0 ? FThreadDataSource->ExpandWorkDataPath("Marks.lst")
                                                   : FThreadDataSource->GetWorkDataPath() + "/Marks.lst";
  threadtools::SaveMarks(path, fMarkedList);
}

// Adds the selected post's index to the marks or removes it. Only that row's image is redrawn, and
// a failed save is shown while the change in memory stays.
void TThreadViewForm::ToggleMark() {
  if (!FThreadDataSource || !fDataSet || ListView1->selectedItems().isEmpty()) return;
  const int idx = SelPostIndex();
  const int at = fMarkedList.Find(idx);
  if (at >= 0) fMarkedList.Delete(at);
  else fMarkedList.Add(idx);
  SetRowImage(ListView1->selectedItems().first(), idx);
  UpdateMenuItems();
  try {
    SaveMarkList();
  } catch (const std::exception& e) {
    ShowError(e);
  }
}

void TThreadViewForm::GoToMark(bool bNext) {
  if (!FThreadDataSource) return;
  // With no selection the search starts from -1, so the first mark in the chosen direction is
  // taken.
  const int selected = ListView1->selectedItems().isEmpty() ? -1 : SelPostIndex();
  const int mark = MarkToGo(fMarkedList, selected, bNext, FThreadDataSource->PostCount());
  if (mark >= 0) UpdateListToShow(mark, true);
}

void TThreadViewForm::ClearAllMarks() {
  if (!fDataSet) return;
  fMarkedList.Clear();
  // Every visible row is redrawn because any of them may have shown a mark; rows map to posts
  // through GetRealIndex.
  for (int r = 0; r < ListView1->count(); ++r) SetRowImage(ListView1->item(r), fDataSet->GetRealIndex(r));
  UpdateMenuItems();
  try {
    SaveMarkList();
  } catch (const std::exception& e) {
    ShowError(e);
  }
}

// ---------------------------------------------------------------- copies

void TThreadViewForm::idmForPrintClick() {
  // Asks for the file first, and a cancel does nothing. It collects each loaded post under the
  // load lock, skipping null ones, then writes one page titled with the window's title.
  TThreadDataSource* ds = FThreadDataSource;
  if (!ds) return;
  dialogs::FileRequest req;
  req.filter = S("HTML (*.htm)|*.htm;*.html|Все файлы (*.*)|*.*"_cp);
  req.defaultExt = "htm";
  req.overwritePrompt = true;
  std::string file;
  if (!dialogs::Current().SaveFile(req, file)) return;
  std::vector<TPrintPost> posts;
  ds->SetLockLoad(true);
  try {
    const int n = ds->PostCount();
    posts.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const TPostData* p = ds->Post(i);
      if (!p) continue;
      // A post without a timestamp keeps an empty time rather than a formatted one.
      posts.push_back({p->Author(), p->TimeStamp().empty() ? std::string() : StrTimeStampToDateTimeStr(p->TimeStamp()),
                       p->Content()});
    }
  } catch (...) {
    ds->SetLockLoad(false);
    throw;
  }
  ds->SetLockLoad(false);
  try {
    // A write failure is shown in a box and not passed on.
    WriteFileBytes(file, PrintablePage(toCp(windowTitle()), posts));
  } catch (const std::exception& e) {
    ShowError(e);
  }
}

void TThreadViewForm::idmSaveAsClick() {
  TThreadDataSource* ds = FThreadDataSource;
  // Runs only when files::IsSafeId accepts the thread id, the same test that enables the menu
  // item.
  if (!ds || !files::IsSafeId(fThreadID)) return;
  std::string folder;
  // A cancelled or empty folder choice does nothing.
  if (!dialogs::Current().ChooseFolder(S("Выберите каталог"_cp), folder) || folder.empty()) return;
  try {
    ds->SaveThreadTo(SavedThreadName(folder, fThreadID));
  } catch (const std::exception& e) {
    ShowError(e);
    return;
  }
  // The success box appears only after SaveThreadTo returned; a failure returns after its error
  // box.
  dialogs::MessageBox(S("Тема была успешно сохранена"_cp), "JOX Reader",
                      dialogs::MB_OK | dialogs::MB_ICONINFORMATION);
}

// ---------------------------------------------------------------- poll and meeting

void TThreadViewForm::ShowToolPage(const std::string& html) {
  // Kept so that ShownPage reports what the viewer was last given.
  fShownPage = html;
  htmlView->LoadFromString(fShownPage);
}

void TThreadViewForm::UpdateTabViewSwitch(int kind) {
  // Tab 1's text names the kind, and TabViewSwitchChange compares against this text to choose
  // which page to draw.
  TabViewSwitch->setTabText(1, fromCp(kind == TAB_POLL ? "Результаты опроса"_cp : "Запись на митинг"_cp));
  // A request from the menu is consumed the first time its kind arrives.
  const bool wanted = fWantedToolPage == kind;
  if (wanted) fWantedToolPage = 0;
  // Switches to tab 1 only when the switch first appears or the menu asked for it; otherwise the
  // reader's tab stays. The blocker keeps TabViewSwitchChange from running and requesting again.
  if (TabViewSwitch->isHidden() || wanted) {
    // Chosen here, not by the reader: the page is drawn by the caller.
    const QSignalBlocker block(TabViewSwitch);
    TabViewSwitch->setCurrentIndex(1);
  }
  TabViewSwitch->show();
}

// Tab 0 redraws the current post with bPreserve set. Any other tab picks poll or meeting by its
// text.
void TThreadViewForm::TabViewSwitchChange(int tab) {
  if (tab == 0) {
    SetPostData(GetCurPost(), true);
    return;
  }
  if (toCp(TabViewSwitch->tabText(tab)) == S("Результаты опроса"_cp)) idmViewPollClick();
  else idmViewMeetingClick();
}

void TThreadViewForm::idmViewPollClick() {
  TThreadDataSource* ds = FThreadDataSource;
  if (!ds || fThreadID.empty()) return;
  // Cached results are shown at once, and the request then fetches fresh ones.
  if (TPollData* poll = ds->PollData()) CMPollResult(poll);
  // Working offline, what was fetched before is all there is.
  if (!_gWorkOffline) RequestTask(teGetPoll);
}

void TThreadViewForm::CMPollResult(TPollData* data) {
  // The task is marked done even for null data, so the queue stops waiting on it; null shows
  // nothing.
  SetTaskStatus(teGetPoll, jsNotRequired);
  if (!data) return;
  UpdateTabViewSwitch(TAB_POLL);
  // The page is drawn only when tab 1 is current; on the post tab, only the switch appears.
  if (TabViewSwitch->currentIndex() == 1) ShowToolPage(PollPage(*data, PollBarImage()));
  UpdateMenuItems();
}

void TThreadViewForm::idmViewMeetingClick() {
  TThreadDataSource* ds = FThreadDataSource;
  if (!ds || fThreadID.empty()) return;
  TMeetingData* data = ds->MeetingData();
  if (data) CMMeetingData(data);
  // MeetingNeedsRequest decides from the cached data (possibly null) and NowFn whether to fetch
  // again.
  if (!_gWorkOffline && MeetingNeedsRequest(data, NowFn())) RequestTask(teGetMeeting);
}

void TThreadViewForm::CMMeetingData(TMeetingData* data) {
  SetTaskStatus(teGetMeeting, jsNotRequired);
  // Unlike the poll, the switch is updated even when the data is null, before returning.
  UpdateTabViewSwitch(TAB_MEETING);
  if (!data) return;
  // Submitting is enabled once meeting data exists.
  MenuItem("idmSubmitMeeting")->setEnabled(true);
  if (TabViewSwitch->currentIndex() == 1) ShowToolPage(MeetingPage(*data));
}

void TThreadViewForm::idmSubmitMeetingClick() {
  if (!FThreadDataSource) return;
  dialogs::OpenUrl(EnrollUrl(GetUrlSet(false), fThreadID, FThreadDataSource->ForumID()));
}

// ---------------------------------------------------------------- links and the author

void TThreadViewForm::CallModerator() {
  TPostData* post = GetCurPost();
  if (!post || !FThreadDataSource) return;
  // The offset is the page index times nMessagesOnPage, and no page (-1) counts as page 0. With 20
  // posts a page, the third page (index 2) gives 40.
  const int start = std::max(0, cbPages->currentIndex()) * nMessagesOnPage;
  dialogs::OpenUrl(ReportUrl(GetUrlSet(false), FThreadDataSource->ForumID(), fThreadID, post->PostID(), start));
}

void TThreadViewForm::CopyThreadRef() {
  if (!fThreadID.empty()) ToClipboard(ThreadWebAddress(GetUrlSet(false), fThreadID));
}

void TThreadViewForm::CopyPostRef() {
  // Ctrl+Alt+C in the reply editor is the editor's own.
  if (fReplyPane->Editor()->hasFocus()) return;
  const std::string postId = GetCurPostId();
  // Needs both a post id and a thread id; otherwise the clipboard is left as it was.
  if (!postId.empty() && !fThreadID.empty()) ToClipboard(GetUrlSet(false).getNewPosUrl(fThreadID, postId));
}

void TThreadViewForm::ShowProfileInBrowser() {
  TPostData* post = GetCurPost();
  if (!post) return;
  // The post's own author id is used first; otherwise the author's name is looked up in the
  // provider's user list.
  std::string id = post->AuthorId();
  if (id.empty()) {
    if (TUserData* u = ProviderOf(FThreadDataSource).UserList().UserData(post->Author())) id = u->userID();
  }
  // Only a member number goes into the address.
  if (!files::IsSafeId(id)) {
    dialogs::ShowMessage(S("Участник не найден"_cp));
    return;
  }
  dialogs::OpenUrl(ProfileWebUrl(GetUrlSet(false), id));
}

void TThreadViewForm::ShowAuthorProfile() {
  TPostData* post = GetCurPost();
  // Does nothing while the ShowUser hook is unset or no post is current.
  const auto show = ClientHooks().ShowUser;
  if (post && show) show(post->Author());
}

void TThreadViewForm::WriteAuthorMessage() {
  TPostData* post = GetCurPost();
  const auto write = gWritePrivateMessageHook;
  // Passes the author and the window's title to the hook.
  if (post && write) write(post->Author(), toCp(windowTitle()));
}

void TThreadViewForm::RefreshAuthor() {
  TPostData* post = GetCurPost();
  if (!post) return;
  // Refreshes the stored data of the current post's author by name.
  ProviderOf(FThreadDataSource).UserList().RefreshByName(post->Author(), true);
}

void TThreadViewForm::SetAuthorFavourite(bool value) {
  // Does nothing without a current post; the change goes to the provider's filter.
  if (TPostData* post = GetCurPost()) ProviderOf(FThreadDataSource).Filter().SetFavourUser(post->Author(), value);
}

void TThreadViewForm::SetAuthorIgnored(bool value) {
  if (TPostData* post = GetCurPost()) ProviderOf(FThreadDataSource).Filter().SetIgnoreUser(post->Author(), value);
}

// After the filter changes, UpdateMenuItems re-reads the checks so the menu shows what the filter
// holds.
void TThreadViewForm::SetThreadFavourite(bool value) {
  if (fThreadID.empty()) return;
  ProviderOf(FThreadDataSource).Filter().SetFavourThread(fThreadID, value);
  UpdateMenuItems();
}

// Same as SetThreadFavourite, for the ignore mark.
void TThreadViewForm::SetThreadIgnored(bool value) {
  if (fThreadID.empty()) return;
  ProviderOf(FThreadDataSource).Filter().SetIgnoreThread(fThreadID, value);
  UpdateMenuItems();
}
