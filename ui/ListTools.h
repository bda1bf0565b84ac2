#pragma once
// Row orders and row arithmetic of the list windows, kept apart from the widgets so that
// they can be checked on plain records.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ServerNumbers.h"

class TForumData;
class TThreadData;
class TUrlSet;

// Rows that may lack data (null): rows without data first, equivalent among themselves;
// rows with data by cmp(a, b), which must be a three-way strict weak order.
template <class T, class Cmp>
int CompareRowsWithData(const T* a, const T* b, Cmp&& cmp) {
  if (!a || !b) return Compare3(a != nullptr, b != nullptr);
  return cmp(*a, *b);
}

// ---- forum list ----

enum TForumListSortType { stById = 0, stAlphabetically = 1, stFavourites = 2 };

// Row images of the forum list.
constexpr int imgFavourite = 0;
constexpr int imgHasNew = 1;
constexpr int imgFavouriteHasNew = 2;  // both marks

// What the forum list sorts by; a row without a forum is passed as null.
struct TForumRowKey {
  std::string id;
  std::string name;
  bool favourite = false;
};


// <0 when a goes before b. Rows without data go first.
int CompareForumRows(TForumListSortType m, const TForumRowKey* a, const TForumRowKey* b);
// Any stored number as a valid order (an unknown one counts as by id).
TForumListSortType ForumListSortFromInt(int v);

// Forums 81 and 106 are left out while hidden forums are hidden.
bool IsForumShown(std::string_view sId, bool bNeedHideForums);
// Favourites are marked, forums with new posts too; a favourite with new posts shows both,
// so that toggling the favourite always changes the row.
int ForumRowImage(bool favourite, bool hasNew);

// "<DisplayForumURL>?showforum=<id>"
std::string ForumWebAddress(const TUrlSet& u, std::string_view sId);

// ---- forum view ----

enum TForumSortType { stCaption = 0, stLastDate = 1, stAuthorNick = 2, stLastUser = 3, stNumPosts = 4 };

// The sort order of each column of the thread list.
inline constexpr TForumSortType SortArray[5] = {stCaption, stAuthorNick, stNumPosts, stLastUser, stLastDate};
// Column index to order; an unknown column keeps `current`.
TForumSortType SortTypeOfColumn(int column, TForumSortType current);

// Row images of the forum view.
constexpr int imgUp = 0;  // favourite thread
constexpr int imgDown = 1;  // ignored thread
constexpr int imgMoved = 2;
constexpr int imgClosed = 3;

// <0 when a goes before b. Rows without data go first.
int CompareThreadRows(TForumSortType t, const TThreadData* a, const TThreadData* b);
// A stable sort of the rows by the order.
void SortThreadRows(TForumSortType t, std::vector<const TThreadData*>& rows);

int ThreadRowImage(bool moved, bool closed, bool ignored, bool favourite);
// The row selected after the list was filled again: the remembered one while it still
// exists, else the first; -1 for an empty list.
int RowAfterRefill(int remembered, int count);

// "<DisplayThreadURL>?showtopic=<id>"
std::string ThreadWebAddress(const TUrlSet& u, std::string_view sId);

// ---- a set of integers ----

// Integers kept in ascending order without duplicates.
class TIntList {
 public:
  // Inserts at its sorted place; a value already there is not added again. Its index.
  int Add(int value);
  void Delete(int index);
  // Binary search: true when found; index is where it is or where it would go (0 when empty).
  bool Lookup(int value, int& index) const;
  // -1 when absent.
  int Find(int value) const;
  void Clear() { fList.clear(); }
  int Count() const { return static_cast<int>(fList.size()); }
  int Item(int index) const { return fList.at(static_cast<std::size_t>(index)); }
  const std::vector<int>& Items() const { return fList; }

 private:
  std::vector<int> fList;
};

// ---- search results (cache search) ----

// Adds the rows of `pending` (in any order; emptied) to `rows` (sorted by less): each goes
// after the rows that compare equal to it, and new rows that compare equal keep their order.
// Few comparisons however long `rows` is: binary searches, and the rows between two places
// move as a block.
template <class Row, class Less>
void MergeSortedRows(std::vector<Row>& rows, std::vector<Row>& pending, Less less) {
  std::stable_sort(pending.begin(), pending.end(), less);
  std::vector<Row> merged;
  merged.reserve(rows.size() + pending.size());
  auto from = rows.begin();
  for (auto& row : pending) {
    const auto at = std::upper_bound(from, rows.end(), row, less);
    std::move(from, at, std::back_inserter(merged));
    merged.push_back(std::move(row));
    from = at;
  }
  std::move(from, rows.end(), std::back_inserter(merged));
  rows = std::move(merged);
  pending.clear();
}

enum TSearchResultSortType { stTimestamp = 0, stThread = 1, stForum = 2, stAuthor = 3 };

struct TSearchRowKey {
  std::string title;
  std::string author;
  std::string timeStamp;  // the server's, as stored
  std::string forum;      // the forum's name
};

// Column of the results list to order: 0 thread, 1 author, 2 date, 3 forum.
TSearchResultSortType SearchSortOfColumn(int column);
// <0 when a goes before b; rows without data go first. By time stamp (as numbers, oldest
// first); titles, authors and forums by bytes, equal ones by time stamp.
int CompareSearchRows(TSearchResultSortType t, const TSearchRowKey* a, const TSearchRowKey* b);

// ---- post history ----

enum TPostedHistorySort { phsTitle = 0, phsDate = 1, phsForum = 2 };

// A row of the post history: a copy of the posted-thread list's entry (the list may drop it
// later) and the forum's name.
struct TPostedRow {
  std::string threadId;
  std::string forumId;
  std::string threadName;
  double lastPosted = 0;  // date-time
  std::string forumName;
};

// 1 date, 2 forum, anything else title.
TPostedHistorySort PostedSortOfColumn(int column);
// <0 when a goes before b; rows without data go first. By date: newest first by the exact
// time (a time that is no number last); titles and forum names by bytes.
int ComparePostedRows(TPostedHistorySort t, const TPostedRow* a, const TPostedRow* b);
