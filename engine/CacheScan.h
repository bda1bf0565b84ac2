#pragma once
// What the cache windows (history, search in what was read) decide about the thread files on
// disk, kept apart from the widgets: which files are cached threads, the history record of a
// file and its place in the tree, and the search of one file. Safe on a worker thread: nothing here touches the provider or reads mutable
// globals.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/JOXTypes.h"

// ---- the cached thread files ----

struct TCachedThreadFile {
  std::string fileName;  // full path
  std::string threadId;  // decimal digits only
  double modified = 0;   // local date-time of the last write
};

// Every "data/f<id>.dat" of the program folder with a decimal id, in the folder's listing
// order. Other files of the folder (the filter, the user list, stray names) are left out.
std::vector<TCachedThreadFile> ListCachedThreadFiles();

// ---- history ----

// The history record of a thread file: the header's forum, poll, description, title and
// author, the file's date as the last access and the id from the file name. Null when the
// file has no usable date, is not a thread file or cannot be read: the scan goes on with the
// next one.
std::unique_ptr<TThreadData> ReadHistoryRecord(const TCachedThreadFile& f);

// Where a record goes among the threads of its forum (newest first): after the last one that
// is strictly newer, so ahead of those of the same time. -1 when the thread is there already.
int HistoryInsertIndex(const std::vector<const TThreadData*>& children, const TThreadData& rec);
// "[dd.mm.yyyy] title"
std::string HistoryNodeText(const TThreadData& d);
// 0 for a favourite thread, else 1 for an ignored one, else -1 (no image).
int HistoryNodeImage(bool favourite, bool ignored);

// ---- search ----

// The text searched for, folded to lower case (cp1251, Cyrillic with Ё/ё), each run of white
// space as one blank.
class TCacheSearchPattern {
 public:
  explicit TCacheSearchPattern(std::string_view text);
  bool Empty() const { return fPattern.empty(); }
  const std::string& Text() const { return fPattern; }
  // The author holds the text, or else what a reader sees of the post's stored HTML does (a
  // tag name or an attribute matches nothing). An empty pattern matches nothing.
  bool Matches(const TPostData& post) const;
  // Case-folded containment in any text; `scratch` is reused between calls.
  bool FoundIn(std::string_view text, std::string& scratch) const;

 private:
  std::string fPattern;
  mutable std::string fScratch;
};

// One post found, as the results window keeps it: the thread (id, forum id, and title,
// author and time stamp of its first post) and the post without its text.
struct TSearchHit {
  TThreadData thread;
  TPostData post;
};

// Reads one thread file and tells each post that matches to onHit (false from onHit, or
// `stop` becoming true, ends the file early). False when the file could not be read.
bool SearchThreadFile(const TCachedThreadFile& f, const TCacheSearchPattern& pattern,
                      const std::function<bool(const TSearchHit&)>& onHit,
                      const std::atomic<bool>* stop = nullptr);
