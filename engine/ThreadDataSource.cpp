/*
 * Holds one thread's posts in memory, together with its cache file and the HTTP requests that fill
 * it. DoLoad reads the versioned cache file, and DoSave writes it atomically and record by record.
 * Requests go out through StartGet, which routes each reply to an On* handler. The handler merges
 * the reply into fList under the write lock, then fires events once the lock is released. fLock
 * lets its writer nest and read, fLoadCtx carries the pending post request, and fAlive lets a
 * handler see that an event destroyed the source.
 */
#include "engine/ThreadDataSource.h"

#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "engine/FileUtil.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXParse.h"
#include "engine/JOXProtocol.h"
#include "platform/Cp1251.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Rtl.h"

namespace {

constexpr char kSignature[] = "Thread data ver 1.4";
constexpr std::size_t kSignatureLen = sizeof kSignature - 1;  // 19
constexpr std::size_t kSignaturePrefixLen = 16;               // "Thread data ver "

// Holds the write lock for a scope; a thread that already writes only deepens the count, so
// guarded methods can call one another.
class WriteGuard {
 public:
  explicit WriteGuard(TThreadListLock& l) : fLock(l) { fLock.BeginWrite(); }
  ~WriteGuard() { fLock.EndWrite(); }
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;

 private:
  TThreadListLock& fLock;
};

class ReadGuard {
 public:
  // fTaken is false when this thread already holds the write lock; no shared lock was taken then,
  // so none is released.
  explicit ReadGuard(TThreadListLock& l) : fLock(l), fTaken(l.BeginRead()) {}
  ~ReadGuard() {
    if (fTaken) fLock.EndRead();
  }
  ReadGuard(const ReadGuard&) = delete;
  ReadGuard& operator=(const ReadGuard&) = delete;

 private:
  TThreadListLock& fLock;
  bool fTaken;
};

// The part of a header field that a reader will accept back.
std::string_view Storable(const std::string& s) {
  return std::string_view(s).substr(0, static_cast<std::size_t>(kMaxStoredString));
}

// Reads and checks the signature; the file's minor version, or -1 for a foreign file.
int ReadSignature(TStream& f) {
  char sig[kSignatureLen];
  if (f.Read(sig, kSignatureLen) != kSignatureLen) return -1;
  std::string_view s(sig, kSignatureLen);
  // The first 16 bytes must match; the version follows them, so "1.4" after the prefix gives minor
  // 4 and a file marked "1.2" gives 2.
  if (s.substr(0, kSignaturePrefixLen) != std::string_view(kSignature, kSignaturePrefixLen)) return -1;
  std::string_view ver = s.substr(kSignaturePrefixLen);
  auto dot = ver.find('.');
  if (dot == std::string_view::npos) return -1;
  int major = rtl::StrToIntDef(ver.substr(0, dot), -1);
  int minor = rtl::StrToIntDef(ver.substr(dot + 1), -1);
  // Only major 1 is read; any minor that parses is accepted, including ones newer than this code
  // writes.
  if (major != 1 || minor == -1) return -1;
  return minor;
}

std::string FolderOf(const std::string& path) {
  auto p = path.find_last_of("/\\");
  // The trailing separator is kept; a bare file name gives an empty folder, so the work folder is
  // made relative to the current one.
  return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

}  // namespace

// ---------------------------------------------------------------- lock

void TThreadListLock::BeginWrite() {
  // The owning thread only increments the depth, so nested write sections never lock again.
  if (OwnedHere()) {
    ++fDepth;
    return;
  }
  fMutex.lock();
  // The owner is set after the lock is taken, so other threads see their own id in fOwner only
  // while they hold the lock.
  fOwner.store(std::this_thread::get_id());
  fDepth = 1;
}

void TThreadListLock::EndWrite() {
  if (--fDepth == 0) {
    // The owner is cleared before the unlock; clearing it after could erase the id of the next
    // thread to take the lock.
    fOwner.store(std::thread::id());
    fMutex.unlock();
  }
}

bool TThreadListLock::BeginRead() {
  // A thread that holds the write lock reads without the shared lock; the false result tells
  // ReadGuard to release nothing.
  if (OwnedHere()) return false;
  fMutex.lock_shared();
  return true;
}

void TThreadListLock::EndRead() { fMutex.unlock_shared(); }

// ---------------------------------------------------------------- creation

TThreadDataSource::TThreadDataSource(std::string sThreadId, TJOXProvider* provider)
    : fProvider(provider), fThreadID(std::move(sThreadId)), fNewHttp(std::make_unique<THTTPTool>()) {
  // Transport errors pass to OnInetError, which drops the pending post request.
  fNewHttp->OnRequestError = [this](THTTPTool*, int code) { OnInetError(code); };
}

TThreadDataSource::~TThreadDataSource() {
  fTerminating = true;
  *fAlive = false;
  fNewHttp->Abort();
  fPollData.reset();
  // Only a non-empty list is saved; errors are swallowed because a destructor must not throw.
  if (!fList.empty()) {
    try {
      SaveThread();
    } catch (...) {
      // The cache file stays as it was.
    }
  }
  ClearList();
  RemoveDataPath();
  fMeetingData.reset();
  fNewHttp.reset();
}

// ---------------------------------------------------------------- file names

std::string TThreadDataSource::ThreadStorageName() const {
  // An id that fails IsSafeId gives an empty name, and every caller treats an empty name as "no
  // file".
  if (!files::IsSafeId(fThreadID)) return {};
  return ExpandPathBase("Data\\f" + fThreadID + ".dat");
}

std::string TThreadDataSource::GetMeetingFileName() const {
  if (!files::IsSafeId(fThreadID)) return {};
  return ExpandPathBase("data\\meeting\\m" + fThreadID + ".dat");
}

std::string TThreadDataSource::GetImageCachePath() const {
  if (!files::IsSafeId(fThreadID)) return {};
  return ExpandPathBase("imgCache\\th" + fThreadID);
}

std::string TThreadDataSource::PostCacheFolder(const TPostData& p) const {
  if (!files::IsSafeId(p.PostID())) return {};
  return ExpandPathBase("imgCache\\Post" + p.PostID());
}

std::string TThreadDataSource::GetWorkDataPath() const {
  if (!files::IsSafeId(fThreadID)) return {};
  return ExpandHomeBase("th" + fThreadID);
}

std::string TThreadDataSource::ExpandWorkDataPath(std::string_view sShortFile) const {
  std::string dir = GetWorkDataPath();
  if (dir.empty()) return {};
  if (!files::DirectoryExists(dir)) files::ForceDirectories(dir);
  std::string name(sShortFile);
  // Separators are turned into forward slashes before joining.
  for (char& c : name)
    if (c == '\\') c = '/';
  return dir + "/" + name;
}

std::string TThreadDataSource::ExtractThreadId(std::string_view sFileName) {
  auto slash = sFileName.find_last_of("/\\");
  std::string s(slash == std::string_view::npos ? sFileName : sFileName.substr(slash + 1));
  // Drops the one-letter prefix and four characters from the first dot on, so "Data/f12345.dat"
  // gives "12345".
  if (!s.empty()) s.erase(0, 1);
  auto dot = s.find('.');
  if (dot != std::string::npos) s.erase(dot, 4);
  return s;
}

// ---------------------------------------------------------------- loading

void TThreadDataSource::ClearList() {
  WriteGuard g(fLock);
  fLoadCtx.item = nullptr;  // its reply, should one come, is dropped
  fList.clear();
}

void TThreadDataSource::DoLoad(const std::string& sFileName, const TPostLoadedCallbackEvent* callback) {
  TFileStream file(sFileName);
  TBufferedReader f(file);  // a record is a dozen small reads
  // The write lock is taken before ClearList, which takes it again; the whole load is then one
  // write section.
  WriteGuard g(fLock);
  ClearList();
  const int minor = ReadSignature(f);
  // A foreign file leaves the list empty.
  if (minor == -1) return;
  if (minor >= 2) {
    // Version 2 and later carry forum and poll ids, and version 3 and later a description. A
    // header cut short leaves the list empty.
    if (!ReadString(f, FForumID) || !ReadString(f, fPollId)) return;
  }
  if (minor >= 3) {
    if (!ReadString(f, FDescription)) return;
  }
  // Records up to the first one that does not read whole: a damaged tail is dropped.
  for (;;) {
    TPostPtr p = NewPost();
    if (!p->Read(f, minor)) break;
    p->SetAuthor(HTMLString2Visible(p->Author()));
    // The post for which the callback sets stop is not added.
    if (callback && *callback) {
      bool stop = false;
      (*callback)(this, p.get(), stop);
      if (stop) break;
    }
    p->SetTally(&fTally);
    fList.push_back(std::move(p));
  }
  // The list now matches the file, so there is nothing to save.
  fIsModified = false;
}

void TThreadDataSource::LoadThread() {
  std::string name = ThreadStorageName();
  // Without a cache file the list is left as it was.
  if (!name.empty() && files::FileExists(name)) DoLoad(name, nullptr);
}

void TThreadDataSource::LoadThreadEx(const TPostLoadedCallbackEvent& callback) {
  std::string name = ThreadStorageName();
  if (!name.empty() && files::FileExists(name)) DoLoad(name, &callback);
}

bool TThreadDataSource::LoadFromFile(const std::string& sFileName) {
  fSourcePath = sFileName;
  // Set before loading, so even a failed load can never be saved back.
  fReadOnly = true;
  try {
    DoLoad(sFileName, nullptr);
    return true;
  } catch (...) {
    return false;
  }
}

bool TThreadDataSource::LoadHeader(const std::string& sFileName, TThreadData& data) {
  TFileStream f(sFileName);
  const int minor = ReadSignature(f);
  // false only for a foreign file; a header cut short still gives true, with the fields read up to
  // that point.
  if (minor == -1) return false;
  std::string s;
  if (minor >= 2) {
    if (!ReadString(f, s)) return true;
    data.SetForumId(s);
    if (!ReadString(f, s)) return true;
    data.SetPollId(s);
  }
  if (minor >= 3) {
    if (!ReadString(f, s)) return true;
    data.SetDescription(s);
  }
  TPostData p;
  // Title and creator come from the first post record.
  if (p.Read(f, minor)) {
    data.SetTitle(p.Title());
    data.SetCreator(p.Author());
  }
  return true;
}

// ---------------------------------------------------------------- saving

void TThreadDataSource::DoSave(const std::string& sFileName, bool bOwnFile) {
  // Written beside the old file and renamed over it: a failed save leaves the old one whole.
  TAtomicFileStream f(sFileName);
  ReadGuard g(fLock);
  // The current signature and all three header fields are always written, whatever version the
  // file was loaded from.
  f.Write(kSignature, kSignatureLen);
  WriteString(f, Storable(FForumID));
  WriteString(f, Storable(fPollId));
  WriteString(f, Storable(FDescription));
  for (auto& p : fList) {
    // Each record goes through memory first, so a failing one leaves no half record behind.
    TMemoryStream rec;
    try {
      p->Write(rec);
    } catch (...) {
      // A post that fails to serialize is left out of the file.
      continue;
    }
    f.Write(rec.Data().data(), rec.Data().size());
  }
  f.Commit();
  // Only a save to the thread's own file clears the flag, so that file is still written after a
  // copy elsewhere.
  if (bOwnFile) fIsModified = false;
}

void TThreadDataSource::SaveThread() {
  // A copy opened from a file is never written back, to its own file or to any other.
  if (!fIsModified || fReadOnly) return;
  std::string name = ThreadStorageName();
  if (name.empty()) return;
  try {
    // The cache folder is created before the save.
    ForcePath(name);
    DoSave(name, true);
  } catch (const std::exception& e) {
    // Still modified: a later save may succeed. The user hears of it once.
    ReportSaveFailure(name, e.what());
    // The exception still reaches the caller after the report.
    throw;
  }
  ReportSaveSuccess(name);
}

void TThreadDataSource::SaveThreadTo(const std::string& sFileName) {
  // A copy elsewhere: the thread's own cache file still has to take the changes.
  DoSave(sFileName, false);
  if (!files::IsSafeId(fThreadID)) return;
  const std::string dir = FolderOf(sFileName) + "th" + fThreadID;
  // An existing folder or one that cannot be made means no image is copied at all.
  if (files::DirectoryExists(dir) || !files::ForceDirectories(dir)) return;
  const std::string src = GetImageCachePath();
  for (const auto& e : files::ListDir(src)) {
    if (e.isDir) continue;
    try {
      // Each image is copied on its own; one that fails is skipped.
      WriteFileBytes(dir + "/" + e.name, ReadFileBytes(src + "/" + e.name));
    } catch (...) {
    }
  }
}

// ---------------------------------------------------------------- reading

int TThreadDataSource::PostCount() {
  ReadGuard g(fLock);
  return static_cast<int>(fList.size());
}

TPostData* TThreadDataSource::Post(int index) {
  // No lock is taken, and a valid index becomes the current item.
  if (index < 0 || index >= static_cast<int>(fList.size())) return nullptr;
  fCurItem = index;
  return fList[static_cast<std::size_t>(index)].get();
}

std::string TThreadDataSource::PostHead(int index) {
  ReadGuard g(fLock);
  if (index < 0 || index >= static_cast<int>(fList.size())) return {};
  return fList[static_cast<std::size_t>(index)]->Author();
}

std::string TThreadDataSource::PostDate(int index) {
  ReadGuard g(fLock);
  if (index < 0 || index >= static_cast<int>(fList.size())) return {};
  const std::string& ts = fList[static_cast<std::size_t>(index)]->TimeStamp();
  // A post with no time stamp shows a placeholder date.
  if (ts.empty()) return "??.??.????";
  return StrTimeStampToDateTimeStr(ts);
}

TLoadState TThreadDataSource::PostState(int index) const {
  if (index < 0 || index >= static_cast<int>(fList.size())) return lsNotLoaded;
  return fList[static_cast<std::size_t>(index)]->LoadState();
}

TPostData* TThreadDataSource::FindPostLocked(std::string_view sPostID, int& index) const {
  index = -1;
  // An empty id never matches; otherwise the first post with that id is returned.
  if (sPostID.empty()) return nullptr;
  for (std::size_t i = 0; i < fList.size(); ++i) {
    if (fList[i]->PostID() == sPostID) {
      index = static_cast<int>(i);
      return fList[i].get();
    }
  }
  return nullptr;
}

TPostData* TThreadDataSource::FindPost(std::string_view sPostID, int& index) {
  ReadGuard g(fLock);
  return FindPostLocked(sPostID, index);
}

int TThreadDataSource::IndexOfLocked(const TPostData* p) const {
  for (std::size_t i = 0; i < fList.size(); ++i)
    if (fList[i].get() == p) return static_cast<int>(i);
  return -1;
}

std::string TThreadDataSource::GetThreadTitle() const {
  // The title of the first loaded post; no lock is taken.
  for (const auto& p : fList)
    if (p->Loaded()) return p->Title();
  return {};
}

std::unique_ptr<TThreadData> TThreadDataSource::GetThreadData() {
  auto d = std::make_unique<TThreadData>();
  d->SetThreadID(fThreadID);
  d->SetForumId(FForumID);
  {
    ReadGuard g(fLock);
    // Title, creator and time stamp come from the first post; an empty list leaves them unset.
    if (!fList.empty()) {
      const TPostData& p = *fList.front();
      d->SetTitle(p.Title());
      d->SetCreator(p.Author());
      d->SetTimeStamp(p.TimeStamp());
    }
  }
  d->SetLastAccess(Now());
  return d;
}

TMeetingData* TThreadDataSource::MeetingData() {
  // Loaded on first use. A missing file or a failed load gives null, and a later call tries again.
  if (!fMeetingData) {
    const std::string name = GetMeetingFileName();
    if (!name.empty() && files::FileExists(name)) {
      auto m = std::make_unique<TMeetingData>();
      try {
        m->Load(name);
        fMeetingData = std::move(m);
      } catch (...) {
      }
    }
  }
  return fMeetingData.get();
}

// ---------------------------------------------------------------- requests

void TThreadDataSource::StartGet(const std::string& url,
                                 void (TThreadDataSource::*onReply)(const std::string&)) {
  fReply = std::make_unique<TMemoryStream>();
  fNewHttp->OnRequestCompleted = [this, onReply](THTTPTool*, TStream*) {
    std::string reply;
    if (fReply) reply = std::move(fReply->Data());
    // The buffer is released before the handler runs, so a request the handler starts gets a fresh
    // one.
    fReply.reset();
    (this->*onReply)(reply);  // may free this data source: nothing is touched afterwards
  };
  fNewHttp->Get(url, fReply.get());
}

void TThreadDataSource::UpdateContent() {
  if (fNewHttp->IsBusy()) throw EAbort(std::string("Канал занят."_cp));
  const bool offline = _gWorkOffline;
  {
    WriteGuard g(fLock);
    // An empty list is first filled from the cache, so RequestData asks only for what follows it.
    if (fList.empty()) LoadThread();
    if (!offline) RequestData();
    fCurItem = 0;
  }
  // Offline no reply follows, so the event is fired here, outside the lock. The handler is copied
  // first, so replacing it during the call leaves this call intact.
  if (offline && OnContentUpdated) {
    TThreadNotifyEvent h = OnContentUpdated;
    h(this);
  }
}

void TThreadDataSource::RequestData() {
  WriteGuard g(fLock);
  if (fList.empty()) {
    StartGet(jox::WholeThreadQuery(GetUrlSet(false), fThreadID), &TThreadDataSource::OnGetThreadContent);
    return;
  }
  // Ask for the last post the server still has and everything after it; that post keeps
  // showing as it was.
  TPostData* last = nullptr;
  // Walks back past the posts the server no longer has.
  for (auto it = fList.rbegin(); it != fList.rend() && !last; ++it)
    if (!fGoneIds.count((*it)->PostID())) last = it->get();
  if (!last) {
    // Every post is gone from the server, so the whole thread is asked for.
    StartGet(jox::WholeThreadQuery(GetUrlSet(false), fThreadID), &TThreadDataSource::OnGetThreadFallback);
    return;
  }
  const TLoadState was = last->LoadState();
  // The reset makes RequestPostContent really ask for the post, together with the posts after it.
  last->ResetLoaded();
  // bUpdate is set only when the request was started for this post; RequestPostContent clears it,
  // so it must be set afterwards.
  if (RequestPostContent(last, true) == last && fLoadCtx.item == last) fLoadCtx.bUpdate = true;
  // The state from before the reset is put back: loaded posts get their content again, and read
  // ones are marked read again.
  if (was == lsLoaded) {
    last->SetContent(last->Content());
  } else if (was == lsLoadedAndRead) {
    last->SetContent(last->Content());
    last->MarkAsRead();
  }
}

TPostData* TThreadDataSource::RequestPostContent(TPostData* item, bool bAddNew) {
  if (!item) return nullptr;
  // No request is made: OnPostLoaded fires at once with the post's current index, and the item is
  // returned.
  if (item->Loaded() || _gWorkOffline) {
    if (OnPostLoaded) {
      int index;
      {
        ReadGuard g(fLock);
        index = IndexOfLocked(item);
      }
      TPostLoadedEvent h = OnPostLoaded;
      h(this, item, index);
    }
    return item;
  }
  if (fNewHttp->IsBusy()) throw EAbort("DataSource is busy.");
  int index;
  {
    WriteGuard g(fLock);
    item->BeginLoading();
    index = IndexOfLocked(item);
  }
  // The context is filled before the request starts; OnGetPostContent reads it.
  fLoadCtx.item = item;
  fLoadCtx.bAddNext = bAddNew;
  fLoadCtx.index = index;
  fLoadCtx.bUpdate = false;
  // The request runs in the background, so pending window messages need no pumping here.
  try {
    StartGet(jox::PostContentQuery(GetUrlSet(false), item->PostID(), bAddNew),
             &TThreadDataSource::OnGetPostContent);
  } catch (...) {
    // A request that fails to start gives null.
    return nullptr;
  }
  return item;
}

void TThreadDataSource::RequestBlock(int iIndex, int nCount) {
  if (_gWorkOffline) return;
  if (fNewHttp->IsBusy()) throw EAbort("Resource is busy");
  std::string postId;
  {
    ReadGuard g(fLock);
    if (iIndex < 0 || iIndex >= static_cast<int>(fList.size())) return;
    // The id is copied under the lock, since the list may change before the request goes out.
    postId = fList[static_cast<std::size_t>(iIndex)]->PostID();
  }
  StartGet(jox::PostBlockQuery(GetUrlSet(false), postId, nCount), &TThreadDataSource::OnPostBlockReceived);
}

void TThreadDataSource::RequestPoll() {
  if (fNewHttp->IsBusy()) throw EAbort("DataSource is busy.");
  // A request that fails to start is ignored.
  try {
    StartGet(jox::PollQuery(GetUrlSet(false), fThreadID), &TThreadDataSource::OnPollReceived);
  } catch (...) {
  }
}

void TThreadDataSource::RequestMeeting() {
  if (fNewHttp->IsBusy()) throw EAbort("DataSource is busy.");
  try {
    StartGet(jox::MeetingQuery(GetUrlSet(false), fThreadID), &TThreadDataSource::OnMeetingReceived);
  } catch (...) {
  }
}

void TThreadDataSource::Abort(bool /*bWithReadAhead*/) { fNewHttp->Abort(); }

// ---------------------------------------------------------------- list changes

void TThreadDataSource::AddPostData(const TPostData& post) {
  WriteGuard g(fLock);
  const int32_t id = post.IntId();
  // Replies bring newer posts: the place is nearly always at the end.
  int i = static_cast<int>(fList.size()) - 1;
  while (i >= 0 && fList[static_cast<std::size_t>(i)]->IntId() > id) --i;
  if (i >= 0 && fList[static_cast<std::size_t>(i)]->IntId() == id) {
    fList[static_cast<std::size_t>(i)]->SetTimeStamp(post.TimeStamp());
    // A known post only takes the new time stamp; the list is not marked modified.
    return;
  }
  TPostPtr copy = NewPost();
  copy->Assign(post);
  copy->SetTally(&fTally);
  fList.insert(fList.begin() + (i + 1), std::move(copy));
  fIsModified = true;
}

void TThreadDataSource::ResetLoaded(int nIndex) {
  WriteGuard g(fLock);
  // Removes every post after nIndex, from the end, and clears their image folders; with nIndex -1
  // the whole list goes.
  for (int i = static_cast<int>(fList.size()) - 1; i > nIndex && i >= 0; --i) {
    ClearPostCache(i);
    // A pending request for a removed post is dropped, so its reply is ignored.
    if (fList[static_cast<std::size_t>(i)].get() == fLoadCtx.item) fLoadCtx.item = nullptr;
    fList.erase(fList.begin() + i);
  }
  // The current item is kept in range; an empty list gives -1.
  if (fCurItem >= static_cast<int>(fList.size())) fCurItem = static_cast<int>(fList.size()) - 1;
  ResetPostLoaded(nIndex);
  fIsModified = true;
}

void TThreadDataSource::ResetPostLoaded(int iPost) {
  if (iPost < 0 || iPost >= static_cast<int>(fList.size())) return;
  ClearPostCache(iPost);
  fList[static_cast<std::size_t>(iPost)]->ResetLoaded();
}

// ---------------------------------------------------------------- folders

void TThreadDataSource::ClearPostCache(int index) {
  if (index < 0 || index >= static_cast<int>(fList.size())) return;
  const std::string dir = PostCacheFolder(*fList[static_cast<std::size_t>(index)]);
  if (!dir.empty()) JOXRemoveFolder(dir);
}

void TThreadDataSource::CleanImgCache() {
  for (int i = 0; i < static_cast<int>(fList.size()); ++i) ClearPostCache(i);
  // The posts' folders are cleared even when the thread id fails the check.
  if (!files::IsSafeId(fThreadID)) return;
  JOXRemoveFolder(GetImageCachePath());
  try {
    const std::string meeting = GetMeetingFileName();
    if (files::FileExists(meeting)) files::DeleteFile(meeting);
  } catch (...) {
  }
  // The work folders of every user's home folder.
  try {
    const std::string root = files::ProgramDir();
    for (const auto& e : files::ListDir(root)) {
      if (!e.isDir) continue;
      const std::string dir = root + e.name + "/th" + fThreadID;
      if (files::DirectoryExists(dir)) JOXRemoveFolder(dir);
    }
  } catch (...) {
  }
}

void TThreadDataSource::RemoveDataPath() {
  try {
    const std::string dir = GetWorkDataPath();
    if (!dir.empty() && files::DirectoryExists(dir)) files::RemoveDir(dir);
  } catch (...) {
  }
}

// ---------------------------------------------------------------- replies

void TThreadDataSource::OnInetError(int code) {
  // The post request is dropped, so a late reply to it finds no item.
  fLoadCtx.item = nullptr;
  RaiseError(code);
}

void TThreadDataSource::RaiseError(int code) {
  if (OnInternetError) {
    TThreadErrorEvent h = OnInternetError;
    h(this, code);
  }
}

void TThreadDataSource::OnGetThreadContent(const std::string& reply) {
  // An error page is no thread: nothing is added.
  if (!jox::IsReplyOf(jox::TReplyKind::WholeThread, reply)) return RaiseError(ERROR_BAD_REPLY);
  jox::TThreadContent r = jox::ParseThreadContent(reply);
  {
    WriteGuard g(fLock);
    if (r.hasInfo) {
      FForumID = r.forumId;
      fPollId = r.pollId;
    }
    // Posts are appended without a merge; this reply is asked for only when the list is empty.
    for (auto& p : r.posts) {
      p->SetTally(&fTally);
      fList.push_back(std::move(p));
      fIsModified = true;
    }
  }
  if (OnContentUpdated) {
    TThreadNotifyEvent h = OnContentUpdated;
    h(this);
  }
}

void TThreadDataSource::OnGetThreadFallback(const std::string& reply) {
  if (!jox::IsReplyOf(jox::TReplyKind::WholeThread, reply)) return RaiseError(ERROR_BAD_REPLY);
  jox::TThreadContent r = jox::ParseThreadContent(reply);
  // No post at all: the thread itself is gone.
  if (r.posts.empty()) return RaiseError(ERROR_NO_POST);
  {
    WriteGuard g(fLock);
    if (r.hasInfo) {
      FForumID = r.forumId;
      fPollId = r.pollId;
    }
    std::unordered_map<std::string, TPostData*> listed;
    // emplace keeps the first post of an id that appears twice.
    for (const auto& p : fList) listed.emplace(p->PostID(), p.get());
    std::unordered_set<std::string> present;
    for (const auto& p : r.posts) {
      present.insert(p->PostID());
      // Merged as AddPostData does, without its scan for posts already listed.
      auto it = listed.find(p->PostID());
      if (it != listed.end())
        it->second->SetTimeStamp(p->TimeStamp());
      else
        AddPostData(*p);
    }
    // The posts the server dropped stay in the cache; updates no longer start from them.
    for (const auto& p : fList)
      if (!present.count(p->PostID())) fGoneIds.insert(p->PostID());
  }
  std::shared_ptr<bool> alive = fAlive;
  if (OnShowMessage) {
    auto h = OnShowMessage;
    h(this, std::string("Сообщение, с которого обновлялась тема, удалено на сервере: тема обновлена по полному списку."_cp));
    // The message handler may have deleted this source; then no further event fires.
    if (!*alive) return;
  }
  if (OnContentUpdated) {
    TThreadNotifyEvent h = OnContentUpdated;
    h(this);
  }
}

void TThreadDataSource::OnGetPostContent(const std::string& reply) {
  const TLoadCtx ctx = fLoadCtx;
  // The context is cleared first, so a request started from an event below gets a clean one.
  fLoadCtx.item = nullptr;
  // The request was dropped after it was sent, so the reply is ignored.
  if (!ctx.item) return;
  if (jox::HasNotFoundMarker(reply)) {
    if (ctx.bUpdate) {
      // The post the update started from was deleted on the server: asking from it again
      // would stop every later update, so the whole thread is asked for once.
      fGoneIds.insert(ctx.item->PostID());
      // The post is reset only if it is still loading; a post filled some other way keeps its
      // state.
      if (ctx.item->LoadState() == lsLoadInProcess) ctx.item->ResetLoaded();
      try {
        StartGet(jox::WholeThreadQuery(GetUrlSet(false), fThreadID), &TThreadDataSource::OnGetThreadFallback);
        return;
      } catch (...) {
      }
    }
    return RaiseError(ERROR_NO_POST);
  }
  // An error page is not the post's text: nothing is stored, and the post is asked again.
  if (!jox::IsReplyOf(jox::TReplyKind::PostText, reply)) {
    if (ctx.item->LoadState() == lsLoadInProcess) ctx.item->ResetLoaded();
    return RaiseError(ERROR_BAD_REPLY);
  }
  {
    WriteGuard g(fLock);
    jox::TPostContentReply r = jox::ParsePostContent(reply, ctx.bAddNext);
    if (!r.hasXPost) {
      // "<xpost>" without its header: nothing to take.
      if (ctx.item->LoadState() == lsLoadInProcess) ctx.item->ResetLoaded();
    } else {
      TPostData* target = ctx.item;
      // The reply may name another post; it is looked up by id, and an unknown id applies nothing.
      if (r.postId != target->PostID()) {
        int i;
        target = FindPostLocked(r.postId, i);
      }
      if (target) {
        if (r.hasForumId && r.forumId != FForumID) FForumID = r.forumId;
        // A saved copy stays detached: with the thread's id it would name the live thread's
        // cache file and work folder, and its next save would overwrite them.
        if (r.hasThreadId && fThreadID.empty() && !fReadOnly) fThreadID = r.threadId;
        if (r.hasDescription && FDescription.empty()) FDescription = r.description;
        jox::ApplyPostContent(r, *target);
        if (r.hasContent) fIsModified = true;
        // A text cut short: the post is asked for again rather than left waiting forever.
        else if (target->LoadState() == lsLoadInProcess) target->ResetLoaded();
        for (const auto& next : r.following) {
          AddPostData(*next);
          fIsModified = true;
        }
      }
    }
  }
  std::shared_ptr<bool> alive = fAlive;
  // OnContentUpdated fires only for requests that also fetch the following posts. OnPostLoaded
  // then gets the item and the index recorded when the request started.
  if (ctx.bAddNext && OnContentUpdated) {
    TThreadNotifyEvent h = OnContentUpdated;
    h(this);
    if (!*alive) return;
  }
  if (OnPostLoaded) {
    TPostLoadedEvent h = OnPostLoaded;
    h(this, ctx.item, ctx.index);
  }
}

void TThreadDataSource::OnPostBlockReceived(const std::string& reply) {
  if (jox::HasNotFoundMarker(reply)) return RaiseError(ERROR_NO_POST);
  if (!jox::IsReplyOf(jox::TReplyKind::PostBlock, reply)) return RaiseError(ERROR_BAD_REPLY);
  std::vector<std::string> loaded;  // ids: a handler may drop posts between two events
  bool failed = false;
  {
    WriteGuard g(fLock);
    std::vector<jox::TBlockPost> block;
    try {
      // The parser is told which ids are listed.
      jox::ParsePostBlock(reply, block, [this](std::string_view id) {
        int i;
        return FindPostLocked(id, i) != nullptr;
      });
    } catch (...) {
      failed = true;  // what was read before stays filled
    }
    for (const auto& b : block) {
      int i;
      TPostData* p = FindPostLocked(b.postId, i);
      if (!p) continue;
      jox::ApplyBlockPost(b, *p);
      if (!b.description.empty() && FDescription.empty()) FDescription = b.description;
      if (b.hasContent) loaded.push_back(b.postId);
    }
    // Marked modified even when no post in the block matched.
    fIsModified = true;
  }
  // A failed parse fires no events.
  if (failed) return;
  std::shared_ptr<bool> alive = fAlive;
  for (const auto& id : loaded) {
    // Checked again each round, since a handler may clear it.
    if (!OnPostLoaded) return;
    int index;
    // Looked up by id again, because the list may have changed since the last event.
    TPostData* p = FindPost(id, index);
    if (!p) continue;
    TPostLoadedEvent h = OnPostLoaded;
    h(this, p, index);
    if (!*alive) return;
  }
}

void TThreadDataSource::OnPollReceived(const std::string& reply) {
  try {
    std::unique_ptr<TPollData> poll = jox::ParsePollResult(reply);
    // A reply that fails to parse keeps the old poll, and the window is still sent the current
    // one, which may be null.
    if (poll) fPollData = std::move(poll);
  } catch (...) {
  }
  // SendMessage is synchronous, so the pointer stays valid while the window handles it.
  if (FWindowHandle != 0 && messages::IsWindow(FWindowHandle))
    messages::SendMessage(FWindowHandle, CM_POLLRESULT, 0, reinterpret_cast<LPARAM>(fPollData.get()));
}

void TThreadDataSource::OnMeetingReceived(const std::string& reply) {
  std::shared_ptr<bool> alive = fAlive;
  if (jox::HasMeetingError(reply)) return RaiseError(0);
  // An error page would replace the stored list with an empty one.
  if (!jox::IsReplyOf(jox::TReplyKind::Meeting, reply)) return RaiseError(ERROR_BAD_REPLY);
  try {
    std::unique_ptr<TMeetingData> m;
    try {
      m = jox::ParseMeetingData(reply);
    } catch (...) {
      m.reset();  // a list of bad form: the old one stays
    }
    if (m) {
      fMeetingData = std::move(m);
      const std::string name = GetMeetingFileName();
      if (!name.empty()) {
        try {
          ForcePath(name);
          // A failed save keeps the new list in memory only.
          fMeetingData->Save(name);
        } catch (...) {
        }
      }
    }
    // This is the new list, or the stored one when the reply gave none; it is stamped as updated
    // either way.
    TMeetingData* data = MeetingData();
    if (data) data->fLastUpdate = Now();
    if (FWindowHandle != 0 && messages::IsWindow(FWindowHandle))
      messages::SendMessage(FWindowHandle, CM_MEETINGDATA, 0, reinterpret_cast<LPARAM>(data));
  } catch (...) {
    // An error after this source was deleted raises no event.
    if (*alive && OnInternetError) {
      TThreadErrorEvent h = OnInternetError;
      h(this, 0);
    }
  }
}
