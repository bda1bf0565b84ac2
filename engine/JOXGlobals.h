#pragma once
// What the whole program shares about the forum: its addresses, the option globals, and
// the conversions of the server's time stamps (Unix seconds as text) to local time.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/FileUtil.h"
#include "platform/Messages.h"

class TIniFile;

// ---- constants ----

// The error code reported when the server says that a post does not exist.
constexpr int ERROR_NO_POST = -1000;
// The error code of a reply that is not its grammar's (an error page sent with status 200);
// the forum list and the thread list report the same.
constexpr int ERROR_BAD_REPLY = -1;

inline constexpr char SectionSession[] = "Session";
inline constexpr char SectionConnection[] = "Connection";
inline constexpr char SectionFavourites[] = "Favourites";
inline constexpr char SectionURLList[] = "Forum URL List";
inline constexpr char SectionArcURLList[] = "Forum Arc URL List";

// Day 2001-01-01 on the millisecond scale below (0001-01-01 is day 1).
constexpr int ShiftOfDays = 730486;
// 1970-01-01 00:00 on that scale.
constexpr int64_t UnixEpochMSecs = 62135683200000LL;
// Day number of 1899-12-30, the zero of TDateTime.
constexpr int DateDelta = 693594;
constexpr int64_t MSecsPerDay = 86400000LL;

// ---- time ----

// The zone as the conversions use it: UTC = local + Bias (+ DaylightBias while daylight
// time is in force), in minutes.
struct TimeZoneInfo {
  int Bias = 0;
  int DaylightBias = 0;
  bool DaylightInForce = false;
};
// The system's zone at this moment, or the one injected for tests.
TimeZoneInfo GetTimeZoneInfo();
void SetTimeZoneForTesting(std::optional<TimeZoneInfo> tz);

// Current local date-time.
TDateTime Now();
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec = 0);
struct TDateTimeParts {
  int64_t year;
  int month, day, hour, min, sec, msec;
};
TDateTimeParts DecodeDateTime(TDateTime d);
// "dd.mm.yyyy hh:nn:ss"; the time is left out at exactly midnight.
std::string DateTimeToStr(TDateTime d);

// Local date-time of a server time stamp; text that is not a number counts as 0.
TDateTime StrTimeStampToDateTime(std::string_view sTime);
// Server time stamp text of a local date-time.
std::string DateTimeToTimeStampStr(TDateTime date);
// Display text of a server time stamp; the empty text shows the date-time 0.
std::string StrTimeStampToDateTimeStr(std::string_view sTime);
// Minutes since 2001-01-01 00:00 local time: a temporary id for a message just sent.
int32_t MakeTempId();
int32_t MakeTempIdAt(TDateTime localNow);

// ---- forum addresses ----

// The addresses of one site variant (live or archive), kept in one ini section.
class TUrlSet {
 public:
  explicit TUrlSet(std::string sSection) : fSectionName(std::move(sSection)) {}

  // A missing key keeps the address the set already holds.
  void Load(const TIniFile& ini);
  void Save(TIniFile& ini) const;
  // The short post link "<BaseURL>/t/<thread>/p/<post>".
  std::string getNewPosUrl(std::string_view ThreadId, std::string_view PostId) const;

  std::string fSectionName;
  std::string Script1URL;
  std::string Script2URL;
  std::string Script3URL;
  std::string ScriptPM;
  std::string ScriptMeetingURL;
  std::string ReplyURL;
  std::string EditPostURL;
  std::string NewThreadURL;
  std::string AttachmentURL;
  std::string BaseURL;
  std::string LoginURL;
  std::string LogoutURL;
  std::string DisplayForumURL;
  std::string DisplayThreadURL;
  std::string AvatarURL;
  std::string Clt1Bk;
};

inline TUrlSet mainUrls{SectionURLList};
inline TUrlSet arcUrls{SectionArcURLList};

TUrlSet& GetUrlSet(bool bArc);
// The browser link of a post, or of the thread when postId is empty.
std::string _GetPostUrl(std::string_view postId, std::string_view threadId, bool bArc);

// ---- options (loaded by the provider, edited by the settings window) ----

inline std::string auth_key;
inline std::atomic<bool> _gResizeAvatar{true};
inline std::atomic<bool> _gShowAvatar{true};
inline std::atomic<bool> _gCheckSpellingOnSend{true};
inline std::atomic<bool> LoadImages{true};
inline std::atomic<bool> LoadAvatar{true};
inline std::string _globalSearchStr;
inline std::string _globalSearchNickStr;
inline std::atomic<bool> _gNeedHideForums{true};
inline std::atomic<bool> _gWorkOffline{false};
inline std::atomic<bool> _gMoveToTray{true};
inline std::atomic<bool> _gConfirmExit{true};
