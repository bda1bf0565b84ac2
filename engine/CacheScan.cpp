/*
 * Lists thread cache files in the data folder, turns their headers into history records, and
 * searches their posts for a case-folded pattern. ListCachedThreadFiles yields the files that
 * ReadHistoryRecord and SearchThreadFile each take. HistoryInsertIndex places a new record among
 * existing history nodes by last access. Both the pattern and the searched text are folded with
 * cp1251::lower, and folding reuses a scratch string.
 */
#include "engine/CacheScan.h"

#include <algorithm>
#include <cmath>

#include "engine/FileUtil.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXParse.h"
#include "engine/ThreadDataSource.h"
#include "platform/Cp1251.h"
#include "platform/Files.h"
#include "platform/Rtl.h"

namespace {

// "f<decimal id>.dat" gives the id, anything else "".
std::string ThreadIdOfFileName(std::string_view name) {
  // Prefix and suffix take five characters, so "f.dat" has no id and is rejected; "f12.dat" gives
  // "12".
  if (name.size() <= 5 || name.front() != 'f' || name.substr(name.size() - 4) != ".dat") return {};
  std::string_view id = name.substr(1, name.size() - 5);
  return files::IsSafeId(id) ? std::string(id) : std::string();
}

void FoldInto(std::string_view text, std::string& out) {
  out.resize(text.size());
  std::transform(text.begin(), text.end(), out.begin(), [](char c) { return cp1251::lower(c); });
}

}  // namespace

// ---------------------------------------------------------------- files

std::vector<TCachedThreadFile> ListCachedThreadFiles() {
  std::vector<TCachedThreadFile> out;
  const std::string dir = ExpandPathBase("data");
  for (const auto& e : files::ListDir(dir)) {
    if (e.isDir) continue;
    std::string id = ThreadIdOfFileName(e.name);
    if (id.empty()) continue;
    out.push_back({dir + "/" + e.name, std::move(id), e.modified});
  }
  return out;
}

// ---------------------------------------------------------------- history

std::unique_ptr<TThreadData> ReadHistoryRecord(const TCachedThreadFile& f) {
  // NaN fails the "> 0" test, so a zero, negative or non-finite time gives no record.
  if (!(f.modified > 0) || !std::isfinite(f.modified)) return nullptr;
  auto d = std::make_unique<TThreadData>();
  try {
    if (!TThreadDataSource::LoadHeader(f.fileName, *d)) return nullptr;
  } catch (...) {
    return nullptr;  // gone or unreadable: the other files still count
  }
  d->SetLastAccess(f.modified);
  d->SetThreadID(f.threadId);
  return d;
}

int HistoryInsertIndex(const std::vector<const TThreadData*>& children, const TThreadData& rec) {
  int after = -1;
  for (int i = 0; i < static_cast<int>(children.size()); ++i) {
    const TThreadData* c = children[static_cast<std::size_t>(i)];
    if (c->ThreadID() == rec.ThreadID()) return -1;
    // The result goes right after the last child accessed later than rec: with children at 5, 4
    // and 2 and rec at 3 it is 2. A child with the same thread id gives -1, meaning no insert.
    if (c->LastAccess() > rec.LastAccess()) after = i;
  }
  return after + 1;
}

std::string HistoryNodeText(const TThreadData& d) {
  const TDateTimeParts p = DecodeDateTime(d.LastAccess());
  // The year is cast to match %lld.
  return rtl::Format("[%02d.%02d.%04lld] %s", p.day, p.month, static_cast<long long>(p.year), d.Title());
}

// Favourite wins over ignored; -1 means no image.
int HistoryNodeImage(bool favourite, bool ignored) { return favourite ? 0 : ignored ? 1 : -1; }

// ---------------------------------------------------------------- search

TCacheSearchPattern::TCacheSearchPattern(std::string_view text) { FoldInto(CollapseBlanks(text), fPattern); }

bool TCacheSearchPattern::FoundIn(std::string_view text, std::string& scratch) const {
  // An empty pattern matches nothing, and text shorter than it is not folded at all.
  if (fPattern.empty() || text.size() < fPattern.size()) return false;
  FoldInto(text, scratch);
  return scratch.find(fPattern) != std::string::npos;
}

bool TCacheSearchPattern::Matches(const TPostData& post) const {
  if (fPattern.empty()) return false;
  if (FoundIn(CollapseBlanks(post.Author()), fScratch)) return true;
  // Visible text is not extracted when the raw content is shorter than the pattern.
  if (post.Content().size() < fPattern.size()) return false;
  return FoundIn(PostVisibleText(post.Content()), fScratch);
}

bool SearchThreadFile(const TCachedThreadFile& f, const TCacheSearchPattern& pattern,
                      const std::function<bool(const TSearchHit&)>& onHit, const std::atomic<bool>* stop) {
  TSearchHit hit;
  hit.thread.SetThreadID(f.threadId);
  bool first = true;
  try {
    TThreadDataSource source(f.threadId, nullptr);
    // Each post is looked at as it is read.
    source.LoadThreadEx([&](TThreadDataSource* s, TPostData* p, bool& bStop) {
      // Set first so that every early return stops the load; only reaching the end lets it go on.
      bStop = true;
      if (stop && stop->load()) return;
      // Thread fields come from the first post read and stay the same in every hit.
      if (first) {
        first = false;
        hit.thread.SetForumId(s->ForumID());
        hit.thread.SetTitle(p->Title());
        hit.thread.SetCreator(p->Author());
        hit.thread.SetTimeStamp(p->TimeStamp());
      }
      if (pattern.Matches(*p)) {
        hit.post.SetPostID(p->PostID());
        hit.post.SetTitle(p->Title());
        hit.post.SetAuthor(p->Author());
        hit.post.SetAuthorId(p->AuthorId());
        hit.post.SetTimeStamp(p->TimeStamp());
        hit.post.SetAttachID(p->AttachID());
        // A false from onHit stops the load, but the function still returns true.
        if (!onHit(hit)) return;
      }
      bStop = false;
    });
    // Loading leaves the source unmodified: nothing is written back when it goes.
  } catch (...) {
    // Hits already reported before the failure stand.
    return false;
  }
  return true;
}
