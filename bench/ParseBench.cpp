// Reply parsing against the fastest single pass over the same bytes (memchr).
//   whole thread: 65,530 post records, as the client asks for a thread without cache
//   block: 30 posts with long texts, as read-ahead asks for them
// Each parser benchmark also reports x_memchr: its time per reply divided by the time of one
// memchr pass over the same bytes, measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "engine/JOXParse.h"
#include "engine/JOXProtocol.h"
#include "platform/Cp1251.h"
#include "tests/support/ForumFixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string& WholeThread() {
  static const std::string reply = [] {
    std::vector<fixtures::FxPost> posts;
    posts.reserve(65530);
    const std::string nicks[] = {std::string("Вася"_cp), std::string("Петя & Co"_cp), "John_Smith",
                                 std::string("Маша <admin>"_cp), std::string("Длинный ник участника"_cp)};
    for (int i = 0; i < 65530; ++i) {
      fixtures::FxPost p;
      p.id = std::to_string(2000000 + i);
      p.author = nicks[i % 5];
      p.authorId = std::to_string(1000 + i % 977);
      p.timeStamp = std::to_string(1600000000 + i * 37);
      if (i % 50 == 0) p.attachId = std::to_string(9000 + i);
      posts.push_back(std::move(p));
    }
    return fixtures::WholeThreadReply("12", "0", posts);
  }();
  return reply;
}

const std::string& Block() {
  static const std::string reply = [] {
    std::string para = std::string(
        "Длинный текст сообщения с <b>разметкой</b>, &quot;кавычками&quot; и ссылками "
        "<a href=\"http://forum.example/t/1/p/2\">вот такими</a>.<br>"_cp);
    std::string quote = std::string(
        "<div class=quote><b>Вася писал:</b><br>цитата из предыдущего сообщения</div><br>"_cp);
    std::vector<fixtures::FxPost> posts;
    for (int i = 0; i < 30; ++i) {
      fixtures::FxPost p;
      p.id = std::to_string(3000000 + i);
      p.title = std::string("Re: тема & обсуждение"_cp);
      p.author = std::string("Автор"_cp) + std::to_string(i);
      p.authorId = std::to_string(500 + i);
      p.timeStamp = std::to_string(1650000000 + i);
      p.text = quote;
      while (p.text.size() < 16000) p.text += para;
      p.text += "<img src=\"http://forum.example/img/pic.gif\">";
      posts.push_back(std::move(p));
    }
    return fixtures::PostBlockReply(posts, "описание темы"_cp);
  }();
  return reply;
}

// One pass over the bytes looking for a byte that is not there.
std::size_t MemchrPass(const std::string& s) {
  const void* p = std::memchr(s.data(), '\x01', s.size());
  benchmark::DoNotOptimize(p);
  return p ? 1 : 0;
}

double SecondsPerMemchrPass(const std::string& s) {
  int reps = 0;
  auto t0 = Clock::now();
  Clock::duration elapsed{};
  do {
    MemchrPass(s);
    ++reps;
    elapsed = Clock::now() - t0;
  } while (elapsed < std::chrono::milliseconds(200));
  return std::chrono::duration<double>(elapsed).count() / reps;
}

template <class Fn>
void RunAgainstMemchr(benchmark::State& state, const std::string& reply, Fn&& parse) {
  const double scan = SecondsPerMemchrPass(reply);
  auto t0 = Clock::now();
  for (auto _ : state) parse();
  const double perIter = std::chrono::duration<double>(Clock::now() - t0).count() / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size()));
  state.counters["x_memchr"] = perIter / scan;
  state.counters["reply_MB"] = static_cast<double>(reply.size()) / 1e6;
}

void BM_Memchr_WholeThread(benchmark::State& state) {
  const std::string& r = WholeThread();
  for (auto _ : state) MemchrPass(r);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(r.size()));
}

void BM_Memchr_Block(benchmark::State& state) {
  const std::string& r = Block();
  for (auto _ : state) MemchrPass(r);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(r.size()));
}

void BM_ParseWholeThread(benchmark::State& state) {
  const std::string& r = WholeThread();
  RunAgainstMemchr(state, r, [&] {
    jox::TThreadContent c = jox::ParseThreadContent(r);
    if (c.posts.size() != 65530) state.SkipWithError("wrong post count");
    benchmark::DoNotOptimize(c);
  });
}

void BM_ParsePostBlock(benchmark::State& state) {
  const std::string& r = Block();
  RunAgainstMemchr(state, r, [&] {
    std::vector<jox::TBlockPost> out;
    jox::ParsePostBlock(r, out);
    if (out.size() != 30) state.SkipWithError("wrong post count");
    benchmark::DoNotOptimize(out);
  });
}

// The tag reader alone: every tag of the block reply read one by one.
void BM_TagReaderBlock(benchmark::State& state) {
  const std::string& r = Block();
  RunAgainstMemchr(state, r, [&] {
    auto f = TStringTextSource::View(r);
    std::string buf, tag;
    std::size_t tags = 0;
    for (;;) {
      buf.clear();
      ReadToNextTag(*f, buf, tag);
      if (tag.empty()) break;
      ++tags;
    }
    benchmark::DoNotOptimize(tags);
  });
}

}  // namespace

BENCHMARK(BM_Memchr_WholeThread)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseWholeThread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memchr_Block)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParsePostBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TagReaderBlock)->Unit(benchmark::kMicrosecond);


namespace {
// The reading steps of the whole-thread grammar alone, without building post records:
// how much of the parse is reading and how much is making the records.
void BM_WholeThreadFieldsOnly(benchmark::State& state) {
  const std::string& r = WholeThread();
  RunAgainstMemchr(state, r, [&] {
    auto f = TStringTextSource::View(r);
    std::string s, fld;
    jox::SkipToTag(*f, "</pinfo>", fld);
    jox::ExpectTag(*f, "<plist>", fld);
    std::string_view v;
    std::size_t n = 0;
    while (ReadFieldTo(*f, "<|>", s, v) && ReadFieldTo(*f, "<|>", s, v) && ReadFieldTo(*f, "<|>", s, v) &&
           ReadFieldTo(*f, "<|>", s, v) && ReadFieldTo(*f, "<br>", s, v))
      ++n;
    if (n != 65530) state.SkipWithError("wrong post count");
  });
}

// The same reading as the parser does it: a record at a time.
void BM_WholeThreadRecordsOnly(benchmark::State& state) {
  const std::string& r = WholeThread();
  RunAgainstMemchr(state, r, [&] {
    auto f = TStringTextSource::View(r);
    std::string fld;
    jox::SkipToTag(*f, "</pinfo>", fld);
    jox::ExpectTag(*f, "<plist>", fld);
    TRecordReader rec{"<|>", "<|>", "<|>", "<|>", "<br>"};
    std::size_t n = 0;
    while (rec.Read(*f)) ++n;
    if (n != 65530) state.SkipWithError("wrong post count");
  });
}
}  // namespace
BENCHMARK(BM_WholeThreadFieldsOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeThreadRecordsOnly)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
