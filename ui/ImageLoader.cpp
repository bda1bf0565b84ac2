#include "ui/ImageLoader.h"

#include <algorithm>

#include "engine/FileUtil.h"
#include "engine/HTTPTools.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXProtocol.h"
#include "platform/Cp1251.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Rtl.h"
#include "viewer/ImgUtil.h"

namespace {

constexpr std::size_t kMaxExtension = 16;
constexpr int kMaxNameCounter = 100000;
constexpr std::string_view kEmoticons = "/emoticons/";

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

std::string StripTrailingSlashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// "<program>/imgCache", the root that index names are relative to.
std::string ImgCacheRoot() { return StripTrailingSlashes(ExpandPathBase("imgCache")); }

bool PathExists(const std::string& path) { return files::FileExists(path) || files::DirectoryExists(path); }

// The extension of a file name with its dot; '' when there is none or it is implausibly long.
std::string ExtensionOf(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string_view ext = name.substr(dot);
  if (ext.size() > kMaxExtension) return {};
  return std::string(ext);
}

// A URL's file name as a single harmless name component of bounded length; '' stays ''.
std::string SafeCacheName(std::string_view raw) {
  if (raw.empty()) return {};
  std::string s = RemoveInvalidSymbols(raw);
  for (char& c : s) {
    if (c == '"' || c == '<' || c == '>' || c == '|') c = '_';
  }
  if (s.size() > kMaxCacheNameLength) {
    const std::string ext = ExtensionOf(s);
    s = s.substr(0, kMaxCacheNameLength - ext.size()) + ext;
  }
  return s;
}

// Index names are relative to the "imgCache" folder: the root is cut off (or, for names from
// elsewhere, everything up to the first "imgCache" and one separator); separators are stored
// as backslashes, as the index has always held them.
std::string RelativeToCache(std::string_view full) {
  const std::string root = ImgCacheRoot() + "/";
  std::string rel;
  if (StartsWith(full, root)) {
    rel = std::string(full.substr(root.size()));
  } else {
    const auto p = full.find("imgCache");
    if (p == std::string_view::npos) return std::string(full);
    const auto cut = std::min(full.size(), p + 8 + 1);
    rel = std::string(full.substr(cut));
  }
  std::replace(rel.begin(), rel.end(), '/', '\\');
  return rel;
}

// Names read back: the index holds names relative to "imgCache" already; only a full path
// (ours, or a Windows one such as C:\JOX\imgCache\th1\a.gif) is cut the same way. A
// relative name is left alone even when the picture's own name holds "imgCache".
std::string CutImgCache(std::string_view name) {
  if (StartsWith(name, "/")) return RelativeToCache(name);
  const bool windowsFull = StartsWith(name, "\\") || (name.size() > 1 && name[1] == ':');
  if (!windowsFull) return std::string(name);
  const auto p = name.find("imgCache");
  if (p == std::string_view::npos) return std::string(name);
  return std::string(name.substr(std::min(name.size(), p + 8 + 1)));
}

}  // namespace

// ---------------------------------------------------------------- construction

TImageLoader::TImageLoader(TInsertImageHook view, std::string_view sPath)
    : fHttp(std::make_unique<THTTPTool>()), fHtmlView(std::move(view)) {
  if (!sPath.empty()) fCachePath = StripTrailingSlashes(files::MapName(sPath));
  fHttp->OnRequestCompleted = [this](THTTPTool*, TStream*) { OnImageDownloaded(); };
  fHttp->OnRequestError = [this](THTTPTool*, int) { OnError(); };
  InitCache();
}

TImageLoader::~TImageLoader() {
  fLife.reset();
  fHttp.reset();  // aborts: no event of the download in flight reaches us
}

std::string TImageLoader::GetCacheFolderName() const {
  return fCachePath.empty() ? std::string() : fCachePath + "/";
}

std::string TImageLoader::IndexFileName() const {
  return fCachePath.empty() ? std::string() : fCachePath + "/" + kImageIndexFileName;
}

std::string TImageLoader::MakeCachePathName(std::string_view id) {
  if (!files::IsSafeId(id)) return {};
  return StripTrailingSlashes(ExpandPathBase("imgCache\\th" + std::string(id)));
}

std::string TImageLoader::ExtractFileName(std::string_view URL) {
  const auto p = URL.find_last_of("/\\");
  if (p == std::string_view::npos) return {};
  return std::string(URL.substr(p + 1));
}

// ---------------------------------------------------------------- names

bool TImageLoader::IsSmileURL(std::string_view URL) {
  const std::string& base = mainUrls.BaseURL;
  if (base.empty() || URL.size() < base.size() || !cp1251::sameText(URL.substr(0, base.size()), base))
    return false;
  const auto p = cp1251::findText(URL, kEmoticons);
  return p != std::string_view::npos && p > 0;
}

std::string TImageLoader::MakeSmileName(std::string_view URL) {
  const auto p = cp1251::findText(URL, kEmoticons);
  if (p == std::string_view::npos) return {};
  const std::string part(URL.substr(p + kEmoticons.size()));
  if (part.empty()) return {};
  const std::string name = ExpandPathBase("Data\\Smiles\\" + part);
  if (!files::IsInside(name, ExpandPathBase("data\\smiles"))) return {};
  return name;
}

std::string TImageLoader::MakeCacheName(const std::string& sURL, const std::string& postId) {
  // Only names that the older layout can have held: a plain post id and a plain file name.
  const std::string name = ExtractFileName(sURL);
  if (!files::IsSafeId(postId) || !files::IsSafeNameComponent(name)) return {};
  const std::string path = ExpandPathBase("imgCache\\Post" + postId + "\\" + name);
  if (!files::IsInside(path, ImgCacheRoot())) return {};
  return path;
}

std::string TImageLoader::MakeCacheNameEx(const std::string& sURL, const std::string& postId) const {
  if (fCachePath.empty()) return {};
  std::string name = SafeCacheName(ExtractFileName(sURL));
  if (name.empty()) name = "image1.img";
  const std::string first = fCachePath + "/" + name;
  // The index file is never a picture's name.
  if (!cp1251::sameText(name, kImageIndexFileName) && !PathExists(first)) return first;
  const std::string ext = ExtensionOf(name);
  const std::string pid = files::IsSafeId(postId) ? postId : std::string();
  for (int n = 1; n <= kMaxNameCounter; ++n) {
    std::string candidate = fCachePath + "/" + pid + "_" + std::to_string(n) + ext;
    if (!PathExists(candidate)) return candidate;
  }
  return {};
}

std::string TImageLoader::TargetFileFor(const std::string& sURL, const std::string& postId) const {
  std::string indexed = IndexedFileName(sURL);
  if (!indexed.empty()) return indexed;
  return MakeCacheNameEx(sURL, postId);
}

// ---------------------------------------------------------------- the index

const TImageListItem* TImageLoader::FindIndexed(const std::string& sUrl) const {
  const auto it = fIndexByUrl.find(sUrl);
  return it == fIndexByUrl.end() ? nullptr : it->second;
}

std::string TImageLoader::IndexedFileName(const std::string& sUrl) const {
  const TImageListItem* item = FindIndexed(sUrl);
  if (!item || fCachePath.empty()) return {};
  const std::string& rel = item->FileName();
  std::string path = StartsWith(rel, "/") ? rel : ExpandPathBase("imgCache\\" + rel);
  // Whatever the index says, only files of this loader's folder are read or overwritten.
  if (!files::IsInside(path, fCachePath)) return {};
  return path;
}

void TImageLoader::LoadImageIndex() {
  const std::string idx = IndexFileName();
  if (idx.empty() || !files::FileExists(idx)) return;
  try {
    TFileStream f(idx);
    std::string sig;
    int32_t version = 0, count = 0;
    if (!ReadString(f, sig) || sig != kImageIndexSignature) return;
    if (!ReadInteger(f, version) || !ReadInteger(f, count)) return;
    for (int32_t i = 0; i < count; ++i) {
      std::string url, name;
      if (!ReadString(f, url) || !ReadString(f, name)) break;
      if (fIndexByUrl.count(url)) continue;  // the first entry of a URL is the one looked up
      auto item = std::make_unique<TImageListItem>(url, CutImgCache(name));
      fIndexByUrl.emplace(url, item.get());
      fImageList.push_back(std::move(item));
    }
  } catch (...) {
    // What was read so far stays.
  }
}

void TImageLoader::SaveImageIndex() {
  if (fCachePath.empty()) return;
  try {
    files::ForceDirectories(fCachePath);
    TAtomicFileStream f(IndexFileName());
    WriteString(f, kImageIndexSignature);
    WriteInteger(f, kImageIndexVersion);
    WriteInteger(f, static_cast<int32_t>(fImageList.size()));
    for (const auto& item : fImageList) {
      WriteString(f, item->Url());
      WriteString(f, item->FileName());
    }
    f.Commit();
  } catch (...) {
    // The list in memory stays; the old file is left as it was.
  }
}

void TImageLoader::AddImageToIndex(const std::string& sUrl, const std::string& sFileName) {
  if (fCachePath.empty()) return;
  const std::string rel = RelativeToCache(sFileName);
  // Entries the file format cannot hold would make every later save fail.
  if (sUrl.size() > static_cast<std::size_t>(kMaxStoredString) ||
      rel.size() > static_cast<std::size_t>(kMaxStoredString))
    return;
  if (auto it = fIndexByUrl.find(sUrl); it != fIndexByUrl.end()) {
    if (it->second->FileName() == rel) return;
    it->second->SetFileName(rel);  // the old entry named a file we may not use
  } else {
    auto item = std::make_unique<TImageListItem>(sUrl, rel);
    fIndexByUrl.emplace(sUrl, item.get());
    fImageList.push_back(std::move(item));
  }
  SaveImageIndex();
}

// ---------------------------------------------------------------- answering

TMemoryStream* TImageLoader::LoadFromFile(const std::string& sFile) {
  std::string bytes;
  if (!TryReadFileBytes(sFile, bytes)) return nullptr;
  if (!fImageStream) fImageStream = std::make_unique<TMemoryStream>();
  fImageStream->Data() = std::move(bytes);
  fImageStream->SetPosition(0);
  return fImageStream.get();
}

TMemoryStream* TImageLoader::LoadLocalFile(const std::string& src) {
  // Local pictures come only from the program's own folders.
  const std::string path = StartsWith(src, "/") ? files::MapName(src) : ExpandPathBase(src);
  if (!files::IsInside(path, files::ProgramDir())) return nullptr;
  return LoadFromFile(path);
}

TMemoryStream* TImageLoader::ConvertCachSchema(const std::string& sOldFile, const std::string& sURL,
                                               const std::string& postId) {
  if (fCachePath.empty()) return LoadFromFile(sOldFile);  // nowhere to move it to
  try {
    const std::string target = TargetFileFor(sURL, postId);
    if (target.empty()) return nullptr;
    std::string bytes = ReadFileBytes(sOldFile);
    files::ForceDirectories(fCachePath);
    WriteFileBytes(target, bytes);
    files::DeleteFile(sOldFile);
    AddImageToIndex(sURL, target);
    if (!fImageStream) fImageStream = std::make_unique<TMemoryStream>();
    fImageStream->Data() = std::move(bytes);
    fImageStream->SetPosition(0);
    return fImageStream.get();
  } catch (...) {
    return nullptr;
  }
}

TMemoryStream* TImageLoader::RequestImage(const std::string& postId, const std::string& src,
                                          bool bForceRequest) {
  try {
    if (StartsWith(src, "http")) {
      const bool smile = IsSmileURL(src);
      const std::string candidate = smile ? MakeSmileName(src) : MakeCacheName(src, postId);
      if (!bForceRequest && !candidate.empty() && files::FileExists(candidate)) {
        if (smile) return LoadFromFile(candidate);
        return ConvertCachSchema(candidate, src, postId);
      }
      if (!bForceRequest) {
        const std::string indexed = IndexedFileName(src);
        // An indexed file that has gone is fetched again.
        if (!indexed.empty() && files::FileExists(indexed)) return LoadFromFile(indexed);
      }
      if (LoadImages || bForceRequest) {
        auto item = std::make_unique<TContextItem>();
        item->src = src;
        item->postId = postId;
        PutTask(std::move(item));
        return WaitStream();
      }
      return nullptr;
    }
    if (StartsWith(src, "ftp")) return nullptr;
    return LoadLocalFile(src);
  } catch (...) {
    return nullptr;
  }
}

bool TImageLoader::IsImageLoaded(const std::string& src, const std::string& postId) const {
  if (!StartsWith(src, "http")) return false;
  if (IsSmileURL(src)) {
    const std::string smile = MakeSmileName(src);
    if (!smile.empty() && files::FileExists(smile)) return true;
  } else {
    const std::string old = MakeCacheName(src, postId);
    if (!old.empty() && files::FileExists(old)) return true;
  }
  const std::string indexed = IndexedFileName(src);
  return !indexed.empty() && files::FileExists(indexed);
}

// ---------------------------------------------------------------- the queue

void TImageLoader::PutTask(std::unique_ptr<TContextItem> item) {
  for (const auto& queued : fRequestStack) {
    if (queued->src == item->src) return;  // that download is coming already
  }
  fRequestStack.push_back(std::move(item));
  DoNextRequest();
}

void TImageLoader::DoNextRequest() {
  if (_gWorkOffline) return;
  if (!fRequestStack.empty() && !fHttp->IsBusy()) {
    TContextItem& head = *fRequestStack.front();
    if (head.bRequested) return;
    head.bRequested = true;
    head.memStream.Clear();
    fHttp->Get(head.src, &head.memStream, rkPicture);
    ShowMessage(std::string("Загружается "_cp) + head.src);
  } else {
    ShowMessage({});
  }
}

void TImageLoader::Abort() {
  fHttp->Abort();
  if (!fRequestStack.empty()) {
    TContextItem& head = *fRequestStack.front();
    head.bRequested = false;
    head.memStream.Clear();
  }
}

// Call-outs run on copies of the handlers, since a handler may free the loader, and a
// throwing handler must not stall the queue. Both answer whether the loader still lives.
bool TImageLoader::ShowMessage(const std::string& text) {
  const std::weak_ptr<int> alive = fLife;
  if (TShowMessageEvent show = OnShowMessage) {
    try {
      show(text);
    } catch (...) {
    }
  }
  return !alive.expired();
}

bool TImageLoader::HandOver(const std::string& src, TStream* stream) {
  const std::weak_ptr<int> alive = fLife;
  if (TInsertImageHook view = fHtmlView) {
    try {
      view(src, stream);
    } catch (...) {
    }
  }
  return !alive.expired();
}

bool TImageLoader::StorePicture(TContextItem& item) {
  if (fCachePath.empty()) return false;
  try {
    const std::string target = TargetFileFor(item.src, item.postId);
    if (target.empty()) return false;
    files::ForceDirectories(fCachePath);
    WriteFileBytes(target, item.memStream.Data());
    item.sFile = target;
    AddImageToIndex(item.src, target);
    return true;
  } catch (...) {
    return false;
  }
}

void TImageLoader::OnImageDownloaded() {
  if (fRequestStack.empty() || !fRequestStack.front()->bRequested) return;
  // An answer that is no picture (an error page with status 200, compressed bytes, nothing)
  // is not stored: the cache would serve it from then on.
  if (!jox::IsReplyOf(jox::TReplyKind::Picture, fRequestStack.front()->memStream.Data())) {
    OnError();
    return;
  }
  std::unique_ptr<TContextItem> item = std::move(fRequestStack.front());
  fRequestStack.pop_front();
  StorePicture(*item);
  item->memStream.SetPosition(0);
  if (!HandOver(item->src, &item->memStream)) return;
  if (!ShowMessage(std::string("Загрузка завершена."_cp))) return;
  DoNextRequest();
}

void TImageLoader::OnError() {
  if (fRequestStack.empty() || !fRequestStack.front()->bRequested) return;
  std::unique_ptr<TContextItem> item = std::move(fRequestStack.front());
  fRequestStack.pop_front();
  if (!HandOver(item->src, nullptr)) return;
  const std::weak_ptr<int> alive = fLife;
  DoNextRequest();
  if (alive.expired()) return;
  if (fRequestStack.empty()) ShowMessage(std::string("Ошибка при загрузке изображения"_cp));
}
