/*
 * Turns GIF bytes into pictures that can be drawn and animated. CreateAGifFromBytes decodes once
 * and keeps the composed frames in a TGifStrip that copies share. Each frame's rectangle, delay
 * and disposal go into the picture's own frame list. Draw records where the picture went and marks
 * it shown. TGifAnimator's timer calls CheckTime only for marked pictures, and CheckTime steps to
 * the next frame once the current delay has passed. The timer stays off while layout or paint
 * holds the suspend count, while the animator is stopped, and while its list is empty.
 */
#include "viewer/GifImage.h"

#include <algorithm>
#include <chrono>

#include "viewer/ImgUtil.h"

std::uint64_t GifTickCount() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// ---------------------------------------------------------------- TGIFImage

std::shared_ptr<TGIFImage> TGIFImage::CreateCopy(const std::shared_ptr<const TGIFImage>& Item) {
  if (!Item) return nullptr;
  auto c = std::make_shared<TGIFImage>();
  c->FAnimated = Item->FAnimated;
  c->FImageWidth = Item->FImageWidth;
  c->FImageHeight = Item->FImageHeight;
  c->FNumFrames = Item->FNumFrames;
  c->FNumIterations = Item->FNumIterations;
  c->FTransparent = Item->FTransparent;
  c->WasDisposal = Item->WasDisposal;
  c->fStrip = Item->fStrip;
  // A copy of a copy still points at the first decoded picture, so however deep the copying goes,
  // one owner holds that source.
  c->fOriginal = Item->fOriginal ? Item->fOriginal : Item;
  c->fFrames = Item->fFrames;
  for (auto& f : c->fFrames) f.IsCopy = true;
  // A copy starts at frame 1, iteration 1, whatever state Item was in. FAnimate keeps its default
  // false, so SetAnimate(true) is needed to start it.
  c->FCurrentFrame = 1;
  c->fCurrentIteration = 1;
  c->fIsCopy = true;
  return c;
}

const gdi::TBitmap& TGIFImage::FrameBitmap(int I) const {
  static const gdi::TBitmap empty;
  // Frames are numbered from 1. An index outside 1..strip size, or a picture with no strip, yields
  // a shared empty bitmap, which Draw tests with Empty().
  if (!fStrip || I < 1 || I > static_cast<int>(fStrip->Frames.size())) return empty;
  return fStrip->Frames[static_cast<std::size_t>(I - 1)];
}

const gdi::TBitmap& TGIFImage::Bitmap() const { return FrameBitmap(1); }

gdi::TBitmap TGIFImage::Mask() const {
  if (!FTransparent) return {};
  return MaskFromAlpha(Bitmap());
}

void TGIFImage::Draw(gdi::ICanvas& Canvas, const gdi::TRect& Dest) {
  Draw(Canvas, Dest.Left, Dest.Top, Dest.Width(), Dest.Height());
}

void TGIFImage::Draw(gdi::ICanvas& Canvas, int X, int Y, int Wid, int Ht) {
  // The rectangle and mark are set before the visibility checks, so the animator can clip and
  // invalidate against this spot even when nothing gets painted.
  FStretchedRect = gdi::TRect{X, Y, X + Wid, Y + Ht};
  ShowIt = true;
  if (!FVisible || FNumFrames == 0 || Wid <= 0 || Ht <= 0) return;
  const gdi::TBitmap& frame = FrameBitmap(FCurrentFrame);
  if (frame.Empty()) return;
  if (Wid == frame.Width() && Ht == frame.Height())
    Canvas.DrawBitmap(X, Y, frame);
  else
    Canvas.StretchBitmap(FStretchedRect, frame);
}

void TGIFImage::SetAnimate(bool Value, std::uint64_t NowMs) {
  if (Value == FAnimate) return;
  if (Value && FNumFrames < 2) return;
  FAnimate = Value;
  if (Value) {
    // Timing restarts at NowMs with the current frame's delay, at least 1 ms, so the first change
    // comes one full delay after animation is switched on.
    fCurrentInterval = std::max(fFrames[static_cast<std::size_t>(FCurrentFrame - 1)].frDelay, 1);
    fLastTime = NowMs;
    TheEnd = false;
  }
}

void TGIFImage::SetCurrentFrame(int N) {
  if (N == FCurrentFrame || FNumFrames == 0) return;
  if (N > FNumFrames) FCurrentFrame = 1;
  else if (N < 1) FCurrentFrame = FNumFrames;
  else FCurrentFrame = N;
}

void TGIFImage::NextFrame(int OldFrame) {
  WasDisposal = fFrames[static_cast<std::size_t>(OldFrame - 1)].frDisposal;
  SetCurrentFrame(OldFrame + 1);
}

bool TGIFImage::CheckTime(const std::function<void(const gdi::TRect&)>& Invalidate,
                          std::uint64_t NowMs) {
  if (!FAnimate || FNumFrames < 2) return false;
  // A clock reading earlier than fLastTime counts as no time passed, which keeps the unsigned
  // subtraction from wrapping.
  if (NowMs < fLastTime || NowMs - fLastTime < static_cast<std::uint64_t>(fCurrentInterval))
    return false;
  fLastTime = NowMs;
  if (FCurrentFrame == FNumFrames) {
    // On the last frame the limit is checked before wrapping. With FNumIterations 2, the first
    // arrival finds 2 <= 1 false, counts iteration 2 and wraps to frame 1. The second arrival
    // finds 2 <= 2 and stops on the last frame with TheEnd set. A value of 0 fails the >= 1 test
    // and loops forever.
    if (FNumIterations >= 1 && FNumIterations <= fCurrentIteration) {
      FAnimate = false;
      TheEnd = true;
      return false;
    }
    ++fCurrentIteration;
  }
  NextFrame(FCurrentFrame);
  if (Invalidate && !FStretchedRect.IsEmpty()) Invalidate(FStretchedRect);
  fCurrentInterval = std::max(fFrames[static_cast<std::size_t>(FCurrentFrame - 1)].frDelay, 1);
  return true;
}

// ---------------------------------------------------------------- creation

std::shared_ptr<TGIFImage> CreateAGifFromBytes(bool& NonAnimated, std::string_view Bytes) {
  NonAnimated = true;
  try {
    TGif gif;
    gif.LoadFromBytes(Bytes);
    auto strip = std::make_shared<TGifStrip>();
    strip->Frames = gif.GetFrames();
    strip->Transparent = gif.Transparent();

    auto img = std::make_shared<TGIFImage>();
    img->FNumFrames = gif.ImageCount();
    img->FAnimated = img->FNumFrames >= 2;
    NonAnimated = !img->FAnimated;
    img->FImageWidth = gif.Width();
    img->FImageHeight = gif.Height();
    int loops = gif.LoopCount();
    // Without a NETSCAPE block (-1) the GIF plays once, a loop count of 0 means forever, and n
    // repeats mean n + 1 plays, so 2 becomes 3.
    img->FNumIterations = loops < 0 ? 1 : loops > 0 ? loops + 1 : 0;
    img->FTransparent = strip->Transparent;
    img->fFrames.reserve(static_cast<std::size_t>(img->FNumFrames));
    for (int i = 0; i < img->FNumFrames; ++i) {
      TgfFrame f;
      f.frDisposal = gif.ImageDisposal(i);
      f.frLeft = gif.ImageLeft(i);
      f.frTop = gif.ImageTop(i);
      f.frWidth = gif.ImageWidth(i);
      f.frHeight = gif.ImageHeight(i);
      // GIF delays are hundredths of a second. They become milliseconds with a 30 ms floor, so
      // delay 1 gives 30 ms and delay 8 gives 80 ms.
      f.frDelay = std::max(30, 10 * gif.ImageDelay(i));
      img->fFrames.push_back(f);
    }
    if (img->FAnimated) img->WasDisposal = dtToBackground;
    img->fStrip = std::move(strip);
    return img;
  } catch (const std::exception&) {
    // Any failure (including running out of memory) shows the error picture.
    NonAnimated = true;
    return nullptr;
  }
}

std::shared_ptr<TGIFImage> CreateAGifFromStream(bool& NonAnimated, TStream& Stream) {
  std::string bytes;
  try {
    std::int64_t size = Stream.Size();
    if (size > 0) {
      // The buffer is sized to the stream and then cut to what Read returned, so after a short
      // read only the bytes actually obtained reach the decoder.
      bytes.resize(static_cast<std::size_t>(size));
      Stream.SetPosition(0);
      bytes.resize(Stream.Read(bytes.data(), bytes.size()));
    }
  } catch (const std::exception&) {
    NonAnimated = true;
    return nullptr;
  }
  return CreateAGifFromBytes(NonAnimated, bytes);
}

std::shared_ptr<TGIFImage> CreateAGif(std::string_view Name, bool& NonAnimated) {
  NonAnimated = true;
  std::string bytes;
  if (!ReadPictureFile(Name, bytes)) return nullptr;
  return CreateAGifFromBytes(NonAnimated, bytes);
}

// ---------------------------------------------------------------- TGifAnimator

void TGifAnimator::Add(TGIFImage* Gif) {
  if (!Gif || Contains(Gif)) return;
  fList.push_back(Gif);
  Restart();
}

void TGifAnimator::Remove(TGIFImage* Gif) {
  std::erase(fList, Gif);
  Restart();
}

void TGifAnimator::Clear() {
  fList.clear();
  fTimer.Stop();
}

bool TGifAnimator::Contains(const TGIFImage* Gif) const {
  return std::find(fList.begin(), fList.end(), Gif) != fList.end();
}

void TGifAnimator::Restart() {
  if (fSuspend > 0 || fStopped || fList.empty()) {
    fTimer.Stop();
    return;
  }
  if (!fTimer.Enabled()) fTimer.Start(Interval, [this] { Tick(); });
}

void TGifAnimator::BeginLayout() {
  ++fSuspend;
  fTimer.Stop();
}

void TGifAnimator::EndLayout() {
  std::uint64_t now = Now();
  // The false-then-true pair gets SetAnimate past its no-change early return. Every multi-frame
  // picture restarts from frame 1 at the same instant, including ones whose animation had ended.
  for (TGIFImage* g : fList) {
    g->SetAnimate(false, now);
    g->SetCurrentFrame(1);
    g->SetAnimate(true, now);
  }
  // The suspend count never drops below zero, so an End call without a matching Begin only tries
  // to restart the timer.
  if (fSuspend > 0) --fSuspend;
  Restart();
}

void TGifAnimator::BeginPaint(const gdi::TRect& Clip, const gdi::TRect& Client) {
  ++fSuspend;
  fTimer.Stop();
  fClient = Client;
  // Pictures inside Clip are redrawn by this paint, and Draw sets ShowIt again. Pictures outside
  // Client stay unmarked, and Tick skips them until they are drawn.
  for (TGIFImage* g : fList)
    if (g->FStretchedRect.Intersects(Clip) || !g->FStretchedRect.Intersects(Client))
      g->ShowIt = false;
}

void TGifAnimator::EndPaint() {
  if (fSuspend > 0) --fSuspend;
  Restart();
}

void TGifAnimator::Scrolled(int DX, int DY) {
  for (TGIFImage* g : fList) {
    gdi::TRect& r = g->FStretchedRect;
    r = gdi::TRect{r.Left + DX, r.Top + DY, r.Right + DX, r.Bottom + DY};
    if (!r.Intersects(fClient)) g->ShowIt = false;
  }
}

void TGifAnimator::Stop() {
  fStopped = true;
  fTimer.Stop();
}

void TGifAnimator::Start() {
  fStopped = false;
  Restart();
}

void TGifAnimator::Tick() {
  std::uint64_t now = Now();
  // Invalidate may end up changing the list; walk a copy and re-check membership.
  std::vector<TGIFImage*> list = fList;
  for (TGIFImage* g : list) {
    if (!Contains(g) || !g->ShowIt) continue;
    try {
      g->CheckTime(Invalidate, now);
    } catch (const std::exception&) {
      // A failing repaint request must not stop the other pictures.
    }
  }
}
