/*
 * Keeps one forum's thread list and fills it from a thread-list reply, either fetched through
 * THTTPTool or, offline, read from the cache file. It tells the registered window the outcome by
 * message. GetListOfThreads records the window and starts one of these two paths. The tool's
 * completion and error handlers, set in the constructor, lead to OnDataRecieved or OnError, which
 * parse the reply, save it and notify the window. ParseList merges records into fList by thread
 * id, so a thread already known keeps its object across refreshes.
 */
#include "engine/ForumDataSource.h"

#include "engine/JOXGlobals.h"
#include "engine/JOXProtocol.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Stream.h"

TForumDataSource::TForumDataSource(std::string sForumID, TJOXProvider* provider)
    : fProvider(provider), fData(std::make_unique<TForumData>()), fHttp(std::make_unique<THTTPTool>()) {
  fData->SetForumID(std::move(sForumID));
  fData->SetIsFavourite(false);
  fHttp->OnRequestCompleted = [this](THTTPTool*, TStream* strm) { OnDataRecieved(strm); };
  fHttp->OnRequestError = [this](THTTPTool*, int code) { OnError(code); };
}

TForumDataSource::~TForumDataSource() {
  fHttp.reset();  // first: no event may reach a half-destroyed object
  fList.clear();
}

std::string TForumDataSource::GetForumFileName() const {
  // The id comes from the server and names a file.
  if (!files::IsSafeId(fData->forumID())) return {};
  return ExpandPathBase("Data\\Forum" + fData->forumID() + ".txt");
}

TThreadData* TForumDataSource::Item(int i) const {
  // An out-of-range index, such as Count() itself, gives null.
  if (i < 0 || i >= Count()) return nullptr;
  return fList[static_cast<std::size_t>(i)].get();
}

TThreadData* TForumDataSource::GetItem(std::string_view sThreadId, bool bCreate) {
  // A linear search by id, where the first match wins.
  for (const auto& t : fList)
    if (t->ThreadID() == sThreadId) return t.get();
  if (!bCreate) return nullptr;
  auto t = std::make_unique<TThreadData>();
  t->SetThreadID(std::string(sThreadId));
  fList.push_back(std::move(t));
  return fList.back().get();
}

void TForumDataSource::Clear() { fList.clear(); }

void TForumDataSource::Abort() { fHttp->Abort(); }

void TForumDataSource::GetListOfThreads(HWND form) {
  // Checked before the form is replaced, so a refused call leaves the earlier window registered.
  if (fHttp->IsBusy()) throw EAbort("Request is in progress.");
  FFormHandle = form;
  if (_gWorkOffline)
    Load(true);
  else
    RequestList();
}

void TForumDataSource::RequestList() {
  // A fresh stream for each request receives the body; it is freed when the reply or the error
  // arrives.
  fReply = std::make_unique<TMemoryStream>();
  fHttp->Get(jox::ThreadListQuery(GetUrlSet(false), fData->forumID()), fReply.get());
}

bool TForumDataSource::ParseList(std::string_view reply) {
  std::vector<jox::TThreadListRecord> records;
  try {
    // Any exception from the parser counts as a failed parse; the records are applied only
    // afterwards, so fList is left untouched.
    records = jox::ParseListOfThreads(reply);
  } catch (...) {
    return false;
  }
  // Known threads keep their place and take the new values; new ones go to the end.
  for (const auto& r : records) jox::ApplyThreadListRecord(r, *GetItem(r.threadId, true));
  return true;
}

bool TForumDataSource::Load(bool bNotify) {
  const std::string name = GetForumFileName();
  if (name.empty()) throw EFOpenError(CannotOpenFileText("Forum" + fData->forumID() + ".txt"));
  const std::string reply = ReadFileBytes(name);
  const bool ok = ParseList(reply);
  if (bNotify) {
    if (ok)
      Notify(CM_FORUMDATARECIEVED, 0, reinterpret_cast<LPARAM>(&fList));
    else
      Notify(CM_INET_ERROR, static_cast<WPARAM>(-1), 0);
  }
  return ok;
}

void TForumDataSource::Notify(UINT msg, WPARAM wParam, LPARAM lParam) {
  // With no form registered (0), the message is dropped.
  if (FFormHandle != 0) messages::SendMessage(FFormHandle, msg, wParam, lParam);
}

void TForumDataSource::OnDataRecieved(TStream* strm) {
  std::string reply;
  // A stream that is not a TMemoryStream gives an empty reply text.
  if (auto* m = dynamic_cast<TMemoryStream*>(strm)) reply = m->Data();
  // The body is already copied into reply, so the request's stream can be freed before parsing.
  fReply.reset();
  if (!ParseList(reply)) {
    Notify(CM_INET_ERROR, static_cast<WPARAM>(-1), 0);
    return;
  }
  // Only a reply that parsed replaces the cached copy.
  const std::string name = GetForumFileName();
  if (!name.empty()) {
    try {
      // A failed save is ignored, and the parsed list is still announced.
      ForcePath(name);
      WriteFileBytes(name, reply);
    } catch (...) {
    }
  }
  Notify(CM_FORUMDATARECIEVED, 0, reinterpret_cast<LPARAM>(&fList));
}

void TForumDataSource::OnError(int code) {
  // The tool's code goes out as wParam, unlike the -1 sent for a reply that did not parse.
  fReply.reset();
  Notify(CM_INET_ERROR, static_cast<WPARAM>(code), 0);
}
