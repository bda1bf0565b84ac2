// What a member types, rendered by the sample forum as it stores posts, read back by the
// program for quoting and editing:
//   (a) the markup held for an unchanged edit renders to the post's HTML again;
//   (b) the quote of the whole post, rendered again, shows what the forum's quote of that post
//       shows in the viewer: the same characters and pictures, blank runs as the viewer
//       collapses them.
// A broken invariant prints what it saw and aborts.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzCommon.h"
#include "ViewerShown.h"
#include "engine/JOXMarkup.h"
#include "platform/Cp1251.h"
#include "platform/GdiFake.h"
#include "tests/support/ForumMarkup.h"
#include "viewer/HtmlBlocks.h"
#include "viewer/HtmlParser.h"
#include "viewer/HtmlSections.h"
#include "viewer/HtmlTable.h"

namespace {

constexpr std::string_view kSmileys = "http://forum/smiles/";
// Stands for the quoted post in the forum's own quote of it.
constexpr char kPost = '\x01';

[[noreturn]] void Fail(const char* What, const std::string& Typed, const std::string& A, const std::string& B) {
  std::fprintf(stderr, "fuzz_forum_markup: %s\ntyped: %s\n--- expected:\n%s\n--- got:\n%s\n", What, Typed.c_str(),
               A.c_str(), B.c_str());
  std::abort();
}

std::string Shown(const std::string& PostHtml) {
  static gdi::TFakeMetrics Metrics;
  static gdi::TScreenMetricsGuard Guard{Metrics};
  TSectionList Doc;
  THtmlParser Parser;
  Parser.HtmlParseString(PostHTML2HtmlPane(PostHtml), &Doc);
  std::string Raw, Out;
  AppendShown(Doc, Raw);
  for (char C : Raw) {
    const bool Blank = C == ' ' || C == '\r';
    if (!Blank || Out.empty() || Out.back() != ' ') Out += Blank ? ' ' : C;
  }
  return Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 4000) return 0;
  static const fixtures::SampleSmileysInUse Smileys;
  const std::string Typed = TypedText(data, size);
  const std::string Html = fixtures::RenderForumMarkup(Typed, kSmileys);

  const std::string Held = PostHTML2HeldMarkup(Html);
  if (const std::string Again = fixtures::RenderForumMarkup(Held, kSmileys); Again != Html)
    Fail("the held markup renders to other HTML", Typed, Html, Again + "\n--- held markup:\n" + Held);

  const std::string Head = "[quote][b]kate[/b] " + cp1251::fromUtf8("написала") + ": ";
  std::string Quoted = fixtures::RenderForumMarkup(Head + kPost + "[/quote]", kSmileys);
  Quoted.replace(Quoted.find(kPost), 1, Html);
  const std::string Markup = Head + PostHTML2QuoteMarkup(Html) + "[/quote]";
  const std::string Want = Shown(Quoted), Got = Shown(fixtures::RenderForumMarkup(Markup, kSmileys));
  if (Want != Got) Fail("the quote shows other text", Typed, Want, Got + "\n--- quote markup:\n" + Markup);
  return 0;
}
