/*
 * Checks the section tree that THtmlParser builds from HTML strings. Each test either compares a
 * one-line outline of the tree or reads the fonts, justification, images, links, names and form
 * controls of its text sections. Doc bundles a list, a parser and a name list and parses in its
 * constructor, so tests read results straight from its members. Dump, Collect and TableDepth walk
 * sections recursively through table rows and cells, and Visible makes marker bytes printable. The
 * later tests feed broken or hostile input, then run DoLogic and Draw on a recording canvas with
 * fake metrics, so layout and drawing run without a screen.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/Cp1251.h"
#include "platform/GdiFake.h"
#include "viewer/HtmlParser.h"
#include "viewer/HtmlSections.h"
#include "viewer/HtmlTable.h"

using namespace htmlsym;

namespace {

// Makes the marker bytes a section buffer can hold printable, so expected outlines stay plain
// strings: bytes 4 and 7 become [img], 2 and 6 become [ctl], 5 and 0xA0 become ~, and every other
// byte is copied as it is.
std::string Visible(const std::string& b) {
  std::string s;
  for (char c : b) {
    if (c == 4 || c == 7) s += "[img]";
    else if (c == 2 || c == 6) s += "[ctl]";
    else if (c == 5 || c == '\xA0') s += '~';
    else s += c;
  }
  return s;
}

// A compact outline of a cell: one word per block, empty text sections left out.
std::string Dump(const TCell& c) {
  // Words are joined by single spaces, and add puts none before the first, so a cell with nothing
  // to show gives an empty string.
  std::string s;
  auto add = [&](const std::string& w) {
    if (!s.empty()) s += ' ';
    s += w;
  };
  for (const auto& sec : c.Sections) {
    TSectionBase* b = sec.get();
    // A table prints as TABLE{...}: its caption first, then one ROW{...} per row holding a
    // CELL{...} for each cell, each dumped recursively, with no space between ROW groups.
    if (auto* t = dynamic_cast<ThtmlTable*>(b)) {
      std::string w = "TABLE{";
      // The caption shows only when it has a cell with at least one section. CAP^ means TopCaption
      // is set and CAPv means the caption is below, as the align=bottom case expects.
      if (t->Caption && t->Caption->Cell && t->Caption->Cell->Count())
        w += std::string(t->TopCaption ? "CAP^" : "CAPv") + "{" + Dump(*t->Caption->Cell) + "}";
      for (const auto& r : t->Rows) {
        w += "ROW{";
        std::string cells;
        for (const auto& co : r->Cells) {
          // Null entries, placeholders and entries without a cell print nothing, so a row lists
          // only cells with content of their own.
          if (!co || co->IsPlaceholder() || !co->Cell) continue;
          if (!cells.empty()) cells += ' ';
          cells += "CELL{" + Dump(*co->Cell) + "}";
        }
        w += cells + "}";
      }
      add(w + "}");
    } else if (auto* pre = dynamic_cast<TPreFormated*>(b)) {
      add("PRE'" + Visible(pre->Buff) + "'");
    } else if (auto* t = dynamic_cast<TSection*>(b)) {
      // Empty text sections are left out, which hides the trailing section after a closing P;
      // BlocksOfForumLikePages checks that one through List directly.
      if (t->Len == 0) continue;
      std::string k = "S";
      // The label is S, OL, UL or DL. An ordered item adds its ListNumb, and any section adds a
      // non-zero Level: <OL START=3> at level 1 gives OL3 and then 1, printed OL31, and the next
      // item gives OL41.
      if (dynamic_cast<TOListItem*>(b)) k = "OL" + std::to_string(t->ListNumb);
      else if (dynamic_cast<TUListItem*>(b)) k = "UL";
      else if (dynamic_cast<TDListItem*>(b)) k = "DL";
      if (t->Level) k += std::to_string(t->Level);
      add(k + "'" + Visible(t->Buff) + "'");
    } else if (dynamic_cast<TParagraphSpace*>(b)) {
      add("P");
    } else if (dynamic_cast<THeadingSpace*>(b)) {
      add("H");
    } else if (dynamic_cast<THorzLine*>(b)) {
      add("HR");
    } else {
      add("?");
    }
  }
  return s;
}

// Parses the HTML once, in the constructor, into List and Names with every host callback left
// empty; tests then read the result through the members and the helpers below.
struct Doc {
  TSectionList List;
  THtmlParser Parser;
  TNameList Names;
  explicit Doc(std::string_view html) { Parser.HtmlParseString(html, &List, {}, {}, {}, &Names); }
  std::string Outline() const { return Dump(List); }
  // The text sections in document order (tables entered).
  std::vector<TSection*> Texts() const {
    std::vector<TSection*> out;
    Collect(List, out);
    return out;
  }
  // Walks depth first, entering every cell of every table row but not the caption. Only text
  // sections with a non-zero Len are kept, so Find never matches an empty one.
  static void Collect(const TCell& c, std::vector<TSection*>& out) {
    for (const auto& s : c.Sections) {
      if (auto* t = dynamic_cast<ThtmlTable*>(s.get())) {
        for (const auto& r : t->Rows)
          for (const auto& co : r->Cells)
            if (co && co->Cell) Collect(*co->Cell, out);
      } else if (auto* t = dynamic_cast<TSection*>(s.get())) {
        if (t->Len) out.push_back(t);
      }
    }
  }
  // Returns the first text section in document order whose buffer contains text, or nullptr.
  // Matching is by substring, so Find("h") in the header test depends on the cell holding h coming
  // before the one holding h2.
  TSection* Find(std::string_view text) const {
    for (auto* t : Texts())
      if (t->Buff.find(text) != std::string::npos) return t;
    return nullptr;
  }
};

// Depth of table nesting in a cell.
int TableDepth(const TCell& c) {
  // A cell with no tables gives 0, and a table whose cells hold no tables gives 1. Each table
  // inside a cell adds one to that cell's deepest count. Captions are not entered.
  int d = 0;
  for (const auto& s : c.Sections)
    if (auto* t = dynamic_cast<ThtmlTable*>(s.get()))
      for (const auto& r : t->Rows)
        for (const auto& co : r->Cells)
          if (co && co->Cell) d = std::max(d, 1 + TableDepth(*co->Cell));
  return d;
}

}  // namespace

TEST(HtmlBuilder, BlocksOfForumLikePages) {
  // Each case pairs markup with the outline Dump must give. The control-byte case splits its
  // literal because a \x escape reads every hex digit that follows, so "\x1Ab" would be one escape
  // rather than 0x1A followed by b.
  struct Case {
    const char* html;
    const char* outline;
  } cases[] = {
      {"<P><P><P>text", "P S'text'"},
      {"a</P>", "S'a' P"},
      {"a<BR>b", "S'a' S'b'"},
      {"<H2>Title</H2>body", "H S'Title' H S'body'"},
      {"a<HR>b", "S'a' HR S'b'"},
      {"<UL><LI>one<LI>two</UL>after", "UL1'one' UL1'two' S'after'"},
      {"<OL START=3><LI>c<LI>d</OL>", "OL31'c' OL41'd'"},
      {"<UL><LI>a<OL><LI>b</UL>c", "UL1'a' OL12'b' S1'c'"},
      {"<DL><DT>term<DD>def</DL>", "DL'term' DL1'def'"},
      {"<LI>loose", "UL1'loose'"},
      {"<BLOCKQUOTE>q</BLOCKQUOTE>", "S1'q'"},
      {"<CENTER>c</CENTER>d", "S'c' S'd'"},
      {"<PRE>a < b\n  x&lt;y</PRE>after", "PRE'a < b' PRE'  x<y' S'after'"},
      {"<PRE>\x04<B>b</B>\x01</PRE>", "PRE'b'"},
      {"a <IMG SRC=s.gif> b", "S'a [img] b'"},
      {"a\x1A" "b\x04" "c", "S'abc'"},
      {"<NOBR>a b</NOBR> c", "S'a~b c'"},
      {"<TABLE><TR><TD>x</TD><TD>y</TD></TR></TABLE>z",
       "TABLE{ROW{CELL{S'x'} CELL{S'y'}}} S'z'"},
      {"<table>oops<tr><td>x</table>", "S'oops' TABLE{ROW{CELL{S'x'}}}"},
      {"<table>\n <tr>\n  <td>x</td>\n </tr>\n</table>", "TABLE{ROW{CELL{S'x'}}}"},
      {"<table><caption align=bottom>cap</caption><tr><td>x</td></tr></table>",
       "TABLE{CAPv{S'cap'}ROW{CELL{S'x'}}}"},
      {"<TITLE>t</TITLE><STYLE>p {color:red}</STYLE>x", "S'x'"},
      {"<UL><LI>a<DIV>d</DIV><LI>b</UL>", "UL1'a' S1'd' UL1'b'"},
      {"<table><tr><td><p>x<p>y</td></tr></table>", "TABLE{ROW{CELL{S'x' P S'y'}}}"},
  };
  for (const auto& c : cases) {
    Doc d(c.html);
    EXPECT_EQ(d.Outline(), c.outline) << c.html;
  }
  // A closing P at the very end leaves a text section after the gap.
  Doc end("a</P>");
  // Dump drops empty text sections, so the outline S'a' P cannot show what follows the gap; the
  // count and the types of the last two entries are checked here instead.
  ASSERT_GE(end.List.Count(), 3);
  EXPECT_TRUE(dynamic_cast<TSection*>(end.List[end.List.Count() - 1]));
  EXPECT_TRUE(dynamic_cast<TParagraphSpace*>(end.List[end.List.Count() - 2]));
}

TEST(HtmlBuilder, NestedQuoteTables) {
  Doc d(
      "<p>Intro</p>"
      "<table width=\"90%\" align=center border=0 cellpadding=3><tr><td class=quote>"
      "<b>Quote:</b><br>"
      "<table><tr><td>inner <i>words</i></td></tr></table>"
      "reply</td></tr></table>after");
  // The inner table is expected as one section of the outer cell, between Quote: and reply, so the
  // quote keeps its place in the post.
  EXPECT_EQ(d.Outline(),
            "P S'Intro' P TABLE{ROW{CELL{S'Quote:' TABLE{ROW{CELL{S'inner words'}}} S'reply'}}} "
            "S'after'");
  TSection* inner = d.Find("inner");
  ASSERT_TRUE(inner);
  // The inner section needs at least two font runs, and the second is expected to be italic, from
  // the <i> around words.
  ASSERT_GE(inner->Fonts.Count(), 2);
  EXPECT_TRUE(inner->Fonts[1]->TheFont.Desc.Style & gdi::fsItalic);
  TSection* quote = d.Find("Quote:");
  EXPECT_TRUE(quote->Fonts[0]->TheFont.Desc.Style & gdi::fsBold);
  TSection* after = d.Find("after");
  // after comes once the outer table has closed, so the bold from the <b> inside its cell must not
  // reach it.
  EXPECT_FALSE(after->Fonts[0]->TheFont.Desc.Style & gdi::fsBold) << "styles end with the table";
}

TEST(HtmlBuilder, HeaderCellsAreBoldAndCentred) {
  Doc d("<table><tr><th>h</th><td>d</td><td align=right>r</td></tr>"
        "<tr align=left><th>h2</th></tr></table>");
  TSection* h = d.Find("h");
  TSection* dd = d.Find("d");
  ASSERT_TRUE(h && dd);
  // TH is expected to centre and bold its text, and TD to be left-aligned and not bold. align on a
  // cell wins, and align=left on a row overrides the centring of its header cell h2.
  EXPECT_EQ(h->Justify, JustifyType::Centered);
  EXPECT_TRUE(h->Fonts[0]->TheFont.Desc.Style & gdi::fsBold);
  EXPECT_EQ(dd->Justify, JustifyType::Left);
  EXPECT_FALSE(dd->Fonts[0]->TheFont.Desc.Style & gdi::fsBold);
  EXPECT_EQ(d.Find("r")->Justify, JustifyType::Right);
  EXPECT_EQ(d.Find("h2")->Justify, JustifyType::Left);
}

TEST(HtmlBuilder, NowrapCellsKeepWordsTogetherUnlessSized) {
  Doc d("<table><tr><td nowrap>a b</td><td nowrap width=50>c d</td></tr></table>");
  // nowrap turns the cell's space into a byte Visible prints as ~, but a cell that also has a
  // width keeps an ordinary space.
  EXPECT_EQ(d.Outline(), "TABLE{ROW{CELL{S'a~b'} CELL{S'c d'}}}");
}

TEST(HtmlBuilder, FontsAndSizes) {
  Doc d("<FONT SIZE=+1>a</FONT><FONT SIZE=9 COLOR=red FACE=\"Verdana, Arial\">b</FONT>"
        "<TT>c</TT><BIG>e</BIG><SMALL>f</SMALL><SUP>g</SUP>");
  TSection* s = d.Find("abc");
  ASSERT_TRUE(s);
  // Finds the font run that covers the first occurrence of ch in the buffer; the second argument
  // of GetFontObjAt is an out value these tests ignore.
  auto run = [&](char ch) -> TFontObj* {
    int i;
    return s->Fonts.GetFontObjAt(static_cast<int>(s->Buff.find(ch)), i);
  };
  // Expected sizes: SIZE=+1 gives 14, SIZE=9 gives 36, TT a fixed font of 10, BIG 14, SMALL 10,
  // and SUP a superscript run of 9. FACE keeps only the first name of its list.
  EXPECT_EQ(run('a')->TheFont.NormalSize, 14);
  EXPECT_EQ(run('b')->TheFont.NormalSize, 36);
  EXPECT_EQ(gdi::ColorToRGB(run('b')->TheFont.Desc.Color), gdi::clRed);
  EXPECT_EQ(run('b')->TheFont.Desc.Name, "Verdana");
  EXPECT_TRUE(run('c')->TheFont.Fixed);
  EXPECT_EQ(run('c')->TheFont.NormalSize, 10);
  EXPECT_EQ(run('e')->TheFont.NormalSize, 14);
  EXPECT_EQ(run('f')->TheFont.NormalSize, 10);
  EXPECT_EQ(run('g')->SScript, SubSuperType::SupSc);
  EXPECT_EQ(run('g')->TheFont.NormalSize, 9);

  // BASEFONT after text only moves the base of relative sizes.
  Doc b("x<BASEFONT SIZE=5><FONT SIZE=+1>y</FONT>");
  // x precedes the BASEFONT and y follows it in the same section. Position 1 is y, whose +1 is
  // counted from base 5 and expected at 24.
  TSection* t = b.Find("xy");
  ASSERT_TRUE(t);
  int k;
  EXPECT_EQ(t->Fonts.GetFontObjAt(1, k)->TheFont.NormalSize, 24);
  EXPECT_EQ(t->Fonts.Last()->TheFont.NormalSize, 18) << "the BASEFONT of an empty page is a font";

  Doc h("<H1>Big</H1>");
  EXPECT_EQ(h.Find("Big")->Fonts[0]->TheFont.NormalSize, 24);
  EXPECT_TRUE(h.Find("Big")->Fonts[0]->TheFont.Desc.Style & gdi::fsBold);
}

TEST(HtmlBuilder, FontStackIsBounded) {
  std::string html;
  // 200 repetitions of four opening tags leave 800 levels open before deep, and then close them
  // all; both texts must still be found.
  for (int i = 0; i < 200; ++i) html += "<FONT SIZE=+1><H1><TT><A HREF=x>";
  html += "deep";
  for (int i = 0; i < 200; ++i) html += "</A></TT></H1></FONT>";
  html += "after";
  Doc d(html);
  EXPECT_TRUE(d.Find("deep"));
  EXPECT_TRUE(d.Find("after"));
}

TEST(HtmlBuilder, LinksAnchorsAndPictures) {
  Doc d("<A NAME=\"#Top\"></A><A HREF=\"post.htm?id=1\" TARGET=_blank>link <IMG SRC=a.gif></A> plain"
        "<IMG SRC=\"../../secret.gif\"><IMG SRC=\"http://forum/smiles/../a.gif\">");
  TSection* s = d.Find("link");
  ASSERT_TRUE(s);
  int i;
  // Runs are picked by position in the buffer, so one section yields both the link run and the
  // plain run after </A>.
  TFontObj* link = s->Fonts.GetFontObjAt(static_cast<int>(s->Buff.find("link")), i);
  TFontObj* plain = s->Fonts.GetFontObjAt(static_cast<int>(s->Buff.find("plain")), i);
  EXPECT_EQ(link->URL(), "post.htm?id=1");
  EXPECT_EQ(link->UrlTarget.Target, "_blank");
  EXPECT_TRUE(link->TheFont.Desc.Style & gdi::fsUnderline);
  // A link takes the list's HotSpotColor and an underline; the plain run has neither a URL nor an
  // underline.
  EXPECT_EQ(gdi::ColorToRGB(link->TheFont.Desc.Color), gdi::ColorToRGB(d.List.HotSpotColor));
  EXPECT_TRUE(plain->URL().empty());
  EXPECT_FALSE(plain->TheFont.Desc.Style & gdi::fsUnderline);
  ASSERT_FALSE(d.List.LinkList.empty());
  for (TFontObj* f : d.List.LinkList) EXPECT_FALSE(f->URL().empty());

  ASSERT_EQ(d.Names.size(), 1u);
  // The anchor name is stored upper-cased and without its '#', and it points at the section that
  // also holds the link text.
  EXPECT_EQ(d.Names[0].first, "TOP");
  EXPECT_EQ(d.Names[0].second, s);

  // All three pictures land in the link's section. a.gif is kept, the name climbing two folders up
  // gets an empty Source, and the http name keeps its .. since URLs pass IsSafeResourceName.
  ASSERT_EQ(s->Images.Count(), 3);
  EXPECT_EQ(s->Images[0]->Source, "a.gif");
  EXPECT_EQ(s->Images[1]->Source, "") << "no way out of the program's folder";
  EXPECT_EQ(s->Images[2]->Source, "http://forum/smiles/../a.gif");
}

TEST(HtmlBuilder, SafeResourceNames) {
  struct Case { const char* name; bool ok; } cases[] = {
      {"a.gif", true},
      {"data\\smiles\\a.gif", true},
      {"/img/a.gif", true},
      {"smile%20big.gif", true},
      {"file:a.gif", true},
      {"http://x/../a.gif", true},
      {"../a.gif", false},
      {"..", false},
      {"data\\..\\..\\a", false},
      {"a/%2e%2e/b", false},
      {"..%2f..%2fsecret", false},
      {"x%5c..%5c..%5cy", false},
      {"C:\\windows\\a.bmp", false},
      {"\\\\server\\share", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSafeResourceName(c.name), c.ok) << c.name;
  // A BODY background that fails the name check leaves BitmapName empty. A passing one is stored
  // as written, along with the body's colours.
  Doc d("<BODY BACKGROUND=\"..\\..\\x.bmp\">x");
  EXPECT_EQ(d.List.BitmapName, "");
  Doc ok("<BODY BACKGROUND=\"bg.gif\" BGCOLOR=#000080 TEXT=white>x");
  EXPECT_EQ(ok.List.BitmapName, "bg.gif");
  EXPECT_EQ(gdi::ColorToRGB(ok.List.BackGround), gdi::clNavy);
  EXPECT_EQ(gdi::ColorToRGB(ok.Find("x")->Fonts[0]->TheFont.Desc.Color), gdi::clWhite);
}

TEST(HtmlBuilder, HeadEventsAndScripts) {
  TSectionList list;
  THtmlParser p;
  std::string meta, sound, script, lang;
  int loop = 0;
  p.ScriptEvent = [&](IHtmlHost*, const std::string&, const std::string& l, const std::string& s) {
    lang = l;
    script = s;
  };
  // The arguments are the HTML, the list, an empty third argument as in Doc, then the BGSOUND
  // handler and the META handler. No name list is passed here.
  p.HtmlParseString(
      "<HTML><HEAD><TITLE>My &amp; page</TITLE><BASE HREF=\"http://x/\" TARGET=main>"
      "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1251\">"
      "<BGSOUND SRC=a.wav LOOP=3></HEAD>"
      "<SCRIPT LANGUAGE=js>if (a<b) x();\n<!-- y --></SCRIPT>after",
      &list, {},
      [&](IHtmlHost*, const std::string& src, int l, bool) {
        sound = src;
        loop = l;
      },
      [&](IHtmlHost*, const std::string& eq, const std::string&, const std::string& content) {
        meta = eq + "|" + content;
      });
  EXPECT_EQ(p.Title, "My & page");
  EXPECT_EQ(p.Base, "http://x/");
  EXPECT_EQ(p.BaseTarget, "main");
  EXPECT_EQ(meta, "Content-Type|text/html; charset=windows-1251");
  EXPECT_EQ(sound, "a.wav");
  EXPECT_EQ(loop, 3);
  EXPECT_EQ(lang, "js");
  // The script keeps < and the comment markup, and its \n line end comes back as \r\n.
  EXPECT_EQ(script, "if (a<b) x();\r\n<!-- y -->") << "no comment stripping inside scripts";
  EXPECT_EQ(Dump(list), "S'after'");
}

TEST(HtmlBuilder, MapsAndForms) {
  Doc d("<MAP NAME=nav><AREA SHAPE=rect COORDS=\"0,0,10,10\" HREF=a.htm> <AREA SHAPE=circ "
        "COORDS=\"50 50 10\" HREF=b.htm></MAP>"
        "<MAP NAME=bad><P><P><P><AREA HREF=x></MAP>"
        "<FORM ACTION=post.php><INPUT NAME=q><TEXTAREA NAME=t>\nline1\n<b>x</b>\n</TEXTAREA>"
        "<SELECT NAME=s><OPTION>  <OPTION VALUE=2 SELECTED>Two</SELECT></FORM>end");
  // Only the first map is expected, with both of its areas; the second gives its coordinates with
  // spaces. The map holding P tags is not listed.
  ASSERT_EQ(d.List.MapList.size(), 1u);
  EXPECT_EQ(d.List.MapList[0]->MapName, "NAV");
  EXPECT_EQ(d.List.MapList[0]->Areas.size(), 2u);
  ASSERT_EQ(d.List.htmlFormList.size(), 1u);
  TSection* s = d.Find("end");
  ASSERT_TRUE(s);
  // The three controls each leave one marker byte ahead of end, in the same section.
  EXPECT_EQ(Visible(s->Buff), "[ctl][ctl][ctl]end");
  ASSERT_EQ(s->FormControls.Count(), 3);
  // The textarea value keeps its leading newline and its markup, turns each \n into \r\n, and
  // drops the newline before </TEXTAREA>.
  EXPECT_EQ(s->FormControls[1]->Value, "\r\nline1\r\n<b>x</b>") << "markup stays visible";
}

TEST(HtmlBuilder, ErrorsKeepWhatWasBuilt) {
  Doc open("before<!-- never closed");
  EXPECT_EQ(open.Outline(), "S'before'");

  // An unterminated comment ends the page: open tables stay.
  Doc open2("<table><tr><td>cell<!-- never closed");
  EXPECT_EQ(open2.Outline(), "TABLE{ROW{CELL{S'cell'}}}");

  // A table still open at a failure is lost, and nothing points into it afterwards.
  TSectionList list0;
  THtmlParser p0;
  TNameList names;
  // No EXPECT_THROW wraps the parse below, so for the test to pass this exception must not leave
  // HtmlParseString.
  p0.ScriptEvent = [](IHtmlHost*, const std::string&, const std::string&, const std::string&) {
    throw Exception("script failed");
  };
  p0.HtmlParseString("<p>a<table><tr><td><a href=x name=n>l</a><img src=i.gif><script>x</script>z",
                     &list0, {}, {}, {}, &names);
  // What was built before the table survives. The link, the anchor name and the picture inside the
  // open table leave nothing in LinkList or names.
  EXPECT_EQ(Dump(list0), "P S'a'");
  EXPECT_TRUE(list0.LinkList.empty());
  EXPECT_TRUE(names.empty());

  // Plain text: no tags, no references, one section per line.
  TSectionList list;
  THtmlParser p;
  // Tags and references stay as typed, the \r\n starts a second section, and the 0x04 byte is not
  // kept.
  p.HtmlParseTextString("a<b>&amp;\r\nline2\x04", &list);
  EXPECT_EQ(Dump(list), "PRE'a<b>&amp;' PRE'line2'");
}

TEST(HtmlBuilder, HostileNestingIsBounded) {
  // Ten thousand openings per case, far beyond MaxNestingDepth; the last case never closes its
  // tables.
  const int N = 10000;
  struct Case {
    const char* open;
    const char* close;
  } cases[] = {
      {"<table><tr><td>", "</td></tr></table>"},
      {"<blockquote>", "</blockquote>"},
      {"<div>", "</div>"},
      {"<ul><li>", "</ul>"},
      {"<center><ol><li><table><tr><td>", "</table></ol></center>"},
      {"<table><tr><td>", ""},
  };
  gdi::TFakeMetrics metrics;
  gdi::TScreenMetricsGuard guard(metrics);
  for (const auto& c : cases) {
    std::string html;
    for (int i = 0; i < N; ++i) html += c.open;
    html += "deep text";
    for (int i = 0; i < N; ++i) html += c.close;
    html += "after";
    Doc d(html);
    EXPECT_TRUE(d.Find("deep text")) << c.open;
    // Both table nesting and the Level of every text section must stay at or below
    // MaxNestingDepth, however many openings came in.
    EXPECT_LE(TableDepth(d.List), MaxNestingDepth) << c.open;
    for (TSection* s : d.Texts()) EXPECT_LE(s->Level, MaxNestingDepth);
    gdi::TRecordingCanvas canvas(&metrics);
    int sw = 0, curs = 0;
    // Layout runs at 800 and then 600 pixels wide. curs is passed by reference, so it is set back
    // to 0 before the second pass.
    d.List.DoLogic(canvas, 0, 800, sw, curs);
    curs = 0;
    d.List.DoLogic(canvas, 0, 600, sw, curs);
  }
}

TEST(HtmlBuilder, HugeAttributeValuesStayHarmless) {
  // The values sit at the int maximum and beyond 32 bits; the text must be found and layout must
  // finish.
  Doc d("<table width=2147483647 height=99999999999 cellpadding=2147483647>"
        "<tr><td colspan=2147483647 rowspan=2147483647 width=2147483647>x</td></tr></table>"
        "<img src=a.gif width=2147483647 height=2147483647><hr size=2147483647 width=2147483647>");
  EXPECT_TRUE(d.Find("x"));
  gdi::TFakeMetrics metrics;
  gdi::TScreenMetricsGuard guard(metrics);
  gdi::TRecordingCanvas canvas(&metrics);
  int sw = 0, curs = 0;
  d.List.DoLogic(canvas, 0, 800, sw, curs);
}

TEST(HtmlBuilder, CharactersOutsideTheCodePageAreDrawnAsThemselves) {
  // Fake metrics with wide characters 30 px wide, the others 8 px (16 px font).
  struct WideMetrics : gdi::TFakeMetrics {
    // Every code point measured on its own reports 30 px whatever the font, so wide characters are
    // easy to count in the sums below.
    int CodePointWidth(const gdi::TFontDesc&, char32_t) override { return 30; }
  } metrics;
  gdi::TScreenMetricsGuard guard(metrics);
  Doc d("<p>a&#937;b c&#128512;&#20013;?</p><pre>x&#8776;y</pre>");
  TSection* p = d.Find("a?b");
  TSection* pre = d.Find("x?y");
  ASSERT_TRUE(p && pre);
  // The paragraph reads a, Ω, b, space, c, emoji, 中, ?, so the wide positions are 1, 5 and 6. The
  // buffer holds ? in those places, which is why Find("a?b") matches.
  EXPECT_EQ(p->Wide, (std::map<int, char32_t>{{1, 937}, {5, 128512}, {6, 20013}}));
  EXPECT_EQ(pre->Wide, (std::map<int, char32_t>{{1, 8776}}));
  // Five ordinary characters at 8 px plus three wide ones at 30 px: 40 + 90 = 130.
  EXPECT_EQ(p->FindTextWidth(0, p->Len, false), 5 * 8 + 3 * 30);
  // Running sums are 8, 38, 46, 54 and 62 after c. The emoji would reach 92, past the limit of 91,
  // so five characters fit.
  EXPECT_EQ(p->FindCountThatFits(8 + 30 + 8 + 8 + 8 + 29, 0, p->Len), 5);

  gdi::TRecordingCanvas canvas(&metrics);
  int sw = 0, curs = 0;
  d.List.DoLogic(canvas, 0, 800, sw, curs);
  d.List.Draw(canvas, {0, 0, 800, 600}, 800, 0, 0);
  std::vector<std::pair<std::string, int>> drawn;  // text and its x from the start of its line
  // x0 is the left of the first drawn call. It is taken again at x, the first call of the
  // preformatted line, so each line is measured from its own start.
  int x0 = -1;
  for (const auto& c : canvas.Calls()) {
    if (c.Kind != gdi::TCanvasCall::TKind::TextOut && c.Kind != gdi::TCanvasCall::TKind::TextOutClipped &&
        c.Kind != gdi::TCanvasCall::TKind::CodePointOut)
      continue;
    if (x0 < 0 || c.Text == "x") x0 = c.X;
    // Code points drawn one by one are tagged U: to tell them apart from ordinary text runs.
    drawn.emplace_back(c.Kind == gdi::TCanvasCall::TKind::CodePointOut ? "U:" + c.Text : c.Text, c.X - x0);
  }
  // Paragraph: Ω at 8 after a, "b c" at 38, the emoji at 38 + 3 × 8 = 62, 中 at 92 and ? at 122.
  // Preformatted: ≈ at 6 and y at 36, so the fixed font draws x 6 px wide.
  const std::vector<std::pair<std::string, int>> want = {
      {"a", 0},        {"U:Ω", 8},      {"b c", 38},     {"U:\xF0\x9F\x98\x80", 62}, {"U:中", 92},
      {"?", 122},      {"x", 0},        {"U:≈", 6},      {"y", 36}};  // the fixed font is narrower
  EXPECT_EQ(drawn, want);
}
