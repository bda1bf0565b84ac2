#pragma once
// Forum links: what a link typed in or clicked in a post points to, and the two lookups that
// find a thread when the link does not name it — from a post id (TThreadFinder) and from the
// page a moved thread leaves behind (TThreadLinkFinder). Each lookup makes one request and
// goes away when it ends.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QObject;
class THTTPTool;
class TMemoryStream;
class TPostData;
class TStream;
class TThreadDataSource;

// The text before the first '#', all of it when there is none.
std::string RemoveRef(std::string_view s);

struct TForumLink {
  enum TKind { lkNone, lkForum, lkThread, lkPost };
  TKind kind = lkNone;
  std::string forumId;   // lkForum
  std::string threadId;  // lkThread
  std::string postId;    // lkThread (may be empty) and lkPost
};

// What a link into the forum at sBaseURL points to. Ids are decimal: a link whose id is
// anything else points nowhere (the ids name files and go into requests).
TForumLink ParseForumLink(std::string_view sURL, std::string_view sBaseURL);

// The thread id in the page of a moved thread: after the first "showtopic=", up to the quote
// that closes the address. Empty when there is none or it is not a decimal id.
std::string ExtractMovedThreadId(std::string_view page);

// Opens a thread: (id, caption, post id). Empty: the main window's DoOpenThread with update.
using TThreadOpener = std::function<void(const std::string& sId, const std::string& sName, const std::string& sPostID)>;

// Drops every lookup still running (the main window goes): no message or window follows.
void FreeThreadLookups();

// Finds the thread of a post by asking the server for the post, then opens the thread at it.
class TThreadFinder {
 public:
  // Starts the lookup; the finder frees itself when its one request has ended.
  static void Find(const std::string& sPostId, TThreadOpener onOpen = {});
  // Lookups still running or not yet freed.
  static int Pending();

  ~TThreadFinder();
  bool Finished() const { return fDone; }

 private:
  explicit TThreadFinder(TThreadOpener onOpen);
  void Start(const std::string& sPostId);
  void PostLoaded(TPostData* post);
  void InternetError();
  void Done();

  TThreadOpener fOnOpen;
  std::unique_ptr<TPostData> fPost;
  std::unique_ptr<TThreadDataSource> fSource;
  bool fDone = false;
};

// Finds where a moved thread went: loads the link that the forum left in its place and opens
// the thread named on that page.
class TThreadLinkFinder {
 public:
  // Starts the lookup; the finder frees itself when its one request has ended.
  static void Find(const std::string& sURL, const std::string& sTitle, TThreadOpener onOpen = {});
  static int Pending();

  ~TThreadLinkFinder();
  bool Finished() const { return fDone; }

 private:
  explicit TThreadLinkFinder(TThreadOpener onOpen);
  void Start(const std::string& sURL, const std::string& sTitle);
  void Completed(TStream* strm);
  void Failed();
  void Done();

  TThreadOpener fOnOpen;
  std::unique_ptr<THTTPTool> fHttp;
  std::string fTitle;
  std::unique_ptr<TMemoryStream> fStrm;
  bool fDone = false;
};
