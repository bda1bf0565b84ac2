#pragma once
// The threads the user has posted in ("PostedList.lst" in the home folder), at most 300.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TPostedThreadData {
 public:
  std::string FForumId;
  std::string FThreadId;
  std::string FThreadName;
  double FLastPosted = 0;  // date-time
};

class TPostedThreadList {
 public:
  static constexpr int MAX_POSTED_THREAD_ITEMS = 300;

  // A known thread only gets the current time; a new one is added (the oldest dropped when
  // the list is full). lastPosted is not stored: the time is always now. The forum id is
  // kept for new entries so the list can link back to the forum.
  void Add(const std::string& sThreadId, const std::string& sThreadName, double lastPosted,
           const std::string& sForumId = std::string());
  void RemoveOldest();
  bool HasThread(std::string_view sThreadId) const;
  void Clear() { fList.clear(); }
  int Count() const { return static_cast<int>(fList.size()); }
  const TPostedThreadData& item(int idx) const { return *fList[static_cast<std::size_t>(idx)]; }

  // Damaged or missing files keep what was read before the damage; never raises.
  void LoadFromFile(const std::string& sName);
  // Written atomically; failures pass to the caller.
  void SaveToFile(const std::string& sName) const;

 private:
  // Index of the id, or where it would be inserted (found tells which).
  std::size_t find(std::string_view id, bool& found) const;

  std::vector<std::unique_ptr<TPostedThreadData>> fList;  // sorted by thread id, case-insensitive
};
