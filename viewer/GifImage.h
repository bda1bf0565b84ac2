#pragma once
// Animated GIF pictures: the decoded frames (shared by every copy), the per-occurrence
// animation state, drawing, and the document's 50 ms animation timer.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/Gdi.h"
#include "platform/Stream.h"
#include "platform/Timers.h"
#include "viewer/GifDecoder.h"
#include "viewer/HtmlBlocks.h"

// One frame: its rectangle on the logical screen, delay in milliseconds and disposal.
struct TgfFrame {
  int frLeft = 0, frTop = 0, frWidth = 0, frHeight = 0;
  int frDelay = 0;
  TDisposalType frDisposal = dtUndefined;
  bool IsCopy = false;
};

// All frames composed on the logical screen (0xAARRGGBB), decoded once per GIF.
struct TGifStrip {
  std::vector<gdi::TBitmap> Frames;
  bool Transparent = false;
};

// Milliseconds of a monotonic clock.
std::uint64_t GifTickCount();

class TGIFImage : public IPicture {
 public:
  TGIFImage() = default;
  ~TGIFImage() override = default;

  // A copy that shares Item's frames (and keeps Item alive, so the picture cache sees it
  // as in use), with its own frame list and animation state: frame 1, iteration 1.
  static std::shared_ptr<TGIFImage> CreateCopy(const std::shared_ptr<const TGIFImage>& Item);

  int Width() const override { return FImageWidth; }
  int Height() const override { return FImageHeight; }
  // Draws the current frame stretched into Dest and marks the picture as shown.
  void Draw(gdi::ICanvas& Canvas, const gdi::TRect& Dest) override;
  void Draw(gdi::ICanvas& Canvas, int X, int Y, int Wid, int Ht);

  // One timer tick: advances the frame when the current one's delay has passed, asking
  // Invalidate to repaint where the picture was last drawn. True when the frame changed.
  bool CheckTime(const std::function<void(const gdi::TRect&)>& Invalidate, std::uint64_t NowMs);
  bool CheckTime(const std::function<void(const gdi::TRect&)>& Invalidate) {
    return CheckTime(Invalidate, GifTickCount());
  }

  bool Animate() const { return FAnimate; }
  void SetAnimate(bool Value, std::uint64_t NowMs);
  void SetAnimate(bool Value) { SetAnimate(Value, GifTickCount()); }
  int CurrentFrame() const { return FCurrentFrame; }
  void SetCurrentFrame(int N);  // wraps: above NumFrames gives 1, below 1 gives NumFrames

  bool IsAnimated() const { return FAnimated; }
  bool IsTransparent() const { return FTransparent; }
  bool IsCopy() const { return fIsCopy; }
  int NumFrames() const { return FNumFrames; }
  int NumIterations() const { return FNumIterations; }  // 0 = forever
  int CurrentIteration() const { return fCurrentIteration; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool V) { FVisible = V; }

  // The first frame with its transparency as alpha, and its mask (white where
  // transparent; empty when the GIF is not transparent).
  const gdi::TBitmap& Bitmap() const;
  const gdi::TBitmap& MaskedBitmap() const { return Bitmap(); }
  gdi::TBitmap Mask() const;
  // Frame i (1-based) as drawn.
  const gdi::TBitmap& FrameBitmap(int I) const;

  const std::vector<TgfFrame>& Frames() const { return fFrames; }
  const std::shared_ptr<const TGifStrip>& Strip() const { return fStrip; }

  // Drawn in the current paint, and where (for invalidation).
  bool ShowIt = false;
  gdi::TRect FStretchedRect;
  TDisposalType WasDisposal = dtUndefined;

 private:
  friend std::shared_ptr<TGIFImage> CreateAGifFromStream(bool& NonAnimated, TStream& Stream);
  friend std::shared_ptr<TGIFImage> CreateAGifFromBytes(bool& NonAnimated, std::string_view Bytes);
  void NextFrame(int OldFrame);

  bool FAnimated = false;
  int FCurrentFrame = 1;
  int FImageWidth = 0, FImageHeight = 0;
  int FNumFrames = 0;
  int FNumIterations = 1;
  bool FTransparent = false;
  bool FVisible = true;
  bool FAnimate = false;
  bool TheEnd = false;
  std::shared_ptr<const TGifStrip> fStrip;
  std::shared_ptr<const TGIFImage> fOriginal;  // copies only
  std::vector<TgfFrame> fFrames;
  int fCurrentIteration = 1;
  std::uint64_t fLastTime = 0;
  int fCurrentInterval = 0;
  bool fIsCopy = false;
};

// Decodes a GIF; nullptr on any error (the error is in GIF_ErrorCode / GIF_ErrorString).
// NonAnimated is set when the GIF has a single frame.
std::shared_ptr<TGIFImage> CreateAGifFromStream(bool& NonAnimated, TStream& Stream);
std::shared_ptr<TGIFImage> CreateAGifFromBytes(bool& NonAnimated, std::string_view Bytes);
// The same from a file; only files inside the program's folder are read (ImgUtil.h).
std::shared_ptr<TGIFImage> CreateAGif(std::string_view Name, bool& NonAnimated);

// The animation timer of one document: every 50 ms it advances the listed GIFs that were
// drawn in the last paint. The timer is off during layout and paint and runs only while
// the list is not empty. The list does not own its pictures.
class TGifAnimator {
 public:
  static constexpr int Interval = 50;

  TGifAnimator() = default;
  ~TGifAnimator() = default;
  TGifAnimator(const TGifAnimator&) = delete;
  TGifAnimator& operator=(const TGifAnimator&) = delete;

  // Repaints the rectangle of a picture whose frame changed (paint-panel coordinates).
  std::function<void(const gdi::TRect&)> Invalidate;
  // Milliseconds; GifTickCount unless replaced (tests).
  std::function<std::uint64_t()> Clock;

  void Add(TGIFImage* Gif);
  void Remove(TGIFImage* Gif);
  void Clear();
  int Count() const { return static_cast<int>(fList.size()); }
  bool Contains(const TGIFImage* Gif) const;

  // Layout: the timer stops, every listed GIF goes back to frame 1 and starts timing anew.
  void BeginLayout();
  void EndLayout();
  // Paint of Clip within the visible Client area: the timer stops, and the GIFs that this
  // paint redraws (or that lie outside Client) lose their mark; drawing marks them again.
  // GIFs outside Clip keep animating, so partial repaints do not freeze them.
  void BeginPaint(const gdi::TRect& Clip, const gdi::TRect& Client);
  void EndPaint();
  // The panel's contents moved by (DX, DY) pixels without a repaint of the moved part.
  void Scrolled(int DX, int DY);
  // Stops and restarts the timer (e.g. while the window is hidden).
  void Stop();
  void Start();

  // The timer's tick (CheckGIFList): CheckTime for every marked GIF.
  void Tick();
  bool TimerEnabled() const { return fTimer.Enabled(); }

 private:
  std::uint64_t Now() const { return Clock ? Clock() : GifTickCount(); }
  void Restart();

  std::vector<TGIFImage*> fList;
  timers::TTimer fTimer;
  gdi::TRect fClient{0, 0, 0x3FFFFFFF, 0x3FFFFFFF};
  int fSuspend = 0;
  bool fStopped = false;
};
