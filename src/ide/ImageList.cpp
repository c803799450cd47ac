/*
 * Stores pictures and masks in two parallel vectors, where one index names a pair. Both ways of
 * adding end in Append, which crops or pads the pair to the list's size at that moment. Later size
 * changes do not refit what is already stored.
 */
#include "ide/ImageList.h"

#include <algorithm>

#include "rtl/Format.h"

namespace lorq {

uint32_t TransparentColor(const TBitmap& bitmap) {
  // An empty bitmap has no bottom row to read, so it answers black.
  if (bitmap.Width() == 0 || bitmap.Height() == 0) return 0;
  return bitmap.Pixel(0, bitmap.Height() - 1) & 0xFFFFFF;
}

TBitmap MaskOf(const TBitmap& bitmap, uint32_t color) {
  TBitmap mask(bitmap.Width(), bitmap.Height(), 0);
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x)
      if ((bitmap.Pixel(x, y) & 0xFFFFFF) == (color & 0xFFFFFF)) mask.SetPixel(x, y, 0xFFFFFF);
  return mask;
}

TCustomImageList::TCustomImageList(const TClassInfo& cls) : TComponent(cls) {}

const TBitmap& TCustomImageList::Image(int index) const {
  if (index < 0 || index >= Count())
    throw EListError(Format(u"List index out of bounds (%d)", index));
  return FImages[static_cast<size_t>(index)];
}

const TBitmap& TCustomImageList::Mask(int index) const {
  // Called only for its range check, which raises EListError before the mask is read.
  Image(index);
  return FMasks[static_cast<size_t>(index)];
}

namespace {

// The part of the picture that fits the list's size, on white where the picture is smaller.
TBitmap Fit(const TBitmap& image, int width, int height, uint32_t fill) {
  TBitmap out(width, height, fill);
  for (int y = 0; y < std::min(height, image.Height()); ++y)
    for (int x = 0; x < std::min(width, image.Width()); ++x)
      out.SetPixel(x, y, image.Pixel(x, y));
  return out;
}

} // namespace

int TCustomImageList::Append(const TBitmap& image, TBitmap mask) {
  FImages.push_back(Fit(image, Width(), Height(), 0xFFFFFF));
  // White padding in the mask makes the area beyond a small picture transparent: a 10x10 picture
  // in a 16x16 list is see-through from column and row 10 on.
  FMasks.push_back(Fit(mask, Width(), Height(), 0xFFFFFF));
  return Count() - 1;
}

int TCustomImageList::AddMasked(const TBitmap& image, uint32_t maskColor) {
  return Append(image, MaskOf(image, maskColor));
}

int TCustomImageList::Add(const TBitmap& image, const TBitmap* mask) {
  return Append(image, mask ? *mask : TBitmap(image.Width(), image.Height(), 0));
}

void TCustomImageList::Delete(int index) {
  Image(index);
  FImages.erase(FImages.begin() + index);
  FMasks.erase(FMasks.begin() + index);
}

void TCustomImageList::Clear() {
  FImages.clear();
  FMasks.clear();
}

void TCustomImageList::Assign(const TCustomImageList& source) {
  if (&source == this) return;
  SetIntProp("Width", source.Width());
  SetIntProp("Height", source.Height());
  // Copied without Fit, which is why the list takes over the source's width and height as well.
  FImages = source.FImages;
  FMasks = source.FMasks;
}

} // namespace lorq
