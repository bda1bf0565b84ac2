#pragma once
// The sample forum: a small forum behind the fake server, answering the export scripts,
// the login, posting, editing, new-topic and private-message forms as the forum does.
// Posts are kept as markup and rendered as the forum renders them (ForumMarkup). What is
// written to it (members, topics, posts, edits, attached files, private messages and their
// marks) goes to a journal file, when one is given, and comes back from it at the next start.
//
// Any name logs in (an unknown one becomes a new member); every member's e-mail is
// kMemberEmail, so the posting key of a member is md5("demo@example.org&" + pass_hash +
// "&" + registration date as the profile gives it).
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/FakeServer.h"

namespace testsupport {

class SampleForum {
 public:
  static constexpr std::string_view kMemberEmail = "demo@example.org";

  // baseUrl: "http://127.0.0.1:PORT"; statePath: the journal (empty: nothing is kept).
  explicit SampleForum(std::string baseUrl, std::string statePath = {});

  // Every request of the forum; safe from the server's threads.
  Reply Answer(const Request& r);
  // Routes every request of srv here.
  void Install(FakeServer& srv);

 private:
  struct Member {
    int id = 0;
    std::string nick;
    std::string avatarId;    // as the profile gives it
    std::string avatarFile;  // served under /forum/avatars/
    uint32_t colour = 0;
    std::string title, group, sex, location, interests, about;
    long regStamp = 0;
    int basePosts = 0;
  };
  struct Post {
    std::string id;
    std::string title;
    int authorId = 0;
    long stamp = 0;
    std::string attachId;
    std::string markup;
  };
  struct Thread {
    std::string id, forumId, title, descr;
    std::string status;  // "", "link" or "closed"
    std::string movedTo;
    std::string pollQuestion;
    std::vector<std::pair<std::string, int>> poll;
    std::vector<Post> posts;
  };
  struct PM {
    int id = 0;
    long stamp = 0;
    std::string subject;
    int fromId = 0, toId = 0;
    std::string markup;
    bool keepSent = true;
  };
  using Fields = std::map<std::string, std::string>;

  void Seed();
  void SeedPMs(const Member& m);
  void AddMember(Member m);
  Thread& AddThread(const std::string& forumId, const std::string& id, const std::string& title,
                    const std::string& descr, const std::vector<std::string>& texts, int firstAuthor, long start);

  // The journal: each change is a record, applied and then kept.
  bool Apply(const std::vector<std::string>& rec);
  void Record(std::vector<std::string> rec);
  void Load();
  void Save();

  Reply Script1(const Fields& q);
  Reply Script2(const Fields& q);
  Reply Script3(const Fields& q);
  Reply Block(const Fields& q);
  Reply Meeting(const Fields& q);
  Reply PMScript(const Request& r, const Fields& q);
  Reply Login(const Request& r);
  Reply PostForm(const Request& r);
  Reply SendPM(const Member& from, const Fields& f);
  Reply EditForm(const Request& r);
  Reply NewTopicForm(const Request& r);
  // The file of a posting form: false (with the refusal) when it is over the form's limit.
  bool CheckUpload(const Request& r, const Fields& f, Reply& refusal) const;
  // Keeps the form's file, when it sent one, as the post's attachment.
  void AttachUpload(const Request& r, const std::string& postId);
  Reply Page(const Fields& q);

  const Member* CurrentMember(const Request& r) const;
  const Member* FindMember(std::string_view nick) const;
  const Member* MemberById(int id) const;
  std::string Nick(int id) const;
  Thread* FindThread(std::string_view id);
  Post* FindPost(std::string_view id, Thread** owner = nullptr, std::size_t* index = nullptr);
  std::string NextPostId() const;
  std::string PassHash(const Member& m) const;
  std::string PostingKey(const Member& m) const;
  std::string Html(const Post& p) const;
  std::vector<const PM*> Mailbox(int memberId) const;
  bool IsRead(int memberId, const PM& m) const;
  int PostCount(const Member& m) const;
  Reply Refused(std::string_view text) const;

  std::string fBase;
  std::string fStatePath;
  long fEpoch = 0;  // when the forum was first started: the seeded posts are dated from it
  std::vector<std::string> fJournal;
  std::mutex fMutex;
  std::vector<std::pair<std::string, std::string>> fForums;
  std::vector<Member> fMembers;
  std::vector<Thread> fThreads;
  std::vector<PM> fPMs;
  std::map<std::pair<int, int>, int> fMarks;  // (member, message) -> 1 read, 2 unread, 3 deleted
  std::map<std::string, std::string> fFiles;  // attachment id -> the file's bytes
  int fAttachCount = 0;                        // files attached so far (their ids never repeat)
  std::set<std::pair<int, int>> fSeededRead;
};

}  // namespace testsupport
