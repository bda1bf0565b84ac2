#pragma once
// The image-cache pass of the command-line word "convert": the pictures of every cached thread
// that older versions kept in per-post folders move into the thread's own folder, with their
// index entries. It runs offline (nothing is downloaded) and puts the offline flag back
// afterwards, however it ends. "Конвертер" shows its progress modally at start.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/CacheScan.h"
#include "ui/FlexForm.h"

class QLabel;
class QProgressBar;
class QPushButton;

// Sets the offline flag for its scope and puts the old value back when it ends (also by an
// exception).
class TOfflineScope {
 public:
  TOfflineScope();
  ~TOfflineScope();
  TOfflineScope(const TOfflineScope&) = delete;
  TOfflineScope& operator=(const TOfflineScope&) = delete;

 private:
  bool fSaved;
};

// What the pass tells its window; every hook may be empty.
struct TImageCachePassHooks {
  std::function<void(int counted)> OnCounting;  // every 50th file while counting
  std::function<void(int total)> OnCounted;
  std::function<void(int posts, const std::string& title)> OnThread;  // a thread was read
  std::function<void()> OnPost;                                        // a post was handled
};

// Moves the pictures of one cached thread that the older per-post folders hold (its posts'
// attachments and the pictures of their texts) into the thread's folder. False when the
// thread file cannot be read.
bool ConvertThreadImages(const TCachedThreadFile& f, const std::string& sAttachmentURL,
                         const TImageCachePassHooks& hooks, const std::atomic<bool>* stop = nullptr);

// The whole pass on the calling thread: count the thread files, then convert them one by one
// with a pause after each.
class TImageCachePass {
 public:
  // Takes the attachment address now (on the main thread).
  explicit TImageCachePass(TImageCachePassHooks hooks, int countPauseMs = 10, int threadPauseMs = 200);
  // True when it ran to the end, false when stopped.
  bool Run();
  void Terminate();
  bool Terminated() const { return fTerminated; }

 private:
  bool Pause(int ms);

  TImageCachePassHooks fHooks;
  std::string fAttachmentURL;
  const int fCountPause;
  const int fThreadPause;
  std::atomic<bool> fTerminated{false};
  std::mutex fWaitLock;
  std::condition_variable fWake;
};

class TFormCacheConverter;

// Runs the pass beside the window; the window's labels and bars change on the main thread.
class TConverterThread {
 public:
  TConverterThread(TFormCacheConverter* workForm, int countPauseMs, int threadPauseMs);
  ~TConverterThread();  // Terminate and WaitFor
  TConverterThread(const TConverterThread&) = delete;
  TConverterThread& operator=(const TConverterThread&) = delete;

  void Terminate() { fPass.Terminate(); }
  void WaitFor();
  bool Finished() const { return fFinished; }
  // Set before the window goes: a hand-over to it is dropped.
  void Detach() { fGone = true; }

 private:
  void Execute();
  void ToWindow(const std::function<void()>& fn);

  TFormCacheConverter* workForm;
  TImageCachePass fPass;
  std::atomic<bool> fGone{false};
  std::atomic<bool> fFinished{false};
  int fCounter = 0;
  int fPostCount = 0;
  std::string fThreadCaption;
  std::thread fThread;  // last
};

class TFormCacheConverter : public TFlexForm {
  Q_OBJECT
 public:
  // The pass starts at once.
  explicit TFormCacheConverter(QWidget* owner = nullptr, int countPauseMs = 10, int threadPauseMs = 200);
  ~TFormCacheConverter() override;

  void Button1Click();  // "Стоп"
  QLabel* LabelCommonWidget() const { return LabelCommon; }
  QLabel* LabelLocalWidget() const { return LabelLocal; }
  QProgressBar* CommonBar() const { return pbCommon; }
  QPushButton* StopButton() const { return Button1; }
  bool PassFinished() const { return !workThread || workThread->Finished(); }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  friend class TConverterThread;
  QLabel* LabelCommon = nullptr;
  QLabel* LabelLocal = nullptr;
  QProgressBar* pbCommon = nullptr;
  QProgressBar* pbLocal = nullptr;
  QPushButton* Button1 = nullptr;
  bool fDone = false;
  std::unique_ptr<TConverterThread> workThread;
};

// The start-up step of "convert": the window shown modally until the pass has ended.
void RunCacheConverter();
void RegisterCacheConverter();
