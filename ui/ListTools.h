#pragma once
// Row orders and row arithmetic of the list windows, kept apart from the widgets so that
// they can be checked on plain records.
#include <cstdint>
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
