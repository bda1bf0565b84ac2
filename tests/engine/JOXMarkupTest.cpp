#include "engine/JOXMarkup.h"

#include <gtest/gtest.h>


#include "engine/FileUtil.h"
#include "engine/JOXGlobals.h"
#include "platform/Cp1251.h"
#include "platform/Files.h"
#include "platform/Stream.h"
#include "tests/support/ForumMarkup.h"
#include "tests/support/SamplePictures.h"
#include "tests/support/TestUtil.h"

namespace {

std::size_t CountOf(std::string_view hay, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t p = hay.find(needle); p != std::string_view::npos; p = hay.find(needle, p + needle.size())) ++n;
  return n;
}

std::string Repeat(std::string_view s, int times) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

// A temporary program folder; the style table is reloaded from it.
class MarkupTest : public testsupport::TempProgramDirTest {
 protected:
  MarkupTest() : TempProgramDirTest("jox-markup") {}
  void WriteStyles(std::string_view text) { WriteFileBytes(fDir + "styles.dat", std::string(text)); }
  std::string Img(std::string_view file) { return "<IMG SRC=\"" + fDir + "data/" + std::string(file) + "\">"; }
};

// The forum's quote table for level n around `inner`, with the built-in colours.
std::string QuoteTable(int n, std::string_view colour, std::string_view inner) {
  return "<table class='tableq" + std::to_string(n) +
         "' cellpadding='0' cellspacing='0'><tr height='1'><td colspan='2' class='qbackb'>"
         "</td></tr><tr><td width='15' bgcolor='" +
         std::string(colour) + "'></td><td bgcolor='" + std::string(colour) + "'>" + std::string(inner) +
         "</td></tr><tr height='1'><td colspan='2' class='qbackb'></td></tr><br></table>";
}

}  // namespace

// ---------------------------------------------------------------- named strings

TEST(MarkupStrings, LengthsAndBytes) {
  EXPECT_EQ(SPOILER_BEGIN.size(), 116u);
  EXPECT_EQ(SPOILER_END.size(), 39u);
  EXPECT_EQ(IL_TAG_NBSP.size(), 30u);
  // "Спойлер!" in code page 1251.
  EXPECT_NE(SPOILER_BEGIN.find("\xD1\xEF\xEE\xE9\xEB\xE5\xF0!"), std::string_view::npos);
}

// ---------------------------------------------------------------- style table

TEST_F(MarkupTest, StylesFromFile) {
  WriteStyles(
      "qbackr1 = bgcolor:'#FFFFFF'; color:'red';\r\n"
      "\r\n"
      "no equals sign here\r\n"
      "QBACKR1=bgcolor:'ignored'\r\n"
      "  tableq2 =border:'1'\n"
      "plain=nowrap\n");
  EXPECT_EQ(GetStyleParams("qbackr1"), "bgcolor='#FFFFFF' color='red'");
  EXPECT_EQ(GetStyleParams("QBackR1"), "bgcolor='#FFFFFF' color='red'") << "names ignore case, first wins";
  EXPECT_EQ(GetStyleParams("tableq2"), "border='1'");
  EXPECT_EQ(GetStyleParams("plain"), "nowrap");
  EXPECT_EQ(GetStyleParams("qback1"), "") << "a readable file replaces the built-in styles";
  EXPECT_EQ(GetStyleParams("unknown"), "");
}

TEST_F(MarkupTest, BuiltInStylesWithoutFile) {
  EXPECT_EQ(GetStyleParams("qback1"), "bgcolor='silver'");
  EXPECT_EQ(GetStyleParams("qbackr2"), "bgcolor='#ADD8E6'");
  EXPECT_EQ(GetStyleParams("QBACKR3"), "bgcolor='#FFF8DC'");
  EXPECT_EQ(GetStyleParams("qbackb"), "");
  // Loaded once: a file written later is not seen until the table is freed.
  WriteStyles("qback1=bgcolor:'green'\r\n");
  EXPECT_EQ(GetStyleParams("qback1"), "bgcolor='silver'");
  DestroyStyles();
  EXPECT_EQ(GetStyleParams("qback1"), "bgcolor='green'");
}

TEST_F(MarkupTest, ReplaceClassInTag) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<td class='qbackr1'>", "<td bgcolor='#E0E0E0'>"},
      {"<td class=\"qbackr1\" width=2>", "<td bgcolor='#E0E0E0' width=2>"},
      {"<td class = 'qback2'>x", "<td bgcolor='blue'>x"},
      // Unquoted: the blank and the '>' stay with the tag.
      {"<td class=qbackr1>", "<td bgcolor='#E0E0E0'>"},
      {"<td class=qbackr1 width=2>", "<td bgcolor='#E0E0E0' width=2>"},
      {"<td class='unknown'>", "<td class='unknown'>"},
      {"<td width=1>", "<td width=1>"},
      {"<td class>", "<td class>"},
      {"<td CLASS='qbackr1'>", "<td CLASS='qbackr1'>"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplaceClassInTag(c.in), c.out) << c.in;
}

// ---------------------------------------------------------------- post HTML -> viewer

TEST_F(MarkupTest, PostHTML2HtmlPane) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a<!--QEN-->b", "a<br>b"},
      {"<span style='font-size:14pt;line-height:100%'>x</span>", "<font size=8>x</font>"},
      {"<span style='font-size:hugept'>x</span>", "<font size=5>x</font>"},
      {"<span style='color:red'>x</span>", "<font color=red>x</font>"},
      // A span of another kind closes itself, not the font around it.
      {"<span style='color:red'><span class='x'>a</span>b</span>", "<font color=red><span class='x'>a</span>b</font>"},
      {"a</span>", "a</span>"},
      {"<div class='quotemain'>q</div>", QuoteTable(1, "#E0E0E0", "q")},
      {"x</div>", "x</div>"},
      {"<td class='qback1'>", "<td bgcolor='silver'>"},
      {"<b>bold</b> & text", "<b>bold</b> & text"},
      {"a<b", "a<b"},
      {"1 < 2 > 0", "1 < 2 > 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(PostHTML2HtmlPane(c.in), c.out) << c.in;
}

TEST_F(MarkupTest, QuoteLevelsCycle) {
  std::string html = PostHTML2HtmlPane("<div><div><div><div>q</div></div></div></div>");
  std::string order;
  for (std::size_t p = html.find("tableq"); p != std::string::npos; p = html.find("tableq", p + 1)) order += html[p + 6];
  EXPECT_EQ(order, "1231");
  EXPECT_EQ(CountOf(html, "</table>"), 4u);
  // Colours follow the level: silver-ish for 1, light blue for 2.
  EXPECT_EQ(PostHTML2HtmlPane("<div>a<div>b</div></div>"),
            QuoteTable(1, "#E0E0E0", "a" + QuoteTable(2, "#ADD8E6", "b")));
}

TEST_F(MarkupTest, DeepQuotesStayBounded) {
  const int deep = 20000;
  std::string in = Repeat("<div>", deep) + "core" + Repeat("</div>", deep) + "after";
  std::string html = PostHTML2HtmlPane(in);
  EXPECT_EQ(CountOf(html, "<table "), static_cast<std::size_t>(kMaxQuoteDepth));
  EXPECT_EQ(CountOf(html, "</table>"), static_cast<std::size_t>(kMaxQuoteDepth));
  EXPECT_NE(html.find("core"), std::string::npos);
  EXPECT_EQ(html.substr(html.size() - 13), "</table>after");

  std::string markup = Repeat("[quote]", deep) + "core" + Repeat("[/quote]", deep);
  std::string out = VbTextToHTML(markup, nullptr, true);
  EXPECT_EQ(CountOf(out, "<BLOCKQUOTE>"), static_cast<std::size_t>(kMaxQuoteDepth));
  EXPECT_EQ(CountOf(out, "</BLOCKQUOTE>"), static_cast<std::size_t>(kMaxQuoteDepth));
  EXPECT_NE(out.find("core"), std::string::npos);
}

// ---------------------------------------------------------------- post HTML -> markup

TEST(PostHTML2VBPost, Conversions) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a<br>b<br />c<!--QEN-->d", "a\r\nb\r\nc\r\nd"},
      {"<b>x</b><I>y</I><u>z</u><s>w</s>", "[b]x[/b][i]y[/i][u]z[/u][s]w[/s]"},
      {"<p>t</p>", "[justify]t[/justify]"},
      {"<ol type='1'><li>a</li><li>b</li></ol>", "[list=1][*]a\r\n[*]b\r\n[/list]"},
      {"<ol type='A'><li>a</ol>", "[list=A][*]a[/list]"},
      {"<ul><li>a</ul><ol><li>b</ol>", "[list][*]a[/list][list][*]b[/list]"},
      {"<!--QuoteBegin--><div class='quotetop'>Quote</div><div class='quotemain'><!--QuoteEBegin-->q"
       "<!--QuoteEnd--></div><!--QuoteEEnd-->after",
       "[quote]q[/quote]after"},
      {std::string("<!--QuoteBegin-Вася Пупкин+12.03.2005, 10:00--><div class='quotetop'>Цитата(Вася Пупкин @ "
                   "12.03.2005, 10:00)</div><div class='quotemain'><!--QuoteEBegin-->q<!--QuoteEnd--></div>"
                   "<!--QuoteEEnd-->"_cp),
       std::string("[quote=Вася Пупкин,12.03.2005, 10:00]q[/quote]"_cp)},
      {std::string("<!--QuoteBegin-Маша--><div class='quotetop'>Цитата(Маша)</div><div><!--QuoteEBegin-->q"
                   "<!--QuoteEnd--></div><!--QuoteEEnd-->"_cp),
       std::string("[quote=Маша]q[/quote]"_cp)},
      {"<!--c1--><div class='codetop'>CODE</div><div class='codemain'><!--ec1-->x = 1;<!--c2--></div><!--ec2-->",
       "[code]x = 1;[/code]"},
      {"<!--sql--><div>SQL</div><div><!--sql1--><span style='color:blue'>SELECT</span> 1<!--sql2--></div><!--sql3-->",
       "[sql]SELECT 1[/sql]"},
      {std::string(SPOILER_BEGIN) + "hidden" + std::string(SPOILER_END), "[SPOILER]hidden[/SPOILER]"},
      {"<a href='http://x.ru/a?b=1&amp;c=2' target='_blank'>t</a>", "[URL=http://x.ru/a?b=1&c=2]t[/URL]"},
      {"<a href='mailto:u@x.ru'>u</a>", "[EMAIL=u@x.ru]u[/EMAIL]"},
      {"<a href=\"http://x.ru/\">t</a>", "[URL=http://x.ru/]t[/URL]"},
      {"<a name='top'>t</a>", "t"},
      {"<img src='http://x.ru/a.gif' border='0' alt='user posted image' />", "[IMG]http://x.ru/a.gif[/IMG]"},
      {"<span style='font-size:14pt;line-height:100%'>big</span>", "[SIZE=7]big[/SIZE]"},
      {"<span style='color:red'>r</span>", "[COLOR=red]r[/COLOR]"},
      {"<span class='x'>s</span>", "<span class='x'>s</span>"},
      {"<!--emo&:)--><img src='smile.gif' /><!--endemo--> ok", ":) ok"},
      {std::string(IL_TAG_NBSP) + "x", "[il]x"},
      {"&quot;a&quot; &amp; b &lt;i&gt;", "\"a\" & b <i>"},
      {"<b>&amp;#128512;</b> &#128512;", "[b]&#38;#128512;[/b] &#128512;"},
      {"caf&#233; &#128;&#171; &amp;#233;", std::string("caf&#233; €« &#38;#233;"_cp)},
      {"<table><tr><td>c</td></tr></table>", "<table><tr><td>c</td></tr></table>"},
  };
  for (const Case& c : cases) EXPECT_EQ(PostHTML2VBPost(c.in), c.out) << c.in;
}

// The markup that gives the forum the same HTML again: the post's decimal references as they
// came, beside the markup of everything else as PostHTML2VBPost makes it.
TEST(PostHTML2VBPost, HeldMarkupKeepsTheReferencesAsTheyCame) {
  const std::string html = "<b>caf&#233;</b> &#128;&#171;&#160;&#0233; \xAB<br />&amp;#233; &lt;" + std::string(IL_TAG_NBSP);
  EXPECT_EQ(PostHTML2HeldMarkup(html), "[b]caf&#233;[/b] &#128;&#171;&#160;&#0233; \xAB\r\n&#38;#233; <[il]");
  EXPECT_EQ(PostHTML2VBPost(html), "[b]caf&#233;[/b] \x88\xAB\xA0&#233; \xAB\r\n&#38;#233; <[il]");
}

// What a member typed, as the sample forum renders it: the markup to quote and edit shows what
// the post shows (references to markup characters and to no character stay references, a bare
// link stays bare), and the markup held for an unchanged edit renders to the post's HTML.
TEST(PostHTML2VBPost, MarkupOfAPostRendersAsThePostDid) {
  fixtures::SampleSmileysInUse smileys;
  const std::string url = "http://forum/smiles/";
  struct Case {
    std::string typed, markup;
  } cases[] = {
      {"&#91;b&#93;X&#91;/b&#93; &#91;quote&#93;q&#91;/quote&#93;", "&#91;b&#93;X&#91;/b&#93; &#91;quote&#93;q&#91;/quote&#93;"},
      {"&#58;) ;&#41; &#58;cool&#58; a&#10;b", "&#58;) ;&#41; &#58;cool&#58; a&#10;b"},
      {"&#129;&#141;&#143;&#144;&#157; &#55357;", "&#129;&#141;&#143;&#144;&#157; &#55357;"},
      {"[b]&#91;i&#93;[/b] :)", "[b]&#91;i&#93;[/b] :)"},
      // Bare links: their text is the address, not read for smileys.
      {"[url]http://a/b:)[/url] [url];)[/url]", "[URL]http://a/b:)[/URL] [URL];)[/URL]"},
      {"[url]http://a/?x=1&y=2[/url] [email]a;)@b.ru[/email]", "[URL]http://a/?x=1&y=2[/URL] [EMAIL]a;)@b.ru[/EMAIL]"},
      {"[url=http://a/]x :)[/url] [url=http://a/b:)]http://a/b:)[/url]",
       "[URL=http://a/]x :)[/URL] [URL=http://a/b:)]http://a/b:)[/URL]"},
      // An address is written as the forum takes it; a reference in it is no character.
      {"[url]http://a/&#58;)[/url]", "[URL]http://a/&#58;)[/URL]"},
      {"[url=http://a/&#91;]&#91;[/url]", "[URL=http://a/&#91;]&#91;[/URL]"},
      // Links in links, as the forum nests them.
      {"[url=http://a/]x [url=http://b/]y[/url] z[/url]", "[URL=http://a/]x [URL=http://b/]y[/URL] z[/URL]"},
      // Sizes and colours all close with one tag, links and mail links too: each closing is of
      // the kind that leaves a tag shown as text unpaired, as the forum paired them.
      {"[color=red]a [size=4]b[/color] c [color=blue]d[/size]", "[COLOR=red]a [SIZE=4]b[/COLOR] c [color=blue]d[/SIZE]"},
      {"[size=2]a [color=red]b[/size] c [SIZE=5]d[/color]", "[SIZE=2]a [COLOR=red]b[/SIZE] c [SIZE=5]d[/COLOR]"},
      {"[color=red]a [size=4]b[/color] c [/COLOR] d[/size]", "[COLOR=red]a [SIZE=4]b[/COLOR] c [/COLOR] d[/SIZE]"},
      {"[color=red]a [size=4]b[/color] c [color=bad!]d[/size]", "[COLOR=red]a [SIZE=4]b[/SIZE] c [color=bad!]d[/COLOR]"},
      // In code the forum reads no tag.
      {"[size=2]a[color=red]b[code][color=x][/code][/color]c[color=blue]d[/size]",
       "[SIZE=2]a[COLOR=red]b[code][color=x][/code][/COLOR]c[color=blue]d[/SIZE]"},
      {"[url=http://a/]x [email=a@b.c]y[/url] z [url=http://c/]w[/email]",
       "[URL=http://a/]x [EMAIL=a@b.c]y[/URL] z [url=http://c/]w[/EMAIL]"},
      {"[email=a@b.c]x [url=http://a/]y[/email] z [/email] w[/url]",
       "[EMAIL=a@b.c]x [URL=http://a/]y[/EMAIL] z [/email] w[/URL]"},
      // A tag whose address the forum does not take is no tag: it decides no closing.
      {"[url=http://a/]x [email=a@b.c]y[/url] [email=a:b@c] [/url] z[/email]",
       "[URL=http://a/]x [EMAIL=a@b.c]y[/URL] [email=a:b@c] [/url] z[/EMAIL]"},
      {"[email=a@b.c]x [url=http://a/]y[/email] [url=mailto:a] [url=x:y/z] [/email] z[/url]",
       "[EMAIL=a@b.c]x [URL=http://a/]y[/EMAIL] [url=mailto:a] [url=x:y/z] [/email] z[/URL]"},
      // A bare link or mail tag shown as text would pair with a closing written after it.
      {"F1 [url=http://h.ru/]a[email=b@c.ru]b[/url]c [url]w[/email]d end",
       "F1 [URL=http://h.ru/]a[EMAIL=b@c.ru]b[/URL]c [url]w[/EMAIL]d end"},
      {"[url=h][email=@][/url][url]w[/email]", "[URL=h][EMAIL=@][/URL][url]w[/EMAIL]"},
      // But it pairs with nothing before it, and a tag shown as text that would pair decides first.
      {"[url=http://a/]x [email=a@b.c]y[/url] [email]q r [/url] z[/email]",
       "[URL=http://a/]x [EMAIL=a@b.c]y[/URL] [email]q r [/url] z[/EMAIL]"},
      {"[url=http://a/]x [url]q r [email=a@b.c]y[/url] z [url=http://k/]w[/email]",
       "[URL=http://a/]x [url]q r [EMAIL=a@b.c]y[/URL] z [url=http://k/]w[/EMAIL]"},
      // A tag the forum refused is read as the markup writes it, not as its escaped HTML.
      {"[url=http://h.ru/]a [url=\"x\"] [email=b@c.ru]b[/url]c [url=http://k.ru/]w[/email]d",
       "[URL=http://h.ru/]a [url=\"x\"] [EMAIL=b@c.ru]b[/URL]c [url=http://k.ru/]w[/EMAIL]d"},
      {"[url=h][url=<][email=a@.][/url][url=h]w[/email]", "[URL=h][url=<][EMAIL=a@.][/URL][url=h]w[/EMAIL]"},
      // After a '&' written "&#38;" what follows is text: a character there is a reference only
      // where the forum would read markup.
      {"&#38;#91;b&#38;#93;X &#38;#233; &#38;#59;) &#38;#58;&#41;", "&#38;#91;b&#38;#93;X &#38;#233; &#38;#59;) &#38;#58;&#41;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::string html = fixtures::RenderForumMarkup(c.typed, url);
    EXPECT_EQ(PostHTML2VBPost(html), c.markup) << html;
    EXPECT_EQ(fixtures::RenderForumMarkup(PostHTML2HeldMarkup(html), url), html);
    EXPECT_EQ(fixtures::RenderForumMarkup(PostHTML2VBPost(html), url), html);
  }
}

// A control character's reference is shown as written: its '&' becomes "&#38;", and the rest
// stays as it stands.
TEST(PostHTML2VBPost, AReferenceShownAsWrittenKeepsItsSemicolon) {
  EXPECT_EQ(PostHTML2VBPost("x&#13;y &#1;"), "x&#38;#13;y &#38;#1;");
}

// A [quote] or [/quote] the forum did not pair shows as text; inside a quote of the whole post
// it would pair with the quote's own tags, so there it stays text; the post's own markup keeps it.
TEST(PostHTML2VBPost, AQuoteOfThePostKeepsTheQuoteTagsItShowsAsText) {
  const std::string html = fixtures::RenderForumMarkup("[quote]a[/quote] [/Quote] [quote] [b]x[/b]", "http://forum/");
  EXPECT_EQ(PostHTML2QuoteMarkup(html), "[quote]a[/quote] [/Quote&#93; [quote&#93; [b]x[/b]");
  EXPECT_EQ(PostHTML2VBPost(html), "[quote]a[/quote] [/Quote] [quote] [b]x[/b]");
  EXPECT_EQ(PostHTML2HeldMarkup(html), "[quote]a[/quote] [/Quote] [quote] [b]x[/b]");
}

TEST(PostHTML2VBPost, MissingEndMarkerKeepsTheRest) {
  // Editing a post must not lose what follows a damaged marker.
  EXPECT_EQ(PostHTML2VBPost("<!--QuoteBegin-->head <b>text</b>"), "head [b]text[/b]");
  EXPECT_EQ(PostHTML2VBPost("a<!--c1-->b<!--QuoteBegin-->c<!--QuoteEBegin-->d"), "ab[quote]d");
  EXPECT_EQ(PostHTML2VBPost("<!--emo&:)--><img src='s.gif'>rest"), ":)[IMG]s.gif[/IMG]rest");

  // Many damaged markers in a long post: each end marker is looked for once.
  const int n = 4000;
  std::string out = PostHTML2VBPost(Repeat("<!--QuoteBegin-->x<!--c1-->y", n));
  EXPECT_EQ(out, Repeat("xy", n));
}

// ---------------------------------------------------------------- markup -> HTML

TEST_F(MarkupTest, VbTextToHTML) {
  const std::string pic1 = std::string(R"(<A href="a.gif"> Картинка 1</A>)"_cp);
  const std::string pic2 = std::string(R"(<A href="b.gif"> Картинка 2</A>)"_cp);
  struct Case {
    std::string in;
    std::string out;
    bool loadImages = true;
  } cases[] = {
      {"a\tb", "a&nbsp;&nbsp;&nbsp;b"},
      {"a\r\nb\rc\nd", "a<BR />b<BR />c<BR />d"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"[b]x[/B][I]y[/i][s]z[/s][u]w[/u]", "<B>x</B><I>y</I><S>z</S><U>w</U>"},
      {"[justify]t[/justify]", "<P align=justify>t</P>"},
      {"[il]x", std::string(IL_TAG_NBSP) + "x"},
      {"[spoiler]x[/spoiler]", std::string(SPOILER_BEGIN) + "x" + std::string(SPOILER_END)},
      {"[code][b]x[/b] \"q\"\t[/code]after",
       "<blockquote>Code:<hr><code>[b]x[/b] &quot;q&quot;&nbsp;&nbsp;&nbsp;</code></blockquote><hr><BR />after"},
      {"[list][*]a[*]b[/list]", "<UL><LI>a<LI>b</UL>"},
      {"[list=1][*]a[/list]", "<OL TYPE=\"1\"><LI>a</OL>"},
      {"[list=a][list]x[/list][/list=a]", "<OL TYPE=\"A\"><UL>x</UL></OL>"},
      {"[*] [/list] [/list=1]", "[*] [/list] [/list=1]"},
      {"[quote]q[/quote]", "<BLOCKQUOTE>quote:<hr>q</BLOCKQUOTE><hr><p>"},
      {"[size=14]x[/size]", "<FONT size=\"1\">x</FONT>"},
      {"[color=Red]x[/color][font=Arial]y[/font]", "<FONT color=\"Red\">x</FONT><FONT face=\"Arial\">y</FONT>"},
      {"[/size][/color][/font][/url][/img][/email]", "[/size][/color][/font][/url][/img][/email]"},
      {"[url]x[/url]", "<A href=\"x\">x</A>"},
      {"[url]http://x.ru/Path[/url]", "<A href=\"http://x.ru/Path\">http://x.ru/Path</A>"},
      {"[url=http://x.ru/Path]t[/url]", "<A href=\"http://x.ru/Path\">t</A>"},
      {"[URL=https://x.ru]t[/URL] [url=ftp://x.ru]f[/url]", "<A href=\"https://x.ru\">t</A> <A href=\"ftp://x.ru\">f</A>"},
      {"[email]u@x.ru[/email]", "<A href=\"mailto:u@x.ru\">u@x.ru</A>"},
      {"[email=u@x.ru]u[/email]", "<A href=\"mailto:u@x.ru\">u</A>"},
      {"[img]a.gif[/img]", "<IMG src=\"a.gif\">"},
      {"[img]a.gif[/img][img]b.gif[/img]", pic1 + pic2, false},
      {"[unknown] [b", "[unknown] [b"},
      {"a [ b [i]c[/i]", "a [ b <I>c</I>"},
      // A tag that pairs with none stays as typed, as the forum shows it.
      {"x[b]y [/i]z [il]", "x[b]y [/i]z " + std::string(IL_TAG_NBSP)},
      {"[b][i]x[/b] [u]a[u]b[/u] [/s][s]", "<B>[i]x</B> [u]a<U>b</U> [/s][s]"},
      {"[url]abc", "abc"},
      {"[url]a[code]x[/code]b", "a<blockquote>Code:<hr><code>x</code></blockquote><hr><BR />b"},
      {"x<b>&amp;", "x<b>&amp;amp;"},
  };
  for (const Case& c : cases) EXPECT_EQ(VbTextToHTML(c.in, nullptr, c.loadImages), c.out) << c.in;
}

TEST_F(MarkupTest, VbTextToHTMLLinksCannotInject) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      // Only http, https, ftp and mailto (and addresses without a scheme) become links.
      {"[url=javascript:alert(1)]t[/url]", "[url=javascript:alert(1)]t[/url]"},
      {"[url] JavaScript:alert(1)[/url]", " JavaScript:alert(1)"},
      {"[url=java\tscript:x]t[/url]", "[url=java\tscript:x]t[/url]"},
      {"[url=javascript&#58;alert(1)]t[/url]", "[url=javascript&#58;alert(1)]t[/url]"},
      {"[url]mailto:u@x.ru[/url]", "<A href=\"mailto:u@x.ru\">mailto:u@x.ru</A>"},
      {"[img]file:///etc/passwd[/img]", "file:///etc/passwd"},
      {"[img]mailto:u@x.ru[/img]", "mailto:u@x.ru"},
      {"[img]data:image/gif;base64,AAAA[/img]", "data:image/gif;base64,AAAA"},
      // Quotes and angle brackets cannot leave the attribute.
      {"[url=http://x\" onmouseover=\"alert(1)]t[/url]", "<A href=\"http://x&quot; onmouseover=&quot;alert(1)\">t</A>"},
      {"[img]http://x/a.gif\" onerror=\"y[/img]", "<IMG src=\"http://x/a.gif&quot; onerror=&quot;y\">"},
      {"[url]http://x/<script>[/url]", "<A href=\"http://x/&lt;script&gt;\">http://x/&lt;script&gt;</A>"},
      {"[color=red\"><script>]x[/color]", "<FONT color=\"red&quot;&gt;&lt;script&gt;\">x</FONT>"},
      {"[size=\"]x[/size]", "<FONT size=\"&quot;\">x</FONT>"},
      {"[email=a\"b]x[/email]", "<A href=\"mailto:a&quot;b\">x</A>"},
      {"[font=a'b]x[/font]", "<FONT face=\"a&#39;b\">x</FONT>"},
  };
  for (const Case& c : cases) EXPECT_EQ(VbTextToHTML(c.in, nullptr, true), c.out) << c.in;
}

// ---------------------------------------------------------------- smiley dictionary

namespace {

std::unique_ptr<TParserDictionary> MakeDict(bool ignoreCase) {
  auto d = std::make_unique<TParserDictionary>(ignoreCase);
  d->AddItem(":D", "big.gif");
  d->AddItem(":-)", "smile2.gif");
  d->AddItem(":)", "smile.gif");
  d->AddItem("B)", "cool.gif");
  d->AddItem(":)", "other.gif");  // a code already present is not added again
  d->Sort();
  return d;
}

}  // namespace

TEST(ParserDictionary, SortAndLookups) {
  auto d = MakeDict(false);
  ASSERT_EQ(d->Count(), 4);
  EXPECT_EQ(d->GetKey(0), ":)");
  EXPECT_EQ(d->GetKey(1), ":-)");
  EXPECT_EQ(d->GetKey(2), ":D");
  EXPECT_EQ(d->GetKey(3), "B)");
  EXPECT_EQ(d->GetValue(0), "smile.gif");
  EXPECT_EQ(d->GetValue(4), "");
  EXPECT_EQ(d->GetValue(-1), "");
  EXPECT_EQ(d->FindByValue("smile2.gif"), ":-)");
  EXPECT_EQ(d->FindByValue("smile.gif"), ":)");
  EXPECT_EQ(d->FindByValue("SMILE.GIF"), ":)");
  EXPECT_EQ(d->FindByValue("smile"), "") << "a part of a name names no picture";
  EXPECT_EQ(d->FindByValue("none"), "");
  EXPECT_EQ(d->FindByValue(""), "");
  // A name that contains the clicked one, listed first, is another smiley.
  TParserDictionary big(false);
  big.AddItem(":big:", "smiles/bigsmile.gif");
  big.AddItem(":smile:", "smiles/smile.gif");
  big.AddItem(":old:", "smiles\\old.gif");
  big.Sort();
  ASSERT_EQ(big.GetKey(0), ":big:");
  EXPECT_EQ(big.FindByValue("smile.gif"), ":smile:");
  EXPECT_EQ(big.FindByValue("bigsmile.gif"), ":big:");
  EXPECT_EQ(big.FindByValue("old.gif"), ":old:");

  auto i = MakeDict(true);
  EXPECT_EQ(i->GetKey(0), ":)");
  EXPECT_EQ(i->GetKey(2), ":d") << "keys are lower-cased when ignoring case";
  EXPECT_EQ(i->GetItem(2)->fCode, ":D") << "the code stays as written";
}

TEST(ParserDictionary, IncrementalSearch) {
  struct Case {
    bool ignoreCase;
    const char* text;  // first character for BeginSearch, the rest for NextChar
    bool begins;
    std::vector<TParserSearchResult> results;
    const char* value;  // GetCurValue afterwards
  } cases[] = {
      {false, ":-)", true, {resIncomplete, resComplete}, "smile2.gif"},
      {false, ":)", true, {resComplete}, "smile.gif"},
      {false, ":x", true, {resNothing}, "smile.gif"},
      {false, ":-x", true, {resIncomplete, resNothing}, "smile2.gif"},
      {false, ":d", true, {resNothing}, "smile.gif"},
      {false, "b)", false, {}, ""},
      {false, "x", false, {}, ""},
      {true, ":d", true, {resComplete}, "big.gif"},
      {true, "b)", true, {resComplete}, "cool.gif"},
      {true, "B)", true, {resComplete}, "cool.gif"},
  };
  for (const Case& c : cases) {
    auto d = MakeDict(c.ignoreCase);
    std::string_view t = c.text;
    ASSERT_EQ(d->BeginSearch(t[0]), c.begins) << c.text;
    for (std::size_t k = 0; k < c.results.size(); ++k) EXPECT_EQ(d->NextChar(t[k + 1]), c.results[k]) << c.text << " #" << k;
    EXPECT_EQ(d->GetCurValue(), c.value) << c.text;
  }
}

TEST(ParserDictionary, PrefixCodesKeepTheirOrder) {
  // A code and its prefix count as equal when sorting: the table's order decides.
  TParserDictionary longFirst(false);
  longFirst.AddItem(":))", "laugh.gif");
  longFirst.AddItem(":)", "smile.gif");
  longFirst.Sort();
  ASSERT_TRUE(longFirst.BeginSearch(':'));
  EXPECT_EQ(longFirst.NextChar(')'), resIncomplete);
  EXPECT_EQ(longFirst.NextChar(')'), resComplete);
  EXPECT_EQ(longFirst.GetCurValue(), "laugh.gif");

  TParserDictionary shortFirst(false);
  shortFirst.AddItem(":)", "smile.gif");
  shortFirst.AddItem(":))", "laugh.gif");
  shortFirst.Sort();
  ASSERT_TRUE(shortFirst.BeginSearch(':'));
  EXPECT_EQ(shortFirst.NextChar(')'), resComplete);
  EXPECT_EQ(shortFirst.GetCurValue(), "smile.gif");
}

TEST_F(MarkupTest, SmileysInMarkup) {
  auto d = MakeDict(false);
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {":-)", Img("smile2.gif")},
      {"a:)b", "a" + Img("smile.gif") + "b"},
      {":x", ":x"},
      {"a:-x", "a:-x"},
      {":-:)", ":-" + Img("smile.gif")},
      {":d :D", ":d " + Img("big.gif")},
      {"text ends in :-", "text ends in :-"},
      {"[b]:)[/b]", "<B>" + Img("smile.gif") + "</B>"},
      {"[code]:)[/code]", "<blockquote>Code:<hr><code>:)</code></blockquote><hr><BR />"},
      // Addresses are taken as typed.
      {"[url]http://x/:D[/url]", "<A href=\"http://x/:D\">http://x/:D</A>"},
  };
  for (const Case& c : cases) EXPECT_EQ(VbTextToHTML(c.in, d.get(), true), c.out) << c.in;

  auto i = MakeDict(true);
  EXPECT_EQ(VbTextToHTML(":d b)", i.get(), true), Img("big.gif") + " " + Img("cool.gif"));
}

// A private message shows what its sender typed: a reference is read whole where the forum
// reads one, so no smiley code begins inside it, and a '&' the forum shows as itself is
// written so that the viewer does too.
TEST_F(MarkupTest, MessageReferencesAsTheForumReadsThem) {
  TParserDictionary d(false);
  d.AddItem(":)", "smile.gif");
  d.AddItem(";)", "wink.gif");
  d.Sort();
  struct Case {
    std::string in, out;
  } cases[] = {
      {"caf&#233;)", "caf&#233;)"},
      {"x &#128512;)))", "x &#128512;)))"},
      {"&#58;) &#058;&#41;", "&#58;) &#058;&#41;"},
      {";)&#233;;)", Img("wink.gif") + "&#233;" + Img("wink.gif")},
      {"[code]&#233;;)[/code]", "<blockquote>Code:<hr><code>&#233;;)</code></blockquote><hr><BR />"},
      // What the forum shows as written: the '&' as "&amp;"; the forum's own "&lt;" and "&gt;"
      // stand for the '<' and '>' typed.
      {"&#91 &#x5B; &amp; &#12345678; &nbsp &lt;b&gt; a & b &", "&amp;#91 &amp;#x5B; &amp;amp; &amp;#12345678; &amp;nbsp &lt;b&gt; a &amp; b &amp;"},
      {"&#[b]91;[/b]", "&amp;#<B>91;</B>"},
      {"&#91;b] :&#41;", "&#91;b] :&#41;"},
      // Text in brackets that is no tag, in and out of code, and a tag that pairs with none.
      {"[&lt&#91;] [a&b\"]", "[&amp;lt&#91;] [a&amp;b&quot;]"},
      {"[code][&lt][/code]", "<blockquote>Code:<hr><code>[&amp;lt]</code></blockquote><hr><BR />"},
      {"[b&lt] [b]&x", "[b&amp;lt] [b]&amp;x"},
  };
  for (const Case& c : cases) EXPECT_EQ(VbTextToHTML(c.in, &d, true), c.out) << c.in;
}

TEST_F(MarkupTest, LongerCodeFallsBackToCompleteOne) {
  // ":))" listed before ":)": a text with ":)" alone still shows the smiley.
  TParserDictionary d(false);
  d.AddItem(":))", "laugh.gif");
  d.AddItem(":)", "smile.gif");
  d.Sort();
  EXPECT_EQ(VbTextToHTML(":) hi", &d, true), Img("smile.gif") + " hi");
  EXPECT_EQ(VbTextToHTML(":))", &d, true), Img("laugh.gif"));
  EXPECT_EQ(VbTextToHTML("x:)", &d, true), "x" + Img("smile.gif"));
}

TEST_F(MarkupTest, GlobalDictionaryAndImageOption) {
  auto d = MakeDict(false);
  TParserDictionary* savedDict = _gSmileDict;
  bool savedLoad = LoadImages.load();
  _gSmileDict = d.get();
  LoadImages = false;
  EXPECT_EQ(VbTextToHTML(":)[img]a.gif[/img]"), Img("smile.gif") + std::string(R"(<A href="a.gif"> Картинка 1</A>)"_cp));
  _gSmileDict = nullptr;
  LoadImages = true;
  EXPECT_EQ(VbTextToHTML(":)[img]a.gif[/img]"), ":)<IMG src=\"a.gif\">");
  _gSmileDict = savedDict;
  LoadImages = savedLoad;
}

TEST_F(MarkupTest, SmileHTMLPart) {
  TParserDictionary d(false);
  for (int k = 0; k < 10; ++k) d.AddItem("c" + std::to_string(k), "s" + std::to_string(k) + ".gif");
  d.Sort();
  const std::string head = "<HTML><BODY><TABLE width=\"100%\" border=\"1\">";
  const std::string tail = "</TABLE></BODY></HTML>";
  auto cell = [&](int k) { return "<TD><IMG src=\"" + fDir + "data/s" + std::to_string(k) + ".gif\"></TD>"; };

  std::string page = d.SmileHTMLPart(0);
  EXPECT_EQ(CountOf(page, "<TR>"), 3u);
  EXPECT_EQ(CountOf(page, "<TD>"), 9u);
  EXPECT_EQ(page.substr(0, head.size() + 4 + cell(0).size()), head + "<TR>" + cell(0));
  EXPECT_EQ(d.SmileHTMLPart(8), head + "<TR>" + cell(8) + cell(9) + "</TR>" + tail);
  EXPECT_EQ(d.SmileHTMLPart(10), head + tail);
  EXPECT_EQ(SmileHTMLPart(&d, 9), head + "<TR>" + cell(9) + "</TR>" + tail);
  EXPECT_EQ(SmileHTMLPart(nullptr, 0), head + tail);
}

// ---------------------------------------------------------------- long posts

TEST_F(MarkupTest, LongPostsConvertWhole) {
  auto d = MakeDict(false);
  // Posts near the 64 KB limit, including shapes that make a naive pass re-read the rest.
  const int n = 2000;
  std::string markup = Repeat("[b]word[/b] :-) [url]http://x.ru/a[/url]\r\n", n);
  std::string html = VbTextToHTML(markup, d.get(), true);
  EXPECT_EQ(CountOf(html, Img("smile2.gif")), static_cast<std::size_t>(n));
  EXPECT_EQ(CountOf(html, "<A href="), static_cast<std::size_t>(n));

  EXPECT_EQ(VbTextToHTML(Repeat("[", 65535), nullptr, true), Repeat("[", 65535));
  EXPECT_EQ(VbTextToHTML("[" + Repeat("a", 65534), nullptr, true), "[" + Repeat("a", 65534));
  EXPECT_EQ(VbTextToHTML(Repeat(":-", 32767), d.get(), true), Repeat(":-", 32767));

  std::string post = Repeat("<div class='quotemain'><b>x</b> &amp; <span style='color:red'>y</span></div><br />", n);
  EXPECT_EQ(CountOf(PostHTML2HtmlPane(post), "</table>"), static_cast<std::size_t>(n));
  EXPECT_EQ(CountOf(PostHTML2VBPost(post), "[b]x[/b] & [COLOR=red]y[/COLOR]"), static_cast<std::size_t>(n));
  EXPECT_EQ(PostHTML2HtmlPane(Repeat("<", 65535)), Repeat("<", 65535));
  EXPECT_EQ(PostHTML2VBPost(Repeat("&", 65535)), Repeat("&", 65535));
}
