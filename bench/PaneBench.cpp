// The viewer control on a 1 MB forum page:
//   PaneScroll1000x16px  scrolling 16 px at a time through the whole paint path (scroll
//                        position, then the control and its panel rendered into an image)
//   PaneLoad/0, /1       loading the page into the control, without (0) and with (1) the
//                        document remembering pictures it could not get; x_bare is its time
//                        over the bare document's (the old copy freed, the page built and
//                        laid out at the same width, no pictures asked for) in the same run
#include <benchmark/benchmark.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <memory>

#include "bench/BenchSupport.h"
#include "platform/GdiFake.h"
#include "platform/qt/QtGdi.h"
#include "viewer/HtmlPane.h"
#include "viewer/HtmlParser.h"
#include "viewer/HtmlSections.h"
#include "viewer/ImgUtil.h"

namespace {

using Clock = std::chrono::steady_clock;

// The bare document's share of a load at `width`, the best of five: the previous copy
// freed, the page built and laid out.
double BareSeconds(const std::string& html, int width) {
  double best = 1e30;
  TSectionList doc;
  THtmlParser parser;
  gdi::TRecordingCanvas canvas(&gdi::TQtFontMetrics::Instance());
  parser.HtmlParseString(html, &doc);
  for (int k = 0; k < 5; ++k) {
    const auto t0 = Clock::now();
    doc.Clear();
    parser.HtmlParseString(html, &doc);
    int sw = 0, curs = 0;
    benchmark::DoNotOptimize(doc.DoLogic(canvas, 0, width, sw, curs));
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

void BM_PaneLoad(benchmark::State& state) {
  EnsureGui();
  const std::string& html = ForumPage(1 << 20);
  const bool saved = TDocumentPictures::RememberMisses;
  TDocumentPictures::RememberMisses = state.range(0) != 0;
  THtmlPane pane;
  pane.resize(800, 600);
  pane.show();
  pane.LoadFromString(html);
  const double bare = BareSeconds(html, pane.width() - 40);  // less border, margins and scroll bar
  double total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    pane.LoadFromString(html);
    total += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  TDocumentPictures::RememberMisses = saved;
  state.counters["bare_ms"] = bare * 1000;
  state.counters["x_bare"] = total / static_cast<double>(state.iterations()) / bare;
}
BENCHMARK(BM_PaneLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_PaneScroll1000x16px(benchmark::State& state) {
  EnsureGui();
  THtmlPane pane;
  pane.resize(800, 600);
  pane.show();
  pane.LoadFromString(ForumPage(1 << 20));
  QImage target(pane.size(), QImage::Format_ARGB32_Premultiplied);
  const int range = pane.VScrollBarRange();
  for (auto _ : state) {
    int y = 0;
    for (int i = 0; i < 1000; ++i) {
      y += 16;
      if (y > range) y = 0;
      pane.SetVScrollBarPosition(y);
      pane.render(&target);
    }
  }
  state.counters["page_height_px"] = range;
  state.counters["ms_per_step"] =
      benchmark::Counter(1000.0 * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PaneScroll1000x16px)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
