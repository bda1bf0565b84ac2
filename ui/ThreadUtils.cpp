/*
 * Parses forum links into forum, thread or post ids, and runs two one-request lookups that turn a
 * post id, or the page a moved thread leaves behind, into a thread to open. Each Find creates a
 * finder, puts it into a per-type list that owns it, and starts its request. Every outcome,
 * whether success or error, first calls Done. Done marks the finder finished and posts a Sweep to
 * the main loop, which frees finished finders outside their own callbacks. FreeThreadLookups
 * empties both lists at once.
 */
#include "ui/ThreadUtils.h"

#include <algorithm>
#include <vector>

#include "engine/HTTPTools.h"
#include "engine/JOXParse.h"
#include "engine/JOXTypes.h"
#include "engine/JoxProviderDM.h"
#include "engine/ThreadDataSource.h"
#include "platform/Cp1251.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Stream.h"
#include "ui/ClientForm.h"
#include "ui/Dialogs.h"

// ------------------------------------------------------------------------- links

std::string RemoveRef(std::string_view s) {
  const std::size_t p = s.find('#');
  // Example: "123#top" gives "123", and text without '#' comes back whole.
  return std::string(p == std::string_view::npos ? s : s.substr(0, p));
}

TForumLink ParseForumLink(std::string_view sURL, std::string_view sBaseURL) {
  TForumLink r;
  // The base URL may appear anywhere in the link. An empty base gives lkNone for every link.
  if (sBaseURL.empty() || sURL.find(sBaseURL) == std::string_view::npos) return r;

  constexpr std::string_view kShowForum = "showforum=";
  // A showforum parameter wins over any thread or post parameter in the same link. Example:
  // "showforum=12&st=0" and "showforum=12#top" both give "12". A non-decimal id gives lkNone.
  if (const std::size_t f = sURL.find(kShowForum); f != std::string_view::npos) {
    std::string_view id = sURL.substr(f + kShowForum.size());
    id = id.substr(0, id.find('&'));
    const std::string forumId = RemoveRef(id);
    if (files::IsSafeId(forumId)) {
      r.kind = TForumLink::lkForum;
      r.forumId = forumId;
    }
    return r;
  }

  std::vector<std::string> params;
  // Links with both "/t/" and "/p/" path parts go to the new-style parser; all others are read as
  // a query string.
  if (sURL.find("/t/") != std::string_view::npos && sURL.find("/p/") != std::string_view::npos)
    ParseNewURLParams(sURL, params);
  else
    ParseURLParams(sURL, params);
  std::string threadId = ListValue(params, "t");
  if (threadId.empty()) threadId = ListValue(params, "showtopic");
  threadId = RemoveRef(threadId);
  std::string postId = RemoveRef(ListValue(params, "p"));
  // An unusable post id is dropped rather than rejecting the link, so a thread link still stands
  // without a post.
  if (!files::IsSafeId(postId)) postId.clear();

  // Once a thread parameter is present, the link is a thread link or nothing. An unsafe thread id
  // returns lkNone even when a valid post id is there.
  if (!threadId.empty()) {
    if (files::IsSafeId(threadId)) {
      r.kind = TForumLink::lkThread;
      r.threadId = threadId;
      r.postId = postId;
    }
    return r;
  }
  if (!postId.empty()) {
    r.kind = TForumLink::lkPost;
    r.postId = postId;
  }
  return r;
}

std::string ExtractMovedThreadId(std::string_view page) {
  constexpr std::string_view kShowTopic = "showtopic=";
  const std::size_t p = page.find(kShowTopic);
  if (p == std::string_view::npos) return {};
  std::string_view rest = page.substr(p + kShowTopic.size());
  // The address ends at its closing quote, whichever kind the page used.
  const std::size_t end = rest.find_first_of("'\"");
  if (end == std::string_view::npos) return {};
  rest = rest.substr(0, end);
  // Example: text `showtopic=42&st=0"` gives "42". Cutting at '&' comes after cutting at the
  // quote, so later parameters never reach the id check.
  rest = rest.substr(0, rest.find('&'));
  std::string id = RemoveRef(rest);
  return files::IsSafeId(id) ? id : std::string();
}

// ------------------------------------------------------------------------- lookups

namespace {

// The running lookups. A finished one is freed from the event loop, never inside the event
// of its own request.
template <class T>
std::vector<std::unique_ptr<T>>& Live() {
  // There is one list per finder type, created on first use. It owns each running finder until
  // Sweep or FreeThreadLookups frees it.
  static std::vector<std::unique_ptr<T>> list;
  return list;
}

template <class T>
void Sweep() {
  auto& list = Live<T>();
  std::vector<std::unique_ptr<T>> done;
  for (auto it = list.begin(); it != list.end();) {
    if ((*it)->Finished()) {
      done.push_back(std::move(*it));
      it = list.erase(it);
    } else {
      ++it;
    }
  }
  // Freed after the list is consistent again: a destructor may not reach back into it.
  done.clear();
}

void OpenThread(const TThreadOpener& onOpen, const std::string& id, const std::string& name, const std::string& post) {
  // With no opener and no ForumClientForm, nothing opens.
  guard::TellUser([&] {
    if (onOpen)
      onOpen(id, name, post);
    else if (ForumClientForm)
      ForumClientForm->DoOpenThread(ForumClientForm, id, name, post, true);
  });
}

void ErrorBox(const std::string& text) {
  dialogs::MessageBox(text, dialogs::ApplicationTitle(), dialogs::MB_OK | dialogs::MB_ICONERROR);
}

}  // namespace

void FreeThreadLookups() {
  auto drop = [](auto& list) {
    // The list is emptied before any finder is destroyed, so Sweeps already posted by Done find
    // nothing. Destructors detach the callbacks, so no message box or thread window follows.
    auto taken = std::move(list);
    list.clear();
    taken.clear();
  };
  drop(Live<TThreadFinder>());
  drop(Live<TThreadLinkFinder>());
}

// ---- TThreadFinder

TThreadFinder::TThreadFinder(TThreadOpener onOpen) : fOnOpen(std::move(onOpen)) {}

TThreadFinder::~TThreadFinder() {
  if (fSource) {
    // Detaching first means the source no longer calls into this finder during or after its
    // destruction.
    fSource->OnPostLoaded = nullptr;
    fSource->OnInternetError = nullptr;
  }
  fSource.reset();
  fPost.reset();
}

void TThreadFinder::Find(const std::string& sPostId, TThreadOpener onOpen) {
  Sweep<TThreadFinder>();
  std::unique_ptr<TThreadFinder> f(new TThreadFinder(std::move(onOpen)));
  TThreadFinder* self = f.get();
  // The list owns the finder before Start runs. Start may end the lookup at once, and Done only
  // posts the Sweep that will free it.
  Live<TThreadFinder>().push_back(std::move(f));
  self->Start(sPostId);
}

int TThreadFinder::Pending() { return static_cast<int>(Live<TThreadFinder>().size()); }

void TThreadFinder::Start(const std::string& sPostId) {
  fPost = std::make_unique<TPostData>();
  fPost->SetPostID(sPostId);
  fSource = std::make_unique<TThreadDataSource>(std::string(), GetGlobalProvider());
  fSource->OnPostLoaded = [this](TThreadDataSource*, TPostData* post, int) { PostLoaded(post); };
  fSource->OnInternetError = [this](TThreadDataSource*, int) { InternetError(); };
  TPostData* started = nullptr;
  try {
    // The post id goes into the request: only a decimal id is asked for.
    if (files::IsSafeId(sPostId)) started = fSource->RequestPostContent(fPost.get(), false);
  } catch (const std::exception&) {
  }
  // Any failure to start (a non-decimal id, an exception or a null result) becomes the single
  // error message.
  if (!started && !fDone) InternetError();
}

void TThreadFinder::PostLoaded(TPostData* post) {
  // fDone makes each finder act on its first outcome only; later callbacks are ignored.
  if (fDone) return;
  const std::string threadId = fSource->ThreadID();
  // No thread in the answer (offline, or a reply that is not a post): nothing to open.
  if (!files::IsSafeId(threadId)) {
    InternetError();
    return;
  }
  // Done comes before opening. The caption falls back to empty when no post came back, and the
  // thread opens at the post that was asked for.
  Done();
  OpenThread(fOnOpen, threadId, post ? post->Title() : std::string(), fPost->PostID());
}

void TThreadFinder::InternetError() {
  if (fDone) return;
  Done();
  ErrorBox(std::string("Ошибка при попытке определить идентификатор темы (треда)"_cp) + "\r\n" +
           std::string("Тема не будет открыта."_cp));
}

void TThreadFinder::Done() {
  fDone = true;
  // Freeing is left to the main loop. This runs inside the finder's own callback, so deleting it
  // here would destroy the object whose method is still executing.
  dispatch::PostToMain([] { Sweep<TThreadFinder>(); });
}

// ---- TThreadLinkFinder

TThreadLinkFinder::TThreadLinkFinder(TThreadOpener onOpen)
    : fOnOpen(std::move(onOpen)), fHttp(std::make_unique<THTTPTool>()) {
  // Both callbacks capture this; the destructor clears them before the tool goes.
  fHttp->OnRequestCompleted = [this](THTTPTool*, TStream* strm) { Completed(strm); };
  fHttp->OnRequestError = [this](THTTPTool*, int) { Failed(); };
}

TThreadLinkFinder::~TThreadLinkFinder() {
  fHttp->OnRequestCompleted = nullptr;
  fHttp->OnRequestError = nullptr;
  fHttp.reset();  // before the stream it writes to
  fStrm.reset();
}

void TThreadLinkFinder::Find(const std::string& sURL, const std::string& sTitle, TThreadOpener onOpen) {
  Sweep<TThreadLinkFinder>();
  std::unique_ptr<TThreadLinkFinder> f(new TThreadLinkFinder(std::move(onOpen)));
  TThreadLinkFinder* self = f.get();
  Live<TThreadLinkFinder>().push_back(std::move(f));
  self->Start(sURL, sTitle);
}

int TThreadLinkFinder::Pending() { return static_cast<int>(Live<TThreadLinkFinder>().size()); }

void TThreadLinkFinder::Start(const std::string& sURL, const std::string& sTitle) {
  fTitle = sTitle;
  fStrm = std::make_unique<TMemoryStream>();
  try {
    // The reply collects in fStrm. An exception from Get goes straight to Failed.
    fHttp->Get(sURL, fStrm.get());
  } catch (const std::exception&) {
    Failed();
  }
}

void TThreadLinkFinder::Completed(TStream* strm) {
  if (fDone) return;
  Done();
  // Only a memory stream's data is searched. Any other stream counts as a page without an id and
  // gives the format error with the title.
  auto* reply = dynamic_cast<TMemoryStream*>(strm);
  const std::string id = reply ? ExtractMovedThreadId(reply->Data()) : std::string();
  if (id.empty()) {
    ErrorBox(std::string("Неправильный формат ссылки на перенесённую тему "_cp) + fTitle);
    return;
  }
  OpenThread(fOnOpen, id, fTitle, std::string());
}

void TThreadLinkFinder::Failed() {
  if (fDone) return;
  Done();
  ErrorBox(std::string("Ошибка при попытке найти перенесённую тему "_cp) + fTitle);
}

void TThreadLinkFinder::Done() {
  fDone = true;
  dispatch::PostToMain([] { Sweep<TThreadLinkFinder>(); });
}
