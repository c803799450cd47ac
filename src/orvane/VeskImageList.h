#pragma once
// An image list that can also be addressed by control class name: a fixed part first (the
// pictures copied with Assign), then one picture per class name, added on demand, so a control
// class's icon is loaded once. The icons come from the IDE's component palette.
#include <vector>

#include "ide/ImageList.h"
#include "ide/ToolsApi.h"
#include "rtl/Types.h"

namespace lorq {

class TVeskImageList : public TCustomImageList {
public:
  TVeskImageList();
  // Number of pictures before the named ones.
  int Disp() const { return FDisp; }
  // Copies the other list's pictures; they become the fixed part.
  void Assign(const TCustomImageList& source) override;
  // Removes every picture and class name; Disp stays until the next Assign.
  void Clear() override;
  // The position of the class name (letter case ignored) among the named pictures, -1 when
  // absent; the picture's index is Disp() plus it.
  int IndexByClassName(StringView className) const;
  // A class already present answers its picture's index and adds nothing.
  int AddMasked(const TBitmap& image, uint32_t maskColor, StringView className);
  int Add(const TBitmap& image, const TBitmap* mask, StringView className);
  String GetImgClassNames(int index) const;
  // Removes the class name at the position and its picture (the one at Disp() plus it).
  void Delete(int index) override;

  using TCustomImageList::Add;
  using TCustomImageList::AddMasked;

private:
  std::vector<String> FClassNames;
  int FDisp = 0;
};

// The icon of a control class at 16 x 16: "None", "Details" and "Default" are the package's
// pictures; any other class paints its palette item's icon on white, and a class the palette
// lacks gives a blank white picture. Icons larger than 16 x 16 are resampled with their
// bottom-left colour kept transparent.
TBitmap ControlIconByClassName(StringView className);
// The icon the palette item paints, at its own size on white; a blank 16 x 16 picture when the
// item paints none.
TBitmap PaintedPaletteIcon(const TIntf<IOTAComponentPaletteItem>& item);
// An icon as a control item keeps it: one taller and wider than 16 pixels is reduced to
// 16 x 16 with its corner colour kept exact; others stay as they are.
TBitmap ReduceControlIcon(const TBitmap& icon);

// The picture index of the class in the list: the named picture when present; else the
// class's palette icon is added; else, unless the class is "None" or "Details", the picture of
// "Default"; -1 when none is found.
int ImageIndexByClassName(TVeskImageList& list, StringView className);

} // namespace lorq
