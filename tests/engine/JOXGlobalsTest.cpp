/*
 * Checks conversion between server time stamps and local TDateTime values. A stamp is decimal
 * seconds since 1970 UTC, and the local value is UTC minus the zone's bias in minutes. The file
 * also checks the display text, minute-based temporary ids, the URL sets kept in INI sections and
 * the forum links built from them. ZoneGuard fixes the zone through SetTimeZoneForTesting and
 * hands it back to the system on exit. TzEnvGuard changes the TZ variable instead, so
 * GetTimeZoneInfo and Now read a known zone. The test that changes the global mainUrls and arcUrls
 * restores them before it returns.
 */
#include "engine/JOXGlobals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "platform/IniFile.h"
#include "platform/Rtl.h"
#include "tests/support/TestUtil.h"

namespace {

// Pins the zone for one test and restores the system's afterwards.
class ZoneGuard {
 public:
  explicit ZoneGuard(TimeZoneInfo tz) { SetTimeZoneForTesting(tz); }
  ~ZoneGuard() { SetTimeZoneForTesting(std::nullopt); }
};

// Points the process's zone at a POSIX TZ rule and restores it afterwards.
class TzEnvGuard {
 public:
  // An unset TZ leaves fOld empty, and the destructor then unsets TZ again. tzset after each
  // change makes the C library reread the variable.
  explicit TzEnvGuard(const char* tz) {
    if (const char* old = std::getenv("TZ")) fOld = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TzEnvGuard() {
    if (fOld.empty()) unsetenv("TZ");
    else setenv("TZ", fOld.c_str(), 1);
    tzset();
  }

 private:
  std::string fOld;
};

}  // namespace

// ---- time stamps ----

TEST(TimeStamps, ServerSecondsToLocalTime) {
  struct Case {
    TimeZoneInfo tz;
    const char* stamp;
    TDateTime expected;
  };
  // A bias of -180 turns 0 s into 03:00. The daylight bias adds in only while DaylightInForce:
  // -120 plus -60 gives 03:00, while -120 alone gives 02:00. An empty or non-numeric stamp reads
  // as 0 s.
  const TimeZoneInfo moscow{-180, 0, false};
  const TimeZoneInfo summer{-120, -60, true};    // daylight time in force: +3 hours
  const TimeZoneInfo winter{-120, -60, false};   // the daylight bias is not applied
  const Case cases[] = {
      {moscow, "0", EncodeDateTime(1970, 1, 1, 3, 0, 0)},
      {moscow, "not a number", EncodeDateTime(1970, 1, 1, 3, 0, 0)},
      {moscow, "", EncodeDateTime(1970, 1, 1, 3, 0, 0)},
      {moscow, "1000000000", EncodeDateTime(2001, 9, 9, 4, 46, 40)},
      {summer, "0", EncodeDateTime(1970, 1, 1, 3, 0, 0)},
      {winter, "0", EncodeDateTime(1970, 1, 1, 2, 0, 0)},
      {TimeZoneInfo{300, 0, false}, "0", EncodeDateTime(1969, 12, 31, 19, 0, 0)},
      {moscow, "-86400", EncodeDateTime(1969, 12, 31, 3, 0, 0)},
  };
  for (const auto& c : cases) {
    ZoneGuard g(c.tz);
    EXPECT_NEAR(StrTimeStampToDateTime(c.stamp), c.expected, 1e-9) << c.stamp << " bias " << c.tz.Bias;
  }
}

TEST(TimeStamps, RoundTripGivesTheSameSeconds) {
  for (TimeZoneInfo tz : {TimeZoneInfo{-180, 0, false}, TimeZoneInfo{-120, -60, true}, TimeZoneInfo{300, -60, false},
                          TimeZoneInfo{-330, 0, false}}) {
    ZoneGuard g(tz);
    for (const char* s : {"0", "1", "59", "1234567890", "1700000000", "4102444799", "-1", "-86401", "-2208988800"})
      EXPECT_EQ(DateTimeToTimeStampStr(StrTimeStampToDateTime(s)), s) << "bias " << tz.Bias;
  }
}

TEST(TimeStamps, SecondsAreTruncatedTowardZero) {
  ZoneGuard g({0, 0, false});
  const TDateTime epoch = EncodeDate(1970, 1, 1);
  const double halfSecond = 0.5 / 86400;
  EXPECT_EQ(DateTimeToTimeStampStr(epoch + halfSecond), "0");
  EXPECT_EQ(DateTimeToTimeStampStr(epoch - halfSecond), "0");
  EXPECT_EQ(DateTimeToTimeStampStr(epoch - 3 * halfSecond), "-1");
}

TEST(TimeStamps, HugeOrDamagedValuesStayDefined) {
  ZoneGuard g({-180, 0, false});
  // Far outside any real date, but computed without overflow (the sanitizers watch this).
  EXPECT_GT(StrTimeStampToDateTime("9223372036854775807"), 1e9);
  EXPECT_LT(StrTimeStampToDateTime("-9223372036854775808"), -1e9);
  EXPECT_FALSE(DateTimeToTimeStampStr(1e300).empty());
  EXPECT_FALSE(DateTimeToTimeStampStr(std::nan("")).empty());
}

TEST(TimeStamps, DisplayText) {
  ZoneGuard g({-180, 0, false});
  // An empty stamp shows as the zero TDateTime, 30.12.1899, though StrTimeStampToDateTime reads it
  // as 0 s. The time part is left out only at exactly midnight, so 00:00:01 still shows.
  EXPECT_EQ(StrTimeStampToDateTimeStr(""), "30.12.1899");
  EXPECT_EQ(DateTimeToStr(0), "30.12.1899");
  EXPECT_EQ(StrTimeStampToDateTimeStr("0"), "01.01.1970 03:00:00");
  EXPECT_EQ(StrTimeStampToDateTimeStr("-10800"), "01.01.1970");  // exactly midnight: no time
  EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 2, 29, 7, 5, 9)), "29.02.2024 07:05:09");
  EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 2, 29, 0, 0, 1)), "29.02.2024 00:00:01");
}

TEST(TimeStamps, ZoneComesFromTheSystem) {
  {
    TzEnvGuard tz("XXX-3");  // three hours east of UTC, no daylight time
    TimeZoneInfo z = GetTimeZoneInfo();
    EXPECT_EQ(z.Bias + (z.DaylightInForce ? z.DaylightBias : 0), -180);
    EXPECT_NEAR(StrTimeStampToDateTime("0"), EncodeDateTime(1970, 1, 1, 3, 0, 0), 1e-9);
  }
  {
    TzEnvGuard tz("AAA-2BBB-4,0/0,J365/25");  // daylight time the whole year
    TimeZoneInfo z = GetTimeZoneInfo();
    EXPECT_TRUE(z.DaylightInForce);
    // With daylight in force the offset is Bias + DaylightBias, -240 minutes, so 0 s shows as
    // 04:00.
    EXPECT_EQ(z.Bias + z.DaylightBias, -240);
    EXPECT_NEAR(StrTimeStampToDateTime("0"), EncodeDateTime(1970, 1, 1, 4, 0, 0), 1e-9);
  }
}

TEST(TimeStamps, NowIsTheLocalTimeOfTheClock) {
  TzEnvGuard tz("XXX-3");
  // A stamp that fails to parse becomes 0 and fails the check. The 60 s of slack covers truncation
  // and the time between the two reads.
  long long stamp = rtl::StrToInt64Def(DateTimeToTimeStampStr(Now()), 0);
  long long clock = static_cast<long long>(std::time(nullptr));
  EXPECT_LE(std::llabs(stamp - clock), 60);
}

TEST(TimeStamps, TempIdCountsMinutesSince2001) {
  // Ids count whole minutes from 01.01.2001 00:00. One day and one minute gives 1440 + 1 = 1441,
  // 59 s is still 0, and one minute earlier is -1.
  EXPECT_EQ(MakeTempIdAt(EncodeDateTime(2001, 1, 2, 0, 1, 0)), 1441);
  EXPECT_EQ(MakeTempIdAt(EncodeDateTime(2001, 1, 1, 0, 0, 59)), 0);
  EXPECT_EQ(MakeTempIdAt(EncodeDateTime(2000, 12, 31, 23, 59, 0)), -1);
  EXPECT_GT(MakeTempId(), MakeTempIdAt(EncodeDate(2020, 1, 1)));
}

// ---- forum addresses ----

TEST(UrlSet, LoadKeepsAddressesWhoseKeysAreMissing) {
  testsupport::TempDir tmp("jox-urls");
  const std::string ini = tmp.path() + "/JOXReader.ini";
  WriteFileBytes(ini,
                 "[Forum URL List]\r\n"
                 "BaseURL=http://forum.example/\r\n"
                 "clt1bkurl=http://forum.example/blk.php\r\n"
                 "[Other]\r\n"
                 "LoginURL=http://elsewhere/\r\n");
  // Load reads only keys in this set's own section. BaseURL and Clt1Bk take the file's values, the
  // lower-case clt1bkurl included. LoginURL exists only under [Other], so it keeps its old value.
  TUrlSet set(SectionURLList);
  set.LoginURL = "http://old/login";
  set.BaseURL = "http://old/";
  set.Load(TIniFile(ini));
  EXPECT_EQ(set.BaseURL, "http://forum.example/");
  EXPECT_EQ(set.Clt1Bk, "http://forum.example/blk.php");
  EXPECT_EQ(set.LoginURL, "http://old/login");
  EXPECT_EQ(set.Script1URL, "");
}

TEST(UrlSet, SaveWritesEveryKeyInItsOrder) {
  testsupport::TempDir tmp("jox-urls");
  const std::string ini = tmp.path() + "/JOXReader.ini";
  TUrlSet set(SectionArcURLList);
  set.Script1URL = "s1";
  set.Clt1Bk = "blk";
  set.AvatarURL = "av";
  TIniFile file(ini);
  // Save writes all sixteen keys in a fixed order, empty ones included. The loop below collects
  // the key names of the section's lines from the file.
  set.Save(file);

  std::vector<std::string> keys;
  bool inSection = false;
  for (const auto& line : rtl::SplitLines(ReadFileBytes(ini))) {
    if (!line.empty() && line[0] == '[') {
      inSection = line == "[Forum Arc URL List]";
      continue;
    }
    if (inSection && !line.empty()) keys.push_back(rtl::Trim(rtl::NameOf(line)));
  }
  const std::vector<std::string> expected = {"Script1URL",   "Script2URL",      "Script3URL",       "ScriptPM",
                                             "ScriptMeetingURL", "ReplyURL",    "EditPostURL",      "NewThreadURL",
                                             "AttachmentURL", "BaseURL",        "LoginURL",         "LogoutURL",
                                             "DisplayForumURL", "DisplayThreadURL", "AvatarURL",    "Clt1BkURL"};
  EXPECT_EQ(keys, expected);

  TUrlSet back(SectionArcURLList);
  back.Load(file);
  EXPECT_EQ(back.Script1URL, "s1");
  EXPECT_EQ(back.Clt1Bk, "blk");
  EXPECT_EQ(back.AvatarURL, "av");
}

TEST(UrlSet, BrowserLinks) {
  // mainUrls is copied here and restored at the end; arcUrls' thread address is cleared instead.
  const TUrlSet saved = mainUrls;
  mainUrls.DisplayThreadURL = "http://f.example/index.php";
  mainUrls.BaseURL = "http://f.example/";
  arcUrls.DisplayThreadURL = "http://arc.example/index.php";

  // With a post id the link finds that post within topic 3. With an empty id it shows the topic,
  // from arcUrls when the last argument is true.
  EXPECT_EQ(_GetPostUrl("7", "3", false), "http://f.example/index.php?act=ST&t=3&view=findpost&p=7");
  EXPECT_EQ(_GetPostUrl("", "3", false), "http://f.example/index.php?showtopic=3");
  EXPECT_EQ(_GetPostUrl("", "3", true), "http://arc.example/index.php?showtopic=3");
  EXPECT_EQ(&GetUrlSet(false), &mainUrls);
  EXPECT_EQ(&GetUrlSet(true), &arcUrls);
  // The short link neither adds nor removes slashes.
  EXPECT_EQ(mainUrls.getNewPosUrl("3", "7"), "http://f.example//t/3/p/7");

  mainUrls = saved;
  arcUrls.DisplayThreadURL.clear();
}

TEST(UrlSet, SetsBelongToTheirSections) {
  EXPECT_EQ(mainUrls.fSectionName, "Forum URL List");
  EXPECT_EQ(arcUrls.fSectionName, "Forum Arc URL List");
}
