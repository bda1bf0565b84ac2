#pragma once
// The decisions of the thread window kept apart from its widgets: the six-slot job queue
// that its timer drains, the window of list rows over the posts, the choice of the post to
// show and of the next posts to fetch, and the state the window reports for its tab.
#include <array>
#include <cstdint>
#include <functional>

#include "engine/JOXTypes.h"

// Slot index = priority (0 runs first).
enum TTaskEnum : uint8_t {
  teUpdateThread = 0,
  teSendReply = 1,
  teGetPost = 2,
  teGetPoll = 3,
  teGetMeeting = 4,
  teReadAhead = 5,
};
constexpr int kTaskCount = 6;

enum TJobStatus : uint8_t { jsNotRequired = 0, jsRequired = 1, jsInProgress = 2 };

enum TReadAheadState : uint8_t { raRun = 0, raSuspended = 1, raCompleted = 2 };

// Images of the post list.
constexpr int itemMarked = 0;
constexpr int itemEdit = 1;
constexpr int itemUnloaded = 7;
constexpr int itemUnread = 8;
constexpr int itemRead = 9;
constexpr int itemNone = -1;

constexpr int MAX_BLOCK_SIZE = 30;   // posts per block request
constexpr int MAX_POSTS_BACK = 100;  // posts whose pictures are asked for at opening
constexpr int iSingleStep = 120;     // one wheel notch
constexpr int kListPageStep = 50;    // posts per page step of the list
constexpr int kJobTimerInterval = 1000;
constexpr int kSaveDelay = 3000;  // from read-ahead completing to the thread file being written

class TJobQueue {
 public:
  TJobQueue() { fSlots.fill(jsNotRequired); }

  TJobStatus Status(TTaskEnum t) const { return fSlots[t]; }
  // A slot that is not required becomes required; others stay. True: the timer must run.
  bool Request(TTaskEnum t);
  void Set(TTaskEnum t, TJobStatus s) { fSlots[t] = s; }
  // Every slot is cleared; without bAll a job in progress is queued again.
  void Reset(bool bAll);
  // The update or the selected post is being fetched.
  bool IsLoading() const { return fSlots[teUpdateThread] != jsNotRequired || fSlots[teGetPost] != jsNotRequired; }
  bool AnyPending() const;
  // One tick of the timer with the data source idle: jobs in progress ahead of the first
  // required one are taken as finished; the first required one is marked in progress and
  // returned. False when nothing is required.
  bool TakeNext(TTaskEnum& t);

 private:
  std::array<TJobStatus, kTaskCount> fSlots;
};

// Tab image of the window: busy while loading, ready once the whole thread is here.
int FormStatusOf(bool isLoading, TReadAheadState ra);

// Whether read-ahead moves from cur to next: equal states and leaving the completed state
// for the suspended one are no change.
bool ReadAheadChanges(TReadAheadState cur, TReadAheadState next);

// Post states by index (the data source's PostState).
using TStateOf = std::function<TLoadState(int index)>;

// The first post from start on that has no text and none on the way; -1 when none.
// notLoaded: how many posts of the list are lsNotLoaded (-1 unknown); with none, no post
// needs to be looked at.
int FirstNotLoaded(int start, int count, const TStateOf& state, int notLoaded = -1);
// Posts from idx on, in a row, without text (lsNotLoaded or lsLoadInProcess), at most
// maxCount; 0 when idx is outside the list.
int NotLoadedRun(int idx, int count, const TStateOf& state, int maxCount = MAX_BLOCK_SIZE);
// The post a content update shows: `found` when the wanted post is in the list, else the
// last read post, else the first. readCount: how many posts are lsLoadedAndRead (-1
// unknown); none or all of them spare the search.
int PostToShow(int found, int count, const TStateOf& state, int readCount = -1);
// The list image of a post state.
int ImageOfState(TLoadState s);

// Pages of the page combo.
int PageCount(int postCount, int perPage);
int PostIndexToPage(int index, int perPage);

// The window of rows over the thread's posts: which post is in row 0 and how many rows
// are used. Row arithmetic only; the list view itself is filled by the window.
class TJOXDataSet {
 public:
  virtual ~TJOXDataSet() = default;

  virtual int GetRealIndex(int row) const { return row + fStartIndex; }
  void MoveToRealIndex(int index, int postCount) { MoveToRealIndexEx(index, false, postCount); }
  virtual int RealIndexToSet(int index) const { return index - fStartIndex; }
  virtual bool IsVisible(int index) const { return index >= fStartIndex && index < fStartIndex + fCount; }

  // Brings index into the window (or to its top with bForce); a tail of 1 to 4 posts below
  // the window is closed up as long as index stays in it.
  void MoveToRealIndexEx(int index, bool bForce, int postCount);
  // A new number of rows: the window starts at `start` again as far as index (a post to keep
  // in view, -1 for none) stays in it, moving no further than needed.
  void KeepWindowAt(int start, int index, int postCount);
  // Wheel: delta rows up (positive) or down.
  void MoveStartIndex(int delta, int postCount);
  // Rows that fit a list of that height; the list keeps two rows of air (one row at least).
  void SetMaxItemsFor(int listHeight, int rowHeight);

  int Count() const { return fCount; }
  int StartRealIndex() const { return fStartIndex; }
  int MaxItems() const { return fMaxItems; }
  void SetMaxItems(int n) { fMaxItems = n < 0 ? 0 : n; }
  int CurSel() const { return FCurSel; }
  void SetCurSel(int i) { FCurSel = i; }

 private:
  int fMaxItems = 0;
  int fStartIndex = 0;
  int fCount = 0;
  int FCurSel = -1;
};

// The step commands of the list; -1 when the step leads nowhere.
int StepIndex(int from, int delta, int postCount);      // one post back or forward
int PageStepIndex(int selected, bool bUp, int postCount);  // 50 posts, clamped

// Scroll bar of the list: hidden while every post fits.
struct TScrollBarState {
  bool visible = false;
  int max = 0;
  int pageSize = 0;
  int position = 0;
};
TScrollBarState ScrollBarFor(const TJOXDataSet& ds, int postCount);
