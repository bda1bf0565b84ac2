/*
 * Converts between TDateTime values (whole days, with the fraction as time of day), calendar dates
 * and the server's Unix timestamps, and keeps the forum's address sets. Dates pass through a day
 * number that DaysFromCivil and CivilFromDays map to and from days since 1970. Timestamp
 * conversions shift by the offset from GetTimeZoneInfo, which tests can replace under gZoneLock.
 * Address sets are read from and written to an ini section key by key, and helpers build post and
 * topic addresses from them.
 */
#include "engine/JOXGlobals.h"

#include <cmath>
#include <ctime>
#include <mutex>

#include "platform/IniFile.h"
#include "platform/Rtl.h"

namespace {

std::mutex gZoneLock;
std::optional<TimeZoneInfo> gZoneOverride;

constexpr int64_t kUnixEpochDay = 719163;  // 1970-01-01 as a day number

template <class T>
T FloorDiv(T a, T b) {
  T q = a / b;
  // Rounds toward minus infinity where / truncates: FloorDiv(-1, 400) is -1, not 0.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Counts the year from March so the leap day falls at its end. For 1970-01-01: y becomes 1969,
  // era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = FloorDiv<int64_t>(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  // Inverse of DaysFromCivil; z = 0 comes back as 1970-01-01.
  z += 719468;
  const int64_t era = FloorDiv<int64_t>(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

// Far beyond any real date, near enough that the millisecond scale stays inside 64 bits.
constexpr double kMaxDays = 1e11;

// Splits a date-time into its day number (0001-01-01 = 1) and milliseconds of the day.
void SplitDateTime(TDateTime d, int64_t& dayNumber, int64_t& msOfDay) {
  if (!std::isfinite(d)) d = 0;
  if (d > kMaxDays) d = kMaxDays;
  if (d < -kMaxDays) d = -kMaxDays;
  // Floor keeps the time of day positive for values below zero: -0.25 splits into day -1 and
  // 18:00.
  double whole = std::floor(d);
  int64_t days = static_cast<int64_t>(whole);
  int64_t ms = std::llround((d - whole) * static_cast<double>(MSecsPerDay));
  // Rounding a fraction just below 1 can give a whole day of milliseconds; this is carried into
  // the next day so msOfDay stays below MSecsPerDay.
  if (ms >= MSecsPerDay) {
    ++days;
    ms -= MSecsPerDay;
  }
  dayNumber = days + DateDelta;
  msOfDay = ms;
}

TDateTime FromMSecs(__int128 ms) {
  __int128 days = ms / MSecsPerDay;
  __int128 rem = ms % MSecsPerDay;
  // C++ division truncates toward zero, so a negative remainder is moved into the previous day to
  // keep the fraction in [0, 1).
  if (rem < 0) {
    rem += MSecsPerDay;
    --days;
  }
  return static_cast<double>(static_cast<int64_t>(days) - DateDelta) +
         static_cast<double>(static_cast<int64_t>(rem)) / static_cast<double>(MSecsPerDay);
}

// Offset in minutes to add to local time to get UTC.
int UtcOffsetMinutes(const TimeZoneInfo& tz) { return tz.Bias + (tz.DaylightInForce ? tz.DaylightBias : 0); }

}  // namespace

// ---- time ----

TimeZoneInfo GetTimeZoneInfo() {
  {
    std::lock_guard<std::mutex> lock(gZoneLock);
    if (gZoneOverride) return *gZoneOverride;
  }
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  TimeZoneInfo tz;
  if (!localtime_r(&now, &tm)) return tz;
  // The system gives the offset in force now, daylight saving included; it is kept whole in
  // Bias, so Bias + DaylightBias is the same sum either way.
  tz.Bias = static_cast<int>(-(tm.tm_gmtoff / 60));
  tz.DaylightBias = 0;
  tz.DaylightInForce = tm.tm_isdst > 0;
  return tz;
}

void SetTimeZoneForTesting(std::optional<TimeZoneInfo> tz) {
  std::lock_guard<std::mutex> lock(gZoneLock);
  gZoneOverride = tz;
}

TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  int64_t local = ts.tv_sec;
  // Reads the offset from the system, not through GetTimeZoneInfo; if localtime_r fails, the value
  // stays UTC.
  if (localtime_r(&ts.tv_sec, &tm)) local += tm.tm_gmtoff;
  // Floor division keeps days right before 1970: local 90000 s gives day 1 plus 3600 s, which is
  // 1970-01-02 01:00.
  int64_t days = FloorDiv<int64_t>(local, 86400);
  int64_t secOfDay = local - days * 86400;
  double ms = static_cast<double>(secOfDay * 1000 + ts.tv_nsec / 1000000);
  return static_cast<double>(days + kUnixEpochDay - DateDelta) + ms / static_cast<double>(MSecsPerDay);
}

TDateTime EncodeDate(int year, int month, int day) {
  return static_cast<double>(DaysFromCivil(year, month, day) + kUnixEpochDay - DateDelta);
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
  // The time parts are summed as milliseconds and added to the date, so out-of-range parts roll
  // over: hour 25 gives 01:00 of the next day.
  int64_t ms = ((static_cast<int64_t>(hour) * 60 + min) * 60 + sec) * 1000 + msec;
  return EncodeDate(year, month, day) + static_cast<double>(ms) / static_cast<double>(MSecsPerDay);
}

TDateTimeParts DecodeDateTime(TDateTime d) {
  int64_t dayNumber, ms;
  SplitDateTime(d, dayNumber, ms);
  TDateTimeParts p{};
  CivilFromDays(dayNumber - kUnixEpochDay, p.year, p.month, p.day);
  p.hour = static_cast<int>(ms / 3600000);
  p.min = static_cast<int>(ms / 60000 % 60);
  p.sec = static_cast<int>(ms / 1000 % 60);
  p.msec = static_cast<int>(ms % 1000);
  return p;
}

std::string DateTimeToStr(TDateTime d) {
  TDateTimeParts p = DecodeDateTime(d);
  std::string s = rtl::Format("%02d.%02d.%04lld", p.day, p.month, static_cast<long long>(p.year));
  // Exact midnight prints the date alone, while a value with only milliseconds still prints
  // 00:00:00.
  if (p.hour || p.min || p.sec || p.msec) s += rtl::Format(" %02d:%02d:%02d", p.hour, p.min, p.sec);
  return s;
}

TDateTime StrTimeStampToDateTime(std::string_view sTime) {
  // Text that is not a number counts as 0 seconds, the Unix epoch.
  int64_t secs = rtl::StrToInt64Def(sTime, 0);
  // 128 bits: the text is the server's and may hold any 64-bit number.
  __int128 ms = static_cast<__int128>(secs) * 1000 + UnixEpochMSecs;
  // Subtracting the offset turns UTC into local time. At UTC+3 the offset is -180, so timestamp 0
  // becomes 1970-01-01 03:00.
  ms -= static_cast<__int128>(UtcOffsetMinutes(GetTimeZoneInfo())) * 60000;
  return FromMSecs(ms);
}

std::string DateTimeToTimeStampStr(TDateTime date) {
  int64_t dayNumber, msOfDay;
  SplitDateTime(date, dayNumber, msOfDay);
  __int128 ms = static_cast<__int128>(dayNumber) * MSecsPerDay + msOfDay;
  ms += static_cast<__int128>(UtcOffsetMinutes(GetTimeZoneInfo())) * 60000;
  // Before the epoch this rounds toward it: 1.5 s before the epoch gives -1.
  __int128 secs = (ms - UnixEpochMSecs) / 1000;  // truncates toward zero
  return rtl::IntToStr(static_cast<int64_t>(secs));
}

std::string StrTimeStampToDateTimeStr(std::string_view sTime) {
  // An empty stamp prints the date of TDateTime 0, not the Unix epoch that non-numeric text gives.
  if (sTime.empty()) return DateTimeToStr(0);
  return DateTimeToStr(StrTimeStampToDateTime(sTime));
}

int32_t MakeTempIdAt(TDateTime localNow) {
  int64_t dayNumber, msOfDay;
  SplitDateTime(localNow, dayNumber, msOfDay);
  // Counts minutes since day number ShiftOfDays. Two days after it at 01:30 gives 2*1440 + 90 =
  // 2970, and all times within one minute share an id.
  return static_cast<int32_t>((dayNumber - ShiftOfDays) * 1440 + msOfDay / 60000);
}

int32_t MakeTempId() { return MakeTempIdAt(Now()); }

// ---- forum addresses ----

void TUrlSet::Load(const TIniFile& ini) {
  // The current value serves as the default, so a key missing from the ini leaves its field
  // unchanged.
  auto rd = [&](const char* key, std::string& value) { value = ini.ReadString(fSectionName, key, value); };
  rd("Script1URL", Script1URL);
  rd("Script2URL", Script2URL);
  rd("Script3URL", Script3URL);
  rd("Clt1BkURL", Clt1Bk);
  rd("ScriptPM", ScriptPM);
  rd("ScriptMeetingURL", ScriptMeetingURL);
  rd("ReplyURL", ReplyURL);
  rd("EditPostURL", EditPostURL);
  rd("NewThreadURL", NewThreadURL);
  rd("AttachmentURL", AttachmentURL);
  rd("BaseURL", BaseURL);
  rd("LoginURL", LoginURL);
  rd("LogoutURL", LogoutURL);
  rd("DisplayForumURL", DisplayForumURL);
  rd("DisplayThreadURL", DisplayThreadURL);
  rd("AvatarURL", AvatarURL);
}

void TUrlSet::Save(TIniFile& ini) const {
  // Writes the same sixteen keys that Load reads, Clt1BkURL included, so a saved set loads back
  // whole.
  auto wr = [&](const char* key, const std::string& value) { ini.WriteString(fSectionName, key, value); };
  wr("Script1URL", Script1URL);
  wr("Script2URL", Script2URL);
  wr("Script3URL", Script3URL);
  wr("ScriptPM", ScriptPM);
  wr("ScriptMeetingURL", ScriptMeetingURL);
  wr("ReplyURL", ReplyURL);
  wr("EditPostURL", EditPostURL);
  wr("NewThreadURL", NewThreadURL);
  wr("AttachmentURL", AttachmentURL);
  wr("BaseURL", BaseURL);
  wr("LoginURL", LoginURL);
  wr("LogoutURL", LogoutURL);
  wr("DisplayForumURL", DisplayForumURL);
  wr("DisplayThreadURL", DisplayThreadURL);
  wr("AvatarURL", AvatarURL);
  wr("Clt1BkURL", Clt1Bk);
}

std::string TUrlSet::getNewPosUrl(std::string_view ThreadId, std::string_view PostId) const {
  return rtl::Format("%s/t/%s/p/%s", BaseURL, std::string(ThreadId), std::string(PostId));
}

TUrlSet& GetUrlSet(bool bArc) { return bArc ? arcUrls : mainUrls; }

std::string _GetPostUrl(std::string_view postId, std::string_view threadId, bool bArc) {
  const TUrlSet& set = GetUrlSet(bArc);
  // With a post id, the address finds that post inside its topic; without one, it opens the topic
  // itself.
  if (!postId.empty())
    return rtl::Format("%s?act=ST&t=%s&view=findpost&p=%s", set.DisplayThreadURL, std::string(threadId),
                       std::string(postId));
  return rtl::Format("%s?showtopic=%s", set.DisplayThreadURL, std::string(threadId));
}
