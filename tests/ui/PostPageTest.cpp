// The post page of the thread window: the page text, spoilers, the pictures fetched ahead,
// which picture sources may be read, and the viewer font in the ini file.
#include "ui/PostPage.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <string>
#include <vector>

#include "engine/JOXGlobals.h"
#include "engine/JOXMarkup.h"
#include "engine/JOXTypes.h"
#include "engine/UserList.h"
#include "platform/Cp1251.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Stream.h"
#include "platform/qt/QtText.h"
#include "platform/qt/Shell.h"
#include "tests/ui/UiTestUtil.h"
#include "ui/Dialogs.h"
#include "ui/HtmlMsgForm.h"
#include "ui/ImageLoader.h"
#include "viewer/HtmlBlocks.h"
#include "viewer/HtmlPane.h"
#include "viewer/ImgUtil.h"

namespace {

// Fixture for the page tests. Paths are built under fDir, which comes from the window test base
// named in the constructor.
class PostPageTest : public testsupport::WindowTest {
 protected:
  PostPageTest() : WindowTest("jox-postpage") {}
  // Each test starts from a default TimeZoneInfo, so the send time in a header comes out the same
  // on every machine. The stamp "1000000000" is read as seconds since the Unix epoch and shown in
  // UTC.
  void SetUp() override {
    WindowTest::SetUp();
    SetTimeZoneForTesting(TimeZoneInfo{});
  }

  // Post builds a received post with the fixed ID "77", which SavingAPicture's CurrentPostId
  // returns. An empty attach means no attachment. Passing an empty stamp lets a test check that
  // the date is left out.
  static TPostData Post(std::string title, std::string author, std::string content, std::string attach = {},
                        std::string stamp = "1000000000") {
    TPostData p;
    p.SetPostID("77");
    p.SetTitle(std::move(title));
    p.SetAuthor(std::move(author));
    p.SetTimeStamp(std::move(stamp));
    p.SetAttachID(std::move(attach));
    p.SetContent(std::move(content));
    return p;
  }

};

// Attachment base: the attachment ID is appended after a slash, so "55.jpg" becomes kBase +
// "/55.jpg".
constexpr std::string_view kBase = "http://forum.test/att";

// The whole page is compared in one piece. The header table holds the title in H4, the author in
// H3, then status, sex marker, post count and the small-font send time, and the content follows
// between P tags.
TEST_F(PostPageTest, WholePageOfAPlainPost) {
  TPostAuthorInfo author;
  author.Status = "Guru";
  author.Sex = seFemale;
  author.PostCount = "12";
  // Prefilled so the test shows that MakeHTMLStr replaces the caller's list rather than appending
  // to it.
  std::vector<std::string> spoilers{"stale"};
  const std::string page = MakeHTMLStr(Post("Hello", "Ann", "Text"), author, kBase, spoilers);
  const std::string expected(
      "<HTML><BODY>"
      "<TABLE border=\"0\" cellspacing=\"10\" cellpadding=\"0\" frame=\"below\">"
      "<TR><TD rowspan=\"3\"></TD><TD align=\"center\" colspan=\"2\"><H4>Hello</H4></TD></TR>"
      "<TR><TD><H3>Ann</H3><TD colspan=\"3\" align=\"left\">Статус: Guru</TD></TR>"
      "<TR valign=\"baseline\" align=\"left\"><TD>[Ж] </TD><TD>Сообщений: 12</TD><TD>Отправлено: "
      "<font size=\"1\">09.09.2001 01:46:40</font><p></TD></TR></TABLE>"
      "<P>Text<P></BODY></HTML>"_cp);
  EXPECT_EQ(page, expected);
  EXPECT_TRUE(spoilers.empty());  // the list is the page's own
}

// Table of avatar cases. An image appears only when avatars are on and the path is inside the
// program folder's avatar directory. The forum's noavatar.gif, paths outside the folder or
// climbing out with "..", and web addresses all leave the cell empty. Resizing adds height=90.
TEST_F(PostPageTest, HeaderPieces) {
  const std::string avatar = fDir + "profile/avatar/a.gif";
  struct Case {
    const char* name;
    std::string avatar;
    bool show, resize;
    std::string cell;  // the avatar cell's text
  } cases[] = {
      {"resized", avatar, true, true, "<img height=90 src=\"" + avatar + "\"> &nbsp;&nbsp;&nbsp;"},
      {"natural size", avatar, true, false, "<img src=\"" + avatar + "\"> &nbsp;&nbsp;&nbsp;"},
      {"switched off", avatar, false, true, ""},
      {"none", "", true, true, ""},
      {"forum's noavatar", fDir + "profile/avatar/noavatar.gif", true, true, ""},
      {"outside the program folder", "/etc/passwd", true, true, ""},
      {"climbing out", fDir + "profile/../../x.gif", true, true, ""},
      {"web address", "http://evil.test/a.gif", true, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both globals are read by MakeHTMLStr. Each case sets both, so no case depends on the one
    // before it.
    _gShowAvatar = c.show;
    _gResizeAvatar = c.resize;
    TPostAuthorInfo a;
    a.Avatar = c.avatar;
    std::vector<std::string> sp;
    const std::string page = MakeHTMLStr(Post("T", "N", "x"), a, kBase, sp);
    // Only the first row's avatar cell is matched, so the rest of the header cannot affect these
    // cases.
    EXPECT_NE(page.find("<TR><TD rowspan=\"3\">" + c.cell + "</TD><TD align=\"center\""), std::string::npos) << page;
  }

  // GetPostSexStr gives a bracketed marker with a trailing space. An undefined sex gives "[?] ".
  EXPECT_EQ(GetPostSexStr(seUndefined), "[?] ");
  EXPECT_EQ(GetPostSexStr(seMale), "[М] "_cp);
  // An unknown user: empty status, "-" posts; an empty stamp leaves the date out.
  std::vector<std::string> sp;
  // An empty TPostAuthorInfo stands for an unknown user: the status is empty and the post count
  // shows "-". The empty stamp gives an empty send-time cell.
  const std::string page = MakeHTMLStr(Post("T", "N", "x", "", ""), TPostAuthorInfo{}, kBase, sp);
  EXPECT_NE(page.find("Статус: </TD></TR>"_cp), std::string::npos);
  EXPECT_NE(page.find("<TD>[?] </TD><TD>Сообщений: -</TD><TD>Отправлено: </TD></TR>"_cp), std::string::npos);
}

// A user known from the stored user list whose profile is on disk but not yet read: the
// post's first display already has the details.
TEST_F(PostPageTest, AuthorDetailsOfAStoredProfileOnFirstDisplay) {
  files::ForceDirectories(fDir + "profile");
  {
    // The profile is saved inside its own scope, so this object is gone before the list is built.
    // The details can then come only from disk.
    TUserData stored("Bob");
    stored.SetUserID("31");
    stored.Add("User title", "Member");
    stored.Add("Total posts", "17");
    stored.Add("Sex", "1");
    stored.SaveProfile();
  }
  TUserList users;
  auto rec = std::make_unique<TUserData>("Bob");
  rec->SetUserID("31");
  rec->SetIsValid(true);
  rec->SetLastUpdated(Now());
  users.AddUser("Bob", std::move(rec));
  // The list's record holds no properties, so Status and PostCount below must come from
  // GetPostAuthorInfo reading the saved profile. The lower-case "bob" finds "Bob", so lookup
  // ignores case.
  ASSERT_EQ(users.UserData("bob")->PropCount(), 0);
  const TPostAuthorInfo info = GetPostAuthorInfo(users, "Bob");
  EXPECT_EQ(info.Status, "Member");
  EXPECT_EQ(info.PostCount, "17");
}

// Every server-supplied string is HTML-escaped: title, author, status, post count, avatar path and
// attachment ID. Quotes become &quot;, so a value cannot close the attribute it sits in.
TEST_F(PostPageTest, ServerTextIsEscaped) {
  TPostAuthorInfo a;
  a.Status = "<img src=\"http://x/track\">";
  a.PostCount = "<b>9</b>";
  a.Avatar = fDir + "profile/avatar/q\".gif";
  std::vector<std::string> sp;
  const std::string page = MakeHTMLStr(
      Post("<a href=\"javascript:x\">T</a> & co", "<script>N</script>", "body", "1\"><script>.jpg"), a, kBase, sp);
  EXPECT_NE(page.find("<H4>&lt;a href=&quot;javascript:x&quot;&gt;T&lt;/a&gt; &amp; co</H4>"), std::string::npos);
  EXPECT_NE(page.find("<H3>&lt;script&gt;N&lt;/script&gt;</H3>"), std::string::npos);
  EXPECT_NE(page.find("Статус: &lt;img src=&quot;http://x/track&quot;&gt;</TD>"_cp), std::string::npos);
  EXPECT_NE(page.find("Сообщений: &lt;b&gt;9&lt;/b&gt;</TD>"_cp), std::string::npos);
  EXPECT_NE(page.find("src=\"" + fDir + "profile/avatar/q&quot;.gif\""), std::string::npos);
  // The ID ends in ".jpg", so it is still shown as an image. The escaped ID stays inside the src
  // attribute.
  EXPECT_NE(page.find("<P><img src=\"http://forum.test/att/1&quot;&gt;&lt;script&gt;.jpg\"> </BODY>"), std::string::npos);
  // Final sweep: none of the raw markup fragments appear anywhere in the page.
  for (const char* raw : {"<script>", "<a href", "\"><script>", "<b>9"}) EXPECT_EQ(page.find(raw), std::string::npos) << raw;
}

TEST_F(PostPageTest, Attachments) {
  struct Case {
    std::string id;
    std::string text;
  } cases[] = {
      {"", ""},
      {"0", ""},
      {"55.jpg", "<img src=\"http://forum.test/att/55.jpg\"> "},
      {"pic.gif", "<img src=\"http://forum.test/att/pic.gif\"> "},
      {"a.bmp", "<img src=\"http://forum.test/att/a.bmp\"> "},
      {"123.JPG", std::string("<A href=\"http://forum.test/att/123.JPG\"> Вложение </A>"_cp)},  // the test is case-sensitive
      {"doc.zip", std::string("<A href=\"http://forum.test/att/doc.zip\"> Вложение </A>"_cp)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const TPostData p = Post("T", "N", "x", c.id);
    EXPECT_EQ(MakeAttachmentRef(p, kBase), c.text);
    std::vector<std::string> sp;
    const std::string page = MakeHTMLStr(p, TPostAuthorInfo{}, kBase, sp);
    // The reference comes right after the content paragraph and before </BODY>. With no
    // attachment, the content is followed directly by the closing tags.
    EXPECT_TRUE(page.ends_with("<P>x<P>" + c.text + "</BODY></HTML>")) << page;
  }
}

TEST_F(PostPageTest, PostNotReceivedShowsTheRedText) {
  TPostData p = Post("T", "N", "");
  p.SetContent("hidden");
  // After ResetLoaded the page shows the red notice, passed through PostHTML2HtmlPane, instead of
  // the kept content. The spoiler list is emptied and nothing is fetched ahead.
  p.ResetLoaded();  // the text is kept but not shown
  std::vector<std::string> sp{"old"};
  const std::string page = MakeHTMLStr(p, TPostAuthorInfo{}, kBase, sp);
  EXPECT_NE(page.find(PostHTML2HtmlPane("<font color=red>Сообщение не получено с сервера</font>"_cp)), std::string::npos);
  EXPECT_EQ(page.find("hidden"), std::string::npos);
  EXPECT_TRUE(sp.empty());
  EXPECT_TRUE(ImagesInAdvance(p, kBase, nullptr).empty());
}

// Spoiler wraps text in the begin and end markers as a post carries them. Link is what the nth
// spoiler becomes, where n is its zero-based index in the hidden list.
std::string Spoiler(std::string_view hidden) { return std::string(SPOILER_BEGIN) + std::string(hidden) + std::string(SPOILER_END); }

std::string Link(int n) {
  return "<font color=\"silver\"><a href=\"spoiler:" + std::to_string(n) + "\" \">" + std::string("спойлер!</a></font>"_cp);
}

TEST_F(PostPageTest, SpoilersBecomeNumberedLinks) {
  // Both marker lengths are fixed here, so a change to either marker fails this test first.
  ASSERT_EQ(SPOILER_BEGIN.size(), 116u);
  ASSERT_EQ(SPOILER_END.size(), 39u);
  // Cases: spoilers are numbered in order of appearance; an empty spoiler still takes a number; a
  // begin with no end hides everything after it; an end marker before any begin stays as text;
  // content without markers is unchanged.
  struct Case {
    const char* name;
    std::string content;
    std::string page;
    std::vector<std::string> hidden;
  } cases[] = {
      {"two", "a" + Spoiler("one <b>1</b>") + "b" + Spoiler("two") + "c", "a" + Link(0) + "b" + Link(1) + "c",
       {"one <b>1</b>", "two"}},
      {"empty text", Spoiler("") + "z", Link(0) + "z", {""}},
      {"no end hides the rest", "a" + std::string(SPOILER_BEGIN) + "rest", "a" + Link(0), {"rest"}},
      {"an end before the start is not the spoiler's end",
       "x" + std::string(SPOILER_END) + "y" + Spoiler("s"), "x" + std::string(SPOILER_END) + "y" + Link(0), {"s"}},
      {"none", "plain", "plain", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Prefilled with a stale entry, so each case shows that ReplaceSpoilers replaces the list
    // rather than appending.
    std::vector<std::string> hidden{"stale"};
    EXPECT_EQ(ReplaceSpoilers(c.content, hidden), c.page);
    EXPECT_EQ(hidden, c.hidden);
  }

  // In the page the hidden text is gone and the links remain.
  std::vector<std::string> sp;
  // Through MakeHTMLStr, the hidden text reaches only the out list, and the page keeps just the
  // link.
  const std::string page = MakeHTMLStr(Post("T", "N", "a" + Spoiler("SECRET") + "b"), TPostAuthorInfo{}, kBase, sp);
  EXPECT_EQ(page.find("SECRET"), std::string::npos);
  EXPECT_NE(page.find("spoiler:0"), std::string::npos);
  EXPECT_EQ(sp, std::vector<std::string>{"SECRET"});
}

// SpoilerIndexOf accepts only the exact lower-case "spoiler:" prefix followed by a non-negative
// decimal. A capitalised prefix, a sign, no digits or letters all give -1.
TEST_F(PostPageTest, SpoilerLinkNumbers) {
  struct Case {
    const char* url;
    int n;
  } cases[] = {{"spoiler:0", 0}, {"spoiler:12", 12}, {"spoiler:x", -1}, {"spoiler:-3", -1},
               {"spoiler:", -1}, {"Spoiler:1", -1}, {"http://a/spoiler:1", -1}};
  for (const auto& c : cases) EXPECT_EQ(SpoilerIndexOf(c.url), c.n) << c.url;
  // IsSpoilerLink checks only the prefix, so "spoiler:zz" counts as a spoiler link even though its
  // index is -1.
  EXPECT_TRUE(IsSpoilerLink("spoiler:zz"));
  EXPECT_FALSE(IsSpoilerLink("http://spoiler:1"));
}

// ImagesInAdvance lists a picture attachment first, then the img sources in content order,
// matching the tag name in any case. The callback names URLs already loaded, which are skipped.
// With nullptr nothing is skipped.
TEST_F(PostPageTest, PicturesFetchedAhead) {
  const TPostData p = Post("T", "N", "<img src=\"http://i.test/1.png\"> <IMG src=\"http://i.test/2.gif\">", "9.jpg");
  EXPECT_EQ(ImagesInAdvance(p, kBase, nullptr),
            (std::vector<std::string>{"http://forum.test/att/9.jpg", "http://i.test/1.png", "http://i.test/2.gif"}));
  auto loaded = [](const std::string& u) { return u == "http://i.test/1.png"; };
  EXPECT_EQ(ImagesInAdvance(p, kBase, loaded),
            (std::vector<std::string>{"http://forum.test/att/9.jpg", "http://i.test/2.gif"}));
  // A non-picture attachment is not fetched.
  EXPECT_EQ(ImagesInAdvance(Post("T", "N", "no pictures", "d.zip"), kBase, nullptr), std::vector<std::string>{});
}

// Accepted sources are http and https in any letter case, and paths in the program folder, whether
// absolute or relative to it. Paths outside it, paths climbing out with "..", other schemes and
// the empty string are refused.
TEST_F(PostPageTest, PictureSourcesAPostMayName) {
  struct Case {
    std::string src;
    bool ok;
  } cases[] = {
      {"http://i.test/a.gif", true},
      {"HTTPS://i.test/a.gif", true},
      {fDir + "data/smiles/smile.gif", true},
      {"data/smiles/smile.gif", true},
      {"/etc/passwd", false},
      {fDir + "../x.gif", false},
      {"../../etc/passwd", false},
      {"file:///etc/passwd", false},
      {"ftp://i.test/a.gif", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAllowedPictureSource(c.src), c.ok) << c.src;
}

TEST_F(PostPageTest, FontSettingsRoundTrip) {
  TIniFile ini(fDir + "JOXReader.ini");
  const THtmlFontSettings defaults{"Times New Roman", 1, static_cast<int>(0x80000012u), 12};
  // With nothing stored, Read returns the defaults unchanged.
  EXPECT_EQ(THtmlFontSettings::Read(ini, defaults), defaults);  // nothing stored yet

  const THtmlFontSettings chosen{"Liberation Sans", 204, 0x00FF0000, 14};
  chosen.Write(ini);
  const std::string text = ReadFileBytes(fDir + "JOXReader.ini");
  // Write puts the four keys under [HTML Font] in this order, with CRLF line ends. The colour is
  // written as a signed decimal: 0x00FF0000 is 16711680.
  EXPECT_EQ(text, "[HTML Font]\r\nFontName=Liberation Sans\r\nFontCharSet=204\r\nFontColor=16711680\r\nFontSize=14\r\n");
  EXPECT_EQ(THtmlFontSettings::Read(TIniFile(fDir + "JOXReader.ini"), defaults), chosen);

  // A system colour survives as the negative number the file has always held.
  THtmlFontSettings sys = chosen;
  // As a signed int, 0x80000012 is 2147483666 - 4294967296 = -2147483630. That is the number
  // written, and Read gives back the same int.
  sys.FontColor = static_cast<int>(0x80000012u);
  sys.Write(ini);
  EXPECT_NE(ReadFileBytes(fDir + "JOXReader.ini").find("FontColor=-2147483630\r\n"), std::string::npos);
  EXPECT_EQ(THtmlFontSettings::Read(ini, defaults).FontColor, static_cast<int>(0x80000012u));

  // Keys missing from the file keep the viewer's current values.
  WriteFileBytes(fDir + "JOXReader.ini", "[html font]\r\nfontsize=9\r\n");
  THtmlFontSettings partial = defaults;
  partial.FontSize = 9;
  EXPECT_EQ(THtmlFontSettings::Read(ini, defaults), partial);
}

// ---- the viewer of a thread window ----

using testsupport::WhenShown;

// Selects all and returns the selected text, so tags are dropped: "first <b>one</b>" reads as
// "first one".
std::string ShownText(THtmlPane& pane) {
  pane.SelectAll();
  return pane.SelText();
}

class PostPageViewTest : public PostPageTest {
 protected:
  // The shell opener is replaced so anything meant for the desktop is recorded in fOpened, not
  // launched. PopupOnRightClick is cleared, and OpenLink records each request while accepting only
  // forum links.
  void SetUp() override {
    PostPageTest::SetUp();
    shell::SetOpenerForTesting([this](const QUrl& u) {
      fOpened.push_back(u.toString().toStdString());
      return true;
    });
    fView.PopupOnRightClick = false;
    fView.OpenLink = [this](const std::string& url) {
      fAsked.push_back(url);
      return url.starts_with("http://forum.test/");
    };
  }

  // Sends a URL through the pane's hot-spot click handler, as a user click would, and returns
  // whether the view marked it handled.
  bool Click(const std::string& url) {
    bool handled = false;
    fPane.OnHotSpotClick(&fPane, url, handled);
    return handled;
  }

  // fPane is declared before fView, so the pane is constructed first and the view is given a built
  // pane.
  THtmlPane fPane;
  TPostPageView fView{&fPane};
  std::vector<std::string> fOpened, fAsked;
};

// The view handles every click. OpenLink first gets the URL with all trailing slashes stripped.
// Only if it declines, and the scheme is http, https or mailto, does the unstripped URL go to the
// desktop: "page/" is asked as "page" but opened as "page/".
TEST_F(PostPageViewTest, LinksOpenInTheProgramOrTheBrowserForWebAndMailOnly) {
  struct Case {
    std::string url;
    std::string asked;   // what the main window was asked
    std::string opened;  // what reached the desktop ('' nothing)
  } cases[] = {
      {"http://forum.test/t/5//", "http://forum.test/t/5", ""},
      {"http://other.test/page/", "http://other.test/page", "http://other.test/page/"},
      {"https://other.test/a", "https://other.test/a", "https://other.test/a"},
      {"mailto:me@other.test", "mailto:me@other.test", "mailto:me@other.test"},
      {"file:///etc/passwd", "file:///etc/passwd", ""},
      {"javascript:alert(1)", "javascript:alert(1)", ""},
      {"/usr/bin/xterm", "/usr/bin/xterm", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    fAsked.clear();
    fOpened.clear();
    EXPECT_TRUE(Click(c.url));  // the viewer never follows a link itself
    EXPECT_EQ(fAsked, std::vector<std::string>{c.asked});
    EXPECT_EQ(fOpened, c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened});
  }

  // Hovering tells the status bar.
  std::vector<std::string> status;
  // ShowLinkText gets the hovered URL, and an empty string when the pointer leaves the link.
  fView.ShowLinkText = [&](const std::string& t) { status.push_back(t); };
  fPane.OnHotSpotCovered(&fPane, "http://forum.test/x");
  fPane.OnHotSpotCovered(&fPane, "");
  EXPECT_EQ(status, (std::vector<std::string>{"http://forum.test/x", ""}));
}

TEST_F(PostPageViewTest, SpoilerLinkShowsOnlyItsTextInAMessageWindow) {
  dialogs::ScriptedDialogs dlg;
  const std::string content = "a" + Spoiler("first <b>one</b>") + "b" + Spoiler("second [two]") + "c";
  // MakePage builds the page and keeps the spoiler list inside the view, where the click handler
  // looks up each index.
  const std::string page = fView.MakePage(Post("T", "N", content), TPostAuthorInfo{}, kBase);
  fPane.LoadFromString(page);
  ASSERT_EQ(fView.SpoilerList().size(), 2u);

  struct Case {
    std::string url;
    std::string shown;   // expected in the window's text
    std::string absent;  // must not be there
  } cases[] = {
      {"spoiler:1", "second [two]", "first"},
      {"spoiler:0", "first one", "second"},
      {"spoiler:7", "", "first"},  // no such spoiler: an empty window
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    bool ran = false;
    // The check runs once the form is shown, then closes it so the test can go on.
    WhenShown([&](THtmlMessageForm& form) {
      ran = true;
      EXPECT_EQ(form.windowTitle(), fromCp("спойлер!"_cp));
      const std::string text = ShownText(*form.HtmlPane());
      if (!c.shown.empty()) {
        EXPECT_NE(text.find(c.shown), std::string::npos) << text;
      }
      EXPECT_EQ(text.find(c.absent), std::string::npos) << text;
      form.close();
    });
    EXPECT_TRUE(Click(c.url));
    // ran shows that a window opened for every case, even the out-of-range index 7.
    EXPECT_TRUE(ran);
  }
  EXPECT_TRUE(fAsked.empty());  // spoilers never reach the main window
  EXPECT_TRUE(fOpened.empty());  // nor the desktop
}

// LastRef is the link when there is one, otherwise the picture source. Saving and forced download
// are enabled only on an unlinked picture. Copying the reference and opening it externally are
// enabled whenever any reference exists.
TEST_F(PostPageViewTest, RightClickDecidesWhatTheMenuOffers) {
  TImageLoader loader(nullptr, std::string_view());
  fView.SetImageLoader(&loader);
  TAttributeList attrs;
  attrs.Add(SrcSy, 0, "http://i.test/pic.gif");
  TImageObj img(attrs, 0);

  struct Case {
    const char* name;
    std::string url;
    TImageObj* image;
    std::string lastRef;
    bool save, force, copyRef;
  } cases[] = {
      {"link", "http://forum.test/t/1", nullptr, "http://forum.test/t/1", false, false, true},
      {"picture", "", &img, "http://i.test/pic.gif", true, true, true},
      {"linked picture", "http://forum.test/t/2", &img, "http://forum.test/t/2", false, false, true},
      {"plain text", "", nullptr, "", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRightClickParameters p;
    p.URL = c.url;
    p.Image = c.image;
    fPane.OnRightClick(&fPane, p);
    EXPECT_EQ(fView.LastRef(), c.lastRef);
    EXPECT_EQ(fView.MenuItem("N23")->isEnabled(), c.save);
    EXPECT_EQ(fView.MenuItem("idpForceDownload")->isEnabled(), c.force);
    EXPECT_EQ(fView.MenuItem("idpCopyRef")->isEnabled(), c.copyRef);
    EXPECT_EQ(fView.MenuItem("idmOpenExternal")->isEnabled(), c.copyRef);
  }
  EXPECT_EQ(fView.MenuItem("idmBaseFont")->text(), fromCp("Основной фонт"_cp));
  EXPECT_EQ(fView.MenuItem("N23")->text(), fromCp("Сохранить картинку..."_cp));

  TRightClickParameters p;
  p.URL = "http://forum.test/t/9";
  fPane.OnRightClick(&fPane, p);
  // Copy ref puts LastRef on the clipboard. Open external hands it to the replaced shell opener,
  // which records it.
  fView.MenuItem("idpCopyRef")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("http://forum.test/t/9"));
  fView.MenuItem("idmOpenExternal")->trigger();
  EXPECT_EQ(fOpened, std::vector<std::string>{"http://forum.test/t/9"});

  // Ctrl+C and Ctrl+Insert copy the selection; with another modifier the key goes on.
  fPane.LoadFromString("<p>quoted words</p>");
  fPane.SelectAll();
  // Ctrl with C or Insert copies the selection and sets the key to 0, so it goes no further.
  // Ctrl+Shift+C is left untouched.
  for (int key : {int('C'), VK_INSERT}) {
    QApplication::clipboard()->clear();
    int k = key;
    fView.htmlViewKeyDown(&fPane, k, ssCtrl);
    EXPECT_EQ(k, 0);
    EXPECT_EQ(QApplication::clipboard()->text().trimmed(), QStringLiteral("quoted words"));
  }
  int k = 'C';
  fView.htmlViewKeyDown(&fPane, k, ssCtrl | ssShift);
  EXPECT_EQ(k, 'C');
}

TEST_F(PostPageViewTest, SavingAPicture) {
  dialogs::ScriptedDialogs dlg;
  // Offline mode keeps forced downloads in the queue, so QueueCount can be compared afterwards.
  _gWorkOffline = true;  // queued downloads stay queued
  TImageLoader loader(nullptr, std::string_view());
  fView.SetImageLoader(&loader);
  fView.CurrentPostId = [] { return std::string("77"); };
  auto rightClickOn = [&](const std::string& src) {
    TAttributeList attrs;
    attrs.Add(SrcSy, 0, src);
    TImageObj img(attrs, 0);
    TRightClickParameters p;
    p.Image = &img;
    fPane.OnRightClick(&fPane, p);
  };

  // Not on disk yet: refused with the notice, no dialog.
  rightClickOn("http://i.test/later.jpg");
  fView.MenuItem("N23")->trigger();
  ASSERT_EQ(dlg.Asked().size(), 1u);
  EXPECT_EQ(dlg.Asked()[0].kind, dialogs::ScriptedDialogs::Kind::Message);
  EXPECT_EQ(dlg.Asked()[0].text, "Картинка ещё не загружена"_cp);

  // A picture on disk goes to the chosen file whole.
  files::ForceDirectories(fDir + "profile/avatar");
  // The length is given explicitly because the bytes contain a zero. The final compare therefore
  // shows the file is copied whole, not cut at the zero.
  const std::string bytes("GIF89a\0\x01rest", 12);
  WriteFileBytes(fDir + "profile/avatar/face.gif", bytes);
  rightClickOn(fDir + "profile/avatar/face.gif");
  dlg.Clear();
  // The scripted save dialog accepts with saved.gif. The request proposes the source's file name,
  // its extension as the default, a JPEG/GIF/all filter, an overwrite prompt and an existing path.
  dlg.AnswerSaveFile(true, fDir + "saved.gif");
  fView.MenuItem("N23")->trigger();
  ASSERT_EQ(dlg.Asked().size(), 1u);
  const auto& req = dlg.Asked()[0].file;
  EXPECT_EQ(req.fileName, "face.gif");
  EXPECT_EQ(req.defaultExt, "gif");
  EXPECT_EQ(req.filter, "JPEG files(*.jpg)|*.jpg|GIF files(*.gif)|*.gif|All files (*.*)|*.*||");
  EXPECT_TRUE(req.overwritePrompt);
  EXPECT_TRUE(req.pathMustExist);
  EXPECT_EQ(ReadFileBytes(fDir + "saved.gif"), bytes);

  // A forced download queues the picture even when it was refused before.
  rightClickOn("http://i.test/force.jpg");
  const int queued = loader.QueueCount();
  // A forced download adds exactly one entry to the loader's queue.
  fView.MenuItem("idpForceDownload")->trigger();
  EXPECT_EQ(loader.QueueCount(), queued + 1);
}

TEST_F(PostPageViewTest, ViewerFontComesFromTheIniFileAndTheDialogSavesIt) {
  // The file sets only the name and size, so the pane's colour must stay as it was. The reply
  // editor takes the same family.
  WriteFileBytes(GetConfigFileName(), "[HTML Font]\r\nFontName=Liberation Serif\r\nFontSize=15\r\n");
  QPlainTextEdit reply;
  fView.ReplyEditor = &reply;
  const gdi::TColor colour = fPane.DefFontColor();
  fView.RestoreFontSettings();
  EXPECT_EQ(fPane.DefFontName(), "Liberation Serif");
  EXPECT_EQ(fPane.DefFontSize(), 15);
  EXPECT_EQ(fPane.DefFontColor(), colour);  // not in the file: kept
  EXPECT_EQ(reply.font().family(), QStringLiteral("Liberation Serif"));

  dialogs::ScriptedDialogs dlg;
  dialogs::FontChoice chosen;
  chosen.name = "DejaVu Sans";
  chosen.size = 11;
  chosen.charSet = 204;
  chosen.color = 0x0000FF;
  // An accepted font choice reaches the pane, the reply editor and the config file, which reads
  // back with the same four values.
  dlg.AnswerFont(true, chosen);
  fView.MenuItem("idmBaseFont")->trigger();
  EXPECT_EQ(fPane.DefFontName(), "DejaVu Sans");
  EXPECT_EQ(fPane.DefFontSize(), 11);
  EXPECT_EQ(fPane.CharSet(), 204);
  EXPECT_EQ(fPane.DefFontColor(), 0x0000FFu);
  EXPECT_EQ(reply.font().family(), QStringLiteral("DejaVu Sans"));
  EXPECT_EQ(reply.font().pointSize(), 11);
  const THtmlFontSettings saved = THtmlFontSettings::Read(TIniFile(GetConfigFileName()), THtmlFontSettings{});
  EXPECT_EQ(saved, (THtmlFontSettings{"DejaVu Sans", 204, 0x0000FF, 11}));

  // The message window reads the same keys.
  THtmlMessageForm msg;
  EXPECT_EQ(msg.HtmlPane()->DefFontName(), "DejaVu Sans");
  EXPECT_EQ(msg.HtmlPane()->DefFontSize(), 11);

  // Cancelled: nothing changes.
  dlg.AnswerFont(false);
  // Calling the handler directly with a cancelled answer leaves the pane's font as it was.
  fView.idmBaseFontClick();
  EXPECT_EQ(fPane.DefFontName(), "DejaVu Sans");
}

}  // namespace
