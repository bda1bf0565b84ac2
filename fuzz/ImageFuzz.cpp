// Picture decoding: kind detection, then each decoder on the same bytes. The first byte
// picks a signature to put in front, so every decoder sees deep inputs, not only the ones
// that happen to start with its magic. Any picture that decodes must be drawable.
#include <cstdlib>
#include <string>

#include "FuzzCommon.h"
#include "platform/GdiFake.h"
#include "platform/GdiPlus.h"
#include "viewer/GifDecoder.h"
#include "viewer/GifImage.h"
#include "viewer/ImgUtil.h"

// The decoders allocate and free pixel buffers of every size, up to hundreds of MB for a
// small input that declares a large picture. Nothing stays allocated between inputs (the
// live heap is flat over a million runs), but the sanitizer kept 256 MB of freed buffers in
// quarantine and never gave freed pages back, so the process grew with each larger buffer
// until libFuzzer's 2 GB limit stopped long runs. ASAN_OPTIONS still overrides this.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16:allocator_release_to_os_interval_ms=1000";
}

namespace {

void Check(const gdi::TBitmap& b) {
  if (!b.Empty() && (!gdiplus::PictureSizeOk(b.Width(), b.Height()) ||
                     b.Pixels().size() != static_cast<std::size_t>(b.Width()) * b.Height()))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kMagic[] = {"", "BM", "\x89PNG\r\n\x1A\n", "\xFF\xD8", "GIF89a", "GIF87a"};
  std::string bytes = std::string(kMagic[data[0] % 6]) + std::string(AsText(data + 1, size - 1));

  (void)KindOfImage(bytes);
  try {
    Check(DecodeBmp(bytes));
  } catch (const Exception&) {
  }
  try {
    Check(DecodeJpeg(bytes));
  } catch (const Exception&) {
  }
  gdi::TBitmap png;
  if (gdiplus::DecodePng(bytes.data(), bytes.size(), png)) Check(png);

  bool nonAnimated = true;
  if (auto gif = CreateAGifFromBytes(nonAnimated, bytes)) {
    if (gif->NumFrames() < 1 || static_cast<int>(gif->Frames().size()) != gif->NumFrames()) std::abort();
    for (int i = 1; i <= gif->NumFrames(); ++i) {
      const gdi::TBitmap& f = gif->FrameBitmap(i);
      if (f.Width() != gif->Width() || f.Height() != gif->Height()) std::abort();
    }
    gdi::TRecordingCanvas canvas;
    gif->SetAnimate(true, 0);
    for (std::uint64_t t = 0; t < 20; ++t) {
      gif->Draw(canvas, 0, 0, 3, 3);
      gif->CheckTime(nullptr, t * 1000);
    }
  }

  // Everything together, as a document's picture arrives.
  TMemoryStream s(bytes);
  Transparency t = Transparency::LLCorner;
  std::shared_ptr<const gdi::TBitmap> mask;
  if (auto p = DecodePictureStream(s, t, mask)) {
    gdi::TRecordingCanvas canvas;
    p->Draw(canvas, gdi::TRect{0, 0, 5, 5});
  }
  return 0;
}
