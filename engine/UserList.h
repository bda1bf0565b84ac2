#pragma once
// The cache of user profiles and avatars. A user's record is handed out at once; profile
// requests wait in a queue served one per timer tick (the provider's 500 ms timer calls
// DoRequestUser); avatars are downloaded after the profile. Kept in "data\UserList.dat",
// the avatars under "profile\avatar", each profile in "Profile\<user id>.usr". Main thread only.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/HTTPTools.h"
#include "engine/JOXTypes.h"

class TUserList;

using TProfileLoadedEvent = std::function<void(TUserList* Sender, TUserData* user)>;

class TUserList {
 public:
  // A user is queued at most once until its profile has arrived.
  static constexpr int MAX_ATTEMPTS = 1;

  TUserList();
  // Aborts a request in flight: no event follows.
  ~TUserList();
  TUserList(const TUserList&) = delete;
  TUserList& operator=(const TUserList&) = delete;

  // The user's record (created when unknown); online its profile is queued, at the head
  // when bUrgent. A user already waiting in the queue keeps its place, or moves to the head
  // when bUrgent.
  TUserData* RequestUser(std::string_view sNick, bool bUrgent);
  TUserData* RefreshByName(std::string_view sNick, bool bUrgent) { return RequestUser(sNick, bUrgent); }
  // Null for an unknown user.
  TUserData* UserData(std::string_view sNick) const;
  // Adds the record under the lower-cased nick; a known nick keeps its record. Returns the
  // record kept.
  TUserData* AddUser(std::string_view sNick, std::unique_ptr<TUserData> user);
  // The avatar file's full name, or empty; queues a profile that is unknown or stale.
  std::string AvatarByName(std::string_view sNick);
  std::string UserPostCount(std::string_view sNick) const;  // "-" when unknown
  std::string UserStatus(std::string_view sNick) const;
  TSexEnum UserSex(std::string_view sNick) const;

  // The timer tick: starts the next profile request when online and idle.
  void DoRequestUser();

  // "data\UserList.dat". Load never raises and keeps what came before any damage; Save
  // writes the file whole or not at all (failures pass to the caller).
  void Load();
  void Save() const;
  void LoadFromStream(TStream& strm);
  void SaveToStream(TStream& strm) const;
  static std::string UserListFileName();
  // The avatar's file name inside "profile\avatar" for the user's avatar id; empty when the
  // id gives no safe name.
  static std::string MakeAvatarName(const TUserData& user);

  // Age in days after which a stored profile is asked for again (key "UpdateInterval").
  int UpdateInterval() const { return fUpdateInterval; }
  void SetUpdateInterval(int days) { fUpdateInterval = days; }

  int Count() const { return static_cast<int>(fList.size()); }
  int QueueCount() const { return static_cast<int>(fQueue.size()); }
  TUserData* Queued(int i) const;
  TUserData* RequestItem() const { return fReqItem; }
  THTTPTool& Http() { return *fHttp; }
  TDateTime LastUpdate() const { return fLastUpdate; }

  TProfileLoadedEvent OnProfileLoaded;

 private:
  enum TReqKind { rkProfile, rkAvatar };
  // Sorted as the program's text lists are: without regard to case.
  struct TNickLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };

  void OnCompleted(TStream* strm);
  void OnUserDataRecieved(const std::string& reply);
  void OnAvatarRecieved(const std::string& image);
  void OnInetError(int code);
  // The profile in flight is complete: announced, saved, and the request ends.
  void ProfileLoaded(TUserData* rec);
  void DownloadAvatar(TUserData& user);
  void EndRequest() { fReqItem = nullptr; }
  bool IsQueued(const TUserData* u) const;

  std::map<std::string, std::unique_ptr<TUserData>, TNickLess> fList;  // lower-cased nick
  std::deque<TUserData*> fQueue;                                       // not owned
  std::unique_ptr<THTTPTool> fHttp;
  TUserData* fReqItem = nullptr;
  TReqKind fReqKind = rkProfile;
  std::unique_ptr<TMemoryStream> fReply;
  TDateTime fLastUpdate;
  int fUpdateInterval = 2;
};
