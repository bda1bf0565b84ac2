/*
 * Starts and stops the PNG module and decodes PNG bytes, from a file or from memory, into a
 * TGpImage bitmap that can then be drawn into a rectangle. Both ways in end in Load, so an
 * inactive module and bad data fail with the same message.
 */
#include "viewer/GdipLoader.h"

#include "platform/GdiPlus.h"
#include "platform/Rtl.h"
#include "viewer/ImgUtil.h"

void InitializeGDIPlus() { gdiplus::Startup(); }
void CloseGDIPlus() { gdiplus::Shutdown(); }
bool GDIPlusActive() { return gdiplus::Active(); }

TGpImage::TGpImage(std::string_view Filename) {
  std::string bytes;
  // The file is read first. If that fails, the not-found message replaces the decode one.
  if (!ReadPictureFile(Filename, bytes))
    throw EGDIPlus(rtl::Format("Image file %s not found.", std::string(Filename)));
  Load(bytes, Filename);
}

std::unique_ptr<TGpImage> TGpImage::FromMemory(std::string_view Bytes, std::string_view Name) {
  std::unique_ptr<TGpImage> img(new TGpImage());
  img->Load(Bytes, Name);
  return img;
}

void TGpImage::Load(std::string_view Bytes, std::string_view Name) {
  if (!gdiplus::Active() || !gdiplus::DecodePng(Bytes.data(), Bytes.size(), fBitmap))
    throw EGDIPlus(rtl::Format("Can't load image file %s.", std::string(Name)));
}

void TGpImage::Draw(gdi::ICanvas& Canvas, const gdi::TRect& Dest) {
  StretchDrawGpImage(Canvas, *this, Dest.Left, Dest.Top, Dest.Width(), Dest.Height());
}

void StretchDrawGpImage(gdi::ICanvas& Canvas, const TGpImage& Image, int DestX, int DestY,
                        int DestW, int DestH) {
  const gdi::TBitmap& b = Image.Bitmap();
  // An empty picture, or a target with no width or height, draws nothing.
  if (b.Empty() || DestW <= 0 || DestH <= 0) return;
  // The same size draws unscaled; any other size is stretched to DestW × DestH.
  if (DestW == b.Width() && DestH == b.Height())
    Canvas.DrawBitmap(DestX, DestY, b);
  else
    Canvas.StretchBitmap(gdi::TRect{DestX, DestY, DestX + DestW, DestY + DestH}, b);
}
