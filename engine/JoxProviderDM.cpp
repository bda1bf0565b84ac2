#include "engine/JoxProviderDM.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "engine/CacheCleaner.h"
#include "engine/FileUtil.h"
#include "engine/ForumDataSource.h"
#include "engine/HTTPTools.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXMarkup.h"
#include "engine/JOXParse.h"
#include "engine/JOXPersonalSettings.h"
#include "engine/JOXProtocol.h"
#include "engine/JOXSecure.h"
#include "engine/PMTools.h"
#include "engine/PostedThreadList.h"
#include "engine/ThreadDataSource.h"
#include "engine/UserList.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Inet.h"
#include "platform/IniFile.h"
#include "platform/Rtl.h"
#include "platform/Stream.h"

namespace {

const char kLastUser[] = "LastUser";

// Ours: values scrambled by any other build of the program cannot be read back.
const char kPwdPassPhrase[] = "5d0c3a9e71f24b86a";

std::unique_ptr<TJOXProvider> gProvider;

// The remembered login string as the login form made it.
std::string StoredLogin(const TIniFile& ini) {
  return rtl::StringReplaceAll(ini.ReadString(kLastUser, "AuthStr", ""), "||", "\r\n");
}

// The home folder of a member id; the program folder for an id that can name no folder.
std::string HomeOf(const std::string& userId) {
  std::string home = files::ProgramDir();
  if (files::IsSafeId(userId)) home += userId + "/";
  return home;
}

}  // namespace

const char* const DataDirs[maxDirs] = {"data", "data\\smiles", "data\\pm", "imgCache",
                                       "profile", "profile\\avatar", "data\\meeting"};

// ---------------------------------------------------------------- unit functions

TJOXProvider* GetGlobalProvider() {
  if (!gProvider) gProvider = std::make_unique<TJOXProvider>();
  return gProvider.get();
}

void FreeGlobalProvider() {
  // Taken out first: code run by the destructor must not find a provider half gone.
  std::unique_ptr<TJOXProvider> p = std::move(gProvider);
  p.reset();
  // Whoever was to be told of failed saves has gone with it.
  SaveErrorHook = nullptr;
}

void ResetEngineState() {
  // The objects first: what their destructors save still sees the state they ran with.
  FreeGlobalProvider();
  KillGlobalPMManager();
  KillGlobalPMManagerHook = nullptr;
  SaveErrorHook = nullptr;
  ForgetFailedSaves();

  // The options the provider loads from the configuration file.
  LastUpdateTime.clear();
  bFirstOpen = true;
  iUpdateInterval = 2;
  bNeedRestoreThreads = false;
  bNeedRestoreForums = false;
  nCachePeriod = 60;
  bClearCache = false;
  nMessagesOnPage = 50;
  CustomDictName.clear();
  ApplicationTitle = std::string(kAppTitleDefault);
  _gPMSettings = TPMSettings{};
  _gResizeAvatar = true;
  _gShowAvatar = true;
  _gCheckSpellingOnSend = true;
  LoadImages = true;
  LoadAvatar = true;
  _gNeedHideForums = true;
  _gWorkOffline = false;
  _gMoveToTray = true;
  _gConfirmExit = true;
  _globalSearchStr.clear();
  _globalSearchNickStr.clear();

  // The user, the login and the forum's addresses.
  AuthStr.clear();
  _UserNick.clear();
  _UserId.clear();
  auth_key.clear();
  ClearHomeDir();
  mainUrls = TUrlSet(SectionURLList);
  arcUrls = TUrlSet(SectionArcURLList);

  // The connection.
  _GlobalProxy = TProxySettings{};
  _gWriteLog = false;
  ResetRequestLimits();
  inet::SetTimeouts(inet::kDefaultConnectTimeoutMs, inet::kDefaultStallTimeoutMs);
  inet::ClearCookies();
  messages::SetMainWindow(0);

  // Caches read from the program folder, and the clock's zone.
  _gSmileDict = nullptr;
  DestroyStyles();
  SetTimeZoneForTesting(std::nullopt);
}

std::string MemberIdOf(std::string_view auth) {
  std::string v;
  if (!inet::CookieValue(auth, "member_id", v) || !files::IsSafeId(v)) return {};
  return v;
}

bool IsMemberLogin(std::string_view auth) {
  const std::string id = MemberIdOf(auth);
  return !id.empty() && id.find_first_not_of('0') != std::string::npos;
}

bool IsEmptyHTML(std::string_view sHTML) {
  // The body tag: "<body" followed by the tag's end or a blank, in any case.
  std::size_t from = 0, at;
  for (;;) {
    at = cp1251::findText(sHTML, "<body", from);
    if (at == std::string_view::npos) return true;
    const std::size_t after = at + 5;
    if (after >= sHTML.size()) return true;
    const unsigned char c = static_cast<unsigned char>(sHTML[after]);
    if (c == '>' || c == '/' || c <= ' ') break;
    from = at + 1;
  }
  const std::size_t gt = sHTML.find('>', at);
  // A body tag that never ends is no clean empty answer.
  if (gt == std::string_view::npos) return false;
  auto f = TStringTextSource::View(sHTML.substr(gt + 1));
  std::string text, tag;
  ReadToNextTag(*f, text, tag);
  return TagIs(tag, "/body");
}

std::string EncryptPwd(std::string_view password) {
  if (password.size() > kMaxProxyPassword)
    throw EConvertError(std::string("Пароль прокси-сервера слишком длинный: не более 256 символов."_cp));
  std::string buf(password);
  CryptString(buf, kPwdPassPhrase, true);
  return EncodeBase64(buf);
}

std::string DecryptPwd(std::string_view text) {
  std::string buf = DecodeBase64(text);
  // Not a text this program wrote.
  if (buf.size() > kMaxProxyPassword) return {};
  CryptString(buf, kPwdPassPhrase, false);
  return buf;
}

std::unique_ptr<TParserDictionary> LoadSmileTable(const std::string& fileName) {
  auto dict = std::make_unique<TParserDictionary>(false);
  if (!files::FileExists(fileName)) return dict;
  try {
    TFileTextSource f(fileName);
    std::string skip;
    for (const char* t : {"<HTML>", "<BODY>", "<TABLE>"}) {
      skip.clear();
      if (!ReadToTag(f, t, skip, false)) {
        dict->Sort();
        return dict;
      }
    }
    for (;;) {
      skip.clear();
      if (!ReadToTag(f, "<TR align=middle>", skip, false)) break;
      std::string code, cell;
      if (!ReadToTag(f, "<TD>", skip, false) || !ReadToTag(f, "</TD>", code, false)) break;
      if (!ReadToTag(f, "<TD>", skip, false)) break;
      // The picture cell is read up to its first inner tag (the img tag), which stays in the text.
      if (!ReadToTag(f, "</TD>", cell, false)) {
        if (!ReadToTag(f, "</TD>", skip, true)) break;
      }
      std::size_t lead = 0;
      while (lead + 1 < code.size() &&
             (code[lead] == '\t' || code[lead] == '\n' || code[lead] == '\r' || code[lead] == ' '))
        ++lead;
      code.erase(0, lead);
      std::string name;
      const std::size_t src = cell.find("src=");
      if (src != std::string::npos) {
        const std::size_t start = src + 5;  // past the quotation mark
        if (start < cell.size()) {
          const std::size_t end = cell.find('"', start);
          name = cell.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
      }
      // An empty code can never be typed.
      if (!code.empty()) dict->AddItem(code, name);
      if (!ReadToTag(f, "</TR>", skip, true)) break;
    }
  } catch (...) {
    // What was read before the damage stays.
  }
  dict->Sort();
  return dict;
}

// ---------------------------------------------------------------- creation

TJOXProvider::TJOXProvider() {
  FUpdateInterval = 180000;
  CreateDataFolders();
  RemoveStaleTempFiles();
  fPersonalSettings = std::make_unique<TPersonalSettings>();
  try {
    LoadParameters();
  } catch (...) {
    // The defaults stay.
  }
  HandOverConfigKey();
  try {
    const std::string name = GetForumListFileName();
    std::string reply;
    if (files::FileExists(name) && TryReadFileBytes(name, reply)) ParseForumList(reply);
  } catch (...) {
    // A damaged cache is asked for again.
  }
  fOnListResult = nullptr;
  AuthStr.clear();
  ParseSmileList();

  fReplyEditorHeight = 185;
  fRenewFilter = std::make_unique<TNewsFilter>();
  try {
    fRenewFilter->Load();
  } catch (...) {
  }
  fMainHttp = std::make_unique<THTTPTool>();
  fMainHttp->OnRequestCompleted = [this](THTTPTool*, TStream* strm) { GetForumListResult(strm); };
  fMainHttp->OnRequestError = [this](THTTPTool*, int code) { OnForumListError(code); };
  fUserList = std::make_unique<TUserList>();
  fUserList->SetUpdateInterval(iUpdateInterval);
  try {
    fUserList->Load();
  } catch (...) {
  }
  fPostedList = std::make_unique<TPostedThreadList>();

  CheckUpdateTimer.Start(kCheckUpdateInterval, [this] { CheckUpdateTimerTimer(); });
  LoadProfilesTimer.Start(kLoadProfilesInterval, [this] { fUserList->DoRequestUser(); });
}

TJOXProvider::~TJOXProvider() {
  *fAlive = false;
  CheckUpdateTimer.Stop();
  LoadProfilesTimer.Stop();
  // The cleaner reads the news filter: it ends before the filter goes.
  fCleaner.reset();
  fMainHttp.reset();
  if (_gSmileDict == fSmileDict.get()) _gSmileDict = nullptr;

  if (fRenewFilter) {
    try {
      fRenewFilter->Save();
    } catch (const std::exception& e) {
      ReportSaveFailure(TNewsFilter::FilterFileName(), e.what());
    } catch (...) {
    }
    fRenewFilter.reset();
  }
  // Each thread data source saves its thread file as it goes.
  while (!fThreads.empty()) fThreads.extract(fThreads.begin()).mapped().reset();
  while (!fForums.empty()) fForums.extract(fForums.begin()).mapped().reset();
  fSmileDict.reset();
  if (fUserList) {
    try {
      fUserList->Save();
    } catch (const std::exception& e) {
      ReportSaveFailure(TUserList::UserListFileName(), e.what());
    } catch (...) {
    }
    fUserList.reset();
  }
  fPersonalSettings.reset();
  fPostedList.reset();
}

void TJOXProvider::CreateDataFolders() {
  for (const char* dir : DataDirs) {
    try {
      const std::string path = ExpandPathBase(dir);
      if (!files::DirectoryExists(path)) files::ForceDirectories(path);
    } catch (...) {
    }
  }
}

namespace {

// "<name>.tmpXXXXXX": the temporary file an atomic save writes before renaming it over
// <name> (six letters or digits, as mkstemp makes them).
bool IsOwnTempName(std::string_view name) {
  constexpr std::string_view kTmp = ".tmp";
  if (name.size() <= kTmp.size() + 6) return false;
  const std::string_view tail = name.substr(name.size() - 6);
  if (name.substr(name.size() - 6 - kTmp.size(), kTmp.size()) != kTmp) return false;
  return std::all_of(tail.begin(), tail.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// The folders the program saves into besides DataDirs, relative to the program folder; "#"
// stands for a member's id (a home folder) and "th#" for a thread's folder.
constexpr const char* kSavedFolders[] = {"", "th#", "data\\pm\\guest", "imgCache\\th#", "#", "#\\th#", "#\\data\\pm"};

bool MatchesFolder(std::string_view pattern, std::string_view name) {
  if (pattern == "#") return files::IsSafeId(name);
  if (pattern == "th#") return name.size() > 2 && name.compare(0, 2, "th") == 0 && files::IsSafeId(name.substr(2));
  return pattern == name;  // the spelling the program creates it with
}

// A temporary file untouched this long is a leftover: a save still writing it (perhaps by
// another instance sharing the program folder) has written to it more recently.
constexpr auto kTempFileLeftAfter = std::chrono::minutes(5);

bool IsLeftOver(const std::string& path) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(NativePath(path), ec);
  return !ec && std::filesystem::file_time_type::clock::now() - written >= kTempFileLeftAfter;
}

// Removes the temporary files left over in the folders under dir (ending in '/') that the
// pattern's components, from `from` on, name.
void RemoveTempFilesUnder(const std::string& dir, const std::vector<std::string_view>& parts, std::size_t from) {
  if (from == parts.size()) {
    for (const auto& e : files::ListDir(dir)) {
      if (e.isDir || !IsOwnTempName(e.name) || !IsLeftOver(dir + e.name)) continue;
      try {
        files::DeleteFile(dir + e.name);
      } catch (...) {
      }
    }
    return;
  }
  for (const auto& e : files::ListDir(dir))
    if (e.isDir && MatchesFolder(parts[from], e.name)) RemoveTempFilesUnder(dir + e.name + "/", parts, from + 1);
}

void RemoveTempFilesIn(std::string_view pattern) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0; at < pattern.size();) {
    const std::size_t end = std::min(pattern.find('\\', at), pattern.size());
    parts.push_back(pattern.substr(at, end - at));
    at = end + 1;
  }
  RemoveTempFilesUnder(files::ProgramDir(), parts, 0);
}

}  // namespace

void TJOXProvider::RemoveStaleTempFiles() {
  // Only the folders this program saves into.
  for (const char* dir : DataDirs) RemoveTempFilesIn(dir);
  for (const char* dir : kSavedFolders) RemoveTempFilesIn(dir);
}

std::string TJOXProvider::GetForumListFileName() { return ExpandPathBase("Data\\ForumList.txt"); }

std::string TJOXProvider::GetCustomDictName() { return ExpandPathBase("Custom.dic"); }

std::string TJOXProvider::IniFileName() const { return GetConfigFileName(); }

void TJOXProvider::CheckUpdateTimerTimer() { UpdateSessionCache(kCheckUpdateInterval); }

// ---------------------------------------------------------------- configuration

void TJOXProvider::LoadParameters() {
  TIniFile ini(IniFileName());
  LastUpdateTime = ini.ReadString(SectionSession, "BlueTime", "");
  fStoredUpdateTime = LastUpdateTime;
  fUpdateTimeHeld = false;
  fNeedAutoupdate = ini.ReadBool(SectionSession, "AutoUpdate", true);
  FUpdateInterval =
      static_cast<uint32_t>(ini.ReadInteger(SectionSession, "NewsUpdateInterval", static_cast<int>(FUpdateInterval)));
  _GlobalProxy.sProxyURL = ini.ReadString(SectionConnection, "ProxyServer", "");
  _GlobalProxy.iProxyPort = ini.ReadInteger(SectionConnection, "ProxyPort", 0);
  _GlobalProxy.sProxyUser = ini.ReadString(SectionConnection, "ProxyUser", "");
  _GlobalProxy.sProxyPassword = DecryptPwd(ini.ReadString(SectionConnection, "ProxyPwd", ""));
  LoadImages = ini.ReadBool(SectionSession, "LoadImages", true);
  LoadAvatar = ini.ReadBool(SectionSession, "LoadAvatar", true);
  _gResizeAvatar = ini.ReadBool(SectionSession, "ResizeAvatar", true);
  _gShowAvatar = ini.ReadBool(SectionSession, "ShowAvatar", true);
  _gWorkOffline = ini.ReadBool(SectionSession, "WorkOffline", false);
  _gMoveToTray = ini.ReadBool(SectionSession, "MoveToTray", true);
  _gCheckSpellingOnSend = ini.ReadBool(SectionSession, "CheckSpellingOnSend", _gCheckSpellingOnSend);
  iUpdateInterval = ini.ReadInteger(SectionSession, "UpdateInterval", 2);
  bNeedRestoreThreads = ini.ReadBool(SectionSession, "RestoreThreads", false);
  bNeedRestoreForums = ini.ReadBool(SectionSession, "RestoreForums", false);
  nCachePeriod = ini.ReadInteger(SectionSession, "CacheInterval", nCachePeriod);
  bClearCache = ini.ReadBool(SectionSession, "NeedClearCache", bClearCache);
  nMessagesOnPage = ini.ReadInteger(SectionSession, "MessagesOnPage", 50);
  mainUrls.Load(ini);
  arcUrls.Load(ini);
  ApplicationTitle = ini.ReadString(SectionSession, "AppTitle", ApplicationTitle);
  if (fUserList) fUserList->SetUpdateInterval(iUpdateInterval);
  // Before the main window starts its private-message timer from them.
  LoadPMSettings();
}

void TJOXProvider::SaveParameters() {
  // Refused before anything is written, so that the file is never left half saved.
  const std::string pwd = EncryptPwd(_GlobalProxy.sProxyPassword);
  TIniFile ini(IniFileName());
  // A held time stamp must not pass the news it came with.
  const std::string blueTime = fUpdateTimeHeld ? fStoredUpdateTime : LastUpdateTime;
  ini.WriteString(SectionSession, "BlueTime", blueTime);
  fStoredUpdateTime = blueTime;
  ini.WriteInteger(SectionSession, "NewsUpdateInterval", static_cast<int>(FUpdateInterval));
  ini.WriteString(SectionConnection, "ProxyServer", _GlobalProxy.sProxyURL);
  ini.WriteInteger(SectionConnection, "ProxyPort", _GlobalProxy.iProxyPort);
  ini.WriteString(SectionConnection, "ProxyUser", _GlobalProxy.sProxyUser);
  ini.WriteString(SectionConnection, "ProxyPwd", pwd);
  ini.WriteBool(SectionSession, "LoadImages", LoadImages);
  ini.WriteBool(SectionSession, "LoadAvatar", LoadAvatar);
  ini.WriteBool(SectionSession, "ResizeAvatar", _gResizeAvatar);
  ini.WriteBool(SectionSession, "ShowAvatar", _gShowAvatar);
  ini.WriteBool(SectionSession, "MoveToTray", _gMoveToTray);
  ini.WriteBool(SectionSession, "WorkOffline", _gWorkOffline);
  ini.WriteInteger(SectionSession, "UpdateInterval", iUpdateInterval);
  ini.WriteBool(SectionSession, "RestoreThreads", bNeedRestoreThreads);
  ini.WriteBool(SectionSession, "RestoreForums", bNeedRestoreForums);
  ini.WriteInteger(SectionSession, "CacheInterval", nCachePeriod);
  ini.WriteBool(SectionSession, "NeedClearCache", bClearCache);
  ini.WriteInteger(SectionSession, "MessagesOnPage", nMessagesOnPage);
  ini.WriteBool(SectionSession, "AutoUpdate", fNeedAutoupdate);
  ini.WriteBool(SectionSession, "CheckSpellingOnSend", _gCheckSpellingOnSend);
  mainUrls.Save(ini);
  arcUrls.Save(ini);
}

void TJOXProvider::UpdateURLList(const std::string& sFile) {
  TIniFile ini(sFile);
  mainUrls.Load(ini);
  arcUrls.Load(ini);
  SaveParameters();
}

bool TJOXProvider::WorkOffline() const { return _gWorkOffline; }

void TJOXProvider::SetWorkOffline(bool value) {
  if (_gWorkOffline == value) return;
  _gWorkOffline = value;
  SaveParameters();
}

void TJOXProvider::SetNeedAutoupdate(bool value) {
  fNeedAutoupdate = value;
  SaveParameters();
}

bool TJOXProvider::OpenNewsOnStart() const {
  return TIniFile(IniFileName()).ReadBool(SectionSession, "OpenNewsWindow", false);
}

void TJOXProvider::SetOpenNewsOnStart(bool value) {
  TIniFile(IniFileName()).WriteBool(SectionSession, "OpenNewsWindow", value);
}

bool TJOXProvider::OpenForumListOnStart() const {
  return TIniFile(IniFileName()).ReadBool(SectionSession, "OpenForumListWindow", false);
}

void TJOXProvider::SetOpenForumListOnStart(bool value) {
  TIniFile(IniFileName()).WriteBool(SectionSession, "OpenForumListWindow", value);
}

int TJOXProvider::ReplyEditorHeight() {
  fReplyEditorHeight = TIniFile(IniFileName()).ReadInteger(SectionSession, "ReplyEditorHeight", 185);
  return fReplyEditorHeight;
}

void TJOXProvider::SetReplyEditorHeight(int value) {
  if (value == fReplyEditorHeight) return;
  fReplyEditorHeight = value;
  TIniFile(IniFileName()).WriteInteger(SectionSession, "ReplyEditorHeight", value);
}

bool TJOXProvider::ShowReplyEditor() const {
  return TIniFile(IniFileName()).ReadBool(SectionSession, "ReplyEditorVisible", true);
}

void TJOXProvider::SetShowReplyEditor(bool value) {
  TIniFile(IniFileName()).WriteBool(SectionSession, "ReplyEditorVisible", value);
}

// ---------------------------------------------------------------- login

void TJOXProvider::SaveLogin(const std::string& sName, const std::string& sAuth) {
  // The file keeps one line per value: each CR and LF is kept as '|'.
  std::string auth = sAuth;
  for (char& c : auth)
    if (c == '\r' || c == '\n') c = '|';
  std::string name = sName;
  for (char& c : name)
    if (c == '\r' || c == '\n') c = ' ';
  TIniFile ini(IniFileName());
  // A key that cannot reach its owner now goes to nobody rather than to the member whose login
  // would stand beside it from now on. A removal that fails keeps his login from being remembered.
  if (!HandOverConfigKey() && MemberIdOf(StoredLogin(ini)) != MemberIdOf(sAuth))
    while (ini.ValueExists(kLastUser, "auth_key")) ini.DeleteKey(kLastUser, "auth_key");
  ini.WriteString(kLastUser, "UserNick", name);
  ini.WriteString(kLastUser, "AuthStr", auth);
}

void TJOXProvider::RestoreLastUser(std::string& sName, std::string& sAuth) {
  TIniFile ini(IniFileName());
  sName = ini.ReadString(kLastUser, "UserNick", "");
  sAuth = StoredLogin(ini);
  CustomDictName = GetCustomDictName();
}

// ---------------------------------------------------------------- forum list

TForumList TJOXProvider::ParseForumList(std::string_view reply) {
  std::vector<TForumData> forums = jox::ParseListOfForums(reply);
  TForumList list;
  list.reserve(forums.size());
  for (auto& f : forums) {
    TForumDataSource* ds = GetForumDataSource(f.forumID(), true);
    ds->Data().SetForumName(f.forumName());
    list.push_back(&ds->Data());
  }
  return list;
}

void TJOXProvider::GetListOfForums(TListResultEvent listener, TErrorEvent errorHandler) {
  if (fMainHttp->IsBusy()) throw EAbort(std::string("Сервер занят."_cp));
  fOnListResult = std::move(listener);
  fOnErrorhandler = std::move(errorHandler);
  const std::string name = GetForumListFileName();
  if (files::FileExists(name) && (!bFirstOpen || _gWorkOffline)) {
    TForumList list = ParseForumList(ReadFileBytes(name));
    bFirstOpen = false;
    if (fOnListResult) {
      TListResultEvent h = fOnListResult;
      h(this, list);
    }
    return;
  }
  // Pending window messages run on their own here: requests complete through the main loop.
  fForumListReply = std::make_unique<TMemoryStream>();
  fMainHttp->Get(jox::ForumListQuery(GetUrlSet(false)), fForumListReply.get());
}

void TJOXProvider::GetForumListResult(TStream*) {
  std::string reply;
  if (fForumListReply) reply = std::move(fForumListReply->Data());
  fForumListReply.reset();
  try {
    TForumList list = ParseForumList(reply);
    if (fOnListResult) {
      TListResultEvent h = fOnListResult;
      h(this, list);
    }
    bFirstOpen = false;
  } catch (...) {
    if (fOnErrorhandler) {
      TErrorEvent h = fOnErrorhandler;
      h(this, -1);
    }
    return;
  }
  // Only a list that parsed is kept. Written whole or not at all: a failed write keeps the
  // last good list, and the list already delivered is not reported as an error.
  try {
    const std::string name = GetForumListFileName();
    ForcePath(name);
    WriteFileBytes(name, reply);
  } catch (...) {
  }
}

void TJOXProvider::OnForumListError(int code) {
  fForumListReply.reset();
  if (fOnErrorhandler) {
    TErrorEvent h = fOnErrorhandler;
    h(this, code);
  }
}

// ---------------------------------------------------------------- news

bool TJOXProvider::PerformUpdate(TRenewList* UpdateForums, THTTPTool* http, TErrorEvent ErrorHandler) {
  if (!UpdateForums || !http) return true;
  fOnUpdateError = std::move(ErrorHandler);
  fUpdateList = UpdateForums;
  fUpdateList->clear();
  // A time stamp from the future (a clock put back) would hide every news item until then.
  if (!LastUpdateTime.empty() && StrTimeStampToDateTime(LastUpdateTime) > Now()) LastUpdateTime.clear();

  // The reply stream lives with the handler: the news window's client may outlive this provider.
  auto reply = std::make_shared<TMemoryStream>();
  std::weak_ptr<bool> alive = fAlive;
  http->OnRequestCompleted = [this, reply, alive](THTTPTool*, TStream*) {
    auto keep = reply;
    if (!alive.expired()) OnUpdateDataRecieved(*keep);
  };
  http->OnRequestError = [this, alive](THTTPTool*, int code) {
    if (!alive.expired()) OnUpdateError(code);
  };
  http->Get(jox::NewsQuery(GetUrlSet(false), LastUpdateTime), reply.get());
  return true;
}

void TJOXProvider::OnUpdateDataRecieved(TMemoryStream& reply) {
  // An error page is not "nothing new": the news window hears of the failure, and the time
  // stamp stays for the next query.
  if (!jox::IsReplyOf(jox::TReplyKind::News, reply.Data())) {
    reply.Clear();
    return OnUpdateError(ERROR_BAD_REPLY);
  }
  TRenewList* list = fUpdateList;
  fUpdateList = nullptr;
  try {
    jox::TUpdateResult r =
        jox::ParseUpdateResult(reply.Data(), [this](std::string_view id) { return GetForumName(id); });
    if (list)
      for (auto& item : r.items) list->push_back(std::move(item));
    if (r.hasBlueTime) {
      LastUpdateTime = r.blueTime;
      fUpdateTimeHeld = true;
    }
  } catch (...) {
    // What was read before the damage is delivered.
  }
  reply.Clear();
  if (OnUpdateRecieved) {
    TUpdateEvent h = OnUpdateRecieved;
    h(this, list);
  }
}

void TJOXProvider::SaveUpdateTime() {
  if (!fUpdateTimeHeld) return;
  TIniFile(IniFileName()).WriteString(SectionSession, "BlueTime", LastUpdateTime);
  fStoredUpdateTime = LastUpdateTime;
  fUpdateTimeHeld = false;
}

void TJOXProvider::OnUpdateError(int code) {
  fUpdateList = nullptr;
  if (fOnUpdateError) {
    TErrorEvent h = fOnUpdateError;
    h(this, code);
  }
}

// ---------------------------------------------------------------- data sources

TThreadDataSource* TJOXProvider::GetThreadDataSource(const std::string& sThreadId) {
  auto it = fThreads.find(sThreadId);
  if (it != fThreads.end()) return it->second.get();
  {
    // Before its file is read: the cleaner deletes it before this or not at all.
    std::lock_guard<std::mutex> lock(fOpenLock);
    fOpenIds.insert(sThreadId);
  }
  auto ds = std::make_unique<TThreadDataSource>(sThreadId, this);
  TThreadDataSource* p = ds.get();
  fThreads.emplace(sThreadId, std::move(ds));
  try {
    p->LoadThread();
  } catch (...) {
    // An unreadable cache file is skipped: the thread is fetched again.
  }
  return p;
}

std::unique_ptr<TThreadData> TJOXProvider::GetThreadData(const std::string& sThreadId) {
  TThreadDataSource* ds = GetThreadDataSource(sThreadId);
  std::unique_ptr<TThreadData> d = ds->GetThreadData();
  d->SetDescription(ds->Description());
  return d;
}

std::vector<std::pair<std::string, TThreadDataSource*>> TJOXProvider::GetCachedTopics() const {
  std::vector<std::pair<std::string, TThreadDataSource*>> out;
  out.reserve(fThreads.size());
  for (const auto& [id, ds] : fThreads) out.emplace_back(id, ds.get());
  return out;
}

bool TJOXProvider::DeleteThread(const std::string& sId) {
  // Only ids that name a file inside "data" are taken.
  if (!files::IsSafeId(sId)) return false;
  TThreadDataSource* ds = GetThreadDataSource(sId);
  if (ds->OnPostLoaded) return false;
  ds->CleanImgCache();
  ds->ResetLoaded(-1);  // no posts left: nothing is saved when it is freed
  std::unique_ptr<TThreadDataSource> owned;
  auto it = fThreads.find(sId);
  if (it != fThreads.end()) {
    owned = std::move(it->second);
    fThreads.erase(it);
  }
  const std::string file = ds->ThreadStorageName();
  if (!file.empty() && files::IsInside(file, ExpandPathBase("data")) && files::FileExists(file))
    files::DeleteFile(file);
  owned.reset();
  std::lock_guard<std::mutex> lock(fOpenLock);
  fOpenIds.erase(sId);
  return true;
}

TForumDataSource* TJOXProvider::GetForumDataSource(const std::string& sID, bool bCreate) {
  auto it = fForums.find(sID);
  if (it != fForums.end()) return it->second.get();
  if (!bCreate) return nullptr;
  auto ds = std::make_unique<TForumDataSource>(sID, this);
  TForumDataSource* p = ds.get();
  fForums.emplace(sID, std::move(ds));
  return p;
}

void TJOXProvider::GetListOfThreadsEx(const std::string& sForumID, HWND form) {
  GetForumDataSource(sForumID, true)->GetListOfThreads(form);
}

std::string TJOXProvider::GetForumName(std::string_view sID) const {
  auto it = fForums.find(sID);
  return it == fForums.end() ? std::string() : it->second->Data().forumName();
}

void TJOXProvider::MakeForumFavourite(const std::string& sID) {
  fRenewFilter->SetFavourForum(sID, !fRenewFilter->FavourForum(sID));
  fRenewFilter->SaveFavourForums();
}

// ---------------------------------------------------------------- user

void TJOXProvider::ParseSmileList() {
  std::unique_ptr<TParserDictionary> dict;
  try {
    dict = LoadSmileTable(ExpandPathBase("data\\smile.htm"));
  } catch (...) {
    dict = std::make_unique<TParserDictionary>(false);
  }
  fSmileDict = std::move(dict);
  _gSmileDict = fSmileDict.get();
}

void TJOXProvider::InitUser(const std::string& userId) {
  // The id comes from the login cookie and names a folder: anything but digits keeps the
  // program folder, as while no user is known.
  const std::string home = HomeOf(userId);
  if (!files::DirectoryExists(home)) files::ForceDirectories(home);
  SetHomeDir(home);
  // Tried again for its owner when it could not reach him at the start.
  HandOverConfigKey();
  LoadPersonalSettings(home);
  // Of the private messages an earlier build kept in the program folder, a member without
  // folders of his own takes those that are his.
  TakeOverProgramPMFiles(userId, _UserNick);
  if (KillGlobalPMManagerHook) KillGlobalPMManagerHook();
  // A key is a member's own: one who has none posts without one until he sets it.
  auth_key = fPersonalSettings->AuthKey();
  CustomDictName = GetCustomDictName();
}

bool TJOXProvider::HandOverConfigKey() {
  try {
    TIniFile ini(IniFileName());
    if (!ini.ValueExists(kLastUser, "auth_key")) return true;
    const std::string key = ini.ReadString(kLastUser, "auth_key", "");
    const std::string auth = StoredLogin(ini);
    if (!key.empty() && IsMemberLogin(auth)) {
      const std::string home = HomeOf(MemberIdOf(auth));
      if (fPersonalSettings->Folder() == home) {
        // His settings are loaded: a later save of theirs would write the empty key back.
        if (fPersonalSettings->AuthKey().empty()) {
          fPersonalSettings->SetAuthKey(key);
          auth_key = key;
        }
      } else {
        files::ForceDirectories(home);
        TPersonalSettings::OfferAuthKey(home, key);
      }
    }
    // Only once the owner holds it: a removal that fails still leaves the key his alone.
    while (ini.ValueExists(kLastUser, "auth_key")) ini.DeleteKey(kLastUser, "auth_key");
    return true;
  } catch (...) {
    return false;
  }
}

void TJOXProvider::LoadPersonalSettings(const std::string& sPath) {
  fPersonalSettings->LoadSettings(sPath);
  std::string dir = sPath;
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  fPostedList->Clear();
  fPostedList->LoadFromFile(dir + "PostedList.lst");
}

void TJOXProvider::AddPostedData(const std::string& sThreadId, const std::string& sThreadName,
                                 const std::string& sForumId, const std::string& sHome) {
  if (sHome.empty() || sHome == _gHomeDir()) {
    fPostedList->Add(sThreadId, sThreadName, Now(), sForumId);
    fPostedList->SaveToFile(ExpandHomeBase("PostedList.lst"));
    return;
  }
  TPostedThreadList other;
  other.LoadFromFile(sHome + "PostedList.lst");
  other.Add(sThreadId, sThreadName, Now(), sForumId);
  other.SaveToFile(sHome + "PostedList.lst");
}

bool TJOXProvider::IsThreadPosted(std::string_view sThreadId) const { return fPostedList->HasThread(sThreadId); }

void TJOXProvider::StartCleaning() {
  if (!bClearCache || fCleaner) return;
  fCleaner = std::make_unique<TCleanerThread>(
      fRenewFilter.get(), nCachePeriod,
      [this](const std::string& id, const std::function<void()>& remove) { return RunIfThreadClosed(id, remove); });
}

bool TJOXProvider::RunIfThreadClosed(const std::string& sThreadId, const std::function<void()>& remove) {
  std::lock_guard<std::mutex> lock(fOpenLock);
  if (fOpenIds.count(sThreadId)) return false;
  if (remove) remove();
  return true;
}
