/*
 * Builds reply bodies in the forum export formats from the fixture structs, one stateless function
 * per reply. Each function joins fixed tags and fields with the "<|>" separator, ending each
 * record with "<br>" or a closing tag. Name-like fields (names, titles, nicks, subjects,
 * descriptions) go through HtmlEscape. Ids, stamps and post or message texts are appended as they
 * are. Numbers are written in decimal with std::to_string.
 */
#include "tests/support/ForumFixtures.h"

#include <initializer_list>

#include "engine/JOXParse.h"

namespace fixtures {

namespace {
// SEP separates fields; BR ends a record in the list replies.
constexpr std::string_view SEP = "<|>";
constexpr std::string_view BR = "<br>";

// Each field followed by the separator (the record's last field goes on by itself).
void AppendFields(std::string& r, std::initializer_list<std::string> fields) {
  // With {"1","a"}, r gains "1<|>a<|>", so the caller appends the record's last field itself, with
  // no separator after it.
  for (const auto& f : fields) {
    r += f;
    r += SEP;
  }
}
}  // namespace

// A record is "id<|>name<|><br>": unlike the other lists, the last field is also followed by a
// separator. {"5","A&B"} gives "5<|>A&amp;B<|><br>".
std::string ForumListReply(const std::vector<FxForum>& forums) {
  std::string r = "<html><body><plist>";
  for (const auto& f : forums) {
    r += f.id;
    r += SEP;
    r += HtmlEscape(f.name);
    r += SEP;
    r += BR;
  }
  r += "</plist></body></html>";
  return r;
}

std::string ThreadListReply(const std::vector<FxThread>& threads) {
  std::string r = "<plist>";
  for (const auto& t : threads) {
    // Ten fields go through AppendFields, and the description is the eleventh, written without a
    // trailing separator.
    AppendFields(r, {t.id, HtmlEscape(t.title), t.timeStamp, t.pollId, t.status, std::to_string(t.replies),
                     HtmlEscape(t.creator), t.creatorId, HtmlEscape(t.poster), t.posterId});
    r += HtmlEscape(t.description);
    r += BR;
  }
  r += "</plist>";
  return r;
}

std::string WholeThreadReply(std::string_view forumId, std::string_view pollId, const std::vector<FxPost>& posts) {
  std::string r;
  // The reservation is only an estimate; longer bodies simply make the string grow.
  r.reserve(64 + posts.size() * 48);
  // The header is a constant "1", then the forum id and the poll id, then the count taken from
  // posts.size(), so the count always equals the number of records.
  r += "<pinfo>1";
  r += SEP;
  r += forumId;
  r += SEP;
  r += pollId;
  r += SEP;
  r += std::to_string(posts.size());
  r += "</pinfo><plist>";
  for (const auto& p : posts) {
    r += p.id;
    r += SEP;
    r += HtmlEscape(p.author);
    r += SEP;
    r += p.authorId;
    r += SEP;
    r += p.timeStamp;
    r += SEP;
    r += p.attachId;
    r += BR;
  }
  r += "</plist>";
  return r;
}

std::string PostContentReply(const FxPost& post, std::string_view threadId, std::string_view forumId,
                             std::string_view description, const std::vector<FxPost>* following) {
  std::string r = "<xpost><hdr>";
  // The header holds id, title, author, author id, stamp, forum id, thread id and a fixed "0",
  // with the description as the unseparated last field.
  AppendFields(r, {post.id, HtmlEscape(post.title), HtmlEscape(post.author), post.authorId, post.timeStamp,
                   std::string(forumId), std::string(threadId), "0"});
  r += HtmlEscape(description);
  r += "</hdr><posttext>";
  r += post.text;
  r += "</posttext></xpost><replyid>0</replyid>";
  // The attach section is written only when attachId is non-empty.
  if (!post.attachId.empty()) r += "<attach>" + post.attachId + "</attach>";
  // With a null following there is no "<next>" section; with an empty vector the section is
  // "<next></next>".
  if (following) {
    r += "<next>";
    for (const auto& p : *following) {
      r += p.id;
      r += SEP;
      r += HtmlEscape(p.author);
      r += SEP;
      r += p.authorId;
      r += SEP;
      // This fixed "0" field sits between the author id and the stamp, an order that differs from
      // the WholeThreadReply records.
      r += "0";
      r += SEP;
      r += p.timeStamp;
      r += BR;
    }
    r += "</next>";
  }
  return r;
}

std::string PostBlockReply(const std::vector<FxPost>& posts, std::string_view description) {
  std::string r;
  for (const auto& p : posts) {
    r += "<xpost><hdr>";
    // The forum and thread slots hold "0", and attachId takes the eighth slot that
    // PostContentReply fills with "0".
    AppendFields(r, {p.id, HtmlEscape(p.title), HtmlEscape(p.author), p.authorId, p.timeStamp, "0", "0",
                     p.attachId});
    r += HtmlEscape(description);
    r += "</hdr><posttext>";
    r += p.text;
    // Posts are not wrapped in an outer tag, so an empty vector yields an empty string.
    r += "</posttext></xpost>\n";
  }
  return r;
}

std::string NotFoundReply() { return "<html><body><font color=#FF0000> not found, sorry</font></body></html>"; }

std::string PollReply(std::string_view question, const std::vector<std::pair<std::string, int>>& answers) {
  // The format is PHP serialize: {{"Yes",3}} gives a:1:{i:0;a:2:{i:0;s:3:"Yes";i:1;i:3;}}. The s:
  // length is label.size() in bytes, and the label is not escaped.
  std::string ser = "a:" + std::to_string(answers.size()) + ":{";
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const auto& [label, votes] = answers[i];
    ser += "i:" + std::to_string(i) + ";a:2:{i:0;s:" + std::to_string(label.size()) + ":\"" + label + "\";i:1;i:" +
           std::to_string(votes) + ";}";
  }
  ser += "}";
  // The fields are "poll", the question, the answer count and the serialised array, each followed
  // by a separator.
  std::string r = "poll";
  r += SEP;
  r += question;
  r += SEP;
  r += std::to_string(answers.size());
  r += SEP;
  r += ser;
  r += SEP;
  return r;
}

std::string MeetingReply(std::string_view starterId, std::string_view startStamp,
                         const std::vector<FxMeetingItem>& items, std::string_view endStamp) {
  // The header order is starter id, start stamp, end stamp, item count.
  std::string r = "<hdr>";
  r += starterId;
  r += SEP;
  r += startStamp;
  r += SEP;
  r += endStamp;
  r += SEP;
  r += std::to_string(items.size());
  r += "</hdr><list>";
  for (const auto& it : items) {
    r += "<item>";
    // The member name and notes go out unescaped; notes is the unseparated last field of each
    // item.
    AppendFields(r, {it.timeStamp, it.memberId, it.memberName, std::to_string(it.grids),
                     std::to_string(it.assurance)});
    r += it.notes;
    r += "</item>";
  }
  r += "</list>";
  return r;
}

std::string MeetingErrorReply() { return "<error>no meeting in this thread</error>"; }

std::string NewsReply(const std::vector<FxNewsItem>& items, std::string_view blueTime) {
  std::string r = "<threads>";
  for (const auto& it : items) {
    // The sixth field is always "0", and status is appended after this call as the unseparated
    // last field.
    AppendFields(r, {it.forumId, it.postId, it.threadId, HtmlEscape(it.title), HtmlEscape(it.author), "0",
                     it.timeStamp, it.pollId});
    r += it.status;
    r += BR;
  }
  r += "</threads>";
  // The bluetime section appears only for a non-empty blueTime.
  if (!blueTime.empty()) {
    r += "<bluetime>";
    r += blueTime;
    r += "</bluetime>";
  }
  return r;
}

std::string ProfileReply(const FxProfile& p) {
  std::string r = "<plain>";
  // Property values are written unescaped, since they are HTML.
  for (const auto& [name, value] : p.props) {
    r += name;
    r += SEP;
    r += value;
    r += BR;
  }
  r += "</plain><sf-userid>" + p.userId + "</sf-userid><sf-avatarid>" + p.avatarId + "</sf-avatarid><jdat>" +
       p.regDate + "</jdat>";
  return r;
}

std::string FoldersReply(const std::vector<std::pair<std::string, std::string>>& folders) {
  std::string r = "<pm-folders>";
  // Folders are joined by '|' with no bar at either end: {{"1","Inbox"},{"2","Sent"}} gives
  // "1:Inbox|2:Sent".
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (i) r += '|';
    r += folders[i].first + ":" + folders[i].second;
  }
  r += "</pm-folders>";
  return r;
}

std::string PMListReply(const std::vector<FxPM>& messages) {
  std::string r = "<pm-list>";
  for (const auto& m : messages) {
    r += "<pm>";
    // The numeric ids are written in decimal, and the folder is the unseparated last field.
    AppendFields(r, {std::to_string(m.id), m.date, HtmlEscape(m.subject), std::to_string(m.authorId),
                     HtmlEscape(m.authorNick), std::to_string(m.toId), HtmlEscape(m.toNick)});
    r += m.folder;
    r += "</pm>\n";
  }
  r += "</pm-list>";
  return r;
}

std::string PMText(std::string_view markup) {
  std::string out;
  for (std::size_t i = 0; i < markup.size(); ++i) {
    char c = markup[i];
    // A CR LF pair gives one "<br>", while a lone CR or LF gives one each: "a\r\nb\n\nc" becomes
    // "a<br>b<br><br>c". '&' passes unchanged.
    if (c == '\r' || c == '\n') {
      out += "<br>";
      if (c == '\r' && i + 1 < markup.size() && markup[i + 1] == '\n') ++i;
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

std::string PMMessageReply(const FxPM& m) {
  // The id comes first with no separator before it. Date, subject and nick are each preceded by a
  // separator, and one more separator closes the header; the text is appended as is.
  std::string r = "<xpost><hdr>" + std::to_string(m.id);
  for (const auto& f : {m.date, HtmlEscape(m.subject), HtmlEscape(m.authorNick)}) {
    r += SEP;
    r += f;
  }
  r += SEP;
  r += "</hdr><posttext>" + m.text + "</posttext></xpost>";
  return r;
}

}  // namespace fixtures
