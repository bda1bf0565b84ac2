// The user list: its index file byte for byte and damaged, the profile queue, and profiles and
// avatars fetched from the fake forum and stored, with the manual pump as the main loop.
#include "engine/UserList.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/FileUtil.h"
#include "engine/HTTPTools.h"
#include "engine/JOXGlobals.h"
#include "platform/Cp1251.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Messages.h"
#include "platform/Stream.h"
#include "platform/Timers.h"
#include "tests/support/FakeServer.h"
#include "tests/support/ForumFixtures.h"
#include "tests/support/TestUtil.h"

using testsupport::FakeServer;
using testsupport::Reply;

namespace {

using testsupport::B;
using testsupport::S;

// Gives each test a temporary program folder, fDir, and creates its data and profile/avatar
// subfolders before every test. Save writes data/UserList.dat, and loading looks for stored
// avatars under profile/avatar.
class UserDirTest : public testsupport::TempProgramDirTest {
 protected:
  UserDirTest() : TempProgramDirTest("jox-users", "prog/") {}
  void SetUp() override {
    TempProgramDirTest::SetUp();
    for (const char* d : {"data", "profile/avatar"}) files::ForceDirectories(fDir + d);
  }
};

// ---- index file ----

// 40000.5 and 40001.0 as stored: 8-byte little-endian doubles.
const std::string kT0 = B("\x00\x00\x00\x00\x10\x88\xE3\x40");
// Every string field below is a 4-byte little-endian length followed by its bytes. For example,
// 0x0D is the 13 bytes of "User List 1.3", and 0x15 is the 21 bytes of "profile\\avatar\\av.gif".
const std::string kT1 = B("\x00\x00\x00\x00\x20\x88\xE3\x40");

// The header is the length-prefixed title followed by one further 4-byte field, and it is what
// separates this layout from the headerless first version.
const std::string kHeader = B("\x0D\0\0\0") + "User List 1.3" + B("\x03\0\0\0");
// A user without an avatar: the avatar file's field is there because the avatar id is not empty.
const std::string kAnn = B("\x03\0\0\0") + "Ann" + B("\x02\0\0\0") + "11" + B("\x08\0\0\0") + "noavatar" +
                         B("\0\0\0\0") + kT0 + B("\x0A\0\0\0") + "01.02.2003";
// A record holds the nick, the user id, the avatar id, the avatar file (present only when the
// avatar id is not empty), the last update and the registration date. The nick is stored in
// cp1251, so it is 4 bytes, and the empty registration date is a zero length.
const std::string kVasya = B("\x04\0\0\0") + S("Вася"_cp) + B("\x02\0\0\0") + "12" + B("\x08\0\0\0") + "5/av.gif" +
                           B("\x15\0\0\0") + "profile\\avatar\\av.gif" + kT1 + B("\0\0\0\0");
// A user the server knows nothing of: no avatar id, so no avatar file.
const std::string kZed = B("\x03\0\0\0") + "zed" + B("\0\0\0\0") + B("\0\0\0\0") + kT1 + B("\0\0\0\0");
// In list order: nicks sorted without regard to case, Latin before Cyrillic.
const std::string kGolden = kHeader + kAnn + kZed + kVasya;

using UserListFile = UserDirTest;

// av.gif must exist before loading, because a record whose stored avatar file is missing is
// dropped on load. The lookup with "вАСЯ" shows that nick matching ignores case for Cyrillic as
// well as Latin.
TEST_F(UserListFile, GoldenBytesRoundTrip) {
  WriteFileBytes(fDir + "profile/avatar/av.gif", "GIF");
  TUserList ul;
  TMemoryStream in(kGolden);
  ul.LoadFromStream(in);
  ASSERT_EQ(ul.Count(), 3);
  TUserData* v = ul.UserData(S("вАСЯ"_cp));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->NikName(), S("Вася"_cp));
  EXPECT_EQ(v->userID(), "12");
  EXPECT_EQ(v->Avatar(), "profile\\avatar\\av.gif");
  EXPECT_EQ(v->LastUpdated(), 40001.0);
  EXPECT_EQ(ul.UserData("ann")->RegistrationDate(), "01.02.2003");
  EXPECT_FALSE(ul.UserData("ann")->IsValid());  // decades old
  // AvatarByName turns the stored backslashed relative path into a path under fDir.
  EXPECT_EQ(ul.AvatarByName(S("Вася"_cp)), fDir + "profile/avatar/av.gif");

  TMemoryStream out;
  ul.SaveToStream(out);
  // The saved stream must match the input byte for byte, so the record order Ann, zed, Вася in
  // kGolden is also the order SaveToStream writes.
  EXPECT_EQ(out.Data(), kGolden);

  ul.Save();
  EXPECT_EQ(ReadFileBytes(fDir + "data/UserList.dat"), kGolden);
}

// The test cuts the file at every offset from 0 to its full size and expects only records that end
// at or before the cut. For example, a cut just past kAnn loads 1 user, while a cut inside the
// header loads none.
TEST_F(UserListFile, TruncatedAtEveryOffsetKeepsWholeRecords) {
  WriteFileBytes(fDir + "profile/avatar/av.gif", "GIF");
  // These are the end offsets of the three records: Ann, Ann plus zed, and the whole file.
  const std::size_t ends[] = {kHeader.size() + kAnn.size(), kHeader.size() + kAnn.size() + kZed.size(),
                              kGolden.size()};
  for (std::size_t cut = 0; cut <= kGolden.size(); ++cut) {
    SCOPED_TRACE(cut);
    TUserList ul;
    TMemoryStream in(kGolden.substr(0, cut));
    ul.LoadFromStream(in);
    int whole = 0;
    for (std::size_t e : ends)
      if (e <= cut) ++whole;
    EXPECT_EQ(ul.Count(), whole);
  }
}

// Builds one record in the current layout, as in kAnn. The avatar file field is written only when
// avatarId is not empty, the same rule kZed shows.
std::string Record3(const std::string& nick, const std::string& avatarId, const std::string& avatar, TDateTime t) {
  TMemoryStream m;
  WriteString(m, nick);
  WriteString(m, "20");
  WriteString(m, avatarId);
  if (!avatarId.empty()) WriteString(m, avatar);
  WriteDateTime(m, t);
  WriteString(m, "");
  return m.Data();
}

// Fresh is 1.5 days old and Stale is 3.2 days old, which puts them on either side of the default
// age limit.
TEST_F(UserListFile, ValidityAgeVersionOneAndStoredAvatarNames) {
  WriteFileBytes(fDir + "profile/avatar/a.gif", "GIF");
  const TDateTime now = Now();
  // OldPath stores an absolute folder, and loading keeps only the file name under profile\avatar,
  // because a.gif exists there. Gone points at a missing file, Climber's path leaves the avatar
  // folder, and NoPic has "noavatar" and no file field.
  const std::string v3 = kHeader + Record3("Fresh", "", "", now - 1.5) + Record3("Stale", "", "", now - 3.2) +
                         Record3("OldPath", "7/a.gif", "C:\\JOX\\Profile\\Avatar\\a.gif", now) +
                         Record3("Gone", "7/b.gif", "profile\\avatar\\b.gif", now) +
                         Record3("Climber", "7/a.gif", "profile\\avatar\\..\\..\\a.gif", now) +
                         Record3("NoPic", "noavatar", "", now);
  TUserList ul;
  TMemoryStream in(v3);
  ul.LoadFromStream(in);
  ASSERT_NE(ul.UserData("fresh"), nullptr);
  EXPECT_TRUE(ul.UserData("fresh")->IsValid());
  EXPECT_FALSE(ul.UserData("stale")->IsValid());  // older than the two days by default
  ASSERT_NE(ul.UserData("oldpath"), nullptr);
  // Only the file name survives from the absolute path, so the stored value becomes relative to
  // the program folder.
  EXPECT_EQ(ul.UserData("oldpath")->Avatar(), "profile\\avatar\\a.gif");
  EXPECT_EQ(ul.UserData("gone"), nullptr);     // its avatar file is missing
  EXPECT_EQ(ul.UserData("climber"), nullptr);  // names no file of the avatar folder
  EXPECT_NE(ul.UserData("nopic"), nullptr);

  // A file that begins directly with a nick is read as the first version: records only.
  TMemoryStream m;
  // First-version records are three strings each (nick, id and one empty string) with no date.
  // That is why Old1 loads but is not valid.
  for (const char* nick : {"Old1", "Old2"}) {
    WriteString(m, nick);
    WriteString(m, "5");
    WriteString(m, "");
  }
  TUserList v1;
  // The writes left the position at the end of the stream, so it must be rewound before loading.
  m.SetPosition(0);
  v1.LoadFromStream(m);
  ASSERT_EQ(v1.Count(), 2);
  EXPECT_EQ(v1.UserData("old2")->userID(), "5");
  EXPECT_FALSE(v1.UserData("old1")->IsValid());
}

// Covers how MakeAvatarName derives a file name. Normally it takes the last path segment and turns
// ':' and '?' into '_', as in "a:b?.gif" becoming "a_b_.gif". An http or https URL, with the
// scheme matched in any case, becomes "tmp_av_" plus the user id. The result is empty when the
// user id contains "..", or when the last segment is ".." or empty.
TEST(UserListNames, AvatarFileNames) {
  struct Case {
    const char* avatarId;
    const char* userId;
    const char* name;
  };
  const Case cases[] = {
      {"5/av.gif", "11", "av.gif"},
      {"av.gif", "11", "av.gif"},
      {"http://pics.example/x/y.gif", "11", "tmp_av_11"},
      {"http://pics.example/x/y.gif", "../11", ""},
      {"https://pics.example/x/y.gif", "11", "tmp_av_11"},
      {"HTTPS://pics.example/x/y.gif", "11", "tmp_av_11"},
      {"Http://pics.example/x/y.gif", "12", "tmp_av_12"},
      {"../../evil.gif", "11", "evil.gif"},
      {"..\\..\\evil.gif", "11", "evil.gif"},
      {"5/..", "11", ""},
      {"5/", "11", ""},
      {"5/a:b?.gif", "11", "a_b_.gif"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.avatarId);
    TUserData u("x");
    u.SetAvatarID(c.avatarId);
    u.SetUserID(c.userId);
    EXPECT_EQ(TUserList::MakeAvatarName(u), c.name);
  }
}

// ---- the queue ----

std::vector<std::string> QueueNicks(const TUserList& ul) {
  std::vector<std::string> out;
  for (int i = 0; i < ul.QueueCount(); ++i) out.push_back(ul.Queued(i)->NikName());
  return out;
}

using UserListQueue = UserDirTest;

// While offline, RequestUser still creates the record but neither queues it nor counts an attempt.
// The same nick in any case returns that same record.
TEST_F(UserListQueue, QueueOrderAndRepeatedAsks) {
  TUserList ul;
  _gWorkOffline = true;
  TUserData* ann = ul.RequestUser("Ann", true);
  ASSERT_NE(ann, nullptr);
  EXPECT_EQ(ul.QueueCount(), 0);  // offline nothing is queued
  EXPECT_EQ(ann->AttemptCount(), 0);
  _gWorkOffline = false;

  EXPECT_EQ(ul.RequestUser("ANN", false), ann);
  ul.RequestUser("Bob", false);
  // A non-urgent request goes to the back and an urgent one to the front, which gives Cid, Ann,
  // Bob.
  ul.RequestUser("Cid", true);
  EXPECT_EQ(QueueNicks(ul), (std::vector<std::string>{"Cid", "Ann", "Bob"}));
  // Asking again for a user waiting in the queue keeps it there; urgently, it moves ahead.
  ul.RequestUser("Bob", false);
  EXPECT_EQ(QueueNicks(ul), (std::vector<std::string>{"Cid", "Ann", "Bob"}));
  // An urgent refresh of a user already waiting moves that user to the front instead of adding a
  // second entry.
  ul.RefreshByName("bob", true);
  EXPECT_EQ(QueueNicks(ul), (std::vector<std::string>{"Bob", "Cid", "Ann"}));
  // Ann's one attempt comes from the online "ANN" request that queued her; the offline request
  // counted none.
  EXPECT_EQ(ann->AttemptCount(), 1);
}

// Missing values come back as "-" for the post count, "" for the status and seUndefined for sex,
// whether the field is absent or the user is unknown.
TEST_F(UserListQueue, ProfileValues) {
  TUserList ul;
  TUserData* a = ul.AddUser("Ann", std::make_unique<TUserData>("Ann"));
  a->Add("Total posts", "42");
  a->Add("User title", "Member");
  a->Add("Sex", "FeMale");
  TUserData* b = ul.AddUser("Bob", std::make_unique<TUserData>("Bob"));
  b->Add("User group", "Banned by Moderators");
  b->Add("User title", "Member");
  b->Add("Sex", "male");
  EXPECT_EQ(ul.AddUser("ANN", std::make_unique<TUserData>("ANN")), a);  // a known nick keeps its record

  EXPECT_EQ(ul.UserPostCount("ann"), "42");
  EXPECT_EQ(ul.UserPostCount("bob"), "-");
  EXPECT_EQ(ul.UserPostCount("nobody"), "-");
  EXPECT_EQ(ul.UserStatus("ann"), "Member");
  // Bob has both a User group and a User title, and the group is what is returned.
  EXPECT_EQ(ul.UserStatus("bob"), "Banned by Moderators");
  EXPECT_EQ(ul.UserStatus("nobody"), "");
  // The sex value is matched without regard to case, so "FeMale" reads as female.
  EXPECT_EQ(ul.UserSex("ann"), seFemale);
  EXPECT_EQ(ul.UserSex("bob"), seMale);
  EXPECT_EQ(ul.UserSex("nobody"), seUndefined);
}

// ---- against the fake forum ----

class UserOnlineTest : public UserDirTest {
 protected:
  // Points the profile script and the avatar base at the fake server. It then registers a main
  // window that records the nick carried in each CM_USERDATALOADED message, whose lParam is the
  // loaded TUserData.
  void SetUp() override {
    UserDirTest::SetUp();
    mainUrls.Script3URL = srv.BaseUrl() + "/s3.php";
    mainUrls.AvatarURL = srv.BaseUrl() + "/av";
    wnd = messages::RegisterWindow([this](UINT msg, WPARAM, LPARAM l) -> LRESULT {
      if (msg == CM_USERDATALOADED) loaded.push_back(reinterpret_cast<TUserData*>(l)->NikName());
      return 0;
    });
    messages::SetMainWindow(wnd);
  }
  // The window is unregistered and the server stopped first. The pump then runs until no HTTP
  // worker remains, or fails after 10 seconds, so no request is still running when the program
  // folder is removed.
  void TearDown() override {
    messages::UnregisterWindow(wnd);
    srv.Stop();
    EXPECT_TRUE(pump.RunUntil([] { return HTTPWaitForWorkers(0); }, std::chrono::seconds(10)));
    UserDirTest::TearDown();
  }
  void RouteProfile(const std::string& nick, const fixtures::FxProfile& p) {
    // The route matches only this exact query, so any other user's request falls through to the
    // other routes or the fallback.
    srv.Route("GET", "/s3.php", "pa=finduser&user=" + nick, Reply::Text(fixtures::ProfileReply(p)));
  }
  // Serves the queue as the provider's timer does, until pred holds.
  bool Serve(TUserList& ul, const std::function<bool()>& pred) {
    timers::TTimer t;
    // DoRequestUser is driven by this timer, which fires while the pump runs below.
    t.Start(5, [&] { ul.DoRequestUser(); });
    // Returns false if pred still does not hold after 10 seconds.
    return pump.RunUntil(pred, std::chrono::seconds(10));
  }
  std::vector<std::string> Targets() const {
    std::vector<std::string> out;
    // Lists the requests in the order the server received them, with the query appended when there
    // is one.
    for (const auto& r : srv.Requests()) out.push_back(r.query.empty() ? r.path : r.path + "?" + r.query);
    return out;
  }

  dispatch::ManualPump pump;
  FakeServer srv;
  HWND wnd = 0;
  std::vector<std::string> loaded;
};

// The "a<nl>b" interest checks that line breaks come back as "<br>". The tests pass avatar ids
// with an "upload:" prefix, which the stored AvatarID lacks.
fixtures::FxProfile Profile(std::string userId, std::string avatarId) {
  fixtures::FxProfile p;
  p.props = {{"Total posts", "42"}, {"User title", "Member"}, {"Sex", "Female"}, {"Interests", "a<nl>b"}};
  p.userId = std::move(userId);
  p.avatarId = std::move(avatarId);
  p.regDate = "01.02.2003";
  return p;
}

// Dan, asked for urgently, is served first. Ann's profile is followed by her avatar fetched under
// AvatarURL. Bob gets a page with no profile and Cid gets a 404, so both fail and send no message.
// The wait also requires an empty queue and no request in flight.
TEST_F(UserOnlineTest, ProfilesAndAvatarsQueuedAndStored) {
  RouteProfile("Ann", Profile("11", "upload:5/av.gif"));
  srv.Route("GET", "/av/5/av.gif", Reply::Text("GIF89a-ann", "image/gif"));
  srv.Route("GET", "/s3.php", "pa=finduser&user=Bob", Reply::Text("<html>no such user</html>"));
  srv.Route("GET", "/s3.php", "pa=finduser&user=Cid", Reply::Status(404));
  RouteProfile("Dan", Profile("14", "noavatar"));
  TUserList ul;
  std::vector<std::string> events;
  ul.OnProfileLoaded = [&](TUserList* sender, TUserData* u) {
    EXPECT_EQ(sender, &ul);
    events.push_back(u->NikName());
  };
  TUserData* ann = ul.RequestUser("Ann", false);
  TUserData* bob = ul.RequestUser("Bob", false);
  ul.RequestUser("Cid", false);
  ul.RequestUser("Dan", true);

  ASSERT_TRUE(Serve(ul, [&] { return ul.QueueCount() == 0 && !ul.RequestItem() && loaded.size() == 2; }));
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/s3.php?pa=finduser&user=Dan", "/s3.php?pa=finduser&user=Ann",
                                                 "/av/5/av.gif", "/s3.php?pa=finduser&user=Bob",
                                                 "/s3.php?pa=finduser&user=Cid"}));
  // One message per user, after the avatar when there is one.
  EXPECT_EQ(loaded, (std::vector<std::string>{"Dan", "Ann"}));
  EXPECT_EQ(events, loaded);

  EXPECT_TRUE(ann->IsValid());
  EXPECT_EQ(ann->AttemptCount(), 0);
  EXPECT_EQ(ann->userID(), "11");
  EXPECT_EQ(ann->AvatarID(), "5/av.gif");
  EXPECT_EQ(ann->PropValue("Interests"), "a<br>b");
  // Profiles are written as profile/<user id>.usr, and the avatar keeps its server file name.
  EXPECT_EQ(ReadFileBytes(fDir + "profile/avatar/av.gif"), "GIF89a-ann");
  EXPECT_EQ(ul.AvatarByName("ANN"), fDir + "profile/avatar/av.gif");
  EXPECT_TRUE(files::FileExists(fDir + "profile/11.usr"));
  EXPECT_TRUE(files::FileExists(fDir + "profile/14.usr"));
  EXPECT_EQ(ul.AvatarByName("Dan"), "");
  EXPECT_EQ(ul.UserPostCount("ann"), "42");

  // Failed users keep their spent attempt: asking again queues nothing in this run.
  EXPECT_FALSE(bob->IsValid());
  EXPECT_EQ(bob->AttemptCount(), 1);
  EXPECT_FALSE(ul.UserData("cid")->IsValid());
  ul.RequestUser("Bob", true);
  ul.RequestUser("Cid", true);
  EXPECT_EQ(ul.QueueCount(), 0);

  // What was stored comes back in a new run; an unknown user is queued by AvatarByName.
  ul.Save();
  TUserList next;
  next.Load();
  ASSERT_NE(next.UserData("ann"), nullptr);
  EXPECT_TRUE(next.UserData("ann")->IsValid());
  EXPECT_EQ(next.AvatarByName("Ann"), fDir + "profile/avatar/av.gif");
  EXPECT_EQ(next.UserData("ann")->PropValue("Total posts"), "42");  // read from the profile file
  EXPECT_EQ(next.QueueCount(), 0);
  EXPECT_EQ(next.AvatarByName("Eve"), "");
  EXPECT_EQ(QueueNicks(next), (std::vector<std::string>{"Eve"}));
}

TEST_F(UserOnlineTest, AvatarsStayInTheAvatarFolder) {
  RouteProfile("Ann", Profile("11", "upload:../../evil.gif"));
  RouteProfile("Bob", Profile("12", "http://127.0.0.1:" + std::to_string(srv.Port()) + "/ext/pic.gif"));
  srv.SetFallback([](const testsupport::Request&) { return Reply::Text("GIF89aPIC", "image/gif"); });
  TUserList ul;
  ul.RequestUser("Ann", false);
  ul.RequestUser("Bob", false);
  ASSERT_TRUE(Serve(ul, [&] { return loaded.size() == 2; }));
  EXPECT_EQ(ul.UserData("ann")->Avatar(), "profile\\avatar\\evil.gif");
  EXPECT_EQ(ReadFileBytes(fDir + "profile/avatar/evil.gif"), "GIF89aPIC");
  EXPECT_EQ(ul.UserData("bob")->Avatar(), "profile\\avatar\\tmp_av_12");
  EXPECT_FALSE(std::filesystem::exists(fRoot + "evil.gif"));
  EXPECT_FALSE(std::filesystem::exists(fDir + "evil.gif"));
}

// Ann's avatar gets a 500 and Bob's gets an HTML page with status 200. In both cases the profile
// still counts: a message is sent, no attempt is kept, no avatar is recorded and no avatar file is
// written.
TEST_F(UserOnlineTest, AFailedAvatarKeepsTheProfileThatArrived) {
  // One avatar the server cannot send, one answered by an error page with status 200.
  RouteProfile("Ann", Profile("11", "upload:5/av.gif"));
  srv.Route("GET", "/av/5/av.gif", Reply::Status(500));
  RouteProfile("Bob", Profile("12", "upload:6/bob.gif"));
  srv.Route("GET", "/av/6/bob.gif", Reply::Text("<html><body>Too many connections</body></html>", "text/html"));
  TUserList ul;
  int events = 0;
  ul.OnProfileLoaded = [&](TUserList*, TUserData*) { ++events; };
  ul.RequestUser("Ann", false);
  ul.RequestUser("Bob", false);
  ASSERT_TRUE(Serve(ul, [&] { return loaded.size() == 2 && !ul.RequestItem(); }));
  EXPECT_EQ(loaded, (std::vector<std::string>{"Ann", "Bob"}));
  EXPECT_EQ(events, 2);
  for (const char* nick : {"ann", "bob"}) {
    SCOPED_TRACE(nick);
    const TUserData* u = ul.UserData(nick);
    EXPECT_TRUE(u->IsValid());
    EXPECT_EQ(u->AttemptCount(), 0);
    EXPECT_EQ(u->PropValue("Total posts"), "42");
    EXPECT_EQ(u->Avatar(), "");
  }
  EXPECT_TRUE(files::FileExists(fDir + "profile/11.usr"));
  EXPECT_TRUE(files::FileExists(fDir + "profile/12.usr"));
  EXPECT_FALSE(files::FileExists(fDir + "profile/avatar/av.gif"));
  EXPECT_FALSE(files::FileExists(fDir + "profile/avatar/bob.gif"));
}

// Ann's record has an avatar but is not yet valid, and she is never passed to RequestUser. The
// profile served below is the fetch queued when she was added and looked up.
TEST_F(UserOnlineTest, AnAvatarRemovedOnTheServerIsNoLongerShown) {
  WriteFileBytes(fDir + "profile/avatar/av.gif", "GIF89a");
  TUserList ul;
  auto ann = std::make_unique<TUserData>("Ann");
  ann->SetAvatarID("5/av.gif");
  ann->SetAvatar("profile\\avatar\\av.gif");
  ul.AddUser("Ann", std::move(ann));
  ASSERT_EQ(ul.AvatarByName("Ann"), fDir + "profile/avatar/av.gif");
  RouteProfile("Ann", Profile("11", "noavatar"));
  ASSERT_TRUE(Serve(ul, [&] { return loaded.size() == 1; }));
  EXPECT_EQ(ul.UserData("ann")->AvatarID(), "noavatar");
  EXPECT_EQ(ul.AvatarByName("Ann"), "");
  // Only the record's link to the avatar is dropped; the file itself is left in place.
  EXPECT_TRUE(files::FileExists(fDir + "profile/avatar/av.gif"));  // another member may show it
}

// The avatar folder is replaced by a plain file, so saving Ann's avatar fails. Ann then gets no
// message, while Bob is still loaded and the in-flight item is cleared.
TEST_F(UserOnlineTest, AvatarThatCannotBeWrittenDoesNotStallTheQueue) {
  std::filesystem::remove(fDir + "profile/avatar");
  WriteFileBytes(fDir + "profile/avatar", "not a folder");
  RouteProfile("Ann", Profile("11", "upload:5/av.gif"));
  srv.Route("GET", "/av/5/av.gif", Reply::Text("GIF89a", "image/gif"));
  RouteProfile("Bob", Profile("12", "noavatar"));
  TUserList ul;
  ul.RequestUser("Ann", false);
  ul.RequestUser("Bob", false);
  ASSERT_TRUE(Serve(ul, [&] { return loaded.size() == 1 && !ul.RequestItem(); }));
  EXPECT_EQ(loaded, (std::vector<std::string>{"Bob"}));
  EXPECT_EQ(ul.UserData("ann")->Avatar(), "");
}

// The server holds Ann's reply. While that request is in flight, further DoRequestUser calls send
// nothing, so RequestItem stays Ann and Bob waits in the queue.
TEST_F(UserOnlineTest, NothingIsSentWhileARequestIsInFlightOrOffline) {
  Reply held = Reply::Text(fixtures::ProfileReply(Profile("11", "noavatar")));
  held.hold = true;
  srv.Route("GET", "/s3.php", "pa=finduser&user=Ann", held);
  RouteProfile("Bob", Profile("12", "noavatar"));
  TUserList ul;
  ul.RequestUser("Ann", false);
  ul.RequestUser("Bob", false);
  ul.DoRequestUser();
  ASSERT_TRUE(pump.RunUntil([&] { return srv.RequestCount() >= 1; }));
  for (int i = 0; i < 3; ++i) ul.DoRequestUser();
  pump.RunFor(std::chrono::milliseconds(50));
  EXPECT_EQ(srv.RequestCount(), 1u);
  EXPECT_EQ(ul.RequestItem(), ul.UserData("ann"));
  EXPECT_EQ(QueueNicks(ul), (std::vector<std::string>{"Bob"}));

  srv.ReleaseHeld();
  ASSERT_TRUE(pump.RunUntil([&] { return loaded.size() == 1; }));
  // After Ann completes, going offline stops DoRequestUser from sending Bob's request, and Bob
  // stays queued.
  _gWorkOffline = true;
  ul.DoRequestUser();
  pump.RunFor(std::chrono::milliseconds(50));
  EXPECT_EQ(srv.RequestCount(), 1u);
  EXPECT_EQ(ul.QueueCount(), 1);
}

}  // namespace
