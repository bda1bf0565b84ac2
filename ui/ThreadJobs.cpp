/*
 * Implements the thread window's decisions declared in ThreadJobs.h: the six-slot job queue, the
 * row window over the posts, the choice of posts to show and fetch, page arithmetic and scroll-bar
 * state. The queue is filled by Request, drained one job per idle timer tick by TakeNext, and
 * cleared by Reset. TJOXDataSet holds no posts of its own, so each of its methods takes the post
 * count and brings fStartIndex and fCount back in line with it.
 */
#include "ui/ThreadJobs.h"

#include <algorithm>

// A slot already required or in progress is left alone, so a running job is not queued a second
// time; the result is true in every case.
bool TJobQueue::Request(TTaskEnum t) {
  if (fSlots[t] == jsNotRequired) fSlots[t] = jsRequired;
  return true;
}

void TJobQueue::Reset(bool bAll) {
  // With bAll false, a job in progress goes back to required so the next TakeNext starts it again;
  // required slots are dropped either way.
  for (auto& s : fSlots) s = (!bAll && s == jsInProgress) ? jsRequired : jsNotRequired;
}

bool TJobQueue::AnyPending() const {
  return std::any_of(fSlots.begin(), fSlots.end(), [](TJobStatus s) { return s != jsNotRequired; });
}

// Slots are scanned in index order, so the lowest required slot wins: {InProgress, NotRequired,
// Required, …} clears slot 0 and returns slot 2, leaving later slots untouched.
bool TJobQueue::TakeNext(TTaskEnum& t) {
  for (int i = 0; i < kTaskCount; ++i) {
    if (fSlots[i] == jsInProgress) {
      // Still marked at a tick with the source idle: its answer is not coming.
      fSlots[i] = jsNotRequired;
    } else if (fSlots[i] == jsRequired) {
      fSlots[i] = jsInProgress;
      t = static_cast<TTaskEnum>(i);
      return true;
    }
  }
  return false;
}

int FormStatusOf(bool isLoading, TReadAheadState ra) {
  if (isLoading) return statBusy;
  return ra == raCompleted ? statReady : statSemiBusy;
}

bool ReadAheadChanges(TReadAheadState cur, TReadAheadState next) {
  if (cur == next) return false;
  // Going from completed to suspended counts as no change, so a finished read-ahead stays
  // completed.
  return !(cur == raCompleted && next == raSuspended);
}

int FirstNotLoaded(int start, int count, const TStateOf& state, int notLoaded) {
  // Only a known count of 0 skips the scan; -1 (unknown) or any other count scans from start.
  if (notLoaded == 0) return -1;
  for (int i = std::max(start, 0); i < count; ++i)
    if (state(i) == lsNotLoaded) return i;
  return -1;
}

int NotLoadedRun(int idx, int count, const TStateOf& state, int maxCount) {
  if (idx < 0) return 0;
  int n = 0;
  for (int i = idx; i < count && n < maxCount; ++i, ++n) {
    const TLoadState s = state(i);
    // Anything but the two loaded states lengthens the run: posts 10–12 unloaded or in process and
    // 13 loaded give 3 for idx 10.
    if (s == lsLoaded || s == lsLoadedAndRead) break;
  }
  return n;
}

int PostToShow(int found, int count, const TStateOf& state, int readCount) {
  if (found >= 0 && found < count) return found;
  if (readCount == 0 || count <= 0) return 0;
  // When every post is read, the last read post is the last post, so no scan is needed.
  if (readCount == count) return count - 1;
  for (int i = count - 1; i >= 0; --i)
    if (state(i) == lsLoadedAndRead) return i;
  return 0;
}

int ImageOfState(TLoadState s) {
  switch (s) {
    case lsLoaded:
      return itemUnread;
    case lsLoadedAndRead:
      return itemRead;
    default:
      return itemUnloaded;
  }
}

int PageCount(int postCount, int perPage) {
  if (perPage <= 0 || postCount <= 0) return 0;
  // Rounds up: 61 posts at 30 per page give 2 + 1 = 3 pages.
  return postCount / perPage + (postCount % perPage ? 1 : 0);
}

int PostIndexToPage(int index, int perPage) { return perPage > 0 && index > 0 ? index / perPage : 0; }

void TJOXDataSet::MoveToRealIndexEx(int index, bool bForce, int postCount) {
  fCount = std::min(postCount, fMaxItems);
  if (fCount < 0) fCount = 0;
  if (!IsVisible(index) || bForce) fStartIndex = index;
  // Example: 93 posts, 20 rows, start 70, index 75 visible: 3 posts lie below, so the start moves
  // to min(73, 75) = 73. Index 82 forced to the top would overrun and becomes 73.
  if (postCount < fStartIndex + fCount) {
    fStartIndex = std::max(postCount - fCount, 0);
  } else {
    const int below = postCount - (fStartIndex + fCount);
    if (below > 0 && below < 5) fStartIndex = std::max(std::min(postCount - fCount, index), 0);
  }
  if (fStartIndex < 0) fStartIndex = 0;
}

void TJOXDataSet::KeepWindowAt(int start, int index, int postCount) {
  fCount = std::max(std::min(postCount, fMaxItems), 0);
  int s = start;
  if (index >= 0) {
    // Example: start 10, 20 rows, index 35 is past row 29, so s becomes 35 − 20 + 1 = 16.
    if (index < s) s = index;
    else if (index >= s + fCount) s = index - fCount + 1;
  }
  fStartIndex = std::clamp(s, 0, std::max(postCount - fCount, 0));
}

void TJOXDataSet::MoveStartIndex(int delta, int postCount) {
  int start = fStartIndex - delta;
  if (start < 0) start = 0;
  // Past the end the start goes to the last full window, but never above the current start.
  if (start + fCount > postCount) start = std::max(postCount - fCount, fStartIndex);
  fStartIndex = start;
}

void TJOXDataSet::SetMaxItemsFor(int listHeight, int rowHeight) {
  // Guards the division; 300 pixels at 20 per row give 15 − 2 = 13 rows.
  if (rowHeight <= 0) rowHeight = 1;
  // At least one row, so that a list not yet laid out can still hold the selected post.
  SetMaxItems(std::max(listHeight / rowHeight - 2, 1));
}

int StepIndex(int from, int delta, int postCount) {
  const int i = from + delta;
  return i >= 0 && i < postCount ? i : -1;
}

int PageStepIndex(int selected, bool bUp, int postCount) {
  if (postCount <= 0) return -1;
  int i = bUp ? selected - kListPageStep : selected + kListPageStep;
  return std::clamp(i, 0, postCount - 1);
}

TScrollBarState ScrollBarFor(const TJOXDataSet& ds, int postCount) {
  TScrollBarState s;
  // Shown when at least one post lies outside the rows.
  s.visible = postCount - ds.MaxItems() >= 1;
  s.max = postCount;
  s.pageSize = ds.MaxItems() + 1;
  s.position = ds.StartRealIndex();
  return s;
}
