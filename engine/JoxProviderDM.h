#pragma once
// The engine's central object. Every window reaches the forum through the one provider that
// GetGlobalProvider hands out: it creates the data folders, loads and saves "JOXReader.ini",
// owns the open thread and forum data sources, the smiley dictionary, the user list, the news
// filter, the personal settings and the posted-thread list, fetches the forum list (cached in
// "data\ForumList.txt") and the forum news, remembers the login string and switches the
// user's home folder. Main thread only.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/JOXTypes.h"
#include "engine/NewsFilter.h"  // TCaseLess
#include "platform/Cp1251.h"
#include "platform/Messages.h"
#include "platform/Timers.h"

class TJOXProvider;
class TThreadDataSource;
class TForumDataSource;
class TParserDictionary;
class TUserList;
class THTTPTool;
class TMemoryStream;
class TStream;
class TPersonalSettings;
class TPostedThreadList;
class TCleanerThread;

// The forums of a forum-list answer in reply order; they belong to their data sources.
using TForumList = std::vector<TForumData*>;
// The items of a news answer; the list belongs to whoever asked for the news.
using TRenewList = std::vector<std::unique_ptr<TRenewData>>;

using TListResultEvent = std::function<void(TJOXProvider* Sender, const TForumList& list)>;
using TErrorEvent = std::function<void(TJOXProvider* Sender, int code)>;
using TUpdateEvent = std::function<void(TJOXProvider* Sender, TRenewList* list)>;

// ---- unit globals (defaults at start-up; loaded from "JOXReader.ini") ----

// The server's time stamp of the last news answer ("BlueTime").
inline std::string LastUpdateTime;
// No forum list has been delivered in this run yet: the first online request asks the server.
inline bool bFirstOpen = true;
// Age in days after which a stored profile is asked for again.
inline int iUpdateInterval = 2;
inline bool bNeedRestoreThreads = false;
inline bool bNeedRestoreForums = false;
// Days a cached thread stays (read by the cache cleaner when it starts).
inline std::atomic<int> nCachePeriod{60};
// Run the cache cleaner at start.
inline bool bClearCache = false;
inline int nMessagesOnPage = 50;
// The current login string (cookie lines) and user.
inline std::string AuthStr;
inline std::string _UserNick;
inline std::string _UserId;
// The spelling checker's user dictionary; set when a user is initialised or the last login
// is restored.
inline std::string CustomDictName;
// The application's title (the main window's caption); "AppTitle" in "Session" replaces it.
// Spelled through a view: clang 14 crashes on a user-defined literal in this initialiser.
inline constexpr std::string_view kAppTitleDefault = "Клиент форума"_cp;
inline std::string ApplicationTitle{kAppTitleDefault};
// Set by the private-message unit: frees its manager so that the next use loads the new
// user's folders. Called when the user changes.
inline std::function<void()> KillGlobalPMManagerHook;

// The data folders under the program folder, created at start in this order.
constexpr int maxDirs = 7;
extern const char* const DataDirs[maxDirs];

inline constexpr int kCheckUpdateInterval = 1800000;  // connection-cache upkeep, ms
inline constexpr int kLoadProfilesInterval = 500;     // one queued profile per tick, ms

// The longest proxy password the configuration file can keep, in bytes.
inline constexpr std::size_t kMaxProxyPassword = 256;

class TJOXProvider {
 public:
  using TThreadMap = std::map<std::string, std::unique_ptr<TThreadDataSource>, TCaseLess>;
  using TForumMap = std::map<std::string, std::unique_ptr<TForumDataSource>, TCaseLess>;

  // Creates the data folders, loads the configuration, the cached forum list, the smiley
  // table, the news filter and the user list; failures there leave the defaults.
  TJOXProvider();
  // Saves the news filter, every open thread (through its data source) and the user list.
  ~TJOXProvider();
  TJOXProvider(const TJOXProvider&) = delete;
  TJOXProvider& operator=(const TJOXProvider&) = delete;

  // ---- configuration ----
  void LoadParameters();
  // Raises EConvertError, before anything is written, for a proxy password that cannot be stored.
  void SaveParameters();
  void SaveSettings() { SaveParameters(); }
  // Both URL sets from another ini file, then the configuration is saved.
  void UpdateURLList(const std::string& sFile);
  std::string IniFileName() const;

  bool WorkOffline() const;
  void SetWorkOffline(bool value);  // a change is stored and saved
  bool NeedAutoupdate() const { return fNeedAutoupdate; }
  void SetNeedAutoupdate(bool value);  // saved
  uint32_t UpdateInterval() const { return FUpdateInterval; }
  void SetUpdateInterval(uint32_t value) { FUpdateInterval = value; }  // saved with the rest

  // Read from and written to the file on every access.
  bool OpenNewsOnStart() const;
  void SetOpenNewsOnStart(bool value);
  bool OpenForumListOnStart() const;
  void SetOpenForumListOnStart(bool value);
  int ReplyEditorHeight();
  void SetReplyEditorHeight(int value);  // written only when it differs from the held value
  bool ShowReplyEditor() const;
  void SetShowReplyEditor(bool value);

  // ---- login ----
  // CR and LF are kept as '|' in the file; RestoreLastUser turns "||" back into CR LF. A
  // posting key still waiting in the configuration for the member remembered there never comes
  // to stand beside another member's login: it goes to its owner first, else to nobody.
  void SaveLogin(const std::string& sName, const std::string& sAuth);
  void RestoreLastUser(std::string& sName, std::string& sAuth);

  // ---- forum list and news ----
  // EAbort "Сервер занят." while the main client is busy (nothing is sent then). Offline, or
  // after the first delivery of this run, a cached list is delivered at once; otherwise the
  // list is requested and the listener hears of it later (errors: the client's code, -1 for a
  // reply that does not parse). A cached list that does not parse raises EParseException.
  void GetListOfForums(TListResultEvent listener, TErrorEvent errorHandler);
  // Asks `http` (the news window's client) for the news since the stored time stamp into
  // UpdateForums, which the caller keeps; OnUpdateRecieved tells of the answer.
  bool PerformUpdate(TRenewList* UpdateForums, THTTPTool* http, TErrorEvent ErrorHandler);
  TUpdateEvent OnUpdateRecieved;
  // The time stamp of a news answer is used by the next query at once, but reaches
  // "JOXReader.ini" only here: whoever keeps the news calls this once they are stored, so
  // that a run that ends before then is sent the same news again instead of losing them.
  // Raises what the file raises; the stamp stays held then.
  void SaveUpdateTime();
  bool UpdateTimeHeld() const { return fUpdateTimeHeld; }

  // ---- data sources ----
  // The open one, or a new one read from its thread file at once.
  TThreadDataSource* GetThreadDataSource(const std::string& sThreadId);
  std::unique_ptr<TThreadData> GetThreadData(const std::string& sThreadId);
  std::vector<std::pair<std::string, TThreadDataSource*>> GetCachedTopics() const;
  // False (nothing changed) while a window listens to the thread or when the id cannot name
  // a file; else the thread's pictures, posts and file go.
  bool DeleteThread(const std::string& sId);
  const TThreadMap& Threads() const { return fThreads; }

  TForumDataSource* GetForumDataSource(const std::string& sID, bool bCreate);
  void GetListOfThreadsEx(const std::string& sForumID, HWND form);
  std::string GetForumName(std::string_view sID) const;
  void MakeForumFavourite(const std::string& sID);
  const TForumMap& Forums() const { return fForums; }

  // ---- user ----
  // The member's home folder becomes the engine's, with his settings, posted list and posting
  // key (none when he has no key of his own).
  void InitUser(const std::string& userId);
  void LoadPersonalSettings(const std::string& sPath);
  // The thread goes to the posted list of the member whose home is sHome (the member logged in
  // when empty): a post answered after another member logged in is still its sender's.
  void AddPostedData(const std::string& sThreadId, const std::string& sThreadName, const std::string& sForumId,
                     const std::string& sHome = {});
  bool IsThreadPosted(std::string_view sThreadId) const;
  static std::string GetCustomDictName();

  // Starts the cache cleaner when "NeedClearCache" is on. It never deletes the files of a
  // thread whose data source is held here.
  void StartCleaning();
  // From any thread: runs remove (when given) while no data source of the thread can be
  // opened and answers true; answers false without running it while one is held.
  bool RunIfThreadClosed(const std::string& sThreadId, const std::function<void()>& remove);
  TCleanerThread* Cleaner() const { return fCleaner.get(); }

  // ---- parts ----
  TUserList& UserList() { return *fUserList; }
  THTTPTool& MainHttp() { return *fMainHttp; }
  TNewsFilter& Filter() { return *fRenewFilter; }
  TPersonalSettings& PersonalSettings() { return *fPersonalSettings; }
  TPostedThreadList& PostedThreads() { return *fPostedList; }
  TParserDictionary* SmileDict() const { return fSmileDict.get(); }
  // Reads the smiley table again (a login may have brought a new one) and publishes it as
  // the engine-wide dictionary; a missing or damaged table gives an empty one.
  void ParseSmileList();

  static std::string GetForumListFileName();

  // The upkeep timer's tick.
  void CheckUpdateTimerTimer();

 private:
  void CreateDataFolders();
  // The temporary files that a run killed during a save left behind.
  void RemoveStaleTempFiles();
  // The forum-list reply as the forums of their data sources (created when unknown).
  TForumList ParseForumList(std::string_view reply);
  void GetForumListResult(TStream* strm);
  void OnForumListError(int code);
  void OnUpdateDataRecieved(TMemoryStream& reply);
  void OnUpdateError(int code);
  // The posting key that an earlier layout kept in the configuration ("LastUser") for
  // everybody is the credential of the member whose remembered login stands beside it: it goes
  // into his settings unless he has a key of his own, then leaves the configuration; beside no
  // member's login it goes to nobody. Answers whether the configuration is free of it; a key
  // that could not reach its owner stays there.
  bool HandOverConfigKey();

  timers::TTimer CheckUpdateTimer;
  timers::TTimer LoadProfilesTimer;
  TThreadMap fThreads;
  TForumMap fForums;
  std::unique_ptr<TParserDictionary> fSmileDict;
  std::unique_ptr<TUserList> fUserList;
  std::unique_ptr<THTTPTool> fMainHttp;
  std::unique_ptr<TMemoryStream> fForumListReply;  // body of the forum-list request in flight
  TListResultEvent fOnListResult;
  TErrorEvent fOnErrorhandler;  // of the forum list
  TErrorEvent fOnUpdateError;   // of the news: a news request must not take the forum list's errors
  TRenewList* fUpdateList = nullptr;  // not owned
  // A news answer's time stamp in LastUpdateTime not yet in the file, which holds fStoredUpdateTime.
  bool fUpdateTimeHeld = false;
  std::string fStoredUpdateTime;
  std::unique_ptr<TNewsFilter> fRenewFilter;
  bool fNeedAutoupdate = true;
  int32_t fReplyEditorHeight = 185;
  uint32_t FUpdateInterval = 180000;
  std::unique_ptr<TPersonalSettings> fPersonalSettings;
  std::unique_ptr<TPostedThreadList> fPostedList;
  std::unique_ptr<TCleanerThread> fCleaner;
  // The ids of fThreads, for the cleaner's thread.
  std::mutex fOpenLock;
  std::set<std::string, TCaseLess> fOpenIds;
  // Cleared at destruction: replies to a news window's client that come later are dropped.
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
};

// The single provider, created on first call.
TJOXProvider* GetGlobalProvider();
// Frees it (program shut-down, tests); the next GetGlobalProvider creates a new one.
void FreeGlobalProvider();
// Puts every global of the program's state back to its start value, as a new run finds it:
// frees the provider and the private-message manager, and resets the options, the user and
// login, the forum addresses, the proxy, request limits and cookies, the home folder, the
// hooks and the caches kept beside them. For tests (between and within them) and tools;
// HTTP workers must have ended first.
void ResetEngineState();

// The value of the cookie "member_id" in a login string when it is a decimal id (it names the
// user's home folder), else empty.
std::string MemberIdOf(std::string_view auth);
// A login string that names a member: a decimal member id other than 0 (the forum's guests).
bool IsMemberLogin(std::string_view auth);

// True when the page has no body tag, or the first tag after it closes the body: a form post
// the server answered without a page to show. The body tag is found without regard to case
// and with attributes.
bool IsEmptyHTML(std::string_view sHTML);

// The smiley table "data\smile.htm" as a sorted, case-sensitive dictionary (code -> picture
// file); empty when the file is missing, what was read before any damage otherwise.
std::unique_ptr<TParserDictionary> LoadSmileTable(const std::string& fileName);

// The proxy password's scrambling for the configuration file (Base64 of RC4 under the
// program's pass phrase). EncryptPwd raises EConvertError for more than 256 bytes; DecryptPwd
// answers "" for a text that decodes to more.
std::string EncryptPwd(std::string_view password);
std::string DecryptPwd(std::string_view text);
