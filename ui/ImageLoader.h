#pragma once
// Pictures of forum posts for a viewer. The loader answers an image request at once from
// disk when it can (the program's smiley folder, the per-thread cache folder with its index
// "ImageList.idx", or an older per-post folder, which is moved into the thread folder on
// use); otherwise it downloads the picture in the background, one request at a time, stores
// and indexes it, and hands it to the viewer through InsertImage. Main thread only.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QPointer>

#include "platform/Stream.h"

class THTTPTool;

// Where finished pictures go: InsertImage(Src, Stream) of a viewer; Stream is null when the
// download failed (the picture keeps its placeholder). The stream is only lent for the call.
using TInsertImageHook = std::function<void(const std::string& Src, TStream* Stream)>;
using TShowMessageEvent = std::function<void(const std::string& Text)>;

// The hook for a viewer widget (THtmlPane); nothing is handed over once the widget is gone.
template <class TPane>
TInsertImageHook PaneImageSink(TPane* view) {
  if (!view) return {};
  QPointer<TPane> pane(view);
  return [pane](const std::string& Src, TStream* Stream) {
    if (pane) pane->InsertImage(Src, Stream);
  };
}

inline constexpr char kImageIndexFileName[] = "ImageList.idx";
inline constexpr char kImageIndexSignature[] = "JOX Image Index";
constexpr int32_t kImageIndexVersion = 1;
// Longest cache file name we make from a URL, in cp1251 bytes (fits the file system's 255
// bytes once converted to UTF-8).
constexpr std::size_t kMaxCacheNameLength = 80;

// One queued download.
struct TContextItem {
  std::string src;     // the image URL
  std::string sFile;   // where it was stored ('' until then, or when it could not be)
  std::string postId;
  TMemoryStream memStream;  // the body arrives here
  bool bRequested = false;  // the download was started
};

// One index entry: the URL and its file relative to the "imgCache" folder ("th12\pic.gif").
class TImageListItem {
 public:
  TImageListItem(std::string url, std::string fileName)
      : fFileName(std::move(fileName)), fUrl(std::move(url)) {}
  const std::string& FileName() const { return fFileName; }
  const std::string& Url() const { return fUrl; }
  void SetFileName(std::string fileName) { fFileName = std::move(fileName); }

 private:
  std::string fFileName;
  std::string fUrl;
};

class TImageLoader {
 public:
  // sPath: the cache folder (a full path). Empty: nothing is read from or written to a cache
  // folder; downloaded pictures only go to the viewer.
  TImageLoader(TInsertImageHook view, std::string_view sPath);
  ~TImageLoader();  // a download in flight is dropped without any call-out
  TImageLoader(const TImageLoader&) = delete;
  TImageLoader& operator=(const TImageLoader&) = delete;

  // The picture at once (a stream of the loader that the next answer overwrites), WaitStream()
  // when it was queued for download and comes through the view's InsertImage, or nullptr.
  TMemoryStream* RequestImage(const std::string& postId, const std::string& src, bool bForceRequest);
  // True when an http picture is on disk already (smiley folder, index or older folder).
  bool IsImageLoaded(const std::string& src, const std::string& postId) const;
  // Cancels the download in flight; the queue stays and its head starts again with the next
  // request that reaches the queue.
  void Abort();

  TShowMessageEvent OnShowMessage;  // status texts (cp1251)
  void SetHtmlView(TInsertImageHook view) { fHtmlView = std::move(view); }

  // The cache folder with a trailing '/', '' without one.
  std::string GetCacheFolderName() const;
  const std::string& CachePath() const { return fCachePath; }
  std::string IndexFileName() const;
  // "imgCache\th<id>" under the program folder; '' for an id that must not name a folder.
  static std::string MakeCachePathName(std::string_view id);
  // The text after the URL's last '/' or '\' ('' when there is none), as it stands.
  static std::string ExtractFileName(std::string_view URL);
  // A URL of the forum's smileys: it begins with the forum's base address and holds "/emoticons/".
  static bool IsSmileURL(std::string_view URL);
  // The smiley's file in the program's smiley folder; '' when the name would leave it.
  static std::string MakeSmileName(std::string_view URL);

  const std::vector<std::unique_ptr<TImageListItem>>& ImageList() const { return fImageList; }
  // The cache file of an indexed URL ('' when not indexed or when it lies outside the folder).
  std::string IndexedFileName(const std::string& sUrl) const;
  int QueueCount() const { return static_cast<int>(fRequestStack.size()); }

 private:
  void InitCache() { LoadImageIndex(); }
  void LoadImageIndex();
  void SaveImageIndex();
  void AddImageToIndex(const std::string& sUrl, const std::string& sFileName);
  const TImageListItem* FindIndexed(const std::string& sUrl) const;

  // Where a picture of this URL goes in the cache folder ('' when no free name is left).
  std::string MakeCacheNameEx(const std::string& sURL, const std::string& postId) const;
  // The file of the older per-post layout ('' when the URL or id cannot name one).
  static std::string MakeCacheName(const std::string& sURL, const std::string& postId);
  // The indexed file when it lies in the folder, else a new name.
  std::string TargetFileFor(const std::string& sURL, const std::string& postId) const;
  TMemoryStream* ConvertCachSchema(const std::string& sOldFile, const std::string& sURL,
                                   const std::string& postId);
  TMemoryStream* LoadFromFile(const std::string& sFile);
  TMemoryStream* LoadLocalFile(const std::string& src);

  void PutTask(std::unique_ptr<TContextItem> item);
  void DoNextRequest();
  void OnImageDownloaded();
  void OnError();
  bool ShowMessage(const std::string& text);
  bool HandOver(const std::string& src, TStream* stream);
  bool StorePicture(TContextItem& item);

  std::unique_ptr<THTTPTool> fHttp;
  std::string fCachePath;  // no trailing '/'
  TInsertImageHook fHtmlView;
  std::deque<std::unique_ptr<TContextItem>> fRequestStack;
  std::unique_ptr<TMemoryStream> fImageStream;
  std::vector<std::unique_ptr<TImageListItem>> fImageList;
  std::map<std::string, TImageListItem*> fIndexByUrl;  // exact, case-sensitive
  // Expires with the loader: call-outs may free it, so handlers check it afterwards.
  std::shared_ptr<int> fLife = std::make_shared<int>(0);
};
