/*
 * Sort comparisons, row icons and web addresses for the forum, thread, search-result and
 * posted-history lists, plus mappings from a clicked column to a sort type. Each Compare* function
 * hands its field comparison to CompareRowsWithData. SortThreadRows keeps ties in their order.
 * TIntList keeps its integers ascending and without duplicates, so binary search can find them.
 */
#include "ui/ListTools.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/JOXGlobals.h"
#include "engine/JOXTypes.h"
#include "platform/Rtl.h"

int CompareForumRows(TForumListSortType m, const TForumRowKey* a, const TForumRowKey* b) {
  return CompareRowsWithData(a, b, [m](const TForumRowKey& x, const TForumRowKey& y) {
    switch (m) {
      case stById:
        // A forum id that is no number counts as 0.
        return Compare3(ServerNumber(x.id), ServerNumber(y.id));
      case stFavourites:
        // With stFavourites, favourites come first, then each group goes by name.
        if (x.favourite != y.favourite) return x.favourite ? -1 : 1;
        return CompareOrdinal(x.name, y.name);
      case stAlphabetically:
      default:
        return CompareOrdinal(x.name, y.name);
    }
  });
}

// Any stored value that is not one of the two named types, stById's own included, maps to stById.
TForumListSortType ForumListSortFromInt(int v) {
  switch (v) {
    case stAlphabetically:
      return stAlphabetically;
    case stFavourites:
      return stFavourites;
    default:
      return stById;
  }
}

bool IsForumShown(std::string_view sId, bool bNeedHideForums) {
  // The ids are compared as exact text, so "081" is shown even when hiding.
  return !(bNeedHideForums && (sId == "81" || sId == "106"));
}

int ForumRowImage(bool favourite, bool hasNew) {
  // The new-message icons win over the plain favourite icon; -1 means no icon.
  if (hasNew) return favourite ? imgFavouriteHasNew : imgHasNew;
  return favourite ? imgFavourite : -1;
}

std::string ForumWebAddress(const TUrlSet& u, std::string_view sId) {
  return rtl::Format("%s?showforum=%s", u.DisplayForumURL, std::string(sId));
}

TForumSortType SortTypeOfColumn(int column, TForumSortType current) {
  // A column outside SortArray keeps the current sort.
  if (column < 0 || column >= static_cast<int>(std::size(SortArray))) return current;
  return SortArray[column];
}

int CompareThreadRows(TForumSortType t, const TThreadData* a, const TThreadData* b) {
  return CompareRowsWithData(a, b, [t](const TThreadData& x, const TThreadData& y) {
    switch (t) {
      case stCaption:
        return CompareOrdinal(x.Title(), y.Title());
      case stAuthorNick:
        return CompareOrdinal(x.Creator(), y.Creator());
      case stLastUser:
        return CompareOrdinal(x.Poster(), y.Poster());
      case stLastDate:
        // Newest first, by the number of seconds: comparing the texts would put a stamp of
        // fewer digits after a newer one of more. A stamp that is no number goes last.
        return CompareServerTimeStamps(y.TimeStamp(), x.TimeStamp());
      case stNumPosts:
        return Compare3(x.NumPosts(), y.NumPosts());
    }
    // Reached only for a value outside the listed cases, which then compare equal.
    return 0;
  });
}

void SortThreadRows(TForumSortType t, std::vector<const TThreadData*>& rows) {
  // The sort is stable, so sorting by another column keeps the previous order among equal rows.
  std::stable_sort(rows.begin(), rows.end(),
                   [t](const TThreadData* a, const TThreadData* b) { return CompareThreadRows(t, a, b) < 0; });
}

int ThreadRowImage(bool moved, bool closed, bool ignored, bool favourite) {
  // Precedence is moved, then closed, then ignored, then favourite.
  if (moved) return imgMoved;
  if (closed) return imgClosed;
  if (ignored) return imgDown;
  if (favourite) return imgUp;
  return -1;
}

int RowAfterRefill(int remembered, int count) {
  if (count <= 0) return -1;
  // Remembered row 5 with 3 rows gives 0; an empty list gives -1.
  if (remembered >= 0 && remembered < count) return remembered;
  return 0;
}

std::string ThreadWebAddress(const TUrlSet& u, std::string_view sId) {
  return rtl::Format("%s?showtopic=%s", u.DisplayThreadURL, std::string(sId));
}

// ---------------------------------------------------------------- TIntList

bool TIntList::Lookup(int value, int& index) const {
  const auto it = std::lower_bound(fList.begin(), fList.end(), value);
  // index is the insertion point even when the value is missing; the search needs fList ascending,
  // which Add keeps.
  index = static_cast<int>(it - fList.begin());
  return it != fList.end() && *it == value;
}

int TIntList::Add(int value) {
  int i = 0;
  // A duplicate is not inserted, and the index of the one already present is returned.
  if (!Lookup(value, i)) fList.insert(fList.begin() + i, value);
  return i;
}

void TIntList::Delete(int index) {
  // An index out of range is ignored.
  if (index >= 0 && index < Count()) fList.erase(fList.begin() + index);
}

int TIntList::Find(int value) const {
  int i = 0;
  return Lookup(value, i) ? i : -1;
}

// ---------------------------------------------------------------- search results

TSearchResultSortType SearchSortOfColumn(int column) {
  // Column 2 and every column not named sort by timestamp.
  switch (column) {
    case 0:
      return stThread;
    case 1:
      return stAuthor;
    case 3:
      return stForum;
    default:
      return stTimestamp;
  }
}

int CompareSearchRows(TSearchResultSortType t, const TSearchRowKey* a, const TSearchRowKey* b) {
  return CompareRowsWithData(a, b, [t](const TSearchRowKey& x, const TSearchRowKey& y) {
    int r = 0;
    switch (t) {
      case stThread:
        r = CompareOrdinal(x.title, y.title);
        break;
      case stForum:
        r = CompareOrdinal(x.forum, y.forum);
        break;
      case stAuthor:
        r = CompareOrdinal(x.author, y.author);
        break;
      case stTimestamp:
        break;
    }
    // Ties, and stTimestamp itself, fall back to the time stamps with the older first; the thread
    // list passes its arguments the other way round.
    return r ? r : CompareServerTimeStamps(x.timeStamp, y.timeStamp);
  });
}

// ---------------------------------------------------------------- post history

TPostedHistorySort PostedSortOfColumn(int column) { return column == 1 ? phsDate : column == 2 ? phsForum : phsTitle; }

int ComparePostedRows(TPostedHistorySort t, const TPostedRow* a, const TPostedRow* b) {
  return CompareRowsWithData(a, b, [t](const TPostedRow& x, const TPostedRow& y) {
    switch (t) {
      case phsForum:
        return CompareOrdinal(x.forumName, y.forumName);
      case phsDate: {
        const bool nx = std::isnan(x.lastPosted), ny = std::isnan(y.lastPosted);
        // Compare3 on the flags puts dated rows before NaN ones, and two NaN rows compare equal.
        if (nx || ny) return Compare3(nx, ny);
        return Compare3(y.lastPosted, x.lastPosted);  // newest first
      }
      case phsTitle:
      default:
        return CompareOrdinal(x.threadName, y.threadName);
    }
  });
}
