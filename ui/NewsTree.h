#pragma once
// The news window's tree, forum -> thread -> post, without widgets, and its file
// "NewsData.dat" in the home folder: forums, threads and posts in tree order, each element
// between a start and an end marker string, with no header.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/JOXTypes.h"
#include "engine/JoxProviderDM.h"  // TRenewList

class TNewsFilter;
class TStream;

// Images of the tree's nodes (-1: none); the forum view numbers its images otherwise.
namespace news {
constexpr int imgThread = 0;
constexpr int imgForum = 2;
constexpr int imgMoved = 4;
constexpr int imgClosed = 5;
constexpr int imgPosted = 6;  // state image of a thread the user has posted in
constexpr int imgPost = -1;
}  // namespace news

struct TNewsPostNode {
  std::unique_ptr<TPostData> data;
  std::string Text() const;  // "author (displayed time)"
};

struct TNewsThreadNode {
  std::unique_ptr<TThreadData> data;
  int image = news::imgThread;
  int stateImage = -1;
  std::vector<std::unique_ptr<TNewsPostNode>> posts;
  TNewsPostNode* FindPost(std::string_view postId) const;
};

struct TNewsForumNode {
  std::unique_ptr<TForumData> data;
  int image = news::imgForum;
  std::vector<std::unique_ptr<TNewsThreadNode>> threads;
  TNewsThreadNode* FindThread(std::string_view threadId) const;
};

class TNewsTree {
 public:
  using TForumNodes = std::vector<std::unique_ptr<TNewsForumNode>>;

  // Whether the user has posted in a thread (no function: never).
  std::function<bool(const std::string& threadId)> IsPosted;

  // The record's forum, thread and post, each added where the tree lacks it; the parts the
  // tree keeps are moved out of the record. A post already shown stays as it is.
  void PutObjToTree(TRenewData& renew);
  // Every record the filter accepts (all of them without a filter), in list order. True
  // when the list held at least one record.
  bool List2Tree(TRenewList& list, TNewsFilter* filter);

  const TForumNodes& Forums() const { return fForums; }
  TNewsForumNode* FindForum(std::string_view forumId) const;
  bool Empty() const { return fForums.empty(); }

  // Deletes the thread with its posts; a forum left without threads loses its image.
  bool RemoveThread(std::string_view forumId, std::string_view threadId);
  // Deletes every thread; the forums and their images stay.
  void RemoveAll();
  void Clear() { fForums.clear(); }

  // The file's bytes. EWriteError for a text too long to store (nothing usable is left then).
  void SaveToStream(TStream& strm) const;
  // The records of a file written by SaveToStream, one per post, in file order. A short or
  // damaged file raises (EStreamError for a failed read, EAbort "Unexpected file format ..."
  // for a wrong end marker): nothing of it is kept.
  static TRenewList ReadFromStream(TStream& strm);
  // ReadFromStream put into the tree without the filter.
  void LoadFromStream(TStream& strm);

  // "NewsData.dat" in the current home folder.
  static std::string FileName();

 private:
  TForumNodes fForums;
};
