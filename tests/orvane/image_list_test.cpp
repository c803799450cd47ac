// The image list addressed by class name: positions behind a fixed part, one picture per class
// in any letter case, and the lookup of a class's icon from the IDE's palette with its fallbacks.
#include <gtest/gtest.h>

#include "ide/IdeHost.h"
#include "orvane/PackageResources.h"
#include "orvane/VeskImageList.h"

using namespace lorq;

namespace {

TBitmap Solid(int w, int h, uint32_t colour) {
  return TBitmap(w, h, colour);
}

// A 24 x 24 icon: a blue square on magenta, magenta in the corner.
TBitmap LargeIcon() {
  TBitmap b(24, 24, 0xFF00FF);
  for (int y = 6; y < 18; ++y)
    for (int x = 6; x < 18; ++x)
      b.SetPixel(x, y, 0xC06020);
  return b;
}

// A palette whose one item fails to paint.
class TBrokenItem : public virtual IOTAComponentPaletteItem, public virtual INTAPalettePaintIcon {
public:
  String ClassName() const override { return u"TBroken"; }
  String PackageName() const override { return u"broken.bpl"; }
  void Paint(TBitmap&, int, int) override { throw EComponentError(u"cannot paint"); }
};
class TBrokenGroup : public virtual IOTAPaletteGroup {
public:
  int Count() const override { return 1; }
  TIntf<IOTAPaletteItem> Items(int) const override {
    return TIntf<IOTAPaletteItem>(new TBrokenItem);
  }
};
class TBrokenPalette : public virtual IOTAPaletteServices {
public:
  TIntf<IOTAPaletteGroup> BaseGroup() const override {
    return TIntf<IOTAPaletteGroup>(new TBrokenGroup);
  }
  int AddNotifier(const TIntf<IOTAPaletteNotifier>&) override { return 0; }
  void RemoveNotifier(int) override {}
  void BeginUpdate() override {}
  void EndUpdate() override {}
  void PurgeCache() override {}
  void EnsurePackageLoaded(const TIntf<IOTAComponentPaletteItem>&) override {}
};

} // namespace

TEST(VeskImageList, ClassNamesBehindTheFixedPart) {
  TVeskImageList list;
  EXPECT_EQ(list.AddMasked(Solid(16, 16, 0x0000FF), 0xFF00FF, u"TDBEdit"), 0);
  EXPECT_EQ(list.AddMasked(Solid(16, 16, 0x00FF00), 0xFF00FF, u"tdbedit"), 0); // same class
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Image(0), Solid(16, 16, 0x0000FF));

  std::unique_ptr<TComponent> fixedOwner = NewComponent(FindClass("TImageList"));
  auto& fixed = static_cast<TCustomImageList&>(*fixedOwner);
  for (int i = 0; i < 15; ++i)
    fixed.AddMasked(Solid(16, 16, static_cast<uint32_t>(i)), 0xFF00FF);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.IndexByClassName(u"TDBEdit"), -1);
  list.Assign(fixed);
  EXPECT_EQ(list.Disp(), 15);
  EXPECT_EQ(list.IndexByClassName(u"TDBEdit"), -1); // a position, whatever Disp is
  EXPECT_EQ(list.AddMasked(Solid(16, 16, 0xAA), 0xFF00FF, u"TDBEdit"), 15);
  EXPECT_EQ(list.Add(Solid(16, 16, 0xBB), nullptr, u"TDBGrid"), 16);
  EXPECT_EQ(list.AddMasked(Solid(16, 16, 0xCC), 0xFF00FF, u"TDBMemo"), 17);
  EXPECT_EQ(list.Add(Solid(16, 16, 0xDD), nullptr, u"TDBGRID"), 16);
  EXPECT_EQ(list.IndexByClassName(u"tdbmemo"), 2);
  EXPECT_EQ(list.GetImgClassNames(1), u"TDBGrid");
  EXPECT_EQ(list.Image(14), Solid(16, 16, 14));
  EXPECT_EQ(list.Mask(16), Solid(16, 16, 0)); // added without a mask: opaque

  // Deleting a position takes its picture, so the rest keep index = Disp + position.
  list.Delete(1);
  EXPECT_EQ(list.Count(), 17);
  EXPECT_EQ(list.IndexByClassName(u"TDBMemo"), 1);
  EXPECT_EQ(list.Image(list.Disp() + 1), Solid(16, 16, 0xCC));
  EXPECT_EQ(list.Image(list.Disp() + 0), Solid(16, 16, 0xAA));
  EXPECT_THROW(list.Delete(2), EListError);
  EXPECT_THROW(list.GetImgClassNames(-1), EListError);
}

TEST(VeskImageList, LargeIconsAreReducedWithTheirCornerColourKept) {
  const TBitmap reduced = ReduceControlIcon(LargeIcon());
  ASSERT_EQ(reduced.Width(), 16);
  ASSERT_EQ(reduced.Height(), 16);
  for (auto [x, y] : {std::pair{0, 0}, {15, 0}, {0, 15}, {15, 15}, {2, 8}})
    EXPECT_EQ(reduced.Pixel(x, y), 0xFF00FFu) << x << "," << y;
  for (auto [x, y] : {std::pair{5, 5}, {8, 8}, {10, 10}})
    EXPECT_EQ(reduced.Pixel(x, y), 0xC06020u) << x << "," << y;
  for (uint32_t p : reduced.Pixels())
    EXPECT_NE(p, 0xFFFFFFu); // white stood for the transparent colour while resampling

  // Only an icon larger both ways is reduced.
  for (auto [w, h] : {std::pair{16, 16}, {16, 24}, {24, 16}, {8, 8}}) {
    const TBitmap b = Solid(w, h, 0x123456);
    EXPECT_EQ(ReduceControlIcon(b), b) << w << "x" << h;
  }
}

TEST(VeskImageList, IconsFromThePaletteWithFallbacks) {
  TIntf<TIdeHost> ide = TIdeHost::Install();
  const TBitmap small = Solid(16, 16, 0x336699);
  const TBitmap large = LargeIcon();
  ide->Palette().AddComponent(u"Data Controls", u"TDBEdit", u"dcldb.bpl", &small);
  ide->Palette().AddComponent(u"Third party", u"TcxGrid", u"dclcx.bpl", &large);
  ide->Palette().AddComponent(u"Third party", u"TNoIcon", u"dclcx.bpl");

  TVeskImageList list;
  EXPECT_EQ(ImageIndexByClassName(list, u"TDBEdit"), 0);
  EXPECT_EQ(ImageIndexByClassName(list, u"tdbedit"), 0);
  EXPECT_EQ(list.Image(0), small);
  EXPECT_EQ(ImageIndexByClassName(list, u"TcxGrid"), 1);
  EXPECT_EQ(list.Image(1), ReduceControlIcon(large));
  EXPECT_EQ(list.Mask(1).Pixel(0, 15), 0xFFFFFFu); // the corner colour is transparent
  EXPECT_EQ(list.Mask(1).Pixel(8, 8), 0u);
  // The package's own pictures; a class without an icon or not on the palette gets a blank.
  EXPECT_EQ(ImageIndexByClassName(list, u"none"), 2);
  EXPECT_EQ(list.Image(2), LoadPackageBitmap(kNoneBitmap));
  EXPECT_EQ(ImageIndexByClassName(list, u"TNoIcon"), 3);
  EXPECT_EQ(ImageIndexByClassName(list, u"TNotInstalled"), 4);
  EXPECT_EQ(list.Image(3), Solid(16, 16, 0xFFFFFF));
  EXPECT_EQ(list.Image(4), Solid(16, 16, 0xFFFFFF));
  EXPECT_EQ(list.Count(), 5);
  TIdeHost::Uninstall();

  // An icon that cannot be had falls back on the "Default" picture, once.
  BorlandIDEServices() = TIntf<IInterface>(new TBrokenPalette);
  TVeskImageList other;
  EXPECT_EQ(ImageIndexByClassName(other, u"TBroken"), 0);
  EXPECT_EQ(other.GetImgClassNames(0), u"Default");
  EXPECT_EQ(other.Image(0), LoadPackageBitmap(kDefaultBitmap));
  EXPECT_EQ(ImageIndexByClassName(other, u"TBroken"), 0);
  EXPECT_EQ(ImageIndexByClassName(other, u"Details"), 1);
  EXPECT_EQ(other.Count(), 2);
  BorlandIDEServices() = {};
}
