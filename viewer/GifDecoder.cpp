/*
 * Decodes a GIF held in memory into frames of 32-bit ARGB bitmaps. LoadFromBytes resets the
 * object, checks the signature, and reads the screen descriptor and global table. It then walks
 * the blocks: extensions gather graphic control records and the loop count, and each image takes
 * the first pending record, passes the size budget, and is LZW-decoded into 8-bit indexes cropped
 * to the logical screen. GetFrames then builds the frames in order, each starting as a copy of the
 * one before. Every failure goes through GifError, which records a code and text in thread-local
 * globals and throws EInvalidGraphicOperation.
 */
#include "viewer/GifDecoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/Cp1251.h"
#include "platform/GdiPlus.h"

// These hold the code and text of the last failure on this thread. LoadFromBytes clears them at
// its start.
thread_local int GIF_ErrorCode = 0;
thread_local std::string GIF_ErrorString;

const char* const kGifErrorMessages[kGifErrorCount] = {
    "no error",
    "Invalid GIF Signature Code",
    "No Local or Global Color Table for Image",
    "Unknown Graphics Extension Type",
    "Unknown Graphics Operation Code",
    "Invalid Extension Block Size",
    "[special message]",
    "Invalid Extension Block Terminator",
    "Invalid Integer Size",
    "No GIF Terminator Found",
    "Extension Block Out-Of-Order With Image Data",
    "Invalid Image Descriptor Index",
    "Invalid LZW Code Size",
    "Invalid LZW Data Format",
    "LZW Code Overflow",
    "Value Out Of Range",
    "NIL Pointer assigned",
    "Invalid Color Table Size",
    "No Image Description",
    "Invalid Bitmap Image",
    "Invalid Color Table Index",
    "Invalid Interlace Pass",
    "Invalid Bitmap",
    "Too Many Colors In Bitmap",
    "Unexpected end of file",
    "Animated GIF too large",
    "Zero width or height",
    "next message",
};

void GifError(int Code) {
  // Codes outside the table fall back to 6. Example: GifError(99) throws "TGif: [special
  // message]".
  if (Code < 0 || Code >= kGifErrorCount) Code = 6;
  GIF_ErrorCode = Code;
  GIF_ErrorString = kGifErrorMessages[Code];
  throw EInvalidGraphicOperation("TGif: " + GIF_ErrorString);
}

void GifError(std::string_view Text) {
  // Free text also records code 6, with the given text in place of the table entry.
  GIF_ErrorCode = 6;
  GIF_ErrorString = std::string(Text);
  throw EInvalidGraphicOperation("TGif: " + GIF_ErrorString);
}

namespace {

constexpr int kErrSignature = 1, kErrOpCode = 4, kErrExtSize = 5,
              kErrExtTerminator = 7, kErrCodeSize = 12, kErrLZW = 13, kErrRange = 15,
              kErrNoImage = 18, kErrEOF = 24, kErrTooLarge = 25, kErrZeroSize = 26;

// The strip of all frames, as 24-bit rows padded to 4 bytes, must stay below these sizes.
constexpr std::int64_t kStripLimit = 200000001, kTransparentStripLimit = 100000001;

}  // namespace

// A cursor over the GIF bytes. Reads past the end raise "Unexpected end of file", except
// the block separator, which reads as 0 there (the end of the stream).
struct TGif::TReader {
  std::string_view Data;
  std::size_t Pos = 0;

  bool AtEnd() const { return Pos >= Data.size(); }
  int Byte() {
    if (Pos >= Data.size()) GifError(kErrEOF);
    return static_cast<unsigned char>(Data[Pos++]);
  }
  // Used only for block separators, so data that stops between blocks ends like a file with a
  // trailer.
  int ByteOrZero() { return Pos < Data.size() ? static_cast<unsigned char>(Data[Pos++]) : 0; }
  int Word() {
    // Little-endian: bytes 0x34 then 0x12 give 0x1234. The low byte is read in its own statement
    // because the order in which operands of one expression are evaluated is unspecified.
    int lo = Byte();
    return lo | (Byte() << 8);
  }
  std::string_view Bytes(std::size_t N) {
    // Written as N > size - Pos, which cannot wrap because Pos never passes the size.
    if (N > Data.size() - Pos) GifError(kErrEOF);
    std::string_view s = Data.substr(Pos, N);
    Pos += N;
    return s;
  }
  // Data sub-blocks up to the empty one; appended to Out when given.
  void SubBlocks(std::string* Out) {
    for (;;) {
      // Each sub-block is a length byte followed by that many bytes; a zero length ends the chain.
      int n = Byte();
      if (n == 0) return;
      std::string_view b = Bytes(static_cast<std::size_t>(n));
      if (Out) Out->append(b);
    }
  }
  TGifColorTable Table(int Count) {
    TGifColorTable t;
    t.Count = Count;
    std::string_view b = Bytes(static_cast<std::size_t>(Count) * 3);
    for (int i = 0; i < Count; ++i) {
      auto c = [&](int k) { return static_cast<gdi::TColor>(static_cast<unsigned char>(b[i * 3 + k])); };
      // Each entry takes three bytes (red, green, blue) and packs them as R | G<<8 | B<<16. A
      // table of Count 8 reads 24 bytes.
      t.Colors[static_cast<std::size_t>(i)] = c(0) | (c(1) << 8) | (c(2) << 16);
    }
    return t;
  }
};

bool TGif::FitsBudget(std::int64_t W, std::int64_t H, std::int64_t Frames, bool Transparent) {
  if (W < 0 || H < 0 || Frames < 0) return false;
  // Negative sizes fail, and zero frames always fit.
  if (Frames == 0) return true;
  if (!gdiplus::PictureSizeOk(W, H)) return false;
  // W, H <= 32767 and W * H <= 64 M, so these products cannot overflow before the checks.
  if (Frames > gdiplus::MaxPicturePixels / (W * H)) return false;
  // A row holds every frame side by side at 3 bytes a pixel, rounded up to a multiple of 4.
  // Example: W 100, H 50, 3 frames give row = 903 & ~3 = 900 and bytes = 54 + 900 × 50 = 45054.
  std::int64_t row = (W * 3 * Frames + 3) & ~std::int64_t{3};
  std::int64_t bytes = 54 + row * H;
  return bytes < (Transparent ? kTransparentStripLimit : kStripLimit);
}

void TGif::LoadFromBytes(std::string_view Bytes) {
  *this = TGif();
  GIF_ErrorCode = 0;
  GIF_ErrorString.clear();
  TReader R{Bytes, 0};
  fFileSize = static_cast<std::int64_t>(Bytes.size());

  std::string sig(R.Bytes(6));
  sig = cp1251::upperStr(sig);
  // The comparison ignores case after upperStr, so "gif89a" passes too.
  if (sig != "GIF87A" && sig != "GIF89A") GifError(kErrSignature);

  fScreenWidth = R.Word();
  fScreenHeight = R.Word();
  int packed = R.Byte();
  fBackGroundColorIndex = R.Byte();
  fAspectRatio = R.Byte();
  // In the packed byte, bit 7 marks a global table, bits 4–6 hold the colour resolution minus one,
  // bit 3 the sort flag, and bits 0–2 the table size as a power of two. Example: 0xF7 gives a
  // global table of 1 << 8 = 256 colours.
  fGlobalTable = (packed & 0x80) != 0;
  fColorResolution = ((packed >> 4) & 7) + 1;
  fSorted = (packed & 0x08) != 0;
  fTableSize = 1 << ((packed & 7) + 1);
  if (fGlobalTable) {
    fColorTables.push_back(R.Table(fTableSize));
    fGlobalColorTableIndex = 0;
  }

  std::vector<TGifGraphicControl> pending;
  for (;;) {
    int sep = R.ByteOrZero();
    // 0x2C starts an image, 0x21 an extension, and 0x3B is the trailer. Running out of data reads
    // as 0 and also ends the loop.
    if (sep == 0 || sep == 0x3B) break;
    if (sep == 0x2C) {
      ReadImage(R, pending);
      // Graphic control records apply only to the next image, so they are dropped once it is read.
      pending.clear();
    } else if (sep == 0x21) {
      ReadExtension(R, pending);
    } else if (!fImages.empty()) {
      break;  // trailing bytes of some writer: the frames read so far stand, as in browsers
    } else {
      // An unknown byte before any image means the data is rejected.
      GifError(kErrOpCode);
    }
  }
  if (fImages.empty()) GifError(kErrNoImage);
}

void TGif::LoadFromStream(TStream& Stream) {
  std::string bytes;
  std::int64_t size = Stream.Size();
  // The stream is read from position 0 whatever its current position. A short read shrinks the
  // buffer to what arrived, and an empty stream then fails on the signature as end of file.
  if (size > 0) {
    bytes.resize(static_cast<std::size_t>(size));
    Stream.SetPosition(0);
    bytes.resize(Stream.Read(bytes.data(), bytes.size()));
  }
  LoadFromBytes(bytes);
}

void TGif::ReadExtension(TReader& R, std::vector<TGifGraphicControl>& Pending) {
  int label = R.Byte();
  switch (label) {
    case 0xF9: {
      // Graphic control block: size 4, then the packed disposal, user-input and transparency bits,
      // the delay, the transparent index and a 0 terminator. Each record goes to Pending, but
      // ReadImage uses only the first.
      if (R.Byte() != 4) GifError(kErrExtSize);
      TGifGraphicControl g;
      int packed = R.Byte();
      g.Disposal = (packed >> 2) & 7;
      g.UserInput = (packed & 2) != 0;
      g.TransparentFlag = (packed & 1) != 0;
      g.Delay = R.Word();
      g.TransparentIndex = R.Byte();
      if (R.Byte() != 0) GifError(kErrExtTerminator);
      Pending.push_back(g);
      break;
    }
    case 0xFE:
      R.SubBlocks(nullptr);
      break;
    // Plain text blocks have a fixed 12-byte header, skipped along with their sub-blocks; comments
    // are skipped whole.
    case 0x01:
      if (R.Byte() != 12) GifError(kErrExtSize);
      R.Bytes(12);
      R.SubBlocks(nullptr);
      break;
    case 0xFF: {
      int size = R.Byte();
      // An application block whose header is not 11 bytes is skipped whole.
      if (size != 11) {
        R.Bytes(static_cast<std::size_t>(size));
        R.SubBlocks(nullptr);
        break;
      }
      std::string_view ident = R.Bytes(8);
      R.Bytes(3);
      bool netscape = ident == "NETSCAPE";
      bool first = true;
      for (;;) {
        int n = R.Byte();
        if (n == 0) break;
        std::string_view b = R.Bytes(static_cast<std::size_t>(n));
        // Only a NETSCAPE block's first sub-block, and only when it is 3 bytes long, sets the loop
        // count, from its last two bytes low byte first: 01 05 00 gives 5.
        if (netscape && first && n == 3)
          fLoopCount = static_cast<unsigned char>(b[1]) | (static_cast<unsigned char>(b[2]) << 8);
        first = false;
      }
      break;
    }
    default: {
      char hex[8];
      // Any other label throws with the label in four hex digits; 0xAB gives "unknown extension:
      // 00AB".
      std::snprintf(hex, sizeof hex, "%04X", label);
      GifError(std::string("unknown extension: ") + hex);
    }
  }
}

void TGif::ReadImage(TReader& R, std::vector<TGifGraphicControl>& Pending) {
  TGifImageDescriptor D;
  D.Index = static_cast<int>(fImages.size());
  D.Left = R.Word();
  D.Top = R.Word();
  D.Width = R.Word();
  D.Height = R.Word();
  // Height is clamped to the screen height before decoding.
  if (D.Height > fScreenHeight) D.Height = fScreenHeight;
  int packed = R.Byte();
  D.LocalTable = (packed & 0x80) != 0;
  D.Interlaced = (packed & 0x40) != 0;
  D.Sorted = (packed & 0x20) != 0;
  // The table size follows the same rule as the screen's: low bits 2 give 8 entries.
  D.TableSize = 1 << ((packed & 7) + 1);
  if (D.LocalTable) {
    fColorTables.push_back(R.Table(D.TableSize));
    D.ColorTableIndex = static_cast<int>(fColorTables.size()) - 1;
  } else if (fGlobalColorTableIndex >= 0) {
    D.ColorTableIndex = fGlobalColorTableIndex;
  } else {
    // No table at all: the format lets a decoder use a default one, first entry black and
    // second white, which is what browsers show; the rest stays black. It stands in for the
    // global table from here on.
    TGifColorTable defaults;
    defaults.Count = 256;
    defaults.Colors[1] = 0xFFFFFF;
    fColorTables.push_back(defaults);
    fGlobalColorTableIndex = static_cast<int>(fColorTables.size()) - 1;
    D.ColorTableIndex = fGlobalColorTableIndex;
  }
  D.LZWCodeSize = R.Byte();
  std::string data;
  R.SubBlocks(&data);
  if (D.Width == 0 || D.Height == 0) GifError(kErrZeroSize);
  // Nothing is allocated for pixels until the whole animation is known to fit.
  const std::int64_t frames = static_cast<std::int64_t>(fImages.size()) + 1;
  // The screen size times the frame count so far must pass both the pixel budget and
  // PlausibleForData against the file's byte count.
  if (!FitsBudget(fScreenWidth, fScreenHeight, frames, false) ||
      !gdiplus::PlausibleForData(fScreenWidth * static_cast<std::int64_t>(fScreenHeight) * frames,
                                 fFileSize, PixelsPerByte))
    GifError(kErrTooLarge);
  // Without a control record the image gets delay 1, disposal 0 and no transparency from the
  // accessors below.
  if (!Pending.empty()) {
    D.HasControl = true;
    D.Control = Pending.front();
  }
  DecodeLZW(D, data);
  fImages.push_back(std::move(D));
}

void TGif::DecodeLZW(TGifImageDescriptor& D, std::string_view Data) const {
  // Only the part on the logical screen is kept; the screen passed PictureSizeOk.
  D.StoredWidth = std::max(0, std::min(D.Width, fScreenWidth - D.Left));
  D.StoredHeight = std::max(0, std::min(D.Height, fScreenHeight - D.Top));
  D.Pixels.assign(static_cast<std::size_t>(D.StoredWidth) * D.StoredHeight, 0);

  const int minSize = D.LZWCodeSize;
  // Minimum size 8 gives clear 256, end 257, first free entry 258 and 9-bit codes.
  if (minSize + 1 > 12) GifError(kErrCodeSize);
  const int clear = 1 << minSize;
  const int endCode = clear + 1;

  std::array<std::int16_t, kGifCodeTableSize> prefix{};
  std::array<std::uint8_t, kGifCodeTableSize> suffix{};
  std::array<std::uint8_t, kGifCodeTableSize> stack{};
  // Entries below clear are the literal indexes themselves.
  for (int i = 0; i < clear && i < kGifCodeTableSize; ++i) suffix[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);

  // Output position, in raster or interlaced order.
  const std::int64_t total = static_cast<std::int64_t>(D.Width) * D.Height;
  std::int64_t count = 0;
  int x = 0, y = 0, pass = 1;
  // Interlace passes 1 to 4 visit rows 0, 8, 16…, then 4, 12…, then 2, 6…, then 1, 3…; index 0 is
  // the unused raster slot.
  static constexpr int passStart[5] = {0, 0, 4, 2, 1};
  static constexpr int passStep[5] = {1, 8, 8, 4, 2};
  bool full = total <= 0;
  auto put = [&](std::uint8_t c) {
    if (x < D.StoredWidth && y < D.StoredHeight)
      D.Pixels[static_cast<std::size_t>(y) * D.StoredWidth + x] = c;
    if (++count >= total) {
      full = true;
      return;
    }
    if (++x < D.Width) return;
    x = 0;
    if (!D.Interlaced) {
      ++y;
      return;
    }
    y += passStep[pass];
    // A pass that runs off the bottom moves on to the next, possibly skipping one. Example: height
    // 3 visits rows 0, 2, 1.
    while (y >= D.Height) {
      if (++pass > 4) {
        full = true;
        return;
      }
      y = passStart[pass];
    }
  };

  const std::size_t nbits = Data.size() * 8;
  std::size_t bitPos = 0;
  int codeSize = minSize + 1;
  auto exhausted = [&] { return bitPos >= nbits; };
  auto readCode = [&]() {
    // Up to 12 bits from at most 3 bytes; bytes past the end read as 0.
    std::size_t byte = bitPos >> 3;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 3 && byte + k < Data.size(); ++k)
      v |= static_cast<std::uint32_t>(static_cast<unsigned char>(Data[byte + k])) << (8 * k);
    // Codes are packed least significant bit first, and the mask keeps codeSize bits.
    int code = static_cast<int>((v >> (bitPos & 7)) & ((1u << codeSize) - 1));
    bitPos += static_cast<std::size_t>(codeSize);
    return code;
  };
  // Writes the string of code (a literal or a table entry); returns its first character.
  auto emit = [&](int code) -> std::uint8_t {
    int sp = 0;
    // Prefixes are followed back to a literal while suffixes are pushed, then the characters are
    // written in reverse; the sp bound limits the walk.
    while (code >= clear && sp < kGifCodeTableSize) {
      stack[static_cast<std::size_t>(sp++)] = suffix[static_cast<std::size_t>(code)];
      code = prefix[static_cast<std::size_t>(code)];
    }
    std::uint8_t first = static_cast<std::uint8_t>(code);
    if (sp < kGifCodeTableSize) stack[static_cast<std::size_t>(sp++)] = first;
    while (sp > 0 && !full) put(stack[static_cast<std::size_t>(--sp)]);
    return first;
  };

  int next = endCode + 1;
  int limit = 1 << codeSize;
  int old = -1;
  std::uint8_t firstChar = 0;
  while (!full && !exhausted()) {
    int code = readCode();
    // A clear code resets the table and code width, skips any repeated clears, and writes the next
    // code as a literal.
    if (code == clear) {
      codeSize = minSize + 1;
      next = endCode + 1;
      limit = 1 << codeSize;
      do {
        if (exhausted()) return;
        code = readCode();
      } while (code == clear);
      if (code == endCode) GifError(kErrLZW);
      // A code not yet defined is read as index 0 instead of failing.
      if (code >= next) code = 0;
      firstChar = emit(code);
      old = code;
      continue;
    }
    if (code == endCode) break;
    if (old < 0) {
      // Data that does not begin with a clear code.
      if (code >= next) code = 0;
      firstChar = emit(code);
      old = code;
      continue;
    }
    // For a known code, it is written and then the entry old + its first character is added.
    if (code < next) {
      firstChar = emit(code);
      if (next < kGifCodeTableSize) {
        prefix[static_cast<std::size_t>(next)] = static_cast<std::int16_t>(old);
        suffix[static_cast<std::size_t>(next)] = firstChar;
        ++next;
      }
    } else if (code == next && next < kGifCodeTableSize) {
      prefix[static_cast<std::size_t>(next)] = static_cast<std::int16_t>(old);
      suffix[static_cast<std::size_t>(next)] = firstChar;
      ++next;
      firstChar = emit(code);
    } else {
      GifError(kErrLZW);
    }
    old = code;
    // The width grows when the next free entry reaches 2^codeSize, up to 12 bits. Once the table
    // is full, no entries are added until a clear code.
    if (next >= limit && codeSize < 12) {
      ++codeSize;
      limit <<= 1;
    }
  }
}

bool TGif::Transparent() const {
  // GetFrames then uses a clear background and the lower strip limit.
  for (const auto& D : fImages)
    if (D.HasControl && D.Control.TransparentFlag) return true;
  return false;
}

const TGifImageDescriptor& TGif::Image(int I) const {
  if (I < 0 || I >= ImageCount()) GifError(kErrRange);
  return fImages[static_cast<std::size_t>(I)];
}

const TGifColorTable& TGif::ColorTable(int I) const {
  if (I < 0 || I >= static_cast<int>(fColorTables.size())) GifError(kErrRange);
  return fColorTables[static_cast<std::size_t>(I)];
}

int TGif::ImageDelay(int I) const {
  const auto& D = Image(I);
  // A delay of 0, or no control record, gives 1.
  return D.HasControl ? std::max(1, D.Control.Delay) : 1;
}

TDisposalType TGif::ImageDisposal(int I) const {
  const auto& D = Image(I);
  // Only the low two bits count, so disposals 4 to 7 wrap to 0 to 3.
  return static_cast<TDisposalType>(D.HasControl ? D.Control.Disposal & 3 : 0);
}

int TGif::TransparentIndex(int I) const {
  const auto& D = Image(I);
  return D.HasControl && D.Control.TransparentFlag ? D.Control.TransparentIndex : -1;
}

std::vector<gdi::TBitmap> TGif::GetFrames() const {
  const bool transparent = Transparent();
  const int n = ImageCount();
  // Checked again now that transparency is known, since ReadImage tested the opaque limit.
  if (!FitsBudget(fScreenWidth, fScreenHeight, n, transparent)) GifError(kErrTooLarge);
  std::vector<gdi::TBitmap> frames;
  frames.reserve(static_cast<std::size_t>(n));
  // Opaque animations start from opaque black, transparent ones from fully clear pixels.
  const std::uint32_t background = transparent ? 0x00000000u : 0xFF000000u;
  for (int i = 0; i < n; ++i) {
    if (i == 0) {
      frames.emplace_back(fScreenWidth, fScreenHeight, background);
    } else {
      frames.push_back(frames.back());
      const auto& P = fImages[static_cast<std::size_t>(i - 1)];
      TDisposalType disp = ImageDisposal(i - 1);
      // When the previous image's disposal is dtToBackground or dtToPrevious, only the alpha in
      // its area is zeroed and the colour bits are kept.
      if (transparent && (disp == dtToBackground || disp == dtToPrevious) && P.StoredWidth > 0) {
        gdi::TBitmap& cell = frames.back();
        for (int y = 0; y < P.StoredHeight; ++y) {
          std::uint32_t* row = cell.Scanline(P.Top + y) + P.Left;
          for (int x = 0; x < P.StoredWidth; ++x) row[x] &= 0x00FFFFFFu;
        }
      }
    }
    gdi::TBitmap& cell = frames.back();
    const auto& D = fImages[static_cast<std::size_t>(i)];
    const auto& table = fColorTables[static_cast<std::size_t>(D.ColorTableIndex)];
    std::array<std::uint32_t, 256> argb;
    for (std::size_t k = 0; k < 256; ++k) {
      gdi::TColor c = table.Colors[k];
      // Table colours hold red in the low byte; here they become 0xAARRGGBB with full alpha, and
      // every index byte has an entry.
      argb[k] = 0xFF000000u | (static_cast<std::uint32_t>(gdi::GetRValue(c)) << 16) |
                (static_cast<std::uint32_t>(gdi::GetGValue(c)) << 8) |
                static_cast<std::uint32_t>(gdi::GetBValue(c));
    }
    const int tIndex = TransparentIndex(i);
    for (int y = 0; D.StoredWidth > 0 && y < D.StoredHeight; ++y) {
      const std::uint8_t* src = D.Pixels.data() + static_cast<std::size_t>(y) * D.StoredWidth;
      std::uint32_t* row = cell.Scanline(D.Top + y) + D.Left;
      for (int x = 0; x < D.StoredWidth; ++x) {
        // A tIndex of -1 matches no pixel. A transparent pixel is clear on the first frame and
        // otherwise keeps what the copied frame had.
        if (src[x] == tIndex) {
          if (i == 0) row[x] = 0x00000000u;
        } else {
          row[x] = argb[src[x]];
        }
      }
    }
  }
  return frames;
}
