/*
 * Moves the cached pictures of every saved thread into each thread's own folder, without network
 * access. TImageCachePass first walks the list of cached thread files, pausing after each one,
 * only to show a count. It then converts each thread inside a TOfflineScope, asking a TImageLoader
 * for every picture attachment and every image in a post's text. TConverterThread runs the pass on
 * its own std::thread and turns the pass's hooks into progress bar and label changes through
 * dispatch::SendToMain. TFormCacheConverter starts that worker in its constructor. Stop, or
 * closing by the frame, only sets the shared fTerminated flag; the window closes once the worker
 * has set fDone.
 */
#include "ui/CacheConverterForm.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>
#include <vector>

#include "engine/JOXGlobals.h"
#include "engine/JOXParse.h"
#include "engine/ThreadDataSource.h"
#include "platform/Dispatch.h"
#include "platform/Rtl.h"
#include "platform/qt/QtText.h"
#include "ui/ClientForm.h"
#include "ui/Dialogs.h"
#include "ui/ImageLoader.h"

// ---------------------------------------------------------------- the pass

TOfflineScope::TOfflineScope() : fSaved(_gWorkOffline.exchange(true)) {}
// The old flag comes back on every way out of the scope. A nested scope therefore restores the
// outer state, not false.
TOfflineScope::~TOfflineScope() { _gWorkOffline = fSaved; }

namespace {

// Attachments that are pictures; the names are the forum's own, in its case.
bool IsPictureAttachment(const std::string& id) {
  // The match is on substrings, so any id containing ".jpg", ".gif" or ".bmp" anywhere counts.
  if (id.empty() || id == "0") return false;
  return id.find(".jpg") != std::string::npos || id.find(".gif") != std::string::npos ||
         id.find(".bmp") != std::string::npos;
}

// An attachment is addressed as the attachment URL, a slash, then its id. It is requested under
// the same post id as the images found in the post text.
void HandlePost(const TPostData& post, TImageLoader& loader, const std::string& sAttachmentURL) {
  // Offline the loader answers from disk only, and moves what the older folders hold.
  if (IsPictureAttachment(post.AttachID()))
    loader.RequestImage(post.PostID(), rtl::Format("%s/%s", sAttachmentURL, post.AttachID()), false);
  std::vector<std::string> images;
  ExtractImagesFromPost(post.Content(), images);
  for (const std::string& src : images) loader.RequestImage(post.PostID(), src, false);
}

}  // namespace

bool ConvertThreadImages(const TCachedThreadFile& f, const std::string& sAttachmentURL,
                         const TImageCachePassHooks& hooks, const std::atomic<bool>* stop) {
  // If the thread cannot be read, the function returns false before any hook is called.
  TThreadDataSource source(f.threadId, nullptr);
  try {
    source.LoadThreadEx(nullptr);
  } catch (...) {
    return false;
  }
  const int count = source.PostCount();
  if (hooks.OnThread) hooks.OnThread(count, source.GetThreadTitle());
  TImageLoader loader(nullptr, TImageLoader::MakeCachePathName(f.threadId));
  // The stop flag is checked before each post. A stop still returns true. OnPost fires even when
  // Post(i) gives null, so the local bar still reaches the post count.
  for (int i = 0; i < count; ++i) {
    if (stop && stop->load()) break;
    if (const TPostData* p = source.Post(i)) HandlePost(*p, loader, sAttachmentURL);
    if (hooks.OnPost) hooks.OnPost();
  }
  return true;
}

TImageCachePass::TImageCachePass(TImageCachePassHooks hooks, int countPauseMs, int threadPauseMs)
    : fHooks(std::move(hooks)),
      fAttachmentURL(GetUrlSet(false).AttachmentURL),
      fCountPause(countPauseMs),
      fThreadPause(threadPauseMs) {}

// The flag is set under fWaitLock so that a Pause between testing its predicate and sleeping
// cannot miss the wake-up.
void TImageCachePass::Terminate() {
  {
    std::lock_guard<std::mutex> lk(fWaitLock);
    fTerminated = true;
  }
  fWake.notify_all();
}

// If ms is zero or less, it returns at once but still reports whether a stop was asked.
bool TImageCachePass::Pause(int ms) {
  std::unique_lock<std::mutex> lk(fWaitLock);
  if (ms > 0) fWake.wait_for(lk, std::chrono::milliseconds(ms), [this] { return fTerminated.load(); });
  return !fTerminated;
}

bool TImageCachePass::Run() {
  const std::vector<TCachedThreadFile> files = ListCachedThreadFiles();
  // The count always ends at files.size(). The per-file pause exists so that a stop can end this
  // phase. For example, 120 files call OnCounting at 50 and 100.
  int counted = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!Pause(fCountPause)) return false;
    ++counted;
    if (counted % 50 == 0 && fHooks.OnCounting) fHooks.OnCounting(counted);
  }
  if (fTerminated) return false;
  if (fHooks.OnCounted) fHooks.OnCounted(counted);
  // The offline flag covers only the conversion loop and is restored on every return from Run.
  TOfflineScope offline;
  for (const TCachedThreadFile& f : files) {
    if (fTerminated) return false;
    try {
      // The result is ignored, and &fTerminated lets a stop break off inside a thread's posts.
      ConvertThreadImages(f, fAttachmentURL, fHooks, &fTerminated);
    } catch (...) {
      // A thread that fails keeps its pictures where they are; the others still move.
    }
    if (!Pause(fThreadPause)) return false;
  }
  return true;
}

// ---------------------------------------------------------------- the worker

TConverterThread::TConverterThread(TFormCacheConverter* form, int countPauseMs, int threadPauseMs)
    : workForm(form),
      fPass(
          TImageCachePassHooks{
              [this](int counted) {
                // The bar has range 0 to 100 here and wraps during counting: from 99 the next step
                // gives 0, not 100.
                fCounter = counted;
                ToWindow([this] {
                  QProgressBar* bar = workForm->pbCommon;
                  bar->setValue(bar->value() + 1 >= bar->maximum() ? 0 : bar->value() + 1);
                });
              },
              [this](int total) {
                // A maximum of at least 1 keeps the range non-empty when no files were found.
                fCounter = total;
                ToWindow([this] {
                  workForm->LabelCommon->setText(fromCp("Обработка сохранённых изображений."_cp));
                  workForm->pbCommon->setMaximum(std::max(fCounter, 1));
                  workForm->pbCommon->setValue(0);
                });
              },
              [this](int posts, const std::string& title) {
                fPostCount = posts;
                fThreadCaption = title;
                ToWindow([this] {
                  workForm->pbCommon->setValue(workForm->pbCommon->value() + 1);
                  workForm->pbLocal->setMaximum(std::max(fPostCount, 1));
                  workForm->pbLocal->setValue(0);
                  workForm->LabelLocal->setText(fromCp(fThreadCaption));
                });
              },
              [this] { ToWindow([this] { workForm->pbLocal->setValue(workForm->pbLocal->value() + 1); }); }},
          countPauseMs, threadPauseMs),
      fThread([this] { Execute(); }) {}

// Detach comes first so that a late hand-over cannot reach a window being destroyed. The pass is
// then stopped and the thread joined.
TConverterThread::~TConverterThread() {
  Detach();
  Terminate();
  WaitFor();
}

void TConverterThread::WaitFor() {
  if (fThread.joinable()) fThread.join();
}

void TConverterThread::ToWindow(const std::function<void()>& fn) {
  // fGone goes with each hand-over, so calls after Detach are dropped.
  dispatch::SendToMain([&] { guard::TellUser(fn); }, &fGone);
}

void TConverterThread::Execute() {
  // Any exception is swallowed, so the worker always reaches fFinished and the closing of the
  // window.
  try {
    fPass.Run();
  } catch (...) {
  }
  fFinished = true;
  // In every case the window closes at the end.
  ToWindow([this] {
    // fDone must be set before close(), or closeEvent would treat it as a stop and ignore it.
    workForm->fDone = true;
    workForm->SetModalResult(mrOk);
    workForm->close();
  });
}

// ---------------------------------------------------------------- the window

TFormCacheConverter::TFormCacheConverter(QWidget* owner, int countPauseMs, int threadPauseMs) : TFlexForm(owner) {
  setObjectName(QStringLiteral("FormCacheConverter"));
  setWindowTitle(fromCp("Конвертер"_cp));
  setWindowFlag(Qt::Dialog);
  auto* root = new QVBoxLayout(this);
  LabelCommon = new QLabel(fromCp("Инициализация...."_cp), this);
  pbCommon = new QProgressBar(this);
  pbCommon->setRange(0, 100);
  pbCommon->setTextVisible(false);
  LabelLocal = new QLabel(fromCp("Тема:"_cp), this);
  pbLocal = new QProgressBar(this);
  pbLocal->setRange(0, 1);
  pbLocal->setValue(0);
  pbLocal->setTextVisible(false);
  Button1 = new QPushButton(fromCp("Стоп"_cp), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  connect(Button1, &QPushButton::clicked, this, [this] { guard::TellUser([this] { Button1Click(); }); });
  root->addWidget(LabelCommon);
  root->addWidget(pbCommon);
  root->addWidget(LabelLocal);
  root->addWidget(pbLocal);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Button1);
  buttons->addStretch(1);
  root->addLayout(buttons);
  resize(420, 170);
  // The worker is created last because its hooks use the widgets made above.
  workThread = std::make_unique<TConverterThread>(this, countPauseMs, threadPauseMs);
}

// Resetting here stops and joins the worker while the window's widgets still exist.
TFormCacheConverter::~TFormCacheConverter() { workThread.reset(); }

void TFormCacheConverter::Button1Click() {
  if (workThread) workThread->Terminate();
  // The button is disabled so that a stop is asked only once.
  Button1->setEnabled(false);
}

void TFormCacheConverter::closeEvent(QCloseEvent* e) {
  // Closing by the frame is a stop: the window goes when the pass has ended.
  if (!fDone) {
    Button1Click();
    e->ignore();
    return;
  }
  TFlexForm::closeEvent(e);
}

void RunCacheConverter() {
  // The converter window is owned by ForumClientForm.
  TFormCacheConverter form(ForumClientForm);
  form.ShowModal();
}

void RegisterCacheConverter() { ClientHooks().ConvertCache = [] { RunCacheConverter(); }; }
