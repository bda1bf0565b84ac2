#pragma once
// GIF reader: signature, blocks, colour tables, LZW, interlace, extensions and loop count,
// and the composition of all frames on the logical screen.
//
// Sizes are checked before anything is allocated for pixels: the logical screen must pass
// gdiplus::PictureSizeOk, and all frames together must fit the animation budget, so a
// small file declaring an enormous picture fails at once with bounded memory. Only the
// part of each frame that lies on the logical screen is kept.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Gdi.h"
#include "platform/Stream.h"

// Raised for every GIF decoding error, with the text "TGif: <message>".
class EInvalidGraphicOperation : public Exception {
  using Exception::Exception;
};

// The last decoding error (code and message of kGifErrorMessages, or the free text of
// code 6). Main thread only.
// Per thread: pictures are decoded on worker threads too.
extern thread_local int GIF_ErrorCode;
extern thread_local std::string GIF_ErrorString;

constexpr int kGifCodeTableSize = 4096;
constexpr int kGifErrorCount = 28;
extern const char* const kGifErrorMessages[kGifErrorCount];

enum TDisposalType { dtUndefined = 0, dtDoNothing = 1, dtToBackground = 2, dtToPrevious = 3 };

// Colours as R + G x 256 + B x 65536 (gdi::TColor); 256 slots, unused ones black.
struct TGifColorTable {
  int Count = 0;
  std::array<gdi::TColor, 256> Colors{};
};

struct TGifGraphicControl {
  int Disposal = 0;          // bits 2-4 of the packed byte
  bool UserInput = false;    // bit 1
  bool TransparentFlag = false;  // bit 0
  int Delay = 0;             // hundredths of a second
  int TransparentIndex = 0;
};

struct TGifImageDescriptor {
  int Index = 0;
  int Left = 0, Top = 0, Width = 0, Height = 0;  // Height already cut to the screen height
  bool LocalTable = false, Interlaced = false, Sorted = false;
  int TableSize = 0;
  int ColorTableIndex = -1;
  int LZWCodeSize = 0;
  bool HasControl = false;      // the first graphic control extension before the image
  TGifGraphicControl Control;
  // Colour indexes of the part of the image on the logical screen, StoredWidth per row.
  int StoredWidth = 0, StoredHeight = 0;
  std::vector<std::uint8_t> Pixels;
};

class TGif {
 public:
  // Reads a whole GIF from the stream's start; EInvalidGraphicOperation on any error.
  void LoadFromStream(TStream& Stream);
  void LoadFromBytes(std::string_view Bytes);

  int ImageCount() const { return static_cast<int>(fImages.size()); }
  int Width() const { return fScreenWidth; }
  int Height() const { return fScreenHeight; }
  // True when any frame's graphic control has the transparent flag.
  bool Transparent() const;
  // Per image, 0-based; an index outside the list raises error 15.
  int ImageLeft(int I) const { return Image(I).Left; }
  int ImageTop(int I) const { return Image(I).Top; }
  int ImageWidth(int I) const { return Image(I).Width; }
  int ImageHeight(int I) const { return Image(I).Height; }
  int ImageDelay(int I) const;            // hundredths, at least 1
  TDisposalType ImageDisposal(int I) const;
  int TransparentIndex(int I) const;      // -1 when the frame has none
  int LoopCount() const { return fLoopCount; }  // -1 without a NETSCAPE block
  const TGifImageDescriptor& Image(int I) const;
  const TGifColorTable& ColorTable(int I) const;
  int BackGroundColorIndex() const { return fBackGroundColorIndex; }

  // Every frame composed on the logical screen, 0xAARRGGBB, each drawn over the previous
  // one. Pixels outside frame 0 and transparent pixels of frame 0 are black, and are
  // fully transparent when the GIF is transparent; transparent pixels of later frames keep
  // what lies below. After a frame disposed to the background or to the previous picture,
  // its rectangle becomes transparent in the next frame (transparent GIFs only).
  // Error 25 when all frames together are too large.
  std::vector<gdi::TBitmap> GetFrames() const;

  // True when all frames of a w x h screen would fit the animation budget.
  static bool FitsBudget(std::int64_t W, std::int64_t H, std::int64_t Frames, bool Transparent);
  // LZW gives at most a few thousand pixels per byte; the composed frames of a file must
  // stay within this many pixels per byte of the file (beyond a first megapixel).
  static constexpr std::int64_t PixelsPerByte = 4096;

 private:
  struct TReader;
  void ReadExtension(TReader& R, std::vector<TGifGraphicControl>& Pending);
  void ReadImage(TReader& R, std::vector<TGifGraphicControl>& Pending);
  void DecodeLZW(TGifImageDescriptor& D, std::string_view Data) const;

  int fScreenWidth = 0, fScreenHeight = 0;
  bool fGlobalTable = false;
  int fColorResolution = 0;
  bool fSorted = false;
  int fTableSize = 0;
  int fBackGroundColorIndex = 0;
  int fAspectRatio = 0;
  int fGlobalColorTableIndex = -1;
  int fLoopCount = -1;
  std::int64_t fFileSize = 0;
  std::vector<TGifImageDescriptor> fImages;
  std::vector<TGifColorTable> fColorTables;
};

// Raises EInvalidGraphicOperation "TGif: <message of code>" and records the error.
[[noreturn]] void GifError(int Code);
// The same with a free text in slot 6.
[[noreturn]] void GifError(std::string_view Text);
