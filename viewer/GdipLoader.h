#pragma once
// PNG pictures through the platform module GdiPlus (libpng, from memory, no temporary
// files), with the loader's start-up count and its failure texts.

#include <memory>
#include <string>
#include <string_view>

#include "platform/Exceptions.h"
#include "platform/Gdi.h"
#include "viewer/HtmlBlocks.h"

// Counted start-up and shut-down of the PNG module; PNG pictures decode only while active.
void InitializeGDIPlus();
void CloseGDIPlus();
bool GDIPlusActive();

// A decoded PNG picture, with its alpha.
class TGpImage : public IPicture {
 public:
  // From a file inside the program's folder: EGDIPlus "Image file %s not found." when it
  // is missing (or outside), "Can't load image file %s." when it does not decode.
  explicit TGpImage(std::string_view Filename);
  // From bytes in memory; EGDIPlus "Can't load image file %s." with Name.
  static std::unique_ptr<TGpImage> FromMemory(std::string_view Bytes,
                                              std::string_view Name = "<memory>");

  int Width() const override { return fBitmap.Width(); }
  int Height() const override { return fBitmap.Height(); }
  void Draw(gdi::ICanvas& Canvas, const gdi::TRect& Dest) override;
  const gdi::TBitmap& Bitmap() const { return fBitmap; }

 private:
  TGpImage() = default;
  void Load(std::string_view Bytes, std::string_view Name);
  gdi::TBitmap fBitmap;
};

// Draws the picture into the rectangle (DestX, DestY, DestW, DestH).
void StretchDrawGpImage(gdi::ICanvas& Canvas, const TGpImage& Image, int DestX, int DestY,
                        int DestW, int DestH);
