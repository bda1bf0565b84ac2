/*
 * Merges TRenewData records, each naming a forum, a thread and a post, into a forum → thread →
 * post tree, and stores that tree in a file and reads it back. PutObjToTree looks up each level by
 * id and adds only what is missing. List2Tree runs a whole list through an optional filter and
 * then empties it. SaveToStream writes the tree depth-first as marker strings, fields and counts.
 * ReadFromStream turns a file back into one flat record per post, so loading is List2Tree over
 * that list. Nodes without data are skipped both when searching and when writing.
 */
#include "ui/NewsTree.h"

#include "engine/FileUtil.h"
#include "engine/JOXGlobals.h"
#include "engine/NewsFilter.h"
#include "platform/Exceptions.h"
#include "platform/Rtl.h"
#include "platform/Stream.h"

using namespace news;

namespace {

// Each start and end marker read is compared with these texts, so a file written with any other
// text no longer loads.
constexpr std::string_view kForumNode = "ForumNode";
constexpr std::string_view kForumNodeEnd = "ForumNodeEnd";
constexpr std::string_view kThreadNode = "ThreadNode";
constexpr std::string_view kThreadNodeEnd = "ThreadNodeEnd";
constexpr std::string_view kPostNode = "PostNode";
constexpr std::string_view kPostNodeEnd = "PostNodeEnd";

// Readers that stop the whole load at the first short read.
std::string NeedString(TStream& strm) {
  std::string s;
  if (!ReadString(strm, s)) throw EReadError("Stream read error");
  return s;
}
int32_t NeedInteger(TStream& strm) {
  int32_t v = 0;
  if (!ReadInteger(strm, v)) throw EReadError("Stream read error");
  return v;
}
bool NeedBoolean(TStream& strm) {
  bool v = false;
  if (!ReadBoolean(strm, v)) throw EReadError("Stream read error");
  return v;
}
// The EAbort text carries the string found where the marker was expected.
void NeedEndMarker(TStream& strm, std::string_view marker) {
  const std::string s = NeedString(strm);
  if (s != marker) throw EAbort("Unexpected file format " + s);
}

// Copies of the enclosing forum's and thread's fields, kept while the posts beneath them are read,
// so that each post record gets its own full set.
struct TForumCopy {
  std::string id, name;
};
struct TThreadCopy {
  std::string id, title, pollId;
  bool closed = false, moved = false;
};

void ReadPostNode(TStream& strm, const TForumCopy& forum, const TThreadCopy& thread, TRenewList& out) {
  // The start string is consumed in either case. Any other string yields no record, but the
  // caller's loop still counts it as one of the posts.
  if (NeedString(strm) != kPostNode) return;
  auto r = std::make_unique<TRenewData>();
  r->post.SetPostID(NeedString(strm));
  r->post.SetAuthor(NeedString(strm));
  r->post.SetTimeStamp(NeedString(strm));
  NeedEndMarker(strm, kPostNodeEnd);
  r->thread.SetThreadID(thread.id);
  r->thread.SetTitle(thread.title);
  r->thread.SetPollId(thread.pollId);
  // One status holds both flags: moved, shown first, wins.
  r->thread.SetClosed(thread.closed);
  r->thread.SetMoved(thread.moved);
  r->forum.SetForumID(forum.id);
  r->forum.SetForumName(forum.name);
  // Records exist only per post, so a forum or thread that had no posts in the file gives no
  // record and does not come back on load.
  out.push_back(std::move(r));
}

void ReadThreadNode(TStream& strm, const TForumCopy& forum, TRenewList& out) {
  if (NeedString(strm) != kThreadNode) return;
  TThreadCopy t;
  t.id = NeedString(strm);
  t.title = NeedString(strm);
  t.closed = NeedBoolean(strm);
  t.moved = NeedBoolean(strm);
  t.pollId = NeedString(strm);
  // A zero or negative count reads no posts and goes straight to the end marker.
  const int32_t count = NeedInteger(strm);
  for (int32_t i = 0; i < count; ++i) ReadPostNode(strm, forum, t, out);
  NeedEndMarker(strm, kThreadNodeEnd);
}

void ReadForumNode(TStream& strm, TRenewList& out) {
  if (NeedString(strm) != kForumNode) return;
  TForumCopy f;
  f.id = NeedString(strm);
  f.name = NeedString(strm);
  const int32_t count = NeedInteger(strm);
  for (int32_t i = 0; i < count; ++i) ReadThreadNode(strm, f, out);
  NeedEndMarker(strm, kForumNodeEnd);
}

}  // namespace

// ---------------------------------------------------------------- nodes

std::string TNewsPostNode::Text() const {
  if (!data) return {};
  // Author first, then the stored time stamp converted for display.
  return rtl::Format("%s (%s)", data->Author(), StrTimeStampToDateTimeStr(data->TimeStamp()));
}

// Linear search: nodes without data never match, and the first node with the id is returned.
TNewsPostNode* TNewsThreadNode::FindPost(std::string_view postId) const {
  for (const auto& p : posts)
    if (p->data && p->data->PostID() == postId) return p.get();
  return nullptr;
}

TNewsThreadNode* TNewsForumNode::FindThread(std::string_view threadId) const {
  for (const auto& t : threads)
    if (t->data && t->data->ThreadID() == threadId) return t.get();
  return nullptr;
}

TNewsForumNode* TNewsTree::FindForum(std::string_view forumId) const {
  for (const auto& f : fForums)
    if (f->data && f->data->forumID() == forumId) return f.get();
  return nullptr;
}

// ---------------------------------------------------------------- building

void TNewsTree::PutObjToTree(TRenewData& renew) {
  // When a new forum node takes over renew.forum by move, the name check below runs only in the
  // other branch, where the record is still intact.
  TNewsForumNode* forum = FindForum(renew.forum.forumID());
  if (!forum) {
    auto node = std::make_unique<TNewsForumNode>();
    node->data = std::make_unique<TForumData>(std::move(renew.forum));
    forum = node.get();
    fForums.push_back(std::move(node));
  } else if (forum->data->forumName().empty() && !renew.forum.forumName().empty()) {
    // The name is known only once the forum list has been read; a row made before keeps
    // no blank caption for the rest of its life.
    forum->data->SetForumName(renew.forum.forumName());
  }
  // Set on every record because RemoveThread sets it to -1 when the last thread goes, so the forum
  // regains its image when a thread arrives.
  forum->image = imgForum;

  // The search covers this forum only, so the same thread id under another forum becomes a second
  // node.
  TNewsThreadNode* thread = forum->FindThread(renew.thread.ThreadID());
  if (!thread) {
    auto node = std::make_unique<TNewsThreadNode>();
    node->data = std::make_unique<TThreadData>(std::move(renew.thread));
    thread = node.get();
    forum->threads.push_back(std::move(node));
  } else {
    // Each answer says the status anew: a thread the server reopened shows open again.
    thread->data->SetMoved(renew.thread.Moved());
    thread->data->SetClosed(renew.thread.Closed());
  }
  // The image comes from the flags after the update: moved beats closed, and closed beats plain.
  // stateImage is imgPosted only for a plain thread when IsPosted is set and returns true;
  // otherwise it is -1.
  const TThreadData& t = *thread->data;
  if (t.Moved())
    thread->image = imgMoved;
  else if (t.Closed())
    thread->image = imgClosed;
  else
    thread->image = imgThread;
  // The posted mark goes on open threads only.
  thread->stateImage = thread->image == imgThread && IsPosted && IsPosted(t.ThreadID()) ? imgPosted : -1;

  // A post whose id is already shown keeps its old data, and renew.post is then not moved.
  if (!thread->FindPost(renew.post.PostID())) {
    auto node = std::make_unique<TNewsPostNode>();
    node->data = std::make_unique<TPostData>(std::move(renew.post));
    thread->posts.push_back(std::move(node));
  }
}

// Null items and rejected items are skipped, and the list is emptied in every case. The result
// reports whether the list was non-empty, not whether anything was added: three records that are
// all rejected still return true with the tree unchanged.
bool TNewsTree::List2Tree(TRenewList& list, TNewsFilter* filter) {
  for (auto& item : list) {
    if (!item) continue;
    if (filter && !filter->AcceptRenew(*item)) continue;
    PutObjToTree(*item);
  }
  const bool any = !list.empty();
  list.clear();
  return any;
}

// Only the first thread with a matching id is erased. Returning right after erase keeps the
// invalidated iterator from being used again. The forum node stays even when it is left empty.
bool TNewsTree::RemoveThread(std::string_view forumId, std::string_view threadId) {
  TNewsForumNode* forum = FindForum(forumId);
  if (!forum) return false;
  for (auto it = forum->threads.begin(); it != forum->threads.end(); ++it) {
    if (!(*it)->data || (*it)->data->ThreadID() != threadId) continue;
    forum->threads.erase(it);
    if (forum->threads.empty()) forum->image = -1;
    return true;
  }
  return false;
}

// The forum nodes and their images stay.
void TNewsTree::RemoveAll() {
  for (auto& f : fForums) f->threads.clear();
}

// ---------------------------------------------------------------- file

namespace {
// Nodes without data are not written, so the counts leave them out too.
template <class List>
int32_t CountWithData(const List& list) {
  int32_t n = 0;
  for (const auto& node : list)
    if (node->data) ++n;
  return n;
}
}  // namespace

// Each count is taken with CountWithData so that it matches the number of elements actually
// written; the reader's loops rely on that match.
void TNewsTree::SaveToStream(TStream& strm) const {
  WriteInteger(strm, CountWithData(fForums));
  for (const auto& f : fForums) {
    if (!f->data) continue;
    WriteString(strm, kForumNode);
    WriteString(strm, f->data->forumID());
    WriteString(strm, f->data->forumName());
    WriteInteger(strm, CountWithData(f->threads));
    for (const auto& t : f->threads) {
      if (!t->data) continue;
      WriteString(strm, kThreadNode);
      WriteString(strm, t->data->ThreadID());
      WriteString(strm, t->data->Title());
      WriteBoolean(strm, t->data->Closed());
      WriteBoolean(strm, t->data->Moved());
      WriteString(strm, t->data->PollId());
      WriteInteger(strm, CountWithData(t->posts));
      for (const auto& p : t->posts) {
        if (!p->data) continue;
        WriteString(strm, kPostNode);
        WriteString(strm, p->data->PostID());
        WriteString(strm, p->data->Author());
        WriteString(strm, p->data->TimeStamp());
        WriteString(strm, kPostNodeEnd);
      }
      WriteString(strm, kThreadNodeEnd);
    }
    WriteString(strm, kForumNodeEnd);
  }
}

// Any Need* failure propagates out of this function, so a partly read list is never returned.
TRenewList TNewsTree::ReadFromStream(TStream& strm) {
  TRenewList out;
  const int32_t count = NeedInteger(strm);
  for (int32_t i = 0; i < count; ++i) ReadForumNode(strm, out);
  return out;
}

// The tree is not cleared first: records are merged by id into whatever the tree already holds.
void TNewsTree::LoadFromStream(TStream& strm) {
  TRenewList list = ReadFromStream(strm);
  List2Tree(list, nullptr);
}

std::string TNewsTree::FileName() { return ExpandHomeBase("NewsData.dat"); }
