// What a member types in a private message, carried as the sample forum's message script
// carries it and drawn by the program's own renderer, as the message window draws it:
//   (a) without brackets (where both renderers read no tags) it shows what the forum's
//       renderer shows of the same text: the same characters and smiley pictures;
//   (b) a nick (the text's first line) in a quote's head shows as the nick;
//   (c) the quote of the whole message, sent and drawn so, shows what the message showed;
//   (d) the quote of a selection of all the message shows, drawn so, what the message showed
//       but its pictures (a selection leaves them out).
// Blanks do not count: where a block ends and the next begins, which the viewer shows as a
// blank, depends on how the tags around it nest, and tags a message does not close nest
// otherwise inside a quote; a tab is a wide blank to one renderer and a collapsed one to the other. A broken invariant prints what
// it saw and aborts.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzCommon.h"
#include "ViewerShown.h"
#include "engine/JOXMarkup.h"
#include "engine/JOXParse.h"
#include "engine/JOXProtocol.h"
#include "platform/Cp1251.h"
#include "platform/GdiFake.h"
#include "tests/support/ForumFixtures.h"
#include "tests/support/ForumMarkup.h"
#include "ui/QuoteMarkup.h"
#include "viewer/HtmlBlocks.h"
#include "viewer/HtmlParser.h"
#include "viewer/HtmlSections.h"
#include "viewer/HtmlTable.h"

namespace {

// Stands for the message in a quote's frame.
constexpr std::string_view kMessage = "~MSG~";

[[noreturn]] void Fail(const char* What, const std::string& Typed, const std::string& A, const std::string& B) {
  std::fprintf(stderr, "fuzz_message_markup: %s\ntyped: %s\n--- expected:\n%s\n--- got:\n%s\n", What, Typed.c_str(),
               A.c_str(), B.c_str());
  std::abort();
}

// The text of a message as the program keeps it after the message script carried it.
std::string Carried(const std::string& Typed) {
  fixtures::FxPM M;
  M.id = 1;
  M.text = fixtures::PMText(Typed);
  const auto Got = jox::ParseMessage(fixtures::PMMessageReply(M));
  if (!Got) Fail("the message script's reply is not read", Typed, M.text, "");
  return Got->text;
}

gdi::TFakeMetrics& Metrics() {
  static gdi::TFakeMetrics M;
  static gdi::TScreenMetricsGuard Guard{M};
  return M;
}

void Parse(const std::string& Html, TSectionList& Doc) {
  Metrics();
  THtmlParser Parser;
  Parser.HtmlParseString(PostHTML2HtmlPane(Html), &Doc);
}

std::string Unblanked(const std::string& Raw) {
  std::string Out;
  for (char C : Raw)
    if (C != ' ' && C != '\r' && C != '\n' && C != '\xA0') Out += C;
  return Out;
}

std::string RawShown(const std::string& Html, bool Pictures = true) {
  TSectionList Doc;
  Parse(Html, Doc);
  std::string Raw;
  AppendShown(Doc, Raw, Pictures);
  return Raw;
}

// The message window's HTML of a message text.
std::string Drawn(const std::string& MsgText) { return VbTextToHTML(MsgText, _gSmileDict, true); }

// What a frame (a quote of kMessage, as typed) shows with Message's shown text in its place.
std::string Framed(const std::string& Frame, const std::string& MessageShown) {
  std::string Raw = RawShown(Drawn(Carried(Frame)));
  const std::size_t At = Raw.find(kMessage);
  if (At == std::string::npos) Fail("the frame does not show its stand-in", Frame, Frame, Raw);
  return Unblanked(Raw.replace(At, kMessage.size(), MessageShown));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 4000) return 0;
  static const fixtures::SampleSmileysInUse Smileys;
  const std::string Typed = TypedText(data, size);
  if (Typed.find(kMessage) != std::string::npos) return 0;
  const std::string MsgText = Carried(Typed);
  const std::string MsgHtml = Drawn(MsgText);

  // (a) The message script writes '<' and '>' as "&lt;" and "&gt;": typed so, they are not told
  // from those.
  if (Typed.find('[') == std::string::npos && Typed.find("&lt;") == std::string::npos &&
      Typed.find("&gt;") == std::string::npos) {
    const std::string Want = Unblanked(RawShown(fixtures::RenderForumMarkup(Typed, "http://forum/smiles/")));
    const std::string Got = Unblanked(RawShown(MsgHtml));
    if (Want != Got) Fail("the message shows other text than the forum", Typed, Want, Got + "\n--- html:\n" + MsgHtml);
  }

  // (b) The first line, as a nick.
  const std::string Nick = Typed.substr(0, std::min<std::size_t>(Typed.find_first_of("\r\n"), 32));
  {
    std::string NickShown = RawShown(HtmlEscape(Nick));
    NickShown.pop_back();  // one section: its closing blank
    const std::string Want = Framed(pmmsg::MakeQuoteText(true, std::string(kMessage), seUndefined, ""), NickShown);
    const std::string Quote = pmmsg::MakeQuoteText(true, Nick, seUndefined, "");
    const std::string Got = Unblanked(RawShown(Drawn(Carried(Quote))));
    if (Want != Got) Fail("the nick shows otherwise", Nick, Want, Got + "\n--- quote:\n" + Quote);
  }

  // (c) The whole message.
  {
    const std::string Quote = pmmsg::MakeQuoteText(true, "kate", seUndefined, MessageQuoteMarkup(MsgText));
    const std::string Want = Framed(pmmsg::MakeQuoteText(true, "kate", seUndefined, std::string(kMessage)), RawShown(MsgHtml));
    const std::string Got = Unblanked(RawShown(Drawn(Carried(Quote))));
    if (Want != Got) Fail("the quote of the whole message shows other text", Typed, Want, Got + "\n--- quote:\n" + Quote);
  }

  // (d) A selection of all of it, as the viewer gives it.
  {
    TSectionList Doc;
    Parse(MsgHtml, Doc);
    gdi::TRecordingCanvas Canvas;
    int ScrollWidth = 0, Curs = 0;
    Doc.DoLogic(Canvas, 0, 1 << 30, ScrollWidth, Curs);  // no line wrapped: the selection breaks no line
    Doc.SelB = 0;
    Doc.SelE = Doc.Len;
    const std::string Sel = Doc.GetSelText();
    const std::string Quote = pmmsg::MakeQuoteText(false, {}, seUndefined, reply::SelectionMarkup(Sel));
    const std::string Want = Framed(pmmsg::MakeQuoteText(false, {}, seUndefined, std::string(kMessage)), RawShown(MsgHtml, false));
    const std::string Got = Unblanked(RawShown(Drawn(Carried(Quote))));
    if (Want != Got)
      Fail("the quote of a selection shows other text", Typed, Want, Got + "\n--- selection:\n" + Sel + "\n--- quote:\n" + Quote);
  }
  return 0;
}
