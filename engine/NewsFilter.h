#pragma once
// The user's favourite and ignored threads and users, and the favourite forums: which items
// of a forum-news answer the news window shows. Kept in "data\Filter.dat" (the forums in the
// "Favourites" section of the configuration file).
//
// Used on the main thread, except FavourThread, which the cache cleaner asks from its own
// thread: the favourite-thread list alone is guarded by a lock.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "engine/FileUtil.h"
#include "engine/JOXTypes.h"

class TFilterItem {
 public:
  explicit TFilterItem(std::string key);
  std::string sKey;         // the thread id or the lower-cased nick
  TDateTime tLastAccess;    // creation, then every match in AcceptRenew
};

// Sorted as the program's text lists are: without regard to case.
struct TCaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

class TNewsFilter {
 public:
  using TItemList = std::map<std::string, std::unique_ptr<TFilterItem>, TCaseLess>;
  using TKeyList = std::set<std::string, TCaseLess>;

  TNewsFilter() = default;
  TNewsFilter(const TNewsFilter&) = delete;
  TNewsFilter& operator=(const TNewsFilter&) = delete;

  // Setting true clears the opposite kind (favourite <-> ignored) for the key; false removes
  // it. The setters do not save.
  bool FavourThread(std::string_view sId) const;  // safe from any thread
  void SetFavourThread(std::string_view sId, bool value);
  bool FavourUser(std::string_view sNick) const;
  void SetFavourUser(std::string_view sNick, bool value);
  bool IgnoreThread(std::string_view sId) const;
  void SetIgnoreThread(std::string_view sId, bool value);
  bool IgnoreUser(std::string_view sNick) const;
  void SetIgnoreUser(std::string_view sNick, bool value);
  bool FavourForum(std::string_view sId) const;
  void SetFavourForum(std::string_view sId, bool value);

  // Empty one list and save the filter file.
  void ClearFavourThreads();
  void ClearFavourUsers();
  void ClearIgnoreThreads();
  void ClearIgnoreUsers();

  bool IsEmpty() const;
  // Whether the news window shows the item (its thread, newest post and forum).
  bool AcceptRenew(const TRenewData& data);
  bool InCheck() const { return fInCheck; }

  // "data\Filter.dat" and the "Favourites" section. Load never raises: a missing or foreign
  // file leaves the lists empty, a damaged one keeps what came before the damage.
  void Load();
  // Written whole or not at all; failures pass to the caller.
  void Save();
  void SaveFavourForums();

  // The file's bytes, for the tests and for Load/Save.
  void LoadFromStream(TStream& strm);
  void SaveToStream(TStream& strm) const;

  static std::string FilterFileName();

  // Copies of the keys in list order.
  std::vector<std::string> FavourThreadKeys() const;
  std::vector<std::string> FavourUserKeys() const;
  std::vector<std::string> IgnoreThreadKeys() const;
  std::vector<std::string> IgnoreUserKeys() const;
  std::vector<std::string> FavourForumKeys() const;
  // The item of a list entry, null when absent (main thread only).
  const TFilterItem* FavourThreadItem(std::string_view sId) const;
  const TFilterItem* IgnoreUserItem(std::string_view sNick) const;

 private:
  // Looks the key up and, while AcceptRenew runs, stamps the matching item.
  bool Match(TItemList& list, std::string_view key);
  void LoadFavourForums();

  TItemList fFavourThreads;  // guarded by fLock
  TItemList fFavourUsers;
  TKeyList fFavourForums;
  TItemList fIgnoreThreads;
  TItemList fIgnoreUsers;
  bool fInCheck = false;
  mutable std::mutex fLock;
};
