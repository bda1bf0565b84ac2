// The read-back of a post into markup, hostile text against plain text of the same size:
//   ReadBackSelection/0, /1  «Цитата» of a selection: plain letters (0), 50,000 '[' (1)
//   ReadBackPost/0, /1       «Цитировать все» of a post rendered by the sample forum: plain
//                            letters (0), 32,000 nested [size=2], 64,000 stray [/color] and
//                            their closings (1)
// x_plain is a run's time over the plain text's of the same size (the best of three, in the
// same run): a linear read-back keeps it within a small factor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "engine/JOXMarkup.h"
#include "tests/support/ForumMarkup.h"
#include "ui/ReplyPane.h"

namespace {

using Clock = std::chrono::steady_clock;

double BestSeconds(const std::function<void()>& run) {
  double best = 1e30;
  for (int k = 0; k < 3; ++k) {
    const auto t0 = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

std::string Letters(std::size_t size) {
  std::string s;
  s.reserve(size);
  for (std::size_t i = 0; s.size() < size; ++i) s += i % 8 == 7 ? ' ' : static_cast<char>('a' + i % 26);
  return s;
}

void Measure(benchmark::State& state, const std::string& plain, const std::string& hostile,
             std::string (*readBack)(std::string_view)) {
  const std::string& input = state.range(0) ? hostile : plain;
  const double plainSeconds = BestSeconds([&] { benchmark::DoNotOptimize(readBack(plain)); });
  double total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(readBack(input));
    total += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  state.counters["bytes"] = static_cast<double>(input.size());
  state.counters["plain_ms"] = plainSeconds * 1000;
  state.counters["x_plain"] = total / static_cast<double>(state.iterations()) / plainSeconds;
}

void BM_ReadBackSelection(benchmark::State& state) {
  const fixtures::SampleSmileysInUse smileys;
  const std::string hostile(50000, '[');
  Measure(state, Letters(hostile.size()), hostile, reply::SelectionMarkup);
}
BENCHMARK(BM_ReadBackSelection)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadBackPost(benchmark::State& state) {
  const fixtures::SampleSmileysInUse smileys;
  std::string typed;
  for (int i = 0; i < 32000; ++i) typed += "[size=2]a[/color][/color]";
  for (int i = 0; i < 32000; ++i) typed += "b[/size]";
  const std::string hostile = fixtures::RenderForumMarkup(typed, "http://forum/smiles/");
  const std::string plain = fixtures::RenderForumMarkup(Letters(hostile.size()), "http://forum/smiles/");
  Measure(state, plain, hostile, PostHTML2QuoteMarkup);
}
BENCHMARK(BM_ReadBackPost)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
