#pragma once
// The forum's records as the reply parsers fill them and the windows show them. A post
// stores itself as one record of the thread cache file; a meeting list and a user profile
// keep files of their own.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/FileUtil.h"

// Stored as one byte in the thread cache file.
enum TLoadState : uint8_t {
  lsNotLoaded = 0,      // no text
  lsLoaded = 1,         // text present, not yet read by the user
  lsLoadInProcess = 2,  // a request for the text is under way
  lsLoadedAndRead = 3,  // text present and read
};

enum TThreadStatusType : uint8_t { tsOpen = 0, tsMoved = 1, tsClosed = 2 };

enum TSexEnum : uint8_t { seUndefined = 0, seMale = 1, seFemale = 2 };

// A window's state.
constexpr int statBusy = 1;
constexpr int statSemiBusy = 2;
constexpr int statReady = 3;

// How many posts of one list are in each load state. A post placed in the list keeps the
// tally right through every change of its state, so the list can answer "is any post not
// loaded" or "is any read" without looking at each post.
struct TPostTally {
  int n[4] = {0, 0, 0, 0};
  int Count(TLoadState s) const { return n[s & 3]; }
};

// The fields a thread's post list gives (all but title and text).
struct TPostListFields {
  std::string_view id, author, authorId, timeStamp, attachId;
};

class TPostData {
 public:
  TPostData() = default;
  // A post not loaded, made straight from the list's fields.
  explicit TPostData(const TPostListFields& f);
  // A copy belongs to no list.
  TPostData(const TPostData& o) { *this = o; }
  TPostData(TPostData&& o) noexcept { *this = std::move(o); }
  TPostData& operator=(const TPostData& o);
  TPostData& operator=(TPostData&& o) noexcept;
  ~TPostData() { SetTally(nullptr); }

  const std::string& AttachID() const { return fAttachId; }
  void SetAttachID(std::string s) { fAttachId = std::move(s); }
  TLoadState LoadState() const { return fLoadState; }
  const std::string& AuthorId() const { return FAuthorId; }
  void SetAuthorId(std::string s) { FAuthorId = std::move(s); }
  const std::string& PostID() const { return m_ID; }
  // IntId follows: the id as a number, -1 when it is not a decimal integer.
  void SetPostID(std::string s);
  const std::string& Title() const { return m_Title; }
  void SetTitle(std::string s) { m_Title = std::move(s); }
  const std::string& Author() const { return m_Creator; }
  void SetAuthor(std::string s) { m_Creator = std::move(s); }
  const std::string& TimeStamp() const { return m_TimeStamp; }
  void SetTimeStamp(std::string s) { m_TimeStamp = std::move(s); }
  const std::string& Content() const { return m_Content; }
  // A post without text (or waiting for it) becomes loaded; a read post stays read.
  void SetContent(std::string sContent);
  int32_t IntId() const { return m_PostId; }
  bool Loaded() const { return fLoadState == lsLoaded || fLoadState == lsLoadedAndRead; }

  void BeginLoading() { SetState(lsLoadInProcess); }
  void ResetLoaded() { SetState(lsNotLoaded); }  // the content is kept
  void MarkAsRead() {
    if (fLoadState == lsLoaded) SetState(lsLoadedAndRead);
  }
  // The tally of the list the post is placed in (null: none); kept until the post leaves.
  void SetTally(TPostTally* t) {
    if (fTally) --fTally->n[fLoadState & 3];
    fTally = t;
    if (fTally) ++fTally->n[fLoadState & 3];
  }

  void Assign(const TPostData& src);

  // One record of the thread cache file. A post still waiting for its text is stored (and
  // left) as not loaded, so an interrupted request is not remembered.
  void Write(TStream& strm);
  // iVersion: the file's minor version. False when the record is short or damaged.
  bool Read(TStream& strm, int iVersion);

 private:
  std::string fAttachId;
  TLoadState fLoadState = lsNotLoaded;
  std::string FAuthorId;
  std::string m_ID;
  std::string m_Title;
  std::string m_Creator;
  std::string m_TimeStamp;
  std::string m_Content;
  int32_t m_PostId = -1;
  TPostTally* fTally = nullptr;

  void SetState(TLoadState s) {
    if (fTally) {
      --fTally->n[fLoadState & 3];
      ++fTally->n[s & 3];
    }
    fLoadState = s;
  }
};

// Posts of a thread made by the thousand (a whole-thread reply, a thread file) come from
// blocks of a few hundred records: one allocation per block instead of one per post. A
// block is freed with the last of its posts, on whichever thread that happens.
struct TPostDeleter {
  void operator()(TPostData* p) const noexcept;
};
using TPostPtr = std::unique_ptr<TPostData, TPostDeleter>;
TPostPtr NewPost();
TPostPtr NewPost(const TPostListFields& f);

class TThreadData {
 public:
  int NumPosts() const { return FNumPosts; }
  void SetNumPosts(int n) { FNumPosts = n; }
  const std::string& Description() const { return FDescription; }
  void SetDescription(std::string s) { FDescription = std::move(s); }
  TDateTime LastAccess() const { return FLastAccess; }
  void SetLastAccess(TDateTime d) { FLastAccess = d; }
  const std::string& ForumId() const { return FForumId; }
  void SetForumId(std::string s) { FForumId = std::move(s); }
  TThreadStatusType ThreadStatus() const { return fThreadStatus; }
  const std::string& ThreadID() const { return m_ID; }
  void SetThreadID(std::string s) { m_ID = std::move(s); }
  const std::string& Title() const { return m_Title; }
  void SetTitle(std::string s) { m_Title = std::move(s); }
  const std::string& Creator() const { return m_Creator; }
  void SetCreator(std::string s) { m_Creator = std::move(s); }
  const std::string& Poster() const { return m_Poster; }
  void SetPoster(std::string s) { m_Poster = std::move(s); }
  const std::string& TimeStamp() const { return m_TimeStamp; }
  void SetTimeStamp(std::string s) { m_TimeStamp = std::move(s); }
  const std::string& PollId() const { return fPollId; }
  void SetPollId(std::string s) { fPollId = std::move(s); }

  bool Moved() const { return fThreadStatus == tsMoved; }
  bool Closed() const { return fThreadStatus == tsClosed; }
  // One status holds both flags: false clears only its own flag, so a thread the server
  // reopens reads open again.
  void SetMoved(bool b) {
    if (b) fThreadStatus = tsMoved;
    else if (fThreadStatus == tsMoved) fThreadStatus = tsOpen;
  }
  void SetClosed(bool b) {
    if (b) fThreadStatus = tsClosed;
    else if (fThreadStatus == tsClosed) fThreadStatus = tsOpen;
  }

 private:
  int FNumPosts = 0;
  std::string FDescription;
  TDateTime FLastAccess = 0;
  std::string FForumId;
  TThreadStatusType fThreadStatus = tsOpen;
  std::string m_ID;
  std::string m_Title;
  std::string m_Creator;
  std::string m_Poster;
  std::string m_TimeStamp;
  std::string fPollId;
};

class TForumData {
 public:
  const std::string& forumID() const { return m_ForumID; }
  void SetForumID(std::string s) { m_ForumID = std::move(s); }
  const std::string& forumName() const { return m_ForumName; }
  void SetForumName(std::string s) { m_ForumName = std::move(s); }
  bool HasNew() const { return fHasNew; }
  void SetHasNew(bool b) { fHasNew = b; }
  bool IsFavourite() const { return FIsFavourite; }
  void SetIsFavourite(bool b) { FIsFavourite = b; }

 private:
  std::string m_ForumID;
  std::string m_ForumName;
  bool fHasNew = false;
  bool FIsFavourite = false;
};

// One news item; owns its three records.
class TRenewData {
 public:
  TThreadData thread;
  TPostData post;
  TForumData forum;
};

// A user's profile and the small text file it is kept in.
class TUserData {
 public:
  explicit TUserData(std::string sNikName);

  // Replaces the value of the line of that name (names compared without regard to case);
  // an empty value removes the line; a new name is appended as name=value.
  void Add(std::string_view sPropName, std::string_view sPropValue);
  int PropCount() const { return static_cast<int>(fUserData.size()); }
  std::string PropName(int i) const;             // '' for a bad index
  std::string PropValue(std::string_view sName) const;  // '' when absent
  const std::vector<std::string>& Lines() const { return fUserData; }

  const std::string& NikName() const { return fNikName; }
  const std::string& Avatar() const { return FAvatar; }
  void SetAvatar(std::string s) { FAvatar = std::move(s); }
  const std::string& userID() const { return FuserID; }
  void SetUserID(std::string s) { FuserID = std::move(s); }
  const std::string& AvatarID() const { return FAvatarID; }
  void SetAvatarID(std::string s) { FAvatarID = std::move(s); }
  bool IsValid() const { return FIsValid; }
  void SetIsValid(bool b) { FIsValid = b; }
  TDateTime LastUpdated() const { return fLastUpdated; }
  void SetLastUpdated(TDateTime d) { fLastUpdated = d; }
  const std::string& RegistrationDate() const { return FRegistrationDate; }
  void SetRegistrationDate(std::string s) { FRegistrationDate = std::move(s); }
  int AttemptCount() const { return fAttempt; }
  void IncAttempt() { ++fAttempt; }
  void ResetAttempts() { fAttempt = 0; }

  // The profile file of userID. Loading ignores every failure and keeps the list.
  std::string ProfileFileName() const;
  void LoadProfile();
  // Failures pass to the caller; a user id that is not a plain number is refused.
  void SaveProfile() const;

 private:
  int IndexOfName(std::string_view sName) const;

  std::vector<std::string> fUserData;  // name=value lines
  std::string fNikName;
  std::string FAvatar;
  std::string FuserID;
  std::string FAvatarID;
  bool FIsValid = false;
  TDateTime fLastUpdated = 0;
  std::string FRegistrationDate;
  int fAttempt = 0;
};

struct TPollItem {
  std::string fLabel;
  int fNumVotes = 0;
};

class TPollData {
 public:
  void Add(std::string sLabel, int iValue);
  void SetQuestion(std::string s) { FQuestion = std::move(s); }
  const std::string& Question() const { return FQuestion; }
  int TotalVotes() const { return FTotalVotes; }
  int MaxVote() const { return fMaxVote; }
  int ItemCount() const { return static_cast<int>(fList.size()); }
  std::string Caption(int index) const;
  int NumVotes(int index) const;
  // Bar length in per cent of the largest answer.
  int ImageWidth(int index) const;
  // Share of all votes in per cent.
  double Percent(int index) const;

 private:
  int FTotalVotes = 0;
  std::vector<TPollItem> fList;
  std::string FQuestion;
  int fMaxVote = 0;
};

struct TMeetingRec {
  TDateTime fDate = 0;  // when the member signed up
  std::string fMemberId;
  std::string fMemberName;
  int fNumGrids = 0;
  std::string fAssurance;  // the certainty as text
  std::string fNotes;
};

// The sign-up list of a meeting thread.
class TMeetingData {
 public:
  // The six cells of one sign-up of the reply; anything short is dropped silently.
  void AddItem(const std::vector<std::string>& src);
  static std::string GetAssuranceStr(int iIndex);
  void Clear() { fList.clear(); }
  int RecCount() const { return static_cast<int>(fList.size()); }
  const TMeetingRec& Item(int i) const { return fList.at(static_cast<std::size_t>(i)); }

  // EFOpenError when the file cannot be opened, EFilerError on a foreign file; a short or
  // damaged file yields the records that are whole.
  void Load(std::string_view sFileName);
  // Written in full or not at all.
  void Save(std::string_view sFileName) const;

  std::string fStarterId;
  TDateTime fStartDate = 0;
  TDateTime fEndDate = 0;
  TDateTime fLastUpdate = 0;
  int fCount = 0;

 private:
  std::vector<TMeetingRec> fList;
};
