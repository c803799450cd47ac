#pragma once
// The data-aware controls installed in the IDE: one walk of the component palette per attached
// project sorts every component class of the design packages into data set controls, field
// controls, non-visual data components and the rest, and keeps a 16 x 16 icon of each.
#include <memory>
#include <vector>

#include "ide/ToolsApi.h"
#include "orvane/ComponentWrappers.h"
#include "orvane/ModelInterfaces.h"
#include "orvane/Notifiers.h"

namespace lorq {

// One installed control; items outlive the list while someone holds them.
class TIDEControlItem final : public IVeskIDEControlItem {
public:
  TIDEControlItem(String controlName, String packageName)
      : FControlName(std::move(controlName)), FPackageName(std::move(packageName)) {}
  const TBitmap& GetImage() const override { return FBitmap; }
  String GetControlName() const override { return FControlName; }
  String GetPackageName() const override { return FPackageName; }
  const TBitmap& Image() const { return FBitmap; }
  // An image taller and wider than 16 pixels is reduced to 16 x 16, its bottom-left colour
  // kept exact; the mask is taken from the result.
  void SetBitmap(const TBitmap& value);
  const TBitmap& MaskImage() const { return FMask; }

private:
  TBitmap FBitmap;
  TBitmap FMask;
  String FControlName;
  String FPackageName;
};

// A component item the palette walk collected.
struct TPaletteItem {
  String ComponentName;
  String PackageName;
  TBitmap Bitmap; // the icon as the palette paints it
};
using TPaletteItems = std::vector<std::unique_ptr<TPaletteItem>>;

// Registered with the palette while the walk runs; palette notifications need nothing.
class TVeskPaletteNotifier final : public TVeskCustomNotifier, public virtual IOTAPaletteNotifier {
public:
  explicit TVeskPaletteNotifier(const TIntf<IOTAPaletteServices>& services);
  ~TVeskPaletteNotifier() override;
  // Removes itself from the palette services.
  void Destroyed() override;
  bool Registered() const { return FIndex >= 0; }

private:
  int FIndex = -1;
  TIntf<IOTAPaletteServices> FServices;
};

class TIDEControlList final : public IVeskIDEControlList {
public:
  // Empties the lists, walks the palette and marks the list loaded.
  void Load() override;
  void Clear() override;
  // The class's 16 x 16 icon; the type does not change it.
  TBitmap GetImageByClassName(const String& className, TControlType ctrlType) override;
  IVeskIDEControlItemPtr GetFieldCtrl(int index) override { return Item(FFldList, index); }
  int GetFieldCtrlCount() override { return static_cast<int>(FFldList.size()); }
  IVeskIDEControlItemPtr GetDataSetCtrl(int index) override { return Item(FDsList, index); }
  int GetDataSetCtrlCount() override { return static_cast<int>(FDsList.size()); }
  bool IsLoaded() override { return FLoaded; }
  int ImageHeight() override { return 16; }
  int ImageWidth() override { return 16; }
  // Registered, and neither an SQL nor a script component.
  bool IsVisualControl(const String& className) override;

  int GetComponentCount() const { return static_cast<int>(FComponentList.size()); }
  IVeskIDEControlItemPtr GetComponent(int index) const { return Item(FComponentList, index); }

  // What kind of control the class is; never fails (a failure answers ctOther).
  static TControlType GetControlType(const String& className);

private:
  static IVeskIDEControlItemPtr Item(const std::vector<IVeskIDEControlItemPtr>& list, int index);
  void InternalLoad();

  std::vector<IVeskIDEControlItemPtr> FDsList;
  std::vector<IVeskIDEControlItemPtr> FFldList;
  std::vector<IVeskIDEControlItemPtr> FComponentList;
  bool FLoaded = false;
};

} // namespace lorq
