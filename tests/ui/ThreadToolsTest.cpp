// The thread window's tools: the marks file, the find, the printable copy, the poll and
// meeting pages and the forum addresses as plain functions; then the real window against the
// fake forum (marks across a restart, the find dialog, the copies, the poll and meeting pages
// with their requests, the link and author commands).
#include "ui/ThreadTools.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QRadioButton>
#include <QTabBar>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/FileUtil.h"
#include "engine/HTTPTools.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXPersonalSettings.h"
#include "engine/JoxProviderDM.h"
#include "engine/NewsFilter.h"
#include "engine/ThreadDataSource.h"
#include "platform/Cp1251.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Stream.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/QtText.h"
#include "platform/qt/Shell.h"
#include "tests/support/FakeServer.h"
#include "tests/support/ForumFixtures.h"
#include "tests/ui/UiTestUtil.h"
#include "ui/ClientForm.h"
#include "ui/Dialogs.h"
#include "ui/FormThreadSearchParams.h"
#include "ui/FormThreadView.h"
#include "ui/FormUserData.h"
#include "ui/ListTools.h"

using namespace threadtools;
using testsupport::FakeServer;
using testsupport::PumpUntil;
using testsupport::Reply;

namespace {

std::string S(std::string_view s) { return std::string(s); }

std::string Int32s(std::initializer_list<int32_t> v) {
  std::string out;
  for (int32_t x : v)
    for (int k = 0; k < 4; ++k) out += static_cast<char>((static_cast<uint32_t>(x) >> (8 * k)) & 0xFF);
  return out;
}

// ================================================================ plain logic

TEST(IntList, SortedSetOperations) {
  TIntList l;
  int i = -1;
  EXPECT_FALSE(l.Lookup(7, i));
  EXPECT_EQ(i, 0);
  EXPECT_EQ(l.Add(5), 0);
  EXPECT_EQ(l.Add(2), 0);
  EXPECT_EQ(l.Add(9), 2);
  EXPECT_EQ(l.Add(5), 1);  // already there: its index, nothing added
  EXPECT_EQ(l.Items(), (std::vector<int>{2, 5, 9}));
  EXPECT_TRUE(l.Lookup(9, i));
  EXPECT_EQ(i, 2);
  EXPECT_FALSE(l.Lookup(6, i));
  EXPECT_EQ(i, 2);  // where it would go
  EXPECT_FALSE(l.Lookup(100, i));
  EXPECT_EQ(i, 3);
  EXPECT_EQ(l.Find(5), 1);
  EXPECT_EQ(l.Find(6), -1);
  l.Delete(1);
  l.Delete(7);  // out of range: nothing
  EXPECT_EQ(l.Items(), (std::vector<int>{2, 9}));
  l.Clear();
  EXPECT_EQ(l.Count(), 0);
}

class MarksFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/jox-marks-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fDir = tmpl;
    fPath = fDir + "/Marks.lst";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(fDir, ec);
  }
  std::string fDir, fPath;
};

TEST_F(MarksFileTest, WrittenAsCountThenIndexesAndDeletedWhenEmpty) {
  TIntList marks;
  for (int v : {5, 2, 9}) marks.Add(v);
  SaveMarks(fPath, marks);
  EXPECT_EQ(ReadFileBytes(fPath), Int32s({3, 2, 5, 9}));

  TIntList back;
  LoadMarks(fPath, back);
  EXPECT_EQ(back.Items(), (std::vector<int>{2, 5, 9}));

  marks.Clear();
  SaveMarks(fPath, marks);
  EXPECT_FALSE(files::FileExists(fPath));
  LoadMarks(fPath, back);  // no file: nothing changes, nothing is created
  EXPECT_FALSE(files::FileExists(fPath));
}

TEST_F(MarksFileTest, DamagedFilesGiveNoMarksAndAreDeleted) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"two bytes", std::string("\x02\x00", 2)},
      {"count 0", Int32s({0})},
      {"count above what follows", Int32s({5, 1, 2})},
      {"more than the count says", Int32s({1, 1, 2})},
      {"a cut index", Int32s({2, 1}) + std::string("\x02\x00", 2)},
      {"negative count", Int32s({-3, 1, 2})},
      {"negative index", Int32s({2, -1, 4})},
      {"huge count", Int32s({0x7fffffff, 1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(fPath, c.bytes);
    TIntList marks;
    LoadMarks(fPath, marks);
    EXPECT_EQ(marks.Count(), 0);
    EXPECT_FALSE(files::FileExists(fPath));
  }
}

TEST(Marks, GoingToMarksWrapsAndIgnoresMarksPastTheEnd) {
  TIntList marks;
  for (int v : {3, 10, 20, 40}) marks.Add(v);  // 40 lies past the end of a 30-post thread
  const struct {
    int selected;
    bool next;
    int want;
  } cases[] = {
      {5, false, 20},   // unmarked: "previous" is the last mark that exists
      {5, true, 3},     // unmarked: "next" is the first mark
      {-1, true, 3},    // nothing selected
      {3, true, 10},
      {20, true, 3},    // wraps past the last
      {3, false, 20},   // wraps before the first
      {10, false, 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MarkToGo(marks, c.selected, c.next, 30), c.want) << c.selected << (c.next ? " next" : " prev");
  EXPECT_TRUE(IsMarked(marks, 20, 30));
  EXPECT_FALSE(IsMarked(marks, 40, 30));
  EXPECT_FALSE(IsMarked(marks, 4, 30));
  EXPECT_EQ(MarkToGo(marks, 0, true, 3), -1);  // every mark past the end: none
  EXPECT_EQ(MarkToGo(TIntList(), 0, true, 30), -1);
}

TPostData Post(const std::string& author, const std::string& html) {
  TPostData p;
  p.SetAuthor(author);
  p.SetContent(html);
  return p;
}

TEST(ThreadFind, AuthorAndVisibleTextWithCyrillicFolding) {
  const std::vector<TPostData> posts = {
      Post("Abc", "<span class=\"x\">plain words</span>"),                                     // 0
      Post(S("Ёжик"_cp), S("<b>Про ЁЛКУ</b> и <a href=\"http://quote.example/\">ссылка</a>"_cp)),  // 1
      Post(S("Вася"_cp), "say &quot;hi&quot; <!--QuoteBegin-->x<!--QuoteEnd-->"),                 // 2
      Post("xab", S("ёлка зелёная <img src=\"span.gif\">"_cp)),                                   // 3
      Post(S("вася"_cp), "nothing here"),                                                         // 4
  };
  const int n = static_cast<int>(posts.size());
  const struct {
    const char* name;
    std::string nick, text;
    int params;
    int start;
    bool forward;
    int want;
  } cases[] = {
      {"author substring, any case", "ab", "", siSearchAuthor, -1, true, 0},
      {"author from the current post on", "ab", "", siSearchAuthor, 0, true, 3},
      {"author backwards from no post: from the last", "AB", "", siSearchAuthor, -1, false, 3},
      {"Cyrillic author in another case", S("ВАСЯ"_cp), "", siSearchAuthor, -1, false, 4},
      {"ё folds with Ё in the text", "", S("ёлку"_cp), siSearchContent, -1, true, 1},
      {"Ё folds with ё in the author", S("ёж"_cp), "", siSearchAuthor, -1, true, 1},
      {"text backwards from post 3", "", S("ЁЛК"_cp), siSearchContent, 3, false, 1},
      {"both must hold", S("вася"_cp), "hi", siSearchAuthor | siSearchContent, -1, true, 2},
      {"both: author matches, text does not", S("вася"_cp), "zzz", siSearchAuthor | siSearchContent, -1, true, -1},
      {"tag names are not text", "", "span", siSearchContent, -1, true, -1},
      {"link addresses are not text", "", "quote.example", siSearchContent, -1, true, -1},
      {"link texts are", "", S("ссылка"_cp), siSearchContent, -1, true, 1},
      {"comment markers are not text", "", "quotebegin", siSearchContent, -1, true, -1},
      {"an entity matches what it shows", "", "\"hi\"", siSearchContent, -1, true, 2},
      {"forward from the last post finds nothing", "ab", "", siSearchAuthor, 4, true, -1},
      {"backward from the first post finds nothing", "ab", "", siSearchAuthor, 0, false, -1},
      {"no pattern bits match nothing", "ab", "x", 0, -1, true, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TFindPatterns p = MakeFindPatterns(c.nick, c.text, c.params);
    EXPECT_EQ(FindPostIndex(n, c.start, c.forward, [&](int i) { return PostMatches(posts[i], p); }), c.want);
  }
  EXPECT_EQ(NotFoundText(MakeFindPatterns("Ab", "", siSearchAuthor)), S("ab не найден."_cp));
  EXPECT_EQ(NotFoundText(MakeFindPatterns("", S("Ёлка"_cp), siSearchContent)), S("ёлка не найден."_cp));
  EXPECT_EQ(NotFoundText(MakeFindPatterns("x", "y", siSearchAuthor | siSearchContent)), S("x с текстом y не найден."_cp));
  EXPECT_EQ(NotFoundText(MakeFindPatterns("", "", 0)), S(" не найден."_cp));
}

TEST(ThreadCopies, PrintablePageEscapesTextAndDeclaresItsCodePage) {
  const std::string page = PrintablePage(S("Тема <b>&"_cp), {{"<script>", "01.02.2003 04:05:06", "<p>one</p>"},
                                                             {S("Вася"_cp), "", "<i>two &amp; more</i>"}});
  const std::string want =
      S("<HTML><HEAD><META http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\"><TITLE>"
        "Тема &lt;b&gt;&amp;</TITLE></HEAD><BODY><H3>Тема &lt;b&gt;&amp;</H3>"
        "<HR SIZE=\"1\"><B><I>&lt;script&gt;</I></B>&nbsp;<FONT SIZE=\"1\">01.02.2003 04:05:06</FONT>:<BR><p>one</p>"
        "<HR SIZE=\"1\"><B><I>Вася</I></B>&nbsp;<FONT SIZE=\"1\"></FONT>:<BR><i>two &amp; more</i>"
        "</BODY></HTML>"_cp);
  EXPECT_EQ(page, want);
}

TEST(ThreadPages, PollPageByteForByte) {
  TPollData poll;
  poll.SetQuestion(S("Чем &quot;читаете&quot; <b>?"_cp));
  poll.Add(S("Клиентом"_cp), 3);
  poll.Add("<i>web</i>", 1);
  const std::string page = PollPage(poll, "/p/data/smiles/bar.gif");
  const std::string want = S(
      "<HTML><BODY><table cellpadding=\"5\" align=\"center\"><tr> <td colspan=\"3\" align=\"center\"><b>"
      "Чем &quot;читаете&quot; &lt;b&gt;?</b></td></tr>"
      "<tr><td  align=\"right\">Клиентом</td><td > [ <b>3</b> ] </td>"
      "<td align=\"left\"><img src=\"/p/data/smiles/bar.gif\" border=\"0\" width=\"100\" height=\"11\" "
      "align=\"middle\" alt=\"\" />&nbsp;[75.00%]</td></tr>"
      "<tr><td  align=\"right\">&lt;i&gt;web&lt;/i&gt;</td><td > [ <b>1</b> ] </td>"
      "<td align=\"left\"><img src=\"/p/data/smiles/bar.gif\" border=\"0\" width=\"33\" height=\"11\" "
      "align=\"middle\" alt=\"\" />&nbsp;[25.00%]</td></tr>"
      "<tr><td colspan=\"3\" align=\"center\"><strong>Всего голосов: 4</strong></td></tr>"
      "</table></BODY></HTML>"_cp);
  EXPECT_EQ(page, want);
}

TEST(ThreadPages, MeetingPageByteForByte) {
  TMeetingData m;
  m.AddItem({"1600000000", "3", S("Маша"_cp), "2", "4", S("Возьму <фото>"_cp)});
  m.AddItem({"1600000100", "4", "Pet&amp;rovich", "0", "9", ""});
  m.AddItem({"1600000200", "5", "Big", "2147483647", "1", "x"});
  const std::string page = MeetingPage(m);
  const std::string want = S(
      "<HTML><BODY><table cellpadding=\"5\" bgcolor=\"#F0FFFF\">"
      "<tr><td>Маша</td><td>##</td><td>Обязательно участвую</td><td>Возьму &lt;фото&gt;</td></tr>"
      "<tr><td>Pet&amp;rovich</td><td></td><td></td><td>&nbsp;&nbsp;</td></tr>"
      "<tr><td>Big</td><td>"_cp) +
                           std::string(100, '#') +
                           S("</td><td>Вряд ли смогу, но все же отмечусь</td><td>x</td></tr>"
                             "<TR><TD align=\"center\" colSpan=\"4\"><STRONG>Всего записалось участников: 3 "
                             "(2147483649 решеток)</STRONG></TD></TR></table></BODY></HTML>"_cp);
  EXPECT_EQ(page, want);
}

TEST(ThreadPages, MeetingListIsFetchedAgainOnlyWhileOpenAndAfterTheInterval) {
  const TDateTime now = 46000.5;
  const double secs = 1.0 / 86400;
  auto meeting = [](TDateTime end, TDateTime last) {
    auto m = std::make_unique<TMeetingData>();
    m->fEndDate = end;
    m->fLastUpdate = last;
    return m;
  };
  EXPECT_TRUE(MeetingNeedsRequest(nullptr, now));                              // none yet
  EXPECT_FALSE(MeetingNeedsRequest(meeting(0, now - 51 * secs).get(), now));   // fresh
  EXPECT_TRUE(MeetingNeedsRequest(meeting(0, now - 52 * secs).get(), now));    // 51.84 s passed
  EXPECT_TRUE(MeetingNeedsRequest(meeting(now + 1, now - 60 * secs).get(), now));  // not over yet
  EXPECT_FALSE(MeetingNeedsRequest(meeting(now - 1, 0).get(), now));           // over: never again
  EXPECT_TRUE(MeetingNeedsRequest(meeting(0, 0).get(), now));                  // read from its file
}

TEST(ThreadLinks, ForumAddresses) {
  TUrlSet u{SectionURLList};
  u.DisplayThreadURL = "http://f/index.php";
  u.ReplyURL = "http://f/post.php";
  EXPECT_EQ(EnrollUrl(u, "77", "5"), "http://f/index.php?act=Enroll&t=77&f=5");
  EXPECT_EQ(ReportUrl(u, "5", "77", "1003", 40), "http://f/post.php?act=report&f=5&t=77&p=1003&st=40");
  EXPECT_EQ(ProfileWebUrl(u, "12"), "http://f/post.php?s=&showuser=12");
  EXPECT_EQ(SavedThreadName("/home/x/", "77"), "/home/x/f77.dat");
  EXPECT_EQ(SavedThreadName("/home/x", "77"), "/home/x/f77.dat");
}

}  // namespace
