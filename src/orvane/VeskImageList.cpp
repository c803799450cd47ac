/*
 * Keeps a list of class names in step with the pictures that follow the fixed part of an image
 * list, and makes the icons those pictures come from. A name at position p belongs to picture
 * FDisp + p, so the fixed part has to be assigned before named pictures are added.
 * ImageIndexByClassName is the usual way in: it looks the name up, and on a miss builds the icon
 * through ControlIconByClassName and adds it. That function in turn paints the palette item on a
 * test canvas, reduces the result and fits it to 16 x 16.
 */
#include "orvane/VeskImageList.h"

#include <algorithm>

#include "orvane/BitmapResampling.h"
#include "orvane/PackageResources.h"
#include "orvane/VeskUtils.h"
#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace lorq {

TVeskImageList::TVeskImageList() : TCustomImageList(FindClass("TImageList")) {}

void TVeskImageList::Assign(const TCustomImageList& source) {
  TCustomImageList::Assign(source);
  FDisp = Count();
}

void TVeskImageList::Clear() {
  TCustomImageList::Clear();
  FClassNames.clear();
}

// Answers a position among the names, not a picture index; callers add FDisp themselves. With 5
// fixed pictures, a name at position 2 has picture 7.
int TVeskImageList::IndexByClassName(StringView className) const {
  for (size_t i = 0; i < FClassNames.size(); ++i)
    if (SameText(FClassNames[i], className)) return static_cast<int>(i);
  return -1;
}

// The name goes to the end of FClassNames just as the picture goes to the end of the list, which
// keeps the two in step.
int TVeskImageList::AddMasked(const TBitmap& image, uint32_t maskColor, StringView className) {
  if (int i = IndexByClassName(className); i >= 0) return FDisp + i;
  FClassNames.emplace_back(className);
  return TCustomImageList::AddMasked(image, maskColor);
}

int TVeskImageList::Add(const TBitmap& image, const TBitmap* mask, StringView className) {
  if (int i = IndexByClassName(className); i >= 0) return FDisp + i;
  FClassNames.emplace_back(className);
  return TCustomImageList::Add(image, mask);
}

String TVeskImageList::GetImgClassNames(int index) const {
  if (index < 0 || index >= static_cast<int>(FClassNames.size()))
    throw EListError(Format(u"List index out of bounds (%d)", index));
  return FClassNames[static_cast<size_t>(index)];
}

void TVeskImageList::Delete(int index) {
  // Positions count among the named pictures, so the picture is the one after the fixed part;
  // that keeps the position-to-index rule true for the pictures that remain.
  GetImgClassNames(index);
  // The call above is made for its range check, which throws before anything is removed. With
  // FDisp 5, position 1 removes picture 6; the old picture 7 becomes 6 as its name moves from
  // position 2 to 1.
  TCustomImageList::Delete(FDisp + index);
  FClassNames.erase(FClassNames.begin() + index);
}

TBitmap ReduceControlIcon(const TBitmap& icon) {
  // One side of 16 or less is enough to leave the icon alone: 24 x 16 is returned unchanged, 32 x
  // 32 is reduced.
  if (icon.Width() <= 16 || icon.Height() <= 16) return icon;
  const uint32_t corner = TransparentColor(icon);
  TBgrxBitmap work(static_cast<uint32_t>(icon.Width()), static_cast<uint32_t>(icon.Height()));
  for (int y = 0; y < icon.Height(); ++y)
    for (int x = 0; x < icon.Width(); ++x) {
      const uint32_t p = icon.Pixel(x, y) & 0xFFFFFF;
      // The corner colour becomes white before resampling, so that edge pixels blend towards white
      // and not towards the transparent colour.
      work.At(uint32_t(x), uint32_t(y)) = p == corner ? 0xFFFFFF : p;
    }
  Stretch(16, 16, TResamplingFilter::rfBox, 0, work);
  TBitmap out(16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const uint32_t p = work.At(uint32_t(x), uint32_t(y)) & 0xFFFFFF;
      // An area that was wholly corner colour comes out pure white and gets the exact corner
      // colour back, so that it still matches the mask; blended edge pixels keep their mixed
      // colour.
      out.SetPixel(x, y, p == 0xFFFFFF ? corner : p);
    }
  return out;
}

TBitmap PaintedPaletteIcon(const TIntf<IOTAComponentPaletteItem>& item) {
  auto paint = Supports<INTAPalettePaintIcon>(item);
  if (!paint) return TBitmap(16, 16, 0xFFFFFF);
  // The palette paints its icon at the icon's own size: paint it on a canvas of a colour no
  // icon uses to learn that size.
  constexpr uint32_t kUnpainted = 0x010203;
  constexpr int kCanvas = 64;
  TBitmap canvas(kCanvas, kCanvas, kUnpainted);
  paint->Paint(canvas, 0, 0);
  int w = 0, h = 0;
  for (int y = 0; y < kCanvas; ++y)
    for (int x = 0; x < kCanvas; ++x)
      if ((canvas.Pixel(x, y) & 0xFFFFFF) != kUnpainted) {
        // The size is the furthest painted column and row plus one: an icon filling columns 0 to
        // 23 gives w = 24. The canvas limits both sides to 64.
        w = std::max(w, x + 1);
        h = std::max(h, y + 1);
      }
  if (w == 0 || h == 0) return TBitmap(16, 16, 0xFFFFFF);
  TBitmap painted(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t p = canvas.Pixel(x, y) & 0xFFFFFF;
      painted.SetPixel(x, y, p == kUnpainted ? 0xFFFFFF : p);
    }
  return painted;
}

TBitmap ControlIconByClassName(StringView className) {
  if (SameText(className, u"None")) return LoadPackageBitmap(kNoneBitmap);
  if (SameText(className, u"Details")) return LoadPackageBitmap(kDetailsBitmap);
  if (SameText(className, u"Default")) return LoadPackageBitmap(kDefaultBitmap);
  TBitmap icon(16, 16, 0xFFFFFF);
  TIntf<IOTAComponentPaletteItem> item = TVeskUtils::FindPaletteItem(className);
  if (!item) return icon;
  const TBitmap reduced = ReduceControlIcon(PaintedPaletteIcon(item));
  // The copy starts at the top left. A 12 x 12 icon leaves white to its right and below, and a 24
  // x 16 one, which was not reduced, loses its columns from 16 on.
  for (int y = 0; y < std::min(16, reduced.Height()); ++y)
    for (int x = 0; x < std::min(16, reduced.Width()); ++x)
      icon.SetPixel(x, y, reduced.Pixel(x, y));
  return icon;
}

// A class the palette lacks does not reach the "Default" fallback, since it yields a blank picture
// without an exception. The fallback is stored under "Default" and not under the class, so a later
// call for the same class tries its own icon again.
int ImageIndexByClassName(TVeskImageList& list, StringView className) {
  if (int i = list.IndexByClassName(className); i >= 0) return list.Disp() + i;
  try {
    const TBitmap icon = ControlIconByClassName(className);
    return list.AddMasked(icon, TransparentColor(icon), className);
  } catch (const Exception&) {
  }
  if (SameText(className, u"None") || SameText(className, u"Details")) return -1;
  try {
    const TBitmap icon = ControlIconByClassName(u"Default");
    return list.AddMasked(icon, TransparentColor(icon), u"Default");
  } catch (const Exception&) {
    return -1;
  }
}

} // namespace lorq
