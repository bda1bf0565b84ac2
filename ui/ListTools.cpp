#include "ui/ListTools.h"

#include <algorithm>
#include <cstring>

#include "engine/JOXGlobals.h"
#include "engine/JOXTypes.h"
#include "platform/Rtl.h"

int CompareOrdinal(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int CompareForumRows(TForumListSortType m, const TForumRowKey* a, const TForumRowKey* b) {
  // Two rows without data are equal, so that sorting stays well defined.
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  switch (m) {
    case stById: {
      const int x = rtl::StrToIntDef(a->id, 0), y = rtl::StrToIntDef(b->id, 0);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case stFavourites:
      if (a->favourite != b->favourite) return a->favourite ? -1 : 1;
      return CompareOrdinal(a->name, b->name);
    case stAlphabetically:
    default:
      return CompareOrdinal(a->name, b->name);
  }
}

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
  return !(bNeedHideForums && (sId == "81" || sId == "106"));
}

int ForumRowImage(bool favourite, bool hasNew) {
  if (hasNew) return imgHasNew;
  return favourite ? imgFavourite : -1;
}

std::string ForumWebAddress(const TUrlSet& u, std::string_view sId) {
  return rtl::Format("%s?showforum=%s", u.DisplayForumURL, std::string(sId));
}

TForumSortType SortTypeOfColumn(int column, TForumSortType current) {
  if (column < 0 || column >= static_cast<int>(std::size(SortArray))) return current;
  return SortArray[column];
}

namespace {
int Sign(int64_t d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }
}  // namespace

int CompareThreadRows(TForumSortType t, const TThreadData* a, const TThreadData* b) {
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  switch (t) {
    case stCaption:
      return CompareOrdinal(a->Title(), b->Title());
    case stAuthorNick:
      return CompareOrdinal(a->Creator(), b->Creator());
    case stLastUser:
      return CompareOrdinal(a->Poster(), b->Poster());
    case stLastDate:
      // Newest first, by the number of seconds: comparing the texts would put a stamp of
      // fewer digits after a newer one of more.
      return Sign(rtl::StrToInt64Def(b->TimeStamp(), 0) - rtl::StrToInt64Def(a->TimeStamp(), 0));
    case stNumPosts:
      return Sign(static_cast<int64_t>(a->NumPosts()) - b->NumPosts());
  }
  return 0;
}

void SortThreadRows(TForumSortType t, std::vector<const TThreadData*>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [t](const TThreadData* a, const TThreadData* b) { return CompareThreadRows(t, a, b) < 0; });
}

int ThreadRowImage(bool moved, bool closed, bool ignored, bool favourite) {
  if (moved) return imgMoved;
  if (closed) return imgClosed;
  if (ignored) return imgDown;
  if (favourite) return imgUp;
  return -1;
}

int RowAfterRefill(int remembered, int count) {
  if (count <= 0) return -1;
  if (remembered >= 0 && remembered < count) return remembered;
  return 0;
}

std::string ThreadWebAddress(const TUrlSet& u, std::string_view sId) {
  return rtl::Format("%s?showtopic=%s", u.DisplayThreadURL, std::string(sId));
}

// ---------------------------------------------------------------- TIntList

bool TIntList::Lookup(int value, int& index) const {
  const auto it = std::lower_bound(fList.begin(), fList.end(), value);
  index = static_cast<int>(it - fList.begin());
  return it != fList.end() && *it == value;
}

int TIntList::Add(int value) {
  int i = 0;
  if (!Lookup(value, i)) fList.insert(fList.begin() + i, value);
  return i;
}

void TIntList::Delete(int index) {
  if (index >= 0 && index < Count()) fList.erase(fList.begin() + index);
}

int TIntList::Find(int value) const {
  int i = 0;
  return Lookup(value, i) ? i : -1;
}
