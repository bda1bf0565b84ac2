#pragma once
// One forum thread in memory: its posts in thread order, its cache file "Data\f<id>.dat",
// the requests that fill and refresh it, its image and work folders, and the events through
// which a thread window learns of new data. Used on the main thread; the post list is
// guarded by a lock that a writer may take again (readers on other threads see a whole list).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/HTTPTools.h"
#include "engine/JOXTypes.h"
#include "platform/Messages.h"

class TJOXProvider;
class TThreadDataSource;

using TThreadNotifyEvent = std::function<void(TThreadDataSource* Sender)>;
using TPostLoadedEvent = std::function<void(TThreadDataSource* Sender, TPostData* post, int index)>;
using TThreadErrorEvent = std::function<void(TThreadDataSource* Sender, int code)>;
// Called for each post read from a thread file; stop = true ends the load without that post.
using TPostLoadedCallbackEvent = std::function<void(TThreadDataSource* Sender, TPostData* post, bool& stop)>;

// A multi-reader/single-writer lock whose writer may enter again, and may read while it
// writes (a reply handler adds posts through the same operations the windows call).
class TThreadListLock {
 public:
  void BeginWrite();
  void EndWrite();
  // False when the calling thread already writes: nothing was taken then.
  bool BeginRead();
  void EndRead();

 private:
  bool OwnedHere() const { return fOwner.load() == std::this_thread::get_id(); }
  std::shared_mutex fMutex;
  std::atomic<std::thread::id> fOwner{};
  int fDepth = 0;  // nested writes of the owner
};

class TThreadDataSource {
 public:
  TThreadDataSource(std::string sThreadId, TJOXProvider* provider);
  // Aborts a request in flight (no event follows), saves a modified thread.
  ~TThreadDataSource();
  TThreadDataSource(const TThreadDataSource&) = delete;
  TThreadDataSource& operator=(const TThreadDataSource&) = delete;

  // ---- files ----
  // "Data\f<id>.dat" under the program folder; empty when the id cannot name a file.
  std::string ThreadStorageName() const;
  // "data\meeting\m<id>.dat"; empty when the id cannot name a file.
  std::string GetMeetingFileName() const;
  // The image folder "imgCache\th<id>"; empty when the id cannot name a file.
  std::string GetImageCachePath() const;

  // Loads the thread file when it exists. An unreadable file raises.
  void LoadThread();
  void LoadThreadEx(const TPostLoadedCallbackEvent& callback);
  // A saved copy elsewhere: read-only; false when loading failed.
  bool LoadFromFile(const std::string& sFileName);
  // Forum id, poll id, description and the first post's title and author, without loading
  // the thread. False (nothing filled) for a foreign file; a short file fills what it holds.
  // EFOpenError when the file cannot be opened.
  static bool LoadHeader(const std::string& sFileName, TThreadData& data);
  // "f123.dat" -> "123".
  static std::string ExtractThreadId(std::string_view sFileName);

  // Writes the thread file when the list differs from it. Failures pass to the caller.
  void SaveThread();
  // The thread file at sFileName and, beside it, a folder "th<id>" with the thread's pictures.
  void SaveThreadTo(const std::string& sFileName);

  // ---- reading ----
  int PostCount();
  // Sets the current index; null for a bad index.
  TPostData* Post(int index);
  std::string PostHead(int index);  // the author
  std::string PostDate(int index);  // local date-time text, "??.??.????" without a time stamp
  TLoadState PostState(int index) const;
  // How many posts are in that state, without looking at each.
  int CountInState(TLoadState s) const { return fTally.Count(s); }
  TPostData* FindPost(std::string_view sPostID, int& index);
  TPostData* FindPost(std::string_view sPostID) {
    int i;
    return FindPost(sPostID, i);
  }
  std::string GetThreadTitle() const;
  std::unique_ptr<TThreadData> GetThreadData();
  bool IsBusy() const { return fNewHttp->IsBusy(); }
  TPollData* PollData() const { return fPollData.get(); }
  // Loaded from the meeting file on first use; null when there is none.
  TMeetingData* MeetingData();

  // ---- updating (replies arrive on the main thread) ----
  // EAbort "Канал занят." when a request is in flight.
  void UpdateContent();
  // The text of one post, with the posts after it when bAddNew. A loaded post (or any post
  // offline) is reported at once. EAbort "DataSource is busy."; null when the request could
  // not be started.
  TPostData* RequestPostContent(TPostData* item, bool bAddNew);
  // Texts of nCount posts from post iIndex on. EAbort "Resource is busy".
  void RequestBlock(int iIndex, int nCount);
  // EAbort "DataSource is busy."
  void RequestPoll();
  void RequestMeeting();
  // Drops the posts after nIndex and forgets the text of post nIndex.
  void ResetLoaded(int nIndex);
  void ResetPostLoaded(int iPost);
  // Merges a post of a reply: an id already listed only takes the time stamp; a new one goes
  // in by ascending id. The caller keeps `post`.
  void AddPostData(const TPostData& post);
  void Abort(bool bWithReadAhead);

  // ---- image and work folders ----
  void ClearPostCache(int index);
  void CleanImgCache();
  void RemoveDataPath();
  // "th<id>" under the home folder (no trailing separator); empty for an unusable id.
  std::string GetWorkDataPath() const;
  std::string ExpandWorkDataPath(std::string_view sShortFile) const;

  // ---- properties ----
  TJOXProvider* Provider() const { return fProvider; }
  const std::string& SourcePath() const { return fSourcePath; }
  const std::string& ThreadID() const { return fThreadID; }
  const std::string& PollID() const { return fPollId; }
  void SetPollID(std::string s) { fPollId = std::move(s); }
  const std::string& ForumID() const { return FForumID; }
  void SetForumID(std::string s) { FForumID = std::move(s); }
  const std::string& Description() const { return FDescription; }
  void SetDescription(std::string s) { FDescription = std::move(s); }
  THTTPTool& NewHttp() { return *fNewHttp; }
  // The thread window always wants a refresh.
  bool NeedUpdate() const { return true; }
  void SetNeedUpdate(bool) { FNeedUpdate = true; }
  bool LockLoad() const { return FLockLoad; }
  void SetLockLoad(bool b) { FLockLoad = b; }
  HWND WindowHandle() const { return FWindowHandle; }
  void SetWindowHandle(HWND h) { FWindowHandle = h; }
  bool IsModified() const { return fIsModified; }
  // Only true is taken: the flag is cleared by loading and saving.
  void SetIsModified(bool b) {
    if (b) fIsModified = true;
  }
  bool ReadOnly() const { return fReadOnly; }

  TThreadNotifyEvent OnContentUpdated;
  TPostLoadedEvent OnPostLoaded;
  TThreadErrorEvent OnInternetError;
  // A line for the status bar (the update that fell back to the whole thread).
  std::function<void(TThreadDataSource* Sender, const std::string& text)> OnShowMessage;

 private:
  struct TLoadCtx {
    TPostData* item = nullptr;  // the post whose text is awaited; never freed while named here
    bool bAddNext = false;
    int index = -1;
    bool bUpdate = false;  // asked by UpdateContent: "not found" falls back to the whole thread
  };

  void DoLoad(const std::string& sFileName, const TPostLoadedCallbackEvent* callback);
  // bOwnFile: the thread's cache file, which then matches the list.
  void DoSave(const std::string& sFileName, bool bOwnFile);
  void ClearList();
  void RequestData();
  int IndexOfLocked(const TPostData* p) const;
  TPostData* FindPostLocked(std::string_view sPostID, int& index) const;
  std::string PostCacheFolder(const TPostData& p) const;
  // Starts a GET whose reply goes to onReply.
  void StartGet(const std::string& url, void (TThreadDataSource::*onReply)(const std::string&));

  void OnInetError(int code);
  void OnGetThreadContent(const std::string& reply);
  // The whole thread asked for when the post an update started from is gone on the server.
  void OnGetThreadFallback(const std::string& reply);
  void RaiseError(int code);
  void OnGetPostContent(const std::string& reply);
  void OnPostBlockReceived(const std::string& reply);
  void OnPollReceived(const std::string& reply);
  void OnMeetingReceived(const std::string& reply);

  TJOXProvider* fProvider;
  std::string fSourcePath;
  TPostTally fTally;  // of fList's posts; outlives them
  std::vector<TPostPtr> fList;
  int fCurItem = -1;
  std::string fThreadID;
  std::string fPollId;
  mutable TThreadListLock fLock;
  bool fTerminating = false;
  std::unique_ptr<THTTPTool> fNewHttp;
  bool FNeedUpdate = true;
  TLoadCtx fLoadCtx;
  std::string FForumID;
  bool FLockLoad = false;
  std::string FDescription;
  HWND FWindowHandle = 0;
  std::unique_ptr<TPollData> fPollData;
  std::unique_ptr<TMeetingData> fMeetingData;
  bool fIsModified = false;
  bool fReadOnly = false;
  std::unique_ptr<TMemoryStream> fReply;  // body of the request in flight
  // Posts the server no longer has (this run only): updates start from the last one it has.
  std::set<std::string> fGoneIds;
  // Cleared at destruction: a handler that frees this data source ends the event sequence.
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
};
