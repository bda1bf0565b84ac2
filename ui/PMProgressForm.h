#pragma once
// The progress window of private messages: steps the message manager through a job (check
// for new messages, synchronise everything, read one message) one request at a time, shows
// how far it got and tells the main window when new messages have arrived. One per run,
// hidden between jobs; closing it only hides it.
//
// The job itself (its states, what each step asks of the manager, what a finished step
// leads to) is TPMJobDriver, plain C++ below the window.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/PMTools.h"
#include "ui/ClientForm.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

enum TPMTask { pmtNone = 0, pmtGetUpdate = 1, pmtGetAll = 2, pmtLoadMsg = 3 };
enum TPMJob { pmjNone = 0, pmjGetFolders = 1, pmjGetList = 2, pmjGetMessage = 3, pmjSetMsgStatus = 4 };

// A message of the manager by identity (folder and id), so that a deletion or a manager
// replaced by a login leaves nothing dangling: it resolves to null then.
struct TPMMsgRef {
  std::string Folder;
  int32_t Id = 0;
  int Generation = 0;  // the manager it belongs to (PMManagerGeneration)
  bool IsSet = false;

  static TPMMsgRef Of(const TPrivateMessage* msg);
  // The message in the current manager, or null.
  TPrivateMessage* Resolve() const;
  bool operator==(const TPMMsgRef&) const = default;
};

struct TJobRec {
  TPMTask task = pmtNone;
  TPMJob jobStatus = pmjNone;
  std::string folder;
  TPMMsgRef msg;  // the message being read
  bool markOnly = false;  // msg is kept with its text already: only its mark is missing
  int iMsgIndex = 0;
  int iMsgToRead = 0;
};

class TPMJobDriver {
 public:
  enum class TStep {
    Sent,      // a request is on its way; its notification calls NextJob
    Retry,     // the client is busy: try again at the next tick
    Finished,  // nothing (more) to do: the job is over
  };

  // A job of a manager that a login has replaced keeps nobody waiting.
  bool IsBusy() const { return fJob.task != pmtNone && fGeneration == PMManagerGeneration(); }
  const TJobRec& Job() const { return fJob; }
  // Starts a task; false (nothing changes) while one runs. msg: the message of pmtLoadMsg.
  bool BeginTask(TPMTask task, const TPMMsgRef& msg = {});
  // The text of the current step (cp1251).
  std::string StepText() const { return fText; }
  // Sends the request of the current step (the job timer's tick). Raises what the manager
  // raises, except a busy refusal.
  TStep RunStep(HWND notify);
  // A finished request was notified: the next state.
  TStep NextJob();
  // CM_PMLISTUPDATED reached the window.
  void NoteListUpdated(WPARAM kind);
  void ClearJob();
  // Writes every folder of the manager (what was fetched so far stays on disk).
  static void SaveAllFolders();
  // Messages waited to be read when the job ended; cleared by the call.
  bool TakeNewItems();
  // What to tell of messages left on the forum because their text is too long for the folder
  // file (each one once per manager); empty when there is nothing new. Cleared by the call.
  std::string TakeNotKeptText();

  int ProgressMax() const { return fJob.iMsgToRead; }
  // Messages of the list done so far (read, or skipped as read or deleted meanwhile).
  int ProgressPos() const { return fJob.iMsgIndex; }

 private:
  // The next message still to be read, skipping ones read meanwhile; false when none is left.
  bool TakeNextMessage();
  // The current message is done with: the next one instead, or the end of the job.
  TStep SkipMessage();
  TStep Finish();
  // The current message is not marked on the forum: no file can hold its text.
  TStep KeepOnForum(const TPrivateMessage& msg);

  TJobRec fJob;
  std::string fText;
  int fGeneration = 0;
  bool fHasNewItems = false;
  std::vector<TPMMsgRef> fNotKeptTold;
  std::vector<std::string> fNotKept;  // "«subject» от nick", not told yet
};

class TFormPMProgress : public TChildForm {
  Q_OBJECT
 public:
  explicit TFormPMProgress(QWidget* owner = nullptr);
  ~TFormPMProgress() override;

  void DownloadNews(bool bShow);
  void DownloadAll(bool bShow);
  void DownloadMsg(TPrivateMessage* msg, bool bShow);
  // The box that hears every notification passed on (0 for none).
  void SetMsgBoxForm(HWND box) { fMsgBoxhandle = box; }
  bool IsBusy() const { return fDriver.IsBusy(); }
  // Stops the job; what it fetched is saved.
  void btnStopClick();
  void btnHideClick();

  // One request per tick (the timer's slot).
  void JobTimerTimer();
  const TPMJobDriver& Driver() const { return fDriver; }
  QTimer* JobTimer() const { return fJobTimer; }
  QLabel* StepLabel() const { return Label1; }
  QProgressBar* Progress() const { return ProgressBar1; }

 protected:
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void closeEvent(QCloseEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void BeginTask(TPMTask task, const TPMMsgRef& msg = {});
  void NextJob();
  void AfterStep(TPMJobDriver::TStep step);
  void EndJob();
  void ShowStep();
  void ShowProgress();
  // Tells, after the current event, of messages the job left on the forum.
  void TellNotKept();
  // A login replaced the manager: the job of the member before is dropped.
  void MemberChanged() override;
  LRESULT PassOn(UINT msg, WPARAM wParam, LPARAM lParam);

  TPMJobDriver fDriver;
  HWND fMsgBoxhandle = 0;
  bool bNeedShow = false;
  QLabel* Label1 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QPushButton* btnStop = nullptr;
  QPushButton* btnHide = nullptr;
  QTimer* fJobTimer = nullptr;
};

// The one progress window, made on first use with the main window as owner.
TFormPMProgress* GetPMProgress();
// Frees it (tests; at shut-down the main window takes it along).
void FreePMProgress();
// The main window closes: a running job stops and what it fetched is saved. Makes no window.
void StopPMProgress();
