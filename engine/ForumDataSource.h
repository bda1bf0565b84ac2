#pragma once
// One forum's thread list: fetched from the forum's export script or, offline, from the
// cached copy of the last good reply ("data\Forum<id>.txt"), and announced to the forum
// window by window message. Main thread only; one request at a time.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/HTTPTools.h"
#include "engine/JOXTypes.h"
#include "platform/Messages.h"

class TJOXProvider;

// The lParam of CM_FORUMDATARECIEVED points to the forum's list (owned by the data source).
using TThreadList = std::vector<std::unique_ptr<TThreadData>>;

class TForumDataSource {
 public:
  TForumDataSource(std::string sForumID, TJOXProvider* provider);
  // Aborts a request in flight: no message follows.
  ~TForumDataSource();
  TForumDataSource(const TForumDataSource&) = delete;
  TForumDataSource& operator=(const TForumDataSource&) = delete;

  // EAbort "Request is in progress." while a request is in flight (nothing is sent then).
  // Registers the form (0 for none); offline the cached list is delivered at once (a missing
  // cache file raises), online the list is requested.
  void GetListOfThreads(HWND form);
  // The thread with that id, or when bCreate a new one appended; else null.
  TThreadData* GetItem(std::string_view sThreadId, bool bCreate);
  // Reads the cache file as a thread-list reply. EFOpenError when there is none. With
  // bNotify the window is told: CM_FORUMDATARECIEVED, or CM_INET_ERROR -1 when it does not
  // parse. False when it does not parse.
  bool Load(bool bNotify);
  void Abort();
  void Clear();

  // "data\Forum<id>.txt" in the program folder; empty when the id cannot name a file.
  std::string GetForumFileName() const;

  TForumData& Data() { return *fData; }
  const TForumData& Data() const { return *fData; }
  const TThreadList& List() const { return fList; }
  int Count() const { return static_cast<int>(fList.size()); }
  TThreadData* Item(int i) const;
  THTTPTool& Http() { return *fHttp; }
  HWND FormHandle() const { return FFormHandle; }
  void SetFormHandle(HWND h) { FFormHandle = h; }
  TJOXProvider* Provider() const { return fProvider; }

 private:
  void RequestList();
  // Parses a thread-list reply into the list; false (list unchanged) when it does not parse.
  bool ParseList(std::string_view reply);
  void OnDataRecieved(TStream* strm);
  void OnError(int code);
  void Notify(UINT msg, WPARAM wParam, LPARAM lParam);

  TJOXProvider* fProvider;
  std::unique_ptr<TForumData> fData;
  TThreadList fList;
  std::unique_ptr<THTTPTool> fHttp;
  HWND FFormHandle = 0;
  std::unique_ptr<TMemoryStream> fReply;  // body of the request in flight
};
