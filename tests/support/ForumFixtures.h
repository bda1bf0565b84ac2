#pragma once
// Reply bodies of the forum's export scripts, built from plain values, for the tests and
// for the sample forum. Everything is cp1251 bytes. Fields that the client decodes (names,
// titles, nicks, subjects, descriptions) are written with HTML entities for & < > ";
// post texts are HTML and written as they are.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fixtures {

struct FxForum {
  std::string id;
  std::string name;
};

struct FxThread {
  std::string id;
  std::string title;
  std::string timeStamp;
  std::string pollId;
  std::string status;  // "", "link" or "closed"
  int replies = 0;
  std::string creator;
  std::string creatorId;
  std::string poster;
  std::string posterId;
  std::string description;
};

struct FxPost {
  std::string id;
  std::string title;
  std::string author;
  std::string authorId;
  std::string timeStamp;
  std::string attachId;
  std::string text;  // HTML
};

struct FxMeetingItem {
  std::string timeStamp;
  std::string memberId;
  std::string memberName;
  int grids = 1;
  int assurance = 4;
  std::string notes;
};

struct FxNewsItem {
  std::string forumId;
  std::string postId;
  std::string threadId;
  std::string title;
  std::string author;
  std::string timeStamp;
  std::string pollId;
  std::string status;
};

struct FxProfile {
  std::vector<std::pair<std::string, std::string>> props;  // values are HTML; "<nl>" breaks lines
  std::string userId;
  std::string avatarId;  // as the server writes it ("upload:..." or a full address)
  std::string regDate;
};

struct FxPM {
  int id = 0;
  std::string date;
  std::string subject;
  int authorId = 0;
  std::string authorNick;
  int toId = 0;
  std::string toNick;
  std::string folder;
  std::string text;  // "<br>" breaks lines
};

std::string ForumListReply(const std::vector<FxForum>& forums);
std::string ThreadListReply(const std::vector<FxThread>& threads);
std::string WholeThreadReply(std::string_view forumId, std::string_view pollId, const std::vector<FxPost>& posts);
// One post's text; with following, also the "<next>" records of those posts.
std::string PostContentReply(const FxPost& post, std::string_view threadId, std::string_view forumId,
                             std::string_view description, const std::vector<FxPost>* following = nullptr);
std::string PostBlockReply(const std::vector<FxPost>& posts, std::string_view description = {});
std::string NotFoundReply();
// The answers are serialised as the forum's script stores them.
std::string PollReply(std::string_view question, const std::vector<std::pair<std::string, int>>& answers);
// endStamp goes where the forum's script writes when sign-up closes (the client reads no further).
std::string MeetingReply(std::string_view starterId, std::string_view startStamp,
                         const std::vector<FxMeetingItem>& items, std::string_view endStamp = "0");
std::string MeetingErrorReply();
std::string NewsReply(const std::vector<FxNewsItem>& items, std::string_view blueTime);
std::string ProfileReply(const FxProfile& p);
std::string FoldersReply(const std::vector<std::pair<std::string, std::string>>& folders);
std::string PMListReply(const std::vector<FxPM>& messages);
std::string PMMessageReply(const FxPM& m);
// A private message's text as the script sends it: markup, lines joined by "<br>", and no
// tag of its own that could end the reply's sections.
std::string PMText(std::string_view markup);

}  // namespace fixtures
