/*
 * Table-driven checks of the forum client's protocol layer. They cover the query builders that
 * turn a URL set and ids into request URLs, and the parsers that turn raw server replies into
 * thread records, post objects, polls, meetings, user data and private-message lists. Each parser
 * test feeds crafted replies, including cut-short, malformed and oversized ones, and compares one
 * flattened string per record, so a single wrong field shows as a differing row. Malformed input
 * either stops the scan quietly, keeping the records read so far, or throws EParseException or
 * EAbort with a fixed message. The last test feeds fixture-built replies back into the parsers to
 * keep the fake forum in step with them.
 */
#include "engine/JOXProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/Cp1251.h"
#include "tests/support/ForumFixtures.h"
#include "tests/support/TestUtil.h"

using namespace jox;

namespace {

using testsupport::S;

// Builds a URL set whose script fields are short fixed URLs, so each expected query below is a
// script URL followed only by what the builder adds.
TUrlSet TestUrls() {
  TUrlSet u("Test");
  u.Script1URL = "http://f/s1.php";
  u.Script2URL = "http://f/s2.php";
  u.Script3URL = "http://f/s3.php";
  u.ScriptPM = "http://f/pm.php";
  u.ScriptMeetingURL = "http://f/meet.php";
  u.Clt1Bk = "http://f/bk.php";
  u.AvatarURL = "http://f/av";
  return u;
}

}  // namespace

TEST(Queries, EveryExportScriptQuery) {
  TUrlSet u = TestUrls();
  struct Case {
    std::string got, want;
  } cases[] = {
      {ForumListQuery(u), "http://f/s2.php?forumlist=1"},
      {ThreadListQuery(u, "12"), "http://f/s2.php?forum=12&tlimit=100"},
      {WholeThreadQuery(u, "345"), "http://f/s2.php?thread=345&llimit=65530"},
      {PostContentQuery(u, "77", false), "http://f/s1.php?mpost=77&llimit=0"},
      {PostContentQuery(u, "77", true), "http://f/s1.php?mpost=77&llimit=65535"},
      {PostBlockQuery(u, "77", 30), "http://f/bk.php?mpost=77&backlimit=30"},
      {PollQuery(u, "345"), "http://f/s2.php?poll=345"},
      {MeetingQuery(u, "345"), "http://f/meet.php?thread=345"},
      {NewsQuery(u, ""), "http://f/s1.php"},
      {NewsQuery(u, "1700000000"), "http://f/s1.php?bluetime=1700000000&mlimit=500"},
      {UserProfileQuery(u, "Вася!"_cp), "http://f/s3.php?pa=finduser&user=%C2%E0%F1%FF%26%2333%3B"},
      {AvatarQuery(u, "a/b.gif"), "http://f/av/a/b.gif"},
      {AvatarQuery(u, "http://img/x.png"), "http://img/x.png"},
      {AvatarQuery(u, "https://img/x.png"), "https://img/x.png"},
      {AvatarQuery(u, "HTTPS://img/x.png"), "HTTPS://img/x.png"},
      {AvatarQuery(u, "httpsfoo.gif"), "http://f/av/httpsfoo.gif"},
      {PMFoldersQuery(u), "http://f/pm.php?myfolders=1"},
      {PMListQuery(u, 1), "http://f/pm.php?list=2"},
      {PMListQuery(u, 2), "http://f/pm.php?list=1"},
      {PMListQuery(u, 3), ""},
      {PMReadQuery(u, 4242), "http://f/pm.php?read=4242"},
      {PMMarkQuery(u, 4242, 3), "http://f/pm.php?mkread=4242&mark=3"},
  };
  // In the profile query the CP1251 bytes of the user name are percent-encoded, and the '!' goes
  // out as an encoded character reference rather than as itself.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The marker with a space before the phrase and text around the tag matches, while the tag alone
// with no space before the phrase does not. A meeting error needs a literal <error> tag, not the
// bare word.
TEST(Replies, NotFoundAndMeetingErrorMarkers) {
  EXPECT_TRUE(HasNotFoundMarker("x<font color=#FF0000> not found, sorry</font>y"));
  EXPECT_FALSE(HasNotFoundMarker("<font color=#FF0000>not found, sorry</font>"));
  EXPECT_TRUE(HasMeetingError("<hdr><error>"));
  EXPECT_FALSE(HasMeetingError("<hdr>error"));
}

// Each forum is flattened to "id=name" with entities decoded. The third field of a record is read
// but not reported. Records end with <br>, and earlier forums are kept when a later record breaks
// off.
TEST(Replies, ForumListTable) {
  struct Case {
    std::string reply;
    std::vector<std::string> forums;  // "id=name"
  } cases[] = {
      {S("<plist>1<|>Общий<|>x<br>2<|>A &amp; B<|><br></plist>"_cp), {S("1=Общий"_cp), "2=A & B"}},
      {"junk<b><plist></plist>", {}},
      {"<plist>1<|>A<|>x<br>2<|>B", {"1=A"}},           // cut short
      {"<plist>1<|>A<|>x<br>2<b>B<|>x<br>", {"1=A"}},    // a foreign tag ends the list
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& f : ParseListOfForums(c.reply)) got.push_back(f.forumID() + "=" + f.forumName());
    EXPECT_EQ(got, c.forums) << c.reply;
  }
  // A reply with no <plist> tag (empty, a different tag, or a truncated tag name) throws
  // EParseException with a fixed message instead of returning an empty list. Junk before <plist>
  // is tolerated, as the second case above shows.
  for (std::string bad : {"", "<list>1<|>A<|><br>", "<plis"}) {
    try {
      ParseListOfForums(bad);
      ADD_FAILURE() << bad;
    } catch (const EParseException& e) {
      EXPECT_STREQ(e.what(), "Unknown format of server reply");
    }
  }
}

// Rows flatten each field in record order, with the post count in place of the reply count; the
// eighth and tenth fields are skipped. The post count is the reply count plus one, so 41 gives 42
// and 0 gives 1. An empty or non-numeric count such as "abc" gives 0. The count saturates, so
// 2147483646 and 2147483647 both give 2147483647. Title and poster are entity-decoded. A
// description followed by a tag other than <br> discards its record.
TEST(Replies, ThreadListTable) {
  const std::string rec1 = S("10<|>Title &quot;1&quot;<|>1700000000<|>5<|>closed<|>41<|>Автор<|>x<|>Last &lt;3<|>y<|>Desc<br>"_cp);
  struct Case {
    std::string reply;
    std::vector<std::string> rows;  // id|title|stamp|poll|status|posts|creator|poster|descr
  } cases[] = {
      {"<plist>" + rec1 + "</plist>",
       {S("10|Title \"1\"|1700000000|5|closed|42|Автор|Last <3|Desc"_cp)}},
      // The description may end with "<|>" when "<br>" follows at once.
      {"<plist>11<|>T<|>1<|><|>link<|><|>c<|><|>p<|><|>d<|><br>12<|>U<|>2<|><|><|>abc<|>c<|><|>p<|><|><br>",
       {"11|T|1||link|0|c|p|d", "12|U|2|||0|c|p|"}},
      {"<plist>11<|>T<|>1<|><|><|>0<|>c<|><|>p<|><|>d<|>x<b><br>", {}},
      {"<plist>11<|>T<|>1<|><|><|>0<|>c<|><|>p<|><|>d<i><br>", {}},
      {"<plist>11<|>T<|>1<|><|><|>0<|>c<|><|>p<|><|>d<br>12<|>T<|>1<|><|>", {"11|T|1|||1|c|p|d"}},
      {"<plist>", {}},
      // The reply count at the top of the range: the post count stays there.
      {"<plist>13<|>T<|>1<|><|><|>2147483647<|>c<|><|>p<|><|>d<br>", {"13|T|1|||2147483647|c|p|d"}},
      {"<plist>13<|>T<|>1<|><|><|>2147483646<|>c<|><|>p<|><|>d<br>", {"13|T|1|||2147483647|c|p|d"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& r : ParseListOfThreads(c.reply))
      got.push_back(r.threadId + "|" + r.title + "|" + r.timeStamp + "|" + r.pollId + "|" + r.status + "|" +
                    std::to_string(r.numPosts) + "|" + r.creator + "|" + r.poster + "|" + r.description);
    EXPECT_EQ(got, c.rows) << c.reply;
  }
  // A list opened by a tag other than <plist> throws rather than yielding no threads.
  EXPECT_THROW(ParseListOfThreads("<list>" + rec1), EParseException);
}

// ApplyThreadListRecord overwrites status, post count and description on every call, so a closed
// thread reads open again and the old description becomes empty. "link" maps to moved and "closed"
// to closed; the empty string and any unknown word give open. The sequence alternates states, so a
// flag left over from the previous call would show.
TEST(Replies, ThreadListRecordTakesTheStatusOfEveryReply) {
  TThreadData t;
  t.SetClosed(true);
  t.SetDescription("old");
  TThreadListRecord r;
  r.threadId = "5";
  r.status = "open";
  r.numPosts = 3;
  // The server reopened the thread: it reads open again.
  ApplyThreadListRecord(r, t);
  EXPECT_EQ(t.ThreadStatus(), tsOpen);
  EXPECT_EQ(t.NumPosts(), 3);
  EXPECT_EQ(t.Description(), "");
  for (const auto& [status, want] : std::vector<std::pair<std::string, TThreadStatusType>>{
           {"link", tsMoved}, {"closed", tsClosed}, {"link", tsMoved}, {"", tsOpen}, {"closed", tsClosed}, {"x", tsOpen}}) {
    SCOPED_TRACE(status);
    r.status = status;
    ApplyThreadListRecord(r, t);
    EXPECT_EQ(t.ThreadStatus(), want);
  }
}

// Records carry id, author, author id, time stamp and attachment id. IntId is the id read as a
// number: "0101" gives 101, while "x", a leading "\r\n" and forty sevens, too many digits for the
// number type, give -1. The <pinfo> block sets forum and poll ids only when all its fields came. A
// tag other than <plist> placed before the list leaves the post list empty.
TEST(Replies, WholeThreadTable) {
  struct Case {
    std::string reply;
    bool hasInfo;
    std::string forumId, pollId;
    std::vector<std::string> posts;  // id|intid|author|authorid|stamp|attach
  } cases[] = {
      {S("<pinfo>t<|>7<|>3<|>x</pinfo><plist>100<|>Вася &amp; Co<|>55<|>1700000000<|><br>0101<|>b<|>56<|>1700000100<|>9<br></plist>"_cp),
       true, "7", "3", {S("100|100|Вася & Co|55|1700000000|"_cp), "0101|101|b|56|1700000100|9"}},
      {"<plist>1<|>a<|>2<|>3<|><br>", false, "", "", {"1|1|a|2|3|"}},
      {"text before<plist>1<|>a<|>2<|>3<|><br>", false, "", "", {"1|1|a|2|3|"}},
      {"<b><plist>1<|>a<|>2<|>3<|><br>", false, "", "", {}},
      {"<pinfo>t<|>7<|>3<|></pinfo><x><plist>1<|>a<|>2<|>3<|><br>", true, "7", "3", {}},
      {"<pinfo>t<|>7</pinfo><plist>1<|>a<|>2<|>3<|><br>", false, "", "", {}},
      {"<plist>1<|>a<|>2<|>3<|><br>2<|>b<|>2<|>3", false, "", "", {"1|1|a|2|3|"}},
      {"<plist>x<|>a<|>2<|>3<|><br>", false, "", "", {"x|-1|a|2|3|"}},
      {"", false, "", "", {}},
      // What the tag reader makes of odd bytes inside a record: a '<' that opens no tag is
      // text, NUL inside a tag is dropped, any other tag ends the list.
      {"<plist>1<|>a<b<|>2<|>3<|><br>2<|>x<|<|>>y<|>z>w<|><br>", false, "", "", {"1|1|a<b|2|3|", "2|2|x<||>y|z>w|"}},
      {std::string("<plist>1<|>a<|>2<|>3<|\0><br>4<|>b<|>5<|>6<|>7<b\0r>", 51), false, "", "", {"1|1|a|2|3|", "4|4|b|5|6|7"}},
      {"<plist>1<|>a<|>2<|>3<|><br>2<|><i>b<|>2<|>3<|><br>3<|>c<|>2<|>3<|><br>", false, "", "", {"1|1|a|2|3|"}},
      {"<plist>1<|>a<|>2<|>3<|><br>\r\n2<|>b<|>2<|>3<|><br>\n<|>c<|>2<|>3<|>4<br", false, "", "",
       {"1|1|a|2|3|", "\r\n2|-1|b|2|3|"}},
      // Fields longer than any run the reader takes in one step.
      {"<plist>" + std::string(40, '7') + "<|>" + std::string(100, 'n') + "&amp;<|>2<|>3<|>" + std::string(70, 'a') + "<br>",
       false, "", "", {std::string(40, '7') + "|-1|" + std::string(100, 'n') + "&|2|3|" + std::string(70, 'a')}},
      {"<plist>1<|>a<|>2<|>3<|>" + std::string(70, 'a') + "<b>", false, "", "", {}},
  };
  // List entries carry headers only, so each post is expected to start in the not-loaded state.
  for (const auto& c : cases) {
    TThreadContent r = ParseThreadContent(c.reply);
    EXPECT_EQ(r.hasInfo, c.hasInfo) << c.reply;
    EXPECT_EQ(r.forumId, c.forumId) << c.reply;
    EXPECT_EQ(r.pollId, c.pollId) << c.reply;
    std::vector<std::string> got;
    for (const auto& p : r.posts) {
      EXPECT_EQ(p->LoadState(), lsNotLoaded);
      got.push_back(p->PostID() + "|" + std::to_string(p->IntId()) + "|" + p->Author() + "|" + p->AuthorId() + "|" +
                    p->TimeStamp() + "|" + p->AttachID());
    }
    EXPECT_EQ(got, c.posts) << c.reply;
  }
}

// The summary joins the post id with each optional field, printing "-" when its has-flag is false,
// then the content as C:text and the attachment as A:id. The header's third and eighth fields are
// read but not reported, and the forum id is trimmed (" 5 " gives 5). An empty forum field leaves
// hasForumId false, yet an empty <posttext> still counts as content. Posts after <next> are read
// only with withFollowing; each shows id, author and the fifth field as time stamp.
TEST(Replies, PostContentTable) {
  const std::string hdr = S("<xpost><hdr>77<|>Re: &lt;тема&gt;<|>creator<|>12<|>1700000000<|> 5 <|>345<|>x<|>О &amp; чём</hdr>"_cp);
  const std::string body = "<posttext>Hello<br><b>world</b></posttext></xpost><replyid>0</replyid>";
  struct Case {
    std::string reply;
    bool withFollowing;
    std::string summary;  // flags and fields
    std::vector<std::string> following;
  } cases[] = {
      {hdr + body + "<attach>99</attach><next>78<|>a &amp; b<|>1<|>2<|>1700000100<br>79<|>c<|>1<|>2<|>1700000200<br>",
       true, S("77|Re: <тема>|12|1700000000|5|345|О & чём|C:Hello<br><b>world</b>|A:99"_cp),
       {"78|a & b|1700000100", "79|c|1700000200"}},
      // Without an attachment section the text read goes back and "<next>" is still found.
      {hdr + body + "<next>78<|>a<|>1<|>2<|>1700000100<br>", true,
       S("77|Re: <тема>|12|1700000000|5|345|О & чём|C:Hello<br><b>world</b>|-"_cp), {"78|a|1700000100"}},
      {hdr + body + "<attach>99</attach><next>78<|>a<|>1<|>2<|>1700000100<br>", false,
       S("77|Re: <тема>|12|1700000000|5|345|О & чём|C:Hello<br><b>world</b>|A:99"_cp), {}},
      // A text cut short is not taken.
      {hdr + "<posttext>Hello<br><b>wor", true, S("77|Re: <тема>|12|1700000000|5|345|О & чём|-|-"_cp), {}},
      // Header fields apply only when their separator came.
      // ... and a missing one shifts the rest: here the text is never reached.
      {"<xpost><hdr>77<|>T<|>c<|>12</hdr><posttext>x</posttext>", false, "77|T|-|-|-|-||-|-", {}},
      {"<xpost><hdr>77<|>T<|>c<|>12<|>1<|><|>3<|>x<|></hdr><posttext></posttext></xpost><replyid></replyid>", false,
       "77|T|12|1|-|3||C:|-", {}},
      {"plain error page", true, "no-xpost", {}},
      {"<xpost>77<|>", true, "no-xpost", {}},
  };
  for (const auto& c : cases) {
    TPostContentReply r = ParsePostContent(c.reply, c.withFollowing);
    std::string s;
    if (!r.hasXPost) {
      s = "no-xpost";
    } else {
      // Maps an absent field to "-" so that absent and empty stay distinguishable in the summary.
      auto opt = [](bool has, const std::string& v) { return has ? v : std::string("-"); };
      s = r.postId + "|" + opt(r.hasTitle, r.title) + "|" + opt(r.hasAuthorId, r.authorId) + "|" +
          opt(r.hasTimeStamp, r.timeStamp) + "|" + opt(r.hasForumId, r.forumId) + "|" +
          opt(r.hasThreadId, r.threadId) + "|" + (r.hasDescription ? r.description : "") + "|" +
          (r.hasContent ? "C:" + r.content : "-") + "|" + (r.hasAttach ? "A:" + r.attachId : "-");
    }
    EXPECT_EQ(s, c.summary) << c.reply;
    std::vector<std::string> got;
    for (const auto& p : r.following) got.push_back(p->PostID() + "|" + p->Author() + "|" + p->TimeStamp());
    EXPECT_EQ(got, c.following) << c.reply;
  }
}

// ApplyPostContent copies only fields whose has-flag is set. A cut text updates the title but
// leaves the attachment id and the not-loaded state, and the post becomes loaded only once a
// complete text arrives.
TEST(Replies, PostContentAppliesOnlyWhatCame) {
  TPostData post;
  post.SetPostID("77");
  post.SetTitle("old");
  post.SetAttachID("5");
  ApplyPostContent(ParsePostContent("<xpost><hdr>77<|>New<|>c<|>12</hdr><posttext>cut", false), post);
  EXPECT_EQ(post.Title(), "New");
  EXPECT_EQ(post.AttachID(), "5");
  EXPECT_EQ(post.LoadState(), lsNotLoaded);
  ApplyPostContent(ParsePostContent("<xpost><hdr>77<|>New<|>c<|>1<|>2<|>3<|>4<|>5<|></hdr><posttext>text</posttext>", false), post);
  EXPECT_EQ(post.Content(), "text");
  EXPECT_EQ(post.LoadState(), lsLoaded);
}

// rec builds a full record whose fields all carry the id, so a record landing in the wrong slot
// shows. Junk between <xpost> and the next record is passed over. A header broken by a foreign tag
// throws, but records already appended to out stay there. A record whose text is cut is still kept
// without content, and its empty last header field gives an empty description. Header fields six
// and seven are skipped.
TEST(Replies, PostBlockTable) {
  auto rec = [](const std::string& id, const std::string& text) {
    return "<xpost><hdr>" + id + "<|>T" + id + "<|>A &amp; " + id + "<|>u" + id + "<|>17<|>f<|>t<|>at" + id +
           "<|>D</hdr><posttext>" + text + "</posttext></xpost>";
  };
  struct Case {
    std::string reply;
    std::vector<std::string> posts;  // id|title|author|authorId|stamp|attach|descr|content
    bool throws;
  } cases[] = {
      {rec("1", "one<br>") + rec("2", "two"),
       {"1|T1|A & 1|u1|17|at1|D|C:one<br>", "2|T2|A & 2|u2|17|at2|D|C:two"}, false},
      {rec("1", "a") + rec("9", "unknown") + rec("2", "b"), {"1|T1|A & 1|u1|17|at1|D|C:a", "2|T2|A & 2|u2|17|at2|D|C:b"},
       false},
      {"<xpost><x>" + rec("2", "b"), {"2|T2|A & 2|u2|17|at2|D|C:b"}, false},
      {rec("1", "a") + "<xpost><hdr>2<b>", {"1|T1|A & 1|u1|17|at1|D|C:a"}, true},
      {rec("1", "a") + "<xpost><hdr>2<|>T<|>A<|>u<|>17<|>f<|>t<|>a<|></hdr><posttext>cut",
       {"1|T1|A & 1|u1|17|at1|D|C:a", "2|T|A|u|17|a||-"}, false},
      {"nothing here", {}, false},
  };
  for (const auto& c : cases) {
    std::vector<TBlockPost> out;
    bool threw = false;
    try {
      // The filter rejects only id "9"; a rejected record is skipped and the scan goes on to the
      // next one.
      ParsePostBlock(c.reply, out, [](std::string_view id) { return id != "9"; });
    } catch (const EParseException&) {
      threw = true;
    }
    EXPECT_EQ(threw, c.throws) << c.reply;
    std::vector<std::string> got;
    for (const auto& b : out)
      got.push_back(b.postId + "|" + b.title + "|" + b.author + "|" + b.authorId + "|" + b.timeStamp + "|" +
                    b.attachId + "|" + b.description + "|" + (b.hasContent ? "C:" + b.content : "-"));
    EXPECT_EQ(got, c.posts) << c.reply;
  }
}

// Answers use the PHP serialize layout: an array of pairs, each a length-prefixed caption string
// and an integer vote count. The semicolon in "Maybe;" is read as text because its length 6 covers
// it. The field before the first separator may be empty but must be followed by one, so a reply
// starting straight with the question is rejected. Cut answers and an empty reply are rejected
// too.
TEST(Replies, PollTable) {
  const std::string answers = "a:2:{i:0;a:2:{i:0;s:3:\"Yes\";i:1;i:5;}i:1;a:2:{i:0;s:6:\"Maybe;\";i:1;i:0;}}";
  struct Case {
    std::string reply;
    bool parsed;
    std::string question;
    std::vector<std::pair<std::string, int>> items;
  } cases[] = {
      {S("poll<|>Как дела?<|>2<|>"_cp) + answers + "<|>", true, S("Как дела?"_cp), {{"Yes", 5}, {"Maybe;", 0}}},
      {"<|>Q &amp;<|>0<|><|>", true, "Q &amp;", {}},
      {"Q<|>2<|>" + answers + "<|>", false, "", {}},  // a missing leading separator
      {"x<|>Q<|>2<|>a:1:{i:0;a:2:{i:0;s:3:\"Yes\";i:1;i", false, "", {}},
      {"", false, "", {}},
  };
  for (const auto& c : cases) {
    // A null result means the reply was rejected; the question is kept as sent, with entities not
    // decoded.
    auto poll = ParsePollResult(c.reply);
    ASSERT_EQ(poll != nullptr, c.parsed) << c.reply;
    if (!poll) continue;
    EXPECT_EQ(poll->Question(), c.question);
    ASSERT_EQ(poll->ItemCount(), static_cast<int>(c.items.size()));
    for (int i = 0; i < poll->ItemCount(); ++i) {
      EXPECT_EQ(poll->Caption(i), c.items[static_cast<std::size_t>(i)].first);
      EXPECT_EQ(poll->NumVotes(i), c.items[static_cast<std::size_t>(i)].second);
    }
  }
  // Broken answer texts end the scan without looping.
  EXPECT_EQ(ParsePollAnswers("s:3:\"Yes"), (std::vector<std::pair<std::string, int>>{}));
  // A caption whose vote count is cut short is still kept, with 0 votes, while an unclosed caption
  // string yields nothing.
  EXPECT_EQ(ParsePollAnswers("s:3:\"Yes\";i:1"), (std::vector<std::pair<std::string, int>>{{"Yes", 0}}));
  // A length that is not a number yields no answers.
  EXPECT_EQ(ParsePollAnswers("s:s:s:"), (std::vector<std::pair<std::string, int>>{}));
}

// The header holds starter id, start time, a field not checked here and the member count. Each
// <item> holds a time, member id, name, grid count, assurance code and notes.
TEST(Replies, MeetingTable) {
  const std::string good =
      S("<hdr>5<|>1700000000<|>x<|>2</hdr><list><item>1700000100<|>6<|>Петя<|>2<|>4<|>Буду</item>"
        "<item>1700000200<|>7<|>Маша<|>x<|>0<|></item></list>"_cp);
  auto m = ParseMeetingData(good);
  EXPECT_EQ(m->fStarterId, "5");
  EXPECT_EQ(m->fStartDate, StrTimeStampToDateTime("1700000000"));
  EXPECT_EQ(m->fCount, 2);
  ASSERT_EQ(m->RecCount(), 2);
  EXPECT_EQ(m->Item(0).fMemberName, "Петя"_cp);
  EXPECT_EQ(m->Item(0).fNumGrids, 2);
  // Assurance code 4 is turned into a fixed phrase rather than kept as a number.
  EXPECT_EQ(m->Item(0).fAssurance, "Обязательно участвую"_cp);
  EXPECT_EQ(m->Item(0).fNotes, "Буду"_cp);
  // A grid count that is not a number, "x" in the second item, is read as 1.
  EXPECT_EQ(m->Item(1).fNumGrids, 1);
  // A reply with no <hdr> at all yields an empty meeting instead of an error, unlike a header that
  // is present but short.
  EXPECT_EQ(ParseMeetingData("no header at all")->RecCount(), 0);

  // Each malformed reply throws EAbort: too few header fields, a header with no closing tag, a
  // list tag other than <list>, and items with too few fields or cut short. Only the wrong list
  // tag gets its own message.
  struct Bad {
    std::string reply, message;
  } bad[] = {
      {"<hdr>5<|>1700000000</hdr>", "Parse error"},
      {"<hdr>5<|>1<|>x<|>2", "Parse error"},
      {"<hdr>5<|>1<|>x<|>2</hdr><items>", "Parse list error"},
      {"<hdr>5<|>1<|>x<|>2</hdr><list><item>1<|>2<|>3</item>", "Parse error"},
      {"<hdr>5<|>1<|>x<|>2</hdr><list><item>1<|>2<|>3<|>4<|>5<|>cut", "Parse error"},
  };
  for (const auto& b : bad) {
    try {
      ParseMeetingData(b.reply);
      ADD_FAILURE() << b.reply;
    } catch (const EAbort& e) {
      EXPECT_EQ(e.Message(), b.message) << b.reply;
    }
  }
}

// Rows join forum id, the callback's forum name, post id, thread id, title, author, time stamp,
// poll id and a state letter: M for "link", C for "closed", O otherwise. The sixth record field is
// read but not shown, and a record cut short is dropped. <bluetime> counts only after a <threads>
// section and only when its content, trimmed of spaces and line breaks, is all digits. Anything
// else, a tag included, leaves hasBlueTime false and blueTime empty.
TEST(Replies, NewsTable) {
  const std::string rec = S("3<|>100<|>30<|>Тема &amp; X<|>Вася<|>x<|>1700000000<|>4<|>closed<br>"_cp);
  struct Case {
    std::string reply;
    std::vector<std::string> items;  // forum|forumName|post|thread|title|author|stamp|poll|moved/closed
    bool hasBlueTime;
    std::string blueTime;
  } cases[] = {
      {"<threads>" + rec + "4<|>101<|>31<|>T<|>A<|><|>1<|><|>link<br></threads><bluetime>1700000500</bluetime>",
       {S("3|Forum 3|100|30|Тема & X|Вася|1700000000|4|C"_cp), "4|Forum 4|101|31|T|A|1||M"}, true, "1700000500"},
      {"<threads>" + rec + "4<|>101", {S("3|Forum 3|100|30|Тема & X|Вася|1700000000|4|C"_cp)}, false, ""},
      {"<bluetime>1</bluetime>", {}, false, ""},
      {"<threads></threads><bluetime> 1700000600\r\n</bluetime>", {}, true, "1700000600"},
      {"<threads></threads><bluetime>1&x=y</bluetime>", {}, false, ""},
      {"<threads></threads><bluetime>17<b></bluetime>", {}, false, ""},
  };
  for (const auto& c : cases) {
    // The forum name comes only from this callback, here "Forum " plus the id.
    TUpdateResult r = ParseUpdateResult(c.reply, [](std::string_view id) { return "Forum " + std::string(id); });
    std::vector<std::string> got;
    for (const auto& it : r.items)
      got.push_back(it->forum.forumID() + "|" + it->forum.forumName() + "|" + it->post.PostID() + "|" +
                    it->thread.ThreadID() + "|" + it->thread.Title() + "|" + it->post.Author() + "|" +
                    it->post.TimeStamp() + "|" + it->thread.PollId() + "|" +
                    (it->thread.Moved() ? "M" : it->thread.Closed() ? "C" : "O"));
    EXPECT_EQ(got, c.items) << c.reply;
    EXPECT_EQ(r.hasBlueTime, c.hasBlueTime) << c.reply;
    EXPECT_EQ(r.blueTime, c.blueTime) << c.reply;
  }
}

// Properties are name and value pairs split by <|> and ended by <br>; a <nl> inside a value
// becomes <br>. The avatar id loses its "upload:" prefix, and the registration date is kept as the
// given text.
TEST(Replies, UserProfileTable) {
  TUserData u(S("Вася"_cp));
  ParseUserData(u,
                "<plain>Город<|>Москва<br>О себе<|>строка 1<nl>строка 2<br><sf-userid>42</sf-userid>"
                "<sf-avatarid>upload:av-42.gif</sf-avatarid><jdat>01.02.2003</jdat>"_cp);
  EXPECT_EQ(u.PropValue("Город"_cp), "Москва"_cp);
  EXPECT_EQ(u.PropValue("О себе"_cp), "строка 1<br>строка 2"_cp);
  EXPECT_EQ(u.userID(), "42");
  EXPECT_EQ(u.AvatarID(), "av-42.gif");
  EXPECT_EQ(u.RegistrationDate(), "01.02.2003");

  // An empty reply changes nothing and does not throw, unlike a reply without the expected markup.
  TUserData same("x");
  ParseUserData(same, "");
  EXPECT_EQ(same.PropCount(), 0);

  TUserData v("y");
  try {
    // A page without the profile markup throws EAbort with a fixed not-found message.
    ParseUserData(v, "<html>no such user</html>");
    ADD_FAILURE();
  } catch (const EAbort& e) {
    EXPECT_EQ(e.Message(), "Не найден"_cp);
  }

  // A user id that is not a plain number names no file; the last pair needs input after it.
  TUserData w("z");
  ParseUserData(w, "<plain>a<|>1<br><sf-userid>../../x</sf-userid><sf-avatarid>http://i/a.gif</sf-avatarid>");
  EXPECT_EQ(w.PropValue("a"), "1");
  // The id "../../x" is rejected and leaves userID empty, while an avatar given as a full URL is
  // kept whole.
  EXPECT_EQ(w.userID(), "");
  EXPECT_EQ(w.AvatarID(), "http://i/a.gif");
  TUserData t("t");
  ParseUserData(t, "<plain>a<|>1<br>");
  EXPECT_EQ(t.PropCount(), 0);
}

// Folders are id:name items split by '|' inside <pm-folders>, and whitespace around the reply is
// ignored. Items with no colon, or nothing at all, are skipped. Only the first colon splits, so
// "3:a:b" gives the name "a:b". An opening tag with nothing after it gives no folders, but a reply
// without the tag throws EAbort.
TEST(Replies, PMFoldersTable) {
  using Folders = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(ParseFolders("  <pm-folders>1:Inbox|2:Sent</pm-folders>\r\n"), (Folders{{"1", "Inbox"}, {"2", "Sent"}}));
  EXPECT_EQ(ParseFolders("<pm-folders>1:Inbox|junk||3:a:b|</pm-folders>"), (Folders{{"1", "Inbox"}, {"3", "a:b"}}));
  EXPECT_EQ(ParseFolders("<pm-folders>"), Folders{});
  try {
    ParseFolders("<html>login first</html>");
    ADD_FAILURE();
  } catch (const EAbort& e) {
    EXPECT_EQ(e.Message(), "Wrong format of folder list.");
  }
}

// Rows print message id, date, subject, author id, author nick, recipient id, recipient nick and
// folder. An author id that is not a number becomes 0, but a non-numeric message id throws, as
// does a record cut short. In both cases rows read earlier stay in out. The return value tells
// whether <pm-list> was present and is checked only when nothing threw.
TEST(Replies, PMListTable) {
  const std::string m1 = S("<pm>11<|>1700000000<|>Привет &amp; пока<|>5<|>Вася<|>6<|>Петя<|>in</pm>"_cp);
  // The leading line break shows that whitespace between <pm> records is allowed.
  const std::string m2 = "\r\n<pm>12<|>1700000100<|>S<|>x<|>A<|>6<|>B<|>out</pm>";
  struct Case {
    std::string reply;
    bool hasList, throws;
    std::vector<std::string> rows;
  } cases[] = {
      {"<pm-list>" + m1 + m2 + "</pm-list>", true, false,
       {S("11|1700000000|Привет & пока|5|Вася|6|Петя|in"_cp), "12|1700000100|S|0|A|6|B|out"}},
      {"<pm-list>" + m1 + "<pm>13<|>1<|>", true, true, {S("11|1700000000|Привет & пока|5|Вася|6|Петя|in"_cp)}},
      {"<pm-list><pm>x1<|>1<|>2<|>3<|>4<|>5<|>6<|>7</pm>", true, true, {}},
      {"<pm-list>", true, false, {}},
      {"nothing", false, false, {}},
  };
  for (const auto& c : cases) {
    std::vector<TPMListRecord> out;
    bool has = false, threw = false;
    try {
      has = ParsePMList(c.reply, out);
    } catch (const EAbort& e) {
      threw = true;
      EXPECT_EQ(e.Message(), "Parse error");
    }
    EXPECT_EQ(threw, c.throws) << c.reply;
    if (!threw) {
      EXPECT_EQ(has, c.hasList) << c.reply;
    }
    std::vector<std::string> got;
    for (const auto& r : out)
      got.push_back(std::to_string(r.msgId) + "|" + r.date + "|" + r.subject + "|" + std::to_string(r.authorId) + "|" +
                    r.authorNick + "|" + std::to_string(r.toId) + "|" + r.toNick + "|" + r.folder);
    EXPECT_EQ(got, c.rows) << c.reply;
  }
}

// ParseMessage keeps the message id as text, leading zeros included, and turns each <br> in the
// body into CRLF. A reply without <xpost> yields no value. One that has <xpost> but a missing or
// short header, or a cut text, throws EAbort with a single message.
TEST(Replies, PMMessageTable) {
  auto m = ParseMessage("<xpost><hdr>0042<|>a<|>b<|>c<|>d</hdr><posttext>line 1<br>line 2</posttext></xpost>");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->msgId, "0042");
  EXPECT_EQ(m->text, "line 1\r\nline 2");
  EXPECT_FALSE(ParseMessage("<html>error</html>").has_value());
  for (std::string bad : {"<xpost>", "<xpost><hdr>1<|>a", "<xpost><hdr>1<|>a<|>b<|>c<|></hdr><posttext>cut"}) {
    try {
      ParseMessage(bad);
      ADD_FAILURE() << bad;
    } catch (const EAbort& e) {
      EXPECT_EQ(e.Message(), "Wrong message format");
    }
  }
}

// The fixture builders write what the parsers read, so the fake forum speaks the protocol.
TEST(Replies, FixtureBuildersRoundTrip) {
  using namespace fixtures;
  // Five posts whose titles, authors and texts hold markup characters, quotes and entities, so a
  // builder that failed to escape them, or a parser that failed to decode them, would change the
  // strings read back.
  std::vector<FxPost> posts;
  for (int i = 0; i < 5; ++i) {
    FxPost p;
    std::string n = std::to_string(i);
    p.id = std::to_string(100 + i);
    p.title = S("Тема <"_cp) + n + "> & \"q\"";
    p.author = S("Автор & "_cp) + n;
    p.authorId = std::to_string(i + 1);
    p.timeStamp = std::to_string(1700000000 + i);
    p.text = S("Текст <b>поста</b> &amp; "_cp) + n;
    posts.push_back(p);
  }
  // The forum id given to the builder is read back as forumId.
  TThreadContent tc = ParseThreadContent(WholeThreadReply("7", "", posts));
  ASSERT_EQ(tc.posts.size(), posts.size());
  EXPECT_EQ(tc.forumId, "7");
  EXPECT_EQ(tc.posts[2]->Author(), posts[2].author);

  std::vector<FxPost> after(posts.begin() + 2, posts.end());
  // posts[1] is the requested post and the three after it go out as following posts, read back
  // because withFollowing is true.
  TPostContentReply pc = ParsePostContent(PostContentReply(posts[1], "3", "7", "", &after), true);
  EXPECT_EQ(pc.title, posts[1].title);
  EXPECT_EQ(pc.content, posts[1].text);
  EXPECT_EQ(pc.following.size(), 3u);

  std::vector<TBlockPost> block;
  // No filter is passed here, and every record built is expected back.
  ParsePostBlock(PostBlockReply(posts), block);
  ASSERT_EQ(block.size(), posts.size());
  EXPECT_EQ(block[4].author, posts[4].author);
  EXPECT_EQ(block[4].content, posts[4].text);
}
