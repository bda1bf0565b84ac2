#pragma once
// The decisions behind the thread window's tools, apart from its widgets: the marks file,
// the find over the posts, the printable copy, the poll and meeting pages, when a meeting
// list is asked for again, and the forum addresses the link commands open or copy.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/JOXTypes.h"

class TIntList;
class TUrlSet;

namespace threadtools {

// ---- marks ("Marks.lst": count, then the marked post indexes, 32-bit little-endian) ----

std::string MarksBytes(const TIntList& marks);
// Adds each index that could be read: up to the count, as far as the bytes go, negative ones
// left out. False when the file holds no list at all (no whole count, or a count of 0).
bool ParseMarks(std::string_view bytes, TIntList& marks);
// Reads the file into marks; a missing file gives none. A file without a list is deleted; a
// short or damaged one is kept, with the marks that could be read.
void LoadMarks(const std::string& path, TIntList& marks);
// Writes the list atomically; an empty list deletes the file.
void SaveMarks(const std::string& path, const TIntList& marks);
// A mark counts only for a post the list has (the thread may have been cut since).
bool IsMarked(const TIntList& marks, int index, int postCount);
// The mark "next" or "previous" leads to from the selected post, wrapping round; from an
// unmarked post "next" is the first mark and "previous" the last. -1 without marks.
int MarkToGo(const TIntList& marks, int selected, bool bNext, int postCount);

// ---- find ----

// Bits of the find's parameter set.
constexpr int siSearchAuthor = 1;
constexpr int siSearchContent = 2;

// The patterns as the find compares them (lower case, cp1251 folding).
struct TFindPatterns {
  std::string nick;
  std::string text;
  int params = 0;
};
TFindPatterns MakeFindPatterns(std::string_view nick, std::string_view text, int params);
// The author pattern within the author, and/or the text pattern within what the reader sees
// of the post (never the markup); with neither bit nothing matches.
bool PostMatches(const TPostData& post, const TFindPatterns& p);
// The first post after startItem (forward) or before it (backward) that matches; without a
// start item (-1) from the first or the last post. -1 when none.
int FindPostIndex(int count, int startItem, bool forward, const std::function<bool(int index)>& matches);
// "<nick> не найден.", "<text> не найден.", "<nick> с текстом <text> не найден.".
std::string NotFoundText(const TFindPatterns& p);

// ---- printable copy ----

struct TPrintPost {
  std::string author;  // as the reader sees it
  std::string date;    // date-time text
  std::string content;  // the post's HTML as stored
};
// One HTML page, cp1251, that says so: the caption, then every post with its author and date.
std::string PrintablePage(std::string_view caption, const std::vector<TPrintPost>& posts);

// ---- poll and meeting pages ----

// barImage: the picture the bars are drawn with.
std::string PollPage(const TPollData& poll, std::string_view barImage);
std::string MeetingPage(const TMeetingData& meeting);
// A meeting list is asked for when there is none, or while the meeting has not ended (no end
// date, or one after now) once the list is older than kMeetingRefreshDays.
constexpr double kMeetingRefreshDays = 0.0006;
bool MeetingNeedsRequest(const TMeetingData* meeting, TDateTime now);
// The bars' picture: a small GIF written when the program folder lacks it.
std::string PollBarImage();

// ---- forum addresses ----

std::string EnrollUrl(const TUrlSet& u, std::string_view threadId, std::string_view forumId);
std::string ReportUrl(const TUrlSet& u, std::string_view forumId, std::string_view threadId,
                      std::string_view postId, int start);
std::string ProfileWebUrl(const TUrlSet& u, std::string_view userId);
// The copy of a thread in a folder: "<folder>/f<id>.dat".
std::string SavedThreadName(std::string_view folder, std::string_view threadId);

}  // namespace threadtools

// The second tab of the thread window's tab switch.
constexpr int TAB_POLL = 1;
constexpr int TAB_MEETING = 2;
