/*
 * Holds the news filter: four keyed lists of TFilterItem (favourite and ignored threads and
 * users), a plain set of favourite forum ids, their setters and lookups, the accept decision for
 * each news item, and their storage. User keys are lower-cased on entry and lookup; thread ids
 * stay as given; every list compares through TCaseLess. Save writes the four item lists to the
 * filter file as a signature, a version and four counted lists in a fixed order, then the forum
 * ids to the configuration file. Load empties everything before reading both places back.
 */
#include "engine/NewsFilter.h"

#include "engine/JOXGlobals.h"
#include "platform/Cp1251.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Rtl.h"

namespace {

constexpr std::string_view kFilterSignature = "JOX Filter";
constexpr int32_t kFilterVersion = 1;

std::string Lower(std::string_view s) { return cp1251::lowerStr(s); }

bool Contains(const TNewsFilter::TItemList& list, std::string_view key) { return list.find(key) != list.end(); }

// The first item for a key is kept: a duplicate leaves the existing item and its last-access time
// untouched.
void Put(TNewsFilter::TItemList& list, std::string key) {
  if (list.find(key) != list.end()) return;
  auto item = std::make_unique<TFilterItem>(key);
  list.emplace(std::move(key), std::move(item));
}

void Remove(TNewsFilter::TItemList& list, std::string_view key) {
  auto it = list.find(key);
  if (it != list.end()) list.erase(it);
}

std::vector<std::string> Keys(const TNewsFilter::TItemList& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& [k, item] : list) out.push_back(k);
  return out;
}

// A list of the file: a count, then key and last access per item. False at the first read
// that fails (a count that cannot be right counts as one): the caller stops there.
bool ReadList(TStream& strm, TNewsFilter::TItemList& list, bool lowerKeys) {
  int32_t count;
  if (!ReadInteger(strm, count) || count < 0) return false;
  for (int32_t i = 0; i < count; ++i) {
    std::string key;
    TDateTime t;
    if (!ReadString(strm, key) || !ReadDateTime(strm, t)) return false;
    // Lowering here gives sKey the same form the user setters store, whatever case the file held.
    if (lowerKeys) key = Lower(key);
    // A key already present (compared without regard to case) is dropped after its bytes are read,
    // so the stream stays in step.
    if (list.find(key) != list.end()) continue;
    auto item = std::make_unique<TFilterItem>(key);
    item->tLastAccess = t;
    list.emplace(std::move(key), std::move(item));
  }
  return true;
}

void WriteList(TStream& strm, const TNewsFilter::TItemList& list) {
  // A key too long to read back would cost every item after it: such keys are left out.
  int32_t count = 0;
  // The count written must equal the items written below, so both loops apply the same length
  // test.
  for (const auto& [k, item] : list)
    if (item->sKey.size() <= static_cast<std::size_t>(kMaxStoredString)) ++count;
  WriteInteger(strm, count);
  for (const auto& [k, item] : list) {
    if (item->sKey.size() > static_cast<std::size_t>(kMaxStoredString)) continue;
    WriteString(strm, item->sKey);
    WriteDateTime(strm, item->tLastAccess);
  }
}

}  // namespace

TFilterItem::TFilterItem(std::string key) : sKey(std::move(key)), tLastAccess(Now()) {}

// Keys that differ only in case compare equal, so each list keeps just one of them.
bool TCaseLess::operator()(std::string_view a, std::string_view b) const { return cp1251::compareText(a, b) < 0; }

// ---- properties ----

bool TNewsFilter::FavourThread(std::string_view sId) const {
  std::lock_guard<std::mutex> lock(fLock);
  return Contains(fFavourThreads, sId);
}

// Setting true takes the id out of the ignored list first, so this setter never leaves a thread in
// both lists.
void TNewsFilter::SetFavourThread(std::string_view sId, bool value) {
  std::lock_guard<std::mutex> lock(fLock);
  if (value) {
    Remove(fIgnoreThreads, sId);
    Put(fFavourThreads, std::string(sId));
  } else {
    Remove(fFavourThreads, sId);
  }
}

// The nick is lowered before lookup to match the keys stored by SetFavourUser and ReadList.
bool TNewsFilter::FavourUser(std::string_view sNick) const { return Contains(fFavourUsers, Lower(sNick)); }

void TNewsFilter::SetFavourUser(std::string_view sNick, bool value) {
  std::string key = Lower(sNick);
  if (value) {
    Remove(fIgnoreUsers, key);
    Put(fFavourUsers, key);
  } else {
    Remove(fFavourUsers, key);
  }
}

bool TNewsFilter::IgnoreThread(std::string_view sId) const { return Contains(fIgnoreThreads, sId); }

// Only the favourite-thread removal takes the lock, since that list alone is read from the
// cleaner's thread.
void TNewsFilter::SetIgnoreThread(std::string_view sId, bool value) {
  if (value) {
    {
      std::lock_guard<std::mutex> lock(fLock);
      Remove(fFavourThreads, sId);
    }
    Put(fIgnoreThreads, std::string(sId));
  } else {
    Remove(fIgnoreThreads, sId);
  }
}

bool TNewsFilter::IgnoreUser(std::string_view sNick) const { return Contains(fIgnoreUsers, Lower(sNick)); }

void TNewsFilter::SetIgnoreUser(std::string_view sNick, bool value) {
  std::string key = Lower(sNick);
  if (value) {
    Remove(fFavourUsers, key);
    Put(fIgnoreUsers, key);
  } else {
    Remove(fIgnoreUsers, key);
  }
}

bool TNewsFilter::FavourForum(std::string_view sId) const { return fFavourForums.find(sId) != fFavourForums.end(); }

// Forum ids carry no last-access time, and emplace leaves the set unchanged for an id already
// present.
void TNewsFilter::SetFavourForum(std::string_view sId, bool value) {
  if (value) {
    fFavourForums.emplace(sId);
  } else {
    auto it = fFavourForums.find(sId);
    if (it != fFavourForums.end()) fFavourForums.erase(it);
  }
}

// The lock is released before Save because SaveToStream takes the same std::mutex, which is not
// recursive.
void TNewsFilter::ClearFavourThreads() {
  {
    std::lock_guard<std::mutex> lock(fLock);
    fFavourThreads.clear();
  }
  Save();
}

void TNewsFilter::ClearFavourUsers() {
  fFavourUsers.clear();
  Save();
}

void TNewsFilter::ClearIgnoreThreads() {
  fIgnoreThreads.clear();
  Save();
}

void TNewsFilter::ClearIgnoreUsers() {
  fIgnoreUsers.clear();
  Save();
}

bool TNewsFilter::IsEmpty() const {
  std::lock_guard<std::mutex> lock(fLock);
  return fFavourThreads.empty() && fFavourUsers.empty() && fFavourForums.empty() && fIgnoreThreads.empty() &&
         fIgnoreUsers.empty();
}

std::vector<std::string> TNewsFilter::FavourThreadKeys() const {
  std::lock_guard<std::mutex> lock(fLock);
  return Keys(fFavourThreads);
}
std::vector<std::string> TNewsFilter::FavourUserKeys() const { return Keys(fFavourUsers); }
std::vector<std::string> TNewsFilter::IgnoreThreadKeys() const { return Keys(fIgnoreThreads); }
std::vector<std::string> TNewsFilter::IgnoreUserKeys() const { return Keys(fIgnoreUsers); }
std::vector<std::string> TNewsFilter::FavourForumKeys() const { return {fFavourForums.begin(), fFavourForums.end()}; }

const TFilterItem* TNewsFilter::FavourThreadItem(std::string_view sId) const {
  std::lock_guard<std::mutex> lock(fLock);
  auto it = fFavourThreads.find(sId);
  return it == fFavourThreads.end() ? nullptr : it->second.get();
}

const TFilterItem* TNewsFilter::IgnoreUserItem(std::string_view sNick) const {
  auto it = fIgnoreUsers.find(Lower(sNick));
  return it == fIgnoreUsers.end() ? nullptr : it->second.get();
}

// ---- news ----

bool TNewsFilter::Match(TItemList& list, std::string_view key) {
  auto it = list.find(key);
  if (it == list.end()) return false;
  // fInCheck is true only inside AcceptRenew's guard, so only a news check stamps the matching
  // item.
  if (fInCheck) it->second->tLastAccess = Now();
  return true;
}

// An empty filter accepts everything. Otherwise an ignored author rejects, then an ignored thread,
// then a favourite forum accepts. With no favourite forums every remaining item is accepted; once
// there is one, an item outside them needs a favourite thread or author. Example: favourite forums
// {"5"}, item in forum 7 by "Bob": "bob" in fFavourUsers accepts it; an unlisted author rejects
// it.
bool TNewsFilter::AcceptRenew(const TRenewData& data) {
  if (IsEmpty()) return true;
  // The guard clears fInCheck on every return and on an exception from Lower or Match.
  struct InCheck {
    bool& flag;
    explicit InCheck(bool& f) : flag(f) { flag = true; }
    ~InCheck() { flag = false; }
  } guard(fInCheck);

  const std::string author = Lower(data.post.Author());
  const std::string& threadId = data.thread.ThreadID();
  if (Match(fIgnoreUsers, author)) return false;
  if (Match(fIgnoreThreads, threadId)) return false;
  if (FavourForum(data.forum.forumID())) return true;
  if (!fFavourForums.empty()) {
    bool favourThread;
    {
      std::lock_guard<std::mutex> lock(fLock);
      // Locked because the cleaner may read fFavourThreads from its own thread at the same moment.
      favourThread = Match(fFavourThreads, threadId);
    }
    if (!favourThread && !Match(fFavourUsers, author)) return false;
  }
  return true;
}

// ---- files ----

std::string TNewsFilter::FilterFileName() { return ExpandPathBase("data\\Filter.dat"); }

void TNewsFilter::LoadFromStream(TStream& strm) {
  std::string sig;
  // A wrong or unreadable signature returns before any list is touched; any version value is then
  // accepted.
  if (!ReadString(strm, sig) || sig != kFilterSignature) return;
  int32_t version;
  if (!ReadInteger(strm, version)) return;
  {
    std::lock_guard<std::mutex> lock(fLock);
    // A failed list returns at once, leaving the later lists as they were: empty when called from
    // Load.
    if (!ReadList(strm, fFavourThreads, false)) return;
  }
  if (!ReadList(strm, fFavourUsers, true)) return;
  if (!ReadList(strm, fIgnoreThreads, false)) return;
  ReadList(strm, fIgnoreUsers, true);
}

void TNewsFilter::SaveToStream(TStream& strm) const {
  WriteString(strm, kFilterSignature);
  WriteInteger(strm, kFilterVersion);
  {
    std::lock_guard<std::mutex> lock(fLock);
    WriteList(strm, fFavourThreads);
  }
  WriteList(strm, fFavourUsers);
  WriteList(strm, fIgnoreThreads);
  WriteList(strm, fIgnoreUsers);
}

// Everything is cleared first, so a missing or damaged file yields an empty filter instead of a
// merge with earlier contents.
void TNewsFilter::Load() {
  {
    std::lock_guard<std::mutex> lock(fLock);
    fFavourThreads.clear();
  }
  fFavourUsers.clear();
  fIgnoreThreads.clear();
  fIgnoreUsers.clear();
  fFavourForums.clear();
  try {
    std::string name = FilterFileName();
    if (files::FileExists(name)) {
      TFileStream f(name);
      LoadFromStream(f);
    }
  } catch (...) {
    // An unreadable filter is an empty one.
  }
  // A separate try lets the favourite forums load even when the filter file could not be read.
  try {
    LoadFavourForums();
  } catch (...) {
  }
}

void TNewsFilter::Save() {
  std::string name = FilterFileName();
  ForcePath(name);
  {
    // Commit is reached only when SaveToStream did not raise; the scope closes the file before the
    // configuration file is written, and a raise here skips SaveFavourForums.
    TAtomicFileStream f(name);
    SaveToStream(f);
    f.Commit();
  }
  SaveFavourForums();
}

void TNewsFilter::LoadFavourForums() {
  TIniFile ini(GetConfigFileName());
  // Reading stops at the first missing or empty ForumIdN, so the ids must be numbered from 0
  // without gaps.
  for (int i = 0;; ++i) {
    std::string id = ini.ReadString(SectionFavourites, rtl::Format("ForumId%d", i), "");
    if (id.empty()) break;
    fFavourForums.emplace(std::move(id));
  }
}

void TNewsFilter::SaveFavourForums() {
  TIniFile ini(GetConfigFileName());
  // Erasing first drops higher numbers left over from a longer earlier list.
  ini.EraseSection(SectionFavourites);
  int i = 0;
  for (const std::string& id : fFavourForums) {
    // A skipped id does not use up a number, since i grows only on a write, so the written ids
    // keep their numbers without gaps.
    if (id.find_first_of("\r\n") != std::string::npos) continue;  // the file cannot hold it
    ini.WriteString(SectionFavourites, rtl::Format("ForumId%d", i++), id);
  }
}
