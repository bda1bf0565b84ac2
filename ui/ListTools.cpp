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

namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The number in s, saturated at the ends of int64; false when s is no number.
bool ParseServerNumber(std::string_view s, int64_t& value) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t v = 0;  // kept negative for negative numbers, so that kMin is reachable
  bool saturated = false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const int d = c - '0';
    if (saturated) continue;
    if (negative) {
      if (v < (kMin + d) / 10) {
        v = kMin;
        saturated = true;
      } else {
        v = v * 10 - d;
      }
    } else {
      if (v > (kMax - d) / 10) {
        v = kMax;
        saturated = true;
      } else {
        v = v * 10 + d;
      }
    }
  }
  value = v;
  return true;
}

}  // namespace

int64_t ServerNumber(std::string_view s, int64_t def, int64_t lo, int64_t hi) {
  int64_t v = def;
  ParseServerNumber(s, v);
  return std::clamp(v, lo, std::max(lo, hi));
}

int ServerInt(std::string_view s, int def) {
  return static_cast<int>(
      ServerNumber(s, def, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

bool IsServerNumber(std::string_view s) {
  int64_t v = 0;
  return ParseServerNumber(s, v);
}

int CompareServerNumbers(std::string_view a, std::string_view b) {
  int64_t x = 0, y = 0;
  const bool na = ParseServerNumber(a, x), nb = ParseServerNumber(b, y);
  if (na != nb) return na ? 1 : -1;
  return na ? Compare3(x, y) : CompareOrdinal(a, b);
}

int CompareForumRows(TForumListSortType m, const TForumRowKey* a, const TForumRowKey* b) {
  return CompareRowsWithData(a, b, [m](const TForumRowKey& x, const TForumRowKey& y) {
    switch (m) {
      case stById:
        // A forum id that is no number counts as 0.
        return Compare3(ServerNumber(x.id), ServerNumber(y.id));
      case stFavourites:
        if (x.favourite != y.favourite) return x.favourite ? -1 : 1;
        return CompareOrdinal(x.name, y.name);
      case stAlphabetically:
      default:
        return CompareOrdinal(x.name, y.name);
    }
  });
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
  if (hasNew) return favourite ? imgFavouriteHasNew : imgHasNew;
  return favourite ? imgFavourite : -1;
}

std::string ForumWebAddress(const TUrlSet& u, std::string_view sId) {
  return rtl::Format("%s?showforum=%s", u.DisplayForumURL, std::string(sId));
}

TForumSortType SortTypeOfColumn(int column, TForumSortType current) {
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
    return 0;
  });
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
