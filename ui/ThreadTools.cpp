/*
 * Implements the thread-window tools declared in ThreadTools.h: marks stored as little-endian
 * 32-bit integers, the case-folded find over posts, the printable, poll and meeting pages, and the
 * building of forum addresses and file names. Marks pass between TIntList and bytes through
 * MarksBytes and ParseMarks, while LoadMarks and SaveMarks deal with the file. A find builds its
 * lowered patterns once with MakeFindPatterns, and FindPostIndex then tests posts through a
 * callback, for example one built on PostMatches. In the poll and meeting pages, text from the
 * server goes through AsText; captions, authors, dates and the bar path are escaped with
 * HtmlEscape.
 */
#include "ui/ThreadTools.h"

#include <algorithm>
#include <cstdint>

#include "engine/FileUtil.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXParse.h"
#include "platform/Cp1251.h"
#include "platform/Files.h"
#include "platform/Rtl.h"
#include "platform/Stream.h"
#include "ui/ListTools.h"

namespace threadtools {

namespace {

std::string S(std::string_view s) { return std::string(s); }

// Least significant byte first: 258 is written as 02 01 00 00.
void PutInt32(std::string& out, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int k = 0; k < 4; ++k) out += static_cast<char>((u >> (8 * k)) & 0xFF);
}

// The caller must keep at + 4 within b; no bounds are checked here.
int32_t GetInt32(std::string_view b, std::size_t at) {
  uint32_t u = 0;
  for (int k = 0; k < 4; ++k) u |= static_cast<uint32_t>(static_cast<unsigned char>(b[at + k])) << (8 * k);
  return static_cast<int32_t>(u);
}

// Text from the server placed into a page: what the forum encoded is decoded once, and
// everything is then shown as text, so that no markup of the server's gets into the page.
std::string AsText(std::string_view s) { return HtmlEscape(HTMLString2Visible(s)); }

}  // namespace

// ---------------------------------------------------------------- marks

std::string MarksBytes(const TIntList& marks) {
  std::string out;
  PutInt32(out, marks.Count());
  for (int v : marks.Items()) PutInt32(out, v);
  return out;
}

bool ParseMarks(std::string_view bytes, TIntList& marks) {
  if (bytes.size() < 4) return false;
  const int32_t n = GetInt32(bytes, 0);
  if (n == 0) return false;
  // As many indexes as the count says and the file holds; a negative one names no post.
  const std::size_t held = (bytes.size() - 4) / 4;
  // Example: 12 bytes with count 5 hold only 2 indexes, so 2 are read. A negative count reads
  // none, yet the result is still true.
  const std::size_t take = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), held);
  for (std::size_t i = 0; i < take; ++i) {
    const int32_t v = GetInt32(bytes, 4 + 4 * i);
    if (v >= 0) marks.Add(v);
  }
  return true;
}

void LoadMarks(const std::string& path, TIntList& marks) {
  if (path.empty()) return;
  std::string bytes;
  if (!files::FileExists(path) || !TryReadFileBytes(path, bytes)) return;
  // Only a file that holds no list is deleted; a file that cannot be read is left in place.
  if (!ParseMarks(bytes, marks)) files::DeleteFile(path);
}

void SaveMarks(const std::string& path, const TIntList& marks) {
  if (path.empty()) return;
  // An empty list leaves no file, instead of a count of 0 that ParseMarks would reject.
  if (marks.Count() == 0) {
    if (files::FileExists(path)) files::DeleteFile(path);
    return;
  }
  WriteFileBytes(path, MarksBytes(marks));
}

bool IsMarked(const TIntList& marks, int index, int postCount) {
  return index >= 0 && index < postCount && marks.Find(index) >= 0;
}

int MarkToGo(const TIntList& marks, int selected, bool bNext, int postCount) {
  // Only the marks of posts the list has.
  int n = 0;
  for (int v : marks.Items())
    if (v < postCount) ++n;
  if (n == 0) return -1;
  // i is a position in the marks list, not a post index. Find gives -1 for an unmarked post, so
  // "next" steps to 0 and "previous" to n − 1. Example: marks {3, 8, 15}, 20 posts: next from 8
  // gives 15; previous from 3 wraps to 15.
  int i = -1;
  if (selected >= 0 && selected < postCount) i = marks.Find(selected);
  if (bNext) {
    ++i;
    if (i >= n) i = 0;
  } else {
    --i;
    if (i < 0) i = n - 1;
  }
  return marks.Item(i);
}

// ---------------------------------------------------------------- find

TFindPatterns MakeFindPatterns(std::string_view nick, std::string_view text, int params) {
  // Both patterns are lowered once here, so PostMatches lowers only the post's side.
  return {cp1251::lowerStr(nick), CollapseBlanks(cp1251::lowerStr(text)), params};
}

bool PostMatches(const TPostData& post, const TFindPatterns& p) {
  // Evaluated lazily, so a post's visible text is built only after the author test passes, or when
  // only content is searched.
  auto textIn = [&] {
    return cp1251::lowerStr(PostVisibleText(post.Content())).find(p.text) != std::string::npos;
  };
  if (p.params & siSearchAuthor) {
    if (cp1251::lowerStr(post.Author()).find(p.nick) == std::string::npos) return false;
    return !(p.params & siSearchContent) || textIn();
  }
  if (p.params & siSearchContent) return textIn();
  return false;
}

int FindPostIndex(int count, int startItem, bool forward, const std::function<bool(int index)>& matches) {
  if (count <= 0) return -1;
  if (forward) {
    for (int i = startItem < 0 ? 0 : startItem + 1; i < count; ++i)
      if (matches(i)) return i;
  } else {
    // min keeps a startItem past the end inside the list. Example: count 10, startItem 4 scans
    // 5..9 forward and 3..0 backward.
    for (int i = startItem < 0 ? count - 1 : std::min(startItem, count) - 1; i >= 0; --i)
      if (matches(i)) return i;
  }
  return -1;
}

std::string NotFoundText(const TFindPatterns& p) {
  std::string what;
  const bool byNick = p.params & siSearchAuthor, byText = p.params & siSearchContent;
  if (byNick && byText) what = rtl::Format("%s с текстом %s"_cp, p.nick, p.text);
  else if (byNick) what = p.nick;
  else if (byText) what = p.text;
  return what + S(" не найден."_cp);
}

// ---------------------------------------------------------------- printable copy

std::string PrintablePage(std::string_view caption, const std::vector<TPrintPost>& posts) {
  // Caption, author and date are escaped; each post's content goes in as stored HTML.
  const std::string title = HtmlEscape(caption);
  std::string s =
      "<HTML><HEAD><META http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\"><TITLE>" + title +
      "</TITLE></HEAD><BODY><H3>" + title + "</H3>";
  for (const auto& p : posts) {
    s += "<HR SIZE=\"1\">";
    s += rtl::Format("<B><I>%s</I></B>&nbsp;<FONT SIZE=\"1\">%s</FONT>:<BR>", HtmlEscape(p.author),
                     HtmlEscape(p.date));
    s += p.content;
  }
  s += "</BODY></HTML>";
  return s;
}

// ---------------------------------------------------------------- poll and meeting

std::string PollPage(const TPollData& poll, std::string_view barImage) {
  std::string s = "<HTML><BODY><table cellpadding=\"5\" align=\"center\"><tr> <td colspan=\"3\" align=\"center\"><b>" +
                  AsText(poll.Question()) + "</b></td></tr>";
  const std::string bar = HtmlEscape(barImage);
  for (int i = 0; i < poll.ItemCount(); ++i) {
    s += rtl::Format("<tr><td  align=\"right\">%s</td>", AsText(poll.Caption(i)));
    s += rtl::Format("<td > [ <b>%d</b> ] </td>", poll.NumVotes(i));
    s += rtl::Format(
        "<td align=\"left\"><img src=\"%s\" border=\"0\" width=\"%d\" height=\"11\" align=\"middle\" alt=\"\" "
        "/>&nbsp;[%3.2f%s]</td></tr>",
        bar, poll.ImageWidth(i), poll.Percent(i), "%");
  }
  s += rtl::Format("<tr><td colspan=\"3\" align=\"center\"><strong>Всего голосов: %d</strong></td></tr>"_cp,
                   poll.TotalVotes());
  s += "</table></BODY></HTML>";
  return s;
}

std::string MeetingPage(const TMeetingData& meeting) {
  // A grid count from the server is drawn as that many '#', within reason.
  constexpr int kMaxGridMarks = 100;
  std::string s = "<HTML><BODY><table cellpadding=\"5\" bgcolor=\"#F0FFFF\">";
  // The sum is kept in 64 bits, so many large grid counts cannot overflow an int.
  int64_t grids = 0;
  auto cell = [&](const std::string& v) { s += "<td>" + v + "</td>"; };
  for (int i = 0; i < meeting.RecCount(); ++i) {
    const TMeetingRec& r = meeting.Item(i);
    grids += r.fNumGrids;
    s += "<tr>";
    cell(AsText(r.fMemberName));
    // Example: 250 grids draw 100 '#', and a negative count draws none; the total still adds the
    // raw values.
    cell(std::string(static_cast<std::size_t>(std::clamp(r.fNumGrids, 0, kMaxGridMarks)), '#'));
    cell(AsText(r.fAssurance));
    // An empty note gets two no-break spaces so that the cell is not left empty.
    cell(r.fNotes.empty() ? std::string("&nbsp;&nbsp;") : AsText(r.fNotes));
    s += "</tr>";
  }
  s += rtl::Format("<TR><TD align=\"center\" colSpan=\"4\"><STRONG>Всего записалось участников: %d (%lld решеток)</STRONG></TD></TR>"_cp,
      meeting.RecCount(), static_cast<long long>(grids));
  s += "</table></BODY></HTML>";
  return s;
}

bool MeetingNeedsRequest(const TMeetingData* meeting, TDateTime now) {
  if (!meeting) return true;
  const bool ended = meeting->fEndDate != 0 && meeting->fEndDate <= now;
  // An end date of 0 means no end. Otherwise a list is asked for again only before the end date,
  // once it is older than 0.0006 days (about 52 seconds).
  return !ended && now - meeting->fLastUpdate > kMeetingRefreshDays;
}

std::string PollBarImage() {
  const std::string path = ExpandPathBase("data\\smiles\\bar.gif");
  if (!files::FileExists(path)) {
    // One pixel of the bar's colour; the page stretches it.
    static const char kGif[] =
        "GIF89a\x01\x00\x01\x00\x80\x00\x00\x33\x66\xCC\xFF\xFF\xFF"
        ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;";
    // A failure to create the folder or write the file is swallowed, and the path is returned
    // anyway.
    try {
      ForcePath(path);
      WriteFileBytes(path, std::string_view(kGif, sizeof kGif - 1));
    } catch (...) {
      // The page still shows the counts and percentages.
    }
  }
  return path;
}

// ---------------------------------------------------------------- addresses

std::string EnrollUrl(const TUrlSet& u, std::string_view threadId, std::string_view forumId) {
  return rtl::Format("%s?act=Enroll&t=%s&f=%s", u.DisplayThreadURL, S(threadId), S(forumId));
}

std::string ReportUrl(const TUrlSet& u, std::string_view forumId, std::string_view threadId,
                      std::string_view postId, int start) {
  return rtl::Format("%s?act=report&f=%s&t=%s&p=%s&st=%d", u.ReplyURL, S(forumId), S(threadId), S(postId), start);
}

std::string ProfileWebUrl(const TUrlSet& u, std::string_view userId) {
  return rtl::Format("%s?s=&showuser=%s", u.ReplyURL, S(userId));
}

std::string SavedThreadName(std::string_view folder, std::string_view threadId) {
  std::string dir(folder);
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  return dir + "/f" + S(threadId) + ".dat";
}

}  // namespace threadtools
