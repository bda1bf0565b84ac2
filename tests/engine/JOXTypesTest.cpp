/*
 * Checks the post, thread, user profile, poll and meeting types, both their in-memory state rules
 * and their byte formats on disk. Golden records built with Hex fix each layout. Tests write
 * records and compare them with these, read them back, and cut them at every offset to show that a
 * reader keeps whole records and refuses a partial one. Post tests use a TMemoryStream as the
 * thread file and pass the file version, 3 or 4, to Read. ZoneGuard pins the time zone that
 * meeting date conversions use, and RecordFiles gives file tests a temporary program folder in
 * fDir.
 */
#include "engine/JOXTypes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/JOXGlobals.h"
#include "platform/Cp1251.h"
#include "platform/Files.h"
#include "tests/support/TestUtil.h"

namespace {

using testsupport::Hex;

// Post 7 by Bob (user 42), loaded, as a record of a version 1.4 thread file.
const std::string kPostV4 = Hex(
    "01 00 00 00 37 "                       // PostID "7"
    "03 00 00 00 42 6f 62 "                 // Author "Bob"
    "02 00 00 00 34 32 "                    // AuthorId "42"
    "01 00 00 00 54 "                       // Title "T"
    "04 00 00 00 31 30 30 30 "              // TimeStamp "1000"
    "00 00 00 00 "                          // AttachID ""
    "01 "                                   // lsLoaded
    "08 00 00 00 3c 62 3e 78 3c 2f 62 3e");  // Content "<b>x</b>"

// The same post, read, in a version 1.3 file (no author id).
const std::string kPostV3 = Hex(
    "01 00 00 00 37 "
    "03 00 00 00 42 6f 62 "
    "01 00 00 00 54 "
    "04 00 00 00 31 30 30 30 "
    "00 00 00 00 "
    "03 "
    "08 00 00 00 3c 62 3e 78 3c 2f 62 3e");

// Builds the post that kPostV4 holds, with the same field values and an empty AttachID. SetContent
// leaves it in lsLoaded, which is what gives the golden record its state byte 01.
TPostData MakePost() {
  TPostData p;
  p.SetPostID("7");
  p.SetAuthor("Bob");
  p.SetAuthorId("42");
  p.SetTitle("T");
  p.SetTimeStamp("1000");
  p.SetContent("<b>x</b>");
  return p;
}

// Takes a non-const post because Write can change the load state: a post that is loading comes
// back as lsNotLoaded after the write.
std::string Written(TPostData& p) {
  TMemoryStream m;
  p.Write(m);
  return m.Data();
}

// Sets the test time zone for the scope and restores the default (nullopt) in the destructor, so a
// test that returns early through a failed ASSERT still leaves the zone as it was.
class ZoneGuard {
 public:
  explicit ZoneGuard(TimeZoneInfo tz) { SetTimeZoneForTesting(tz); }
  ~ZoneGuard() { SetTimeZoneForTesting(std::nullopt); }
};

// File tests run in a temporary program folder named "jox-types"; fDir is its root, and the
// profile paths below are built from it.
class RecordFiles : public testsupport::TempProgramDirTest {
 protected:
  RecordFiles() : TempProgramDirTest("jox-types") {}
};

}  // namespace

// ---- posts ----

TEST(PostData, IntIdFollowsPostId) {
  // Only plain decimal digits that fit an int parse. Leading zeros are fine ("0012" gives 12),
  // while empty text, letters, a leading space and 2147483648 (one above the int maximum) all give
  // -1. PostID keeps the text exactly as it was set.
  const std::pair<const char*, int> cases[] = {
      {"0012", 12}, {"123456", 123456}, {"abc", -1}, {"", -1}, {"12a", -1}, {" 12", -1}, {"2147483648", -1},
  };
  for (auto [id, expected] : cases) {
    TPostData p;
    p.SetPostID(id);
    EXPECT_EQ(p.IntId(), expected) << id;
    EXPECT_EQ(p.PostID(), id);
  }
  // A default post has an empty id, so it has no number either.
  EXPECT_EQ(TPostData().IntId(), -1);
}

TEST(PostData, LoadStateTable) {
  using Op = std::function<void(TPostData&)>;
  // Reaches each state only through public calls. lsLoadedAndRead needs content before MarkAsRead,
  // because MarkAsRead on a post that is not loaded leaves it not loaded (first row of the table).
  auto inState = [](TLoadState s) {
    TPostData p;
    if (s == lsLoaded || s == lsLoadedAndRead) p.SetContent("text");
    if (s == lsLoadedAndRead) p.MarkAsRead();
    if (s == lsLoadInProcess) p.BeginLoading();
    EXPECT_EQ(p.LoadState(), s);
    return p;
  };
  const std::pair<const char*, Op> ops[] = {
      {"SetContent", [](TPostData& p) { p.SetContent("new"); }},
      {"BeginLoading", [](TPostData& p) { p.BeginLoading(); }},
      {"ResetLoaded", [](TPostData& p) { p.ResetLoaded(); }},
      {"MarkAsRead", [](TPostData& p) { p.MarkAsRead(); }},
      {"Write", [](TPostData& p) { Written(p); }},
  };
  // Rows and the table below follow this order. BeginLoading always gives lsLoadInProcess, and
  // ResetLoaded always gives lsNotLoaded. MarkAsRead changes only lsLoaded. Write turns
  // lsLoadInProcess into lsNotLoaded.
  const TLoadState states[] = {lsNotLoaded, lsLoaded, lsLoadInProcess, lsLoadedAndRead};
  // Rows: the state before; columns: the operations above.
  const TLoadState expected[4][5] = {
      {lsLoaded, lsLoadInProcess, lsNotLoaded, lsNotLoaded, lsNotLoaded},
      {lsLoaded, lsLoadInProcess, lsNotLoaded, lsLoadedAndRead, lsLoaded},
      {lsLoaded, lsLoadInProcess, lsNotLoaded, lsLoadInProcess, lsNotLoaded},
      {lsLoadedAndRead, lsLoadInProcess, lsNotLoaded, lsLoadedAndRead, lsLoadedAndRead},
  };
  // The byte Write stores for each state: a post in load is stored as 0, and the other states are
  // stored as their own value, so lsLoaded is 1 and lsLoadedAndRead is 3.
  const uint8_t storedByte[4] = {0, 1, 0, 3};
  for (int s = 0; s < 4; ++s) {
    for (int o = 0; o < 5; ++o) {
      // A fresh post is used for each operation, so the operations never build on one another.
      TPostData p = inState(states[s]);
      ops[o].second(p);
      EXPECT_EQ(p.LoadState(), expected[s][o]) << "state " << s << " op " << ops[o].first;
    }
    // Round trip per state: content survives only when the stored byte is nonzero. For
    // lsLoadInProcess that means the text is dropped even though the post held "text".
    TPostData p = inState(states[s]);
    TMemoryStream m;
    p.Write(m);
    m.SetPosition(0);
    TPostData back;
    // Version 4 is the layout Write produces, as the byte-exact comparison in GoldenRecords shows.
    ASSERT_TRUE(back.Read(m, 4));
    EXPECT_EQ(static_cast<int>(back.LoadState()), storedByte[s]) << "stored state of " << s;
    EXPECT_EQ(back.Loaded(), storedByte[s] != 0);
    EXPECT_EQ(back.Content(), storedByte[s] != 0 ? "text" : "");
  }
}

// kPostV4 is 48 bytes: PostID 5, Author 7, AuthorId 6, Title 5, TimeStamp 8, AttachID 4, the state
// byte 1 and Content 12. kPostV3 lacks the AuthorId field, so it is 42 bytes.
TEST(PostData, GoldenRecords) {
  TPostData p = MakePost();
  EXPECT_EQ(Written(p), kPostV4);

  TMemoryStream v4(kPostV4);
  TPostData a;
  ASSERT_TRUE(a.Read(v4, 4));
  EXPECT_EQ(a.PostID(), "7");
  EXPECT_EQ(a.IntId(), 7);
  EXPECT_EQ(a.Author(), "Bob");
  EXPECT_EQ(a.AuthorId(), "42");
  EXPECT_EQ(a.Title(), "T");
  EXPECT_EQ(a.TimeStamp(), "1000");
  EXPECT_EQ(a.AttachID(), "");
  EXPECT_EQ(a.LoadState(), lsLoaded);
  EXPECT_EQ(a.Content(), "<b>x</b>");

  TMemoryStream v3(kPostV3);
  TPostData b;
  // A version 3 reader skips AuthorId entirely, leaving it empty, and state byte 03 gives
  // lsLoadedAndRead.
  ASSERT_TRUE(b.Read(v3, 3));
  EXPECT_EQ(b.AuthorId(), "");
  EXPECT_EQ(b.Title(), "T");
  EXPECT_EQ(b.LoadState(), lsLoadedAndRead);
  EXPECT_EQ(b.Content(), "<b>x</b>");
  // The reader consumed exactly one record, so a following record would start in the right place.
  EXPECT_EQ(v3.Position(), v3.Size());
}

// Records as a thread file holds them, cut at every offset: the posts before the cut are
// whole, the cut one is refused, and reading ends.
TEST(PostData, TruncationAtEveryOffset) {
  for (const auto& [record, version] : {std::pair{kPostV4, 4}, std::pair{kPostV3, 3}}) {
    // Two copies of a record, cut at every length from 0 up to the full size, both ends included.
    const std::string file = record + record;
    for (std::size_t cut = 0; cut <= file.size(); ++cut) {
      TMemoryStream m(file.substr(0, cut));
      std::vector<TPostData> posts;
      // The bound keeps the loop finite if a Read were to succeed without consuming bytes.
      for (int guard = 0; guard < 10; ++guard) {
        TPostData p;
        if (!p.Read(m, version)) break;
        posts.push_back(p);
      }
      // Whole records counted by integer division: with the 48-byte v4 record, cut 47 gives 0, cut
      // 48 gives 1, cut 95 gives 1 and cut 96 gives 2.
      ASSERT_EQ(posts.size(), cut / record.size()) << "version " << version << " cut " << cut;
      for (const auto& p : posts) EXPECT_EQ(p.Content(), "<b>x</b>");
    }
  }
}

TEST(PostData, StoredStateByteIsCheckedOnRead) {
  // PostID "9" followed by five empty strings (Author, AuthorId, Title, TimeStamp, AttachID), so
  // the state byte comes next.
  const std::string head = Hex("01 00 00 00 39  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00");
  // A record stored while a request ran: not loaded, no content; the next record follows at once.
  {
    // After state byte 02 no content length follows: the next Read finds post 7 at once. The old
    // "stale" text is also cleared by the read.
    TMemoryStream m(head + Hex("02") + kPostV4);
    TPostData p;
    p.SetContent("stale");
    ASSERT_TRUE(p.Read(m, 4));
    EXPECT_EQ(p.LoadState(), lsNotLoaded);
    EXPECT_EQ(p.Content(), "");
    TPostData next;
    ASSERT_TRUE(next.Read(m, 4));
    EXPECT_EQ(next.PostID(), "7");
  }
  // Above 3 the record is damaged.
  for (uint8_t bad : {uint8_t(4), uint8_t(0x80), uint8_t(0xFF)}) {
    // Each out-of-range byte is followed by a zero content length, so the refusal comes from the
    // state byte itself and not from short data.
    TMemoryStream m(head + std::string(1, static_cast<char>(bad)) + Hex("00 00 00 00"));
    TPostData p;
    EXPECT_FALSE(p.Read(m, 4)) << int(bad);
  }
}

TEST(PostData, WriteStoresNoTextItCannotVouchFor) {
  // Written while loading: stored as not loaded, and not loaded in memory afterwards.
  TPostData loading = MakePost();
  // The post holds text, but writing it while a load runs both stores it as not loaded and moves
  // the in-memory state to lsNotLoaded.
  loading.BeginLoading();
  TMemoryStream m1;
  loading.Write(m1);
  EXPECT_EQ(loading.LoadState(), lsNotLoaded);
  m1.SetPosition(0);
  TPostData back;
  ASSERT_TRUE(back.Read(m1, 4));
  EXPECT_EQ(back.LoadState(), lsNotLoaded);
  EXPECT_EQ(back.Content(), "");
  // The record ends right after the state byte, with no content field.
  EXPECT_EQ(m1.Position(), m1.Size());

  // Reset but still holding old text: the text is not written.
  TPostData reset = MakePost();
  reset.ResetLoaded();
  std::string bytes = Written(reset);
  // The 12 missing bytes are the content field, a 4-byte length plus "<b>x</b>". That makes the
  // zero state byte the last byte written.
  EXPECT_EQ(bytes.size(), kPostV4.size() - 12);
  EXPECT_EQ(bytes.back(), '\0');
}

TEST(PostData, OverlongFieldsNeverMakeAnUnreadableRecord) {
  // A text the reader would refuse: stored as not loaded, the post in memory unchanged.
  TPostData big = MakePost();
  // 65536 is one byte more than the longest text a reader accepts (65535, shown at the end of this
  // test).
  const std::string text(65536, 'x');
  big.SetContent(text);
  TMemoryStream m;
  big.Write(m);
  // Only the stored record drops the text: the post in memory stays loaded with the whole text.
  EXPECT_EQ(big.LoadState(), lsLoaded);
  EXPECT_EQ(big.Content(), text);

  // Another over-long field is cut to what a reader accepts.
  TPostData longTitle = MakePost();
  // The title is cut to 65535 bytes rather than dropped, so the record stays readable and the post
  // written after it is still found.
  longTitle.SetTitle(std::string(70000, 't'));
  longTitle.Write(m);
  TPostData after = MakePost();
  after.Write(m);

  m.SetPosition(0);
  TPostData r1, r2, r3;
  ASSERT_TRUE(r1.Read(m, 4));
  EXPECT_EQ(r1.LoadState(), lsNotLoaded);
  EXPECT_EQ(r1.Content(), "");
  ASSERT_TRUE(r2.Read(m, 4));
  EXPECT_EQ(r2.Title(), std::string(65535, 't'));
  EXPECT_EQ(r2.Content(), "<b>x</b>");
  ASSERT_TRUE(r3.Read(m, 4));
  EXPECT_EQ(r3.PostID(), "7");

  // The longest text that fits is stored as it is.
  TPostData fits = MakePost();
  // Exactly at the limit nothing is dropped and the state stays loaded.
  fits.SetContent(std::string(65535, 'y'));
  TMemoryStream m2;
  fits.Write(m2);
  m2.SetPosition(0);
  TPostData r4;
  ASSERT_TRUE(r4.Read(m2, 4));
  EXPECT_EQ(r4.LoadState(), lsLoaded);
  EXPECT_EQ(r4.Content().size(), 65535u);
}

// Posts made in blocks: each keeps its own fields whoever frees it, in any order, on any
// thread (the sanitizer build catches a block freed while a post of it still lives).
TEST(PostData, PostsMadeInBlocksLiveAndDieAnywhere) {
  constexpr int kCount = 1500;  // several blocks
  std::vector<TPostPtr> posts;
  for (int i = 0; i < kCount; ++i) {
    // Every third post also gets 100 bytes of content, so freed and surviving posts hold text as
    // well as ids.
    posts.push_back(NewPost());
    posts.back()->SetPostID(std::to_string(i));
    if (i % 3 == 0) posts.back()->SetContent(std::string(100, static_cast<char>('a' + i % 26)));
  }
  std::vector<TPostPtr> elsewhere;
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(posts[i]->IntId(), i);
    EXPECT_EQ(posts[i]->Loaded(), i % 3 == 0);
    // Odd indices move out to be freed on another thread, while this thread frees indices 1498,
    // 1494 and so on down to 2, both at the same time.
    if (i % 2) elsewhere.push_back(std::move(posts[i]));
  }
  std::thread t([&elsewhere] { elsewhere.clear(); });
  for (int i = kCount - 2; i >= 0; i -= 4) posts[i].reset();  // last first, here
  t.join();
  // Only the multiples of 4 remain alive; each must still hold its own id and content after its
  // neighbours were freed.
  for (int i = kCount - 4; i >= 0; i -= 4) {
    ASSERT_EQ(posts[i]->IntId(), i);
    if (i % 3 == 0) {
      EXPECT_EQ(posts[i]->Content(), std::string(100, static_cast<char>('a' + i % 26)));
    }
  }
  posts.clear();
  // A post made after all the others were freed starts empty and not loaded.
  TPostPtr again = NewPost();
  EXPECT_EQ(again->LoadState(), lsNotLoaded);
  EXPECT_TRUE(again->PostID().empty());
}

TEST(PostData, AssignCopiesEveryField) {
  TPostData src = MakePost();
  src.SetAttachID("99");
  src.MarkAsRead();
  TPostData dst;
  // The old AuthorId must be overwritten, not kept. IntId and the load state must follow the
  // source as well.
  dst.SetAuthorId("old");
  dst.Assign(src);
  EXPECT_EQ(dst.PostID(), "7");
  EXPECT_EQ(dst.IntId(), 7);
  EXPECT_EQ(dst.Title(), "T");
  EXPECT_EQ(dst.Author(), "Bob");
  EXPECT_EQ(dst.AuthorId(), "42");
  EXPECT_EQ(dst.TimeStamp(), "1000");
  EXPECT_EQ(dst.Content(), "<b>x</b>");
  EXPECT_EQ(dst.AttachID(), "99");
  EXPECT_EQ(dst.LoadState(), lsLoadedAndRead);
}

// ---- threads ----

TEST(ThreadData, EachFlagClearsOnlyItself) {
  // A new thread is open, has no posts and has a zero last access.
  TThreadData t;
  EXPECT_EQ(t.ThreadStatus(), tsOpen);
  EXPECT_EQ(t.NumPosts(), 0);
  EXPECT_EQ(t.LastAccess(), 0);
  t.SetMoved(false);
  EXPECT_FALSE(t.Moved());
  t.SetClosed(true);
  // Clearing one flag resets the status only when the status is that flag: clearing moved leaves a
  // closed thread closed, and clearing closed leaves a moved thread moved.
  t.SetMoved(false);  // not moved: the thread stays closed
  EXPECT_TRUE(t.Closed());
  t.SetClosed(false);  // reopened
  EXPECT_EQ(t.ThreadStatus(), tsOpen);
  t.SetMoved(true);
  t.SetClosed(false);
  EXPECT_TRUE(t.Moved());
  EXPECT_FALSE(t.Closed());
  t.SetMoved(false);
  EXPECT_EQ(t.ThreadStatus(), tsOpen);
}

// ---- user profiles ----

TEST(UserData, AddReplacesRemovesAndAppends) {
  // Starts invalid with no attempts, and LastUpdated is set at construction to a date after
  // 2020-01-01.
  TUserData u("nick");
  EXPECT_EQ(u.NikName(), "nick");
  EXPECT_FALSE(u.IsValid());
  EXPECT_EQ(u.AttemptCount(), 0);
  EXPECT_GT(u.LastUpdated(), EncodeDate(2020, 1, 1));

  const std::string city = std::string("\xC3\xEE\xF0\xEE\xE4");  // cp1251 "Город"
  // cp1251::lowerStr lower-cases the Cyrillic bytes too, so the replacement below shows that name
  // matching ignores case beyond ASCII.
  const std::string cityLower = cp1251::lowerStr(city);
  u.Add("Name", "Ann");
  u.Add(city, "Moscow");
  u.Add("Empty", "");  // absent: appended with nothing after the equals sign
  u.Add("NAME", "Anna");  // same name without regard to case: replaced in place
  u.Add(cityLower, "Tver");
  // Replaced lines keep their place and the spelling of the name first added ("Name", not "NAME").
  EXPECT_EQ(u.Lines(), (std::vector<std::string>{"Name=Anna", city + "=Tver", "Empty="}));
  EXPECT_EQ(u.PropValue("name"), "Anna");
  EXPECT_EQ(u.PropValue("missing"), "");
  EXPECT_EQ(u.PropName(1), city);
  // An index past the end gives an empty name.
  EXPECT_EQ(u.PropName(3), "");
  u.Add("name", "");  // an empty value removes the line
  EXPECT_EQ(u.PropCount(), 2);
  EXPECT_EQ(u.PropValue("Name"), "");

  u.IncAttempt();
  u.IncAttempt();
  EXPECT_EQ(u.AttemptCount(), 2);
  u.ResetAttempts();
  EXPECT_EQ(u.AttemptCount(), 0);
}

TEST_F(RecordFiles, ProfileFileRoundTrip) {
  TUserData u("nick");
  u.SetUserID("42");
  u.Add("Name", "Ann");
  u.Add("About", "line1\r\nline2");
  u.SaveProfile();
  // The profile lives under the program folder as Profile\42.usr, with its separator mapped by
  // files::MapName.
  EXPECT_EQ(u.ProfileFileName(), fDir + files::MapName("Profile\\42.usr"));
  // Lines end in CR LF, and a CR LF inside a value is saved as two spaces so the value stays on
  // one line.
  EXPECT_EQ(ReadFileBytes(u.ProfileFileName()), "Name=Ann\r\nAbout=line1  line2\r\n");

  TUserData back("nick");
  back.SetUserID("42");
  back.Add("Stale", "1");
  // Loading replaces the whole list: the "Stale" line is gone.
  back.LoadProfile();
  EXPECT_EQ(back.Lines(), (std::vector<std::string>{"Name=Ann", "About=line1  line2"}));

  // No file: the list stays as it was.
  TUserData none("other");
  none.SetUserID("43");
  none.Add("Keep", "1");
  none.LoadProfile();
  EXPECT_EQ(none.Lines(), (std::vector<std::string>{"Keep=1"}));
}

TEST_F(RecordFiles, ProfileRefusesIdsThatAreNotNumbers) {
  // Every id that is not all digits is refused, empty text included.
  for (const char* id : {"", "../../evil", "12/34", "..", "1a"}) {
    TUserData u("nick");
    u.SetUserID(id);
    u.Add("Name", "x");
    // Saving throws, and loading leaves the list untouched, so no file outside the Profile folder
    // is written or read.
    EXPECT_THROW(u.SaveProfile(), Exception) << id;
    u.LoadProfile();
    EXPECT_EQ(u.Lines(), (std::vector<std::string>{"Name=x"})) << id;
  }
  EXPECT_FALSE(files::FileExists(fDir + "evil.usr"));
}

// ---- polls ----

TEST(PollData, BarsAndPercentages) {
  // With no votes at all, widths and percentages are 0 and no division by zero happens.
  TPollData zero;
  zero.Add("a", 0);
  zero.Add("b", 0);
  for (int i : {0, 1}) {
    EXPECT_EQ(zero.ImageWidth(i), 0);
    EXPECT_EQ(zero.Percent(i), 0);
  }

  TPollData poll;
  poll.SetQuestion("Q?");
  poll.Add("yes", 3);
  poll.Add("no", 1);
  EXPECT_EQ(poll.TotalVotes(), 4);
  EXPECT_EQ(poll.ItemCount(), 2);
  // Bars scale to the largest count, 3 gives 100 and 1 gives 100*1/3 truncated to 33. Percentages
  // divide by the total, 3 of 4 giving 75.
  EXPECT_EQ(poll.ImageWidth(0), 100);
  EXPECT_EQ(poll.ImageWidth(1), 33);
  EXPECT_DOUBLE_EQ(poll.Percent(0), 75);
  EXPECT_DOUBLE_EQ(poll.Percent(1), 25);
  // Indices below 0 or at the item count give empty captions and zero values.
  for (int bad : {-1, 2}) {
    EXPECT_EQ(poll.Caption(bad), "");
    EXPECT_EQ(poll.NumVotes(bad), 0);
    EXPECT_EQ(poll.ImageWidth(bad), 0);
    EXPECT_EQ(poll.Percent(bad), 0);
  }
  EXPECT_EQ(poll.Caption(1), "no");
}

TEST(PollData, HugeServerCountsDoNotOverflow) {
  TPollData poll;
  // The sum, 4000000000, would overflow an int; the total is held at 2147483647, and equal counts
  // still give a full bar of 100.
  poll.Add("a", 2000000000);
  poll.Add("b", 2000000000);
  EXPECT_EQ(poll.TotalVotes(), 2147483647);
  EXPECT_EQ(poll.ImageWidth(1), 100);
}

// ---- meeting lists ----

namespace {

// A meeting file of two sign-ups.
const std::string kMeetingFile = Hex(
    "4d 65 65 74 69 6e 67 5f 64 61 74 61 "  // "Meeting_data"
    "01 00 00 00 "                           // version 1
    "00 00 00 00 10 f9 e5 40 "               // start 45000.5
    "00 00 00 00 28 f9 e5 40 "               // end 45001.25
    "02 00 00 00 "                           // two records
    // member 42, signed up at 25569.5, "Bob", 2 grids, "Обязательно участвую", "hi"
    "02 00 00 00 34 32  00 00 00 00 60 f8 d8 40  03 00 00 00 42 6f 62  02 00 00 00 "
    "14 00 00 00 ce e1 ff e7 e0 f2 e5 eb fc ed ee 20 f3 f7 e0 f1 f2 e2 f3 fe  02 00 00 00 68 69 "
    // member 7, at 25569.0, "Аня", 1 grid, no certainty text, no notes
    "01 00 00 00 37  00 00 00 00 40 f8 d8 40  03 00 00 00 c0 ed ff  01 00 00 00 "
    "00 00 00 00  00 00 00 00");
// Header bytes: 12 for the signature, 4 for the version, 8 each for the two dates and 4 for the
// count.
constexpr std::size_t kMeetingHeader = 36;
// 36 + 55: the first record has id 4+2, date 8, name 4+3, grids 4, certainty text 4+20 and notes
// 4+2.
constexpr std::size_t kMeetingRecord1End = 91;

TMeetingData MakeMeeting() {
  // Cells are: seconds, member id, name, grids, certainty code and notes. In zone 0, "43200"
  // seconds gives 25569.5 and "0" gives 25569.0. Grids "x" becomes 1, and certainty 0 gives no
  // text.
  ZoneGuard g({0, 0, false});
  TMeetingData m;
  m.fStartDate = 45000.5;
  m.fEndDate = 45001.25;
  m.AddItem({"43200", "42", "Bob", "2", "4", "hi"});
  m.AddItem({"0", "7", "\xC0\xED\xFF", "x", "0", ""});
  return m;
}

}  // namespace

TEST(MeetingData, AddItemCells) {
  // With a -180 minute zone, second 0 becomes 03:00 on 1970-01-01.
  ZoneGuard g({-180, 0, false});
  TMeetingData m;
  m.AddItem({"0", "1", "A", "3", "2", "note"});
  // Empty grids read as 1. "nope" still gets a certainty text, while codes 5 and 0 get none.
  m.AddItem({"0", "2", "B", "", "nope", ""});
  m.AddItem({"0", "3", "C", "1", "5", ""});
  m.AddItem({"0", "4", "D", "1", "0", ""});
  m.AddItem({"0", "5", "E", "1", "1"});  // five cells: dropped
  ASSERT_EQ(m.RecCount(), 4);
  EXPECT_NEAR(m.Item(0).fDate, EncodeDateTime(1970, 1, 1, 3, 0, 0), 1e-9);
  EXPECT_EQ(m.Item(0).fNumGrids, 3);
  EXPECT_EQ(m.Item(0).fAssurance, "Не уверен, но попробую"_cp);
  EXPECT_EQ(m.Item(0).fNotes, "note");
  EXPECT_EQ(m.Item(1).fNumGrids, 1);
  EXPECT_EQ(m.Item(1).fAssurance, "Вряд ли смогу, но все же отмечусь"_cp);
  EXPECT_EQ(m.Item(2).fAssurance, "");
  EXPECT_EQ(m.Item(3).fAssurance, "");
  EXPECT_EQ(TMeetingData::GetAssuranceStr(3), "Постараюсь участвовать"_cp);
  EXPECT_EQ(TMeetingData::GetAssuranceStr(4), "Обязательно участвую"_cp);
  m.Clear();
  EXPECT_EQ(m.RecCount(), 0);
}

TEST_F(RecordFiles, MeetingFileGoldenBytes) {
  const std::string path = ExpandPathBase("data\\meeting\\m5.dat");
  // ForcePath creates the data\meeting folders before the save.
  ForcePath(path);
  MakeMeeting().Save(path);
  EXPECT_EQ(ReadFileBytes(path), kMeetingFile);

  TMeetingData back;
  back.Load(path);
  EXPECT_EQ(back.fStartDate, 45000.5);
  EXPECT_EQ(back.fEndDate, 45001.25);
  ASSERT_EQ(back.RecCount(), 2);
  EXPECT_EQ(back.Item(0).fMemberId, "42");
  EXPECT_EQ(back.Item(0).fDate, 25569.5);
  EXPECT_EQ(back.Item(0).fMemberName, "Bob");
  EXPECT_EQ(back.Item(0).fNumGrids, 2);
  EXPECT_EQ(back.Item(0).fAssurance, "Обязательно участвую"_cp);
  EXPECT_EQ(back.Item(0).fNotes, "hi");
  EXPECT_EQ(back.Item(1).fMemberName, "\xC0\xED\xFF");
  EXPECT_EQ(back.Item(1).fAssurance, "");
}

TEST_F(RecordFiles, MeetingFileCutAtEveryOffset) {
  const std::string path = fDir + "m.dat";
  for (std::size_t cut = 0; cut <= kMeetingFile.size(); ++cut) {
    WriteFileBytes(path, kMeetingFile.substr(0, cut));
    TMeetingData m;
    // A file shorter than the 12-byte signature throws. From 12 bytes on, Load returns, keeping
    // only whole records and none before the 36-byte header is complete.
    if (cut < 12) {
      EXPECT_THROW(m.Load(path), EFilerError) << cut;
      continue;
    }
    m.Load(path);
    std::size_t whole = cut < kMeetingRecord1End ? 0 : cut < kMeetingFile.size() ? 1 : 2;
    if (cut < kMeetingHeader) whole = 0;
    EXPECT_EQ(static_cast<std::size_t>(m.RecCount()), whole) << cut;
    if (whole > 0) {
      EXPECT_EQ(m.Item(0).fAssurance, "Обязательно участвую"_cp);
    }
  }
}

TEST_F(RecordFiles, MeetingFileWithDamagedCount) {
  const std::string path = fDir + "m.dat";
  const std::pair<const char*, int> cases[] = {{"ff ff ff 7f", 2}, {"ff ff ff ff", 0}, {"00 00 00 80", 0}};
  for (auto [count, expected] : cases) {
    std::string bytes = kMeetingFile;
    // Offset 32 is the record count, after the signature, version and two dates.
    bytes.replace(32, 4, Hex(count));
    WriteFileBytes(path, bytes);
    TMeetingData m;
    m.Load(path);
    // An oversized count reads the two records present and then stops at the end of the data.
    // Counts with the top bit set read none.
    EXPECT_EQ(m.RecCount(), expected) << count;
  }
}

TEST_F(RecordFiles, MeetingFileFailures) {
  const std::string path = fDir + "m.dat";
  WriteFileBytes(path, "Meeting_dat!" + kMeetingFile.substr(12));
  TMeetingData m;
  try {
    m.Load(path);
    ADD_FAILURE() << "no exception";
  } catch (const EFilerError& e) {
    EXPECT_EQ(e.Message(), "Meeting data: Wrong file format.");
  }
  EXPECT_THROW(m.Load(fDir + "missing.dat"), EFOpenError);

  // A sign-up too long to store: the save fails and the old file stays.
  WriteFileBytes(path, kMeetingFile);
  TMeetingData big = MakeMeeting();
  // Notes of 70000 bytes cannot be stored. The save throws EWriteError before the existing file is
  // changed.
  big.AddItem({"0", "8", "C", "1", "1", std::string(70000, 'n')});
  EXPECT_THROW(big.Save(path), EWriteError);
  EXPECT_EQ(ReadFileBytes(path), kMeetingFile);
}
