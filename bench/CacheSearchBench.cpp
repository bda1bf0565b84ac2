// The search in what was read, by its own work per file (the pauses between files left out),
// over 2,000 cached threads of 500 posts each, against a plain read of the same files. Each
// reports MB/s over the files' bytes.
//   SearchRare:   a word that no post holds (every post's author and visible text are looked at)
//   SearchCommon: a word of every post (each hit is built as the window receives it)
//   LoadOnly:     reading the thread files into posts, no matching
//   PlainRead:    the files' bytes only
//   SearchWindowMainLoop: the results window's main loop while a common word is searched
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/CacheScan.h"
#include "engine/FileUtil.h"
#include "engine/ThreadDataSource.h"
#include "platform/Cp1251.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Stream.h"
#include "platform/qt/QtDispatcher.h"
#include "tests/support/CacheFixtures.h"
#include "ui/Dialogs.h"
#include "ui/SearchResultForm.h"

namespace {

constexpr int kThreads = 2000;
constexpr int kPosts = 500;
constexpr std::size_t kWindowThreads = 100;

struct Cache {
  ~Cache() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
  std::vector<TCachedThreadFile> files;
  int64_t bytes = 0;
};

const Cache& TheCache() {
  static const Cache cache = [] {
    Cache c;
    char tmpl[] = "/tmp/jox-bench-cache-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    c.dir = std::string(tmpl) + "/";
    files::SetProgramDirForTesting(c.dir);
    SetHomeDir(c.dir);
    files::ForceDirectories(c.dir + "data");
    const std::string nicks[] = {std::string("Вася"_cp), "John_Smith", std::string("Маша"_cp), "Moderator"};
    const std::string para = std::string(
        "Обычный текст сообщения с <b>разметкой</b>, &quot;кавычками&quot; и ссылкой "
        "<a href=\"http://forum.example/t/1/p/2\">вот такой</a>. Ещё немного слов общего "
        "содержания.<br>"_cp);
    const std::string quote = std::string("<div class=quote><b>Вася писал:</b><br>цитата</div><br>"_cp);
    std::vector<fixtures::FxPost> posts;
    for (int i = 0; i < kPosts; ++i) {
      fixtures::FxPost p;
      p.id = std::to_string(1000000 + i);
      p.title = std::string("Re: тема обсуждения"_cp);
      p.author = nicks[i % 4];
      p.timeStamp = std::to_string(1600000000 + i * 60);
      p.text = (i % 3 == 0 ? quote : std::string()) + para + (i % 2 ? para : std::string());
      posts.push_back(std::move(p));
    }
    const std::string first = fixtures::WriteCachedThread("1", "5", posts);
    // The same thread under 2,000 names: the file holds no id of its own.
    for (int i = 2; i <= kThreads; ++i)
      std::filesystem::copy_file(first, c.dir + "data/f" + std::to_string(i) + ".dat");
    c.files = ListCachedThreadFiles();
    for (const auto& f : c.files) c.bytes += files::FileSize(f.fileName);
    return c;
  }();
  return cache;
}

void Search(benchmark::State& state, std::string_view word) {
  const Cache& c = TheCache();
  const TCacheSearchPattern pattern(word);
  int64_t hits = 0;
  for (auto _ : state) {
    for (const auto& f : c.files)
      SearchThreadFile(f, pattern, [&](const TSearchHit& h) {
        benchmark::DoNotOptimize(h.post.PostID().data());
        ++hits;
        return true;
      });
  }
  state.SetBytesProcessed(c.bytes * state.iterations());
  state.counters["files"] = static_cast<double>(c.files.size());
  state.counters["hits_per_pass"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

void BM_SearchRare(benchmark::State& state) { Search(state, std::string("жираф"_cp)); }
void BM_SearchCommon(benchmark::State& state) { Search(state, std::string("ТЕКСТ"_cp)); }

void BM_LoadOnly(benchmark::State& state) {
  const Cache& c = TheCache();
  for (auto _ : state) {
    for (const auto& f : c.files) {
      TThreadDataSource ds(f.threadId, nullptr);
      ds.LoadThreadEx([](TThreadDataSource*, TPostData* p, bool&) { benchmark::DoNotOptimize(p); });
    }
  }
  state.SetBytesProcessed(c.bytes * state.iterations());
}

void BM_PlainRead(benchmark::State& state) {
  const Cache& c = TheCache();
  for (auto _ : state) {
    for (const auto& f : c.files) {
      std::string bytes = ReadFileBytes(f.fileName);
      benchmark::DoNotOptimize(bytes.data());
    }
  }
  state.SetBytesProcessed(c.bytes * state.iterations());
}

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SearchRare)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SearchCommon)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

// ---- the window's main loop while a search for a very common word runs ----
// The results window over the first 100 cached threads (50,000 hits, one window message
// each, no pauses between files: harsher than the program). A 5 ms timer ticks on the main
// loop; max_gap_ms is the longest time between two ticks, rows_per_s the rate rows appear.
namespace {

void BM_SearchWindowMainLoop(benchmark::State& state) {
  const Cache& c = TheCache();
  EnsureGui();
  // The Qt application may not end cleanly at exit; the cache goes before it is destroyed.
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(TheCache().dir, ec);
  });
  // A dispatcher shut down by an earlier run would leave the search's worker without a loop.
  dispatch::Restart();
  InstallQtMainLoop();
  // Only the first 100 threads stay visible to the window.
  const std::string hidden = c.dir + "hidden/";
  files::ForceDirectories(hidden);
  for (std::size_t i = kWindowThreads; i < c.files.size(); ++i)
    std::filesystem::rename(c.files[i].fileName, hidden + std::to_string(i));
  dialogs::ScriptedDialogs answers;
  for (auto _ : state) {
    answers.AnswerInput(true, std::string("ТЕКСТ"_cp));
    TFormSearchResults form(nullptr, 0);
    form.show();
    QElapsedTimer clock, since;
    clock.start();
    since.start();
    qint64 maxGap = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      maxGap = std::max(maxGap, since.restart());
    });
    tick.start();
    form.idmSearchClick();
    while (form.Searching()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double secs = static_cast<double>(clock.elapsed()) / 1000.0;
    state.counters["max_gap_ms"] = static_cast<double>(maxGap);
    state.counters["rows"] = form.RowCount();
    state.counters["rows_per_s"] = form.RowCount() / secs;
  }
  for (std::size_t i = kWindowThreads; i < c.files.size(); ++i)
    std::filesystem::rename(hidden + std::to_string(i), c.files[i].fileName);
  UninstallQtMainLoop();
  dispatch::Restart();
}

BENCHMARK(BM_SearchWindowMainLoop)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
