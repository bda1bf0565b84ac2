// The sample forum against the engine's own readers: what the program posts comes back as
// the markup it sent, the posting key the program computes is accepted, and what was
// written survives a restart.
#include <gtest/gtest.h>

#include "engine/HTTPUtil.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXMarkup.h"
#include "engine/JOXProtocol.h"
#include "engine/JOXSecure.h"
#include "engine/JOXTypes.h"
#include "engine/JoxProviderDM.h"
#include "platform/Cp1251.h"
#include "platform/Inet.h"
#include "platform/Rtl.h"
#include "platform/Stream.h"
#include "tests/support/ForumMarkup.h"
#include "tests/support/SampleForum.h"
#include "tests/support/SamplePictures.h"
#include "tests/support/TestUtil.h"

using testsupport::Reply;
using testsupport::Request;
using testsupport::S;
using testsupport::SampleForum;

namespace {

// Base address the renderer puts before each smiley's picture file; the next tests show ":)"
// becoming kSmileyUrl plus "smile.gif".
constexpr std::string_view kSmileyUrl = "http://forum.test/emo/";

// Renders the markup to HTML the way the sample forum shows a post, then reads that HTML back with
// the program's PostHTML2VBPost. A case passes when the markup comes back unchanged, or as the
// normalised form a case names.
std::string RoundTrip(std::string_view markup) {
  return PostHTML2VBPost(fixtures::RenderForumMarkup(markup, kSmileyUrl));
}

TEST(SampleForumMarkup, RenderingReadsBackAsTheMarkupSent) {
  struct Case {
    std::string markup, expected;  // expected empty: the markup itself
  };
  // Where a case gives an expected text, the reader normalises it: tag names take one fixed case
  // ([B] to [b], [size] to [SIZE]), a bare LF becomes CRLF, and [list=a] becomes [list=A].
  const Case cases[] = {
      {S("Просто текст, \"кавычки\" & <угловые> скобки, &amp; и <!-- комментарий -->"_cp), ""},
      {"[b]bold[/b] [i]italic[/i] [u]under[/u] [s]strike[/s]", ""},
      {S("[quote]цитата\r\nв две строки[/quote]\r\nответ"_cp), ""},
      {S("[quote][b]Маша[/b] написала: [quote]вложенная[/quote] :)[/quote]"_cp), ""},
      {"[code]if (a < b && c > d) x = \"[b]\"; :) [url]http://a.b[/url][/code]", ""},
      {S("[SPOILER]тайна[/SPOILER]"_cp), ""},
      {S("смайлики :) ;) :D и :cool: и :lol:"_cp), ""},
      {"[SIZE=4]big[/SIZE] [COLOR=red]red[/COLOR] [COLOR=#00FF00][SIZE=1]small[/SIZE][/COLOR]", ""},
      {S("[URL=http://example.com/a?b=1&c=2]ссылка :)[/URL]"_cp), ""},
      {"[url]http://example.com/x[/url]", "[URL]http://example.com/x[/URL]"},  // a bare link stays bare
      {"[IMG]http://example.com/p.png[/IMG]", ""},
      {"[EMAIL=a@b.ru]mail[/EMAIL]", ""},
      {"[list][*]one[*]two[/list]", ""},
      {"[list=1]\r\n[*]a\r\n[*]b\r\n[/list]", ""},
      {"[list=a][*]x[/list]", "[list=A][*]x[/list]"},
      {"[il]indented", ""},
      {"[B]x[/B] [Quote]q[/QUOTE] [size=2]s[/size]", "[b]x[/b] [quote]q[/quote] [SIZE=2]s[/SIZE]"},
      // What the forum does not take stays as typed.
      {"[b]open [foo] [/i] [size=9]x[/size] [url=javascript:alert(1)]x[/url] [img]file:///etc[/img] [*]", ""},
      {"line\nbreak", "line\r\nbreak"},
      // Entities typed as text stay text, also five no-break spaces in a row.
      {"&nbsp;&nbsp;&nbsp;&nbsp;&nbsp; &lt;b&gt;", ""},
      // A decimal reference is the character (as sent for one outside the code page), and one
      // the code page cannot hold comes back as its reference, so an edit sends it again.
      {S("€ № — «ёлка» ї &#937; &#8776; &#128512; &#20013;&#25991;"_cp), ""},
      {"&#39; &#1081; &#x3A9; &#12", S("' й &#x3A9; &#12"_cp)},
      // A reference written to be shown as it is comes back so, beside the character it names.
      {"&#38;#128512; &#128512; &#38;#937;&#937; &#38;#65; &#38;#38; &#38;", "&#38;#128512; &#128512; &#38;#937;&#937; &#38;#65; &#38;#38; &"},
      {"a:)b\t[b]:D[/b][COLOR=blue];)[/COLOR]", ""},
      {S("текст с пробелом в конце "_cp), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.markup);
    // An empty expected stands for the markup itself, so no case can expect an empty result.
    EXPECT_EQ(RoundTrip(c.markup), c.expected.empty() ? c.markup : c.expected);
  }
}

TEST(SampleForumMarkup, SmileysAreTheForumsPicturesBetweenItsMarkers) {
  // The opening marker carries the code as typed (":)" after "emo&"), and the picture address is
  // kSmileyUrl followed by the file name that also fills alt.
  const std::string html = fixtures::RenderForumMarkup("a :) b", kSmileyUrl);
  EXPECT_EQ(html, "a <!--emo&:)--><img src='http://forum.test/emo/smile.gif' border='0' "
                  "style='vertical-align:middle' alt='smile.gif' /><!--endemo--> b");
}

TEST(SampleForumMarkup, SmileyTableIsReadByTheProgram) {
  // The table is written to a file and read back through the program's own LoadSmileTable, with
  // "smiles\\" as the folder before each picture name.
  testsupport::TempDir dir("jox-smiles");
  const std::string file = dir.dir() + "smile.htm";
  WriteFileBytes(file, fixtures::SmileTableHtml("smiles\\"));
  auto dict = LoadSmileTable(file);
  // One entry per sample smiley, so a duplicate or a dropped row in the generated table shows up
  // here.
  ASSERT_EQ(dict->Count(), static_cast<int>(fixtures::SampleSmileys().size()));
  // Lookup goes from picture file to code, e.g. "wink.gif" to ";)".
  EXPECT_EQ(dict->FindByValue("wink.gif"), ";)");
  // Each sample picture must start with the "GIF89a" header bytes.
  for (const auto& s : fixtures::SampleSmileys()) EXPECT_EQ(fixtures::SmileyPicture(s.file).substr(0, 6), "GIF89a");
}

// ---------------------------------------------------------------- the forum's answers

class SampleForumTest : public ::testing::Test {
 protected:
  // The journal lives in fDir, so a second Start in the same test reads what the first one wrote.
  // This is how the tests below restart the forum.
  SampleForumTest() : fDir("jox-sample-forum") {}

  std::unique_ptr<SampleForum> Start() {
    // Each call builds a new forum over the same journal path. The old one must be gone first,
    // which is why the tests end it with a closing brace.
    return std::make_unique<SampleForum>("http://127.0.0.1:1", fDir.dir() + "forum.journal");
  }

  // The Cookie header is added only when there are cookies.
  static Request Get(std::string path, std::string query, const std::string& cookies = {}) {
    Request r;
    r.method = "GET";
    r.path = std::move(path);
    r.query = std::move(query);
    if (!cookies.empty()) r.headers.emplace_back("Cookie", cookies);
    return r;
  }

  // file: a file sent last as "FILE_UPLOAD", as the program sends an attachment.
  static Request Post(std::string path, const std::vector<std::pair<std::string, std::string>>& fields,
                      const std::string& cookies = {}, const std::string& file = {}) {
    // Fields go into the form in the order given, and the file, if any, goes last.
    TMultipartForm form;
    for (const auto& [name, value] : fields) form.Add(name, value);
    if (!file.empty()) form.AddFile("FILE_UPLOAD", file);
    std::string header = form.GetAdditionalHeader();
    Request r;
    r.method = "POST";
    r.path = std::move(path);
    r.headers.emplace_back("Content-Type", header.substr(header.find(':') + 1));
    r.headers.back().second.erase(0, r.headers.back().second.find_first_not_of(' '));
    if (!cookies.empty()) r.headers.emplace_back("Cookie", cookies);
    // The body is the finished multipart stream, so it must be taken after every field and the
    // file are added.
    r.body = form.GetCompletedStream().Data();
    return r;
  }

  // Logs in; returns the cookies as the program sends them back.
  static std::string LogIn(SampleForum& forum, const std::string& name) {
    // Any password is sent ("x"); the tests rely on any name logging in.
    Reply reply = forum.Answer(Post("/forum/login.php", {{"UserName", name}, {"PassWord", "x"}}));
    std::string cookies;
    // Each Set-Cookie value is cut at its first ';' to drop its attributes, and the values are
    // joined with "; ". For example, "member_id=6; path=/" and "pass_hash=h; path=/" give
    // "member_id=6; pass_hash=h".
    for (const auto& [h, v] : reply.headers)
      if (h == "Set-Cookie") cookies += (cookies.empty() ? "" : "; ") + v.substr(0, v.find(';'));
    return cookies;
  }

  // Asks the forum's finduser export for the URL-encoded nick and fills a TUserData with the
  // program's own parser. This is why the profile fields are checked as the program sees them.
  static TUserData Profile(SampleForum& forum, const std::string& nick) {
    TUserData user(nick);
    jox::ParseUserData(user, forum.Answer(Get("/forum/export/s3.php", "pa=finduser&user=" +
                                                                        TURLEncoder::EncodeString(nick))).body);
    return user;
  }

  // The key as the program computes it from the e-mail, the login's pass_hash and the profile.
  static std::string Key(SampleForum& forum, const std::string& nick, const std::string& cookies) {
    // The key is the md5 of three parts joined by '&': the forum's member e-mail, the pass_hash
    // cookie and the registration date from the profile. A wrong part gives a key the forum
    // refuses.
    std::string hash;
    inet::CookieValue(cookies, "pass_hash", hash);
    return md5(std::string(SampleForum::kMemberEmail) + "&" + hash + "&" + Profile(forum, nick).RegistrationDate());
  }

  static std::string PostMarkup(SampleForum& forum, const std::string& postId) {
    // llimit=0 asks for the single post. Its HTML is turned back into markup, so tests compare the
    // text the member typed.
    auto r = jox::ParsePostContent(forum.Answer(Get("/forum/export/s1.php", "mpost=" + postId + "&llimit=0")).body, false);
    return PostHTML2VBPost(r.content);
  }

  static std::string SendReply(SampleForum& forum, const std::string& cookies, const std::string& key,
                           const std::string& thread, const std::string& text) {
    // CODE 03 with t posts a reply to that thread; the raw page is returned for Accepted to judge.
    return forum.Answer(Post("/forum/index.php", {{"act", "Post"}, {"auth_key", key}, {"CODE", "03"}, {"t", thread},
                                                   {"Post", text}},
                             cookies))
        .body;
  }

  // Only a page that contains an empty body counts as accepted. Any other answer, such as an error
  // page, is a refusal.
  static bool Accepted(const std::string& page) { return page.find("<body></body>") != std::string::npos; }

  testsupport::TempDir fDir;
};

TEST_F(SampleForumTest, AnyNameLogsInWithAProfileAndTheComputedKeyPosts) {
  auto forum = Start();
  const std::string nick = S("Новый участник"_cp);
  const std::string cookies = LogIn(*forum, nick);
  // In a fresh journal a new name gets member_id=6, as Kolya does in the restart test.
  ASSERT_NE(cookies.find("member_id=6"), std::string::npos) << cookies;

  TUserData user = Profile(*forum, nick);
  EXPECT_EQ(user.PropValue("User title"), S("Новичок"_cp));
  EXPECT_EQ(user.PropValue("Total posts"), "0");
  // The registration date must be a decimal number above 1000000000. Key folds it in, so an empty
  // or zero date would change the key.
  EXPECT_GT(std::atol(user.RegistrationDate().c_str()), 1000000000L);

  // Another e-mail gives another key, which the forum refuses.
  EXPECT_FALSE(Accepted(SendReply(*forum, cookies, md5("x"), "101", "text")));
  // CRLF, a quote, a smiley, a size tag and a trailing space must all survive posting and reading
  // back.
  const std::string text = S("[quote]Цитата[/quote]\r\nОтвет :) [SIZE=3]крупно[/SIZE] "_cp);
  // The same cookies and thread as the refused attempt, so only the key differs.
  ASSERT_TRUE(Accepted(SendReply(*forum, cookies, Key(*forum, nick, cookies), "101", text)));

  // llimit=65530 asks for the whole thread. 51 posts means the 50 already there plus this reply,
  // so the refused attempt added nothing.
  auto thread = jox::ParseThreadContent(forum->Answer(Get("/forum/export/s2.php", "thread=101&llimit=65530")).body);
  ASSERT_EQ(thread.posts.size(), 51u);
  EXPECT_EQ(thread.posts.back()->Author(), nick);
  EXPECT_EQ(PostMarkup(*forum, thread.posts.back()->PostID()), text);
  // Total posts goes from 0 to 1: only the accepted reply counts.
  EXPECT_EQ(Profile(*forum, nick).PropValue("Total posts"), "1");
}

TEST_F(SampleForumTest, OnlyTheAuthorEditsAPost) {
  auto forum = Start();
  const std::string cookies = LogIn(*forum, "Petrovich");
  const std::string key = Key(*forum, "Petrovich", cookies);
  // CODE 09 on edit.php edits post p of thread 201 with the member's own key.
  auto edit = [&](const std::string& post, const std::string& text) {
    return forum->Answer(Post("/forum/edit.php", {{"act", "Post"}, {"auth_key", key}, {"CODE", "09"}, {"p", post},
                                                  {"t", "201"}, {"Post", text}},
                              cookies))
        .body;
  };
  EXPECT_FALSE(Accepted(edit("201002", "not mine")));  // the second post is another member's
  ASSERT_TRUE(Accepted(edit("201001", "[b]edited[/b] ")));
  // The trailing space of the edited text is kept.
  EXPECT_EQ(PostMarkup(*forum, "201001"), "[b]edited[/b] ");
}

TEST_F(SampleForumTest, WhatWasWrittenSurvivesARestart) {
  // Both are declared outside the block so they outlive the first forum. The cookies are reused
  // after the restart for the private-message lists.
  std::string cookies, postId;
  {
    auto forum = Start();
    cookies = LogIn(*forum, "Kolya");
    const std::string key = Key(*forum, "Kolya", cookies);
    ASSERT_TRUE(Accepted(SendReply(*forum, cookies, key, "201", "first [i]reply[/i]")));
    ASSERT_TRUE(Accepted(forum->Answer(Post("/forum/newtopic.php",
                                            {{"act", "Post"}, {"f", "2"}, {"auth_key", key}, {"CODE", "11"},
                                             {"TopicTitle", "New topic"}, {"TopicDesc", "about"}, {"pollq", "Q?"},
                                             {"PollAnswers", "A\r\nB"}, {"Post", "opening post"}},
                                            cookies))
                             .body));
    ASSERT_TRUE(Accepted(forum->Answer(Post("/forum/index.php",
                                            {{"act", "Msg"}, {"CODE", "04"}, {"entered_name", S("Маша"_cp)},
                                             {"msg_title", "hello"}, {"add_sent", "yes"}, {"Post", "pm\r\ntext"}},
                                            cookies))
                             .body));
    forum->Answer(Get("/forum/export/pm.php", "mkread=601&mark=1", cookies));  // Kolya's first message
  }
  // A new forum over the same journal file stands for the restart.
  auto forum = Start();
  // The same member, with the same cookies and registration date.
  EXPECT_NE(LogIn(*forum, "kolya").find("member_id=6"), std::string::npos);
  auto thread = jox::ParseThreadContent(forum->Answer(Get("/forum/export/s2.php", "thread=201")).body);
  ASSERT_FALSE(thread.posts.empty());
  EXPECT_EQ(PostMarkup(*forum, thread.posts.back()->PostID()), "first [i]reply[/i]");

  // The topic created before the restart is expected last in the forum's list. Its poll has one
  // answer per line of "A\r\nB", so two.
  auto topics = jox::ParseListOfThreads(forum->Answer(Get("/forum/export/s2.php", "forum=2&tlimit=100")).body);
  ASSERT_FALSE(topics.empty());
  auto poll = jox::ParsePollResult(forum->Answer(Get("/forum/export/s2.php", "poll=" + topics.back().threadId)).body);
  ASSERT_TRUE(poll);
  EXPECT_EQ(poll->ItemCount(), 2);

  std::vector<jox::TPMListRecord> all, unread;
  jox::ParsePMList(forum->Answer(Get("/forum/export/pm.php", "list=2", cookies)).body, all);
  jox::ParsePMList(forum->Answer(Get("/forum/export/pm.php", "list=1", cookies)).body, unread);
  int sent = 0;
  for (const auto& m : all) sent += m.folder == "sent";
  EXPECT_EQ(sent, 2);  // the seeded one and the one written
  EXPECT_EQ(unread.size(), 1u);  // two arrive unread; one was read
  // The last message in the full list is expected to be the one written; its CRLF must survive the
  // journal.
  auto msg = jox::ParseMessage(forum->Answer(Get("/forum/export/pm.php", "read=" + std::to_string(all.back().msgId),
                                                 cookies)).body);
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->text, "pm\r\ntext");
}

// A file sent with a reply, a new topic or an edit stays with its post across a restart: the
// post's replies name it, with its extension in lower case as the program expects of a
// picture, and it downloads from the attachment address as it was sent.
TEST_F(SampleForumTest, AttachmentsAreKeptShownAndDownloadable) {
  // The explicit size 21 is needed because the bytes hold a NUL, which would cut a C-string short.
  // The tab, CRLF and backslash test that the bytes survive the upload unchanged.
  const std::string photo("\xFF\xD8\xFF\xE0 a photo\0\t\r\n\\ end", 21);
  const std::string notes = S("Заметки к теме.\r\n"_cp);
  // The upper-case extension checks that the stored attachment id ends in lower case (".jpg").
  WriteFileBytes(fDir.dir() + "Photo.JPG", photo);
  WriteFileBytes(fDir.dir() + "notes.txt", notes);
  std::string cookies, key;
  std::string topicId;
  {
    auto forum = Start();
    cookies = LogIn(*forum, "Kolya");
    key = Key(*forum, "Kolya", cookies);
    const std::vector<std::pair<std::string, std::string>> reply = {
        {"act", "Post"}, {"auth_key", key}, {"MAX_FILE_SIZE", "102400"}, {"CODE", "03"}, {"t", "201"},
        {"Post", "with a photo "}};
    ASSERT_TRUE(Accepted(forum->Answer(Post("/forum/index.php", reply, cookies, fDir.dir() + "Photo.JPG")).body));
    // A file over the form's limit is refused, and nothing is posted.
    auto small = reply;
    // A limit of 4 bytes is smaller than the notes file, so the forum must refuse the reply.
    small[2].second = "4";
    EXPECT_FALSE(Accepted(forum->Answer(Post("/forum/index.php", small, cookies, fDir.dir() + "notes.txt")).body));
    // CODE 01 opens a new topic in forum 2 with the notes file attached.
    ASSERT_TRUE(Accepted(forum->Answer(Post("/forum/newtopic.php",
                                            {{"act", "Post"}, {"f", "2"}, {"auth_key", key}, {"MAX_FILE_SIZE", "51200"},
                                             {"CODE", "01"}, {"TopicTitle", "Notes"}, {"TopicDesc", ""},
                                             {"Post", "see the file "}},
                                            cookies, fDir.dir() + "notes.txt"))
                             .body));
    auto topics = jox::ParseListOfThreads(forum->Answer(Get("/forum/export/s2.php", "forum=2&tlimit=100")).body);
    ASSERT_FALSE(topics.empty());
    // Kept outside the block so the checks after the restart can find the new topic.
    topicId = topics.back().threadId;
  }
  auto forum = Start();
  struct Case {
    std::string thread, ext, bytes, type;
  };
  // One reply with a picture and one new topic with a text file, each checked after the restart.
  for (const Case& c : {Case{"201", ".jpg", photo, "image/jpeg"}, Case{topicId, ".txt", notes, "text/plain"}}) {
    SCOPED_TRACE(c.thread);
    auto thread = jox::ParseThreadContent(forum->Answer(Get("/forum/export/s2.php", "thread=" + c.thread)).body);
    ASSERT_FALSE(thread.posts.empty());
    const TPostData& post = *thread.posts.back();
    const std::string id = post.AttachID();
    ASSERT_GT(id.size(), c.ext.size());
    // The id must end in the expected extension, e.g. "...Photo.JPG" stored under an id ending
    // ".jpg".
    EXPECT_EQ(id.substr(id.size() - c.ext.size()), c.ext);
    auto text = jox::ParsePostContent(
        forum->Answer(Get("/forum/export/s1.php", "mpost=" + post.PostID() + "&llimit=0")).body, false);
    EXPECT_EQ(text.attachId, id);
    std::vector<jox::TBlockPost> block;
    jox::ParsePostBlock(forum->Answer(Get("/forum/export/block.php", "mpost=" + post.PostID() + "&backlimit=1")).body,
                        block);
    ASSERT_EQ(block.size(), 1u);
    EXPECT_EQ(block[0].attachId, id);
    Reply file = forum->Answer(Get("/forum/attach/" + id, ""));
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, c.bytes);
    std::string type;
    for (const auto& [h, v] : file.headers)
      if (h == "Content-Type") type = v;
    // rfind at position 0 tests for a prefix, so a suffix such as "; charset=..." after the type
    // still passes.
    EXPECT_EQ(type.rfind(c.type, 0), 0u) << type;
    // The forum's page of the thread links it.
    EXPECT_NE(forum->Answer(Get("/forum/index.php", "showtopic=" + c.thread)).body.find("/forum/attach/" + id),
              std::string::npos);
  }

  // An edit that drops the attachment, then one that brings a new file.
  auto thread = jox::ParseThreadContent(forum->Answer(Get("/forum/export/s2.php", "thread=201")).body);
  // Post and attachment ids of the reply with the photo, taken after the restart.
  const std::string postId = thread.posts.back()->PostID(), oldId = thread.posts.back()->AttachID();
  // editupload tells the forum what to do with the current attachment: "keep", "delete" or "new",
  // the last with a file.
  auto edit = [&](const std::string& upload, const std::string& file) {
    return Accepted(forum->Answer(Post("/forum/edit.php",
                                       {{"act", "Post"}, {"auth_key", key}, {"CODE", "09"}, {"p", postId}, {"t", "201"},
                                        {"Post", "edited "}, {"editupload", upload}},
                                       cookies, file))
                        .body);
  };
  auto attachOf = [&] {
    return jox::ParsePostContent(forum->Answer(Get("/forum/export/s1.php", "mpost=" + postId + "&llimit=0")).body, false)
        .attachId;
  };
  ASSERT_TRUE(edit("keep", ""));
  EXPECT_EQ(attachOf(), oldId);
  ASSERT_TRUE(edit("delete", ""));
  EXPECT_EQ(attachOf(), "");
  // Deleting the attachment also frees its download address.
  EXPECT_EQ(forum->Answer(Get("/forum/attach/" + oldId, "")).status, 404);
  ASSERT_TRUE(edit("new", fDir.dir() + "notes.txt"));
  const std::string newId = attachOf();
  // A new upload gets a new id rather than reusing the deleted one.
  EXPECT_NE(newId, oldId);
  EXPECT_EQ(forum->Answer(Get("/forum/attach/" + newId, "")).body, notes);
}

// A damaged line in the journal (a crash mid-write, an edit by hand) costs that line only.
TEST_F(SampleForumTest, ADamagedJournalLineIsDroppedAndTheRestKept) {
  {
    // Two replies give the journal enough lines for the damaged copy built below.
    auto forum = Start();
    const std::string cookies = LogIn(*forum, "Kolya");
    const std::string key = Key(*forum, "Kolya", cookies);
    ASSERT_TRUE(Accepted(SendReply(*forum, cookies, key, "201", "one")));
    ASSERT_TRUE(Accepted(SendReply(*forum, cookies, key, "201", "two")));
  }
  const std::string journal = fDir.dir() + "forum.journal";
  // The journal is read back as lines; empty lines are dropped when it is rebuilt.
  std::vector<std::string> lines = rtl::SplitLines(ReadFileBytes(journal));
  ASSERT_GE(lines.size(), 4u);
  std::string bytes;
  // The journal is rewritten with a junk record after its middle line. With 4 lines, the junk goes
  // after the line at index 2.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    bytes += lines[i] + "\n";
    if (i == lines.size() / 2) bytes += "post\tno such thread\x01\tbroken\n";
  }
  // The file ends with a record cut short and no newline, as a write interrupted mid-line leaves
  // it.
  WriteFileBytes(journal, bytes + "half a rec");
  auto forum = Start();
  auto thread = jox::ParseThreadContent(forum->Answer(Get("/forum/export/s2.php", "thread=201")).body);
  ASSERT_GE(thread.posts.size(), 2u);
  // Both replies must still be the last two posts of the thread, so only the junk and the cut-off
  // record were lost.
  EXPECT_EQ(PostMarkup(*forum, thread.posts[thread.posts.size() - 2]->PostID()), "one");
  EXPECT_EQ(PostMarkup(*forum, thread.posts.back()->PostID()), "two");
}

// The two meeting lists the thread window shows (threads 103 and 104); a thread without one
// answers with the error the program takes for "no meeting".
TEST_F(SampleForumTest, MeetingListsOfTwoThreadsAndNoneElsewhere) {
  auto forum = Start();
  // Thread 103 holds three names and thread 104 two; both come through the program's own
  // ParseMeetingData.
  auto ended = jox::ParseMeetingData(forum->Answer(Get("/forum/export/meeting.php", "thread=103")).body);
  auto open = jox::ParseMeetingData(forum->Answer(Get("/forum/export/meeting.php", "thread=104")).body);
  ASSERT_TRUE(ended && open);
  EXPECT_EQ(ended->RecCount(), 3);
  EXPECT_EQ(open->RecCount(), 2);
  EXPECT_EQ(ended->Item(0).fMemberName, S("Маша"_cp));
  // A thread without a meeting answers with an "<error>" element, not an empty list.
  EXPECT_NE(forum->Answer(Get("/forum/export/meeting.php", "thread=101")).body.find("<error>"), std::string::npos);
}

TEST_F(SampleForumTest, ProfilesCarryWhatThePostHeaderShows) {
  auto forum = Start();
  // Маша is a seeded member, so her profile exists without logging in.
  TUserData masha = Profile(*forum, S("Маша"_cp));
  EXPECT_EQ(masha.PropValue("Sex"), "female");
  EXPECT_EQ(masha.PropValue("User title"), S("Фотограф"_cp));
  EXPECT_NE(masha.PropValue("Total posts"), "");
  // Her registration date is a fixed value, so a key computed for her is the same on every run.
  EXPECT_EQ(masha.RegistrationDate(), "1262304000");
}

}  // namespace
