/*
 * Runs private-message downloads one step at a time and shows their progress. TPMJobDriver holds a
 * single job (task, current step, the message in hand, progress counts) and advances it. RunStep
 * sends the request for the current step, and NextJob moves on once the manager reports back. A
 * TPMMsgRef names a message by folder, id and manager generation, so the message is looked up
 * again each time rather than held by pointer. TFormPMProgress calls RunStep from a single-shot
 * one-second timer, and calls NextJob from the CM_PMLISTUPDATED and CM_POSTLOADED notices in
 * WndProc. Steps go folders (get-all only), then list, then per message either load followed by
 * status, or status alone for marks still pending.
 */
#include "ui/PMProgressForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/JOXGlobals.h"
#include "platform/Cp1251.h"
#include "platform/Exceptions.h"
#include "platform/Rtl.h"
#include "platform/qt/QtText.h"
#include "ui/Dialogs.h"

// ================================================================ references

TPMMsgRef TPMMsgRef::Of(const TPrivateMessage* msg) {
  // A null message gives an unset reference, which Resolve always turns into null.
  TPMMsgRef r;
  if (!msg) return r;
  r.Folder = msg->MsgFolder();
  r.Id = msg->MsgId();
  r.Generation = PMManagerGeneration();
  r.IsSet = true;
  return r;
}

// Null when the reference is unset or the generation differs from the one taken in Of. Otherwise
// the id is looked up as a decimal string in its folder, which may still find nothing.
TPrivateMessage* TPMMsgRef::Resolve() const {
  if (!IsSet || Generation != PMManagerGeneration()) return nullptr;
  return GetGlobalPMManager()->GetMessage(std::to_string(Id), Folder);
}

// ================================================================ the job

bool TPMJobDriver::BeginTask(TPMTask task, const TPMMsgRef& msg) {
  // A job of a manager that a login replaced waits for a reply that never comes.
  if (IsBusy() && fGeneration != PMManagerGeneration()) ClearJob();
  if (IsBusy() || task == pmtNone) return false;
  GetGlobalPMManager();
  fGeneration = PMManagerGeneration();
  fJob = TJobRec{};
  fJob.task = task;
  fHasNewItems = false;
  // An update starts at the list, get-all starts at the folders, and a single message goes
  // straight to loading the given reference.
  switch (task) {
    case pmtGetUpdate:
      fJob.jobStatus = pmjGetList;
      fText = "Получаем список сообщений..."_cp;
      break;
    case pmtGetAll:
      fJob.jobStatus = pmjGetFolders;
      fText = "Читаем список папок..."_cp;
      break;
    case pmtLoadMsg:
      fJob.jobStatus = pmjGetMessage;
      fJob.msg = msg;
      fText = "Читаем сообщение..."_cp;
      break;
    case pmtNone:
      break;
  }
  return true;
}

// Sent means a request went out and the manager's notice will advance the job. Retry means the
// timer should run the current step again. Finished means no job remains.
TPMJobDriver::TStep TPMJobDriver::RunStep(HWND notify) {
  if (!IsBusy()) return TStep::Finished;
  if (fGeneration != PMManagerGeneration()) {
    ClearJob();
    return TStep::Finished;
  }
  TPMManager* mgr = GetGlobalPMManager();
  // Set on every step so that the manager's notices reach the window that runs the job now.
  mgr->SetHWnd(notify);
  try {
    switch (fJob.jobStatus) {
      case pmjNone:
        return TStep::Finished;
      case pmjGetFolders:
        mgr->SynchronizeFolders();
        break;
      case pmjGetList:
        if (fJob.task == pmtGetAll)
          mgr->SynchronizeAll();
        else
          mgr->RequestListOfMessages(LIST_NEWS);
        break;
      case pmjGetMessage: {
        TPrivateMessage* msg = fJob.msg.Resolve();
        // Deleted since it was queued: the next one instead.
        while (!msg) {
          // With no message left, Finish saves every folder before ending.
          if (!TakeNextMessage()) return Finish();
          if (fJob.markOnly) {
            fJob.jobStatus = pmjSetMsgStatus;
            // A pending mark needs no load, so the status step runs on the next timer tick.
            return TStep::Retry;
          }
          msg = fJob.msg.Resolve();
        }
        mgr->LoadMessage(msg);
        break;
      }
      case pmjSetMsgStatus: {
        TPrivateMessage* msg = fJob.msg.Resolve();
        const TPMFolder* folder = msg ? mgr->Folder(msg->MsgFolder()) : nullptr;
        // Deleted while it was read: nothing to mark. A folder without a file keeps nothing:
        // marked, the message would be offered no more and be lost with the run.
        if (!msg || !folder || folder->FileName().empty()) return SkipMessage();
        // A text too long for the file is left on the server and listed for the user.
        if (!msg->TextFitsFile()) return KeepOnForum(*msg);
        // With messages left on the server the message is marked read; otherwise it is deleted.
        mgr->ChangeMsgStatus(msg, _gPMSettings.bLeaveMsgOnServer ? msgRead : msgDelete);
        break;
      }
    }
  } catch (const EAbort&) {
    // An EAbort while offline ends the job. Otherwise the same step is tried again by the timer a
    // second later. Any other exception clears the job and reaches JobTimerTimer.
    if (_gWorkOffline) {
      ClearJob();
      return TStep::Finished;
    }
    return TStep::Retry;
  } catch (...) {
    ClearJob();
    throw;
  }
  return TStep::Sent;
}

// Pending marks are taken before reads. Example: iMsgToRead 10, 4 still to read, 1 to mark, one in
// hand gives done = 10 − 4 − 1 − 1 = 4.
bool TPMJobDriver::TakeNextMessage() {
  TPMManager* mgr = GetGlobalPMManager();
  fJob.msg = TPMMsgRef{};
  // First the marks an earlier job did not get to send.
  fJob.markOnly = false;
  if (TPrivateMessage* m = mgr->GetNextMsgToMark()) {
    fJob.msg = TPMMsgRef::Of(m);
    fJob.markOnly = true;
  }
  while (!fJob.msg.IsSet) {
    TPrivateMessage* m = mgr->GetNextMsgToRead();
    if (!m) break;
    // One read by a single-message job meanwhile needs no second request.
    if (m->MsgState() & MSG_LOADED) continue;
    fJob.msg = TPMMsgRef::Of(m);
  }
  // Done: all of the list but what still waits, and the one now in hand.
  const int done = fJob.iMsgToRead - mgr->GetMsgToReadCount() - mgr->GetMsgToMarkCount() - (fJob.msg.IsSet ? 1 : 0);
  // The upper bound is max(0, total), so a negative total clamps to 0.
  fJob.iMsgIndex = std::clamp(done, 0, std::max(0, fJob.iMsgToRead));
  return fJob.msg.IsSet;
}

// No request went out, so Sent becomes Retry: the window waits for a notice after Sent, and only
// Retry makes the timer run the next step.
TPMJobDriver::TStep TPMJobDriver::SkipMessage() {
  const TStep next = NextJob();
  return next == TStep::Sent ? TStep::Retry : next;
}

TPMJobDriver::TStep TPMJobDriver::KeepOnForum(const TPrivateMessage& msg) {
  const TPMMsgRef ref = TPMMsgRef::Of(&msg);
  // Each message is listed once per driver, even when it is met again in later jobs, because
  // fNotKeptTold is kept across jobs.
  if (std::find(fNotKeptTold.begin(), fNotKeptTold.end(), ref) == fNotKeptTold.end()) {
    fNotKeptTold.push_back(ref);
    std::string subject = msg.MsgSubject();
    // The subject is cut to its first 100 bytes.
    if (subject.size() > 100) subject = subject.substr(0, 100) + "...";
    fNotKept.push_back(rtl::Format("«%s» от %s"_cp, subject, msg.AuthorNick()));
  }
  return SkipMessage();
}

// Takes the list and empties it. The result is empty when nothing was listed; one message gets its
// own text, and several are joined one per line, each ending in CRLF.
std::string TPMJobDriver::TakeNotKeptText() {
  std::vector<std::string> list;
  list.swap(fNotKept);
  if (list.empty()) return {};
  if (list.size() == 1)
    return rtl::Format(
        "Личное сообщение %s длиннее 64 КБ и не может быть сохранено на диске, поэтому на сервере оно не "
        "отмечено прочитанным и не удалено.\r\nПрочитать его можно, пока программа открыта; после перезапуска "
        "программы проверка почты снова получит его с сервера."_cp,
        list[0]);
  std::string names;
  for (const std::string& s : list) names += s + "\r\n";
  return rtl::Format(
      "Эти личные сообщения длиннее 64 КБ и не могут быть сохранены на диске, поэтому на сервере они не "
      "отмечены прочитанными и не удалены:\r\n%sПрочитать их можно, пока программа открыта; после перезапуска "
      "программы проверка почты снова получит их с сервера."_cp,
      names);
}

void TPMJobDriver::SaveAllFolders() {
  TPMManager* mgr = GetGlobalPMManager();
  // Null folder items are skipped.
  for (int i = 0; i < mgr->FolderCount(); ++i)
    if (TPMFolder* f = mgr->FolderItem(i)) f->Save();
}

TPMJobDriver::TStep TPMJobDriver::Finish() {
  SaveAllFolders();
  ClearJob();
  return TStep::Finished;
}

// Called after the manager has answered the current step. Sent here means the next step is set and
// the timer should send it.
TPMJobDriver::TStep TPMJobDriver::NextJob() {
  switch (fJob.jobStatus) {
    case pmjNone:
      return TStep::Finished;
    case pmjGetFolders:
      fJob.jobStatus = pmjGetList;
      fText = "Получаем список сообщений..."_cp;
      break;
    case pmjGetList: {
      // To-read plus to-mark, counted once here, is the base of the progress. When nothing is
      // waiting, the job ends without saving.
      fJob.iMsgToRead = GetGlobalPMManager()->GetMsgToReadCount() + GetGlobalPMManager()->GetMsgToMarkCount();
      if (!TakeNextMessage()) {
        ClearJob();
        return TStep::Finished;
      }
      fJob.jobStatus = fJob.markOnly ? pmjSetMsgStatus : pmjGetMessage;
      fText = "Читаем сообщения..."_cp;
      break;
    }
    case pmjGetMessage:
      // The same message goes on to its status step.
      fJob.jobStatus = pmjSetMsgStatus;
      break;
    case pmjSetMsgStatus:
      if (!TakeNextMessage()) return Finish();
      fJob.jobStatus = fJob.markOnly ? pmjSetMsgStatus : pmjGetMessage;
      break;
  }
  return TStep::Sent;
}

void TPMJobDriver::NoteListUpdated(WPARAM kind) {
  // Status-change notices are ignored. Once the flag is set it stays set until TakeNewItems.
  if (kind == luMsgStatusChanged || fHasNewItems) return;
  fHasNewItems = GetGlobalPMManager()->GetMsgToReadCount() > 0;
}

// fHasNewItems and fNotKept survive, so EndJob can still report them after clearing.
void TPMJobDriver::ClearJob() {
  fJob.task = pmtNone;
  fJob.jobStatus = pmjNone;
  fJob.msg = TPMMsgRef{};
}

bool TPMJobDriver::TakeNewItems() {
  const bool r = fHasNewItems;
  fHasNewItems = false;
  return r;
}

// ================================================================ the window

namespace {
// A QPointer becomes null when the window is deleted, so GetPMProgress then makes a new one.
QPointer<TFormPMProgress> FormPMProgress;
}

TFormPMProgress::TFormPMProgress(QWidget* owner) : TChildForm(owner) {
  setObjectName(QStringLiteral("FormPMProgress"));
  setWindowTitle(fromCp("Чтение приватных сообщений"_cp));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  auto* v = new QVBoxLayout(this);
  Label1 = new QLabel(fromCp("Читаем список сообщений..."_cp), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  v->addWidget(Label1);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  // Range 0..1 at value 0 shows an empty bar until the counts are known.
  ProgressBar1->setRange(0, 1);
  ProgressBar1->setValue(0);
  ProgressBar1->setMinimumWidth(320);
  v->addWidget(ProgressBar1);
  auto* h = new QHBoxLayout;
  h->addStretch(1);
  btnStop = new QPushButton(fromCp("Стоп"_cp), this);
  btnStop->setObjectName(QStringLiteral("btnStop"));
  btnHide = new QPushButton(fromCp("Спрятать"_cp), this);
  btnHide->setObjectName(QStringLiteral("btnHide"));
  h->addWidget(btnStop);
  h->addWidget(btnHide);
  h->addStretch(1);
  v->addLayout(h);
  setFixedSize(sizeHint());
  connect(btnStop, &QPushButton::clicked, this, [this] { guard::TellUser([this] { btnStopClick(); }); });
  connect(btnHide, &QPushButton::clicked, this, [this] { btnHideClick(); });

  fJobTimer = new QTimer(this);
  fJobTimer->setObjectName(QStringLiteral("JobTimer"));
  fJobTimer->setInterval(1000);
  // Single-shot: it is started again only after Retry, or after NextJob sets a step, so at most
  // one step is ever waiting.
  fJobTimer->setSingleShot(true);
  connect(fJobTimer, &QTimer::timeout, this, [this] { JobTimerTimer(); });

  GetGlobalPMManager()->SetHWnd(Handle());
}

TFormPMProgress::~TFormPMProgress() {
  fJobTimer->stop();
  // A request in flight would report to a window that is gone; it is not wanted any more.
  if (fDriver.IsBusy()) {
    guard::TellUser([] {
      TPMJobDriver::SaveAllFolders();
      GetGlobalPMManager()->Abort();
    });
    fDriver.ClearJob();
  }
}

void TFormPMProgress::MemberChanged() {
  // The manager of the member before is gone, and its request with it.
  fJobTimer->stop();
  fDriver.ClearJob();
  // The new-items flag of the member before is dropped, so it is never reported.
  fDriver.TakeNewItems();
  fDriver.TakeNotKeptText();  // of the member before: not for the one who logged in
  hide();
}

void TFormPMProgress::closeEvent(QCloseEvent* e) {
  // The window lives for the run: closing hides it, the job goes on.
  e->ignore();
  hide();
}

void TFormPMProgress::hideEvent(QHideEvent* e) {
  TChildForm::hideEvent(e);
  // Hidden by the program (the job ended, Стоп, "Скрыть"), not with its owner: the window
  // the user worked in before the job came forward gets the keys back, or F5 in the message
  // box did nothing after a check until the box was clicked.
  if (e->spontaneous()) return;
  QWidget* active = QApplication::activeWindow();
  if (active && active != this) return;  // the user is elsewhere already
  // Falls back to ForumClientForm when the window has no parent.
  QWidget* back = parentWidget() ? parentWidget()->window() : ForumClientForm;
  if (back && back->isVisible() && !back->isMinimized()) back->activateWindow();
}

void TFormPMProgress::DownloadNews(bool bShow) {
  // Set before BeginTask, which reads it.
  bNeedShow = bShow;
  BeginTask(pmtGetUpdate);
}

void TFormPMProgress::DownloadAll(bool bShow) {
  bNeedShow = bShow;
  BeginTask(pmtGetAll);
}

void TFormPMProgress::DownloadMsg(TPrivateMessage* msg, bool bShow) {
  // While busy or for null, nothing changes, not even the window's visibility.
  if (fDriver.IsBusy() || !msg) return;
  bNeedShow = bShow;
  BeginTask(pmtLoadMsg, TPMMsgRef::Of(msg));
}

void TFormPMProgress::BeginTask(TPMTask task, const TPMMsgRef& msg) {
  if (fDriver.BeginTask(task, msg)) {
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);
    ShowStep();
    fJobTimer->start();
  }
  // Runs even when the driver refused a busy request, so a second call while busy can still show
  // or hide the window.
  setVisible(bNeedShow);
  if (bNeedShow) {
    raise();
    activateWindow();
  }
}

void TFormPMProgress::ShowStep() {
  Label1->setText(fromCp(fDriver.StepText()));
  ShowProgress();
}

void TFormPMProgress::ShowProgress() {
  // With no total yet, the bar keeps its earlier range.
  if (fDriver.ProgressMax() > 0) {
    ProgressBar1->setRange(0, fDriver.ProgressMax());
    ProgressBar1->setValue(fDriver.ProgressPos());
  }
}

void TFormPMProgress::JobTimerTimer() {
  fJobTimer->stop();
  TPMJobDriver::TStep step = TPMJobDriver::TStep::Finished;
  try {
    step = fDriver.RunStep(Handle());
  } catch (const std::exception& e) {
    // The job is over; what was saved stays.
    EndJob();
    guard::TellUser([&] { dialogs::ShowMessage(e.what()); });
    return;
  }
  AfterStep(step);
}

void TFormPMProgress::AfterStep(TPMJobDriver::TStep step) {
  switch (step) {
    // Sent waits for the manager's notice, so the timer stays off.
    case TPMJobDriver::TStep::Sent:
      break;
    case TPMJobDriver::TStep::Retry:
      ShowStep();
      fJobTimer->start();
      break;
    case TPMJobDriver::TStep::Finished:
      EndJob();
      break;
  }
}

void TFormPMProgress::NextJob() {
  fJobTimer->stop();
  const TPMJobDriver::TStep step = fDriver.NextJob();
  if (step == TPMJobDriver::TStep::Sent) {
    ShowStep();
    fJobTimer->start();
    return;
  }
  EndJob();
}

void TFormPMProgress::EndJob() {
  fJobTimer->stop();
  ShowProgress();
  fDriver.ClearJob();
  // ClearJob leaves the flag in place; the main window is told through SendMessage with
  // luHasNewItems.
  if (fDriver.TakeNewItems()) {
    const HWND main = messages::MainWindow();
    if (messages::IsWindow(main)) messages::SendMessage(main, CM_PMLISTUPDATED, luHasNewItems, 0);
  }
  TellNotKept();
  hide();
}

void TFormPMProgress::TellNotKept() {
  const std::string text = fDriver.TakeNotKeptText();
  if (text.empty()) return;
  // Not from inside the manager's notification: the box waits for the user.
  QTimer::singleShot(0, this, [text] {
    guard::TellUser([&] {
      dialogs::MessageBox(text, std::string("Личные сообщения"_cp), dialogs::MB_OK | dialogs::MB_ICONWARNING);
    });
  });
}

void TFormPMProgress::btnStopClick() {
  fJobTimer->stop();
  // Read before ClearJob, so folders are saved only when a job was running. Abort is called even
  // when idle.
  const bool busy = fDriver.IsBusy();
  fDriver.ClearJob();
  fDriver.TakeNewItems();
  GetGlobalPMManager()->Abort();
  hide();
  if (busy) TPMJobDriver::SaveAllFolders();
  TellNotKept();
}

void TFormPMProgress::btnHideClick() { hide(); }

LRESULT TFormPMProgress::PassOn(UINT msg, WPARAM wParam, LPARAM lParam) {
  // Forwarded only while the message-box handle is a live window; 1 is returned in every case.
  if (fMsgBoxhandle && messages::IsWindow(fMsgBoxhandle)) messages::SendMessage(fMsgBoxhandle, msg, wParam, lParam);
  return 1;
}

LRESULT TFormPMProgress::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // result stays 0 unless a branch sets it.
  guard::TellUser([&] {
    switch (msg) {
      case CM_PMLISTUPDATED:
        fDriver.NoteListUpdated(wParam);
        // A status change nobody waits for (a job stopped meanwhile) moves nothing.
        if (fDriver.IsBusy()) NextJob();
        result = PassOn(msg, wParam, lParam);
        break;
      case CM_POSTLOADED:
        if (fDriver.IsBusy()) {
          // Into its file at once: a stop, a close or a kill before the job's end loses nothing.
          if (auto* m = reinterpret_cast<TPrivateMessage*>(lParam))
            if (TPMFolder* f = GetGlobalPMManager()->Folder(m->MsgFolder())) f->Save();
          NextJob();
        }
        result = PassOn(msg, wParam, lParam);
        break;
      // An internet error ends the job the way Stop does: folders saved if busy, job and new-items
      // flag dropped, the notice passed on, unkept messages reported, window hidden.
      case CM_INET_ERROR:
        fJobTimer->stop();
        if (fDriver.IsBusy()) TPMJobDriver::SaveAllFolders();
        fDriver.ClearJob();
        fDriver.TakeNewItems();
        result = PassOn(msg, wParam, lParam);
        TellNotKept();
        hide();
        break;
      default:
        result = TChildForm::WndProc(msg, wParam, lParam);
        break;
    }
  });
  return result;
}

TFormPMProgress* GetPMProgress() {
  if (!FormPMProgress) FormPMProgress = new TFormPMProgress(ForumClientForm);
  return FormPMProgress.data();
}

// Deleting a null pointer does nothing; the QPointer becomes null after the delete.
void FreePMProgress() { delete FormPMProgress.data(); }

void StopPMProgress() {
  // Never creates the window; it acts only on one that exists and is busy.
  if (FormPMProgress && FormPMProgress->IsBusy()) FormPMProgress->btnStopClick();
}
