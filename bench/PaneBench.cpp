// Scrolling a 1 MB forum page in the viewer control, 16 px at a time, through the whole
// paint path (scroll position, then the control and its panel rendered into an image).
#include <benchmark/benchmark.h>

#include <QImage>
#include <memory>

#include "bench/BenchSupport.h"
#include "viewer/HtmlPane.h"

namespace {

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
