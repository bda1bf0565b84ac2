// The viewer against Qt's own rich-text engine on the same forum-like pages
// (posts with nested quote tables, smileys, links, lists and code) of 0.25, 1 and 4 MB:
//   Viewer/Build     tokenize and build the document
//   Viewer/Layout    lay it out at 800 px, then again at 600 px
//   Viewer/Total     both, as a page load followed by a resize
//   QTextDocument    setHtml, then layout at 800 px and at 600 px
// Viewer/Total also reports x_qt: its time divided by QTextDocument's on the same page,
// measured in the same run. bytes_per_second stays flat when the cost grows linearly.
#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QTextDocument>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "bench/BenchSupport.h"
#include "platform/Cp1251.h"
#include "platform/GdiFake.h"
#include "platform/qt/QtGdi.h"
#include "viewer/HtmlParser.h"
#include "viewer/HtmlSections.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Post(int i) {
  std::string n = std::to_string(i);
  std::string s;
  s += "<table width=\"100%\" cellspacing=0 cellpadding=3 bgcolor=\"#D8E0F0\"><tr><td><b>";
  s += "Участник"_cp;
  s += n + "</b> <font size=-1 color=gray>12.12.2026 14:05</font></td>"
           "<td align=right><a href=\"reply.htm?id=" + n + "\">";
  s += "Ответить"_cp;
  s += "</a></td></tr></table>\n<p>";
  s += "Привет! Вот что писал"_cp;
  s += " <a href=\"user.htm?id=" + n + "\">Ivan_" + n + "</a>:\n";
  int depth = 1 + i % 3;
  for (int d = 0; d < depth; ++d)
    s += "<table width=\"95%\" align=center cellpadding=4 cellspacing=1 bgcolor=\"#A0A0A0\">"
         "<tr><td bgcolor=\"#F4F4E8\"><font size=-1><b>Quote:</b></font><br>\n";
  s += "<i>";
  s += "Первое сообщение &laquo;в кавычках&raquo;, вложенная цитата номер "_cp;
  s += n + ".</i>\n";
  for (int d = 0; d < depth; ++d) s += "</td></tr></table>\n";
  s += "Ответ на неё с улыбкой"_cp;
  s += " <img src=\"smiles/smile" + std::to_string(i % 7) + ".gif\" width=15 height=15> ";
  s += "и ссылкой на"_cp;
  s += " <a href=\"http://example.org/forum/thread" + n + ".htm\">http://example.org/forum/thread" +
       n + ".htm</a>. ";
  s += "Длинный текст абзаца, чтобы строки переносились по ширине окна и было что измерять."_cp;
  s += " Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.\n";
  if (i % 4 == 0)
    s += "<ul><li>one <b>bold</b><li>two <u>under</u><li>three</ul>\n";
  if (i % 5 == 0)
    s += "<pre>for (int i = 0; i &lt; 10; ++i)\n    printf(\"%d\\n\", i);</pre>\n";
  s += "<hr size=1>\n";
  return s;
}

const std::string& Page(std::size_t bytes) { return ForumPage(bytes); }

}  // namespace

void EnsureGui() {
  // Never destroyed: at static destruction the windows and caches of the benches may still
  // hold Qt objects, and tearing the application down under them crashed on exit.
  static QApplication* app = [] {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "jox_bench";
    static char* argv[] = {name, nullptr};
    auto* a = new QApplication(argc, argv);
    gdi::InstallQtScreenMetrics();
    return a;
  }();
  (void)app;
}

const std::string& ForumPage(std::size_t bytes) {
  static std::map<std::size_t, std::string> pages;
  auto& p = pages[bytes];
  if (p.empty()) {
    p = "<html><body bgcolor=white>\n";
    for (int i = 0; p.size() < bytes; ++i) p += Post(i);
    p += "</body></html>";
  }
  return p;
}

namespace {

const QString& PageUtf16(std::size_t bytes) {
  static std::map<std::size_t, QString> pages;
  auto& q = pages[bytes];
  if (q.isEmpty()) {
    std::u16string u = cp1251::toUtf16(Page(bytes));
    q = QString::fromUtf16(u.data(), static_cast<qsizetype>(u.size()));
  }
  return q;
}

void Layout(TSectionList& doc, int width) {
  gdi::TRecordingCanvas canvas(&gdi::TQtFontMetrics::Instance());
  int sw = 0, curs = 0;
  benchmark::DoNotOptimize(doc.DoLogic(canvas, 0, width, sw, curs));
}

void Build(TSectionList& doc, THtmlParser& parser, const std::string& html) {
  doc.Clear();
  parser.HtmlParseString(html, &doc);
}

double QtSeconds(std::size_t bytes) {
  QTextDocument d;
  auto t0 = Clock::now();
  d.setHtml(PageUtf16(bytes));
  d.setTextWidth(800);
  benchmark::DoNotOptimize(d.documentLayout()->documentSize());
  d.setTextWidth(600);
  benchmark::DoNotOptimize(d.documentLayout()->documentSize());
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// QTextDocument's time for a page, the best of three, measured once per run.
double QtReference(std::size_t bytes) {
  static std::map<std::size_t, double> ref;
  auto it = ref.find(bytes);
  if (it != ref.end()) return it->second;
  double best = 1e30;
  for (int k = 0; k < 3; ++k) best = std::min(best, QtSeconds(bytes));
  ref[bytes] = best;
  return best;
}

void BM_ViewerBuild(benchmark::State& state) {
  EnsureGui();
  const std::string& html = Page(static_cast<std::size_t>(state.range(0)));
  TSectionList doc;
  THtmlParser parser;
  for (auto _ : state) Build(doc, parser, html);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
}

void BM_ViewerLayout(benchmark::State& state) {
  EnsureGui();
  const std::string& html = Page(static_cast<std::size_t>(state.range(0)));
  TSectionList doc;
  THtmlParser parser;
  Build(doc, parser, html);
  for (auto _ : state) {
    Layout(doc, 800);
    Layout(doc, 600);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
}

void BM_ViewerTotal(benchmark::State& state) {
  EnsureGui();
  auto bytes = static_cast<std::size_t>(state.range(0));
  const std::string& html = Page(bytes);
  double qt = QtReference(bytes);
  TSectionList doc;
  THtmlParser parser;
  double total = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    Build(doc, parser, html);
    Layout(doc, 800);
    Layout(doc, 600);
    total += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
  state.counters["x_qt"] = total / static_cast<double>(state.iterations()) / qt;
}

void BM_QTextDocument(benchmark::State& state) {
  EnsureGui();
  auto bytes = static_cast<std::size_t>(state.range(0));
  PageUtf16(bytes);
  for (auto _ : state) benchmark::DoNotOptimize(QtSeconds(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Page(bytes).size()));
}

constexpr int64_t kQuarter = 256 << 10, kOne = 1 << 20, kFour = 4 << 20;

}  // namespace

BENCHMARK(BM_ViewerBuild)->Arg(kQuarter)->Arg(kOne)->Arg(kFour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewerLayout)->Arg(kQuarter)->Arg(kOne)->Arg(kFour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewerTotal)->Arg(kQuarter)->Arg(kOne)->Arg(kFour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QTextDocument)->Arg(kQuarter)->Arg(kOne)->Arg(kFour)->Unit(benchmark::kMillisecond);
