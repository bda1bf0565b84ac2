#include "engine/JOXParse.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/Cp1251.h"
#include "tests/support/ChunkedSource.h"
#include "tests/support/ForumMarkup.h"

namespace fs = std::filesystem;

namespace {

using testsupport::TChunkedSource;

std::string ReadAll(TAbstractTextSource& f) {
  std::string out;
  while (f.HasNext()) out += f.GetNextChar();
  return out;
}

// Every tag and the text before it, as "text|tag" items; the last item ends with the
// unfinished tag or nothing.
std::vector<std::string> Tokens(TAbstractTextSource& f) {
  std::vector<std::string> out;
  for (;;) {
    std::string buf, tag;
    ReadToNextTag(f, buf, tag);
    out.push_back(buf + "|" + tag);
    if (tag.empty() || tag.back() != '>') break;
  }
  return out;
}

}  // namespace

TEST(TextSource, PushBackIsReadFirstLatestFirst) {
  TStringTextSource f("xyz");
  EXPECT_EQ(f.GetNextChar(), 'x');
  f.PushBack("ab");
  f.PushBack("c");
  EXPECT_EQ(f.GetNextChar(), 'c');
  EXPECT_EQ(f.GetNextChar(), 'a');
  f.PushBack("12");  // inside a partly read push-back
  EXPECT_EQ(ReadAll(f), "12byz");
  EXPECT_FALSE(f.HasNext());
  EXPECT_EQ(f.GetNextChar(), '\0');
  f.PushBack("");
  EXPECT_FALSE(f.HasNext());
  f.PushBack("q");
  EXPECT_EQ(ReadAll(f), "q");
}

TEST(TextSource, ManyPushBacksKeepTheirPlaces) {
  // Enough entries to move the stack's storage while some are half read.
  TStringTextSource f("END");
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    std::string s = "p" + std::to_string(i) + "-long-enough-to-leave-small-string-storage";
    f.PushBack(s);
    EXPECT_EQ(f.GetNextChar(), 'p');
    expected = s.substr(1) + expected;
  }
  EXPECT_EQ(ReadAll(f), expected + "END");
}

TEST(TextSource, FileSourceReadsAcrossChunksAndFailsOnMissingFile) {
  fs::path p = fs::temp_directory_path() / ("jox_textsrc_" + std::to_string(::getpid()));
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "<a>" + std::to_string(i) + "\r\n";
  std::ofstream(p, std::ios::binary) << text;
  {
    TFileTextSource f(p.string());
    std::string buf;
    ASSERT_TRUE(ReadToTag(f, "<zzz>", buf, true) == false);
    EXPECT_EQ(buf, text);
  }
  fs::remove(p);
  EXPECT_THROW(TFileTextSource(p.string()), EFOpenError);
}

TEST(TagReader, ReadToNextTagTable) {
  struct Case {
    std::string in;
    std::vector<std::string> tokens;
  } cases[] = {
      {"a<b<c>d", {"a<b|<c>", "d|"}},
      {"", {"|"}},
      {"plain", {"plain|"}},
      {"<br>", {"|<br>", "|"}},
      {"<<<x>", {"<<|<x>", "|"}},
      {"x<unfinished", {"x|<unfinished"}},
      {"x<un<fin", {"x<un|<fin"}},
      {std::string("<b\0r>t\0", 7), {"|<br>", std::string("t\0|", 3)}},
      {"a>b<i>", {"a>b|<i>", "|"}},
      {std::string("Привет<b>мир</b>"_cp), {std::string("Привет|<b>"_cp), std::string("мир|</b>"_cp), "|"}},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {1u, 2u, 3u, 1000u}) {
      TChunkedSource f(c.in, chunk);
      EXPECT_EQ(Tokens(f), c.tokens) << c.in << " chunk " << chunk;
    }
    TStringTextSource s(c.in);
    EXPECT_EQ(Tokens(s), c.tokens) << c.in;
  }
}

TEST(TagReader, ReadToNextTagAppendsToBufferAndSeesPushBack) {
  TStringTextSource f("d>tail");
  f.PushBack("<c");
  std::string buf = "keep:", tag;
  ReadToNextTag(f, buf, tag);
  EXPECT_EQ(buf, "keep:");
  EXPECT_EQ(tag, "<cd>");
}

TEST(TagReader, ReadToTagTable) {
  struct Case {
    std::string in, tag;
    bool ignoreOther;
    bool result;
    std::string buf, rest;
  } cases[] = {
      {"x<i>y</i><br>z", "<br>", true, true, "x<i>y</i>", "z"},
      {"x<i>y</i><br>z", "<br>", false, false, "x<i>", "y</i><br>z"},
      {"x<BR>y", "<br>", true, false, "x<BR>y", ""},
      {"a<|>b", "<|>", false, true, "a", "b"},
      {"abc", "<|>", false, false, "abc", ""},
      {"a<b", "<br>", true, false, "a<b", ""},
      {"<br attr>", "<br>", true, false, "<br attr>", ""},
      // NUL bytes inside tags are dropped on the way, outside tags kept.
      {std::string("a\0<b\0>c<br>d", 12), "<br>", true, true, std::string("a\0<b>c", 6), "d"},
      {"x<<br>y", "<br>", true, true, "x<", "y"},
      {"x<b<br>y", "<br>", false, true, "x<b", "y"},
      {"<b>x<|>", "<|>", false, false, "<b>", "x<|>"},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<TAbstractTextSource>> sources;
    sources.push_back(std::make_unique<TStringTextSource>(c.in));
    sources.push_back(TStringTextSource::View(c.in));
    for (std::size_t chunk : {1u, 2u, 5u}) sources.push_back(std::make_unique<TChunkedSource>(c.in, chunk));
    auto pushed = std::make_unique<TStringTextSource>(c.in.substr(c.in.size() / 2));
    pushed->PushBack(c.in.substr(0, c.in.size() / 2));
    sources.push_back(std::move(pushed));
    for (auto& f : sources) {
      std::string buf;
      EXPECT_EQ(ReadToTag(*f, c.tag, buf, c.ignoreOther), c.result) << c.in;
      EXPECT_EQ(buf, c.buf) << c.in;
      EXPECT_EQ(ReadAll(*f), c.rest) << c.in;
    }
  }
}

TEST(TagReader, ReadFieldToGivesTheSameFieldsAsExpectTag) {
  const std::string text = "12<|>ab<|>x<b>y<|><|>tail";
  std::vector<std::unique_ptr<TAbstractTextSource>> sources;
  sources.push_back(TStringTextSource::View(text));
  sources.push_back(std::make_unique<TChunkedSource>(text, 3));  // runs that do not stay: copied
  auto pushed = std::make_unique<TStringTextSource>(text.substr(5));
  pushed->PushBack(text.substr(0, 5));  // pushed-back text is freed once read: copied too
  sources.push_back(std::move(pushed));
  for (auto& f : sources) {
    TStringTextSource copy(text);
    for (int i = 0; i < 5; ++i) {
      std::string scratch, expected;
      std::string_view field;
      bool ok = ReadFieldTo(*f, "<|>", scratch, field);
      bool okExpected = ReadToTag(copy, "<|>", expected, false);
      EXPECT_EQ(ok, okExpected) << i;
      EXPECT_EQ(std::string(field), expected) << i;
    }
  }
}

TEST(TagReader, RecordReaderReadsWhatReadFieldToReads) {
  // Field lengths that cross every edge of the runs the reader scans, then odd bytes.
  std::string many;
  for (int len = 0; len < 140; ++len)
    many += std::string(static_cast<std::size_t>(len), 'a') + "<|>" + std::to_string(len) + "<|>x<br>";
  const std::string texts[] = {
      many,
      many + "1<|>2<b",
      "1<|>a<b<|>2<br>3<|>x<|<|>y<br>4<|><i>z<br>5<|>6<br>",
      std::string("1<|\0>2<br>3<|>4<b\0r>5<|>6<br", 28),
      "1<|>2<br><|><br><|><br>7",
      // After a record read the slow way the reader must not go on from where its own
      // search stopped.
      "a<b<|>c<br>d<|>e<br>f<|>g<br>",
      "",
  };
  const std::vector<std::vector<std::string_view>> tagLists = {
      {"<|>", "<|>", "<br>"}, {"<|>", "<br>"}, {"<|>", std::string_view("<b\0r>", 5)}};
  for (const auto& text : texts) {
    for (const auto& tags : tagLists) {
      auto make = [&](int kind) -> std::unique_ptr<TAbstractTextSource> {
        if (kind == 0) return TStringTextSource::View(text);
        if (kind == 1) return std::make_unique<TChunkedSource>(text, 7);
        auto pushed = std::make_unique<TStringTextSource>(text.substr(text.size() / 2));
        pushed->PushBack(text.substr(0, text.size() / 2));
        return pushed;
      };
      for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(testing::Message() << "source " << kind << ", " << tags.size() << " tags, text " << text.substr(0, 40));
        auto f = make(kind);
        TStringTextSource copy(text);
        TRecordReader rec(tags.size() == 3 ? TRecordReader{tags[0], tags[1], tags[2]} : TRecordReader{tags[0], tags[1]});
        for (int r = 0; r < 400; ++r) {
          bool ok = rec.Read(*f);
          bool okExpected = true;
          std::vector<std::string> expected;
          for (std::size_t i = 0; i < tags.size() && okExpected; ++i) {
            std::string scratch;
            std::string_view field;
            okExpected = ReadFieldTo(copy, tags[i], scratch, field);
            expected.emplace_back(field);
          }
          ASSERT_EQ(ok, okExpected) << r;
          if (!ok) break;
          for (std::size_t i = 0; i < tags.size(); ++i) ASSERT_EQ(rec.Field(i), expected[i]) << r << " " << i;
        }
        EXPECT_EQ(ReadAll(*f), ReadAll(copy));
      }
    }
  }
}

TEST(TagReader, ReadToTagExKeepsFirstTextApart) {
  struct Case {
    std::string in;
    bool ignoreOther, result;
    std::string buf, buf1;
  } cases[] = {
      {"head</x>", true, true, "head", ""},
      {"head<b>bold</b>tail</x>more", true, true, "head", "<b>bold</b>tail"},
      {"head<b>bold</b>", true, false, "head", "<b>bold</b>"},
      {"head<b>bold</x>", false, false, "head", "<b>"},
      {"head", true, false, "head", ""},
  };
  for (const auto& c : cases) {
    TStringTextSource f(c.in);
    std::string buf, buf1;
    EXPECT_EQ(ReadToTagEx(f, "</x>", buf, c.ignoreOther, buf1), c.result) << c.in;
    EXPECT_EQ(buf, c.buf) << c.in;
    EXPECT_EQ(buf1, c.buf1) << c.in;
  }
}

TEST(TagReader, TagIsTable) {
  struct Case {
    const char* tag;
    const char* pattern;
    bool is;
  } cases[] = {
      {"<img src=\"a.gif\">", "IMG", true}, {"<br/>", "br", false}, {"<br />", "br", true},
      {"<SPAN CLASS=x>", "span", true},     {"</span>", "/span", true}, {"</span>", "span", false},
      {"<>", "", true},                     {"<", "", true},        {"<p>", "pre", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TagIs(c.tag, c.pattern), c.is) << c.tag;
}

TEST(Entities, DecodingTable) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"&amp;&#65;&foo;", "&A&foo;"},
      {"&quot;&gt;&lt;&nbsp;&copy;", "\"><  (c)"},
      {"&NBSP;&Amp;", "  &"},
      // Code points above 255 take their cp1251 byte, or '?' when there is none.
      {"&#1081;", std::string("й"_cp)},
      {"&#1025;&#8470;&#8364;", std::string("Ё№€"_cp)},
      {"&#x439;&#X401;", std::string("йЁ"_cp)},
      {"&#20013;&#1114112;&#99999999999999;", "??&#99999999999999;"},  // a number longer than any stays text, as the viewer shows it
      // Below 256 too the number names the character a browser shows: Windows-1252 ones for
      // 128..159, Latin-1 ones above.
      {"&#233;&#252;", "??"},
      {"&#128;&#150;&#151;&#153;&#160;&#171;&#176;", std::string("€–—™"_cp) + "\xA0" + std::string("«°"_cp)},
      {"&#129;&#x80;", std::string("?€"_cp)},
      {"&#0;", "?"},
      // A lone '&' and bad numbers stay as they are.
      {"a & b", "a & b"},
      {"a &", "a &"},
      {"&;", "&;"},
      {"AT&T", "AT&T"},
      {"&#;&#x;&#12a;&#-5;", "&#;&#x;&#12a;&#-5;"},
      // A blank or tab ends an entity's name without being lost.
      {"x &lt y", "x < y"},
      {"&amp\tz", "&\tz"},
      {"&unknown z", "&unknown z"},
      {"no entities", "no entities"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HTMLString2Visible(c.in), c.out) << c.in;
}

// Titles and nicks read a reference where the viewer and the text to quote read it: a name or
// number ends at the first character that cannot belong to it, which stays text.
TEST(Entities, TitlesReadAReferenceWhereThePostsDo) {
  struct Case {
    std::string in, title, markup;
  } cases[] = {
      {"&lt=b &amp.x &gt,y", "<=b &.x >,y", "<=b &.x >,y"},
      {"&#65a; &#1081-", std::string("Aa; й-"_cp), std::string("Aa; й-"_cp)},
      {"&copy2024 &#12345678;", "&copy2024 &#12345678;", "&copy2024 &#12345678;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HTMLString2Visible(c.in), c.title) << c.in;
    EXPECT_EQ(HTMLString2Markup(c.in), c.markup) << c.in;
  }
}

TEST(Entities, MarkupKeepsReferencesOutsideTheCodePage) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"&#937; &#8776; &#128512; &#20013;&#25991;", "&#937; &#8776; &#128512; &#20013;&#25991;"},
      {"&#0937;", "&#937;"},
      {"&#8364;&#8470;&#8212;&#171;&#1105;&#1111; &amp;&lt;", std::string("€№—«ёї &<"_cp)},
      // Below 256 the characters a browser shows, as the viewer does: Latin-1 letters the code
      // page lacks as their references, the others (Windows-1252 ones for 128..159) as bytes.
      {"caf&#233; M&#252;ller se&#241;or stra&#223;e na&#239;ve &#161;&#176;",
       std::string("caf&#233; M&#252;ller se&#241;or stra&#223;e na&#239;ve &#161;°"_cp)},
      {"&#171;&#187;&#169; &#128;&#150;&#151;", std::string("«»© €–—"_cp)},
      {"a&#160;b", "a\xA0" "b"},
      {"&#129;&#55357;", "&#129;&#55357;"},  // no character to show: the thread's "?" stays a reference
      // Named ones as the viewer reads them, case and all.
      {"&eacute;&copy;&nbsp;&laquo;&hellip;&trade;&rsquo; &NBSP; &Amp; &nbsp &copy x",
       std::string("&#233;©"_cp) + "\xA0" + std::string("«...™' &NBSP; &Amp; "_cp) + "\xA0" + std::string(" © x"_cp)},
      // What the viewer shows as written stays text.
      {"&#x3A9; &#1; &#1114112; &#12345678; &unknown; &#;", "&#x3A9; &#38;#1; &#38;#1114112; &#12345678; &unknown; &#;"},
      {"&#9;&#10;", "&#9;&#10;"},  // the tab and the line break the thread did not show
      // A reference the text shows as it is: its '&' as "&#38;", beside the character it names.
      {"&#38;#128512;", "&#38;#128512;"},
      {"&amp;#937; &#937;&#38;#937;", "&#38;#937; &#937;&#38;#937;"},
      {"&amp;#65; &amp;&#35;38&#59;", "&#38;#65; &#38;#38;"},
      {"&amp;#233; &amp;#128; &amp;#160; &amp;#171;", "&#38;#233; &#38;#128; &#38;#160; &#38;#171;"},
      // Nothing that reads as a reference: the '&' stays.
      {"&amp;#x41; &amp;#12345678; &amp;#; &amp;#12 &amp;&#128512;;", "&#x41; &#12345678; &#; &#12 &&#128512;;"},
  };
  for (const auto& c : cases) EXPECT_EQ(HTMLString2Markup(c.in), c.out) << c.in;
}

// A character the forum's markup reads (a bracket, a line break, a character of a smiley code)
// stays a reference where it came as one, so the forum shows it as the thread did; written as
// itself it stays so. The same for the text the forum holds.
TEST(Entities, MarkupKeepsReferencesTheForumWouldReadAsMarkup) {
  struct Case {
    std::string smileyChars, in, markup, held;
  } cases[] = {
      {":)", "&#91;b&#93;X&#91;/b&#93; &#91;quote&#93;", "&#91;b&#93;X&#91;/b&#93; &#91;quote&#93;",
       "&#91;b&#93;X&#91;/b&#93; &#91;quote&#93;"},
      {":)", "&#58;) :&#41; &#058;&#41;", "&#58;) :&#41; &#58;&#41;", "&#58;) :&#41; &#058;&#41;"},
      {":)", "a&#10;b", "a&#10;b", "a&#10;b"},
      {":)", "&#129;&#141;&#143;&#144;&#157;", "&#129;&#141;&#143;&#144;&#157;", "&#129;&#141;&#143;&#144;&#157;"},
      // As the character: a name, a number without ';'.
      {":)'", "&rsquo;&#58&#9&#65;", "&#39;&#58;&#9;A", "&#39;&#58;&#9;&#65;"},
      // Characters that are no markup, and markup written as itself.
      {":)", "&#65;&#40; [b]x[/b] :) \r\n", "A( [b]x[/b] :) \r\n", "&#65;&#40; [b]x[/b] :) \r\n"},
      {"", "&#58;)", ":)", "&#58;)"},
      // Inside a bracket's tag every character is read: a letter there stays a reference.
      {"", "[COLOR=r&#69;d]x[/COLOR] &#69; [&#98;] [x&#98;[&#98;", "[COLOR=r&#69;d]x[/COLOR] E [&#98;] [xb[b",
       "[COLOR=r&#69;d]x[/COLOR] &#69; [&#98;] [x&#98;[&#98;"},
      // Shown as written: stays text; a '&' written "&#38;" leaves the rest text, which the forum
      // reads for smileys.
      {":)", "&#x5B; &amp;#91;", "&#x5B; &#38;#91;", "&#x5B; &#38;#91;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HTMLString2Markup(c.in, c.smileyChars), c.markup) << c.in;
    EXPECT_EQ(HTMLString2HeldMarkup(c.in, c.smileyChars), c.held) << c.in;
  }
  // There a character is a reference only where the forum reads markup: a ';' that begins a
  // smiley code.
  const fixtures::SampleSmileysInUse smileys;
  EXPECT_EQ(HTMLString2Markup("&#5;) &amp;#1;) &amp;#1;b", SmileyCodeChars()), "&#38;#5&#59;) &#38;#1&#59;) &#38;#1;b");
  EXPECT_EQ(HTMLString2HeldMarkup("&#5;) &amp;#1;)", SmileyCodeChars()), "&#5;) &#38;#1&#59;)");
}

// The text the forum holds: its decimal references stay as they came, whatever they show, and
// everything else reads as HTMLString2Markup reads it.
TEST(Entities, HeldMarkupKeepsEveryDecimalReference) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"caf&#233; &#171;&#128;&#160;&#0233;&#1; &#128512;", "caf&#233; &#171;&#128;&#160;&#0233;&#1; &#128512;"},
      {"&amp;#233; &#38;#233; &amp;&lt;&quot;", "&#38;#233; &#38;#233; &<\""},
      {"&eacute;&#x41;&#233", "&#233;&#x41;&#233;"},
      {"&#12345678; &amp;#1114112;", "&#12345678; &#38;#1114112;"},
  };
  for (const auto& c : cases) EXPECT_EQ(HTMLString2HeldMarkup(c.in), c.out) << c.in;
}

TEST(TextHelpers, NickToHTML) {
  EXPECT_EQ(NickToHTML("$a!"), "&#036;a&#33;");
  EXPECT_EQ(NickToHTML("O'Neil \"<&>\""), "O&#39;Neil &quot;&lt;&amp;&gt;&quot;");
  EXPECT_EQ(NickToHTML("Вася"_cp), "Вася"_cp);
}

TEST(TextHelpers, RemoveSQLSpan) {
  EXPECT_EQ(RemoveSQLSpan("a<SPAN STYLE=\"x\">b</span>c<b>d</b>"), "abc<b>d</b>");
  EXPECT_EQ(RemoveSQLSpan("1 < 2 <span>x"), "1 < 2 x");
  EXPECT_EQ(RemoveSQLSpan("<spank>"), "<spank>");
}

TEST(TextHelpers, ReplaceAllAndDoReplace) {
  struct Case {
    std::string in, find, repl, out;
  } cases[] = {
      {"a<br>b<br><br>", "<br>", "\r\n", "a\r\nb\r\n\r\n"},
      {"<b<br>r>", "<br>", "", ""},  // a replacement forming a new occurrence
      {"aab", "ab", "b", "b"},
      {"abc", "x", "y", "abc"},
      {"aa", "a", "aa", "aaaa"},  // would never end when searched again
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    ReplaceAll(s, c.find, c.repl);
    EXPECT_EQ(s, c.out) << c.in;
  }
  std::string s = "abcdef";
  DoReplace(s, 2, 4, "X");
  EXPECT_EQ(s, "aXef");
  DoReplace(s, 4, 100, "!");
  EXPECT_EQ(s, "aXe!");
  DoReplace(s, 1, 0, ">");
  EXPECT_EQ(s, ">aXe!");
}

TEST(TextHelpers, ExtractImagesFromPost) {
  std::vector<std::string> list;
  ExtractImagesFromPost(
      "x<img src=\"a.gif\" border=0><IMG class=q src='http://h/b.png'><b>"
      "<img alt=1><img src=\"unterminated></p><img src=\"c.jpg\">",
      list);
  EXPECT_EQ(list, (std::vector<std::string>{"a.gif", "http://h/b.png", "c.jpg"}));
}

TEST(TextHelpers, URLParams) {
  std::vector<std::string> list;
  ParseURLParams("http://h/index.php?showtopic=5&&view=findpost&p=7", list);
  EXPECT_EQ(list, (std::vector<std::string>{"showtopic=5", "", "view=findpost", "p=7"}));
  list.clear();
  ParseURLParams("http://h/index.php?noequals", list);
  EXPECT_TRUE(list.empty());
  ParseURLParams("a=1&b=2", list);
  EXPECT_EQ(list, (std::vector<std::string>{"a=1", "b=2"}));

  struct Case {
    const char* url;
    std::string t, p;
  } cases[] = {
      {"http://forum/t/123/p/456/", "123", "456"},
      {"http://forum/t/123/p/456?x=1", "123", "456"},
      {"http://forum/t/123/p/456", "123", "456"},
      {"http://forum/t/123", "", ""},
      {"http://forum/p/9", "", "9"},
      {"http://forum/index.php", "", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> l{"t=old"};
    ParseNewURLParams(c.url, l);
    EXPECT_EQ(ListValue(l, "t"), c.t.empty() && std::string(c.url).find("/t/") == std::string::npos ? "old" : c.t)
        << c.url;
    EXPECT_EQ(ListValue(l, "p"), c.p) << c.url;
  }
}

TEST(TextHelpers, StripSlashes) {
  EXPECT_EQ(StripSlashes("/home/user//"), "/home/user");
  EXPECT_EQ(StripSlashes("c:\\dir\\/"), "c:\\dir");
  EXPECT_EQ(StripSlashes("//\\"), "");
  EXPECT_EQ(StripSlashes(""), "");
  EXPECT_EQ(StripSlashes("a/b"), "a/b");
}

TEST(TextHelpers, ParseMetaData) {
  std::vector<std::string> list;
  EXPECT_TRUE(ParseMetaData(
      "<html><head><META HTTP-EQUIV=refresh CONTENT=\"2; URL=http://f/index.php?showtopic=77&View=New\">", list));
  EXPECT_EQ(list, (std::vector<std::string>{"showtopic=77", "view=new"}));
  list.clear();
  EXPECT_TRUE(ParseMetaData("<meta content='0;url=x.php?t=1'>", list));
  EXPECT_EQ(list, (std::vector<std::string>{"t=1"}));
  list.clear();
  EXPECT_FALSE(ParseMetaData("<html><body>no refresh</body></html>", list));
  EXPECT_TRUE(list.empty());
  // Another meta tag first, and "&amp;" between the parameters as an attribute has it.
  EXPECT_TRUE(ParseMetaData("<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"
                            "<meta http-equiv='refresh' content='2; url=http://f/index.php?act=ST&amp;f=5&amp;t=321'>",
                            list));
  EXPECT_EQ(list, (std::vector<std::string>{"act=st", "f=5", "t=321"}));
  list.clear();
  EXPECT_TRUE(ParseMetaData("<meta charset=windows-1251><body></body>", list));  // a meta, no address
  EXPECT_TRUE(list.empty());
}

TEST(TextHelpers, ParseMetaDataEndsTheAddressWithItsAttribute) {
  const struct {
    std::string tag;
    std::vector<std::string> want;
  } cases[] = {
      // A later attribute quoted with the other kind.
      {"<meta content=\"1; url=/index.php?showtopic=9\" name='x'>", {"showtopic=9"}},
      {"<meta content='1; url=/index.php?act=ST&amp;f=2&amp;t=9' name=\"x\">", {"act=st", "f=2", "t=9"}},
      {"<meta http-equiv=\"refresh\" content=\"0; url=/index.php?act=ST&f=2&t=9\" id='r'>",
       {"act=st", "f=2", "t=9"}},
      // An apostrophe inside a double-quoted value is part of it.
      {"<meta content=\"0; url=/x.php?t=9&n=it's\">", {"t=9", "n=it's"}},
      // Unquoted: the value ends at a blank or the end of the tag.
      {"<meta http-equiv=refresh content=0;url=/x.php?t=9>", {"t=9"}},
      {"<meta content=0;url=/x.php?t=9 name='x'>", {"t=9"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> list;
    EXPECT_TRUE(ParseMetaData("<html><head>" + c.tag + "</head></html>", list)) << c.tag;
    EXPECT_EQ(list, c.want) << c.tag;
  }
}

TEST(TextHelpers, PostVisibleTextIsWhatTheReaderSees) {
  struct Case {
    std::string html, visible;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"<b>bold</b> and <span style=\"color:red\">red</span>", "bold and red"},
      {"line<br>next<BR />last", "line next last"},
      {"<!--QuoteBegin-Вася+-->quote<!--QuoteEBegin-->text<!--QuoteEnd-->", "quotetext"},
      {"<a href=\"http://x/quote?span=1\">link text</a>", "link text"},
      {"<img src=\"smile.gif\" alt=\"a > b\">after", "after"},
      {"&quot;quoted&quot; &lt;tag&gt; &amp;", "\"quoted\" <tag> &"},
      {"a < b", "a < b"},
      {"<div>one</div><div>two</div>", "one two "},
      {"unclosed <!-- comment", "unclosed "},
      {"unclosed <b tag", "unclosed "},
      {"", ""},
      // White space as the page shows it: each run one blank, no-break spaces included.
      {"a&nbsp;b", "a b"},
      {"a&#160;b c&#xA0;d", "a b c d"},
      {"a\xA0" "b", "a b"},
      {"a\r\nb\nc", "a b c"},
      {"a  \t b", "a b"},
      {"a&nbsp;&nbsp; <br> \r\n b", "a b"},
      {"  lead and trail \r\n", " lead and trail "},
  };
  for (const auto& c : cases) EXPECT_EQ(PostVisibleText(c.html), c.visible) << c.html;
  for (const char* word : {"span", "quote", "href", "src"})
    EXPECT_EQ(PostVisibleText("<span class=quote><a href=x><img src=y></a></span>").find(word),
              std::string::npos);
}
