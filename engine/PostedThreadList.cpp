/*
 * Keeps the threads the user posted in, in a vector sorted case-insensitively by thread id, so
 * lookups, inserts and duplicate checks all go through the binary search in find. Add either
 * refreshes a known entry or inserts a new one at the position find returns, and calls
 * RemoveOldest first when the list is full. LoadFromFile rebuilds the list through the same sorted
 * insert. SaveToFile writes the records in list order, in the layout LoadFromFile reads.
 */
#include "engine/PostedThreadList.h"

#include "engine/FileUtil.h"
#include "engine/JOXGlobals.h"
#include "platform/Cp1251.h"
#include "platform/Stream.h"

std::size_t TPostedThreadList::find(std::string_view id, bool& found) const {
  std::size_t lo = 0, hi = fList.size();
  while (lo < hi) {
    // Example: ids "a","c","e" and id "d": mid 1 ("c" < "d") sets lo to 2; mid 2 ("e" > "d") sets
    // hi to 2; the result is 2 with found false, which is the insert position.
    std::size_t mid = (lo + hi) / 2;
    int c = cp1251::compareText(fList[mid]->FThreadId, id);
    if (c == 0) {
      found = true;
      return mid;
    }
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  found = false;
  return lo;
}

void TPostedThreadList::Add(const std::string& sThreadId, const std::string& sThreadName, double,
                            const std::string& sForumId) {
  bool found;
  std::size_t at = find(sThreadId, found);
  if (found) {
    // For a known id only the time changes; a new name or forum id passed for it is ignored.
    fList[at]->FLastPosted = Now();
    return;
  }
  if (Count() >= MAX_POSTED_THREAD_ITEMS) {
    RemoveOldest();
    // The erase shifts later entries down by one, so the position found before may now be wrong
    // and is searched again.
    at = find(sThreadId, found);
  }
  auto d = std::make_unique<TPostedThreadData>();
  d->FThreadId = sThreadId;
  d->FThreadName = sThreadName;
  d->FForumId = sForumId;
  d->FLastPosted = Now();
  fList.insert(fList.begin() + static_cast<std::ptrdiff_t>(at), std::move(d));
}

void TPostedThreadList::RemoveOldest() {
  double now = Now();
  std::ptrdiff_t oldest = -1;
  for (std::size_t i = 0; i < fList.size(); ++i) {
    double t = fList[i]->FLastPosted;
    // Only entries strictly older than now can go; among equal times the first in id order is
    // taken.
    if (t < now && (oldest < 0 || t < fList[static_cast<std::size_t>(oldest)]->FLastPosted))
      oldest = static_cast<std::ptrdiff_t>(i);
  }
  if (oldest >= 0) fList.erase(fList.begin() + oldest);
}

bool TPostedThreadList::HasThread(std::string_view sThreadId) const {
  bool found;
  find(sThreadId, found);
  return found;
}

void TPostedThreadList::LoadFromFile(const std::string& sName) {
  Clear();
  try {
    TFileStream f(sName);
    int32_t n = 0;
    if (!ReadInteger(f, n)) return;
    // The count only bounds the loop: a damaged count stops at the first failed read.
    for (int32_t i = 0; i < n; ++i) {
      auto d = std::make_unique<TPostedThreadData>();
      if (!ReadString(f, d->FThreadId) || !ReadString(f, d->FThreadName) || !ReadString(f, d->FForumId) ||
          !ReadDateTime(f, d->FLastPosted))
        break;
      bool found;
      std::size_t at = find(d->FThreadId, found);
      // An id that appears twice in the file keeps its first record; the later one is dropped.
      if (!found) fList.insert(fList.begin() + static_cast<std::ptrdiff_t>(at), std::move(d));
    }
  } catch (...) {
    // A missing or unreadable file is an empty list.
  }
}

void TPostedThreadList::SaveToFile(const std::string& sName) const {
  TAtomicFileStream f(sName);
  // The count comes first, then each record as three strings and a date-time, in the order
  // LoadFromFile reads them.
  WriteInteger(f, static_cast<int32_t>(fList.size()));
  for (const auto& d : fList) {
    WriteString(f, d->FThreadId);
    WriteString(f, d->FThreadName);
    WriteString(f, d->FForumId);
    WriteDateTime(f, d->FLastPosted);
  }
  // Nothing replaces the old file until Commit; an exception from an earlier write leaves it as it
  // was.
  f.Commit();
}
