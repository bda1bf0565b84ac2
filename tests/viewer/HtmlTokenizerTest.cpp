/*
 * Checks the HTML tokenizer: its lookup tables for tags, attributes and character references,
 * colour and charset parsing, and how a document is split into symbols, text runs and attributes.
 * The helpers drive one THtmlParser. BeginTokens already reads the first token, so Sy, LCToken and
 * Attributes are valid right after it, and each Next moves one token on. PreFormat and NoBreak
 * must be set before BeginTokens, because the first token is read under them. Tokens, Text and
 * Kinds reduce the token stream to a vector, joined text or a one-line summary that the assertions
 * compare against literal strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Cp1251.h"
#include "viewer/HtmlParser.h"

using namespace htmlsym;

namespace {

// One token as Tokens records it: the symbol, the token text from LCToken.S and the numeric Value,
// such as a heading level.
struct Tok {
  Symb Sy;
  std::string Text;
  int Value;
};

// Collects every token up to and including EofSy. The 100000-step guard turns a tokenizer that
// never reaches EofSy into a failed comparison rather than a hung test.
std::vector<Tok> Tokens(std::string_view doc, bool pre = false, bool nobreak = false) {
  THtmlParser p;
  // Both flags are set before BeginTokens because BeginTokens already tokenizes the first run
  // under them.
  p.PreFormat = pre;
  p.NoBreak = nobreak;
  std::vector<Tok> out;
  p.BeginTokens(doc);
  for (int guard = 0; guard < 100000; ++guard) {
    // The current token is stored before Next, so the token BeginTokens read and the final EofSy
    // both appear in the output.
    out.push_back({p.Sy, p.LCToken.S, p.Value});
    if (p.Sy == EofSy) break;
    p.Next();
  }
  return out;
}

// All text of the text tokens, joined.
std::string Text(std::string_view doc, bool pre = false) {
  std::string s;
  // Only TextSy tokens count, so OtherChar tokens and tags add nothing to the joined text.
  for (const auto& t : Tokens(doc, pre))
    if (t.Sy == TextSy) s += t.Text;
  return s;
}

// Summarizes the stream as space-separated symbol names, with the text of TextSy and OtherChar
// tokens quoted after the name, e.g. "TextSy'x' BRSy TextSy' ' EofSy".
std::string Kinds(std::string_view doc) {
  std::string s;
  for (const auto& t : Tokens(doc)) {
    if (!s.empty()) s += ' ';
    s += SymbName(t.Sy);
    if (t.Sy == TextSy || t.Sy == OtherChar) s += "'" + t.Text + "'";
  }
  return s;
}

}  // namespace

TEST(HtmlSymbols, TablesHaveTheirSizesAndLookups) {
  // Pins the ordinal of EolSy, so adding or reordering symbols in the enumeration shows up here
  // first.
  EXPECT_EQ(static_cast<int>(EolSy), 182);
  EXPECT_EQ(LookupTag("BLOCKQUOTE", false), BlockQuoteSy);
  EXPECT_EQ(LookupTag("BLOCKQUOTE", true), BlockQuoteEndSy);
  EXPECT_EQ(LookupTag("BR", true), CommandSy) << "no end symbol past row 50";
  EXPECT_EQ(LookupTag("STYLE", true), StyleEndSy);
  EXPECT_EQ(LookupTag("WBR", false), WbrSy);
  EXPECT_EQ(LookupTag("BLINK", false), CommandSy);
  EXPECT_EQ(LookupAttribute("HTTP-EQUIV"), HttpEqSy);
  // The TEXT attribute maps onto TextSy, the same symbol that plain text tokens carry.
  EXPECT_EQ(LookupAttribute("TEXT"), TextSy);
  EXPECT_EQ(LookupAttribute("NOWRAP"), NoWrapSy);
  // STYLE is known as a tag (StyleEndSy above) but not as an attribute, so it falls to
  // OtherAttribute.
  EXPECT_EQ(LookupAttribute("STYLE"), OtherAttribute);
  EXPECT_TRUE(KeepsAttributes(MetaSy));
  EXPECT_FALSE(KeepsAttributes(BSy));
  EXPECT_EQ(LookupCharRef("nbsp"), "\xA0");
  EXPECT_EQ(LookupCharRef("yuml"), "\xFF");
  EXPECT_EQ(LookupCharRef("hellip"), "...");
  // Character-reference names are matched case-sensitively: "AMP" is not found, which is why
  // "&AMP;" stays literal in the reference test below.
  EXPECT_EQ(LookupCharRef("AMP"), "");
}

TEST(HtmlSymbols, Colors) {
  // TColor holds red in the low byte, so "#123456" comes out as 0x563412. "#F00" gives red 0xF0,
  // not 0xFF: the short form is not widened digit by digit. For "#12345678" only the last six
  // digits count (0x785634), while nine digits without '#' are refused.
  struct Case { const char* text; bool ok; gdi::TColor want; } cases[] = {
      {"red", true, 0x0000FF},     {"#ff0000", true, 0x0000FF}, {"ff0000", true, 0x0000FF},
      {"#F00", true, 0x0000F0},    {"Navy", true, 0x800000},    {"#123456", true, 0x563412},
      {"zz", false, 0},            {"", false, 0},              {"#12345678", true, 0x785634},
      {"123456789", false, 0},
  };
  for (const auto& c : cases) {
    // The output is preset to 0xABCDEF so a refused colour can be seen to leave it untouched.
    gdi::TColor v = 0xABCDEF;
    EXPECT_EQ(GetColor(c.text, v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.want : 0xABCDEF) << c.text;
  }
}

TEST(HtmlSymbols, Charsets) {
  // Both Cyrillic charsets map to 204 and Latin-1 to 0. For utf-8 the value passed in (7) comes
  // back unchanged.
  EXPECT_EQ(TranslateCharset(1, "text/html; charset=windows-1251"), 204);
  EXPECT_EQ(TranslateCharset(1, "text/html; charset=KOI8-R"), 204);
  EXPECT_EQ(TranslateCharset(1, "text/html; charset=iso-8859-1"), 0);
  EXPECT_EQ(TranslateCharset(7, "text/html; charset=utf-8"), 7);
}

TEST(HtmlTokenizer, LineEndsFoldAndTabsBecomeSpaces) {
  // Each of CR LF, LF CR, a lone LF and a lone CR becomes one CR, so two CR LF pairs give two CRs.
  // A tab becomes a space. These cases run preformatted, where blanks are kept.
  struct Case { const char* in; const char* want; } cases[] = {
      {"a\r\nb", "a\rb"}, {"a\n\rb", "a\rb"}, {"a\nb", "a\rb"},   {"a\rb", "a\rb"},
      {"a\r\n\r\nb", "a\r\rb"}, {"a\tb", "a b"},   {"a\r\rb", "a\r\rb"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.in, true), c.want) << c.in;
  // Outside preformatted text a run of blanks is one separator.
  EXPECT_EQ(Text("a \r\n\t b"), "a b");
  // With NoBreak the blank run between words becomes the single byte 0x05, and "a", the separator
  // and "b" stay in one text token.
  auto nb = Tokens("a  b", false, true);
  EXPECT_EQ(nb[0].Text, "a\x05" "b");
}

TEST(HtmlTokenizer, CommentsVanish) {
  // A DOCTYPE declaration is dropped like a comment.
  EXPECT_EQ(Text("<!DOCTYPE html>x"), "x");
  // A comment closes at "--" followed by '>' even with blanks in between, while a "--" not
  // followed by '>' (next case) does not close it.
  EXPECT_EQ(Text("a<!-- x -- >b"), "ab");
  EXPECT_EQ(Text("a<!-- a -- b -->b"), "ab");
  EXPECT_EQ(Text("a<!---->b"), "ab");
  // A "<!" declaration that is not a real comment is dropped up to its '>'.
  EXPECT_EQ(Text("a<!-x>b"), "ab");
  // A comment inside a tag is removed before the tag ends, so "<B" and ">" still make one B tag.
  EXPECT_EQ(Kinds("<B<!-- c -->>x"), "BSy TextSy'x' EofSy");
  // An unterminated comment or declaration throws EParseError instead of swallowing the rest of
  // the page.
  EXPECT_THROW(Tokens("abc<!-- never closed"), EParseError);
  EXPECT_THROW(Tokens("abc<!DOCTYPE"), EParseError);
}

TEST(HtmlTokenizer, CharacterReferences) {
  // The semicolon is optional and leading zeros are allowed. A name or number that cannot be
  // resolved stays in the text exactly as written: unknown or uppercase names, numbers past
  // 0x10FFFF or eight digits long, control characters other than tab, "&#;" and a bare '&'. Tab
  // becomes a space.
  struct Case { const char* in; std::string want; } cases[] = {
      {"&amp;", "&"},
      {"&amp", "&"},
      {"&#65;", "A"},
      {"&#065", "A"},
      {"&AMP;", "&AMP;"},
      {"&#12345678;", "&#12345678;"},
      {"&#1114112;", "&#1114112;"},
      {"&#7;", "&#7;"},
      {"&#9;", " "},
      {"&#;", "&#;"},
      {"&nbsp;", "\xA0"},
      {"&trade;", "\x99"},
      {"&hellip;", "..."},
      {"&unknown;", "&unknown;"},
      {"&abcdefgh;", "&abcdefgh;"},
      {"a & b", "a & b"},
      // Latin-1 names and numbers give the cp1251 character, or '?' when there is none.
      {"&copy;&laquo;&raquo;&deg;", "\xA9\xAB\xBB\xB0"},
      {"&eacute;&#233;", "??"},
      {"&#169;", "\xA9"},
      // Beyond Latin-1 through Unicode; a character the code page has not is a '?' that
      // carries its code point (below).
      {"&#1046;", std::string(cp1251::fromUtf8("Ж"))},
      {"&#8212;", "\x97"},
      {"&#99999;", "?"},
      {"&#65601;", "?"},
      {"&#123456;", "?"},
      // 128..159 are read as Windows-1252, as browsers do.
      {"&#150;&#133;", "\x96\x85"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.in), c.want) << c.in;

  // Decoded characters carry the position of their '&'; hellip spreads over three.
  std::string all;
  std::vector<int> pos;
  THtmlParser p;
  // Positions are source offsets: 'x' is 0, the '&' of "&lt;" is 1, and the '&' of "&hellip;" is
  // 5. The three dots of hellip take 5, 6 and 7, one consecutive offset each, not 5 three times.
  p.BeginTokens("x&lt;&hellip;");
  while (p.Sy != EofSy) {
    all += p.LCToken.S;
    pos.insert(pos.end(), p.LCToken.I.begin(), p.LCToken.I.end());
    p.Next();
  }
  EXPECT_EQ(all, "x<...");
  EXPECT_EQ(pos, (std::vector<int>{0, 1, 5, 6, 7}));
}

TEST(HtmlTokenizer, ReferencesOutsideTheCodePageKeepTheirCharacter) {
  THtmlParser p;
  // In the source, a is at 0 and the references begin at 1, 7, 15, 24, 32, 42, 50, 56, 64 and 70,
  // with the literal '?' at 76. Each character the code page lacks becomes '?' in S, and W pairs
  // the source offset of its '&' with the code point.
  p.BeginTokens("a&#937;&#8776; &#128512;&#20013;&#1114111;&eacute;&#0937&#55357;&#150;&#129;?");
  // Concat joins the token texts and keeps their position and code-point tables, so offsets stay
  // source offsets across tokens.
  TokenObj all;
  while (p.Sy != EofSy) {
    all.Concat(p.LCToken);
    p.Next();
  }
  // From the left: a, two '?' for 937 and 8776, the blank, six '?' for the six references from
  // 128512 to 55357, 0x96 for 150, then '?' for 129 and the literal '?'.
  EXPECT_EQ(all.S, "a?? ??????\x96??");
  const std::vector<std::pair<int, char32_t>> want = {{1, 937},   {7, 8776},     {15, 128512}, {24, 20013},
                                                      {32, 0x10FFFF}, {42, 233}, {50, 937}};
  EXPECT_EQ(all.W, want);
  // A lone surrogate, a control character of Windows-1252's gaps and a '?' of the text are
  // no characters of their own.
  EXPECT_EQ(all.CodePointAt(56), 0u);
  // Offset 70 is the '&' of "&#129;", which falls into Windows-1252's gaps and gets no code point.
  EXPECT_EQ(all.CodePointAt(70), 0u);
  EXPECT_EQ(all.CodePointAt(76), 0u);

  // In an attribute value the character stays a '?'.
  p.BeginTokens("<img alt=\"&#937;\">");
  // Find looks an attribute up by its symbol, not by its position in the list.
  const TAttribute* alt = p.Attributes.Find(AltSy);
  ASSERT_NE(alt, nullptr);
  EXPECT_EQ(alt->Name, "?");
}

TEST(HtmlTokenizer, Tags) {
  EXPECT_EQ(Kinds("<H3 ALIGN=center>"), "HeadingSy EofSy");
  // The heading level arrives in Value: H3 gives 3. "h7" has no level and gives 0. The end tag
  // "</h2>" still carries 2.
  EXPECT_EQ(Tokens("<H3 ALIGN=center>")[0].Value, 3);
  EXPECT_EQ(Tokens("<h7>")[0].Value, 0);
  EXPECT_EQ(Tokens("</h2>")[0].Value, 2);
  // No end symbol exists for BR, so "</BR>" falls to CommandSy, like an unknown tag.
  EXPECT_EQ(Kinds("</BR>"), "CommandSy EofSy");
  // A '<' followed by a blank opens no tag: it becomes its own text token and the rest is text.
  EXPECT_EQ(Kinds("< b>"), "TextSy'<' TextSy' b>' EofSy");
  EXPECT_EQ(Kinds("<blink>x</blink>"), "CommandSy TextSy'x' CommandSy EofSy");
  EXPECT_EQ(Kinds("<table><tr><td>x</td></tr></table>"),
            "TableSy TRSy TDSy TextSy'x' TDEndSy TREndSy TableEndSy EofSy");
  // A closing P or a BR is followed by a text token holding one blank.
  EXPECT_EQ(Kinds("x</P>"), "TextSy'x' PEndSy TextSy' ' EofSy");
  EXPECT_EQ(Kinds("x<BR>"), "TextSy'x' BRSy TextSy' ' EofSy");
  // A tag cut off by the end of the input is still reported by its symbol before EofSy.
  EXPECT_EQ(Kinds("<b>unclosed <i"), "BSy TextSy'unclosed ' ISy EofSy");
}

TEST(HtmlTokenizer, Attributes) {
  struct Case {
    const char* in;
    Symb sym;
    int value;
    // The attribute's text as stored in its Name field.
    const char* text;
  } cases[] = {
      {"<TABLE BORDER>", BorderSy, 1, ""},
      {"<TD WIDTH=50%>", WidthSy, 50, "50%"},
      {"<TD WIDTH=\"50%\">", WidthSy, 50, "50%"},
      {"<TD WIDTH=50PX>", WidthSy, 0, "50PX"},
      {"<TD WIDTH=' 7 '>", WidthSy, 7, " 7 "},
      {"<TD COLSPAN=99999999999>", ColSpanSy, 0, "99999999999"},
      {"<A HREF=/x/y.htm>", HrefSy, 0, "/x/y.htm"},
      {"<A HREF=\"a&amp;b\r\nc\">", HrefSy, 0, "a&bc"},
      {"<IMG src='it''s'>", SrcSy, 0, "it"},
      {"<FONT size=-1>", SizeSy, -1, "-1"},
      {"<FONT STYLE=x COLOR=red>", OtherAttribute, 0, "x"},
  };
  for (const auto& c : cases) {
    THtmlParser p;
    p.BeginTokens(c.in);
    // Asserted first so indexing attribute 0 below cannot run past an empty list.
    ASSERT_GE(p.Attributes.Count(), 1) << c.in;
    const TAttribute* a = p.Attributes[0];
    EXPECT_EQ(a->Which, c.sym) << c.in;
    EXPECT_EQ(a->Value, c.value) << c.in;
    EXPECT_EQ(a->Name, c.text) << c.in;
  }
  // References inside values go to the value only.
  THtmlParser p;
  p.BeginTokens("<IMG SRC=\"a&amp;b\" ALT='&lt;x&gt;'>z");
  // The IMG tag leaves the token text empty, even though its values held references.
  EXPECT_TRUE(p.LCToken.S.empty());
  EXPECT_EQ(p.Attributes.Count(), 2);
  // Index 1 is ALT, in source order after SRC, decoded to "<x>".
  EXPECT_EQ(p.Attributes[1]->Name, "<x>");
  p.Next();
  EXPECT_EQ(p.LCToken.S, "z");
  // Tags outside the attribute set keep the last stored attributes.
  p.BeginTokens("<FONT COLOR=red><B CLASS=x>");
  // B is not one of the tags KeepsAttributes accepts (see the first test), so its CLASS is not
  // stored and FONT's COLOR stays.
  p.Next();
  EXPECT_EQ(p.Sy, BSy);
  ASSERT_EQ(p.Attributes.Count(), 1);
  EXPECT_EQ(p.Attributes[0]->Which, ColorSy);
}

TEST(HtmlTokenizer, TextRunsAreBounded) {
  // 250 letters give runs of 100, 100 and 50, plus EofSy, making 4 tokens.
  auto t = Tokens(std::string(250, 'x'));
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].Text.size(), 100u);
  EXPECT_EQ(t[1].Text.size(), 100u);
  EXPECT_EQ(t[2].Text.size(), 50u);
}

TEST(HtmlTokenizer, ControlBytesNeitherEndThePageNorJoinText) {
  // 0x1A and other control bytes each become an OtherChar token of their own, splitting the text
  // around them. Tokenizing also goes on past them to EofSy.
  EXPECT_EQ(Kinds("a\x1A" "b"), "TextSy'a' OtherChar'\x1A' TextSy'b' EofSy");
  EXPECT_EQ(Kinds("a\x04\x07" "b"), "TextSy'a' OtherChar'\x04' OtherChar'\x07' TextSy'b' EofSy");
  // The length 3 is given because a NUL inside a string literal would end a plain const char* copy
  // at 'a'. The NUL byte itself is dropped from the text.
  std::string withNul("a\0b", 3);
  EXPECT_EQ(Text(withNul), "ab");
}

TEST(HtmlTokenizer, IncludeDirectiveSplicesText) {
  THtmlParser p;
  std::string cmd;
  std::vector<std::string> params;
  // The handler gets the directive's command, its parameter list (owned through the unique_ptr)
  // and a string to fill. What it writes there is tokenized as page text, so "B&amp;" reads as
  // "B&".
  p.IncludeEvent = [&](IHtmlHost*, const std::string& c, std::unique_ptr<std::vector<std::string>> pl,
                       std::string& s) {
    cmd = c;
    params = *pl;
    s = "B&amp;";
  };
  std::string doc = "a<!--#include file=\"x&lt;\" n=2 -->c";
  p.BeginTokens(doc);
  std::string all;
  std::vector<int> pos;
  while (p.Sy != EofSy) {
    all += p.LCToken.S;
    pos.insert(pos.end(), p.LCToken.I.begin(), p.LCToken.I.end());
    p.Next();
  }
  EXPECT_EQ(all, "aB&c") << "included text is read as page text";
  EXPECT_EQ(cmd, "include");
  // Parameter names come out uppercased and values quoted with their references decoded:
  // file="x&lt;" becomes FILE="x<", and the bare n=2 becomes N="2".
  EXPECT_EQ(params, (std::vector<std::string>{"FILE=\"x<\"", "N=\"2\""}));
  // Included characters carry the position of the directive's '>'.
  int gt = static_cast<int>(doc.find("-->")) + 2;
  // 'a' keeps 0. Both included characters B and & take the offset of the directive's '>'. The 'c'
  // after it keeps its own offset, gt + 1.
  EXPECT_EQ(pos, (std::vector<int>{0, gt, gt, gt + 1}));
}

TEST(HtmlTokenizer, HostileInputStaysLinear) {
  // Huge unterminated tag, huge attribute, endless references: all finish.
  std::string huge = "<" + std::string(1 << 20, 'A');
  // A '<' followed by 2^20 letters and no '>' still yields one CommandSy and then EofSy.
  EXPECT_EQ(Kinds(huge), "CommandSy EofSy");
  std::string attr = "<IMG SRC=\"" + std::string(1 << 20, 'x');
  THtmlParser p;
  p.BeginTokens(attr);
  // An unterminated quoted value keeps all of the 2^20 bytes up to the end of the input.
  EXPECT_EQ(p.Attributes[0]->Name.size(), 1u << 20);
  std::string refs;
  for (int i = 0; i < 20000; ++i) refs += "&#1046;&x;";
  // Each repetition gives the one-byte cp1251 character for 1046 plus the unresolved "&x;" kept as
  // three bytes: 4 bytes each, 80000 in all.
  EXPECT_EQ(Text(refs).size(), 20000u * 4);
}
