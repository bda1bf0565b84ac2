#include "engine/JOXTypes.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <limits>

#include "engine/JOXGlobals.h"
#include "platform/Cp1251.h"
#include "platform/Files.h"
#include "platform/Rtl.h"

namespace {

// Strictly decimal, optionally signed, inside 32 bits; -1 otherwise.
int32_t DecimalIdOf(std::string_view s) {
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  if (i >= s.size()) return -1;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
    if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1) return -1;
  }
  if (neg) v = -v;
  if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) return -1;
  return static_cast<int32_t>(v);
}

// The part of a field that a reader will accept back.
std::string_view Storable(const std::string& s) {
  return std::string_view(s).substr(0, static_cast<std::size_t>(kMaxStoredString));
}

int SaturatingAdd(int a, int b) {
  int r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min();
  return r;
}

constexpr char kMeetingSignature[] = "Meeting_data";
constexpr std::size_t kMeetingSignatureLen = sizeof kMeetingSignature - 1;

}  // namespace

// ---- TPostData ----

void TPostData::SetPostID(std::string s) {
  m_ID = std::move(s);
  m_PostId = DecimalIdOf(m_ID);
}

void TPostData::SetContent(std::string sContent) {
  m_Content = std::move(sContent);
  if (fLoadState == lsNotLoaded || fLoadState == lsLoadInProcess) SetState(lsLoaded);
}

TPostData& TPostData::operator=(const TPostData& o) {
  if (&o == this) return *this;
  fAttachId = o.fAttachId;
  FAuthorId = o.FAuthorId;
  m_ID = o.m_ID;
  m_Title = o.m_Title;
  m_Creator = o.m_Creator;
  m_TimeStamp = o.m_TimeStamp;
  m_Content = o.m_Content;
  m_PostId = o.m_PostId;
  SetState(o.fLoadState);
  return *this;
}

TPostData& TPostData::operator=(TPostData&& o) noexcept {
  if (&o == this) return *this;
  fAttachId = std::move(o.fAttachId);
  FAuthorId = std::move(o.FAuthorId);
  m_ID = std::move(o.m_ID);
  m_Title = std::move(o.m_Title);
  m_Creator = std::move(o.m_Creator);
  m_TimeStamp = std::move(o.m_TimeStamp);
  m_Content = std::move(o.m_Content);
  m_PostId = o.m_PostId;
  SetState(o.fLoadState);
  return *this;
}

// The id's number is a function of the id: copying it is the same as working it out again.
void TPostData::Assign(const TPostData& src) { *this = src; }

TPostData::TPostData(const TPostListFields& f)
    : fAttachId(f.attachId),
      FAuthorId(f.authorId),
      m_ID(f.id),
      m_Creator(f.author),
      m_TimeStamp(f.timeStamp),
      m_PostId(DecimalIdOf(f.id)) {}

void TPostData::Write(TStream& strm) {
  if (fLoadState == lsLoadInProcess) SetState(lsNotLoaded);
  WriteString(strm, Storable(m_ID));
  WriteString(strm, Storable(m_Creator));
  WriteString(strm, Storable(FAuthorId));
  WriteString(strm, Storable(m_Title));
  WriteString(strm, Storable(m_TimeStamp));
  WriteString(strm, Storable(fAttachId));
  // A text too long to read back is not stored: the post is fetched again when opened.
  bool withContent = Loaded() && m_Content.size() <= static_cast<std::size_t>(kMaxStoredString);
  WriteByte(strm, withContent ? static_cast<uint8_t>(fLoadState) : static_cast<uint8_t>(lsNotLoaded));
  if (withContent) WriteString(strm, m_Content);
}

bool TPostData::Read(TStream& strm, int iVersion) {
  std::string s;
  if (!ReadString(strm, s)) return false;
  SetPostID(std::move(s));
  if (!ReadString(strm, m_Creator)) return false;
  if (iVersion > 3) {
    if (!ReadString(strm, FAuthorId)) return false;
  } else {
    FAuthorId.clear();
  }
  if (!ReadString(strm, m_Title)) return false;
  if (!ReadString(strm, m_TimeStamp)) return false;
  if (!ReadString(strm, fAttachId)) return false;
  uint8_t state;
  if (!ReadByte(strm, state)) return false;
  switch (state) {
    case lsNotLoaded:
    case lsLoadInProcess:  // a request that never finished: the text is not there
      SetState(lsNotLoaded);
      m_Content.clear();
      return true;
    case lsLoaded:
    case lsLoadedAndRead:
      if (!ReadString(strm, m_Content)) return false;
      SetState(static_cast<TLoadState>(state));
      return true;
    default:
      return false;  // not a record this program wrote
  }
}

// ---- post blocks ----

namespace {

// A block is aligned to its size, so a post finds its block from its own address.
constexpr std::size_t kPostBlockBytes = 64 * 1024;

struct alignas(alignof(TPostData)) TPostBlock {
  // Slots not yet freed (handed out or not), plus one while a thread hands them out: a
  // new post then needs no atomic step, only a freed one does.
  std::atomic<int> refs;
};

constexpr std::size_t kPostSlot0 = (sizeof(TPostBlock) + alignof(TPostData) - 1) / alignof(TPostData) * alignof(TPostData);
constexpr int kPostSlots = static_cast<int>((kPostBlockBytes - kPostSlot0) / sizeof(TPostData));

// The block holding a slot: blocks are aligned to their size.
TPostBlock* BlockOf(const void* slot) noexcept {
  auto addr = reinterpret_cast<std::uintptr_t>(slot) & ~(std::uintptr_t(kPostBlockBytes) - 1);
  return reinterpret_cast<TPostBlock*>(addr);
}

void ReleaseBlock(TPostBlock* b, int n) noexcept {
  if (b->refs.fetch_sub(n, std::memory_order_acq_rel) == n) {
    b->~TPostBlock();
    std::free(b);
  }
}

// The block a thread fills; given up (with its slots never handed out) when it is full or
// the thread ends.
struct TPostBlockCursor {
  TPostBlock* block = nullptr;
  int used = 0;
  void Retire() noexcept {
    if (block) ReleaseBlock(block, 1 + (kPostSlots - used));
    block = nullptr;
  }
  ~TPostBlockCursor() { Retire(); }
};
thread_local TPostBlockCursor tPostCursor;

}  // namespace

namespace {
// The next free slot of this thread's block; counted as handed out.
void* TakePostSlot() {
  TPostBlockCursor& c = tPostCursor;
  if (!c.block || c.used == kPostSlots) {
    void* mem = std::aligned_alloc(kPostBlockBytes, kPostBlockBytes);
    if (!mem) throw std::bad_alloc();
    c.Retire();
    c.block = new (mem) TPostBlock;
    c.block->refs.store(kPostSlots + 1, std::memory_order_relaxed);
    c.used = 0;
  }
  void* slot = reinterpret_cast<char*>(c.block) + kPostSlot0 + static_cast<std::size_t>(c.used) * sizeof(TPostData);
  ++c.used;
  return slot;
}

// A slot whose post could not be made is freed as a post would be.
struct TSlotGuard {
  void* slot;
  ~TSlotGuard() {
    if (slot) ReleaseBlock(BlockOf(slot), 1);
  }
};
}  // namespace

TPostPtr NewPost() { return TPostPtr(new (TakePostSlot()) TPostData); }

TPostPtr NewPost(const TPostListFields& f) {
  TSlotGuard g{TakePostSlot()};
  TPostData* p = new (g.slot) TPostData(f);
  g.slot = nullptr;
  return TPostPtr(p);
}

void TPostDeleter::operator()(TPostData* p) const noexcept {
  if (!p) return;
  p->~TPostData();
  ReleaseBlock(BlockOf(p), 1);
}

// ---- TUserData ----

TUserData::TUserData(std::string sNikName) : fNikName(std::move(sNikName)), fLastUpdated(Now()) {}

int TUserData::IndexOfName(std::string_view sName) const {
  for (std::size_t i = 0; i < fUserData.size(); ++i) {
    const std::string& line = fUserData[i];
    auto eq = line.find('=');
    if (eq != std::string::npos && cp1251::sameText(std::string_view(line).substr(0, eq), sName))
      return static_cast<int>(i);
  }
  return -1;
}

void TUserData::Add(std::string_view sPropName, std::string_view sPropValue) {
  int i = IndexOfName(sPropName);
  if (i < 0) {
    fUserData.push_back(std::string(sPropName) + "=" + std::string(sPropValue));
    return;
  }
  auto it = fUserData.begin() + i;
  if (sPropValue.empty()) {
    fUserData.erase(it);
    return;
  }
  *it = it->substr(0, it->find('=') + 1) + std::string(sPropValue);
}

std::string TUserData::PropName(int i) const {
  if (i < 0 || i >= PropCount()) return {};
  return rtl::NameOf(fUserData[static_cast<std::size_t>(i)]);
}

std::string TUserData::PropValue(std::string_view sName) const {
  int i = IndexOfName(sName);
  return i < 0 ? std::string() : rtl::ValueOf(fUserData[static_cast<std::size_t>(i)]);
}

std::string TUserData::ProfileFileName() const { return ExpandPathBase(rtl::Format("Profile\\%s.usr", FuserID)); }

void TUserData::LoadProfile() {
  // The id comes from the server and names a file: only plain numbers are used.
  if (!files::IsSafeId(FuserID)) return;
  try {
    std::string bytes;
    if (!TryReadFileBytes(ProfileFileName(), bytes)) return;
    fUserData = rtl::SplitLines(bytes);
  } catch (...) {
  }
}

void TUserData::SaveProfile() const {
  if (!files::IsSafeId(FuserID)) throw EFCreateError(std::string("Не удаётся сохранить профиль участника \""_cp) + FuserID + "\".");
  std::vector<std::string> lines = fUserData;
  // One line per property, whatever the server put into a value.
  for (auto& l : lines)
    for (char& c : l)
      if (c == '\r' || c == '\n') c = ' ';
  std::string path = ProfileFileName();
  ForcePath(path);
  WriteFileBytes(path, rtl::JoinLinesCRLF(lines));
}

// ---- TPollData ----

void TPollData::Add(std::string sLabel, int iValue) {
  fList.push_back(TPollItem{std::move(sLabel), iValue});
  FTotalVotes = SaturatingAdd(FTotalVotes, iValue);
  if (iValue > fMaxVote) fMaxVote = iValue;
}

std::string TPollData::Caption(int index) const {
  if (index < 0 || index >= ItemCount()) return {};
  return fList[static_cast<std::size_t>(index)].fLabel;
}

int TPollData::NumVotes(int index) const {
  if (index < 0 || index >= ItemCount()) return 0;
  return fList[static_cast<std::size_t>(index)].fNumVotes;
}

int TPollData::ImageWidth(int index) const {
  if (fMaxVote < 1) return 0;
  return static_cast<int>(int64_t(NumVotes(index)) * 100 / fMaxVote);
}

double TPollData::Percent(int index) const {
  if (index < 0 || index >= ItemCount() || FTotalVotes == 0) return 0;
  return NumVotes(index) * 100.0 / FTotalVotes;
}

// ---- TMeetingData ----

void TMeetingData::AddItem(const std::vector<std::string>& src) {
  if (src.size() < 6) return;
  TMeetingRec rec;
  rec.fDate = StrTimeStampToDateTime(src[0]);
  rec.fMemberId = src[1];
  rec.fMemberName = src[2];
  rec.fNumGrids = rtl::StrToIntDef(src[3], 1);
  rec.fAssurance = GetAssuranceStr(rtl::StrToIntDef(src[4], 1));
  rec.fNotes = src[5];
  fList.push_back(std::move(rec));
}

std::string TMeetingData::GetAssuranceStr(int iIndex) {
  switch (iIndex) {
    case 1: return std::string("Вряд ли смогу, но все же отмечусь"_cp);
    case 2: return std::string("Не уверен, но попробую"_cp);
    case 3: return std::string("Постараюсь участвовать"_cp);
    case 4: return std::string("Обязательно участвую"_cp);
    default: return {};
  }
}

void TMeetingData::Load(std::string_view sFileName) {
  TFileStream strm(sFileName);
  char sig[kMeetingSignatureLen];
  if (strm.Read(sig, sizeof sig) != sizeof sig || std::memcmp(sig, kMeetingSignature, sizeof sig) != 0)
    throw EFilerError("Meeting data: Wrong file format.");
  Clear();
  int32_t version, count;
  if (!ReadInteger(strm, version) || !ReadDateTime(strm, fStartDate) || !ReadDateTime(strm, fEndDate) ||
      !ReadInteger(strm, count))
    return;
  // The count is only an upper bound: a damaged file ends the loop at its first short record.
  for (int32_t i = 0; i < count; ++i) {
    TMeetingRec rec;
    if (!ReadString(strm, rec.fMemberId) || !ReadDateTime(strm, rec.fDate) || !ReadString(strm, rec.fMemberName) ||
        !ReadInteger(strm, rec.fNumGrids) || !ReadString(strm, rec.fAssurance) || !ReadString(strm, rec.fNotes))
      break;
    fList.push_back(std::move(rec));
  }
}

void TMeetingData::Save(std::string_view sFileName) const {
  TAtomicFileStream strm(sFileName);
  strm.Write(kMeetingSignature, kMeetingSignatureLen);
  WriteInteger(strm, 1);
  WriteDateTime(strm, fStartDate);
  WriteDateTime(strm, fEndDate);
  WriteInteger(strm, RecCount());
  for (const auto& rec : fList) {
    WriteString(strm, rec.fMemberId);
    WriteDateTime(strm, rec.fDate);
    WriteString(strm, rec.fMemberName);
    WriteInteger(strm, rec.fNumGrids);
    WriteString(strm, rec.fAssurance);
    WriteString(strm, rec.fNotes);
  }
  strm.Commit();
}
