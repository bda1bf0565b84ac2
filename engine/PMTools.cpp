#include "engine/PMTools.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "engine/FileUtil.h"
#include "engine/HTTPTools.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXMarkup.h"
#include "engine/JOXParse.h"
#include "engine/JOXProtocol.h"
#include "engine/JoxProviderDM.h"
#include "engine/UserList.h"
#include "platform/Cp1251.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Rtl.h"
#include "platform/Stream.h"

TPMSettings _gPMSettings;

namespace {

constexpr std::string_view kFoldersSignature = "JOX List of PM Folders";  // 22 bytes, no length
constexpr std::string_view kBoxSignature = "JOX List of PM Messages";     // 23 bytes, no length
constexpr int32_t kFileVersion = 1;
constexpr char kSettingsSection[] = "Private Messages";

// A field as long as a file string may be.
std::string_view Fit(std::string_view s) {
  return s.size() > static_cast<std::size_t>(kMaxStoredString) ? s.substr(0, kMaxStoredString) : s;
}

int32_t ReadIntStrict(TStream& strm) {
  int32_t v;
  if (!ReadInteger(strm, v)) throw EStreamError("Error reading Integer");
  return v;
}

// Unlike TStreamReader, a length cut short is damage too: a record missing its last field
// must not read as a message with an empty text.
std::string ReadStrStrict(TStream& strm) {
  std::string s;
  if (!ReadString(strm, s)) throw EStreamError("Error reading String");
  return s;
}

bool IsBoxFileName(std::string_view name) {
  return name.size() > 4 && name.substr(name.size() - 4) == ".box";
}

// "<dir><name>.box"; empty when the server's folder name cannot stand as a file name as it
// is: a cleaned-up spelling could fall on another folder's file and mix the two.
std::string BoxFileOf(const std::string& dir, const std::string& name) {
  if (!files::IsSafeNameComponent(name) || RemoveInvalidSymbols(name) != name) return {};
  std::string path = dir + name + ".box";
  if (!files::IsInside(path, dir)) return {};
  return path;
}

// Keeps the bytes of a file that was not read in full beside it ("<file>.damaged",
// "<file>.damaged2", ...) before it is replaced; an earlier copy is never overwritten. True
// when the file is kept (or there is none).
bool SetAsideDamagedFile(const std::string& file) {
  if (!files::FileExists(file)) return true;
  std::string bytes;
  const bool readable = TryReadFileBytes(file, bytes);
  for (int n = 1; n <= 1000; ++n) {
    std::string aside = file + ".damaged" + (n > 1 ? std::to_string(n) : std::string());
    if (files::FileExists(aside)) continue;
    if (!readable) return files::RenameFile(file, aside);
    try {
      WriteFileBytes(aside, bytes);
      return true;
    } catch (...) {
      return false;
    }
  }
  return false;
}

void ReadSignature(TStream& strm, std::string_view sig, const char* wrongText) {
  std::string buf(sig.size(), '\0');
  if (strm.Read(buf.data(), buf.size()) != buf.size()) throw EFilerError("Error reading signature");
  if (buf != sig) throw EFilerError(wrongText);
  int32_t version;
  if (!ReadInteger(strm, version)) throw EFilerError("Error reading version");
}

}  // namespace

// ---------------------------------------------------------------- settings

void LoadPMSettings() {
  TPMSettings def;
  TIniFile ini(GetConfigFileName());
  _gPMSettings.iUpdateInterval = ini.ReadInteger(kSettingsSection, "PMUpdateInterval", def.iUpdateInterval);
  _gPMSettings.bLeaveMsgOnServer = ini.ReadBool(kSettingsSection, "PMLeaveOnServer", def.bLeaveMsgOnServer);
  _gPMSettings.sSoundFile = ini.ReadString(kSettingsSection, "PMSoundFile", def.sSoundFile);
}

void SavePMSettings() {
  // Refused before anything is written, so the section is never left half updated.
  if (_gPMSettings.sSoundFile.find_first_of("\r\n") != std::string::npos)
    throw EConvertError(std::string("Недопустимое имя звукового файла."_cp));
  TIniFile ini(GetConfigFileName());
  ini.WriteInteger(kSettingsSection, "PMUpdateInterval", _gPMSettings.iUpdateInterval);
  ini.WriteBool(kSettingsSection, "PMLeaveOnServer", _gPMSettings.bLeaveMsgOnServer);
  ini.WriteString(kSettingsSection, "PMSoundFile", _gPMSettings.sSoundFile);
}

// ---------------------------------------------------------------- TPrivateMessage

bool TPrivateMessage::TextFitsFile() const { return fMsgText.size() <= static_cast<std::size_t>(kMaxStoredString); }

void TPrivateMessage::Write(TStream& strm) const {
  const bool textFits = TextFitsFile();
  WriteInteger(strm, fMsgId);
  WriteInteger(strm, fAuthorId);
  WriteString(strm, Fit(fAuthorNick));
  WriteInteger(strm, FToId);
  WriteString(strm, Fit(FToNick));
  WriteString(strm, Fit(fMsgSubject));
  WriteString(strm, Fit(FMsgFolder));
  WriteString(strm, Fit(fMsgDate));
  WriteInteger(strm, textFits ? fMsgState : (fMsgState & ~MSG_LOADED));
  WriteString(strm, textFits ? std::string_view(fMsgText) : std::string_view());
}

void TPrivateMessage::Read(TStream& strm) {
  fMsgId = ReadIntStrict(strm);
  fAuthorId = ReadIntStrict(strm);
  fAuthorNick = ReadStrStrict(strm);
  FToId = ReadIntStrict(strm);
  FToNick = ReadStrStrict(strm);
  fMsgSubject = ReadStrStrict(strm);
  FMsgFolder = ReadStrStrict(strm);
  fMsgDate = ReadStrStrict(strm);
  fMsgState = ReadIntStrict(strm);
  fMsgText = ReadStrStrict(strm);
}

// ---------------------------------------------------------------- TPMFolder

TPMFolder::TPMFolder(std::string sName, TPMManager* owner) : FName(std::move(sName)), fOwner(owner) {}

TPMFolder::~TPMFolder() {
  if (fOwner)
    for (const auto& m : fList) fOwner->ForgetMessage(m.get());
}

std::string TPMFolder::FileName() const { return BoxFileOf(fOwner ? fOwner->Dir() : TPMManager::PMDir(), FName); }

void TPMFolder::Load() {
  if (FIsLoaded) return;
  // Once only, whatever the file holds: reading a damaged file again would add its messages
  // a second time.
  FIsLoaded = true;
  try {
    const std::string file = FileName();
    if (file.empty() || !files::FileExists(file)) return;
    try {
      TFileStream strm(file);
      LoadFromStream(strm);
    } catch (...) {
      // Keep what was read; the file's bytes are kept aside before it is replaced.
      fDamaged = true;
    }
  } catch (...) {
  }
}

void TPMFolder::LoadFromStream(TStream& strm) {
  ReadSignature(strm, kBoxSignature, "Wrong PM list format");
  std::unordered_set<int32_t> ids;
  for (const auto& m : fList) ids.insert(m->MsgId());
  while (strm.Position() < strm.Size()) {
    auto msg = std::make_unique<TPrivateMessage>();
    msg->Read(strm);
    if (!ids.insert(msg->MsgId()).second) continue;  // held already
    fList.push_back(std::move(msg));
  }
}

void TPMFolder::SaveToStream(TStream& strm) const {
  strm.Write(kBoxSignature.data(), kBoxSignature.size());
  WriteInteger(strm, kFileVersion);
  for (const auto& m : fList) m->Write(strm);
}

bool TPMFolder::Save() {
  if (!FIsLoaded) return false;
  try {
    const std::string file = FileName();
    if (file.empty()) return false;
    ForcePath(file);
    if (fDamaged) {
      if (!SetAsideDamagedFile(file)) return false;
      fDamaged = false;
    }
    try {
      TAtomicFileStream strm(file);
      SaveToStream(strm);
      strm.Commit();
    } catch (const std::exception& e) {
      ReportSaveFailure(file, e.what());
      return false;
    }
    ReportSaveSuccess(file);
    return true;
  } catch (...) {
    return false;
  }
}

TPrivateMessage* TPMFolder::Add(std::unique_ptr<TPrivateMessage> msg) {
  fList.push_back(std::move(msg));
  return fList.back().get();
}

void TPMFolder::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  auto it = fList.begin() + index;
  if (fOwner) fOwner->ForgetMessage(it->get());
  fList.erase(it);
}

int TPMFolder::Find(std::string_view sId) const {
  for (std::size_t i = 0; i < fList.size(); ++i)
    if (std::to_string(fList[i]->MsgId()) == sId) return static_cast<int>(i);
  return -1;
}

int TPMFolder::IndexOf(const TPrivateMessage* msg) const {
  for (std::size_t i = 0; i < fList.size(); ++i)
    if (fList[i].get() == msg) return static_cast<int>(i);
  return -1;
}

// ---------------------------------------------------------------- TPMManager

TPMManager::TPMManager() : TPMManager(PMDir()) {}

TPMManager::TPMManager(std::string dir) : fDir(std::move(dir)), fHttp(std::make_unique<THTTPTool>()) {
  fHttp->OnRequestCompleted = [this](THTTPTool*, TStream*) { DoOnRequestCompleted(); };
  fHttp->OnRequestError = [this](THTTPTool*, int code) { DoOnRequestError(code); };
  fHttp->OnAfterHeaderReceived = [](THTTPTool*, const std::string&, bool& Continue) { Continue = true; };
  LoadFolders();
}

TPMManager::~TPMManager() {
  fHttp.reset();  // first: no event may reach a half-destroyed manager
  fMsgToRead.clear();
  fMsgToMark.clear();
  fFolders.clear();
}

// Under the member's home folder: the next member to log in on this computer starts with
// folders of their own. While no member is known, a folder of its own as well: "data\pm" of
// the program folder may hold an earlier build's files, which wait there for the first member
// without folders of his own (TakeOverProgramPMFiles) and which nothing overwrites.
std::string TPMManager::PMDir() {
  return MemberHomeInForce() ? ExpandHomeBase("data\\pm\\") : ExpandPathBase("data\\pm\\guest\\");
}

std::string TPMManager::FoldersFileName() { return PMDir() + "Folders.lst"; }

// ---- requests

void TPMManager::StartRequest(TPMManagerState state, const std::string& url) {
  fManagerState = state;
  fReply = std::make_unique<TMemoryStream>();
  fHttp->Get(url, fReply.get());
}

void TPMManager::SynchronizeFolders() {
  if (fHttp->IsBusy()) throw EAbort("HTTP is busy!");
  StartRequest(pmGetFolders, jox::PMFoldersQuery(GetUrlSet(false)));
}

void TPMManager::RequestListOfMessages(int iKind) {
  if (fHttp->IsBusy() || _gWorkOffline) throw EAbort("HTTP is busy!");
  const std::string url = jox::PMListQuery(GetUrlSet(false), iKind);
  if (url.empty()) return;
  fListKind = iKind;
  StartRequest(pmReadFullList, url);
}

void TPMManager::LoadMessage(TPrivateMessage* oMsg) {
  if (fHttp->IsBusy()) throw EAbort("HTTP is busy");
  if (!oMsg) return;
  fReadingId = oMsg->MsgId();
  fReadingFolder = oMsg->MsgFolder();
  StartRequest(pmREadMessage, jox::PMReadQuery(GetUrlSet(false), oMsg->MsgId()));
}

void TPMManager::ChangeMsgStatus(TPrivateMessage* oMsg, TMsgStatus msgStatus) {
  if (fHttp->IsBusy()) throw EAbort("HTTP is busy!");
  if (!oMsg) return;
  int mark;
  switch (msgStatus) {
    case msgUnread: mark = 2; break;
    case msgRead: mark = 1; break;
    case msgDelete: mark = 3; break;
    default: return;
  }
  if (msgStatus != msgUnread) {
    // Once the server has deleted it, or no longer lists it as new, the folder file is the
    // only copy: it is written first.
    TPMFolder* f = Folder(oMsg->MsgFolder());
    if (!f || f->IndexOf(oMsg) < 0 || !oMsg->TextFitsFile() || !f->Save())
      throw EWriteError(std::string(msgStatus == msgDelete
                                        ? "Не удалось сохранить личное сообщение на диске; на сервере оно не удалено."_cp
                                        : "Не удалось сохранить личное сообщение на диске; на сервере оно не отмечено прочитанным."_cp));
  }
  StartRequest(pmChangeState, jox::PMMarkQuery(GetUrlSet(false), oMsg->MsgId(), mark));
}

void TPMManager::Abort() {
  fManagerState = pmNone;
  fHttp->Abort();
}

// ---- replies

void TPMManager::DoOnRequestCompleted() {
  std::string reply;
  if (fReply) reply = std::move(fReply->Data());
  fReply.reset();
  switch (fManagerState) {
    case pmReadFullList:
    case pmReadNews: ParsePMList(reply); break;
    case pmREadMessage: ParseMessage(reply); break;
    case pmChangeState: Notify(CM_PMLISTUPDATED, luMsgStatusChanged, 0); break;
    case pmGetFolders: ParseFolders(reply); break;
    case pmNone:
    case pmGetStatus: break;
  }
  // The window may have freed the manager: nothing is touched here.
}

void TPMManager::DoOnRequestError(int code) {
  fManagerState = pmNone;
  PostError(code);
}

void TPMManager::ParseFolders(const std::string& reply) {
  std::vector<std::pair<std::string, std::string>> folders;
  try {
    folders = jox::ParseFolders(reply);
  } catch (const Exception&) {
    // The window waits for this step: tell it instead of leaving it waiting.
    DoOnRequestError(PM_ERROR_BAD_REPLY);
    return;
  }
  for (auto& [name, display] : folders) CreateFolder(name)->SetDisplayName(std::move(display));
  SaveFolders();
  Notify(CM_PMLISTUPDATED, luFolders, 0);
}

void TPMManager::ParsePMList(const std::string& reply) {
  // An error page is not an empty list: the window hears of the failure, not of "nothing new".
  if (!jox::IsReplyOf(jox::TReplyKind::PMList, reply)) {
    DoOnRequestError(PM_ERROR_BAD_REPLY);
    return;
  }
  std::vector<jox::TPMListRecord> records;
  bool hasList = false, broken = false;
  try {
    hasList = jox::ParsePMList(reply, records);
  } catch (const Exception&) {
    broken = true;  // the records before the broken one are taken
  }
  for (auto& r : records) {
    auto msg = std::make_unique<TPrivateMessage>();
    msg->SetMsgId(r.msgId);
    msg->SetMsgDate(std::move(r.date));
    msg->SetMsgSubject(std::move(r.subject));
    msg->SetAuthorId(r.authorId);
    msg->SetAuthorNick(std::move(r.authorNick));
    msg->SetToId(r.toId);
    msg->SetToNick(std::move(r.toNick));
    msg->SetMsgFolder(r.folder);
    if (TPrivateMessage* kept = AddMsg(std::move(msg), r.folder)) {
      fMsgToRead.push_back(kept);
      continue;
    }
    // Known but never fetched (a job stopped or failed before its text came): asked for again,
    // or it would wait for ever.
    TPMFolder* f = Folder(r.folder);
    const int i = f ? f->Find(std::to_string(r.msgId)) : -1;
    TPrivateMessage* known = i >= 0 ? f->Item(i) : nullptr;
    if (known && !(known->MsgState() & MSG_LOADED) &&
        std::find(fMsgToRead.begin(), fMsgToRead.end(), known) == fMsgToRead.end())
      fMsgToRead.push_back(known);
    // Kept, yet new to the forum: a job stopped between keeping it and marking it. Only the
    // mark is missing; fetched again it would be fetched twice.
    if (known && (known->MsgState() & MSG_LOADED) && fListKind == LIST_NEWS &&
        std::find(fMsgToMark.begin(), fMsgToMark.end(), known) == fMsgToMark.end())
      fMsgToMark.push_back(known);
  }
  if (broken) {
    DoOnRequestError(PM_ERROR_BAD_REPLY);
    return;
  }
  // Saved before the window hears of it: the window may free the manager.
  if (hasList) SaveFolders();
  Notify(CM_PMLISTUPDATED, luListReceived, 0);
}

void TPMManager::ParseMessage(const std::string& reply) {
  std::optional<jox::TPMMessageText> m;
  try {
    m = jox::ParseMessage(reply);
  } catch (const Exception&) {
  }
  // Only the message asked for is filled: a reply about another one says nothing of it.
  if (!m || m->msgId != std::to_string(fReadingId)) {
    DoOnRequestError(PM_ERROR_BAD_REPLY);
    return;
  }
  TPrivateMessage* msg = GetMessage(m->msgId, fReadingFolder);
  if (!msg) {
    // Deleted while its text was on the way: nothing to fill, and the job goes on.
    Notify(CM_POSTLOADED, 0, 0);
    return;
  }
  msg->SetMsgText(std::move(m->text));
  msg->SetMsgState(msg->MsgState() | MSG_LOADED);
  Notify(CM_POSTLOADED, 0, reinterpret_cast<LPARAM>(msg));
}

void TPMManager::Notify(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (messages::IsWindow(fWnd)) messages::SendMessage(fWnd, msg, wParam, lParam);
}

void TPMManager::PostError(int code) {
  if (messages::IsWindow(fWnd))
    messages::PostMessage(fWnd, CM_INET_ERROR, static_cast<WPARAM>(static_cast<intptr_t>(code)), 0);
}

// ---- folders and messages

TPMFolder* TPMManager::Folder(std::string_view sName) {
  auto it = fFolders.find(sName);
  if (it == fFolders.end()) return nullptr;
  it->second->Load();
  return it->second.get();
}

TPMFolder* TPMManager::FolderItem(int iIndex) const {
  if (iIndex < 0 || iIndex >= FolderCount()) return nullptr;
  auto it = fFolders.begin();
  std::advance(it, iIndex);
  return it->second.get();
}

TPMFolder* TPMManager::CreateFolder(std::string_view sName) {
  auto it = fFolders.find(sName);
  if (it != fFolders.end()) return it->second.get();
  auto folder = std::make_unique<TPMFolder>(std::string(sName), this);
  TPMFolder* result = folder.get();
  fFolders.emplace(std::string(sName), std::move(folder));
  return result;
}

TPrivateMessage* TPMManager::GetMessage(std::string_view sId, std::string_view sFolder) {
  if (!sFolder.empty()) {
    TPMFolder* f = Folder(sFolder);
    if (!f) return nullptr;
    const int i = f->Find(sId);
    return i >= 0 ? f->Item(i) : nullptr;
  }
  for (auto& [name, f] : fFolders) {
    f->Load();
    const int i = f->Find(sId);
    if (i >= 0) return f->Item(i);
  }
  return nullptr;
}

TPrivateMessage* TPMManager::AddMsg(std::unique_ptr<TPrivateMessage> msg, std::string_view sFolder) {
  if (!msg) return nullptr;
  TPMFolder* f = CreateFolder(sFolder);
  f->Load();  // before the id check: the file's messages count as known
  if (f->Find(std::to_string(msg->MsgId())) >= 0) return nullptr;
  msg->SetMsgFolder(std::string(sFolder));
  return f->Add(std::move(msg));
}

TPrivateMessage* TPMManager::GetNextMsgToRead() {
  if (fMsgToRead.empty()) return nullptr;
  TPrivateMessage* m = fMsgToRead.front();
  fMsgToRead.pop_front();
  return m;
}

TPrivateMessage* TPMManager::GetNextMsgToMark() {
  if (fMsgToMark.empty()) return nullptr;
  TPrivateMessage* m = fMsgToMark.front();
  fMsgToMark.pop_front();
  return m;
}

void TPMManager::ForgetMessage(const TPrivateMessage* msg) {
  for (auto* queue : {&fMsgToRead, &fMsgToMark})
    for (auto it = queue->begin(); it != queue->end();) it = *it == msg ? queue->erase(it) : it + 1;
}

void TPMManager::DeleteMessage(TPrivateMessage* msg) {
  if (!msg) return;
  TPMFolder* f = Folder(msg->MsgFolder());
  if (!f) return;
  // The caller's object when it is the folder's, else the folder's message with that id.
  int i = f->IndexOf(msg);
  if (i < 0) i = f->Find(std::to_string(msg->MsgId()));
  if (i < 0) return;
  f->Delete(i);
  f->Save();
}

// ---- folder list file

void TPMManager::SaveFolders() {
  try {
    TMemoryStream m;
    m.Write(kFoldersSignature.data(), kFoldersSignature.size());
    WriteInteger(m, kFileVersion);
    for (const auto& [name, f] : fFolders) {
      if (name.size() > static_cast<std::size_t>(kMaxStoredString)) continue;  // could not be read back
      WriteString(m, Fit(f->DisplayName()));
      WriteString(m, name);
    }
    const std::string file = fDir + "Folders.lst";
    try {
      ForcePath(file);
      // What was not read of a damaged list may name folders: its bytes stay beside it.
      if (fListDamaged && !SetAsideDamagedFile(file))
        throw EWriteError(std::string("не удалось сохранить копию прежнего, повреждённого файла"_cp));
      fListDamaged = false;
      WriteFileBytes(file, m.Data());
    } catch (const std::exception& e) {
      ReportSaveFailure(file, e.what());
      return;
    }
    ReportSaveSuccess(file);
  } catch (...) {
  }
}

namespace {

// Hands each (display name, name) of a folder list file to `each`, up to any damage; true when
// the whole file was read.
bool ReadFolderList(const std::string& file, const std::function<void(const std::string&, const std::string&)>& each) {
  try {
    std::string bytes;
    if (!TryReadFileBytes(file, bytes)) return false;
    TMemoryStream m(std::move(bytes));
    ReadSignature(m, kFoldersSignature, "Wrong PM folders list format");
    std::string display, name;
    for (;;) {
      const int64_t at = m.Position();
      if (!ReadString(m, display)) return at == m.Size();
      if (!ReadString(m, name)) return false;
      each(display, name);
    }
  } catch (...) {
    return false;
  }
}

}  // namespace

std::string LocalSentDisplayName() { return std::string("Локальные исходящие"_cp); }

void TPMManager::LoadFolders() {
  const std::string file = fDir + "Folders.lst";
  const bool whole = ReadFolderList(file, [this](const std::string& display, const std::string& name) {
    if (fFolders.find(name) == fFolders.end()) CreateFolder(name)->SetDisplayName(display);
  });
  fListDamaged = !whole && files::FileExists(file);
  // A folder file that the list does not name (the list is damaged, or a save of it failed)
  // is a folder all the same: its messages stay reachable. Its own name stands for the
  // display name until the folder reply names it; the local one, which no reply names, gets
  // its own.
  for (const auto& e : files::ListDir(fDir)) {
    if (e.isDir || !IsBoxFileName(e.name)) continue;
    const std::string name = e.name.substr(0, e.name.size() - 4);
    if (fFolders.find(name) != fFolders.end() || BoxFileOf(fDir, name) != fDir + e.name) continue;
    CreateFolder(name)->SetDisplayName(name == kLocalSentFolder ? LocalSentDisplayName() : name);
  }
}

// ---------------------------------------------------------------- the one manager

namespace {

std::unique_ptr<TPMManager> gPMManager;
bool gExitHandlerSet = false;
int gPMGeneration = 0;
std::map<int, std::function<void()>> gUserChangeListeners;
int gNextListener = 0;

void TellUserChange() {
  // A copy: a listener may come or go while they are told.
  const auto listeners = gUserChangeListeners;
  for (const auto& [id, f] : listeners)
    if (gUserChangeListeners.count(id) && f) f();
}

// The provider calls it when the user changes, so the next use reads that user's folders.
// Set once: a listener told from within the hook makes the next manager at once.
void InstallUserChangeHook() {
  if (!KillGlobalPMManagerHook) KillGlobalPMManagerHook = [] {
    KillGlobalPMManager();
    TellUserChange();
  };
}

}  // namespace

int AddPMUserChangeListener(std::function<void()> f) {
  // A window listening is told of a login even while no message has been touched.
  InstallUserChangeHook();
  gUserChangeListeners.emplace(++gNextListener, std::move(f));
  return gNextListener;
}

void RemovePMUserChangeListener(int id) { gUserChangeListeners.erase(id); }

TPMManager* GetGlobalPMManager() {
  if (!gPMManager) {
    gPMManager = std::make_unique<TPMManager>();
    ++gPMGeneration;
    InstallUserChangeHook();
    // Registered after the HTTP unit's state exists, so the manager goes before it does.
    if (!gExitHandlerSet) {
      gExitHandlerSet = true;
      std::atexit([] { KillGlobalPMManager(); });
    }
  }
  return gPMManager.get();
}

int PMManagerGeneration() { return gPMGeneration; }

namespace {

bool HasBoxFiles(const std::string& dir) {
  for (const auto& e : files::ListDir(dir))
    if (!e.isDir && IsBoxFileName(e.name)) return true;
  return false;
}

// Folder files of a member's own: any folder file, or a folder list that names a folder or
// cannot be read (what could not be read may hold his folders: it is left as it is).
bool HasOwnFolders(const std::string& dir) {
  if (HasBoxFiles(dir)) return true;
  const std::string list = dir + "Folders.lst";
  if (!files::FileExists(list) && !files::DirectoryExists(list)) return false;
  bool names = false;
  return !ReadFolderList(list, [&names](const std::string&, const std::string&) { names = true; }) || names;
}

// Whose copy a record of the shared files is: the sent folders hold their authors' copies,
// the inbox its recipients', any other folder either's. The program's own copies of sent
// messages carry no ids: there the nick tells.
bool IsMembersCopy(const TPrivateMessage& m, const std::string& folder, int32_t id, std::string_view nick) {
  auto is = [&](int32_t whoId, const std::string& whoNick) {
    return whoId != 0 ? whoId == id : !nick.empty() && cp1251::sameText(whoNick, nick);
  };
  const bool wrote = is(m.AuthorId(), m.AuthorNick());
  const bool got = is(m.ToId(), m.ToNick());
  if (cp1251::sameText(folder, "sent") || cp1251::sameText(folder, kLocalSentFolder)) return wrote;
  if (cp1251::sameText(folder, "in")) return got;
  return wrote || got;
}

}  // namespace

bool TakeOverProgramPMFiles(std::string_view memberId, std::string_view nick) {
  try {
    if (!MemberHomeInForce()) return false;
    const std::string from = ExpandPathBase("data\\pm\\");
    const std::string to = TPMManager::PMDir();
    if (from == to || !HasBoxFiles(from) || HasOwnFolders(to)) return false;
    const int32_t id = files::IsSafeId(memberId) ? rtl::StrToIntDef(memberId, 0) : 0;
    if (id == 0 && nick.empty()) return false;
    TPMManager earlier(from);
    TPMManager own(to);
    bool moved = false;
    for (int i = 0; i < earlier.FolderCount(); ++i) {
      TPMFolder* shared = earlier.FolderItem(i);
      if (shared->FileName().empty()) continue;
      shared->Load();
      std::vector<int> his;
      for (int k = 0; k < shared->Count(); ++k)
        if (IsMembersCopy(*shared->Item(k), shared->Name(), id, nick)) his.push_back(k);
      if (his.empty()) continue;
      TPMFolder* mine = own.CreateFolder(shared->Name());
      mine->SetDisplayName(shared->DisplayName());
      mine->Load();
      for (int k : his) own.AddMsg(std::make_unique<TPrivateMessage>(*shared->Item(k)), shared->Name());
      // His copy first: a stop in between leaves a message twice, never nowhere.
      if (!mine->Save()) break;
      moved = true;
      for (auto k = his.rbegin(); k != his.rend(); ++k) shared->Delete(*k);
      if (shared->Save() && shared->Count() == 0) files::DeleteFile(shared->FileName());
    }
    if (moved) own.SaveFolders();
    // Every message has gone to its member: the list names nothing left.
    const std::string list = from + "Folders.lst";
    if (moved && !HasBoxFiles(from) && ReadFolderList(list, [](const std::string&, const std::string&) {}))
      files::DeleteFile(list);
    return moved;
  } catch (...) {
    return false;
  }
}

int32_t FreeTempId(const TPMFolder* folder, int32_t id) {
  if (!folder) return id;
  // Ids only ever grow from the minute's number, so the next free one above is close by.
  while (folder->Find(std::to_string(id)) >= 0) {
    if (id == INT32_MAX) return id;
    ++id;
  }
  return id;
}

void KillGlobalPMManager() {
  if (gPMManager) ++gPMGeneration;
  std::unique_ptr<TPMManager> old = std::move(gPMManager);
  old.reset();
}

// ---------------------------------------------------------------- HTML of one message

std::string PrivateMsgToHTML(const TPrivateMessage* oMsg) {
  return PrivateMsgToHTML(oMsg, oMsg ? &GetGlobalProvider()->UserList() : nullptr);
}

std::string PrivateMsgToHTML(const TPrivateMessage* oMsg, TUserList* users) {
  if (!oMsg) return {};
  const std::string& nick = oMsg->AuthorNick();
  std::string s;
  s += "<HTML><BODY>";
  s += "<TABLE border=\"0\" cellspacing=\"10\" cellpadding=\"0\" frame=\"below\">";
  s += "<TR><TD rowspan=\"3\">";
  const std::string avatar = users ? users->AvatarByName(nick) : std::string();
  if (!avatar.empty() && avatar.find("noavatar") == std::string::npos && _gShowAvatar) {
    if (_gResizeAvatar)
      s += rtl::Format("<img height=90 src=\"%s\"> &nbsp;&nbsp;&nbsp;", avatar);
    else
      s += rtl::Format("<img src=\"%s\"> &nbsp;&nbsp;&nbsp;", avatar);
  }
  s += "</TD><TD align=\"center\" colspan=\"2\"><H4>";
  s += HtmlEscape(oMsg->MsgSubject());
  s += "</H4>";
  s += "</TD></TR>";
  s += "<TR><TD>";
  s += "<H3>";
  s += HtmlEscape(nick);
  s += "</H3>";
  s += "<TD colspan=\"2\" align=\"left\">";
  s += "Статус: "_cp;
  if (users) s += users->UserStatus(nick);
  s += "</TD></TR>";
  s += "<TR valign=\"baseline\" align=\"left\"><TD>";
  s += "Сообщений: "_cp;
  s += users ? users->UserPostCount(nick) : std::string("-");
  s += "</TD><TD>";
  s += "Отправлено: "_cp;
  if (!oMsg->MsgDate().empty())
    s += "<font size=\"1\">" + StrTimeStampToDateTimeStr(oMsg->MsgDate()) + "</font><p>";
  s += "</TD></TR></TABLE>";
  s += "<P>";
  if (oMsg->MsgState() & MSG_LOADED)
    s += PostHTML2HtmlPane(VbTextToHTML(oMsg->MsgText()));
  else
    s += PostHTML2HtmlPane("<font color=red>Сообщение не получено с сервера</font>"_cp);
  s += "</BODY></HTML>";
  return s;
}
