#include "engine/UserList.h"

#include <algorithm>
#include <cmath>

#include "engine/FileUtil.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXProtocol.h"
#include "platform/Cp1251.h"
#include "platform/Files.h"
#include "platform/Messages.h"

namespace {

constexpr std::string_view kUserListSignature = "User List 1.3";
constexpr int32_t kUserListVersion = 3;
constexpr std::string_view kAvatarFolder = "profile\\avatar";
constexpr std::string_view kNoAvatar = "noavatar";

bool HasAvatarId(const TUserData& u) { return !u.AvatarID().empty() && u.AvatarID() != kNoAvatar; }
bool HasAvatarFile(const TUserData& u) { return !u.Avatar().empty() && u.Avatar() != kNoAvatar; }

std::string AvatarDir() { return ExpandPathBase(kAvatarFolder); }

// The full name of a stored avatar name, or empty when it would lie outside the avatar folder.
std::string AvatarPath(std::string_view relName) {
  std::string full = ExpandPathBase(relName);
  return files::IsInside(full, AvatarDir()) ? full : std::string();
}

// A stored avatar name as "profile\avatar\<file>": older files kept full paths, so anything
// before the folder goes. Empty when it names no plain file of that folder.
std::string CleanStoredAvatar(std::string s) {
  std::replace(s.begin(), s.end(), '/', '\\');
  std::size_t p = cp1251::findText(s, kAvatarFolder);
  if (p == std::string::npos) return {};
  std::string rest = s.substr(p + kAvatarFolder.size());
  if (rest.empty() || rest[0] != '\\') return {};
  rest.erase(0, 1);
  if (!files::IsSafeNameComponent(rest)) return {};
  return std::string(kAvatarFolder) + "\\" + rest;
}

bool Storable(std::string_view s) { return s.size() <= static_cast<std::size_t>(kMaxStoredString); }

}  // namespace

bool TUserList::TNickLess::operator()(std::string_view a, std::string_view b) const {
  return cp1251::compareText(a, b) < 0;
}

TUserList::TUserList() : fHttp(std::make_unique<THTTPTool>()), fLastUpdate(Now()) {
  fHttp->OnRequestCompleted = [this](THTTPTool*, TStream* strm) { OnCompleted(strm); };
  fHttp->OnRequestError = [this](THTTPTool*, int code) { OnInetError(code); };
}

TUserList::~TUserList() {
  fHttp.reset();  // first: no event may reach a half-destroyed list
  fQueue.clear();
  fReqItem = nullptr;
  fList.clear();
}

// ---- records ----

TUserData* TUserList::UserData(std::string_view sNick) const {
  auto it = fList.find(cp1251::lowerStr(sNick));
  return it == fList.end() ? nullptr : it->second.get();
}

TUserData* TUserList::AddUser(std::string_view sNick, std::unique_ptr<TUserData> user) {
  std::string key = cp1251::lowerStr(sNick);
  auto it = fList.find(key);
  if (it != fList.end()) return it->second.get();
  return fList.emplace(std::move(key), std::move(user)).first->second.get();
}

TUserData* TUserList::Queued(int i) const {
  if (i < 0 || i >= QueueCount()) return nullptr;
  return fQueue[static_cast<std::size_t>(i)];
}

bool TUserList::IsQueued(const TUserData* u) const {
  return std::find(fQueue.begin(), fQueue.end(), u) != fQueue.end();
}

TUserData* TUserList::RequestUser(std::string_view sNick, bool bUrgent) {
  TUserData* rec = UserData(sNick);
  if (!rec) rec = AddUser(sNick, std::make_unique<TUserData>(std::string(sNick)));
  if (_gWorkOffline) return rec;

  auto it = std::find(fQueue.begin(), fQueue.end(), rec);
  if (it != fQueue.end()) {
    // Already waiting: asking again never drops it; an urgent ask moves it to the head.
    if (bUrgent && it != fQueue.begin()) {
      fQueue.erase(it);
      fQueue.push_front(rec);
    }
    return rec;
  }
  if (rec == fReqItem) return rec;
  if (rec->AttemptCount() < MAX_ATTEMPTS) {
    rec->IncAttempt();
    if (bUrgent)
      fQueue.push_front(rec);
    else
      fQueue.push_back(rec);
  }
  return rec;
}

std::string TUserList::AvatarByName(std::string_view sNick) {
  TUserData* rec = UserData(sNick);
  if (!rec) {
    if (LoadAvatar) RequestUser(sNick, false);
    return {};
  }
  if (rec->PropCount() == 0) rec->LoadProfile();
  std::string result;
  if (HasAvatarFile(*rec)) result = AvatarPath(rec->Avatar());
  if (!(rec->IsValid() && rec->PropCount() > 0)) RequestUser(sNick, false);
  return result;
}

std::string TUserList::UserPostCount(std::string_view sNick) const {
  const TUserData* rec = UserData(sNick);
  std::string v = rec ? rec->PropValue("Total posts") : std::string();
  return v.empty() ? "-" : v;
}

std::string TUserList::UserStatus(std::string_view sNick) const {
  const TUserData* rec = UserData(sNick);
  if (!rec) return {};
  std::string group = rec->PropValue("User group");
  if (group == "Banned by Moderators") return group;
  return rec->PropValue("User title");
}

TSexEnum TUserList::UserSex(std::string_view sNick) const {
  const TUserData* rec = UserData(sNick);
  if (!rec) return seUndefined;
  std::string sex = cp1251::lowerStr(rec->PropValue("Sex"));
  if (sex == "male") return seMale;
  if (sex == "female") return seFemale;
  return seUndefined;
}

// ---- requests ----

void TUserList::DoRequestUser() {
  if (_gWorkOffline || fReqItem || fQueue.empty() || fHttp->IsBusy()) return;
  fReqItem = fQueue.front();
  fQueue.pop_front();
  fReqKind = rkProfile;
  fReply = std::make_unique<TMemoryStream>();
  try {
    fHttp->Get(jox::UserProfileQuery(GetUrlSet(false), fReqItem->NikName()), fReply.get());
  } catch (...) {
    EndRequest();
    throw;
  }
}

void TUserList::DownloadAvatar(TUserData& user) {
  fReqKind = rkAvatar;
  fReply = std::make_unique<TMemoryStream>();
  fHttp->Get(jox::AvatarQuery(GetUrlSet(false), user.AvatarID()), fReply.get(), rkPicture);
}

void TUserList::OnCompleted(TStream* strm) {
  std::string bytes;
  if (auto* m = dynamic_cast<TMemoryStream*>(strm)) bytes = m->Data();
  fReply.reset();
  if (!fReqItem) return;
  // Whatever fails, the request ends: the queue must not stall behind it.
  try {
    if (fReqKind == rkAvatar)
      OnAvatarRecieved(bytes);
    else
      OnUserDataRecieved(bytes);
  } catch (...) {
    EndRequest();
  }
}

void TUserList::OnUserDataRecieved(const std::string& reply) {
  TUserData* rec = fReqItem;
  // Parsed into a copy: a reply that fails leaves the record as it was.
  TUserData parsed = *rec;
  jox::ParseUserData(parsed, reply);
  *rec = std::move(parsed);
  rec->SetLastUpdated(Now());
  rec->SetIsValid(true);
  // An avatar the member removed is not shown any longer. The file stays: another member
  // may show the same picture.
  if (!HasAvatarId(*rec)) rec->SetAvatar(std::string());
  if (HasAvatarId(*rec) && LoadAvatar) {
    DownloadAvatar(*rec);  // the record stays in flight
    return;
  }
  ProfileLoaded(rec);
}

void TUserList::ProfileLoaded(TUserData* rec) {
  messages::SendMessage(messages::MainWindow(), CM_USERDATALOADED, 0, reinterpret_cast<LPARAM>(rec));
  rec->SaveProfile();
  rec->ResetAttempts();
  if (OnProfileLoaded) {
    TProfileLoadedEvent h = OnProfileLoaded;
    h(this, rec);
  }
  EndRequest();
}

std::string TUserList::MakeAvatarName(const TUserData& user) {
  std::string name;
  const std::string& id = user.AvatarID();
  // Named by the same test that makes the id the whole address, so one avatar fetched from
  // its own address is kept per member.
  if (jox::IsAvatarAddress(id)) {
    if (!files::IsSafeId(user.userID())) return {};
    name = "tmp_av_" + user.userID();
  } else {
    auto slash = id.find_last_of("/\\");
    name = slash == std::string::npos ? id : id.substr(slash + 1);
    if (!files::IsSafeNameComponent(name)) return {};
    name = RemoveInvalidSymbols(name);
  }
  return name;
}

void TUserList::OnAvatarRecieved(const std::string& image) {
  TUserData* rec = fReqItem;
  // An error page is no picture: the profile that arrived still counts, the old avatar stays.
  if (!jox::IsReplyOf(jox::TReplyKind::Picture, image)) {
    ProfileLoaded(rec);
    return;
  }
  const std::string name = MakeAvatarName(*rec);
  const std::string rel = std::string(kAvatarFolder) + "\\" + name;
  const std::string path = name.empty() ? std::string() : AvatarPath(rel);
  if (!path.empty()) {
    if (HasAvatarFile(*rec)) {
      const std::string old = AvatarPath(rec->Avatar());
      if (!old.empty() && files::FileExists(old)) files::DeleteFile(old);
    }
    ForcePath(path);
    WriteFileBytes(path, image);
    rec->SetAvatar(rel);
  }
  rec->SetIsValid(true);
  ProfileLoaded(rec);
}

void TUserList::OnInetError(int) {
  fReply.reset();
  // The avatar failed, the profile did arrive: it is kept and announced without a new picture.
  if (fReqItem && fReqKind == rkAvatar) {
    try {
      ProfileLoaded(fReqItem);
    } catch (...) {
      EndRequest();  // the queue must not stall behind it
    }
    return;
  }
  if (fReqItem && fReqItem->AttemptCount() < MAX_ATTEMPTS) {
    fReqItem->IncAttempt();
    fQueue.push_back(fReqItem);
  }
  EndRequest();
}

// ---- index file ----

std::string TUserList::UserListFileName() { return ExpandPathBase("data\\UserList.dat"); }

void TUserList::SaveToStream(TStream& strm) const {
  WriteString(strm, kUserListSignature);
  WriteInteger(strm, kUserListVersion);
  for (const auto& [key, u] : fList) {
    // A field too long to read back would end the load there: such users are left out.
    if (!Storable(u->NikName()) || !Storable(u->userID()) || !Storable(u->AvatarID()) || !Storable(u->Avatar()) ||
        !Storable(u->RegistrationDate()))
      continue;
    WriteString(strm, u->NikName());
    WriteString(strm, u->userID());
    WriteString(strm, u->AvatarID());
    if (!u->AvatarID().empty()) WriteString(strm, u->Avatar());
    WriteDateTime(strm, u->LastUpdated());
    WriteString(strm, u->RegistrationDate());
  }
}

void TUserList::LoadFromStream(TStream& strm) {
  int32_t version = 1;
  std::string sig;
  if (ReadString(strm, sig) && sig == kUserListSignature) {
    if (!ReadInteger(strm, version)) return;
  } else {
    strm.SetPosition(0);  // a file of the first version holds records only
    version = 1;
  }
  const TDateTime now = Now();
  for (;;) {
    std::string nick, userId, avatarId, avatar, regDate;
    TDateTime lastUpdated = 0;
    if (!ReadString(strm, nick) || !ReadString(strm, userId) || !ReadString(strm, avatarId)) return;
    if (!avatarId.empty() && !ReadString(strm, avatar)) return;
    if (version >= 2 && !ReadDateTime(strm, lastUpdated)) return;
    if (version >= 3 && !ReadString(strm, regDate)) return;

    auto u = std::make_unique<TUserData>(nick);
    u->SetUserID(std::move(userId));
    u->SetAvatarID(std::move(avatarId));
    u->SetAvatar(avatar == kNoAvatar ? avatar : CleanStoredAvatar(avatar));
    u->SetLastUpdated(lastUpdated);
    u->SetRegistrationDate(std::move(regDate));
    const double age = std::trunc(now - lastUpdated);
    u->SetIsValid(!(age > fUpdateInterval));
    // An avatar whose file is gone: the user is asked for again when next shown.
    if (HasAvatarId(*u) && (!HasAvatarFile(*u) || !files::FileExists(ExpandPathBase(u->Avatar())))) continue;
    AddUser(nick, std::move(u));
  }
}

void TUserList::Load() {
  try {
    const std::string name = UserListFileName();
    if (!files::FileExists(name)) return;
    TFileStream f(name);
    LoadFromStream(f);
  } catch (...) {
  }
}

void TUserList::Save() const {
  const std::string name = UserListFileName();
  ForcePath(name);
  TAtomicFileStream f(name);
  SaveToStream(f);
  f.Commit();
}
