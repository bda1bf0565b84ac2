// Opening a big cached thread offline, as the reader waits for it:
//   open: from the main window being asked for the thread to the first paint of its post
//         (the thread window, the cache file read, the post chosen and laid out)
//   load: reading the thread's cache file alone
//   update: a content update of the open thread (the post to show and the read-ahead
//           check over every post)
// The thread: 50,000 posts, every text loaded, none read yet, so that opening marks the
// first one read and read-ahead finds nothing left to fetch.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "bench/BenchSupport.h"
#include "engine/JOXGlobals.h"
#include "engine/JoxProviderDM.h"
#include "engine/ThreadDataSource.h"
#include "platform/Cp1251.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Stream.h"
#include "platform/qt/QtDispatcher.h"
#include "ui/ClientForm.h"
#include "ui/Dialogs.h"
#include "ui/FormThreadView.h"
#include "ui/UiState.h"

namespace {

constexpr int kPosts = 50000;
constexpr char kThread[] = "4242";

using Clock = std::chrono::steady_clock;

// A program folder with the thread's cache file; the file's bytes are kept to put the
// unread state back before each opening.
struct CachedThread {
  std::string dir;
  std::string file;
  std::string bytes;

  CachedThread() {
    char tmpl[] = "/tmp/jox-openbench-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    dir = std::string(tmpl) + "/";
    files::SetProgramDirForTesting(dir);
    SetHomeDir(dir);
    const std::string para = std::string(
        "Текст сообщения с <b>разметкой</b>, &quot;кавычками&quot; и "
        "<a href=\"http://forum.example/t/1/p/2\">ссылкой</a>.<br>"_cp);
    {
      TThreadDataSource ds(kThread, nullptr);
      ds.SetForumID("5");
      for (int i = 0; i < kPosts; ++i) {
        TPostData p;
        p.SetPostID(std::to_string(1000000 + i));
        ds.AddPostData(p);
        TPostData* q = ds.Post(i);
        q->SetAuthor(std::string("Автор "_cp) + std::to_string(i % 300));
        q->SetAuthorId(std::to_string(100 + i % 300));
        q->SetTitle(std::string("Re: обсуждение"_cp));
        q->SetTimeStamp(std::to_string(1600000000 + i * 60));
        std::string text;
        for (int k = 0; k < 1 + i % 5; ++k) text += para;  // 140 to 700 bytes
        q->SetContent(text);
      }
      ds.SetIsModified(true);
      ds.SaveThread();
      file = ds.ThreadStorageName();
    }
    bytes = ReadFileBytes(file);
  }
  ~CachedThread() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void Restore() const { WriteFileBytes(file, bytes); }
};

CachedThread& Thread() {
  static CachedThread t;
  return t;
}

ino_t InodeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Notes the first paint of the post view (or anything inside it).
class FirstPaint : public QObject {
 public:
  explicit FirstPaint(const std::string& file) : fFile(file) {}
  bool painted = false;
  Clock::time_point at;
  bool replacedBefore = false;
  ino_t inode = 0;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (!painted && e->type() == QEvent::Paint) {
      for (QObject* p = o; p; p = p->parent())
        if (p->objectName() == QLatin1String("htmlView")) {
          painted = true;
          at = Clock::now();
          replacedBefore = InodeOf(fFile) != inode;
          break;
        }
    }
    return false;
  }

 private:
  std::string fFile;
};

void Pump(const std::function<bool()>& cond, int timeoutMs = 20000) {
  QElapsedTimer t;
  t.start();
  while (!cond() && t.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// One benchmark's program state. It ends with the benchmark: a provider left to the static
// destructors at exit would kill its timers after the timer service is gone.
struct Session {
  Session() {
    EnsureGui();
    Thread();
    dispatch::Restart();
    InstallQtMainLoop();
    ResetEngineState();
    ResetUiState();
    GetGlobalProvider()->SetWorkOffline(true);
    ClientHooks().IsOnline = [] { return false; };
    RegisterThreadView();
  }
  ~Session() {
    ResetUiState();
    ResetEngineState();
    UninstallQtMainLoop();
    dispatch::Restart();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  dialogs::ScriptedDialogs dlg;  // a message box would wait for a person
};

void BM_OpenCachedThread(benchmark::State& state) {
  Session session;
  CachedThread& t = Thread();
  TForumClientForm main({});
  main.resize(1200, 800);
  main.show();
  Pump([] { return false; }, 300);  // nothing pending
  int replaced = 0;
  double closeSeconds = 0;
  for (auto _ : state) {
    t.Restore();
    FirstPaint probe(t.file);
    probe.inode = InodeOf(t.file);
    qApp->installEventFilter(&probe);
    const auto t0 = Clock::now();
    main.DoOpenThread(nullptr, kThread, "Title", "", true);
    Pump([&] { return probe.painted; });
    qApp->removeEventFilter(&probe);
    state.SetIterationTime(std::chrono::duration<double>(probe.at - t0).count());
    replaced += probe.replacedBefore;
    QPointer<QWidget> w = main.ThreadWindow(kThread);
    const auto c0 = Clock::now();
    if (w) (w->parentWidget() ? w->parentWidget() : w.data())->close();  // the MDI frame, as a reader does
    Pump([&] { return w.isNull(); });
    closeSeconds += std::chrono::duration<double>(Clock::now() - c0).count();
    GetGlobalProvider()->DeleteThread(kThread);
  }
  state.counters["replaced_before_paint"] = replaced;
  state.counters["close_ms"] = closeSeconds * 1000 / static_cast<double>(state.iterations());
  state.counters["file_MB"] = static_cast<double>(t.bytes.size()) / 1e6;
  main.CloseSilently();
  QCoreApplication::processEvents();
}

void BM_LoadThreadFile(benchmark::State& state) {
  CachedThread& t = Thread();
  t.Restore();
  for (auto _ : state) {
    auto ds = std::make_unique<TThreadDataSource>(kThread, nullptr);
    ds->LoadThread();
    if (ds->PostCount() != kPosts) state.SkipWithError("wrong post count");
    state.PauseTiming();  // freeing the posts is not reading
    ds.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(t.bytes.size()));
}

// A content update of the open thread (as the data source raises it, no post asked for) with
// only the first post read: the post to show is chosen, shown, and read-ahead looks for a
// post without text.
void BM_ContentUpdateOffline(benchmark::State& state) {
  Session session;
  CachedThread& t = Thread();
  t.Restore();
  auto* f = new TThreadViewForm;
  f->resize(900, 600);
  f->show();
  f->Init(GetGlobalProvider()->GetThreadDataSource(kThread), "");
  Pump([&] { return !f->IsLoading(); });
  TThreadDataSource* ds = f->DataSource();
  for (auto _ : state) {
    ds->OnContentUpdated(ds);
    if (f->SelPostIndex() != 0) state.SkipWithError("wrong post shown");
  }
  QPointer<QWidget> w = f;
  f->close();
  Pump([&] { return w.isNull(); });
  GetGlobalProvider()->DeleteThread(kThread);
}

}  // namespace

BENCHMARK(BM_OpenCachedThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_LoadThreadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContentUpdateOffline)->Unit(benchmark::kMicrosecond);
