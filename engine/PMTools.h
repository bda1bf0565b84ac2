#pragma once
// Private messages: the folders known on the server, the messages of each folder kept in
// "data\pm\<folder>.box" (the folder list in "data\pm\Folders.lst", both under the member's
// home folder), the queue of messages whose text is still to be fetched, and the one request in
// flight to the private-message script. Progress goes to one window by window messages:
// CM_PMLISTUPDATED and CM_POSTLOADED are sent, CM_INET_ERROR is posted. Main thread only.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/NewsFilter.h"  // TCaseLess
#include "platform/Messages.h"

class THTTPTool;
class TMemoryStream;
class TStream;
class TUserList;
class TPMManager;

// ---- constants ----

enum TPMManagerState {
  pmNone = 0,
  pmReadFullList = 1,
  pmREadMessage = 2,
  pmReadNews = 3,
  pmChangeState = 4,
  pmGetStatus = 5,
  pmGetFolders = 6,
};

// State bits of a message.
constexpr int32_t MSG_LOADED = 1;  // the text has been fetched
constexpr int32_t MSG_MARKED = 2;
constexpr int32_t MSG_READ = 4;

// Kinds of RequestListOfMessages.
constexpr int LIST_ALL = 1;
constexpr int LIST_NEWS = 2;

enum TMsgStatus { msgUnread = 0, msgRead = 1, msgDelete = 2 };

// wParam of CM_PMLISTUPDATED. The last two pass between the windows only.
enum TListUpdateType {
  luListReceived = 0,
  luFolders = 1,
  luMsgStatusChanged = 2,
  luHasNewItems = 3,
  luNewSettings = 4,
};

// wParam of CM_INET_ERROR for a reply that does not say what was asked.
constexpr int PM_ERROR_BAD_REPLY = -1;

// ---- settings ("Private Messages" in JOXReader.ini) ----

struct TPMSettings {
  int32_t iUpdateInterval = 600000;  // ms between checks; negative: no automatic check
  bool bLeaveMsgOnServer = true;     // mark fetched messages read instead of deleting them
  std::string sSoundFile;            // played when new messages arrive
};
extern TPMSettings _gPMSettings;

// Reads the section, with the defaults above for missing keys. Called once at program start
// (after the program folder is known), and by tests.
void LoadPMSettings();
void SavePMSettings();

// ---- one message ----

class TPrivateMessage {
 public:
  const std::string& MsgText() const { return fMsgText; }
  void SetMsgText(std::string s) { fMsgText = std::move(s); }
  const std::string& MsgSubject() const { return fMsgSubject; }
  void SetMsgSubject(std::string s) { fMsgSubject = std::move(s); }
  int32_t MsgId() const { return fMsgId; }
  void SetMsgId(int32_t v) { fMsgId = v; }
  int32_t AuthorId() const { return fAuthorId; }
  void SetAuthorId(int32_t v) { fAuthorId = v; }
  const std::string& AuthorNick() const { return fAuthorNick; }
  void SetAuthorNick(std::string s) { fAuthorNick = std::move(s); }
  // Server time stamp (Unix seconds as text).
  const std::string& MsgDate() const { return fMsgDate; }
  void SetMsgDate(std::string s) { fMsgDate = std::move(s); }
  int32_t MsgState() const { return fMsgState; }
  void SetMsgState(int32_t v) { fMsgState = v; }
  const std::string& MsgFolder() const { return FMsgFolder; }
  void SetMsgFolder(std::string s) { FMsgFolder = std::move(s); }
  int32_t ToId() const { return FToId; }
  void SetToId(int32_t v) { FToId = v; }
  const std::string& ToNick() const { return FToNick; }
  void SetToNick(std::string s) { FToNick = std::move(s); }

  // One record of a folder file. Fields longer than a file string can hold are cut; a text
  // that long is stored as not fetched (empty, MSG_LOADED clear), so it is fetched again.
  void Write(TStream& strm) const;
  // The text goes into a folder file whole (a file string holds at most 64 KB).
  bool TextFitsFile() const;
  // EStreamError on a short or damaged record.
  void Read(TStream& strm);

 private:
  std::string fMsgText;  // forum markup
  std::string fMsgSubject;
  int32_t fMsgId = 0;
  int32_t fAuthorId = 0;
  std::string fAuthorNick;
  std::string fMsgDate;
  int32_t fMsgState = 0;
  std::string FMsgFolder;
  int32_t FToId = 0;
  std::string FToNick;
};

// ---- one folder ----

class TPMFolder {
 public:
  // owner: the manager whose read queue must forget the folder's deleted messages (may be null).
  explicit TPMFolder(std::string sName, TPMManager* owner = nullptr);
  ~TPMFolder();
  TPMFolder(const TPMFolder&) = delete;
  TPMFolder& operator=(const TPMFolder&) = delete;

  const std::string& Name() const { return FName; }
  const std::string& DisplayName() const { return fDisplayName; }
  void SetDisplayName(std::string s) { fDisplayName = std::move(s); }
  // The file has been read (or found missing, or found damaged and read as far as it goes).
  bool IsLoaded() const { return FIsLoaded; }

  // "data/pm/<name>.box" under the home folder; empty when the server's folder name cannot
  // stand as a file name as it is (such a folder lives in memory only).
  std::string FileName() const;

  // Reads the file once; later calls do nothing. Messages whose id the folder holds already are
  // skipped. A missing file gives an empty folder. A damaged file keeps the messages before the
  // damage, and its bytes are set aside (as "<file>.damaged", "<file>.damaged2", ...) before the
  // first save replaces it. Never raises.
  void Load();
  // Writes the whole folder when it is loaded. False when nothing was written (not loaded, no
  // file name, or a write failure; the old file then stays as it was). Never raises.
  bool Save();

  void LoadFromStream(TStream& strm);  // appends until the end; EStreamError / EFilerError on damage
  void SaveToStream(TStream& strm) const;

  // Appends; returns the message kept.
  TPrivateMessage* Add(std::unique_ptr<TPrivateMessage> msg);
  // Frees the message at index (it also leaves the manager's queues).
  void Delete(int index);
  // Index of the message whose id in decimal is sId, -1 when none.
  int Find(std::string_view sId) const;
  int IndexOf(const TPrivateMessage* msg) const;
  int Count() const { return static_cast<int>(fList.size()); }
  TPrivateMessage* Item(int i) const { return fList.at(static_cast<std::size_t>(i)).get(); }

 private:
  std::string FName;
  std::string fDisplayName;
  std::vector<std::unique_ptr<TPrivateMessage>> fList;
  bool FIsLoaded = false;
  bool fDamaged = false;  // the file on disk holds more than was read: keep it before replacing
  TPMManager* fOwner;
};

// ---- the manager ----

class TPMManager {
 public:
  // Loads the folder list of the member logged in (PMDir). The window is none.
  TPMManager();
  // The same on the folder files in dir (ending in '/'): a member's own, whoever is logged in.
  explicit TPMManager(std::string dir);
  // Aborts a request in flight: no event follows.
  ~TPMManager();
  TPMManager(const TPMManager&) = delete;
  TPMManager& operator=(const TPMManager&) = delete;

  // ---- requests (EAbort while the client is busy; nothing is sent then) ----
  void SynchronizeFolders();              // "HTTP is busy!"
  void RequestListOfMessages(int iKind);  // "HTTP is busy!", also offline; other kinds: nothing
  void SynchronizeAll() { RequestListOfMessages(LIST_ALL); }
  void LoadMessage(TPrivateMessage* oMsg);  // "HTTP is busy"; null: nothing
  // For msgRead and msgDelete the message's folder is saved first: EWriteError, and nothing is
  // sent, when the message is not in its folder, the folder cannot be written or its text is
  // too long for the file (the forum then keeps the only whole copy).
  void ChangeMsgStatus(TPrivateMessage* oMsg, TMsgStatus msgStatus);  // "HTTP is busy!"
  // Cancels the request in flight without any notification.
  void Abort();

  // ---- folders and messages ----
  // The folder, its file read on first access; null when unknown.
  TPMFolder* Folder(std::string_view sName);
  // Name order; the file is not read.
  TPMFolder* FolderItem(int iIndex) const;
  int FolderCount() const { return static_cast<int>(fFolders.size()); }
  // The folder, or a new empty one registered under the name.
  TPMFolder* CreateFolder(std::string_view sName);
  // In the named folder, or with an empty name in the first folder (name order) that has it.
  TPrivateMessage* GetMessage(std::string_view sId, std::string_view sFolder);
  // Adds the message to the folder (created when unknown) when its id is new there; returns
  // the message kept, or null (the message is freed).
  TPrivateMessage* AddMsg(std::unique_ptr<TPrivateMessage> msg, std::string_view sFolder);
  // The head of the read queue (removed from it), null when empty.
  TPrivateMessage* GetNextMsgToRead();
  int GetMsgToReadCount() const { return static_cast<int>(fMsgToRead.size()); }
  // Messages kept with their text that a list of new messages named again: the forum has not
  // had their read mark (or their deletion) yet. The head (removed), null when none.
  TPrivateMessage* GetNextMsgToMark();
  int GetMsgToMarkCount() const { return static_cast<int>(fMsgToMark.size()); }
  // Removes and frees the message from its folder and saves that folder; nothing is sent.
  void DeleteMessage(TPrivateMessage* msg);

  // A list that was not read in full is set aside ("Folders.lst.damaged") before the first
  // save replaces it. Never raises.
  void SaveFolders();
  // The folders the list names, and every folder file in the folder that it does not name.
  // Never raises.
  void LoadFolders();
  static std::string FoldersFileName();
  static std::string PMDir();  // "data/pm/" of the home folder
  // The folder of this manager's files, fixed when it is made.
  const std::string& Dir() const { return fDir; }

  void SetHWnd(HWND wnd) { fWnd = wnd; }
  HWND Wnd() const { return fWnd; }
  TPMManagerState State() const { return fManagerState; }
  THTTPTool& Http() { return *fHttp; }

 private:
  friend class TPMFolder;
  // A message leaves the queues (it is being freed).
  void ForgetMessage(const TPrivateMessage* msg);
  void StartRequest(TPMManagerState state, const std::string& url);

  void DoOnRequestCompleted();
  void DoOnRequestError(int code);
  void ParseFolders(const std::string& reply);
  void ParsePMList(const std::string& reply);
  void ParseMessage(const std::string& reply);
  void Notify(UINT msg, WPARAM wParam, LPARAM lParam);
  void PostError(int code);

  std::string fDir;
  std::unique_ptr<THTTPTool> fHttp;
  std::map<std::string, std::unique_ptr<TPMFolder>, TCaseLess> fFolders;
  HWND fWnd = 0;
  TPMManagerState fManagerState = pmNone;
  std::deque<TPrivateMessage*> fMsgToRead;  // not owned; oldest first
  std::deque<TPrivateMessage*> fMsgToMark;  // not owned; in list order
  int fListKind = 0;                        // of the list asked for last
  bool fListDamaged = false;  // the folder list on disk holds more than was read: keep it before replacing
  std::unique_ptr<TMemoryStream> fReply;
  // The message asked for by LoadMessage, by identity, so that its deletion leaves nothing behind.
  int32_t fReadingId = 0;
  std::string fReadingFolder;
};

// The local folder of the messages sent from this program, and the name it is shown by.
inline constexpr std::string_view kLocalSentFolder = "local_sent";
std::string LocalSentDisplayName();

// The one manager, created on first use with no window.
TPMManager* GetGlobalPMManager();
// Frees it (when the user changes, at shut-down); the next GetGlobalPMManager makes a new one.
void KillGlobalPMManager();
// Changes whenever a manager is made or freed: a window that kept something of a manager sees
// from it that the manager has been replaced.
int PMManagerGeneration();
// Told (main thread) right after a user change has freed the manager, so that the windows
// drop what belonged to the member before and show the new one's folders at once.
int AddPMUserChangeListener(std::function<void()> f);
void RemovePMUserChangeListener(int id);

// Message files that an earlier build kept in the program folder for every member alike
// ("data/pm/Folders.lst" and "data/pm/<folder>.box"): the member logged in (memberId, nick)
// takes the messages he wrote or received, when he has no folders of his own yet; the others
// stay there for their own members. Nothing is lost or doubled. True when anything moved.
bool TakeOverProgramPMFiles(std::string_view memberId, std::string_view nick);

// id, or the next id above it that no message of the folder has (a temporary id made from
// the minute would repeat for two messages sent within the same minute).
int32_t FreeTempId(const TPMFolder* folder, int32_t id);

// One message as an HTML page for the viewer.
std::string PrivateMsgToHTML(const TPrivateMessage* oMsg);
// The same with the author's avatar, status and post count from `users` (may be null).
std::string PrivateMsgToHTML(const TPrivateMessage* oMsg, TUserList* users);
