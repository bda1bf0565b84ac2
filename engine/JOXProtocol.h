#pragma once
// The forum's export scripts: every query address and a parser for every reply. The
// parsers read reply bytes only and return what the reply says; the data sources decide
// what to do with it (which thread record to fill, what to keep, what to tell windows).
//
// Reply format: sections opened and closed by tags, fields separated by "<|>", records
// ended by "<br>". Two reading steps serve every grammar: expect TAG (the next tag must be
// TAG) and skip to TAG (read through other tags up to TAG).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/JOXGlobals.h"
#include "engine/JOXParse.h"
#include "engine/JOXTypes.h"

namespace jox {

// ---------------------------------------------------------------- queries

std::string ForumListQuery(const TUrlSet& u);
std::string ThreadListQuery(const TUrlSet& u, std::string_view forumId);
std::string WholeThreadQuery(const TUrlSet& u, std::string_view threadId);
// One post's text; withFollowing also asks for the posts after it.
std::string PostContentQuery(const TUrlSet& u, std::string_view postId, bool withFollowing);
std::string PostBlockQuery(const TUrlSet& u, std::string_view postId, int count);
// Asked for by the thread id, not the poll id.
std::string PollQuery(const TUrlSet& u, std::string_view threadId);
std::string MeetingQuery(const TUrlSet& u, std::string_view threadId);
// The bare script when no time stamp is stored.
std::string NewsQuery(const TUrlSet& u, std::string_view blueTime);
std::string UserProfileQuery(const TUrlSet& u, std::string_view nick);
// An avatar id that IsAvatarAddress is the whole address.
std::string AvatarQuery(const TUrlSet& u, std::string_view avatarId);
std::string PMFoldersQuery(const TUrlSet& u);
// kind: 1 (all messages) sends list=2, 2 (new ones) sends list=1; any other kind gives ""
// (nothing to send).
std::string PMListQuery(const TUrlSet& u, int kind);
std::string PMReadQuery(const TUrlSet& u, int32_t msgId);
// mark: 1 read, 2 unread, 3 delete.
std::string PMMarkQuery(const TUrlSet& u, int32_t msgId, int mark);

// ---------------------------------------------------------------- markers

inline constexpr std::string_view kNotFoundMarker = "<font color=#FF0000> not found, sorry</font>";
// A post-text or block reply saying the post does not exist (reported as ERROR_NO_POST).
bool HasNotFoundMarker(std::string_view reply);
// A meeting reply reporting a failure.
bool HasMeetingError(std::string_view reply);

// The kinds of reply that carry no other sign of their grammar.
enum class TReplyKind { WholeThread, PostText, PostBlock, Meeting, News, PMList, Picture };
// Whether a reply is of its kind: every grammar opens its data with a section tag of its own
// (a picture with its format's signature). A reply without it is not data, whatever its
// status: the error page that an overloaded forum or a proxy answers with status 200.
bool IsReplyOf(TReplyKind kind, std::string_view reply);
// An avatar id that is a whole address (http or https) rather than a name under AvatarURL.
bool IsAvatarAddress(std::string_view avatarId);

// ---------------------------------------------------------------- reading steps

// The next tag must be TAG; field gets the text before it (and the other tag on failure).
bool ExpectTag(TAbstractTextSource& f, std::string_view TAG, std::string& field);
// Reads through other tags up to TAG; field gets the text and tags on the way.
bool SkipToTag(TAbstractTextSource& f, std::string_view TAG, std::string& field);

// ---------------------------------------------------------------- replies

// Forum list: EParseException "Unknown format of server reply" without "<plist>".
// Names are decoded. Reply order.
std::vector<TForumData> ParseListOfForums(std::string_view reply);

// One record of a forum's thread list.
struct TThreadListRecord {
  std::string threadId;
  std::string title;  // decoded
  std::string timeStamp;
  std::string pollId;
  std::string status;  // "link" moved, "closed" closed
  int numPosts = 0;    // replies + 1 (a replies field that is not a number counts as -1)
  std::string creator;  // decoded
  std::string poster;   // decoded
  std::string description;  // decoded
};
// Thread list: EParseException "Unexpected format of the list of Threads." without "<plist>".
std::vector<TThreadListRecord> ParseListOfThreads(std::string_view reply);
// Overwrites the thread's fields with the record's, its status included (open when the record says neither).
void ApplyThreadListRecord(const TThreadListRecord& r, TThreadData& t);

// Whole thread: the header and the posts (not loaded) in reply order.
struct TThreadContent {
  bool hasInfo = false;  // a "<pinfo>" section was read
  std::string forumId;
  std::string pollId;
  std::vector<TPostPtr> posts;
};
TThreadContent ParseThreadContent(std::string_view reply);

// A post-text reply. Every has* flag says whether the reply carried that field.
struct TPostContentReply {
  bool hasXPost = false;  // false: no <xpost><hdr>; the data source may keep the raw reply
  std::string postId;
  bool hasTitle = false;
  std::string title;  // decoded
  bool hasAuthorId = false;
  std::string authorId;
  bool hasTimeStamp = false;
  std::string timeStamp;
  bool hasForumId = false;
  std::string forumId;  // trimmed
  bool hasThreadId = false;
  std::string threadId;
  bool hasDescription = false;
  std::string description;  // decoded
  bool hasContent = false;  // the text arrived whole, up to "</posttext>"
  std::string content;
  bool hasAttach = false;
  std::string attachId;
  // With following posts: the "<next>" records (id, author decoded, time stamp).
  std::vector<std::unique_ptr<TPostData>> following;
};
TPostContentReply ParsePostContent(std::string_view reply, bool bWithFollowing);
// Fills the post from the reply's header fields and text (what the reply carried).
void ApplyPostContent(const TPostContentReply& r, TPostData& post);

// One post of a block reply.
struct TBlockPost {
  std::string postId;
  bool hasTitle = false, hasAuthor = false, hasAuthorId = false, hasTimeStamp = false, hasAttach = false;
  std::string title;   // decoded
  std::string author;  // decoded
  std::string authorId;
  std::string timeStamp;
  std::string attachId;
  std::string description;  // decoded; may be empty
  bool hasContent = false;  // the text arrived whole
  std::string content;
};
// Appends the block's posts to out in reply order. Posts whose id isKnown rejects are
// passed over unread. A post id without its separator raises EParseException; the posts
// read before stay in out.
void ParsePostBlock(std::string_view reply, std::vector<TBlockPost>& out,
                    const std::function<bool(std::string_view)>& isKnown = nullptr);
void ApplyBlockPost(const TBlockPost& b, TPostData& post);

// Poll: null when the reply lacks one of its four leading separators.
std::unique_ptr<TPollData> ParsePollResult(std::string_view reply);
// The (label, votes) pairs of a serialised answers text.
std::vector<std::pair<std::string, int>> ParsePollAnswers(std::string_view answers);

// Meeting list: a new list (empty when the reply has no "<hdr>"); EAbort "Parse error" or
// "Parse list error" for a reply of bad form.
std::unique_ptr<TMeetingData> ParseMeetingData(std::string_view reply);

// Forum news.
struct TUpdateResult {
  std::vector<std::unique_ptr<TRenewData>> items;  // in reply order; text = thread title
  bool hasBlueTime = false;
  std::string blueTime;  // the server's time stamp of this answer
};
// forumName gives the name of an open forum by id (may be null: names stay empty).
TUpdateResult ParseUpdateResult(std::string_view reply,
                                const std::function<std::string(std::string_view)>& forumName = nullptr);

// Profile: fills the user's properties, id, avatar id and registration date. An empty
// reply changes nothing; EAbort "Не найден" without "<plain>".
void ParseUserData(TUserData& user, std::string_view reply);

// Private-message folders: (name, display name) pairs; EAbort "Wrong format of folder list."
std::vector<std::pair<std::string, std::string>> ParseFolders(std::string_view reply);

struct TPMListRecord {
  int32_t msgId = 0;
  std::string date;
  std::string subject;  // decoded
  int32_t authorId = 0;
  std::string authorNick;  // decoded
  int32_t toId = 0;
  std::string toNick;  // decoded
  std::string folder;
};
// Appends the list's messages to out; false when the reply has no "<pm-list>". A broken
// record raises EAbort "Parse error"; the messages read before stay in out.
bool ParsePMList(std::string_view reply, std::vector<TPMListRecord>& out);

struct TPMMessageText {
  std::string msgId;  // as the reply writes it
  std::string text;   // "<br>" turned into CR LF
};
// One message: nullopt without "<xpost>"; EAbort "Wrong message format" for a broken one.
std::optional<TPMMessageText> ParseMessage(std::string_view reply);

}  // namespace jox
