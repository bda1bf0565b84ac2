// The thread window switching to posts it has in its cache, offline, as a reader clicks
// through them: each step selects a post and paints the viewer, and is timed to the end
// of that paint (a frame is 16 ms).
//   ThreadWindow/short      a post of two lines
//   ThreadWindow/64KB       a post of 64 KB of text with quotes
//   ThreadWindow/pictures   a post with 20 pictures from the thread's image cache (JPEGs of
//                           0.5 megapixels, 10 in all), shown again after three other
//                           picture posts and a text post: its pictures are still in memory
//                           or are decoded again
//   ThreadWindow/cold       the same post when no picture of it is in memory: all 20 are
//                           read from the image cache and decoded
// The second argument 0 decodes the pictures one by one as the layout asks (as before),
// 1 decodes them together on worker threads before the layout.
// Counters: ms_per_switch, and cache_mb, what the picture cache holds afterwards.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/FileUtil.h"
#include "engine/JOXGlobals.h"
#include "engine/JoxProviderDM.h"
#include "engine/ThreadDataSource.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Stream.h"
#include "platform/qt/QtDispatcher.h"
#include "ui/Dialogs.h"
#include "ui/FormThreadView.h"
#include "ui/ImageLoader.h"
#include "viewer/HtmlPane.h"
#include "viewer/ImgUtil.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kThread[] = "12";
constexpr int kPicturePosts = 4;  // the last one is measured
constexpr int kPictures = 20;

std::string Jpeg(int seed) {
  QImage img(816, 612, QImage::Format_RGB32);
  for (int y = 0; y < img.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x)
      row[x] = qRgb((x * 3 + seed * 17) & 255, (y * 2 + x / 7) & 255, (x ^ y ^ seed) & 255);
  }
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "JPG", 85);
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void PutString(std::string& s, const std::string& v) {
  const auto n = static_cast<std::uint32_t>(v.size());
  for (int k = 0; k < 4; ++k) s += static_cast<char>((n >> (8 * k)) & 0xFF);
  s += v;
}

std::string PictureUrl(int post, int i) {
  return "http://pics.example/p" + std::to_string(post) + "/" + std::to_string(i) + ".jpg";
}

// A program folder with the thread's cache file and its image cache.
class TThreadFixture {
 public:
  TThreadFixture() {
    char tmpl[] = "/tmp/jox-bench-thread-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    fDir = std::string(tmpl) + "/";
    files::SetProgramDirForTesting(fDir);
    ResetEngineState();
    _gWorkOffline = true;

    const std::string folder = TImageLoader::MakeCachePathName(kThread);
    files::ForceDirectories(folder);
    std::string index;
    PutString(index, kImageIndexSignature);
    index += std::string("\x01\x00\x00\x00", 4);
    const auto count = static_cast<std::uint32_t>(kPicturePosts * kPictures);
    for (int k = 0; k < 4; ++k) index += static_cast<char>((count >> (8 * k)) & 0xFF);
    TThreadDataSource ds(kThread, nullptr);
    ds.SetForumID("5");
    auto add = [&](const std::string& id, const std::string& text) {
      TPostData p;
      p.SetPostID(id);
      ds.AddPostData(p);
      TPostData* q = ds.Post(ds.PostCount() - 1);
      q->SetAuthor("Reader");
      q->SetTitle("Pictures");
      q->SetTimeStamp("1600000000");
      q->SetContent(text);
      q->MarkAsRead();
    };
    add("100", "Short post.<br>Two lines.");
    std::string longText;
    for (int i = 0; longText.size() < (64 << 10) - 600; ++i)
      longText += "<div class='quote'>Quote " + std::to_string(i) +
                  ": lorem ipsum dolor sit amet, consectetur adipiscing elit.</div>Reply with "
                  "<b>bold</b> and <i>italic</i> words that wrap across the width of the page.<br>";
    add("101", longText);
    for (int post = 0; post < kPicturePosts; ++post) {
      std::string text = "Photos:<br>";
      for (int i = 0; i < kPictures; ++i) {
        // Appended step by step: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string&&.
        std::string name = "p";
        name.append(std::to_string(post)).append("_").append(std::to_string(i)).append(".jpg");
        WriteFileBytes(files::MapName(folder + "\\" + name), Jpeg(post * kPictures + i));
        PutString(index, PictureUrl(post, i));
        std::string file = "th";
        file.append(kThread).append("\\").append(name);
        PutString(index, file);
        text += "<img src=\"" + PictureUrl(post, i) + "\"> ";
      }
      add(std::to_string(200 + post), text);
    }
    WriteFileBytes(files::MapName(folder + "\\" + kImageIndexFileName), index);
    ds.SetIsModified(true);
    ds.SaveThread();
  }
  ~TThreadFixture() {
    ResetEngineState();
    std::error_code ec;
    std::filesystem::remove_all(fDir, ec);
  }

 private:
  std::string fDir;
};

void Pump() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Selects the post and paints the viewer; seconds until the paint is done.
double Switch(TThreadViewForm& form, const std::string& id, QImage& target) {
  const auto t0 = Clock::now();
  form.GoToPost(id);
  form.HtmlView()->render(&target);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_ThreadWindow(benchmark::State& state) {
  EnsureGui();
  dispatch::Restart();
  InstallQtMainLoop();
  {
    TThreadFixture fixture;
    dialogs::ScriptedDialogs quiet;  // no message box may stop the run
    TJOXProvider* p = GetGlobalProvider();
    _gWorkOffline = true;  // the provider's start-up reads the setting
    auto* form = new TThreadViewForm;
    form->resize(1000, 700);
    form->show();
    form->Init(p->GetThreadDataSource(kThread), "100");
    Pump();
    QImage target(form->HtmlView()->size(), QImage::Format_ARGB32_Premultiplied);
    const int kind = static_cast<int>(state.range(0));
    const bool savedTogether = TDocumentPictures::DecodeTogether;
    TDocumentPictures::DecodeTogether = state.range(1) != 0;
    double total = 0;
    for (auto _ : state) {
      state.PauseTiming();
      BitmapList().Clear();
      // The other picture posts first (their pictures go to the cache), then a text post.
      for (int post = 0; post < kPicturePosts; ++post) {
        Switch(*form, std::to_string(200 + post), target);
        Pump();
      }
      Switch(*form, kind == 0 ? "101" : "100", target);
      Pump();
      if (kind == 3) BitmapList().Clear();
      state.ResumeTiming();
      const std::string id = kind == 0 ? "100" : kind == 1 ? "101" : "200";
      total += Switch(*form, id, target);
      state.PauseTiming();
      Pump();
      state.ResumeTiming();
    }
    TDocumentPictures::DecodeTogether = savedTogether;
    state.counters["ms_per_switch"] = total * 1000 / static_cast<double>(state.iterations());
    state.counters["cache_mb"] = static_cast<double>(BitmapList().TotalBytes()) / (1 << 20);
    form->close();
    Pump();
  }
  UninstallQtMainLoop();
  dispatch::Restart();
  BitmapList().Clear();
}
BENCHMARK(BM_ThreadWindow)
    ->ArgNames({"short0_64KB1_pictures2_cold3", "together"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({3, 0})
    ->Args({3, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

}  // namespace
