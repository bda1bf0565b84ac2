#pragma once
// Pictures of documents: kind detection, BMP and JPEG decoding, masks, the placeholder and
// error pictures, the process-wide picture cache `BitmapList`, and the pictures of one
// document (fetched from the cache, the request handler or the program's folders).
//
// Pictures are 0xAARRGGBB bitmaps (gdi::TBitmap) with transparency as alpha; they are
// shared through std::shared_ptr, so the cache may drop an entry at any time without
// freeing a picture that a document still shows. Every decoder checks the declared size
// against gdiplus::PictureSizeOk before it allocates pixels.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Gdi.h"
#include "platform/Stream.h"
#include "viewer/GifImage.h"
#include "viewer/HtmlBlocks.h"

// ---------------------------------------------------------------- kinds

enum ImageType { NoImage = 0, Bmp = 1, Gif = 2, Gif89 = 3, Png = 4, Jpg = 5 };

// From the first bytes: "GIF8" then "9" -> Gif89, other "GIF8" -> Gif; "BM" -> Bmp;
// 0x89 "PNG" -> Png; 0xFF 0xD8 -> Jpg; else NoImage.
ImageType KindOfImage(std::string_view Start);
// The same on the first 11 bytes of a file (NoImage when it cannot be read).
ImageType KindOfImageFile(std::string_view Filename);

enum class Transparency { NotTransp = 0, LLCorner = 1, TGif = 2 };

// ---------------------------------------------------------------- pictures

// A still picture: drawn at its own size, or stretched into a larger or smaller box.
class TBitmapPicture : public IPicture {
 public:
  explicit TBitmapPicture(gdi::TBitmap B) : fBitmap(std::move(B)) {}
  int Width() const override { return fBitmap.Width(); }
  int Height() const override { return fBitmap.Height(); }
  void Draw(gdi::ICanvas& Canvas, const gdi::TRect& Dest) override;
  const gdi::TBitmap& Bitmap() const { return fBitmap; }

 private:
  gdi::TBitmap fBitmap;
};

// ---------------------------------------------------------------- decoders

// Each raises EInvalidGraphicOperation for a corrupt, truncated or too large picture.
gdi::TBitmap DecodeBmp(std::string_view Bytes);
gdi::TBitmap DecodeJpeg(std::string_view Bytes);
// PNG: TGpImage (GdipLoader.h).

// ---------------------------------------------------------------- masks

// Masks are bitmaps of the picture's size: white (0xFFFFFFFF) where the picture is
// transparent, black (0xFF000000) elsewhere.
constexpr std::uint32_t MaskWhite = 0xFFFFFFFFu, MaskBlack = 0xFF000000u;

// White where the picture has AColor (without ColorValid: the colour of the lower-left
// pixel), black elsewhere.
gdi::TBitmap GetImageMask(const gdi::TBitmap& Image, bool ColorValid, gdi::TColor AColor);
// White where the picture's alpha is below 128.
gdi::TBitmap MaskFromAlpha(const gdi::TBitmap& Image);
// A copy of the picture with alpha 0 where the mask is white.
gdi::TBitmap ApplyMask(const gdi::TBitmap& Image, const gdi::TBitmap& Mask);
// Draws Image stretched into (X, Y, W, H); where the mask is white the background stays.
void FinishTransparentBitmap(gdi::ICanvas& Canvas, const gdi::TBitmap& Image,
                             const gdi::TBitmap& Mask, int X, int Y, int W, int H);

// ---------------------------------------------------------------- files

// Picture files are read only from inside the program's folder (files::ProgramDir()).
// A relative name is taken relative to that folder. Resolved receives the path to open.
bool PictureFileAllowed(std::string_view Filename, std::string* Resolved = nullptr);
// Reads an allowed picture file whole; false when refused, missing or unreadable.
bool ReadPictureFile(std::string_view Filename, std::string& Bytes);

// ---------------------------------------------------------------- decoding with masks

// Decodes a BMP, PNG or JPEG stream (GIFs are handled by the caller); nullptr for no
// stream, fewer than 20 bytes, another kind or any decoding error. With Transparent =
// LLCorner on entry, a mask of the lower-left colour is made and the result drawn
// through it. The picture's own transparency (PNG alpha) needs no mask.
std::shared_ptr<IPicture> GetImageAndMaskFromStream(TStream* Stream, Transparency& Transparent,
                                                    std::shared_ptr<const gdi::TBitmap>& Mask);
std::shared_ptr<IPicture> GetImageAndMaskFromFile(std::string_view Filename,
                                                  Transparency& Transparent,
                                                  std::shared_ptr<const gdi::TBitmap>& Mask);
// A BMP, GIF (its first frame) or JPEG file as a bitmap; empty when it cannot be read.
gdi::TBitmap GetImageFromFile(std::string_view Filename);
// True for a GIF89a whose global colour table is immediately followed by a graphic
// control extension with the transparency bit; Color is that palette entry.
bool TransparentGIF(std::string_view Bytes, gdi::TColor& Color);

// ---------------------------------------------------------------- shared pictures

// The placeholder shown while a picture is pending (16 x 16), and the error picture shown
// for one that cannot be loaded (16 x 16, transparent where ErrorBitmapMask is white).
IPicture* DefBitMap();
IPicture* ErrorBitMap();
const gdi::TBitmap& ErrorBitmapMask();
std::shared_ptr<IPicture> DefBitMapShared();
std::shared_ptr<IPicture> ErrorBitMapShared();
bool IsPlaceholderPicture(const IPicture* P);
bool IsErrorPicture(const IPicture* P);

// Returned by an image request handler to say that the picture comes later (through
// InsertImage). Its contents are never read.
TMemoryStream* WaitStream();

// ---------------------------------------------------------------- the picture cache

class TBitmapItem {
 public:
  int AccessCount = 0;      // document loads since the picture was last taken
  Transparency Transp = Transparency::NotTransp;
  std::shared_ptr<IPicture> MImage;            // a still picture or a GIF (the original)
  std::shared_ptr<const gdi::TBitmap> Mask;    // or null
  std::shared_ptr<IPicture> MaskedImage;       // MImage drawn through Mask, made on demand
  // Pictures in documents that use this entry (shared owners besides the cache; GIF
  // copies count, as they keep their original).
  long UsageCount() const;
  // The memory its pictures and mask take.
  std::size_t Bytes() const;
};

// Sorted by key: the trimmed, upper-cased picture name.
class TStringBitmapList {
 public:
  TStringBitmapList();
  ~TStringBitmapList();
  TStringBitmapList(const TStringBitmapList&) = delete;
  TStringBitmapList& operator=(const TStringBitmapList&) = delete;

  int MaxCache = 4;
  // Unused pictures stay cached while all entries together take at most this much memory;
  // beyond it, at the next document load, the longest untaken go first. (A count of
  // documents kept only the last few posts' pictures, however small.)
  std::size_t MemoryLimit = std::size_t{256} << 20;

  static std::string KeyOf(std::string_view Name);
  int Count() const { return static_cast<int>(fItems.size()); }
  TBitmapItem* Find(std::string_view Key) const;
  // Adds an entry; an existing entry of that key is kept and Item dropped.
  TBitmapItem* AddObject(const std::string& Key, std::unique_ptr<TBitmapItem> Item);
  // Marks the entry as taken (AccessCount 0) and returns its picture.
  std::shared_ptr<IPicture> GetImage(TBitmapItem& Item);
  // Once per document load: every entry ages by one; when the cache takes more than
  // MemoryLimit, unused entries go, oldest first, until it fits.
  void BumpAndCheck();
  std::size_t TotalBytes() const;
  // Drops unused entries older than N, then MaxCache := N.
  void SetCacheCount(int N);
  // Drops every unused entry.
  void PurgeCache();
  void Clear();
  std::vector<std::string> Keys() const;

 private:
  std::map<std::string, std::unique_ptr<TBitmapItem>> fItems;
};

// The process-wide cache shared by every viewer (main thread only).
TStringBitmapList& BitmapList();

// ---------------------------------------------------------------- getting a picture

// An image request handler: returns a stream holding the picture, WaitStream() when it
// comes later, or nullptr. The stream stays the handler's.
using TImageRequest = std::function<TStream*(const std::string& Src)>;

// Decodes a picture stream of any kind: GIFs (animated ones as TGIFImage; a single frame
// becomes a still picture, Transparent = TGif when it has transparency), then BMP, PNG and
// JPEG. nullptr when it cannot be decoded.
std::shared_ptr<IPicture> DecodePictureStream(TStream& Stream, Transparency& Transparent,
                                              std::shared_ptr<const gdi::TBitmap>& Mask);

// The picture named Name: from the cache, else from Request (when set), else from the
// file Name. Transparent: LLCorner on entry asks for the lower-left colour to be
// transparent; on return the picture's transparency. nullptr with Delay when the handler
// said "later", nullptr without Delay when there is no picture. A new picture is cached.
// Animated GIFs come back as the cache's original: take a copy per occurrence.
std::shared_ptr<IPicture> GetTheBitmap(const std::string& Name, const TImageRequest& Request,
                                       Transparency& Transparent,
                                       std::shared_ptr<const gdi::TBitmap>& AMask,
                                       bool& FromCache, bool& Delay);

// DecodePictureStream on bytes; safe on any thread (the cache is not touched).
std::shared_ptr<IPicture> DecodePictureBytes(std::string_view Bytes, Transparency& Transparent,
                                             std::shared_ptr<const gdi::TBitmap>& Mask);

// Caches a decoded picture under Key (as GetTheBitmap does with what it decodes).
void CacheDecoded(const std::string& Key, const std::shared_ptr<IPicture>& Pic, Transparency Transparent,
                  const std::shared_ptr<const gdi::TBitmap>& Mask);

// A late picture: when Src is not cached and Stream decodes, it is cached. True when Src
// is cached afterwards.
bool CacheStreamImage(const std::string& Src, TStream* Stream);

// Runs Fn(0) .. Fn(Count - 1) on up to one thread per core, this one included; returns
// when all have run. Fn must not throw.
void ParallelFor(std::size_t Count, const std::function<void(std::size_t)>& Fn);

// The memory of a picture's pixels (all frames of an animation).
std::size_t PictureBytes(const IPicture* P);

// ---------------------------------------------------------------- pictures of a document

// What one document shows: every picture handed out is held here until Clear (the document
// keeps plain pointers), animated GIFs are own copies listed with the animator, and names
// whose picture comes later are remembered so the handler is asked only once.
// Clear it together with the document.
class TDocumentPictures {
 public:
  TDocumentPictures() = default;
  ~TDocumentPictures();
  TDocumentPictures(const TDocumentPictures&) = delete;
  TDocumentPictures& operator=(const TDocumentPictures&) = delete;

  TImageRequest OnImageRequest;  // empty: names are files inside the program's folder
  TGifAnimator Animator;         // its Invalidate repaints frames that changed

  // The picture for Src: nullptr while it is pending, the error picture when it cannot be
  // had. Animate = false leaves an animated GIF still (ACTIVE pictures animate on hover).
  IPicture* GetPicture(const std::string& Src, Transparency Asked = Transparency::NotTransp,
                       bool Animate = true);
  // Before a layout: the pictures of Srcs that the handler has at once are decoded
  // together on worker threads and cached; those coming later or not at all are noted.
  // GetPicture then answers as it would have, only without decoding.
  void Prefetch(const std::vector<std::string>& Srcs);
  bool IsPending(const std::string& Src) const;
  int PendingCount() const { return static_cast<int>(fPending.size()); }
  // A late picture (Stream nullptr: the download failed). True when Src was pending and
  // is now available: the document should fetch it again (re-layout). After a failure
  // the name stays pending.
  bool InsertImage(const std::string& Src, TStream* Stream);
  void Clear();
  int HeldCount() const { return static_cast<int>(fHeld.size()); }
  int MissCount() const { return static_cast<int>(fMissing.size()); }

  // Benchmarks switch it off to measure what it saves: a name that gave no picture is
  // otherwise asked for (path resolved, file read, decoded) again at every occurrence.
  static inline bool RememberMisses = true;
  // Likewise for Prefetch: off, every picture is decoded when the layout first asks for it.
  static inline bool DecodeTogether = true;

 private:
  std::vector<std::shared_ptr<IPicture>> fHeld;
  std::set<std::string> fPending;  // cache keys
  std::set<std::string> fMissing;  // cache keys that gave no picture in this document
};

// Puts the viewer's process-wide picture state back to its start (tests): the shared cache
// emptied with its default bounds, and the document switches on.
void ResetPictureState();
