#pragma once
// The class library's image list and icon as far as the tools use them: pictures of one size
// with their masks, added with a transparent colour or an explicit mask; an icon made of a
// colour picture and a mask.
#include <cstdint>
#include <vector>

#include "ide/ComponentModel.h"

namespace lorq {

// The system's icon size (an icon of the IDE's window and forms).
inline constexpr int kSystemIconWidth = 32;
inline constexpr int kSystemIconHeight = 32;

// The transparent colour a bitmap takes by itself: that of its bottom-left pixel.
uint32_t TransparentColor(const TBitmap& bitmap);
// A mask of the bitmap: white where the pixel has the colour, black elsewhere.
TBitmap MaskOf(const TBitmap& bitmap, uint32_t color);

class TCustomImageList : public TComponent {
public:
  explicit TCustomImageList(const TClassInfo& cls);
  int Width() const { return static_cast<int>(GetIntProp("Width", 16)); }
  int Height() const { return static_cast<int>(GetIntProp("Height", 16)); }
  int Count() const { return static_cast<int>(FImages.size()); }
  // The picture at the index, at the list's size, and its mask (white: transparent).
  const TBitmap& Image(int index) const;
  const TBitmap& Mask(int index) const;
  // Adds the picture with the colour as transparent; answers its index.
  virtual int AddMasked(const TBitmap& image, uint32_t maskColor);
  // Adds the picture with an explicit mask (none: opaque); answers its index.
  virtual int Add(const TBitmap& image, const TBitmap* mask);
  virtual void Delete(int index);
  virtual void Clear();
  // Copies the pictures of the other list.
  virtual void Assign(const TCustomImageList& source);

private:
  int Append(const TBitmap& image, TBitmap mask);
  std::vector<TBitmap> FImages, FMasks;
};

// An icon: a colour picture (black where transparent) and its mask.
struct TIcon {
  TBitmap Color;
  TBitmap Mask;
  bool IsIcon = true; // not a cursor
  bool Empty() const { return Color.Width() == 0; }
};

} // namespace lorq
