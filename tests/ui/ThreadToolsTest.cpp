// The thread window's tools: the marks file, the find, the printable copy, the poll and
// meeting pages and the forum addresses as plain functions; then the real window against the
// fake forum (marks across a restart, the find dialog, the copies, the poll and meeting pages
// with their requests, the link and author commands).
#include "ui/ThreadTools.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>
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
#include "engine/UserList.h"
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
#include "ui/FormForumView.h"
#include "ui/FormThreadView.h"
#include "ui/FormUserData.h"
#include "ui/ListTools.h"

using namespace threadtools;
using testsupport::FakeServer;
using testsupport::PumpTicks;
using testsupport::PumpUntil;
using testsupport::Reply;

namespace {

using testsupport::S;

// Packs each value as four bytes, lowest byte first, giving the exact bytes the marks file should
// hold; for example {3, -1} becomes 03 00 00 00 FF FF FF FF.
std::string Int32s(std::initializer_list<int32_t> v) {
  std::string out;
  for (int32_t x : v)
    for (int k = 0; k < 4; ++k) out += static_cast<char>((static_cast<uint32_t>(x) >> (8 * k)) & 0xFF);
  return out;
}

// ================================================================ plain logic

TEST(IntList, SortedSetOperations) {
  // TIntList keeps its values sorted and unique. Add returns the index the value ends up at, and
  // Lookup reports whether the value is present while setting i to its position, or to the
  // position it would take.
  TIntList l;
  int i = -1;
  EXPECT_FALSE(l.Lookup(7, i));
  // On an empty list the insertion point is 0.
  EXPECT_EQ(i, 0);
  EXPECT_EQ(l.Add(5), 0);
  // 2 sorts before 5, so it takes index 0 and moves 5 to index 1.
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

// Each test gets a fresh directory from mkdtemp, so no test sees another's marks file. TearDown
// passes an error_code so that a failed removal does not throw.
class MarksFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the template has to be a writable array rather than
    // a string literal.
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
  // The values go in unsorted, but the file holds the count and then the indexes in ascending
  // order: 5, 2, 9 is written as 3, 2, 5, 9.
  for (int v : {5, 2, 9}) marks.Add(v);
  SaveMarks(fPath, marks);
  EXPECT_EQ(ReadFileBytes(fPath), Int32s({3, 2, 5, 9}));

  TIntList back;
  LoadMarks(fPath, back);
  EXPECT_EQ(back.Items(), (std::vector<int>{2, 5, 9}));

  // Saving an empty list removes the file instead of writing a count of 0.
  marks.Clear();
  SaveMarks(fPath, marks);
  EXPECT_FALSE(files::FileExists(fPath));
  LoadMarks(fPath, back);  // no file: nothing changes, nothing is created
  EXPECT_FALSE(files::FileExists(fPath));
}

// A short or damaged file keeps every index that could be read; only a file without a list
// (no whole count, or a count of 0) is deleted.
TEST_F(MarksFileTest, DamagedFilesKeepWhatCouldBeRead) {
  // Each case gives the bytes on disk, the marks expected after loading, and whether the file
  // should still exist afterwards.
  const struct {
    const char* name;
    std::string bytes;
    std::vector<int> marks;
    bool kept;
  } cases[] = {
      {"two bytes", std::string("\x02\x00", 2), {}, false},
      {"count 0", Int32s({0}), {}, false},
      {"count 0 with indexes after it", Int32s({0, 1, 2}), {}, false},
      {"count above what follows", Int32s({5, 1, 2}), {1, 2}, true},
      {"more than the count says", Int32s({1, 1, 2}), {1}, true},
      {"a cut index", Int32s({2, 1}) + std::string("\x02\x00", 2), {1}, true},
      {"a count and nothing else", Int32s({3}), {}, true},
      {"negative count", Int32s({-3, 1, 2}), {}, true},
      {"a negative index", Int32s({3, -1, 4, 7}), {4, 7}, true},
      {"out of order, twice", Int32s({4, 9, 2, 9, 5}), {2, 5, 9}, true},
      {"huge count", Int32s({0x7fffffff, 1}), {1}, true},
  };
  // Each case writes the file again before loading, so a case that deleted it does not affect the
  // next one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(fPath, c.bytes);
    TIntList marks;
    LoadMarks(fPath, marks);
    EXPECT_EQ(marks.Items(), c.marks);
    EXPECT_EQ(files::FileExists(fPath), c.kept);
    if (c.kept) {
      EXPECT_EQ(ReadFileBytes(fPath), c.bytes);  // not rewritten by reading either
    }
  }
}

// MarkToGo takes the thread's post count and skips marks at or past it. It returns the index of
// the post to select, or -1 when no mark lies inside the thread.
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
  // For example, "next" from 20 in a 30-post thread skips the mark at 40 and wraps round to 3.
  for (const auto& c : cases)
    EXPECT_EQ(MarkToGo(marks, c.selected, c.next, 30), c.want) << c.selected << (c.next ? " next" : " prev");
  // IsMarked also checks the post count, so 40 is in the list but counts as unmarked in a 30-post
  // thread.
  EXPECT_TRUE(IsMarked(marks, 20, 30));
  EXPECT_FALSE(IsMarked(marks, 40, 30));
  EXPECT_FALSE(IsMarked(marks, 4, 30));
  // With a count of 3, even the mark at 3 is past the end, because the bound is exclusive.
  EXPECT_EQ(MarkToGo(marks, 0, true, 3), -1);  // every mark past the end: none
  EXPECT_EQ(MarkToGo(TIntList(), 0, true, 30), -1);
}

// Builds a post with only an author and HTML content, which is all PostMatches reads in these
// cases.
TPostData Post(const std::string& author, const std::string& html) {
  TPostData p;
  p.SetAuthor(author);
  p.SetContent(html);
  return p;
}

// In each case, params chooses which patterns apply (author, text or both). start is the current
// post, or -1 for none, and want is the index expected, or -1.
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
    // FindPostIndex only walks the indexes in the given direction, and the lambda decides whether
    // a post matches. Walking and matching can therefore be checked separately.
    EXPECT_EQ(FindPostIndex(n, c.start, c.forward, [&](int i) { return PostMatches(posts[i], p); }), c.want);
  }
  // A phrase the reader sees with one blank between its words, however the post spaces it.
  for (const char* html : {"two&nbsp;words", "two&#160;words", "two\r\nwords", "two  words", "two\xA0" "words",
                           "two<br>words", "<b>two</b>&nbsp; words"}) {
    for (const char* pattern : {"two words", "Two  Words", "two\xA0" "words"})
      EXPECT_TRUE(PostMatches(Post("x", html), MakeFindPatterns("", pattern, siSearchContent))) << html << " / " << pattern;
  }
  // Folding never adds a blank where the post has none.
  EXPECT_FALSE(PostMatches(Post("x", "twowords"), MakeFindPatterns("", "two words", siSearchContent)));
  // The message shows the pattern folded to lower case: "Ab" appears as "ab".
  EXPECT_EQ(NotFoundText(MakeFindPatterns("Ab", "", siSearchAuthor)), S("ab не найден."_cp));
  EXPECT_EQ(NotFoundText(MakeFindPatterns("", S("Ёлка"_cp), siSearchContent)), S("ёлка не найден."_cp));
  EXPECT_EQ(NotFoundText(MakeFindPatterns("x", "y", siSearchAuthor | siSearchContent)), S("x с текстом y не найден."_cp));
  // With no pattern bits the message is only the suffix, with its leading space.
  EXPECT_EQ(NotFoundText(MakeFindPatterns("", "", 0)), S(" не найден."_cp));
}

// The dialog offers the last patterns; typing a new one replaces them instead of being
// appended to them.
TEST(ThreadFind, TheOfferedPatternsAreSelectedSoThatTypingReplacesThem) {
  // The presets go in through SetPattern and SetNick. After typing, each field holds only what was
  // typed, which shows the preset text was selected and then replaced.
  TThreadSearchParamsForm dlg(nullptr);
  dlg.SetPattern(S("ёлки"_cp));
  dlg.SetNick("Petrovich");
  QTest::keyClicks(dlg.edtPattern, "quote");
  QTest::keyClicks(dlg.edtNick, "Ann");
  EXPECT_EQ(dlg.Pattern(), "quote");
  EXPECT_EQ(dlg.Nick(), "Ann");
}

// The title and the author names are escaped, and the time is inserted as given. Each post's HTML
// is copied unchanged, so "&amp;" in a post stays as it is and is not escaped a second time.
TEST(ThreadCopies, PrintablePageEscapesTextAndDeclaresItsCodePage) {
  const std::string page = PrintablePage(S("Тема <b>&"_cp), {{"<script>", "01.02.2003 04:05:06", "<p>one</p>"},
                                                             {S("Вася"_cp), "", "<i>two &amp; more</i>"}});
  const std::string want =
      S("<HTML><HEAD><META http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\"><TITLE>"
        "Тема &lt;b&gt;&amp;</TITLE></HEAD><BODY><H3>Тема &lt;b&gt;&amp;</H3>"
        "<HR SIZE=\"1\"><B><I>&lt;script&gt;</I></B>&nbsp;<FONT SIZE=\"1\">01.02.2003 04:05:06</FONT>:<BR><p>one</p>"
        "<HR SIZE=\"1\"><B><I>Вася</I></B>&nbsp;<FONT SIZE=\"1\"></FONT>:<BR><i>two &amp; more</i>"
        "</BODY></HTML>"_cp);
  // An empty time still gives an empty FONT element, so every post header has the same layout.
  EXPECT_EQ(page, want);
}

TEST(ThreadPages, PollPageByteForByte) {
  TPollData poll;
  // Existing &quot; entities in the question stay as they are, while its < and > are escaped.
  // Answer texts are escaped in full.
  poll.SetQuestion(S("Чем &quot;читаете&quot; <b>?"_cp));
  poll.Add(S("Клиентом"_cp), 3);
  poll.Add("<i>web</i>", 1);
  // Bar widths scale to the largest count, and percentages are shares of the total with two
  // decimals. With votes 3 and 1, the widths are 100 and 33 (1/3 of 100), and the percentages are
  // 75.00% and 25.00% of 4.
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
  // The fourth field is the number of '#' shown and the fifth chooses the status text. An unknown
  // status such as 9 gives an empty cell, and an empty comment gives two &nbsp;.
  m.AddItem({"1600000000", "3", S("Маша"_cp), "2", "4", S("Возьму <фото>"_cp)});
  m.AddItem({"1600000100", "4", "Pet&amp;rovich", "0", "9", ""});
  // A huge count is capped at 100 '#' in its row. The total is still summed without overflow: 2 +
  // 0 + 2147483647 = 2147483649.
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

// Times are day counts, so one second is 1/86400. The cases place the refetch interval between 51
// and 52 seconds.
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
  // An end date of 0 means no end is known, so only the time since the last update decides.
  EXPECT_FALSE(MeetingNeedsRequest(meeting(0, now - 51 * secs).get(), now));   // fresh
  EXPECT_TRUE(MeetingNeedsRequest(meeting(0, now - 52 * secs).get(), now));    // 51.84 s passed
  EXPECT_TRUE(MeetingNeedsRequest(meeting(now + 1, now - 60 * secs).get(), now));  // not over yet
  // A meeting whose end date has passed is never fetched again, even if it was never updated.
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
  // SavedThreadName adds the separator only when the folder lacks one, so both forms give the same
  // path.
  EXPECT_EQ(SavedThreadName("/home/x/", "77"), "/home/x/f77.dat");
  EXPECT_EQ(SavedThreadName("/home/x", "77"), "/home/x/f77.dat");
}

// ================================================================ the window

constexpr char kThread[] = "77";
constexpr char kForum[] = "5";
constexpr int kPosts = 12;

// Authors repeat every 7 posts, so posts 3 and 10 share "Автор 3" and author id 13. Ids are 1000 +
// n, and timestamps are a minute apart.
fixtures::FxPost MakePost(int n) {
  fixtures::FxPost p;
  p.id = std::to_string(1000 + n);
  p.title = S("Тема <про> всё"_cp);
  p.author = S("Автор "_cp) + std::to_string(n % 7);
  p.authorId = std::to_string(10 + n % 7);
  p.timeStamp = std::to_string(1600000000 + n * 60);
  p.text = S("<b>текст "_cp) + std::to_string(n) + "</b>";
  return p;
}

// Answers the find dialog as it opens, in order; a dialog nobody expected is cancelled and
// counted, so that a fault cannot hang the run.
class FindDialogScript {
 public:
  struct Answer {
    std::string nick, text;
    bool backward = false, fromCurrent = false, ok = true;
  };
  // A 10 ms timer looks for a modal find dialog that is still open. Dialogs that already have a
  // result are skipped, so one dialog is never answered twice while it is closing.
  FindDialogScript() {
    fTimer.setInterval(10);
    QObject::connect(&fTimer, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* f = qobject_cast<TThreadSearchParamsForm*>(w);
        if (!f || !f->IsModal() || f->ModalResult() != mrNone) continue;
        // The dialog's fields are recorded before they are overwritten, so tests can check which
        // patterns a dialog offered.
        presets.emplace_back(toCp(f->edtNick->text()), toCp(f->edtPattern->text()));
        if (fAnswers.empty()) {
          ++unexpected;
          f->SetModalResult(mrCancel);
          continue;
        }
        // Answers are used first in, first out, one per dialog opened.
        const Answer a = fAnswers.front();
        fAnswers.erase(fAnswers.begin());
        f->edtNick->setText(fromCp(a.nick));
        f->edtPattern->setText(fromCp(a.text));
        (a.backward ? f->rbBackward : f->rbForward)->setChecked(true);
        (a.fromCurrent ? f->rbFromCurrent : f->rbFromFirst)->setChecked(true);
        f->SetModalResult(a.ok ? mrOk : mrCancel);
      }
    });
    fTimer.start();
  }
  void Add(Answer a) { fAnswers.push_back(std::move(a)); }
  std::vector<std::pair<std::string, std::string>> presets;  // (nick, text) each dialog opened with
  int unexpected = 0;

 private:
  QTimer fTimer;
  std::vector<Answer> fAnswers;
};

class ThreadToolsWindowTest : public testsupport::WindowTest {
 protected:
  ThreadToolsWindowTest() : WindowTest("jox-threadtools") {}
  void SetUp() override {
    WindowTest::SetUp();
    // A static setting, so it holds for every thread window the tests open.
    TThreadViewForm::JobTimerInterval = 40;
    // URLs the window would open are recorded instead of launched; returning true reports success.
    shell::SetOpenerForTesting([this](const QUrl& u) {
      opened.push_back(toCp(u.toString()));
      return true;
    });
    for (int i = 0; i < kPosts; ++i) fPosts.push_back(MakePost(i));
    // The update from the last cached post brings nothing new.
    srv.Route("GET", "/s1.php", [this](const testsupport::Request&) {
      const std::vector<fixtures::FxPost> none;
      return Reply::Text(fixtures::PostContentReply(fPosts.back(), kThread, kForum, "Desc", &none));
    });
    srv.Route("GET", "/s2.php", "poll=77",
              Reply::Text(fixtures::PollReply(S("Чем читаете?"_cp), {{S("Клиентом"_cp), 3}, {S("Браузером"_cp), 1}})));
    // The meeting reply lists two people with counts 1 and 2. The window test expects their sum,
    // 3, in its total line.
    srv.Route("GET", "/meeting.php", "thread=77",
              Reply::Text(fixtures::MeetingReply("3", "1600000000",
                                                 {{"1600000100", "3", S("Маша"_cp), 1, 4, S("Возьму фото"_cp)},
                                                  {"1600000200", "4", "Petrovich", 2, 3, ""}})));
  }
  void TearDown() override {
    CloseForm();
    WindowTest::TearDown();
  }

  // The meeting, thread and reply addresses are set after UseForum, so all three point at the fake
  // server. Read-ahead is turned off so that opening a thread asks for nothing extra.
  TJOXProvider* Provider(bool offline) {
    TJOXProvider* p = GetGlobalProvider();
    const std::string base = srv.BaseUrl();
    UseForum(base);
    mainUrls.ScriptMeetingURL = base + "/meeting.php";
    mainUrls.DisplayThreadURL = base + "/index.php";
    mainUrls.ReplyURL = base + "/post.php";
    p->PersonalSettings().SetNeedReadAhead(false);
    if (offline) p->SetWorkOffline(true);
    return p;
  }

  // The thread's cache file with every post read.
  // Every post read but those listed in unread.
  void WriteCache(const std::string& pollId = {}, std::vector<int> unread = {}) {
    TThreadDataSource ds(kThread, nullptr);
    ds.SetForumID(kForum);
    ds.SetPollID(pollId);
    // Each post is added with only its id, and the rest is filled in through the pointer returned
    // by Post(i).
    for (std::size_t i = 0; i < fPosts.size(); ++i) {
      TPostData p;
      p.SetPostID(fPosts[i].id);
      ds.AddPostData(p);
      TPostData* q = ds.Post(static_cast<int>(i));
      q->SetAuthor(fPosts[i].author);
      q->SetAuthorId(fPosts[i].authorId);
      q->SetTitle(fPosts[i].title);
      q->SetTimeStamp(fPosts[i].timeStamp);
      q->SetContent(fPosts[i].text);
      // Posts listed in unread are left unread; for example, {3} keeps only post 3 unread.
      if (std::find(unread.begin(), unread.end(), static_cast<int>(i)) == unread.end()) q->MarkAsRead();
    }
    ds.SetIsModified(true);
    ds.SaveThread();
  }

  // Returns only after loading has finished and the data source is no longer busy, so tests can
  // act on the window at once.
  TThreadViewForm* Open(TJOXProvider* p) {
    fForm = new TThreadViewForm;
    fForm->resize(900, 600);
    fForm->show();
    fForm->Init(p->GetThreadDataSource(kThread), {});
    EXPECT_TRUE(PumpUntil([this] { return Idle(); }));
    return fForm;
  }
  void CloseForm() { testsupport::CloseAndWait(fForm); }
  bool Idle() const { return fForm && !fForm->IsLoading() && !fForm->DataSource()->IsBusy(); }

  int SecondImage(int index) { return RowData(index, Qt::UserRole + 1); }
  int StateImage(int index) { return RowData(index, Qt::UserRole); }
  // Converts a post index to its list row through the data set, because rows and post indexes can
  // differ. Role UserRole holds the read-state image and UserRole + 1 the mark image.
  int RowData(int index, int role) {
    const int row = fForm->DataSet()->RealIndexToSet(index);
    return fForm->ListView()->item(row)->data(role).toInt();
  }
  // The marks file lives in the thread's own folder, "th77" for thread 77.
  std::string MarksFile() const { return fDir + "th77/Marks.lst"; }
  std::vector<std::string> Targets() const {
    return srv.Targets();
  }

  FakeServer srv;
  std::vector<fixtures::FxPost> fPosts;
  std::vector<std::string> opened;
  // The clock that the poll test hands to the window through NowFn, so the test can move time
  // forward.
  TDateTime fNow = 0;
  // QPointer becomes null if the window is deleted, so Idle and CloseForm can tell when it is
  // gone.
  QPointer<TThreadViewForm> fForm;
};

TEST_F(ThreadToolsWindowTest, MarksSurviveReopeningAndARestart) {
  WriteCache();
  TThreadViewForm* f = Open(Provider(true));
  EXPECT_FALSE(f->MenuItem("idmNextMark")->isEnabled());
  for (int i : {5, 2, 9}) {
    // Selecting a post and triggering idmMarkPost toggles that post's mark.
    f->UpdateListToShow(i, true);
    f->MenuItem("idmMarkPost")->trigger();
  }
  // The file is rewritten on every toggle, so it already holds all three marks in ascending order.
  EXPECT_EQ(ReadFileBytes(MarksFile()), Int32s({3, 2, 5, 9}));
  EXPECT_EQ(SecondImage(5), itemMarked);
  EXPECT_EQ(SecondImage(4), itemNone);
  EXPECT_TRUE(f->MenuItem("idmNextMark")->isEnabled());

  // From the unmarked post 4 "previous" goes to the last mark, then round.
  f->UpdateListToShow(4, true);
  // Post 4 has no mark, so "previous" goes to the highest mark, 9.
  f->MenuItem("idmPrevMark")->trigger();
  EXPECT_EQ(f->SelPostIndex(), 9);
  // From 9, the last mark, "next" wraps round to 2.
  f->MenuItem("idmNextMark")->trigger();
  EXPECT_EQ(f->SelPostIndex(), 2);
  f->MenuItem("idmMarkPost")->trigger();  // unmark 2
  EXPECT_EQ(SecondImage(2), itemNone);
  EXPECT_EQ(ReadFileBytes(MarksFile()), Int32s({2, 5, 9}));

  // Closing the window and the program keeps them.
  CloseForm();
  // Freeing the global provider stands for a restart: the next Provider call builds a new one,
  // which reads the marks back from the file.
  FreeGlobalProvider();
  f = Open(Provider(true));
  EXPECT_EQ(f->MarkedList().Items(), (std::vector<int>{5, 9}));
  EXPECT_EQ(SecondImage(9), itemMarked);

  // Clearing all marks removes the file and turns off mark navigation.
  f->MenuItem("idmClearAllMarks")->trigger();
  EXPECT_FALSE(files::FileExists(MarksFile()));
  EXPECT_EQ(SecondImage(9), itemNone);
  EXPECT_FALSE(f->MenuItem("idmNextMark")->isEnabled());
}

TEST_F(ThreadToolsWindowTest, MarksOfALongerOlderThreadOrADamagedFileAreHarmless) {
  WriteCache();
  ForcePath(MarksFile());
  // The count of 3 is honoured, but 40 and 500 lie past the 12 posts, so 4 is the only mark that
  // counts.
  WriteFileBytes(MarksFile(), Int32s({3, 4, 40, 500}));  // the thread has 12 posts now
  TThreadViewForm* f = Open(Provider(true));
  EXPECT_TRUE(f->PostIsMarked(4));
  EXPECT_FALSE(f->PostIsMarked(40));
  f->UpdateListToShow(4, true);
  f->GoToMark(true);  // the only mark that exists: it stays there
  EXPECT_EQ(f->SelPostIndex(), 4);
  f->GoToMark(false);
  EXPECT_EQ(f->SelPostIndex(), 4);
  CloseForm();

  // A file cut short keeps the marks it still holds.
  const std::string cut = Int32s({3, 4, 7}) + std::string("\x02\x00", 2);
  WriteFileBytes(MarksFile(), cut);
  f = Open(Provider(true));
  EXPECT_EQ(f->MarkedList().Items(), (std::vector<int>{4, 7}));
  EXPECT_EQ(SecondImage(7), itemMarked);
  EXPECT_EQ(ReadFileBytes(MarksFile()), cut);
  CloseForm();

  // Two bytes hold no whole count, so loading deletes the file.
  WriteFileBytes(MarksFile(), std::string("\x01\x00", 2));
  f = Open(Provider(true));
  EXPECT_EQ(f->MarkedList().Count(), 0);
  EXPECT_FALSE(files::FileExists(MarksFile()));
}

TEST_F(ThreadToolsWindowTest, FindByAuthorAndTextForwardBackwardAndAgain) {
  WriteCache();
  dialogs::ScriptedDialogs dlg;
  FindDialogScript find;
  TThreadViewForm* f = Open(Provider(true));
  // The current post is 6, which matters only for searches that start from the current post.
  f->UpdateListToShow(6, true);

  // "Искать...": the author, from the first post.
  find.Add({S("автор 3"_cp), "", false, false, true});
  f->MenuItem("idmSearch")->trigger();
  EXPECT_EQ(f->SelPostIndex(), 3);
  EXPECT_EQ(_globalSearchNickStr, S("автор 3"_cp));
  // "Искать далее" goes on without asking.
  f->MenuItem("idmSearchNext")->trigger();
  EXPECT_EQ(f->SelPostIndex(), 10);
  // Nothing lies beyond 10, so the selection stays and a single message reports it.
  f->MenuItem("idmSearchNext")->trigger();
  EXPECT_EQ(f->SelPostIndex(), 10);
  ASSERT_EQ(dlg.Asked().size(), 1u);
  EXPECT_EQ(dlg.Last().text, S("автор 3 не найден."_cp));

  // A new find offers the last patterns; text backwards from the current post.
  f->UpdateListToShow(9, true);
  // Backward from post 9, "ТЕКСТ 4" matches post 4 only, since no post number starts with 4
  // between 5 and 8.
  find.Add({"", S("ТЕКСТ 4"_cp), true, true, true});
  f->MenuItem("idmSearch")->trigger();
  ASSERT_EQ(find.presets.size(), 2u);
  // The second dialog opened with the author from the first search.
  EXPECT_EQ(find.presets[1].first, S("автор 3"_cp));
  EXPECT_EQ(f->SelPostIndex(), 4);
  // Markup is not text.
  find.Add({"", "<b>", false, false, true});
  f->MenuItem("idmSearch")->trigger();
  EXPECT_EQ(f->SelPostIndex(), 4);
  EXPECT_EQ(dlg.Last().text, S("<b> не найден."_cp));

  // Cancel moves nothing and forgets the patterns: the next "Искать далее" asks again.
  find.Add({S("автор 1"_cp), "", false, false, false});
  f->MenuItem("idmSearch")->trigger();
  EXPECT_EQ(f->SelPostIndex(), 4);
  // The cancel cleared the patterns, so idmSearchNext opens the dialog again. Searching forward
  // from post 4, post 8 is the first whose author is "Автор 1" (8 % 7 = 1) and whose text is
  // "текст 8".
  find.Add({S("автор 1"_cp), S("текст 8"_cp), false, true, true});
  f->MenuItem("idmSearchNext")->trigger();
  EXPECT_EQ(f->SelPostIndex(), 8);
  // Five dialogs were opened: four by idmSearch and one by idmSearchNext.
  EXPECT_EQ(find.presets.size(), 5u);
  EXPECT_EQ(find.unexpected, 0);
}

TEST_F(ThreadToolsWindowTest, PrintableCopyAndACopyOfTheThreadThatOpensAgain) {
  fPosts[1].author = S("Вася <i>&"_cp);
  WriteCache();
  dialogs::ScriptedDialogs dlg;
  TThreadViewForm* f = Open(Provider(true));
  f->setWindowTitle(fromCp("Тема <про> всё"_cp));

  // Counts the .htm files in the test folder, so a cancelled save can be shown to write nothing.
  auto pages = [&] {
    int n = 0;
    for (const auto& e : files::ListDir(fDir)) n += e.name.find(".htm") != std::string::npos;
    return n;
  };
  dlg.AnswerSaveFile(false);
  f->MenuItem("idmForPrint")->trigger();
  EXPECT_EQ(dlg.Last().file.defaultExt, "htm");
  EXPECT_EQ(pages(), 0);  // cancelled: nothing written
  const std::string print = fDir + "print.htm";
  dlg.AnswerSaveFile(true, print);
  f->MenuItem("idmForPrint")->trigger();
  const std::string page = ReadFileBytes(print);
  EXPECT_NE(page.find("charset=windows-1251"), std::string::npos);
  EXPECT_NE(page.find(S("<TITLE>Тема &lt;про&gt; всё</TITLE>"_cp)), std::string::npos);
  // The author's markup and ampersand are escaped in the printable page.
  EXPECT_NE(page.find(S("<B><I>Вася &lt;i&gt;&amp;</I></B>"_cp)), std::string::npos);
  for (const auto& p : fPosts) EXPECT_NE(page.find(p.text), std::string::npos) << p.id;

  // The copy: the thread's own cache keeps its unsaved change.
  f->DataSource()->SetIsModified(true);
  const std::string folder = fDir + "copies";
  ASSERT_TRUE(files::ForceDirectories(folder));
  // Cancelling the folder choice writes no copy.
  dlg.AnswerFolder(false);
  f->MenuItem("idmSaveAs")->trigger();
  EXPECT_FALSE(files::FileExists(folder + "/f77.dat"));
  dlg.AnswerFolder(true, folder);
  dlg.AnswerMessage(dialogs::IDOK);
  f->MenuItem("idmSaveAs")->trigger();
  EXPECT_EQ(dlg.Last().text, S("Тема была успешно сохранена"_cp));
  EXPECT_EQ(dlg.Last().caption, "JOX Reader");
  EXPECT_EQ(dlg.Last().flags, dialogs::MB_OK | dialogs::MB_ICONINFORMATION);
  EXPECT_TRUE(f->DataSource()->IsModified());
  CloseForm();

  // The main window opens it, read-only, with every post.
  ClientHooks().IsOnline = [] { return false; };
  RegisterThreadView();
  TForumClientForm main({});
  main.show();
  ASSERT_TRUE(main.OpenSavedThread(folder + "/f77.dat"));
  auto* w = dynamic_cast<TThreadViewForm*>(main.ActiveChild());
  ASSERT_NE(w, nullptr);
  // The copy holds all 12 posts with their content.
  ASSERT_EQ(w->DataSource()->PostCount(), kPosts);
  for (int i = 0; i < kPosts; ++i) EXPECT_EQ(w->DataSource()->Post(i)->Content(), fPosts[i].text);
  EXPECT_TRUE(w->DataSource()->ReadOnly());
  // A copy names no thread of the forum: nothing to fetch or to copy again.
  for (const char* name : {"idmViewPoll", "idmViewMeeting", "idmSaveAs", "idmShotCutToTopic"})
    EXPECT_FALSE(w->MenuItem(name)->isEnabled()) << name;
  EXPECT_TRUE(w->MenuItem("idmForPrint")->isEnabled());
  main.CloseSilently();
  QCoreApplication::processEvents();
}

// "Родительский форум" opens the thread's forum in the main window; the item keeps its
// caption whether or not the forum's name is known.
TEST_F(ThreadToolsWindowTest, ParentForumOpensTheThreadsForum) {
  WriteCache();
  TJOXProvider* p = Provider(true);
  p->GetForumDataSource(kForum, true)->Data().SetForumName(S("Общий форум"_cp));
  ClientHooks().IsOnline = [] { return false; };
  RegisterThreadView();
  RegisterForumWindows();
  TForumClientForm main({});
  main.show();
  // Opens thread 77 through the main window, so the thread window is one of its children.
  main.DoOpenThread(nullptr, kThread, "", "", false);
  auto* w = dynamic_cast<TThreadViewForm*>(main.ActiveChild());
  ASSERT_NE(w, nullptr);
  // The enabled state is refreshed before it is read.
  w->UpdateMenuItems();
  QAction* parent = w->MenuItem("idmParentForum");
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(toCp(parent->text()), S("Родительский форум"_cp));
  ASSERT_TRUE(parent->isEnabled());
  // Offline, with no list of the forum's threads kept, the forum window says so.
  dialogs::ScriptedDialogs dlg;
  dlg.AnswerMessage(dialogs::IDOK);
  parent->trigger();
  // The forum window that opens is for the thread's forum, 5.
  EXPECT_EQ(main.OpenForumIds(), std::vector<std::string>{kForum});
  EXPECT_NE(dynamic_cast<IForumWindow*>(main.ActiveChild()), nullptr);
  main.CloseSilently();
  QCoreApplication::processEvents();
}

TEST_F(ThreadToolsWindowTest, PollAndMeetingPagesAndTheirRequests) {
  // The poll id is set so the thread has a poll, and post 3 stays unread for the check further
  // down.
  WriteCache("open", {3});
  TThreadDataSource* ds = nullptr;
  TJOXProvider* p = Provider(false);
  // An ended meeting kept in its file.
  {
    TMeetingData m;
    m.AddItem({"1600000100", "9", "Oldie", "1", "4", ""});
    // An end date one day in the past marks this meeting as over.
    m.fEndDate = Now() - 1;
    const std::string name = ExpandPathBase("data\\meeting\\m77.dat");
    ForcePath(name);
    m.Save(name);
  }
  // An alias for fNow. NowFn reads fNow, so moving now moves the window's clock.
  TDateTime& now = fNow;
  now = Now();
  TThreadViewForm::NowFn = [this] { return fNow; };
  TThreadViewForm* f = Open(p);
  ds = f->DataSource();
  EXPECT_TRUE(f->TabSwitch()->isVisible());  // the thread's poll is open
  // Requests made while opening are dropped, so only requests from the commands below are counted.
  srv.ClearRequests();

  ASSERT_TRUE(f->MenuItem("idmViewPoll")->isEnabled());
  f->MenuItem("idmViewPoll")->trigger();
  ASSERT_TRUE(PumpUntil([&] { return f->ShownPage().find(S("Чем читаете?"_cp)) != std::string::npos; }))
      << ::testing::PrintToString(Targets()) << f->ShownPage();
  EXPECT_EQ(Targets(), std::vector<std::string>{"/s2.php?poll=77"});
  EXPECT_EQ(f->TabSwitch()->currentIndex(), 1);
  EXPECT_EQ(toCp(f->TabSwitch()->tabText(1)), S("Результаты опроса"_cp));
  EXPECT_NE(f->ShownPage().find(S("Клиентом</td><td > [ <b>3</b> ]"_cp)), std::string::npos);
  EXPECT_NE(f->ShownPage().find(S("Всего голосов: 4"_cp)), std::string::npos);
  // The answer with the most votes, 3, gets the full width of 100.
  EXPECT_NE(f->ShownPage().find("bar.gif\" border=\"0\" width=\"100\""), std::string::npos);
  // Back to the post.
  f->TabSwitch()->setCurrentIndex(0);
  EXPECT_NE(f->ShownPage().find(S("текст 11"_cp)), std::string::npos);
  // An unread post chosen in the list while the poll shows: read, and its row says so.
  srv.ClearRequests();
  f->MenuItem("idmViewPoll")->trigger();
  ASSERT_TRUE(PumpUntil([&] { return srv.RequestCount() == 1 && Idle(); }));
  ASSERT_EQ(f->TabSwitch()->currentIndex(), 1);
  ASSERT_EQ(StateImage(3), itemUnread);
  // Choosing an unread post while the poll shows switches back to the post tab. It also marks the
  // post read and updates its row image.
  f->ListView()->setCurrentRow(f->DataSet()->RealIndexToSet(3));
  EXPECT_EQ(f->TabSwitch()->currentIndex(), 0);
  EXPECT_EQ(f->DataSource()->PostState(3), lsLoadedAndRead);
  EXPECT_EQ(StateImage(3), itemRead);

  // The ended meeting comes from its file and is never asked for.
  srv.ClearRequests();
  f->MenuItem("idmViewMeeting")->trigger();
  EXPECT_NE(f->ShownPage().find("<td>Oldie</td>"), std::string::npos);
  EXPECT_EQ(toCp(f->TabSwitch()->tabText(1)), S("Запись на митинг"_cp));
  EXPECT_TRUE(f->MenuItem("idmSubmitMeeting")->isEnabled());
  // Gives the window time to send a request, so the count of 0 shows that none was sent.
  PumpTicks(4);
  EXPECT_EQ(srv.RequestCount(), 0u);

  // An open one is asked for, then not again within the interval, then again after it.
  ds->MeetingData()->fEndDate = 0;
  f->MenuItem("idmViewMeeting")->trigger();
  ASSERT_TRUE(PumpUntil([&] { return f->ShownPage().find(S("Маша"_cp)) != std::string::npos; }));
  EXPECT_EQ(Targets(), std::vector<std::string>{"/meeting.php?thread=77"});
  // Petrovich's count of 2 gives "##". His empty comment gives two &nbsp;.
  EXPECT_NE(f->ShownPage().find(S("<td>Petrovich</td><td>##</td><td>Постараюсь участвовать</td><td>&nbsp;&nbsp;</td>"_cp)),
            std::string::npos);
  EXPECT_NE(f->ShownPage().find(S("Всего записалось участников: 2 (3 решеток)"_cp)), std::string::npos);
  // The clock is reset to the time of the fetch, so the next view falls within the interval and
  // sends no request.
  now = Now();
  f->MenuItem("idmViewMeeting")->trigger();
  PumpTicks(4);
  EXPECT_EQ(srv.RequestCount(), 1u);
  // 52 seconds later is past the interval, so the list is fetched a second time.
  now += 52.0 / 86400;
  f->MenuItem("idmViewMeeting")->trigger();
  ASSERT_TRUE(PumpUntil([&] { return srv.RequestCount() == 2; }));

  f->MenuItem("idmSubmitMeeting")->trigger();
  // Enrolling opens the forum's enroll address for thread 77 in forum 5.
  EXPECT_EQ(opened, std::vector<std::string>{srv.BaseUrl() + "/index.php?act=Enroll&t=77&f=5"});
}

TEST_F(ThreadToolsWindowTest, LinkAndAuthorCommands) {
  WriteCache();
  // The cache was written before this line, so it still holds the id. Only the data source change
  // further down removes it from the window.
  fPosts[4].authorId.clear();
  dialogs::ScriptedDialogs dlg;
  TThreadViewForm* f = Open(Provider(true));
  TNewsFilter& filter = GetGlobalProvider()->Filter();
  const std::string base = srv.BaseUrl();

  f->UpdateListToShow(3, true);
  // For post 3, whose author id is 13, these open the profile and report addresses. The report
  // names post id 1003.
  f->MenuItem("N16")->trigger();
  f->MenuItem("idpCallModerator")->trigger();
  EXPECT_EQ(opened, (std::vector<std::string>{base + "/post.php?s=&showuser=13",
                                             base + "/post.php?act=report&f=5&t=77&p=1003&st=0"}));
  // One command copies the thread's address to the clipboard; the next copies the post's address.
  f->MenuItem("idmShotCutToTopic")->trigger();
  EXPECT_EQ(toCp(QGuiApplication::clipboard()->text()), base + "/index.php?showtopic=77");
  f->MenuItem("idmCopyPostRef")->trigger();
  EXPECT_EQ(toCp(QGuiApplication::clipboard()->text()), base + "/t/77/p/1003");

  // An author without an id and without a record.
  f->DataSource()->Post(4)->SetAuthorId("");
  f->UpdateListToShow(4, true);
  opened.clear();
  f->MenuItem("N16")->trigger();
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(dlg.Last().text, S("Участник не найден"_cp));

  // Profile and private message go through their windows' hooks; without one the item is off.
  f->UpdateMenuItems();
  EXPECT_FALSE(f->MenuItem("idpPrivateMsg")->isEnabled());
  std::vector<std::string> calls;
  gWritePrivateMessageHook = [&](const std::string& nick, const std::string& title) {
    calls.push_back("pm " + nick + " / " + title);
  };
  ClientHooks().ShowUser = [&](const std::string& nick) { calls.push_back("profile " + nick); };
  f->UpdateMenuItems();
  ASSERT_TRUE(f->MenuItem("idpPrivateMsg")->isEnabled());
  f->MenuItem("idpPrivateMsg")->trigger();
  f->MenuItem("idpShowProfile")->trigger();
  // The thread's caption goes along as the message's subject.
  EXPECT_EQ(calls, (std::vector<std::string>{"pm " + fPosts[4].author + " / " + toCp(f->windowTitle()),
                                             "profile " + fPosts[4].author}));
  EXPECT_FALSE(f->windowTitle().isEmpty());
  // Refreshing the user creates a record for the author in the provider's user list.
  f->MenuItem("idpRefreshUser")->trigger();
  EXPECT_NE(GetGlobalProvider()->UserList().UserData(fPosts[4].author), nullptr);

  // The author's and the thread's favourite and ignore switches.
  f->MenuItem("idpAuthFavourite")->trigger();
  EXPECT_TRUE(filter.FavourUser(fPosts[4].author));
  // Ignoring the author also clears the favourite, so the two are mutually exclusive. The thread's
  // pair below works the same way, and its menu checks follow.
  f->MenuItem("idpAuthIgnore")->trigger();
  EXPECT_TRUE(filter.IgnoreUser(fPosts[4].author));
  EXPECT_FALSE(filter.FavourUser(fPosts[4].author));
  f->MenuItem("idmThreadFavour")->trigger();
  EXPECT_TRUE(filter.FavourThread(kThread));
  EXPECT_TRUE(f->MenuItem("idmThreadFavour")->isChecked());
  f->MenuItem("idmThreadIgnore")->trigger();
  EXPECT_TRUE(filter.IgnoreThread(kThread));
  EXPECT_FALSE(filter.FavourThread(kThread));
  EXPECT_FALSE(f->MenuItem("idmThreadFavour")->isChecked());
  EXPECT_TRUE(f->MenuItem("idmThreadIgnore")->isChecked());

  // Working offline the meeting list is not asked for.
  f->MenuItem("idmViewMeeting")->trigger();
  PumpTicks(3);
  EXPECT_EQ(srv.RequestCount(), 0u);
}

}  // namespace
