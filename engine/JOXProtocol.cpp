/*
 * Builds the request addresses for the forum's server scripts and turns their tag-delimited text
 * replies into thread, post, poll, meeting, profile and private-message data. Each parser opens
 * its own text source over the reply and walks it with SkipToTag and ExpectTag, which collect the
 * text before a wanted tag. Fields are mostly ended by "<|>" and records by "<br>". Some parsers
 * fill records whose has* flags mark which fields were read, and the Apply functions copy only
 * those onto an existing TPostData. A reply without its opening section gives an empty result, a
 * null or an exception, depending on the parser.
 */
#include "engine/JOXProtocol.h"

#include <algorithm>
#include <limits>

#include "engine/HTTPUtil.h"
#include "platform/Cp1251.h"
#include "platform/Exceptions.h"
#include "platform/Rtl.h"

namespace jox {

namespace {

using SourcePtr = std::unique_ptr<TStringTextSource>;

// Every parser calls this afresh, so reading always starts at the reply's first character.
SourcePtr Open(std::string_view reply) { return TStringTextSource::View(reply); }

// The next tag, with the text before it dropped.
std::string NextTag(TAbstractTextSource& f) {
  std::string text, tag;
  ReadToNextTag(f, text, tag);
  return tag;
}

bool IsDecimal(std::string_view s) {
  // Allows at most 18 digits, so std::stoll in TryInt32 cannot overflow, since 18 nines is below
  // 2^63. A sign, a space or an empty string never passes.
  return !s.empty() && s.size() <= 18 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A 32-bit integer written in decimal, optionally signed.
bool TryInt32(std::string_view s, int32_t& out) {
  // Strips a single leading '-' or '+' before the digit check: "+7" gives 7 and "-2147483648"
  // gives INT32_MIN. "2147483648" and a lone "-" fail.
  bool neg = !s.empty() && s[0] == '-';
  std::string_view digits = neg || (!s.empty() && s[0] == '+') ? s.substr(1) : s;
  if (!IsDecimal(digits)) return false;
  int64_t v = std::stoll(std::string(digits));
  if (neg) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// Short fields: a loop is cheaper than a library call.
bool HasAmp(std::string_view s) {
  for (char c : s)
    if (c == '&') return true;
  return false;
}

// Every reply says the status anew: a thread the server reopened is open again.
void ApplyStatus(std::string_view status, TThreadData& t) {
  // Sets both flags each time: "link" marks the thread moved only, "closed" marks it closed only,
  // and any other text clears both.
  t.SetMoved(status == "link");
  t.SetClosed(status == "closed");
}

}  // namespace

// ---------------------------------------------------------------- queries

std::string ForumListQuery(const TUrlSet& u) { return u.Script2URL + "?forumlist=1"; }

std::string ThreadListQuery(const TUrlSet& u, std::string_view forumId) {
  return u.Script2URL + rtl::Format("?forum=%s&tlimit=100", std::string(forumId));
}

std::string WholeThreadQuery(const TUrlSet& u, std::string_view threadId) {
  return rtl::Format("%s?thread=%s&llimit=65530", u.Script2URL, std::string(threadId));
}

std::string PostContentQuery(const TUrlSet& u, std::string_view postId, bool withFollowing) {
  // withFollowing asks for the posts after this one too. ParsePostContent reads that "<next>" list
  // only when it is given the same flag.
  return u.Script1URL + "?mpost=" + std::string(postId) + (withFollowing ? "&llimit=65535" : "&llimit=0");
}

std::string PostBlockQuery(const TUrlSet& u, std::string_view postId, int count) {
  return rtl::Format("%s?mpost=%s&backlimit=%d", u.Clt1Bk, std::string(postId), count);
}

std::string PollQuery(const TUrlSet& u, std::string_view threadId) {
  return u.Script2URL + "?poll=" + std::string(threadId);
}

std::string MeetingQuery(const TUrlSet& u, std::string_view threadId) {
  return u.ScriptMeetingURL + "?thread=" + std::string(threadId);
}

std::string NewsQuery(const TUrlSet& u, std::string_view blueTime) {
  // With no stored stamp, the bare script address is sent. The stamp comes from ParseUpdateResult,
  // which keeps only plain digits.
  if (blueTime.empty()) return u.Script1URL;
  return rtl::Format("%s?bluetime=%s&mlimit=500", u.Script1URL, std::string(blueTime));
}

std::string UserProfileQuery(const TUrlSet& u, std::string_view nick) {
  TSimpleForm form;
  form.Add("pa", "finduser");
  form.Add("user", NickToHTML(nick));
  return u.Script3URL + "?" + form.Data();
}

bool IsAvatarAddress(std::string_view avatarId) {
  const std::string head = cp1251::lowerStr(avatarId.substr(0, 6));
  return head.compare(0, 5, "http:") == 0 || head == "https:";
}

std::string AvatarQuery(const TUrlSet& u, std::string_view avatarId) {
  if (IsAvatarAddress(avatarId)) return std::string(avatarId);
  return rtl::Format("%s/%s", u.AvatarURL, std::string(avatarId));
}

std::string PMFoldersQuery(const TUrlSet& u) { return rtl::Format("%s?%s", u.ScriptPM, std::string("myfolders=1")); }

std::string PMListQuery(const TUrlSet& u, int kind) {
  // The script numbers the kinds the other way round.
  if (kind == 1) return rtl::Format("%s?list=%d", u.ScriptPM, 2);
  if (kind == 2) return rtl::Format("%s?list=%d", u.ScriptPM, 1);
  // Any kind other than 1 or 2 gives an empty address.
  return {};
}

std::string PMReadQuery(const TUrlSet& u, int32_t msgId) {
  return rtl::Format("%s?read=%s", u.ScriptPM, std::to_string(msgId));
}

std::string PMMarkQuery(const TUrlSet& u, int32_t msgId, int mark) {
  return rtl::Format("%s?mkread=%d&mark=%d", u.ScriptPM, msgId, mark);
}

// ---------------------------------------------------------------- markers and steps

bool HasNotFoundMarker(std::string_view reply) { return reply.find(kNotFoundMarker) != std::string_view::npos; }

bool HasMeetingError(std::string_view reply) { return reply.find("<error>") != std::string_view::npos; }

// Picture replies are recognised by their leading bytes, and every other kind by whether its
// opening section tag appears.
bool IsReplyOf(TReplyKind kind, std::string_view reply) {
  std::string_view section;
  switch (kind) {
    case TReplyKind::WholeThread: section = "<plist>"; break;
    case TReplyKind::PostText:
    case TReplyKind::PostBlock: section = "<xpost>"; break;
    case TReplyKind::Meeting: section = "<hdr>"; break;
    case TReplyKind::News: section = "<threads>"; break;
    case TReplyKind::PMList: section = "<pm-list>"; break;
    case TReplyKind::Picture: {
      // The formats the viewer decodes.
      auto starts = [reply](std::string_view sig) { return reply.substr(0, sig.size()) == sig; };
      return starts("GIF87a") || starts("GIF89a") || starts("\xFF\xD8\xFF") || starts("\x89PNG\r\n\x1A\n") ||
             starts("BM");
    }
  }
  // Found the way the parsers find it: as a tag, not as text inside another one.
  auto f = Open(reply);
  std::string fld;
  return SkipToTag(*f, section, fld);
}

bool ExpectTag(TAbstractTextSource& f, std::string_view TAG, std::string& field) {
  // Clears field first, so after the call it holds only what this read collected.
  field.clear();
  return ReadToTag(f, TAG, field, false);
}

bool SkipToTag(TAbstractTextSource& f, std::string_view TAG, std::string& field) {
  field.clear();
  return ReadToTag(f, TAG, field, true);
}

// ---------------------------------------------------------------- forum list

std::vector<TForumData> ParseListOfForums(std::string_view reply) {
  auto f = Open(reply);
  std::string fld, id, name;
  // Each forum record is an id, "<|>", a name, "<|>", then anything up to "<br>". The first record
  // that cannot be read whole ends the loop, and the ones before it are kept.
  if (!SkipToTag(*f, "<plist>", fld)) throw EParseException("Unknown format of server reply");
  std::vector<TForumData> out;
  while (ExpectTag(*f, "<|>", id) && ExpectTag(*f, "<|>", name) && SkipToTag(*f, "<br>", fld)) {
    TForumData d;
    d.SetForumID(id);
    d.SetForumName(HTMLString2Visible(name));
    out.push_back(std::move(d));
  }
  return out;
}

// ---------------------------------------------------------------- thread list

std::vector<TThreadListRecord> ParseListOfThreads(std::string_view reply) {
  auto f = Open(reply);
  std::string fld[11];
  if (!SkipToTag(*f, "<plist>", fld[0])) throw EParseException("Unexpected format of the list of Threads.");
  std::vector<TThreadListRecord> out;
  for (;;) {
    int i = 0;
    while (i < 10 && ExpectTag(*f, "<|>", fld[i])) ++i;
    if (i < 10) break;
    // The description ends the record with "<br>", or with "<|>" directly followed by "<br>".
    std::string tag;
    fld[10].clear();
    ReadToNextTag(*f, fld[10], tag);
    // For "text<|><br>" the first read stops at "<|>" and the next tag is taken. Any other closing
    // tag ends the list.
    if (tag == "<|>") tag = NextTag(*f);
    if (tag != "<br>") break;

    TThreadListRecord r;
    r.threadId = fld[0];
    r.title = HTMLString2Visible(fld[1]);
    r.timeStamp = fld[2];
    r.pollId = fld[3];
    r.status = fld[4];
    // The posts are the replies and the first post; a count at the top of the range stays.
    const int replies = rtl::StrToIntDef(fld[5], -1);
    r.numPosts = replies < std::numeric_limits<int>::max() ? replies + 1 : replies;
    r.creator = HTMLString2Visible(fld[6]);
    r.poster = HTMLString2Visible(fld[8]);
    r.description = HTMLString2Visible(fld[10]);
    out.push_back(std::move(r));
  }
  return out;
}

void ApplyThreadListRecord(const TThreadListRecord& r, TThreadData& t) {
  t.SetThreadID(r.threadId);
  t.SetTitle(r.title);
  t.SetTimeStamp(r.timeStamp);
  t.SetPollId(r.pollId);
  ApplyStatus(r.status, t);
  t.SetNumPosts(r.numPosts);
  t.SetCreator(r.creator);
  t.SetPoster(r.poster);
  t.SetDescription(r.description);
}

// ---------------------------------------------------------------- whole thread

TThreadContent ParseThreadContent(std::string_view reply) {
  TThreadContent r;
  auto f = Open(reply);
  std::string fld, forumId, pollId;
  if (SkipToTag(*f, "<pinfo>", fld)) {
    // Skips the first info field and takes forumId and pollId. hasInfo is set only when all three
    // were read.
    if (ExpectTag(*f, "<|>", fld) && ExpectTag(*f, "<|>", forumId) && ExpectTag(*f, "<|>", pollId)) {
      r.hasInfo = true;
      r.forumId = std::move(forumId);
      r.pollId = std::move(pollId);
    }
    SkipToTag(*f, "</pinfo>", fld);
  } else {
    f = Open(reply);  // everything read goes back: start over
  }
  // The list must be the very next tag; otherwise the result carries only the info, with no posts.
  if (NextTag(*f) != "<plist>") return r;

  // A record is at least its four separators and "<br>"; the list never needs more room
  // than that (nor more than a thread can hold), so it is not regrown post by post.
  constexpr std::size_t kMinRecord = 16, kMaxPosts = 65536;
  // A 1600-character window reserves 100 slots, and the cap stops a huge reply from reserving more
  // than 65536.
  r.posts.reserve(std::min(f->Window().size() / kMinRecord, kMaxPosts));
  // Each post is five fields: four ended by "<|>" and the last by "<br>". One reader is reused for
  // every record.
  TRecordReader rec{"<|>", "<|>", "<|>", "<|>", "<br>"};
  std::string decoded;
  while (rec.Read(*f)) {
    std::string_view author = rec.Field(1);
    // Decodes only an author containing '&', into a buffer shared across posts. author then points
    // into that buffer, and NewPost uses it before the next decode overwrites it.
    if (HasAmp(author)) {
      HTMLString2VisibleTo(author, decoded);
      author = decoded;
    }
    r.posts.push_back(NewPost({rec.Field(0), author, rec.Field(2), rec.Field(3), rec.Field(4)}));
  }
  return r;
}

// ---------------------------------------------------------------- one post's text

TPostContentReply ParsePostContent(std::string_view reply, bool bWithFollowing) {
  TPostContentReply r;
  auto f = Open(reply);
  std::string fld;
  // Without "<xpost>" followed by "<hdr>", the reply is returned with every flag false.
  if (!SkipToTag(*f, "<xpost>", fld) || !ExpectTag(*f, "<hdr>", fld)) return r;
  r.hasXPost = true;

  // Header fields come in a fixed order: post id, title, creator, author id, time stamp, forum id,
  // thread id, one skipped field, then the description up to "</hdr>".
  if (ExpectTag(*f, "<|>", fld)) r.postId = fld;
  if ((r.hasTitle = ExpectTag(*f, "<|>", fld))) r.title = HTMLString2Visible(fld);
  ExpectTag(*f, "<|>", fld);  // creator: the list already has it
  if ((r.hasAuthorId = ExpectTag(*f, "<|>", fld))) r.authorId = fld;
  if ((r.hasTimeStamp = ExpectTag(*f, "<|>", fld))) r.timeStamp = fld;
  if (ExpectTag(*f, "<|>", fld)) {
    // A forum id that is blank after trimming is kept as empty, with hasForumId false.
    r.forumId = rtl::Trim(fld);
    r.hasForumId = !r.forumId.empty();
  }
  if ((r.hasThreadId = ExpectTag(*f, "<|>", fld))) r.threadId = fld;
  ExpectTag(*f, "<|>", fld);
  if ((r.hasDescription = SkipToTag(*f, "</hdr>", fld))) r.description = HTMLString2Visible(fld);

  // A text cut short is not taken: the post stays to be asked again.
  if (!ExpectTag(*f, "<posttext>", fld) || !SkipToTag(*f, "</posttext>", fld)) return r;
  r.hasContent = true;
  r.content = std::move(fld);

  // The content already read is kept even when the tail after it is missing.
  if (!ExpectTag(*f, "</xpost>", fld) || !ExpectTag(*f, "<replyid>", fld) || !ExpectTag(*f, "</replyid>", fld))
    return r;
  if (ExpectTag(*f, "<attach>", fld)) {
    if ((r.hasAttach = ExpectTag(*f, "</attach>", fld))) r.attachId = fld;
  } else {
    f->PushBack(fld);
  }
  if (!bWithFollowing || !ExpectTag(*f, "<next>", fld)) return r;

  std::string id, author, stamp;
  // Each following post is an id, an author, two skipped fields and a time stamp ended by "<br>".
  // The first incomplete post ends the list.
  while (ExpectTag(*f, "<|>", id) && ExpectTag(*f, "<|>", author) && ExpectTag(*f, "<|>", fld) &&
         ExpectTag(*f, "<|>", fld) && ExpectTag(*f, "<br>", stamp)) {
    auto p = std::make_unique<TPostData>();
    p->SetPostID(id);
    p->SetAuthor(HTMLString2Visible(author));
    p->SetTimeStamp(stamp);
    r.following.push_back(std::move(p));
  }
  return r;
}

// Copies only the title, author id, time stamp, content and attachment, each only if its flag is
// set. The ids and description stay in the reply.
void ApplyPostContent(const TPostContentReply& r, TPostData& post) {
  if (r.hasTitle) post.SetTitle(r.title);
  if (r.hasAuthorId) post.SetAuthorId(r.authorId);
  if (r.hasTimeStamp) post.SetTimeStamp(r.timeStamp);
  if (r.hasContent) post.SetContent(r.content);
  if (r.hasAttach) post.SetAttachID(r.attachId);
}

// ---------------------------------------------------------------- block of post texts

void ParsePostBlock(std::string_view reply, std::vector<TBlockPost>& out,
                    const std::function<bool(std::string_view)>& isKnown) {
  auto f = Open(reply);
  std::string fld;
  while (SkipToTag(*f, "<xpost>", fld)) {
    if (!ExpectTag(*f, "<hdr>", fld)) continue;
    // A header without its first field aborts the whole block, with the text read so far as the
    // message.
    if (!ExpectTag(*f, "<|>", fld)) throw EParseException(fld);
    // With no isKnown, every post is taken. A post it rejects is left unread, and the next
    // "<xpost>" search skips past it.
    if (isKnown && !isKnown(fld)) continue;
    TBlockPost b;
    b.postId = fld;
    if ((b.hasTitle = ExpectTag(*f, "<|>", fld))) b.title = HTMLString2Visible(fld);
    if ((b.hasAuthor = ExpectTag(*f, "<|>", fld))) b.author = HTMLString2Visible(fld);
    if ((b.hasAuthorId = ExpectTag(*f, "<|>", fld))) b.authorId = fld;
    if ((b.hasTimeStamp = ExpectTag(*f, "<|>", fld))) b.timeStamp = fld;
    ExpectTag(*f, "<|>", fld);
    ExpectTag(*f, "<|>", fld);
    if ((b.hasAttach = ExpectTag(*f, "<|>", fld))) b.attachId = fld;
    // The description is kept without a flag, and ApplyBlockPost does not copy it.
    if (SkipToTag(*f, "</hdr>", fld)) b.description = HTMLString2Visible(fld);
    if (ExpectTag(*f, "<posttext>", fld) && SkipToTag(*f, "</posttext>", fld)) {
      b.hasContent = true;
      b.content = std::move(fld);
    }
    out.push_back(std::move(b));
  }
}

void ApplyBlockPost(const TBlockPost& b, TPostData& post) {
  if (b.hasTitle) post.SetTitle(b.title);
  if (b.hasAuthor) post.SetAuthor(b.author);
  if (b.hasAuthorId) post.SetAuthorId(b.authorId);
  if (b.hasTimeStamp) post.SetTimeStamp(b.timeStamp);
  if (b.hasAttach) post.SetAttachID(b.attachId);
  if (b.hasContent) post.SetContent(b.content);
}

// ---------------------------------------------------------------- poll

std::vector<std::pair<std::string, int>> ParsePollAnswers(std::string_view t) {
  // Each answer is a label string and a vote count: ...s:5:"label";i:1;i:42;...
  std::vector<std::pair<std::string, int>> out;
  // For s:5:"label";i:1;i:42; the steps cut "s:", then "5:" and the quote, take "label" up to the
  // closing quote and ';', and cut past the key's "i:". They then find ";i:" before 42 and read up
  // to ';', giving ("label", 42).
  for (;;) {
    std::size_t p = t.find("s:");
    if (p == std::string_view::npos) break;
    t.remove_prefix(p + 2);
    p = t.find(':');
    if (p == std::string_view::npos) break;
    t.remove_prefix(std::min(p + 2, t.size()));  // the length, ':' and the opening quote
    p = t.find("\";");
    if (p == std::string_view::npos) break;
    std::string label(t.substr(0, p));
    t.remove_prefix(std::min(p + 4, t.size()));  // the quote, ';' and the key's "i:"
    p = t.find(";i:");
    // A label with no count after it is kept with 0 votes and ends the scan.
    if (p == std::string_view::npos) {
      out.emplace_back(std::move(label), 0);
      break;
    }
    t.remove_prefix(p + 3);
    out.emplace_back(std::move(label), rtl::StrToIntDef(t.substr(0, t.find(';')), 0));
  }
  return out;
}

std::unique_ptr<TPollData> ParsePollResult(std::string_view reply) {
  auto f = Open(reply);
  std::string fld, question, answers;
  // Skips the text before the first "<|>"; the next field is the question. One field is then
  // skipped, and the fourth holds the serialized answers. Any missing field gives null.
  if (!SkipToTag(*f, "<|>", fld) || !ExpectTag(*f, "<|>", question) || !ExpectTag(*f, "<|>", fld) ||
      !ExpectTag(*f, "<|>", answers))
    return nullptr;
  auto poll = std::make_unique<TPollData>();
  poll->SetQuestion(question);
  for (auto& [label, votes] : ParsePollAnswers(answers)) poll->Add(std::move(label), votes);
  return poll;
}

// ---------------------------------------------------------------- meeting list

std::unique_ptr<TMeetingData> ParseMeetingData(std::string_view reply) {
  auto m = std::make_unique<TMeetingData>();
  auto f = Open(reply);
  std::string fld;
  // A reply without "<hdr>" gives an empty meeting, not null. Once the header has started, any
  // missing field throws EAbort.
  if (!SkipToTag(*f, "<hdr>", fld)) return m;
  if (!ExpectTag(*f, "<|>", fld)) throw EAbort("Parse error");
  m->fStarterId = fld;
  if (!ExpectTag(*f, "<|>", fld)) throw EAbort("Parse error");
  m->fStartDate = StrTimeStampToDateTime(fld);
  if (!ExpectTag(*f, "<|>", fld) || !SkipToTag(*f, "</hdr>", fld)) throw EAbort("Parse error");
  m->fCount = rtl::StrToIntDef(fld, 0);
  if (!ExpectTag(*f, "<list>", fld)) throw EAbort("Parse list error");
  std::vector<std::string> cells(6);
  // Items continue while the next tag is "<item>". Each item has five "<|>" cells and a sixth up
  // to "</item>", refilled into the same vector every time.
  while (NextTag(*f) == "<item>") {
    for (int i = 0; i < 5; ++i)
      if (!ExpectTag(*f, "<|>", cells[static_cast<std::size_t>(i)])) throw EAbort("Parse error");
    if (!SkipToTag(*f, "</item>", cells[5])) throw EAbort("Parse error");
    m->AddItem(cells);
  }
  return m;
}

// ---------------------------------------------------------------- forum news

TUpdateResult ParseUpdateResult(std::string_view reply,
                                const std::function<std::string(std::string_view)>& forumName) {
  TUpdateResult r;
  auto f = Open(reply);
  std::string fld[9];
  if (!SkipToTag(*f, "<threads>", fld[0])) return r;
  for (;;) {
    int i = 0;
    while (i < 8 && ExpectTag(*f, "<|>", fld[i])) ++i;
    // Each record is eight "<|>" fields and a status up to "<br>": forum id, post id, thread id,
    // title, author, one skipped field, time stamp and poll id.
    if (i < 8 || !SkipToTag(*f, "<br>", fld[8])) break;
    auto item = std::make_unique<TRenewData>();
    item->forum.SetForumID(fld[0]);
    // The forum name comes only from the callback, so an empty callback leaves it unset.
    if (forumName) item->forum.SetForumName(forumName(fld[0]));
    item->post.SetPostID(fld[1]);
    item->thread.SetThreadID(fld[2]);
    item->thread.SetForumId(fld[0]);
    item->thread.SetTitle(HTMLString2Visible(fld[3]));
    item->post.SetAuthor(HTMLString2Visible(fld[4]));
    item->post.SetTimeStamp(fld[6]);
    item->thread.SetPollId(fld[7]);
    ApplyStatus(fld[8], item->thread);
    r.items.push_back(std::move(item));
  }
  std::string stamp;
  if (SkipToTag(*f, "<bluetime>", fld[0]) && ExpectTag(*f, "</bluetime>", stamp)) {
    // It is stored and sent back in the next query: only a plain number is taken.
    stamp = rtl::Trim(stamp);
    if (IsDecimal(stamp)) {
      r.hasBlueTime = true;
      r.blueTime = std::move(stamp);
    }
  }
  return r;
}

// ---------------------------------------------------------------- profile

void ParseUserData(TUserData& user, std::string_view reply) {
  // An empty reply leaves user as it was, and a reply without "<plain>" throws EAbort.
  if (reply.empty()) return;
  auto f = Open(reply);
  std::string fld, name, value;
  if (!SkipToTag(*f, "<plain>", fld)) throw EAbort(std::string("Не найден"_cp));
  // Name and value pairs are read until one is incomplete. When the source has nothing after a
  // pair, that pair is not added.
  while (ExpectTag(*f, "<|>", name) && SkipToTag(*f, "<br>", value)) {
    if (!f->HasNext()) break;
    ReplaceAll(value, "<nl>", "<br>");
    user.Add(name, value);
  }
  if (f->HasNext()) {
    std::string text, tag;
    for (;;) {
      text.clear();
      // Clears text each turn, so at "</sf-userid>" it holds only what came just before that tag.
      // An empty tag means the reply ran out.
      ReadToNextTag(*f, text, tag);
      if (tag.empty()) break;
      if (tag == "</sf-userid>") {
        // It names the profile file: digits only.
        std::string id = rtl::Trim(text);
        if (IsDecimal(id)) user.SetUserID(id);
        break;
      }
    }
  }
  if (SkipToTag(*f, "<sf-avatarid>", fld) && ExpectTag(*f, "</sf-avatarid>", value)) {
    // "upload:" anywhere in the value removes the first seven characters, the length of that
    // prefix, so "upload:77.jpg" becomes "77.jpg".
    if (value.find("upload:") != std::string::npos) value.erase(0, 7);
    user.SetAvatarID(value);
  }
  if (SkipToTag(*f, "<jdat>", fld) && ExpectTag(*f, "</jdat>", value)) user.SetRegistrationDate(value);
}

// ---------------------------------------------------------------- private messages

std::vector<std::pair<std::string, std::string>> ParseFolders(std::string_view reply) {
  // "<pm-folders>1:Inbox|2:Sent</pm-folders>" loses its tags and splits into ("1","Inbox") and
  // ("2","Sent").
  std::string t = rtl::Trim(reply);
  std::size_t p = t.find("<pm-folders>");
  if (p == std::string::npos) throw EAbort("Wrong format of folder list.");
  t.erase(p, 12);
  p = t.find("</pm-folders>");
  if (p != std::string::npos) t.erase(p, 13);
  std::vector<std::pair<std::string, std::string>> out;
  std::string_view rest = t;
  for (;;) {
    std::size_t bar = rest.find('|');
    std::string_view piece = rest.substr(0, bar);
    std::size_t colon = piece.find(':');
    // Each piece splits at its first ':', so "3:a:b" gives ("3","a:b"). A piece with no ':' is
    // skipped.
    if (colon != std::string_view::npos)
      out.emplace_back(std::string(piece.substr(0, colon)), std::string(piece.substr(colon + 1)));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  return out;
}

bool ParsePMList(std::string_view reply, std::vector<TPMListRecord>& out) {
  auto f = Open(reply);
  std::string fld[8];
  // Returns false only when "<pm-list>" is missing; an empty list still returns true.
  if (!SkipToTag(*f, "<pm-list>", fld[0])) return false;
  while (NextTag(*f) == "<pm>") {
    for (int i = 0; i < 7; ++i)
      if (!ExpectTag(*f, "<|>", fld[i])) throw EAbort("Parse error");
    if (!SkipToTag(*f, "</pm>", fld[7])) throw EAbort("Parse error");
    TPMListRecord r;
    // The message id must be a valid 32-bit number, or the whole parse throws. Records already
    // appended to out stay there.
    if (!TryInt32(fld[0], r.msgId)) throw EAbort("Parse error");
    r.date = fld[1];
    r.subject = HTMLString2Visible(fld[2]);
    r.authorId = rtl::StrToIntDef(fld[3], 0);
    r.authorNick = HTMLString2Visible(fld[4]);
    r.toId = rtl::StrToIntDef(fld[5], 0);
    r.toNick = HTMLString2Visible(fld[6]);
    r.folder = fld[7];
    out.push_back(std::move(r));
  }
  return true;
}

std::optional<TPMMessageText> ParseMessage(std::string_view reply) {
  auto f = Open(reply);
  std::string fld;
  // No "<xpost>" gives no message. Once it is found, any missing header field or text throws.
  if (!SkipToTag(*f, "<xpost>", fld)) return std::nullopt;
  TPMMessageText m;
  if (!SkipToTag(*f, "<hdr>", fld) || !ExpectTag(*f, "<|>", m.msgId) || !ExpectTag(*f, "<|>", fld) ||
      !ExpectTag(*f, "<|>", fld) || !ExpectTag(*f, "<|>", fld) || !SkipToTag(*f, "</hdr>", fld) ||
      !SkipToTag(*f, "<posttext>", fld) || !SkipToTag(*f, "</posttext>", m.text))
    throw EAbort("Wrong message format");
  ReplaceAll(m.text, "<br>", "\r\n");
  return m;
}

}  // namespace jox
